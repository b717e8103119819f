/*
 * Builds SessionResult tables in memory and renders them two ways: Writer hands a result to
 * buildExploreReply, while linearPortGroups derives the port groups straight from the same tables.
 * The row builders each fill one table row; subnet() combines them into a small fabric whose
 * outcomes can be worked out by hand, and syntheticSubnet() replaces its port tables with
 * generated ones of a chosen size. Rows are tied together by GUID and port number, so both must
 * agree across tables. The line readers take text lines already decoded from a reply and keep no
 * state.
 */
#ifndef QORN_TEST_EXPLORE_REPLY_RIG_H
#define QORN_TEST_EXPLORE_REPLY_RIG_H

// What the explore reply tests share: a writer with its trace, records built
// in-process (GUIDs set as the records store them), readers of the decoded
// lines, and the port groups written by plain scans of the tables, as the
// rules read, to hold the indexed writer against.

#include "NmTrace.h"
#include "ScratchRoot.h"
#include "TaggedPayloadWriter.h"
#include "explore/ExploreReply.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace replyrig {

const char CHIP_GUID[] = "00:05:AD:00:00:00:0B:01";
const char HCA_GUID[] = "02:00:AA:00:01:01:01:00";
const char GHOST_GUID[] = "02:00:AA:00:09:09:09:00";

struct Writer {
    qorntest::ScratchRoot root;
    // The path comes from root, so root must stay declared before trace; members are constructed
    // in that order and destroyed in reverse.
    NmTrace trace{root.at("/var/ufra/qorn/NmTrace.Smd")};
    std::string appl = "QORNSMD";
    std::string ip = "192.0.2.9";
    FruTranslation fru;

    std::string reply(SessionResult& r) { return buildExploreReply(r, fru, ExploreReplyTrace{trace, appl, ip}); }
    std::string traceText() const { return qorntest::readFile(root.at("/var/ufra/qorn/NmTrace.Smd")); }
};

// A row with its GUID as the record stores it.
template <class R>
R withGuid(R row, const std::string& g)
{
    // A derived type may assign the guid member where outside code may not, and this-> is needed
    // because the base depends on the template argument.
    struct Setter : R {
        void set(const std::string& s) { this->guid = s; }
    };
    Setter s;
    // The row is copied in before set() runs; the other way round its old GUID would overwrite the
    // new one. The return then copies out just the R part.
    static_cast<R&>(s) = row;
    s.set(g);
    return static_cast<R&>(s);
}

// The value of the first line "KEY value" (the rest after "KEY "), or "".
inline std::string valueOf(const std::vector<std::string>& lines, const std::string& key)
{
    // The space belongs to the match, so key PORT does not pick up a PORTNUM line. From "INDEX 5"
    // the text after position 6 is returned, "5".
    for (const std::string& l : lines)
        if (l.compare(0, key.size() + 1, key + " ") == 0)
            return l.substr(key.size() + 1);
    // A missing key and a key with an empty value give the same result here.
    return "";
}

// Collects the values in line order across group borders; cut the lines with groups() first to
// look at one group.
inline std::vector<std::string> allOf(const std::vector<std::string>& lines, const std::string& key)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, key.size() + 1, key + " ") == 0)
            out.push_back(l.substr(key.size() + 1));
    return out;
}

// Each group opened by tag, its lines from the tag to its closing tag.
inline std::vector<std::vector<std::string>> groups(const std::vector<std::string>& lines, const std::string& tag)
{
    std::vector<std::vector<std::string>> out;
    bool in = false;
    for (const std::string& l : lines) {
        if (l == tag) {
            // Groups do not nest: a second opening tag before the close starts a new group, and
            // later lines go to that one. A group left unclosed runs to the end of the lines.
            out.emplace_back();
            in = true;
        }
        if (in)
            out.back().push_back(l);
        // Two closing forms are accepted: PORT closes with /PORT, and [PORT] with [/PORT]. The
        // test follows the push so that the closing line is kept in its group. The tag must not be
        // empty, as substr(1) would throw.
        if (in && l.size() > 1 && (l == "/" + tag || l == "[/" + tag.substr(1)))
            in = false;
    }
    return out;
}

// The first word of every line: the items' keys and tags in order.
inline std::vector<std::string> keysOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    // A line without a space, such as a tag, is kept whole because find then returns npos.
    for (const std::string& l : lines)
        out.push_back(l.substr(0, l.find(' ')));
    return out;
}

inline SessionResult oneSensor()
{
    SessionResult r;
    r.sensors.resize(1);
    return r;
}

