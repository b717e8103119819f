// The hub's link state machine towards the hardware server: the steps of each
// state, the steady-state entry and its pushes on a hub in the test's
// process, then whole explorations of a hub in the test's process against the
// simulated hardware server (request order, held and failed requests, error
// and pass-through replies, unknown and unmatched messages, a register
// failure, a second registration).

#include "qornd_link_rig.h"

#include "Answers.h"
#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace linktest;
using A = QorndTestAccess;

namespace {

// Each call builds its own scratch directory and hub, so nothing queued, traced or registered by
// one body reaches the next. The root is declared before the rig and is therefore destroyed after
// it. A failed ASSERT inside a body returns from that lambda only, so a loop around withRig goes
// on with its next case.
void withRig(const std::function<void(LinkRig&)>& body)
{
    qorntest::runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        LinkRig rig;
        body(rig);
    });
}

} // namespace

// One run of the state machine in each state.
TEST(QorndLinkState, EachStateTakesItsStep)
{
    struct Case {
        const char* what;
        Qornd::eQorndStateMachine_t from;
        // Both queues are filled before the run. Together they decide what the exploring state
        // does, while the other rows leave them empty.
        int out, sent; // requests waiting in the two queues
        bool socket_open;
        int rc;
        Qornd::eQorndStateMachine_t to;
        // Shows what the step itself queued: 1 after the register step, 4 after the explore step.
        // The row that starts with one request to write keeps it, because the state machine does
        // not send or drop it.
        size_t queued_after; // out queue size afterwards
        const char* line;
    };
    // The exploring rows cover the ways out of that state. Any request left in either queue keeps
    // it there, and only 0 and 0 moves it to steady. The rows with two and one waiting differ in
    // the trace alone: the request is dumped when it is the last one outstanding.
    const std::vector<Case> cases = {
        {"closed socket", Qornd::QORND_STATE_POLD_REGISTER, 0, 0, false, -1,
         Qornd::QORND_STATE_POLD_REGISTER, 0, "ERROR: The socket to POLD isn't open."},
        {"register", Qornd::QORND_STATE_POLD_REGISTER, 0, 0, true, 0, Qornd::QORND_STATE_POLD_SYNC,
         1, "Register for async events, rc=0"},
        {"sync waits", Qornd::QORND_STATE_POLD_SYNC, 0, 0, true, 0, Qornd::QORND_STATE_POLD_SYNC, 0,
         ""},
        {"explore", Qornd::QORND_STATE_POLD_EXPLORE, 0, 0, true, 0,
         Qornd::QORND_STATE_POLD_EXPLORING, 4, "Start exploring POLD hardware."},
        {"exploring, one to write", Qornd::QORND_STATE_POLD_EXPLORING, 1, 0, true, 0,
         Qornd::QORND_STATE_POLD_EXPLORING, 1, "n_out_pold=1, n_sent_pold=0"},
        {"exploring, two waiting", Qornd::QORND_STATE_POLD_EXPLORING, 0, 2, true, 0,
         Qornd::QORND_STATE_POLD_EXPLORING, 0, "n_out_pold=0, n_sent_pold=2"},
        {"exploring, one waiting", Qornd::QORND_STATE_POLD_EXPLORING, 0, 1, true, 0,
         Qornd::QORND_STATE_POLD_EXPLORING, 0, "checkQorndPoldState dumpPacket"},
        {"exploring, all answered", Qornd::QORND_STATE_POLD_EXPLORING, 0, 0, true, 0,
         Qornd::QORND_STATE_POLD_STEADY, 0, "QORND explore connections done. move to steady state."},
        {"steady", Qornd::QORND_STATE_POLD_STEADY, 0, 0, true, 0, Qornd::QORND_STATE_POLD_STEADY, 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withRig([&](LinkRig& rig) {
            if (!c.socket_open) {
                // The descriptor is closed before it is overwritten, since the hub's field is a
                // reference and the old number would be lost. The value -1 is what the state
                // machine then reports as a socket that isn't open, returning -1 and staying in
                // its state.
                close(A::poldFd(rig.q()));
                A::poldFd(rig.q()) = -1;
            }
            for (int i = 0; i < c.out; ++i) {
                PoldMsg q;
                q.msgQuery(0x23, 0x101, 10000 + i);
                rig.q().enqueuePoldOut(q);
            }
            // These go straight into the sent queue, as if already written and waiting for their
            // replies, without passing through the out queue.
            for (int i = 0; i < c.sent; ++i) {
                PoldMsg q;
                q.msgQuery(0x38, 0x201, 10000 + i);
                rig.addSent(q);
            }
            rig.state() = c.from;
            // Taken after the queues are filled, so lines traced by the setup cannot satisfy or
            // spoil the checks on this one run.
            const size_t mark = rig.traceMark();
            EXPECT_EQ(rig.q().checkQorndPoldState(), c.rc);
            const std::string t = rig.traceSince(mark);
            EXPECT_EQ(rig.state(), c.to);
            EXPECT_EQ(rig.poldOut().size(), c.queued_after);
            // An empty line means the row expects no particular text. Searching for an empty
            // string would succeed in any trace and prove nothing.
            if (*c.line != '\0') {
                EXPECT_NE(t.find(c.line), std::string::npos) << t;
            }
            // Only the single waiting request is dumped.
            EXPECT_EQ(t.find("checkQorndPoldState dumpPacket") != std::string::npos,
                      c.from == Qornd::QORND_STATE_POLD_EXPLORING && c.out == 0 && c.sent == 1);
            // The explore step must queue its four list queries in this order: minors 0x20, 0x35,
            // 0x3B and 0x26, all under major 0x10. The size is asserted first because the loop
            // indexes up to out[3].
            if (c.from == Qornd::QORND_STATE_POLD_EXPLORE) {
                const auto out = rig.poldOut();
                ASSERT_EQ(out.size(), 4u);
                const unsigned char minors[] = {0x20, 0x35, 0x3B, 0x26};
                for (size_t i = 0; i < 4; ++i) {
                    EXPECT_EQ(out[i].getMajor(), 0x10);
                    EXPECT_EQ(out[i].getMinor(), minors[i]);
                }
            }
        });
    }
}

// Entering the steady state: every client of the four list types gets its own
// list, owned devices are marked up, the other types get nothing.
TEST(QorndLinkState, SteadyEntryPushesToEveryListClient)
{
    withRig([&](LinkRig& rig) {
        // Three list types appear twice, to show that a push goes to each client and not once per
        // type. The ids come out as 1 to 9 in this order, so ids[2] is client 3, the first
        // QORN_TESKD, and ids[7] is client 8, the second.
        const std::vector<eNmMsgPlugInType> types = {QORN_SMD,  QORN_TOPO, QORN_TESKD,
                                                     QORN_SMD,  QORN_BPCD, QORN_EIOD,
                                                     QORN_EIO,  QORN_TESKD, QORN_TOPO};
        std::vector<int> ids;
        for (auto t : types)
            ids.push_back(rig.addClient(t));
        // The three devices take ids 10000, 10001 and 10002 in the order they are added, which the
        // trace lines expected further down rely on.
        const int cec = rig.addDevice(DEV_CEC_TESK, 0x101, false, "M1");
        const int bpc = rig.addDevice(DEV_BPC_TESK, 0x201, false, "B1");
        const int sw = rig.addDevice(DEV_IB_SW, 0x7F00000B, true);
        // With both queues empty, a single run from the exploring state is enough to cross into
        // steady, and that crossing is what sends the pushes.
        rig.state() = Qornd::QORND_STATE_POLD_EXPLORING;

        const size_t mark = rig.traceMark();
        EXPECT_EQ(rig.q().checkQorndPoldState(), 0);
        const std::string t = rig.traceSince(mark);
        EXPECT_EQ(rig.state(), Qornd::QORND_STATE_POLD_STEADY);

        std::set<int> sequences;
        for (size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE("client " + std::to_string(ids[i]));
            const auto got = rig.queued(ids[i]);
            // These two types are not sent a device map. The continue also keeps the code below
            // from reading got[0] of an empty vector and from adding to the sequences.
            if (types[i] == QORN_EIOD || types[i] == QORN_EIO) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].getCommand(), NM_ASYNC);
            EXPECT_EQ(got[0].getSubCommand(), UPDATE_DEV_MAP);
            EXPECT_EQ(got[0].getDestination(), ids[i]);
            EXPECT_EQ(got[0].getSourceId(), 0);
            EXPECT_EQ(got[0].getDestinationState(), SEND);
            // A set, so two pushes sharing a sequence number would leave it smaller than the
            // number of pushes.
            sequences.insert(got[0].getSequence());
            const ListView v = view(got[0]);
            std::set<int> listed;
            for (const auto& d : v.devices)
                listed.insert(d.first);
            // What a client is told depends on its type. QORN_TOPO gets all three devices and the
            // kelm list as well, QORN_SMD just the switch, QORN_TESKD just the cec and QORN_BPCD
            // just the bpc.
            switch (types[i]) {
            case QORN_TOPO:
                EXPECT_EQ(v.kind, DEVICE_LIST_AND_KELM_LIST);
                EXPECT_EQ(listed, (std::set<int>{cec, bpc, sw}));
                break;
            case QORN_SMD:
                EXPECT_EQ(v.kind, DEVICE_LIST);
                EXPECT_EQ(listed, std::set<int>{sw});
                break;
            case QORN_TESKD:
                EXPECT_EQ(v.kind, DEVICE_LIST);
                EXPECT_EQ(listed, std::set<int>{cec});
                break;
            default: // QORN_BPCD
                EXPECT_EQ(v.kind, DEVICE_LIST);
                EXPECT_EQ(listed, std::set<int>{bpc});
                break;
            }
        }
        // Nine clients less the QORN_EIOD and the QORN_EIO one leave seven pushes.
        EXPECT_EQ(sequences.size(), 7u); // a fresh sequence each

        // Marked up by each owning client in turn: the last one keeps them.
        EXPECT_TRUE(rig.devs().at(cec).isUp());
        EXPECT_EQ(rig.devs().at(cec).getClientId(), ids[7]);
        // Marking up reaches further than the pushed list. The QORN_TESKD clients are sent only
        // the cec, yet they mark the bpc up too, so its last owner is client 8 and not the
        // QORN_BPCD client 5.
        EXPECT_EQ(rig.devs().at(bpc).getClientId(), ids[7]);
        // Clients 1 and 4 are the QORN_SMD ones, and the later one, ids[3], ends up as the owner.
        EXPECT_EQ(rig.devs().at(sw).getClientId(), ids[3]);
        // The earlier marks are overwritten in the records, so the trace is the one place where
        // both owners in turn can be seen, for instance 10002 first for client 1 and then for
        // client 4.
        for (const char* line :
             {"device-id=10000 up for client=3", "device-id=10001 up for client=3",
              "device-id=10002 up for client=1", "device-id=10002 up for client=4",
              "device-id=10000 up for client=8"})
            EXPECT_NE(t.find(line), std::string::npos) << line;
        // One line for each push, so the counts follow the number of clients of each type: 2 + 2 +
        // 2 + 1 = 7, the same as the number of sequences.
        EXPECT_EQ(count(t, "Sending DEV_MAP_UPDATE to SMD."), 2u);
        EXPECT_EQ(count(t, "Sending DEV_MAP_UPDATE to TOPOD."), 2u);
        EXPECT_EQ(count(t, "Sending DEV_MAP_UPDATE to TESKD."), 2u);
        EXPECT_EQ(count(t, "Sending DEV_MAP_UPDATE to BPCD."), 1u);
    });
}

