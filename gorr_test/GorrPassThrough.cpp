// The service-processor pass-through commands: the four transports that
// carry a command to the service processor behind a vport, and the CEC
// commands in their older form (raw command bytes behind an 8-byte head) and
// their newer form (a TeskHeader and its data). Every integer inside a
// command body is big-endian.

#include "GorrTest.h"

#include "GorrBuild.h"
#include "GorrOutput.h"
#include "WireCodec.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace {

using gorrbuild::directHeader;

using Body = std::vector<unsigned char>;

// This is the smallest size cspCommand can be given, since the head it writes ends at byte 7;
// longer commands put their own fields from byte 8 on.
const size_t CSP_HEAD_SIZE = 8;

// The older servers' command head: 80, four zero bytes, the three bytes that
// name the command; n bytes in all, the rest zero for the caller to fill.
Body cspCommand(uint8_t b5, uint8_t b6, uint8_t b7, size_t n = CSP_HEAD_SIZE)
{
    // The zero fill supplies bytes 1 to 4 and whatever fields the caller leaves alone. n must be
    // at least 8, because b[7] is written below without a check.
    Body b(n, 0);
    b[0] = 0x80;
    b[5] = b5;
    b[6] = b6;
    b[7] = b7;
    return b;
}

// The 8-byte FileIdToken that begins the data of the newer table commands.
void putFileIdToken(unsigned char* at, uint16_t file_id, uint32_t file_sub_id)
{
    // All eight bytes are written, so callers need not clear them first. File 0xFED2 with sub-id 0
    // gives 00 00 FE D2 00 00 00 00.
    wire::put16be(at, 0);
    wire::put16be(at + 2, file_id);
    wire::put32be(at + 4, file_sub_id);
}

// Each byte in lower-case hex without leading zeros, one blank after each.
std::string hexDump(const unsigned char* p, size_t n)
{
    std::ostringstream o;
    o << std::hex;
    // The cast to unsigned makes the stream print a number; an unsigned char would go out as a
    // character. The bytes 80 00 0A become "80 0 a ".
    for (size_t i = 0; i < n; ++i)
        o << static_cast<unsigned>(p[i]) << ' ';
    return o.str();
}

// The older servers' scratch pad: table 7 of 64 bytes; the newer servers':
// file 0xFED2, sub-id 0, of 128 bytes, moved in pieces of at most 256.
const uint32_t CSP_SCRATCH_TABLE = 7;
const uint32_t CSP_SCRATCH_SIZE = 64;
const uint16_t PRK_SCRATCH_FILE = 0xFED2;
const uint32_t PRK_SCRATCH_SUB_ID = 0;
const uint32_t PRK_SCRATCH_SIZE = 128;
// This is larger than PRK_SCRATCH_SIZE, so with these values the piecewise loops below run once,
// with a piece of 128 bytes.
const uint32_t PRK_SCRATCH_PIECE = 256;

} // namespace

// ---- Transports ------------------------------------------------------------------------

bool GorrTest::lengthOk(int32_t length)
{
    // Zero is allowed. Callers test the sign here before they cast to size_t, where -1 would turn
    // into an enormous length.
    if (length >= 0)
        return true;
    gorrPrint("Invalid command length: " + std::to_string(length) + ".");
    return false;
}

// Builds the text dump and hands sendParts the caller's own memory as one or two parts. Nothing is
// copied here, so both buffers must stay alive until the call returns. The bytes go out in the
// order first, second.
void GorrTest::sendPassThrough(VoskMessage& msg, const char* text, const unsigned char* first, size_t first_len,
                               const unsigned char* second, size_t second_len)
{
    std::string dump = text + hexDump(first, first_len) + "\n";
    // The null pointer, not the length, selects the one-part form. A non-null second part of
    // length 0 still makes two parts and adds an empty line to the dump.
    if (second == nullptr) {
        // An iovec holds a non-const pointer even for data that is only sent, hence the cast.
        const iovec part{const_cast<unsigned char*>(first), first_len};
        sendParts(fd, msg, &part, 1, dump);
        return;
    }
    dump += hexDump(second, second_len) + "\n";
    const iovec parts[2] = {{const_cast<unsigned char*>(first), first_len},
                            {const_cast<unsigned char*>(second), second_len}};
    sendParts(fd, msg, parts, 2, dump);
}

