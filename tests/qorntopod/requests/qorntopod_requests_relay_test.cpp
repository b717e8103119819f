// Device replies to forwarded operator requests: what the requester is
// relayed for each sub-command and reply state, which queue entries the
// reply ends, replies that find no waiting request or answer a request this
// daemon never forwards, replies cut short, and replies whose sequence
// another request shares.

#include "qorntopod_requests_util.h"

#include "Netns.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace reqtest;

namespace {

// Parks req as the daemon does and puts its written forward to dev_id in
// the sent queue, for the sub-commands the daemon itself does not forward.
void parkByHand(Rig& r, NmMsg req, int dev_id)
{
    NmMsg fwd = req;
    fwd.msgNmForward(dev_id, ME);
    fwd.msgSent(Qorntopod::SENT_TIMEOUT_S);
    A::add(*r.t, r.t->sent_nm_queue, fwd);
    req.msgSent(Qorntopod::PENDING_TIMEOUT_S);
    A::add(*r.t, r.t->pending_nm_queue, req);
}

struct Target {
    eNmMsgSubCommand scmd;
    std::string loc; // the box, or the port for IO_ADMIN
    int dev_id;      // the device it goes to
    bool by_hand;    // not forwarded by the daemon itself
};

const Target TARGETS[] = {
    {IO_ADMIN, SW1_PORT, SW1, false},
    {IO_IDENTIFY, SW2_LOC, SW2, false},
    {IO_SYNC_TIME, SW2_LOC, SW2, false},
    {IO_CHANGE_SM_PRIORTY, SW2_LOC, SW2, false},
    {IO_NAME_SW, SW1_LOC, SW1, false},
    {IO_SET_PORT_WIDTH, SW1_LOC, SW1, true},
    {IO_GET_PRODUCTNAME_SERIAL, SW1_LOC, SW1, true},
};

// The request parked and its forward written; the request returned.
NmMsg parked(Rig& r, const Target& tg)
{
    const NmMsg req = r.request(tg.scmd, requestPayload(tg.scmd, tg.loc));
    if (tg.by_hand) {
        parkByHand(r, req, tg.dev_id);
    } else {
        r.forwarded(req);
        EXPECT_EQ(r.t.sent()[0].getDestination(), tg.dev_id) << tg.scmd;
    }
    return req;
}

} // namespace

TEST(QorntopodRequestsRelay, EachSubCommandAndReplyStateIsRelayedByTheTable)
{
    struct Reply {
        const char* name;
        eNmMsgDestinationState state;
        int32_t rc;
    };
    const Reply replies[] = {
        {"replied 0", REPLIED, 0},
        {"replied -13", REPLIED, CMD_FAILED},
        {"device timed out", DEV_TIMED_REPLIED, 0},
    };
    qorntest::runInNetns([&] {
        for (const Target& tg : TARGETS) {
            for (const Reply& rp : replies) {
                const std::string what = scmdName(tg.scmd) + " " + rp.name;
                Rig r;
                const NmMsg req = parked(r, tg);
                const std::string device_payload =
                    rp.state == REPLIED ? replyPayload(tg.scmd, req.getPayload(), rp.rc)
                                        : req.getPayload();
                r.handle(r.reply(req, tg.dev_id, rp.state, device_payload));

                std::string relay = device_payload;
                const bool adds_state = tg.scmd != IO_ADMIN && tg.scmd != IO_CHANGE_SM_PRIORTY;
                if (rp.state != REPLIED && adds_state)
                    relay += w(static_cast<int32_t>(rp.state));

                const bool applied = rp.state == REPLIED && rp.rc == 0 && !tg.by_hand;
                std::vector<std::pair<int, int>> expected;
                if (applied) {
                    expected.emplace_back(NM_ASYNC, REFRESH_TOPO);
                    if (tg.scmd != IO_ADMIN)
                        expected.emplace_back(NM_ASYNC, REFRESH_MNG);
                }
                expected.emplace_back(DEV_REPLY, tg.scmd);
                const auto out = r.t.out();
                ASSERT_EQ(heads(out), expected) << what;
                const NmMsg& m = out.back();
                EXPECT_EQ(m.getSequence(), req.getSequence()) << what;
                EXPECT_EQ(m.getSourceId(), REQUESTER) << what;
                EXPECT_EQ(m.getDestination(), ME) << what;
                EXPECT_EQ(m.getDestinationState(), REPLY) << what;
                EXPECT_EQ(hexbytes::toPlainHex(m.getPayload()), hexbytes::toPlainHex(relay))
                    << what;
                for (size_t i = 0; i + 1 < out.size(); ++i) {
                    EXPECT_EQ(out[i].getSourceId(), 0) << what;
                    EXPECT_EQ(out[i].getDestination(), 0) << what;
                }
                EXPECT_EQ(r.dbWritten(), applied) << what;
                EXPECT_TRUE(r.t.sent().empty()) << what;
                EXPECT_TRUE(r.t.pending().empty()) << what;
            }
        }
    });
}

