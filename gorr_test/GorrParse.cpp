// The printing of received messages. Every message of the command
// connection is printed in full (header fields, the payload in hex and in
// characters), then decoded by the first row that matches it, then its
// trip time; a message is written to standard output in one piece. The
// vport-list connection's messages keep the list of older-model vports.
//
// Payloads come from the hardware server: no read goes past payload_len.

#include "GorrTest.h"

#include "GorrDump.h"
#include "GorrOutput.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

using gorrdump::Span;

namespace {

// A blank label, so that result lines keep the column of the header lines.
const char* const TABLE_PREFIX = "              : ";

// Clamps the received length to 0 up to the payload's capacity, so a negative length gives an
// empty span. The decoders below take their bounds from this span and not from payload_len.
Span payloadOf(const VoskMessage& m)
{
    const int n = std::max(0, std::min(m.payload_len, static_cast<int>(VOSK_PAYLOAD_CAPACITY)));
    return Span(m.payload, static_cast<size_t>(n));
}

// pad and digits together make eight columns, so that values of different widths end in the same
// place: six blanks with 2 digits, four with 4, none with 8.
void hexLine(std::string& out, const char* label, const char* pad, uint32_t v, int digits)
{
    out += label;
    out += pad;
    gorrdump::appendHex(out, v, digits);
    out.push_back('\n');
}

void printHeader(std::string& out, const VoskHeader& h)
{
    out += "DECODE HEADER : \n";
    hexLine(out, "HDR->BOP      : ", "", h.bop, 8);
    hexLine(out, "HDR->MAJOR    : ", "      ", h.major, 2);
    hexLine(out, "HDR->MINOR    : ", "      ", h.minor, 2);
    hexLine(out, "HDR->LENGTH   : ", "    ", h.length, 4);
    hexLine(out, "HDR->VPORT    : ", "", h.vport, 8);
    hexLine(out, "HDR->CAGE     : ", "      ", h.cage_id, 2);
    hexLine(out, "HDR->RESERVED : ", "      ", h.internal_use, 2);
    out += "HDR->CORR     : ";
    const Span corr(h.corr, VOSK_CORRELATOR_SIZE);
    // Goes through the correlator four bytes at a time, with a blank between the words but none
    // after the last.
    for (size_t w = 0; w < VOSK_CORRELATOR_SIZE / 4; ++w) {
        if (w > 0)
            out.push_back(' ');
        gorrdump::appendHex(out, corr.le32(w * 4), 8);
    }
    out.push_back('\n');
}

// The slot value of a cage-number text ("FRAME.SLOT"): the decimal number
// right after its first point, modulo 256; 255 without a point or for 0.
uint8_t slotValue(Span text)
{
    const unsigned char* p = text.data();
    const size_t n = text.size();
    size_t at = 0;
    while (at < n && p[at] != '.')
        ++at;
    // The 255 given here has no case in cageNumber and so comes out as 255 there too.
    if (at == n)
        return 255;
    unsigned value = 0;
    // Taking the remainder at each digit keeps the value small however long the number is, and
    // gives the same result as one remainder at the end. For "1.260" the value goes 2, 26, then
    // 260 % 256 = 4.
    for (++at; at < n && p[at] >= '0' && p[at] <= '9'; ++at)
        value = (value * 10 + static_cast<unsigned>(p[at] - '0')) % 256;
    return value == 0 ? 255 : static_cast<uint8_t>(value);
}

// A lookup, because the slots follow no single formula: the text "1.5" gives slot 5 and so cage 3,
// and slot 18 gives cage 0. A slot that is not listed gives 255.
uint8_t cageNumber(uint8_t slot)
{
    switch (slot) {
    case 1: return 1;
    case 2: return 2;
    case 5: return 3;
    case 6: return 4;
    case 9: return 5;
    case 10: return 6;
    case 13: return 7;
    case 14: return 8;
    case 19: return 9;
    case 20: return 10;
    case 23: return 11;
    case 24: return 12;
    case 27: return 13;
    case 28: return 14;
    case 31: return 15;
    case 32: return 16;
    case 18: return 0;
    default: return 255;
    }
}

const size_t CSP_CAGE_TEXT = 8;
const size_t CSP_SCOM_RECORD = 44;
// Adapter i has eight bytes from 20 + 8 * i, so the last one, i = 7, takes bytes 76 to 83 and a
// full table needs a payload of 84 bytes.
const size_t SCRATCHPAD_FIRST = 20;
const int SCRATCHPAD_ADAPTERS = 8;

// Reads byte 4 without a check of its own, so the caller must know it is there; decodeCsp has made
// sure of eight bytes by then.
void rcLine(std::string& out, const char* what, Span p)
{
    out += TABLE_PREFIX;
    out += what;
    out += p.u8(4) == 0 ? " - GOOD RC\n" : " - BAD RC\n";
}

// "ADAPTER i     : " and its fields, each inside the payload; false at the
// first that is not.
bool scratchPadLine(std::string& out, Span p, int i)
{
    const size_t at = SCRATCHPAD_FIRST + 8 * static_cast<size_t>(i);
    // Tested before the label is written, so an adapter with nothing to show gets the truncation
    // line alone.
    if (!p.has(at, 2)) {
        out += gorrdump::TRUNCATED_LINE;
        return false;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "ADAPTER %d     : ", i);
    out += buf;
    struct Field {
        size_t off, size;
        bool hex;
    };
    // Offsets are relative to the adapter's record. The sizes must stay 1 or 2, as the read below
    // knows only these two, and the order is that of the column titles.
    const Field fields[] = {{0, 2, false}, {2, 2, false}, {4, 1, false}, {5, 1, false}, {6, 2, true}};
    for (const Field& f : fields) {
        // A record cut in the middle keeps the fields already printed. With 25 payload bytes,
        // adapter 0 shows its first three fields, then fails on the one-byte field at offset 25.
        if (!p.has(at + f.off, f.size)) {
            out += "\n";
            out += gorrdump::TRUNCATED_LINE;
            return false;
        }
        const unsigned v = f.size == 2 ? p.le16(at + f.off) : p.u8(at + f.off);
        std::snprintf(buf, sizeof buf, f.hex ? "%04x " : "%4u ", v);
        out += buf;
    }
    out += "\n";
    return true;
}

void scratchPad(std::string& out, Span p)
{
    out += "GORR SCRATCHPAD: SCN  EPID  NET VAL? UNUSED\n";
    // Stops at the first incomplete adapter, since the later ones lie still further past the end.
    for (int i = 0; i < SCRATCHPAD_ADAPTERS; ++i)
        if (!scratchPadLine(out, p, i))
            return;
}

// Bytes 5 to 7 together choose the decoder, and no one of them is enough: 0x19 in byte 7 is a read
// when byte 5 is 1 and a write when it is 2. A payload under eight bytes, or a combination not
// listed, adds nothing to the output.
void decodeCsp(std::string& out, Span p)
{
    if (!p.has(5, 3))
        return;
    const uint8_t b5 = p.u8(5), b6 = p.u8(6), b7 = p.u8(7);
    if (b5 == 1 && b6 == 1 && b7 == 0x28) {
        // Both sizes become int before the subtraction, so a payload of 40 bytes passes -4 and not
        // a huge unsigned number.
        gorrdump::davScom(out, p.from(CSP_SCOM_RECORD), static_cast<int>(p.size()) - static_cast<int>(CSP_SCOM_RECORD));
    } else if (b5 == 1 && b6 == 1 && b7 == 0x04) {
        const Span rest = p.from(CSP_CAGE_TEXT);
        const uint8_t cage = cageNumber(slotValue(rest.first(rest.textLength(0))));
        out += "CAGE NUMBER   :       ";
        gorrdump::bytes(out, &cage, 1);
    } else if (b5 == 1 && b6 == 8 && b7 == 0x1B) {
        rcLine(out, "CSP OPEN READ TABLE", p);
    } else if (b5 == 1 && b6 == 8 && b7 == 0x1C) {
        rcLine(out, "CSP OPEN WRITE TABLE", p);
    } else if (b5 == 1 && b6 == 8 && b7 == 0x19) {
        rcLine(out, "CSP READ TABLE", p);
        // The result line is printed for any table read, but only an answer with 7 in byte 11 is
        // laid out as a scratchpad.
        if (p.has(11, 1) && p.u8(11) == 7)
            scratchPad(out, p);
    } else if (b5 == 2 && b6 == 8 && b7 == 0x19) {
        rcLine(out, "CSP WRITE TABLE", p);
    } else if (b5 == 2 && b6 == 8 && b7 == 0x1B) {
        // The close answer needs byte 12, which the check at the top does not cover, to tell read,
        // commit and discard apart. An action outside these three still prints its result, with no
        // name before it.
        if (!p.has(12, 1)) {
            out += gorrdump::TRUNCATED_LINE;
            return;
        }
        const uint8_t action = p.u8(12);
        rcLine(out, action == 0x80 ? "CSP CLOSE READ TABLE"
                    : action == 0x01 ? "CSP CLOSE WRITE TABLE COMMIT"
                    : action == 0xFF ? "CSP CLOSE WRITE TABLE DISCARD"
                                     : "",
               p);
    }
}

// The same test serves two callers: a BPA answer is tested from the start of its payload, a Prasks
// BPA answer from behind its TeskHeader. Six bytes must be there before any is read.
bool isJtagAnswer(Span d)
{
    return d.has(4, 2) && d.u8(4) == 2 && (d.u8(5) == 'r' || d.u8(5) == 'w');
}

// The TeskHeader of a pass-through answer, when all of it is there and its
// status is 0; a status that is not 0 prints its line, beginning bad.
bool goodTeskAnswer(std::string& out, Span p, const char* bad, TeskHeader& th)
{
    // An incomplete header ends the decoding without a line of its own; the raw payload has been
    // printed by then.
    if (!TeskHeader::decode(p.data(), p.size(), th))
        return false;
    if (th.status == 0)
        return true;
    out += bad;
    gorrdump::appendHex(out, th.status, 4);
    out.push_back('\n');
    return false;
}

// The target and the opcode are matched as a pair, and a pair not listed adds nothing. The header
// is checked first, so the data behind it is looked at only when the status is 0.
void decodeTesk(std::string& out, Span p)
{
    TeskHeader th;
    if (!goodTeskAnswer(out, p, "Bad CEC-TESK response=0x", th))
        return;
    const Span data = p.from(TESK_HEADER_SIZE);
    if (th.target == TESK_TARGET_ADAPTER && th.opcode == TESK_OP_SCOM) {
        gorrdump::prkScom(out, data);
    } else if (th.target == TESK_TARGET_CONSOLE && th.opcode == TESK_OP_GET_FRAME_CAGE) {
        if (!data.has(0, 2)) {
            out += gorrdump::TRUNCATED_LINE;
            return;
        }
        out += "FRAME NUMBER   :       ";
        gorrdump::bytes(out, data.data(), 2);
        // Checked apart from the frame number, so that an answer ending after two bytes still
        // shows the frame.
        if (!data.has(2, 1)) {
            out += gorrdump::TRUNCATED_LINE;
            return;
        }
        out += "CAGE ID   :       ";
        gorrdump::bytes(out, data.data() + 2, 1);
    } else if (th.target == TESK_TARGET_ADAPTER && th.opcode == TESK_OP_ADAPTER_TOPOLOGY_STATE) {
        gorrdump::topology(out, data);
    }
}

void decodePrkBpa(std::string& out, Span p)
{
    TeskHeader th;
    if (!goodTeskAnswer(out, p, "Bad BPA-TESK response=0x", th))
        return;
    const Span data = p.from(TESK_HEADER_SIZE);
    if (isJtagAnswer(data))
        gorrdump::jtag(out, data);
}

void labelledWords(std::string& out, const char* label, Span p)
{
    out += label;
    gorrdump::wordList(out, p);
}

// The minors listed here carry a payload that is printed as a plain list of words; another list
// response needs its case added to be labelled.
bool isVportListResponse(uint8_t minor)
{
    switch (minor) {
    case QUERY_BPAS_RESPONSE:
    case QUERY_CSPS_RESPONSE:
    case QUERY_GLOBAL_CSPS_RESPONSE:
    case QUERY_GLOBAL_BPAS_RESPONSE:
    case QUERY_TESKS_RESPONSE:
    case QUERY_REMOTE_CSPS_RESPONSE:
    case QUERY_REMOTE_BPAS_RESPONSE:
    case QUERY_PRK_BPAS_RESPONSE:
        return true;
    default:
        return false;
    }
}

const char* dcaTypeName(uint8_t type)
{
    switch (type) {
    case 'A': return "SWITCH CHIP ATTENTION";
    case 'L': return "SWITCH LINK UP";
    case 'M': return "MASTER DCA ACTIVATED";
    case 'P': return "POWER ON COMPLETE";
    case 'R': return "RISER CARD PLUG/UNPLUG";
    default: return "UNKNOWN ASYNC TYPE";
    }
}

// A DCA notice's fields: where they stand in the older form (the whole
// payload) and in the newer (behind a service processor's header).
struct DcaLayout {
    size_t command, type, cage, seq_high, seq_low, data;
};
const DcaLayout DCA_OLDER = {0, 2, 3, 6, 7, 16};
// Not the older layout moved by one distance: the command stands 27 bytes further on, the other
// fields 28. Each offset therefore has to be given.
const DcaLayout DCA_NEWER = {27, 30, 31, 34, 35, 44};
const uint8_t DCA_NOTICE_COMMAND = 0x7A;
// Where the newer form keeps the count of bytes at its end that are not part of the data.
const size_t TESK_PAD_LENGTH = 15;

} // namespace