void GorrTest::sendDavCecDebug(uint32_t vport, const unsigned char* buffer, int32_t length)
{
    // The order of the two tests matters: the cast inside requestFits is reached only once
    // lengthOk has ruled out a negative length.
    if (!lengthOk(length) || !requestFits(static_cast<size_t>(length)))
        return;
    VoskMessage m;
    // The length is narrowed to 16 bits for this request, so a limit in requestFits above 65535
    // would let the stated length and the data disagree.
    m.voskCspPassThroughRequest(vport, static_cast<uint16_t>(length));
    sendPassThrough(m, "Sending CSP Command: ", buffer, static_cast<size_t>(length), nullptr, 0);
}

void GorrTest::sendPrkCecDebug(uint32_t vport, const unsigned char* buffer, int32_t length)
{
    if (!lengthOk(length) || !requestFits(static_cast<size_t>(length)))
        return;
    VoskMessage m;
    // The length counts the whole buffer. When sendPrkCecCommand is the caller, that includes the
    // TeskHeader already encoded at its front.
    directHeader(m, VOSK_TESK_MAJOR, TESK_PASSTHROUGH_REQUEST, vport, static_cast<size_t>(length));
    sendPassThrough(m, "Sending Prasks CEC Command: ", buffer, static_cast<size_t>(length), nullptr, 0);
}

void GorrTest::sendDavBpaDebug(uint32_t vport, const unsigned char* buffer, int32_t length)
{
    if (!lengthOk(length) || !requestFits(static_cast<size_t>(length)))
        return;
    VoskMessage m;
    // The older BPA pass-through addresses every cage.
    m.voskBpaDataPassThroughRequest(vport, 255, static_cast<uint16_t>(length));
    sendPassThrough(m, "Sending BPA Command: ", buffer, static_cast<size_t>(length), nullptr, 0);
}

void GorrTest::sendPrkBpaTeskDebug(uint32_t vport, const unsigned char* tesk_header, int32_t tesk_header_len,
                                   const unsigned char* buffer, int32_t buf_length)
{
    // Each length is tested by itself, because a negative one could hide in the sum: 16 and -4
    // would pass as 12.
    if (!lengthOk(tesk_header_len) || !lengthOk(buf_length))
        return;
    // Two non-negative 32-bit lengths add up to less than 2 to the 32nd, so the sum cannot wrap in
    // size_t.
    const size_t total = static_cast<size_t>(tesk_header_len) + static_cast<size_t>(buf_length);
    if (!requestFits(total))
        return;
    VoskMessage m;
    directHeader(m, VOSK_TESK_MAJOR, PRK_BPA_PASSTHROUGH_REQUEST, vport, total);
    // A null second pointer would switch sendPassThrough to its one-part form, so a null buffer is
    // replaced by the address of this byte. That suits a buf_length of 0; a larger length needs a
    // real buffer, as only one byte lies behind the address.
    static const unsigned char none = 0;
    sendPassThrough(m, "Sending Prasks BPA Command: ", tesk_header, static_cast<size_t>(tesk_header_len),
                    buffer != nullptr ? buffer : &none, static_cast<size_t>(buf_length));
}

void GorrTest::sendPrkBpaDebug(uint32_t vport, const unsigned char* buffer, int32_t length)
{
    // The sign is tested here as well as in sendPrkBpaTeskDebug, because the length is cast for
    // the TeskHeader before that method is reached.
    if (!lengthOk(length))
        return;
    unsigned char header[TESK_HEADER_SIZE];
    // The header is given the length of the data alone, while sendPrkBpaTeskDebug adds the
    // header's own size for the request around it.
    TeskHeader::request(TESK_TARGET_BPA, TESK_OP_BPA_COMMAND, static_cast<size_t>(length)).encode(header);
    sendPrkBpaTeskDebug(vport, header, static_cast<int32_t>(TESK_HEADER_SIZE), buffer, length);
}

