// The bulk-power assembly (BPA) commands through the BPA pass-through
// transports: no-op, frame, MTMS, event mask, caller bytes and the switch
// JTAG command; the acknowledgement of DCA notices; and the request with a
// wrong begin-of-packet mark. The newer command bytes are the older ones
// with two bytes inserted after the second; integers inside them are
// big-endian.

#include "GorrTest.h"

#include "Clock.h"
#include "GorrOutput.h"
#include "WireCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const size_t MTMS_LENGTH = 15;

// The older command bytes in their newer form: two bytes inserted after the
// second, zero unless given.
Bytes newerForm(const Bytes& older, unsigned char first = 0, unsigned char second = 0)
{
    Bytes b(older.begin(), older.begin() + 2);
    b.push_back(first);
    b.push_back(second);
    b.insert(b.end(), older.begin() + 2, older.end());
    return b;
}

// "0" characters appended up to 15, then the first 15.
std::string mtms15(std::string mtms)
{
    if (mtms.size() < MTMS_LENGTH)
        mtms.append(MTMS_LENGTH - mtms.size(), '0');
    return mtms.substr(0, MTMS_LENGTH);
}

Bytes setMtmsCommand(const std::string& mtms)
{
    Bytes b = {0x32, 0x00, 0xFF, 0x01, 0x00};
    const std::string m = mtms15(mtms);
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

// The older JTAG record, jtag_cmd up to the address (a read) or the data (a
// write).
Bytes jtagCommand(bool write_request, uint8_t cage_number, uint8_t chip_mask, uint16_t jtag_address, uint32_t data)
{
    Bytes b(write_request ? 21 : 17, 0);
    b[0] = 0x71;                            // bpc_cmd
    b[2] = cage_number;                     // bpc_cageID
    b[5] = 2;                               // cmd_major
    b[6] = write_request ? 0x77 : 0x72;     // cmd_minor: 'w' or 'r'
    b[8] = chip_mask;                       // chip_select
    b[9] = write_request ? 3 : 1;           // word_count
    b[10] = 1;                              // reg_count
    wire::put16be(&b[15], jtag_address);
    if (write_request)
        wire::put32be(&b[17], data);
    return b;
}

int32_t count(const Bytes& b)
{
    return static_cast<int32_t>(b.size());
}

} // namespace

// ---- Dispatching operations --------------------------------------------------------------

void GorrTest::sendBpaNop(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavBpaNop(vport);
    else
        sendPrkBpaNop(vport);
}

void GorrTest::sendBpaGetFrame(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavBpaGetFrame(vport);
    else
        sendPrkBpaGetFrame(vport);
}

void GorrTest::sendBpaGetMtms(uint32_t vport)
{
    if (isFennowVport(vport))
        sendDavBpaGetMtms(vport);
    else
        sendPrkBpaGetMtms(vport);
}

void GorrTest::sendBpaSetMtms(uint32_t vport, std::string mtms)
{
    if (isFennowVport(vport))
        sendDavBpaSetMtms(vport, mtms);
    else
        sendPrkBpaSetMtms(vport, mtms);
}

void GorrTest::sendBpaDebug(uint32_t vport, const unsigned char* buffer, int32_t length)
{
    if (isFennowVport(vport))
        sendDavBpaDebug(vport, buffer, length);
    else
        sendPrkBpaDebug(vport, buffer, length);
}

void GorrTest::sendJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                               uint16_t jtag_address, uint32_t data)
{
    if (isFennowVport(vport))
        sendDavJtagCommand(vport, write_request, cage_number, chip_mask, jtag_address, data);
    else
        sendPrkJtagCommand(vport, write_request, cage_number, chip_mask, jtag_address, data);
}

void GorrTest::sendDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage)
{
    if (isFennowVport(vport))
        sendDavDcaAsyncAck(seq_high, seq_low, vport, cage);
    else
        sendPrkDcaAsyncAck(seq_high, seq_low, vport, cage);
}

// ---- Older-server forms ------------------------------------------------------------------

