// A device's reply landing just as its requester's 180 s run out, under the
// thread sanitizer: the in worker relays it (applying the result to the
// model and rewriting the database) while the pending worker times the
// request out. Each holds the model lock for the message, so the requester
// gets exactly one answer, whichever wins.

#include "../qorntopod_requests_util.h"

#include "Netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace reqtest;

TEST(QorntopodRequestsDeadline, AReplyAtTheDeadlineGetsTheRequesterExactlyOneAnswer)
{
    qorntest::runInNetns([] {
        Rig r;
        const eNmMsgSubCommand kinds[] = {IO_IDENTIFY, IO_NAME_SW, IO_ADMIN, IO_CHANGE_SM_PRIORTY};
        int relays = 0;
        int timeouts = 0;
        for (int run = 0; run < 100; ++run) {
            const eNmMsgSubCommand scmd = kinds[run % 4];
            const std::string loc = scmd == IO_ADMIN ? SW1_PORT : SW1_LOC;
            const NmMsg req = r.request(scmd, requestPayload(scmd, loc));
            r.forwarded(req);
            r.clock.advance(180s);
            A::add(*r.t, r.t->in_nm_queue,
                   r.reply(req, SW1, REPLIED, replyPayload(scmd, req.getPayload(), 0)));
            std::thread in([&] { A::inPass(*r.t); });
            std::thread pending([&] { A::pendingPass(*r.t); });
            in.join();
            pending.join();
            const Answers a = answersTo(r.t, req.getSequence(), REQUESTER);
            relays += a.relays;
            timeouts += a.timeouts;
            ASSERT_EQ(a.all, 1) << "run " << run;
            EXPECT_TRUE(r.t.pending().empty()) << "run " << run;
            EXPECT_TRUE(r.t.sent().empty()) << "run " << run;
            EXPECT_TRUE(r.t.in().empty()) << "run " << run;
            r.clearOut();
        }
        EXPECT_EQ(relays + timeouts, 100);
    });
}
