// The simulated switches as the switch daemon meets them: real snmpd agents
// started by the launcher, walked with Session and read back through the MIB
// records against the generator's facts; their SETs, faults and traps; and
// the launcher's life cycle.

#include "Netns.h"
#include "Proc.h"
#include "UdpListener.h"
#include "qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sessionrig;
using qorntest::switchFacts;

// One walk handed to its parse function.
template <class Parse>
void walk(Session& s, const std::string& root, int max_repetitions, Parse parse)
{
    // responses lives to the end of this function, so whatever the walk stored in it is still
    // there while parse reads the list. max_repetitions goes to exploreTable as it is; the callers
    // give each table a number of its own.
    WalkResponses responses;
    int exitval = -1;
    parse(s.exploreTable(responses, exitval, oidOf(root), max_repetitions));
}

// Reads each switch back through the daemon's own Session and record classes and compares the
// result with the facts the fabric was generated from. Rows are turned into text keys and held in
// sets, so the order in which an agent serves its rows does not matter, while a missing, extra or
// altered row does.
TEST(SimulatedSwitches, ServeWhatTheirFactsSay)
{
    // The ASSERT macros leave only the lambda they stand in, so the result of runInNetns is
    // checked out here as well.
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        loadProcessSnmpSettings();
        for (const char* sw : {"sw1", "sw2"}) {
            SCOPED_TRACE(sw);
            // One box fact is expected for each switch; at(0) throws if there is none, so a wrong
            // switch name cannot pass as an empty comparison.
            const std::map<std::string, std::string> box = switchFacts(rigs, sw, "box").at(0);
            Session s(rig.trace, "EXPLORE");
            EXPECT_TRUE(s.pollSw(box.at("ip")));
            s.setDevIp(box.at("ip"));
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            // A reference into the session's own result: the eight walks below add their tables to
            // this one object, and the checks after them read it. The session must therefore
            // outlive r, and because a new Session is made for each switch, sw2 starts without the
            // rows of sw1.
            SessionResult& r = *s.getResultPtr();
            walk(s, "1.3.6.1.4.1.6203.1.4.6", 30, [&](const std::vector<variable_list>& v) { r.parseIfIndexToDevMapInfo(v); });
            walk(s, "1.3.6.1.4.1.6203.1.4.4", 30, [&](const std::vector<variable_list>& v) { r.parseNodeGuidToSlotMap(v); });
            walk(s, "1.3.6.1.4.1.6203.1.2.13", 8, [&](const std::vector<variable_list>& v) { r.parseBackPlaneInfo(v); });
            walk(s, "1.3.6.1.2.1.1", 7, [&](const std::vector<variable_list>& v) { r.parseSysInfo(v); });
            walk(s, "1.3.6.1.3.117.1.1.1", 14, [&](const std::vector<variable_list>& v) { r.parseSmConfigInfo(v); });
            walk(s, "1.3.6.1.3.117.1.2", 420, [&](const std::vector<variable_list>& v) { r.parseNodeInfo(v); });
            walk(s, "1.3.6.1.4.1.6203.1.4.7", 270, [&](const std::vector<variable_list>& v) { r.parseLinkInfo(v); });
            walk(s, "1.3.6.1.3.117.1.15", 7, [&](const std::vector<variable_list>& v) { r.parsePartitionInfo(v); });

            // Every port of every chip, at ifIndex slot x 64 + port.
            std::set<std::string> served, expected;
            for (const IfToPortMap& m : r.if_to_port_map)
                served.insert(m.getGuid() + "/" + std::to_string(m.getPortId()) + "/" + std::to_string(m.getIfIndex()));
            for (const auto& p : switchFacts(rigs, sw, "port"))
                expected.insert(p.at("guid") + "/" + p.at("port") + "/" + p.at("ifindex"));
            EXPECT_EQ(served, expected);
            std::set<std::string> slots, chips;
            for (const NodeGuidToSlotMap& m : r.nodeguid_to_slot_map)
                slots.insert(m.getNodeGuid() + "/" + std::to_string(m.getSlotId()));
            for (const auto& c : switchFacts(rigs, sw, "chip"))
                chips.insert(c.at("guid") + "/" + c.at("slot"));
            EXPECT_EQ(slots, chips);

            EXPECT_EQ(r.chassis.getProductName(), box.at("product"));
            EXPECT_EQ(r.chassis.getSerialNum(), box.at("serial"));
            // The system name is compared with double quotes around it, unlike the product name
            // and serial number above, which are compared bare.
            EXPECT_EQ(r.sysInfo.getSysName(), "\"" + box.at("sysname") + "\"");
            // Fatal on a wrong count, because sms[0] is read next.
            ASSERT_EQ(r.sms.size(), 1u);
            const bool master = box.at("sm") == "master";
            EXPECT_EQ(r.sms[0].getSmOperStatus(), master ? MASTER : STANDBY);

            // The master's subnet: its nodes, links between them, partitions.
            std::set<std::string> nodes, fact_nodes;
            for (const NodeInfo& n : r.nodes)
                nodes.insert(n.getGuid());
            for (const auto& n : switchFacts(rigs, sw, "node"))
                fact_nodes.insert(n.at("guid"));
            EXPECT_EQ(nodes, fact_nodes);
            // A standby switch must serve an empty node table and the master a filled one. Without
            // this check, two empty sets would compare equal above even for a master.
            EXPECT_EQ(nodes.empty(), !master);
            // One link fact stands for two rows of the served table, so 3 facts need 6 rows. Only
            // the number is compared here; the loop below checks that both ends of a row are nodes
            // found in the node table.
            EXPECT_EQ(r.links.size(), 2 * switchFacts(rigs, sw, "link").size());
            for (const LinkInfo& l : r.links) {
                EXPECT_EQ(nodes.count(l.getLocalNodeGuid()), 1u) << l.getLocalNodeGuid();
                EXPECT_EQ(nodes.count(l.getRemoteNodeGuid()), 1u) << l.getRemoteNodeGuid();
            }
            // A partition becomes one string, its key, a space, then guid/port/type for each
            // member with commas between. The set ignores the order of partitions, but the members
            // must come in the same order as in the fact.
            std::set<std::string> partitions, fact_partitions;
            for (const smNetPartition& p : r.partitions) {
                std::string members;
                for (const partitionMember& m : p.getMembers())
                    members += (members.empty() ? "" : ",") + m.getGuid() + "/" + std::to_string(m.getPortNum()) + "/" +
                               std::to_string(m.getMemberType());
                partitions.insert(p.getPartitionKey() + " " + members);
            }
            for (const auto& p : switchFacts(rigs, sw, "partition"))
                fact_partitions.insert(p.at("key") + " " + p.at("members"));
            EXPECT_EQ(partitions, fact_partitions);
        }
    }));
}

