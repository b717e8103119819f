// The hardware-server message object: construction and copying, the
// correlator and header access, and the bookkeeping of one exchange.

#include "PoldMsg.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Scribo.h"
#include "WireCodec.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const POLD_FILE = "PoldMsg";
const char* const POLD_REV = "1.1";

// Byte positions in the 30-byte header, used by the getters. setHeaderFields does not use them: it
// reaches the same positions by the order and width of its appends, so a change of layout must be
// made in both places. The correlator starts at 14, which puts its sequence at 14, its device id
// at 18 and its last 8 bytes at 22 to 29.
const size_t OFF_MAJOR = 4;
const size_t OFF_MINOR = 5;
const size_t OFF_LENGTH = 6;
const size_t OFF_VPORT = 8;
const size_t OFF_CORR_SEQ = 14;
const size_t OFF_CORR_DEV = 18;
const size_t OFF_CORR_REST = 22;

// Unsigned view of the string, so bytes of 0x80 and above do not turn negative when read. It
// checks no length and holds only until the string is changed.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

std::atomic<uint32_t> PoldMsg::my_seq{1};

// ---- Reporting ---------------------------------------------------------------

PoldMsg::Report::Report(Scribo& c, const std::string& a, const char* f)
    : client(&c), tr(nullptr), appl(a), func(f)
{
}

// Exactly one of client and tr is set, and say() chooses its output by tr. The application name is
// copied, but func is kept as a bare pointer and must outlive the Report.
PoldMsg::Report::Report(NmTrace& t, const std::string& a, const char* f)
    : client(nullptr), tr(&t), appl(a), func(f)
{
}

// Formats the text once, then passes it on through "%s", so a percent sign in the finished text is
// not read as a format again. Text beyond 511 characters is cut off. With an NmTrace, level and
// data are ignored.
void PoldMsg::Report::say(unsigned int level, int line, const std::string* data, const char* fmt,
                          ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (tr != nullptr) {
        tr->trace(appl.c_str(), func, POLD_FILE, line, POLD_REV, "%s", text);
        return;
    }
    // No data and an empty string come out alike: length 0 and a null pointer.
    const unsigned int len = data != nullptr ? static_cast<unsigned int>(data->size()) : 0;
    client->Trace(level, 1, "", loc_id_t{0, 0}, 0, appl.c_str(), POLD_FILE, POLD_REV,
                  static_cast<unsigned int>(line), "localhost", 0, ufra::timeOfDay(), 0, len,
                  len != 0 ? data->data() : nullptr, "%s", text);
}

// ---- Construction, copying, clearing -------------------------------------------

PoldMsg::PoldMsg()
    : already_len_read(0), already_len_write(0), print_nm(DEFAULT_PRINT_NAME),
      msg_state(MSG_STATE_EMPTY), msg_direction(MSG_DIRECT_NEW), send_time(0),
      send_timeout(DEFAULT_SEND_TIMEOUT)
{
}

PoldMsg::PoldMsg(const std::string& hdr, const std::string& pyld)
    : already_len_read(0), already_len_write(0),
      msg_state(hdr.size() >= VOSK_HEADER_SIZE ? MSG_STATE_FULL : MSG_STATE_EMPTY),
      msg_direction(MSG_DIRECT_NEW), send_time(0), send_timeout(DEFAULT_SEND_TIMEOUT),
      header(hdr), payload(pyld)
{
}

PoldMsg::PoldMsg(const std::string& packet)
    : already_len_read(0), already_len_write(0), msg_state(MSG_STATE_EMPTY),
      msg_direction(MSG_DIRECT_NEW), send_time(0), send_timeout(DEFAULT_SEND_TIMEOUT)
{
    // A packet of 42 bytes becomes a 30-byte header and a 12-byte payload. The header's length
    // field is not compared with those 12 bytes. A packet under 30 bytes is dropped whole, leaving
    // both strings empty.
    if (packet.size() >= VOSK_HEADER_SIZE) {
        header = packet.substr(0, VOSK_HEADER_SIZE);
        payload = packet.substr(VOSK_HEADER_SIZE);
        msg_state = MSG_STATE_FULL;
    }
}

// The state is worked out from the header size rather than taken from the source, because the
// query builders fill the header without touching the state.
PoldMsg::PoldMsg(const PoldMsg& o)
    : already_len_read(0), already_len_write(0), print_nm(o.print_nm),
      msg_state(o.header.size() == VOSK_HEADER_SIZE ? MSG_STATE_FULL : MSG_STATE_EMPTY),
      msg_direction(o.msg_direction), send_time(o.send_time), send_timeout(o.send_timeout),
      header(o.header), payload(o.payload)
{
}

