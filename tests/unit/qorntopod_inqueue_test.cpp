// The in worker as far as the daemon's runtime needs it: failure replies to
// its own explores, explore replies, the hub's device-map notices, the one
// operator request it forwards, and what it drops. Messages are injected
// into the in queue and handled one pass at a time.

#include "qorntopod_test_util.h"

#include "Netns.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using qorntest::le32;
using namespace topotest;

namespace {

// Drives a daemon on a fake clock and judges the in worker by what it leaves behind: device
// states, the sent and pending queues, the out queue, the trace and the database file. A Rig
// starts with one explore to SWITCH already waiting in the sent queue, and messages then pass
// through handle() or, when several go in together, straight through the queue. Checks within a
// test share one daemon and one clock, so the order counts: time moved on by one exploresAfter()
// stays moved on for the next. Outgoing messages stay in the out queue, where the test reads them.
const int ME = 5;          // the daemon's client id
const int SWITCH = 10005;  // a switch of the device list
// Works out to 5 * 1000 + 40 = 5040, which none of the other messages here uses, so sentHolds()
// can tell this explore from a forwarded request such as 3050.
const int SEQ = ME * 1000 + 40;

// Member order matters: the clock is constructed before the daemon and destroyed after it, so the
// daemon does not outlive the faked time.
struct Rig {
    qorntest::ScopedFakeClock clock;
    Daemon t;
    Rig()
    {
        t->my_source_id = ME;
        for (auto& d : mixedList())
            t->dev_list.emplace(d.first, d.second);
        // at() throws for an unknown id, so mixedList() has to contain both SWITCH and 10000.
        // SWITCH is put in the exploring state to match the explore queued below.
        t->dev_list.at(SWITCH).exploring();
        t->dev_list.at(10000).explored(); // out of the exploration passes' way
        t->sibling_kelms = oneConsole();
        // The explore this daemon wrote, waiting for its reply.
        NmMsg explore = message(APPL_QUERY, EXPLORE, SEQ, ME, SWITCH, SENT);
        explore.msgSent(Qorntopod::SENT_TIMEOUT_S);
        A::add(*t, t->sent_nm_queue, explore);
    }
    // Requires that one pass takes the message out of the in queue, whatever becomes of it. A
    // failing ASSERT_TRUE returns from this helper only; the calling test goes on with its own
    // checks.
    void handle(const NmMsg& m)
    {
        A::add(*t, t->in_nm_queue, m);
        ASSERT_TRUE(A::inPass(*t));
        EXPECT_TRUE(t.in().empty());
    }
    std::vector<int> exploresAfter(std::chrono::seconds s) { return topotest::exploresAfter(t, clock, s); }
    // Matches by sequence number alone, so a test must not give two different messages the same
    // one.
    bool sentHolds(int seq)
    {
        for (const NmMsg& m : t.sent())
            if (m.getSequence() == seq)
                return true;
        return false;
    }
    // Reads the device under the model's mutex and hands back a plain bool, so the caller keeps no
    // reference into the map once the guard is gone.
    bool isUp(int id)
    {
        ModelGuard g(t->devs_map_mutex);
        return t->dev_list.at(id).isUp();
    }
};

// The number after the keyword is the exploration state: 2 is PARTIAL in eExpState's numbering,
// which is why a reply with this payload ends in EXPLORED_EMPTY and not in a finished exploration.
std::string explorePayload() { return "EXPSTATE " + le32(2) + " "; }

} // namespace

