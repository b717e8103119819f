// Operator commands that fail or are refused: a switch that rejects the SET
// or does not answer, a session that could not open, IO_ADMIN location codes
// that name no interface, and payloads cut short. Each gets its reply code,
// and a refused request sends nothing to the switch.

#include "qornsmd_commands_rig.h"

#include "FdCapture.h"
#include "Netns.h"
#include "QorndRc.h"
#include "UdpListener.h"
#include "snmp/Session.h"

#include <gtest/gtest.h>

namespace {

using namespace cmdtest;

// A complete READ_STATISTICS or RESET_STATISTICS payload: "loc", "3", GUID and PFX, each ended by
// a zero byte. GUID and PFX are defined earlier in this translation unit, so they are initialised
// before this string is built from them.
const std::string STATS = stats("3");

// Reads the result code from the last four bytes, so it works whatever length of request the reply
// echoes. A payload under four bytes gives 0, which is not CMD_FAILED, so the comparison in
// expectAllFail still fails.
int32_t lastResult(const NmMsg& m)
{
    const std::string p = m.getPayload();
    return p.size() >= 4 ? wire::getI32le(p.data() + p.size() - 4) : 0;
}


// nmReply returns everything after the four code bytes, so these texts must match to the last
// character, with no trailing zero byte.
const std::string READ_FAILED = "READ_STATISTICS failed at switch";
const std::string RESET_FAILED = "RESET_STATISTICS failed at switch";

// The requests whose failures the mapping table covers, and what each
// answers when its operation failed.
void expectAllFail(Rig& rig, int read_code, int reset_code)
{
    // Rig::run takes its replies off the out queue, so each size check below counts the answers to
    // one request. A failed ASSERT leaves this helper but not the test that called it.
    const Done admin = rig.run(IO_ADMIN, z(LOC) + "\x01");
    ASSERT_EQ(admin.replies.size(), 1u);
    EXPECT_EQ(admin.replies[0].getPayload(), z(LOC) + "\x01" + i32(CMD_FAILED));
    // One payload serves both requests: IO_IDENTIFY is complete with a single state byte, while
    // IO_CHANGE_SM_PRIORTY needs all four bytes of the number.
    for (int sub : {IO_IDENTIFY, IO_CHANGE_SM_PRIORTY}) {
        SCOPED_TRACE(sub);
        const Done r = rig.run(sub, z(LOC) + i32(1));
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_EQ(lastResult(r.replies[0]), CMD_FAILED);
    }
    // A failed time request ends at the result code. A successful one adds the time text and a
    // zero byte, so comparing the whole payload also proves that no time is reported.
    const Done sync = rig.run(IO_SYNC_TIME, z(LOC));
    ASSERT_EQ(sync.replies.size(), 1u);
    EXPECT_EQ(sync.replies[0].getPayload(), z(LOC) + i32(CMD_FAILED));
    // This reply has no result code. On success "U6193.120.SN1" follows the echoed payload; on
    // failure nothing but "U." does.
    const Done name = rig.run(IO_GET_PRODUCTNAME_SERIAL, "q");
    ASSERT_EQ(name.replies.size(), 1u);
    EXPECT_EQ(name.replies[0].getPayload(), "qU.");
    // The two statistics requests answer with a code and a text instead of echoing the payload.
    // Their codes come from the caller because the reset tells a timeout from an unopened session,
    // while the read gives BAD_RESP_OR_TIMEOUT for both.
    const Done read = rig.run(READ_STATISTICS, STATS);
    ASSERT_EQ(read.replies.size(), 1u);
    EXPECT_EQ(nmReply(read.replies[0]), std::make_pair(read_code, READ_FAILED));
    const Done reset = rig.run(RESET_STATISTICS, STATS);
    ASSERT_EQ(reset.replies.size(), 1u);
    EXPECT_EQ(nmReply(reset.replies[0]), std::make_pair(reset_code, RESET_FAILED));
}

TEST(CommandFailures, RejectedSilentAndUnopenedSessionsMapToTheirReplies)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();

