// The explore walk of one switch against real agents: the scripted agent
// serving the generator's tables (the requests as it logs them, silence and
// errors) and the simulated switches (snmpd), whose replies are held against
// the generator's facts.

#include "Netns.h"
#include "Proc.h"
#include "QorndRc.h"
#include "TaggedPayloadReader.h"
#include "explore/ExploreReply.h"
#include "explore_reply_rig.h"
#include "payloadlines.h"
#include "poldmsg_fixture.h"
#include "qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sessionrig;
using qorntest::switchFacts;
using replyrig::allOf;
using replyrig::groups;
using replyrig::valueOf;

// With no retries, an unanswered request reaches the agent once and costs one 200 ms time-out. The
// tests of silence count on this when they expect exactly one request past the last answered one.
const char SILENT_SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=200\nretries=0\n";

// The generator's tables of the sample fabric under the rig's root.
std::string sampleTables(const Rig& rig)
{
    const std::string out = rig.root.path() + "/tables";
    const qorntest::ProgramRun run = qorntest::runProgram(
        {std::string(QORN_BINARY_DIR) + "/sim/fabric_gen", "tables", qorntest::sampleFabric(), out});
    // A failure here is an EXPECT because the ASSERT macros cannot be used in a function that
    // returns a value. The path is returned even then, and the caller goes on with whatever tables
    // are there.
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    return out;
}

// The lines of text whose OID does not begin with any of prefixes; lines
// whose OID is one of values get that value.
std::string edited(const std::string& text, const std::vector<std::string>& drop,
                   const std::map<std::string, std::string>& values = {})
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::string oid_text = line.substr(0, line.find(' '));
        // The leading dot goes so that the OID compares with the undotted keys of drop and values.
        if (!oid_text.empty() && oid_text[0] == '.')
            oid_text.erase(0, 1);
        bool dropped = false;
        // The dot added to the prefix makes the match end at a whole number of the OID:
        // "1.3.6.1.3.117.1.1.1" drops "1.3.6.1.3.117.1.1.1.5" but keeps "1.3.6.1.3.117.1.1.10.5".
        // A line whose OID equals the prefix itself stays as well.
        for (const std::string& d : drop)
            dropped = dropped || oid_text.compare(0, d.size() + 1, d + ".") == 0;
        if (dropped)
            continue;
        const auto v = values.find(oid_text);
        // A replaced line is written without its leading dot, the others go out as they came in. A
        // key of values that the text does not hold adds no line, so values can change rows but
        // not create them.
        out += (v == values.end() ? line : oid_text + " " + v->second) + "\n";
    }
    return out;
}

// One request as the scripted agent logged it.
struct Request {
    std::string type;
    int max_repetitions;
    std::string oid;
};

// The requests come back in the order of the log, which plan() relies on to compare sequences and
// not just sets.
std::vector<Request> requests(const qorntest::ScriptAgent& agent)
{
    // REQUEST TYPE community=C non-repeaters=N max-repetitions=M oids=.OID
    std::vector<Request> out;
    for (const std::string& l : agent.logLines()) {
        std::istringstream in(l);
        std::string word, type, community, nonrep, maxrep, oids;
        // A line that lacks one of the six words or has another form, such as the "DROPPED" of a
        // silent agent, is passed over. The prefixes are tested before std::stoi and substr take
        // what follows them, and "oids=." includes the dot, so the OIDs kept here compare directly
        // with ROOTS.
        if (!(in >> word >> type >> community >> nonrep >> maxrep >> oids) || word != "REQUEST" ||
            maxrep.compare(0, 16, "max-repetitions=") != 0 || oids.compare(0, 6, "oids=.") != 0)
            continue;
        out.push_back({type, std::stoi(maxrep.substr(16)), oids.substr(6)});
    }
    return out;
}

