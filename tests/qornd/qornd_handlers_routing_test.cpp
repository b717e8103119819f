// Routing on the hub: operator requests to the hub itself, requests to
// clients and devices, replies and the sent queue, notices, device events and
// the switch-down notice that becomes remove-switch requests.

#include "QorndHandlerTestAccess.h"

#include "FakeClock.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HandlerRig;
using qorntest::le32Bytes;
using qorntest::makeNmMsg;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

// Checks where the hub sends each kind of message by dispatching one message on a chosen
// connection and then reading the client queues, the sent queue, the requests to the hardware
// server and the trace. Requests go by destination, replies by source, and device events and
// notices to a daemon of a given type, whatever their destination says. Reading a queue does not
// empty it, so loops that reuse one hub clear it after each pass. Where several daemons share a
// type, the one with the highest id is chosen.
const int REQUESTER = 8; // a command-line client
const int TOPOD = 3;
const int SMD = 4;

// Gives upper-case digits without separators, the form in which the expected payloads below are
// written.
std::string hex(const std::string& bytes) { return hexbytes::toHex(bytes); }

} // namespace

// Covers requests addressed to the hub itself. The outcome depends on the sub-command, on the
// state the message arrives in and on which daemons are registered.
TEST(QorndOperatorRequest, ForwardRefuseOrDropByGroupStateAndDaemons)
{
    ScratchRoot root;
    struct Case {
        const char* what;
        int scmd;
        int state;
        bool topod;
        bool smd;
        // FORWARD queues a copy for the topology daemon and keeps the original in the sent queue,
        // REFUSE answers the requester, and DROP queues nothing at all.
        enum { FORWARD, REFUSE, DROP } outcome;
        const char* line; // traced once; null for none
    };
    // Identify needs both daemons and is forwarded only in state SEND. Device id and loopback need
    // just the topology daemon and are forwarded in other states too. The refusal text names both
    // daemons in either group, so it does not tell which one was absent.
    const std::vector<Case> cases = {
        {"identify, both", IO_IDENTIFY, SEND, true, true, Case::FORWARD,
         "Forwarding I/O request scmd=12, seq=4242 to topod."},
        {"identify, topology only", IO_IDENTIFY, SEND, true, false, Case::REFUSE,
         "ERROR: Could not find TOPOD and/or SMD, reply to I/O with denied."},
        {"identify, switch only", IO_IDENTIFY, SEND, false, true, Case::REFUSE,
         "ERROR: Could not find TOPOD and/or SMD, reply to I/O with denied."},
        {"identify, sent", IO_IDENTIFY, SENT, true, true, Case::DROP,
         "ERROR: No code to handle destination_state=SENT"},
        {"identify, reply", IO_IDENTIFY, REPLY, true, true, Case::DROP, nullptr},
        {"name switch, replied", IO_NAME_SW, REPLIED, true, true, Case::DROP, nullptr},
        {"port width, both", IO_SET_PORT_WIDTH, SEND, true, true, Case::FORWARD,
         "Forwarding I/O request scmd=19, seq=4242 to topod."},
        {"device id, sent, topology only", GET_DEVICE_ID, SENT, true, false, Case::FORWARD,
         "Forwarding I/O request scmd=30, seq=4242 to topod."},
        {"loopback, reply state", SET_LOOPBACK_MODE, REPLY, true, false, Case::FORWARD,
         "Forwarding I/O request scmd=34, seq=4242 to topod."},
        {"device id, no daemon", GET_DEVICE_ID, SEND, false, false, Case::REFUSE,
         "ERROR: Could not find TOPOD and/or SMD, reply to I/O with denied."},
        {"device error, switch only", REPORT_DEVICE_ERROR, SEND, false, true, Case::REFUSE,
         "ERROR: Could not find TOPOD and/or SMD, reply to I/O with denied."},
        {"read statistics", READ_STATISTICS, SEND, true, true, Case::DROP,
         "ERROR: Dropping unrecognized message, scmd=29"},
        {"power", IO_POWER, SEND, true, true, Case::DROP,
         "ERROR: Dropping unrecognized message, scmd=13"},
        {"explore", EXPLORE, SEND, true, true, Case::DROP,
         "ERROR: Dropping unrecognized message, scmd=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandlerRig r;
        r.addClient(REQUESTER, QORN_EIO);
        if (c.topod) {
            // The newest of two topology daemons gets the forward.
            r.addClient(1, QORN_TOPO);
            // Id 3 is higher than id 1, so client 1 must stay without a message in every outcome.
            r.addClient(TOPOD, QORN_TOPO);
        }
        if (c.smd)
            r.addClient(SMD, QORN_SMD);
        const std::string payload = hexbytes::fromHex("55310001");
        const size_t mark = r.traceMark();
        // Destination 0 addresses the hub itself; other destinations take the path tested in
        // QorndRequestToId.
        r.dispatch(makeNmMsg(APPL_QUERY, c.scmd, 4242, REQUESTER, 0, c.state, payload), REQUESTER);
        const std::string t = r.traceSince(mark);
        EXPECT_EQ(countOccurrences(t, "Processing APPL_QUERY to QORND. src=8, seq=4242"), 1u);
        if (c.line != nullptr) {
            EXPECT_EQ(countOccurrences(t, c.line), 1u) << t;
        }

        // The queue is read only if the daemon was added, since the rig has no connection for it
        // otherwise.
        const std::vector<NmMsg> to_topod = c.topod ? r.out(TOPOD) : std::vector<NmMsg>();
        const std::vector<NmMsg> to_requester = r.out(REQUESTER);
        const std::vector<NmMsg> sent = r.sent();
        if (c.topod) {
            EXPECT_TRUE(r.out(1).empty());
        }
        switch (c.outcome) {
        case Case::FORWARD:
            ASSERT_EQ(to_topod.size(), 1u);
            EXPECT_EQ(to_topod[0].getCommand(), APPL_QUERY);
            EXPECT_EQ(to_topod[0].getSubCommand(), c.scmd);
            EXPECT_EQ(to_topod[0].getSequence(), 4242);
            // The copy keeps the requester as its source and the original sequence. Replies are
            // routed by source, so the topology daemon's answer can find its way back.
            EXPECT_EQ(to_topod[0].getSourceId(), REQUESTER);
            EXPECT_EQ(to_topod[0].getDestination(), TOPOD);
            // The copy always leaves in state SEND, even for the cases that arrive as SENT or
            // REPLY.
            EXPECT_EQ(to_topod[0].getDestinationState(), SEND);
            EXPECT_EQ(to_topod[0].getPayload(), payload);
            EXPECT_TRUE(to_requester.empty());
            // The original waits in the sent queue, marked sent.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].getSequence(), 4242);
            EXPECT_EQ(sent[0].getDestination(), 0);
            EXPECT_EQ(sent[0].getSourceId(), REQUESTER);
            // The original's state moves on one step when it is stored: SEND becomes SENT and
            // REPLY becomes REPLIED, while SENT stays as it is.
            EXPECT_EQ(sent[0].getDestinationState(),
                      c.state == SEND ? SENT : c.state == REPLY ? REPLIED : c.state);
            EXPECT_EQ(countOccurrences(t, "Move request from in queue to sent queue seq=4242."),
                      1u);
            break;
        case Case::REFUSE:
            ASSERT_EQ(to_requester.size(), 1u);
            EXPECT_EQ(to_requester[0].getCommand(), NM_REPLY);
            EXPECT_EQ(to_requester[0].getSubCommand(), c.scmd);
            EXPECT_EQ(to_requester[0].getSequence(), 4242);
            EXPECT_EQ(to_requester[0].getSourceId(), REQUESTER);
            EXPECT_EQ(to_requester[0].getDestination(), 0);
            EXPECT_EQ(to_requester[0].getDestinationState(), REPLY);
            // The reason is the number 0x19 as a little-endian word. An unreachable destination is
            // answered with 0x18 instead, so the requester can tell the two apart.
            EXPECT_EQ(hex(to_requester[0].getPayload()), "19000000");
            EXPECT_TRUE(to_topod.empty());
            // A refused request is already answered, so no entry may be left waiting for a reply.
            EXPECT_TRUE(sent.empty());
            break;
        case Case::DROP:
            EXPECT_EQ(r.queuedForClients(), 0u);
            EXPECT_TRUE(sent.empty());
            if (c.line == nullptr) {
                // Nothing after the first line but the dispatcher's own.
                const std::string after = t.substr(t.find("Processing APPL_QUERY to QORND."));
                EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
            }
            break;
        }
    }
}

TEST(QorndRequestToId, UnreachableDestinationsAreAnsweredDeviceNotFound)
{
    ScratchRoot root;
    HandlerRig r;
    r.addClient(REQUESTER, QORN_TOPO);
    r.addClient(SMD, QORN_SMD);
    r.addDevice(10000, DEV_IB_SW, SMD, true);
    r.addDevice(10001, DEV_IB_SW, 9, true); // its owner has closed
    // Four ways to be unreachable: a device id not in the map, a negative id, a client id nobody
    // holds, and a known device whose owner, client 9, is not registered.
    for (int dest : {10099, -5, 42, 10001}) {
        SCOPED_TRACE(dest);
        const size_t mark = r.traceMark();
        r.dispatch(makeNmMsg(APPL_QUERY, READ_STATISTICS, 6000, REQUESTER, dest, SEND, "loc"),
                   REQUESTER);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "Client not found, replying unavailable to source."),
                  1u);
        const std::vector<NmMsg> out = r.out(REQUESTER);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), NM_REPLY);
        EXPECT_EQ(out[0].getSubCommand(), READ_STATISTICS);
        EXPECT_EQ(out[0].getSequence(), 6000);
        // The reply keeps the destination that was asked for, so the requester sees which id could
        // not be reached.
        EXPECT_EQ(out[0].getDestination(), dest);
        EXPECT_EQ(out[0].getDestinationState(), REPLY);
        EXPECT_EQ(hex(out[0].getPayload()), "18000000");
        EXPECT_TRUE(r.out(SMD).empty());
        // Empties the requester's queue, as the next pass again expects exactly one message in it.
        QorndTestAccess::outQueues(r.q())[r.fdOf(REQUESTER)].clearQueue(r.q().nm_trace, "");
    }

    // A known device: its owner gets the request as it came.
    const size_t mark = r.traceMark();
    r.dispatch(makeNmMsg(APPL_QUERY, READ_STATISTICS, 6001, REQUESTER, 10000, SEND, "loc"),
               REQUESTER);
    EXPECT_EQ(countOccurrences(r.traceSince(mark),
                               "Client found, forwarding APPL_QUERY to target queue."),
              1u);
    const std::vector<NmMsg> out = r.out(SMD);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getCommand(), APPL_QUERY);
    EXPECT_EQ(out[0].getSourceId(), REQUESTER);
    // The destination remains the device id, so the owner knows which of its devices is meant.
    // Requests to the hub differ: their copy is readdressed to the topology daemon.
    EXPECT_EQ(out[0].getDestination(), 10000);
    EXPECT_EQ(out[0].getDestinationState(), SEND);
    EXPECT_EQ(out[0].getPayload(), "loc");
    EXPECT_TRUE(r.out(REQUESTER).empty());
    // A request passed straight to a device's owner leaves no entry in the sent queue, unlike one
    // forwarded on the hub's behalf.
    EXPECT_TRUE(r.sent().empty());
}

