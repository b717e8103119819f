// Operator commands against a simulated switch: what each request sets on
// the switch (the data script's SET log, binding by binding), the reply it
// gets, the failures and denials, and the switch lock and reply step.

#include "qornsmd_commands_rig.h"

#include "FakeClock.h"
#include "Netns.h"
#include "QorndRc.h"
#include "TimeZone.h"
#include "UdpListener.h"
#include "snmp/Session.h"

#include <gtest/gtest.h>

namespace {

using namespace cmdtest;

// Common front of the partition bindings' OIDs. It ends in a dot so that a column and instance
// such as "3.0" can be appended directly.
const std::string PC = ".1.3.6.1.3.117.1.15.2.";

// Payloads hold zero bytes and binary numbers, so they are compared as hex to keep a mismatch
// readable. The loop variable must be unsigned: with a signed char, a byte such as 0xff would
// shift to a negative index into the digit table.
std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Builds an IO_SW_PARTITION payload. The member fields, needed by "assign" and "drop", are two
// GUID texts and a port number. The second GUID and the 5 are what the expected bindings 5.0 and
// 6.0 show.
std::string partition(const std::string& word, const std::string& key, bool member = false)
{
    std::string p = z(word) + z("2") + z(key);
    if (member)
        p += z("00:02:c9:00:00:00:00:01") + z(GUID) + i32(5);
    return p;
}

// The reply keeps the request's sub-command, sequence, source and destination; the command and the
// destination state change. EXPECT is used throughout so that one mismatch does not hide the
// others.
void expectReply(const NmMsg& r, int sub, int seq, const std::string& payload)
{
    EXPECT_EQ(r.getCommand(), DEV_REPLY);
    EXPECT_EQ(r.getDestinationState(), REPLY);
    EXPECT_EQ(r.getSubCommand(), sub);
    EXPECT_EQ(r.getSequence(), seq);
    EXPECT_EQ(r.getSourceId(), SRC);
    EXPECT_EQ(r.getDestination(), DEV);
    EXPECT_EQ(hex(r.getPayload()), hex(payload));
}

TEST(Commands, EachOperationSetsItsBindingsInOrderAndAnswers)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        struct Row {
            const char* what;
            int sub;
            std::string payload;
            std::vector<std::string> sets;
            std::string reply; // after the request payload
        };
        const std::string ok = i32(0);
        // LOC is slot 3, port 7, which gives interface 3 * 64 + 7 = 199. The value is 1 for up and
        // 2 for down, and a request without a state byte counts as down.
        const std::string ADMIN = ".1.3.6.1.2.1.2.2.1.7.199 integer ";
        const std::string DIAG = ".1.3.6.1.4.1.6203.1.9.3.";
        // The row is chosen by the subnet prefix, written as eight decimal sub-identifiers: fe
        // becomes 254 and 80 becomes 128.
        const std::string SMP = ".1.3.6.1.3.117.1.1.1.1.3.254.128.0.0.0.0.0.0 integer ";
        const std::string PFXO = PC + "1.0 octet \"fe 80 00 00 00 00 00 00\"";
        // The instance is the eight prefix octets, the eight GUID octets (AD is 173) and port 5.
        // The value is 255 whether the request asks for width 4 or width 1.
        const std::string WIDTH = ".1.3.6.1.3.117.1.4.1.1.11.254.128.0.0.0.0.0.0.0.5.173.0.0.1.2.3.5 integer 255";
        // The top bit of a partition key is split off: 8001 is sent as 00 01 with 1 in column 7,
        // 7fff as 7f ff with 2, and ffff as 7f ff with 1. Create and remove send the prefix before
        // the key and have no column 7; assign and drop send the key first. Column 3 tells the
        // four actions apart, as 2 to 5.
        const std::vector<Row> rows = {
            {"admin up", IO_ADMIN, z(LOC) + "\x01", {ADMIN + "1"}, ok},
            {"admin down", IO_ADMIN, z(LOC) + std::string(1, '\0'), {ADMIN + "2"}, ok},
            {"admin, no state byte", IO_ADMIN, z(LOC), {ADMIN + "2"}, ok},
            {"identify on", IO_IDENTIFY, z(LOC) + "\x01",
             {DIAG + "1.0 integer 5", DIAG + "3.0 integer 2", DIAG + "5.0 integer 1"}, ok},
            {"identify off", IO_IDENTIFY, z(LOC) + std::string(1, '\0'),
             {DIAG + "1.0 integer 5", DIAG + "3.0 integer 2", DIAG + "5.0 integer 2"}, ok},
            {"priority 15", IO_CHANGE_SM_PRIORTY, z(LOC) + i32(15), {SMP + "15"}, ok},
            {"priority -1", IO_CHANGE_SM_PRIORTY, z(LOC) + i32(-1), {SMP + "-1"}, ok},
            {"partition create", IO_SW_PARTITION, partition("create", "8001"),
             {PFXO, PC + "2.0 octet \"00 01\"", PC + "3.0 integer 2"}, ok},
            {"partition remove", IO_SW_PARTITION, partition("remove", "8001"),
             {PFXO, PC + "2.0 octet \"00 01\"", PC + "3.0 integer 3"}, ok},
            {"partition assign", IO_SW_PARTITION, partition("assign", "8001", true),
             {PC + "2.0 octet \"00 01\"", PFXO, PC + "3.0 integer 4", PC + "5.0 octet \"00 05 ad 00 00 01 02 03\"",
              PC + "6.0 integer 5", PC + "7.0 integer 1"},
             ok},
            {"assign key 7fff", IO_SW_PARTITION, partition("assign", "7fff", true),
             {PC + "2.0 octet \"7f ff\"", PFXO, PC + "3.0 integer 4", PC + "5.0 octet \"00 05 ad 00 00 01 02 03\"",
              PC + "6.0 integer 5", PC + "7.0 integer 2"},
             ok},
            {"drop key ffff", IO_SW_PARTITION, partition("drop", "ff:ff", true),
             {PC + "2.0 octet \"7f ff\"", PFXO, PC + "3.0 integer 5", PC + "5.0 octet \"00 05 ad 00 00 01 02 03\"",
              PC + "6.0 integer 5", PC + "7.0 integer 1"},
             ok},
            {"port width 4", IO_SET_PORT_WIDTH, z(LOC) + z(GUID) + i32(4) + i32(5), {WIDTH}, ok},
            {"port width 1, GUID without colons", IO_SET_PORT_WIDTH, z(LOC) + z("0005AD0000010203") + i32(1) + i32(5),
             {WIDTH}, ok},
            {"product name and serial", IO_GET_PRODUCTNAME_SERIAL, "anything", {}, "U6193.120.SN1"},
            {"set diagnostics mode", SET_DIAGNOSTICS_MODE, z(LOC) + "\x01", {}, ""},
            {"get diagnostics mode", GET_DIAGNOSTICS_MODE, z(LOC), {}, ""},
        };
        int seq = 700;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // The sequence is raised before use, so the first request is 701 and each reply can be
            // matched to its own row.
            const Done r = rig.run(row.sub, row.payload, ++seq);
            // Comparing the whole list checks order and count as well as values. The rows with an
            // empty list must set nothing.
            EXPECT_EQ(r.sets, row.sets);
            ASSERT_EQ(r.replies.size(), 1u);
            // The diagnostics requests do not echo their payload: they answer with five zero
            // bytes, a result of 0 and one more byte.
            if (row.sub == SET_DIAGNOSTICS_MODE || row.sub == GET_DIAGNOSTICS_MODE)
                expectReply(r.replies[0], row.sub, seq, i32(0) + std::string(1, '\0'));
            else
                expectReply(r.replies[0], row.sub, seq, row.payload + row.reply);
            EXPECT_EQ(r.in_left, 0);
        }
        // No row may leave the switch locked.
        EXPECT_EQ(smdtest::A::records(*rig.d).at(DEV).getNmSequence(), DevMap::SEQ_EMPTY);

        // sysName is the agent's own object, outside the data script's log:
        // read back what was set, blanks and all, and the empty name.
        for (const std::string& name : {std::string("core sw 1"), std::string()}) {
            SCOPED_TRACE("name \"" + name + "\"");
            // The empty name goes with the location "loc", so IO_NAME_SW must succeed even when
            // the location names no slot or port.
            const std::string payload = z(name.empty() ? "loc" : LOC) + z(name);
            const Done r = rig.run(IO_NAME_SW, payload, ++seq);
            ASSERT_EQ(r.replies.size(), 1u);
            expectReply(r.replies[0], IO_NAME_SW, seq, payload + ok);
            // Reads the name back with a separate program and the read community, so the check
            // does not rest on the session code under test. It needs snmpget installed at this
            // path.
            const qorntest::ProgramRun get = qorntest::runProgram(
                {"/usr/bin/snmpget", "-v2c", "-Ovq", "-c", "public", "127.0.0.11", "1.3.6.1.2.1.1.5.0"},
                rig.sw.toolEnv());
            ASSERT_EQ(get.exitCode(), 0) << get.err;
            // snmpget prints the string in quotes with a newline, so an empty name comes out as
            // two quotes.
            EXPECT_EQ(get.out, name.empty() ? "\"\"\n" : "\"" + name + "\"\n");
        }
    }));
}

