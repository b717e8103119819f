// gorr_send [--raw] OPERATION [ARGS...]: opens the test tool's command
// connection to localhost:8877, calls one request operation of GorrTest by
// name, prints what comes back within a second, and exits. What comes back
// goes through the tool's own reassembly and printing (packageMessages,
// parseResponse), or, with --raw, is printed byte for byte in hex.
//
//   gorr_send sendGlobalIPQuery
//   gorr_send sendAddTesk 10.0.0.7 pwd 1 0
//   gorr_send sendWriteVirtualSerialConnection 0x101 1 2 5 68656c6c6f
//   gorr_send sendGetCecName 0x101
//   gorr_send sendCecDebug 0x101 8000000000010102
//   gorr_send sendJtagCommand 0x201 1 3 0x05 0x1234 0xA1B2C3D4
//   gorr_send socketAttack
//
// Numbers are decimal or 0x-hex; flags are 0 or 1; texts are taken as given
// ("" for an empty one). Command bytes (the debug transports) are hex bytes
// taken as they are; the data of a virtual serial or table write are hex
// bytes, zero-filled up to the length given. socketAttack opens no command
// connection of its own (it opens its 35). Output: what the connection and
// the operation print, then what parseResponse prints for each message (with
// --raw: "recv: " lines of up to 32 bytes each), "closed" when the server
// closed the connection ("read error errno=N" when a read failed). Exit
// status: 0; 1 when the connection cannot be opened; 2 on a bad command line.

#include "GorrTest.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Thrown by the argument readers below when an argument is absent, malformed or out of range. It
// carries no detail; main catches it, names the operation on stderr and exits with status 2.
struct BadArgs {};

using Args = std::vector<std::string>;

// Reads argument i as a whole number from 0 to max. The narrower readers pass their type's largest
// value as max, so their casts lose nothing: u16 takes 0xFFFF and rejects 0x10000.
uint64_t num(const Args& a, size_t i, uint64_t max)
{
    // Index 0 is the first argument after the operation name, and a missing one is an error here,
    // not a default of zero.
    if (i >= a.size())
        throw BadArgs();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x101" gives 257, while "101" gives 101.
    const unsigned long long v = std::strtoull(a[i].c_str(), &end, 0);
    // Each test catches a different case. For an empty text, end points at the terminator, so the
    // *end test alone would accept it as 0. For "12x", end stops at the x. A number too large for
    // 64 bits comes back as the largest value with errno set, which v > max cannot notice when max
    // is that same value.
    if (a[i].empty() || *end != '\0' || errno != 0 || v > max)
        throw BadArgs();
    return v;
}

uint32_t u32(const Args& a, size_t i) { return static_cast<uint32_t>(num(a, i, 0xFFFFFFFFu)); }
uint16_t u16(const Args& a, size_t i) { return static_cast<uint16_t>(num(a, i, 0xFFFF)); }
uint8_t u8(const Args& a, size_t i) { return static_cast<uint8_t>(num(a, i, 0xFF)); }
// With all 64 bits set as the limit, v > max cannot be true, so overflow is caught through errno
// alone.
uint64_t u64(const Args& a, size_t i) { return num(a, i, ~0ULL); }

// Unlike num, accepts an empty text; just a missing argument throws. The result refers into a, so
// it is valid only as long as the argument list is.
const std::string& text(const Args& a, size_t i)
{
    if (i >= a.size())
        throw BadArgs();
    return a[i];
}

