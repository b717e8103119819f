// Classifying replies and notices: the operation and notice tests, the
// inner-header readers, the return code and the error test.

#include "poldmsg_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using poldtest::innerPayload;
using poldtest::received;
using poldtest::unhex;

namespace {

// Each operation test is overloaded: one form takes a trace and an application name, the other
// takes nothing. The two pointer types let one table row hold both forms, so every check can run
// against either.
typedef bool (PoldMsg::*TracedTest)(NmTrace&, const std::string&) const;
typedef bool (PoldMsg::*PlainTest)() const;

// One row describes one test. The opcode is what a payload must carry to match, name must equal
// the method's name because it is also searched for in the trace line, and sentence is the text a
// match reports.
struct OpTest {
    const char* name;
    uint16_t opcode;
    TracedTest traced;
    PlainTest plain;
    const char* sentence;
};

// The casts choose between the two overloads, since the address of an overloaded method is
// ambiguous without a target type. Building name and pointers from the same token keeps them from
// drifting apart.
#define POLD_OP_TEST(NAME, OP, SENTENCE)                                                       \
    {                                                                                          \
        #NAME, OP, static_cast<TracedTest>(&PoldMsg::NAME), static_cast<PlainTest>(&PoldMsg::NAME), \
            SENTENCE                                                                           \
    }

// The eighteen tests that read payload byte 20.
const OpTest AT_20[] = {
    POLD_OP_TEST(isCecEventMaskOperation, 0x0102, "PoldMsg operation is Get Event Mask!!"),
    POLD_OP_TEST(isCecRegisterAsyncOperation, 0x0103, "PoldMsg operation is Register for Asyncs!!"),
    POLD_OP_TEST(isCecNameOperation, 0x1104, "PoldMsg operation is Get CEC Name!!"),
    POLD_OP_TEST(isCecFrameCageOperation, 0x0F0B, "PoldMsg operation is Get CEC Frame & Cage!!"),
    POLD_OP_TEST(isCecStateOperation, 0x110C, "PoldMsg operation is Get CEC State!!"),
    POLD_OP_TEST(isCecHcaInfoOperation, 0x8F0F, "PoldMsg operation is Get CEC HCAs Info!!"),
    POLD_OP_TEST(isCecVpdOperation, 0x0F0E, "PoldMsg operation is Get CEC VPD!!"),
    POLD_OP_TEST(isCecChangeAsync, 0x0001, "Async is a CEC Change async!!"),
    POLD_OP_TEST(isZaltLparChangeAsync, 0x0003,
                 "ZALT async is an LPAR Configuration Change async!!"),
    POLD_OP_TEST(isZaltHcaChangeAsync, 0x0004, "ZALT async is an HCA Change async!!"),
    POLD_OP_TEST(isZaltHcaInfoOperation, 0x0C03, "PoldMsg operation is Get ZALT HCA Info!!"),
    POLD_OP_TEST(isZaltHcaTopologyOperation, 0x0C04, "PoldMsg operation is Get HCA Topology!!"),
    POLD_OP_TEST(isZaltLparNameOperation, 0x0203, "PoldMsg operation is Get LPAR Name!!"),
    POLD_OP_TEST(isAckAsyncOperation, 0x0107, "PoldMsg operation is Ack async!!"),
    POLD_OP_TEST(isResetStatisticsOperation, 0x8C09, "PoldMsg operation is Reset Statistics!!"),
    POLD_OP_TEST(isReadStatisticsOperation, 0x0C08, "PoldMsg operation is Read Statistics!!"),
    POLD_OP_TEST(isSetDiagnosticsModeOperation, 0x8C0A,
                 "PoldMsg operation is Set Diagnostics mode!!"),
    POLD_OP_TEST(isGetDiagnosticsModeOperation, 0x0C0A,
                 "PoldMsg operation is Get Diagnostics mode!!"),
};

// Kept out of the table because this test looks at payload byte 4. Inside it, the diagonal row of
// the matrix would fail, as the matrix places every opcode at byte 20.
const OpTest REGISTER_MASK =
    POLD_OP_TEST(isPoldRegisterMaskOperation, 0x2040, "PoldMsg operation is Register Mask!!");

#undef POLD_OP_TEST

// The four whose extra standard-output text the plain form writes alone.
const char* extraText(const std::string& name)
{
    // Each text already ends in a newline and the matrix test appends a second one, so these four
    // operations are expected to leave a blank line after their text.
    if (name == "isResetStatisticsOperation")
        return "PoldMsg operation is Reset Statistics!!\n";
    if (name == "isReadStatisticsOperation")
        return "PoldMsg operation is Read Statistics!!\n";
    if (name == "isSetDiagnosticsModeOperation")
        return "PoldMsg operation is Set Diagnostics mode!!\n";
    // This text has a capital M in Mode while the table's sentence has a small one, so it cannot
    // be derived from the sentence column.
    if (name == "isGetDiagnosticsModeOperation")
        return "PoldMsg operation is Get Diagnostics Mode!!\n";
    // Null means that the traced form prints nothing on standard output and the plain form prints
    // the table's sentence.
    return nullptr;
}

} // namespace

