// The in worker on a generated model: its walk and dispatch, the failure
// replies to the daemon's own requests, device events, and the hub's
// device-map and re-explore notices. Messages are injected into the in queue
// and handled one walk at a time; the TopoDB file is read by its labels.

#include "qorntopod_test_util.h"

#include "Netns.h"
#include "QorndRc.h"
#include "ServiceableLog.h"
#include "TopoDbReader.h"
#include "TopoEquality.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using qorntest::le32;
using qorntest::TopoDbReader;
using qorntest::TopoFixture;
using namespace topotest;

namespace {

// Drives the daemon's in-queue walk directly, without a hub: a rig builds a generated model, a
// message is put into the in queue, and one pass handles it. The outcome is then read from the
// other queues, the device list, the boxes, the trace, the recorded events and the TopoDB file.
// Time moves only when a test advances the fake clock, which is how waits and time-outs are pinned
// to the second. Table cases build a new rig each, so trace counts start from zero, and later
// steps in a case build on the state earlier ones left.
const int ME = 5; // the daemon's client id
// The generated fabric: two switch boxes and one server box.
const int SW1 = 10000;
// The generator numbers the boxes in a row, switches first, so these ids hold only for the two
// switches and one server that the rig asks for.
const int SW2 = 10001;
const int CEC = 10002;
// Location codes are the keys of topo_devices, so these must match what the generator gives its
// boxes.
const char* const SW1_LOC = "U6193.120.AB0001";
const char* const CEC_LOC = "U1234.AB1.0000001";

// Records every call as the stand-in does, and runs a hook inside it.
struct HookedLog : ServiceableStandIn {
    HookedLog() : ServiceableStandIn(nullptr, "TEST") {}
    int logAsyncEvent(TopoModel& m, int dev_id, const std::string& payload) override
    {
        // The hook runs before the call is recorded, so it sees the daemon as it is at the moment
        // of recording, and what it queues arrives in the middle of a walk.
        if (hook)
            hook();
        return ServiceableStandIn::logAsyncEvent(m, dev_id, payload);
    }
    // Hooks capture test locals by reference; a test must replace or empty this before an event
    // can arrive after those locals are gone.
    std::function<void()> hook;
};

// The fake clock is the first member, so it is in place before the daemon is built and is taken
// away after the daemon is gone.
struct Rig {
    qorntest::ScopedFakeClock clock;
    Daemon t;
    HookedLog log;
    int seq = 1;
    Rig()
    {
        qorntest::TopoGenParams p;
        p.switches = 2;
        p.servers = 1;
        TopoFixture::generate(*t, p);
        // No hub hands out a client id here, and the messages are addressed to ME, so the id is
        // set by hand.
        t->my_source_id = ME;
        t->setServiceableLog(&log);
        // Explored: out of the exploration passes' way.
        for (auto& d : t->dev_list)
            d.second.explored();
    }
    const std::vector<ServiceableStandIn::Recorded>& events() const { return log.recorded(); }
    // Expects an empty in queue beforehand, since the walk takes older entries along. A failed
    // ASSERT leaves only this helper; the calling test runs on.
    void handle(const NmMsg& m)
    {
        A::add(*t, t->in_nm_queue, m);
        ASSERT_TRUE(A::inPass(*t));
        EXPECT_TRUE(t.in().empty());
    }
    // The hub's list as it stands now: the daemon's own entries.
    std::map<int, NmDevice> hubList() { return t->dev_list; }
    // The counter gives each notice of a rig its own sequence number. Left out, kelms makes a
    // notice that lists no consoles, which is still a whole list.
    void notice(const std::map<int, NmDevice>& devs, const std::map<int, KelmInfo>& kelms = {})
    {
        handle(message(NM_ASYNC, UPDATE_DEV_MAP, seq++, 0, ME, SEND, listPayload(devs, kelms)));
    }
    // The explores of one pass s later, taken off the out queue.
    std::vector<int> exploresAfter(std::chrono::seconds s)
    {
        // The clock keeps what it was advanced, so calls add up: 120 s and then 1 s looks at
        // second 121. Clearing the out queue afterwards keeps one call's explores from showing in
        // the next, but it also throws away whatever else was queued there.
        const std::vector<int> ids = topotest::exploresAfter(t, clock, s);
        t->out_nm_queue.clearQueue(t->nm_trace, "TEST");
        return ids;
    }
    std::string db() { return qorntest::readFile(ufraPath(Qorntopod::TOPO_DB_FILE)); }
    // Gives a test a database file to compare with, written from the model as it stands, before
    // the message under test is handled.
    void writeDb() { ASSERT_EQ(t->writeTopoDB(""), 0); }
    // Uses at() rather than the index operator, so an id the map does not hold throws instead of
    // quietly adding an entry that the test would then examine.
    NmDevice& entry(int id) { return t->dev_list.at(id); }
    TopoDevice& box(const std::string& loc) { return t->topo_devices.at(loc); }
};


// The first difference between two sets of boxes, "" when equal.
std::string boxesDiff(const std::map<std::string, TopoDevice>& a,
                      const std::map<std::string, TopoDevice>& b)
{
    // With equal counts, finding each box of a in b is enough: b has no room left for a box that a
    // lacks.
    if (a.size() != b.size())
        return "box count " + std::to_string(a.size()) + " != " + std::to_string(b.size());
    for (const auto& box : a) {
        auto other = b.find(box.first);
        if (other == b.end())
            return "no box " + box.first;
        const std::string d = qorntest::diffBox(box.first, box.second, other->second);
        if (!d.empty())
            return d;
    }
    return std::string();
}

// Takes its argument by value, so the entry it was made from stays up until the caller assigns the
// result.
NmDevice downCopy(NmDevice d)
{
    d.deviceDown();
    return d;
}

// The numbers are little-endian: 01 F0 10 CB is event id 0xCB10F001, and 06 00 00 00 is type 6.
// The explicit length of 4 is needed because a string built from a plain literal would end at the
// first zero byte and lose three bytes of the type.
std::string switchDownPayload(const std::string& loc)
{
    return std::string("EVENTID ") + std::string("\x01\xF0\x10\xCB", 4) + " LOCCODE " + loc +
           " EVENTTYPE " + std::string("\x06\x00\x00\x00", 4);
}

} // namespace

// ---- The walk ----------------------------------------------------------------------------

