// The simulated server's answers to the test tool's pass-through commands
// beyond those of this system: the older servers' CEC commands (0x40/0x57),
// the power controllers' commands in the older (0x80/0x54) and the newer
// (0x50/0x73) form with the switch JTAG command, the DCA acknowledgements
// (0x80/0x51, and the newer form inside 0x50/0x73), which are not answered,
// and the newer CEC opcodes of the tool inside 0x50/0x60. README.md lists
// the answers.

#include "Server.h"

#include <algorithm>

namespace poldsim {

namespace {

const uint8_t MJR_CSP = 0x40;
const uint8_t MNR_CSP = 0x57;
const uint8_t MJR_BPA = 0x80;
const uint8_t MNR_BPA_ACK = 0x51;
const uint8_t MNR_BPA_DATA = 0x54;
const uint8_t MNR_PRK_BPA = 0x73;

// The newer BPA command framing and the tool's newer CEC opcodes.
const uint16_t TARGET_BPA = 0x1A;
const uint16_t OP_BPA_COMMAND = 0x8010;
const uint16_t OP_DUMP_TRACE = 0x0001;
const uint16_t OP_OPEN_TABLE = 0x0204;
const uint16_t OP_CLOSE_TABLE = 0x0205;
const uint16_t OP_READ_TABLE = 0x0206;
const uint16_t OP_WRITE_TABLE = 0x0207;
const uint16_t OP_CHANGE_PASSWORD = 0x8741;
const uint16_t OP_ADAPTER_TOPOLOGY = 0x8F00;
const uint16_t OP_SCOM = 0x9F01;

// Older CEC command head: 80 00 00 00 00, then three bytes naming the command.
const size_t CSP_HEAD = 8;

// JTAG and DCA acknowledgement records: 0x71, then the DCA command.
const uint8_t BPC_DCA_COMMAND = 0x71;
const uint8_t DCA_MAJOR = 2;
const uint8_t DCA_READ = 'r';
const uint8_t DCA_WRITE = 'w';
const uint8_t DCA_ACK = 0x41;
// Size of the older acknowledgement record; the newer one has two bytes more.
const size_t DAV_ACK_SIZE = 17;

uint8_t byteAt(const Bytes& b, size_t off)
{
    uint8_t v = 0;
    getU8(b, off, v);
    return v;
}

// A byte of a DCA record: the older layout's offset, moved by the two
// bytes the newer layout inserts after byte 1.
uint8_t dcaByte(const Bytes& cmd, size_t older_off, bool newer)
{
    return byteAt(cmd, older_off < 2 || !newer ? older_off : older_off + 2);
}

bool isJtag(const Bytes& cmd, bool newer)
{
    const uint8_t minor = dcaByte(cmd, 6, newer);
    return byteAt(cmd, 0) == BPC_DCA_COMMAND && dcaByte(cmd, 5, newer) == DCA_MAJOR &&
           (minor == DCA_READ || minor == DCA_WRITE);
}

bool isDcaAck(const Bytes& cmd, bool newer)
{
    return cmd.size() >= 7 + (newer ? 2u : 0u) && byteAt(cmd, 0) == BPC_DCA_COMMAND && byteAt(cmd, 1) == 0 &&
           (!newer || (byteAt(cmd, 2) == 0 && byteAt(cmd, 3) == 0)) && dcaByte(cmd, 3, newer) == 0 &&
           dcaByte(cmd, 4, newer) == 0 && dcaByte(cmd, 5, newer) == DCA_MAJOR && dcaByte(cmd, 6, newer) == DCA_ACK;
}

// The answer to a JTAG command as the tool reads it: BPA return code 0, the
// request's sequence, source and sequence number, major 2, its minor, ring,
// chip mask, word and register counts, DCA return code 0, the address; then
// for a read one value per chip bit set (address × 0x10000 + chip number),
// for a write the value written.
Bytes jtagResponse(const Bytes& cmd, bool newer, std::vector<std::string>& warns)
{
    const size_t want = (dcaByte(cmd, 6, newer) == DCA_WRITE ? 21u : 17u) + (newer ? 2u : 0u);
    if (cmd.size() < want)
        warns.push_back("JTAG command of " + std::to_string(cmd.size()) + " bytes, expected " + std::to_string(want));
    const size_t shift = newer ? 2 : 0;
    uint16_t address = 0;
    getBe16(cmd, 15 + shift, address);
    const uint8_t minor = dcaByte(cmd, 6, newer);
    const uint8_t chips = dcaByte(cmd, 8, newer);
    Bytes r;
    putU8(r, 0);
    putU8(r, byteAt(cmd, 1));
    putU8(r, dcaByte(cmd, 3, newer));
    putU8(r, dcaByte(cmd, 4, newer));
    putU8(r, DCA_MAJOR);
    putU8(r, minor);
    putU8(r, dcaByte(cmd, 7, newer));
    putU8(r, chips);
    putU8(r, dcaByte(cmd, 9, newer));
    putU8(r, dcaByte(cmd, 10, newer));
    putBe32(r, 0);
    putBe16(r, address);
    if (minor == DCA_READ) {
        for (uint32_t chip = 0; chip < 8; ++chip)
            if (chips & (1u << chip))
                putBe32(r, (static_cast<uint32_t>(address) << 16) + chip);
    } else {
        uint32_t data = 0;
        getBe32(cmd, 17 + shift, data);
        putBe32(r, data);
    }
    return r;
}

// The NOTE of an acknowledgement: its sequence bytes, vport and cage.
std::string ackNote(const Bytes& cmd, bool newer, uint32_t vport)
{
    const size_t seq = 15 + (newer ? 2 : 0);
    return "DCA acknowledgement seq_high=" + hex8(byteAt(cmd, seq)) + " seq_low=" + hex8(byteAt(cmd, seq + 1)) +
           " vport=" + hex32(vport) + " cage=" + std::to_string(dcaByte(cmd, 2, newer));
}

Answer noAnswer(const std::string& note)
{
    return noteAnswer(AnswerKind::None, note);
}

Answer errorReply(const std::string& note)
{
    return noteAnswer(AnswerKind::Error, note);
}

} // namespace

void Sim::addToolPassThroughHandlers()
{
    handlers[{MJR_CSP, MNR_CSP}] = &Sim::onCspCommand;
    handlers[{MJR_BPA, MNR_BPA_DATA}] = &Sim::onBpaCommand;
    handlers[{MJR_BPA, MNR_BPA_ACK}] = &Sim::onBpaAck;
    handlers[{MJR_TESK, MNR_PRK_BPA}] = &Sim::onPrkBpaCommand;
}

bool Sim::bpaReachable(uint32_t vport) const
{
    return fab.bpcByVport(vport) != nullptr || fab.spByVport(vport) != nullptr;
}

Answer Sim::onCspCommand(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    const Server* s = fab.serverByVport(h.vport);
    if (s == nullptr)
        return errorReply("no server behind vport " + hex32(h.vport));
    if (p.size() < CSP_HEAD)
        warns.push_back("payload of " + std::to_string(p.size()) + " bytes is shorter than the 8-byte command head");
    // The request's body with its return code (byte 4) set to 0, then what
    // the command asks for.
    Answer a;
    a.payload = p;
    if (a.payload.size() > 4)
        a.payload[4] = 0;
    const uint8_t b5 = byteAt(p, 5), b6 = byteAt(p, 6), b7 = byteAt(p, 7);
    if (b5 == 1 && b6 == 1 && b7 == 0x02) {
        a.payload += s->name;
        putU8(a.payload, 0);
    } else if (b5 == 1 && b6 == 1 && b7 == 0x04) {
        a.payload += std::to_string(s->frame) + "." + std::to_string(s->cage);
        putU8(a.payload, 0);
    } else if (b5 == 1 && b6 == 8 && b7 == 0x19) {
        uint32_t asked = 0;
        getBe32(p, 16, asked);
        const size_t room = MAX_PAYLOAD > a.payload.size() ? MAX_PAYLOAD - a.payload.size() : 0;
        const size_t n = std::min<size_t>(asked, room);
        if (n < asked)
            warns.push_back("read size " + std::to_string(asked) + " cut to " + std::to_string(n));
        a.payload += Bytes(n, '\0');
    }
    return a;
}

Answer Sim::onBpaCommand(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    if (!bpaReachable(h.vport))
        return errorReply("no bulk-power controller or service processor with vport " + hex32(h.vport));
    Answer a;
    if (isJtag(p, false))
        a.payload = jtagResponse(p, false, warns);
    return a;
}

Answer Sim::onBpaAck(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    if (p.size() != DAV_ACK_SIZE)
        warns.push_back("payload is " + std::to_string(p.size()) + " bytes, expected " + std::to_string(DAV_ACK_SIZE));
    if (!isDcaAck(p, false))
        warns.push_back("not a DCA acknowledgement record");
    const uint8_t header_cage = static_cast<uint8_t>(h.u & 0xFF);
    if (header_cage != byteAt(p, 2))
        warns.push_back("header cage " + std::to_string(header_cage) + " differs from the record's " +
                        std::to_string(byteAt(p, 2)));
    return noAnswer(ackNote(p, false, h.vport));
}

Answer Sim::onPrkBpaCommand(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    TeskHeader req;
    if (!decodeTeskHeader(p, req)) {
        warns.push_back("payload of " + std::to_string(p.size()) + " bytes has no 24-byte inner header");
        return errorReply("no inner header");
    }
    if (req.total_length != p.size())
        warns.push_back("total_length is " + std::to_string(req.total_length) + ", expected " +
                        std::to_string(p.size()));
    const Bytes cmd = p.substr(TESK_HEADER_SIZE);
    const bool bpa_command = req.target == TARGET_BPA && req.opcode == OP_BPA_COMMAND;
    if (bpa_command && isDcaAck(cmd, true)) {
        if (cmd.size() != DAV_ACK_SIZE + 2)
            warns.push_back("acknowledgement of " + std::to_string(cmd.size()) + " bytes, expected " +
                            std::to_string(DAV_ACK_SIZE + 2));
        return noAnswer(ackNote(cmd, true, h.vport));
    }
    if (!bpaReachable(h.vport))
        return errorReply("no bulk-power controller or service processor with vport " + hex32(h.vport));
    Bytes data;
    if (bpa_command && isJtag(cmd, true)) {
        data = jtagResponse(cmd, true, warns);
    } else if (req.target == TARGET_SP && req.opcode == OP_GET_EVENT_MASK) {
        putBe32(data, 4);
        putBe32(data, bpa_event_masks[h.vport]);
    } else if (req.target == TARGET_SP && req.opcode == OP_SET_EVENT_MASK) {
        uint32_t mask = 0;
        if (getBe32(p, 28, mask))
            bpa_event_masks[h.vport] = mask;
        else
            warns.push_back("event mask missing");
    }
    TeskHeader r;
    r.token = req.token;
    r.target = req.target;
    r.flags = req.flags;
    r.opcode = req.opcode;
    Answer a;
    a.payload = makeTeskPayload(r, data);
    return a;
}

bool toolPassThroughData(const Server& s, uint16_t opcode, const Bytes& p, Bytes& data)
{
    switch (opcode) {
    case OP_SCOM:
        // The records as they came, data and mask included.
        data = p.size() > TESK_HEADER_SIZE ? p.substr(TESK_HEADER_SIZE) : Bytes();
        return true;
    case OP_ADAPTER_TOPOLOGY: {
        // Offset of the first record, count, then one record per HCA.
        Bytes records;
        uint16_t taken = 0;
        for (const SpHca& x : s.sphcas) {
            const size_t loc = x.loc.size() + 1;
            Bytes r;
            putBe16(r, static_cast<uint16_t>(20 + loc + 3));
            putBe16(r, 0);
            putBe32(r, x.handle);
            putBe32(r, x.status);
            putBe32(r, 0);  // partner handle
            putBe16(r, x.ccin);
            putBe16(r, static_cast<uint16_t>(loc));
            r += x.loc;
            putU8(r, 0);
            putBe16(r, 1);  // an empty group location: its zero byte
            putU8(r, 0);
            if (TESK_HEADER_SIZE + 4 + records.size() + r.size() > MAX_PAYLOAD)
                break;
            records += r;
            ++taken;
        }
        putBe16(data, 4);
        putBe16(data, taken);
        data += records;
        return true;
    }
    case OP_READ_TABLE: {
        uint32_t asked = 0;
        getBe32(p, 36, asked);
        data = Bytes(std::min<size_t>(asked, MAX_PAYLOAD - TESK_HEADER_SIZE), '\0');
        return true;
    }
    case OP_DUMP_TRACE:
    case OP_OPEN_TABLE:
    case OP_CLOSE_TABLE:
    case OP_WRITE_TABLE:
    case OP_CHANGE_PASSWORD:
        return true;
    default:
        return false;
    }
}

} // namespace poldsim