// The order is that of the walk and is paired by index with the repetition counts in
// expectedPlan(). The first twelve roots are walked on any switch, the remaining ten on a master
// only, so a new root has to go in at its place in the sequence together with its count.
const std::vector<std::string> ROOTS = {
    "1.3.6.1.3.117.1.1.1", "1.3.6.1.2.1.2.2", "1.3.6.1.4.1.6203.1.4.6", "1.3.6.1.4.1.6203.1.4.4",
    "1.3.6.1.4.1.6203.1.2.5", "1.3.6.1.4.1.6203.1.2.13", "1.3.6.1.4.1.6203.1.1.4", "1.3.6.1.2.1.1",
    "1.3.6.1.4.1.6203.1.3", "1.3.6.1.4.1.6203.1.2.3", "1.3.6.1.4.1.6203.1.2.2", "1.3.6.1.4.1.6203.1.2.4",
    "1.3.6.1.4.1.6203.1.4.7", "1.3.6.1.3.117.1.2", "1.3.6.1.3.117.1.15", "1.3.6.1.3.117.1.4.1.1.2",
    "1.3.6.1.3.117.1.4.1.1.3", "1.3.6.1.3.117.1.4.1.1.11", "1.3.6.1.3.117.1.4.1.1.13", "1.3.6.1.3.117.1.4.1.1.12",
    "1.3.6.1.3.117.1.4.1.1.15", "1.3.6.1.3.117.1.4.1.1.16"};

// The walks (by their first request, which names the root) and GETs, as
// "ROOT/MAXREP" and "GET OID".
std::vector<std::string> plan(const std::vector<Request>& reqs)
{
    std::vector<std::string> out;
    // A table that needs several GETBULKs continues from the last OID it was given, which is not
    // in ROOTS, so those follow-up requests drop out and the plan does not depend on the number of
    // rows. The first request for the interface table gives "1.3.6.1.2.1.2.2/220".
    for (const Request& r : reqs) {
        if (r.type == "GET")
            out.push_back("GET " + r.oid);
        else if (r.type == "GETBULK" && std::find(ROOTS.begin(), ROOTS.end(), r.oid) != ROOTS.end())
            out.push_back(r.oid + "/" + std::to_string(r.max_repetitions));
    }
    return out;
}

// Builds the sequence that plan() must yield: 22 walks and 9 GETs, 31 entries, for a master and 12
// walks and 9 GETs, 21 entries, for any other switch.
std::vector<std::string> expectedPlan(bool master)
{
    const int reps[] = {14, 220, 30, 30, 100, 8, 5, 7, 8, 30, 52, 28, 270, 420, 7, 250, 250, 250, 250, 250, 250, 250};
    std::vector<std::string> out;
    const int walks = master ? 22 : 12;
    for (int i = 0; i < walks; ++i) {
        out.push_back(ROOTS[static_cast<size_t>(i)] + "/" + std::to_string(reps[i]));
        if (i == 1) {
            for (const char* g : {"9.3.1.0", "9.3.2.0", "9.3.3.0", "9.3.4.0", "9.3.5.0", "9.3.6.0", "1.7.3.4.0",
                                  "9.3.8.0", "9.3.9.0"})
                out.push_back(std::string("GET 1.3.6.1.4.1.6203.1.") + g);
        }
    }
    return out;
}

// What one explore of the agent at AGENT gave.
struct Explore {
    // Stays -1 until exploreParse() has returned, so an explore that never got that far cannot
    // pass for one that returned 0.
    int rc = -1;
    std::string payload;
    std::string trace;
    long requests = 0;
    eChassisLedState led = LED_STATE_UNAVAILABLE;
};

// Runs one whole explore in a session of its own: open, walk, then build the reply from the
// session's result. A failed open is reported but does not stop the rest, as the walk has to cope
// with a missing session anyway.
Explore explore(Rig& rig, const std::string& ip = AGENT)
{
    Explore e;
    Session s(rig.trace, "EXPLORE");
    s.setDevIp(ip);
    EXPECT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
    e.rc = s.exploreParse();
    e.requests = s.requestsSent();
    e.led = s.getResultPtr()->led_state;
    const std::string appl = "QORNSMD";
    e.payload = buildExploreReply(*s.getResultPtr(), FruTranslation(), ExploreReplyTrace{rig.trace, appl, ip});
    // Read last, so that it holds what the walk and the building of the reply wrote. The trace
    // belongs to the rig and not to the session: a second explore with the same rig sees the lines
    // of the first one too.
    e.trace = rig.traceText();
    return e;
}

// The order matters: the first twelve steps run on any switch, the last four, from "LINK" on, on a
// master only. The plan test tells them apart by index.
const char* const BANNERS[] = {"SM CONFIG", "INTERFACE", "IFINDEXTODEVPORTMAP", "NODEGUID_TO_SLOT_MAP", "CARD",
                               "BACKPLANE", "TS_TIME", "TS_SYS", "BOOT_CONFIG", "POWER_SUPPLY", "FAN", "SENSOR",
                               "LINK", "NODE", "PARTITION", "PORT"};