// The move to steady does not depend on anyone being registered. With no client to own it, the
// device stays down and no push is traced.
TEST(QorndLinkState, SteadyEntryWithNoClientMarksAndSendsNothing)
{
    withRig([&](LinkRig& rig) {
        const int cec = rig.addDevice(DEV_CEC_TESK, 0x101, false, "M1");
        rig.state() = Qornd::QORND_STATE_POLD_EXPLORING;
        const size_t mark = rig.traceMark();
        EXPECT_EQ(rig.q().checkQorndPoldState(), 0);
        const std::string t = rig.traceSince(mark);
        EXPECT_EQ(rig.state(), Qornd::QORND_STATE_POLD_STEADY);
        EXPECT_FALSE(rig.devs().at(cec).isUp());
        EXPECT_EQ(t.find("up for client"), std::string::npos);
        EXPECT_EQ(t.find("Sending DEV_MAP_UPDATE"), std::string::npos);
    });
}

// ---- Against the simulated hardware server ---------------------------------------

namespace {

// A hub in the test's process linked to a real simulated hardware server.
struct SimLink {
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the hub goes first, then the simulator, and the directory both work in goes
    // last.
    qorntest::ScratchRoot root;
    qorntest::SimProcess sim;
    qorntest::HubHarness h;
    // Stays false when any step of the constructor fails. A constructor cannot use ASSERT macros,
    // because they return from the function, so each test asserts this flag before doing anything
    // else.
    bool ok = false;