// Each opcode against each test, both forms: true only on the diagonal, a
// trace line exactly for a traced match, and the standard-output text of
// the form that matched.
TEST(PoldReplyTests, OpcodeMatrixIsTrueOnlyOnTheDiagonal)
{
    poldtest::TraceCapture cap;
    for (const OpTest& row : AT_20) {
        // 24 bytes hold the two opcode bytes at 20 and 21 and the two status bytes after them, so
        // no test can answer false for want of length.
        const PoldMsg m = received(innerPayload(24, row.opcode));
        for (const OpTest& col : AT_20) {
            SCOPED_TRACE(std::string(row.name) + " payload, " + col.name);
            // Both loops bind references into the same array, so equal addresses mean the same
            // row. Iterating by value would compare copies and make the diagonal vanish.
            const bool diagonal = &row == &col;
            const char* extra = extraText(col.name);

            // Each form gets a capture of its own, because their outputs differ for the same
            // match. A capture must be collected before the next one starts, as the test library
            // allows one at a time.
            testing::internal::CaptureStdout();
            const bool traced = (m.*col.traced)(cap.trace(), "replytest");
            const std::string traced_out = testing::internal::GetCapturedStdout();
            // Taken before the plain form runs. It empties the pending trace text, so the later
            // check for an empty trace sees only what the plain form added.
            const std::string lines = cap.fresh();

            testing::internal::CaptureStdout();
            const bool plain = (m.*col.plain)();
            const std::string plain_out = testing::internal::GetCapturedStdout();

            EXPECT_EQ(traced, diagonal);
            EXPECT_EQ(plain, diagonal);
            EXPECT_EQ(cap.fresh(), "") << "the plain form never traces";
            if (!diagonal) {
                EXPECT_EQ(lines, "");
                EXPECT_EQ(traced_out, "");
                EXPECT_EQ(plain_out, "");
                continue;
            }
            // The blanks on both sides make the method name match as a whole word after the
            // application name, not as part of a longer name.
            EXPECT_NE(lines.find(std::string(" replytest ") + col.name + " "), std::string::npos)
                << lines;
            EXPECT_NE(lines.find(col.sentence), std::string::npos) << lines;
            // On a match the traced form writes to standard output only for the four operations
            // with extra text; for the other fourteen this must be empty.
            EXPECT_EQ(traced_out, extra != nullptr ? std::string(extra) + "\n" : "");
            // The plain form has no trace to write to, so it always prints something on a match:
            // the extra text where there is one, in place of the sentence, otherwise the sentence.
            EXPECT_EQ(plain_out, extra != nullptr ? std::string(extra) + "\n"
                                                  : std::string(col.sentence) + "\n");
        }
    }
}

