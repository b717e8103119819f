// The service-processor daemon's hub-request thread and its senders: what
// each hub request becomes on the hardware-server out-queue (byte for byte
// against the builders), what is dropped or answered at once, requests held
// for a vport or a handle, and the time-outs.

#include "teskd_exchange_util.h"

#include "QorndRc.h"
#include "QueueLock.h"

#include <cerrno>

#include <functional>

using namespace teskdtest;

namespace {

// These tests put hub requests on nm_in_queue, run the daemon's request handling with pass(), and
// then look at the places where a request leaves its mark: in() for entries still queued, sent()
// for packets to the hardware server and out() for answers to the hub. The dispatch test walks a
// table of DispatchCase rows, and the others follow one or a few requests over several passes
// while advance() moves the time. A request stays queued while it waits for a vport, a handle or
// an answer, and leaves when it is dropped, answered or timed out. Two tests leave this pattern:
// one starts the real thread, one calls handlers directly with a failing queue unlock.
struct DispatchCase {
    const char* name;
    // The request is built inside the loop, after the fixture is reset. Its sequence is known only
    // then, which is why expected takes it as an argument.
    std::function<NmMsg()> request;
    // The requests expected on pold_out_queue, built with the request's
    // sequence.
    std::function<std::vector<PoldMsg>(int seq)> expected;
    // Where an entry stays, this equals the number of packets sent for it: 5 for the 24-inch
    // EXPLORE, 4 for the 19-inch one, 1 for the rest.
    int expected_count; // on the queued entry; -1: the entry is gone
    // It is 240 for EXPLORE and 60 for the other requests that are sent. Rows with a count of -1
    // hold 0 here, which is not compared.
    long timeout_s;
    std::string out_payload; // hex of the one answer to the hub, empty for none
    // It must occur exactly once after the mark, so the text has to be specific enough not to
    // match a second line of the same pass.
    const char* trace;       // a line the pass must write
};

TEST_F(TeskdExchangeTest, DispatchOfEachRequestKind)
{
    const std::string port_texts = std::string(PORT1) + '\0' + "1" + '\0' + '\0' + '\0';
    const std::vector<DispatchCase> cases = {
        {"EXPLORE, 24-inch frame: mask, acknowledgement, name, frame and cage, state",
         [] { return explore(10000); },
         [](int s) {
             // The packets are compared index by index, so their order counts. All five carry the
             // same sequence and belong to one queued entry.
             std::vector<PoldMsg> v(5);
             v[0].msgRegisterForTeskAsyncs(s, 0x101, 10000);
             v[1].msgAckPendingTeskEvents(s, 0x101, 10000);
             v[2].msgGetCecName(s, 0x101, 10000);
             v[3].msgGetCecFrameCage(s, 0x101, 10000);
             v[4].msgGetCecState(s, 0x101, 10000);
             return v;
         },
         5, 240, "", "Vport 0x00000101 is in a 24\" frame!"},
        {"EXPLORE, 19-inch frame: no frame and cage",
         [] { return explore(10001); },
         [](int s) {
             std::vector<PoldMsg> v(4);
             v[0].msgRegisterForTeskAsyncs(s, 0x102, 10001);
             v[1].msgAckPendingTeskEvents(s, 0x102, 10001);
             v[2].msgGetCecName(s, 0x102, 10001);
             v[3].msgGetCecState(s, 0x102, 10001);
             return v;
         },
         4, 240, "", "Vport 0x00000102 is in a 19\" frame!"},
        {"GET_VPD with a known handle: the handle in the correlator",
         [] {
             // An EXPLORE serves as the base message; its sub-command is then changed and its
             // payload replaced by the location code whose handle is looked up.
             NmMsg m;
             m.msgExplore(7, 10000);
             NmMsgTestAccess::setSubCommand(m, GET_VPD);
             NmMsgTestAccess::setPayload(m, HCA_LOC, true);
             return m;
         },
         [](int s) {
             std::vector<PoldMsg> v(1);
             v[0].msgGetCecVpd(s, 0x101, 10000, HCA_HANDLE);
             return v;
         },
         1, 60, "", "GET_VPD request seq"},
        {"READ_STATISTICS: DRC index of the code cut at -T, port 1",
         [] { return stats(READ_STATISTICS, 10000, PORT1, "1"); },
         [](int s) {
             std::vector<PoldMsg> v(1);
             v[0].msgReadStatistics(s, 0x101, 10000, HCA_DRC, 1);
             return v;
         },
         1, 60, "", "READ_STATISTICS request seq"},
        {"READ_STATISTICS of a code without -T: DRC index 0xFFFFFFFF, still sent",
         [] { return stats(READ_STATISTICS, 10000, HCA_LOC, "2"); },
         [](int s) {
             std::vector<PoldMsg> v(1);
             // The tables know this HCA, yet a code without "-T" finds no index; 0xFFFFFFFF is -1
             // as 32 unsigned bits. Port 2 still arrives, so it comes from the separate port text
             // and not from a suffix of the code.
             v[0].msgReadStatistics(s, 0x101, 10000, 0xFFFFFFFFu, 2);
             return v;
         },
         1, 60, "", "DRC index = 0xffffffff"},
        {"RESET_STATISTICS, port 2 of an HCA the tables know",
         [] { return stats(RESET_STATISTICS, 10000, std::string(HCA_LOC) + "-T2", "2"); },
         [](int s) {
             // With "-T2" cut off, the same HCA_DRC is found as for port 1: the index belongs to
             // the HCA, and the port travels beside it.
             std::vector<PoldMsg> v(1);
             v[0].msgResetStatistics(s, 0x101, 10000, HCA_DRC, 2);
             return v;
         },
         1, 60, "", "RESET_STATISTICS request seq"},
        {"SET_DIAGNOSTICS_MODE carries its mode",
         [] { return stats(SET_DIAGNOSTICS_MODE, 10000, PORT1, "1", 3); },
         [](int s) {
             std::vector<PoldMsg> v(1);
             v[0].msgSetDiagnosticsMode(s, 0x101, 10000, HCA_DRC, 1, 3);
             return v;
         },
         1, 60, "", "SET_DIAGNOSTICS_MODE request seq"},
        {"GET_DIAGNOSTICS_MODE",
         [] { return stats(GET_DIAGNOSTICS_MODE, 10001, PORT1, "1"); },
         [](int s) {
             std::vector<PoldMsg> v(1);
             // PORT1 gives HCA_DRC on device 10000 but no index here, because the HCA tables
             // belong to each server's own record and 10001 has no such entry.
             v[0].msgGetDiagnosticsMode(s, 0x102, 10001, 0xFFFFFFFFu, 1);
             return v;
         },
         1, 60, "", "GET_DIAGNOSTICS_MODE request seq"},
        {"a device not in the map is answered as the hub answers it",
         [] { return stats(READ_STATISTICS, 10009, PORT1, "1"); },
         [](int) { return std::vector<PoldMsg>(); }, -1, 0, "18 00 00 00",
         "APPL_QUERY device ID 10009's vport not found."},
        {"EXPLORE of a device not in the map queues nothing",
         [] { return explore(10009); }, [](int) { return std::vector<PoldMsg>(); }, -1, 0,
         "18 00 00 00", "APPL_QUERY device ID 10009's vport not found."},
        {"an unknown APPL_QUERY sub-command is dropped",
         [] {
             // Destination 10000 is a mapped device, so the drop can only be due to the
             // sub-command and not to a missing vport.
             NmMsg m;
             m.msgIdentify(7, PORT1, true);
             m.setDestination(10000);
             return m;
         },
         [](int) { return std::vector<PoldMsg>(); }, -1, 0, "",
         "Unrecognized sub command 3, scmd = 12. Dropping request."},
        {"NM_ASYNC REFRESH_TOPO is dropped",
         [] {
             NmMsg m;
             m.msgRefreshGui(1, REFRESH_TOPO);
             return m;
         },
         [](int) { return std::vector<PoldMsg>(); }, -1, 0, "",
         "Unrecognized sub command 8, scmd = 24. Dropping request."},
        {"an unknown command is dropped",
         [] {
             // Only the command is changed. Sub-command and device stay those of a valid EXPLORE,
             // which must not get the request dispatched.
             NmMsg m = explore(10000);
             m.setCommand(APPL_REPLY);
             return m;
         },
         [](int) { return std::vector<PoldMsg>(); }, -1, 0, "", "Unrecognized command"},
        {"REGISTER_FOR_EVENTS sends nothing and is removed",
         [] {
             NmMsg m = explore(10000);
             NmMsgTestAccess::setSubCommand(m, REGISTER_FOR_EVENTS);
             return m;
         },
         [](int) { return std::vector<PoldMsg>(); }, -1, 0, "", "processRegisterForEvents() rc = 0."},
    };
    (void)port_texts;

    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework sets the fixture up once per test, not once per row. Without this reset,
        // entries, packets and answers of earlier rows would be counted in later ones. The last
        // SetUp() is paired with the framework's own TearDown().
        TearDown();
        SetUp();
        // Taken after SetUp(), so lines traced while the fixture starts are not counted for the
        // row.
        const size_t mark = h->traceMark();
        NmMsg req = c.request();
        add(req);
        ASSERT_EQ(pass(), 0);

        const std::vector<PoldMsg> want = c.expected(req.getSequence());
        const std::deque<PoldMsg> got = sent();
        // A wrong count ends the whole test here, because the loop below indexes got with the
        // positions of want.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(hex(got[i].getPacket()), hex(want[i].getPacket())) << "request " << i;
            // The correlator has to lead back to the request, by its sequence and its device ID.
            EXPECT_EQ(got[i].getCorrelatorSeq(), req.getSequence());
            EXPECT_EQ(got[i].getCorrelatorDevId(), req.getDestination());
        }

