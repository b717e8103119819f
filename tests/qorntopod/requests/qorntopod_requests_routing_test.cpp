// Operator requests reaching the topology daemon: which device each one is
// forwarded to (or which result answers it at once), what the forward and
// the parked request look like, the order of their queue steps, and the
// pending worker's answer to a device that never replies.

#include "qorntopod_requests_util.h"

#include "Netns.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using namespace reqtest;

namespace {

// The answer to one request: forwarded to a device, answered with a
// result, or neither.
struct Outcome {
    int forwarded_to = -1;
    bool answered = false;
    int32_t result = 0;
    bool parked = false;
};

Outcome route(Rig& r, const NmMsg& req)
{
    r.clearOut();
    r.t->pending_nm_queue.clearQueue(r.t->nm_trace, "TEST");
    r.handle(req);
    Outcome o;
    const auto out = r.t.out();
    EXPECT_LE(out.size(), 1u);
    if (!out.empty()) {
        if (out[0].getCommand() == APPL_QUERY) {
            o.forwarded_to = out[0].getDestination();
        } else if (out[0].getCommand() == NM_REPLY && out[0].getPayloadBytes() == 4) {
            o.answered = true;
            o.result = wire::getI32le(out[0].getPayloadPtr());
        }
    }
    o.parked = !r.t.pending().empty();
    return o;
}

// The model change that takes a box's device out of the device list: the
// master's box only takes a port whose own box is no device.
std::function<void(Rig&)> unlisted(int dev)
{
    return [dev](Rig& r) { r.t->dev_list.erase(dev); };
}

} // namespace

TEST(QorntopodRequestsRouting, AdminGoesToThePortsBoxElseTheMastersOrIsAnsweredMinusFifteen)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> model; // changes to the generated model
        std::string port;
        int device; // -1: answered MASTER_SM_NOT_FOUND, -2: INTERFACE_NUM_NOT_FOUND
    };
    const Case cases[] = {
        // SW2 is a standby in SW1's subnet: its port is set on SW2 itself.
        {"port of a standby box, to that box", [](Rig&) {}, SW2_PORT, SW2},
        {"port of the master's box", [](Rig&) {}, SW1_PORT, SW1},
        {"port of a standby box, master on a card of the other box",
         [](Rig& r) { r.t->sm_subnets[1].master_loc_code = SW2_LOC + "-C3"; }, SW1_PORT, SW1},
        {"port's box no device, master without -C, looked up whole", unlisted(SW2), SW2_PORT, SW1},
        // No switch interface to set: the master would set its own port
        // of the same slot and number.
        {"port's box a device that is no switch: refused",
         [](Rig& r) {
             r.t->dev_list.erase(SW2);
             r.t->dev_list.emplace(SW2, device(SW2, DEV_CEC_TESK, 0x104, true, SW2_LOC));
         },
         SW2_PORT, -2},
        {"port's box no device, master on a card of the second box",
         [&](Rig& r) {
             unlisted(SW1)(r);
             r.t->sm_subnets[1].master_loc_code = SW2_LOC + "-C3";
         },
         SW1_PORT, SW2},
        {"port not in the model", [](Rig&) {}, SW1_LOC + "-P1-C9-T9", -1},
        {"port without subnet",
         [](Rig& r) {
             r.t->topo_devices.at(SW1_LOC).box_nodes.begin()->second.ports.at(3).subnet_index = 0;
         },
         SW1_PORT, -1},
        {"subnet unknown",
         [](Rig& r) {
             r.t->topo_devices.at(SW1_LOC).box_nodes.begin()->second.ports.at(3).subnet_index = 7;
         },
         SW1_PORT, -1},
        {"subnet without master", [](Rig& r) { r.t->sm_subnets[1].master_loc_code.clear(); },
         SW1_PORT, -1},
        {"no device has the port's box nor the master's",
         [&](Rig& r) {
             unlisted(SW1)(r);
             r.t->sm_subnets[1].master_loc_code = "U6193.120.AB0099-C1";
         },
         SW1_PORT, -1},
        // A device without a location must not be taken for an empty box.
        {"master location begins with -C",
         [](Rig& r) {
             unlisted(SW1)(r);
             r.t->sm_subnets[1].master_loc_code = "-C3";
             r.t->dev_list.emplace(10050, device(10050, DEV_IB_SW, 0x7F000030));
         },
         SW1_PORT, -1},
    };
    qorntest::runInNetns([&] {
        for (const Case& c : cases) {
            Rig r;
            c.model(r);
            const Outcome o = route(r, r.request(IO_ADMIN, z(c.port) + b(0)));
            if (c.device > 0) {
                EXPECT_EQ(o.forwarded_to, c.device) << c.name;
                EXPECT_TRUE(o.parked) << c.name;
            } else {
                EXPECT_TRUE(o.answered) << c.name;
                EXPECT_EQ(o.result, c.device == -2 ? INTERFACE_NUM_NOT_FOUND : MASTER_SM_NOT_FOUND)
                    << c.name;
                EXPECT_FALSE(o.parked) << c.name;
            }
        }
    });
}