TEST(ExploreWalk, PlanAndTraceOfMasterAndStandby)
{
    struct Case {
        const char* name;
        const char* sw;
        std::vector<std::string> drop;
        bool master;
    } cases[] = {
        {"master", "sw1", {}, true},
        {"standby", "sw2", {}, false},
        // The master's tables without its subnet-manager rows: no master.
        {"no subnet-manager rows", "sw1", {"1.3.6.1.3.117.1.1.1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside the lambda leaves the lambda only, so the loop still goes on to the
        // next case.
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig;
            const std::string tables = sampleTables(rig);
            const std::string mib =
                rig.mib("m.txt", edited(qorntest::readFile(tables + "/" + c.sw + "/mib.txt"), c.drop));
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, mib, AGENT, rig.agentLog("agent"));
            ASSERT_TRUE(agent.ok());
            const Explore e = explore(rig);
            EXPECT_EQ(e.rc, 0);
            EXPECT_EQ(plan(requests(agent)), expectedPlan(c.master));
            // Holds the session's own count against the agent's, follow-up requests included,
            // which plan() leaves out.
            EXPECT_EQ(e.requests, agent.requests());

            const std::string ip = AGENT;
            int banners = 0;
            for (size_t i = 0; i < 16; ++i) {
                const int n = count(e.trace, std::string("******** ") + BANNERS[i] + " INFO ************\n");
                // A step that runs writes its banner twice, a step that does not run writes none.
                // The condition reads as (i < 12 || c.master) ? 2 : 0, which gives 16 * 2 = 32
                // banners for a master and 12 * 2 = 24 otherwise.
                EXPECT_EQ(n, i < 12 || c.master ? 2 : 0) << BANNERS[i];
                banners += n;
            }
            EXPECT_EQ(banners, c.master ? 32 : 24);
            // These texts are compared to the character. The two blanks before some names, the
            // "==" and the full stop of the sensor line are part of the expected trace, so they
            // must not be evened out here.
            for (const std::string& line :
                 {"ip-addr=" + ip + " - parseSmConfigInfo rc=0\n", "ip-addr=" + ip + " -  parseTimeInfo rc=0\n",
                  "ip-addr=" + ip + " -  parseSysInfo rc=0\n", "ip-addr==" + ip + " - parseSensorInfo rc=0.\n",
                  std::string("diag_chassis_module_type=INTEGER: 0,diag_chassis_module_number=INTEGER: 0,"
                              "diag_chassis_test=INTEGER: 0,diag_chassis_iterations=INTEGER: 1,"
                              "diag_chassis_action_type=INTEGER: 2,diag_chassis_result=INTEGER: 1,"
                              "diag_chassis_percentage_completed=INTEGER: 0,"
                              "diag_chassis_result_str=STRING: \"none\",diag_chassis_option=INTEGER: 0\n"),
                  std::string("return rc=0\n")})
                EXPECT_TRUE(contains(e.trace, line)) << line;
            // The three lines below come from steps that a master alone goes through, so their
            // absence is checked on the other switches.
            EXPECT_EQ(contains(e.trace, "size of NODE_TBL_OID=64\n"), c.master);
            EXPECT_EQ(contains(e.trace, "ip-addr=" + ip + " - parsePortInfo rc=0\n"), c.master);
            EXPECT_EQ(contains(e.trace, "port_guid size="), c.master);
            EXPECT_FALSE(contains(e.trace, "remaining requests skipped"));
            // Every line of the walk names it.
            EXPECT_TRUE(contains(e.trace, "EXPLORE exploreParse ExploreWalk.cpp:"));

            const std::vector<std::string> l = payloadlines::lines(e.payload);
            EXPECT_EQ(groups(l, "[SMNODE]").empty(), !c.master);
            EXPECT_EQ(groups(l, "[PORT]").empty(), !c.master);
            EXPECT_FALSE(groups(l, "[NODE]").empty());
            // The last line of the reply is "END", so the one before it closes the last group.
            // That is a port on a master and a node on a switch that lists no ports.
            EXPECT_EQ(l[l.size() - 2], c.master ? "[/PORT]" : "[/NODE]");
        }));
    }
}