// One net-snmp tool run against the switches.
qorntest::ProgramRun tool(const qorntest::SwitchRig& rigs, const std::vector<std::string>& args)
{
    // args[0] is the program name and must be present; the common options go between it and the
    // rest. With -t 2 and -r 1 the tool tries twice and waits 2 seconds each time, so a silent
    // agent costs about 4 seconds.
    std::vector<std::string> argv = {"/usr/bin/" + args[0], "-v2c", "-t", "2", "-r", "1"};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return qorntest::runProgram(argv, rigs.toolEnv());
}

TEST(SimulatedSwitches, SetsAreLoggedAndChangeLaterReads)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        const std::string sets = rigs.switchDir("sw1") + "/sets.log";
        // The last number is the ifIndex: 133 = 2 x 64 + 5, which is port 5 of slot 2. The column
        // is the standard ifAdminStatus, where 1 is up and 2 is down.
        const std::string admin = "1.3.6.1.2.1.2.2.1.7.133";

        // public is the read community, so this SET has to be refused before a data script sees
        // it; the empty log shows that it did not get that far.
        qorntest::ProgramRun r = tool(rigs, {"snmpset", "-c", "public", "127.0.0.11", admin, "i", "2"});
        EXPECT_NE(r.exitCode(), 0);
        EXPECT_TRUE(contains(r.err, "noAccess")) << r.err;
        EXPECT_EQ(qorntest::readFile(sets), "");

        r = tool(rigs, {"snmpset", "-c", "private", "127.0.0.11", admin, "i", "2"});
        ASSERT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(qorntest::readFile(sets), "SET ." + admin + " integer 2\n");
        EXPECT_EQ(tool(rigs, {"snmpget", "-c", "public", "-Ov", "127.0.0.11", admin}).out, "INTEGER: 2\n");

        // Several bindings of three data scripts: logged in binding order,
        // with their exact types and bytes.
        r = tool(rigs, {"snmpset", "-c", "private", "127.0.0.11", "1.3.6.1.3.117.1.15.2.2.0", "x", "7fff",
                        "1.3.6.1.4.1.6203.1.9.3.4.0", "i", "4", "1.3.6.1.4.1.6203.1.1.4.1.0", "s", "sw 1", admin, "i",
                        "1"});
        ASSERT_EQ(r.exitCode(), 0) << r.err;
        // The log grows over the whole test, so the first line is still the SET made above. It
        // names the type of each value: x 7fff is written as octet "7f ff", s as a quoted string
        // and i as an integer.
        EXPECT_EQ(qorntest::readFile(sets), "SET ." + admin + " integer 2\n"
                                             "SET .1.3.6.1.3.117.1.15.2.2.0 octet \"7f ff\"\n"
                                             "SET .1.3.6.1.4.1.6203.1.9.3.4.0 integer 4\n"
                                             "SET .1.3.6.1.4.1.6203.1.1.4.1.0 string \"sw 1\"\n"
                                             "SET ." + admin + " integer 1\n");
        // One get for four OIDs prints the values in the order asked, one to a line. The space
        // after 7F FF belongs to the way net-snmp prints hex strings.
        EXPECT_EQ(tool(rigs, {"snmpget", "-c", "public", "-Ov", "127.0.0.11", "1.3.6.1.3.117.1.15.2.2.0",
                              "1.3.6.1.4.1.6203.1.9.3.4.0", "1.3.6.1.4.1.6203.1.1.4.1.0", admin})
                      .out,
                  "Hex-STRING: 7F FF \nINTEGER: 4\nSTRING: \"sw 1\"\nINTEGER: 1\n");
        // A SET of the wrong type is refused.
        r = tool(rigs, {"snmpset", "-c", "private", "127.0.0.11", admin, "s", "up"});
        EXPECT_TRUE(contains(r.err, "wrongType")) << r.err;
    }));
}