// A reply does two independent things: it is delivered by its source field, and it removes at most
// one matching entry from the sent queue. Failing to find an entry does not stop the delivery.
TEST(QorndReply, RoutedBySourceAndRemovesTheNewestEntryOfItsSequence)
{
    ScratchRoot root;
    HandlerRig r;
    r.addClient(REQUESTER, QORN_EIO);
    r.addClient(TOPOD, QORN_TOPO);
    r.addClient(SMD, QORN_SMD);
    r.addDevice(10000, DEV_IB_SW, SMD, true);

    // No entry: traced, delivered all the same, to a client or a device's owner.
    struct Case {
        int src;
        int to;
    };
    // Source 8 is a client and gets the reply itself. Source 10000 is a device, so the reply goes
    // to its owner, client 4.
    for (const Case& c : {Case{REQUESTER, REQUESTER}, Case{10000, SMD}}) {
        const size_t mark = r.traceMark();
        // The sequences come out as 7008 and 17000, and the sent queue is still empty, so neither
        // can match an entry.
        r.dispatch(makeNmMsg(DEV_REPLY, EXPLORE, 7000 + c.src, c.src, 0, REPLY, "answer"), TOPOD);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "ERROR: Did not find original request in nm sent queue."),
                  1u);
        const std::vector<NmMsg> out = r.out(c.to);
        ASSERT_EQ(out.size(), 1u) << c.src;
        EXPECT_EQ(out[0].getCommand(), DEV_REPLY);
        EXPECT_EQ(out[0].getSourceId(), c.src);
        EXPECT_EQ(out[0].getPayload(), "answer");
    }

    // Two entries share a sequence (original and forwarded copy): a reply
    // removes the newer one, the next reply the older.
    Qornd& q = r.q();
    NmMsg original = makeNmMsg(APPL_QUERY, IO_IDENTIFY, 8123, REQUESTER, 0, SENT);
    NmMsg forwarded = makeNmMsg(APPL_QUERY, IO_IDENTIFY, 8123, REQUESTER, TOPOD, SENT);
    NmMsg other = makeNmMsg(APPL_QUERY, IO_IDENTIFY, 8124, REQUESTER, TOPOD, SENT);
    // The order of these calls matters, because the newer of the two entries with sequence 8123 is
    // expected to go first. The entry added last has sequence 8124, which shows that the hub
    // matches the sequence and does not just take the newest entry.
    ASSERT_EQ(q.addSentMsg(original), 0);
    ASSERT_EQ(q.addSentMsg(forwarded), 0);
    ASSERT_EQ(q.addSentMsg(other), 0);
    r.dispatch(makeNmMsg(NM_REPLY, IO_IDENTIFY, 8123, REQUESTER, 0, REPLY), TOPOD);
    std::vector<NmMsg> sent = r.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].getSequence(), 8123);
    // Destination 0 marks the original, so the forwarded copy is the one that was removed.
    EXPECT_EQ(sent[0].getDestination(), 0);
    EXPECT_EQ(sent[1].getSequence(), 8124);
    r.dispatch(makeNmMsg(NM_REPLY, IO_IDENTIFY, 8123, REQUESTER, 0, REPLY), TOPOD);
    sent = r.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getSequence(), 8124);
}

