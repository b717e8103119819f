// The explore reply writer: box, backplane, subnet-manager, environment and
// software-version entries, then the FRU, node, subnet node and port groups.

#include "explore/ExploreReply.h"

#include "NmTrace.h"
#include "TaggedPayloadWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using payload::Group;
using payload::Key;
using payload::PayloadWriter;

#define REPLY_TRACE(...)                                                                                         \
    trace.nm_trace.trace(trace.appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.6", __VA_ARGS__)

namespace {

const char SWITCH_VENDOR_OUI[] = "00:05:AD";

// Neither empty nor "none".
bool failureText(const std::string& text)
{
    return !text.empty() && text != "none";
}

// Slot and port of an interface index: bits 6 to 10, bits 0 to 5.
uint32_t slotOf(int32_t if_index)
{
    return (static_cast<uint32_t>(if_index) & 0x7C0u) >> 6;
}
uint32_t portOf(int32_t if_index)
{
    return static_cast<uint32_t>(if_index) & 0x3Fu;
}

// A port membership: the partition key without its first ':', read as
// hexadecimal from its start, with the full-membership bit for type 1;
// written "hh:ll".
std::string membershipText(const std::string& p_key, int32_t member_type)
{
    std::string key = p_key;
    const size_t colon = key.find(':');
    if (colon != std::string::npos)
        key.erase(colon, 1);
    unsigned long v = std::strtoul(key.c_str(), nullptr, 16);
    if (member_type == 1)
        v |= 0x8000ul;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02lx:%02lx", (v >> 8) & 0xFFul, v & 0xFFul);
    return buf;
}

std::string portKey(const std::string& guid, int32_t port)
{
    std::string k = guid;
    k.push_back('\n');
    k += std::to_string(port);
    return k;
}

// The writer with the trace of every text it had to change.
class Reply {
public:
    explicit Reply(const ExploreReplyTrace& t) : trace(t) {}

    void open(Group g) { w.openGroup(g); }
    void close() { w.closeGroup(); }
    void number(Key k, uint64_t v) { w.putNumber(k, v); }
    void number(Key k, int32_t v) { w.putNumber(k, v); }
    void text(Key k, const std::string& v)
    {
        if (w.putText(k, v) == PayloadWriter::Result::MENDED) {
            const PayloadWriter::Mend& m = w.mends().back();
            REPLY_TRACE("ip-addr=%s - %s value changed to keep one word: %s.", trace.ip.c_str(),
                        payload::keyName(m.key), m.written.c_str());
        }
    }
    const std::string& bytes() const { return w.bytes(); }

private:
    const ExploreReplyTrace& trace;
    PayloadWriter w{PayloadWriter::Style::BLANK_AFTER};
};

// What the power supplies' POST status needs of fans 1 to 4.
struct FanPost {
    eEnvPostStatus post = ENV_POST_STATUS_UNKNOWN;
    std::string post_error_codes;
    std::string fru_error;
};

bool fanFailed(const FanPost& f)
{
    return f.post == ENV_POST_STATUS_FAILED || failureText(f.post_error_codes) || failureText(f.fru_error);
}

// Look-ups built once per reply; each gives what the first matching row in
// table order gives, as a scan of the table would.
struct Indexes {
    std::unordered_map<std::string, int32_t> if_index;            // (GUID, port) -> interfaceIndex
    std::unordered_map<int32_t, ePortAdminStatus> admin;          // ifIndex -> admin status
    std::unordered_map<std::string, std::vector<size_t>> links;   // local (GUID, port) -> link rows
    std::unordered_map<std::string, eNodeType> node_type;         // GUID -> node type
    std::unordered_map<std::string, std::vector<std::string>> memberships; // (GUID, port) -> entries

    explicit Indexes(const SessionResult& r)
    {
        for (const IfToPortMap& m : r.if_to_port_map)
            if_index.emplace(portKey(m.getGuid(), m.portId), m.interfaceIndex);
        for (const InterfaceInfo& i : r.interfaces)
            admin.emplace(i.ifIndex, i.getAdminStatus());
        for (size_t i = 0; i < r.links.size(); ++i)
            links[portKey(r.links[i].getLocalNodeGuid(), r.links[i].LocalPortId)].push_back(i);
        for (const NodeInfo& n : r.nodes)
            node_type.emplace(n.getGuid(), n.getNodeType());
        for (const smNetPartition& p : r.partitions)
            for (const partitionMember& m : p.members)
                memberships[portKey(m.guid, m.port_num)].push_back(membershipText(p.pKey, m.memberType));
    }

    const int32_t* ifIndexOf(const std::string& guid, int32_t port) const
    {
        const auto it = if_index.find(portKey(guid, port));
        return it == if_index.end() ? nullptr : &it->second;
    }
};

bool nothingRead(const SessionResult& r)
{
    return r.nodes.empty() && r.if_to_port_map.empty() && r.links.empty() && r.sms.empty() && r.cards.empty() &&
           r.powers.empty() && r.partitions.empty() && r.ports.empty() && r.fans.empty() && r.sensors.empty();
}

// The subnet's partition keys for a master group, first seen first; whole
// keys are compared, and an empty key is never added.
std::string partitionList(const std::vector<smNetPartition>& partitions)
{
    std::unordered_set<std::string> seen;
    std::string list;
    for (const smNetPartition& p : partitions) {
        if (p.pKey.empty() || !seen.insert(p.pKey).second)
            continue;
        if (!list.empty())
            list.push_back(',');
        list += p.pKey;
    }
    return list;
}

void writeFruGroup(Reply& out, const std::string& loc_code, const std::string& fru_num,
                   const std::string& serial, const FruTranslation& fru, bool with_post, int32_t post)
{
    out.open(Group::FRU);
    out.text(Key::FRULOCCODE, loc_code);
    if (!fru_num.empty())
        out.text(Key::FRUNUM, fru.getNorvFruNum(fru_num));
    if (!serial.empty())
        out.text(Key::FRUSN, fru.getNorvFruSerial(serial));
    if (with_post)
        out.number(Key::POSTSTATUS, post);
    out.close();
}

// ---- The steps of the reply, in the order they write -----------------------------------
// The trace lines between them are written by buildExploreReply itself.

// The explore state, the box model and the backplane group.
void writeBackplane(Reply& out, const tsSwBoard& chassis, const std::string& model, const FruTranslation& fru)
{
    out.number(Key::EXPSTATE, static_cast<int32_t>(COMPLETE));
    out.text(Key::BOXMODEL, model);
    out.open(Group::BACKPLANE);
    out.text(Key::SN, fru.getNorvFruSerial(chassis.serial_num));
    out.text(Key::PCASN, chassis.pca_serial_num);
    out.text(Key::PCAASMNUM, chassis.pca_assembly_num);
    out.text(Key::FRUNUM, fru.getNorvFruNum(chassis.fru_num));
    out.text(Key::MACADR, chassis.getBaseMacAddr());
    out.number(Key::CHASSISID, static_cast<uint64_t>(chassis.chassis_id));
    out.close();
}

// The chassis LED, the box name, location code and type.
void writeBoxEntries(Reply& out, const SessionResult& r, const std::string& loc_code)
{
    out.number(Key::IDENTIFY, static_cast<int32_t>(r.led_state));
    out.text(Key::BOXNAME, r.sysInfo.sysName);
    out.text(Key::BOXLOCCODE, loc_code);
    out.text(Key::BOXTYPE, "SW");
}

// One group per subnet manager; the master's names its GUID, the subnet's
// partitions and the box. True when one of them is the master.
bool writeSubnetManagers(Reply& out, const SessionResult& r, const std::string& loc_code)
{
    bool master = false;
    for (const smConfigInfo& sm : r.sms) {
        out.open(Group::BOXSM);
        if (sm.smConfigOperStatus == MASTER) {
            master = true;
            out.text(Key::SMGUID, sm.getGuid());
            out.text(Key::PARTITIONS, partitionList(r.partitions));
            out.text(Key::SMLOCCODE, loc_code);
        }
        out.number(Key::MODE, sm.smConfigOperStatus);
        out.number(Key::ADMIN, sm.smConfigAdminStatus);
        out.number(Key::PRIORITY, sm.smConfigPriority);
        out.text(Key::PREFIX, sm.getSubnetPrefix());
        out.close();
    }
    return master;
}

// Functional when one power supply is up.
int32_t boxState(const SessionResult& r)
{
    for (const tsPowerSupply& p : r.powers)
        if (p.getPowerSupplyOperStatus() == ENV_STATUS_UP)
            return BOX_POWER_FUNCTIONAL;
    return BOX_POWER_OFF;
}

// The switch's date and time as it gives them, joined by ':'.
std::string localTime(const SessionResult& r)
{
    return r.localTime.sysNtpDate + ":" + r.localTime.sysNtpTime;
}

// The box state, the switch's local time and the counts of nodes and FRUs
// (every card, supply and fan, and the backplane).
void writeBoxCounts(Reply& out, const SessionResult& r, const std::string& local_time)
{
    std::unordered_set<std::string> node_guids;
    for (const IfToPortMap& m : r.if_to_port_map)
        node_guids.insert(m.getGuid());
    out.number(Key::BOXSTATE, boxState(r));
    out.text(Key::LOCALTIME, local_time);
    out.number(Key::NUMNODES, static_cast<uint64_t>(node_guids.size()));
    out.number(Key::NUMFRUS, static_cast<uint64_t>(r.cards.size() + r.powers.size() + r.fans.size() + 1));
}

// The environment groups of power supplies, fans and sensors, then the
// software version when the switch gives one.
void writeEnvironment(Reply& out, const SessionResult& r)
{
    for (const tsPowerSupply& p : r.powers) {
        out.open(Group::ENVIRON);
        out.number(Key::ENVTYPE, static_cast<int32_t>(ENV_TYPE_POWER));
        out.number(Key::ENVID, p.powerSupplyId);
        out.number(Key::ENVSTATUS, static_cast<int32_t>(p.getPowerSupplyOperStatus()));
        out.text(Key::PWRTYPE, p.getPowerSupplyType());
        out.number(Key::PWRVOLTAGE, p.powerSupplyVoltage);
        out.close();
    }
    for (const TsFan& f : r.fans) {
        out.open(Group::ENVIRON);
        out.number(Key::ENVTYPE, static_cast<int32_t>(ENV_TYPE_FAN));
        out.number(Key::ENVID, f.fanId);
        out.number(Key::ENVSTATUS, static_cast<int32_t>(f.getOperStatus()));
        out.number(Key::FANSPEED, f.fanSpeed);
        out.close();
    }
    for (const TsSensor& s : r.sensors) {
        out.open(Group::ENVIRON);
        out.number(Key::ENVTYPE, static_cast<int32_t>(ENV_TYPE_SENSOR));
        out.number(Key::ENVID, s.sensorId);
        out.number(Key::ENVSTATUS, static_cast<int32_t>(s.getOperStatus()));
        out.number(Key::SENSORSLOTID, s.slotId);
        out.number(Key::SENSORTEMPERATURE, s.temperature);
        out.close();
    }
    if (!r.bootConfigInfo.bootConfigSwVer.empty()) {
        out.open(Group::SWVERSION);
        out.text(Key::CURVER, r.bootConfigInfo.bootConfigSwVer);
        out.text(Key::PREVVER, r.bootConfigInfo.bootConfigLastImageSource);
        out.close();
    }
}

// The POST inputs of fans 1 to 4 (index 0 unused); each of those fan rows
// gets its module number (fans 1 and 2: module 1, fans 3 and 4: module 2).
void readFanPosts(SessionResult& r, FanPost (&fans)[5])
{
    for (TsFan& f : r.fans) {
        if (f.fanId < 1 || f.fanId > 4)
            continue;
        f.setModuleId(f.fanId <= 2 ? 1 : 2);
        fans[f.fanId] = FanPost{f.getPostStatus(), f.postErrorCodes, f.fruError};
    }
}

void writeCardFrus(Reply& out, const SessionResult& r, const std::string& loc_code, const FruTranslation& fru)
{
    for (const tsCardInfo& c : r.cards) {
        const bool failed = c.getPostStatus() == ENV_POST_STATUS_FAILED || failureText(c.postErrorCodes) ||
                            failureText(c.fruError);
        writeFruGroup(out, loc_code + "-P1-C" + std::to_string(c.slotId), c.fruNum, c.productSerialNum, fru, true,
                      failed ? ENV_POST_STATUS_FAILED : ENV_POST_STATUS_PASSED);
    }
}

// Supplies 1 and 2 carry a POST status on models 120 and 270; on model 120
// it takes in the two fans of the supply's module.
void writePowerFrus(Reply& out, const SessionResult& r, const std::string& loc_code, const std::string& model,
                    const FanPost (&fans)[5], const FruTranslation& fru)
{
    for (const tsPowerSupply& p : r.powers) {
        const bool with_post = p.powerSupplyId == 1 || p.powerSupplyId == 2;
        int32_t post = ENV_POST_STATUS_UNKNOWN;
        if (with_post && (model == "120" || model == "270")) {
            bool failed = p.getPostStatus() == ENV_POST_STATUS_FAILED || failureText(p.postErrorCodes);
            if (model == "120") {
                const FanPost& a = fans[p.powerSupplyId == 1 ? 1 : 3];
                const FanPost& b = fans[p.powerSupplyId == 1 ? 2 : 4];
                failed = failed || failureText(p.fruError) || fanFailed(a) || fanFailed(b);
            }
            post = failed ? ENV_POST_STATUS_FAILED : ENV_POST_STATUS_PASSED;
        }
        writeFruGroup(out, loc_code + "-P1-E" + std::to_string(p.powerSupplyId), p.powerSupplyFruNum,
                      p.powerSupplyProductSerialNum, fru, with_post, post);
    }
}

// On model 270 one group per fan module, from its first fan row.
void writeFanModuleFrus(Reply& out, const SessionResult& r, const std::string& loc_code, const std::string& model,
                        const FanPost (&fans)[5], const FruTranslation& fru)
{
    if (model != "270")
        return;
    bool written[3] = {false, false, false};
    for (const TsFan& f : r.fans) {
        if (f.fanId < 1 || f.fanId > 4)
            continue;
        const int module = f.fanId <= 2 ? 1 : 2;
        if (written[module])
            continue;
        written[module] = true;
        const bool failed = fanFailed(fans[module * 2 - 1]) || fanFailed(fans[module * 2]);
        writeFruGroup(out, loc_code + "-P1-A" + std::to_string(module), f.fruNum, f.productSerialNum, fru, true,
                      failed ? ENV_POST_STATUS_FAILED : ENV_POST_STATUS_PASSED);
    }
}

// FRUs: cards, then power supplies (whose POST status takes in the fans of
// their module on one model), then on another model the fan modules.
void writeFrus(Reply& out, SessionResult& r, const std::string& loc_code, const std::string& model,
               const FruTranslation& fru)
{
    writeCardFrus(out, r, loc_code, fru);
    FanPost fans[5];
    readFanPosts(r, fans);
    writePowerFrus(out, r, loc_code, model, fans, fru);
    writeFanModuleFrus(out, r, loc_code, model, fans, fru);
}

// The switch's own chips, by the slot they sit in.
void writeNodes(Reply& out, const SessionResult& r, const std::string& loc_code)
{
    for (const NodeGuidToSlotMap& n : r.nodeguid_to_slot_map) {
        out.open(Group::NODE);
        out.text(Key::NODEGUID, n.getNodeGuid());
        out.text(Key::LOCCODE, loc_code + "-P1-C" + std::to_string(n.slot_id));
        out.number(Key::TYPE, static_cast<int32_t>(n.getType()));
        out.close();
    }
}

// On the master: every node of the subnet.
void writeSubnetNodes(Reply& out, const SessionResult& r)
{
    for (const NodeInfo& n : r.nodes) {
        out.open(Group::SMNODE);
        out.text(Key::NODEGUID, n.getGuid());
        out.text(Key::SYSIMAGEGUID, n.getSystemImageGuid());
        out.number(Key::TYPE, static_cast<int32_t>(n.getNodeType()));
        out.number(Key::NUMPORTS, n.node_num_ports);
        out.close();
    }
}

// A chip of this switch is one its port map or its slot map names; an own
// chip port the port map does not list is no port of the box and gets no
// group. The chips of the other switches of the subnet are in no map of
// this switch: their ports are written (without slot and port number),
// since the master's tables are the only word the topology daemon gets of
// the ports of switches that run no master subnet manager.
std::unordered_set<std::string> ownChips(const SessionResult& r)
{
    std::unordered_set<std::string> own_chips;
    for (const NodeGuidToSlotMap& n : r.nodeguid_to_slot_map)
        own_chips.insert(n.getNodeGuid());
    for (const IfToPortMap& m : r.if_to_port_map)
        own_chips.insert(m.getGuid());
    return own_chips;
}

bool skippedPort(const std::string& guid, const int32_t* mapped, const std::unordered_set<std::string>& own_chips,
                 const Indexes& idx)
{
    return mapped == nullptr && guid.compare(0, sizeof SWITCH_VENDOR_OUI - 1, SWITCH_VENDOR_OUI) == 0 &&
           (own_chips.count(guid) != 0 || idx.node_type.count(guid) == 0);
}

// The neighbour entries of every link row from the port (GUID, port).
void writeNeighbours(Reply& out, const SessionResult& r, const Indexes& idx, const std::string& guid, int32_t port)
{
    const auto links = idx.links.find(portKey(guid, port));
    if (links == idx.links.end())
        return;
    for (size_t li : links->second) {
        const LinkInfo& link = r.links[li];
        const std::string remote = link.getRemoteNodeGuid();
        const int32_t q = link.RemotePortId;
        const auto type = idx.node_type.find(remote);
        out.number(Key::NBRTYPE, static_cast<int32_t>(type != idx.node_type.end() ? type->second : UNKNOWN));
        out.text(Key::NBRPORTGUID, remote);
        if (const int32_t* y = idx.ifIndexOf(remote, q & 0xFFFF)) {
            out.number(Key::NBRSLOTID, static_cast<uint64_t>(slotOf(*y)));
            out.number(Key::NBRPORTNUM, static_cast<uint64_t>(portOf(*y)));
        }
        out.number(Key::NBRINDEX, q);
    }
}

// The port's partition memberships, joined by ','.
void writeMemberships(Reply& out, const Indexes& idx, const std::string& guid, int32_t port)
{
    const auto member = idx.memberships.find(portKey(guid, port));
    if (member == idx.memberships.end())
        return;
    std::string list;
    for (const std::string& e : member->second) {
        if (!list.empty())
            list.push_back(',');
        list += e;
    }
    out.text(Key::PARTITIONS, list);
}

// One port group: admin status, identity, slot and port number when the
// port map gives a non-zero interface index, states and widths, the
// neighbours and the memberships.
void writePortGroup(Reply& out, const SessionResult& r, const Indexes& idx, const PortInfo& port,
                    const int32_t* mapped)
{
    const std::string g = port.getGuid();
    const int32_t p = port.PortIfIndex;
    const int32_t x = mapped != nullptr ? *mapped : 0;
    out.open(Group::PORT);
    const auto admin = idx.admin.find(x);
    if (admin != idx.admin.end())
        out.number(Key::PORTADMIN, static_cast<int32_t>(admin->second));
    out.text(Key::NODEGUID, g);
    out.number(Key::INDEX, p);
    if (mapped != nullptr && x != 0) {
        out.number(Key::SLOTID, static_cast<uint64_t>(slotOf(x)));
        out.number(Key::PORTNUM, static_cast<uint64_t>(portOf(x)));
    }
    out.number(Key::PHYSSTATE, static_cast<int32_t>(port.getPortPhyState()));
    out.number(Key::PORTSTATE, static_cast<int32_t>(port.getPortState()));
    out.number(Key::WIDTHENABLED, port.PortLinkWidthEnabled);
    out.number(Key::WIDTHACTIVE, port.PortLinkWidthActive);
    out.number(Key::WIDTHSUPPORTED, port.PortLinkWidthSupported);
    writeNeighbours(out, r, idx, g, p);
    writeMemberships(out, idx, g, p);
    out.close();
}

// On the master: the port groups of the subnet's ports.
void writeSubnetPorts(Reply& out, const SessionResult& r)
{
    const Indexes idx(r);
    const std::unordered_set<std::string> own_chips = ownChips(r);
    for (const PortInfo& port : r.ports) {
        const std::string g = port.getGuid();
        const int32_t* mapped = idx.ifIndexOf(g, port.PortIfIndex);
        if (skippedPort(g, mapped, own_chips, idx))
            continue;
        writePortGroup(out, r, idx, port, mapped);
    }
}

} // namespace

std::string boxLocationCode(const std::string& product_name, const std::string& serial_num)
{
    std::string p = product_name;
    if (p.compare(0, 4, "6193") == 0 && p.size() > 4 && p[4] == '-')
        p[4] = '.';
    return "U" + p + "." + serial_num;
}

std::string boxModel(const std::string& product_name)
{
    std::string model;
    if (product_name.compare(0, 4, "6193") == 0) {
        if (product_name.size() > 5)
            model = product_name.substr(5);
    } else {
        const size_t ts = product_name.find("TS");
        if (ts != std::string::npos)
            model = product_name.substr(ts + 2, 3);
    }
    return model.empty() ? "###" : model;
}

std::string buildExploreReply(SessionResult& r, const FruTranslation& fru, const ExploreReplyTrace& trace)
{
    Reply out(trace);
    if (nothingRead(r)) {
        out.number(Key::EXPSTATE, static_cast<int32_t>(PARTIAL));
        return out.bytes();
    }
    const std::string loc_code = boxLocationCode(r.chassis.product_name, r.chassis.serial_num);
    const std::string model = boxModel(r.chassis.product_name);
    REPLY_TRACE("locationCode=%s.", loc_code.c_str());

    writeBackplane(out, r.chassis, model, fru);
    REPLY_TRACE("payload=%s.", out.bytes().c_str());
    REPLY_TRACE("LED=%d", static_cast<int>(r.led_state));
    REPLY_TRACE("BOXNAME=%s", r.sysInfo.sysName.c_str());
    writeBoxEntries(out, r, loc_code);
    REPLY_TRACE("BOX payload=%s.", out.bytes().c_str());

    const bool master = writeSubnetManagers(out, r, loc_code);
    REPLY_TRACE("SM payload=%s.", out.bytes().c_str());

    const std::string local_time = localTime(r);
    REPLY_TRACE("Sw local_time=%s.", local_time.c_str());
    writeBoxCounts(out, r, local_time);
    writeEnvironment(out, r);
    REPLY_TRACE("Sw payload=%s.", out.bytes().c_str());

    writeFrus(out, r, loc_code, model, fru);
    REPLY_TRACE("FRU payload=%s.", out.bytes().c_str());

    writeNodes(out, r, loc_code);
    REPLY_TRACE("NODE payload=%s.", out.bytes().c_str());
    if (!master)
        return out.bytes();

    writeSubnetNodes(out, r);
    REPLY_TRACE("SMNODE payload=%s.", out.bytes().c_str());
    writeSubnetPorts(out, r);
    return out.bytes();
}
