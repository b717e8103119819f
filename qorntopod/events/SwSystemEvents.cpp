// System traps of the switches: the dispatch by trap name, the restart and
// reboot branches, and the link and card branches. A branch changes the
// model, rewrites the database and refreshes the clients where the trap says
// enough, and asks for a new exploration of the switch where it does not.
// Nothing is answered to the sender, and the result is always 0.
//
// The dispatch is the one routing table of the system traps: it routes
// every trap name, the environment, subnet-manager role and administrative
// ones too, whose branches are in SwEnvEvents.cpp. A new trap is one case
// here (and its branch).
#include "Qorntopod.h"

#include "Clock.h"
#include "LocNumber.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

namespace {

const char* const SYSTEM_REVISION = "1.59";

// The two ways a port's link is removed: dashes (a restart, a link down)
// or empty texts (a card down).
void resetNeighbour(PortTopo& p, const char* text)
{
    p.nbr_location_code = text;
    p.nbr_node_guid = text;
    p.nbr_port_guid = text;
    p.nbr_node_type = UNKNOWN;
    p.nbr_slotid = 0;
    p.nbr_port_index = 0;
    p.nbr_portnum = 0;
}
void dashReset(PortTopo& p) { resetNeighbour(p, PortTopo::NO_NEIGHBOUR); }
void emptyReset(PortTopo& p) { resetNeighbour(p, ""); }

// Whether a neighbour code names the box or a place in it. Codes of other
// boxes may begin with this box's code (U6193.120.000001 and
// U6193.120.0000010), so the code must end or go on with a segment.
bool namesPlaceInBox(const std::string& nbr_code, const std::string& box_code)
{
    if (nbr_code.compare(0, box_code.size(), box_code) != 0)
        return false;
    return nbr_code.size() == box_code.size() || nbr_code[box_code.size()] == '-';
}

// Whether a port code lies on the card: its text before the first "-T" is
// the card's code. A code without "-T" names no port.
bool onCard(const std::string& port_code, const std::string& card)
{
    const size_t t = port_code.find("-T");
    return t != std::string::npos && t == card.size() && port_code.compare(0, t, card) == 0;
}

} // namespace

#define HW_REBOOT "SYSTEM-TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT: "

#define SYS_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, SYSTEM_REVISION,     \
                   __VA_ARGS__)