TEST(SimulatedSwitches, WhatTheSetsOfTheDaemonChange)
{
    // The eight octets of a subnet prefix in decimal, as they stand in a table index: FE 80 00 00
    // 00 00 00 01. The SETs below pass the same prefix as the hex string FE80000000000001.
    const std::string prefix = "254.128.0.0.0.0.0.1";
    // A port's index is the prefix, the eight octets of the node GUID and the port number. Here
    // 0.5.173.0.0.0.11.1 is 0005AD0000000B01 (173 is AD, 11 is 0B), followed by port 5. The
    // counter reset writes that GUID and port, and then reads port 6 of the same node to show that
    // its 7005 is left alone.
    const std::string port5 = prefix + ".0.5.173.0.0.0.11.1.5";
    const std::string counters = "1.3.6.1.4.1.6203.1.17.1.2.1.";
    const std::string config = "1.3.6.1.4.1.6203.1.17.1.1.1.";
    // These scalars drive the partition table: 1 is the prefix, 2 the key, 3 the action, and 5 to
    // 7 the member's GUID, port and type. The cases use action 2 to create, 4 to add a member, 5
    // to drop it and 3 to remove the partition. In the table, column 5 is the byte length of the
    // member list in column 4. A member takes 10 bytes, 8 of GUID and one each for port and type,
    // so the length of partition 0.2 goes from 10 to 0 when its member is dropped.
    const std::string part = "1.3.6.1.3.117.1.15.2.";
    const std::string diag = "1.3.6.1.4.1.6203.1.9.3.";
    struct Step {
        // The triples of a step travel in one snmpset and so in one request, which lets an action
        // and the values it works on arrive together.
        std::vector<std::string> set;    // OID TYPE VALUE ...
        std::vector<std::string> read;   // snmpget OIDs, or "walk" and a root
        std::string expected;            // the values read (-Ov), or the walk's output (-Oqn)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"subnet-manager priority",
         {{{"1.3.6.1.3.117.1.1.1.1.3.254.128.0.0.0.0.0.0", "i", "7"},
           {"1.3.6.1.3.117.1.1.1.1.3.254.128.0.0.0.0.0.0"},
           "INTEGER: 7\n"}}},
        {"port width 255: every width supported",
         {{{"1.3.6.1.3.117.1.4.1.1.11." + port5, "i", "255"}, {"1.3.6.1.3.117.1.4.1.1.11." + port5}, "INTEGER: 3\n"}}},
        {"counter reset of one port",
         {{{config + "3." + prefix, "x", "0005AD0000000B01", config + "4." + prefix, "i", "5", config + "5." + prefix,
            "i", "2"},
           {counters + "5." + port5, counters + "17." + port5, counters + "5." + prefix + ".0.5.173.0.0.0.11.1.6"},
           "Counter32: 0\nCounter64: 0\nCounter32: 7005\n"}}},
        {"chassis identify",
         {{{diag + "1.0", "i", "5", diag + "3.0", "i", "2", diag + "5.0", "i", "1"}, {diag + "6.0"}, "INTEGER: 2\n"},
          {{diag + "5.0", "i", "2"}, {diag + "6.0"}, "INTEGER: 1\n"}}},
        {"trap receiver created and destroyed",
         {{{"1.3.6.1.4.1.6203.1.1.3.1.1.5.127.0.0.1", "i", "4", "1.3.6.1.4.1.6203.1.1.3.1.1.6.127.0.0.1", "i", "1"},
           {"walk", "1.3.6.1.4.1.6203.1.1.3"},
           ".1.3.6.1.4.1.6203.1.1.3.1.1.5.127.0.0.1 1\n.1.3.6.1.4.1.6203.1.1.3.1.1.6.127.0.0.1 1\n"},
          {{"1.3.6.1.4.1.6203.1.1.3.1.1.5.127.0.0.1", "i", "6"}, {"walk", "1.3.6.1.4.1.6203.1.1.3"}, ""}}},
        {"partition created, a member added and dropped, removed",
         {{{part + "1.0", "x", "FE80000000000001", part + "2.0", "x", "0002", part + "3.0", "i", "2"},
           {"walk", "1.3.6.1.3.117.1.15.1.1.4"},
           ".1.3.6.1.3.117.1.15.1.1.4." + prefix + ".0.1.1 \"02 00 AA 00 01 01 00 80 01 02 \"\n"
           ".1.3.6.1.3.117.1.15.1.1.4." + prefix + ".0.2.1 \"\"\n"
           ".1.3.6.1.3.117.1.15.1.1.4." + prefix + ".127.255.1 "},
          {{part + "2.0", "x", "0002", part + "1.0", "x", "FE80000000000001", part + "3.0", "i", "4", part + "5.0", "x",
            "0200AA0002010080", part + "6.0", "i", "1", part + "7.0", "i", "1"},
           {"walk", "1.3.6.1.3.117.1.15.1.1.5"},
           ".1.3.6.1.3.117.1.15.1.1.5." + prefix + ".0.1.1 10\n.1.3.6.1.3.117.1.15.1.1.5." + prefix +
               ".0.2.1 10\n.1.3.6.1.3.117.1.15.1.1.5." + prefix + ".127.255.1 30\n"},
          {{part + "3.0", "i", "5"}, {"walk", "1.3.6.1.3.117.1.15.1.1.5." + prefix + ".0.2"},
           ".1.3.6.1.3.117.1.15.1.1.5." + prefix + ".0.2.1 0\n"},
          {{part + "3.0", "i", "3"}, {"walk", "1.3.6.1.3.117.1.15.1.1.5." + prefix + ".0.2"}, ""}}},
        {"clock",
         {{{"1.3.6.1.4.1.6203.1.1.4.1.0", "s", "12/21/26", "1.3.6.1.4.1.6203.1.1.4.2.0", "s", "04:05:09"},
           {"1.3.6.1.4.1.6203.1.1.4.1.0", "1.3.6.1.4.1.6203.1.1.4.2.0"},
           "STRING: \"12/21/26\"\nSTRING: \"04:05:09\"\n"}}},
    };
    // Each case gets a namespace and switches of its own, so no SET leaks into the next case.
    // Within a case the steps share one switch and their order counts: the last two partition
    // steps send only an action and rely on the prefix, key and member set before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig;
            qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
            ASSERT_TRUE(rigs.ok()) << rigs.error();
            for (const Step& step : c.steps) {
                std::vector<std::string> set = {"snmpset", "-c", "private", "127.0.0.11"};
                set.insert(set.end(), step.set.begin(), step.set.end());
                const qorntest::ProgramRun r = tool(rigs, set);
                ASSERT_EQ(r.exitCode(), 0) << r.err;
                std::vector<std::string> read;
                // The word walk in first place selects the tool, so read must not be empty. A walk
                // is printed with -Oqn, which gives numeric OIDs and bare values, and a get with
                // -Ov, which gives the value with its type and no OID.
                if (step.read[0] == "walk")
                    read = {"snmpbulkwalk", "-c", "public", "-Oqn", "127.0.0.11", step.read[1]};
                else {
                    read = {"snmpget", "-c", "public", "-Ov", "127.0.0.11"};
                    read.insert(read.end(), step.read.begin(), step.read.end());
                }
                const qorntest::ProgramRun got = tool(rigs, read);
                // snmpbulkwalk prints a "No Such ..." line for a root with nothing under it, so an
                // empty expectation cannot be compared as text. It means that the subtree is gone.
                if (step.read[0] == "walk" && step.expected.empty()) {
                    EXPECT_TRUE(contains(got.out, "No Such ")) << got.out;
                } else {
                    // Only as much output as expected holds is compared. The first partition step
                    // uses this: its text stops after the OID of partition 127.255 and leaves that
                    // row's value open.
                    EXPECT_EQ(got.out.substr(0, step.expected.size()), step.expected) << got.out << got.err;
                }
            }
        }));
    }
}