        const std::vector<NmMsg> left = in();
        // This covers both requests dropped in silence and those answered at once: neither the
        // queue entry nor its exchange record may stay behind.
        if (c.expected_count < 0) {
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(q().exchanges.size(), 0u) << "a dropped request keeps no record";
        } else {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(left[0]), c.expected_count);
            EXPECT_EQ(NmMsgTestAccess::sendTimeout(left[0]), c.timeout_s);
            EXPECT_EQ(left[0].getDestinationState(), SENT);
        }

        const std::vector<NmMsg> answers = out();
        if (c.out_payload.empty()) {
            EXPECT_TRUE(answers.empty());
        } else {
            ASSERT_EQ(answers.size(), 1u);
            // An immediate answer is an NM_REPLY, unlike a time-out, which comes back as COM_REPLY
            // with the state DEV_TIMED_OUT.
            EXPECT_EQ(answers[0].getCommand(), NM_REPLY);
            EXPECT_EQ(answers[0].getSequence(), req.getSequence());
            EXPECT_EQ(answers[0].getSourceId(), req.getSourceId());
            EXPECT_EQ(hex(answers[0].getPayload()), c.out_payload);
        }
        EXPECT_EQ(qorntest::countOccurrences(h->traceSince(mark), c.trace), 1u);
    }
}

