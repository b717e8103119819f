// The switch road end to end: simulated switches (real snmpd agents), the
// simulated hardware server, the hub, the switch daemon and the topology
// daemon, until the topology database holds every switch of the fabric.
// The database is read by its labels (the reader the summary tool uses) and
// compared with the facts the fabric generator wrote for the same fabric.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "TopoDbReader.h"
#include "TopoDbSummary.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;

const std::string BIN = QORN_BINARY_DIR;
// The switches' communities only: time-out and retries keep their defaults.
const char SETTINGS[] = "read_community=public\nwrite_community=private\n";
const char FRU_TRANS[] = "FruNumAction: Left 8\n";
const std::string TOPODB = "/opt/ufra/data/qorn/TopoDB";
const std::string HOSTILE_FABRIC = std::string(QORN_FIXTURE_DIR) + "/switch_e2e/hostile.fabric";

// The nine chassis-diagnostic GETs of one explore.
const char* const DIAG_GETS[] = {
    ".1.3.6.1.4.1.6203.1.9.3.1.0", ".1.3.6.1.4.1.6203.1.9.3.2.0", ".1.3.6.1.4.1.6203.1.9.3.3.0",
    ".1.3.6.1.4.1.6203.1.9.3.4.0", ".1.3.6.1.4.1.6203.1.9.3.5.0", ".1.3.6.1.4.1.6203.1.9.3.6.0",
    ".1.3.6.1.4.1.6203.1.1.7.3.4.0", ".1.3.6.1.4.1.6203.1.9.3.8.0", ".1.3.6.1.4.1.6203.1.9.3.9.0"};

// Whether the database names every switch of the fabric with a box line.
bool hasEveryBox(const std::string& db_text, const std::vector<std::string>& ips)
{
    const TopoDbReader db(db_text);
    for (const std::string& ip : ips) {
        bool found = false;
        for (const std::string& l : db.section("Chassis"))
            found = found || (TopoDbReader::value(l, "Type") == "SW" && TopoDbReader::value(l, "Ip") == ip);
        if (!found)
            return false;
    }
    return true;
}

