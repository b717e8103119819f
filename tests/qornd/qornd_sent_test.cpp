// The hub's sent queue of client-bound requests, and relayed messages that
// arrive already marked written: what enters the queue, what never does, and
// how it stays bounded (answers, closing clients, expiry).

#include "FakeClock.h"
#include "FakeHub.h"
#include "HubRig.h"
#include "Netns.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using qorntest::HubFrame;
using qorntest::HubHarness;
using qorntest::msgOf;
using qorntest::runInNetns;
using qorntest::ScopedFakeClock;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

bool inSent(Qornd& q, int seq)
{
    NmMsg found;
    return A::sentQueue(q).findQueueBySeq(found, seq, q.nm_trace, "");
}

// Sends f from one client and waits until the other has it.
void relay(HubHarness& h, int from, int to, const HubFrame& f, HubFrame* got = nullptr)
{
    ASSERT_TRUE(h.send(from, f));
    HubFrame r;
    ASSERT_TRUE(h.readFrame(to, r)) << "seq " << f.sequence;
    EXPECT_EQ(r.sequence, f.sequence);
    if (got != nullptr)
        *got = r;
}

} // namespace

TEST(QorndSentQueue, RequestsEnterWithTheirSequenceAnswersAndNoticesNever)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int a = h.connect();
        const int b = h.connect();
        ASSERT_EQ(h.registerAs(a, QORN_TOPO), 1);
        ASSERT_EQ(h.registerAs(b, QORN_SMD), 2);
        // Acknowledgements are replies: nothing so far.
        EXPECT_EQ(A::sentSize(q), 0);

        // A request relayed as it comes from a daemon's writer (already
        // marked SENT) reaches the peer with its header intact.
        HubFrame got;
        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 700, 1, 2, SENT, "explore me"), &got);
        EXPECT_EQ(got.command, APPL_QUERY);
        EXPECT_EQ(got.sub_command, EXPLORE);
        EXPECT_EQ(got.source_id, 1);
        EXPECT_EQ(got.destination_device_id, 2);
        EXPECT_EQ(got.destination_state, SENT);
        EXPECT_EQ(got.payload_bytes, 10);
        EXPECT_EQ(got.payload, "explore me");
        EXPECT_TRUE(inSent(q, 700));
        EXPECT_EQ(A::sentSize(q), 1);

        // Its answer, written REPLIED, goes back by source id, intact, and
        // takes the entry with it.
        relay(h, b, a, HubFrame::make(DEV_REPLY, EXPLORE, 700, 1, 2, REPLIED, "tagged"), &got);
        EXPECT_EQ(got.command, DEV_REPLY);
        EXPECT_EQ(got.destination_state, REPLIED);
        EXPECT_EQ(got.source_id, 1);
        EXPECT_EQ(got.payload, "tagged");
        EXPECT_FALSE(inSent(q, 700));

        // Notices to be written (state SEND) are never answered: never kept.
        for (int cmd : {NM_ASYNC, DEV_ASYNC}) {
            NmMsg n = msgOf(HubFrame::make(cmd, ASYNC, 710 + cmd, 0, 1, SEND, "n"));
            ASSERT_EQ(q.enqueueNmOut(n), 0);
            HubFrame r;
            ASSERT_TRUE(h.readFrame(a, r));
            EXPECT_EQ(r.command, cmd);
            EXPECT_EQ(r.destination_state, SENT);
        }
        EXPECT_EQ(A::sentSize(q), 0);
        EXPECT_EQ(A::sentEntries(q), 0u);
    });
}

TEST(QorndSentQueue, ClosingClientTakesItsEntriesWithIt)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int a = h.connect();
        const int b = h.connect();
        const int c = h.connect();
        ASSERT_EQ(h.registerAs(a, QORN_TOPO), 1);
        ASSERT_EQ(h.registerAs(b, QORN_SMD), 2);
        ASSERT_EQ(h.registerAs(c, QORN_TESKD), 3);
        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 801, 1, 2, SEND));
        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 802, 1, 2, SEND));
        relay(h, b, a, HubFrame::make(APPL_QUERY, GET_DEVICE_ID, 803, 2, 1, SEND));
        relay(h, a, c, HubFrame::make(APPL_QUERY, EXPLORE, 804, 1, 3, SEND));
        ASSERT_EQ(A::sentSize(q), 4);

        const int hub_b = h.hubFd(b);
        h.disconnect(b);
        ASSERT_TRUE(h.pumpUntil([&] { return A::inputBuffers(q).count(hub_b) == 0; }));
        EXPECT_FALSE(inSent(q, 801));
        EXPECT_FALSE(inSent(q, 802));
        EXPECT_FALSE(inSent(q, 803));
        EXPECT_TRUE(inSent(q, 804));
        EXPECT_EQ(A::sentSize(q), 1);
        EXPECT_EQ(A::sentEntries(q), 1u);
    });
}