// Decodes hex argument i into a buffer of exactly length bytes, with zeros after the digits given.
// With length 8, "68656c6c6f" gives 68 65 6c 6c 6f 00 00 00; with length 4 it throws, because data
// is not cut to fit.
std::vector<unsigned char> hexData(const Args& a, size_t i, size_t length)
{
    // Sized and zeroed before the argument is looked at, so an absent argument yields length zero
    // bytes, not an error.
    std::vector<unsigned char> out(length, 0);
    if (i >= a.size())
        return out;
    const std::string& h = a[i];
    // Two digits make one byte, so an odd count is refused. The length comparison also keeps the
    // decoding loop inside out.
    if (h.size() % 2 != 0 || h.size() / 2 > length)
        throw BadArgs();
    // Checked before any decoding because stoul is more lenient: it takes signs and leading
    // blanks, and it reports other bad text with a standard exception that main does not catch.
    // The cast matters since isxdigit is undefined for negative char values.
    for (char c : h)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw BadArgs();
    // Byte k comes from the digits at 2k and 2k+1: in "68656c", k = 1 takes "65" and stores 0x65.
    // When the argument is shorter than the buffer, the rest keeps its zeros.
    for (size_t k = 0; k < h.size() / 2; ++k)
        out[k] = static_cast<unsigned char>(std::stoul(h.substr(2 * k, 2), nullptr, 16));
    return out;
}

// Every byte of a hex argument; none when the argument is absent.
std::vector<unsigned char> hexBytes(const Args& a, size_t i)
{
    if (i >= a.size())
        return {};
    // The length is taken from the argument itself, so nothing is padded. "8000000000010102" has
    // 16 digits and gives 8 bytes. An odd count such as 3 rounds down to 1 here, and hexData then
    // rejects the argument for its odd size.
    return hexData(a, i, a[i].size() / 2);
}

// Accepts just the values 0 and 1; a 2 is a bad argument, not another way to say true.
bool flag(const Args& a, size_t i) { return num(a, i, 1) != 0; }

// Converts the size to the signed 32-bit length that the command byte operations take next to
// their data pointer.
int32_t count(const std::vector<unsigned char>& b) { return static_cast<int32_t>(b.size()); }

// Largest zero-filled data argument: beyond anything a request may carry.
const uint64_t DATA_MAX = 65535;

using Op = std::function<void(GorrTest&, const Args&)>;

// A transport or dispatching operation taking a vport and command bytes.
template <void (GorrTest::*F)(uint32_t, const unsigned char*, int32_t)>
Op bytesOp()
{
    // F is a template argument, so each instantiation has its method fixed at compile time and the
    // lambda needs no capture. One definition thus serves every table entry with this signature.
    return [](GorrTest& t, const Args& a) {
        // The named vector keeps the bytes alive during the call, and the pointer passed is valid
        // only until this lambda returns. Without a second argument the vector is empty, so the
        // count is 0 and data() may be null.
        const std::vector<unsigned char> b = hexBytes(a, 1);
        (t.*F)(u32(a, 0), b.data(), count(b));
    };
}

// An operation taking a vport alone.
template <void (GorrTest::*F)(uint32_t)>
Op vportOp()
{
    return [](GorrTest& t, const Args& a) { (t.*F)(u32(a, 0)); };
}