// Unlike the copy constructor, this takes over the state and both progress counters as they stand.
PoldMsg& PoldMsg::operator=(const PoldMsg& o)
{
    if (this != &o) {
        already_len_read = o.already_len_read;
        already_len_write = o.already_len_write;
        print_nm = o.print_nm;
        msg_state = o.msg_state;
        msg_direction = o.msg_direction;
        send_time = o.send_time;
        send_timeout = o.send_timeout;
        header = o.header;
        payload = o.payload;
    }
    return *this;
}

PoldMsg::~PoldMsg() { clear(); }

void PoldMsg::clear()
{
    header.clear();
    payload.clear();
    print_nm = DEFAULT_PRINT_NAME;
    msg_state = MSG_STATE_EMPTY;
    already_len_read = 0;
    msg_direction = MSG_DIRECT_NEW;
    send_time = 0;
    send_timeout = DEFAULT_SEND_TIMEOUT;
}

// ---- Correlator ------------------------------------------------------------------

std::string PoldMsg::makeCorrelator(bool seq_from_counter, int seq, int dev_id, const void* rest,
                                    size_t rest_len)
{
    // One atomic step per correlator: two threads never share a sequence.
    const uint32_t taken = my_seq.fetch_add(1, std::memory_order_relaxed);
    // The counter has already moved on at this point, even when the caller supplies seq, so
    // sequences taken from it can have gaps.
    if (seq_from_counter)
        seq = static_cast<int>(taken);
    std::string c;
    c.reserve(VOSK_CORRELATOR_SIZE);
    wire::appendI32le(c, seq);
    wire::appendI32le(c, dev_id);
    c.append(static_cast<const char*>(rest), rest_len);
    // Pads to 16 bytes: a DRC index gives 4 + 4 + 4 = 12 bytes and four zeros follow.
    c.resize(VOSK_CORRELATOR_SIZE, '\0');
    return c;
}

// The type of the third argument alone selects the overload and so the wire layout; a plain int
// there is ambiguous and does not compile. Sequence 5, device 2 and index 0x10000001 give 05 00 00
// 00 02 00 00 00 01 00 00 10 and four zero bytes.
std::string PoldMsg::createCorrelator(int seq, int dev_id, uint32_t DRCindex)
{
    unsigned char b[4];
    wire::put32le(b, DRCindex);
    return makeCorrelator(false, seq, dev_id, b, sizeof b);
}

std::string PoldMsg::createCorrelator(int seq, int dev_id, uint64_t guid)
{
    unsigned char b[8];
    wire::put64le(b, guid);
    return makeCorrelator(false, seq, dev_id, b, sizeof b);
}

std::string PoldMsg::createCorrelator(int seq, int dev_id, uint16_t lparId)
{
    unsigned char b[2];
    wire::put16le(b, lparId);
    return makeCorrelator(false, seq, dev_id, b, sizeof b);
}

// ---- Header access -------------------------------------------------------------------

void PoldMsg::setHeaderFields(unsigned char major, unsigned char minor, uint32_t vport,
                              uint16_t u, const std::string& corr)
{
    header.clear();
    header.reserve(VOSK_HEADER_SIZE);
    wire::append32le(header, VOSK_BOP);
    header.push_back(static_cast<char>(major));
    header.push_back(static_cast<char>(minor));
    // Taken from the payload as it is now, so a payload changed later needs a new header. The
    // field has 16 bits and can describe at most 65535 bytes.
    wire::append16le(header, static_cast<uint16_t>(payload.size()));
    wire::append32le(header, vport);
    wire::append16le(header, u);
    // At most 16 bytes of corr are used; the resize below fills up a shorter one with zeros, so
    // the header always ends at 30 bytes.
    header.append(corr, 0, VOSK_CORRELATOR_SIZE);
    header.resize(VOSK_HEADER_SIZE, '\0');
}

uint32_t PoldMsg::headerU32(size_t off) const { return wire::get32leAt(header, off); }

std::string PoldMsg::getCorrelator() const
{
    if (header.size() < VOSK_HEADER_SIZE)
        return std::string();
    return header.substr(VOSK_CORRELATOR_OFFSET, VOSK_CORRELATOR_SIZE);
}

// A stored sequence of 0xFFFFFFFF also reads as -1, so the result alone does not prove a short
// header.
int PoldMsg::getCorrelatorSeq() const
{
    if (header.size() < VOSK_HEADER_SIZE)
        return -1;
    return static_cast<int>(headerU32(OFF_CORR_SEQ));
}

int PoldMsg::getCorrelatorDevId() const
{
    if (header.size() < VOSK_HEADER_SIZE)
        return -1;
    return static_cast<int>(headerU32(OFF_CORR_DEV));
}