void GorrTest::sendDavBpaNop(uint32_t vport)
{
    const Bytes b = {0x0A, 0x00};
    sendDavBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendDavBpaGetFrame(uint32_t vport)
{
    const Bytes b = {0x64, 0x00};
    sendDavBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendDavBpaSetFrame(uint32_t vport, uint16_t frame)
{
    if (!isFennowVport(vport)) {
        gorrPrint("Not supported for Prasks.");
        return;
    }
    Bytes b = {0x63, 0x00, 0, 0};
    wire::put16be(&b[2], frame);
    sendDavBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendDavBpaGetMtms(uint32_t vport)
{
    const Bytes b = {0x31, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x0F};
    sendDavBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendDavBpaSetMtms(uint32_t vport, std::string mtms)
{
    const Bytes b = setMtmsCommand(mtms);
    sendDavBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendDavJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                                  uint16_t jtag_address, uint32_t data)
{
    const Bytes b = jtagCommand(write_request, cage_number, chip_mask, jtag_address, data);
    sendDavBpaDebug(vport, b.data(), count(b));
}

// ---- Newer-server forms ------------------------------------------------------------------

void GorrTest::sendPrkBpaNop(uint32_t vport)
{
    const Bytes b = newerForm({0x0A, 0x00});
    sendPrkBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendPrkBpaGetFrame(uint32_t vport)
{
    const Bytes b = newerForm({0x64, 0x00});
    sendPrkBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendPrkBpaSetFrame(uint32_t vport, uint16_t frame, uint8_t version)
{
    if (isFennowVport(vport)) {
        gorrPrint("Not supported for Fennow.");
        return;
    }
    Bytes older = {0x63, 0x00, 0, 0};
    wire::put16be(&older[2], frame);
    const Bytes b = newerForm(older, 0, version);
    sendPrkBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendPrkBpaGetMtms(uint32_t vport)
{
    const Bytes b = newerForm({0x31, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x0F});
    sendPrkBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendPrkBpaSetMtms(uint32_t vport, std::string mtms)
{
    const Bytes b = newerForm(setMtmsCommand(mtms));
    sendPrkBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendPrkJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                                  uint16_t jtag_address, uint32_t data)
{
    const Bytes b = newerForm(jtagCommand(write_request, cage_number, chip_mask, jtag_address, data));
    sendPrkBpaDebug(vport, b.data(), count(b));
}

void GorrTest::sendPrkGetBpaRegMask(uint32_t vport)
{
    sendPrkBpaCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_GET_EVENT_MASK, nullptr, 0);
}

void GorrTest::sendPrkSetBpaRegMask(uint32_t vport, uint32_t tesk_mask)
{
    unsigned char d[8];
    wire::put32be(d, 4);  // the mask's length
    wire::put32be(d + 4, tesk_mask);
    sendPrkBpaCommand(vport, TESK_TARGET_CONSOLE, TESK_OP_SET_EVENT_MASK, d, sizeof d);
}

// ---- DCA acknowledgements ----------------------------------------------------------------
// Written with plain writes, outside the send path: an acknowledgement is
// not a request, so it prints nothing and leaves out_timestamp, from which
// the trip time of the operator's last request is counted.

namespace {

const size_t DAV_ACK_SIZE = 17;
const size_t PRK_ACK_SIZE = 19;

void ackHeader(VoskHeader& h, uint8_t major, uint8_t minor, uint16_t length, uint32_t vport, uint8_t cage)
{
    h.bop = VOSK_BOP;
    h.major = major;
    h.minor = minor;
    h.length = length;
    h.vport = vport;
    h.cage_id = cage;
    h.internal_use = 0;
    std::memset(h.corr, 0, sizeof h.corr);
}

// The older acknowledgement record: 71 00 cage 00 00 02 41 00 00 01 00, a
// zero return code, the notice's sequence bytes.
void ackRecord(jtag_cmd& p, uint8_t seq_high, uint8_t seq_low, uint8_t cage)
{
    p.bpc_cmd = 0x71;
    p.bpc_seq = 0;
    p.bpc_cageID = cage;
    p.src_id = 0;
    p.seq_num = 0;
    p.cmd_major = 2;
    p.cmd_minor = 0x41;
    p.ring_select = 0;
    p.chip_select = 0;
    p.word_count = 1;
    p.reg_count = 0;
    std::memset(p.DCA_return_code, 0, sizeof p.DCA_return_code);
    p.data[0] = seq_high;
    p.data[1] = seq_low;
}

} // namespace

void GorrTest::sendDavDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage)
{
    ackHeader(dca_async_ack_header, VOSK_BPA_PASS_THROUGH, BPA_NO_DATA_REQUEST, DAV_ACK_SIZE, vport, cage);
    ackRecord(dca_async_ack_payload, seq_high, seq_low, cage);
    VoskHeader wire_header = dca_async_ack_header;
    hostToLittle_Header(&wire_header);
    writePlain(fd, &wire_header, sizeof wire_header);
    writePlain(fd, &dca_async_ack_payload, DAV_ACK_SIZE);
}

void GorrTest::sendPrkDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage)
{
    const uint16_t length = static_cast<uint16_t>(TESK_HEADER_SIZE + PRK_ACK_SIZE);
    ackHeader(dca_async_ack_header, VOSK_TESK_MAJOR, PRK_BPA_PASSTHROUGH_REQUEST, length, vport, 0);
    ackRecord(dca_async_ack_payload, seq_high, seq_low, cage);
    VoskHeader wire_header = dca_async_ack_header;
    hostToLittle_Header(&wire_header);
    unsigned char tesk[TESK_HEADER_SIZE];
    TeskHeader::request(TESK_TARGET_BPA, TESK_OP_BPA_COMMAND, PRK_ACK_SIZE).encode(tesk);
    const unsigned char* older = reinterpret_cast<const unsigned char*>(&dca_async_ack_payload);
    const Bytes record = newerForm(Bytes(older, older + DAV_ACK_SIZE));
    writePlain(fd, &wire_header, sizeof wire_header);
    writePlain(fd, tesk, sizeof tesk);
    writePlain(fd, record.data(), record.size());
}

void GorrTest::autoAckDcaAsyncs()
{
    auto_ack_dca = true;
}

// ---- Bad header -----------------------------------------------------------------------------

void GorrTest::sendBadBop()
{
    // A header's first four bytes whose mark is wrong in its last byte, and
    // nothing after them.
    static const unsigned char bad_bop[4] = {0xAB, 0xAB, 0xAB, 0xAC};
    out_timestamp = ufra::timeOfDay();
    writePlain(fd, bad_bop, sizeof bad_bop);
}