        // Rejected: -35 from the exchange, the failed object on standard error.
        ASSERT_TRUE(rig.sw.fault("sw1", "set-error=.1.3.6.1.2.1.2.2.1.7:not-writable"));
        {
            // The address is set before openSession. This session is used directly so that the raw
            // return codes can be checked, which the command replies reduce to CMD_FAILED.
            Session s(rig.d->nm_trace, "TEST");
            s.setDevIp("127.0.0.11");
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            // The capture must be in place before the SET, since the failed object is written to
            // descriptor 2 during the call.
            qorntest::FdCapture err(2);
            // Interface 199 is slot 3, port 7 of LOC: 3 * 64 + 7.
            EXPECT_EQ(s.administrate(199, true), ERR_SNMP_PKT_UNKNOWN_REASON);
            EXPECT_NE(err.text().find("2.2.1.7.199"), std::string::npos) << err.text();
            // A non-hex 'x' value: every binding tried, nothing sent.
            const size_t before = rig.sets().size();
            const long sent = s.requestsSent();
            // First the prefix is bad in its last digit, then the prefix is good and the GUID has
            // "zz" as its third octet. The session's own request count and the switch's SET log
            // must both stay unchanged.
            EXPECT_EQ(s.actionOnSwPartition(2, "8001", "FE8000000000000x"), ERR_SNMP_ADD_VAR);
            EXPECT_EQ(s.actionHcaToPartition(4, "8001", "FE80000000000000", "00:05:zz:00:00:01:02:03", 5),
                      ERR_SNMP_ADD_VAR);
            EXPECT_EQ(s.requestsSent(), sent);
            EXPECT_EQ(rig.sets().size(), before);
        }
        // The fault is still set, so the same rejection now passes through the command path, where
        // -35 becomes CMD_FAILED in the reply.
        const Done rejected = rig.run(IO_ADMIN, z(LOC) + "\x01");
        ASSERT_EQ(rejected.replies.size(), 1u);
        EXPECT_EQ(rejected.replies[0].getPayload(), z(LOC) + "\x01" + i32(CMD_FAILED));
        // The reset writes to a different table from IO_ADMIN, so it needs a fault on its own OID.
        // Its reply carries the specific code SNMP_SYNC_RESP_ERR_2, not CMD_FAILED.
        ASSERT_TRUE(rig.sw.fault("sw1", "set-error=.1.3.6.1.4.1.6203.1.17.1.1:not-writable"));
        const Done reset = rig.run(RESET_STATISTICS, STATS);
        ASSERT_EQ(reset.replies.size(), 1u);
        EXPECT_EQ(nmReply(reset.replies[0]), std::make_pair(SNMP_SYNC_RESP_ERR_2, RESET_FAILED));
        // Rejections are cleared first so that the next failures come from silence alone.
        ASSERT_TRUE(rig.sw.fault("sw1", "clear"));

        // Silent: -36 for each SET, -30 for the read, -26 for the reset.
        ASSERT_TRUE(rig.sw.fault("sw1", "silent"));
        expectAllFail(rig, BAD_RESP_OR_TIMEOUT, SNMP_SYNC_RESP_ERR_TO);
        ASSERT_TRUE(rig.sw.fault("sw1", "resume"));

        // No open session: -34 everywhere, nothing sent.
        Session none(rig.d->nm_trace, "TEST");
        EXPECT_EQ(none.changeSMPriority(3), SESSION_NOT_OPENNED);
        EXPECT_EQ(none.nameSw("x"), SESSION_NOT_OPENNED);
        EXPECT_EQ(none.administrate(199, false), SESSION_NOT_OPENNED);
        EXPECT_EQ(none.identifyChassis(true), SESSION_NOT_OPENNED);
        EXPECT_EQ(none.setPortWidth("FE80000000000000", GUID, 5, 4), SESSION_NOT_OPENNED);
        EXPECT_EQ(none.actionOnSwPartition(2, "8001", "FE80000000000000"), SESSION_NOT_OPENNED);
        // syncTime returns the time text it set, so its failure shows as an empty string instead
        // of a code.
        EXPECT_EQ(none.syncTime(), "");
        EXPECT_EQ(none.resetStatistics("l", "3", GUID, PFX), SESSION_NOT_OPENNED);
        EXPECT_EQ(none.requestsSent(), 0);
    }));
}

