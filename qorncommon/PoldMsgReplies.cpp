// Classifying what arrives from the hardware server: the return code, the
// error test, the inner header's operation, status and token, and the tests
// that tell which operation a reply answers or which kind a notice is.

#include "PoldMsg.h"

#include "NmTrace.h"
#include "PoldMsgField.h"

#include <cstdio>

namespace {
// The revision text handed to the trace calls here, both in the getters and in opTest.
const char* const POLD_REV = "1.1";
} // namespace

// The return code stands at the very start of the payload in little-endian order, while the inner
// header fields read below are big-endian. Payload bytes 05 00 give 5 here; read through be16 they
// would give 0x0500, or 1280.
unsigned short PoldMsg::getPoldReturnCode() const { return poldfield::le16(payload, 0); }

// Decided by the major code alone. The return code in the payload is not consulted, so the two
// answers are independent and a caller wanting the reason has to fetch it with getPoldReturnCode.
bool PoldMsg::isPoldFailed() const { return getMajor() == VOSK_ERROR; }

// Returns the big-endian operation code that most of the tests below compare. A result of 0 stands
// both for a field holding zero and for a payload too short to have the field; just the trace line
// tells them apart.
unsigned short PoldMsg::getTeskOperation(NmTrace& tr, const std::string& tr_appl_nm) const
{
    // The length test has to precede the read, since both bytes of the field must lie inside the
    // payload.
    if (!poldfield::holds(payload, MARV_OP_OFFSET, 2)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getTeskOperation: Payload is invalid. Cannot determine TESK opcode!");
        return 0;
    }
    return poldfield::be16(payload, MARV_OP_OFFSET);
}

// Follows the same pattern as getTeskOperation, but the result is signed. A payload that ends
// before the field gives 0, which a caller cannot tell from a status that really is zero.
short PoldMsg::getTeskStatus(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, MARV_STATUS_OFFSET, 2)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getTeskStatus: Payload is invalid. Cannot determine TESK status!");
        return 0;
    }
    // The cast reinterprets the 16 bits as a signed number: bytes FF FE are 0xFFFE, which becomes
    // -2.
    return static_cast<short>(poldfield::be16(payload, MARV_STATUS_OFFSET));
}

// Reads a four-byte token from the inner header. It is separate from the correlator in the outer
// header, which PoldQueue uses to match entries. Zero is also the answer for a short payload.
int PoldMsg::getTeskCorrelator(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, MARV_CORRELATOR_OFFSET, 4)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getTeskCorrelator: Payload is invalid. Cannot determine correlator!");
        return 0;
    }
    // Values from 0x80000000 up turn negative here, so FF FF FF FF comes back as -1. Compare it
    // with another int, not with an unsigned number.
    return static_cast<int>(poldfield::be32(payload, MARV_CORRELATOR_OFFSET));
}

// Takes its value from POLD_OP_OFFSET, the same two bytes that isPoldRegisterMaskOperation
// compares with POLD_OP_REGISTER_MASK. As in the other getters, 0 also means that the payload is
// too short.
unsigned short PoldMsg::getRegisterMask(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, POLD_OP_OFFSET, 2)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getRegisterMask: Payload is invalid. Cannot determine Registration "
                 "Mask!");
        return 0;
    }
    return poldfield::be16(payload, POLD_OP_OFFSET);
}

// Needs four bytes, not two. The value stays unsigned so that the top bit is an ordinary mask bit:
// 80 00 00 00 gives 0x80000000. An empty mask and a short payload both give 0.
unsigned int PoldMsg::getCecEventMask(NmTrace& tr, const std::string& tr_appl_nm) const
{
    if (!poldfield::holds(payload, MARV_EVENT_MASK_OFFSET, 4)) {
        tr.trace(tr_appl_nm.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, POLD_REV,
                 "PoldMsg::getCecEventMask: Payload is invalid. Cannot determine Event Mask!");
        return 0;
    }
    return poldfield::be32(payload, MARV_EVENT_MASK_OFFSET);
}

// Shared body of the tests generated below. The answer depends on the 16-bit value at off and
// nothing else; the remaining parameters just steer the output, and a failed test prints nothing.
// appl is dereferenced whenever tr is given, so the two must be passed together.
bool PoldMsg::opTest(unsigned int off, uint16_t value, const char* sentence, const char* extra,
                     NmTrace* tr, const std::string* appl, const char* func, int line) const
{
    // A payload too short to hold the field answers no test.
    if (!poldfield::holds(payload, off, 2) || poldfield::be16(payload, off) != value)
        return false;
    // With a tracer the sentence goes to the trace. Without one it goes to standard output, but
    // just when there is no extra text, because the extra text then takes its place.
    if (tr != nullptr)
        tr->trace(appl->c_str(), func, __FILE__, line, POLD_REV, "%s", sentence);
    else if (extra == nullptr)
        std::printf("%s\n", sentence);
    // The extra text is printed in both forms. isResetStatisticsOperation() therefore prints one
    // message, while its tracing form writes a trace line and the printed message.
    if (extra != nullptr)
        std::printf("%s\n", extra);
    return true;
}