// Maps each operation name, matched exactly, to a function that converts the arguments and makes
// the call. All conversions finish before the GorrTest method is entered, so a bad argument throws
// without the method having run. To add an operation, add an entry whose readers match the
// method's parameter widths and order.
const std::map<std::string, Op>& operations()
{
    static const std::map<std::string, Op> ops = {
        {"sendLocalBpaQuery", [](GorrTest& t, const Args&) { t.sendLocalBpaQuery(); }},
        {"sendLocalCspQuery", [](GorrTest& t, const Args&) { t.sendLocalCspQuery(); }},
        {"sendGlobalCspQuery", [](GorrTest& t, const Args&) { t.sendGlobalCspQuery(); }},
        {"sendGlobalBpaQuery", [](GorrTest& t, const Args&) { t.sendGlobalBpaQuery(); }},
        {"sendLocalLparCecQuery", [](GorrTest& t, const Args&) { t.sendLocalLparCecQuery(); }},
        {"sendLocalNetCecQuery", [](GorrTest& t, const Args&) { t.sendLocalNetCecQuery(); }},
        {"sendPrkCecDataQuery", [](GorrTest& t, const Args& a) { t.sendPrkCecDataQuery(u32(a, 0)); }},
        {"sendGlobalIPQuery", [](GorrTest& t, const Args&) { t.sendGlobalIPQuery(); }},
        {"sendRemoteCspQuery", [](GorrTest& t, const Args& a) { t.sendRemoteCspQuery(u32(a, 0)); }},
        {"sendRemoteBpaQuery", [](GorrTest& t, const Args& a) { t.sendRemoteBpaQuery(u32(a, 0)); }},
        {"sendKelmMtmsQuery", [](GorrTest& t, const Args& a) { t.sendKelmMtmsQuery(u32(a, 0)); }},
        {"sendLocalLparBpaQuery", [](GorrTest& t, const Args&) { t.sendLocalLparBpaQuery(); }},
        {"sendLocalNetBpaQuery", [](GorrTest& t, const Args&) { t.sendLocalNetBpaQuery(); }},
        {"sendPrkBpaDataQuery", [](GorrTest& t, const Args& a) { t.sendPrkBpaDataQuery(u32(a, 0)); }},
        {"sendIBswitchQuery", [](GorrTest& t, const Args&) { t.sendIBswitchQuery(); }},
        {"addIBswitch", [](GorrTest& t, const Args& a) { t.addIBswitch(u32(a, 0)); }},
        {"rmIBswitch", [](GorrTest& t, const Args& a) { t.rmIBswitch(u32(a, 0)); }},
        {"sendGorrRegistrationRequest",
         [](GorrTest& t, const Args& a) { t.sendGorrRegistrationRequest(u32(a, 0), u64(a, 1)); }},
        {"sendElRegistrationRequest",
         [](GorrTest& t, const Args& a) { t.sendElRegistrationRequest(u32(a, 0), u64(a, 1)); }},
        {"sendRegistrationMaskRequest",
         [](GorrTest& t, const Args& a) { t.sendRegistrationMaskRequest(u32(a, 0), u64(a, 1), u32(a, 2)); }},
        {"sendPrkCecAsyncRegistration", [](GorrTest& t, const Args& a) { t.sendPrkCecAsyncRegistration(u32(a, 0)); }},
        {"sendBrontelRpcRegistration", [](GorrTest& t, const Args& a) { t.sendBrontelRpcRegistration(u32(a, 0)); }},
        {"sendVoskCimClientDaemonRegistration",
         [](GorrTest& t, const Args&) { t.sendVoskCimClientDaemonRegistration(); }},
        {"sendPrkBpaAsyncRegistration", [](GorrTest& t, const Args& a) { t.sendPrkBpaAsyncRegistration(u32(a, 0)); }},
        {"sendAddTesk",
         [](GorrTest& t, const Args& a) { t.sendAddTesk(text(a, 0), text(a, 1), u32(a, 2), u32(a, 3)); }},
        {"resetPrkCecTeskConnection",
         [](GorrTest& t, const Args& a) { t.resetPrkCecTeskConnection(u32(a, 0), u8(a, 1)); }},
        {"sendChangePoldTeskPassword",
         [](GorrTest& t, const Args& a) { t.sendChangePoldTeskPassword(u32(a, 0), text(a, 1), u32(a, 2)); }},
        {"resetPrkBpaTeskConnection",
         [](GorrTest& t, const Args& a) { t.resetPrkBpaTeskConnection(u32(a, 0), u8(a, 1)); }},
        {"sendListVirtualSerialConnections",
         [](GorrTest& t, const Args& a) { t.sendListVirtualSerialConnections(u32(a, 0)); }},
        {"sendOpenVirtualSerialConnection",
         [](GorrTest& t, const Args& a) {
             t.sendOpenVirtualSerialConnection(u32(a, 0), u16(a, 1), u16(a, 2), u16(a, 3));
         }},
        {"sendCloseVirtualSerialConnection",
         [](GorrTest& t, const Args& a) {
             // The last argument is read as flag would read it: 0 or 1, anything else is refused.
             t.sendCloseVirtualSerialConnection(u32(a, 0), u16(a, 1), u16(a, 2), num(a, 3, 1) != 0);
         }},
        {"sendWriteVirtualSerialConnection",
         [](GorrTest& t, const Args& a) {
             // The length is needed before the data, since hexData sizes its buffer from it. For
             // "0x101 1 2 5 68656c6c6f", n is 5 and the five bytes fill the buffer exactly; with n
             // = 8 three zero bytes would follow them.
             const uint16_t n = u16(a, 3);
             const std::vector<unsigned char> data = hexData(a, 4, n);
             t.sendWriteVirtualSerialConnection(u32(a, 0), u16(a, 1), u16(a, 2), n, data.data());
         }},

        // Service-processor pass-through: transports.
        {"sendDavCecDebug", bytesOp<&GorrTest::sendDavCecDebug>()},
        {"sendPrkCecDebug", bytesOp<&GorrTest::sendPrkCecDebug>()},
        {"sendDavBpaDebug", bytesOp<&GorrTest::sendDavBpaDebug>()},
        {"sendPrkBpaDebug", bytesOp<&GorrTest::sendPrkBpaDebug>()},
        {"sendPrkBpaTeskDebug",
         [](GorrTest& t, const Args& a) {
             // Two separate hex arguments, each with its own count. An absent one becomes an empty
             // vector with count 0, so the second can be left out, but the first cannot be
             // skipped: "" has to hold its place.
             const std::vector<unsigned char> h = hexBytes(a, 1), b = hexBytes(a, 2);
             t.sendPrkBpaTeskDebug(u32(a, 0), h.data(), count(h), b.data(), count(b));
         }},
        // CEC commands, dispatching and both forms.
        {"sendGetCecName", vportOp<&GorrTest::sendGetCecName>()},
        {"sendGetCecMtms", vportOp<&GorrTest::sendGetCecMtms>()},
        {"sendCecSetFrame", [](GorrTest& t, const Args& a) { t.sendCecSetFrame(u32(a, 0), u16(a, 1)); }},
        {"sendCecGetFrame", vportOp<&GorrTest::sendCecGetFrame>()},
        {"sendCecGetCage", vportOp<&GorrTest::sendCecGetCage>()},
        {"sendCecDebug", bytesOp<&GorrTest::sendCecDebug>()},
        {"sendCecReadScratchPad", vportOp<&GorrTest::sendCecReadScratchPad>()},
        {"sendCecClearScratchPad", vportOp<&GorrTest::sendCecClearScratchPad>()},
        {"sendScomCommand",
         [](GorrTest& t, const Args& a) {
             // The last two values use the full 64-bit range, while the second must fit in 8 bits.
             // The two other forms of this command below read their arguments the same way.
             t.sendScomCommand(u32(a, 0), u8(a, 1), u32(a, 2), u32(a, 3), u64(a, 4), u64(a, 5));
         }},
        {"sendDavGetCecName", vportOp<&GorrTest::sendDavGetCecName>()},
        {"sendDavGetCecMtms", vportOp<&GorrTest::sendDavGetCecMtms>()},
        {"sendDavCecSetFrame", [](GorrTest& t, const Args& a) { t.sendDavCecSetFrame(u32(a, 0), u16(a, 1)); }},
        {"sendDavCecGetFrame", vportOp<&GorrTest::sendDavCecGetFrame>()},
        {"sendDavCecGetCage", vportOp<&GorrTest::sendDavCecGetCage>()},
        {"sendDavCecReadScratchPad", vportOp<&GorrTest::sendDavCecReadScratchPad>()},
        {"sendDavCecClearScratchPad", vportOp<&GorrTest::sendDavCecClearScratchPad>()},
        {"sendDavScomCommand",
         [](GorrTest& t, const Args& a) {
             t.sendDavScomCommand(u32(a, 0), u8(a, 1), u32(a, 2), u32(a, 3), u64(a, 4), u64(a, 5));
         }},
        {"sendCspDumpTrace", vportOp<&GorrTest::sendCspDumpTrace>()},
        {"sendCspOpenUpdateWindow",
         [](GorrTest& t, const Args& a) { t.sendCspOpenUpdateWindow(u32(a, 0), u16(a, 1)); }},
        {"sendCspCloseUpdateWindow", vportOp<&GorrTest::sendCspCloseUpdateWindow>()},
        {"sendCspOpenReadTable",
         [](GorrTest& t, const Args& a) { t.sendCspOpenReadTable(u32(a, 0), u32(a, 1), u32(a, 2)); }},
        {"sendCspOpenWriteTable",
         [](GorrTest& t, const Args& a) {
             // Arguments 4 to 7 are four separate flags, and all must be given; a missing flag is
             // an error, not false.
             t.sendCspOpenWriteTable(u32(a, 0), u32(a, 1), u32(a, 2), u32(a, 3), flag(a, 4), flag(a, 5), flag(a, 6),
                                     flag(a, 7));
         }},
        {"sendCspReadTable",
         [](GorrTest& t, const Args& a) { t.sendCspReadTable(u32(a, 0), u32(a, 1), u32(a, 2), u32(a, 3)); }},
        {"sendCspWriteTable",
         [](GorrTest& t, const Args& a) {
             // Limited by DATA_MAX rather than by the 32-bit type, because hexData allocates n
             // bytes even when no data is given. Without the limit a mistyped length could ask for
             // gigabytes. The cast is lossless, as n is at most 65535.
             const uint32_t n = static_cast<uint32_t>(num(a, 3, DATA_MAX));
             const std::vector<unsigned char> data = hexData(a, 4, n);
             t.sendCspWriteTable(u32(a, 0), u32(a, 1), u32(a, 2), n, data.data());
         }},
        {"sendCspCloseWriteTable",
         [](GorrTest& t, const Args& a) { t.sendCspCloseWriteTable(u32(a, 0), u32(a, 1), flag(a, 2)); }},
        {"sendCspCloseReadTable", [](GorrTest& t, const Args& a) { t.sendCspCloseReadTable(u32(a, 0), u32(a, 1)); }},
        {"sendPrkGetCecName", vportOp<&GorrTest::sendPrkGetCecName>()},
        {"sendPrkCecSetFrame", [](GorrTest& t, const Args& a) { t.sendPrkCecSetFrame(u32(a, 0), u16(a, 1)); }},
        {"sendPrkCecGetFrame", vportOp<&GorrTest::sendPrkCecGetFrame>()},
        {"sendPrkCecGetCage", vportOp<&GorrTest::sendPrkCecGetCage>()},
        {"sendPrkCecReadScratchPad", vportOp<&GorrTest::sendPrkCecReadScratchPad>()},
        {"sendPrkCecClearScratchPad", vportOp<&GorrTest::sendPrkCecClearScratchPad>()},
        {"sendPrkScomCommand",
         [](GorrTest& t, const Args& a) {
             t.sendPrkScomCommand(u32(a, 0), u8(a, 1), u32(a, 2), u32(a, 3), u64(a, 4), u64(a, 5));
         }},
        {"sendPrkGetRegMask", vportOp<&GorrTest::sendPrkGetRegMask>()},
        {"sendPrkSetRegMask", [](GorrTest& t, const Args& a) { t.sendPrkSetRegMask(u32(a, 0), u32(a, 1)); }},
        {"sendPrkCecOpenTable",
         [](GorrTest& t, const Args& a) {
             // The order differs from most entries: a flag comes first, and the first 32-bit
             // number is argument 1.
             t.sendPrkCecOpenTable(flag(a, 0), u32(a, 1), u16(a, 2), u32(a, 3), u32(a, 4), u32(a, 5), flag(a, 6));
         }},
        {"sendPrkCecOpenReadTable",
         [](GorrTest& t, const Args& a) { t.sendPrkCecOpenReadTable(u32(a, 0), u16(a, 1), u32(a, 2)); }},
        {"sendPrkCecOpenWriteTable",
         [](GorrTest& t, const Args& a) {
             t.sendPrkCecOpenWriteTable(u32(a, 0), u16(a, 1), u32(a, 2), u32(a, 3), u32(a, 4), flag(a, 5));
         }},
        {"sendPrkCecCloseTable",
         [](GorrTest& t, const Args& a) {
             // Here too a flag comes before the first 32-bit number, unlike in the read and write
             // forms of the close below.
             t.sendPrkCecCloseTable(flag(a, 0), u32(a, 1), u16(a, 2), u32(a, 3), flag(a, 4));
         }},
        {"sendPrkCecCloseReadTable",
         [](GorrTest& t, const Args& a) { t.sendPrkCecCloseReadTable(u32(a, 0), u16(a, 1), u32(a, 2)); }},
        {"sendPrkCecCloseWriteTable",
         [](GorrTest& t, const Args& a) {
             t.sendPrkCecCloseWriteTable(u32(a, 0), u16(a, 1), u32(a, 2), flag(a, 3));
         }},
        {"sendPrkCecReadTable",
         [](GorrTest& t, const Args& a) {
             t.sendPrkCecReadTable(u32(a, 0), u16(a, 1), u32(a, 2), u32(a, 3), u32(a, 4));
         }},
        {"sendPrkCecWriteTable",
         [](GorrTest& t, const Args& a) {
             // One more number precedes the length than in sendCspWriteTable, so the length is
             // argument 4 and the data argument 5. The same limit and zero filling apply.
             const uint32_t n = static_cast<uint32_t>(num(a, 4, DATA_MAX));
             const std::vector<unsigned char> data = hexData(a, 5, n);
             t.sendPrkCecWriteTable(u32(a, 0), u16(a, 1), u32(a, 2), u32(a, 3), n, data.data());
         }},
        {"sendPrkCecDumpTrace",
         [](GorrTest& t, const Args& a) { t.sendPrkCecDumpTrace(u32(a, 0), text(a, 1), u32(a, 2)); }},
        {"sendPrkGetAdapterTopologyStateInfo", vportOp<&GorrTest::sendPrkGetAdapterTopologyStateInfo>()},
        {"sendChangeTeskPassword",
         [](GorrTest& t, const Args& a) {
             // Two numbers come before the two texts and one after them. A text may be empty but
             // must be present, or the number after it would be read from the wrong place.
             t.sendChangeTeskPassword(u32(a, 0), u32(a, 1), text(a, 2), text(a, 3), u32(a, 4));
         }},

        // Power controllers, JTAG, DCA acknowledgements, the bad header.
        {"sendBpaNop", vportOp<&GorrTest::sendBpaNop>()},
        {"sendBpaGetFrame", vportOp<&GorrTest::sendBpaGetFrame>()},
        {"sendBpaGetMtms", vportOp<&GorrTest::sendBpaGetMtms>()},
        {"sendBpaSetMtms", [](GorrTest& t, const Args& a) { t.sendBpaSetMtms(u32(a, 0), text(a, 1)); }},
        {"sendBpaDebug", bytesOp<&GorrTest::sendBpaDebug>()},
        {"sendJtagCommand",
         [](GorrTest& t, const Args& a) {
             // The widths run 32 bits, flag, 8, 8, 16 and 32 bits. "0x201 1 3 0x05 0x1234
             // 0xA1B2C3D4" passes 0x201, true, 3, 5, 0x1234 and 0xA1B2C3D4. The two other forms of
             // this command take the same six arguments.
             t.sendJtagCommand(u32(a, 0), flag(a, 1), u8(a, 2), u8(a, 3), u16(a, 4), u32(a, 5));
         }},
        {"sendDcaAsyncAck",
         [](GorrTest& t, const Args& a) { t.sendDcaAsyncAck(u8(a, 0), u8(a, 1), u32(a, 2), u8(a, 3)); }},
        {"sendDavBpaNop", vportOp<&GorrTest::sendDavBpaNop>()},
        {"sendDavBpaGetFrame", vportOp<&GorrTest::sendDavBpaGetFrame>()},
        {"sendDavBpaSetFrame", [](GorrTest& t, const Args& a) { t.sendDavBpaSetFrame(u32(a, 0), u16(a, 1)); }},
        {"sendDavBpaGetMtms", vportOp<&GorrTest::sendDavBpaGetMtms>()},
        {"sendDavBpaSetMtms", [](GorrTest& t, const Args& a) { t.sendDavBpaSetMtms(u32(a, 0), text(a, 1)); }},
        {"sendDavJtagCommand",
         [](GorrTest& t, const Args& a) {
             t.sendDavJtagCommand(u32(a, 0), flag(a, 1), u8(a, 2), u8(a, 3), u16(a, 4), u32(a, 5));
         }},
        {"sendDavDcaAsyncAck",
         [](GorrTest& t, const Args& a) { t.sendDavDcaAsyncAck(u8(a, 0), u8(a, 1), u32(a, 2), u8(a, 3)); }},
        {"sendPrkBpaNop", vportOp<&GorrTest::sendPrkBpaNop>()},
        {"sendPrkBpaGetFrame", vportOp<&GorrTest::sendPrkBpaGetFrame>()},
        {"sendPrkBpaSetFrame",
         [](GorrTest& t, const Args& a) { t.sendPrkBpaSetFrame(u32(a, 0), u16(a, 1), u8(a, 2)); }},
        {"sendPrkBpaGetMtms", vportOp<&GorrTest::sendPrkBpaGetMtms>()},
        {"sendPrkBpaSetMtms", [](GorrTest& t, const Args& a) { t.sendPrkBpaSetMtms(u32(a, 0), text(a, 1)); }},
        {"sendPrkJtagCommand",
         [](GorrTest& t, const Args& a) {
             t.sendPrkJtagCommand(u32(a, 0), flag(a, 1), u8(a, 2), u8(a, 3), u16(a, 4), u32(a, 5));
         }},
        {"sendPrkDcaAsyncAck",
         [](GorrTest& t, const Args& a) { t.sendPrkDcaAsyncAck(u8(a, 0), u8(a, 1), u32(a, 2), u8(a, 3)); }},
        {"sendPrkGetBpaRegMask", vportOp<&GorrTest::sendPrkGetBpaRegMask>()},
        {"sendPrkSetBpaRegMask", [](GorrTest& t, const Args& a) { t.sendPrkSetBpaRegMask(u32(a, 0), u32(a, 1)); }},
        {"autoAckDcaAsyncs", [](GorrTest& t, const Args&) { t.autoAckDcaAsyncs(); }},
        {"sendBadBop", [](GorrTest& t, const Args&) { t.sendBadBop(); }},
        {"socketAttack", [](GorrTest& t, const Args&) { t.socketAttack(); }},
    };
    // The map is built on the first call and lives until the program ends. Returning a reference
    // to it lets main compare an iterator from one call with end() from another and keep using it
    // later; a copy would break both.
    return ops;
}