TEST(QorntopodInWorker, OneWalkDispatchesEveryCommandInArrivalOrder)
{
    qorntest::runInNetns([] {
        Rig r;
        // Four of the nine have a handler: the two failure replies, the device event and the hub
        // notice. The other five are to be dropped, and each carries a different sub-command so
        // that its drop line can be counted by itself. The replies name 99999 and 99998, which are
        // not in the generated map, so they change no device.
        const NmMsg queued[] = {
            message(APPL_REPLY, GET_DEVICE_ID, 3001, 3, ME, REPLY),
            message(NM_REPLY, EXPLORE, 5001, ME, 99999, REPLIED, le32(NM_FAIL_DEVICE_NOT_FOUND)),
            message(NEW_PLUGIN, QUERY_RPM, 3002, 3, ME, SEND),
            message(COM_REPLY, EXPLORE, 5002, ME, 99998, DEV_TIMED_OUT),
            message(APPL_CMD, IO_ADMIN, 3003, 3, ME, SEND),
            message(DEV_ASYNC, ASYNC, 0, 77, ME, SEND, "EVENTTYPE " + le32(SYSTEM)),
            message(static_cast<eNmMsgCommand>(0), EXPLORE, 3004, 3, ME, SEND),
            message(NM_ASYNC, REFRESH_TOPO, 11, 0, ME, SEND),
            message(static_cast<eNmMsgCommand>(42), IO_IDENTIFY, 3005, 3, ME, SEND),
        };
        for (const NmMsg& m : queued)
            A::add(*r.t, r.t->in_nm_queue, m);
        // All nine must go in this one pass, the dropped ones as well, and none may produce an
        // outgoing message.
        ASSERT_TRUE(A::inPass(*r.t));
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_TRUE(r.t.out().empty());

        std::vector<std::string> order;
        // The expected lines are built in queue order and looked for in that order in the trace.
        // The dev-id printed is the destination field, so it is 99999 for the second message and 5
        // for those addressed to the daemon.
        for (const NmMsg& m : queued) {
            order.push_back("got cmd=" + std::to_string(m.getCommand()) +
                            " sub-cmd=" + std::to_string(m.getSubCommand()) + " from dev-id=" +
                            std::to_string(m.getDestination()) + ".");
        }
        EXPECT_EQ(qorntest::firstMissingTextInOrder(r.t.trace(), order), "");
        for (int scmd : {GET_DEVICE_ID, QUERY_RPM, IO_ADMIN, EXPLORE, IO_IDENTIFY})
            EXPECT_EQ(r.t.count("got unsupported sub-command=" + std::to_string(scmd) + ". Drop it."),
                      1u)
                << scmd;
        for (const char* h : {"processNmReply rc=", "processComReply rc=", "processDevAsync rc=",
                              "processNmAsync rc="})
            EXPECT_EQ(r.t.count(h), 1u) << h;
    });
}

namespace {

// Leaves the bool reference untouched, which is what keeps the entry in the queue. The 7 serves
// only to be recognised in the trace.
int leaveInPlace(Qorntopod&, NmMsg&, bool&) { return 7; }

// Swaps the handler seam for one scope. The old handler is saved before the new one goes in, and
// the destructor puts it back even when an ASSERT leaves the test early; otherwise later walks in
// the process would use the replacement.
struct ScopedInHandler {
    explicit ScopedInHandler(int (*fn)(Qorntopod&, NmMsg&, bool&))
        : previous(qorntopodSeams().in_handler)
    {
        qorntopodSeams().in_handler = fn;
    }
    ~ScopedInHandler() { qorntopodSeams().in_handler = previous; }
    int (*previous)(Qorntopod&, NmMsg&, bool&);
};

} // namespace

// A walk covers the entries present when it starts. Without that bound, a message added by a
// handler, or one left in place, could keep a single walk going without end.
TEST(QorntopodInWorker, LaterAdditionsAndEntriesLeftInPlaceGoToTheNextWalk)
{
    qorntest::runInNetns([] {
        Rig r;
        // Added while the walk runs (from inside the event handler).
        const NmMsg late = message(NM_ASYNC, REFRESH_TOPO, 12, 0, ME, SEND);
        // The event message queued next reaches the log inside the walk, so this append happens
        // while that walk is under way.
        r.log.hook = [&] { A::add(*r.t, r.t->in_nm_queue, late); };
        A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, 0, 77, ME, SEND, "x"));
        ASSERT_TRUE(A::inPass(*r.t));
        r.log.hook = nullptr;
        auto in = r.t.in();
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0].getSubCommand(), REFRESH_TOPO);
        // The trace shows that the late notice was not only still queued but had not been handled
        // either; the second walk then handles it once.
        EXPECT_EQ(r.t.count("got processNmAsync"), 0u);
        ASSERT_TRUE(A::inPass(*r.t));
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_EQ(r.t.count("got processNmAsync from client-id=0"), 1u);

        // A handler that leaves its entry: handed over again, walk after walk.
        ScopedInHandler h(leaveInPlace);
        A::add(*r.t, r.t->in_nm_queue, message(NM_ASYNC, REFRESH_TOPO, 13, 0, ME, SEND));
        ASSERT_TRUE(A::inPass(*r.t));
        ASSERT_TRUE(A::inPass(*r.t));
        // One entry and two rc=7 lines: each walk called the handler once, and the entry was
        // neither removed nor doubled.
        EXPECT_EQ(r.t.in().size(), 1u);
        EXPECT_EQ(r.t.count("processNmAsync rc=7"), 2u);
    });
}

// ---- Failure replies to the daemon's own requests -------------------------------------------

