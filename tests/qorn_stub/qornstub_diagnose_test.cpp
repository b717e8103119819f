// DIAGNOSE chains through the real hub: a scripted topology daemon answers
// the lookups and the operator requests, a scripted switch daemon answers the
// requests addressed to its switch. Each chain's requests, their order, the
// registrations they take, what they carry, and where a chain stops.

#include "qornstub_rig.h"

#include "QorndRc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using qornstubtest::hexOf;
using qornstubtest::inConsole;
using qornstubtest::le32;
using qornstubtest::queries;
using qornstubtest::runStub;
using qornstubtest::StubHubRig;
using qornstubtest::text0;
using qorntest::RecordedFrame;
using qorntest::ScratchRoot;

namespace {

// Runs the command-line client's DIAGNOSE command against one hub with two scripted daemons and
// compares what it prints with what the daemons recorded. The first test fixes the success path,
// in which a chain usually asks the topology daemon for the device behind a location and then
// sends that device a request built from the answer. The second scripts failing answers and counts
// the requests that still went out. Both keep one rig for their whole case table, so recorded
// requests, registrations and rules pile up, and each case measures itself against counts taken
// just before its run.
const char* const LOC = "U1234.AB1.0000001-P1-T3";

// The texts the lookup answers with; deliberately not the -l text, so the
// device requests show where theirs came from.
const char* const PORT_LOC = "U1234.AB1.0000001-P1";
const char* const PORT_INDEX = "3";
const char* const NODE_GUID = "0x0002c90200aa0b01";
const char* const SUBNET = "0xfe80000000000000";

// The order is part of the expectation: location, port index, node GUID, subnet, each ended by a
// zero byte. The lookup answer and the expected device requests both use this function, so a
// client that rebuilt, reordered or dropped a text would fail the payload comparison.
std::string portTexts()
{
    return text0(PORT_LOC) + text0(PORT_INDEX) + text0(NODE_GUID) + text0(SUBNET);
}

// Four bytes of result, four bytes of device id, then the texts, which therefore start at offset
// 8. For device 99999 the answer begins 00000000 9f860100. The client has to send its next request
// to that id and pass on only what follows it.
std::string lookupReply(int device_id) { return le32(0) + le32(device_id) + portTexts(); }

// Sent without a closing zero byte, so the end of the payload is the end of the text. The client
// prints it unchanged and adds the last newline.
const char* const COUNTERS = "PortXmitData 1200\nPortRcvData 1100\nNo Reset Done";

// One request a plug-in is to receive: sub-command, payload, and whether it
// is addressed to the switch (else destination is the plug-in's own id).
struct Expect {
    int scmd;
    std::string payload;
};

// Returns the requests recorded after the first `from`, in order of arrival: with 5 recorded and
// `from` 3, the last two. The std::min keeps the erase inside the vector if fewer were recorded
// than expected; the result is then empty.
std::vector<RecordedFrame> since(const qorntest::FakePlugin& p, size_t from)
{
    std::vector<RecordedFrame> q = queries(p);
    q.erase(q.begin(), q.begin() + static_cast<long>(std::min(from, q.size())));
    return q;
}

// A negative `dest` leaves the destination unchecked. The payloads are compared as hex so that a
// mismatch prints readably, zero bytes included.
void expectFrames(const std::vector<RecordedFrame>& got, const std::vector<Expect>& want,
                  int dest)
{
    // Guards the indexing of `want` below. ASSERT leaves only this function, which must therefore
    // return void; the calling test goes on with its other checks.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].scmd, want[i].scmd) << i;
        EXPECT_EQ(hexOf(got[i].payload), hexOf(want[i].payload)) << i;
        if (dest >= 0) {
            EXPECT_EQ(got[i].dest, dest) << i;
        }
    }
}

} // namespace