    explicit SimLink(const std::string& fabric_extra = std::string())
    {
        std::string fabric = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
        // Extra fabric lines are appended to a copy in the scratch directory, which leaves the
        // sample in the source tree untouched for the other tests.
        if (!fabric_extra.empty()) {
            const std::string path = root.path() + "/test.fabric";
            qorntest::writeFile(path, qorntest::readFile(fabric) + fabric_extra);
            fabric = path;
        }
        if (!sim.start(QORN_BINARY_DIR, root.path(), fabric))
            return;
        // A reference to the hub's own descriptor field, so the connect stores the new socket
        // directly in the hub.
        int& fd = A::poldFd(h.q());
        if (PoldMsg::clientConnect(fd, "", false, 1) != 0)
            return;
        // Without an entry in the poll array the hub's loop would not see the replies arriving on
        // this socket.
        h.q().addPollFdToList(fd);
        ok = true;
    }
    Qornd& q() { return h.q(); }
    Qornd::eQorndStateMachine_t state() { return A::state(h.q()); }
    // Turns the hub's loop until the state is reached or the time runs out. If the hub is already
    // in the state, the condition holds without any new message, so waiting for a second arrival
    // needs traceHas instead.
    bool until(Qornd::eQorndStateMachine_t s, int ms = 10000)
    {
        return h.pumpUntil([&] { return state() == s; }, ms);
    }
    // Counts from the start of the trace, not from a mark, so n must include the earlier
    // occurrences: a second exploration is awaited with n = 2.
    bool traceHas(const std::string& text, size_t n = 1, int ms = 10000)
    {
        return h.pumpUntil([&] { return qorntest::countOccurrences(h.traceSince(0), text) >= n; },
                           ms);
    }
    // The server's own record of what reached it, which gives the order of the hub's requests
    // independently of the hub's trace.
    std::vector<std::string> recv() { return sim.logLines("RECV "); }
    // A frame written to the hub as the server would send it.
    bool raw(const PoldMsg& m)
    {
        return sim.control("raw " + poldsim::toHex(m.getPacket())).compare(0, 2, "ok") == 0;
    }
    // Starts the link as Qornd::main does.
    void start() { q().checkQorndPoldState(); }
};

// Reads one value from a log line. In "RECV mjr=0x10 mnr=0x20" the key mjr is found at 4, the
// value begins at 4 + 3 + 2 = 9 and ends before the blank at 13, giving "0x10". For the last field
// no blank follows, and substr then stops at the end of the line. An absent key gives an empty
// string.
std::string field(const std::string& line, const std::string& key)
{
    const size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return std::string();
    const size_t b = p + key.size() + 2;
    return line.substr(b, line.find(' ', b) - b);
}

std::set<int> keys(const std::map<int, NmDevice>& m)
{
    std::set<int> s;
    for (const auto& e : m)
        s.insert(e.first);
    return s;
}

} // namespace