TEST(PoldReplyTests, ByteOrderAndOffsetMatter)
{
    poldtest::TraceCapture cap;
    // 04 11 at byte 20 is 0x0411, not the name operation 0x1104.
    std::string p = innerPayload(24, 0x0411);
    // The opcode is read high byte first. A reader taking the low byte first would turn 04 11 into
    // 0x1104 and wrongly accept this as the name operation; 0x0411 itself belongs to no row.
    const PoldMsg swapped = received(p);
    for (const OpTest& t : AT_20)
        EXPECT_FALSE((swapped.*t.traced)(cap.trace(), "replytest")) << t.name;
    EXPECT_FALSE(swapped.isPoldRegisterMaskOperation(cap.trace(), "replytest"));

    // The register-mask test reads byte 4, and only byte 4.
    p = std::string(24, '\0');
    // Bytes 20 40 at offsets 4 and 5 read as 0x2040, high byte first, while bytes 20 and 21 stay
    // zero.
    p[4] = 0x20;
    p[5] = 0x40;
    const PoldMsg reg = received(p, 0x20, 0x41);
    EXPECT_TRUE(reg.isPoldRegisterMaskOperation(cap.trace(), "replytest"));
    EXPECT_EQ(reg.getRegisterMask(cap.trace(), "replytest"), 0x2040);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reg.isPoldRegisterMaskOperation());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(REGISTER_MASK.sentence) + "\n");
    // One line after a traced and a plain match shows that only the traced call reached the trace.
    EXPECT_EQ(cap.count(REGISTER_MASK.sentence), 1);

    // The same value moved to byte 20 must not match, which shows that the test does not fall back
    // to the usual opcode position.
    p = innerPayload(24, 0x2040);
    EXPECT_FALSE(received(p).isPoldRegisterMaskOperation(cap.trace(), "replytest"));
}

// A payload too short to hold the compared field answers every test false
// (and the ASan build checks that nothing past it was read).
TEST(PoldReplyTests, ShortPayloadsAnswerNoTest)
{
    poldtest::TraceCapture cap;
    for (const OpTest& t : AT_20) {
        // 22 is the smallest length that holds the opcode, 20 bytes before it plus its own two.
        // The loop tries every shorter prefix; at 21 the high byte is present and the low byte
        // missing, which catches a bound that is off by one.
        const std::string full = innerPayload(22, t.opcode);
        for (size_t n = 0; n < 22; ++n) {
            const PoldMsg m = received(full.substr(0, n));
            EXPECT_FALSE((m.*t.traced)(cap.trace(), "replytest")) << t.name << " " << n;
            EXPECT_FALSE((m.*t.plain)()) << t.name << " " << n;
        }
        // The capture only keeps the expected match text out of the test log, so its content is
        // dropped.
        testing::internal::CaptureStdout();
        EXPECT_TRUE((received(full).*t.plain)()) << t.name << " at exactly 22 bytes";
        testing::internal::GetCapturedStdout();
    }
    // Six bytes is the matching bound for the register mask, offset 4 plus two. Cutting the string
    // to five leaves 0x20 without its low byte.
    std::string reg(6, '\0');
    reg[4] = 0x20;
    reg[5] = 0x40;
    EXPECT_FALSE(received(reg.substr(0, 5)).isPoldRegisterMaskOperation(cap.trace(), "replytest"));
    EXPECT_TRUE(received(reg).isPoldRegisterMaskOperation(cap.trace(), "replytest"));
    // A short payload makes these tests answer false silently, unlike the readers below, which
    // trace a line when their field is missing.
    EXPECT_EQ(cap.count("Payload is invalid"), 0) << "the tests have no failure line";
}