void GorrTest::sendPrkCecCommand(uint32_t vport, uint16_t target, uint16_t opcode, const unsigned char* data,
                                 size_t data_len)
{
    // The CEC transport takes a single buffer, so header and data are joined here, unlike the BPA
    // path, which sends them as two parts. The data may be null when data_len is 0, as the copy is
    // then skipped.
    Body b(TESK_HEADER_SIZE + data_len);
    TeskHeader::request(target, opcode, data_len).encode(b.data());
    if (data_len > 0)
        std::copy(data, data + data_len, b.begin() + TESK_HEADER_SIZE);
    sendPrkCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendPrkBpaCommand(uint32_t vport, uint16_t target, uint16_t opcode, const unsigned char* data,
                                 size_t data_len)
{
    // The header stays on the stack and the data in the caller's memory; both outlive the call
    // below. Null data with length 0 is accepted, since sendPrkBpaTeskDebug substitutes a byte for
    // it.
    unsigned char header[TESK_HEADER_SIZE];
    TeskHeader::request(target, opcode, data_len).encode(header);
    sendPrkBpaTeskDebug(vport, header, static_cast<int32_t>(TESK_HEADER_SIZE), data,
                        static_cast<int32_t>(data_len));
}

// ---- Dispatching operations --------------------------------------------------------------

void GorrTest::sendGetCecName(uint32_t vport)
{
    // True selects the form that begins with cspCommand's 8-byte head, false the form that begins
    // with a TeskHeader. The other dispatchers split on the same test, so a new command with two
    // forms belongs behind it too.
    if (isFennowVport(vport))
        sendDavGetCecName(vport);
    else
        sendPrkGetCecName(vport);
}

void GorrTest::sendGetCecMtms(uint32_t vport)
{
    // The newer servers get no request for this; the operator sees a message instead.
    if (isFennowVport(vport))
        sendDavGetCecMtms(vport);
    else
        gorrPrint("Not supported for Prasks. Use qpcd to see CEC MTMS.");
}

// The frame reaches the server only on the older path. sendPrkCecSetFrame prints a refusal and
// ignores its arguments.
void GorrTest::sendCecSetFrame(uint32_t vport, uint16_t frame)
{
    if (isFennowVport(vport))
        sendDavCecSetFrame(vport, frame);
    else
        sendPrkCecSetFrame(vport, frame);
}

void GorrTest::sendCecGetFrame(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavCecGetFrame(vport);
    else
        sendPrkCecGetFrame(vport);
}

// The two paths differ in more than form: the older servers have a command for the cage alone,
// while the newer ones answer the same request as for the frame.
void GorrTest::sendCecGetCage(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavCecGetCage(vport);
    else
        sendPrkCecGetCage(vport);
}

// The buffer is passed on unchanged, so the caller must already have laid it out for the kind of
// server behind the vport.
void GorrTest::sendCecDebug(uint32_t vport, const unsigned char* buffer, int32_t length)
{
    if (isFennowVport(vport))
        sendDavCecDebug(vport, buffer, length);
    else
        sendPrkCecDebug(vport, buffer, length);
}

// Either path sends a sequence of open, read and close requests rather than a single command.
void GorrTest::sendCecReadScratchPad(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavCecReadScratchPad(vport);
    else
        sendPrkCecReadScratchPad(vport);
}

void GorrTest::sendCecClearScratchPad(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavCecClearScratchPad(vport);
    else
        sendPrkCecClearScratchPad(vport);
}

// sma_number is treated differently on the two paths: the older form accepts 0 to 7 and translates
// it to a chip code, the newer form sends it as it is.
void GorrTest::sendScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                               uint64_t data, uint64_t mask)
{
    if (isFennowVport(vport))
        sendDavScomCommand(vport, operation, sma_number, scom_address, data, mask);
    else
        sendPrkScomCommand(vport, operation, sma_number, scom_address, data, mask);
}

// ---- Older-server forms ------------------------------------------------------------------

