// The explore reply writer on SessionResults built in-process: the box,
// subnet-manager, FRU and port rules, the empty result and switch texts
// that would break the payload.

#include "NmTrace.h"
#include "ScratchRoot.h"
#include "explore/ExploreMemory.h"
#include "explore/ExploreReply.h"
#include "explore/ExploreWorker.h"
#include "snmp/Session.h"
#include "explore_reply_rig.h"
#include "payloadlines.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

namespace {

using namespace replyrig;

TEST(ExploreReplyBox, ModelAndLocationCodeFollowTheRule)
{
    struct Case {
        const char* product;
        const char* model;
        const char* loc_code;
    } cases[] = {
        {"6193-120", "120", "U6193.120.SN"},
        {"6193X270", "270", "U6193X270.SN"},
        {"ATS1", "1", "UATS1.SN"},
        {"XTS12345", "123", "UXTS12345.SN"},
        {"Switch", "###", "USwitch.SN"},
        // Nothing after the machine type: no model to name.
        {"6193", "###", "U6193.SN"},
        {"6193-", "###", "U6193..SN"},
        {"", "###", "U.SN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(boxModel(c.product), c.model);
        EXPECT_EQ(boxLocationCode(c.product, "SN"), c.loc_code);
        Writer w;
        SessionResult r = oneSensor();
        r.chassis.product_name = c.product;
        r.chassis.serial_num = "SN";
        const std::vector<std::string> l = payloadlines::lines(w.reply(r));
        EXPECT_EQ(valueOf(l, "BOXMODEL"), c.model);
        EXPECT_EQ(valueOf(l, "BOXLOCCODE"), c.loc_code);
    }
}

TEST(ExploreReplyBox, CountsAndBoxState)
{
    Writer w;
    SessionResult r;
    r.cards.resize(3);
    r.powers.resize(2);
    r.fans.resize(4);
    r.if_to_port_map = {withGuid(IfToPortMap(), "A"), withGuid(IfToPortMap(), "B"), withGuid(IfToPortMap(), "A")};
    r.powers[0].powerSupplyOperStatus = 3;
    r.powers[1].powerSupplyOperStatus = 3;
    std::vector<std::string> l = payloadlines::lines(w.reply(r));
    EXPECT_EQ(valueOf(l, "NUMFRUS"), "10 (0A 00)");
    EXPECT_EQ(valueOf(l, "NUMNODES"), "2 (02 00)");
    EXPECT_EQ(valueOf(l, "BOXSTATE"), "0 (00 00 00 00)");
    // A card group, a supply group each; no fan modules on model ###.
    EXPECT_EQ(groups(l, "[FRU]").size(), 5u);

    r.powers[1].powerSupplyOperStatus = 2;
    l = payloadlines::lines(w.reply(r));
    EXPECT_EQ(valueOf(l, "BOXSTATE"), "4 (04 00 00 00)");

    r = oneSensor();
    l = payloadlines::lines(w.reply(r));
    EXPECT_EQ(valueOf(l, "NUMNODES"), "0 (00 00)");
    EXPECT_EQ(valueOf(l, "NUMFRUS"), "1 (01 00)");
    EXPECT_EQ(valueOf(l, "BOXSTATE"), "0 (00 00 00 00)");
    EXPECT_EQ(groups(l, "[BOXSM]").size(), 0u);
    // The backplane group keeps its tags and the chassis id.
    const std::vector<std::vector<std::string>> bp = groups(l, "BACKPLANE");
    ASSERT_EQ(bp.size(), 1u);
    EXPECT_EQ(bp[0], (std::vector<std::string>{"BACKPLANE", "CHASSISID 0 (00 00 00 00 00 00 00 00)", "/BACKPLANE"}));
    EXPECT_EQ(valueOf(l, "BOXNAME"), "");
    // A switch whose name is empty: the record keeps its quotes.
    r.sysInfo.sysName = "\"\"";
    l = payloadlines::lines(w.reply(r));
    EXPECT_EQ(valueOf(l, "BOXNAME"), "\"\"");
    EXPECT_EQ(w.traceText().find("value changed"), std::string::npos);
}

TEST(ExploreReplySm, PartitionListsPriorityAndPrefix)
{
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        const char* list; // "" for no PARTITIONS entry
    } cases[] = {
        {"duplicates once, first seen first", {"K1", "K2", "K1"}, "K1,K2"},
        {"one key twice", {"K1", "K1"}, "K1"},
        {"a key inside an earlier one is still its own", {"100:01", "00:01", "0:0"}, "100:01,00:01,0:0"},
        {"an empty key is never added", {"", "7f:ff", ""}, "7f:ff"},
        {"no partitions", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        SessionResult r;
        r.sms = {smRow(3, "00:05:AD:00:00:00:0B:01", 70000), smRow(2, "00:05:AD:00:00:00:0B:02", 5),
                 smRow(3, "00:05:AD:00:00:00:0B:03", 1)};
        for (const std::string& k : c.keys) {
            smNetPartition p;
            p.pKey = k;
            r.partitions.push_back(p);
        }
        const std::string bytes = w.reply(r);
        const std::vector<std::vector<std::string>> sm = groups(payloadlines::lines(bytes), "[BOXSM]");
        ASSERT_EQ(sm.size(), 3u);
        for (size_t i : {0u, 2u}) {
            EXPECT_EQ(valueOf(sm[i], "SMGUID"), i == 0 ? "00:05:AD:00:00:00:0B:01" : "00:05:AD:00:00:00:0B:03");
            EXPECT_EQ(valueOf(sm[i], "PARTITIONS"), c.list);
            EXPECT_EQ(valueOf(sm[i], "SMLOCCODE"), "U.");
        }
        EXPECT_EQ(valueOf(sm[1], "SMGUID"), "");
        EXPECT_EQ(valueOf(sm[1], "PARTITIONS"), "");
        EXPECT_EQ(valueOf(sm[0], "PRIORITY"), "4464 (70 11)");
        EXPECT_EQ(valueOf(sm[0], "MODE"), "3 (03 00 00 00)");
        // The prefix text ends in a blank: two blanks before the closing tag.
        EXPECT_NE(bytes.find("PREFIX FE:80:00:00:00:00:00:01  [/BOXSM] "), std::string::npos);
    }
}

TEST(ExploreReplyFru, PostStatusByModel)
{
    struct Case {
        const char* name;
        const char* product;
        void (*change)(SessionResult&);
        // POSTSTATUS of supplies 1, 2, 3 ("" none) and the module groups.
        std::vector<std::string> supplies;
        std::vector<std::string> modules;
    } cases[] = {
        {"120, healthy", "6193-120", [](SessionResult&) {}, {"1", "1", ""}, {}},
        {"120: \"none\" is no failure text",
         "6193-120",
         [](SessionResult& r) {
             r.fans[3].fruError = "none";
             r.powers[0].postErrorCodes = "none";
         },
         {"1", "1", ""},
         {}},
        {"120: fan 4 fails supply 2 only", "6193-120", [](SessionResult& r) { r.fans[3].fruError = "E7"; },
         {"1", "2", ""}, {}},
        {"120: fan 1's POST fails supply 1", "6193-120", [](SessionResult& r) { r.fans[1].postStatus = 2; },
         {"2", "1", ""}, {}},
        {"120: the supply's own FRU error", "6193-120", [](SessionResult& r) { r.powers[1].fruError = "bad"; },
         {"1", "2", ""}, {}},
        {"270, healthy", "6193-270", [](SessionResult&) {}, {"1", "1", ""}, {"1", "1"}},
        {"270: a supply's FRU error is ignored", "6193-270",
         [](SessionResult& r) { r.powers[0].fruError = "bad"; }, {"1", "1", ""}, {"1", "1"}},
        {"270: a supply's POST error codes count", "6193-270",
         [](SessionResult& r) { r.powers[0].postErrorCodes = "E1"; }, {"2", "1", ""}, {"1", "1"}},
        {"270: fan 3 fails module 2, not the supply", "6193-270",
         [](SessionResult& r) { r.fans[2].postErrorCodes = "E3"; }, {"1", "1", ""}, {"1", "2"}},
        {"other models: 0 for supplies 1 and 2", "Switch", [](SessionResult& r) { r.powers[0].postStatus = 2; },
         {"0", "0", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        SessionResult r = fruBox(c.product);
        c.change(r);
        const std::vector<std::vector<std::string>> frus = groups(payloadlines::lines(w.reply(r)), "[FRU]");
        std::vector<std::string> supplies, modules;
        for (const std::vector<std::string>& g : frus) {
            const std::string loc = valueOf(g, "FRULOCCODE");
            const std::string post = valueOf(g, "POSTSTATUS");
            const std::string status = post.empty() ? "" : post.substr(0, post.find(' '));
            if (loc.find("-P1-E") != std::string::npos)
                supplies.push_back(status);
            if (loc.find("-P1-A") != std::string::npos)
                modules.push_back(status);
        }
        EXPECT_EQ(supplies, c.supplies);
        EXPECT_EQ(modules, c.modules);
    }
}

TEST(ExploreReplyFru, GroupsOfCardsSuppliesAndFanModules)
{
    Writer w;
    SessionResult r = fruBox("6193-270");
    r.cards[0].fruNum.clear();
    r.cards[0].productSerialNum.clear();
    const std::vector<std::vector<std::string>> frus = groups(payloadlines::lines(w.reply(r)), "[FRU]");
    ASSERT_EQ(frus.size(), 6u);
    // A card without numbers: location and POST status only.
    EXPECT_EQ(frus[0], (std::vector<std::string>{"[FRU]", "FRULOCCODE U6193.270.SN-P1-C3", "POSTSTATUS 1 (01 00 00 00)",
                                                 "[/FRU]"}));
    EXPECT_EQ(valueOf(frus[1], "FRULOCCODE"), "U6193.270.SN-P1-E1");
    EXPECT_EQ(valueOf(frus[3], "FRULOCCODE"), "U6193.270.SN-P1-E3");
    EXPECT_EQ(valueOf(frus[3], "POSTSTATUS"), "");
    // The fan rows are 2, 1, 3, 4: module 1 from fan 2 (the first of its
    // module in table order), module 2 from fan 3.
    EXPECT_EQ(valueOf(frus[4], "FRULOCCODE"), "U6193.270.SN-P1-A1");
    EXPECT_EQ(valueOf(frus[4], "FRUSN"), "FAN2");
    EXPECT_EQ(valueOf(frus[5], "FRULOCCODE"), "U6193.270.SN-P1-A2");
    EXPECT_EQ(valueOf(frus[5], "FRUSN"), "FAN3");
    // The fan pass numbers the modules in the result.
    EXPECT_EQ(r.fans[0].getModuleId(), 1);
    EXPECT_EQ(r.fans[2].getModuleId(), 2);
    EXPECT_EQ(r.fans[4].getModuleId(), -1);
}

TEST(ExploreReplyFru, TranslationsApply)
{
    Writer w;
    w.fru.fru_num = [](const std::string& t) { return t.empty() ? std::string() : "N-" + t; };
    w.fru.fru_serial = [](const std::string& t) { return t.empty() ? std::string("S-none") : "S-" + t; };
    SessionResult r = fruBox("6193-270");
    r.chassis.fru_num = "FR1";
    r.chassis.serial_num = "";
    const std::vector<std::string> l = payloadlines::lines(w.reply(r));
    const std::vector<std::vector<std::string>> bp = groups(l, "BACKPLANE");
    ASSERT_EQ(bp.size(), 1u);
    // The serial is translated even when empty; the location keeps it raw.
    EXPECT_EQ(valueOf(bp[0], "SN"), "S-none");
    EXPECT_EQ(valueOf(bp[0], "FRUNUM"), "N-FR1");
    EXPECT_EQ(valueOf(l, "BOXLOCCODE"), "U6193.270.");
    EXPECT_EQ(valueOf(groups(l, "[FRU]")[0], "FRUSN"), "S-CARD3");
}

TEST(ExploreReplyNodes, StandbyEndsAfterTheNodeGroups)
{
    Writer w;
    SessionResult r = subnet();
    r.sms[0].smConfigOperStatus = 2;
    const std::vector<std::string> l = payloadlines::lines(w.reply(r));
    EXPECT_EQ(groups(l, "[NODE]").size(), 1u);
    EXPECT_EQ(groups(l, "[SMNODE]").size(), 0u);
    EXPECT_EQ(groups(l, "[PORT]").size(), 0u);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "[/NODE]");
}

TEST(ExploreReplyPorts, PortGroupRules)
{
    Writer w;
    SessionResult r = subnet();
    const std::vector<std::string> l = payloadlines::lines(w.reply(r));
    const std::vector<std::vector<std::string>> nodes = groups(l, "[SMNODE]");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0], (std::vector<std::string>{"[SMNODE]", "NODEGUID " + std::string(CHIP_GUID), "SYSIMAGEGUID " + std::string(CHIP_GUID),
                                                  "TYPE 2 (02 00 00 00)", "NUMPORTS 36 (24 00)", "[/SMNODE]"}));
    const std::vector<std::vector<std::string>> ports = groups(l, "[PORT]");
    // Chip ports 1 (mapped, 0x85), 2 (mapped, ifIndex 0), the unmapped chip
    // port 3 left out, the HCA_GUID port 1 (other OUI, unmapped).
    ASSERT_EQ(ports.size(), 3u);

    const std::vector<std::string>& p1 = ports[0];
    EXPECT_EQ(valueOf(p1, "PORTADMIN"), "2 (02 00 00 00)");
    EXPECT_EQ(valueOf(p1, "NODEGUID"), CHIP_GUID);
    EXPECT_EQ(valueOf(p1, "INDEX"), "1 (01 00)");
    EXPECT_EQ(valueOf(p1, "SLOTID"), "2 (02 00)");
    EXPECT_EQ(valueOf(p1, "PORTNUM"), "5 (05 00)");
    // Two links from port 1, in link order: to the HCA_GUID (known, type 1,
    // no map row) and to an unknown node (type 0) with a map row.
    EXPECT_EQ(allOf(p1, "NBRTYPE"), (std::vector<std::string>{"1 (01 00 00 00)", "0 (00 00 00 00)"}));
    EXPECT_EQ(allOf(p1, "NBRPORTGUID"), (std::vector<std::string>{HCA_GUID, GHOST_GUID}));
    EXPECT_EQ(allOf(p1, "NBRINDEX"), (std::vector<std::string>{"1 (01 00)", "9 (09 00)"}));
    EXPECT_EQ(allOf(p1, "NBRSLOTID"), (std::vector<std::string>{"3 (03 00)"}));
    EXPECT_EQ(allOf(p1, "NBRPORTNUM"), (std::vector<std::string>{"7 (07 00)"}));
    // 7f:ff full, 7f:ff limited, 0x8001 either way; duplicates kept.
    EXPECT_EQ(valueOf(p1, "PARTITIONS"), "ff:ff,7f:ff,80:01,80:01");

    const std::vector<std::string>& p2 = ports[1];
    EXPECT_EQ(valueOf(p2, "INDEX"), "2 (02 00)");
    EXPECT_EQ(valueOf(p2, "SLOTID"), "");
    EXPECT_EQ(valueOf(p2, "PORTNUM"), "");
    // No interface row with ifIndex 0.
    EXPECT_EQ(valueOf(p2, "PORTADMIN"), "");
    EXPECT_EQ(valueOf(p2, "PARTITIONS"), "");
    EXPECT_EQ(valueOf(p2, "NBRTYPE"), "");

    const std::vector<std::string>& hca = ports[2];
    EXPECT_EQ(valueOf(hca, "NODEGUID"), HCA_GUID);
    EXPECT_EQ(valueOf(hca, "SLOTID"), "");
    EXPECT_EQ(valueOf(hca, "PHYSSTATE"), "5 (05 00 00 00)");
    EXPECT_EQ(valueOf(hca, "PORTSTATE"), "4 (04 00 00 00)");
    EXPECT_EQ(valueOf(hca, "WIDTHENABLED"), "3 (03 00 00 00)");
    EXPECT_EQ(valueOf(hca, "WIDTHACTIVE"), "2 (02 00 00 00)");
    EXPECT_EQ(valueOf(hca, "WIDTHSUPPORTED"), "3 (03 00 00 00)");
    EXPECT_EQ(valueOf(hca, "PARTITIONS"), "ff:ff");
}

// The master's tables also hold the ports of the other switches' chips,
// which no map of this switch names: those ports are the only word the
// topology daemon gets of a standby switch's ports, so they get groups (no
// slot, port number or admin status), while an unmapped port of one of this
// switch's own chips stays left out, and so does a switch-vendor node the
// node table does not list.
TEST(ExploreReplyPorts, AnotherSwitchsChipPortsAreWritten)
{
    const std::string remote = "00:05:AD:00:00:00:0C:01";
    const std::string unlisted = "00:05:AD:00:00:00:0D:01";
    Writer w;
    SessionResult r = subnet();
    r.nodes.push_back(nodeRow(remote, 2, 36));
    r.ports.push_back(portRow(remote, 7));
    r.ports.push_back(portRow(unlisted, 1));
    r.links.push_back(linkRow(remote, 7, CHIP_GUID, 1));
    const std::vector<std::vector<std::string>> ports = groups(payloadlines::lines(w.reply(r)), "[PORT]");
    ASSERT_EQ(ports.size(), 4u);
    const std::vector<std::string>& p = ports[3];
    EXPECT_EQ(valueOf(p, "NODEGUID"), remote);
    EXPECT_EQ(valueOf(p, "INDEX"), "7 (07 00)");
    EXPECT_EQ(valueOf(p, "SLOTID"), "");
    EXPECT_EQ(valueOf(p, "PORTNUM"), "");
    EXPECT_EQ(valueOf(p, "PORTADMIN"), "");
    EXPECT_EQ(valueOf(p, "PORTSTATE"), "4 (04 00 00 00)");
    EXPECT_EQ(valueOf(p, "NBRPORTGUID"), CHIP_GUID);
    EXPECT_EQ(valueOf(p, "NBRINDEX"), "1 (01 00)");
    for (const auto& g : ports)
        EXPECT_NE(valueOf(g, "NODEGUID"), unlisted);
}

// Once the reply is built the walk's rows go, storage and all: the worker's
// session holds nothing of a large master's tables while the reply is sent.
TEST(ExploreReplyRelease, TheRowsGoOnceTheReplyIsBuilt)
{
    Writer w;
    Session s(w.trace, w.appl);
    *s.getResultPtr() = syntheticSubnet(2000);
    const std::string before = w.reply(*s.getResultPtr());
    s.releaseResult();
    const SessionResult& r = *s.getResultPtr();
    EXPECT_EQ(r.ports.capacity(), 0u);
    EXPECT_EQ(r.links.capacity(), 0u);
    EXPECT_EQ(r.nodes.capacity(), 0u);
    EXPECT_EQ(r.partitions.capacity(), 0u);
    EXPECT_EQ(r.if_to_port_map.capacity(), 0u);
    EXPECT_EQ(r.interfaces.capacity(), 0u);
    EXPECT_FALSE(before.empty());
}

// A block as large as a big master's rows, freed, and then another of the
// same size: the second is mapped on its own, so freeing it hands it back
// to the system, instead of coming from a heap the allocator keeps once its
// thresholds have risen to the first block's size.
TEST(ExploreReplyRelease, LargeBlocksGoBackToTheSystemWhenFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator has no such thresholds";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' allocator has no such thresholds";
#endif
#endif
    holdAllocatorThresholds();
    const size_t size = 8u << 20;
    char* first = static_cast<char*>(std::malloc(size));
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, size);
    std::free(first);
    const size_t mapped_before = mallinfo2().hblkhd;
    char* second = static_cast<char*>(std::malloc(size));
    ASSERT_NE(second, nullptr);
    std::memset(second, 2, size);
    const size_t mapped_with = mallinfo2().hblkhd;
    std::free(second);
    EXPECT_GE(mapped_with, mapped_before + size);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
}