TEST(SimulatedSwitches, FaultsComeAndGo)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        const std::string product = "1.3.6.1.4.1.6203.1.2.13.1.0";
        const std::string date = "1.3.6.1.4.1.6203.1.1.4.1.0";
        // A shorter wait than tool() gives: 0.3 seconds and no retry. The delayed answer then
        // comes too late, and a get that times out leaves just one request behind at the agent.
        auto get = [&](const std::string& oid) {
            return qorntest::runProgram({"/usr/bin/snmpget", "-v2c", "-c", "public", "-t", "0.3", "-r", "0", "-Ov",
                                         "127.0.0.11", oid},
                                        rigs.toolEnv());
        };
        EXPECT_EQ(get(product).out, "STRING: \"6193-270\"\n");

        ASSERT_TRUE(rigs.fault("sw1", "delay=1000"));
        EXPECT_TRUE(contains(get(product).err, "Timeout")) << get(product).out;
        ASSERT_TRUE(rigs.fault("sw1", "clear"));
        // The delayed answers still queued at the agent are drained first.
        qorntest::ProgramRun r;
        // The work is done in the condition: up to 50 gets, at most about 15 seconds in all, until
        // one brings the right value. If none does, r keeps the last run and the check below fails
        // with its output.
        for (int i = 0; i < 50 && (r = get(product)).out != "STRING: \"6193-270\"\n"; ++i) {
        }
        EXPECT_EQ(r.out, "STRING: \"6193-270\"\n");

        ASSERT_TRUE(rigs.fault("sw1", "missing=1.3.6.1.4.1.6203.1.2.13"));
        // The product OID lies under the subtree made missing. SNMP v2c returns this as a value
        // and not as an error, so the text is on standard output.
        EXPECT_EQ(get(product).out, "No Such Instance currently exists at this OID\n");
        ASSERT_TRUE(rigs.fault("sw1", "set-error=" + date + ":not-writable"));
        r = tool(rigs, {"snmpset", "-c", "private", "127.0.0.11", date, "s", "01/02/26"});
        EXPECT_TRUE(contains(r.err, "notWritable")) << r.err;
        // One clear has to lift both faults: the get below shows that the subtree is back, and the
        // snmpset that the date can be written again.
        ASSERT_TRUE(rigs.fault("sw1", "clear"));
        EXPECT_EQ(get(product).out, "STRING: \"6193-270\"\n");
        EXPECT_EQ(tool(rigs, {"snmpset", "-c", "private", "127.0.0.11", date, "s", "01/02/26"}).exitCode(), 0);

        // An unknown fault and a switch that is not in the fabric must each be reported as a
        // failure.
        EXPECT_FALSE(rigs.fault("sw1", "bogus"));
        EXPECT_FALSE(rigs.fault("sw9", "silent"));
    }));
}