// The inner-header readers: value at the bound, 0 and the line below it.
TEST(PoldReplyReaders, InnerHeaderFieldsAndTheirBounds)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    // The fields lie at 4 (00 00), 8 (FF FF FF FE), 20 (8C 09), 22 (FF FE) and 28 (00 00 10 00).
    // The two with high bits set must come back as -2, which shows that the correlator is signed
    // over 32 bits and the status over 16.
    const std::string p = unhex("DE CA FF 00  00 00 00 20  FF FF FF FE  80 01 80 00  00 00 00 00"
                                "  8C 09  FF FE  00 00 00 00  00 00 10 00");
    // The readers return different integer types, so each is wrapped to give a long long, wide
    // enough to compare signed and unsigned results alike.
    struct Case {
        const char* reader;
        size_t bound; // the smallest payload that holds the field
        long long value;
        const char* line;
        std::function<long long(const PoldMsg&)> read;
    } cases[] = {
        {"getTeskOperation", 22, 0x8C09,
         "PoldMsg::getTeskOperation: Payload is invalid. Cannot determine TESK opcode!",
         [&](const PoldMsg& m) { return m.getTeskOperation(tr, "replytest"); }},
        {"getTeskStatus", 24, -2,
         "PoldMsg::getTeskStatus: Payload is invalid. Cannot determine TESK status!",
         [&](const PoldMsg& m) { return m.getTeskStatus(tr, "replytest"); }},
        {"getTeskCorrelator", 12, -2,
         "PoldMsg::getTeskCorrelator: Payload is invalid. Cannot determine correlator!",
         [&](const PoldMsg& m) { return m.getTeskCorrelator(tr, "replytest"); }},
        {"getRegisterMask", 6, 0,
         "PoldMsg::getRegisterMask: Payload is invalid. Cannot determine Registration Mask!",
         [&](const PoldMsg& m) { return m.getRegisterMask(tr, "replytest"); }},
        {"getCecEventMask", 32, 0x1000,
         "PoldMsg::getCecEventMask: Payload is invalid. Cannot determine Event Mask!",
         [&](const PoldMsg& m) { return m.getCecEventMask(tr, "replytest"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        // Cutting the payload exactly at the bound shows that a reader needs nothing beyond its
        // own field. For the register mask the value here is 0 as well, so only the silent trace
        // tells success from failure.
        EXPECT_EQ(c.read(received(p.substr(0, c.bound))), c.value);
        EXPECT_EQ(cap.fresh(), "");
        EXPECT_EQ(c.read(received(p.substr(0, c.bound - 1))), 0);
        const std::string lines = cap.fresh();
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        EXPECT_NE(lines.find(std::string(" replytest ") + c.reader + " "), std::string::npos)
            << lines;
        EXPECT_EQ(c.read(received(std::string())), 0);
        // Drops the line that the empty payload caused; otherwise the next case would find it
        // where it expects no trace.
        cap.fresh();
    }
}

TEST(PoldReplyReaders, ReturnCodeIsLittleEndianAtByteZero)
{
    // Unlike the inner header, the return code has its low byte first: 0C 00 is 12, and EC 03 is
    // 0x03EC, which is 1004.
    EXPECT_EQ(received(unhex("0C 00")).getPoldReturnCode(), 12);
    EXPECT_EQ(received(unhex("EC 03 00 00")).getPoldReturnCode(), 1004);
    // One byte is too few for the code and gives 0, so a caller cannot tell a missing code from a
    // real 0 by the value alone.
    EXPECT_EQ(received(unhex("0C")).getPoldReturnCode(), 0);
    EXPECT_EQ(received(std::string()).getPoldReturnCode(), 0);
    const PoldMsg error(poldtest::fixture("error-reply.hex"));
    EXPECT_EQ(error.getPoldReturnCode(), 1001);
    const PoldMsg timed_out(poldtest::fixture("short-rc.hex"));
    EXPECT_EQ(timed_out.getPoldReturnCode(), 1004);
}

TEST(PoldReplyReaders, OnlyTheErrorMajorIsAFailure)
{
    for (unsigned int major : {0x10u, 0x20u, 0x50u, 0x60u, 0xA0u, 0xB0u, 0xB1u, 0x00u}) {
        const PoldMsg m = received(innerPayload(24, 0x1104), static_cast<unsigned char>(major));
        // Only major 0xB0 counts; its neighbours 0xA0 and 0xB1 are in the list to catch a test by
        // range or by mask.
        EXPECT_EQ(m.isPoldFailed(), major == 0xB0) << major;
    }
    // Whatever the payload holds, and however short.
    EXPECT_TRUE(received(std::string(), 0xB0).isPoldFailed());
    std::string short_header = received(std::string(), 0xB0).getHeader();
    // One byte less than a full header of 30. An incomplete header is not reported as a failure,
    // even though it was cut from one with the error major.
    short_header.resize(29);
    EXPECT_FALSE(PoldMsg(short_header, std::string()).isPoldFailed());
    EXPECT_TRUE(PoldMsg(poldtest::fixture("error-reply.hex")).isPoldFailed());
    EXPECT_FALSE(PoldMsg(poldtest::fixture("fail-reply.hex")).isPoldFailed());
}

// Every fixture answers the one test of its kind.
TEST(PoldReplyTests, EachFixtureAnswersItsOwnTest)
{
    poldtest::TraceCapture cap;
    // An empty test name means that no operation test may match the fixture.
    struct {
        const char* fixture;
        const char* test;
    } cases[] = {
        {"ack-tesk-events.hex", "isAckAsyncOperation"},
        {"cec-event-mask.hex", "isCecEventMaskOperation"},
        {"register-tesk-asyncs.hex", "isCecRegisterAsyncOperation"},
        {"cec-name.hex", "isCecNameOperation"},
        {"cec-frame-cage.hex", "isCecFrameCageOperation"},
        {"cec-state.hex", "isCecStateOperation"},
        {"cec-hca-info.hex", "isCecHcaInfoOperation"},
        {"cec-vpd.hex", "isCecVpdOperation"},
        {"ack-zalt-events.hex", "isZaltLparChangeAsync"}, // its opcode is the notice type 3
        {"zalt-hca-info.hex", "isZaltHcaInfoOperation"},
        {"zalt-hca-info-page.hex", "isZaltHcaInfoOperation"},
        {"hca-topology.hex", "isZaltHcaTopologyOperation"},
        {"lpar-name.hex", "isZaltLparNameOperation"},
        {"reset-statistics.hex", "isResetStatisticsOperation"},
        {"read-statistics.hex", "isReadStatisticsOperation"},
        {"set-diagnostics-mode.hex", "isSetDiagnosticsModeOperation"},
        {"get-diagnostics-mode.hex", "isGetDiagnosticsModeOperation"},
        {"cec-change-name.hex", "isCecChangeAsync"},
        {"cec-change-state.hex", "isCecChangeAsync"},
        {"lpar-change.hex", "isZaltLparChangeAsync"},
        {"hca-change-s13.hex", "isZaltHcaChangeAsync"},
        {"hca-change-s12.hex", "isZaltHcaChangeAsync"},
        {"fail-reply.hex", "isCecNameOperation"},
        {"status-reply.hex", "isCecNameOperation"},
        {"short-rc.hex", ""},
        {"error-reply.hex", ""},
        {"tesk-data.hex", ""},
    };
    // One capture spans the whole loop because the traced statistics and diagnostics tests also
    // write to standard output when they match.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const PoldMsg m(poldtest::fixture(c.fixture));
        // Names of all matching tests are joined, so a second match lengthens the string and fails
        // the comparison just as a missing one does.
        std::string matched;
        for (const OpTest& t : AT_20)
            if ((m.*t.traced)(cap.trace(), "replytest"))
                matched += t.name;
        EXPECT_EQ(matched, c.test);
    }
    testing::internal::GetCapturedStdout();
}

TEST(PoldReplyReaders, FixtureHeadersReadAsExpected)
{
    poldtest::TraceCapture cap;
    const PoldMsg status(poldtest::fixture("status-reply.hex"));
    EXPECT_EQ(status.getTeskStatus(cap.trace(), "replytest"), -2);
    const PoldMsg ack(poldtest::fixture("ack-zalt-events.hex"));
    // The correlator comes back signed, and 0xAABBCCDD has its top bit set, so it is negative
    // until cast. 0x12345678 below fits a positive int and needs no cast.
    EXPECT_EQ(static_cast<uint32_t>(ack.getTeskCorrelator(cap.trace(), "replytest")), 0xAABBCCDDu);
    const PoldMsg lpar(poldtest::fixture("lpar-change.hex"));
    EXPECT_EQ(lpar.getTeskCorrelator(cap.trace(), "replytest"), 0x12345678);
    EXPECT_EQ(PoldMsg(poldtest::fixture("cec-change-name.hex")).getCecEventMask(cap.trace(), "r"),
              0x1000u);
    EXPECT_EQ(PoldMsg(poldtest::fixture("cec-change-state.hex")).getCecEventMask(cap.trace(), "r"),
              0x20000000u);
    // A reply that carries only a return code has no operation to read.
    EXPECT_EQ(PoldMsg(poldtest::fixture("short-rc.hex")).getTeskOperation(cap.trace(), "r"), 0);
    // The failed read gives 0 and leaves exactly one trace line, so the 0 came from the length
    // check and not from an opcode of zero.
    EXPECT_EQ(cap.count("Cannot determine TESK opcode!"), 1);
}