void GorrTest::decodeDcaNotice(std::string& out, const VoskMessage& m)
{
    const Span p = payloadOf(m);
    const bool newer = m.voskGetHdrPtr()->minor == PRK_BPA_ASYNC;
    const DcaLayout& at = newer ? DCA_NEWER : DCA_OLDER;
    // The data's length may not be negative: with it every field is there.
    size_t tail = 0;
    if (newer) {
        if (!p.has(TESK_PAD_LENGTH, 1))
            return;
        tail = p.u8(TESK_PAD_LENGTH);
    }
    // The data offset is the largest in both layouts, so this one size test covers every field
    // read below, and it must come before the command byte is read. In the newer form with 60
    // bytes and a count of 2, at least 46 are needed, and 60 - 44 - 2 = 14 bytes are printed as
    // data.
    if (p.size() < at.data + tail || p.u8(at.command) != DCA_NOTICE_COMMAND)
        return;
    const uint8_t seq_high = p.u8(at.seq_high), seq_low = p.u8(at.seq_low), cage = p.u8(at.cage);
    out += "DCA ASYNC     : ";
    out += dcaTypeName(p.u8(at.type));
    out += "\nASYNC PAYLOAD : ";
    gorrdump::bytes(out, p.from(at.data).first(p.size() - at.data - tail));
    if (!auto_ack_dca)
        return;
    // What is printed so far goes out before anything the acknowledgement
    // may print.
    gorrWrite(out);
    // The caller goes on appending to the same string and writes it at the end, so text left in it
    // would be printed twice.
    out.clear();
    sendDcaAsyncAck(seq_high, seq_low, m.voskGetHdrPtr()->vport, cage);
}