TEST(QorntopodRequestsRelay, TheTraceFollowsTheReplyThroughItsSteps)
{
    qorntest::runInNetns([] {
        Rig r;
        const NmMsg req = parked(r, TARGETS[0]);
        r.handle(r.reply(req, SW1, DEV_TIMED_REPLIED, req.getPayload()));
        const std::string seq = std::to_string(req.getSequence());
        EXPECT_EQ(qorntest::firstMissingTextInOrder(
                      r.t.trace(), {"IO_ADMIN: dev-id=10000 state=11 sequence=" + seq + ".",
                                    "IO_ADMIN: state is not REPLIED with sequence=" + seq + ".",
                                    "IO_ADMIN: remove sent - cmd=3 sub-cmd=11.",
                                    "IO_ADMIN: reply pending - cmd=3 sub-cmd=11.",
                                    "IO_ADMIN: remove pending cmd.", "IO_ADMIN: Nm reply."}),
                  "")
            << r.t.trace();

        r.clearOut();
        const NmMsg prio = parked(r, TARGETS[3]);
        r.handle(r.reply(prio, SW2, REPLIED, replyPayload(IO_CHANGE_SM_PRIORTY, prio.getPayload(), 0)));
        EXPECT_EQ(r.t.count("get dev_reply for IO_CHANGE_SM_PRIORITY seq=" +
                            std::to_string(prio.getSequence()) + " dev-id=10001 reply-state=4."),
                  1u)
            << r.t.trace();
        EXPECT_EQ(r.t.count("IO_CHANGE_SM_PRIORTY: sending Nm reply."), 1u);
    });
}

// A reply to a sub-command this daemon never forwards comes from a device
// unasked: it leaves the in queue and is dropped, and the forward of
// another sub-command that shares its sequence, and that forward's
// requester, stay waiting; nothing is answered.
TEST(QorntopodRequestsRelay, AReplyToASubCommandNeverForwardedIsDropped)
{
    qorntest::runInNetns([] {
        Rig r;
        const NmMsg ident = r.request(IO_IDENTIFY, requestPayload(IO_IDENTIFY, SW1_LOC));
        r.forwarded(ident);
        ASSERT_EQ(r.t.pending().size(), 1u);
        ASSERT_EQ(r.t.sent().size(), 1u);
        r.clearOut();
        NmMsg power = r.request(IO_POWER, z(SW1_LOC) + b(1), ident.getSequence());
        const NmMsg rep = r.reply(power, SW1, REPLIED, z("device says") + w(0));
        r.handle(rep);
        EXPECT_TRUE(r.t.out().empty());
        EXPECT_EQ(r.t.pending().size(), 1u);
        EXPECT_EQ(r.t.sent().size(), 1u);
        EXPECT_EQ(r.t.pending()[0].getSubCommand(), IO_IDENTIFY);
        EXPECT_EQ(r.t.count("default: unexpected reply sub-cmd=13 -> drop it."), 1u);

        // The removal comes first: when it fails, nothing else is done.
        NmMsg again = rep;
        A::add(*r.t, r.t->in_nm_queue, again);
        bool is_removed = false;
        queuelock::failNextUnlocks(1, 1);
        EXPECT_EQ(r.t->processDevReply(again, is_removed), -1);
        queuelock::clearFailures();
        EXPECT_TRUE(is_removed);
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_TRUE(r.t.out().empty());
        EXPECT_EQ(r.t.pending().size(), 1u);
        EXPECT_EQ(r.t.count("ERROR: IO_POWER: Fatal error in_nm_queue.rmQueue rc=-1."), 1u)
            << r.t.trace();

        // Its forward answered, the waiting request gets its own answer.
        r.handle(r.reply(ident, SW1, REPLIED, replyPayload(IO_IDENTIFY, ident.getPayload(), 0)));
        size_t answers = 0;
        for (const NmMsg& m : r.t.out())
            answers += m.getCommand() == DEV_REPLY && m.getSubCommand() == IO_IDENTIFY &&
                       m.getSourceId() == REQUESTER;
        EXPECT_EQ(answers, 1u);
        EXPECT_TRUE(r.t.pending().empty());
    });
}

