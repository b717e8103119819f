// Closing client connections on the hub: pending and registered sockets,
// queued output of a closed connection, records of clients whose messages
// came in pieces, and hostile payload lengths.

#include "FakeHub.h"
#include "HubRig.h"
#include "Netns.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HubFrame;
using qorntest::HubHarness;
using qorntest::msgOf;
using qorntest::le32;
using qorntest::runInNetns;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

// The hub's input buffer for a descriptor serves as the sign that it has dropped the connection.
// The hub only acts while the test turns its loop, so this is polled through pumpUntil.
bool gone(Qornd& q, int hub_fd) { return A::inputBuffers(q).count(hub_fd) == 0; }

} // namespace

TEST(QorndClose, PendingSocketLosesOnlyItsPendingEntry)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int reg = h.connect();
        ASSERT_EQ(h.registerAs(reg, QORN_TOPO), 1);

        const int half = h.connect();
        // The hub's own descriptor is noted while the connection is up, because every check after
        // the disconnect looks it up by that number.
        const int hub_fd = h.hubFd(half);
        // Twelve bytes register nothing but are enough to put the socket among the pending ones,
        // which the next line waits for.
        ASSERT_TRUE(h.sendRaw(half, std::string(12, '\0')));
        ASSERT_TRUE(h.pumpUntil([&] { return A::pending(q).size() == 1; }));

        const size_t mark = h.traceMark();
        h.disconnect(half);
        ASSERT_TRUE(h.pumpUntil([&] { return gone(q, hub_fd); }));
        const std::string t = h.traceSince(mark);
        EXPECT_NE(t.find("Found fd=" + std::to_string(hub_fd) + " in new_clients, erase it."),
                  std::string::npos)
            << t;
        // No client record was looked for, let alone removed.
        EXPECT_EQ(t.find("socket=" + std::to_string(hub_fd) + " removed"), std::string::npos);
        EXPECT_EQ(t.find("ERROR: Client socket"), std::string::npos);
        EXPECT_TRUE(A::pending(q).empty());
        EXPECT_EQ(A::clients(q).size(), 1u);
        // poll() skips entries with a negative descriptor, so -1 means the slot is no longer
        // watched.
        EXPECT_EQ(A::pollEntry(q, hub_fd).fd, -1);
    });
}

// Closing has to go through all client records, not stop at the first one with this socket: ids 2
// and 3 share it, and a record left behind would point at a closed descriptor. Client 1, on its
// own connection, must survive.
TEST(QorndClose, RegisteredSocketLosesEveryRecordAndItsQueue)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int other = h.connect();
        ASSERT_EQ(h.registerAs(other, QORN_SMD), 1);
        // Two registrations on one connection: two records on one socket.
        const int twice = h.connect();
        const int hub_fd = h.hubFd(twice);
        ASSERT_EQ(h.registerAs(twice, QORN_TOPO), 2);
        ASSERT_EQ(h.registerAs(twice, QORN_EIOD), 3);

        // Output waiting for it when it goes.
        for (int i = 0; i < 3; ++i) {
            // Addressed to client 2, so it lands in the queue of the shared socket.
            NmMsg m = msgOf(HubFrame::make(APPL_QUERY, IO_IDENTIFY, 500 + i, 1, 2, SEND, "x"));
            ASSERT_EQ(q.enqueueNmOut(m), 0);
        }
        // All three are still queued because the hub's loop has not turned since they were added.
        ASSERT_EQ(A::outQueue(q, hub_fd).size(), 3u);

        const size_t mark = h.traceMark();
        h.disconnect(twice);
        ASSERT_TRUE(h.pumpUntil([&] { return gone(q, hub_fd); }));
        const std::string t = h.traceSince(mark);
        const std::string fd = std::to_string(hub_fd);
        EXPECT_EQ(countOccurrences(t, "client-id=2, socket=" + fd + " removed"), 1u) << t;
        EXPECT_EQ(countOccurrences(t, "client-id=3, socket=" + fd + " removed"), 1u) << t;
        EXPECT_NE(t.find("Found fd=" + fd + " in the established clients, erase it."),
                  std::string::npos);
        EXPECT_EQ(A::clients(q).size(), 1u);
        EXPECT_EQ(A::clients(q).count(1), 1u);
        EXPECT_EQ(A::outQueues(q).count(hub_fd), 0u);
        EXPECT_EQ(A::pollEntry(q, hub_fd).fd, -1);
    });
}