// Four entries are handled in a single pass. Removing the first must not make the walk skip its
// neighbour, and the new map must already apply to the EXPLORE queued behind it.
TEST_F(TeskdExchangeTest, MapUpdateIsAppliedAndRemovedAndTwoRemovalsInOnePassAreBothHandled)
{
    NmMsg a;
    a.msgRefreshGui(1, REFRESH_TOPO);
    NmMsg b;
    b.msgRefreshGui(1, REFRESH_TOPO);
    NmMsg list;
    list.msgUpdateDeviceMap(1);
    std::map<int, NmDevice> devices;
    // The list names only 10005, so every server the fixture had mapped is missing from it and
    // gets erased, 10001 among them.
    NmDevice d("TEST", nullptr, 10005, 1, DEV_CEC_TESK, 0x105);
    devices.emplace(10005, d);
    list.setDeviceList(devices, DEV_CEC_TESK);
    NmMsgTestAccess::setPayloadBytesMember(list, list.getPayloadBytes());
    add(a);
    add(b);
    add(list);
    add(explore(10001));
    ASSERT_EQ(pass(), 0);

    EXPECT_EQ(traced("Dropping request."), 2u);
    EXPECT_EQ(traced("UPDATE_DEV_MAP request seq"), 1u);
    EXPECT_EQ(q().pold_devs.size(), 1u);
    // The EXPLORE behind them was seen in the same pass: its server was gone.
    // The map update itself gets no reply.
    ASSERT_TRUE(in().empty());
    ASSERT_EQ(out().size(), 1u);
    EXPECT_EQ(out()[0].getSubCommand(), EXPLORE);
    EXPECT_EQ(traced("APPL_QUERY device ID 10001's vport not found."), 1u);
}