// Whether pid has ended (a zombie that waits for its reaper counts).
bool gone(pid_t pid)
{
    const std::string stat = qorntest::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// The database without its time stamps: the rewrite time and the peer
// consoles' up times.
std::string withoutTimes(const std::string& db_text)
{
    std::string t = db_text.substr(db_text.find('\n'));
    return std::regex_replace(t, std::regex("Uptime: [0-9:/]+"), "Uptime: T");
}

// The whole road under one scratch root, started in order. Members are
// stopped in the reverse order: the daemons before the switches.
struct Road {
    qorntest::ScratchRoot root;
    qorntest::SwitchRig rig;
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::SmdProcess smd;
    qorntest::TopodProcess topod;
    std::vector<qorntest::SwitchFacts> facts;
    std::vector<std::string> ips;

    explicit Road(const std::string& fabric) : rig(QORN_SOURCE_DIR, BIN, root.path(), fabric) {}

    std::string db() const { return qorntest::readFile(root.at(TOPODB)); }

    // Everything up to the switch daemon's full map; then the topology
    // daemon, until the database holds every switch and every reply is
    // written. False with why.
    bool start(const std::string& fabric, std::string& why,
               const std::function<void()>& before_daemons = {})
    {
        return start(fabric, why, "device ip_list size=2.", before_daemons);
    }

    // The same, until the switch daemon's map says map_line.
    bool start(const std::string& fabric, std::string& why, const std::string& map_line,
               const std::function<void()>& before_daemons)
    {
        if (!rig.ok()) {
            why = rig.error();
            return false;
        }
        if (!qorntest::loadFacts({rig.dir()}, facts, why))
            return false;
        for (const qorntest::SwitchFacts& f : facts)
            ips.push_back(f.of("box").front().at("ip"));
        if (!qorntest::writeFile(root.at("/opt/ufra/data/qorn/ElaSwFrusTrans"), FRU_TRANS)) {
            why = "the FRU translation table could not be written";
            return false;
        }
        if (before_daemons)
            before_daemons();
        if (!qorntest::startSwitchDaemonStack(BIN, root.path(), fabric, SETTINGS, map_line, sim, hub, smd, why))
            return false;
        // Every switch's reply read, the database rewritten after the last.
        return startTopod(topod, why, ips.size());
    }

    // A topology daemon, until the database holds every switch and the
    // trace shows `replies` explore replies in all, with a rewrite after
    // the last of them.
    bool startTopod(qorntest::TopodProcess& topod, std::string& why, size_t replies)
    {
        if (!topod.start(BIN, root.path()) || !topod.waitRegistered(20000)) {
            why = "the topology daemon did not register:\n" + topod.trace();
            return false;
        }
        const bool done = topod.waitExploresWritten(replies, 60000) &&
                          qorntest::waitUntil([&] { return hasEveryBox(db(), ips); }, 60000);
        if (!done)
            why = "the database never held every switch:\n" + db() + "\n" + smd.trace();
        return done;
    }

    // SIGTERM to a topology daemon; its exit status.
    static int stopTopod(qorntest::TopodProcess& topod)
    {
        topod.proc().signal(SIGTERM);
        int status = -1;
        if (!topod.proc().wait(status, 10000))
            return -1;
        return status;
    }
};

void expectNoMismatch(const TopoDbReader& db, const std::vector<qorntest::SwitchFacts>& facts)
{
    const qorntest::TopoDbSummary s = qorntest::summarizeTopoDb(db, facts);
    std::string all;
    for (const std::string& l : s.lines)
        all += l + "\n";
    for (const std::string& m : s.mismatches)
        all += m + "\n";
    EXPECT_TRUE(s.mismatches.empty()) << all;
}

TEST(SwitchRoad, TheDatabaseHoldsTheFabricOnceAndARestartWritesItAgain)
{
    std::map<std::string, long> host_before;
    for (const char* dir : {"/var/lib/snmp", "/opt/ufra", "/var/ufra"})
        for (const auto& e : qorntest::treeMtimes(dir))
            host_before[e.first] = e.second;

    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            Road road(qorntest::sampleFabric());
            std::string why;
            ASSERT_TRUE(road.start(qorntest::sampleFabric(), why)) << why;
            const std::string first = road.db();
            const TopoDbReader db(first);

            // Every item of the facts: boxes, chips, ports and their
            // neighbours on both ends, the subnet.
            expectNoMismatch(db, road.facts);

            for (const qorntest::SwitchFacts& f : road.facts) {
                const auto box = f.of("box").front();
                SCOPED_TRACE(box.at("name"));
                std::vector<std::string> lines;
                for (const std::string& l : db.section("Chassis"))
                    if (TopoDbReader::value(l, "Ip") == box.at("ip"))
                        lines.push_back(l);
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(TopoDbReader::value(lines[0], "Type"), "SW");
                EXPECT_EQ(TopoDbReader::value(lines[0], "LocationCode"), box.at("loccode"));
                EXPECT_EQ(TopoDbReader::value(lines[0], "Model"), box.at("model"));
                EXPECT_EQ(TopoDbReader::value(lines[0], "Name"), "\"" + box.at("sysname") + "\"");
                std::set<std::string> chips;
                for (const auto& c : f.of("chip"))
                    chips.insert(c.at("guid"));
                EXPECT_EQ(TopoDbReader::value(lines[0], "NumNodes"), std::to_string(chips.size()));

                // One node line per chip; a switch chip is stored as a
                // physical switch.
                const std::vector<std::string> nodes = db.nodesOf(box.at("loccode"));
                EXPECT_EQ(nodes.size(), chips.size());
                for (const std::string& n : nodes) {
                    EXPECT_EQ(chips.count(TopoDbReader::value(n, "NodeGuid")), 1u) << n;
                    EXPECT_EQ(TopoDbReader::value(n, "Type"), "PSW") << n;
                }

                // Every card, supply and fan module with its serial and its
                // FRU number cut or padded to 8 characters by the switch
                // daemon's FRU translation table.
                EXPECT_TRUE(qorntest::hasTraceText(road.smd.trace(), "read config file: " +
                    road.root.at("/opt/ufra/data/qorn/ElaSwFrusTrans") + ": FruNumAction=Left 8 FruSerialAction="));
                const std::vector<std::string> frus = db.frusOf(box.at("loccode"));
                const auto fru_facts = f.of("fru");
                EXPECT_EQ(frus.size(), fru_facts.size());
                for (const auto& want : fru_facts) {
                    SCOPED_TRACE(want.at("loccode"));
                    std::string line;
                    for (const std::string& l : frus)
                        if (TopoDbReader::value(l, "FruLocationCode") == want.at("loccode"))
                            line = l;
                    ASSERT_FALSE(line.empty());
                    EXPECT_EQ(TopoDbReader::value(line, "FruSerialNum"), want.at("serial"));
                    const std::string num = TopoDbReader::value(line, "FruNumber");
                    EXPECT_EQ(num.size(), 8u) << line;
                    EXPECT_EQ(num.compare(0, want.at("fru").size(), want.at("fru")), 0) << line;
                }
            }
            // The subnet of the master, with the fabric's keys.
            const std::vector<std::string> subnets = db.section("ClusterNetwork");
            ASSERT_EQ(subnets.size(), 1u);
            EXPECT_EQ(TopoDbReader::value(subnets[0], "SubnetPrefix"), "FE:80:00:00:00:00:00:01");
            EXPECT_EQ(TopoDbReader::value(subnets[0], "SmNodeGuid"), "00:05:AD:00:00:00:0B:01");
            EXPECT_EQ(TopoDbReader::value(subnets[0], "SmLocationCode"), "U6193.270.AB12C1");
            EXPECT_EQ(TopoDbReader::value(subnets[0], "Pkeys"), "00:01,7f:ff");

            // Nothing twice.
            for (const char* sec : {"ClusterNetwork", "Chassis", "Frus", "Nodes", "Ports"}) {
                const std::vector<std::string> l = db.section(sec);
                EXPECT_EQ(std::set<std::string>(l.begin(), l.end()).size(), l.size()) << sec;
            }
            // One explore per switch: each diagnostic GET once in each data
            // script's log.
            for (const std::string& sw : {std::string("sw1"), std::string("sw2")}) {
                const std::string gets = qorntest::readFile(road.rig.switchDir(sw) + "/gets.log");
                for (const char* oid : DIAG_GETS)
                    EXPECT_EQ(qorntest::countOccurrences(gets, std::string("GET ") + oid + "\n"), 1u)
                        << sw << " " << oid;
            }
            // The hub gave the switch daemon one device id per switch.
            std::set<std::string> map_lines;
            for (const std::string& t : qorntest::traceTexts(road.smd.trace())) {
                static const std::regex entry("dev=([0-9]+),? ip-addr=([0-9.]+)\\.$");
                std::smatch m;
                if (std::regex_search(t, m, entry))
                    map_lines.insert(m[1].str() + " " + m[2].str());
            }
            EXPECT_EQ(map_lines, (std::set<std::string>{"10005 127.0.0.11", "10006 127.0.0.12"}));

            // A new topology daemon explores again and writes the same text.
            const int status = Road::stopTopod(road.topod);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
            // The trace file is the same: the new daemon's replies follow.
            const size_t reads =
                qorntest::countOccurrences(road.topod.trace(), "EXPLORE: updateDbWithExplore rc=");
            ASSERT_EQ(std::remove(road.root.at(TOPODB).c_str()), 0);
            qorntest::TopodProcess again;
            ASSERT_TRUE(road.startTopod(again, why, reads + 2)) << why;
            EXPECT_EQ(withoutTimes(road.db()), withoutTimes(first));
            EXPECT_NE(road.db().find(" ElaFrame: 1 "), std::string::npos);
            EXPECT_EQ(Road::stopTopod(again), 0);

            // The road's processes end, the switches' agents with them.
            road.smd.proc().signal(SIGTERM);
            int st = 0;
            EXPECT_TRUE(road.smd.proc().wait(st, 10000));
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << qorntest::describeStatus(st);
            ASSERT_EQ(road.rig.down().exitCode(), 0);
            for (const auto& p : road.rig.pids())
                EXPECT_TRUE(gone(p.second)) << "snmpd of " << p.first << " is still there";
        },
        110));

    // Nothing written outside the scratch root.
    std::map<std::string, long> host_after;
    for (const char* dir : {"/var/lib/snmp", "/opt/ufra", "/var/ufra"})
        for (const auto& e : qorntest::treeMtimes(dir))
            host_after[e.first] = e.second;
    EXPECT_EQ(host_after, host_before);
}