TEST(QorndSentQueue, EntriesExpireAndArePrunedOnAddAndLookup)
{
    runInNetns([] {
        ScopedFakeClock clock;
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int a = h.connect();
        const int b = h.connect();
        ASSERT_EQ(h.registerAs(a, QORN_TOPO), 1);
        ASSERT_EQ(h.registerAs(b, QORN_SMD), 2);
        using std::chrono::seconds;

        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 901, 1, 2, SEND));
        clock.advance(seconds(Qornd::NM_SENT_MSG_EXPIRY_S - 1));
        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 902, 1, 2, SEND));
        EXPECT_TRUE(inSent(q, 901)) << "not yet expired";
        EXPECT_EQ(A::sentSize(q), 2);

        // A lookup (an answer nobody asked for) prunes.
        clock.advance(seconds(2));
        relay(h, b, a, HubFrame::make(DEV_REPLY, EXPLORE, 999, 1, 0, REPLIED));
        EXPECT_FALSE(inSent(q, 901));
        EXPECT_TRUE(inSent(q, 902));

        // So does an addition.
        clock.advance(seconds(Qornd::NM_SENT_MSG_EXPIRY_S));
        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 903, 1, 2, SEND));
        EXPECT_FALSE(inSent(q, 902));
        EXPECT_TRUE(inSent(q, 903));
        EXPECT_EQ(A::sentSize(q), 1);
        EXPECT_EQ(A::sentEntries(q), 1u);
    });
}

// Every client numbers its own requests, so two requesters can wait on the
// same sequence at once. An answer takes its own request's entry, the one of
// its requester (the source id it keeps), and leaves the other's to expire
// once, as unanswered.
TEST(QorndSentQueue, AnAnswerTakesItsOwnRequestNotAnotherClientsOfTheSameSequence)
{
    runInNetns([] {
        ScopedFakeClock clock;
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int a = h.connect();
        const int b = h.connect();
        const int c = h.connect();
        const int d = h.connect();
        ASSERT_EQ(h.registerAs(a, QORN_TOPO), 1);
        ASSERT_EQ(h.registerAs(b, QORN_SMD), 2);
        ASSERT_EQ(h.registerAs(c, QORN_TESKD), 3);
        ASSERT_EQ(h.registerAs(d, QORN_EIO), 4);
        // A switch of the switch daemon, a server of the service-processor daemon.
        A::devices(q).emplace(10005, NmDevice("", &q.nm_trace, 10005, 2, DEV_IB_SW, 0));
        A::devices(q).emplace(10006, NmDevice("", &q.nm_trace, 10006, 3, DEV_CEC_TESK, 0));
        using std::chrono::seconds;
        const size_t mark = h.traceMark();

        // The same sequence from two requesters to two devices; the second is
        // the newer entry.
        relay(h, a, b, HubFrame::make(APPL_QUERY, EXPLORE, 4242, 1, 10005, SEND, "sw"));
        relay(h, d, c, HubFrame::make(APPL_QUERY, READ_STATISTICS, 4242, 4, 10006, SEND, "loc"));
        ASSERT_EQ(A::sentSize(q), 2);

        // Only the switch answers.
        HubFrame got;
        relay(h, b, a, HubFrame::make(DEV_REPLY, EXPLORE, 4242, 1, 10005, REPLIED, "done"), &got);
        EXPECT_EQ(got.source_id, 1);
        ASSERT_EQ(A::sentSize(q), 1);
        EXPECT_EQ(A::sentEntries(q), 1u);
        NmMsg left;
        ASSERT_EQ(A::sentQueue(q).getQueue(left, 0, q.nm_trace, ""), 0);
        EXPECT_EQ(left.getSourceId(), 4);
        EXPECT_EQ(left.getDestination(), 10006);

        // The unanswered one expires once; the answered one never does.
        for (int round = 0; round < 2; ++round) {
            clock.advance(seconds(Qornd::NM_SENT_MSG_EXPIRY_S));
            relay(h, b, a, HubFrame::make(DEV_REPLY, EXPLORE, 999 + round, 1, 0, REPLIED));
        }
        const std::string t = h.traceSince(mark);
        EXPECT_EQ(qorntest::countOccurrences(
                      t, "Sent queue entry expired: seq=4242, src=4, dest=10006, age="),
                  1u);
        EXPECT_EQ(qorntest::countOccurrences(t, "Sent queue entry expired: seq=4242, src=1,"), 0u);
        EXPECT_EQ(A::sentSize(q), 0);
        EXPECT_EQ(A::sentEntries(q), 0u);
    });
}