TEST(Commands, SyncTimeSetsTheLocalDateAndTimeOfOneReading)
{
    // The switch is given local time, so the zone is pinned to make the expected texts the same on
    // every machine.
    qorntest::ScopedTimeZone utc("UTC");
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        qorntest::ScopedFakeClock clock(timeval{1797825909, 0}); // 2026-12-21 04:05:09 UTC
        {
            Session s(rig.d->nm_trace, "TEST");
            s.setDevIp("127.0.0.11");
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            // The session returns the date and time it set, joined by a colon.
            EXPECT_EQ(s.syncTime(), "12/21/26:04:05:09");
        }
        const std::string D = ".1.3.6.1.4.1.6203.1.1.4.";
        const std::vector<std::string> sets = rig.sets();
        // Without this check, size() - 2 would wrap around on a shorter log.
        ASSERT_GE(sets.size(), 2u);
        // These are raw log lines and still start with "SET ", which Rig::run strips from the
        // lists it returns.
        EXPECT_EQ(sets[sets.size() - 2], "SET " + D + "1.0 string \"12/21/26\"");
        EXPECT_EQ(sets.back(), "SET " + D + "2.0 string \"04:05:09\"");

        // One second later, so a time kept from the first call would show up as 04:05:09.
        clock.set(timeval{1797825910, 0});
        const Done r = rig.run(IO_SYNC_TIME, z(LOC), 41);
        EXPECT_EQ(r.sets, (std::vector<std::string>{D + "1.0 string \"12/21/26\"", D + "2.0 string \"04:05:10\""}));
        ASSERT_EQ(r.replies.size(), 1u);
        // The reply repeats the time that was sent to the switch, after the result and ended by a
        // zero byte.
        expectReply(r.replies[0], IO_SYNC_TIME, 41, z(LOC) + i32(0) + z("12/21/26:04:05:10"));
    }));
}

} // namespace
