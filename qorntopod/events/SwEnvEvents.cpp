// The branches of the system traps of the switches' environment (power
// supplies, fans, sensors, temperature), of their subnet-manager roles and
// of administrative events; the dispatch (SwSystemEvents.cpp) routes them
// here. A branch that changes the model rewrites the database and
// refreshes the clients once per changed record; one that cannot tell what
// changed asks for the switch to be explored again.
#include "Qorntopod.h"

#include "LocNumber.h"

#include <cstdint>
#include <string>

namespace {

const char* const ENV_REVISION = "1.12";

// The code cut before its first "-P"; the whole code when it has none.
std::string beforePlanar(const std::string& code)
{
    const size_t at = code.find("-P");
    return at == std::string::npos ? code : code.substr(0, at);
}

// Leading decimal digits of text; 0 when there are none (or too many).
int32_t leadingNumber(const std::string& text)
{
    int32_t n = 0;
    readLocNumber(text, 0, n);
    return n;
}

// The fan that shares a tray with fan n; 0 for a fan without one.
int32_t fanPartner(int32_t n)
{
    switch (n) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 4;
    case 4: return 3;
    default: return 0;
    }
}

// A record's unsigned number against a number read from the event, which
// is never negative here but is kept signed as the event carries it.
bool sameId(uint32_t env_id, int32_t id)
{
    return id >= 0 && env_id == static_cast<uint32_t>(id);
}

// The sensor events whose reading is not known any more.
bool sensorUnknownEvent(const std::string& event_id)
{
    return event_id == "0xCB100001" || event_id == "0xCB100002" || event_id == "0xCB100003";
}

} // namespace

#define ENV_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, ENV_REVISION,        \
                   __VA_ARGS__)

#define PSD "SYSTEM-TRAP_POWER_SUPPLY_DOWN: "
#define FAN "SYSTEM-TRAP_FAN_DOWN: "
#define SNS "SYSTEM-TRAP_SENSOR: "
#define PAD "SYSTEM-TRAP_TS_EVENTS_PORT_ADMIN_DOWN: "

void Qorntopod::sysTrapTemperature(int trap_name, int dev_id, const std::string& box_loccode)
{
    ENV_TRACE("SYSTEM-TRAP_TEMPERATURE: trap-name=%d, dev_id=%d, loc-code=%s: Re-explore "
              "device.",
              trap_name, dev_id, box_loccode.c_str());
    reExploreStep(trap_name, dev_id, "SYSTEM-TRAP_TEMPERATURE: ");
}

void Qorntopod::sysTrapSmNodeDeleted(int trap_name, int dev_id)
{
    ENV_TRACE("trap-name=%d: Re-explore SM device id=%d.", trap_name, dev_id);
    reExploreStep(trap_name, dev_id, "");
}

void Qorntopod::envTrapIgnored(const char* head, int trap_name, int dev_id,
                               const std::string& box_loccode)
{
    ENV_TRACE("%s: trap-name=%d, dev_id=%d, loc-code=%s. Do nothing.", head, trap_name, dev_id,
              box_loccode.c_str());
}

void Qorntopod::sysTrapPowerDown(int trap_name, int dev_id, std::string box_loccode)
{
    ENV_TRACE(PSD "trap-name=%d, dev_id=%d, loc-code=%s. Update environmentals.", trap_name,
              dev_id, box_loccode.c_str());
    int32_t power_id_int = 0;
    size_t e_at = 0;
    if (markerInside(box_loccode, "-E", e_at)) {
        const std::string power_id = box_loccode.substr(e_at + 2);
        box_loccode = beforePlanar(box_loccode);
        power_id_int = leadingNumber(power_id);
        ENV_TRACE(PSD "extracted power_id_int=%d from box_loccode=%s.", power_id_int,
                  box_loccode.c_str());
    }
    auto box = topo_devices.find(box_loccode);
    if (box == topo_devices.end())
        return;
    for (EnvInfo& env : box->second.box_environment) {
        if (env.env_type != ENV_TYPE_POWER || !sameId(env.env_id, power_id_int))
            continue;
        env.env_status = ENV_STATUS_DOWN;
        ENV_TRACE(PSD "found power_id=%d from box_loccode=%s in topo_devices. Set status to DOWN",
                  power_id_int, box_loccode.c_str());
        writeAndRefresh({TABLE_CHASSIS, PSD "writeTopoDB rc=%d.", PSD "auto refresh and done."});
    }
}

void Qorntopod::sysTrapFanDown(int trap_name, int dev_id, std::string box_loccode)
{
    ENV_TRACE(FAN "trap-name=%d, dev_id=%d, loc-code=%s. Update environmentals.", trap_name,
              dev_id, box_loccode.c_str());
    int32_t fan_id_int = 0;
    const std::string box_model = getBoxModel(box_loccode);
    size_t at = 0;
    // The switch daemon names the fan's module, two fans each: "-A" and the
    // module on a "270", "-E" and the module (the power supply the fans
    // sit in) on a "120". Module 1 holds fans 1 and 2, module 2 fans 3
    // and 4; the first of the two is taken, its partner follows.
    const char* marker = box_model == "270" ? "-A" : box_model == "120" ? "-E" : nullptr;
    if (marker != nullptr && markerInside(box_loccode, marker, at)) {
        const std::string module = box_loccode.substr(at + 2);
        box_loccode = beforePlanar(box_loccode);
        const std::string fan_id = module == "1" ? "1" : module == "2" ? "3" : "";
        fan_id_int = leadingNumber(fan_id);
    }
    const int32_t fan_id_int2 = fanPartner(fan_id_int);

    ENV_TRACE(FAN "trying to find box_loccode=%s.", box_loccode.c_str());
    auto box = topo_devices.find(box_loccode);
    if (box == topo_devices.end())
        return;
    ENV_TRACE(FAN "found box_loccode=%s in topo_device.", box_loccode.c_str());
    for (EnvInfo& env : box->second.box_environment) {
        if (env.env_type != ENV_TYPE_FAN ||
            !(sameId(env.env_id, fan_id_int) || sameId(env.env_id, fan_id_int2)))
            continue;
        env.env_status = ENV_STATUS_DOWN;
        ENV_TRACE(FAN "setting status for fan=%d in topo_device.", fan_id_int);
        writeAndRefresh({TABLE_CHASSIS, FAN "writeTopoDB rc=%d.", FAN "auto refresh and done."});
    }
}