// A late reply (its requester was timed out meanwhile) still changes the
// model, and reaches no one.
TEST(QorntopodRequestsRelay, AReplyWithNoWaitingRequestUpdatesTheModelAndRelaysNothing)
{
    qorntest::runInNetns([] {
        Rig r;
        const NmMsg req = r.request(IO_IDENTIFY, requestPayload(IO_IDENTIFY, SW2_LOC));
        r.handle(r.reply(req, SW2, REPLIED, replyPayload(IO_IDENTIFY, req.getPayload(), 0)));
        EXPECT_EQ(heads(r.t.out()), (std::vector<std::pair<int, int>>{{NM_ASYNC, REFRESH_TOPO},
                                                                       {NM_ASYNC, REFRESH_MNG}}));
        EXPECT_NE(r.boxLine(SW2_LOC).find(" IdentifyLed: 1 "), std::string::npos)
            << r.boxLine(SW2_LOC);
        EXPECT_EQ(r.t.count("IO_IDENTIFY: sent - "), 0u);
        EXPECT_EQ(r.t.count("IO_IDENTIFY: pending - "), 0u);
    });
}

// Replies cut at every byte before their last field: nothing is read past
// the end (the ASan build sees to it), the model is left alone, and the
// requester gets the bytes as they came.
TEST(QorntopodRequestsRelay, ACutReplyChangesNothingAndIsRelayedAsReceived)
{
    qorntest::runInNetns([] {
        for (int i = 0; i < 5; ++i) {
            const Target& tg = TARGETS[i];
            Rig r;
            const std::string full =
                replyPayload(tg.scmd, requestPayload(tg.scmd, tg.loc), 0);
            for (size_t n = 0; n < full.size(); ++n) {
                const NmMsg req = parked(r, tg);
                // A heap copy of exactly n bytes, so a read past it is seen.
                const std::string cut = full.substr(0, n);
                r.handle(r.reply(req, tg.dev_id, REPLIED, cut));
                const auto out = r.t.out();
                ASSERT_EQ(out.size(), 1u) << scmdName(tg.scmd) << " cut at " << n;
                EXPECT_EQ(out[0].getCommand(), DEV_REPLY);
                EXPECT_EQ(hexbytes::toPlainHex(out[0].getPayload()), hexbytes::toPlainHex(cut))
                    << scmdName(tg.scmd) << " cut at " << n;
                EXPECT_FALSE(r.dbWritten()) << scmdName(tg.scmd) << " cut at " << n;
                r.clearOut();
            }
            EXPECT_GE(r.t.count("ends before its last field - read as rc=-13."), 1u);
        }
    });
}

// Sequences of different clients coincide. A reply is the answer of the
// device it came from to a request of its sub-command.
TEST(QorntopodRequestsRelay, RepliesSharingASequenceReachTheirOwnRequesters)
{
    qorntest::runInNetns([] {
        Rig r;
        const int seq = 4007;
        const NmMsg identify = r.request(IO_IDENTIFY, requestPayload(IO_IDENTIFY, SW1_LOC), seq, 3);
        const NmMsg name = r.request(IO_NAME_SW, requestPayload(IO_NAME_SW, SW2_LOC), seq, 4);
        r.forwarded(identify);
        r.handle(name);
        r.written();
        ASSERT_EQ(r.t.pending().size(), 2u);

        // The newest entry with the number is the rename's: the identify
        // reply must still find the identify.
        r.handle(r.reply(identify, SW1, REPLIED, replyPayload(IO_IDENTIFY, identify.getPayload(), 0)));
        auto out = r.t.out();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().getSourceId(), 3);
        EXPECT_EQ(out.back().getSubCommand(), IO_IDENTIFY);
        ASSERT_EQ(r.t.pending().size(), 1u);
        EXPECT_EQ(r.t.pending()[0].getSourceId(), 4);
        ASSERT_EQ(r.t.sent().size(), 1u);
        EXPECT_EQ(r.t.sent()[0].getDestination(), SW2);

        r.clearOut();
        r.handle(r.reply(name, SW2, REPLIED, replyPayload(IO_NAME_SW, name.getPayload(), CMD_FAILED)));
        out = r.t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getSourceId(), 4);
        EXPECT_EQ(out[0].getSubCommand(), IO_NAME_SW);
        EXPECT_TRUE(r.t.pending().empty());
        EXPECT_TRUE(r.t.sent().empty());
    });
}

TEST(QorntopodRequestsRelay, AForwardsReplyLeavesTheDaemonsOwnExploreOfThatSequence)
{
    qorntest::runInNetns([] {
        Rig r;
        const int seq = 5021;
        const NmMsg identify = r.request(IO_IDENTIFY, requestPayload(IO_IDENTIFY, SW1_LOC), seq, 6);
        r.forwarded(identify);
        NmMsg explore = message(APPL_QUERY, EXPLORE, seq, ME, SW1, SENT);
        explore.msgSent(Qorntopod::SENT_TIMEOUT_S);
        A::add(*r.t, r.t->sent_nm_queue, explore); // the newest with the number
        r.handle(r.reply(identify, SW1, DEV_TIMED_REPLIED, identify.getPayload()));
        const auto sent = r.t.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].getSubCommand(), EXPLORE);
        EXPECT_EQ(r.t.out().size(), 1u);
        EXPECT_TRUE(r.t.pending().empty());
    });
}