TEST(QorndLinkState, ExplorationAgainstTheSimulator)
{
    qorntest::runInNetnsResolving([&] {
        SimLink l;
        ASSERT_TRUE(l.ok);
        l.start();
        // Before the loop: registered and waiting, the register request the
        // only one queued.
        EXPECT_EQ(l.state(), Qornd::QORND_STATE_POLD_SYNC);
        ASSERT_TRUE(l.until(Qornd::QORND_STATE_POLD_STEADY));
        EXPECT_EQ(A::poldOut(l.q()).sizeQueue(QorndLinkTestAccess::trace(l.q()), ""), 0);
        EXPECT_EQ(A::poldSent(l.q()).sizeQueue(QorndLinkTestAccess::trace(l.q()), ""), 0);

        const auto recv = l.recv();
        // One register request and the four list queries are the least there must be, and recv[4]
        // is read below. Further data queries may follow them.
        ASSERT_GE(recv.size(), 5u);
        EXPECT_EQ(field(recv[0], "mjr"), "0x20");
        EXPECT_EQ(field(recv[0], "mnr"), "0x40");
        const char* minors[] = {"0x20", "0x35", "0x3b", "0x26"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(field(recv[1 + i], "mjr"), "0x10");
            EXPECT_EQ(field(recv[1 + i], "mnr"), minors[i]);
        }
        // No query before the register reply went out.
        const auto log = qorntest::fileLines(l.sim.logPath());
        // Both indexes start at log.size(), meaning not found, and the loop fixes each at its
        // first match. If the reply were missing, reg_reply would stay at the size and the
        // comparison after the loop would fail.
        size_t reg_reply = log.size(), first_query = log.size();
        for (size_t i = 0; i < log.size(); ++i) {
            if (reg_reply == log.size() && log[i].rfind("SEND ", 0) == 0 &&
                field(log[i], "mjr") == "0x20")
                reg_reply = i;
            if (first_query == log.size() && log[i].rfind("RECV ", 0) == 0 &&
                field(log[i], "mjr") == "0x10")
                first_query = i;
        }
        EXPECT_LT(reg_reply, first_query);

        // Steady only after a run that found both queues empty.
        const std::string t = l.h.traceSince(0);
        const size_t steady = t.find("QORND explore connections done.");
        ASSERT_NE(steady, std::string::npos);
        // The search runs backwards from the steady line, so it finds the queue sizes printed by
        // the run that made the move and not those of an earlier one.
        const size_t last_sizes = t.rfind("QORND_STATE_POLD_EXPLORING n_out_pold=", steady);
        ASSERT_NE(last_sizes, std::string::npos);
        const std::string empty = "QORND_STATE_POLD_EXPLORING n_out_pold=0, n_sent_pold=0\n";
        EXPECT_EQ(t.compare(last_sizes, empty.size(), empty), 0) << t.substr(last_sizes, 80);

        // The map the sample fabric makes: the backup service processor
        // (vport 0x103, the third id) is gone.
        EXPECT_EQ(keys(A::devices(l.q())),
                  (std::set<int>{10000, 10001, 10003, 10004, 10005, 10006}));
        // The kelm record takes 10007, the next id after the last device, so devices and kelms
        // draw on one number range. The gap left at 10002 is not filled again.
        ASSERT_EQ(QorndLinkTestAccess::kelms(l.q()).size(), 1u);
        EXPECT_EQ(QorndLinkTestAccess::kelms(l.q()).begin()->first, 10007);
    });
}