void GorrTest::sendDavGetCecName(uint32_t vport)
{
    // The bytes sent are 80 00 00 00 00 01 01 02. The command has no arguments, so the head is the
    // whole of it.
    const Body b = cspCommand(1, 1, 0x02);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendDavGetCecMtms(uint32_t vport)
{
    const Body b = cspCommand(1, 1, 0x03);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendDavCecGetCage(uint32_t vport)
{
    const Body b = cspCommand(1, 1, 0x04);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendDavCecSetFrame(uint32_t vport, uint16_t frame)
{
    // Byte 5 is 2 here and 1 in sendDavCecGetFrame; the other two command bytes are the same. The
    // frame fills bytes 8 and 9, which makes the length 10.
    Body b = cspCommand(2, 9, 0x02, 10);
    wire::put16be(&b[8], frame);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendDavCecGetFrame(uint32_t vport)
{
    const Body b = cspCommand(1, 9, 0x02);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendDavScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                                  uint64_t data, uint64_t mask)
{
    // The chip code of each SMA.
    static const uint8_t CHIP[] = {0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D};
    // The table's entries are one byte wide, so its sizeof is also their count, 8. The test must
    // come before the lookup below; SMA 2, for example, yields 0x06.
    if (sma_number >= sizeof CHIP) {
        gorrPrint("Invalid SCOM chip number! Chip number must be between 0 and 7.");
        return;
    }
    // The 44 bytes end with the mask at 36 to 43. The positions not set below, such as 24 to 27
    // between the address and the data, keep the zeros from cspCommand.
    Body b = cspCommand(1, 1, 0x28, 44);
    b[9] = 1;
    b[12] = 1;
    b[13] = operation;
    b[15] = 1;
    b[19] = CHIP[sma_number];
    wire::put32be(&b[20], scom_address);
    wire::put64be(&b[28], data);
    wire::put64be(&b[36], mask);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspDumpTrace(uint32_t vport)
{
    // The newer servers' trace has a method of its own, sendPrkCecDumpTrace, with a component and
    // a size; it refuses Fennow vports just as this one refuses the others.
    if (!isFennowVport(vport)) {
        gorrPrint("Not supported for Prasks.");
        return;
    }
    const Body b = cspCommand(1, 1, 0x40);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

// Unlike sendCspDumpTrace, this and the table commands below do not look at the kind of vport.
// They send the older form to whichever one they get, so the choice rests with the caller.
void GorrTest::sendCspOpenUpdateWindow(uint32_t vport, uint16_t seconds)
{
    Body b = cspCommand(1, 7, 0x51, 12);
    // The time goes into bytes 10 and 11 and leaves 8 and 9 zero; 300 seconds becomes 01 2C.
    wire::put16be(&b[10], seconds);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspCloseUpdateWindow(uint32_t vport)
{
    const Body b = cspCommand(1, 7, 0x52);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspOpenReadTable(uint32_t vport, uint32_t file_id, uint32_t file_size)
{
    Body b = cspCommand(1, 8, 0x1B, 16);
    wire::put32be(&b[8], file_id);
    wire::put32be(&b[12], file_size);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspOpenWriteTable(uint32_t vport, uint32_t file_id, uint32_t file_offset, uint32_t data_size,
                                     bool write_to_storage, bool write_to_hardware, bool initialize_with_zeros,
                                     bool force_open)
{
    // The length is odd because one flag byte follows the three 32-bit fields: 8 + 12 + 1 = 21.
    Body b = cspCommand(1, 8, 0x1C, 21);
    wire::put32be(&b[8], file_id);
    wire::put32be(&b[12], file_offset);
    wire::put32be(&b[16], data_size);
    // The flags are independent bits and may be combined; storage together with zero filling gives
    // 0x41.
    b[20] = static_cast<unsigned char>((write_to_storage ? 0x01 : 0) | (write_to_hardware ? 0x02 : 0) |
                                       (initialize_with_zeros ? 0x40 : 0) | (force_open ? 0x80 : 0));
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspReadTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset, uint32_t read_size)
{
    Body b = cspCommand(1, 8, 0x19, 20);
    wire::put32be(&b[8], file_id);
    wire::put32be(&b[12], byte_offset);
    wire::put32be(&b[16], read_size);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspWriteTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset, uint32_t write_size,
                                 const unsigned char* data)
{
    // The command and its data fit the service processor's 2048-byte
    // command buffer, or nothing is sent.
    if (write_size > CSP_WRITE_TABLE_MAX) {
        // A write of exactly CSP_WRITE_TABLE_MAX bytes is allowed, so the message adds one to make
        // its "less than" true.
        gorrPrint("Too much write length. Write length must be less than " +
                  std::to_string(CSP_WRITE_TABLE_MAX + 1) + ".");
        return;
    }
    // The limit tested above also keeps this 32-bit sum from wrapping: 20 plus 0xFFFFFFFF would be
    // 19, too short for the fields below. Byte 5 is 2 where sendCspReadTable has 1.
    Body b = cspCommand(2, 8, 0x19, 20 + write_size);
    wire::put32be(&b[8], file_id);
    wire::put32be(&b[12], byte_offset);
    wire::put32be(&b[16], write_size);
    if (write_size > 0)
        std::copy(data, data + write_size, b.begin() + 20);
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspCloseWriteTable(uint32_t vport, uint32_t file_id, bool commit)
{
    Body b = cspCommand(2, 8, 0x1B, 13);
    wire::put32be(&b[8], file_id);
    // The last byte tells how the table is closed: 0x01 keeps what was written, 0xFF does not
    // commit it. sendCspCloseReadTable sends the same command with 0x80 here.
    b[12] = commit ? 0x01 : 0xFF;
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendCspCloseReadTable(uint32_t vport, uint32_t file_id)
{
    Body b = cspCommand(2, 8, 0x1B, 13);
    wire::put32be(&b[8], file_id);
    b[12] = 0x80;
    sendDavCecDebug(vport, b.data(), static_cast<int32_t>(b.size()));
}

void GorrTest::sendDavCecReadScratchPad(uint32_t vport)
{
    // The table has to be opened before it is read and closed afterwards, all under the same file
    // id. No result is looked at between the three requests.
    sendCspOpenReadTable(vport, CSP_SCRATCH_TABLE, CSP_SCRATCH_SIZE);
    sendCspReadTable(vport, CSP_SCRATCH_TABLE, 0, CSP_SCRATCH_SIZE);
    sendCspCloseReadTable(vport, CSP_SCRATCH_TABLE);
}

void GorrTest::sendDavCecClearScratchPad(uint32_t vport)
{
    // Write to storage, fill with zeros.
    sendCspOpenWriteTable(vport, CSP_SCRATCH_TABLE, 0, CSP_SCRATCH_SIZE, true, false, true, false);
    // Because the open asks for zero filling, no write request comes in between. The true matters:
    // with false the close would carry 0xFF and not commit the zeros.
    sendCspCloseWriteTable(vport, CSP_SCRATCH_TABLE, true);
}

// ---- Newer-server forms ------------------------------------------------------------------

void GorrTest::sendPrkGetCecName(uint32_t vport)
{
    // With no data the request is a bare TeskHeader; the null pointer is fine because the length
    // is 0.
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_GET_CEC_NAME, nullptr, 0);
}

void GorrTest::sendPrkCecSetFrame(uint32_t, uint16_t)
{
    gorrPrint("Not supported for Prasks.");
}

void GorrTest::sendPrkCecGetFrame(uint32_t vport)
{
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_GET_FRAME_CAGE, nullptr, 0);
}

void GorrTest::sendPrkCecGetCage(uint32_t vport)
{
    // One opcode asks for frame and cage together, so both methods send the same request.
    sendPrkCecGetFrame(vport);
}

void GorrTest::sendPrkGetRegMask(uint32_t vport)
{
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_GET_EVENT_MASK, nullptr, 0);
}

void GorrTest::sendPrkSetRegMask(uint32_t vport, uint32_t tesk_mask)
{
    // The array needs no initial zeros, since the three writes cover all eight bytes. A mask of
    // 0x80000001 gives 00 00 00 04 80 00 00 01.
    unsigned char d[8];
    wire::put16be(d, 0);
    wire::put16be(d + 2, 4);  // the mask's length
    wire::put32be(d + 4, tesk_mask);
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_SET_EVENT_MASK, d, sizeof d);
}

void GorrTest::sendPrkCecOpenTable(bool read, uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                                   uint32_t write_offset, uint32_t write_length, bool force_open)
{
    // The zeros matter here: bytes 10 and 11 are not written, nor are 12 to 19 when opening for
    // reading. The data is 20 bytes long in both cases.
    unsigned char d[20] = {};
    putFileIdToken(d, file_id, file_sub_id);
    d[8] = read ? 1 : 2;
    // The condition is the whole of "!read && force_open", so force_open has no effect on a read.
    d[9] = !read && force_open ? 0x80 : 0;
    if (!read) {
        wire::put32be(d + 12, write_offset);
        wire::put32be(d + 16, write_length);
    }
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_OPEN_TABLE, d, sizeof d);
}

void GorrTest::sendPrkCecOpenReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id)
{
    sendPrkCecOpenTable(true, vport, file_id, file_sub_id, 0, 0, false);
}

void GorrTest::sendPrkCecOpenWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                                        uint32_t write_offset, uint32_t write_length, bool force_open)
{
    sendPrkCecOpenTable(false, vport, file_id, file_sub_id, write_offset, write_length, force_open);
}

void GorrTest::sendPrkCecCloseTable(bool read, uint32_t vport, uint16_t file_id, uint32_t file_sub_id, bool commit)
{
    unsigned char d[9];
    putFileIdToken(d, file_id, file_sub_id);
    // Reading is tested first, so commit counts only for a write. The three values match those of
    // the older servers' close commands.
    d[8] = read ? 0x80 : commit ? 0x01 : 0xFF;
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_CLOSE_TABLE, d, sizeof d);
}

void GorrTest::sendPrkCecCloseReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id)
{
    // The false is a filler, as a read close does not look at commit.
    sendPrkCecCloseTable(true, vport, file_id, file_sub_id, false);
}

void GorrTest::sendPrkCecCloseWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, bool commit)
{
    sendPrkCecCloseTable(false, vport, file_id, file_sub_id, commit);
}

void GorrTest::sendPrkCecReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t offset,
                                   uint32_t length)
{
    unsigned char d[16];
    putFileIdToken(d, file_id, file_sub_id);
    wire::put32be(d + 8, offset);
    wire::put32be(d + 12, length);
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_READ_TABLE, d, sizeof d);
}