// Half of the requests are never answered, so the queue stays bounded only if old entries expire.
// The fake clock lets 10,000 requests at 200 ms apart cover 2,000 seconds without waiting.
TEST(QorndReply, TheSentQueueStaysBoundedUnderManyForwardedRequests)
{
    ScratchRoot root;
    // Declared before the rig, so the hub is both built and destroyed while the fake clock is in
    // place.
    qorntest::ScopedFakeClock clock;
    HandlerRig r;
    r.addClient(REQUESTER, QORN_EIO);
    r.addClient(TOPOD, QORN_TOPO);
    r.addClient(SMD, QORN_SMD);
    // The clients have to be added first, as the queues are looked up by their connections. Both
    // references are then used through the whole loop.
    NmQueue& topod_out = QorndTestAccess::outQueues(r.q())[r.fdOf(TOPOD)];
    NmQueue& requester_out = QorndTestAccess::outQueues(r.q())[r.fdOf(REQUESTER)];
    size_t largest = 0;
    for (int i = 0; i < 10000; ++i) {
        // Runs from 8000 to 17999 without repeating, so an answer can match only the request of
        // its own pass.
        const int seq = REQUESTER * 1000 + i;
        r.dispatch(makeNmMsg(APPL_QUERY, IO_IDENTIFY, seq, REQUESTER, 0, SEND), REQUESTER);
        // Every other request is answered.
        if (i % 2 == 0)
            r.dispatch(makeNmMsg(DEV_REPLY, IO_IDENTIFY, seq, REQUESTER, 0, REPLY), TOPOD);
        // Nothing drains the out queues here; keep them small.
        topod_out.clearQueue(r.q().nm_trace, "");
        requester_out.clearQueue(r.q().nm_trace, "");
        clock.advance(std::chrono::milliseconds(200));
        // The peak is tracked on every pass, because the size at the end alone could hide an
        // earlier pile-up.
        largest = std::max(largest, static_cast<size_t>(A::sentSize(r.q())));
    }
    // 200 ms apart, unanswered ones pile up for the expiry time at most.
    const size_t bound = Qornd::NM_SENT_MSG_EXPIRY_S * 5 / 2 + 2;
    // Five requests a second with every second one unanswered leave 5/2 entries per second of
    // expiry time, plus 2 for the edges. An expiry time of 10 seconds, for instance, would allow
    // 27.
    EXPECT_LE(largest, bound);
    // Keeps the bound from passing trivially when nothing was ever stored.
    EXPECT_GT(largest, 0u);
    // The size the queue reports must also match the number of entries it really holds after all
    // the removals and expiries.
    EXPECT_EQ(A::sentEntries(r.q()), static_cast<size_t>(A::sentSize(r.q())));
}