// The major picks the group and the minor the decoder. A message that matches nothing adds no
// line, so it shows only its header, payload and trip time.
void GorrTest::decodeReply(std::string& out, const VoskMessage& m)
{
    const VoskHeader& h = *m.voskGetHdrPtr();
    const Span p = payloadOf(m);
    switch (h.major) {
    case VOSK_QUERY:
        if (isVportListResponse(h.minor))
            labelledWords(out, "VPORT LIST    : ", p);
        else if (h.minor == QUERY_IB_RESPONSE)
            labelledWords(out, "IP ADDRESS    : ", p);
        else if (h.minor == QUERY_GLOBAL_IPS_RESPONSE)
            labelledWords(out, "IP LIST       : ", p);
        break;
    case VOSK_CSP_PASS_THROUGH:
        if (h.minor == CSP_RESPONSE)
            decodeCsp(out, p);
        break;
    case VOSK_TESK_MAJOR:
        if (h.minor == TESK_PASSTHROUGH_RESPONSE)
            decodeTesk(out, p);
        else if (h.minor == PRK_BPA_PASSTHROUGH_RESPONSE)
            decodePrkBpa(out, p);
        break;
    case VOSK_BPA_PASS_THROUGH:
        // The minor alone does not make it a jtag answer, so the payload's form is tested as well.
        if (h.minor == BPA_DATA_RESPONSE && isJtagAnswer(p))
            gorrdump::jtag(out, p);
        break;
    case VOSK_ASYNC:
        if (h.minor == BPA_ASYNC || h.minor == PRK_BPA_ASYNC)
            decodeDcaNotice(out, m);
        break;
    case VOSK_IB_MAJOR:
        if (h.minor == IB_ADD_SWITCH_RESPONSE || h.minor == IB_RM_SWITCH_RESPONSE)
            labelledWords(out, "IP Address  : ", p);
        break;
    default:
        break;
    }
}