TEST(QorntopodInWorker, FailureRepliesToExplores)
{
    // The row decides two things separately: whether a failure code is traced and whether the
    // switch is marked. An empty payload holds no code, so no failed-rc line is expected, yet the
    // switch is marked all the same. A reply for a device outside the map traces its code but
    // marks nothing.
    struct Case {
        const char* name;
        eNmMsgCommand cmd;
        int dest;
        eNmMsgDestinationState state;
        std::string payload;
        const char* rc_line; // expected, or null for none of either kind
        bool marked;
    } const cases[] = {
        {"hub: not found", NM_REPLY, SW1, REPLIED, le32(24), "qornd failed-rc=24.", true},
        {"hub: empty payload", NM_REPLY, SW1, REPLIED, "", nullptr, true},
        {"device out of reach", COM_REPLY, SW1, DEV_TIMED_OUT, le32(3), "qorn-protocol failed-rc=3.",
         true},
        {"device not in the map", NM_REPLY, 10077, REPLIED, le32(24), "qornd failed-rc=24.", false},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            Rig r;
            // Gives 5040. The tests number a request by its source's id times 1000 plus a count,
            // so forwarded requests of client 3 start at 3000.
            const int seq = ME * 1000 + 40;
            // SW1 is put into the exploring state in each case, so that the unknown-device row can
            // show that this state was left alone.
            r.entry(SW1).exploring();
            NmMsg explore = message(APPL_QUERY, EXPLORE, seq, ME, c.dest, SENT);
            // Stamps the request as sent and gives it its time limit, as for an explore still
            // waiting for an answer.
            explore.msgSent(Qorntopod::SENT_TIMEOUT_S);
            A::add(*r.t, r.t->sent_nm_queue, explore);
            // Another source's request with the same number is not the one.
            A::add(*r.t, r.t->sent_nm_queue, message(APPL_QUERY, IO_ADMIN, seq, 3, SW2, SENT));
            const auto before = r.t->dev_list.size();

            r.handle(message(c.cmd, EXPLORE, seq, ME, c.dest, c.state, c.payload));
            EXPECT_EQ(r.t.count("failed-rc="), c.rc_line != nullptr ? 1u : 0u) << c.name;
            if (c.rc_line != nullptr) {
                EXPECT_EQ(r.t.count(c.rc_line), 1u) << c.name;
            }
            EXPECT_EQ(r.t.count("explore failed to device=" + std::to_string(c.dest) + "."), 1u)
                << c.name;
            // A failure reply for an id the map does not hold must not add an entry for it.
            EXPECT_EQ(r.t->dev_list.size(), before) << c.name;
            const auto sent = r.t.sent();
            // Both queued requests carry number 5040; the one left must be the other source's, so
            // the number alone cannot have decided the match.
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(sent[0].getSubCommand(), IO_ADMIN) << c.name;
            EXPECT_TRUE(r.t.pending().empty());
            if (!c.marked) {
                EXPECT_EQ(r.t.count("explore mark device="), 0u) << c.name;
                EXPECT_EQ(r.t.state(SW1), EXPLORING) << c.name;
                // Ends only this case's lambda; the loop goes on with the next row.
                return;
            }
            EXPECT_EQ(r.t.state(SW1), EXPLORED_EMPTY) << c.name;
            EXPECT_FALSE(r.entry(SW1).isUp()) << c.name;
            // The mark holds for more than 120 s: nothing at second 120, the explore at second
            // 121.
            EXPECT_TRUE(r.exploresAfter(120s).empty()) << c.name;
            EXPECT_EQ(r.exploresAfter(1s), std::vector<int>{SW1}) << c.name;
        });
    }
}

TEST(QorntopodInWorker, RelayPayloadFollowsTheSubCommand)
{
    // The two texts show which payload the answer is built from. Admin and priority requests give
    // the device's payload as it is. Identify and its like give the same when replied to, even
    // with rc 5, and otherwise add a code: 10 for a device time-out. A partition request gives the
    // requester's own payload with the rc, here -3, or with 10 in its place on a time-out. A
    // sub-command not relayed gives the request and CMD_NOT_SUPPORTED.
    const std::string dev = "DEVICE";
    const std::string req = "REQUEST";
    struct Case {
        eNmMsgSubCommand scmd;
        eNmMsgDestinationState state;
        int32_t rc;
        std::string want;
    } const cases[] = {
        {IO_ADMIN, REPLIED, 0, dev},
        {IO_ADMIN, DEV_TIMED_OUT, 0, dev},
        {IO_CHANGE_SM_PRIORTY, DEV_TIMED_OUT, 0, dev},
        {IO_IDENTIFY, REPLIED, 5, dev},
        {IO_IDENTIFY, DEV_TIMED_OUT, 0, dev + le32(10)},
        {IO_SYNC_TIME, DEV_TIMED_OUT, 0, dev + le32(10)},
        {IO_NAME_SW, COM_TIMED_OUT, 0, dev + le32(COM_TIMED_OUT)},
        {IO_SET_PORT_WIDTH, DEV_TIMED_OUT, 0, dev + le32(10)},
        {IO_GET_PRODUCTNAME_SERIAL, DEV_TIMED_OUT, 0, dev + le32(10)},
        {IO_SW_PARTITION, REPLIED, -3, req + le32(-3)},
        {IO_SW_PARTITION, DEV_TIMED_OUT, -3, req + le32(10)},
        {QUERY_RPM, REPLIED, 0, req + le32(CMD_NOT_SUPPORTED)},
    };
    // Compared as hex, because the codes are binary and a failure would otherwise print unreadable
    // bytes.
    for (const Case& c : cases)
        EXPECT_EQ(hexbytes::toPlainHex(Qorntopod::relayPayload(c.scmd, dev, req, c.state, c.rc)),
                  hexbytes::toPlainHex(c.want))
            << c.scmd << " state " << c.state;
}

