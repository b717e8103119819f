// The I/O daemon's hub link, in the test's process: messages from the hub
// arriving in pieces, the end of the link during a read, the head of the out
// queue leaving whole and in order, a hub that stops reading, a hub gone in
// the middle of a write. The daemon's hub socket is one end of a loopback
// pair; the test plays the hub on the other.

#include "FakeHub.h"
#include "Netns.h"
#include "QorniodTestAccess.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "nmmsg_test_access.h"
#include "send_shim.h"
#include "qorniod_test_util.h"

#include "NmMsgEnums.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

using iodtest::linesWith;
using iodtest::traceTexts;
using qorntest::HubFrame;
using qorntest::ScratchRoot;
using A = QorniodTestAccess;

namespace {

// A daemon whose hub socket is one end of a loopback pair.
struct LinkRig {
    ScratchRoot root;
    Qorniod d;
    int hub = -1; // the test's end
    LinkRig()
    {
        int mine = -1;
        if (!qorntest::tcpPair(mine, hub))
            ADD_FAILURE() << "no loopback pair";
        A::qorndFd(d) = mine; // the daemon closes it
    }
    ~LinkRig()
    {
        if (hub >= 0)
            close(hub);
    }
    int daemonFd() { return A::qorndFd(d); }
    std::vector<std::string> trace() { return traceTexts(A::tracePath(d)); }
    // What the hub end has received so far.
    std::string drain()
    {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t r = recv(hub, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
};

// The frame writeMsg puts on the wire for hubRequest(seq, payload): state SENT.
std::string wireOf(int seq, const std::string& payload)
{
    return HubFrame::make(APPL_QUERY, GET_DEVICE_ID, seq, 3, 0, SENT, payload).encode();
}

} // namespace

TEST(QorniodLink, MessageInPiecesIsQueuedOnceWhole)
{
    qorntest::runInNetns([] {
        LinkRig r;
        const std::string payload = iodtest::pattern(30, 1);
        const std::string frame =
            HubFrame::make(NM_ASYNC, REFRESH_TOPO, 5001, 7, 1, SEND, payload).encode();
        // Header as 10, 10 and 8 bytes, then the payload as 7, 13 and 10.
        const std::vector<size_t> pieces = {10, 10, 8, 7, 13, 10};
        size_t at = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_TRUE(qorntest::writeAll(r.hub, frame.substr(at, pieces[i])));
            at += pieces[i];
            ASSERT_TRUE(iodtest::readableWithin(r.daemonFd(), 2000));
            EXPECT_EQ(r.d.queueEvent(A::incompleteMsg(r.d)), 0) << "piece " << i;
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), i + 1 == pieces.size() ? 1 : 0)
                << "piece " << i;
        }
        const auto in = A::entries(r.d, A::inQueue(r.d));
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0].getCommand(), NM_ASYNC);
        EXPECT_EQ(in[0].getSubCommand(), REFRESH_TOPO);
        EXPECT_EQ(in[0].getSequence(), 5001);
        EXPECT_EQ(in[0].getSourceId(), 7);
        EXPECT_EQ(in[0].getDestination(), 1);
        EXPECT_TRUE(in[0].getPayload() == payload);
        // The object is fresh for the next message.
        const NmMsg& next = A::incompleteMsg(r.d);
        EXPECT_EQ(next.getPayloadBytes(), 0);
        EXPECT_EQ(next.getCommand(), CMD_UNDEFINED);
        EXPECT_TRUE(NmMsgTestAccess::readFirstTime(next));
        EXPECT_EQ(linesWith(r.trace(), "Qorniod::queueEvent: complete request socket " +
                                           std::to_string(r.daemonFd()) + ", cmd=8, sub-cmd=24."),
                  1u);

        // Without a payload a message is complete after its 28 bytes; two in
        // one write take one call each.
        const std::string bare = HubFrame::make(NM_ASYNC, REFRESH_MNG, 5002, 7, 1, SEND).encode();
        ASSERT_TRUE(qorntest::writeAll(r.hub, bare + bare));
        ASSERT_TRUE(iodtest::readableWithin(r.daemonFd(), 2000));
        EXPECT_EQ(r.d.queueEvent(A::incompleteMsg(r.d)), 0);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 2);
        EXPECT_EQ(r.d.queueEvent(A::incompleteMsg(r.d)), 0);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 3);
        EXPECT_EQ(A::entries(r.d, A::inQueue(r.d))[2].getPayloadBytes(), 0);
    });
}