// Handles one message per call, the oldest, and does nothing on an empty queue. decodeReply may
// already have written and emptied the text when it acknowledges a notice, so the last write can
// hold just the rest.
void GorrTest::parseResponse()
{
    if (in_queue.empty())
        return;
    const VoskMessage& m = in_queue.front();
    const Span p = payloadOf(m);
    std::string out;
    out.reserve(512 + p.size() * 6);
    printHeader(out, *m.voskGetHdrPtr());
    out += "PAYLOAD HEX   : ";
    gorrdump::payloadHex(out, p);
    out += "PAYLOAD ASCII : ";
    gorrdump::payloadAscii(out, p);
    decodeReply(out, m);
    // Seconds and microseconds are subtracted apart and then added, so a negative microsecond part
    // comes out right: sent at 9.999900 and received at 10.000100 gives 1000000 + (100 - 999900) =
    // 200.
    const long long usec = static_cast<long long>(in_timestamp.tv_sec - out_timestamp.tv_sec) * 1000000LL +
                           (static_cast<long long>(in_timestamp.tv_usec) - out_timestamp.tv_usec);
    out += "TRIP TIME     : " + std::to_string(usec) + " usec\n\n\n";
    gorrWrite(out);
    // Must stay last, because m refers to the message at the front of the queue.
    recycleOldest();
}

