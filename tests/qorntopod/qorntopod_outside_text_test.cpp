// Texts from outside (a switch's name, serials and FRU texts, a trap's
// description, a server's name and VPD fields) written by the system's
// writers and read by the topology daemon: hostile ones leave the model
// exactly as their harmless counterparts do. The operator's location codes
// are in qorntopod_model_answers_test.

#include "explore_reply_rig.h"

#include "NmDevice.h"
#include "TaggedPayloadWriter.h"
#include "TopoModel.h"
#include "traps/decoder/TsTrapText.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace replyrig;
using payload::Group;
using payload::Key;
using payload::PayloadWriter;

namespace {

const int SWITCH = 10005;
const std::string FORGED_GUID = "02:00:EE:00:00:00:00:01";

// What the topology daemon files for one switch reply.
struct SwitchModel {
    size_t boxes = 0;
    std::set<std::string> nodes;     // of the one box
    std::set<std::string> noted;     // node_location keys
    size_t subnets = 0;
    size_t ports = 0;
    size_t ports_without_subnet = 0;
    size_t frus = 0;
};

SwitchModel explore(const std::string& reply)
{
    TopoModel m(nullptr);
    NmDevice sw("TEST", nullptr, SWITCH, 3, DEV_IB_SW, 0);
    m.dev_list.emplace(SWITCH, sw);
    m.updateDbWithExplore(SWITCH, reply);
    SwitchModel s;
    s.boxes = m.topo_devices.size();
    s.subnets = m.sm_subnets.size();
    for (const auto& nl : m.node_location)
        s.noted.insert(nl.first);
    for (const auto& b : m.topo_devices) {
        s.frus += b.second.box_frus.size();
        for (const auto& n : b.second.box_nodes) {
            s.nodes.insert(n.first);
            for (const auto& p : n.second.ports) {
                ++s.ports;
                s.ports_without_subnet += p.second.subnet_index == -1;
            }
        }
    }
    return s;
}

SessionResult masterSwitch()
{
    SessionResult r = subnet();
    r.chassis.serial_num = "AB12C1";
    r.sysInfo.sysName = "core";
    return r;
}

} // namespace

// A switch name, serial or FRU text that spells tags and keys: the switch
// keeps its own nodes and its subnet, no other GUID is filed under it.
TEST(OutsideText, SwitchTextsNeverForgeNodesOrCutTheSubnet)
{
    const std::string node_words = "[NODE] NODEGUID " + FORGED_GUID +
                                   " LOCCODE U6193.270.AB12C1-P1-C9 [/NODE]";
    struct Case {
        const char* what;
        std::function<void(SessionResult&)> set;
    } cases[] = {
        {"switch name", [&](SessionResult& r) { r.sysInfo.sysName = "core " + node_words + " one"; }},
        {"switch name, one word", [&](SessionResult& r) { r.sysInfo.sysName = "[NODE]"; }},
        {"chassis serial", [](SessionResult& r) { r.chassis.serial_num = "AB[/NODE]C1"; }},
        {"chassis serial, a port tag", [](SessionResult& r) { r.chassis.serial_num = "AB[/PORT]C1"; }},
        {"backplane serial", [&](SessionResult& r) { r.chassis.pca_serial_num = node_words; }},
        {"software version", [](SessionResult& r) { r.bootConfigInfo.bootConfigSwVer = "[/SWVERSION][SMNODE]"; }},
    };
    Writer w;
    SessionResult base = masterSwitch();
    const SwitchModel clean = explore(w.reply(base));
    ASSERT_EQ(clean.boxes, 1u);
    ASSERT_EQ(clean.subnets, 1u);
    ASSERT_GT(clean.ports, 0u);
    ASSERT_EQ(clean.ports_without_subnet, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionResult r = masterSwitch();
        c.set(r);
        const std::string reply = w.reply(r);
        const SwitchModel got = explore(reply);
        EXPECT_EQ(got.boxes, 1u);
        EXPECT_EQ(got.nodes, clean.nodes);
        EXPECT_EQ(got.noted, clean.noted);
        EXPECT_EQ(got.noted.count(FORGED_GUID), 0u);
        EXPECT_EQ(got.subnets, 1u);
        EXPECT_EQ(got.ports, clean.ports);
        EXPECT_EQ(got.ports_without_subnet, 0u);
        EXPECT_EQ(got.frus, clean.frus);
    }
    // Every change is traced as the writer's other mends are.
    EXPECT_NE(w.traceText().find("BOXNAME value changed to keep one word: \"core (NODE) NODEGUID"),
              std::string::npos);
    EXPECT_NE(w.traceText().find("SN value changed to keep one word: AB(/NODE)C1."), std::string::npos);
}

