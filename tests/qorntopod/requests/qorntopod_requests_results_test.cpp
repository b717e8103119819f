// What an accepted device reply does to the model, read back from the
// database file by its labels: port admin state, identify LED, local time,
// subnet-manager priority and switch name, with the table each rewrite
// names and the notices it queues; and explore replies rebuilding a box.

#include "qorntopod_requests_util.h"

#include "Netns.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace reqtest;

namespace {

using Heads = std::vector<std::pair<int, int>>;
const Heads TOPO_ONLY = {{NM_ASYNC, REFRESH_TOPO}};
const Heads TOPO_AND_MNG = {{NM_ASYNC, REFRESH_TOPO}, {NM_ASYNC, REFRESH_MNG}};

// A reply with no waiting request: only the result step shows.
void reply(Rig& r, eNmMsgSubCommand scmd, int dev_id, const std::string& payload,
           eNmMsgDestinationState state = REPLIED)
{
    r.clearOut();
    r.handle(message(DEV_REPLY, scmd, ++r.next_seq, ME, dev_id, state, payload));
}

} // namespace

TEST(QorntopodRequestsResults, AdminSetsThePortStateAndRewritesThePorts)
{
    qorntest::runInNetns([] {
        Rig r;
        reply(r, IO_ADMIN, SW1, z(SW1_PORT) + b(0) + w(0));
        EXPECT_EQ(qorntest::TopoDbReader::value(r.portLine(SW1_PORT), "PortAdmin"), "2")
            << r.portLine(SW1_PORT);
        EXPECT_EQ(heads(r.t.out()), TOPO_ONLY);
        EXPECT_EQ(r.t.count("target table=Ports."), 1u);
        EXPECT_EQ(r.t.count("IO_ADMIN: port_location_code=" + SW1_PORT +
                            " requested_state=0 dev_rc=0 new_state=0."),
                  1u);

        reply(r, IO_ADMIN, SW1, z(SW1_PORT) + b(5) + w(0));
        EXPECT_EQ(qorntest::TopoDbReader::value(r.portLine(SW1_PORT), "PortAdmin"), "1");

        // Refused by the switch, or for a port the model does not hold:
        // nothing changes, nothing is written.
        reply(r, IO_ADMIN, SW1, z(SW1_PORT) + b(0) + w(CMD_FAILED));
        EXPECT_EQ(qorntest::TopoDbReader::value(r.portLine(SW1_PORT), "PortAdmin"), "1");
        const std::string missing = SW1_LOC + "-P1-C7-T1";
        reply(r, IO_ADMIN, SW1, z(missing) + b(1) + w(0));
        EXPECT_TRUE(r.t.out().empty());
        EXPECT_EQ(r.t.count("target table="), 2u);
        EXPECT_EQ(r.t.count("IO_ADMIN: ERROR: Could not find port_location_code=" + missing +
                            " requested_state=1 dev_rc=0"),
                  1u)
            << r.t.trace();
    });
}

TEST(QorntopodRequestsResults, ChassisChangesReachTheBoxLine)
{
    struct Case {
        const char* name;
        eNmMsgSubCommand scmd;
        std::string payload;
        std::string expected; // in the box line of SW2
    };
    const Case cases[] = {
        {"identify on", IO_IDENTIFY, z(SW2_LOC) + b(1) + w(0), " IdentifyLed: 1 "},
        {"identify off", IO_IDENTIFY, z(SW2_LOC) + b(0) + w(0), " IdentifyLed: 2 "},
        {"time as the switch sent it", IO_SYNC_TIME,
         z(SW2_LOC) + w(0) + z("12/21/26:04:05:09"), " LocalTime: 12/21/26:04:05:09 "},
        {"priority: its low 16 bits", IO_CHANGE_SM_PRIORTY, z(SW2_LOC) + w(0x12345) + w(0),
         " SwSmPriority: 9029 "},
        {"name quoted", IO_NAME_SW, z(SW2_LOC) + z("abc") + w(0), " Name: \"abc\" "},
        {"name already quoted", IO_NAME_SW, z(SW2_LOC) + z("\"abc\"") + w(0), " Name: \"abc\" "},
        {"empty name", IO_NAME_SW, z(SW2_LOC) + z("") + w(0), " Name: \"\" "},
        {"a lone quote", IO_NAME_SW, z(SW2_LOC) + z("\"") + w(0), " Name: \"\" "},
        {"blanks kept", IO_NAME_SW, z(SW2_LOC) + z("core sw 1") + w(0),
         " Name: \"core sw 1\" LocationCode: " + SW2_LOC + " "},
    };
    qorntest::runInNetns([&] {
        for (const Case& c : cases) {
            Rig r;
            reply(r, c.scmd, SW2, c.payload);
            const std::string line = r.boxLine(SW2_LOC);
            EXPECT_NE(line.find(c.expected), std::string::npos) << c.name << "\n" << line;
            EXPECT_EQ(heads(r.t.out()), TOPO_AND_MNG) << c.name;
            EXPECT_EQ(r.t.count("target table=Chassis."), 1u) << c.name;
        }
    });
}