TEST(QorntopodRequestsRouting, AdminTracesTheMasterItFound)
{
    qorntest::runInNetns([] {
        Rig r;
        r.t->sm_subnets[1].master_loc_code = SW2_LOC + "-C3";
        route(r, r.request(IO_ADMIN, z(SW1_PORT) + b(1)));
        EXPECT_EQ(qorntest::firstMissingTextInOrder(
                      r.t.trace(),
                      {"IO_ADMIN: got cmd=3 from device=5, seq=3001 to loc-code=" + SW1_PORT,
                       "Found master-SM-loc-code=" + SW2_LOC + "-C3 for port-loc-code=" + SW1_PORT +
                           " on subnet=1",
                       "IO_ADMIN: extracted_loc_code=" + SW2_LOC + " new loc_code=" + SW2_LOC,
                       "IO_ADMIN: port box dev-id=" + std::to_string(SW1),
                       "IO_ADMIN: done when device found.",
                       "IO_ADMIN: nm_msg seq=3001 nm_req seq=3001"}),
                  "")
            << r.t.trace();
        route(r, r.request(IO_ADMIN, z(SW1_LOC + "-P1-C9-T9") + b(1)));
        EXPECT_EQ(r.t.count("ERROR: Could not find master-SM-loc-code for port-loc-code=" + SW1_LOC +
                            "-P1-C9-T9 on subnet=0"),
                  1u);
    });
}

TEST(QorntopodRequestsRouting, BoxRequestsGoToTheDeviceWithThatExactLocation)
{
    struct Case {
        const char* name;
        eNmMsgSubCommand scmd;
        std::string payload;
        int device; // -1: answered -1
    };
    const Case cases[] = {
        {"identify", IO_IDENTIFY, requestPayload(IO_IDENTIFY, SW2_LOC), SW2},
        {"priority", IO_CHANGE_SM_PRIORTY, requestPayload(IO_CHANGE_SM_PRIORTY, SW2_LOC), SW2},
        {"name", IO_NAME_SW, requestPayload(IO_NAME_SW, SW1_LOC), SW1},
        {"time", IO_SYNC_TIME, requestPayload(IO_SYNC_TIME, CEC_LOC), CEC},
        {"two entries with the code: the lower id", IO_IDENTIFY, z("U6193.120.AB1200") + b(1),
         10040},
        {"card location is not its box", IO_IDENTIFY, z(SW1_LOC + "-C3") + b(1), -1},
        {"other case", IO_IDENTIFY, z("u6193.120.ab0001") + b(1), -1},
        {"no device", IO_SYNC_TIME, z("U6193.120.AB0099"), -1},
        // Only the priority: the requester named no switch.
        {"no location", IO_CHANGE_SM_PRIORTY, w(0), -1},
        {"empty payload", IO_NAME_SW, std::string(), -1},
    };
    qorntest::runInNetns([&] {
        Rig r;
        r.t->dev_list.emplace(10041, device(10041, DEV_IB_SW, 0x7F000031, true, "U6193.120.AB1200"));
        r.t->dev_list.emplace(10040, device(10040, DEV_IB_SW, 0x7F000032, true, "U6193.120.AB1200"));
        r.t->dev_list.emplace(10050, device(10050, DEV_IB_SW, 0x7F000030)); // no location yet
        for (const Case& c : cases) {
            const Outcome o = route(r, r.request(c.scmd, c.payload));
            if (c.device > 0) {
                EXPECT_EQ(o.forwarded_to, c.device) << c.name;
                EXPECT_TRUE(o.parked) << c.name;
            } else {
                EXPECT_TRUE(o.answered) << c.name;
                EXPECT_EQ(o.result, -1) << c.name;
                EXPECT_FALSE(o.parked) << c.name;
            }
        }
        EXPECT_EQ(r.t.count("IO_CMDS: got cmd=3 from device=5, seq=3008 to loc-code=U6193.120.AB0099 "
                            "dev-id=-1"),
                  1u)
            << r.t.trace();
    });
}

TEST(QorntopodRequestsRouting, SubCommandsNotCarriedAreRemovedWithoutReply)
{
    qorntest::runInNetns([] {
        Rig r;
        const int dropped[] = {IO_DIAGNOSE, IO_POWER, IO_ASSIGN_MASTER, IO_SET_PORT_WIDTH,
                               IO_GET_PRODUCTNAME_SERIAL, 99};
        for (int scmd : dropped)
            A::add(*r.t, r.t->in_nm_queue,
                   r.request(static_cast<eNmMsgSubCommand>(scmd), z(SW1_LOC) + b(1)));
        ASSERT_TRUE(A::inPass(*r.t));
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_TRUE(r.t.out().empty());
        EXPECT_TRUE(r.t.pending().empty());
        EXPECT_EQ(r.t.count("default: Unsupported sub-cmd. drop."), 6u);
    });
}

