// Port statistics through the command path, against the simulated switch's
// counter table: the counter identifiers, 64-bit data counters, a missing
// counter, the reset row, refused index texts, a silent endpoint, and the
// reset time that only a reset that happened leaves; then the switch lock
// and the common reply step.

#include "qornsmd_commands_rig.h"

#include "FakeClock.h"
#include "Netns.h"
#include "QorndRc.h"
#include "TimeZone.h"
#include "UdpListener.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace cmdtest;

const std::string ROW = "254.128.0.0.0.0.0.0.0.5.173.0.0.1.2.3.";


// The counter text of a successful read (after the result and device id).
std::string counterText(const Done& r)
{
    if (r.replies.size() != 1 || r.replies[0].getCommand() != DEV_REPLY)
        return "no DEV_REPLY";
    const std::string p = r.replies[0].getPayload();
    if (p.size() < 8 || p.substr(0, 4) != i32(0) || p.substr(4, 4) != i32(DEV))
        return "bad head";
    return p.substr(8);
}

bool endsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(CommandStatistics, ReadResetAndTheResetTime)
{
    qorntest::ScopedTimeZone utc("UTC");
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        qorntest::ScopedFakeClock clock(timeval{1797825909, 0});

        // Sixteen GETs of 30 sub-identifiers each; 2^32 + 5 kept whole.
        const size_t g0 = rig.gets().size();
        const Done read = rig.run(READ_STATISTICS, stats("3"));
        EXPECT_EQ(read.gets, 16u);
        const std::vector<std::string> gets = rig.gets();
        ASSERT_GE(gets.size(), g0 + 16);
        EXPECT_EQ(gets[g0], "GET .1.3.6.1.4.1.6203.1.17.1.2.1.5." + ROW + "3");
        EXPECT_EQ(gets[g0 + 15], "GET .1.3.6.1.4.1.6203.1.17.1.2.1.20." + ROW + "3");
        const std::string text = counterText(read);
        EXPECT_NE(text.find("PTDA 0x0000000100000005 PRDA 0x0000000100000005"), std::string::npos) << text;
        EXPECT_TRUE(endsWith(text, "\"No Reset Done\"")) << text;

        // Port "12" is read in decimal (the chip has 8 ports: no such row).
        const Done twelve = rig.run(READ_STATISTICS, stats("12"));
        EXPECT_EQ(nmReply(twelve.replies.at(0)), std::make_pair(BAD_RESP_OR_TIMEOUT,
                                                                std::string("READ_STATISTICS failed at switch")));
        EXPECT_TRUE(endsWith(rig.gets()[g0 + 16], ROW + "12"));

        // A failed reset stores nothing.
        ASSERT_TRUE(rig.sw.fault("sw1", "set-error=.1.3.6.1.4.1.6203.1.17.1.1:not-writable"));
        const Done failed = rig.run(RESET_STATISTICS, stats("3"));
        EXPECT_EQ(nmReply(failed.replies.at(0)),
                  std::make_pair(SNMP_SYNC_RESP_ERR_2, std::string("RESET_STATISTICS failed at switch")));
        EXPECT_TRUE(endsWith(counterText(rig.run(READ_STATISTICS, stats("3"))), "\"No Reset Done\""));
        ASSERT_TRUE(rig.sw.fault("sw1", "clear"));

        // The reset: GUID without colons, the port text, action 2, on the
        // prefix row; the read then reports its local time.
        const Done reset = rig.run(RESET_STATISTICS, stats("3"));
        const std::string C = ".1.3.6.1.4.1.6203.1.17.1.1.1.";
        EXPECT_EQ(reset.sets, (std::vector<std::string>{C + "3.254.128.0.0.0.0.0.0 octet \"00 05 ad 00 00 01 02 03\"",
                                                        C + "4.254.128.0.0.0.0.0.0 integer 3",
                                                        C + "5.254.128.0.0.0.0.0.0 integer 2"}));
        ASSERT_EQ(reset.replies.size(), 1u);
        EXPECT_EQ(reset.replies[0].getCommand(), DEV_REPLY);
        EXPECT_EQ(reset.replies[0].getPayload(), i32(0));
        clock.advance(std::chrono::seconds(30));
        const std::string after = counterText(rig.run(READ_STATISTICS, stats("3")));
        EXPECT_TRUE(endsWith(after, "\"Mon Dec 21 04:05:09 2026\"")) << after;
        EXPECT_NE(after.find("PTDA 0x0000000000000000"), std::string::npos) << after; // cleared

        // One counter missing: -30, no invented value.
        ASSERT_TRUE(rig.sw.fault("sw1", "missing=.1.3.6.1.4.1.6203.1.17.1.2.1.9." + ROW + "3"));
        const Done missing = rig.run(READ_STATISTICS, stats("3"));
        EXPECT_EQ(missing.gets, 16u);
        EXPECT_EQ(nmReply(missing.replies.at(0)).first, BAD_RESP_OR_TIMEOUT);
        ASSERT_TRUE(rig.sw.fault("sw1", "clear"));

        // Index texts that cannot name the row: nothing sent.
        const std::vector<std::vector<std::string>> refused = {
            {"3", GUID, PFX + ":00"}, {"3", "00:05:AD:00:00:01:02:zz", PFX}, {"123", GUID, PFX}, {"abc", GUID, PFX},
            {"3", GUID, "fe:80:00:00:00:00:00"}, {"3", "0005AD00000102", PFX}, {"", GUID, PFX},
            // One-digit groups: read two characters an octet, they name another row.
            {"3", GUID, "fe:80:0:0:0:0:0:1"}, {"3", GUID, "f:e80:00:00:00:00:00:00"},
            {"3", "0:05:AD:00:00:01:02:030", PFX}, {"3", "00:05:AD:00:00:01:02:3", PFX},
            {"3", GUID, "fe:80:00:00:00:00:00:00:"}, {"3", GUID, "fe-80-00-00-00-00-00-00"}};
        for (const auto& t : refused) {
            SCOPED_TRACE(t[0] + " " + t[1] + " " + t[2]);
            const Done rd = rig.run(READ_STATISTICS, stats(t[0], t[1], t[2]));
            EXPECT_EQ(rd.gets, 0u);
            EXPECT_EQ(nmReply(rd.replies.at(0)).first, BAD_RESP_OR_TIMEOUT);
            const Done rs = rig.run(RESET_STATISTICS, stats(t[0], t[1], t[2]));
            EXPECT_TRUE(rs.sets.empty());
            EXPECT_EQ(nmReply(rs.replies.at(0)).first, CMD_FAILED);
        }
    }));
}