inline smConfigInfo smRow(int32_t status, const std::string& guid, int32_t priority)
{
    smConfigInfo sm = withGuid(smConfigInfo(), guid);
    sm.smConfigOperStatus = status;
    sm.smConfigAdminStatus = 1;
    sm.smConfigPriority = priority;
    sm.smConfigSubnetPrefix = "FE 80 00 00 00 00 00 01 ";
    return sm;
}

// One card (slot 3), supplies 1 to 3, fans 2, 1, 3, 4 and an odd fan 7, all
// healthy, of the given product.
inline SessionResult fruBox(const std::string& product)
{
    SessionResult r;
    r.chassis.product_name = product;
    r.chassis.serial_num = "SN";
    tsCardInfo card;
    card.slotId = 3;
    card.fruNum = "CARDFRU";
    card.productSerialNum = "CARD3";
    card.postStatus = 1;
    r.cards.push_back(card);
    for (int id = 1; id <= 3; ++id) {
        tsPowerSupply p;
        p.powerSupplyId = id;
        p.powerSupplyOperStatus = 2;
        p.powerSupplyFruNum = "PSFRU";
        p.powerSupplyProductSerialNum = "PS" + std::to_string(id);
        p.postStatus = 1;
        r.powers.push_back(p);
    }
    for (int id : {2, 1, 3, 4, 7}) {
        TsFan f;
        f.fanId = id;
        f.operStatus = 2;
        f.fruNum = "FANFRU";
        f.productSerialNum = "FAN" + std::to_string(id);
        f.postStatus = 1;
        r.fans.push_back(f);
    }
    // The tests name fan rows by position: fans[1] is fan 1, fans[3] fan 4.
    return r;
}

inline PortInfo portRow(const std::string& guid, int32_t index)
{
    PortInfo p = withGuid(PortInfo(), guid);
    // Despite its name this is matched as the port number against portId, LocalPortId and port_num
    // in linearPortGroups.
    p.PortIfIndex = index;
    p.PortPhyState = 5;
    p.PortState = 4;
    p.PortLinkWidthEnabled = 3;
    p.PortLinkWidthActive = 2;
    p.PortLinkWidthSupported = 3;
    return p;
}

// One row is one direction of a cable. Neighbours are looked up by the local end, so a cable seen
// from both ports needs a second row with the ends swapped.
inline LinkInfo linkRow(const std::string& local, int32_t lport, const std::string& remote, int32_t rport)
{
    LinkInfo l;
    l.LocalNodeGuid = local;
    l.LocalPortId = lport;
    l.RemoteNodeGuid = remote;
    l.RemotePortId = rport;
    return l;
}

// In linearPortGroups type 1 sets the top bit of the partition key; other types leave the key as
// written.
inline partitionMember member(const std::string& guid, int32_t port, int32_t type)
{
    partitionMember m;
    m.guid = guid;
    m.port_num = port;
    m.memberType = type;
    return m;
}

inline NodeInfo nodeRow(const std::string& guid, int32_t type, int32_t ports)
{
    NodeInfo n = withGuid(NodeInfo(), guid);
    n.node_type = type;
    n.node_num_ports = ports;
    n.system_image_guid = guid;
    return n;
}

// if_index packs a slot in bits 6 to 10 and a port in the low six bits: 0x85 is slot 2, port 5.
// Zero counts as mapped but yields neither number.
inline IfToPortMap mapRow(const std::string& guid, int32_t port, int32_t if_index)
{
    IfToPortMap m = withGuid(IfToPortMap(), guid);
    m.portId = port;
    m.interfaceIndex = if_index;
    return m;
}