// The kernel hands out the lowest free descriptor, so the second connection normally gets the
// number the first one had. Anything still filed under that number would then be delivered to the
// wrong client.
TEST(QorndClose, NextConnectionOnTheSameDescriptorGetsNoneOfTheOldMessages)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int a = h.connect();
        const int hub_fd = h.hubFd(a);
        ASSERT_EQ(h.registerAs(a, QORN_TOPO), 1);
        for (int i = 0; i < 3; ++i) {
            NmMsg m = msgOf(HubFrame::make(APPL_QUERY, IO_IDENTIFY, 600 + i, 9, 1, SEND, "for A"));
            ASSERT_EQ(q.enqueueNmOut(m), 0);
        }
        // A goes before the hub could write to it.
        h.disconnect(a);
        // The close must be finished before B connects, otherwise the old number is still taken
        // and B gets another.
        ASSERT_TRUE(h.pumpUntil([&] { return gone(q, hub_fd); }));

        const int b = h.connect();
        ASSERT_EQ(h.hubFd(b), hub_fd) << "the test needs the descriptor reused";
        // The registration is sent by hand so that the test sees the very first frame B receives.
        // A leftover query with sequence 600 would arrive there in place of the reply.
        HubFrame reg = HubFrame::make(NEW_PLUGIN, REGISTER, 5, 0, 0, SEND, le32(QORN_TOPO));
        ASSERT_TRUE(h.send(b, reg));
        HubFrame f;
        ASSERT_TRUE(h.readFrame(b, f));
        EXPECT_EQ(f.command, NM_REPLY);
        // B is client 2, not a continuation of client 1, to whom the old messages were addressed.
        EXPECT_EQ(f.source_id, 2);
        EXPECT_TRUE(h.silentFor(b, 200));
        EXPECT_NE(h.traceSince(0).find("q-name=nm_out client-id=2 fd=" + std::to_string(hub_fd)),
                  std::string::npos);
    });
}

TEST(QorndClose, RegisteredClientWithAMessageInPiecesLeavesNoRecord)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int a = h.connect();
        const int hub_fd = h.hubFd(a);
        ASSERT_EQ(h.registerAs(a, QORN_SMD), 1);
        const std::string msg =
            HubFrame::make(APPL_QUERY, IO_IDENTIFY, 7, 1, 1, SEND, std::string(40, 'p')).encode();
        // The payload alone is 40 bytes, so 30 bytes cannot complete the message, and the hub has
        // to keep them until the rest comes.
        ASSERT_TRUE(h.sendRaw(a, msg.substr(0, 30)));
        // Nothing visible is expected to happen, so there is no condition to wait for; the hub
        // just gets time to read the piece.
        h.pumpFor(50);
        // A registered connection is not a connection waiting to register.
        EXPECT_TRUE(A::pending(q).empty());

        h.disconnect(a);
        ASSERT_TRUE(h.pumpUntil([&] { return gone(q, hub_fd); }));
        EXPECT_TRUE(A::clients(q).empty());
        EXPECT_TRUE(A::outQueues(q).empty());
    });
}

TEST(QorndClose, HostilePayloadLengthClosesThatClientOnly)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int sender = h.connect();
        ASSERT_EQ(h.registerAs(sender, QORN_TOPO), 1);
        const int receiver = h.connect();
        ASSERT_EQ(h.registerAs(receiver, QORN_SMD), 2);

        // Two negative lengths, the largest 32-bit value and one just over the limit: a check of
        // only one bound would let some of them through.
        for (int32_t len : {-1, -100000, 0x7FFFFFFF, NmMsg::MAX_NM_PAYLOAD + 1}) {
            const int bad = h.connect();
            const int hub_fd = h.hubFd(bad);
            ASSERT_GT(h.registerAs(bad, QORN_EIO), 0);
            HubFrame f = HubFrame::make(APPL_QUERY, IO_IDENTIFY, 8, 0, 2, SEND);
            // Set after the frame is built, so that the header announces a length that does not
            // match the payload.
            f.payload_bytes = len;
            // Only four bytes follow the header. A hub that waited for the announced length would
            // never close the connection, and the wait below would fail.
            ASSERT_TRUE(h.sendRaw(bad, f.header() + "abcd"));
            ASSERT_TRUE(h.pumpUntil([&] { return gone(q, hub_fd); })) << len;
            // The peer sees its connection end (reset, as its bytes went unread).
            char c;
            // Both ways of ending pass: recv gives 0 for an orderly close and -1 for a reset.
            EXPECT_LE(recv(bad, &c, 1, 0), 0) << len;
            h.disconnect(bad);

            // The others are served as before.
            ASSERT_TRUE(h.send(sender, HubFrame::make(APPL_QUERY, IO_IDENTIFY, 9, 1, 2, SEND, "ok")));
            HubFrame got;
            ASSERT_TRUE(h.readFrame(receiver, got)) << len;
            // The bad frame was addressed to this receiver too, so getting "ok" next also shows
            // that nothing of it was forwarded.
            EXPECT_EQ(got.payload, "ok");
        }
        // After four rounds only the sender and the receiver are left; each bad client's record
        // went with its connection.
        EXPECT_EQ(A::clients(q).size(), 2u);
    });
}