TEST(QorndNotices, DeviceEventsGoToTheNewestTopologyDaemon)
{
    ScratchRoot root;
    HandlerRig r;
    r.addClient(SMD, QORN_SMD);
    {
        const size_t mark = r.traceMark();
        // No topology daemon is registered yet, so the event is discarded; it is neither kept for
        // later nor returned to its sender.
        r.dispatch(makeNmMsg(DEV_ASYNC, ASYNC, 9000, 10000, 0, REPLY, "event"), SMD);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "DEV_ASYNC - topod is unavailable, discarding async."),
                  1u);
        EXPECT_EQ(r.queuedForClients(), 0u);
    }
    r.addClient(TOPOD, QORN_TOPO);
    r.addClient(7, QORN_TOPO);
    // Client 5 is added after client 7, yet 7 gets the events. The hub picks the highest id, not
    // the daemon added last.
    r.addClient(5, QORN_TOPO);
    // The destination in the event has no influence: the hub itself, another topology daemon, a
    // device, an invalid id and the sender all lead to client 7.
    for (int dest : {0, 5, 10000, -1, SMD}) {
        SCOPED_TRACE(dest);
        const size_t mark = r.traceMark();
        r.dispatch(makeNmMsg(DEV_ASYNC, ASYNC, 9001, 10000, dest, REPLY, "event"), SMD);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "DEV_ASYNC - forward dev async 9001 to topod."),
                  1u);
        const std::vector<NmMsg> out = r.out(7);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), DEV_ASYNC);
        // The source stays the device id, which is how the topology daemon learns where the event
        // came from.
        EXPECT_EQ(out[0].getSourceId(), 10000);
        EXPECT_EQ(out[0].getDestination(), 7);
        // The event arrives in state REPLY and is queued as SEND, with the chosen daemon as its
        // new destination.
        EXPECT_EQ(out[0].getDestinationState(), SEND);
        EXPECT_EQ(out[0].getPayload(), "event");
        EXPECT_EQ(r.queuedForClients(), 1u);
        QorndTestAccess::outQueues(r.q())[r.fdOf(7)].clearQueue(r.q().nm_trace, "");
    }
}

