/*
 * Holds the core of the hub message: its construction, the conversion of its header to and from 28
 * wire bytes, its sequence numbers, and the forms that turn it into an answer or a notice. The
 * answer forms change the object in place, so a request that has arrived becomes its own reply and
 * keeps the sequence by which the sender matches it. Forms that carry new text go through
 * releasePayload first, which also rewinds the transfer state. The text and trace forms only read
 * the members. The sequence counter is the only state shared between messages.
 */
#include "NmMsg.h"

#include "HexText.h"
#include "NmTrace.h"
#include "WireCodec.h"

#include <cstdio>

// Indexed directly by the command value, so the entries must stay in enum order and NM_CMD_MAX
// must not exceed 11, the last index.
const char* const NM_MSG_COMMAND_STRINGS[12] = {
    "NM_CMD_MIN", "CMD_UNDEFINED", "NEW_PLUGIN", "APPL_QUERY", "NM_REPLY", "APPL_REPLY",
    "COM_REPLY",  "DEV_REPLY",     "NM_ASYNC",   "DEV_ASYNC",  "APPL_CMD", "NM_CMD_MAX",
};

// The same rule holds for sub-commands: getSubCommandStr accepts values up to and including
// NM_SUB_CMD_MAX, which must stay within index 38.
const char* const NM_MSG_SUB_COMMAND_STRINGS[39] = {
    "NM_SUB_CMD_MIN",
    "SCMD_UNDEFINED",
    "REGISTER",
    "QUERY_RPM",
    "EXPLORE",
    "GET_VPD",
    "UPDATE_DEV_MAP",
    "REGISTER_FOR_EVENTS",
    "QUERY_KELMS",
    "VPD",
    "IO_DIAGNOSE",
    "IO_ADMIN",
    "IO_IDENTIFY",
    "IO_POWER",
    "IO_SW_PARTITION",
    "IO_ASSIGN_MASTER",
    "IO_CHANGE_SM_PRIORTY",
    "IO_NAME_SW",
    "IO_SYNC_TIME",
    "IO_SET_PORT_WIDTH",
    "IO_GET_PRODUCTNAME_SERIAL",
    "IO_IDENTIFY_CHASSIS",
    "IO_INSTALL_SW",
    "IO_NM",
    "REFRESH_TOPO",
    "REFRESH_MNG",
    "REFRESH_EVENT",
    "ASYNC",
    "RESET_STATISTICS",
    "READ_STATISTICS",
    "GET_DEVICE_ID",
    "SWITCH_DOWN",
    "SET_DIAGNOSTICS_MODE",
    "GET_DIAGNOSTICS_MODE",
    "SET_LOOPBACK_MODE",
    "CHECK_LOOPBACK_ADAPTER",
    "REPORT_DEVICE_ERROR",
    "REEXPLORE_DEVICES",
    "NM_SUB_CMD_MAX",
};

std::atomic<int32_t> NmMsg::my_sequence{0};

// Delegates, so that the counter advances once here too.
NmMsg::NmMsg() : NmMsg(std::string(), nullptr) {}

// Starts in the same idle transfer state that releasePayload restores. The trace writer is kept as
// a bare pointer and must outlive this message and its copies.
NmMsg::NmMsg(const std::string& name, NmTrace* trace_writer)
    : command(CMD_UNDEFINED),
      sub_command(SCMD_UNDEFINED),
      sequence(0),
      source_id(0),
      destination_device_id(0),
      destination_state(SEND),
      payload_bytes(0),
      read_first_time(true),
      already_len_read(0),
      already_len_write(0),
      hdr_buf{},
      msg_state(0),
      num_expected_sub_cmds(0),
      send_timeout(-1),
      send_start(0),
      appl_name(name),
      pnm_trace(trace_writer)
{
    // Every construction draws a number, though the message keeps 0 until a
    // builder numbers it; peers have always seen the counter move this way.
    my_sequence.fetch_add(1);
}

// --- header image -------------------------------------------------------

void NmMsg::encodeHeader(unsigned char* image) const
{
    // The offsets must mirror those in decodeHeader, since both ends of a connection rely on the
    // same layout.
    wire::putI32le(image + 0, command);
    wire::putI32le(image + 4, sub_command);
    wire::putI32le(image + 8, sequence);
    wire::putI32le(image + 12, source_id);
    wire::putI32le(image + 16, destination_device_id);
    wire::putI32le(image + 20, destination_state);
    wire::putI32le(image + 24, payload_bytes);
}