// Prints the bytes in rows of 32, so 40 bytes give one row of 32 and one of 8. An empty string
// prints nothing.
void printReceived(const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size(); i += 32) {
        std::string line = "recv:";
        // Holds exactly one blank, two hex digits and the terminating zero.
        char b[4];
        for (size_t k = i; k < bytes.size() && k < i + 32; ++k) {
            // Without the cast, a byte of 0x80 or more would be negative where char is signed and
            // would widen to eight digits, of which this buffer keeps just the leading "ff".
            std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(bytes[k]));
            line += b;
        }
        std::cout << line << '\n';
    }
}

// Calls take each time the command connection is readable, for one second
// or until take returns false.
void forOneSecond(GorrTest& test, const std::function<bool()>& take)
{
    // The steady clock does not follow changes of the system time, so the wait cannot be stretched
    // or cut by them. The end is fixed once, and data that keeps coming does not extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        // Worked out again on each pass so that poll waits for the rest of the second, not a whole
        // new one. If data arrives after 300 ms, the next wait is at most 700 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The conversion drops fractions, so less than one millisecond left counts as none. This
        // also keeps poll from being given a negative time-out, which would mean waiting without
        // limit.
        if (left.count() <= 0)
            return;
        pollfd p{test.fd, POLLIN, 0};
        // poll also returns a positive count for a hang-up or an error, so take gets to see the
        // end of the connection. On a time-out or an interrupted wait take is not called, and the
        // loop goes back to the time check.
        if (poll(&p, 1, static_cast<int>(left.count())) > 0 && !take())
            return;
    }
}