// The labels of a switch's box line up to its environment groups, each once.
const char* const BOX_LABELS[] = {"Type", "Name", "LocationCode", "Ip", "NumNodes", "Frame", "ElaFrame", "Cage",
                                  "State", "Model", "IdentifyLed", "LocalTime", "SwCurVersion", "SwPrevVersion",
                                  "SwNewVersion", "SwSmMode", "SwSmPriority", "Backplane", "SerialNum",
                                  "PcaSerialNum", "PcaAssemblyNum", "FruNum", "MacAddress", "ChassisId"};

// How often each label stands in line, before its first environment group
// (whose labels repeat per record).
std::map<std::string, int> labelCounts(const std::string& line)
{
    std::map<std::string, int> n;
    for (const TopoDbReader::Field& f : TopoDbReader::fields(line)) {
        if (f.label.compare(0, 13, "Environmental") == 0)
            break;
        ++n[f.label];
    }
    return n;
}

std::string hexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// A system name with blanks, a double quote and a line feed, and a card
// serial with a blank, on the master; the standby is the sample's. The
// fixture's third partition puts members past byte 16 of the member vector
// on switch ports.
TEST(SwitchRoad, HostileSwitchTextsKeepTheDatabaseLines)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            Road road(HOSTILE_FABRIC);
            std::string why;
            const std::string name = "sw one \"a\"\ntwo";
            ASSERT_TRUE(road.start(HOSTILE_FABRIC, why, [&] {
                // A fabric line cannot carry the line feed: the name is set over SNMP.
                std::vector<std::string> env = road.rig.toolEnv();
                const qorntest::ProgramRun set = qorntest::runProgram(
                    {"/usr/bin/snmpset", "-v2c", "-c", "private", "-t", "1", "-r", "2", "127.0.0.11", "1.3.6.1.2.1.1.5.0",
                     "x", hexOf(name)},
                    env);
                ASSERT_EQ(set.exitCode(), 0) << set.out << set.err;
            })) << why;
            const TopoDbReader db(road.db());

            const std::vector<std::string> boxes = db.section("Chassis");
            ASSERT_EQ(boxes.size(), 2u) << road.db();
            for (const std::string& l : boxes) {
                SCOPED_TRACE(l);
                EXPECT_EQ(l.compare(0, 9, "Type: SW "), 0);
                const std::map<std::string, int> n = labelCounts(l);
                for (const char* label : BOX_LABELS)
                    EXPECT_EQ(n.count(label) ? n.at(label) : 0, 1) << label;
            }
            const std::string master = db.boxLine("U6193.270.AB12C1");
            EXPECT_EQ(TopoDbReader::value(master, "Name"), "\"sw one 'a' two\"") << master;
            EXPECT_EQ(TopoDbReader::value(master, "Ip"), "127.0.0.11") << master;
            EXPECT_EQ(TopoDbReader::value(db.boxLine("U6193.120.AB12C2"), "Name"), "\"sw2\"");

            // The card's FRU line keeps its labels; the blank became one
            // character of the value.
            const std::vector<std::string> frus = db.frusOf("U6193.270.AB12C1-P1-C1");
            ASSERT_EQ(frus.size(), 1u);
            const std::map<std::string, int> n = labelCounts(frus[0]);
            EXPECT_EQ(n, (std::map<std::string, int>{
                             {"FruLocationCode", 1}, {"FruNumber", 1}, {"FruCCIN", 1}, {"FruSerialNum", 1}}))
                << frus[0];
            EXPECT_EQ(TopoDbReader::value(frus[0], "FruSerialNum"), "CD_34E1") << frus[0];

            // Everything else as the fabric says, the other switch included.
            expectNoMismatch(db, road.facts);

            // The switch ports of the long member vector carry the key, with
            // the full-member bit for member type 1.
            const std::pair<const char*, const char*> members[] = {
                {"00:05:AD:00:00:00:0B:01/11", "80:02"},
                {"00:05:AD:00:00:00:0B:01/12", "00:02"},
                {"00:05:AD:00:00:00:0B:02/21", "80:02"}};
            for (const auto& m : members) {
                const std::string guid = std::string(m.first).substr(0, 23);
                const std::string port = std::string(m.first).substr(24);
                std::string got = "no port line";
                for (const std::string& l : db.section("Ports"))
                    if (TopoDbReader::value(l, "NodeGuid") == guid && TopoDbReader::value(l, "Port") == port)
                        got = TopoDbReader::value(l, "Partitions");
                EXPECT_EQ(got, m.second) << m.first;
            }
        },
        110));
}