// Answers to one of the daemon's own explores.
TEST(QorntopodInQueue, ExploreAnswers)
{
    // The columns vary independently. An empty reply marks the switch down yet leaves the explore
    // in the sent queue, while a reply in the wrong state removes the explore but leaves the
    // switch up and EXPLORING. Only the reply with a payload writes the database.
    struct Case {
        const char* name;
        NmMsg reply;
        eExploreProcess state; // of the switch afterwards
        bool down;
        bool sent_kept;
        bool db_written;
    } const cases[] = {
        {"hub: device not found", message(NM_REPLY, EXPLORE, SEQ, ME, SWITCH, REPLIED, le32(24)),
         EXPLORED_EMPTY, true, false, false},
        {"device out of reach", message(COM_REPLY, EXPLORE, SEQ, ME, SWITCH, DEV_TIMED_OUT),
         EXPLORED_EMPTY, true, false, false},
        {"empty explore reply", message(DEV_REPLY, EXPLORE, SEQ, ME, SWITCH, REPLIED),
         EXPLORED_EMPTY, true, true, false},
        {"reply not REPLIED", message(DEV_REPLY, EXPLORE, SEQ, ME, SWITCH, DEV_TIMED_REPLIED, "x"),
         EXPLORING, false, true, false},
        // A partial explore: to be explored again, and the database still written.
        {"explore reply", message(DEV_REPLY, EXPLORE, SEQ, ME, SWITCH, REPLIED, explorePayload()),
         EXPLORED_EMPTY, true, false, true},
    };
    for (const Case& c : cases) {
        // A new Rig for each case, since a reply changes the device state, the sent queue and the
        // clock that the next case relies on.
        qorntest::runInNetns([&] {
            Rig r;
            r.handle(c.reply);
            EXPECT_EQ(r.t.state(SWITCH), c.state) << c.name;
            EXPECT_EQ(!r.isUp(SWITCH), c.down) << c.name;
            EXPECT_EQ(r.sentHolds(SEQ), c.sent_kept) << c.name;
            const std::string db = ufraPath(Qorntopod::TOPO_DB_FILE);
            EXPECT_EQ(qorntest::fileExists(db), c.db_written) << c.name;
            const auto out = r.t.out();
            // A written database is announced by exactly one queued message, a REFRESH_TOPO with
            // source and destination 0. In the other cases nothing may be queued, not even a new
            // explore, because the retry has to wait for its time.
            if (c.db_written) {
                struct stat st{};
                ASSERT_EQ(stat(db.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0644u);
                EXPECT_NE(qorntest::readFile(db).find("IpAddressA: 127.0.0.41"), std::string::npos) << c.name;
                ASSERT_EQ(out.size(), 1u) << c.name;
                EXPECT_EQ(out[0].getCommand(), NM_ASYNC);
                EXPECT_EQ(out[0].getSubCommand(), REFRESH_TOPO);
                EXPECT_EQ(out[0].getSourceId(), 0);
                EXPECT_EQ(out[0].getDestination(), 0);
            } else {
                EXPECT_TRUE(out.empty()) << c.name;
            }
            if (c.state == EXPLORED_EMPTY) {
                // Explored again only once the 120 s have passed.
                EXPECT_TRUE(r.exploresAfter(120s).empty()) << c.name;
                // This second is added to the 120 already passed, so the explore falls due at 121
                // s: the limit itself is still too early. The case left in EXPLORING has no such
                // wait and is skipped.
                EXPECT_EQ(r.exploresAfter(1s), std::vector<int>{SWITCH}) << c.name;
            }
        });
    }
}

TEST(QorntopodInQueue, DeviceMapNoticeReconcilesTheList)
{
    qorntest::runInNetns([] {
        Rig r;
        // The map holds 10000 (server, down), 10004, 10005 (switch, up), 10007.
        std::map<int, NmDevice> fresh;
        // The notice carries an empty location code for this device, while the daemon's list
        // already has one. The checks below expect the stored code to survive the update.
        fresh.emplace(10000, device(10000, DEV_CEC_TESK, 0x101, true, "")); // comes up
        fresh.emplace(10004, device(10004, DEV_BPC_TESK, 0x202, false));    // new vport
        fresh.emplace(10005, device(10005, DEV_IB_SW, 0x7F00000B, false));  // goes down
        fresh.emplace(10009, device(10009, DEV_IB_SW, 0x7F00000D));         // new
        // 10007 is no longer listed.
        std::map<int, KelmInfo> kelms = oneConsole();
        // A second console beside the one the Rig set up, so the list must grow from one entry to
        // two.
        kelms.emplace(10010, KelmInfo("TEST", nullptr, "4567-GH4*0000006", timeval{1, 0}, true,
                                      0x7F00002Bu, 0, 1, "V1", "E1", "Q1"));
        r.handle(message(NM_ASYNC, UPDATE_DEV_MAP, 11, 0, ME, SEND, listPayload(fresh, kelms)));

        ModelGuard g(r.t->devs_map_mutex);
        auto& list = r.t->dev_list;
        EXPECT_EQ(list.count(10007), 0u);
        ASSERT_EQ(list.count(10009), 1u);
        // A newly listed device and one whose vport changed both end as NOT_EXPLORED, without an
        // explore being sent from this pass. Only the device that came up gets one at once, hence
        // the single outgoing message below.
        EXPECT_EQ(list.at(10009).getExploreState(), NOT_EXPLORED);
        EXPECT_EQ(list.at(10004).getVportIpAddr(), 0x202);
        EXPECT_EQ(list.at(10004).getExploreState(), NOT_EXPLORED);
        EXPECT_FALSE(list.at(10005).isUp());
        EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: dev=10005 going down - clean dev-loc-code=."), 1u);
        // Down to up: explored at once, keeping its location code.
        EXPECT_TRUE(list.at(10000).isUp());
        EXPECT_EQ(list.at(10000).getLocationCode(), "U1234.AB1.0000001");
        EXPECT_EQ(list.at(10000).getExploreState(), EXPLORING);
        EXPECT_EQ(r.t->sibling_kelms.size(), 2u);
        const auto out = r.t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getSubCommand(), EXPLORE);
        EXPECT_EQ(out[0].getDestination(), 10000);
        // The four devices are 10000, 10004, 10005 and 10009, as 10007 has gone; the two consoles
        // are the old one and 10010.
        EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: new dev-list size=4 new kelm-list size=2."), 1u);
    });
}