// Every byte that comes back within the second, then its hex lines.
void printRaw(GorrTest& test)
{
    // Bytes are gathered first and printed after the wait, so the rows do not depend on how the
    // stream was split: two reads of 20 bytes still print as 32 and 8.
    std::string got;
    bool closed = false;
    forOneSecond(test, [&] {
        char buf[65536];
        const ssize_t r = read(test.fd, buf, sizeof buf);
        // An interrupted read, or one that finds nothing to read after all, does not mean the
        // connection has ended. This test has to come before the r <= 0 test, which would stop the
        // wait.
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (r <= 0) {
            closed = true;
            return false;
        }
        // The explicit length keeps zero bytes, which are ordinary data here.
        got.append(buf, static_cast<size_t>(r));
        return true;
    });
    printReceived(got);
    if (closed)
        std::cout << "closed\n";
    std::cout << std::flush;
}

// What comes back within the second, message by message, as the tool
// prints it.
void printParsed(GorrTest& test)
{
    // Capturing by reference is sound because forOneSecond calls the lambda before it returns and
    // does not keep it.
    forOneSecond(test, [&] {
        const PackageResult r = test.packageMessages();
        // parseResponse is called once for each message counted, before the kind is examined, so
        // messages that arrive together with the end of the connection are still printed ahead of
        // "closed".
        for (int i = 0; i < r.messages; ++i)
            test.parseResponse();
        if (r.kind == PackageResult::Closed)
            std::cout << "closed\n";
        else if (r.kind == PackageResult::ReadError)
            std::cout << "read error errno=" << r.error << "\n";
        // Going on with kind Messages even when the count is 0 lets a message that is still
        // incomplete be finished by a later read. A close or a read error ends the wait early.
        return r.kind == PackageResult::Messages;
    });
    std::cout << std::flush;
}

} // namespace

