// Reply and forward forms: each turns a received request into its answer in
// place. What changes, what stays, and what the payload becomes.

#include "nmmsg_test_access.h"

#include "NmMsg.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using A = NmMsgTestAccess;

namespace {

// The literal is split after every \0 because a digit following it would join the octal escape:
// "\01" is one byte of value 1. The length 9 is 3 + 2 + 2 + 2 and leaves out the terminator the
// compiler adds.
const std::string REQ_PAYLOAD("U1\0" "1\0" "g\0" "p\0", 9);

// A request as a daemon holds it after reading it and marking it sent,
// part-way through some later transfer, with sub-replies awaited.
NmMsg receivedRequest()
{
    NmMsg m("SMD", nullptr);
    // Set after the construction, because constructing a message draws from the counter as well.
    // The builder then computes 3 * 1000 + 5 = 3005, the number the tests below rely on.
    A::setCounter(5);
    m.msgReadStatistics(3, "U1", 10001, "1", "g", "p"); // sequence 3005
    m.setDestinationState(SENT);
    // Must come after the builder, so that the progress fields hold non-default values when a form
    // runs and a reset can be told from a field that was idle all along.
    A::midTransfer(m);
    m.expectSubReply(2);
    return m;
}

// Reads word w, from 0 (command) to 6 (payload count), out of the encoded image, so the tests see
// the stored count as it would be sent. The top byte is cast to unsigned before its shift, since a
// byte of 0x80 or more moved up by 24 does not fit in an int.
int32_t headerWord(const NmMsg& m, int w)
{
    unsigned char img[NmMsg::HEADER_BYTES];
    m.encodeHeader(img);
    return static_cast<int32_t>(img[4 * w] | img[4 * w + 1] << 8 | img[4 * w + 2] << 16 |
                                static_cast<uint32_t>(img[4 * w + 3]) << 24);
}

} // namespace