TEST(ExploreReplyEmpty, NothingReadIsPartial)
{
    const std::string partial("EXPSTATE \x02\x00\x00\x00 ", 14);
    Writer w;
    SessionResult r;
    EXPECT_EQ(w.reply(r), partial);
    // Rows outside the ten tested tables change nothing.
    r.interfaces.resize(2);
    r.nodeguid_to_slot_map.resize(1);
    r.diags.resize(1);
    r.chassis.product_name = "6193-270";
    r.sysInfo.sysName = "\"sw\"";
    EXPECT_EQ(w.reply(r), partial);
    EXPECT_EQ(w.traceText().find("locationCode="), std::string::npos);
    EXPECT_EQ(ExploreWorker::busyPayload(), std::string("EXPSTATE \x04\x00\x00\x00 ", 14));
}

TEST(ExploreReplyHostile, SwitchTextsStayOneItem)
{
    Writer w;
    SessionResult clean = fruBox("6193-270");
    clean.sysInfo.sysName = "\"sw1\"";
    clean.bootConfigInfo.bootConfigSwVer = "2.4.1";
    SessionResult hostile = fruBox("6193-270");
    hostile.chassis.serial_num = "AB 12";
    hostile.cards[0].fruNum = "12\tA3";
    hostile.sysInfo.sysName = std::string("\"a\" BOXSTATE \x01\x02\x03\x04\"", 18);
    hostile.bootConfigInfo.bootConfigSwVer = "2.4 beta";

    const std::vector<std::string> a = keysOf(payloadlines::lines(w.reply(clean)));
    const std::vector<std::string> l = payloadlines::lines(w.reply(hostile));
    EXPECT_EQ(keysOf(l), a);
    EXPECT_EQ(valueOf(groups(l, "BACKPLANE")[0], "SN"), "AB_12");
    EXPECT_EQ(valueOf(l, "BOXLOCCODE"), "U6193.270.AB_12");
    EXPECT_EQ(valueOf(groups(l, "[FRU]")[0], "FRUNUM"), "12_A3");
    EXPECT_EQ(valueOf(l, "BOXNAME"), "\"a' BOXSTATE \"");
    EXPECT_EQ(valueOf(l, "CURVER"), "2.4_beta");
    const std::string trace = w.traceText();
    for (const char* line : {"ip-addr=192.0.2.9 - SN value changed to keep one word: AB_12.",
                             "ip-addr=192.0.2.9 - BOXLOCCODE value changed to keep one word: U6193.270.AB_12.",
                             "ip-addr=192.0.2.9 - FRUNUM value changed to keep one word: 12_A3.",
                             "ip-addr=192.0.2.9 - CURVER value changed to keep one word: 2.4_beta."})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    EXPECT_NE(trace.find("ip-addr=192.0.2.9 - BOXNAME value changed to keep one word: \"a' BOXSTATE"),
              std::string::npos);
    // A clean switch traces no change.
    Writer quiet;
    quiet.reply(clean);
    EXPECT_EQ(quiet.traceText().find("value changed"), std::string::npos);
}

TEST(ExploreReplyLookups, IndexedWriterEqualsTheTableScans)
{
    for (int ports : {40, 2000}) {
        SCOPED_TRACE(ports);
        Writer w;
        SessionResult r = syntheticSubnet(ports);
        const std::string bytes = w.reply(r);
        const size_t first_port = bytes.find("[PORT] ");
        ASSERT_NE(first_port, std::string::npos);
        const std::string expected = linearPortGroups(r);
        EXPECT_EQ(bytes.substr(first_port), expected);
        EXPECT_GT(expected.size(), static_cast<size_t>(ports) * 100);
    }
}

} // namespace
