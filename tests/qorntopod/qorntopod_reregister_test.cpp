// The topology daemon registering again after losing the hub: what it queued
// for the old connection (its own requests, under the old client id, and
// replies and time-outs meant for clients of the old hub, whose ids are
// handed out anew) and what that connection brought is dropped with one
// trace line, and only what is queued afterwards reaches the new connection.

#include "qorntopod_test_util.h"

#include "HostNs.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>

using qorntest::FakeHub;
using qorntest::HubFrame;
using namespace topotest;
using qorntest::runInNetnsResolving;

namespace {

std::atomic<short> hangup_events{0};

// Reports the given events once, then behaves as the real poll.
int hangUpOncePoll(pollfd* fds, nfds_t n, int timeout)
{
    const short ev = hangup_events.exchange(0);
    if (ev != 0) {
        fds[0].revents = ev;
        return 1;
    }
    return ::poll(fds, n, timeout);
}

// A message of command cmd from src to dest, its sub-command EXPLORE.
NmMsg message(eNmMsgCommand cmd, int src, int dest)
{
    NmMsg m;
    m.msgExplore(src, dest);
    m.setCommand(cmd);
    return m;
}

} // namespace

TEST(QorntopodReRegister, WhatWasQueuedForTheOldConnectionNeverReachesTheNewOne)
{
    runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(3), FakeHub::hold()});
        hub.addPlan({FakeHub::readFrame(), FakeHub::ack(9), FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        ASSERT_EQ(A::startLoop(*t), 0) << t.trace();
        ASSERT_EQ(t->my_source_id, 3);

        // Queued while the hub is away, as client 3: an explore of its own
        // still to be written, one written and waiting for its reply, an
        // operator's request forwarded to a device, and a reply to client 9
        // of the old hub.
        NmMsg explore;
        explore.msgExplore(3, 10005);
        ASSERT_EQ(A::add(*t, t->out_nm_queue, explore), 0);
        NmMsg reply = message(DEV_REPLY, 9, 10005);
        reply.setDestinationState(REPLY);
        ASSERT_EQ(A::add(*t, t->out_nm_queue, reply), 0);
        NmMsg waiting;
        waiting.msgExplore(3, 10006);
        waiting.msgSent(60);
        ASSERT_EQ(A::add(*t, t->sent_nm_queue, waiting), 0);
        NmMsg forwarded = message(APPL_QUERY, 9, 10005);
        forwarded.msgSent(60);
        ASSERT_EQ(A::add(*t, t->pending_nm_queue, forwarded), 0);
        // And, read from the old connection and not handled yet, a request
        // of client 9 of the old hub.
        ASSERT_EQ(A::add(*t, t->in_nm_queue, message(APPL_QUERY, 9, 0)), 0);

        ScopedPoll seam(hangUpOncePoll);
        hangup_events = POLLHUP;
        int ret = 0;
        ASSERT_TRUE(A::mainPass(*t, ret));
        ASSERT_EQ(t->my_source_id, 9) << t.trace();
        EXPECT_EQ(t.count("registered again as client 9 (was 3): 5 messages queued for the old "
                          "connection dropped."),
                  1u)
            << t.trace();
        EXPECT_TRUE(t.out().empty());
        EXPECT_TRUE(t.sent().empty());
        EXPECT_TRUE(t.pending().empty());
        EXPECT_TRUE(t.in().empty());

        // What is queued now goes out, and it alone.
        NmMsg fresh;
        fresh.msgExplore(9, 10005);
        ASSERT_EQ(A::add(*t, t->out_nm_queue, fresh), 0);
        ASSERT_TRUE(A::outPass(*t));
        ASSERT_TRUE(hub.waitReceived(1, 2, 5000));
        const std::vector<HubFrame> got = hub.received(1);
        ASSERT_EQ(got.size(), 2u); // the registration, the new explore
        EXPECT_EQ(got[1].sub_command, EXPLORE);
        EXPECT_EQ(got[1].source_id, 9);
        EXPECT_EQ(got[1].sequence, fresh.getSequence());
        // The pending request's time-out answers nobody of the new hub.
        clock.advance(std::chrono::seconds(120));
        ASSERT_TRUE(A::pendingPass(*t));
        ASSERT_TRUE(A::outPass(*t));
        EXPECT_EQ(hub.received(1).size(), 2u);
    });
}