TEST(CommandStatistics, SilentEndpointGetsOneDatagramPerCall)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        smdtest::Daemon d("read_community=public\nwrite_community=private\ntimeout_ms=200\nretries=0\n");
        qorntest::UdpListener silent("127.0.0.9", 161);
        ASSERT_TRUE(silent.ok());
        smdtest::A::setRecord(*d, DevMap(DEV, "127.0.0.9", DevMap::SEQ_EMPTY));
        for (int sub : {READ_STATISTICS, IO_GET_PRODUCTNAME_SERIAL}) {
            SCOPED_TRACE(sub);
            NmMsg req = smdtest::message(APPL_QUERY, sub, 9, SRC, DEV, SEND, stats("3"));
            smdtest::A::add(*d, d->in_nm_queue, req);
            bool removed = false;
            d->processCmd(req, removed);
            EXPECT_TRUE(removed);
            int datagrams = 0;
            std::string bytes, sender;
            while (silent.receive(bytes, sender, 100))
                ++datagrams;
            EXPECT_EQ(datagrams, 1);
            const std::vector<NmMsg> out = d.out();
            ASSERT_EQ(out.size(), 1u);
            if (sub == READ_STATISTICS)
                EXPECT_EQ(nmReply(out[0]).first, BAD_RESP_OR_TIMEOUT);
            else
                EXPECT_EQ(out[0].getPayload(), stats("3") + "U.");
            NmMsg m = out[0];
            smdtest::A::remove(*d, d->out_nm_queue, m);
        }
    }));
}