// nm_in_queue failing: a lock not taken drops the message and the link goes
// on; a lock not released (the copy is in) is the daemon's end.
TEST(QorniodLink, InQueueFailures)
{
    struct Case {
        const char* name;
        bool lock; // the lock fails, else the unlock
        int rc;
        int queued;
        bool kept; // the complete message stays in the incoming object
    };
    const std::vector<Case> cases = {
        {"lock", true, 0, 0, false},
        {"unlock", false, -1, 1, true},
    };
    for (const auto& c : cases) {
        qorntest::runInNetns([&] {
            LinkRig r;
            ASSERT_TRUE(qorntest::writeAll(
                r.hub, HubFrame::make(NM_ASYNC, REFRESH_MNG, 4001, 7, 1, SEND, "m").encode()));
            ASSERT_TRUE(iodtest::readableWithin(r.daemonFd(), 2000));
            if (c.lock)
                queuelock::failNextLocks(EDEADLK);
            else
                queuelock::failNextUnlocks(EPERM);
            EXPECT_EQ(r.d.queueEvent(A::incompleteMsg(r.d)), c.rc) << c.name;
            queuelock::clearFailures();
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), c.queued) << c.name;
            EXPECT_EQ(A::incompleteMsg(r.d).getSequence() == 4001, c.kept) << c.name;
            EXPECT_EQ(linesWith(r.trace(), "Qorniod::queueEvent: nm_in_queue.addQueue Failed. rc=-1"),
                      c.lock ? 0u : 1u)
                << c.name;
        });
    }
}

TEST(QorniodLink, EndOfTheLinkDuringAReadIsALostLink)
{
    struct Case {
        const char* name;
        bool unread_at_hub; // the hub closes with bytes of ours unread: a reset
        const char* line;
    };
    const std::vector<Case> cases = {
        {"closed", false, "closed during read."},
        {"reset", true, "failed read errno=104, Connection reset by peer."},
    };
    for (const auto& c : cases) {
        qorntest::runInNetns([&] {
            LinkRig r;
            if (c.unread_at_hub) {
                ASSERT_TRUE(qorntest::writeAll(r.daemonFd(), "x"));
            }
            const std::string frame = HubFrame::make(NM_ASYNC, REFRESH_TOPO, 1, 7, 1, SEND,
                                                     iodtest::pattern(10, 2))
                                          .encode();
            ASSERT_TRUE(qorntest::writeAll(r.hub, frame.substr(0, 14)));
            ASSERT_TRUE(iodtest::readableWithin(r.daemonFd(), 2000));
            EXPECT_EQ(r.d.queueEvent(A::incompleteMsg(r.d)), 0) << c.name;
            if (c.unread_at_hub) {
                ASSERT_TRUE(qorntest::waitUntil(
                    [&] {
                        int n = 0;
                        return ioctl(r.hub, FIONREAD, &n) == 0 && n == 1;
                    },
                    2000));
            }
            close(r.hub);
            r.hub = -1;
            ASSERT_TRUE(iodtest::readableWithin(r.daemonFd(), 2000));
            EXPECT_EQ(r.d.queueEvent(A::incompleteMsg(r.d)), 1) << c.name;
            EXPECT_EQ(linesWith(r.trace(), "Qorniod::queueEvent: client socket " +
                                               std::to_string(r.daemonFd()) + " " + c.line),
                      1u)
                << c.name;
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0) << c.name;
            // The half-read message is gone: the next read starts afresh.
            EXPECT_TRUE(NmMsgTestAccess::readFirstTime(A::incompleteMsg(r.d))) << c.name;
        });
    }
}