TEST(QorndNotices, NoticesGoToTheNewestIoDaemon)
{
    ScratchRoot root;
    HandlerRig r;
    r.addClient(TOPOD, QORN_TOPO);
    {
        const size_t mark = r.traceMark();
        // Only the topology daemon that sends the notice is registered, so the hub finds no I/O
        // daemon and drops the message.
        r.dispatch(makeNmMsg(NM_ASYNC, REFRESH_TOPO, 3001, TOPOD, 0, SEND), TOPOD);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "ERROR: NM_ASYNC qorniod not found, message dropped."),
                  1u);
        EXPECT_EQ(r.queuedForClients(), 0u);
    }
    r.addClient(6, QORN_EIOD);
    // Added second but with the lower id, so client 2 must receive nothing.
    r.addClient(2, QORN_EIOD);
    // All three sub-commands take the same route. Switch-down uses the same command but is handled
    // by the hub itself, as the next test shows.
    for (int scmd : {REFRESH_TOPO, REFRESH_MNG, UPDATE_DEV_MAP}) {
        const size_t mark = r.traceMark();
        r.dispatch(makeNmMsg(NM_ASYNC, scmd, 3002, TOPOD, 0, SEND, "n"), TOPOD);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "NM_ASYNC - forward io request seq=3002 to IOD"),
                  1u);
        EXPECT_TRUE(r.out(2).empty());
        const std::vector<NmMsg> out = r.out(6);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getSubCommand(), scmd);
        EXPECT_EQ(out[0].getSourceId(), TOPOD);
        EXPECT_EQ(out[0].getDestination(), 6);
        QorndTestAccess::outQueues(r.q())[r.fdOf(6)].clearQueue(r.q().nm_trace, "");
    }
}