int Qorntopod::processSystemTraps(int trap_name, int dev_id, std::string box_loccode,
                                  std::string, int box_slot, int sensor_id,
                                  std::string eventID_str, std::string, std::string)
{
    switch (trap_name) {
    case TRAP_COLD_START:
        SYS_TRACE("SYSTEM-TRAP_COLD_START: after trap-name=%d dev_id=%d dev_loc_code=%s. Same as "
                  "WORM_START.",
                  trap_name, dev_id, box_loccode.c_str());
        sysTrapRestart(trap_name, dev_id, box_loccode);
        break;
    case TRAP_WARM_START:
        sysTrapRestart(trap_name, dev_id, box_loccode);
        break;
    case TRAP_LINK_UP:
        sysTrapLinkUp(trap_name, dev_id);
        break;
    case TRAP_LINK_DOWN:
        sysTrapLinkDown(trap_name, dev_id, box_loccode);
        break;
    case TRAP_CARD_DOWN:
        sysTrapCardDown(trap_name, dev_id, box_loccode);
        break;
    case TRAP_CARD_UP:
        sysTrapCardUp(trap_name, dev_id, box_loccode);
        break;
    case TRAP_CARD_INSERT:
        sysTrapIgnored("SYSTEM-TRAP_CARD_INSERT", trap_name, dev_id, box_loccode);
        break;
    case TRAP_CARD_REMOVE:
        sysTrapIgnored("SYSTEM-TRAP_CARD_REMOVE", trap_name, dev_id, box_loccode);
        break;
    case TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT:
        sysTrapIgnored("SYSTEM-TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT", trap_name, dev_id,
                       box_loccode);
        break;
    case TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT:
        sysTrapIgnored("SYSTEM-TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT", trap_name, dev_id,
                       box_loccode);
        break;
    case TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT:
        sysTrapHardwareReboot(trap_name, dev_id, box_loccode);
        break;
    // Environment, subnet-manager roles, administrative events
    // (SwEnvEvents.cpp).
    case TRAP_POWER_SUPPLY_DOWN:
        sysTrapPowerDown(trap_name, dev_id, box_loccode);
        break;
    case TRAP_FAN_DOWN:
        sysTrapFanDown(trap_name, dev_id, box_loccode);
        break;
    case TRAP_SENSOR:
        sysTrapSensor(trap_name, dev_id, box_loccode, box_slot, sensor_id, eventID_str);
        break;
    case TRAP_TEMPERATURE:
        sysTrapTemperature(trap_name, dev_id, box_loccode);
        break;
    case TRAP_TS_EVENTS_SM_NODE_DELETED:
        sysTrapSmNodeDeleted(trap_name, dev_id);
        break;
    case TRAP_TS_EVENTS_SM_TERMINATED:
        sysTrapSmStandby(trap_name, dev_id, box_loccode, "SYSTEM-TRAP_TS_EVENTS_SM_TERMINATED");
        break;
    case TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE:
        sysTrapSmStandby(trap_name, dev_id, box_loccode,
                         "SYSTEM-TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE");
        break;
    case TRAP_TS_EVENTS_PORT_ADMIN_DOWN:
        sysTrapPortAdminDown(trap_name, dev_id, box_loccode);
        break;
    case TRAP_AUTHENTICATION_FAILURE:
        envTrapIgnored("SYSTEM-TRAP_AUTHENTICATION_FAILURE", trap_name, dev_id, box_loccode);
        break;
    case TRAP_TS_EVENTS_SM_PARTITION_ADDED:
        envTrapIgnored("SYSTEM-TRAP_TS_EVENTS_SM_PARTITION_ADDED", trap_name, dev_id,
                       box_loccode);
        break;
    case TRAP_TS_EVENTS_SM_PARTITION_DELETED:
        envTrapIgnored("SYSTEM-TRAP_TS_EVENTS_SM_PARTITION_DELETED", trap_name, dev_id,
                       box_loccode);
        break;
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED:
        envTrapIgnored("SYSTEM-TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED", trap_name, dev_id,
                       box_loccode);
        break;
    case TRAP_TS_EVENTS_CARD_ADMIN_DOWN:
        envTrapIgnored("SYSTEM-TRAP_TS_EVENTS_CARD_ADMIN_DOWN", trap_name, dev_id, box_loccode);
        break;
    case TRAP_TS_EVENTS_HARDWARE_ERROR:
        envTrapIgnored("SYSTEM-TRAP_TS_EVENTS_HARDWARE_ERROR", trap_name, dev_id, box_loccode);
        break;
    default:
        SYS_TRACE("No trap-name -> ignore it.");
        break;
    }
    return 0;
}

void Qorntopod::sysTrapIgnored(const char* head, int trap_name, int dev_id,
                               const std::string& box_loccode)
{
    SYS_TRACE("%s: trap-name=%d, dev_id=%d, loc-code=%s. Do Nothing.", head, trap_name, dev_id,
              box_loccode.c_str());
}

bool Qorntopod::reExploreStep(int trap_name, int dev_id, const char* prefix)
{
    auto entry = dev_list.find(dev_id);
    if (entry == dev_list.end())
        return false;
    ReExploreNow(entry);
    // The text says so whatever the queue did: ReExploreNow traces a failure.
    SYS_TRACE("%strap-name=%d: set device=%d for re-explore --> Succeeded.", prefix, trap_name,
              dev_id);
    std::printf("re-explore device=%d Succeeded.", dev_id);
    return true;
}

// ---- Restarts and reboots -------------------------------------------------------------