TEST(CommandLock, HeldSwitchesProceedAndEveryPathEndsTheRequest)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        // Held by request 77: the lock records nothing new, the command runs.
        smdtest::A::setRecord(*rig.d, DevMap(DEV, "127.0.0.11", 77));
        EXPECT_EQ(rig.d->devIdLock(DEV, 501), 0);
        EXPECT_EQ(smdtest::A::records(*rig.d).at(DEV).getNmSequence(), 77);
        EXPECT_EQ(rig.d->devIdLock(99999, 501), -1);
        const Done held = rig.run(IO_ADMIN, z(LOC) + "\x01", 501);
        EXPECT_EQ(held.sets, std::vector<std::string>{".1.3.6.1.2.1.2.2.1.7.199 integer 1"});
        ASSERT_EQ(held.replies.size(), 1u);
        EXPECT_EQ(held.replies[0].getPayload(), z(LOC) + "\x01" + i32(0));
        EXPECT_EQ(smdtest::A::records(*rig.d).at(DEV).getNmSequence(), DevMap::SEQ_EMPTY); // released

        // The common reply: an empty payload gets the result alone; any
        // failure is -13.
        for (int rc : {0, SNMP_STAT_TIMEOUT, -1}) {
            NmMsg req = smdtest::message(APPL_QUERY, IO_IDENTIFY, 600, SRC, DEV, SEND, "");
            smdtest::A::add(*rig.d, rig.d->in_nm_queue, req);
            bool removed = false;
            rig.d->postProcessCmd(req, removed, rc, DEV);
            EXPECT_TRUE(removed);
            std::vector<NmMsg> out = rig.d.out();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].getPayload(), i32(rc == 0 ? 0 : CMD_FAILED));
            smdtest::A::remove(*rig.d, rig.d->out_nm_queue, out[0]);
        }

        // A switch gone from the map: the reply still goes, the request is removed.
        {
            NmMsg req = smdtest::message(APPL_QUERY, IO_IDENTIFY, 601, SRC, 4242, SEND, "x");
            smdtest::A::add(*rig.d, rig.d->in_nm_queue, req);
            bool removed = false;
            rig.d->postProcessCmd(req, removed, 0, 4242);
            EXPECT_TRUE(removed);
            EXPECT_TRUE(rig.d.has("Qornsmd::postProcessCmd: failed unlock device 4242. rc=-1. exit."));
            std::vector<NmMsg> out = rig.d.out();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(smdtest::A::size(*rig.d, rig.d->in_nm_queue), 0);
            smdtest::A::remove(*rig.d, rig.d->out_nm_queue, out[0]);
        }

        // A device id not in the map: removed, no reply, no SNMP, one trace.
        const Done unknown = rig.run(IO_ADMIN, z(LOC) + "\x01", 602, 4243);
        EXPECT_TRUE(unknown.removed_by_cmd);
        EXPECT_TRUE(unknown.replies.empty());
        EXPECT_TRUE(unknown.sets.empty());
        EXPECT_EQ(unknown.in_left, 0);
        EXPECT_TRUE(rig.d.has("device=4243 is not in the switch map. drop request, no reply."));

        // The reply cannot be queued: the worker removes the request.
        smdtest::SeamsReset reset;
        qornsmdSeams().queue_reply = [](NmMsg&) { return -1; };
        for (int sub : {IO_ADMIN, IO_SYNC_TIME, READ_STATISTICS}) {
            SCOPED_TRACE(sub);
            const Done r = rig.run(sub, sub == READ_STATISTICS ? stats("3") : z(LOC) + "\x01", 603);
            EXPECT_FALSE(r.removed_by_cmd);
            EXPECT_TRUE(r.replies.empty());
            EXPECT_EQ(r.in_left, 0);
            EXPECT_EQ(smdtest::A::records(*rig.d).at(DEV).getNmSequence(), sub == IO_ADMIN ? 603 : DevMap::SEQ_EMPTY);
            smdtest::A::setRecord(*rig.d, DevMap(DEV, "127.0.0.11", DevMap::SEQ_EMPTY));
        }
        EXPECT_TRUE(rig.d.has("Qornsmd::postProcessCmd: failed unlock out_nm_queue. rc=-1. exit."));
        EXPECT_TRUE(rig.d.has("IO_SYNC_TIME: failed unlock out_nm_queue. rc=-1. exit."));
    }));
}

} // namespace