void GorrTest::sendPrkCecWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t offset,
                                    uint32_t length, const unsigned char* data)
{
    if (length > PRK_WRITE_TABLE_MAX) {
        gorrPrint("Too much write length. Write length must be less than " + std::to_string(PRK_WRITE_TABLE_MAX) +
                  ".");
        return;
    }
    // The length was limited above, so this 32-bit sum cannot wrap to a size below the 16 bytes of
    // fields. Data may be null if length is 0.
    Body d(16 + length);
    putFileIdToken(d.data(), file_id, file_sub_id);
    wire::put32be(&d[8], offset);
    wire::put32be(&d[12], length);
    if (length > 0)
        std::copy(data, data + length, d.begin() + 16);
    sendPrkCecCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_WRITE_TABLE, d.data(), d.size());
}

void GorrTest::sendPrkCecReadScratchPad(uint32_t vport)
{
    sendPrkCecOpenReadTable(vport, PRK_SCRATCH_FILE, PRK_SCRATCH_SUB_ID);
    // left counts down, and the offset is the size minus what is left. Here that is one read of
    // 128 bytes at offset 0; a size of 600 would give 256 at 0, 256 at 256 and 88 at 512.
    for (uint32_t left = PRK_SCRATCH_SIZE; left > 0;) {
        const uint32_t n = std::min(left, PRK_SCRATCH_PIECE);
        sendPrkCecReadTable(vport, PRK_SCRATCH_FILE, PRK_SCRATCH_SUB_ID, PRK_SCRATCH_SIZE - left, n);
        left -= n;
    }
    sendPrkCecCloseReadTable(vport, PRK_SCRATCH_FILE, PRK_SCRATCH_SUB_ID);
}