// A master whose subnet holds one chip (CHIP_GUID, slot 1) and one HCA_GUID, with a
// link to a node the subnet does not list (GHOST_GUID).
inline SessionResult subnet()
{
    SessionResult r;
    r.chassis.product_name = "6193-270";
    r.chassis.serial_num = "SN";
    r.sms = {smRow(3, CHIP_GUID, 15)};
    NodeGuidToSlotMap slot;
    slot.node_guid = CHIP_GUID;
    slot.slot_id = 1;
    r.nodeguid_to_slot_map = {slot};
    r.nodes = {nodeRow(CHIP_GUID, 2, 36), nodeRow(HCA_GUID, HCA, 2)};
    // Later rows for the same key lose to the first.
    r.if_to_port_map = {mapRow(CHIP_GUID, 1, 0x85), mapRow(CHIP_GUID, 2, 0), mapRow(GHOST_GUID, 9, 0xC7), mapRow(CHIP_GUID, 1, 0x99)};
    // Both interface rows carry index 0x85, and the first one, with status 2, is the one a
    // first-match scan uses.
    InterfaceInfo down;
    down.ifIndex = 0x85;
    down.ifAdminStatus = 2;
    InterfaceInfo up = down;
    up.ifAdminStatus = 1;
    r.interfaces = {down, up};
    // Four cases: chip port 1 maps to 0x85; chip port 2 maps to 0 and gets no slot; chip port 3
    // has no map row and is skipped; the HCA port has none either but is kept, its GUID lacking
    // the 00:05:AD prefix.
    r.ports = {portRow(CHIP_GUID, 1), portRow(CHIP_GUID, 2), portRow(CHIP_GUID, 3), portRow(HCA_GUID, 1)};
    // Chip port 1 has two links and so two neighbours. The ghost is in no node row, giving type 0,
    // yet its map row 0xC7 still gives slot 3, port 7.
    r.links = {linkRow(CHIP_GUID, 1, HCA_GUID, 1), linkRow(HCA_GUID, 1, CHIP_GUID, 1), linkRow(CHIP_GUID, 1, GHOST_GUID, 9)};
    // Chip port 1 is listed twice in each partition with both member types, and linearPortGroups
    // keeps all four entries: ff:ff,7f:ff,80:01,80:01. The second key already has its top bit set,
    // so the type makes no difference there.
    smNetPartition all;
    all.pKey = "7f:ff";
    all.members = {member(CHIP_GUID, 1, 1), member(CHIP_GUID, 1, 2), member(HCA_GUID, 1, 1)};
    smNetPartition other;
    other.pKey = "0x8001";
    other.members = {member(CHIP_GUID, 1, 1), member(CHIP_GUID, 1, 2)};
    r.partitions = {all, other};
    return r;
}