void NmMsg::decodeHeader(const unsigned char* image)
{
    // The underlying types are int32_t, so any word a peer sends is a value.
    command = static_cast<eNmMsgCommand>(wire::getI32le(image + 0));
    sub_command = static_cast<eNmMsgSubCommand>(wire::getI32le(image + 4));
    sequence = wire::getI32le(image + 8);
    source_id = wire::getI32le(image + 12);
    destination_device_id = wire::getI32le(image + 16);
    destination_state = static_cast<eNmMsgDestinationState>(wire::getI32le(image + 20));
    // Taken as received, while the payload member stays untouched; until the payload bytes have
    // been read, this count and payload.size() can differ.
    payload_bytes = wire::getI32le(image + 24);
}

// --- sequence numbers ---------------------------------------------------

int NmMsg::sourceSequence(int src_id)
{
    // fetch_add returns the value before the increment: source 3 with the counter at 7 gives 3007
    // and leaves the counter at 8.
    uint32_t counter = static_cast<uint32_t>(my_sequence.fetch_add(1));
    uint32_t seq = static_cast<uint32_t>(src_id) * 1000u + counter;
    return static_cast<int32_t>(seq);
}

// --- reply and forward forms ----------------------------------------------

void NmMsg::releasePayload()
{
    payload.clear();
    read_buf.clear();
    payload_bytes = 0;
    read_first_time = true;
    already_len_read = 0;
    already_len_write = 0;
    // -1 alone marks that no time-out is recorded, so send_start may keep its old value.
    send_timeout = -1;
    msg_state = 0;
}

void NmMsg::setReplyPayload(const std::string& text)
{
    releasePayload();
    if (!text.empty())
        payload = text;
    // Must follow the assignment, because releasePayload has just set the count to 0.
    payload_bytes = static_cast<int32_t>(payload.size());
}

void NmMsg::msgNmReply(const std::string& text)
{
    command = NM_REPLY;
    destination_state = REPLY;
    setReplyPayload(text);
}

void NmMsg::msgNmReplyRc(int rc, const std::string& text)
{
    command = NM_REPLY;
    destination_state = REPLY;
    releasePayload();
    // The return code goes in front and the text follows with no separator or added terminator, so
    // a reader finds the text straight after the 32-bit word.
    wire::appendI32le(payload, rc);
    payload.append(text);
    payload_bytes = static_cast<int32_t>(payload.size());
}

// Changes only command and state. The request's payload, its byte count and the transfer
// bookkeeping stay, unlike in msgNmReply; the unavailable and timed-out forms below work the same
// way.
void NmMsg::msgNmBusy()
{
    command = NM_REPLY;
    destination_state = NM_BUSY;
}

void NmMsg::msgComUnAvailable()
{
    command = NM_REPLY;
    destination_state = COM_UNAVAILABLE;
}

void NmMsg::msgDevUnAvailable()
{
    command = NM_REPLY;
    destination_state = DEV_UNAVAILABLE;
}

void NmMsg::msgComTimedout()
{
    command = NM_REPLY;
    destination_state = COM_TIMED_OUT;
}

void NmMsg::msgDevTimedout()
{
    command = COM_REPLY;
    destination_state = DEV_TIMED_OUT;
}

// Marks a message whose payload is already in place as the device's answer, without clearing it as
// msgDevReply does.
void NmMsg::msgDevReplyOnly()
{
    command = DEV_REPLY;
    destination_state = REPLY;
}

int NmMsg::msgDevReply(const std::string& text)
{
    command = DEV_REPLY;
    destination_state = REPLY;
    setReplyPayload(text);
    if (!payload.empty())
        std::printf("NmMsg::msgDevReply payload-len = %zu\n", payload.size());
    return static_cast<int>(payload.size());
}

// Command, sequence and payload stay, so an answer to the forwarded message still matches the
// original request.
void NmMsg::msgNmForward(int dest, int src)
{
    destination_state = SEND;
    destination_device_id = dest;
    if (src > 0)
        source_id = src;
}

void NmMsg::msgNmAsync(int src_id, const std::string& text)
{
    command = NM_ASYNC;
    sub_command = ASYNC;
    destination_state = REPLY;
    // Source 2 with the counter at 15 gives 2015.
    sequence = sourceSequence(src_id);
    source_id = src_id;
    destination_device_id = 0;
    setReplyPayload(text);
}

void NmMsg::msgDevAsync(int dev_id, const std::string& text)
{
    command = DEV_ASYNC;
    sub_command = ASYNC;
    destination_state = REPLY;
    sequence = sourceSequence(dev_id);
    source_id = dev_id;
    destination_device_id = 0;
    setReplyPayload(text);
}

