// Sequence numbers: source * 1000 + the process-wide counter, one draw per
// builder, constructors drawing without numbering, copies keeping the number.

#include "nmmsg_test_access.h"

#include "NmMsg.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

using A = NmMsgTestAccess;

TEST(NmMsgSequence, BuilderNumbersBySourceAndAdvancesTheCounterOnce)
{
    struct Case {
        const char* what;
        int32_t counter;
        std::function<void(NmMsg&)> build;
        int32_t want_seq;
        int32_t want_src;
    } cases[] = {
        {"source 2 at 5", 5, [](NmMsg& m) { m.msgExplore(2, 10001); }, 2005, 2},
        {"source 3 at 1005", 1005, [](NmMsg& m) { m.msgGetDeviceId(3, "U1"); }, 4005, 3},
        {"REGISTER takes the bare counter", 5, [](NmMsg& m) { m.msgRegister(QORN_SMD); }, 5, 0},
        {"QUERY_RPM takes the bare counter", 77, [](NmMsg& m) { m.msgQueryRpm(3); }, 77, 0},
        {"last client id", 5, [](NmMsg& m) { m.msgRefreshGui(9998, REFRESH_MNG); }, 9998005,
         9998},
        {"device event", 5, [](NmMsg& m) { m.msgDevAsync(10003, "x"); }, 10003005, 10003},
        {"hub notice", 12, [](NmMsg& m) { m.msgNmAsync(1, ""); }, 1012, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NmMsg m;
        A::setCounter(c.counter);
        c.build(m);
        EXPECT_EQ(m.getSequence(), c.want_seq);
        EXPECT_EQ(m.getSourceId(), c.want_src);
        EXPECT_EQ(A::counter(), c.counter + 1);
    }
}

TEST(NmMsgSequence, ConstructorDrawsButLeavesItsMessageAtZero)
{
    A::setCounter(5);
    NmMsg a;
    EXPECT_EQ(a.getSequence(), 0);
    EXPECT_EQ(A::counter(), 6);
    NmMsg b("TOPOD", nullptr);
    EXPECT_EQ(b.getSequence(), 0);
    EXPECT_EQ(A::counter(), 7);

    // A builder after a construction sees the counter one higher.
    A::setCounter(5);
    NmMsg req;
    NmMsg other;
    req.msgExplore(2, 10001);
    EXPECT_EQ(req.getSequence(), 2007);
}

TEST(NmMsgSequence, CopiesAndRepliesKeepTheNumber)
{
    NmMsg req;
    A::setCounter(5);
    req.msgReadStatistics(3, "U1", 10001, "1", "g", "p");
    NmMsg fwd(req);
    fwd.msgNmForward(7, 0);
    NmMsg reply;
    reply = fwd;
    reply.setStats(10001, read_statistics_results{}, 0);
    EXPECT_EQ(A::counter(), 6 + 1) << "only the construction of reply drew";
    EXPECT_EQ(fwd.getSequence(), 3005);
    EXPECT_EQ(reply.getSequence(), 3005);
    EXPECT_TRUE(req.isMatch(reply));
    EXPECT_TRUE(reply.isMatch(fwd));
}

TEST(NmMsgSequence, NoReductionModuloAThousand)
{
    // Source 1 at counter 1000 and source 2 at counter 0 draw the same number,
    // and isMatch cannot tell them apart.
    NmMsg a, b;
    A::setCounter(1000);
    a.msgExplore(1, 10001);
    A::setCounter(0);
    b.msgIdentify(2, "U1", true);
    EXPECT_EQ(a.getSequence(), 2000);
    EXPECT_EQ(b.getSequence(), 2000);
    EXPECT_TRUE(a.isMatch(b));

    NmMsg c;
    A::setCounter(1);
    c.msgExplore(1, 10001);
    EXPECT_FALSE(a.isMatch(c));
}

TEST(NmMsgSequence, ArithmeticWrapsInsteadOfOverflowing)
{
    // Values past the 32-bit range wrap as on the console; nothing undefined
    // happens (this runs in the sanitizer build).
    A::setCounter(INT32_MAX);
    EXPECT_EQ(NmMsg::sourceSequence(0), INT32_MAX);
    EXPECT_EQ(A::counter(), INT32_MIN);

    A::setCounter(0);
    EXPECT_EQ(NmMsg::sourceSequence(3000000), static_cast<int32_t>(3000000000u));

    A::setCounter(10);
    EXPECT_EQ(NmMsg::sourceSequence(-1), -990);

    A::setCounter(INT32_MAX);
    NmMsg m; // the construction itself wraps the counter
    EXPECT_EQ(A::counter(), INT32_MIN);
    m.msgExplore(0, 1);
    EXPECT_EQ(m.getSequence(), INT32_MIN);
}