void Qorntopod::sysTrapRestart(int trap_name, int dev_id, std::string box_loccode)
{
    SYS_TRACE("SYSTEM-TRAP_WARM_START: trap-name=%d, dev_id=%d, loc-code=%s.", trap_name, dev_id,
              box_loccode.c_str());
    // The EXPLORE goes out first; its reply is read on this thread after
    // this branch, so the rebuild always follows the clean-up.
    auto entry = dev_list.find(dev_id);
    if (entry != dev_list.end()) {
        if (box_loccode.empty())
            box_loccode = entry->second.getLocationCode();
        SYS_TRACE("SYSTEM-TRAP_WARM_START: device loc-code=%s", box_loccode.c_str());
        ReExploreNow(entry);
        SYS_TRACE("SYSTEM-TRAP_WARM_START: set device=%d for re-explore --> Succeeded.", dev_id);
    }
    if (box_loccode.empty())
        return;
    auto found = topo_devices.find(box_loccode);
    if (found == topo_devices.end())
        return;
    TopoDevice& box = found->second;

    // At most one subnet goes; ports keep its index until the exploration.
    if (box.box_sm_mode == MASTER) {
        SYS_TRACE("SYSTEM-TRAP_WARM_START: Device is SM-master: Clean SM information.");
        for (auto s = sm_subnets.begin(); s != sm_subnets.end(); ++s) {
            if (s->second.master_loc_code != box_loccode)
                continue;
            const int32_t index = s->first;
            SYS_TRACE("SYSTEM-TRAP_WARM_START: found subnet by loc-code=%s subnet=%d",
                      box_loccode.c_str(), index);
            sm_subnets.erase(s);
            auto nodes = subnet_sm_nodes.find(index);
            if (nodes != subnet_sm_nodes.end()) {
                SYS_TRACE("SYSTEM-TRAP_WARM_START: found subnet_sm_nodes subnet=%d -> remove it.",
                          index);
                subnet_sm_nodes.erase(nodes);
            }
            break;
        }
    }

    SYS_TRACE("SYSTEM-TRAP_WARM_START: Clean Switch device information.");
    for (auto& n : box.box_nodes)
        n.second.ports.clear();
    box.box_nodes.clear();
    box.box_frus.clear();
    box.box_environment.clear();
    box.box_state = BOX_POWER_UNKNOWN;

    for (auto& b : topo_devices)
        for (auto& n : b.second.box_nodes)
            for (auto& p : n.second.ports) {
                PortTopo& port = p.second;
                if (!namesPlaceInBox(port.nbr_location_code, box_loccode))
                    continue;
                SYS_TRACE("SYSTEM-TRAP_WARM_START: found port_location_code=%s with "
                          "nbr_loc_code=%s in topo_devices. Remove neighbor information.",
                          port.port_location_code.c_str(), port.nbr_location_code.c_str());
                dashReset(port);
            }

    writeAndRefresh({TABLE_CHASSIS, "SYSTEM-TRAP_WARM_START: writeTopoDB rc=%d.",
                     "SYSTEM-TRAP_WARM_START: auto refresh rc=%d and done."});
}