TEST(QornStubDiagnose, EachTestSendsItsChain)
{
    struct Case {
        // Option and value in pairs, because the expected result line is built by stepping through
        // this two entries at a time.
        std::vector<std::string> extra; // after -i N -l LOC
        int test;
        // The size of `topo` plus the size of `smd`, since each request registers anew: test 3 has
        // two and one, so 3.
        size_t registrations;
        // Order is checked only within one daemon's list. That test 3 sets the diagnostics mode
        // before the loopback mode shows in the second test, where a refused diagnostics mode
        // leaves the loopback request unsent.
        std::vector<Expect> topo; // in order
        std::vector<Expect> smd;  // in order, each to the switch
        std::string before;       // printed before the result line
        std::string after;        // printed after it
    };
    const std::string lookup = LOC; // GET_DEVICE_ID: the location, no zero byte
    const std::vector<Case> cases = {
        {{}, 0, 2, {{GET_DEVICE_ID, lookup}}, {{RESET_STATISTICS, portTexts()}}, "", ""},
        {{}, 1, 2, {{GET_DEVICE_ID, lookup}}, {{READ_STATISTICS, portTexts()}}, "",
         std::string(COUNTERS) + "\n"},
        {{}, 2, 1, {{SET_LOOPBACK_MODE, "\x01" + lookup}}, {}, "", ""},
        {{},
         3,
         3,
         {{GET_DEVICE_ID, lookup}, {SET_LOOPBACK_MODE, std::string(1, '\0') + lookup}},
         {{SET_DIAGNOSTICS_MODE, "\x02" + portTexts()}},
         "",
         ""},
        {{},
         4,
         3,
         {{CHECK_LOOPBACK_ADAPTER, lookup}, {GET_DEVICE_ID, lookup}},
         {{SET_DIAGNOSTICS_MODE, "\x01" + portTexts()}},
         "",
         ""},
        {{"-t", "2"}, 5, 1, {{REPORT_DEVICE_ERROR, le32(2) + lookup}}, {}, "", ""},
        {{}, 6, 2, {{GET_DEVICE_ID, lookup}}, {{SET_DIAGNOSTICS_MODE, "\x01" + portTexts()}}, "", ""},
        {{}, 7, 2, {{GET_DEVICE_ID, lookup}}, {{SET_DIAGNOSTICS_MODE, "\x02" + portTexts()}}, "", ""},
        {{}, 8, 2, {{GET_DEVICE_ID, lookup}}, {{GET_DIAGNOSTICS_MODE, portTexts()}},
         "Read results: 1\n", ""},
    };
    inConsole(
        [&](ScratchRoot& root) {
            StubHubRig rig(root);
            ASSERT_TRUE(rig.start());
            ASSERT_TRUE(rig.addDaemons());
            // The same id goes into the scripted lookup answer and into the destination check,
            // which ties the device requests to the answer rather than to a fixed number.
            const int sw = rig.switch_id;
            const std::string echo0 = "dev-echo rc=0";
            // These rules are set once and serve the whole table, as the cases differ in the
            // requests they send and not in the answers they get.
            ASSERT_TRUE(StubHubRig::rule(rig.topo, "scmd=GET_DEVICE_ID with=hex:" +
                                                       hexOf(lookupReply(sw))));
            // An echo reply repeats the request's payload and puts the result after it, so here
            // the client must find the zero behind its own bytes, while the hex replies start with
            // the result.
            for (const char* s : {"SET_LOOPBACK_MODE", "CHECK_LOOPBACK_ADAPTER",
                                  "REPORT_DEVICE_ERROR"})
                ASSERT_TRUE(StubHubRig::rule(rig.topo, std::string("scmd=") + s + " with=" + echo0));
            ASSERT_TRUE(StubHubRig::rule(rig.smd, "scmd=RESET_STATISTICS with=hex:" +
                                                      hexOf(le32(0) + le32(sw))));
            // The counter text starts at offset 8, behind the result and the device id; neither
            // may show up in the printed line.
            ASSERT_TRUE(StubHubRig::rule(rig.smd, "scmd=READ_STATISTICS with=hex:" +
                                                      hexOf(le32(0) + le32(sw) + COUNTERS)));
            ASSERT_TRUE(StubHubRig::rule(rig.smd, "scmd=SET_DIAGNOSTICS_MODE with=" + echo0));
            // Five bytes: the result, then the mode byte that test 8 prints as "Read results: 1".
            ASSERT_TRUE(StubHubRig::rule(rig.smd, "scmd=GET_DIAGNOSTICS_MODE with=hex:" +
                                                      hexOf(le32(0) + "\x01")));

            for (const Case& c : cases) {
                SCOPED_TRACE("test " + std::to_string(c.test));
                // These counts must be taken before the client runs, or its own requests would be
                // counted as old ones.
                const size_t topo0 = queries(rig.topo).size();
                const size_t smd0 = queries(rig.smd).size();
                const size_t regs0 = rig.clientRegistrations().size();
                std::vector<std::string> args{"DIAGNOSE", "-i", std::to_string(c.test), "-l", LOC};
                args.insert(args.end(), c.extra.begin(), c.extra.end());
                const qorntest::ProgramRun run = runStub(root, args);
                ASSERT_TRUE(run.finished);
                std::string line = "DIAGNOSE -i " + std::to_string(c.test) + " -l " + LOC;
                for (size_t i = 0; i < c.extra.size(); i += 2)
                    line += " " + c.extra[i] + " " + c.extra[i + 1];
                // Compares the whole output, so an extra or missing line fails too. Test 5 expects
                // its option echoed: "-l", the location, " -t 2 -return 0".
                EXPECT_EQ(run.out, c.before + line + " -return 0\n" + c.after);
                EXPECT_EQ(run.exitCode(), 0);

                const std::vector<RecordedFrame> topo = since(rig.topo, topo0);
                const std::vector<RecordedFrame> smd = since(rig.smd, smd0);
                expectFrames(topo, c.topo, -1);
                expectFrames(smd, c.smd, sw);

                // One new client id for every request of the chain, each the
                // source of its request.
                std::vector<int> ids = rig.clientRegistrations();
                // Also protects the erase below, which would run past the end if ids were missing.
                ASSERT_EQ(ids.size(), regs0 + c.registrations);
                ids.erase(ids.begin(), ids.begin() + static_cast<long>(regs0));
                std::vector<int> sources;
                for (const auto& f : topo)
                    sources.push_back(f.src);
                for (const auto& f : smd)
                    sources.push_back(f.src);
                // The sources are grouped by daemon, not by time, so both lists are sorted first.
                // If test 3 registers 11, 12 and 13 in turn, its sources read 11, 13, 12.
                std::sort(sources.begin(), sources.end());
                std::vector<int> sorted_ids = ids;
                std::sort(sorted_ids.begin(), sorted_ids.end());
                EXPECT_EQ(sources, sorted_ids);
                // Equal ids would be neighbours after sorting, so finding none proves that no id
                // served two requests.
                EXPECT_EQ(std::adjacent_find(sorted_ids.begin(), sorted_ids.end()),
                          sorted_ids.end());
            }
        },
        120);
}