TEST(NmMsgReplyForms, EveryFormAsATable)
{
    // Compared by content below, because the payload field is a std::string. A row whose real
    // payload equalled this text would be taken for a kept one; the leading byte 1 makes that
    // unlikely.
    const char* KEEP = "\x01keep"; // marker: the request payload stays
    struct Case {
        const char* what;
        std::function<void(NmMsg&)> form;
        eNmMsgCommand cmd;
        eNmMsgDestinationState state;
        std::string payload; // or KEEP
        // True in exactly the rows that set a payload, an empty one included: msgNmReply("") still
        // replaces the request's nine bytes and restarts the transfer.
        bool resets;         // payload reset: transfer progress back to the start
        eNmMsgSubCommand scmd;
        int32_t src, dest;
        // The two async forms draw a new number. They set the counter to 8 inside the lambda,
        // since receivedRequest has already moved it, which gives 4 * 1000 + 8 = 4008 and 10003 *
        // 1000 + 8 = 10003008.
        int32_t seq; // 0: the request's 3005
    } cases[] = {
        {"msgNmReply empty", [](NmMsg& m) { m.msgNmReply(""); }, NM_REPLY, REPLY, "", true,
         READ_STATISTICS, 3, 10001, 0},
        {"msgNmReply 4-byte result", [](NmMsg& m) { m.msgNmReply(std::string("\x19\0\0\0", 4)); },
         NM_REPLY, REPLY, std::string("\x19\0\0\0", 4), true, READ_STATISTICS, 3, 10001, 0},
        {"msgNmReplyRc 25", [](NmMsg& m) { m.msgNmReplyRc(25, ""); }, NM_REPLY, REPLY,
         std::string("\x19\0\0\0", 4), true, READ_STATISTICS, 3, 10001, 0},
        {"msgNmReplyRc -25", [](NmMsg& m) { m.msgNmReplyRc(-25, ""); }, NM_REPLY, REPLY,
         "\xE7\xFF\xFF\xFF", true, READ_STATISTICS, 3, 10001, 0},
        {"msgNmReplyRc with text", [](NmMsg& m) { m.msgNmReplyRc(-13, std::string("a\0b", 3)); },
         NM_REPLY, REPLY, std::string("\xF3\xFF\xFF\xFF" "a\0b", 7), true, READ_STATISTICS, 3,
         10001, 0},
        {"msgNmBusy", [](NmMsg& m) { m.msgNmBusy(); }, NM_REPLY, NM_BUSY, KEEP, false,
         READ_STATISTICS, 3, 10001, 0},
        {"msgComUnAvailable", [](NmMsg& m) { m.msgComUnAvailable(); }, NM_REPLY, COM_UNAVAILABLE,
         KEEP, false, READ_STATISTICS, 3, 10001, 0},
        {"msgDevUnAvailable", [](NmMsg& m) { m.msgDevUnAvailable(); }, NM_REPLY, DEV_UNAVAILABLE,
         KEEP, false, READ_STATISTICS, 3, 10001, 0},
        {"msgComTimedout", [](NmMsg& m) { m.msgComTimedout(); }, NM_REPLY, COM_TIMED_OUT, KEEP,
         false, READ_STATISTICS, 3, 10001, 0},
        {"msgDevTimedout is a COM_REPLY", [](NmMsg& m) { m.msgDevTimedout(); }, COM_REPLY,
         DEV_TIMED_OUT, KEEP, false, READ_STATISTICS, 3, 10001, 0},
        {"msgDevReplyOnly", [](NmMsg& m) { m.msgDevReplyOnly(); }, DEV_REPLY, REPLY, KEEP, false,
         READ_STATISTICS, 3, 10001, 0},
        {"msgDevReply empty", [](NmMsg& m) { m.msgDevReply(""); }, DEV_REPLY, REPLY, "", true,
         READ_STATISTICS, 3, 10001, 0},
        {"msgDevReply text", [](NmMsg& m) { m.msgDevReply(std::string("x\0y", 3)); }, DEV_REPLY,
         REPLY, std::string("x\0y", 3), true, READ_STATISTICS, 3, 10001, 0},
        {"msgNmForward src 0 keeps the source", [](NmMsg& m) { m.msgNmForward(7, 0); },
         APPL_QUERY, SEND, KEEP, false, READ_STATISTICS, 3, 7, 0},
        {"msgNmForward src -1 keeps the source", [](NmMsg& m) { m.msgNmForward(7, -1); },
         APPL_QUERY, SEND, KEEP, false, READ_STATISTICS, 3, 7, 0},
        {"msgNmForward src 5 replaces it", [](NmMsg& m) { m.msgNmForward(10002, 5); }, APPL_QUERY,
         SEND, KEEP, false, READ_STATISTICS, 5, 10002, 0},
        {"msgNmAsync", [](NmMsg& m) { A::setCounter(8); m.msgNmAsync(4, "n"); }, NM_ASYNC, REPLY,
         "n", true, ASYNC, 4, 0, 4008},
        {"msgDevAsync", [](NmMsg& m) { A::setCounter(8); m.msgDevAsync(10003, ""); }, DEV_ASYNC,
         REPLY, "", true, ASYNC, 10003, 0, 10003008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request for each row, because the forms change the message in place and one
        // row's result would otherwise leak into the next.
        NmMsg m = receivedRequest();
        testing::internal::CaptureStdout(); // msgDevReply prints; checked elsewhere
        c.form(m);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(m.getCommand(), c.cmd);
        EXPECT_EQ(m.getDestinationState(), c.state);
        EXPECT_EQ(m.getSubCommand(), c.scmd);
        EXPECT_EQ(m.getSourceId(), c.src);
        EXPECT_EQ(m.getDestination(), c.dest);
        EXPECT_EQ(m.getSequence(), c.seq == 0 ? 3005 : c.seq);

        const bool keep = c.payload == KEEP;
        const std::string want = keep ? REQ_PAYLOAD : c.payload;
        EXPECT_EQ(m.getPayload(), want);
        // The stored count follows a payload the form set, and stays as the
        // request had it otherwise.
        EXPECT_EQ(headerWord(m, 6), static_cast<int32_t>(want.size()));

        // After a reset the fields must equal those of a newly constructed message. In the other
        // branch they must still hold what midTransfer planted, so a state-only reply does not
        // disturb a transfer in progress.
        if (c.resets) {
            EXPECT_TRUE(A::readFirstTime(m));
            EXPECT_EQ(A::alreadyRead(m), 0);
            EXPECT_EQ(A::alreadyWritten(m), 0);
            EXPECT_EQ(A::msgState(m), 0);
            EXPECT_EQ(A::sendTimeout(m), -1);
        } else {
            EXPECT_FALSE(A::readFirstTime(m));
            EXPECT_EQ(A::alreadyWritten(m), 33);
            EXPECT_EQ(A::msgState(m), 2);
            EXPECT_EQ(A::sendTimeout(m), 20);
        }
        EXPECT_EQ(A::expectedSubCmds(m), 2) << "no form touches the sub-reply count";
        EXPECT_EQ(A::applName(m), "SMD");
    }
}

TEST(NmMsgReplyForms, DevReplyPrintsTheLengthOnlyWhenItStoresAPayload)
{
    NmMsg m = receivedRequest();
    testing::internal::CaptureStdout();
    // The return value is the length of the payload stored, 4 for "abcd".
    int n = m.msgDevReply("abcd");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NmMsg::msgDevReply payload-len = 4\n");
    EXPECT_EQ(n, 4);

    testing::internal::CaptureStdout();
    // The message still holds "abcd" from the first call, so a result of 0 shows that an empty
    // argument clears the old payload instead of leaving it in place.
    n = m.msgDevReply("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(n, 0);
}

TEST(NmMsgReplyForms, ReleasePayloadResetsTheTransferButNotTheSubReplies)
{
    NmMsg m = receivedRequest();
    m.releasePayload();
    EXPECT_EQ(m.getPayloadBytes(), 0);
    // The stored count goes from 9 to 0 together with the payload, so a header encoded after the
    // release announces no payload bytes.
    EXPECT_EQ(headerWord(m, 6), 0);
    EXPECT_TRUE(A::readFirstTime(m));
    EXPECT_EQ(A::alreadyRead(m), 0);
    EXPECT_EQ(A::alreadyWritten(m), 0);
    EXPECT_EQ(A::msgState(m), 0);
    EXPECT_EQ(A::sendTimeout(m), -1);
    EXPECT_EQ(A::expectedSubCmds(m), 2);
    // The header proper is untouched.
    EXPECT_EQ(m.getCommand(), APPL_QUERY);
    EXPECT_EQ(m.getSequence(), 3005);
    EXPECT_EQ(m.getDestinationState(), SENT);
}

TEST(NmMsgReplyForms, SubReplyCounting)
{
    NmMsg m;
    // The count goes down even when nothing is awaited, and anything not above zero reports done:
    // 0 becomes -1 and the answer is true. A later expectSubReply would then add to -1, so a stray
    // call shifts the next round by one.
    EXPECT_TRUE(m.gotSubReply()) << "nothing awaited: done at once";
    EXPECT_EQ(A::expectedSubCmds(m), -1);

    NmMsg r;
    r.expectSubReply(2);
    EXPECT_FALSE(r.gotSubReply());
    EXPECT_TRUE(r.gotSubReply());
    EXPECT_EQ(A::expectedSubCmds(r), 0);

    // Expectations add up instead of replacing each other. Starting from 0, two calls with 1 make
    // 2, so the first reply is not yet the last; if the second call overwrote the first,
    // gotSubReply would return true at once.
    r.expectSubReply(1);
    r.expectSubReply(1);
    EXPECT_FALSE(r.gotSubReply());
    EXPECT_TRUE(r.gotSubReply());
}

TEST(NmMsgReplyForms, ReplyMatchesItsRequestByNumberAlone)
{
    NmMsg req = receivedRequest();
    // The copy carries sequence 3005, and msgNmReplyRc leaves it alone. Command, state and payload
    // now differ from the request, yet isMatch holds.
    NmMsg reply(req);
    reply.msgNmReplyRc(NM_FAIL_DEVICE_NOT_FOUND, "");
    // The code travels as a 32-bit little-endian value: 0x18 is 24, followed by three zero bytes.
    EXPECT_EQ(reply.getPayload(), std::string("\x18\0\0\0", 4));
    EXPECT_TRUE(req.isMatch(reply));
    // Changing the number by one, with nothing else altered, is enough to break the match.
    reply.setSequence(3006);
    EXPECT_FALSE(req.isMatch(reply));
}