TEST(CommandFailures, WithoutAWriteCommunityNoSessionOpensAndNothingIsSent)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        // The rig's default settings without the write_community line.
        Rig rig("read_community=public\ntimeout_ms=300\nretries=0\n");
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        // Taken as a baseline because the GET log may already hold lines from the rig's start. The
        // SET log is expected to be empty outright.
        const size_t gets = rig.gets().size();
        // The read community is configured, yet the product name and statistics reads must fail as
        // well: without a write community they send no GET either.
        expectAllFail(rig, BAD_RESP_OR_TIMEOUT, SESSION_NOT_OPENNED);
        EXPECT_TRUE(rig.d.has("Errr openSession, ip-addr=127.0.0.11, rc=-1."));
        EXPECT_EQ(rig.gets().size(), gets);
        EXPECT_TRUE(rig.sets().empty());
    }));
}

TEST(CommandFailures, AdminLocationsThatNameNoInterfaceAreDeniedUnsent)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        // The interface number is slot * 64 + port, so a port must lie in 0 to 63. C3-T64 would
        // give 256, which is also C4-T0, and is refused instead of reaching another slot's port.
        // C-1-T5 would give -59. A missing slot or port has its own code; negative, non-numeric,
        // empty or too large values share INTERFACE_NUM_NOT_FOUND.
        const std::vector<std::pair<std::string, int>> rows = {
            {"U6193.120.SN1-P1-T7", SLOT_ID_NOT_FOUND},
            {"U6193.120.SN1-P1-C3", PORT_INDEX_NOT_FOUND},
            {"U6193.120.SN1-P1-C-1-T5", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C3-T64", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C3-T70", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C-2-T5", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-CX-T5", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C3-T", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C3-T-1", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C99999999999-T1", INTERFACE_NUM_NOT_FOUND},
            {"U6193.120.SN1-P1-C33554432-T0", INTERFACE_NUM_NOT_FOUND}, // 2^31 / 64
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.first);
            const std::string payload = z(row.first) + "\x01";
            const Done r = rig.run(IO_ADMIN, payload);
            ASSERT_EQ(r.replies.size(), 1u);
            EXPECT_EQ(r.replies[0].getCommand(), DEV_REPLY);
            // The denial echoes the request unchanged and appends the specific code, not the
            // general CMD_FAILED.
            EXPECT_EQ(r.replies[0].getPayload(), payload + i32(row.second));
            EXPECT_TRUE(r.sets.empty());
            EXPECT_FALSE(r.removed_by_cmd); // the worker removes it
            EXPECT_EQ(r.in_left, 0);
        }
        // One trace for each of the three denial codes, in the order slot, port, interface.
        EXPECT_TRUE(rig.d.has("IO_ADMIN: no slot_id in location-code=U6193.120.SN1-P1-T7. deny request rc=-32."));
        EXPECT_TRUE(rig.d.has("IO_ADMIN: no port_num in location-code=U6193.120.SN1-P1-C3. deny request rc=-17."));
        EXPECT_TRUE(
            rig.d.has("IO_ADMIN: no interface_num in location-code=U6193.120.SN1-P1-C3-T70. deny request rc=-33."));
        // The largest interface that fits is still sent: the switch, which
        // has no such interface, refuses it (-13), where a denial says -33.
        const std::string big = z("U6193.120.SN1-P1-C33554431-T63") + "\x01";
        // 33554431 * 64 + 63 is 2147483647, the largest signed 32-bit value. One slot higher, even
        // with port 0, gives 2147483648 and is denied in the table above.
        const Done r = rig.run(IO_ADMIN, big);
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_EQ(r.replies[0].getPayload(), big + i32(CMD_FAILED));
        // The trace keeps the -35 from the exchange, which shows that the request reached the
        // switch before its reply was reduced to CMD_FAILED.
        EXPECT_TRUE(rig.d.has("Qornsmd::postProcessCmd: rc from cmd=-35 on dev_id=10005"));
    }));
}