TEST(QorniodLink, QueuedMessagesLeaveWholeAndInOrder)
{
    qorntest::runInNetns([] {
        LinkRig r;
        EXPECT_EQ(r.d.sendQornd(), 0); // nothing queued, nothing written
        EXPECT_EQ(r.drain(), "");

        NmMsg first = iodtest::hubRequest(7001, iodtest::pattern(25, 3));
        NmMsg second = iodtest::hubRequest(7002, iodtest::pattern(15, 4));
        ASSERT_EQ(A::enqueueOut(r.d, first), 0);
        ASSERT_EQ(A::enqueueOut(r.d, second), 0);
        const std::string want_first = wireOf(7001, iodtest::pattern(25, 3));
        const std::string want = want_first + wireOf(7002, iodtest::pattern(15, 4));

        sendshim::watch(r.daemonFd(), 10);
        std::vector<int> heads; // the head's sequence before each call
        for (int call = 0; call < 40 && A::queued(r.d, A::outQueue(r.d)) > 0; ++call) {
            heads.push_back(A::entries(r.d, A::outQueue(r.d))[0].getSequence());
            ASSERT_EQ(r.d.sendQornd(), 0);
        }
        sendshim::unwatch();
        EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 0);
        // In pieces, the first message first; once the second is the head it
        // stays the head to the end.
        ASSERT_GT(heads.size(), 4u);
        EXPECT_EQ(heads.front(), 7001);
        EXPECT_EQ(heads.back(), 7002);
        EXPECT_TRUE(std::is_sorted(heads.begin(), heads.end()));
        std::string got;
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                got += r.drain();
                return got.size() >= want.size();
            },
            2000));
        EXPECT_EQ(hexbytes::toHex(got), hexbytes::toHex(want));
    });
}

TEST(QorniodLink, HubThatStopsReadingKeepsTheHeadInProgress)
{
    qorntest::runInNetns([] {
        LinkRig r;
        qorntest::setSocketBuffers(r.daemonFd(), 16384, 0);
        qorntest::setSocketBuffers(r.hub, 0, 16384);
        const std::string payload = iodtest::pattern(1 << 20, 5);
        NmMsg big = iodtest::hubRequest(7100, payload);
        ASSERT_EQ(A::enqueueOut(r.d, big), 0);

        // Writes until the socket takes no more; then a further call changes
        // nothing.
        int written = -1;
        for (int call = 0; call < 1000; ++call) {
            ASSERT_EQ(r.d.sendQornd(), 0);
            const int now = NmMsgTestAccess::alreadyWritten(A::entries(r.d, A::outQueue(r.d))[0]);
            if (now == written)
                break;
            written = now;
        }
        ASSERT_GT(written, 0);
        ASSERT_LT(written, 28 + (1 << 20));
        ASSERT_EQ(r.d.sendQornd(), 0);
        EXPECT_EQ(NmMsgTestAccess::alreadyWritten(A::entries(r.d, A::outQueue(r.d))[0]), written);
        EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 1);

        // Once the hub reads again the message is finished from there.
        std::string got;
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                got += r.drain();
                if (A::queued(r.d, A::outQueue(r.d)) > 0)
                    r.d.sendQornd();
                return got.size() >= 28 + payload.size();
            },
            20000));
        EXPECT_EQ(got.size(), 28 + payload.size());
        EXPECT_TRUE(got == wireOf(7100, payload));
    });
}

TEST(QorniodLink, HubGoneDuringAWriteLeavesTheMessageQueued)
{
    qorntest::runInNetns([] {
        LinkRig r;
        qorntest::setSocketBuffers(r.daemonFd(), 16384, 0);
        qorntest::setSocketBuffers(r.hub, 0, 16384);
        NmMsg big = iodtest::hubRequest(7200, iodtest::pattern(1 << 20, 6));
        ASSERT_EQ(A::enqueueOut(r.d, big), 0);
        for (int call = 0; call < 5; ++call)
            ASSERT_EQ(r.d.sendQornd(), 0);
        const int written = NmMsgTestAccess::alreadyWritten(A::entries(r.d, A::outQueue(r.d))[0]);
        ASSERT_GT(written, 0);

        // The hub closes with our bytes unread: the link is reset. The first
        // write after it reports the reset, the next ones a broken pipe.
        close(r.hub);
        r.hub = -1;
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                EXPECT_EQ(r.d.sendQornd(), 0);
                return linesWith(r.trace(), "Qorniod::main: caught write exception er_no = 32") > 0;
            },
            5000));
        EXPECT_EQ(iodtest::missingInOrder(r.trace(),
                                          {"Qorniod::main: caught write exception er_no = 32",
                                           "connection closed -> reopen."}),
                  "");
        const auto out = A::entries(r.d, A::outQueue(r.d));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getSequence(), 7200);
        EXPECT_EQ(NmMsgTestAccess::alreadyWritten(out[0]), written);
    });
}