TEST(QorntopodRequestsRouting, TheForwardKeepsTheRequestAndTheParkedOneItsRequester)
{
    qorntest::runInNetns([] {
        Rig r;
        const std::string payload = z(SW2_LOC) + b(1);
        r.handle(r.request(IO_IDENTIFY, payload, 7123, 41));
        const auto out = r.t.out();
        ASSERT_EQ(out.size(), 1u);
        const NmMsg& f = out[0];
        EXPECT_EQ(f.getCommand(), APPL_QUERY);
        EXPECT_EQ(f.getSubCommand(), IO_IDENTIFY);
        EXPECT_EQ(f.getSequence(), 7123);
        EXPECT_EQ(f.getSourceId(), ME);
        EXPECT_EQ(f.getDestination(), SW2);
        EXPECT_EQ(f.getDestinationState(), SEND);
        EXPECT_TRUE(f.getPayload() == payload);

        const auto parked = r.t.pending();
        ASSERT_EQ(parked.size(), 1u);
        const NmMsg& p = parked[0];
        EXPECT_EQ(p.getCommand(), APPL_QUERY);
        EXPECT_EQ(p.getSequence(), 7123);
        EXPECT_EQ(p.getSourceId(), 41);
        EXPECT_EQ(p.getDestination(), ME);
        EXPECT_EQ(p.getDestinationState(), SENT);
        EXPECT_TRUE(p.getPayload() == payload);
        // Its time-out: 180 s.
        r.clock.advance(179s);
        EXPECT_FALSE(r.t.pending()[0].isMsgTimeout());
        r.clock.advance(1s);
        EXPECT_TRUE(r.t.pending()[0].isMsgTimeout());
    });
}

// Each queue step of a forward fails to release its lock: the failures come
// in the order out, in, pending, the handler going on after each but the
// last, which ends it with its result.
TEST(QorntopodRequestsRouting, AForwardQueuesOutThenInThenPending)
{
    qorntest::runInNetns([] {
        Rig r;
        NmMsg req = r.request(IO_IDENTIFY, z(SW1_LOC) + b(0));
        A::add(*r.t, r.t->in_nm_queue, req);
        bool is_removed = false;
        queuelock::failNextUnlocks(1, 3);
        const int rc = r.t->processApplQuery(req, is_removed);
        queuelock::clearFailures();
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(is_removed);
        EXPECT_EQ(qorntest::firstMissingTextInOrder(r.t.trace(),
                                                   {"IO_CMDS: Failed unlock out_nm_queue rc=-1.",
                                                    "IO_CMDS: Failed unlock in_nm_queue rc=-1.",
                                                    "IO_CMDS: done when device found.",
                                                    "IO_CMDS: Failed unlock pending_nm_queue rc=-1."}),
                  "")
            << r.t.trace();
        EXPECT_EQ(r.t.count("IO_CMDS: nm_msg seq="), 0u);
        // A failed release still did the step.
        EXPECT_EQ(r.t.out().size(), 1u);
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_EQ(r.t.pending().size(), 1u);
    });
}

// The pending worker passes every 30 s: a device that never answers has its
// requester timed out between 180 and 210 s after the request was parked,
// and the forward withdrawn from the out and sent queues.
TEST(QorntopodRequestsRouting, AnUnansweredRequestIsTimedOutBetween180And210Seconds)
{
    qorntest::runInNetns([] {
        for (int offset : {0, 1, 17, 29}) {
            Rig r;
            r.clock.advance(std::chrono::seconds(offset));
            const NmMsg req = r.request(IO_NAME_SW, requestPayload(IO_NAME_SW, SW1_LOC));
            r.forwarded(req);
            // A second forward of the same request still waits to be written.
            NmMsg again = req;
            again.msgNmForward(SW1, ME);
            A::add(*r.t, r.t->out_nm_queue, again);
            r.clock.advance(std::chrono::seconds(30 - offset)); // the worker's pass at 30 s
            int answered_at = -1;
            for (int pass = 30; pass <= 300; pass += 30) {
                ASSERT_TRUE(A::pendingPass(*r.t));
                for (const NmMsg& m : r.t.out())
                    if (m.getCommand() == NM_REPLY && answered_at < 0)
                        answered_at = pass - offset;
                if (answered_at >= 0)
                    break;
                r.clock.advance(30s);
            }
            EXPECT_GE(answered_at, 180) << offset;
            EXPECT_LT(answered_at, 210) << offset;
            const auto out = r.t.out();
            ASSERT_EQ(out.size(), 1u) << offset;
            EXPECT_EQ(out[0].getDestinationState(), COM_TIMED_OUT);
            EXPECT_EQ(out[0].getSourceId(), REQUESTER);
            EXPECT_EQ(out[0].getSequence(), req.getSequence());
            EXPECT_TRUE(r.t.sent().empty()) << offset;
            EXPECT_TRUE(r.t.pending().empty()) << offset;
        }
    });
}