// Finds the operation, opens the connection, runs the operation, then prints replies for up to a
// second. The name is checked before connecting, but the arguments are converted inside the
// operation, so a bad argument is reported after the connection has been opened.
int main(int argc, char** argv)
{
    int first = 1;
    // Recognised only in first place; anywhere later, "--raw" is taken as the operation name or
    // one of its arguments.
    const bool raw = argc > 1 && std::string(argv[1]) == "--raw";
    if (raw)
        ++first;
    // Covers both no arguments at all and "--raw" alone, where argc and first are both 2.
    if (argc <= first) {
        std::cerr << "usage: gorr_send [--raw] OPERATION [ARGS...]\n";
        return 2;
    }
    const std::string name = argv[first];
    const auto it = operations().find(name);
    if (it == operations().end()) {
        std::cerr << "gorr_send: unknown operation " << name << "\n";
        return 2;
    }
    // Everything after the name, so the operations count from 0 with or without --raw: for "--raw
    // sendGetCecName 0x101", first is 2 and args holds just "0x101".
    const Args args(argv + first + 1, argv + argc);
    // Writing to a connection the server has closed would otherwise end the process by signal.
    // Ignored, the write fails with an error instead, and replies already received can still be
    // printed. It has to be set before anything is sent.
    signal(SIGPIPE, SIG_IGN);

    GorrTest test("localhost", GorrTest::GORR_PORT, GorrTest::GORR_OWN_ADDRESS);
    // The stress test uses connections of its own; the command connection
    // would only be one more client of the server.
    const bool own_connection = name != "socketAttack";
    // The order of the test matters: for socketAttack, openSocket is not called at all.
    if (own_connection && test.openSocket() < 0)
        return 1;
    try {
        it->second(test, args);
    } catch (const BadArgs&) {
        std::cerr << "gorr_send: bad arguments for " << name << "\n";
        return 2;
    }
    // Sends out what the connection and the operation have printed before the wait of up to a
    // second begins.
    std::cout << std::flush;
    // No command connection was opened in this case, so there is nothing to wait for or read from.
    if (!own_connection)
        return 0;
    if (raw)
        printRaw(test);
    else
        printParsed(test);
    // The status tells that the request was made, not how it was answered: no reply, a close or a
    // read error while waiting also ends with 0.
    return 0;
}