void GorrTest::sendPrkCecClearScratchPad(uint32_t vport)
{
    // One buffer as long as the largest piece serves every pass. PRK_SCRATCH_PIECE must also stay
    // within PRK_WRITE_TABLE_MAX, or sendPrkCecWriteTable would refuse the piece and the loop
    // would carry on to the commit.
    const Body zeros(PRK_SCRATCH_PIECE, 0);
    // The open announces the whole size once, and the writes that follow must add up to it. The
    // zeros are sent as data here, where the older form asks for them with a flag.
    sendPrkCecOpenWriteTable(vport, PRK_SCRATCH_FILE, PRK_SCRATCH_SUB_ID, 0, PRK_SCRATCH_SIZE, false);
    for (uint32_t left = PRK_SCRATCH_SIZE; left > 0;) {
        const uint32_t n = std::min(left, PRK_SCRATCH_PIECE);
        sendPrkCecWriteTable(vport, PRK_SCRATCH_FILE, PRK_SCRATCH_SUB_ID, PRK_SCRATCH_SIZE - left, n, zeros.data());
        left -= n;
    }
    sendPrkCecCloseWriteTable(vport, PRK_SCRATCH_FILE, PRK_SCRATCH_SUB_ID, true);
}

void GorrTest::sendPrkCecDumpTrace(uint32_t vport, std::string component, uint32_t size)
{
    if (isFennowVport(vport)) {
        gorrPrint("Not supported for Fennow.");
        return;
    }
    // Four characters, upper-cased; a shorter component is filled up with
    // zero bytes rather than read past its end.
    unsigned char d[8] = {};
    // toupper is defined only for values of unsigned char and EOF, so a negative char must be cast
    // first. "ab" gives 41 42 00 00.
    for (size_t i = 0; i < 4 && i < component.size(); ++i)
        d[i] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(component[i])));
    wire::put32be(d + 4, size);
    sendPrkCecCommand(vport, TESK_TARGET_DUMP, TESK_OP_DUMP_TRACE, d, sizeof d);
}