TEST(ExploreWalk, LedStateFromTheDiagnostics)
{
    const std::string D = "1.3.6.1.4.1.6203.1.9.3.";
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        eChassisLedState led;
    } cases[] = {
        {"identify on, whatever the other five",
         {{D + "1.0", "integer 5"}, {D + "2.0", "integer 9"}, {D + "3.0", "integer 2"}, {D + "4.0", "integer 7"},
          {D + "5.0", "integer 1"}, {D + "6.0", "integer 2"}, {D + "8.0", "string \"busy\""}},
         LED_FLASHING},
        {"test 1", {{D + "1.0", "integer 5"}, {D + "3.0", "integer 1"}, {D + "5.0", "integer 1"}, {D + "6.0", "integer 2"}},
         LED_NON_FLASHING},
        {"result 1", {{D + "1.0", "integer 5"}, {D + "3.0", "integer 2"}, {D + "5.0", "integer 1"}}, LED_NON_FLASHING},
        {"as generated", {}, LED_NON_FLASHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig;
            const std::string tables = sampleTables(rig);
            // Nothing is dropped, only values change. The standby's tables are enough, as the
            // diagnostics are fetched from a standby as well.
            const std::string mib =
                rig.mib("m.txt", edited(qorntest::readFile(tables + "/sw2/mib.txt"), {}, c.values));
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, mib, AGENT, rig.agentLog("agent"));
            ASSERT_TRUE(agent.ok());
            const Explore e = explore(rig);
            EXPECT_EQ(e.led, c.led);
            // The reply shows the number and then its four bytes, lowest first, so a state of 1
            // reads "1 (01 00 00 00)". Putting a "0" before the digit works as long as the states
            // stay below 10.
            EXPECT_EQ(valueOf(payloadlines::lines(e.payload), "IDENTIFY"),
                      std::to_string(c.led) + " (0" + std::to_string(c.led) + " 00 00 00)");
        }));
    }
}

// The difference under test is between no answer and an answer that reports an error: the first
// ends the requests for good, the second ends one walk while the later ones are still sent.
TEST(ExploreWalk, SilenceSkipsTheRestErrorsDoNot)
{
    struct Case {
        const char* name;
        std::vector<std::string> directives;
        bool skipped;
    } cases[] = {
        {"silent after four answers", {"drop-after", "4"}, true},
        {"silent before the diagnostics", {"drop-after", "2"}, true},
        {"an error status ends one walk only", {"error", "5", "1", "after=1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig(SILENT_SETTINGS);
            const std::string tables = sampleTables(rig);
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, tables + "/sw1/mib.txt", AGENT, rig.agentLog("agent"),
                                        c.directives);
            ASSERT_TRUE(agent.ok());
            const Explore e = explore(rig);
            EXPECT_EQ(e.rc, 0);
            const std::vector<std::string> log = agent.logLines();
            if (c.skipped) {
                // Reads the number behind "drop-after", so a skipped case must keep it as its
                // second directive. With "4" the agent answers four requests and the fifth is the
                // last it ever sees.
                const long answered = std::stol(c.directives[1]);
                // The unanswered request is the last one sent.
                EXPECT_EQ(agent.requests(), answered + 1);
                ASSERT_FALSE(log.empty());
                EXPECT_EQ(log.back(), "DROPPED");
                // The line appears once, although many later steps find that they may not send.
                EXPECT_EQ(count(e.trace, "ip-addr=127.0.0.21 - no answer, remaining requests skipped.\n"), 1);
            } else {
                // The walk that met the error still sent its first request, so the plan is that of
                // an undisturbed master.
                EXPECT_EQ(plan(requests(agent)), expectedPlan(true));
                EXPECT_FALSE(contains(e.trace, "remaining requests skipped"));
            }
            // Every step still ran and traced, on what it got.
            for (const char* b : BANNERS)
                EXPECT_EQ(count(e.trace, std::string("******** ") + b + " INFO ************\n"), 2) << b;
            EXPECT_TRUE(contains(e.trace, "return rc=0\n"));
            // The subnet-manager rows came first: a reply of what was read.
            const std::vector<std::string> l = payloadlines::lines(e.payload);
            // A walk cut short still reports 3 once something was read. The state 2 is kept for an
            // explore that got no answer at all, as the next test shows.
            EXPECT_EQ(valueOf(l, "EXPSTATE"), "3 (03 00 00 00)");
            EXPECT_EQ(groups(l, "[BOXSM]").size(), 1u);
            if (c.skipped) {
                // The two walks before the diagnostics take at least one answer each, so at most
                // two of the nine GETs can have been answered here. The diagnostics are
                // incomplete, and the rows for units and ports are never asked for.
                EXPECT_EQ(valueOf(l, "IDENTIFY"), "2 (02 00 00 00)");
                EXPECT_TRUE(groups(l, "[FRU]").empty());
                EXPECT_TRUE(groups(l, "[PORT]").empty());
            }
        }));
    }
}