// A request that is never answered holds the link in the exploration, and
// every run of the state machine dumps it; its late answer ends the hold.
TEST(QorndLinkState, UnansweredRequestHoldsTheExploration)
{
    qorntest::runInNetnsResolving([&] {
        SimLink l;
        ASSERT_TRUE(l.ok);
        // The bulk-power data query is the last request of the exploration.
        ASSERT_EQ(l.sim.control("drop mjr=0x10 mnr=0x38"), "ok");
        // The drop rule is in place before the link starts, so the query cannot be answered before
        // the rule applies.
        l.start();
        const std::string dump = "checkQorndPoldState dumpPacket PoldMsg:57";
        // The dump appears only when nothing is left to write and exactly one request is waiting,
        // so seeing it means that all the others have been answered.
        ASSERT_TRUE(l.traceHas(dump));
        // Gives the hub time to leave the state wrongly. Without this the check below could pass
        // merely by being early.
        l.h.pumpFor(200);
        EXPECT_EQ(l.state(), Qornd::QORND_STATE_POLD_EXPLORING);
        const auto waiting = QorndTestAccess::poldQueue(l.q(), A::poldSent(l.q()));
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].getMinor(), 0x38);

        // Each message from the server is one more run, and one more dump.
        const size_t dumps = qorntest::countOccurrences(l.h.traceSince(0), dump);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(l.sim.control("notify async minor=0x83 vport=0x101"), "ok sent=1");
        EXPECT_TRUE(l.traceHas(dump, dumps + 2));
        EXPECT_EQ(l.state(), Qornd::QORND_STATE_POLD_EXPLORING);

        // The answer, late: the map is complete.
        ASSERT_TRUE(l.raw(answer(waiting[0], 0x39,
                                 poldsim::dataReply(3, "127.0.0.31", "3456-EF3*0000B04", 1))));
        // Steady requires an empty sent queue, so arriving there shows that the late answer was
        // matched to the waiting request and removed it.
        EXPECT_TRUE(l.until(Qornd::QORND_STATE_POLD_STEADY));
    });
}