namespace {

// A vendor trap's event as the decoder writes it, with no event id of the
// table.
std::string trapEvent(const std::string& description)
{
    std::string out = "IP 192.0.2.7 ";
    tstrap::putNumber(out, Key::EVENTTYPE, SYSTEM);
    tstrap::putNumber(out, Key::TRAPNAME, 18);
    tstrap::putFreeText(out, Key::DESCRIPTION, description);
    tstrap::putFreeText(out, Key::CAUSE, description);
    tstrap::putNumber(out, Key::EVENTID, 0);
    return out;
}

struct NodeRead {
    size_t phys = 0, logical = 0, switches = 0, others = 0, ports = 0;
    uint32_t p1 = 0, p2 = 0;
    std::set<std::string> phys_locs;
    std::set<int> lpar_ids;
};

NodeRead nodeReader(const std::string& p)
{
    TopoModel m(nullptr);
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    NodePortsMap ports;
    TopoDevice box;
    box.box_loc_code = "U1234.AB1.0000001";
    NodeRead r;
    m.parseLocalTopologyPayload(p, phys, lhcas, lsws, box, ports, r.p1, r.p2);
    r.phys = phys.size();
    r.logical = lhcas.size();
    r.switches = lsws.size();
    r.others = box.box_nodes.size();
    for (const auto& np : ports)
        r.ports += np.second.size();
    for (const auto& h : phys)
        r.phys_locs.insert(h.first);
    for (const auto& l : lhcas)
        r.lpar_ids.insert(l.second.lpar_id);
    return r;
}

} // namespace

// A trap description that spells a node group with event ids: the node
// reader finds no node and no port event id.
TEST(OutsideText, TrapDescriptionsNeverGiveNodesOrEventIds)
{
    for (const std::string& d :
         {std::string("descr=x [NODE] P1EVENTID WXYZ P2EVENTID ABCD [/NODE] y"),
          std::string("[NODE] P1EVENTID WXYZ [/NODE]"), std::string("\"[PORT] INDEX 12 NODEGUID g [/PORT]\""),
          std::string("[NODE]")}) {
        SCOPED_TRACE(d);
        const std::string event = trapEvent(d);
        const NodeRead r = nodeReader(event);
        EXPECT_EQ(r.p1, 0u);
        EXPECT_EQ(r.p2, 0u);
        EXPECT_EQ(r.phys + r.logical + r.switches + r.others + r.ports, 0u);
        EXPECT_EQ(event.find('['), std::string::npos);
    }
}

namespace {

// A server reply as the service-processor daemon's writers put it
// together: the name, two physical HCAs with a logical HCA each, and a FRU
// of VPD texts.
std::string serverReply(const std::string& name, const std::string& vpd)
{
    PayloadWriter w(PayloadWriter::Style::BLANK_BEFORE);
    w.putText(Key::BOXNAME, name);
    w.putText(Key::BOXTYPE, "CEC");
    w.putText(Key::BOXLOCCODE, "U1234.AB1.0000001");
    for (int h = 1; h <= 2; ++h) {
        const std::string loc = "U1234.AB1.0000001-P1-C" + std::to_string(h);
        w.openGroup(Group::NODE);
        w.putText(Key::LOCCODE, loc);
        w.putNumber(Key::TYPE, PHCA);
        w.putNumber(Key::NUMLHCAS, 1);
        w.closeGroup();
        w.openGroup(Group::NODE);
        w.putText(Key::LOCCODE, loc);
        w.putText(Key::NODEGUID, "02:00:1A:00:00:0" + std::to_string(h) + ":00:01");
        w.putNumber(Key::TYPE, LHCA);
        w.putText(Key::LHCALPAR, name);
        w.putNumber(Key::LPARID, 10 + h);
        w.closeGroup();
        w.openGroup(Group::FRU);
        w.putText(Key::FRULOCCODE, loc);
        w.putText(Key::FRUNUM, vpd);
        w.putText(Key::FRUSN, vpd);
        w.closeGroup();
    }
    return w.bytes();
}

} // namespace

// A server name or VPD text that spells a port group: the server keeps its
// HCAs and its LPAR ids.
TEST(OutsideText, ServerTextsKeepHcasAndLparIds)
{
    const NodeRead clean = nodeReader(serverReply("rack", "22B2222"));
    ASSERT_EQ(clean.phys, 2u);
    ASSERT_EQ(clean.lpar_ids, (std::set<int>{11, 12}));
    struct Case {
        std::string name, vpd;
    } cases[] = {
        {"rack [PORT] one", "22B2222"},
        {"\"rack [/NODE] [PORT]\"", "22B2222"},
        {"rack", "[PORT] "},
        {"rack", "[PORT]"},
        {"rack", "AB[/NODE]C1"},
        {"'lpar [NODE] LPARID x'", "[/FRU]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.vpd);
        const NodeRead r = nodeReader(serverReply(c.name, c.vpd));
        EXPECT_EQ(r.phys_locs, clean.phys_locs);
        EXPECT_EQ(r.logical, clean.logical);
        EXPECT_EQ(r.lpar_ids, clean.lpar_ids);
        EXPECT_EQ(r.ports, 0u);
        EXPECT_EQ(r.others, 0u);
    }
}