TEST(QorntopodInQueue, ReexploreNoticeSetsThirtySecondsAndIgnoresACutId)
{
    qorntest::runInNetns([] {
        Rig r;
        r.t->dev_list.emplace(10016, device(10016, DEV_IB_SW, 0x7F000010));
        // SWITCH is in the payload too, but only with two of its four bytes, so it must keep the
        // EXPLORING state from the Rig.
        r.t->dev_list.emplace(10001, device(10001, DEV_CEC_TESK, 0x102));
        // 10016 has 0x20, a blank, as its lowest byte; the last id is cut short.
        const std::string payload = le32(10016) + " " + le32(10001) + " " + le32(10005).substr(0, 2);
        // Ids have to be read by width, four bytes and one separator, and not split at blanks:
        // 10016 is 0x2720, so its first byte 0x20 looks like a separator. The payload is 5 + 5 + 2
        // = 12 bytes, and the last two make no id.
        r.handle(message(NM_ASYNC, REEXPLORE_DEVICES, 12, 0, ME, SEND, payload));
        EXPECT_EQ(r.t.state(10016), EXPLORED_EMPTY);
        EXPECT_EQ(r.t.state(10001), EXPLORED_EMPTY);
        EXPECT_EQ(r.t.state(SWITCH), EXPLORING);
        EXPECT_EQ(r.t.count("REEXPLORE_DEVICES: set device for re-explore in 30 sec --> Succeeded."),
                  2u);
        EXPECT_EQ(r.t.count("REEXPLORE_DEVICES: re-explore dev-id="), 2u);
        EXPECT_TRUE(r.exploresAfter(30s).empty());
        // Both fall due at 31 s, and come in ascending id order although the payload named 10016
        // first.
        EXPECT_EQ(r.exploresAfter(1s), (std::vector<int>{10001, 10016}));
    });
}

