// What the simulator pushes to the trace-logging daemon (the "push" control
// command) and its answer to the daemon's send-to-client requests
// (0x20/0x4C). The frame of a push:
//
//   header 0x20/0x4C, length 8 + 2409, vport and correlator zero
//   mask u32 LE (0x00020000), the sending console's address (4 bytes)
//   the 2409-byte error-log body, integers little-endian:
//     0 trace_type u32 | 4 remote_cmd u32 | 8 payload 2048 | 2056 logType u8 |
//     2057 errorId u16 | 2059 logOption u32 | 2063 refcodeExt u64 |
//     2071 eventName 12 | 2083 primaryData 256 | 2339 primaryDataLen u32 |
//     2343 secondary flag u8, 3 zero bytes | 2347 location 50 | 2397 SRC u64 |
//     2405 whichLog u32

#include "Server.h"

#include <cstring>

namespace poldsim {

namespace {

// Sum of the field sizes that encodeBody writes. encodeBody does not check its output against it,
// so a change to a field has to be made here too, or onSendToClient warns about requests in the
// new layout.
const size_t BODY_SIZE = 2409;
const size_t PAYLOAD_SIZE = 2048;
const size_t PRIMARY_SIZE = 256;
// primaryData has 256 bytes, so a four-byte length at 252 ends exactly on its last byte.
const size_t LENGTH_AT = 252;  // a chunk's length in primaryData
const uint8_t MNR_SEND_TO_CLIENT = 0x4C;
const uint32_t CMD_SEND_FILE = 1;
const uint32_t CMD_SEND_ERRLOG = 2;
const uint32_t CMD_SET_FILENAME = 4;
const uint32_t TRACE_TYPE_REMOTE_SEND = 8;

// One error-log record before encoding. The defaults give a zeroed record, so controlPush sets
// just what a kind needs. The Bytes fields are created at their full wire size and have to keep
// it: encodeBody appends them as they are, and a shorter one would shift all that follows.
struct Body {
    uint32_t trace_type = TRACE_TYPE_REMOTE_SEND;
    uint32_t cmd = 0;
    Bytes payload = Bytes(PAYLOAD_SIZE, '\0');
    uint8_t log_type = 0;
    uint16_t error_id = 0;
    uint32_t log_option = 0;
    uint64_t refcode = 0;
    Bytes event = Bytes(12, '\0');
    Bytes primary = Bytes(PRIMARY_SIZE, '\0');
    uint32_t primary_len = 0;
    uint8_t secondary = 0;
    Bytes location = Bytes(50, '\0');
    uint64_t src = 0;
    uint32_t which_log = 0;
};

// Input longer than the field is cut at its end; shorter input leaves the remaining bytes as they
// were, which is zero in a fresh Body. A text that fills its field, such as 12 characters in
// event, has no terminating zero.
void place(Bytes& field, const Bytes& what)
{
    std::memcpy(&field[0], what.data(), std::min(field.size(), what.size()));
}

// The order of the calls is the wire layout. Fields are packed without alignment, so error_id
// starts at the odd offset 2057, right after the single log_type byte.
Bytes encodeBody(const Body& b)
{
    Bytes out;
    putLe32(out, b.trace_type);
    putLe32(out, b.cmd);
    out += b.payload;
    putU8(out, b.log_type);
    putLe16(out, b.error_id);
    putLe32(out, b.log_option);
    putLe64(out, b.refcode);
    out += b.event;
    out += b.primary;
    putLe32(out, b.primary_len);
    putU8(out, b.secondary);
    out += Bytes(3, '\0');
    out += b.location;
    putLe64(out, b.src);
    putLe32(out, b.which_log);
    return out;
}

// The bytes of a file of n bytes: byte i is i mod 251.
Bytes patternFile(size_t n)
{
    Bytes out(n, '\0');
    // 251 does not divide the chunk size 2048, so neighbouring chunks differ: the first starts
    // with byte 0, the second with 2048 mod 251 = 40, the third with 80.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(i % 251);
    return out;
}

// "ID:HEX,ID:HEX": the count, then per block size, id and data.
bool blockPayload(const std::string& text, Bytes& payload, std::string& err)
{
    // For "1:AB,2:CDEF" the result is count 2, then size 1, id 1, AB, then size 2, id 2, CD EF: 4
    // + 9 + 10 = 23 bytes, followed by 2025 zero bytes. An empty text gives count 0.
    Bytes out;
    uint32_t count = 0;
    Bytes blocks;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(at, comma - at);
        const size_t colon = item.find(':');
        uint64_t id = 0;
        Bytes data;
        if (colon == std::string::npos || !parseNumber(item.substr(0, colon), 0xFFFFFFFFu, id) ||
            !fromHex(item.substr(colon + 1), data)) {
            err = "bad block \"" + item + "\" (ID:HEX)";
            return false;
        }
        putLe32(blocks, static_cast<uint32_t>(data.size()));
        putLe32(blocks, static_cast<uint32_t>(id));
        blocks += data;
        ++count;
        // After the last item comma equals text.size(), so at passes the end and the loop stops. A
        // trailing comma is accepted, but an empty item between two commas has no colon and fails.
        at = comma + 1;
    }
    putLe32(out, count);
    out += blocks;
    // This has to come before the padding, whose subtraction would wrap for a longer out. payload
    // is assigned only on success.
    if (out.size() > PAYLOAD_SIZE) {
        err = "blocks over 2048 bytes";
        return false;
    }
    payload = out + Bytes(PAYLOAD_SIZE - out.size(), '\0');
    return true;
}

}  // namespace