void Qorntopod::sysTrapHardwareReboot(int trap_name, int dev_id, const std::string& box_loccode)
{
    SYS_TRACE(HW_REBOOT "trap-name=%d, dev_id=%d, loc-code=%s: Re-explore device id=%d and it's SM.",
              trap_name, dev_id, box_loccode.c_str(), dev_id);
    std::string dev_loc_code;
    if (reExploreStep(trap_name, dev_id, HW_REBOOT))
        dev_loc_code = dev_list.at(dev_id).getLocationCode();
    if (dev_loc_code.empty()) {
        SYS_TRACE(HW_REBOOT "trap-name=%d: device=%d location-code not found.", trap_name, dev_id);
        return;
    }
    auto box = topo_devices.find(dev_loc_code);
    if (box == topo_devices.end()) {
        SYS_TRACE(HW_REBOOT "trap-name=%d: location-code=%s device not found.", trap_name,
                  dev_loc_code.c_str());
        return;
    }
    std::set<int32_t> dev_sms;
    for (const auto& n : box->second.box_nodes)
        for (const auto& p : n.second.ports)
            if (p.second.subnet_index > 0)
                dev_sms.insert(p.second.subnet_index);
    for (int32_t index : dev_sms) {
        auto s = sm_subnets.find(index);
        if (s == sm_subnets.end())
            continue;
        const std::string& master = s->second.master_loc_code;
        const std::string& prefix = s->second.subnet_prefix;
        SYS_TRACE(HW_REBOOT "master loc-code=%s, subnet_prefix=%s", master.c_str(), prefix.c_str());
        if (master.empty())
            continue;
        // A master that is the rebooted switch itself is explored twice.
        for (auto e = dev_list.begin(); e != dev_list.end(); ++e) {
            if (e->second.getLocationCode() != master)
                continue;
            ReExploreNow(e);
            SYS_TRACE(HW_REBOOT "trap-name=%d: master loc-code=%s, subnet_prefix=%s re-explore.",
                      trap_name, master.c_str(), prefix.c_str());
        }
    }
}

// ---- Links and cards --------------------------------------------------------------------

void Qorntopod::sysTrapLinkUp(int trap_name, int dev_id)
{
    SYS_TRACE("SYSTEM-TRAP_LINK_UP: after trap-name=%d: re-explore dev_id=%d.", trap_name, dev_id);
    // Gives the switch time to finish the link before it is walked. The
    // model lock is let go meanwhile: the main loop and the sent and pending
    // workers go on; the device is looked up afresh after the pause.
    {
        // The events before this one are in the database before the wait.
        writeOwedRewrite();
        ModelUnlocked pause(devs_map_mutex);
        ufra::sleepFor(std::chrono::seconds(LINK_UP_PAUSE_S));
    }
    reExploreStep(trap_name, dev_id, "");
}

void Qorntopod::sysTrapLinkDown(int trap_name, int dev_id, std::string box_loccode)
{
    SYS_TRACE("SYSTEM-TRAP_LINK_DOWN: trap-name=%d, dev_id=%d, loc-code=%s.", trap_name, dev_id,
              box_loccode.c_str());
    const std::string port_loc_code = box_loccode;
    size_t p_at = 0, t_at = 0;
    if (markerInside(box_loccode, "-P", p_at) && markerInside(box_loccode, "-T", t_at)) {
        int32_t port_id_int = 0; // only traced
        readLocNumber(box_loccode, t_at + 2, port_id_int);
        box_loccode.erase(p_at);
        SYS_TRACE("SYSTEM-TRAP_LINK_DOWN: extracted port_id_int=%d box-loc-code=%s.", port_id_int,
                  box_loccode.c_str());
    }
    auto box = topo_devices.find(box_loccode);
    if (box == topo_devices.end()) {
        SYS_TRACE("SYSTEM-TRAP_LINK_DOWN: device box-loc-code=%s not found. Ignore.",
                  box_loccode.c_str());
        return;
    }
    bool port_found = false;
    for (auto& n : box->second.box_nodes) {
        const NodeTopo& node = n.second;
        for (auto& p : n.second.ports) {
            PortTopo& port = p.second;
            if (port.port_location_code != port_loc_code)
                continue;
            port_found = true;
            linksChanged(box->first);
            port.port_state = DOWN;
            port.port_physical_state = POLLING;
            const std::string nbr_loc_code = port.nbr_location_code;
            dashReset(port);
            SYS_TRACE("SYSTEM-TRAP_LINK_DOWN: found port_location_code=%s with nbr_loc_code=%s "
                      "in topo_devices. Set status to DOWN, remove neighbor information.",
                      port.port_location_code.c_str(), nbr_loc_code.c_str());
            SYS_TRACE("SYSTEM-TRAP_LINK_DOWN: node-guid=%s, node-type=%d port-index=%d",
                      node.node_guid.c_str(), static_cast<int>(node.node_type),
                      static_cast<int>(port.index));
        }
    }
    if (port_found)
        writeAndRefresh({TABLE_CHASSIS, "SYSTEM-TRAP_LINK_DOWN: writeTopoDB rc=%d.",
                         "SYSTEM-TRAP_LINK_DOWN: auto refresh and done."});
}