// A forwarded operator request whose device is out of reach is answered at
// once; a hub failure only takes the forward out, and the pending worker
// answers it late.
TEST(QorntopodInWorker, FailureRepliesToForwardedRequests)
{
    // The parked and the forwarded payload differ by a plus sign, so the answer shows its origin:
    // identify and admin relay the text with it, partition the parked text without it. Identify
    // and partition then add code 10, and admin adds none.
    struct Case {
        const char* name;
        eNmMsgCommand cmd;
        eNmMsgSubCommand scmd;
        std::string parked_payload;
        std::string forward_payload;
        std::string relayed; // empty: nothing relayed, the request stays parked
    } const cases[] = {
        {"hub: identify", NM_REPLY, IO_IDENTIFY, "LOC", "LOC", ""},
        {"out of reach: identify", COM_REPLY, IO_IDENTIFY, "LOC", "LOC+", "LOC+" + le32(10)},
        {"out of reach: admin", COM_REPLY, IO_ADMIN, "ADM", "ADM+", "ADM+"},
        {"out of reach: partition", COM_REPLY, IO_SW_PARTITION, "PART", "PART+", "PART" + le32(10)},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            Rig r;
            const int seq = 3 * 1000 + 50; // the requester's number
            NmMsg parked = message(APPL_QUERY, c.scmd, seq, 3, ME, SEND, c.parked_payload);
            // The parked request and its forward share the number 3050 but not the source, 3
            // against ME. That number is the link between a failure of the forward and the
            // requester waiting for it.
            parked.msgSent(Qorntopod::PENDING_TIMEOUT_S);
            A::add(*r.t, r.t->pending_nm_queue, parked);
            NmMsg fwd = message(APPL_QUERY, c.scmd, seq, ME, CEC, SENT, c.forward_payload);
            fwd.msgSent(Qorntopod::SENT_TIMEOUT_S);
            A::add(*r.t, r.t->sent_nm_queue, fwd);

            // A device out of reach is reported with the forward's own payload sent back; a hub
            // failure carries just a result code, with nothing in it to relay.
            r.handle(message(c.cmd, c.scmd, seq, ME, CEC,
                             c.cmd == COM_REPLY ? DEV_TIMED_OUT : REPLIED,
                             c.cmd == COM_REPLY ? c.forward_payload
                                                : le32(NM_FAIL_DEVICE_NOT_FOUND)));
            EXPECT_TRUE(r.t.sent().empty()) << c.name;
            // Unlike a failed explore, a failed forward does not mark the device down.
            EXPECT_TRUE(r.entry(CEC).isUp()) << c.name;
            auto out = r.t.out();
            if (!c.relayed.empty()) {
                EXPECT_TRUE(r.t.pending().empty()) << c.name;
                ASSERT_EQ(out.size(), 1u) << c.name;
                EXPECT_EQ(out[0].getCommand(), DEV_REPLY) << c.name;
                EXPECT_EQ(out[0].getSubCommand(), c.scmd) << c.name;
                EXPECT_EQ(out[0].getSequence(), seq) << c.name;
                // The answer goes back under the requester's id and number, not the daemon's, so
                // that client 3 can match it to what it asked.
                EXPECT_EQ(out[0].getSourceId(), 3) << c.name;
                EXPECT_EQ(out[0].getDestinationState(), REPLY) << c.name;
                EXPECT_EQ(hexbytes::toPlainHex(out[0].getPayload()), hexbytes::toPlainHex(c.relayed))
                    << c.name;
                return;
            }
            // Neither answered nor forgotten: after a hub failure the parked request is the only
            // trace of it left.
            EXPECT_TRUE(out.empty()) << c.name;
            ASSERT_EQ(r.t.pending().size(), 1u) << c.name;
            // The pending worker answers it once its time is up.
            r.clock.advance(std::chrono::seconds(Qorntopod::PENDING_TIMEOUT_S - 1));
            ASSERT_TRUE(A::pendingPass(*r.t));
            EXPECT_TRUE(r.t.out().empty()) << c.name;
            // The clock now stands one second past the limit, after a pass one second before it
            // that must not have answered.
            r.clock.advance(2s);
            ASSERT_TRUE(A::pendingPass(*r.t));
            out = r.t.out();
            ASSERT_EQ(out.size(), 1u) << c.name;
            // The late answer carries the time-out state, where the direct one above carries
            // REPLY.
            EXPECT_EQ(out[0].getDestinationState(), COM_TIMED_OUT) << c.name;
            EXPECT_EQ(out[0].getSourceId(), 3) << c.name;
            EXPECT_TRUE(r.t.pending().empty()) << c.name;
        });
    }
}

// ---- Device events --------------------------------------------------------------------------

TEST(QorntopodInWorker, DeviceEventIsRecordedBeforeTheModelIsUpdated)
{
    qorntest::runInNetns([] {
        Rig r;
        for (int src : {SW1, 10077}) { // in the map and outside it
            r.log.clearRecorded();
            // The 99 stays if the hook is not run, and then the comparison with the earlier count
            // fails.
            size_t updates_at_record = 99;
            // Counts the update lines in the trace at the moment of recording. If the model were
            // updated first, the count would already be one higher than before.
            r.log.hook = [&] { updates_at_record = r.t.count("updateDbWithAsync rc="); };
            const size_t updates_before = r.t.count("updateDbWithAsync rc=");
            const std::string payload = "EVENTTYPE " + le32(SYSTEM) + " LOCCODE " + SW1_LOC;
            r.handle(message(DEV_ASYNC, ASYNC, 0, src, ME, SEND, payload));
            ASSERT_EQ(r.events().size(), 1u) << src;
            EXPECT_EQ(r.events()[0].dev_id, src);
            // Compared inside EXPECT_TRUE since the payload holds binary bytes that a failed
            // EXPECT_EQ would print.
            EXPECT_TRUE(r.events()[0].payload == payload) << src;
            EXPECT_EQ(updates_at_record, updates_before) << src;
            EXPECT_EQ(r.t.count("updateDbWithAsync rc="), updates_before + 1) << src;
            EXPECT_EQ(qorntest::firstMissingTextInOrder(r.t.trace(),
                                     {"ASYNC: dev-id=" + std::to_string(src) + " state=",
                                      "EVENTTYPE=6", "updateDbWithAsync rc=0",
                                      "processDevAsync rc=0"}),
                      "")
                << src;
        }
        // The hook's target was local to the loop body and no longer exists.
        r.log.hook = nullptr;

        // Any other sub-command: removed, nothing recorded.
        r.log.clearRecorded();
        // The payload is that of a proper event, so only the sub-command can be what keeps it from
        // being recorded.
        r.handle(message(DEV_ASYNC, REFRESH_TOPO, 0, SW1, ME, SEND, "EVENTTYPE " + le32(SYSTEM)));
        EXPECT_TRUE(r.events().empty());
        EXPECT_EQ(r.t.count("default: got unsupported sub-command=" +
                            std::to_string(REFRESH_TOPO)),
                  1u);
    });
}

TEST(QorntopodInWorker, HubEventIsRecordedAndLeavesTheModel)
{
    qorntest::runInNetns([] {
        Rig r;
        // A full copy, taken before the notice, so that a change to any box would show in the
        // comparison.
        const auto boxes = r.t->topo_devices;
        const std::string payload = "EVENTTYPE " + le32(SYSTEM) + " LOCCODE " + CEC_LOC;
        r.handle(message(NM_ASYNC, ASYNC, 21, 3, ME, SEND, payload));
        ASSERT_EQ(r.events().size(), 1u);
        // The id recorded is the message's source, here client 3, although it is no device of the
        // map.
        EXPECT_EQ(r.events()[0].dev_id, 3);
        EXPECT_TRUE(r.events()[0].payload == payload);
        EXPECT_EQ(r.t.count("ASYNC: dev-id=3 state="), 1u);
        EXPECT_EQ(r.t.count("updateDbWithAsync"), 0u);
        EXPECT_EQ(boxesDiff(r.t->topo_devices, boxes), "");
        EXPECT_TRUE(r.t.out().empty());
    });
}