TEST(SimulatedSwitches, TrapsAndInformsLeaveFromTheSwitchAddress)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
        ASSERT_TRUE(rigs.ok()) << rigs.error();
        // Both sockets are bound before anything is sent, because a UDP datagram that finds no
        // listener is lost. Port 162 is where a trap goes when no --to is given; the inform below
        // is directed to 1162.
        qorntest::UdpListener console("127.0.0.1", 162);
        qorntest::UdpListener other("127.0.0.1", 1162);
        ASSERT_TRUE(console.ok() && other.ok());

        // The notification is linkDown, with the ifIndex of port 133 as its one binding.
        qorntest::ProgramRun r = rigs.trap("sw1", {".1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.133", "i", "133"});
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        std::string bytes, sender;
        ASSERT_TRUE(console.receive(bytes, sender, 5000));
        EXPECT_EQ(sender, "127.0.0.11");
        // A v2c message (version 1), community public, an SNMPv2-Trap PDU.
        EXPECT_EQ(bytes.substr(2, 3), std::string("\x02\x01\x01", 3));
        // The community as it is encoded in the message: tag 04 for an octet string, length 6,
        // then the text, 8 bytes together. The tag looked for next, a7, marks an SNMPv2-Trap; an
        // inform carries a6 instead.
        EXPECT_TRUE(contains(bytes, std::string("\x04\x06public", 8)));
        EXPECT_TRUE(contains(bytes, "\xa7"));

        // No receiver answers the inform: it is sent, and the launcher says so.
        r = rigs.trap("sw2", {"--to", "127.0.0.1:1162", ".1.3.6.1.6.3.1.1.5.4"}, true);
        EXPECT_EQ(r.exitCode(), 1);
        ASSERT_TRUE(other.receive(bytes, sender, 5000));
        EXPECT_EQ(sender, "127.0.0.12");
        EXPECT_TRUE(contains(bytes, "\xa6"));
    }));
}