TEST(ExploreWalk, NoSessionAndSilenceFromTheStartArePartial)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig(SILENT_SETTINGS);
        // The length is given because the value contains zero bytes, at the first of which a plain
        // literal would end. It is 9 characters for the name and its blank, 4 bytes for the number
        // 2, lowest first, and a closing blank: 14.
        const std::string partial("EXPSTATE \x02\x00\x00\x00 ", 14);
        {
            // No session opened: nothing is sent, the walk runs to its end.
            Session s(rig.trace, "EXPLORE");
            s.setDevIp(AGENT);
            // The walk returns 0 here and with a silent agent too, so its return code does not
            // tell whether anything was read. The state in the reply does.
            EXPECT_EQ(s.exploreParse(), 0);
            EXPECT_EQ(s.requestsSent(), 0);
            const std::string appl = "QORNSMD";
            EXPECT_EQ(buildExploreReply(*s.getResultPtr(), FruTranslation(), ExploreReplyTrace{rig.trace, appl, AGENT}),
                      partial);
        }
        const std::string tables = sampleTables(rig);
        qorntest::ScriptAgent agent(QORN_BINARY_DIR, tables + "/sw1/mib.txt", AGENT, rig.agentLog("agent"),
                                    {"drop-after", "0"});
        ASSERT_TRUE(agent.ok());
        const Explore e = explore(rig);
        EXPECT_EQ(e.rc, 0);
        // The first request goes unanswered and the rest are skipped, so the agent costs one
        // time-out and not one for each step.
        EXPECT_EQ(e.requests, 1);
        EXPECT_EQ(e.payload, partial);
    }));
}

// The walk and reply of a small master, byte for byte: the golden is
// written from the rules, item by item.
TEST(ExploreWalk, TinyMasterReplyEqualsItsGolden)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        const std::string out = rig.root.path() + "/tables";
        const qorntest::ProgramRun gen = qorntest::runProgram({std::string(QORN_BINARY_DIR) + "/sim/fabric_gen",
                                                                "tables", std::string(QORN_FIXTURE_DIR) +
                                                                              "/explore/tiny.fabric",
                                                                out});
        ASSERT_EQ(gen.exitCode(), 0) << gen.err;
        qorntest::ScriptAgent agent(QORN_BINARY_DIR, out + "/tiny/mib.txt", AGENT, rig.agentLog("agent"));
        ASSERT_TRUE(agent.ok());
        std::string golden, err;
        // The golden is kept as annotated hex text and turned into the bytes of the reply before
        // the comparison. A text that does not parse ends the test with the parser's message.
        ASSERT_TRUE(poldfixture::parseAnnotatedHex(
            qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/explore/tiny-master.hex"), golden, err))
            << err;
        const Explore e = explore(rig);
        EXPECT_EQ(e.rc, 0);
        // Item by item first, for a readable difference.
        EXPECT_EQ(payloadlines::lines(e.payload), payloadlines::lines(golden));
        EXPECT_EQ(e.payload, golden);
    }));
}

// The explore reply of a simulated switch against the generator's facts.
std::string num(long v, int width)
{
    // Gives a number the way payloadlines shows it: the decimal value, then width bytes in hex,
    // lowest first. num(300, 2) is "300 (2C 01)", as 300 is 0x012C. The callers use widths of 2
    // and 4, and a width above the size of long would shift too far.
    std::string t = std::to_string(v) + " (";
    char b[4];
    for (int i = 0; i < width; ++i) {
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
        t += (i ? " " : "") + std::string(b);
    }
    return t + ")";
}