// ---- Device-map notices -----------------------------------------------------------------------

TEST(QorntopodInWorker, DeviceMapReconciliation)
{
    enum Clean { UNTOUCHED, CLEANED };
    // The arrange step may change both sides before the notice: the daemon's entries through the
    // rig, and the list the hub will send. The fields after it are the outcome common to all rows;
    // check adds what is special to one. A null loc means no box is compared by name. Server and
    // switch are cleaned alike, but only the switch row expects an event.
    struct Case {
        const char* name;
        std::function<void(Rig&, std::map<int, NmDevice>&)> arrange;
        int dev;            // the subject
        const char* loc;    // its box, or null
        Clean box;
        size_t refreshes;   // REFRESH_TOPO notices queued (each with one rewrite)
        bool event;         // the switch-down event recorded
        std::function<void(Rig&)> check;
    };
    const std::vector<Case> cases = {
        {"no longer listed", [](Rig&, std::map<int, NmDevice>& hub) { hub.erase(SW2); }, SW2,
         "U6193.120.AB0002", UNTOUCHED, 0, false,
         [](Rig& r) {
             // The device leaves the map, but its box stays in the model and in the file, so no
             // refresh is due.
             EXPECT_EQ(r.t->dev_list.count(SW2), 0u);
             EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: dev=10001 not found - remove it."), 1u);
         }},
        {"vport changed, up",
         [](Rig&, std::map<int, NmDevice>& hub) {
             hub.at(SW2) = device(SW2, DEV_IB_SW, 0x7F00000C, true, "U6193.120.AB0002");
         },
         SW2, "U6193.120.AB0002", UNTOUCHED, 0, false,
         [](Rig& r) {
             // A changed address replaces the entry, and its explored state with it: the device at
             // the new address counts as not explored although it was up all along.
             EXPECT_EQ(r.entry(SW2).getVportIpAddr(), 0x7F00000C);
             EXPECT_EQ(r.entry(SW2).getExploreState(), NOT_EXPLORED);
             EXPECT_TRUE(r.entry(SW2).isUp());
         }},
        {"vport changed, down",
         [](Rig&, std::map<int, NmDevice>& hub) {
             hub.at(SW1) = device(SW1, DEV_IB_SW, 0x7F00000C, false, "");
         },
         SW1, SW1_LOC, UNTOUCHED, 0, false,
         [](Rig& r) {
             // The address change takes precedence over the change from up to down, so the box is
             // not cleaned and no event is recorded.
             EXPECT_EQ(r.entry(SW1).getExploreState(), NOT_EXPLORED);
             EXPECT_FALSE(r.entry(SW1).isUp());
             EXPECT_EQ(r.entry(SW1).getLocationCode(), ""); // taken over whole
         }},
        {"switch up to down",
         [](Rig&, std::map<int, NmDevice>& hub) { hub.at(SW1) = downCopy(hub.at(SW1)); }, SW1,
         SW1_LOC, CLEANED, 1, true,
         [](Rig& r) {
             EXPECT_FALSE(r.entry(SW1).isUp());
             EXPECT_EQ(qorntest::firstMissingTextInOrder(
                           r.t.trace(),
                           {"UPDATE_DEV_MAP: dev=10000 going down - clean dev-loc-code=" +
                                std::string(SW1_LOC) + ".",
                            "UPDATE_DEV_MAP: dev is down. set all environmental status to UNKNOWN",
                            "UPDATE_DEV_MAP: dev=10000 (" + std::string(SW1_LOC) +
                                ") going down - device-state to down and clean database done.",
                            "UPDATE_DEV_MAP: writeTopoDB rc=0."}),
                       "");
         }},
        {"server up to down",
         [](Rig&, std::map<int, NmDevice>& hub) { hub.at(CEC) = downCopy(hub.at(CEC)); }, CEC,
         CEC_LOC, CLEANED, 1, false, nullptr},
        {"down without location code",
         [](Rig& r, std::map<int, NmDevice>& hub) {
             // The location code is the way from a device to its box. Without one the entry still
             // goes down, but there is nothing to clean, rewrite or report.
             r.entry(SW1).setLocationCode("");
             hub.at(SW1) = downCopy(hub.at(SW1));
         },
         SW1, SW1_LOC, UNTOUCHED, 0, false,
         [](Rig& r) {
             EXPECT_FALSE(r.entry(SW1).isUp());
             EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: dev=10000 going down - clean dev-loc-code=."),
                       1u);
         }},
        {"down without a box",
         [](Rig& r, std::map<int, NmDevice>& hub) {
             // A code that no box carries ends the same way: the device is marked down and each
             // box stays as it was.
             r.entry(SW1).setLocationCode("U6193.120.AB0099");
             hub.at(SW1) = downCopy(hub.at(SW1));
         },
         SW1, SW1_LOC, UNTOUCHED, 0, false, [](Rig& r) { EXPECT_FALSE(r.entry(SW1).isUp()); }},
        {"already down, box clean",
         [](Rig& r, std::map<int, NmDevice>& hub) {
             // A first notice takes the switch down and cleans its box. It works on a copy, so the
             // hub list stays up until the end of this step. The event and the refresh of that
             // first notice are then cleared, since they would count against this row's zeros. The
             // trace is kept, which is why the check finds one database write and not none.
             r.notice([&] {
                 auto h = hub;
                 h.at(SW1) = downCopy(h.at(SW1));
                 return h;
             }());
             r.log.clearRecorded();
             r.t->out_nm_queue.clearQueue(r.t->nm_trace, "TEST");
             r.writeDb();
             hub.at(SW1) = downCopy(hub.at(SW1));
         },
         SW1, nullptr, UNTOUCHED, 0, false,
         [](Rig& r) {
             EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: dev=10000 still down - box already clean."), 1u);
             EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: writeTopoDB rc="), 1u); // the first notice's
         }},
        {"already down, box filled again",
         [](Rig& r, std::map<int, NmDevice>& hub) {
             // Only the entry is marked down here; the box still has its nodes. A switch that was
             // down before is therefore not reason enough to skip the cleaning: the content of the
             // box decides.
             r.entry(SW1).deviceDown();
             hub.at(SW1) = downCopy(hub.at(SW1));
         },
         SW1, SW1_LOC, CLEANED, 1, true, nullptr},
        {"down to up",
         [](Rig& r, std::map<int, NmDevice>& hub) {
             r.entry(CEC).deviceDown();
             // The hub's entry has an empty location code. The daemon must keep its own, or the
             // device would lose the link to its box; a changed address, in contrast, takes the
             // hub's entry as it is.
             hub.at(CEC) = device(CEC, DEV_CEC_TESK, 0, true, "");
         },
         CEC, CEC_LOC, UNTOUCHED, 0, false,
         [](Rig& r) {
             EXPECT_TRUE(r.entry(CEC).isUp());
             EXPECT_EQ(r.entry(CEC).getLocationCode(), CEC_LOC);
             // The notice itself has queued the explore; no exploration pass has run in between.
             EXPECT_EQ(r.entry(CEC).getExploreState(), EXPLORING);
             const auto out = r.t.out();
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(out[0].getSubCommand(), EXPLORE);
             EXPECT_EQ(out[0].getDestination(), CEC);
             EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: dev=10002 (" + std::string(CEC_LOC) +
                                 ") going up - re-explore."),
                       1u);
         }},
        {"new device",
         [](Rig&, std::map<int, NmDevice>& hub) {
             hub.emplace(10009, device(10009, DEV_IB_SW, 0x7F00000D));
         },
         10009, nullptr, UNTOUCHED, 0, false,
         [](Rig& r) {
             // In contrast to a device coming back, a new one is only entered as not explored. The
             // explore follows with the next pass, which needs no waiting time.
             EXPECT_EQ(r.entry(10009).getExploreState(), NOT_EXPLORED);
             EXPECT_EQ(r.t.count("UPDATE_DEV_MAP: dev=10009 new device - explore now."), 1u);
             EXPECT_EQ(r.exploresAfter(0s), std::vector<int>{10009});
         }},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            Rig r;
            // The hub's list starts as a copy of the daemon's, so the only differences are those
            // the row arranges.
            auto hub = r.hubList();
            c.arrange(r, hub);
            // Written and copied after the arrange step and before the notice, so that whatever
            // the row prepared is not taken for an effect of the notice.
            r.writeDb();
            const std::string db_before = r.db();
            const std::map<std::string, TopoDevice> boxes = r.t->topo_devices;
            const size_t frus_before =
                c.loc != nullptr ? TopoDbReader(db_before).frusOf(c.loc).size() : 0;
            std::map<int, KelmInfo> kelms;
            // Each row sends this one console. Whatever consoles the generator made must be gone
            // afterwards, even where no device changed.
            kelms.emplace(7, TopoFixture::kelm(7, "qcon-c.lab.example", 0xC000020Cu, 0,
                                               1151971400, false, "2.3.0-4", "1.7.2",
                                               "5183-QT2*0000103"));

            r.notice(hub, kelms);

            // The consoles are the notice's.
            ASSERT_EQ(r.t->sibling_kelms.size(), 1u) << c.name;
            EXPECT_EQ(r.t->sibling_kelms.count(7), 1u) << c.name;

            size_t refreshes = 0;
            for (const NmMsg& m : r.t.out()) {
                // Other messages may be queued as well: the row for a device coming back up also
                // leaves an explore here.
                if (m.getSubCommand() != REFRESH_TOPO)
                    continue;
                ++refreshes;
                EXPECT_EQ(m.getCommand(), NM_ASYNC);
                EXPECT_EQ(m.getSourceId(), 0);
                EXPECT_EQ(m.getDestination(), 0);
                EXPECT_EQ(m.getDestinationState(), SEND);
                EXPECT_EQ(m.getPayloadBytes(), 0);
            }
            EXPECT_EQ(refreshes, c.refreshes) << c.name;
            EXPECT_EQ(r.events().size(), c.event ? 1u : 0u) << c.name;
            // The count was checked without stopping, so it is tested again before the first
            // record is read.
            if (c.event && r.events().size() == 1u) {
                // The daemon raises this event itself, so it carries -1 in place of a device id
                // and names the box by its location code alone.
                EXPECT_EQ(r.events()[0].dev_id, -1);
                EXPECT_EQ(hexbytes::toPlainHex(r.events()[0].payload),
                          hexbytes::toPlainHex(switchDownPayload(c.loc)));
            }
            if (c.box == UNTOUCHED) {
                // Both sides must be as before: the boxes in memory, and the file down to the last
                // byte.
                EXPECT_EQ(boxesDiff(r.t->topo_devices, boxes), "") << c.name;
                EXPECT_TRUE(r.db() == db_before) << c.name;
            } else {
                // Cleaning empties the nodes but keeps the parts and the environment entries in
                // number; only the status of each environment entry turns to unknown.
                const TopoDevice& b = r.box(c.loc);
                EXPECT_EQ(b.exp_state, NO_EXP) << c.name;
                EXPECT_EQ(b.box_state, BOX_POWER_UNKNOWN) << c.name;
                EXPECT_TRUE(b.box_nodes.empty()) << c.name;
                EXPECT_EQ(b.box_frus.size(), boxes.at(c.loc).box_frus.size()) << c.name;
                EXPECT_EQ(b.box_environment.size(), boxes.at(c.loc).box_environment.size());
                for (const EnvInfo& e : b.box_environment)
                    EXPECT_EQ(e.env_status, ENV_STATUS_UNKNOWN) << c.name;
                // Only this box changed.
                for (const auto& other : boxes) {
                    // The cleaned box is left out, and the rest must equal the copies taken before
                    // the notice.
                    if (other.first != c.loc) {
                        EXPECT_EQ(qorntest::diffBox(other.first, r.t->topo_devices.at(other.first),
                                                    other.second),
                                  "")
                            << c.name;
                    }
                }

                // The same outcome read back from the file, because the clients told to refresh
                // depend on the rewritten database and not on the daemon's memory.
                const TopoDbReader db(r.db());
                const std::string line = db.boxLine(c.loc);
                ASSERT_FALSE(line.empty()) << c.name;
                EXPECT_NE(line.find(" NumNodes: 0 "), std::string::npos) << line;
                EXPECT_NE(line.find(" State:  7"), std::string::npos) << line;
                for (const std::string& s : TopoDbReader::values(line, "Status"))
                    EXPECT_EQ(s, "1") << line;
                EXPECT_TRUE(db.nodesOf(c.loc).empty()) << c.name;
                EXPECT_TRUE(db.portsOf(c.loc).empty()) << c.name;
                EXPECT_EQ(db.frusOf(c.loc).size(), frus_before) << c.name;
                // Makes the comparison above mean something: equal counts of zero would not show
                // that parts are kept.
                EXPECT_GT(frus_before, 0u) << c.name;
            }
            if (c.check)
                c.check(r);
        });
    }
}