TEST(QorntopodInQueue, IdentifyIsForwardedToTheBoxAndItsReplyRelayed)
{
    qorntest::runInNetns([] {
        Rig r;
        // The zero byte is added as a char, since a string literal would end at it. It closes the
        // location code, and the byte behind it belongs to the request.
        const std::string req_payload = std::string("U1234.AB1.0000001") + '\0' + '\x01';
        r.handle(message(APPL_QUERY, IO_IDENTIFY, 3050, 3, ME, SEND, req_payload));
        auto out = r.t.out();
        ASSERT_EQ(out.size(), 1u);
        // The location code picks the destination: it is the one device 10000 carries. The forward
        // goes out under the daemon's own id but keeps sequence 3050, which ties the device's
        // reply to the parked request.
        EXPECT_EQ(out[0].getDestination(), 10000);
        EXPECT_EQ(out[0].getSourceId(), ME);
        EXPECT_EQ(out[0].getSequence(), 3050);
        EXPECT_EQ(out[0].getDestinationState(), SEND);
        EXPECT_TRUE(out[0].getPayload() == req_payload);
        auto parked = r.t.pending();
        ASSERT_EQ(parked.size(), 1u);
        // The parked copy keeps the requester's id 3, the only place from which the reply can
        // later get its source id back.
        EXPECT_EQ(parked[0].getSourceId(), 3);
        EXPECT_EQ(parked[0].getDestinationState(), SENT);
        // Written: the forward moves to the sent queue.
        A::add(*r.t, r.t->sent_nm_queue, out[0]);
        // Emptying the out queue makes sure the single message found after the reply is the
        // relayed one and not the forward.
        r.t->out_nm_queue.clearQueue(r.t->nm_trace, "TEST");

        const std::string dev_payload = req_payload + le32(0);
        r.handle(message(DEV_REPLY, IO_IDENTIFY, 3050, ME, 10000, REPLIED, dev_payload));
        out = r.t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), DEV_REPLY);
        EXPECT_EQ(out[0].getSourceId(), 3);
        EXPECT_EQ(out[0].getSequence(), 3050);
        EXPECT_EQ(out[0].getDestinationState(), REPLY);
        EXPECT_TRUE(out[0].getPayload() == dev_payload);
        // One reply settles both records of the request: the parked original and the forward in
        // the sent queue.
        EXPECT_TRUE(r.t.pending().empty());
        EXPECT_FALSE(r.sentHolds(3050));
        EXPECT_TRUE(r.sentHolds(SEQ)); // the explore is not the forward's
    });
}

// Requests and commands the runtime does not carry: dropped, no reply.
TEST(QorntopodInQueue, WhatItDoesNotHandleIsDroppedWithoutReply)
{
    qorntest::runInNetns([] {
        Rig r;
        const NmMsg dropped[] = {
            message(APPL_QUERY, IO_DIAGNOSE, 3060, 3, ME, SEND,
                    std::string("U1234.AB1.0000001") + '\0' + '\x01'),
            message(APPL_QUERY, IO_POWER, 3061, 3, ME, SEND, "U1234.AB1.0000001-P1-T1"),
            message(APPL_REPLY, GET_DEVICE_ID, 3062, 3, ME, REPLY),
            message(static_cast<eNmMsgCommand>(42), QUERY_RPM, 3063, 3, ME, SEND),
        };
        for (const NmMsg& m : dropped)
            A::add(*r.t, r.t->in_nm_queue, m);
        // All four messages are queued before this one pass, so it must go on to the end of the
        // queue and not stop at the first message it drops.
        ASSERT_TRUE(A::inPass(*r.t));
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_TRUE(r.t.out().empty());
        EXPECT_TRUE(r.t.pending().empty());
        // The two drop paths leave different trace lines: IO_DIAGNOSE and IO_POWER end in the
        // general one, the other two in a line that names the sub-command number.
        EXPECT_EQ(r.t.count("default: Unsupported sub-cmd. drop."), 2u);
        for (int scmd : {GET_DEVICE_ID, QUERY_RPM})
            EXPECT_EQ(r.t.count("got unsupported sub-command=" + std::to_string(scmd) + ". Drop it."),
                      1u)
                << scmd;
    });
}
