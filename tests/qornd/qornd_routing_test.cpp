// Routing on the hub: which socket a message goes to (getClientSock) as one
// table over commands and ids, and the hand-off to the out queues
// (enqueueNmOut). A hub object with injected clients and devices.

#include "FakeHub.h"
#include "HubRig.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HubFrame;
using qorntest::HubHarness;
using qorntest::msgOf;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

// Clients 3 (socket 400) and 4 (socket 401); device 10005 owned by 3, device
// 10006 owned by client 7, which has gone.
void populate(Qornd& q)
{
    A::clients(q).emplace(3, NmClient(400, 3, QORN_SMD));
    A::clients(q).emplace(4, NmClient(401, 4, QORN_TOPO));
    A::devices(q).emplace(10005, NmDevice("", &q.nm_trace, 10005, 3, DEV_IB_SW, 0));
    A::devices(q).emplace(10006, NmDevice("", &q.nm_trace, 10006, 7, DEV_CEC_TESK, 0));
}

} // namespace

TEST(QorndRouting, GetClientSockOverCommandsAndIds)
{
    ScratchRoot root;
    HubHarness h;
    Qornd& q = h.q();
    populate(q);

    struct Id {
        int id;
        int sock;
        const char* line; // expected trace of the lookup; "" for none at all
    };
    const std::vector<Id> ids = {
        {3, 400, "Found client-id=3, socket=400"},
        {10005, 400, "Found device-id=10005, client-id=3, socket=400"},
        {0, -1, ""},
        {-5, -1, ""},
        {42, -1, "ERROR: Could not find client-id=42."},
        {10099, -1, "ERROR: Could not find device-id=10099."},
        {10006, -1, "ERROR: Could not find client-id=7, needed for device-id=10006."},
    };
    const int by_dest[] = {APPL_QUERY, NM_ASYNC, DEV_ASYNC};
    const int by_source[] = {NM_REPLY, APPL_REPLY, COM_REPLY, DEV_REPLY};

    for (const Id& id : ids) {
        // The other id field names client 4: using the wrong field shows.
        for (int cmd : by_dest) {
            const size_t mark = h.traceMark();
            NmMsg m = msgOf(HubFrame::make(cmd, ASYNC, 1, 4, id.id, SEND));
            EXPECT_EQ(q.getClientSock(m), id.sock) << "cmd " << cmd << " dest " << id.id;
            const std::string t = h.traceSince(mark);
            EXPECT_NE(t.find("Message is an Application Query or Async, dest=" +
                             std::to_string(id.id)),
                      std::string::npos);
            if (*id.line != '\0') {
                EXPECT_EQ(countOccurrences(t, id.line), 1u) << t;
            } else {
                EXPECT_EQ(t.find("Found"), std::string::npos) << t;
                EXPECT_EQ(t.find("Could not find"), std::string::npos) << t;
            }
        }
        for (int cmd : by_source) {
            const size_t mark = h.traceMark();
            NmMsg m = msgOf(HubFrame::make(cmd, EXPLORE, 1, id.id, 4, REPLY));
            EXPECT_EQ(q.getClientSock(m), id.sock) << "cmd " << cmd << " source " << id.id;
            const std::string t = h.traceSince(mark);
            EXPECT_NE(t.find("Message is a Reply, dest=" + std::to_string(id.id)), std::string::npos);
            if (*id.line != '\0')
                EXPECT_EQ(countOccurrences(t, id.line), 1u) << t;
            else
                EXPECT_EQ(t.find("Found"), std::string::npos) << t;
        }
    }

    // Commands that are never routed, whatever their ids.
    for (int cmd : std::vector<int>{NEW_PLUGIN, APPL_CMD, CMD_UNDEFINED, 0, 11, 99}) {
        const size_t mark = h.traceMark();
        NmMsg m = msgOf(HubFrame::make(cmd, REGISTER, 1, 3, 3, SEND));
        EXPECT_EQ(q.getClientSock(m), -1) << cmd;
        const std::string t = h.traceSince(mark);
        EXPECT_EQ(countOccurrences(t, "ERROR: Unknown message type, dest=-1"), 1u) << t;
        EXPECT_EQ(t.find("Found"), std::string::npos);
    }
}

TEST(QorndRouting, EnqueueNmOutDropsQueuesOrReportsAMissingQueue)
{
    ScratchRoot root;
    HubHarness h;
    Qornd& q = h.q();
    populate(q);
    // Client 3's socket is in the poll list and has its queue; client 4's
    // socket has neither.
    q.addPollFdToList(400);
    A::outQueues(q)[400].nameQueue("nm_out client-id=3 fd=400");

    {
        const size_t mark = h.traceMark();
        NmMsg m = msgOf(HubFrame::make(APPL_QUERY, IO_IDENTIFY, 1, 4, 42, SEND));
        EXPECT_EQ(q.enqueueNmOut(m), 0);
        EXPECT_NE(h.traceSince(mark).find("ERROR: getClientSock returned rc=-1, message dropped"),
                  std::string::npos);
    }
    {
        const size_t mark = h.traceMark();
        NmMsg m = msgOf(HubFrame::make(APPL_QUERY, IO_IDENTIFY, 1, 3, 4, SEND));
        EXPECT_EQ(q.enqueueNmOut(m), -11);
        EXPECT_NE(h.traceSince(mark).find("ERROR: Could not find the nm_out_queue for fd=401, rc=-11"),
                  std::string::npos);
    }
    // Two messages for one socket stand in the order they were queued, and
    // the socket is watched for writability.
    NmMsg first = msgOf(HubFrame::make(APPL_QUERY, IO_IDENTIFY, 101, 4, 10005, SEND, "one"));
    NmMsg second = msgOf(HubFrame::make(DEV_REPLY, EXPLORE, 102, 3, 0, REPLY, "two"));
    EXPECT_EQ(q.enqueueNmOut(first), 0);
    EXPECT_EQ(q.enqueueNmOut(second), 0);
    const std::vector<NmMsg> out = A::outQueue(q, 400);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].getSequence(), 101);
    EXPECT_EQ(out[0].getPayload(), "one");
    EXPECT_EQ(out[1].getSequence(), 102);
    EXPECT_TRUE(A::pollEntry(q, 400).events & POLLOUT);
    // The caller's message is left as it was.
    EXPECT_EQ(first.getDestination(), 10005);
    EXPECT_EQ(first.getDestinationState(), SEND);
}