// Where a chain stops: the first non-zero result is the printed one, and
// nothing after it is sent.
TEST(QornStubDiagnose, ChainStopsAtTheFirstFailure)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;                          // after DIAGNOSE
        // The rules a case needs for the requests it will reach. They are added in this order,
        // before the run.
        std::vector<std::pair<bool, std::string>> rules;        // (to smd, rule)
        // Can exceed the two query counts together: for the unknown device the second request is
        // registered and sent, but the hub answers 24 itself and neither daemon sees it.
        size_t registrations;
        size_t topo_queries, smd_queries;
        std::string out;
    };
    // A short location: a 4-byte lookup answer is longer than its request,
    // yet the lookup's result is its first four bytes all the same.
    const std::vector<Case> cases = {
        {"no port", {"-i", "0", "-l", "U1"}, {{false, "scmd=GET_DEVICE_ID with=hex:" + hexOf(le32(-14))}},
         1, 1, 0, "DIAGNOSE -i 0 -l U1 -return -14\n"},
        {"not a port, with more bytes",
         {"-i", "6", "-l", "U1"},
         {{false, "scmd=GET_DEVICE_ID with=hex:" + hexOf(le32(-15) + "trailing")}},
         1, 1, 0, "DIAGNOSE -i 6 -l U1 -return -15\n"},
        {"lookup fails in test 3",
         {"-i", "3", "-l", "U1"},
         {{false, "scmd=GET_DEVICE_ID with=hex:" + hexOf(le32(-18))}},
         1, 1, 0, "DIAGNOSE -i 3 -l U1 -return -18\n"},
        {"lookup too short",
         {"-i", "1", "-l", "U1"},
         {{false, "scmd=GET_DEVICE_ID with=hex:000000"}},
         1, 1, 0, "DIAGNOSE -i 1 -l U1 -return -23\n"},
        {"adapter check fails in test 4",
         {"-i", "4", "-l", LOC},
         {{false, "scmd=CHECK_LOOPBACK_ADAPTER with=nm rc=-16"}},
         1, 1, 0, (std::string("DIAGNOSE -i 4 -l ") + LOC + " -return -16\n")},
        // The hub knows no such device and answers for it.
        {"unknown device",
         {"-i", "0", "-l", LOC},
         {{false, "scmd=GET_DEVICE_ID with=hex:" + hexOf(lookupReply(99999))}},
         2, 1, 0, std::string("DIAGNOSE -i 0 -l ") + LOC + " -return 24\n"},
        {"reset reply longer than its request: still its first four bytes",
         {"-i", "0", "-l", LOC},
         {{false, "SWITCH"},
          {true, "scmd=RESET_STATISTICS with=hex:" + hexOf(le32(-9) + std::string(100, '\x11'))}},
         2, 1, 1, std::string("DIAGNOSE -i 0 -l ") + LOC + " -return -9\n"},
        {"statistics reply too short: no counter line",
         {"-i", "1", "-l", LOC},
         {{false, "SWITCH"}, {true, "scmd=READ_STATISTICS with=hex:000000"}},
         2, 1, 1, std::string("DIAGNOSE -i 1 -l ") + LOC + " -return -23\n"},
        {"statistics read fails: no counter line",
         {"-i", "1", "-l", LOC},
         {{false, "SWITCH"}, {true, "scmd=READ_STATISTICS with=hex:" + hexOf(le32(-7) + le32(0))}},
         2, 1, 1, std::string("DIAGNOSE -i 1 -l ") + LOC + " -return -7\n"},
        {"mode reply without its mode byte",
         {"-i", "8", "-l", LOC},
         {{false, "SWITCH"}, {true, "scmd=GET_DIAGNOSTICS_MODE with=hex:" + hexOf(le32(0))}},
         2, 1, 1, std::string("DIAGNOSE -i 8 -l ") + LOC + " -return -23\n"},
        {"mode read fails",
         {"-i", "8", "-l", LOC},
         {{false, "SWITCH"}, {true, "scmd=GET_DIAGNOSTICS_MODE with=hex:" + hexOf(le32(-5) + "\x02")}},
         2, 1, 1, std::string("DIAGNOSE -i 8 -l ") + LOC + " -return -5\n"},
        {"diagnostics mode refused in test 3: loopback mode left alone",
         {"-i", "3", "-l", LOC},
         {{false, "SWITCH"}, {true, "scmd=SET_DIAGNOSTICS_MODE with=dev-echo rc=-3"}},
         2, 1, 1, std::string("DIAGNOSE -i 3 -l ") + LOC + " -return -3\n"},
    };
    inConsole(
        [&](ScratchRoot& root) {
            StubHubRig rig(root);
            ASSERT_TRUE(rig.start());
            ASSERT_TRUE(rig.addDaemons());
            // Needs the running rig's switch id, which the case table above cannot know; its
            // "SWITCH" entries are replaced by this rule.
            const std::string good_lookup =
                "scmd=GET_DEVICE_ID with=hex:" + hexOf(lookupReply(rig.switch_id));
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                for (const auto& r : c.rules) {
                    // "SWITCH": the lookup finds the rig's switch.
                    const std::string rule = r.second == "SWITCH" ? good_lookup : r.second;
                    // Rules of earlier cases stay in place and the newest one decides, so a case
                    // that reaches the lookup must set its own lookup rule. The adapter case sets
                    // none because its chain ends before the lookup.
                    ASSERT_TRUE(StubHubRig::rule(r.first ? rig.smd : rig.topo, rule)) << rule;
                }
                const size_t topo0 = queries(rig.topo).size();
                const size_t smd0 = queries(rig.smd).size();
                const size_t regs0 = rig.clientRegistrations().size();
                std::vector<std::string> args{"DIAGNOSE"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                const qorntest::ProgramRun run = runStub(root, args);
                ASSERT_TRUE(run.finished);
                // The full text is compared, which is how a failed statistics read is shown to
                // print no counter line.
                EXPECT_EQ(run.out, c.out);
                EXPECT_EQ(rig.clientRegistrations().size(), regs0 + c.registrations);
                // Counts are enough here, as the first test checks the contents. In the refused
                // test 3 a loopback request sent anyway would make this 2 instead of 1.
                EXPECT_EQ(queries(rig.topo).size(), topo0 + c.topo_queries);
                EXPECT_EQ(queries(rig.smd).size(), smd0 + c.smd_queries);
            }
        },
        120);
}