// Nothing in the header tells which form the last 8 bytes have; the caller must know what was
// sent. A correlator built from GUID 0x1122334455667788 would read here as 0x55667788, and as LPAR
// id 0x7788.
int PoldMsg::getCorrelatorDRCindex() const
{
    if (header.size() < VOSK_HEADER_SIZE) {
        std::printf("\nERROR!! ERROR!! ERROR!!\n");
        return -1;
    }
    return static_cast<int>(headerU32(OFF_CORR_REST));
}

int64_t PoldMsg::getCorrelatorNodeGuid() const
{
    if (header.size() < VOSK_HEADER_SIZE) {
        std::printf("\nERROR!! ERROR!! ERROR!!\n");
        return -1;
    }
    // This read has no bounds check of its own and relies on the size test above: 22 + 8 is
    // exactly 30.
    const uint64_t guid = wire::get64le(bytes(header) + OFF_CORR_REST);
    std::printf("PoldMsg::getCorrelatorNodeGuid: GUID = 0x%016" PRIx64 "\n", guid);
    return static_cast<int64_t>(guid);
}

int16_t PoldMsg::getCorrelatorLparId() const
{
    if (header.size() < VOSK_HEADER_SIZE) {
        std::printf("\nERROR!! ERROR!! ERROR!!\n");
        return -1;
    }
    const uint16_t id = wire::get16le(bytes(header) + OFF_CORR_REST);
    std::printf("PoldMsg::getCorrelatorLparId: lparId = 0x%04x\n", static_cast<unsigned int>(id));
    // Ids from 0x8000 up come back negative; 0xFFFF equals the failure value -1.
    return static_cast<int16_t>(id);
}

unsigned char PoldMsg::getMajor() const
{
    return header.size() < VOSK_HEADER_SIZE ? 0 : bytes(header)[OFF_MAJOR];
}

unsigned char PoldMsg::getMinor() const
{
    return header.size() < VOSK_HEADER_SIZE ? 0 : bytes(header)[OFF_MINOR];
}

uint32_t PoldMsg::getVport() const
{
    return header.size() < VOSK_HEADER_SIZE ? 0 : headerU32(OFF_VPORT);
}

// What the header announces, which need not equal the size of the payload held.
uint32_t PoldMsg::getPayloadBytes() const
{
    return header.size() < VOSK_HEADER_SIZE ? 0 : wire::get16le(bytes(header) + OFF_LENGTH);
}

std::string PoldMsg::getPacket() const { return header + payload; }

// ---- Exchange bookkeeping --------------------------------------------------------------

void PoldMsg::msgSend()
{
    msg_direction = MSG_DIRECT_KELM_TO_TESK_SEND;
    send_time = 0;
}

// Starts the reply clock, in whole seconds; isMsgTimedOut measures from here.
void PoldMsg::msgSent()
{
    msg_direction = MSG_DIRECT_KELM_TO_TESK_SENT;
    send_time = ufra::timeOfDay().tv_sec;
}

// Leaving the SENT direction ends the wait, so the message can no longer time out.
void PoldMsg::msgReceived()
{
    msg_direction = MSG_DIRECT_TESK_TO_KELM_REPLIED;
    send_time = 0;
}

bool PoldMsg::isMsgToSend() const { return msg_direction == MSG_DIRECT_KELM_TO_TESK_SEND; }

bool PoldMsg::isMsgReplied() const { return msg_direction == MSG_DIRECT_TESK_TO_KELM_REPLIED; }

bool PoldMsg::isMsgTimedOut() const
{
    if (msg_direction != MSG_DIRECT_KELM_TO_TESK_SENT)
        return false;
    const long long now = static_cast<long long>(ufra::timeOfDay().tv_sec);
    // Absolute: a clock set back does not make the age negative.
    const long long diff = std::llabs(now - static_cast<long long>(send_time));
    // The limit itself still counts as in time: with the default of 360, an age of 360 s passes
    // and 361 s is a time-out. The direction is left unchanged, so later calls report and print
    // the time-out again while the age stays over the limit.
    if (diff <= static_cast<long long>(send_timeout))
        return false;
    std::printf("PoldMsg::isMsgTimedOut: msg_state=SENT, now=%lld, send_time=%lld, diff=%lld, "
                "corr:seq=%d, mjr=0x%x, mnr=0x%x\n",
                now, static_cast<long long>(send_time), diff, getCorrelatorSeq(),
                static_cast<unsigned int>(getMajor()), static_cast<unsigned int>(getMinor()));
    return true;
}

// Compares all 16 bytes, so the device id and the last 8 bytes must agree as well as the sequence.
// Two messages with short headers match, both correlators being empty.
bool PoldMsg::isMatch(const PoldMsg& other) const
{
    return getCorrelator() == other.getCorrelator();
}