// Device 10002 is known but has no vport yet. Its request is therefore held, whereas one for the
// unknown device 10009 is answered at once.
TEST_F(TeskdExchangeTest, RequestHeldForAVportGoesOutWhenTheMapGivesOne)
{
    const NmMsg req = stats(READ_STATISTICS, 10002, PORT1, "1");
    add(req);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pass(), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(traced("APPL_QUERY device ID = 10002, no vport set timeout."), 1u)
        << "traced once, not once per pass";
    ASSERT_EQ(in().size(), 1u);
    // Marked, so the queue's wait sleeps instead of returning at once.
    EXPECT_FALSE(in()[0].isFirstSend());

    // Twenty seconds lie within the 60 a request may be held, so the map still comes in time.
    advance(20);
    NmMsg list;
    list.msgUpdateDeviceMap(1);
    std::map<int, NmDevice> devices;
    devices.emplace(10002, NmDevice("TEST", nullptr, 10002, 1, DEV_CEC_TESK, 0x103));
    list.setDeviceList(devices, DEV_CEC_TESK);
    NmMsgTestAccess::setPayloadBytesMember(list, list.getPayloadBytes());
    add(list);
    // The held request was queued before the map update, yet this one pass must both apply the map
    // and send the request.
    ASSERT_EQ(pass(), 0);
    ASSERT_EQ(sent().size(), 1u);
    PoldMsg want;
    // The record has no HCA table entry for PORT1, so the index is 0xFFFFFFFF. A missing index
    // does not hold a request back; only the missing vport did.
    want.msgReadStatistics(req.getSequence(), 0x103, 10002, 0xFFFFFFFFu, 1);
    EXPECT_EQ(hex(sent()[0].getPacket()), hex(want.getPacket()));
    ASSERT_EQ(in().size(), 1u);
    EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(in()[0]), 1);

    // Sent once: later passes leave it to its answer.
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(sent().size(), 1u);
}