// Follows a list of addresses from the notice to one remove request per valid address. Whether the
// notice is accepted depends on the type of the client behind the connection, not on the source
// the message claims.
TEST(QorndNotices, SwitchDownBecomesRemoveSwitchRequests)
{
    ScratchRoot root;
    const std::string two = "0101010A 0201010A";
    struct Case {
        const char* what;
        std::string payload;
        int sender_type;
        std::string requests; // address payloads, in order
        const char* line;     // traced once; null for none
    };
    const std::vector<Case> cases = {
        {"two addresses", std::string("10.1.1.1 10.1.1.2 \0", 19), QORN_SMD, two,
         "Requesting POLD remove IB switch 10.1.1.2 A010102"},
        {"empty", "", QORN_SMD, "", nullptr},
        {"only a zero byte", std::string("\0", 1), QORN_SMD, "", nullptr},
        {"a bad word", std::string("abc 10.1.1.1\0", 13), QORN_SMD, "0101010A",
         "ERROR: Invalid IP address abc len=3"},
        {"no final zero", "10.1.1.1 10.1.1.2", QORN_SMD, two, nullptr},
        {"tab and newline", std::string("10.1.1.1\t\n10.1.1.2\0", 19), QORN_SMD, two, nullptr},
        {"zero inside a word", std::string("10.1.1.1\0junk 10.1.1.2", 22), QORN_SMD, two, nullptr},
        {"leading blanks and zeros", std::string(" \0\n10.1.1.2", 11), QORN_SMD, "0201010A",
         nullptr},
        {"out of range", "10.1.1.256 1.2.3 10.1.1.1", QORN_SMD, "0101010A",
         "ERROR: Invalid IP address 10.1.1.256 len=10"},
        {"from an io client", std::string("10.1.1.1\0", 9), QORN_EIO, "",
         "ERROR: SWITCH_DOWN from client-id=5 type=6 refused."},
        {"from the topology daemon", "10.1.1.1", QORN_TOPO, "",
         "ERROR: SWITCH_DOWN from client-id=5 type=7 refused."},
        {"from the service-processor daemon", "10.1.1.1", QORN_TESKD, "",
         "ERROR: SWITCH_DOWN from client-id=5 type=3 refused."},
        {"from no registered connection", "10.1.1.1", 0, "",
         "ERROR: SWITCH_DOWN from client-id=-1 type=1 refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandlerRig r;
        // An I/O daemon is registered: a switch-down notice must still go no
        // further than the hub.
        r.addClient(6, QORN_EIOD);
        if (c.sender_type != 0)
            r.addClient(5, static_cast<eNmMsgPlugInType>(c.sender_type));
        // The claimed source is the switch daemon's id either way: only the
        // connection counts.
        r.addClient(SMD, QORN_SMD);
        const size_t mark = r.traceMark();
        // Connection 99 belongs to no client, so the hub treats the sender as id -1 with the
        // undefined type 1 and refuses it. The source field names the switch daemon in every case
        // and must not help.
        r.dispatch(makeNmMsg(NM_ASYNC, SWITCH_DOWN, 4001, SMD, 0, SEND, c.payload),
                   c.sender_type != 0 ? 5 : 99);
        const std::string t = r.traceSince(mark);
        if (c.line != nullptr) {
            EXPECT_EQ(countOccurrences(t, c.line), 1u) << t;
        }
        // The sender gets no answer either, whether its notice was accepted or refused.
        EXPECT_EQ(r.queuedForClients(), 0u);
        // Bad words and refused senders are traced but not reported as a handler failure.
        EXPECT_EQ(countOccurrences(t, "returned rc="), 0u);

        std::string got;
        for (const PoldMsg& p : r.poldOut()) {
            EXPECT_EQ(p.getMajor(), 0x60);
            EXPECT_EQ(p.getMinor(), 0x04);
            EXPECT_EQ(p.getVport(), 0u);
            // Each request carries the same fixed sequence, so requests from one notice are told
            // apart by their payload alone.
            EXPECT_EQ(p.getCorrelatorSeq(), 111111);
            EXPECT_EQ(p.getPayload().size(), 4u);
            // Joins the payloads in queue order, so the comparison below checks the order of the
            // requests as well as their content.
            got += (got.empty() ? "" : " ") + hex(p.getPayload());
        }
        EXPECT_EQ(got, c.requests);
        // Each payload takes 8 digits and all but the last are followed by a space: two payloads
        // are 17 characters, and (17 + 1) / 9 gives 2.
        const size_t n = c.requests.empty() ? 0 : (c.requests.size() + 1) / 9;
        EXPECT_EQ(countOccurrences(t, "Requesting POLD remove IB switch "), n);
    }
}