// Takes the simulated switch's facts as the truth and checks the reply against them: first the box
// and the number of groups, then, for a master, each port with its neighbours and partitions.
void checkAgainstFacts(const qorntest::SwitchRig& rigs, const std::string& sw, const std::string& bytes)
{
    const std::vector<std::string> l = payloadlines::lines(bytes);
    EXPECT_EQ(l.back(), "END");
    const std::map<std::string, std::string> box = switchFacts(rigs, sw, "box").at(0);
    const bool master = box.at("sm") == "master";
    EXPECT_EQ(valueOf(l, "EXPSTATE"), num(3, 4));
    EXPECT_EQ(valueOf(l, "BOXMODEL"), box.at("model"));
    EXPECT_EQ(valueOf(l, "BOXLOCCODE"), box.at("loccode"));
    EXPECT_EQ(valueOf(l, "BOXNAME"), "\"" + box.at("sysname") + "\"");
    EXPECT_EQ(valueOf(l, "BOXTYPE"), "SW");
    EXPECT_EQ(valueOf(l, "CURVER"), box.at("version"));
    EXPECT_NE(bytes.find("  [/BOXSM] "), std::string::npos) << "two blanks after the prefix";
    EXPECT_EQ(groups(l, "[NODE]").size(), switchFacts(rigs, sw, "chip").size());
    // Cards and power supplies count as units, and the model 270 has two more that the facts do
    // not list as either.
    const size_t frus = switchFacts(rigs, sw, "card").size() + switchFacts(rigs, sw, "psu").size() +
                        (box.at("model") == "270" ? 2 : 0);
    EXPECT_EQ(groups(l, "[FRU]").size(), frus);
    // A power supply counts twice over the whole reply, once as a unit above and once here among
    // the fans and sensors.
    EXPECT_EQ(groups(l, "[ENVIRON]").size(), switchFacts(rigs, sw, "psu").size() + switchFacts(rigs, sw, "fan").size() +
                                                 switchFacts(rigs, sw, "sensor").size());
    EXPECT_EQ(groups(l, "[SMNODE]").size(), master ? switchFacts(rigs, sw, "node").size() : 0u);
    if (!master) {
        EXPECT_TRUE(groups(l, "[PORT]").empty());
        return;
    }

    std::map<std::string, long> ifindex; // chip "GUID/PORT" -> ifIndex
    for (const auto& p : switchFacts(rigs, sw, "port"))
        ifindex[p.at("guid") + "/" + p.at("port")] = std::stol(p.at("ifindex"));
    std::map<std::string, std::vector<std::string>> nbrs; // "GUID/PORT" -> its ends' "GUID/PORT"
    // The facts name a link once, but both of its ports must show the other one, so it is entered
    // from both sides. The neighbours keep the order of the facts, and the comparison below
    // depends on that order.
    for (const auto& k : switchFacts(rigs, sw, "link")) {
        nbrs[k.at("a")].push_back(k.at("b"));
        nbrs[k.at("b")].push_back(k.at("a"));
    }
    std::map<std::string, std::string> parts; // "GUID/PORT" -> entries
    // The switch lists its partitions by key, as the table is indexed.
    std::vector<std::map<std::string, std::string>> partitions = switchFacts(rigs, sw, "partition");
    // The entries of a port are joined in this order and compared as one string, so the sort has
    // to come before the loop that builds them.
    std::sort(partitions.begin(), partitions.end(),
              [](const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
                  return a.at("key") < b.at("key");
              });
    for (const auto& p : partitions) {
        std::istringstream in(p.at("members"));
        // The key is two pairs of hex digits with one character between them, which is left out:
        // "12:34" becomes 0x1234.
        const unsigned long key = std::stoul(p.at("key").substr(0, 2) + p.at("key").substr(3), nullptr, 16);
        for (std::string m; std::getline(in, m, ',');) {
            const size_t slash = m.rfind('/');
            // A member reads "GUID/PORT/FLAG", hence the search for the last slash. A flag of 1
            // sets the top bit of the key: 0x1234 becomes 0x9234 and is listed as "92:34". With
            // any other flag it stays "12:34".
            const unsigned long v = key | (m.substr(slash + 1) == "1" ? 0x8000ul : 0);
            char e[8];
            std::snprintf(e, sizeof e, "%02lx:%02lx", (v >> 8) & 0xFF, v & 0xFF);
            // Without its flag the member is "GUID/PORT", the same form as the id that the port
            // loop looks up.
            std::string& list = parts[m.substr(0, slash)];
            list += (list.empty() ? "" : ",") + std::string(e);
        }
    }
    const std::vector<std::vector<std::string>> ports = groups(l, "[PORT]");
    // There may be more port groups than the switch has ports of its own, as ports of other nodes
    // are listed too. The count at the end makes sure that its own are among them.
    EXPECT_GE(ports.size(), ifindex.size());
    size_t chip_ports = 0;
    for (const std::vector<std::string>& g : ports) {
        const std::string guid = valueOf(g, "NODEGUID");
        const std::string index = valueOf(g, "INDEX");
        // INDEX reads like "5 (05 ...)", so the text before the blank is the port number.
        const std::string id = guid + "/" + index.substr(0, index.find(' '));
        SCOPED_TRACE(id);
        const auto x = ifindex.find(id);
        if (x != ifindex.end()) {
            ++chip_ports;
            // The interface index holds both numbers: slot * 64 + port. An index of 133 is slot 2,
            // as 133 >> 6 is 2, and port 5, as 133 & 63 is 5.
            EXPECT_EQ(valueOf(g, "SLOTID"), num(x->second >> 6, 2));
            EXPECT_EQ(valueOf(g, "PORTNUM"), num(x->second & 63, 2));
            EXPECT_EQ(valueOf(g, "PORTADMIN"), num(1, 4));
        } else {
            // A port that is not in the switch's own facts must come without a slot, for which
            // valueOf() gives an empty string.
            EXPECT_EQ(valueOf(g, "SLOTID"), "");
        }
        std::vector<std::string> got;
        const std::vector<std::string> guids = allOf(g, "NBRPORTGUID");
        const std::vector<std::string> indexes = allOf(g, "NBRINDEX");
        // The two lists are paired by position below, so unequal lengths would read past the end
        // of one. The ASSERT leaves this function, not the test that called it.
        ASSERT_EQ(guids.size(), indexes.size());
        for (size_t i = 0; i < guids.size(); ++i)
            got.push_back(guids[i] + "/" + indexes[i].substr(0, indexes[i].find(' ')));
        // For a port without links or partitions operator[] gives an empty list or string, so such
        // a port must show none.
        EXPECT_EQ(got, nbrs[id]);
        EXPECT_EQ(valueOf(g, "PARTITIONS"), parts[id]);
    }
    EXPECT_EQ(chip_ports, ifindex.size());
}