// A silent switch: a UDP endpoint on the address that records the PDU type of
// every datagram (the tag byte after the version and community) and never
// answers.
const char SILENT_PY[] = R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.12", 161))
log = open(sys.argv[1], "a", buffering=1)
log.write("ready\n")
def skip(b, i):
    n = b[i + 1]
    if n < 0x80:
        return i + 2 + n
    k = n & 0x7F
    return i + 2 + k + int.from_bytes(b[i + 2:i + 2 + k], "big")
while True:
    b = s.recv(65535)
    try:
        i = 2 if b[1] < 0x80 else 2 + (b[1] & 0x7F)
        i = skip(b, skip(b, i))
        log.write("PDU %02x\n" % b[i])
    except IndexError:
        log.write("PDU ??\n")
)";

// The sample without sw2's switch side: its address is left to the silent
// endpoint, while the hardware server still lists the switch.
std::string withoutSw2(const std::string& fabric_text)
{
    std::istringstream in(fabric_text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find("name=sw2 ") == std::string::npos && line.find("switch=sw2 ") == std::string::npos &&
            line.find("=sw2/") == std::string::npos)
            out += line + "\n";
    return out;
}

TEST(SwitchRoad, ASilentSwitchLeavesTheMasterWhole)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            const std::string one = root.path() + "/sw1-only.fabric";
            ASSERT_TRUE(qorntest::writeFile(one, withoutSw2(qorntest::readFile(qorntest::sampleFabric()))));
            qorntest::SwitchRig rig(QORN_SOURCE_DIR, BIN, root.path(), one);
            ASSERT_TRUE(rig.ok()) << rig.error();
            const std::string script = root.path() + "/silent.py";
            const std::string pdus = root.path() + "/silent.log";
            ASSERT_TRUE(qorntest::writeFile(script, SILENT_PY));
            qorntest::Proc silent;
            ASSERT_TRUE(silent.start({"/usr/bin/python3", script, pdus}));
            ASSERT_TRUE(qorntest::waitUntil([&] { return qorntest::readFile(pdus) == "ready\n"; }, 10000));

            qorntest::SimProcess sim;
            qorntest::HubProcess hub;
            qorntest::SmdProcess smd;
            std::string why;
            ASSERT_TRUE(qorntest::startSwitchDaemonStack(
                BIN, root.path(), qorntest::sampleFabric(),
                "read_community=public\nwrite_community=private\ntimeout_ms=1000\nretries=0\n",
                "device ip_list size=2.", sim, hub, smd, why))
                << why;
            // The registration for traps times out before the topology
            // daemon asks for explores.
            const std::string refused = "ip_addr=127.0.0.12 Error registerAsTrapReceiver.";
            ASSERT_TRUE(smd.waitTrace(refused, 20000)) << smd.trace();
            qorntest::TopodProcess topod;
            ASSERT_TRUE(topod.start(BIN, root.path()) && topod.waitRegistered(20000)) << topod.trace();
            // The run ends: both switches are answered, the silent one after its time-outs.
            ASSERT_TRUE(smd.waitTrace("done exploring 127.0.0.12.", 60000)) << smd.trace();
            ASSERT_TRUE(qorntest::waitUntil(
                [&] { return hasEveryBox(qorntest::readFile(root.at(TOPODB)), {"127.0.0.11"}); }, 30000))
                << topod.trace();

            // The master is whole.
            std::vector<qorntest::SwitchFacts> facts;
            ASSERT_TRUE(qorntest::loadFacts({rig.dir()}, facts, why)) << why;
            const TopoDbReader db(qorntest::readFile(root.at(TOPODB)));
            expectNoMismatch(db, facts);

            // The registration SET first, then one GETBULK per explore. The
            // watchdog's polls (GETs) come whenever its cycle meets the
            // switch in the map: each failed one is traced, and one more may
            // be on its way.
            const std::string tr = smd.trace();
            const size_t explores = qorntest::countOccurrences(tr, "done exploring 127.0.0.12.");
            const size_t polls = qorntest::countOccurrences(tr, "Failed to poll sw =127.0.0.12.");
            std::vector<std::string> seen;
            size_t gets = 0;
            for (const std::string& l : qorntest::fileLines(pdus)) {
                if (l == "PDU a0")
                    ++gets;
                else if (l != "ready")
                    seen.push_back(l);
            }
            std::vector<std::string> want(qorntest::countOccurrences(tr, refused), "PDU a3");
            want.insert(want.end(), explores, "PDU a5");
            EXPECT_EQ(want.front(), "PDU a3");
            EXPECT_EQ(seen, want) << tr;
            EXPECT_GE(gets, polls);
            EXPECT_LE(gets, polls + 1);
        },
        110));
}