// ---- Re-explore notices ------------------------------------------------------------------------

TEST(QorntopodInWorker, ReexploreNoticeWalksItsIds)
{
    qorntest::runInNetns([] {
        Rig r;
        // 10016 is 0x2720, so its first byte on the wire is 0x20, a blank. A reader that split the
        // list at blanks would lose it.
        r.t->dev_list.emplace(10016, device(10016, DEV_IB_SW, 0x7F000010));
        r.t->dev_list.emplace(10001 + 100, device(10101, DEV_CEC_TESK, 0x103));
        // Marked explored so that the passes below leave both alone unless the notice names them.
        // It does not name 10101, which must then be missing from the explores.
        r.t->dev_list.at(10016).explored();
        r.t->dev_list.at(10101).explored();
        // 10016 has a blank as its lowest byte; 10088 is unknown; id 0 ends
        // the list, after it is handled; SW2 after it is never reached.
        const std::string payload = le32(10016) + " " + le32(10088) + " " + le32(SW1) + " " +
                                    le32(0) + " " + le32(SW2) + " ";
        r.handle(message(NM_ASYNC, REEXPLORE_DEVICES, 12, 0, ME, SEND, payload));
        EXPECT_EQ(r.t.state(10016), EXPLORED_EMPTY);
        EXPECT_EQ(r.t.state(SW1), EXPLORED_EMPTY);
        // SW2 stands after the 0 in the list and keeps its state.
        EXPECT_EQ(r.t.state(SW2), EXPLORED);
        // The two failures are the unknown 10088 and the 0. Four ids are traced in all, as the 0
        // is tried before it ends the walk.
        EXPECT_EQ(r.t.count("REEXPLORE_DEVICES: set device for re-explore --> Failed."), 2u);
        EXPECT_EQ(r.t.count("REEXPLORE_DEVICES: re-explore dev-id=0"), 1u);
        EXPECT_EQ(r.t.count("REEXPLORE_DEVICES: re-explore dev-id="), 4u);
        // A re-explore notice sets a shorter wait than a failed explore: nothing at 30 s, the
        // explores at 31 s. They come in rising order of id, although the notice named 10016
        // first.
        EXPECT_TRUE(r.exploresAfter(30s).empty());
        EXPECT_EQ(r.exploresAfter(1s), (std::vector<int>{SW1, 10016}));

        // Marked down later: the wait is 120 s again.
        r.handle(message(NM_ASYNC, REEXPLORE_DEVICES, 13, 0, ME, SEND, le32(SW1)));
        r.entry(SW1).deviceDown();
        EXPECT_TRUE(r.exploresAfter(31s).empty());
        // Second 120 after the notice, as 31 and 89 add up; the explore comes one second later.
        // Going down thus outweighs the short wait that the notice had set.
        EXPECT_TRUE(r.exploresAfter(89s).empty());
        EXPECT_EQ(r.exploresAfter(1s), std::vector<int>{SW1});
    });
}