void Qorntopod::sysTrapCardUp(int trap_name, int dev_id, const std::string& box_loccode)
{
    SYS_TRACE("SYSTEM-TRAP_CARD_UP: trap-name=%d, dev_id=%d, loc-code=%s. re-explore device.",
              trap_name, dev_id, box_loccode.c_str());
    if (!reExploreStep(trap_name, dev_id, "SYSTEM-TRAP_CARD_UP: "))
        SYS_TRACE("SYSTEM-TRAP_CARD_UP: device dev_id=%d is not found", dev_id);
}

void Qorntopod::sysTrapCardDown(int trap_name, int dev_id, std::string box_loccode)
{
    SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: trap-name=%d, dev_id=%d, loc-code=%s: remove ports and "
              "change nodes state.",
              trap_name, dev_id, box_loccode.c_str());
    const std::string card_loc_code = box_loccode;
    SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: card_loccode=%s. Can be a LIM or FC.", card_loc_code.c_str());

    // The far ends go first, also when the card's box turns out unknown.
    for (auto& b : topo_devices)
        for (auto& n : b.second.box_nodes)
            for (auto& p : n.second.ports) {
                PortTopo& port = p.second;
                if (!onCard(port.nbr_location_code, card_loc_code))
                    continue;
                SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: remove neighbor-location=%s from location=%s",
                          port.nbr_location_code.c_str(), port.port_location_code.c_str());
                emptyReset(port);
            }

    size_t p_at = 0;
    if (markerInside(box_loccode, "-P", p_at))
        box_loccode.erase(p_at);
    auto box = topo_devices.find(box_loccode);
    if (box == topo_devices.end()) {
        SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: device loc_code=%s is not found", box_loccode.c_str());
        return;
    }

    for (auto& n : box->second.box_nodes) {
        const std::string& guid = n.first;
        NodeTopo& node = n.second;
        if (node.location_code == card_loc_code) {
            // The card is this node: the links into it go, the node stays
            // with no ports, not present.
            for (const auto& p : node.ports) {
                PortTopo* pnbr = nullptr;
                if (findNeighborByGuidAndPortInDevs(guid, p.first, pnbr) == 0)
                    continue;
                SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: remove neighbor: node-guid=%s port=%d from "
                          "location=%s",
                          guid.c_str(), static_cast<int>(p.first),
                          pnbr->port_location_code.c_str());
                emptyReset(*pnbr);
            }
            node.ports.clear();
            node.node_state = NOT_PRESENT;
            SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: found FC node_location_code=%s node_guid=%s. Set "
                      "status to DOWN and remove its ports.",
                      node.location_code.c_str(), node.node_guid.c_str());
            writeAndRefresh({TABLE_NODE, "SYSTEM-TRAP_CARD_DOWN: writeTopoDB rc=%d.",
                             "SYSTEM-TRAP_CARD_DOWN: auto refresh and done."});
            continue;
        }
        // The card carries ports of this node: they go. These removals
        // reach the file with the next rewrite made for any reason.
        for (auto p = node.ports.begin(); p != node.ports.end();) {
            const PortTopo& port = p->second;
            if (!onCard(port.port_location_code, card_loc_code)) {
                ++p;
                continue;
            }
            SYS_TRACE("SYSTEM-TRAP_CARD_DOWN: card LIM down for port=%s. removing the port.",
                      port.port_location_code.c_str());
            p = node.ports.erase(p);
        }
    }
}