// A trap from the master reaches the topology daemon as a device event of
// its device id: the event reader names the port of the interface, and the
// database stays as it was.
TEST(SwitchRoad, ATrapReachesTheTopologyDaemon)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            Road road(qorntest::sampleFabric());
            std::string why;
            ASSERT_TRUE(road.start(qorntest::sampleFabric(), why)) << why;
            // Listening starts 20 s after the first switch entered the map.
            ASSERT_TRUE(road.smd.waitTrace("before listening for traps on host addr=", 60000)) << road.smd.trace();
            // Its session is bound once it says so.
            ASSERT_TRUE(road.smd.waitTrace("okay to open session", 10000)) << road.smd.trace();
            const std::string before = road.db();
            const qorntest::ProgramRun trap = qorntest::runProgram(
                {"/usr/bin/snmptrap", "-v", "2c", "-c", "public", "--clientaddr=127.0.0.11", "127.0.0.1:162", "",
                 "1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.197", "i", "197"},
                road.rig.toolEnv());
            ASSERT_EQ(trap.exitCode(), 0) << trap.out << trap.err;
            EXPECT_TRUE(road.topod.waitTrace("got processDevAsync dev-id=10005", 20000))
                << road.smd.trace() << road.topod.trace();
            EXPECT_TRUE(road.topod.waitTrace("processDevAsync rc=", 10000));
            EXPECT_EQ(withoutTimes(road.db()), withoutTimes(before));

            // The event reader's trace of the switch daemon's link-down
            // payload: ifIndex 197 is slot 3, port 5 of the master's box.
            // The sample has no card in slot 3, so the link-down handler
            // finds no port to change; the trace still names it. No event
            // table here: event id 0.
            ASSERT_TRUE(road.topod.waitTrace("updateDbWithAsync rc=0", 10000)) << road.topod.trace();
            std::string box;
            for (const qorntest::SwitchFacts& f : road.facts)
                if (f.of("box").front().at("ip") == "127.0.0.11")
                    box = f.of("box").front().at("loccode");
            const std::string code = box + "-P1-C3-T5";
            const std::vector<std::string> want{
                "********************** DEV-ASYNC from 10005 ************************", "EVENTTYPE=6", "TRAPNAME=6",
                "INDEX=5", "CARDNUM=3", "EVENTID=0",
                "event-type=6 loc-code= box-ip-addr=127.0.0.11 slot=3 port=5 node-guid= subnet-prefix= port-gid= "
                "multicast-gid= port-pkeys= switch-id=-1 fru-type= cause= description= chassis-guid= cec-new-name= "
                "cec-new-state=7 lpar-name= lpar-id=0 sensor_id=0 trap-name=6",
                "***SYSTEM*** Switch event-type=6->SYSTEM, trap-name=6, event-id=0x0.", "exit with loc-code=" + code,
                "SYSTEM-TRAP_LINK_DOWN: trap-name=6, dev_id=10005, loc-code=" + code + ".",
                "************************* ASYNC DONE", "updateDbWithAsync rc=0"};
            const std::vector<std::string> texts = qorntest::traceTexts(road.topod.trace());
            size_t at = 0;
            for (const std::string& w : want) {
                while (at < texts.size() && texts[at] != w)
                    ++at;
                ASSERT_LT(at, texts.size()) << "missing or out of order: " << w << "\n" << road.topod.trace();
                ++at;
            }
        },
        110));
}

