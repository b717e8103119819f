// The dispatch of device events by event type, over a small model: what
// each type traces between the all-values line and the common ending, that
// the dispatch changes no model and queues nothing, and the in worker's
// order for a DEV_ASYNC (serviceable event first, then the model).

#include "qorntopod_test_util.h"

#include "PayloadBuilder.h"
#include "QorntopodEventsTestAccess.h"
#include "TopoEquality.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace topotest;
using B = qorntest::PayloadBuilder;
using K = payload::Key;
using EA = QorntopodEventsTestAccess;

namespace {

const int SWITCH = 10005;
const std::string BOX = "U6193.120.AB12C1";
const std::string DONE = "************************* ASYNC DONE";

struct Rig {
    Daemon t;
    Rig()
    {
        t->dev_list.emplace(SWITCH, device(SWITCH, DEV_IB_SW, 0x7F00000B, true, BOX));
        TopoDevice box;
        box.box_loc_code = BOX;
        box.box_type = "SW";
        box.box_model = "120";
        t->topo_devices[BOX] = box;
        t->node_location["02:00:1A:00:00:0A:00:01"] = BOX;
    }
    // The trace texts after the all-values line, up to the common ending.
    std::vector<std::string> between() { return EA::branchTraces(t.trace()); }
};

std::string event(int type)
{
    return B().num(K::EVENTTYPE, static_cast<uint32_t>(type)).num(K::TRAPNAME, 8)
        .num(K::CARDNUM, 3).num(K::EVENTID, 0xCB10F001u).text(K::NODEGUID, "N1")
        .text(K::TRAPPREFIX, "FE:80").num(K::PORTNUM, 2);
}

} // namespace

TEST(TopoEventDispatch, OneRowPerEventType)
{
    const std::string PORT = "***PORT_STATE_CHANGE*** EVENTTYPE=PORT_STATE_CHANGE.";
    // The server branches own their handling; for those that act on the
    // sender's box (partition names explore it, port changes rewrite it)
    // only the opening is this table's, and the model and queue checks are
    // left to their own tests.
    struct Case {
        int type;
        std::vector<std::string> want;
        bool acts = false;
    };
    const Case cases[] = {
        {0, {"default: unrecognized event type = 0"}},
        {1, {"default: unrecognized event type = 1"}},
        {13, {"default: unrecognized event type = 13"}},
        {-5, {"default: unrecognized event type = -5"}},
        {99, {"default: unrecognized event type = 99"}},
        // Trap name 8 is none of the subnet manager's: its handler is silent.
        {2, {"***IBSM*** Switch event-type=2->IBSM, trap-name=8, event-id=0xcb10f001. Process."}},
        {3, {"***IBSMA*** Switch event-type=3->IBSMA, trap-name=8, event-id=0xcb10f001. Do "
             "Nothing."}},
        {4, {}},
        {5, {}},
        // The system trap's code is built from the device's box; the node
        // GUID is not in the box, so the box code it stays takes no slot,
        // and a card-down of a bare box without nodes finds nothing.
        {6, {"***SYSTEM*** Switch event-type=6->SYSTEM, trap-name=8, event-id=0xcb10f001.",
             "found dev-id=10005 box-loc-code=" + BOX + ".", "find slot for node-guid=N1",
             "couldn't find NodeTopo for node-guid=N1 in loc-code=" + BOX,
             "exit with loc-code=" + BOX,
             "SYSTEM-TRAP_CARD_DOWN: trap-name=8, dev_id=10005, loc-code=" + BOX +
                 ": remove ports and change nodes state.",
             "SYSTEM-TRAP_CARD_DOWN: card_loccode=" + BOX + ". Can be a LIM or FC."}},
        {7, {"***NOT SUPPORTED*** Switch EVENTTYPE=7. trap-name=8. Not supported events -> "
             "ignore event."}},
        {8, {"***CEC_NAME_CHANGE*** EVENTTYPE=CEC_NAME_CHANGE.",
             "CEC_NAME_CHANGE: for cec-loc-code= dev-id=10005 event-id=-888082431 new-cec-name=.",
             "CEC_NAME_CHANGE: No new value. no update."}},
        {9, {"***CEC_STATE_CHANGE*** EVENTTYPE=CEC_STATE_CHANGE.",
             "CEC_STATE_CHANGE: for cec-loc-code= dev-id=10005 event-id=-888082431 "
             "new-cec-state=7.",
             "CEC_STATE_CHANGE: No new value. no update."}},
        {10, {"***LPAR_NAME_CHANGE*** EVENTTYPE=LPAR_NAME_CHANGE."}, true},
        {11, {"***HCA_STATE_CHANGE*** HCA_STATE_CHANGE: merged with PORT_STATE_CHANGE. ", PORT},
         true},
        {12, {PORT}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Rig r;
        const auto boxes = r.t->topo_devices;
        const auto nodes = r.t->node_location;
        EXPECT_EQ(qorntest::quietly([&] { return EA::update(*r.t, SWITCH, event(c.type)); }), 0);
        const std::vector<std::string> got = r.between();
        if (c.acts) {
            ASSERT_GE(got.size(), c.want.size());
            EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.want.size()), c.want);
        } else {
            EXPECT_EQ(got, c.want);
        }
        EXPECT_TRUE(qorntest::hasTraceText(r.t.trace(), DONE));
        if (c.acts)
            continue;
        ModelGuard g(r.t->devs_map_mutex);
        EXPECT_TRUE(r.t->topo_devices == boxes);
        EXPECT_EQ(r.t->node_location, nodes);
        EXPECT_EQ(r.t->dev_list.size(), 1u);
        EXPECT_TRUE(EA::out(*r.t).empty());
    }
}

TEST(TopoEventDispatch, SystemTrapGetsTheBuiltCode)
{
    Rig r;
    const std::string p = B().num(K::EVENTTYPE, 6).num(K::TRAPNAME, 6).num(K::INDEX, 5)
                              .num(K::CARDNUM, 3);
    EXPECT_EQ(qorntest::quietly([&] { return EA::update(*r.t, SWITCH, p); }), 0);
    const std::vector<std::string> got = r.between();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2],
              "SYSTEM-TRAP_LINK_DOWN: trap-name=6, dev_id=10005, loc-code=" + BOX + "-P1-C3-T5.");
}

TEST(TopoEventDispatch, InWorkerRecordsThenUpdates)
{
    Rig r;
    const std::string p = B().num(K::EVENTTYPE, 6).num(K::TRAPNAME, 8).num(K::CARDNUM, 3);
    A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, 10005 * 1000 + 1, SWITCH, 0, REPLY, p));
    ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t); }));
    EXPECT_TRUE(r.t.in().empty());

    // The event has no id: its serviceable event ends at once, before the
    // model is touched.
    const std::vector<std::string> all = qorntest::traceTexts(r.t.trace());
    const std::vector<std::string> want = {
        "ASYNC: dev-id=10005 state=" + std::to_string(static_cast<int>(REPLY)),
        "************ asyn id: 10005",
        "success. no event-id, no log.",
        "********************** DEV-ASYNC from 10005 ************************",
        "EVENTTYPE=6", "TRAPNAME=8", "CARDNUM=3",
        "***SYSTEM*** Switch event-type=6->SYSTEM, trap-name=8, event-id=0x0.",
        "exit with loc-code=" + BOX + "-P1-C3",
        DONE,
        "updateDbWithAsync rc=0",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(all, want), "");
    EXPECT_TRUE(EA::out(*r.t).empty());
}