// A master with `ports` ports over chips of 36 ports and as many HCAs, the
// chips cabled to the HCAs and to each other, every port in a partition or
// two; shuffled enough that first-match rules matter.
inline SessionResult syntheticSubnet(int ports)
{
    // The chassis, subnet manager and slot map rows of subnet() stay; the tables cleared below are
    // refilled.
    SessionResult r = subnet();
    r.ports.clear();
    r.links.clear();
    r.if_to_port_map.clear();
    r.interfaces.clear();
    r.nodes.clear();
    r.partitions.clear();
    auto guidOf = [](int kind, int n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s:00:%02X:%02X:%02X", kind == 0 ? "00:05:AD:00" : "02:00:AA:00",
                      (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
        return std::string(buf);
    };
    // Rounds up to whole chips: 200 ports make 100 chip-to-HCA pairs and (100 + 35) / 36 = 3
    // chips. Below two ports there are no pairs and no chips, and the modulo by chips further down
    // is not reached.
    const int chips = (ports / 2 + 35) / 36;
    smNetPartition a, b;
    a.pKey = "7f:ff";
    b.pKey = "00:05";
    for (int c = 0; c < chips; ++c)
        r.nodes.push_back(nodeRow(guidOf(0, c), 2, 36));
    for (int i = 0; i < ports / 2; ++i) {
        const std::string chip = guidOf(0, i / 36);
        const std::string hca = guidOf(1, i);
        const int cport = i % 36 + 1;
        // Every seventh HCA is left out of the nodes, so the chip port facing it reports neighbour
        // type 0.
        if (i % 7 != 0)
            r.nodes.push_back(nodeRow(hca, 1, 1));
        r.ports.push_back(portRow(chip, cport));
        r.ports.push_back(portRow(hca, 1));
        // Every fifth chip port has no map row and therefore no group. For i = 37 the index is 2 *
        // 64 + 2 = 130, slot 2, port 2.
        if (i % 5 != 0)
            r.if_to_port_map.push_back(mapRow(chip, cport, (i / 36 + 1) * 64 + cport));
        if (i % 11 == 0)
            r.if_to_port_map.push_back(mapRow(hca, 1, 0));
        InterfaceInfo itf;
        itf.ifIndex = (i / 36 + 1) * 64 + cport;
        itf.ifAdminStatus = i % 3 + 1;
        r.interfaces.push_back(itf);
        r.links.push_back(linkRow(chip, cport, hca, 1));
        r.links.push_back(linkRow(hca, 1, chip, cport));
        // The remote port exceeds 16 bits: 70001 is looked up as 4465, which has no map row, while
        // NBRINDEX still shows 70001.
        if (i % 4 == 0)
            r.links.push_back(linkRow(chip, cport, guidOf(0, (i / 36 + 1) % chips), 70000 + cport));
        a.members.push_back(member(hca, 1, i % 2 + 1));
        // Pair 0 gives the chip port 80:05 and the HCA ff:ff,00:05. Chip ports of the other pairs
        // are in neither partition and get an empty list.
        if (i % 3 == 0) {
            b.members.push_back(member(chip, cport, 1));
            b.members.push_back(member(hca, 1, 2));
        }
    }
    r.partitions = {a, b};
    return r;
}

// The port groups as the rules say them, by scanning the tables for every
// port: the reference for the writer's indexes.
inline std::string linearPortGroups(const SessionResult& r)
{
    using payload::Group;
    using payload::Key;
    payload::PayloadWriter w;
    // The first matching row wins, and x is left untouched on a miss. The return value is what
    // tells an unmapped port from one mapped to 0.
    auto lookup = [&](const std::string& g, int32_t p, int32_t& x) {
        for (const IfToPortMap& m : r.if_to_port_map)
            if (m.portId == p && m.getGuid() == g) {
                x = m.interfaceIndex;
                return true;
            }
        return false;
    };
    for (const PortInfo& port : r.ports) {
        const std::string g = port.getGuid();
        const int32_t p = port.PortIfIndex;
        int32_t x = 0;
        const bool mapped = lookup(g, p, x);
        if (!mapped && g.compare(0, 8, "00:05:AD") == 0)
            continue;
        w.openGroup(Group::PORT);
        // An unmapped port searches with x still 0, so an interface row with index 0 would supply
        // its PORTADMIN.
        for (const InterfaceInfo& i : r.interfaces)
            if (i.ifIndex == x) {
                w.putNumber(Key::PORTADMIN, static_cast<int32_t>(i.getAdminStatus()));
                break;
            }
        w.putText(Key::NODEGUID, g);
        w.putNumber(Key::INDEX, p);
        if (mapped && x != 0) {
            w.putNumber(Key::SLOTID, static_cast<int32_t>((x & 0x7C0) >> 6));
            w.putNumber(Key::PORTNUM, static_cast<int32_t>(x & 0x3F));
        }
        w.putNumber(Key::PHYSSTATE, static_cast<int32_t>(port.getPortPhyState()));
        w.putNumber(Key::PORTSTATE, static_cast<int32_t>(port.getPortState()));
        w.putNumber(Key::WIDTHENABLED, port.PortLinkWidthEnabled);
        w.putNumber(Key::WIDTHACTIVE, port.PortLinkWidthActive);
        w.putNumber(Key::WIDTHSUPPORTED, port.PortLinkWidthSupported);
        // There is no break: each matching link adds its own set of neighbour items, in table
        // order.
        for (const LinkInfo& l : r.links) {
            if (l.LocalPortId != p || l.getLocalNodeGuid() != g)
                continue;
            const std::string rg = l.getRemoteNodeGuid();
            int32_t type = 0;
            for (const NodeInfo& n : r.nodes)
                if (n.getGuid() == rg) {
                    type = n.getNodeType();
                    break;
                }
            w.putNumber(Key::NBRTYPE, type);
            w.putText(Key::NBRPORTGUID, rg);
            int32_t y = 0;
            // The mask applies to the lookup alone; NBRINDEX below is written from the full value.
            if (lookup(rg, l.RemotePortId & 0xFFFF, y)) {
                w.putNumber(Key::NBRSLOTID, static_cast<int32_t>((y & 0x7C0) >> 6));
                w.putNumber(Key::NBRPORTNUM, static_cast<int32_t>(y & 0x3F));
            }
            w.putNumber(Key::NBRINDEX, l.RemotePortId);
        }
        std::string list;
        for (const smNetPartition& part : r.partitions)
            for (const partitionMember& m : part.members) {
                if (m.guid != g || m.port_num != p)
                    continue;
                std::string k = part.pKey;
                const size_t colon = k.find(':');
                // Dropping the colon turns 7f:ff into 7fff; strtoul in base 16 also takes keys
                // written with 0x.
                if (colon != std::string::npos)
                    k.erase(colon, 1);
                unsigned long v = std::strtoul(k.c_str(), nullptr, 16);
                if (m.memberType == 1)
                    v |= 0x8000;
                char e[8];
                std::snprintf(e, sizeof e, "%02lx:%02lx", (v >> 8) & 0xFF, v & 0xFF);
                list += (list.empty() ? "" : ",") + std::string(e);
            }
        // Written even when the port is in no partition, with an empty value.
        w.putText(Key::PARTITIONS, list);
        w.closeGroup();
    }
    return w.bytes();
}

} // namespace replyrig

#endif
