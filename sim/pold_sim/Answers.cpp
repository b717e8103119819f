/*
 * Builds the payloads a simulated hardware server sends, and checks or corrupts pass-through
 * traffic for it. List and data replies are serialised straight from the Fabric, little-endian. A
 * pass-through request has a 24-byte inner header with big-endian data behind it: checkPassThrough
 * compares it with a table row and only reports, while answerPassThrough reads or changes the
 * Server's kept state and wraps the result in a header echoing the request. malform overwrites
 * fields of a finished answer at fixed offsets, so its offsets must follow every change to the
 * layouts written here. The notice builders use the same inner header for messages that answer no
 * request.
 */
#include "Answers.h"

#include <cstdio>

namespace poldsim {

// Only kind and note are set: the payload stays empty and rc keeps its default of 1000.
Answer noteAnswer(AnswerKind kind, const std::string& note)
{
    Answer a;
    a.kind = kind;
    a.note = note;
    return a;
}

Bytes rcPayload(uint16_t rc)
{
    Bytes b;
    putLe16(b, rc);
    putLe16(b, 0);
    return b;
}

Bytes registerReplyPayload(uint32_t mask)
{
    Bytes b;
    putLe16(b, 0);           // return code
    putLe16(b, 0);
    // Big-endian among little-endian fields, so the bytes on the wire are 20 40; putLe16 would
    // swap them.
    putBe16(b, 0x2040);      // the register-mask operation word
    putLe16(b, 0);
    putLe32(b, mask);
    putLe32(b, 0);
    return b;
}

// No count is written, so the number of entries shows only in the length: three entries give 12
// bytes, none gives an empty payload. bpcVportList and switchList work the same way.
Bytes spVportList(const Fabric& f)
{
    Bytes b;
    for (const Sp& s : f.sps)
        putLe32(b, s.vport);
    return b;
}

Bytes bpcVportList(const Fabric& f)
{
    Bytes b;
    for (const Bpc& x : f.bpcs)
        putLe32(b, x.vport);
    return b;
}

Bytes switchList(const Fabric& f)
{
    Bytes b;
    for (const Switch& s : f.switches)
        putLe32(b, s.addr);
    return b;
}

namespace {

// Writes exactly width bytes whatever the text, so the fields behind it keep their offsets. With
// width 4, "AB" becomes A B 0 0, and "ABCDE" becomes A B C D with no terminating zero.
void putField(Bytes& b, const std::string& text, size_t width)
{
    Bytes f(width, '\0');
    for (size_t i = 0; i < text.size() && i < width; ++i)
        f[i] = text[i];
    b += f;
}

// Unlike putField this never shortens the text. Length fields written ahead of it have to count
// the zero byte too, hence the size() + 1 at the callers.
void putText0(Bytes& b, const std::string& text)
{
    b += text;
    putU8(b, 0);
}

} // namespace

Bytes peerList(const Fabric& f)
{
    Bytes b;
    for (const Peer& p : f.peers) {
        putU8(b, p.status);
        putLe32(b, p.ip);
        putLe32(b, p.reserved);
        putField(b, p.mtms, PEER_MTMS_MAX);
        putField(b, p.version, PEER_VERSION_MAX);
        putField(b, p.ela, PEER_ELA_MAX);
        putField(b, p.qorn, PEER_QORN_MAX);
        // Pure zero padding up to the record size. The 83 stands for the 9 bytes of status, ip and
        // reserved plus 74 for the four text fields, so a change to one of those widths must
        // change it as well.
        putField(b, std::string(), PEER_RECORD_SIZE - 83);
    }
    return b;
}

Bytes dataReply(uint16_t version, const std::string& ip, const std::string& mtms, uint16_t role)
{
    // The fixed part is 6 + 2 + 14 = 22 bytes, which puts the address length at offset 22, where
    // malform overwrites it. The mtms length has no fixed offset, as it follows the address text.
    Bytes b(6, '\0');
    putLe16(b, version);
    b += Bytes(14, '\0');
    putLe16(b, static_cast<uint16_t>(ip.size()));
    b += ip;
    putLe16(b, static_cast<uint16_t>(mtms.size()));
    b += mtms;
    b += Bytes(32, '\0');
    putLe16(b, role);
    return b;
}

// The int result keeps -1 apart from all 16-bit opcodes, 0xFFFF included. A major other than
// MJR_TESK gives -1 too, without a look at the payload.
int passThroughOp(const Header& h, const Bytes& payload)
{
    uint16_t op = 0;
    if (h.major != MJR_TESK || !getBe16(payload, 20, op))
        return -1;
    return op;
}

namespace {

// Expected header fields and whole payload size for one opcode. In the TARGET_HYP rows reserved is
// also the number of data bytes in use and pad the zero bytes after them; the two add up to 16,
// which with the 24-byte header gives the total of 40. The TARGET_SP rows keep both at 0 even
// where data follows, as in OP_SET_EVENT_MASK with 8 bytes.
struct Shape {
    uint16_t op;
    uint16_t target;
    uint8_t flags;
    uint8_t pad;
    uint32_t reserved;
    size_t total;
    bool drc_in_corr;  // the first data word repeats in the correlator
};

const Shape SHAPES[] = {
    {OP_ACK_SP_EVENTS, TARGET_SP, FLAG_SP, 0, 0, 24, false},
    {OP_GET_EVENT_MASK, TARGET_SP, FLAG_SP, 0, 0, 24, false},
    {OP_SET_EVENT_MASK, TARGET_SP, FLAG_SP, 0, 0, 32, false},
    {OP_GET_NAME, TARGET_SP, FLAG_SP, 0, 0, 24, false},
    {OP_GET_FRAME_CAGE, TARGET_SP, FLAG_SP, 0, 0, 24, false},
    {OP_GET_STATE, TARGET_SP, FLAG_SP, 0, 0, 24, false},
    {OP_GET_SP_HCA_INFO, TARGET_SP_HCA, FLAG_SP, 0, 0, 24, false},
    {OP_GET_HCA_VPD, TARGET_SP, FLAG_SP, 0, 0, 28, true},
    {OP_ACK_HYP_EVENTS, TARGET_HYP, FLAG_HYP_ACK, 16, 0, 40, false},
    {OP_GET_HYP_HCA_INFO, TARGET_HYP, FLAG_HYP_REQ, 14, 2, 40, false},
    {OP_GET_TOPOLOGY, TARGET_HYP, FLAG_HYP_REQ, 10, 6, 40, true},
    {OP_GET_LPAR_NAME, TARGET_HYP, FLAG_HYP_REQ, 14, 2, 40, false},
    {OP_RESET_STATS, TARGET_HYP, FLAG_HYP_REQ, 10, 6, 40, true},
    {OP_READ_STATS, TARGET_HYP, FLAG_HYP_REQ, 10, 6, 40, true},
    {OP_SET_DIAG, TARGET_HYP, FLAG_HYP_REQ, 9, 7, 40, true},
    {OP_GET_DIAG, TARGET_HYP, FLAG_HYP_REQ, 10, 6, 40, true},
};

// The pointer leads into the static table, so it stays valid and must not be freed; nullptr means
// the opcode has no row.
const Shape* shapeOf(uint16_t op)
{
    for (const Shape& s : SHAPES)
        if (s.op == op)
            return &s;
    return nullptr;
}

enum Base { DEC, HEX2, HEX4, HEX8 };

std::string numOf(unsigned v, Base b)
{
    char buf[32];
    switch (b) {
    case HEX2: std::snprintf(buf, sizeof buf, "0x%02x", v); break;
    case HEX4: std::snprintf(buf, sizeof buf, "0x%04x", v); break;
    case HEX8: std::snprintf(buf, sizeof buf, "0x%08x", v); break;
    default: std::snprintf(buf, sizeof buf, "%u", v); break;
    }
    return buf;
}

std::string numText(const char* what, unsigned got, unsigned want, Base b)
{
    return std::string(what) + " is " + numOf(got, b) + ", expected " + numOf(want, b);
}

} // namespace

// Collects texts instead of stopping at the first deviation, so one request can give several. It
// ends early in two cases: without an inner header there are no fields to compare, and without a
// table row there are no expected values.
std::vector<std::string> checkPassThrough(const Header& h, const Bytes& p)
{
    std::vector<std::string> w;
    if (h.u != PASS_THROUGH_TIMEOUT)
        w.push_back(numText("cmd_timeout", h.u, PASS_THROUGH_TIMEOUT, DEC));
    TeskHeader t;
    if (!decodeTeskHeader(p, t)) {
        w.push_back("payload of " + std::to_string(p.size()) + " bytes has no 24-byte inner header");
        return w;
    }
    if (t.eyecatcher != EYE_CATCHER)
        w.push_back(numText("eye-catcher", t.eyecatcher, EYE_CATCHER, HEX8));
    // Compares the header's claim with the bytes present; the later check against s->total
    // compares those bytes with the opcode's size. A 40-byte OP_GET_LPAR_NAME request cut to 30
    // bytes fails both: total_length is 40, expected 30, and payload length is 30, expected 40.
    if (t.total_length != p.size())
        w.push_back(numText("total_length", t.total_length, static_cast<unsigned>(p.size()), DEC));
    // The cast prints a negative status as its 16-bit pattern, so -1 would show as 65535.
    if (t.status != 0)
        w.push_back(numText("status", static_cast<uint16_t>(t.status), 0, DEC));
    const Shape* s = shapeOf(t.opcode);
    if (s == nullptr) {
        w.push_back(numText("opcode", t.opcode, 0, HEX4) + " (not one this system sends)");
        return w;
    }
    if (t.token != 0 && t.opcode != OP_ACK_HYP_EVENTS)
        w.push_back(numText("correlation_token", t.token, 0, HEX8));
    if (t.target != s->target)
        w.push_back(numText("target", t.target, s->target, HEX4));
    if (t.flags != s->flags)
        w.push_back(numText("flags", t.flags, s->flags, HEX2));
    if (t.pad_length != s->pad)
        w.push_back(numText("pad_length", t.pad_length, s->pad, DEC));
    if (t.reserved != s->reserved)
        w.push_back(numText("reserved", t.reserved, s->reserved, DEC));
    if (p.size() != s->total)
        w.push_back(numText("payload length", static_cast<unsigned>(p.size()), static_cast<unsigned>(s->total), DEC));
    if (s->target == TARGET_HYP) {
        // The data in use ends reserved bytes after the header, and the rest must be zero. For
        // OP_SET_DIAG that is 24 + 7 = 31, which spares the mode byte at offset 30. The break
        // limits this to one text per request, naming the first bad byte.
        for (size_t i = TESK_HEADER_SIZE + s->reserved; i < p.size(); ++i) {
            if (p[i] != 0) {
                w.push_back("pad byte at payload offset " + std::to_string(i) + " is not zero");
                break;
            }
        }
    }
    if (t.opcode == OP_SET_EVENT_MASK) {
        uint32_t len = 0, mask = 0;
        // A field that cannot be read is passed over here, since the payload length check has
        // already reported the short request.
        if (getBe32(p, 24, len) && len != 4)
            w.push_back(numText("event mask length", len, 4, DEC));
        if (getBe32(p, 28, mask) && mask != 0x30401000u)
            w.push_back(numText("event mask", mask, 0x30401000u, HEX8));
    }
    uint32_t first = 0;
    // Only rows with drc_in_corr repeat their first data word in the correlator, so for the other
    // opcodes the correlator is not looked at.
    if (s->drc_in_corr && getBe32(p, 24, first) && h.corrThird32() != first)
        w.push_back(numText("correlator index", h.corrThird32(), first, HEX8) + " (the data's index, host order)");
    return w;
}

// Echoes the same four fields as a successful answer in answerPassThrough; everything else in the
// header comes from a fresh TeskHeader, not from the request.
Bytes passThroughFailPayload(const Bytes& request_payload)
{
    TeskHeader t;
    decodeTeskHeader(request_payload, t);
    TeskHeader r;
    r.token = t.token;
    r.target = t.target;
    r.flags = t.flags;
    r.opcode = t.opcode;
    return makeTeskPayload(r, Bytes());
}

namespace {

// The payload stays empty here; passThroughFailPayload builds the one for such a failure from the
// request.
Answer failWith(const std::string& note)
{
    return noteAnswer(AnswerKind::Fail, note);
}

// Returns a pointer into the server's own list, not a copy, so that the reset and diagnostics
// cases change the kept state. With duplicate indexes the first HCA wins.
Hca* findHca(Server& s, uint32_t drc)
{
    for (Hca& h : s.hcas)
        if (h.drc == drc)
            return &h;
    return nullptr;
}

// A 16-byte fixed part and then the location with its zero byte. The location length sits at
// record offset 12 and counts the zero: a 2-character location gives length 3 and a 19-byte
// record.
Bytes hypHcaRecord(const Hca& h)
{
    Bytes b;
    putU8(b, h.iface);
    putU8(b, h.p1);
    putU8(b, h.p2);
    putU8(b, h.alloc);
    putU8(b, h.state);
    b += Bytes(3, '\0');
    putBe32(b, h.drc);
    putBe16(b, static_cast<uint16_t>(h.loc.size() + 1));
    putBe16(b, 0);
    putText0(b, h.loc);
    return b;
}

// A 16-byte head followed by 32 bytes per port block, with the port count at record offset 2,
// where malform looks for it.
Bytes lhcaRecord(const Lhca& l)
{
    Bytes b;
    putBe16(b, l.lpar);
    putBe16(b, static_cast<uint16_t>(l.ports.size()));
    b += Bytes(4, '\0');  // filled by the caller with the HCA's DRC index
    putBe64(b, l.guid);
    // For lpar 0xFFFF exactly two blocks are written, while the count in the head still gives the
    // real number of ports. With one port the count is 1 but the record is 16 + 2 * 32 = 80 bytes,
    // the second block holding a default LhcaPort.
    size_t blocks = l.lpar == 0xFFFF ? 2 : l.ports.size();
    for (size_t i = 0; i < blocks; ++i) {
        LhcaPort p;
        if (i < l.ports.size())
            p = l.ports[i];
        putBe64(b, p.guid);
        putBe64(b, p.prefix);
        putBe64(b, p.nbr);
        putBe16(b, p.num);
        putBe16(b, p.nbrnum);
        putU8(b, p.phys);
        putU8(b, p.state);
        putBe16(b, 0);
    }
    return b;
}

// A 24-byte head followed by 16 bytes per port. The port count is at record offset 16, not 2 as in
// lhcaRecord.
Bytes lswRecord(const Lsw& l)
{
    Bytes b;
    putBe64(b, l.prefix);
    putBe64(b, l.guid);
    putBe16(b, static_cast<uint16_t>(l.ports.size()));
    b += Bytes(6, '\0');
    for (const LswPort& p : l.ports) {
        putBe64(b, p.nbr);
        putBe16(b, p.num);
        putU8(b, p.phys);
        putU8(b, p.state);
        putBe16(b, p.nbrnum);
        putBe16(b, 0);
    }
    return b;
}

// One page of records from index first: at most page records (0: no
// limit) and never more bytes than the answer can hold. Returns the index
// after the last record taken.
size_t takePage(const std::vector<Bytes>& records, size_t first, size_t page, size_t room, Bytes& out)
{
    // A start at or past the end takes nothing and returns first unchanged, so callers see an
    // empty page. Records are taken whole or not at all.
    size_t i = first;
    while (i < records.size()) {
        if (page != 0 && i - first >= page)
            break;
        if (records[i].size() > room)
            break;
        room -= records[i].size();
        out += records[i];
        ++i;
    }
    return i;
}

} // namespace

// Cases that succeed fill data and break to the common tail, which adds the header. Failed lookups
// return through failWith at once, and an undecodable request or unknown opcode returns an Error
// without a payload.
Answer answerPassThrough(Fabric& f, Server& s, const Header& h, const Bytes& p)
{
    (void)h;
    TeskHeader req;
    Answer a;
    if (!decodeTeskHeader(p, req)) {
        a.kind = AnswerKind::Error;
        a.note = "no inner header";
        return a;
    }
    // Missing data fields read as 0: the request is then answered for
    // index 0, which the fabric normally does not hold.
    uint32_t w0 = 0;
    uint16_t h0 = 0, port = 0;
    uint8_t mode = 0;
    // w0 and h0 overlap at offset 24, and each case uses the width its request has there. The
    // bytes 00 05 00 00 read as h0 = 5 but w0 = 0x00050000, so the two cannot be exchanged.
    getBe32(p, 24, w0);
    getBe16(p, 24, h0);
    getBe16(p, 28, port);
    getU8(p, 30, mode);

    Bytes data;
    switch (req.opcode) {
    // Acknowledgements change nothing here and get a reply with the inner header alone.
    case OP_ACK_SP_EVENTS:
    case OP_ACK_HYP_EVENTS:
        break;
    case OP_SET_EVENT_MASK: {
        uint32_t mask = 0;
        // The mask is at 28 because its length word comes first at 24. If it is missing, the old
        // mask stays and the request still gets a normal reply.
        if (getBe32(p, 28, mask))
            s.event_mask = mask;
        break;
    }
    case OP_GET_EVENT_MASK:
        putBe32(data, 4);
        putBe32(data, s.event_mask);
        break;
    case OP_GET_NAME:
        putBe16(data, static_cast<uint16_t>(s.name.size() + 1));
        putText0(data, s.name);
        break;
    case OP_GET_FRAME_CAGE:
        putBe16(data, s.frame);
        putU8(data, s.cage);
        putU8(data, 0);
        break;
    case OP_GET_STATE:
        putBe16(data, 0);
        putU8(data, s.power);
        putU8(data, 0);
        putU8(data, s.run);
        putU8(data, 0);
        break;
    case OP_GET_SP_HCA_INFO:
        putBe16(data, 0);
        putBe16(data, static_cast<uint16_t>(s.sphcas.size()));
        for (const SpHca& x : s.sphcas) {
            // 16 is the size of the fixed fields, this length included, and 1 is the location's
            // zero byte: a 10-character location gives 27.
            putBe16(data, static_cast<uint16_t>(16 + x.loc.size() + 1));
            putBe16(data, 0);
            putBe32(data, x.handle);
            putBe32(data, x.status);
            putBe16(data, x.ccin);
            putBe16(data, 0);
            putText0(data, x.loc);
        }
        break;
    case OP_GET_HCA_VPD: {
        const SpHca* found = nullptr;
        // The loop runs on after a match, so with duplicate handles the last one wins, unlike in
        // findHca. The LPAR name lookup behaves the same way.
        for (const SpHca& x : s.sphcas)
            if (x.handle == w0)
                found = &x;
        if (found == nullptr)
            return failWith("unknown HCA handle " + hex32(w0));
        putBe32(data, static_cast<uint32_t>(found->vpd.size()));
        data += found->vpd;
        break;
    }
    case OP_GET_HYP_HCA_INFO: {
        std::vector<Bytes> recs;
        for (const Hca& x : s.hcas)
            recs.push_back(hypHcaRecord(x));
        Bytes body;
        // The 8 bytes taken off the room are the four 16-bit fields written ahead of body: all
        // HCAs, those in this page, the next index and a zero. With 5 HCAs and a page limit of 2,
        // a start at 0 gives 5, 2, 2 and a start at 4 gives 5, 1, 0, where next index 0 marks the
        // end.
        size_t next = takePage(recs, h0, f.page_hca_info, MAX_PAYLOAD - TESK_HEADER_SIZE - 8, body);
        size_t taken = next > h0 ? next - h0 : 0;
        putBe16(data, static_cast<uint16_t>(s.hcas.size()));
        putBe16(data, static_cast<uint16_t>(taken));
        putBe16(data, static_cast<uint16_t>(next < recs.size() ? next : 0));
        putBe16(data, 0);
        data += body;
        break;
    }
    case OP_GET_TOPOLOGY: {
        Hca* x = findHca(s, w0);
        if (x == nullptr)
            return failWith("unknown DRC index " + hex32(w0));
        uint16_t offset = port;  // the topology request carries its offset where others carry a port
        std::vector<Bytes> recs;
        for (const Lhca& l : x->lhcas) {
            Bytes r = lhcaRecord(l);
            // lhcaRecord leaves bytes 4 to 7 zero, as an Lhca is not given its parent's index.
            setBe32(r, 4, x->drc);
            recs.push_back(r);
        }
        for (const Lsw& l : x->lsws)
            recs.push_back(lswRecord(l));
        Bytes body;
        size_t next = takePage(recs, offset, f.page_topology, MAX_PAYLOAD - TESK_HEADER_SIZE - 8, body);
        size_t n_lhca = 0, n_lsw = 0;
        // LHCA records come before LSW records in recs, so the index alone tells the type, and
        // this order must stay. With 3 LHCAs and 2 LSWs, offset 2 and a page limit of 2, indexes 2
        // and 3 are taken: one of each type, next index 4.
        for (size_t i = offset; i < next; ++i) {
            if (i < x->lhcas.size())
                ++n_lhca;
            else
                ++n_lsw;
        }
        putBe16(data, static_cast<uint16_t>(n_lhca));
        putBe16(data, static_cast<uint16_t>(n_lsw));
        putBe16(data, static_cast<uint16_t>(next < recs.size() ? next : 0));
        putBe16(data, 0);
        data += body;
        break;
    }
    case OP_GET_LPAR_NAME: {
        const std::string* name = nullptr;
        for (const auto& l : s.lpars)
            if (l.first == h0)
                name = &l.second;
        if (name == nullptr)
            return failWith("unknown LPAR id " + std::to_string(h0));
        putBe16(data, static_cast<uint16_t>(name->size() + 1));
        putText0(data, *name);
        break;
    }
    case OP_RESET_STATS:
    case OP_READ_STATS:
    case OP_SET_DIAG:
    case OP_GET_DIAG: {
        Hca* x = findHca(s, w0);
        if (x == nullptr)
            return failWith("unknown DRC index " + hex32(w0));
        // Checked before the maps are touched, so only ports 1 and 2 get entries from here. A
        // request too short to hold a port reads as port 0 and fails.
        if (port != 1 && port != 2)
            return failWith("no port " + std::to_string(port) + " on DRC index " + hex32(w0));
        if (req.opcode == OP_RESET_STATS) {
            x->counters[port] = PortCounters();
        } else if (req.opcode == OP_READ_STATS) {
            PortCounters c;
            // find instead of operator[], so that reading creates no entry; a port without one
            // answers with a default PortCounters. The data is 16 zero bytes plus 40 bytes of
            // counters.
            auto it = x->counters.find(port);
            if (it != x->counters.end())
                c = it->second;
            data += Bytes(16, '\0');
            putBe16(data, c.sec);
            putU8(data, c.lerc);
            putU8(data, c.ldc);
            putBe32(data, c.pre);
            putBe32(data, c.prpe);
            putBe32(data, c.prsre);
            putBe32(data, c.ptd);
            putU8(data, c.llie);
            putU8(data, c.eboe);
            putBe16(data, c.vl15d);
            putBe64(data, c.ptda);
            putBe64(data, c.prda);
        } else if (req.opcode == OP_SET_DIAG) {
            x->diag[port] = mode;
        } else {
            auto it = x->diag.find(port);
            putU8(data, it == x->diag.end() ? 0 : it->second);
            data += Bytes(3, '\0');
        }
        break;
    }
    default:
        // Asked last, so the opcodes handled above cannot be taken over by the tool's own. On
        // true, data goes through the same tail as the other answers.
        if (toolPassThroughData(s, req.opcode, p, data))
            break;
        a.kind = AnswerKind::Error;
        a.note = "unknown opcode";
        return a;
    }
    TeskHeader r;
    r.token = req.token;
    r.target = req.target;
    r.flags = req.flags;
    r.opcode = req.opcode;
    a.payload = makeTeskPayload(r, data);
    return a;
}

// Changes the payload in place, and only in the first record or length field; the inner header's
// total length is not adjusted. Cut is handled first because it applies to every answer, whatever
// its major or opcode, but it can only shorten: a cut at or beyond the size changes nothing.
std::string malform(Bytes& p, uint8_t major, uint8_t minor, int op, MalformedKind kind, uint32_t cut)
{
    if (kind == MalformedKind::Cut) {
        if (cut >= p.size())
            return "";
        p.resize(cut);
        return "cut to " + std::to_string(cut) + " bytes";
    }
    bool data_reply = major == MJR_QUERY && (minor == MNR_QUERY_SP_DATA || minor == MNR_QUERY_BPC_DATA);
    if (data_reply) {
        if (kind == MalformedKind::Count)
            return "";
        uint16_t v = kind == MalformedKind::Size0 ? 0 : 0xFFFF;
        if (p.size() < 24)
            return "";
        // Low byte first, matching the putLe16 in dataReply; the pass-through fields below are
        // big-endian.
        p[22] = static_cast<char>(v & 0xFF);
        p[23] = static_cast<char>(v >> 8);
        return kind == MalformedKind::Size0 ? "address length 0" : "address length 0xffff";
    }
    if (major != MJR_TESK || op < 0)
        return "";
    bool size0 = kind == MalformedKind::Size0;
    switch (op) {
    case OP_GET_SP_HCA_INFO:
        if (kind == MalformedKind::Count)
            return setBe16(p, 26, 0x7FFF) ? "HCA count 0x7fff" : "";
        // Data starts at 24: a zero word, the count at 26, then the first record, which opens with
        // its own length at 28.
        return setBe16(p, 28, size0 ? 0 : 0xFFFF) ? (size0 ? "record size 0" : "record size 0xffff") : "";
    case OP_GET_HYP_HCA_INFO:
        if (kind == MalformedKind::Count)
            return setBe16(p, 24, 0x7FFF) && setBe16(p, 26, 0x7FFF) ? "HCA counts 0x7fff" : "";
        // Records start at 32, after the header and four 16-bit fields, and the location length is
        // 12 bytes into the first one: 32 + 12 = 44.
        return setBe16(p, 44, size0 ? 0 : 0xFFFF) ? (size0 ? "location length 0" : "location length 0xffff") : "";
    case OP_GET_TOPOLOGY: {
        if (kind == MalformedKind::Count)
            return setBe16(p, 24, 0x7FFF) && setBe16(p, 26, 0x7FFF) ? "LHCA and LSW counts 0x7fff" : "";
        uint16_t n_lhca = 0;
        getBe16(p, 24, n_lhca);
        // The first record is an LHCA if the answer has one, with its port count at 34; otherwise
        // it is an LSW, with the count at 48. The number of LHCAs is therefore read from the
        // answer itself.
        size_t at = n_lhca > 0 ? 32 + 2 : 32 + 16;
        return setBe16(p, at, size0 ? 0 : 0xFFFF) ? (size0 ? "port count 0" : "port count 0xffff") : "";
    }
    case OP_GET_NAME:
    case OP_GET_LPAR_NAME:
        if (kind == MalformedKind::Count)
            return "";
        return setBe16(p, 24, size0 ? 0 : 0xFFFF) ? (size0 ? "name length 0" : "name length 0xffff") : "";
    case OP_GET_HCA_VPD:
        if (kind == MalformedKind::Count)
            return "";
        return setBe32(p, 24, size0 ? 0 : 0xFFFFFFFFu) ? (size0 ? "VPD length 0" : "VPD length 0xffffffff") : "";
    default:
        return "";
    }
}

Bytes cecChangeNotice(uint32_t mask)
{
    TeskHeader t;
    t.target = TARGET_SP;
    t.opcode = NOTICE_CEC_CHANGE;
    Bytes data;
    putBe32(data, 0);
    putBe32(data, mask);
    return makeTeskPayload(t, data);
}

// The ids follow a zero word and their 16-bit count, so three ids give 4 + 2 + 6 = 12 data bytes.
Bytes lparChangeNotice(uint32_t token, const std::vector<uint16_t>& ids)
{
    TeskHeader t;
    t.target = TARGET_HYP;
    t.token = token;
    t.opcode = NOTICE_LPAR_CHANGE;
    Bytes data;
    putBe32(data, 0);
    putBe16(data, static_cast<uint16_t>(ids.size()));
    for (uint16_t id : ids)
        putBe16(data, id);
    return makeTeskPayload(t, data);
}

Bytes hcaChangeNotice(uint32_t token, const std::vector<SmaChange>& sma, int sma_bytes,
                      const std::vector<AssignChange>& assign, bool adapter, const std::vector<uint32_t>& topo)
{
    TeskHeader t;
    t.target = TARGET_HYP;
    t.token = token;
    t.opcode = NOTICE_HCA_CHANGE;
    Bytes data;
    // This section is headed by a byte count, while the assign and topo sections carry record
    // counts. Any negative sma_bytes selects the true size, so 2 records give 12; a value of 0 or
    // more is written as it stands and does not change how many records follow.
    putBe16(data, static_cast<uint16_t>(sma_bytes < 0 ? 6 * sma.size() : static_cast<size_t>(sma_bytes)));
    for (const SmaChange& c : sma) {
        putBe32(data, c.drc);
        putBe16(data, c.flags);
    }
    putBe16(data, static_cast<uint16_t>(assign.size()));
    for (const AssignChange& c : assign) {
        putBe32(data, c.drc);
        putBe16(data, c.lpar);
    }
    putU8(data, adapter ? 1 : 0);
    putU8(data, 0);
    putBe16(data, static_cast<uint16_t>(topo.size()));
    for (uint32_t d : topo)
        putBe32(data, d);
    return makeTeskPayload(t, data);
}

} // namespace poldsim