// Start-ups of generated fabrics of 3, 8 and 32 switches (sw1 the master,
// the others standby switches of its subnet): every switch's ports are in
// the database as the facts say, the standby switches' too, and the
// database summary finds no difference.
TEST(SwitchRoad, GeneratedFabricsAgreeWithTheirFactsAtEverySize)
{
    for (const unsigned n : {3u, 8u, 32u}) {
        SCOPED_TRACE(std::to_string(n) + " switches");
        EXPECT_TRUE(qorntest::runInNetnsResolving(
            [&] {
                qorntest::ScratchRoot gen;
                const std::string fabric = gen.path() + "/synth.fabric";
                const qorntest::ProgramRun synth = qorntest::runProgram(
                    {BIN + "/sim/fabric_gen", "synth", "--switches", std::to_string(n), "--chips", "1", "--ports",
                     "36", "--servers", std::to_string(n + 2), "--seed", "1"});
                ASSERT_EQ(synth.exitCode(), 0) << synth.err;
                ASSERT_TRUE(qorntest::writeFile(fabric, synth.out));
                Road road(fabric);
                std::string why;
                ASSERT_TRUE(road.start(fabric, why, "device ip_list size=" + std::to_string(n) + ".", {})) << why;
                ASSERT_EQ(road.facts.size(), n);
                const TopoDbReader db(road.db());
                expectNoMismatch(db, road.facts);
                // Each standby switch's 36 ports, as the summary counts them.
                const qorntest::TopoDbSummary s = qorntest::summarizeTopoDb(db, road.facts);
                const std::string totals = "totals: devices " + std::to_string(n) + " nodes " +
                                           std::to_string(n) + " ports " + std::to_string(36 * n) + " ";
                bool found = false;
                for (const std::string& l : s.lines)
                    found = found || l.compare(0, totals.size(), totals) == 0;
                EXPECT_TRUE(found) << totals;
            },
            150));
    }
}

} // namespace