TEST(CommandFailures, CutPayloadsAreDeniedWithoutTouchingTheSwitch)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        NmMsg built;
        // The builder takes a single number, the width 4, and so gives a port-width request that
        // ends before the port number. It is sent further down.
        built.msgSetPortWidth(SRC, LOC, GUID, 4);
        struct Row {
            int sub;
            std::string whole;
        };
        // Each row is a request that would be accepted whole. The assign form of IO_SW_PARTITION
        // has more fields than create, so both are cut.
        const std::vector<Row> rows = {
            {IO_ADMIN, z(LOC) + "\x01"},
            {IO_IDENTIFY, z(LOC) + "\x01"},
            {IO_SW_PARTITION, z("create") + z("2") + z("8001")},
            {IO_SW_PARTITION, z("assign") + z("2") + z("8001") + z("00:02:c9:00:00:00:00:01") + z(GUID) + i32(5)},
            {IO_CHANGE_SM_PRIORTY, z(LOC) + i32(15)},
            {IO_NAME_SW, z(LOC) + z("core")},
            {IO_SYNC_TIME, z(LOC)},
            {IO_SET_PORT_WIDTH, z(LOC) + z(GUID) + i32(4) + i32(5)},
            {READ_STATISTICS, STATS},
            {RESET_STATISTICS, STATS},
        };
        const size_t gets0 = rig.gets().size();
        int denied = 0;
        for (const Row& row : rows) {
            // Sends each proper prefix, from the empty payload to one byte short. The longest
            // prefix of IO_SYNC_TIME lacks just the zero byte after the location, so a text
            // without its terminator must be refused too. IO_IDENTIFY, unlike IO_ADMIN, is not
            // allowed to omit its state byte.
            for (size_t n = 0; n < row.whole.size(); ++n) {
                // IO_ADMIN without its state byte is a whole request (down).
                if (row.sub == IO_ADMIN && n == row.whole.size() - 1)
                    continue;
                const std::string cut = row.whole.substr(0, n);
                SCOPED_TRACE(std::to_string(row.sub) + " cut to " + std::to_string(n));
                const Done r = rig.run(row.sub, cut);
                ASSERT_EQ(r.replies.size(), 1u);
                // Both statistics requests give CMD_FAILED for a cut payload, so here the read
                // differs from its own timeout code.
                if (row.sub == READ_STATISTICS || row.sub == RESET_STATISTICS)
                    EXPECT_EQ(nmReply(r.replies[0]),
                              std::make_pair(CMD_FAILED, row.sub == READ_STATISTICS ? READ_FAILED : RESET_FAILED));
                else
                    EXPECT_EQ(r.replies[0].getPayload(), cut + i32(CMD_FAILED));
                EXPECT_TRUE(r.sets.empty());
                EXPECT_EQ(r.in_left, 0);
                ++denied;
            }
        }
        // Whole-looking requests that still lack a field: the builder's
        // port-width request (no port number), a name with nothing after the
        // location, three statistics texts, an unknown partition word.
        const std::vector<std::pair<int, std::string>> more = {
            {IO_SET_PORT_WIDTH, built.getPayload()},
            {IO_NAME_SW, z(LOC)},
            {READ_STATISTICS, z("loc") + z("3") + z(GUID)},
            {IO_SW_PARTITION, z("rename") + z("2") + z("8001")},
        };
        // A missing name is not an empty one: a location followed by a lone zero byte is a valid
        // request that clears the name, while the location alone is denied.
        for (const auto& m : more) {
            SCOPED_TRACE(m.first);
            const Done r = rig.run(m.first, m.second);
            ASSERT_EQ(r.replies.size(), 1u);
            if (m.first == READ_STATISTICS)
                EXPECT_EQ(nmReply(r.replies[0]), std::make_pair(CMD_FAILED, READ_FAILED));
            else
                EXPECT_EQ(r.replies[0].getPayload(), m.second + i32(CMD_FAILED));
            EXPECT_TRUE(r.sets.empty());
        }
        // The rows give 368 cuts in all, so this loose floor catches a loop that ran over little
        // or nothing.
        EXPECT_GT(denied, 100);
        EXPECT_EQ(rig.gets().size(), gets0);
        // A denial must not leave the switch locked: a held record would carry the request's
        // sequence, 501 here, instead of SEQ_EMPTY.
        EXPECT_EQ(smdtest::A::records(*rig.d).at(DEV).getNmSequence(), DevMap::SEQ_EMPTY);

        // The next request is served.
        const Done next = rig.run(IO_ADMIN, z(LOC) + "\x01");
        EXPECT_EQ(next.sets, std::vector<std::string>{".1.3.6.1.2.1.2.2.1.7.199 integer 1"});
    }));
}

} // namespace
