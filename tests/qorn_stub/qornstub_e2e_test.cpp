// The command-line client against the real daemons: simulated switches
// (real snmpd agents), the simulated hardware server, the hub, the switch
// daemon and the topology daemon, once the topology database holds the
// sample's switches. Each request goes hub -> topology daemon (which finds the
// device of the location) -> switch daemon (SNMP) and back.

#include "qornstub_switch_road.h"

#include "SwitchRig.h"
#include "TopoDbReader.h"

#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;
using qornstubtest::SwitchRoad;
using qornstubtest::binDir;
using qornstubtest::runStub;

const std::string TOPODB = SwitchRoad::TOPODB;
const std::string NO_SUCH_PORT = "U9999.999.NOSUCH-P1-T1";
// The chassis identify action (the third of the identify SETs) and its result.
const std::string IDENTIFY_ACTION = ".1.3.6.1.4.1.6203.1.9.3.5.0";
const std::string IDENTIFY_RESULT = "1.3.6.1.4.1.6203.1.9.3.6.0";

// The master subnet manager's box and the first port of it with a
// neighbour, from the database as written.
bool masterPort(const TopoDbReader& db, std::string& box, std::string& port)
{
    for (const std::string& l : db.section("ClusterNetwork"))
        if (box.empty())
            box = TopoDbReader::value(l, "SmLocationCode");
    for (const std::string& l : db.section("Ports")) {
        const std::string code = TopoDbReader::value(l, "LocationCode");
        if (port.empty() && code.compare(0, box.size() + 1, box + "-") == 0 &&
            TopoDbReader::value(l, "NbrNodeGuid") != "-")
            port = code;
    }
    return !box.empty() && !port.empty();
}

std::vector<std::string> lines(const std::string& out)
{
    std::vector<std::string> l;
    std::istringstream in(out);
    for (std::string s; std::getline(in, s);)
        l.push_back(s);
    return l;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(QornStubE2e, RequestsReachTheSwitchThroughTheTopologyAndSwitchDaemons)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SwitchRoad road(root, qorntest::sampleFabric());
            ASSERT_EQ(road.start(), "");
            qorntest::SwitchRig& rig = road.rig;
            std::string box, port;
            ASSERT_TRUE(masterPort(TopoDbReader(qorntest::readFile(root.at(TOPODB))), box, port))
                << qorntest::readFile(root.at(TOPODB));
            const std::string sets = rig.switchDir("sw1") + "/sets.log";

            // The result line of each run, the trace file's mode after it,
            // and what the switch shows.
            struct Case {
                std::vector<std::string> args;
                std::string result;
            };
            auto run = [&](const Case& c) {
                SCOPED_TRACE(c.result);
                const qorntest::ProgramRun r = runStub(root, c.args);
                EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
                EXPECT_EQ(qornstubtest::traceMode(root), 0777);
                const std::vector<std::string> l = lines(r.out);
                EXPECT_EQ(l.empty() ? std::string("(no output)") : l[0], c.result) << r.out << road.smd.trace();
                return l;
            };
            auto identifyResult = [&] {
                const qorntest::ProgramRun get = qorntest::runProgram(
                    {"/usr/bin/snmpget", "-v2c", "-c", "public", "-Oqv", "127.0.0.11", IDENTIFY_RESULT},
                    rig.toolEnv());
                return get.out;
            };

            // The chassis identify, on and off: the action SET reaches the
            // switch and its result reads on (2), then off (1).
            run({{"IDENTIFY", "-l", box, "-s", "on"}, "IDENTIFY -l " + box + " -s on -return 0"});
            EXPECT_TRUE(endsWith(qorntest::readFile(sets), "SET " + IDENTIFY_ACTION + " integer 1\n"))
                << qorntest::readFile(sets);
            EXPECT_EQ(identifyResult(), "2\n");
            run({{"IDENTIFY", "-l", box, "-s", "off"}, "IDENTIFY -l " + box + " -s off -return 0"});
            EXPECT_TRUE(endsWith(qorntest::readFile(sets), "SET " + IDENTIFY_ACTION + " integer 2\n"))
                << qorntest::readFile(sets);
            EXPECT_EQ(identifyResult(), "1\n");

            // The port's counters as the switch serves them, no reset yet.
            std::vector<std::string> l = run({{"DIAGNOSE", "-i", "1", "-l", port},
                                              "DIAGNOSE -i 1 -l " + port + " -return 0"});
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(l[1].compare(0, 4, "SEC "), 0) << l[1];
            EXPECT_NE(l[1].find(" PRP 0x"), std::string::npos) << l[1];
            EXPECT_EQ(l[1].find(" 0x00000000 "), std::string::npos) << l[1];
            EXPECT_TRUE(endsWith(l[1], "\"No Reset Done\"")) << l[1];

            // The reset clears that port's counters at the switch, and the
            // next read says when the reset was.
            run({{"DIAGNOSE", "-i", "0", "-l", port}, "DIAGNOSE -i 0 -l " + port + " -return 0"});
            l = run({{"DIAGNOSE", "-i", "1", "-l", port}, "DIAGNOSE -i 1 -l " + port + " -return 0"});
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(l[1].compare(0, 16, "SEC 0x00000000 L"), 0) << l[1];
            EXPECT_NE(l[1].find(" PRP 0x00000000 "), std::string::npos) << l[1];
            EXPECT_EQ(l[1].find("No Reset Done"), std::string::npos) << l[1];

            // A location the topology daemon does not hold.
            for (const char* test : {"0", "1"}) {
                l = run({{"DIAGNOSE", "-i", test, "-l", NO_SUCH_PORT},
                         std::string("DIAGNOSE -i ") + test + " -l " + NO_SUCH_PORT + " -return -14"});
                EXPECT_EQ(l.size(), 1u);
            }
        },
        110));
}