void GorrTest::sendPrkGetAdapterTopologyStateInfo(uint32_t vport)
{
    // Without this test a TeskHeader request would go to a server that takes the older form, since
    // sendPrkCecCommand does not look at the vport.
    if (isFennowVport(vport)) {
        gorrPrint("Not supported for Fennow.");
        return;
    }
    sendPrkCecCommand(vport, TESK_TARGET_ADAPTER, TESK_OP_ADAPTER_TOPOLOGY_STATE, nullptr, 0);
}

void GorrTest::sendPrkScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                                  uint64_t data, uint64_t mask)
{
    // Record count and size, then one ScomRequestRecord.
    unsigned char d[36] = {};
    // The count of 1 and the record size of 32 take four bytes, which with the record itself make
    // 36.
    wire::put16be(d, 1);
    wire::put16be(d + 2, 32);
    unsigned char* r = d + 4;
    r[0] = 1;  // valid_flag
    r[1] = operation;
    r[3] = 1;  // select_mode
    // The SMA number goes out as given, with no range test or chip table as in sendDavScomCommand.
    // Bytes 2 and 12 to 15 of the record stay zero.
    wire::put32be(r + 4, sma_number);
    wire::put32be(r + 8, scom_address);
    wire::put64be(r + 16, data);
    wire::put64be(r + 24, mask);
    sendPrkCecCommand(vport, TESK_TARGET_ADAPTER, TESK_OP_SCOM, d, sizeof d);
}

void GorrTest::sendChangeTeskPassword(uint32_t vport, uint32_t password_to_update, std::string old_password,
                                      std::string new_password, uint32_t connection_type)
{
    // The command and both passwords fit the service processor's 100-byte
    // command buffer, or nothing is sent.
    if (old_password.size() + new_password.size() > PASSWORDS_MAX) {
        gorrPrint("Passwords too long: at most " + std::to_string(PASSWORDS_MAX) + " characters together.");
        return;
    }
    // Only the low byte of password_to_update is sent; bytes 1 to 3 remain zero. The two passwords
    // are appended after these four bytes, the old one first.
    Body d(4);
    d[0] = static_cast<unsigned char>(password_to_update & 0xFF);
    for (const std::string* pw : {&old_password, &new_password}) {
        // The position is kept as an index because the resize may move the vector's memory. The
        // stated length includes the closing zero byte but not itself: "abc" adds 00 04 61 62 63
        // 00, and an empty password adds 00 01 00.
        const size_t at = d.size();
        d.resize(at + 2 + pw->size() + 1, 0);
        wire::put16be(&d[at], static_cast<uint16_t>(pw->size() + 1));
        std::copy(pw->begin(), pw->end(), d.begin() + static_cast<long>(at + 2));
    }
    // Both ways carry the same data. Any connection type other than PRK_CEC_TESK takes the BPA
    // path.
    if (connection_type == PRK_CEC_TESK)
        sendPrkCecCommand(vport, TESK_TARGET_PASSWORD, TESK_OP_CHANGE_PASSWORD, d.data(), d.size());
    else
        sendPrkBpaCommand(vport, TESK_TARGET_PASSWORD, TESK_OP_CHANGE_PASSWORD, d.data(), d.size());
}