// --- text and trace forms -------------------------------------------------

const char* NmMsg::getCommandStr() const
{
    // As unsigned, a negative command becomes a huge value (-1 turns into 4294967295), so the one
    // upper-bound test rejects both ends.
    uint32_t v = static_cast<uint32_t>(command);
    return v <= static_cast<uint32_t>(NM_CMD_MAX) ? NM_MSG_COMMAND_STRINGS[v] : "INVALID_COMMAND";
}

const char* NmMsg::getSubCommandStr() const
{
    uint32_t v = static_cast<uint32_t>(sub_command);
    return v <= static_cast<uint32_t>(NM_SUB_CMD_MAX) ? NM_MSG_SUB_COMMAND_STRINGS[v]
                                                        : "INVALID_SUB_COMMAND";
}

std::string NmMsg::getHeaderFieldsStr() const
{
    // The names come from fixed tables and the rest are 32-bit numbers, so the longest line stays
    // well below 256 characters.
    char buf[256];
    std::snprintf(buf, sizeof buf, "cmd=%d %s scmd=%d %s seq=%d src=%d dest=%d dstate=%d",
                  static_cast<int>(command), getCommandStr(), static_cast<int>(sub_command),
                  getSubCommandStr(), sequence, source_id, destination_device_id,
                  static_cast<int>(destination_state));
    return buf;
}

void NmMsg::dumpPacket(const std::string& title) const
{
    if (pnm_trace != nullptr) {
        // The title is outside text: it only ever travels as an argument.
        pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                             NMMSG_REVISION, "", payload.data(), static_cast<int>(payload.size()),
                             "%s: cmd=%d, subcmd=%d, seq=0x%x, srcid=%d, dest=%d, state=%d, "
                             "expect-sub-cmds=%d.",
                             title.c_str(), static_cast<int>(command),
                             static_cast<int>(sub_command), static_cast<unsigned>(sequence),
                             source_id, destination_device_id,
                             static_cast<int>(destination_state), num_expected_sub_cmds);
    }
    // One line, built whole and written at once, so that another thread's
    // output cannot land inside it. The title goes in as it is, whatever its
    // length or content.
    char fields[256];
    // Only numbers go into this buffer, which bounds its length. Source and destination are in
    // hexadecimal here but decimal in the trace line above: source 26 shows as 1a.
    std::snprintf(fields, sizeof fields,
                  "): cmd=%d, subcmd=%d, seq=%x, srcid=%x, dest=%x, dest-state=%d, "
                  "expect-sub-cmds=%d, payload-bytes=%zu",
                  static_cast<int>(command), static_cast<int>(sub_command),
                  static_cast<unsigned>(sequence), static_cast<unsigned>(source_id),
                  static_cast<unsigned>(destination_device_id),
                  static_cast<int>(destination_state), num_expected_sub_cmds, payload.size());
    std::string line = "NmMsg::dumpPacket(";
    line += title;
    line += fields;
    if (!payload.empty()) {
        // 13 is the length of the payload label, then three characters per byte and one for the
        // newline; a 10-byte payload reserves 44 more.
        line.reserve(line.size() + 13 + 3 * payload.size() + 1);
        line += ", payload=0x ";
        appendHexBytes(line, payload.data(), payload.size());
    }
    line += '\n';
    // Written by length, since a zero byte in the title would end a C string early.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void NmMsg::trace() const
{
    if (pnm_trace == nullptr)
        return;
    // The payload goes with its length because it may hold zero bytes.
    pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                         NMMSG_REVISION, "", payload.data(), static_cast<int>(payload.size()),
                         "cmd=%d, subcmd=%d, seq=0x%x, srcid=%d, dest=%d.",
                         static_cast<int>(command), static_cast<int>(sub_command),
                         static_cast<unsigned>(sequence), source_id, destination_device_id);
}

void NmMsg::timeStamp(const timeval& tv)
{
    time_t secs = tv.tv_sec;
    struct tm lt {};
    // localtime_r fills the caller's own struct, so threads share no buffer; it returns null when
    // the year cannot be represented, and then nothing is printed.
    if (localtime_r(&secs, &lt) == nullptr)
        return;
    // tm_mon counts from 0 and tm_year from 1900. Fields are not padded and no newline follows: 5
    // March 2024, 07:04:09 prints as 3/5/2024 7:4:9.
    std::printf("%d/%d/%d %d:%d:%d", lt.tm_mon + 1, lt.tm_mday, lt.tm_year + 1900, lt.tm_hour,
                lt.tm_min, lt.tm_sec);
}