// A full list answer replaces the stored vports, up and down notices then adjust them one at a
// time, and a failure leaves them as they were. Other messages are dropped without a line.
void GorrTest::parseResponseForVportList()
{
    if (in_queue.empty())
        return;
    const VoskMessage& m = in_queue.front();
    const VoskHeader& h = *m.voskGetHdrPtr();
    const Span p = payloadOf(m);
    if (h.major == VOSK_QUERY && (h.minor == QUERY_GLOBAL_BPAS_RESPONSE || h.minor == QUERY_GLOBAL_CSPS_RESPONSE)) {
        vport_list_fennow.clear();
        // Takes whole four-byte words only: a payload of 10 bytes gives two vports and its last
        // two bytes are passed over.
        for (size_t at = 0; p.has(at, 4); at += 4)
            vport_list_fennow.push_back(p.le32(at));
    } else if (h.major == VOSK_QUERY &&
               (h.minor == QUERY_GLOBAL_BPAS_FAILURE || h.minor == QUERY_GLOBAL_CSPS_FAILURE)) {
        gorrPrint("Query Fennow Vports request failed.");
    } else if (h.major == VOSK_REGISTER && h.minor == REG_MASK_FAILURE) {
        gorrPrint("Register Mask request failed.");
    } else if (h.major == VOSK_ASYNC && (h.minor == BPA_UP_ASYNC || h.minor == CSP_UP_ASYNC)) {
        vport_list_fennow.push_back(h.vport);
    } else if (h.major == VOSK_ASYNC && (h.minor == BPA_DOWN_ASYNC || h.minor == CSP_DOWN_ASYNC)) {
        vport_list_fennow.remove(h.vport);
    }
    recycleOldest();
}

// ---- The dumps on standard output ----------------------------------------------------------

namespace {

void print(const std::string& text)
{
    gorrWrite(text);
}

} // namespace

// A negative count is treated as 0, because the cast to size_t would turn it into a huge length.
void GorrTest::dumpBytes(const unsigned char* bytes, int count)
{
    std::string out;
    gorrdump::bytes(out, bytes, count < 0 ? 0 : static_cast<size_t>(count));
    print(out);
}

// Prints what was decoded even when the record is cut short; the result tells the caller whether
// it was whole. The other dumps that return bool work the same way.
bool GorrTest::dumpScomDataRecord(const unsigned char* bytes, size_t available, const std::string& title)
{
    std::string out;
    const bool whole = gorrdump::scomRecord(out, Span(bytes, available), title.c_str());
    print(out);
    return whole;
}

bool GorrTest::dumpDavScomData(const unsigned char* bytes, size_t available, int length)
{
    std::string out;
    const bool whole = gorrdump::davScom(out, Span(bytes, available), length);
    print(out);
    return whole;
}

bool GorrTest::dumpPrkScomData(const unsigned char* bytes, size_t available)
{
    std::string out;
    const bool whole = gorrdump::prkScom(out, Span(bytes, available));
    print(out);
    return whole;
}

bool GorrTest::dumpAdapterTopologyStateInfo(const unsigned char* bytes, size_t available)
{
    std::string out;
    const bool whole = gorrdump::topology(out, Span(bytes, available));
    print(out);
    return whole;
}

// Returns the record's size when it is complete and 0 when it is not, so a caller stepping through
// records must stop at 0 or it would stay in place.
uint16_t GorrTest::dumpAdapterTopologyStateInfoRecord(const unsigned char* bytes, size_t available)
{
    std::string out;
    const gorrdump::TopologyRecord r = gorrdump::topologyRecord(out, Span(bytes, available));
    print(out);
    return r.complete ? r.size : 0;
}

bool GorrTest::dumpJtagData(const unsigned char* bytes, size_t available)
{
    std::string out;
    const bool whole = gorrdump::jtag(out, Span(bytes, available));
    print(out);
    return whole;
}