void Qorntopod::sysTrapSensor(int trap_name, int dev_id, std::string box_loccode, int box_slot,
                              int sensor_id, const std::string& eventID_str)
{
    ENV_TRACE(SNS "trap-name=%d, dev_id=%d, loc-code=%s, sensor-id=%d, box-slot=%d. Update "
                  "environmentals.",
              trap_name, dev_id, box_loccode.c_str(), sensor_id, box_slot);
    if (sensor_id <= 0 || box_slot <= 0) {
        ENV_TRACE(SNS "no sensor_id or box_slot. Break.");
        return;
    }
    box_loccode = beforePlanar(box_loccode);
    auto box = topo_devices.find(box_loccode);
    if (box == topo_devices.end())
        return;
    ENV_TRACE(SNS "found topo_device with box_loccode=%s", box_loccode.c_str());
    bool update_env = false;
    // Every record of that number, whatever slot it reads.
    for (EnvInfo& env : box->second.box_environment) {
        if (env.env_type != ENV_TYPE_SENSOR || !sameId(env.env_id, sensor_id))
            continue;
        ENV_TRACE(SNS "found sensor_id=%d and box_slot=%d.", sensor_id, box_slot);
        if (sensorUnknownEvent(eventID_str)) {
            env.env_status = ENV_STATUS_UNKNOWN;
            update_env = true;
        }
        if (update_env)
            writeAndRefresh(
                {TABLE_CHASSIS, SNS "writeTopoDB rc=%d.", SNS "auto refresh and done."});
    }
}

void Qorntopod::sysTrapSmStandby(int trap_name, int dev_id, const std::string& box_loccode,
                                 const char* prefix)
{
    ENV_TRACE("%s: trap-name=%d, dev_id=%d, loc-code=%s: change SM device state to SANDBY.",
              prefix, trap_name, dev_id, box_loccode.c_str());
    // The sender's own box: the event's code may name a part of it.
    auto entry = dev_list.find(dev_id);
    const std::string dev_loc_code =
        entry != dev_list.end() ? entry->second.getLocationCode() : std::string();
    if (dev_loc_code.empty())
        return;
    auto box = topo_devices.find(dev_loc_code);
    if (box == topo_devices.end())
        return;
    box->second.box_sm_mode = STANDBY;

    const std::string p = prefix;
    const std::string rc_text = p + ": writeTopoDB rc=%d.";
    const std::string done_text = p + ": auto refresh and done.";
    for (auto& s : sm_subnets) {
        if (s.second.master_loc_code != dev_loc_code)
            continue;
        s.second.master_node_guid.clear();
        s.second.master_loc_code.clear();
        writeAndRefresh({TABLE_CHASSIS, rc_text.c_str(), done_text.c_str()});
    }
}

void Qorntopod::sysTrapPortAdminDown(int trap_name, int dev_id, std::string box_loccode)
{
    ENV_TRACE(PAD "trap-name=%d, dev_id=%d, loc-code=%s. Set port admin status.", trap_name,
              dev_id, box_loccode.c_str());
    size_t at = 0;
    // A code without a port names no port: ports whose own code is empty
    // were not named by the trap.
    if (!markerInside(box_loccode, "-T", at)) {
        ENV_TRACE(PAD "no port in loc-code=%s. Ignore.", box_loccode.c_str());
        return;
    }
    const std::string port_loc_code = box_loccode;
    if (markerInside(box_loccode, "-P", at))
        box_loccode.erase(at);
    if (box_loccode.empty())
        return;
    auto box = topo_devices.find(box_loccode);
    if (box == topo_devices.end())
        return;
    bool update_ddb = false;
    for (auto& n : box->second.box_nodes) {
        const NodeTopo& node = n.second;
        for (auto& p : n.second.ports) {
            PortTopo& port = p.second;
            if (port.port_location_code != port_loc_code)
                continue;
            ENV_TRACE(PAD "found node-loc-code = %s GUID = %s node_type = %d LPAR = %s LPAR ID = "
                          "%d.",
                      node.location_code.c_str(), n.first.c_str(),
                      static_cast<int>(node.node_type), node.lpar_name.c_str(),
                      static_cast<int>(node.lpar_id));
            update_ddb = true;
            port.port_admin_status = ADMIN_DOWN;
            ENV_TRACE(PAD "found port-loc-code = %s . Set Admin status to DOWN",
                      port.port_location_code.c_str());
        }
    }
    if (update_ddb)
        writeAndRefresh({TABLE_CHASSIS, PAD "writeTopoDB rc=%d.", PAD "auto refresh and done."});
}