// Error replies, pass-through replies and a register failure all let the
// exploration complete.
TEST(QorndLinkState, FailedRepliesStillCompleteTheExploration)
{
    struct Case {
        const char* what;
        // A command for the simulator's control channel, or an empty string when the server should
        // behave normally.
        const char* fault;
        bool pass_through; // queue a 0x50 and a 0x60 request besides
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"error reply to a data query", "error mjr=0x10 mnr=0x23 vport=0x101", false,
         {"ERROR: Received an error response from POLD, seq="}},
        {"failure minor of a list query", "fail mjr=0x10 mnr=0x3b", false,
         {"ERROR: Received a QUERY_IB_SWITCHES_FAILURE."}},
        {"register failure", "fail mjr=0x20 mnr=0x40", false,
         {"ERROR: POLD register request failed, minor=0x42.",
          "Move qornd_state to QORND_STATE_POLD_EXPLORE."}},
        {"pass-through replies", "", true,
         {"ERROR: Received an unexpected TESK_PASS_THROUGH_RESPONSE from POLD.",
          "ERROR: Received an unexpected IB switch message from POLD."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh simulator and hub for each case, so neither a fault rule nor a traced line
        // carries over to the next one.
        qorntest::runInNetnsResolving([&] {
            SimLink l;
            ASSERT_TRUE(l.ok);
            // The fault must be set before the start, because one of the cases fails the register
            // request, which is the first thing the hub sends.
            if (*c.fault != '\0') {
                ASSERT_EQ(l.sim.control(c.fault), "ok");
            }
            l.start();
            // Queued while the hub still waits for its register reply, so these two travel along
            // with the exploration. Their replies are traced as errors, but must still take the
            // requests off the sent queue or steady would not be reached.
            if (c.pass_through) {
                PoldMsg tesk;
                tesk.msgGetCecName(77, 0x101, 10000);
                l.q().enqueuePoldOut(tesk);
                PoldMsg ib;
                ib.msgRemoveIbSwitch(0x7F00000C);
                l.q().enqueuePoldOut(ib);
            }
            ASSERT_TRUE(l.until(Qornd::QORND_STATE_POLD_STEADY));
            const std::string t = l.h.traceSince(0);
            for (const char* line : c.lines)
                EXPECT_NE(t.find(line), std::string::npos) << line;
            EXPECT_EQ(A::poldSent(l.q()).sizeQueue(QorndLinkTestAccess::trace(l.q()), ""), 0);
            if (c.pass_through) {
                // Every request the server received must have been removed from the sent queue
                // exactly once, the two extra ones included.
                EXPECT_EQ(qorntest::countOccurrences(
                              t, "Removed original request from pold_sent_msg_queue, rc=0"),
                          l.recv().size());
            }
            // The case is picked by its name, so changing the text in the table without changing
            // it here would silently skip these checks.
            if (std::string(c.what) == "error reply to a data query") {
                // The record made before the failed query stays, without data,
                // beside the switches.
                const auto& devs = A::devices(l.q());
                ASSERT_EQ(devs.count(10000), 1u);
                EXPECT_EQ(devs.at(10000).getMtms(), "");
                EXPECT_EQ(devs.at(10000).getVportIpAddr(), 0x101);
                EXPECT_EQ(devs.size(), 6u);
            }
        });
    }
}

// Messages that match nothing or that the hub does not know.
TEST(QorndLinkState, UnknownAndUnmatchedMessages)
{
    qorntest::runInNetnsResolving([&] {
        SimLink l;
        ASSERT_TRUE(l.ok);
        l.start();
        // Waiting for steady first means that no genuine request is outstanding which the frames
        // below could be mistaken for an answer to.
        ASSERT_TRUE(l.until(Qornd::QORND_STATE_POLD_STEADY));

        ASSERT_TRUE(l.raw(frame(0x99, 0x01, 0, 55, 0, le32(7))));
        EXPECT_TRUE(l.traceHas("ERROR: Received unrecognized POLD message major=0x99"));
        EXPECT_TRUE(l.traceHas("processPoldThr dumpPacket"));
        EXPECT_EQ(l.state(), Qornd::QORND_STATE_POLD_STEADY);

        // A switch list nobody asked for is still read.
        const size_t before = A::devices(l.q()).size();
        ASSERT_TRUE(l.raw(frame(0x10, 0x3C, 0, 4242, 0, le32(0x7F000013))));
        EXPECT_TRUE(l.traceHas("ERROR: Couldn't find the original POLD request for seq=4242"));
        EXPECT_TRUE(l.h.pumpUntil([&] { return A::devices(l.q()).size() == before + 1; }));
        // Ids rise, so the last entry of the map is the newest record. The address 0x7F000013
        // reads byte by byte as 127, 0, 0 and 19.
        EXPECT_EQ(A::devices(l.q()).rbegin()->second.getIpAddr(), "127.0.0.19");
        EXPECT_EQ(l.state(), Qornd::QORND_STATE_POLD_STEADY);
    });
}

// A register reply in the steady state starts a new exploration; the lists
// it brings again reuse the known records.
TEST(QorndLinkState, RegisterReplyInSteadyStateExploresAgain)
{
    qorntest::runInNetnsResolving([&] {
        // The extra peer line gives the fabric a second kelm, so the run has two of these records,
        // 10007 and 10008, to find again.
        SimLink l("peer ip=127.0.0.43 mtms=\"4567-GH4*0000006\" version=V1R2 ela=E qorn=Q\n");
        ASSERT_TRUE(l.ok);
        l.start();
        ASSERT_TRUE(l.until(Qornd::QORND_STATE_POLD_STEADY));
        const std::set<int> devs1 = keys(A::devices(l.q()));
        std::set<int> kelms1;
        for (const auto& k : QorndLinkTestAccess::kelms(l.q()))
            kelms1.insert(k.first);
        EXPECT_EQ(kelms1, (std::set<int>{10007, 10008}));

        ASSERT_TRUE(l.raw(frame(0x20, 0x41, 0, 111111, 0, poldsim::registerReplyPayload(0x000C0000))));
        // The hub is already steady, so waiting for that state would succeed before the reply had
        // been read. Counting the second trace line of each kind proves that the exploration
        // really ran again.
        ASSERT_TRUE(l.traceHas("Move qornd_state to QORND_STATE_POLD_EXPLORE.", 2));
        ASSERT_TRUE(l.traceHas("QORND_STATE_POLD_STEADY\n", 2));
        EXPECT_EQ(l.state(), Qornd::QORND_STATE_POLD_STEADY);
        size_t list_queries = 0;
        for (const auto& r : l.recv()) {
            if (field(r, "mjr") == "0x10" && field(r, "mnr") == "0x20")
                ++list_queries;
        }
        // The server's log also covers the first exploration, which makes one query for each of
        // the two runs.
        EXPECT_EQ(list_queries, 2u);

        // Records made anew would carry new ids, so equal key sets show that the known ones were
        // reused.
        EXPECT_EQ(keys(A::devices(l.q())), devs1);
        std::set<int> kelms2;
        for (const auto& k : QorndLinkTestAccess::kelms(l.q())) {
            kelms2.insert(k.first);
            EXPECT_EQ(k.second.getId(), k.first);
        }
        EXPECT_EQ(kelms2, kelms1);
    });
}