// Covers both reasons for holding a request, a missing vport and a missing HCA handle. The limit
// runs from arrival: after 59 seconds both are still queued, after 59 + 1 = 60 both are answered.
TEST_F(TeskdExchangeTest, HeldRequestsAreAnsweredSixtySecondsAfterTheirArrival)
{
    const NmMsg no_vport = stats(READ_STATISTICS, 10002, PORT1, "1");
    NmMsg no_handle = explore(10000);
    NmMsgTestAccess::setSubCommand(no_handle, GET_VPD);
    // This location code is not in the tables of device 10000. GET_VPD needs the handle for its
    // correlator and waits for it, while the statistics requests go out even without a DRC index.
    NmMsgTestAccess::setPayload(no_handle, "U1234.AB1.0212345-P1-C9", true);
    add(no_vport);
    add(no_handle);
    ASSERT_EQ(pass(), 0);
    advance(59);
    ASSERT_EQ(pass(), 0);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(in().size(), 2u);

    advance(1);
    ASSERT_EQ(pass(), 0);
    const std::vector<NmMsg> answers = out();
    ASSERT_EQ(answers.size(), 2u);
    for (const NmMsg& a : answers) {
        EXPECT_EQ(a.getCommand(), COM_REPLY);
        EXPECT_EQ(a.getDestinationState(), DEV_TIMED_OUT);
    }
    EXPECT_EQ(answers[0].getSequence(), no_vport.getSequence());
    // The time-out answer gives the request's own payload back unchanged.
    EXPECT_EQ(answers[0].getPayload(), no_vport.getPayload());
    EXPECT_EQ(answers[1].getSequence(), no_handle.getSequence());
    EXPECT_TRUE(in().empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(traced("no HCA handle set timeout."), 1u);
    EXPECT_EQ(traced("Msg timed out. Reply and clean."), 2u);
    EXPECT_EQ(q().exchanges.size(), 0u);
}

// READ_STATISTICS has 60 seconds and EXPLORE 240. The passes run at 59, 60, 239 and 240 seconds,
// one just before and one at each limit, so neither time-out may be applied to the other request.
TEST_F(TeskdExchangeTest, SentRequestsTimeOutOnceAtTheirOwnTimeOut)
{
    const NmMsg read = stats(READ_STATISTICS, 10000, PORT1, "1");
    const NmMsg expl = explore(10001);
    add(read);
    add(expl);
    ASSERT_EQ(pass(), 0);
    // One packet for the READ_STATISTICS and four for the EXPLORE, since device 10001 is in a
    // 19-inch frame.
    ASSERT_EQ(sent().size(), 5u);

    advance(59);
    ASSERT_EQ(pass(), 0);
    EXPECT_TRUE(out().empty());
    advance(1);
    ASSERT_EQ(pass(), 0);
    ASSERT_EQ(out().size(), 1u);
    advance(179);
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(out().size(), 1u);
    advance(1);
    ASSERT_EQ(pass(), 0);
    // The second pass at the same time must not answer the EXPLORE again.
    ASSERT_EQ(pass(), 0);

    const std::vector<NmMsg> answers = out();
    ASSERT_EQ(answers.size(), 2u) << "each exactly once";
    // The answers come in the order of the time-outs, the READ_STATISTICS at 60 seconds and the
    // EXPLORE at 240.
    const NmMsg* want[] = {&read, &expl};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i].getCommand(), COM_REPLY);
        EXPECT_EQ(answers[i].getDestinationState(), DEV_TIMED_OUT);
        EXPECT_EQ(answers[i].getSequence(), want[i]->getSequence());
        EXPECT_EQ(answers[i].getSourceId(), want[i]->getSourceId());
        EXPECT_EQ(answers[i].getDestination(), want[i]->getDestination());
        EXPECT_EQ(answers[i].getPayload(), want[i]->getPayload());
    }
    EXPECT_TRUE(in().empty());

    // A late answer gives the requester nothing more, and it is no news of
    // the server for the topology daemon either: dropped.
    clearOut();
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, read.getSequence(), 10000,
                           passThru(80, 0x0C08))),
              0);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(in().empty());
}

TEST_F(TeskdExchangeTest, TimedOutDeviceEventLeavesAsADeviceEventWithWhatItGathered)
{
    NmMsg event;
    event.msgDevAsync(10000, " BOXNAME \"Gamma\"");
    // These two calls put the event in the state it has once its queries are out: two sub-replies
    // awaited and 60 seconds to get them.
    event.expectSubReply(2);
    event.msgSent(60);
    ASSERT_EQ(q().nm_in_queue.addQueue(event, q().nm_trace, "TEST"), 0);
    advance(60);
    ASSERT_EQ(pass(), 0);

    const std::vector<NmMsg> answers = out();
    ASSERT_EQ(answers.size(), 1u);
    // An event has no requester waiting for a result, so it does not become a COM_REPLY with
    // DEV_TIMED_OUT. It goes out as a normal DEV_ASYNC from device 10000 with the text it has so
    // far.
    EXPECT_EQ(answers[0].getCommand(), DEV_ASYNC);
    EXPECT_EQ(answers[0].getDestinationState(), REPLY);
    EXPECT_EQ(answers[0].getSequence(), event.getSequence());
    EXPECT_EQ(answers[0].getSourceId(), 10000);
    EXPECT_EQ(answers[0].getDestination(), 0);
    EXPECT_EQ(answers[0].getPayload(), " BOXNAME \"Gamma\"");
    EXPECT_TRUE(in().empty());
}

