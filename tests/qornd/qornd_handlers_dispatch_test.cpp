// The hub's dispatcher of received messages and the hand-off of outgoing
// messages to the out queue of their connection.

#include "QorndHandlerTestAccess.h"

#include "HostNs.h"
#include "QorndRc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HandlerRig;
using qorntest::makeNmMsg;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

TEST(QorndDispatch, EachCommandReachesItsHandler)
{
    ScratchRoot root;
    HandlerRig r;
    // A line that only the named handler writes for these messages.
    struct Case {
        int cmd;
        int scmd;
        int dest;
        const char* line;
    };
    const std::vector<Case> cases = {
        {NEW_PLUGIN, SCMD_UNDEFINED, 0, "ERROR: Invalid sub-command=1"},
        {NEW_PLUGIN, IO_IDENTIFY, 0, "ERROR: Invalid sub-command=12"},
        // Destination 0 is an operator request whatever the sub-command.
        {APPL_QUERY, EXPLORE, 0, "Processing APPL_QUERY to QORND."},
        {APPL_QUERY, REGISTER, 0, "Processing APPL_QUERY to QORND."},
        {APPL_QUERY, SCMD_UNDEFINED, 0, "Processing APPL_QUERY to QORND."},
        // Any other destination is a request to a client or device.
        {APPL_QUERY, GET_DEVICE_ID, 7, "Client not found, replying unavailable to source."},
        {APPL_QUERY, IO_IDENTIFY, -3, "Client not found, replying unavailable to source."},
        {APPL_QUERY, EXPLORE, 10000, "Client not found, replying unavailable to source."},
        {NM_REPLY, IO_IDENTIFY, 0, "ERROR: Did not find original request in nm sent queue."},
        {APPL_REPLY, GET_DEVICE_ID, 0, "ERROR: Did not find original request in nm sent queue."},
        {COM_REPLY, EXPLORE, 0, "ERROR: Did not find original request in nm sent queue."},
        {DEV_REPLY, EXPLORE, 0, "ERROR: Did not find original request in nm sent queue."},
        {NM_ASYNC, REFRESH_TOPO, 0, "ERROR: NM_ASYNC qorniod not found, message dropped."},
        {DEV_ASYNC, ASYNC, 0, "DEV_ASYNC - topod is unavailable, discarding async."},
    };
    for (const auto& c : cases) {
        const size_t mark = r.traceMark();
        r.dispatch(makeNmMsg(c.cmd, c.scmd, 5001, 5, c.dest, SEND));
        const std::string t = r.traceSince(mark);
        EXPECT_EQ(countOccurrences(t, "Processing NmMsg: "), 1u) << c.cmd << "/" << c.scmd;
        EXPECT_EQ(countOccurrences(t, c.line), 1u) << c.cmd << "/" << c.scmd << "\n" << t;
        EXPECT_EQ(countOccurrences(t, "ERROR: Unrecognized command."), 0u) << t;
    }
}

TEST(QorndDispatch, CommandsWithoutHandlerAreDroppedUnanswered)
{
    ScratchRoot root;
    HandlerRig r;
    r.addClient(5, QORN_EIO);
    r.addClient(6, QORN_TOPO);
    r.addClient(7, QORN_SMD);
    r.addClient(8, QORN_EIOD);
    for (int cmd : {static_cast<int>(APPL_CMD), 0, 1, 11, 99, -4}) {
        const size_t mark = r.traceMark();
        // Addressed to a registered client both ways, so any routing would
        // have found a queue.
        r.dispatch(makeNmMsg(cmd, IO_IDENTIFY, 5002, 5, 6, SEND, "x"), 5);
        const std::string t = r.traceSince(mark);
        EXPECT_EQ(countOccurrences(t, "ERROR: Unrecognized command."), 1u) << cmd << "\n" << t;
        EXPECT_EQ(r.queuedForClients(), 0u) << cmd;
        EXPECT_TRUE(r.sent().empty()) << cmd;
        EXPECT_TRUE(r.poldOut().empty()) << cmd;
        EXPECT_EQ(countOccurrences(t, "returned rc="), 0u) << t;
    }
}