// A wrong size gives a warning but is answered all the same, with the request's own bytes; none of
// them is interpreted here.
Answer Sim::onSendToClient(Conn&, const Header&, const Bytes& p, std::vector<std::string>& warns)
{
    if (p.size() != 8 + BODY_SIZE)
        warns.push_back("payload is " + std::to_string(p.size()) + " bytes, expected " +
                        std::to_string(8 + BODY_SIZE));
    Answer a;
    a.payload = p;  // the answer has the request's size
    return a;
}

// Works in three stages: read the options common to the kinds, let the chosen kind fill bodies,
// then frame these and queue them. Errors return before the last stage, so a rejected command
// sends nothing.
std::string Sim::controlPush(const std::vector<Token>& toks)
{
    Args a(toks, 1);
    std::string err;
    if (a.bare().size() != 1)
        return "error: push takes one kind: errlog, file, setfilename";
    const std::string kind = a.bare()[0];
    Body b;
    uint64_t v = 0;
    uint32_t from = 0;
    uint64_t copies = 1;
    std::vector<Bytes> bodies;
    if (!a.addr("from", from, false, 0, err) || !a.number("copies", 16, copies, false, 1, err) ||
        !a.number("trace-type", 0xFFFFFFFFu, v, false, TRACE_TYPE_REMOTE_SEND, err))
        return "error: " + err;
    b.trace_type = static_cast<uint32_t>(v);
    // The limit of 16 bounds copies from above only, so zero needs its own test.
    if (copies == 0)
        return "error: copies must be 1..16";

    if (kind == "errlog") {
        b.which_log = 2;
        std::string loc, event, primary_hex, blocks, payload_hex;
        uint64_t which = 2, src = 0, lt = 0, eid = 0, lopt = 0, ref = 0, plen = 0, sec = 0, cmd = 0;
        if (!a.allow({"from", "copies", "trace-type", "cmd", "whichLog", "loc", "src", "logtype", "errorid",
                      "logoption", "refcode", "event", "primary", "primarylen", "blocks", "payload",
                      "secondary"},
                     true, err) ||
            !a.number("cmd", 0xFFFFFFFFu, cmd, false, CMD_SEND_ERRLOG, err) ||
            !a.number("whichLog", 0xFFFFFFFFu, which, false, 2, err) ||
            !a.text("loc", loc, false, 50, err, " ") || !a.number("src", ~0ull, src, false, 0, err) ||
            !a.number("logtype", 0xFF, lt, false, 0, err) || !a.number("errorid", 0xFFFF, eid, false, 0, err) ||
            !a.number("logoption", 0xFFFFFFFFu, lopt, false, 0, err) ||
            !a.number("refcode", ~0ull, ref, false, 0, err) || !a.text("event", event, false, 12, err) ||
            !a.text("primary", primary_hex, false, 2 * PRIMARY_SIZE, err) ||
            !a.text("blocks", blocks, false, 1u << 16, err) ||
            !a.text("payload", payload_hex, false, 2 * PAYLOAD_SIZE, err) ||
            !a.number("secondary", 0xFF, sec, false, 0, err))
            return "error: " + err;
        Bytes primary;
        if (!fromHex(primary_hex, primary))
            return "error: bad primary=\"" + primary_hex + "\"";
        // Read after primary is decoded because its default is the decoded size: primary=AABB
        // gives 2. An explicit value is sent as given, even if it disagrees with the data.
        if (!a.number("primarylen", 0xFFFFFFFFu, plen, false, primary.size(), err))
            return "error: " + err;
        b.cmd = static_cast<uint32_t>(cmd);
        b.which_log = static_cast<uint32_t>(which);
        place(b.location, loc);
        b.src = src;
        b.log_type = static_cast<uint8_t>(lt);
        b.error_id = static_cast<uint16_t>(eid);
        b.log_option = static_cast<uint32_t>(lopt);
        b.refcode = ref;
        place(b.event, event);
        place(b.primary, primary);
        b.primary_len = static_cast<uint32_t>(plen);
        // The order sets precedence: payload= replaces what blocks= built, and secondary= comes
        // last so that it can override the 1 that either of them sets, even with 0.
        if (a.has("blocks")) {
            if (!blockPayload(blocks, b.payload, err))
                return "error: " + err;
            b.secondary = 1;
        }
        if (a.has("payload")) {
            Bytes raw;
            if (!fromHex(payload_hex, raw))
                return "error: bad payload=\"" + payload_hex + "\"";
            // payload= is limited to 4096 hex digits, so raw has at most 2048 bytes and the
            // subtraction cannot wrap.
            b.payload = raw + Bytes(PAYLOAD_SIZE - raw.size(), '\0');
            b.secondary = 1;
        }
        if (a.has("secondary"))
            b.secondary = static_cast<uint8_t>(sec);
        bodies.push_back(encodeBody(b));
    } else if (kind == "setfilename") {
        std::string name;
        if (!a.allow({"from", "copies", "trace-type", "name"}, true, err) ||
            !a.text("name", name, true, PRIMARY_SIZE, err))
            return "error: " + err;
        b.cmd = CMD_SET_FILENAME;
        place(b.primary, name);
        bodies.push_back(encodeBody(b));
    } else if (kind == "file") {
        std::string path, hex;
        uint64_t size = 0, chunk = 0, chunk_len = 0, cmd = 0;
        if (!a.allow({"from", "copies", "trace-type", "cmd", "path", "size", "hex", "chunk", "chunk-len"}, true,
                     err) ||
            !a.text("path", path, true, PRIMARY_SIZE, err) ||
            !a.number("size", 16u << 20, size, false, 0, err) || !a.text("hex", hex, false, 1u << 20, err) ||
            !a.number("chunk", 1, chunk, false, 0, err) ||
            !a.number("chunk-len", 0xFFFFFFFFu, chunk_len, false, 0, err) ||
            !a.number("cmd", 0xFFFFFFFFu, cmd, false, CMD_SEND_FILE, err))
            return "error: " + err;
        // Equal answers mean both were given or neither; exactly one is required.
        if (a.has("size") == a.has("hex"))
            return "error: push file takes size= or hex=";
        Bytes content;
        if (a.has("hex")) {
            if (!fromHex(hex, content))
                return "error: bad hex=\"" + hex + "\"";
        } else {
            content = patternFile(static_cast<size_t>(size));
        }
        b.cmd = static_cast<uint32_t>(cmd);
        place(b.primary, path);
        // chunk=1: the bytes as one chunk (at most 2048 of them); otherwise
        // chunks of 2048, the last shorter (0 bytes when the size is a
        // multiple of 2048).
        size_t at = 0;
        // A size of 5000 gives chunks of 2048, 2048 and 904; 4096 gives 2048, 2048 and 0; an empty
        // file gives one chunk of 0. at never exceeds the content size, so the subtraction below
        // cannot wrap.
        do {
            const size_t n = chunk != 0 ? std::min(content.size(), PAYLOAD_SIZE)
                                        : std::min(content.size() - at, PAYLOAD_SIZE);
            Body c = b;
            std::memcpy(&c.payload[0], content.data() + at, n);
            // chunk-len= changes only the stated length, and does so in each chunk; the bytes
            // copied and the end of the loop still follow n.
            const uint32_t len = a.has("chunk-len") ? static_cast<uint32_t>(chunk_len) : static_cast<uint32_t>(n);
            Bytes lb;
            putLe32(lb, len);
            std::memcpy(&c.primary[LENGTH_AT], lb.data(), 4);
            bodies.push_back(encodeBody(c));
            at += n;
            if (chunk != 0 || n < PAYLOAD_SIZE)
                break;
        } while (true);
    } else {
        return "error: unknown push \"" + kind + "\"";
    }

    Header h;
    h.major = MJR_REGISTER;
    h.minor = MNR_SEND_TO_CLIENT;
    Bytes frames;
    // Copies of one body stand next to each other: two bodies with copies=2 go out as first,
    // first, second, second.
    for (const Bytes& body : bodies) {
        Bytes p;
        putLe32(p, MASK_ERRLOG);
        putBe32(p, from);  // the address in network byte order
        for (uint64_t i = 0; i < copies; ++i)
            frames += makeFrame(h, p + body);
    }
    int sent = 0;
    for (auto& c : conns) {
        if (c->dead || c->closing || (c->mask & MASK_ERRLOG) == 0)
            continue;
        // One SEND line per frame, and all of them in one write.
        size_t off = 0;
        while (off < frames.size()) {
            // The walk needs the length field at bytes 6 and 7 of each header to find where the
            // next frame starts.
            uint16_t len = 0;
            getLe16(frames, off + 6, len);
            logFrame("SEND", *c, frames.substr(off, HEADER_SIZE + len));
            off += HEADER_SIZE + len;
        }
        queueFrame(*c, frames, nullptr, nullptr);
        // Counts connections, not frames: two matching consoles and copies=3 report sent=2. With
        // no match the answer is still ok, with sent=0.
        ++sent;
    }
    return "ok sent=" + std::to_string(sent);
}

}  // namespace poldsim