// Live (not zombie) processes whose process group is pgid.
std::set<pid_t> groupMembers(pid_t pgid)
{
    // Built from /proc at the moment of the call. If the directory cannot be opened the loop does
    // not run and the set is empty.
    std::set<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        const std::string stat = qorntest::readProcFile(std::string("/proc/") + e->d_name + "/stat");
        // The second field is the command name in brackets, which may itself hold spaces or
        // brackets, so the fields are counted from the last closing one. In "12 (a) b) S 1 12" the
        // text from paren + 2 is "S 1 12": state, parent and process group. Entries of /proc
        // without such a file have no bracket and are skipped.
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream in(stat.substr(paren + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        in >> state >> ppid >> pgrp;
        // A zombie has ended but keeps its entry until its parent reaps it, so it is left out;
        // otherwise a group that was just stopped could still look alive. The name is turned into
        // a number only after the group matches, which keeps entries such as self away from stol
        // while pgid is not the caller's own group.
        if (state != "Z" && pgrp == pgid)
            out.insert(static_cast<pid_t>(std::stol(e->d_name)));
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

TEST(SimulatedSwitches, LauncherLifeCycle)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        const char* home = std::getenv("HOME");
        const std::string user_dir = std::string(home != nullptr ? home : "/root") + "/.snmp";
        // net-snmp keeps persistent files in these two directories. The snapshots are taken after
        // Rig has set up the library and before the launcher runs, so a difference at the end
        // comes from the switches or the tools.
        const std::map<std::string, long> before = qorntest::treeMtimes("/var/lib/snmp"),
                                          user_before = qorntest::treeMtimes(user_dir);
        {
            // The inner block ends this rig's life before the directories are compared, so its
            // teardown is covered too.
            qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), qorntest::sampleFabric());
            ASSERT_TRUE(rigs.ok()) << rigs.error();
            ASSERT_EQ(rigs.pids().size(), 2u);
            // Copied out because the process groups are looked up again after the switches are
            // down.
            const pid_t sw1 = rigs.pids().at("sw1"), sw2 = rigs.pids().at("sw2");
            EXPECT_EQ(rigs.upRun().out, "switch sw1 ip=127.0.0.11 pid=" + std::to_string(sw1) +
                                            "\nswitch sw2 ip=127.0.0.12 pid=" + std::to_string(sw2) + "\nready 2\n");
            // snmpd and its three data scripts in a group of their own.
            const std::set<pid_t> group1 = groupMembers(sw1), group2 = groupMembers(sw2);
            EXPECT_EQ(group1.size(), 4u);
            EXPECT_EQ(group2.size(), 4u);
            EXPECT_EQ(tool(rigs, {"snmpget", "-c", "public", "-Ov", "127.0.0.12", "1.3.6.1.2.1.1.5.0"}).out,
                      "STRING: \"sw2\"\n");

            // A second up over running switches is refused.
            EXPECT_EQ(rigs.launcher({"up", qorntest::sampleFabric(), "--dir", rigs.dir()}).exitCode(), 1);
            // Stopped whatever their state: one of them stopped by a fault.
            ASSERT_TRUE(rigs.fault("sw1", "silent"));
            const qorntest::ProgramRun down = rigs.down();
            EXPECT_EQ(down.out, "down 2\n");
            // The whole group has to be gone, the data scripts as well as snmpd itself.
            EXPECT_TRUE(groupMembers(sw1).empty());
            EXPECT_TRUE(groupMembers(sw2).empty());
            EXPECT_FALSE(qorntest::fileExists(rigs.dir() + "/pids"));
        }
        EXPECT_EQ(qorntest::treeMtimes("/var/lib/snmp"), before);
        EXPECT_EQ(qorntest::treeMtimes(user_dir), user_before);

        // A bad fabric line: the launcher says where, and starts nothing.
        const std::string bad = rig.mib("bad.fabric", "switch name=x ip=127.0.0.51\nchip switch=x slot=0 ports=4\n");
        qorntest::SwitchRig refused(QORN_SOURCE_DIR, QORN_BINARY_DIR, rig.root.path(), bad);
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.upRun().exitCode(), 2);
        // The message names the file and the line, here the second. The switch on the first line
        // is well formed, yet it must not be started either, which the absent pids file confirms.
        EXPECT_TRUE(contains(refused.upRun().err, bad + ":2: slot must be 1 to 31\n")) << refused.upRun().err;
        EXPECT_TRUE(contains(refused.upRun().err, "nothing started")) << refused.upRun().err;
        EXPECT_FALSE(qorntest::fileExists(refused.dir() + "/pids"));
    }));
}

TEST(SimulatedSwitches, LauncherRefusesTheHostNetwork)
{
    // This test leaves out runInNetns on purpose: the launcher has to notice the host's namespace
    // by itself, before any snmpd runs.
    qorntest::ScratchRoot root;
    qorntest::SwitchRig rigs(QORN_SOURCE_DIR, QORN_BINARY_DIR, root.path(), qorntest::sampleFabric());
    EXPECT_FALSE(rigs.ok());
    EXPECT_EQ(rigs.upRun().exitCode(), 2);
    EXPECT_EQ(rigs.upRun().err, "switches.py: refusing to start snmpd in the host's network namespace (use unshare -n)\n");
    EXPECT_FALSE(qorntest::fileExists(rigs.dir() + "/pids"));
}

} // namespace