// Device replies to one of the daemon's own explores: an empty one and a
// partial one mark the switch for exploring again after 120 s; one not
// REPLIED leaves it exploring. Only a reply with items writes the database
// (mode 0644) and tells the clients to refresh; the explore waiting in the
// sent queue stays only where the table says.
TEST(QorntopodInWorker, DeviceRepliesToExplores)
{
    const int seq = ME * 1000 + 40;
    // The three outcomes are listed apart because they do not go together: an empty reply marks
    // the switch down but keeps the sent request, while a partial one marks it down, takes the
    // request out and writes the database.
    struct Case {
        const char* name;
        eNmMsgDestinationState state;
        std::string payload;
        eExploreProcess after;
        bool down;
        bool sent_kept;
        bool db_written;
    } const cases[] = {
        {"empty explore reply", REPLIED, "", EXPLORED_EMPTY, true, true, false},
        {"reply not REPLIED", DEV_TIMED_REPLIED, "x", EXPLORING, false, true, false},
        {"partial explore reply", REPLIED, "EXPSTATE " + le32(2) + " ", EXPLORED_EMPTY, true, false, true},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            Rig r;
            // The state a switch is in while its explore is out; the reply not REPLIED must leave
            // it there.
            r.entry(SW1).exploring();
            NmMsg explore = message(APPL_QUERY, EXPLORE, seq, ME, SW1, SENT);
            explore.msgSent(Qorntopod::SENT_TIMEOUT_S);
            A::add(*r.t, r.t->sent_nm_queue, explore);

            // A reply keeps the fields of its request, so the daemon is the source and the
            // answering switch the destination.
            r.handle(message(DEV_REPLY, EXPLORE, seq, ME, SW1, c.state, c.payload));
            EXPECT_EQ(r.t.state(SW1), c.after) << c.name;
            EXPECT_EQ(!r.entry(SW1).isUp(), c.down) << c.name;
            EXPECT_EQ(r.t.sent().size(), c.sent_kept ? 1u : 0u) << c.name;
            const std::string db = ufraPath(Qorntopod::TOPO_DB_FILE);
            // This test writes no database beforehand, so the file's mere existence tells whether
            // the reply caused a write.
            EXPECT_EQ(qorntest::fileExists(db), c.db_written) << c.name;
            const auto out = r.t.out();
            if (c.db_written) {
                struct stat st{};
                ASSERT_EQ(stat(db.c_str(), &st), 0);
                // The mask keeps the permission bits and drops the file type that st_mode also
                // holds.
                EXPECT_EQ(st.st_mode & 0777, 0644u);
                ASSERT_EQ(out.size(), 1u) << c.name;
                EXPECT_EQ(out[0].getCommand(), NM_ASYNC);
                EXPECT_EQ(out[0].getSubCommand(), REFRESH_TOPO);
                EXPECT_EQ(out[0].getSourceId(), 0);
                EXPECT_EQ(out[0].getDestination(), 0);
            } else {
                EXPECT_TRUE(out.empty()) << c.name;
            }
            // Both rows that mark the switch wait the same time, 121 s in all, whether the reply
            // was empty or partial.
            if (c.after == EXPLORED_EMPTY) {
                EXPECT_TRUE(r.exploresAfter(120s).empty()) << c.name;
                EXPECT_EQ(r.exploresAfter(1s), std::vector<int>{SW1}) << c.name;
            }
        });
    }
}