// The steps build on each other: both switches are compared while undisturbed, then sw2 is changed
// and slowed down, and sw1 is silenced last, since no full explore of it is possible after that.
TEST(ExploreWalk, SimulatedSwitchesAgreeWithTheirFacts)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        loadProcessSnmpSettings();
        for (const char* sw : {"sw1", "sw2"}) {
            SCOPED_TRACE(sw);
            const std::string ip = switchFacts(rigs, sw, "box").at(0).at("ip");
            const Explore e = explore(rig, ip);
            EXPECT_EQ(e.rc, 0);
            checkAgainstFacts(rigs, sw, e.payload);
        }

        // The chassis identify switched on as the identify request does it.
        const std::string D = "1.3.6.1.4.1.6203.1.9.3.";
        // Writes 1.0, 3.0 and 5.0 alone. The result at 6.0, which the diagnostics test shows to
        // matter as well, is left to the switch.
        const qorntest::ProgramRun set = qorntest::runProgram(
            {"/usr/bin/snmpset", "-v2c", "-t", "2", "-r", "1", "-c", "private", "127.0.0.12", D + "1.0", "i", "5",
             D + "3.0", "i", "2", D + "5.0", "i", "1"},
            rigs.toolEnv());
        ASSERT_EQ(set.exitCode(), 0) << set.err;
        EXPECT_EQ(valueOf(payloadlines::lines(explore(rig, "127.0.0.12").payload), "IDENTIFY"), num(1, 4));

        // A slow switch that answers within the time-out is explored whole.
        ASSERT_TRUE(rigs.fault("sw2", "delay=3"));
        {
            Session slow(rig.trace, "EXPLORE");
            // The time-out is in microseconds, so this is 5 seconds without a retry, and it is set
            // before the session is opened. A time-out shorter than the delay would end the
            // explore at the first request.
            slow.setTimeout(5000000, 0);
            slow.setDevIp("127.0.0.12");
            ASSERT_EQ(slow.openSession(slow.SNMP_PRIVATE_COMMUNITY), 0);
            EXPECT_EQ(slow.exploreParse(), 0);
            EXPECT_EQ(slow.responsesReceived(), slow.requestsSent());
            const std::string appl = "QORNSMD";
            // The identify set above is still on, but checkAgainstFacts() does not look at
            // IDENTIFY, so the same facts hold.
            checkAgainstFacts(rigs, "sw2",
                              buildExploreReply(*slow.getResultPtr(), FruTranslation(),
                                                ExploreReplyTrace{rig.trace, appl, std::string("127.0.0.12")}));
            // This looks at the whole trace of the rig, so it must stand before the silent switch
            // is explored, which would add that very line.
            EXPECT_FALSE(contains(rig.traceText(), "remaining requests skipped"));
        }

        // A switch silent from the start: one time-out, then the partial reply.
        ASSERT_TRUE(rigs.fault("sw1", "silent"));
        Session s(rig.trace, "EXPLORE");
        s.setTimeout(200000, 0);
        s.setDevIp("127.0.0.11");
        ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
        EXPECT_EQ(s.exploreParse(), 0);
        // No retries were set, so the first unanswered request is also the last one sent.
        EXPECT_EQ(s.requestsSent(), 1);
        const std::string appl = "QORNSMD";
        EXPECT_EQ(buildExploreReply(*s.getResultPtr(), FruTranslation(),
                                    ExploreReplyTrace{rig.trace, appl, std::string("127.0.0.11")}),
                  std::string("EXPSTATE \x02\x00\x00\x00 ", 14));
    }));
}

} // namespace