TEST_F(TeskdExchangeTest, RegisterForEventsIsANoOp)
{
    NmMsg req = explore(10000);
    // The handler is called directly with the sequence of a request that was never queued; it must
    // still return 0 and leave all three queues empty.
    EXPECT_EQ(q().processRegisterForEvents(req.getSequence()), 0);
    EXPECT_TRUE(in().empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(out().empty());
}

} // namespace

namespace {

// Runs the real thread instead of pass(), because what is tested is its wait between passes. Two
// requests stay held and one is removed, so the queue is never empty while the thread should
// sleep.
TEST_F(TeskdExchangeTest, HeldRequestsDoNotKeepTheThreadBusy)
{
    q().nm_in_queue.signalQueue();
    add(stats(READ_STATISTICS, 10002, PORT1, "1"));
    NmMsg reg = explore(10000);
    NmMsgTestAccess::setSubCommand(reg, REGISTER_FOR_EVENTS);
    add(reg);
    NmMsg vpd = explore(10000);
    NmMsgTestAccess::setSubCommand(vpd, GET_VPD);
    NmMsgTestAccess::setPayload(vpd, "U1234.AB1.0212345-P1-C9", true);
    add(vpd);
    ASSERT_TRUE(QornteskdTestAccess::startWorker(q(), c_processNmThr));

    // Settled: both holds traced, the no-op request gone.
    for (int i = 0; i < 500 && !(traced("no vport set timeout.") == 1 &&
                                 traced("no HCA handle set timeout.") == 1 && in().size() == 2);
         ++i)
        usleep(10000);
    ASSERT_EQ(in().size(), 2u);
    // Counted only after the queue has settled, so the passes that handled the new entries belong
    // to the baseline.
    const size_t passes = traced("Unprocessed msg. Process it.");

    // A second of real time: a thread that spun would make ten passes and
    // trace the entries again each time.
    const size_t mark = h->traceMark();
    usleep(1000000);
    EXPECT_EQ(traced("Unprocessed msg. Process it."), passes);
    // At most the one wait it went into.
    EXPECT_LE(qorntest::countOccurrences(h->traceSince(mark), "\n"), 2u) << h->traceSince(mark);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(sent().empty());
}

} // namespace

namespace {

// A handler has to write its entry back to nm_in_queue before it queues packets. In the other
// order, a failed write-back would leave packets on their way for a request not marked as sent,
// which a later pass would send again.
TEST_F(TeskdExchangeTest, AFailedWriteBackQueuesNothing)
{
    NmMsg req = stats(READ_STATISTICS, 10000, PORT1, "1");
    add(req);
    NmMsg copy = in()[0];
    // Makes the queue's unlock fail with EPERM, which modifyQueue() reports as -1 and the handler
    // passes on as a negative result.
    queuelock::failNextUnlocks(EPERM);
    EXPECT_LT(q().processReadStatistics(copy, 10000, 0x101, HCA_DRC, "1"), 0);
    EXPECT_TRUE(sent().empty());
    NmMsg explore_copy = explore(10001);
    add(explore_copy);
    // Index 1, because the statistics request whose write-back failed is still at index 0.
    explore_copy = in()[1];
    queuelock::failNextUnlocks(EPERM);
    EXPECT_LT(q().processExplore(explore_copy, 10001, 0x102), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(traced("nm_in_queue.modifyQueue() failed. rc = -1. Exiting."), 2u);
}

} // namespace