// A failed result, or a box the model does not hold: no change, no file,
// no notice.
TEST(QorntopodRequestsResults, AFailedResultOrAnUnknownBoxChangesNothing)
{
    struct Case {
        const char* name;
        eNmMsgSubCommand scmd;
        std::string payload;
    };
    const Case cases[] = {
        {"identify refused", IO_IDENTIFY, z(SW2_LOC) + b(1) + w(CMD_FAILED)},
        {"time refused", IO_SYNC_TIME, z(SW2_LOC) + w(CMD_FAILED)},
        {"priority refused", IO_CHANGE_SM_PRIORTY, z(SW2_LOC) + w(3) + w(CMD_FAILED)},
        {"name refused", IO_NAME_SW, z(SW2_LOC) + z("new") + w(CMD_FAILED)},
        {"identify of a card", IO_IDENTIFY, z(SW2_LOC + "-P1-C1") + b(1) + w(0)},
        {"time of an unknown box", IO_SYNC_TIME, z("U6193.120.AB0099") + w(0) + z("01/01/27:00:00:00")},
        {"width set", IO_SET_PORT_WIDTH, z(SW2_LOC) + z("0x0002c9") + w(2) + w(1) + w(0)},
        {"product and serial", IO_GET_PRODUCTNAME_SERIAL, z("U6193.120.AB0002")},
    };
    qorntest::runInNetns([&] {
        for (const Case& c : cases) {
            Rig r;
            reply(r, c.scmd, SW2, c.payload);
            EXPECT_FALSE(r.dbWritten()) << c.name;
            EXPECT_TRUE(r.t.out().empty()) << c.name;
        }
    });
}

// IO_SYNC_TIME refused by the switch: the box keeps its time and the
// requester still hears the result.
TEST(QorntopodRequestsResults, ARefusedTimeSyncIsStillRelayed)
{
    qorntest::runInNetns([] {
        Rig r;
        const std::string before = r.t->topo_devices.at(SW2_LOC).box_local_time;
        const NmMsg req = r.request(IO_SYNC_TIME, requestPayload(IO_SYNC_TIME, SW2_LOC));
        r.forwarded(req);
        r.handle(r.reply(req, SW2, REPLIED, req.getPayload() + w(CMD_FAILED)));
        EXPECT_EQ(r.t->topo_devices.at(SW2_LOC).box_local_time, before);
        const auto out = r.t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), DEV_REPLY);
        EXPECT_EQ(out[0].getSourceId(), REQUESTER);
        EXPECT_EQ(r.t.count("IO_SYNC_TIME: REPLIED rc=-13 local-time="), 1u);
    });
}

// Explore replies: a reply with a payload rebuilds its box, rewrites the
// file and tells the clients, whether or not its request still waits, and
// takes only the explore out of the sent queue.
TEST(QorntopodRequestsResults, AnExploreReplyRebuildsItsBoxWhetherOrNotItsRequestWaits)
{
    const std::string payload = hexbytes::fixture("explore/switch_standby.hex");
    const std::string box = "U6193.120.AB12C1"; // the fixture's box
    qorntest::runInNetns([&] {
        for (bool waiting : {true, false}) {
            Rig r;
            const int seq = 5031;
            // A requester's forward that happens to share the number.
            NmMsg fwd = message(APPL_QUERY, IO_IDENTIFY, seq, ME, SW1, SENT, z(SW1_LOC) + b(1));
            fwd.msgSent(Qorntopod::SENT_TIMEOUT_S);
            A::add(*r.t, r.t->sent_nm_queue, fwd);
            if (waiting) {
                NmMsg explore = message(APPL_QUERY, EXPLORE, seq, ME, SW1, SENT);
                explore.msgSent(Qorntopod::SENT_TIMEOUT_S);
                A::add(*r.t, r.t->sent_nm_queue, explore);
            }
            r.handle(message(DEV_REPLY, EXPLORE, seq, ME, SW1, REPLIED, payload));
            EXPECT_FALSE(r.boxLine(box).empty()) << waiting;
            const auto out = r.t.out();
            ASSERT_EQ(heads(out), TOPO_ONLY) << waiting;
            EXPECT_EQ(out[0].getSourceId(), 0);
            const auto sent = r.t.sent();
            ASSERT_EQ(sent.size(), 1u) << waiting;
            EXPECT_EQ(sent[0].getSubCommand(), IO_IDENTIFY);
            EXPECT_EQ(r.t.count("EXPLORE: remove msg from sent_nm_queue."), waiting ? 1u : 0u);
        }
    });
}