// An id cut short at the end of a re-explore notice is no id.
TEST(QorntopodInWorker, ReexploreNoticeIgnoresACutId)
{
    qorntest::runInNetns([] {
        Rig r;
        // The payload is 7 bytes: a whole id, a blank and half an id. CEC is 10002, or 0x2712, so
        // the two bytes kept already hold its value; a reader that filled the rest with zeros
        // would mark CEC, which is why its state is checked.
        r.handle(message(NM_ASYNC, REEXPLORE_DEVICES, 12, 0, ME, SEND, le32(SW2) + " " + le32(CEC).substr(0, 2)));
        EXPECT_EQ(r.t.state(SW2), EXPLORED_EMPTY);
        EXPECT_EQ(r.t.state(CEC), EXPLORED);
        EXPECT_EQ(r.t.count("REEXPLORE_DEVICES: re-explore dev-id="), 1u);
        EXPECT_TRUE(r.exploresAfter(30s).empty());
        EXPECT_EQ(r.exploresAfter(1s), std::vector<int>{SW2});
    });
}

// Operator requests this daemon neither answers nor forwards: dropped, with
// no reply and nothing parked.
TEST(QorntopodInWorker, UnforwardedOperatorRequestsAreDroppedWithoutReply)
{
    qorntest::runInNetns([] {
        Rig r;
        // Both requests are queued before the one walk, so dropping the first must not end it. The
        // zero byte is added as a char, since as a string literal it would add nothing.
        A::add(*r.t, r.t->in_nm_queue,
               message(APPL_QUERY, IO_DIAGNOSE, 3060, 3, ME, SEND, std::string(CEC_LOC) + '\0' + '\x01'));
        A::add(*r.t, r.t->in_nm_queue,
               message(APPL_QUERY, IO_POWER, 3061, 3, ME, SEND, std::string(CEC_LOC) + "-P1-T1"));
        ASSERT_TRUE(A::inPass(*r.t));
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_TRUE(r.t.out().empty());
        // A request parked here would be answered later with a time-out; the pending queue must be
        // empty for the drop to be final.
        EXPECT_TRUE(r.t.pending().empty());
        EXPECT_TRUE(r.t.sent().empty());
        EXPECT_EQ(r.t.count("default: Unsupported sub-cmd. drop."), 2u);
    });
}

// ---- Notices that are not one whole list -------------------------------------------------------

TEST(QorntopodInWorker, BadDeviceMapNoticesAreRefused)
{
    // A valid notice that the rows below damage in one place each. It lists a new device, 10009,
    // and leaves out SW2 and CEC, so applying even a part of it would show in the device list.
    const std::string good = [] {
        std::map<int, NmDevice> devs;
        devs.emplace(SW1, device(SW1, DEV_IB_SW, 0));
        devs.emplace(10009, device(10009, DEV_IB_SW, 0x7F00000D));
        std::map<int, KelmInfo> kelms;
        kelms.emplace(7, TopoFixture::kelm(7, "qcon-c.lab.example", 0xC000020Cu, 0, 1151971400,
                                           false, "2.3.0-4", "1.7.2", "5183-QT2*0000103"));
        return listPayload(devs, kelms);
    }();
    // The list kind is the first 4 bytes; the rest of the notice stays valid.
    auto withKind = [&](int32_t kind) { return le32(kind) + good.substr(4); };
    // The two counts follow the kind, devices in bytes 4 to 7 and consoles in 8 to 11. Only the
    // numbers change, so they no longer fit the entries behind them.
    auto withCounts = [&](uint32_t devs, uint32_t kelms) {
        return good.substr(0, 4) + le32(static_cast<int32_t>(devs)) +
               le32(static_cast<int32_t>(kelms)) + good.substr(12);
    };
    // The traced pairs are entries read against entries counted: 2/3 means two devices found where
    // three were announced. Cutting 3 bytes off the end leaves no whole console, hence 0/1. At 15
    // bytes even the 16 bytes before the first entry are incomplete, so both pairs are 0/0.
    struct Case {
        const char* name;
        std::string payload;
        const char* line;
    } const cases[] = {
        {"kind 1", withKind(1), "bad list kind=1 size="},
        {"kind 2", withKind(2), "bad list kind=2 size="},
        {"15 bytes", good.substr(0, 15), "bad list kind=0 size=15 devices=0/0 consoles=0/0"},
        {"more devices counted", withCounts(3, 1), "devices=2/3 consoles=1/1"},
        {"more consoles counted", withCounts(2, 2), "devices=2/2 consoles=1/2"},
        {"cut inside the consoles", good.substr(0, good.size() - 3), "devices=2/2 consoles=0/1"},
    };
    for (const Case& c : cases) {
        qorntest::runInNetns([&] {
            Rig r;
            const auto list = r.t->dev_list;
            const auto kelms = r.t->sibling_kelms;
            r.handle(message(NM_ASYNC, UPDATE_DEV_MAP, 30, 0, ME, SEND, c.payload));
            EXPECT_EQ(r.t.count("ERROR: UPDATE_DEV_MAP: bad list kind="), 1u) << c.name;
            EXPECT_EQ(r.t.count(c.line), 1u) << c.name << "\n" << r.t.trace();
            // A refused notice is refused whole: devices that could be read are not taken over
            // either, and none is removed for being absent from it.
            EXPECT_EQ(r.t->dev_list.size(), list.size()) << c.name;
            EXPECT_EQ(r.t->dev_list.count(10009), 0u) << c.name;
            EXPECT_EQ(r.t->sibling_kelms.size(), kelms.size()) << c.name;
            EXPECT_TRUE(r.t.out().empty()) << c.name;
        });
    }

    // A whole list of no devices still empties the map.
    qorntest::runInNetns([&] {
        Rig r;
        const std::string empty = listPayload({}, {});
        // With no entries only the leading 16 bytes are left, one more than the refused 15-byte
        // row, so this is the shortest notice accepted.
        ASSERT_EQ(empty.size(), 16u);
        r.handle(message(NM_ASYNC, UPDATE_DEV_MAP, 31, 0, ME, SEND, empty));
        // An empty list is an answer and not an error: the devices and consoles the generator made
        // are all removed.
        EXPECT_TRUE(r.t->dev_list.empty());
        EXPECT_TRUE(r.t->sibling_kelms.empty());
        EXPECT_EQ(r.t.count("bad list"), 0u);
    });
}