TEST(QorndDispatch, NegativeHandlerResultsAreTracedWithTheHandlerName)
{
    ScratchRoot root;
    HandlerRig r;
    // Every client lives on a socket that has no out queue, so each handler's
    // hand-off fails with -11.
    r.addClient(3, QORN_TOPO, false);
    r.addClient(4, QORN_SMD, false);
    r.addClient(5, QORN_EIOD, false);
    r.addClient(6, QORN_EIO, false);
    struct Case {
        NmMsg msg;
        const char* handler;
    };
    const std::vector<Case> cases = {
        {makeNmMsg(NEW_PLUGIN, REGISTER, 1, 6, 0, SEND, qorntest::le32Bytes(QORN_EIO)),
         "reqNewPlugin"},
        {makeNmMsg(APPL_QUERY, IO_IDENTIFY, 2, 6, 0, SEND), "reqApplQuery"},
        {makeNmMsg(APPL_QUERY, EXPLORE, 3, 6, 4, SEND), "forwardApplQuery"},
        {makeNmMsg(DEV_REPLY, EXPLORE, 4, 6, 0, REPLY), "reqReply"},
        {makeNmMsg(NM_ASYNC, REFRESH_TOPO, 5, 3, 0, SEND), "reqNmAsync"},
        {makeNmMsg(DEV_ASYNC, ASYNC, 6, 10000, 0, REPLY), "reqDevAsync"},
    };
    for (const auto& c : cases) {
        const size_t mark = r.traceMark();
        r.dispatch(c.msg, 6);
        const std::string t = r.traceSince(mark);
        EXPECT_EQ(countOccurrences(t, std::string("ERROR: ") + c.handler + " returned rc=-11"), 1u)
            << c.handler << "\n"
            << t;
    }
    // The hub goes on: a later message is still handled.
    const size_t mark = r.traceMark();
    r.dispatch(makeNmMsg(DEV_ASYNC, ASYNC, 7, 10000, 0, REPLY), 6);
    EXPECT_EQ(countOccurrences(r.traceSince(mark), "Processing NmMsg: "), 1u);
}

TEST(QorndOutQueue, HandOffByDestination)
{
    ScratchRoot root;
    HandlerRig r;
    const int fd3 = r.addClient(3, QORN_TOPO);
    const int fd4 = r.addClient(4, QORN_SMD, false);
    r.addDevice(10000, DEV_IB_SW, 3, true);
    Qornd& q = r.q();

    // No destination: traced, dropped, and success for the caller.
    {
        const size_t mark = r.traceMark();
        NmMsg m = makeNmMsg(NM_REPLY, IO_IDENTIFY, 1, 42, 0, REPLY);
        EXPECT_EQ(q.enqueueNmOut(m), 0);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "ERROR: getClientSock returned rc=-1, message dropped"),
                  1u);
        NmMsg none = makeNmMsg(NEW_PLUGIN, REGISTER, 1, 3, 3, REPLY);
        EXPECT_EQ(q.enqueueNmOut(none), 0);
        EXPECT_EQ(r.queuedForClients(), 0u);
    }
    // A socket without a queue.
    {
        const size_t mark = r.traceMark();
        NmMsg m = makeNmMsg(APPL_QUERY, EXPLORE, 2, 3, 4, SEND);
        EXPECT_EQ(q.enqueueNmOut(m), QUERY_FAILED_AFTER_CMD);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "ERROR: Could not find the nm_out_queue for fd=" +
                                       std::to_string(fd4) + ", rc=-11"),
                  1u);
        EXPECT_FALSE(A::pollEntry(q, fd4).events & POLLOUT);
    }
    // Appended, in order, with write interest; the message itself unchanged.
    {
        EXPECT_FALSE(A::pollEntry(q, fd3).events & POLLOUT);
        NmMsg first = makeNmMsg(APPL_QUERY, EXPLORE, 3, 4, 10000, SEND, "one");
        NmMsg second = makeNmMsg(DEV_REPLY, EXPLORE, 4, 3, 0, REPLY, "two");
        EXPECT_EQ(q.enqueueNmOut(first), 0);
        EXPECT_EQ(q.enqueueNmOut(second), 0);
        EXPECT_TRUE(A::pollEntry(q, fd3).events & POLLOUT);
        EXPECT_EQ(first.getDestination(), 10000);
        EXPECT_EQ(first.getDestinationState(), SEND);
        const std::vector<NmMsg> out = r.out(3);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].getPayload(), "one");
        EXPECT_EQ(out[0].getDestination(), 10000);
        EXPECT_EQ(out[1].getPayload(), "two");
    }
}

namespace {

// A client of the in-process hub over a real loopback connection, with the
// hub's poll loop turned by the test.
struct LiveHub {
    qorntest::HubHarness h;
    bool ok = h.listen();
};

} // namespace