// Both forms of one test. __PRETTY_FUNCTION__ names the form itself, so the
// trace line carries the test's own name.
#define POLD_REPLY_TEST(NAME, OFF, VALUE, SENTENCE, EXTRA)                                     \
    bool PoldMsg::NAME(NmTrace& tr, const std::string& tr_appl_nm) const                       \
    {                                                                                          \
        return opTest(OFF, VALUE, SENTENCE, EXTRA, &tr, &tr_appl_nm, __PRETTY_FUNCTION__,      \
                      __LINE__);                                                               \
    }                                                                                          \
    bool PoldMsg::NAME() const                                                                 \
    {                                                                                          \
        return opTest(OFF, VALUE, SENTENCE, EXTRA, nullptr, nullptr, __PRETTY_FUNCTION__,      \
                      __LINE__);                                                               \
    }

// Each row defines a tracing and a plain overload. A test examines one field and neither the major
// code nor the direction, and the rows use different offsets, so tests at different offsets can
// both hold for one payload. The caller must already know whether it has a reply or a notice
// before choosing a test. A new row needs the offset that belongs to its kind of message.
POLD_REPLY_TEST(isPoldRegisterMaskOperation, POLD_OP_OFFSET, POLD_OP_REGISTER_MASK,
                "PoldMsg operation is Register Mask!!", nullptr)
POLD_REPLY_TEST(isCecEventMaskOperation, MARV_OP_OFFSET, MARV_OP_GET_EVENT_SUBSCRIPTION_MASK,
                "PoldMsg operation is Get Event Mask!!", nullptr)
POLD_REPLY_TEST(isCecRegisterAsyncOperation, MARV_OP_OFFSET, MARV_OP_SET_EVENT_SUBSCRIPTION_MASK,
                "PoldMsg operation is Register for Asyncs!!", nullptr)
POLD_REPLY_TEST(isCecNameOperation, MARV_OP_OFFSET, MARV_OP_GET_CEC_NAME,
                "PoldMsg operation is Get CEC Name!!", nullptr)
POLD_REPLY_TEST(isCecFrameCageOperation, MARV_OP_OFFSET, MARV_OP_GET_CEC_FRAME_CAGE,
                "PoldMsg operation is Get CEC Frame & Cage!!", nullptr)
POLD_REPLY_TEST(isCecStateOperation, MARV_OP_OFFSET, MARV_OP_GET_CEC_STATE,
                "PoldMsg operation is Get CEC State!!", nullptr)
POLD_REPLY_TEST(isCecHcaInfoOperation, MARV_OP_OFFSET, MARV_OP_GET_CEC_HCA_INFO,
                "PoldMsg operation is Get CEC HCAs Info!!", nullptr)
POLD_REPLY_TEST(isCecVpdOperation, MARV_OP_OFFSET, MARV_OP_GET_CEC_HCA_VPD,
                "PoldMsg operation is Get CEC VPD!!", nullptr)
POLD_REPLY_TEST(isCecChangeAsync, MARV_ASYNC_OFFSET, MARV_OP_CEC_CHANGE_ASYNC,
                "Async is a CEC Change async!!", nullptr)
POLD_REPLY_TEST(isZaltLparChangeAsync, ZALT_ASYNC_OFFSET, MARV_OP_LPAR_CHANGE_ASYNC,
                "ZALT async is an LPAR Configuration Change async!!", nullptr)
POLD_REPLY_TEST(isZaltHcaChangeAsync, ZALT_ASYNC_OFFSET, MARV_OP_HCA_CHANGE_ASYNC,
                "ZALT async is an HCA Change async!!", nullptr)
POLD_REPLY_TEST(isZaltHcaInfoOperation, MARV_OP_OFFSET, MARV_OP_GET_ZALT_HCA_INFO,
                "PoldMsg operation is Get ZALT HCA Info!!", nullptr)
POLD_REPLY_TEST(isZaltHcaTopologyOperation, MARV_OP_OFFSET, MARV_OP_GET_HCA_TOPOLOGY,
                "PoldMsg operation is Get HCA Topology!!", nullptr)
POLD_REPLY_TEST(isZaltLparNameOperation, MARV_OP_OFFSET, MARV_OP_GET_LPAR_NAME,
                "PoldMsg operation is Get LPAR Name!!", nullptr)
POLD_REPLY_TEST(isAckAsyncOperation, MARV_OP_OFFSET, MARV_OP_ACK_PENDING_EVENTS,
                "PoldMsg operation is Ack async!!", nullptr)
// The extra texts end in their own newline, so they leave an empty line.
POLD_REPLY_TEST(isResetStatisticsOperation, MARV_OP_OFFSET, MARV_OP_RESET_STATISTICS,
                "PoldMsg operation is Reset Statistics!!",
                "PoldMsg operation is Reset Statistics!!\n")
POLD_REPLY_TEST(isReadStatisticsOperation, MARV_OP_OFFSET, MARV_OP_READ_STATISTICS,
                "PoldMsg operation is Read Statistics!!",
                "PoldMsg operation is Read Statistics!!\n")
POLD_REPLY_TEST(isSetDiagnosticsModeOperation, MARV_OP_OFFSET, MARV_OP_SET_DIAGNOSTICS_MODE,
                "PoldMsg operation is Set Diagnostics mode!!",
                "PoldMsg operation is Set Diagnostics mode!!\n")
POLD_REPLY_TEST(isGetDiagnosticsModeOperation, MARV_OP_OFFSET, MARV_OP_GET_DIAGNOSTICS_MODE,
                "PoldMsg operation is Get Diagnostics mode!!",
                "PoldMsg operation is Get Diagnostics Mode!!\n")

#undef POLD_REPLY_TEST
