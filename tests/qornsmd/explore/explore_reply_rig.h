#ifndef QORN_TEST_EXPLORE_REPLY_RIG_H
#define QORN_TEST_EXPLORE_REPLY_RIG_H

// What the explore reply tests share: a writer with its trace, readers of
// the decoded lines, and the port groups written by plain scans of the
// tables, as the rules read, to hold the indexed writer against. The
// results themselves are built in SyntheticResults.h.

#include "NmTrace.h"
#include "ScratchRoot.h"
#include "TaggedPayloadWriter.h"
#include "explore/ExploreReply.h"
#include "SyntheticResults.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace replyrig {

using namespace qorntest::results;

struct Writer {
    qorntest::ScratchRoot root;
    NmTrace trace{root.at("/var/ufra/qorn/NmTrace.Smd")};
    std::string appl = "QORNSMD";
    std::string ip = "192.0.2.9";
    FruTranslation fru;

    std::string reply(SessionResult& r) { return buildExploreReply(r, fru, ExploreReplyTrace{trace, appl, ip}); }
    std::string traceText() const { return qorntest::readFile(root.at("/var/ufra/qorn/NmTrace.Smd")); }
};

// The value of the first line "KEY value" (the rest after "KEY "), or "".
inline std::string valueOf(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& l : lines)
        if (l.compare(0, key.size() + 1, key + " ") == 0)
            return l.substr(key.size() + 1);
    return "";
}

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
            out.emplace_back();
            in = true;
        }
        if (in)
            out.back().push_back(l);
        if (in && l.size() > 1 && (l == "/" + tag || l == "[/" + tag.substr(1)))
            in = false;
    }
    return out;
}

// The first word of every line: the items' keys and tags in order.
inline std::vector<std::string> keysOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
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

// The port groups as the rules say them, by scanning the tables for every
// port: the reference for the writer's indexes.
inline std::string linearPortGroups(const SessionResult& r)
{
    using payload::Group;
    using payload::Key;
    payload::PayloadWriter w;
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
                if (colon != std::string::npos)
                    k.erase(colon, 1);
                unsigned long v = std::strtoul(k.c_str(), nullptr, 16);
                if (m.memberType == 1)
                    v |= 0x8000;
                char e[8];
                std::snprintf(e, sizeof e, "%02lx:%02lx", (v >> 8) & 0xFF, v & 0xFF);
                list += (list.empty() ? "" : ",") + std::string(e);
            }
        w.putText(Key::PARTITIONS, list);
        w.closeGroup();
    }
    return w.bytes();
}

} // namespace replyrig

#endif