TEST(QorndOutQueue, ConnectionsGetOnlyTheirOwnMessages)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving([] {
        ScratchRoot root;
        LiveHub live;
        ASSERT_TRUE(live.ok);
        auto& h = live.h;
        Qornd& q = h.q();

        // A message queued for a connection that then closes ...
        const int a = h.connect();
        ASSERT_GE(a, 0);
        const int id_a = h.registerAs(a, QORN_TOPO);
        ASSERT_GT(id_a, 0);
        const int hub_fd = h.hubFd(a);
        h.disconnect(a);
        NmMsg stale = makeNmMsg(NM_ASYNC, REFRESH_TOPO, 77, 0, id_a, SEND, "stale");
        ASSERT_EQ(q.enqueueNmOut(stale), 0);
        ASSERT_TRUE(h.pumpUntil([&] { return A::inputBuffers(q).count(hub_fd) == 0; }));

        // ... never reaches the next connection, which gets the same number.
        const int b = h.connect();
        ASSERT_GE(b, 0);
        EXPECT_EQ(h.hubFd(b), hub_fd);
        const int id_b = h.registerAs(b, QORN_TOPO);
        EXPECT_GT(id_b, id_a);
        EXPECT_TRUE(h.silentFor(b, 200));

        // A client that registers again on a new connection is reached there.
        const int c = h.connect();
        ASSERT_GE(c, 0);
        EXPECT_EQ(h.registerAs(c, QORN_TOPO, id_b), id_b);
        NmMsg note = makeNmMsg(NM_ASYNC, REFRESH_TOPO, 78, 0, id_b, SEND, "here");
        ASSERT_EQ(q.enqueueNmOut(note), 0);
        qorntest::HubFrame f;
        ASSERT_TRUE(h.readFrame(c, f));
        EXPECT_EQ(f.payload, "here");
        EXPECT_EQ(f.sequence, 78);
        EXPECT_TRUE(h.silentFor(b, 200));
    }));
}

TEST(QorndOutQueue, SentQueueKeepsOriginalsUntilAnsweredOrTheirRequesterLeaves)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving([] {
        ScratchRoot root;
        LiveHub live;
        ASSERT_TRUE(live.ok);
        auto& h = live.h;
        Qornd& q = h.q();
        const int topod = h.connect();
        const int smd = h.connect();
        const int iod = h.connect();
        const int cli = h.connect();
        const int topod_id = h.registerAs(topod, QORN_TOPO);
        ASSERT_GT(h.registerAs(smd, QORN_SMD), 0);
        ASSERT_GT(h.registerAs(iod, QORN_EIOD), 0);
        const int cli_id = h.registerAs(cli, QORN_EIO);
        ASSERT_GT(cli_id, 0);
        ASSERT_EQ(A::sentSize(q), 0);

        // An operator request: its original and, once written, its copy.
        qorntest::HubFrame f;
        ASSERT_TRUE(h.send(cli, qorntest::HubFrame::make(APPL_QUERY, IO_IDENTIFY, 6001, cli_id, 0,
                                                         SEND, "req")));
        ASSERT_TRUE(h.readFrame(topod, f));
        EXPECT_EQ(f.sequence, 6001);
        EXPECT_EQ(f.destination_device_id, topod_id);
        EXPECT_EQ(A::sentSize(q), 2);

        // Forwarded notices and device events are never entered.
        ASSERT_TRUE(h.send(smd, qorntest::HubFrame::make(DEV_ASYNC, ASYNC, 6002, 10000, 0, REPLY,
                                                         "ev")));
        ASSERT_TRUE(h.readFrame(topod, f));
        EXPECT_EQ(f.command, DEV_ASYNC);
        ASSERT_TRUE(h.send(topod, qorntest::HubFrame::make(NM_ASYNC, REFRESH_TOPO, 6003, topod_id,
                                                           0, SEND)));
        ASSERT_TRUE(h.readFrame(iod, f));
        EXPECT_EQ(f.sub_command, REFRESH_TOPO);
        EXPECT_EQ(A::sentSize(q), 2);

        // The answer takes the newest entry of its sequence, the copy.
        ASSERT_TRUE(h.send(topod, qorntest::HubFrame::make(NM_REPLY, IO_IDENTIFY, 6001, cli_id, 0,
                                                           REPLIED, "done")));
        ASSERT_TRUE(h.readFrame(cli, f));
        EXPECT_EQ(f.payload, "done");
        EXPECT_EQ(A::sentSize(q), 1);
        NmMsg left;
        ASSERT_TRUE(q.findSentMsg(left, 6001));
        EXPECT_EQ(left.getDestination(), 0);
        EXPECT_EQ(left.getDestinationState(), SENT);

        // The requester leaves: its original goes with it.
        h.disconnect(cli);
        EXPECT_TRUE(h.pumpUntil([&] { return A::sentSize(q) == 0; }));
        EXPECT_EQ(A::sentEntries(q), 0u);
    }));
}