// An agent whose interface table never ends: the walk stops at the row
// bound with its trace line and the explore goes on with the rest, as for a
// walk that stops early; the next switch's explore is what it always is.
TEST(ExploreWalk, AnEndlessTableStopsAtTheRowBound)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        Rig rig;
        const std::string tables = sampleTables(rig);
        const std::string other = "127.0.0.22";
        qorntest::ScriptAgent endless(QORN_BINARY_DIR, tables + "/sw1/mib.txt", AGENT, rig.agentLog("endless"),
                                      {"endless", "1.3.6.1.2.1.2.2"});
        // The second agent serves the same tables without the endless one, so its explore must
        // give the full plan of a master.
        qorntest::ScriptAgent normal(QORN_BINARY_DIR, tables + "/sw1/mib.txt", other, rig.agentLog("normal"));
        ASSERT_TRUE(endless.ok());
        ASSERT_TRUE(normal.ok());
        const Explore e = explore(rig);
        EXPECT_EQ(e.rc, 0);
        // The trace prints the first number of the OID by name, as "iso", unlike the numeric OIDs
        // in the agent's log.
        EXPECT_EQ(count(e.trace, "ERROR: walk of iso.3.6.1.2.1.2.2 stopped at " +
                                     std::to_string(Session::MAX_WALK_ROWS) + " rows: the table does not end.\n"),
                  1)
            << e.trace.substr(0, 2000);
        // The bound's requests, and every step after the interface table.
        const std::vector<Request> reqs = requests(endless);
        // Follow-up requests carry the OID of a row, so the first 15 characters, the length of the
        // root, are compared and not the whole OID.
        const long if_walks = std::count_if(reqs.begin(), reqs.end(), [](const Request& r) {
            return r.type == "GETBULK" && r.oid.compare(0, 15, "1.3.6.1.2.1.2.2") == 0;
        });
        // This is the row bound divided by the 220 rows of one request, rounded up. For a bound of
        // 1000 it would be 1219 / 220 = 5, as four requests bring 880 rows and the fifth passes
        // the bound.
        EXPECT_EQ(if_walks, static_cast<long>((Session::MAX_WALK_ROWS + 219) / 220));
        for (const char* b : BANNERS)
            EXPECT_EQ(count(e.trace, std::string("******** ") + b + " INFO ************\n"), 2) << b;
        EXPECT_TRUE(contains(e.trace, "return rc=0\n"));

        // Run in the same process and with the same rig, to show that the stopped walk leaves
        // nothing behind that changes a later explore.
        const Explore n = explore(rig, other);
        EXPECT_EQ(n.rc, 0);
        EXPECT_EQ(plan(requests(normal)), expectedPlan(true));
        EXPECT_EQ(count(n.trace, "ERROR: walk of "), 1); // the first explore's line only
        const std::vector<std::string> l = payloadlines::lines(n.payload);
        EXPECT_FALSE(groups(l, "[PORT]").empty());
    }));
}
