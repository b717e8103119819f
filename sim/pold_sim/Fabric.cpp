/*
 * Builds the Fabric model from a text description and can add generated servers to it. loadFabric
 * reads the text and parseFabric feeds it line by line to a Loader, whose handlers check one
 * keyword's line each and append to the Fabric. Lines refer to earlier ones, so a server has to
 * precede its parts and an hca its lhca, lsw and counters lines. Parsing and
 * generateServiceProcessors work on a separate Fabric and assign it at the end, so a failure
 * leaves the caller's unchanged. Hardware of generated servers is filled in later by expand, from
 * the counts that generateServerHcas stores.
 */
#include "Fabric.h"

#include "FabricSwitches.h"
#include "Faults.h"
#include "Frame.h"
#include "Words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace poldsim {

// Returns a pointer to the entry in sps itself, or null. The loader and the generator refuse
// duplicate vports, so the first match is the only one they can have produced.
const Sp* Fabric::spByVport(uint32_t vport) const
{
    for (const Sp& s : sps)
        if (s.vport == vport)
            return &s;
    return nullptr;
}

const Bpc* Fabric::bpcByVport(uint32_t vport) const
{
    for (const Bpc& b : bpcs)
        if (b.vport == vport)
            return &b;
    return nullptr;
}

// Only a service processor's vport leads to a server; the vport of a bulk-power controller gives
// null, as an unknown one does. Sp::server is a position in servers, so that list must not be
// reordered.
Server* Fabric::serverByVport(uint32_t vport)
{
    const Sp* sp = spByVport(vport);
    if (sp == nullptr)
        return nullptr;
    return &servers[sp->server];
}

// index is written only on a match and keeps its old value otherwise.
bool Fabric::serverNamed(const std::string& name, size_t& index) const
{
    for (size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].name == name) {
            index = i;
            return true;
        }
    }
    return false;
}

// Takes the server's first service processor whose role is not 2. If all of them have role 2 it
// falls back to the first, and with none it returns null: roles 2, 1 give the second entry, roles
// 2, 2 the first.
const Sp* Fabric::primarySp(size_t server) const
{
    const Sp* first = nullptr;
    for (const Sp& s : sps) {
        if (s.server != server)
            continue;
        if (s.role != 2)
            return &s;
        if (first == nullptr)
            first = &s;
    }
    return first;
}

namespace {

// Size of the whole answer payload that a list of n entries of size bytes
// takes, to keep every list inside the 16-bit length field.
bool listFits(size_t n, size_t entry)
{
    // With entries of 4 bytes, 16383 fit (65532 bytes) and 16384 do not (65536 bytes).
    return n * entry <= MAX_PAYLOAD;
}

// Has to follow the layout of the HCA list answer: a fixed part, then per HCA 16 bytes, the
// location text and one byte more. A location of 23 characters therefore adds 40 bytes.
size_t spHcaInfoBytes(const Server& s)
{
    size_t n = TESK_HEADER_SIZE + 4;
    for (const SpHca& h : s.sphcas)
        n += 16 + h.loc.size() + 1;
    return n;
}

// What the "port" keyword attaches to: the last lhca or lsw line.
struct PortContext {
    bool active = false;
    // Chooses the list that index refers to: lhcas when true, lsws when false.
    bool lhca = false;
    // Positions rather than pointers: server in Fabric::servers, hca in that server's hcas, index
    // in the list chosen above.
    size_t server = 0;
    size_t hca = 0;
    size_t index = 0;
};

// Handles one line at a time and keeps only ctx between lines. The handlers give a bare reason in
// err, to which line adds file and line number. The Fabric is held by reference and has to outlive
// the loader.
class Loader {
public:
    Loader(const std::string& name, Fabric& f) : file(name), fab(f) {}

    bool line(int number, const std::string& text, std::string& err);

private:
    bool server(const Args& a, std::string& err);
    bool sp(const Args& a, std::string& err);
    bool bpc(const Args& a, std::string& err);
    bool peer(const Args& a, std::string& err);
    bool sphca(const Args& a, std::string& err);
    bool hca(const Args& a, std::string& err);
    bool lhca(const Args& a, std::string& err);
    bool lsw(const Args& a, std::string& err);
    bool port(const Args& a, std::string& err);
    bool lpar(const Args& a, std::string& err);
    bool counters(const Args& a, std::string& err);
    bool pages(const Args& a, std::string& err);

    bool findServer(const Args& a, size_t& idx, std::string& err);
    bool findHca(const Args& a, size_t server, size_t& idx, std::string& err);
    bool vportFree(uint32_t vport, std::string& err);

    std::string file;
    Fabric& fab;
    PortContext ctx;
};

// The server= key is required, and the name must belong to a server line that came earlier in the
// text.
bool Loader::findServer(const Args& a, size_t& idx, std::string& err)
{
    std::string name;
    if (!a.text("server", name, true, TEXT_MAX, err))
        return false;
    if (fab.serverNamed(name, idx))
        return true;
    err = "unknown server \"" + name + "\"";
    return false;
}

// Reads the required drc= key itself and searches only the given server, so the same drc may occur
// on two servers. The server position must be valid, as it is after findServer.
bool Loader::findHca(const Args& a, size_t server, size_t& idx, std::string& err)
{
    uint64_t drc = 0;
    if (!a.number("drc", 0xFFFFFFFFu, drc, true, 0, err))
        return false;
    const Server& s = fab.servers[server];
    for (size_t i = 0; i < s.hcas.size(); ++i) {
        if (s.hcas[i].drc == drc) {
            idx = i;
            return true;
        }
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "unknown drc=0x%08x for server \"", static_cast<unsigned>(drc));
    err = buf + s.name + "\" (declare it with hca first)";
    return false;
}

// Service processors and bulk-power controllers share one vport space, so a new vport is checked
// against both lists.
bool Loader::vportFree(uint32_t vport, std::string& err)
{
    if (fab.spByVport(vport) != nullptr || fab.bpcByVport(vport) != nullptr) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "duplicate vport 0x%08x", vport);
        err = buf;
        return false;
    }
    return true;
}

bool Loader::server(const Args& a, std::string& err)
{
    if (!a.allow({"name", "mtms", "frame", "cage", "power", "run"}, false, err))
        return false;
    Server s;
    uint64_t v = 0;
    if (!a.text("name", s.name, true, TEXT_MAX, err) || !a.text("mtms", s.mtms, true, TEXT_MAX, err))
        return false;
    // The name is the key findServer looks up, so a second server of the same name could never be
    // reached by later lines.
    for (const Server& o : fab.servers) {
        if (o.name == s.name) {
            err = "duplicate server \"" + s.name + "\"";
            return false;
        }
    }
    if (!a.number("frame", 0xFFFF, v, false, 0, err))
        return false;
    // The limit passed to number keeps v within the target type, so this cast loses nothing. The
    // other handlers pair limits and casts in the same way; a field that changes its width needs
    // both changed.
    s.frame = static_cast<uint16_t>(v);
    if (!a.number("cage", 0xFF, v, false, 0, err))
        return false;
    s.cage = static_cast<uint8_t>(v);
    if (!a.number("power", 0xFF, v, false, 1, err))
        return false;
    s.power = static_cast<uint8_t>(v);
    if (!a.number("run", 0xFF, v, false, 15, err))
        return false;
    s.run = static_cast<uint8_t>(v);
    fab.servers.push_back(s);
    return true;
}

bool Loader::sp(const Args& a, std::string& err)
{
    if (!a.allow({"server", "vport", "ip", "version", "role"}, false, err))
        return false;
    Sp s;
    uint64_t v = 0;
    if (!findServer(a, s.server, err))
        return false;
    if (!a.number("vport", 0xFFFFFFFFu, v, true, 0, err))
        return false;
    s.vport = static_cast<uint32_t>(v);
    // The address is parsed to a number and written back by dotted, so the stored text has one
    // uniform form.
    uint32_t ip = 0;
    if (!a.addr("ip", ip, true, 0, err))
        return false;
    s.ip = dotted(ip);
    if (!a.number("version", 0xFFFF, v, false, 1, err))
        return false;
    s.version = static_cast<uint16_t>(v);
    if (!a.number("role", 0xFFFF, v, false, 1, err))
        return false;
    s.role = static_cast<uint16_t>(v);
    if (!vportFree(s.vport, err))
        return false;
    // The + 1 counts the entry about to be added, so the test comes before push_back and the list
    // never exceeds what one reply holds.
    if (!listFits(fab.sps.size() + 1, 4)) {
        err = "list reply over 65535 bytes (too many service processors)";
        return false;
    }
    fab.sps.push_back(s);
    return true;
}

bool Loader::bpc(const Args& a, std::string& err)
{
    if (!a.allow({"name", "vport", "ip", "mtms", "version"}, false, err))
        return false;
    Bpc b;
    uint64_t v = 0;
    if (!a.text("name", b.name, true, TEXT_MAX, err))
        return false;
    if (!a.number("vport", 0xFFFFFFFFu, v, true, 0, err))
        return false;
    b.vport = static_cast<uint32_t>(v);
    uint32_t ip = 0;
    if (!a.addr("ip", ip, true, 0, err))
        return false;
    b.ip = dotted(ip);
    if (!a.text("mtms", b.mtms, true, TEXT_MAX, err))
        return false;
    if (!a.number("version", 0xFFFF, v, false, 1, err))
        return false;
    b.version = static_cast<uint16_t>(v);
    // Also compares with the service processors, so a bpc line fails on a vport that an earlier sp
    // line took.
    if (!vportFree(b.vport, err))
        return false;
    if (!listFits(fab.bpcs.size() + 1, 4)) {
        err = "list reply over 65535 bytes (too many bulk-power controllers)";
        return false;
    }
    fab.bpcs.push_back(b);
    return true;
}

bool Loader::peer(const Args& a, std::string& err)
{
    if (!a.allow({"ip", "reserved", "status", "mtms", "version", "ela", "qorn"}, false, err))
        return false;
    Peer p;
    uint64_t v = 0;
    if (!a.addr("ip", p.ip, true, 0, err) || !a.addr("reserved", p.reserved, false, 0, err))
        return false;
    if (!a.number("status", 0xFF, v, false, 1, err))
        return false;
    p.status = static_cast<uint8_t>(v);
    if (!a.text("mtms", p.mtms, false, PEER_MTMS_MAX, err) ||
        !a.text("version", p.version, false, PEER_VERSION_MAX, err) ||
        !a.text("ela", p.ela, false, PEER_ELA_MAX, err) || !a.text("qorn", p.qorn, false, PEER_QORN_MAX, err))
        return false;
    // Each peer counts with the fixed PEER_RECORD_SIZE, however short its texts are.
    if (!listFits(fab.peers.size() + 1, PEER_RECORD_SIZE)) {
        err = "list reply over 65535 bytes (too many peer consoles)";
        return false;
    }
    fab.peers.push_back(p);
    return true;
}

bool Loader::sphca(const Args& a, std::string& err)
{
    if (!a.allow({"server", "handle", "status", "ccin", "loc", "vpd"}, false, err))
        return false;
    size_t si = 0;
    if (!findServer(a, si, err))
        return false;
    SpHca h;
    uint64_t v = 0;
    if (!a.number("handle", 0xFFFFFFFFu, v, true, 0, err))
        return false;
    h.handle = static_cast<uint32_t>(v);
    if (!a.number("status", 0xFFFFFFFFu, v, false, 0xC0000000u, err))
        return false;
    h.status = static_cast<uint32_t>(v);
    if (!a.number("ccin", 0xFFFF, v, false, 0, err))
        return false;
    h.ccin = static_cast<uint16_t>(v);
    if (!a.text("loc", h.loc, true, TEXT_MAX, err))
        return false;
    std::string hex;
    // Two hex digits make a byte, so this allows 32768 bytes of VPD.
    if (!a.text("vpd", hex, false, 2 * 32768, err))
        return false;
    if (!fromHex(hex, h.vpd)) {
        err = "bad hex in vpd=";
        return false;
    }
    Server& s = fab.servers[si];
    // Handles are unique within one server only; another server may use the same value.
    for (const SpHca& o : s.sphcas) {
        if (o.handle == h.handle) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "duplicate handle 0x%08x", h.handle);
            err = buf;
            return false;
        }
    }
    // Two answers are bounded in this method: the VPD of this single HCA here, and the list of all
    // the server's HCAs below.
    if (TESK_HEADER_SIZE + 4 + h.vpd.size() > MAX_PAYLOAD) {
        err = "VPD answer over 65535 bytes";
        return false;
    }
    // Added first so that spHcaInfoBytes measures the list with the new entry in it, and taken out
    // again if that is too long.
    s.sphcas.push_back(h);
    if (spHcaInfoBytes(s) > MAX_PAYLOAD) {
        s.sphcas.pop_back();
        err = "list reply over 65535 bytes (HCA list of \"" + s.name + "\")";
        return false;
    }
    return true;
}

bool Loader::hca(const Args& a, std::string& err)
{
    if (!a.allow({"server", "drc", "iface", "p1", "p2", "alloc", "state", "loc"}, false, err))
        return false;
    size_t si = 0;
    if (!findServer(a, si, err))
        return false;
    Hca h;
    uint64_t v = 0;
    if (!a.number("drc", 0xFFFFFFFFu, v, true, 0, err))
        return false;
    h.drc = static_cast<uint32_t>(v);
    if (!a.number("iface", 0xFF, v, false, 2, err))
        return false;
    h.iface = static_cast<uint8_t>(v);
    if (!a.number("p1", 0xFF, v, false, 2, err))
        return false;
    h.p1 = static_cast<uint8_t>(v);
    if (!a.number("p2", 0xFF, v, false, 2, err))
        return false;
    h.p2 = static_cast<uint8_t>(v);
    if (!a.number("alloc", 0xFF, v, false, 1, err))
        return false;
    h.alloc = static_cast<uint8_t>(v);
    if (!a.number("state", 0xFF, v, false, 1, err))
        return false;
    h.state = static_cast<uint8_t>(v);
    if (!a.text("loc", h.loc, true, TEXT_MAX, err))
        return false;
    Server& s = fab.servers[si];
    // findHca returns the first match, so a second HCA with this drc on the same server could not
    // be addressed by lhca, lsw or counters lines.
    for (const Hca& o : s.hcas) {
        if (o.drc == h.drc) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "duplicate drc 0x%08x", h.drc);
            err = buf;
            return false;
        }
    }
    s.hcas.push_back(h);
    return true;
}

bool Loader::lhca(const Args& a, std::string& err)
{
    if (!a.allow({"server", "drc", "lpar", "guid"}, false, err))
        return false;
    size_t si = 0, hi = 0;
    if (!findServer(a, si, err) || !findHca(a, si, hi, err))
        return false;
    Lhca l;
    uint64_t v = 0;
    if (!a.number("lpar", 0xFFFF, v, true, 0, err))
        return false;
    l.lpar = static_cast<uint16_t>(v);
    // guid= is required unless lpar is 0xFFFF; in that case it may be left out and is 0.
    if (!a.number("guid", UINT64_MAX, l.guid, l.lpar != 0xFFFF, 0, err))
        return false;
    Hca& h = fab.servers[si].hcas[hi];
    h.lhcas.push_back(l);
    // The port lines that follow attach to the entry just added, which is the last one in lhcas.
    ctx = PortContext{true, true, si, hi, h.lhcas.size() - 1};
    return true;
}

bool Loader::lsw(const Args& a, std::string& err)
{
    if (!a.allow({"server", "drc", "prefix", "guid"}, false, err))
        return false;
    size_t si = 0, hi = 0;
    if (!findServer(a, si, err) || !findHca(a, si, hi, err))
        return false;
    Lsw l;
    if (!a.number("prefix", UINT64_MAX, l.prefix, false, 0, err) ||
        !a.number("guid", UINT64_MAX, l.guid, true, 0, err))
        return false;
    Hca& h = fab.servers[si].hcas[hi];
    h.lsws.push_back(l);
    // The false marks a logical switch, so port accepts the switch's keys and appends to lsws.
    ctx = PortContext{true, false, si, hi, h.lsws.size() - 1};
    return true;
}

// Attaches a port to the entry ctx names. The two kinds take different keys: only a logical HCA
// port has guid and prefix, and nbrnum defaults to 0 there but to 0x00FF on a switch port.
bool Loader::port(const Args& a, std::string& err)
{
    if (!ctx.active) {
        err = "port without a preceding lhca or lsw";
        return false;
    }
    // The positions are still valid: any other keyword clears ctx.active, so nothing but ports has
    // been added since they were stored.
    Hca& h = fab.servers[ctx.server].hcas[ctx.hca];
    uint64_t v = 0;
    if (ctx.lhca) {
        if (!a.allow({"guid", "prefix", "nbr", "num", "nbrnum", "phys", "state"}, false, err))
            return false;
        LhcaPort p;
        if (!a.number("guid", UINT64_MAX, p.guid, true, 0, err) ||
            !a.number("prefix", UINT64_MAX, p.prefix, false, 0, err) ||
            !a.number("nbr", UINT64_MAX, p.nbr, false, 0, err))
            return false;
        if (!a.number("num", 0xFFFF, v, true, 0, err))
            return false;
        p.num = static_cast<uint16_t>(v);
        if (!a.number("nbrnum", 0xFFFF, v, false, 0, err))
            return false;
        p.nbrnum = static_cast<uint16_t>(v);
        if (!a.number("phys", 0xFF, v, false, 5, err))
            return false;
        p.phys = static_cast<uint8_t>(v);
        if (!a.number("state", 0xFF, v, false, 4, err))
            return false;
        p.state = static_cast<uint8_t>(v);
        Lhca& l = h.lhcas[ctx.index];
        // Sizes the record as it would be with the new port: beyond the header, two ports take 8 +
        // 16 + 64 = 88 bytes.
        if (TESK_HEADER_SIZE + 8 + 16 + 32 * (l.ports.size() + 1) > MAX_PAYLOAD) {
            err = "logical HCA record over 65535 bytes";
            return false;
        }
        l.ports.push_back(p);
        return true;
    }
    if (!a.allow({"nbr", "num", "nbrnum", "phys", "state"}, false, err))
        return false;
    LswPort p;
    if (!a.number("nbr", UINT64_MAX, p.nbr, false, 0, err))
        return false;
    if (!a.number("num", 0xFFFF, v, true, 0, err))
        return false;
    p.num = static_cast<uint16_t>(v);
    if (!a.number("nbrnum", 0xFFFF, v, false, 0x00FF, err))
        return false;
    p.nbrnum = static_cast<uint16_t>(v);
    if (!a.number("phys", 0xFF, v, false, 5, err))
        return false;
    p.phys = static_cast<uint8_t>(v);
    if (!a.number("state", 0xFF, v, false, 4, err))
        return false;
    p.state = static_cast<uint8_t>(v);
    Lsw& l = h.lsws[ctx.index];
    // The same test with the switch's sizes: three ports take 8 + 24 + 48 = 80 bytes beyond the
    // header.
    if (TESK_HEADER_SIZE + 8 + 24 + 16 * (l.ports.size() + 1) > MAX_PAYLOAD) {
        err = "logical switch record over 65535 bytes";
        return false;
    }
    l.ports.push_back(p);
    return true;
}

bool Loader::lpar(const Args& a, std::string& err)
{
    if (!a.allow({"server", "id", "name"}, false, err))
        return false;
    size_t si = 0;
    if (!findServer(a, si, err))
        return false;
    uint64_t v = 0;
    std::string name;
    if (!a.number("id", 0xFFFF, v, true, 0, err) || !a.text("name", name, true, TEXT_MAX, err))
        return false;
    Server& s = fab.servers[si];
    // Only the id has to be unique, and only within this server; names may repeat.
    for (const auto& p : s.lpars) {
        if (p.first == v) {
            err = "duplicate lpar id " + std::to_string(v);
            return false;
        }
    }
    s.lpars.emplace_back(static_cast<uint16_t>(v), name);
    return true;
}

bool Loader::counters(const Args& a, std::string& err)
{
    if (!a.allow({"server", "drc", "port", "sec", "lerc", "ldc", "pre", "prpe", "prsre", "ptd", "llie", "eboe",
                  "vl15d", "ptda", "prda"},
                 false, err))
        return false;
    size_t si = 0, hi = 0;
    if (!findServer(a, si, err) || !findHca(a, si, hi, err))
        return false;
    uint64_t port = 0;
    if (!a.number("port", 0xFFFF, port, true, 0, err))
        return false;
    if (port != 1 && port != 2) {
        err = "port must be 1 or 2";
        return false;
    }
    PortCounters c;
    uint64_t v = 0;
    // Reads one optional counter, 0 if absent. Its target is 64 bits wide, so narrower counters go
    // through v and a cast, while ptda and prda are read straight into c.
    auto get = [&](const char* key, uint64_t max, uint64_t& out) { return a.number(key, max, out, false, 0, err); };
    if (!get("sec", 0xFFFF, v)) return false;
    c.sec = static_cast<uint16_t>(v);
    if (!get("lerc", 0xFF, v)) return false;
    c.lerc = static_cast<uint8_t>(v);
    if (!get("ldc", 0xFF, v)) return false;
    c.ldc = static_cast<uint8_t>(v);
    if (!get("pre", 0xFFFFFFFFu, v)) return false;
    c.pre = static_cast<uint32_t>(v);
    if (!get("prpe", 0xFFFFFFFFu, v)) return false;
    c.prpe = static_cast<uint32_t>(v);
    if (!get("prsre", 0xFFFFFFFFu, v)) return false;
    c.prsre = static_cast<uint32_t>(v);
    if (!get("ptd", 0xFFFFFFFFu, v)) return false;
    c.ptd = static_cast<uint32_t>(v);
    if (!get("llie", 0xFF, v)) return false;
    c.llie = static_cast<uint8_t>(v);
    if (!get("eboe", 0xFF, v)) return false;
    c.eboe = static_cast<uint8_t>(v);
    if (!get("vl15d", 0xFFFF, v)) return false;
    c.vl15d = static_cast<uint16_t>(v);
    if (!get("ptda", UINT64_MAX, c.ptda) || !get("prda", UINT64_MAX, c.prda))
        return false;
    Hca& h = fab.servers[si].hcas[hi];
    // Without this test a second line for the same port would silently replace the first one's
    // counters.
    if (h.counters.count(static_cast<uint16_t>(port)) != 0) {
        err = "duplicate counters for port " + std::to_string(port);
        return false;
    }
    h.counters[static_cast<uint16_t>(port)] = c;
    return true;
}

bool Loader::pages(const Args& a, std::string& err)
{
    if (!a.allow({"hca-info", "topology"}, false, err))
        return false;
    uint64_t v = 0;
    // The current value is the default, so a pages line that gives one key leaves the other
    // setting as it was.
    if (!a.number("hca-info", 65535, v, false, fab.page_hca_info, err))
        return false;
    fab.page_hca_info = static_cast<size_t>(v);
    if (!a.number("topology", 65535, v, false, fab.page_topology, err))
        return false;
    fab.page_topology = static_cast<size_t>(v);
    return true;
}

// Splits one line, picks the handler by the first word and turns any reason for failure into
// "file:number: reason".
bool Loader::line(int number, const std::string& text, std::string& err)
{
    std::vector<Token> toks;
    std::string why;
    auto fail = [&](const std::string& reason) {
        err = file + ":" + std::to_string(number) + ": " + reason;
        return false;
    };
    if (!tokenize(text, toks, why))
        return fail(why);
    // A line without tokens returns before ctx is touched, so a blank line between an lhca and its
    // ports does no harm.
    if (toks.empty())
        return true;
    if (toks[0].has_value)
        return fail("line must begin with a keyword");
    const std::string kw = toks[0].key;
    // Any other keyword ends the run of ports, fault included: lhca, fault, port fails at the port
    // line.
    if (kw != "port")
        ctx.active = false;
    if (kw == "fault") {
        // Parsed only to report errors with the line's number now; f is dropped, and the text is
        // what the Fabric keeps.
        Fault f;
        if (!parseFault(toks, 1, f, why))
            return fail(why);
        fab.faults.push_back(FaultLine{number, text});
        return true;
    }
    Args a(toks, 1);
    bool ok;
    if (kw == "server")
        ok = server(a, why);
    else if (kw == "sp")
        ok = sp(a, why);
    else if (kw == "bpc")
        ok = bpc(a, why);
    else if (kw == "switch")
        ok = loadSwitchLine(a, fab, why);
    else if (kw == "peer")
        ok = peer(a, why);
    else if (kw == "sphca")
        ok = sphca(a, why);
    else if (kw == "hca")
        ok = hca(a, why);
    else if (kw == "lhca")
        ok = lhca(a, why);
    else if (kw == "lsw")
        ok = lsw(a, why);
    else if (kw == "port")
        ok = port(a, why);
    else if (kw == "lpar")
        ok = lpar(a, why);
    else if (kw == "counters")
        ok = counters(a, why);
    else if (kw == "pages")
        ok = pages(a, why);
    else {
        // loadSwitchSideLine tells through known whether the keyword is one of its own. This is
        // tested before ok, so a word nobody handles is reported as unknown.
        bool known = false;
        ok = loadSwitchSideLine(kw, a, fab, known, why);
        if (!known)
            return fail("unknown keyword \"" + kw + "\"");
    }
    if (!ok)
        return fail(why);
    return true;
}

} // namespace

bool parseFabric(const std::string& name, const std::string& text, Fabric& fabric, std::string& err)
{
    // Filled in place of the caller's fabric, which is replaced only after the last line has
    // passed. Parsing stops at the first bad line.
    Fabric f;
    Loader loader(name, f);
    std::istringstream in(text);
    std::string l;
    int number = 0;
    while (std::getline(in, l)) {
        ++number;
        if (!loader.line(number, l, err))
            return false;
    }
    fabric = f;
    return true;
}

bool loadFabric(const std::string& path, Fabric& fabric, std::string& err)
{
    // Binary mode passes line endings on unchanged, so a carriage return before a newline reaches
    // tokenize.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Line number 0 keeps the usual form of the messages for an error that belongs to no line.
        err = path + ":0: cannot read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        err = path + ":0: cannot read: " + std::strerror(errno);
        return false;
    }
    return parseFabric(path, all.str(), fabric, err);
}

// Appends n servers with one service processor each. Numbering starts at 1 on each call, so a
// second call on the same fabric fails with a duplicate gen-1.
bool generateServiceProcessors(Fabric& fabric, size_t n, std::string& err)
{
    // The second test catches an n so large that the arithmetic in listFits wraps: with 64-bit
    // sizes, 2^62 entries of 4 bytes come out as 0. It also keeps i inside the low 24 bits of the
    // address built below.
    if (!listFits(fabric.sps.size() + n, 4) || n > 0xFFFFFFu) {
        err = "list reply over 65535 bytes (too many service processors)";
        return false;
    }
    Fabric f = fabric;
    for (size_t i = 1; i <= n; ++i) {
        char text[64];
        Server s;
        std::snprintf(text, sizeof text, "gen-%zu", i);
        s.name = text;
        std::snprintf(text, sizeof text, "9999-GEN*%07zu", i);
        s.mtms = text;
        s.power = 1;
        s.run = 15;
        // Counting starts at 1 because 0 marks a server that was not generated; expandGenerated
        // derives all names and ids from this number.
        s.generated = i;
        // Generated names and vports differ from one another; only the
        // file's own may collide with them.
        for (const Server& o : fabric.servers) {
            if (o.name == s.name) {
                err = "duplicate server \"" + s.name + "\"";
                return false;
            }
        }
        Sp sp;
        // The position the server will get, so this has to be read before push_back adds it.
        sp.server = f.servers.size();
        sp.vport = GENERATED_VPORT_BASE + static_cast<uint32_t>(i);
        sp.ip = dotted((10u << 24) | static_cast<uint32_t>(i));
        sp.version = 1;
        sp.role = 1;
        if (fabric.spByVport(sp.vport) != nullptr || fabric.bpcByVport(sp.vport) != nullptr) {
            std::snprintf(text, sizeof text, "duplicate vport 0x%08x", sp.vport);
            err = text;
            return false;
        }
        f.servers.push_back(s);
        f.sps.push_back(sp);
    }
    f.generated_sps += n;
    fabric = f;
    return true;
}

// Fills a generated server's lists once and does nothing on later calls. It changes the Server
// passed in, not the Fabric, which only supplies the counts.
void Fabric::expand(Server& s) const
{
    if (s.expanded)
        return;
    expandGenerated(s, generated_hcas, generated_lpars);
    s.expanded = true;
}

namespace {

// A VPD keyword: its two letters, the length byte, the value.
Bytes vpdKeyword(const char* keyword, const std::string& value)
{
    // "FN" with "12G3456" gives 10 bytes: two letters, the length 7, seven characters. The length
    // has one byte, so value must not exceed 255 characters.
    Bytes b = keyword;
    putU8(b, static_cast<uint8_t>(value.size()));
    return b + value;
}

} // namespace

// The result depends only on s.generated and the two counts, so a repeated call yields the same
// ids and names. The lists are cleared first, otherwise entries would double.
void expandGenerated(Server& s, size_t hcas, size_t lpars)
{
    const uint64_t n = s.generated;
    s.sphcas.clear();
    s.hcas.clear();
    s.lpars.clear();
    for (size_t l = 1; l <= lpars; ++l)
        s.lpars.emplace_back(static_cast<uint16_t>(l), "g" + std::to_string(n) + "-lpar" + std::to_string(l));
    for (uint64_t h = 1; h <= hcas; ++h) {
        char text[64];
        std::snprintf(text, sizeof text, "U9999.GEN.%07u-P1-C%u", static_cast<unsigned>(n), static_cast<unsigned>(h));
        const std::string loc = text;
        SpHca sp;
        // Server 3, HCA 2 gives 0x01000302. h has to stay below 256 and n below 65536, or the
        // parts overlap and handles are no longer distinct. The drc below is built in the same
        // way.
        sp.handle = static_cast<uint32_t>(0x01000000u | n << 8 | h);
        sp.status = 0xC0000000u;
        sp.ccin = 0xAB12;
        sp.loc = loc;
        std::snprintf(text, sizeof text, "GEN%07u%02u", static_cast<unsigned>(n), static_cast<unsigned>(h));
        sp.vpd = vpdKeyword("FN", "12G3456") + vpdKeyword("PN", "12G3457") + vpdKeyword("SN", text) + Bytes(2, '\0');
        s.sphcas.push_back(sp);

        Hca x;
        x.drc = static_cast<uint32_t>(0x22000000u | n << 8 | h);
        x.iface = 2;
        x.p1 = 2;
        x.p2 = 2;
        x.alloc = 1;
        x.state = 1;
        x.loc = loc;
        // 02 00 DD ss ss hh (a locally administered prefix), then LL 00 for a logical HCA node, LL 0p for
        // its ports, 00 8q for the logical switch of port q + 1.
        const uint64_t base = 0x0200DD0000000000ull | n << 24 | h << 16;
        // For server 3, HCA 2, base is 0x0200DD0003020000; partition 1 then gets node guid
        // 0x0200DD0003020100 and port 2 of it 0x0200DD0003020102. l must stay below 256, or it
        // runs into the HCA's byte.
        for (uint64_t l = 1; l <= lpars; ++l) {
            Lhca lh;
            lh.lpar = static_cast<uint16_t>(l);
            lh.guid = base | l << 8;
            for (uint64_t p = 1; p <= 2; ++p) {
                LhcaPort port;
                port.guid = base | l << 8 | p;
                port.prefix = 0xFE80000000000000ull | p;
                // Names the logical switch built further down for the same p, whose guid uses the
                // same expression; for p = 2 it ends in 0081.
                port.nbr = base | (0x80 + p - 1);
                port.num = static_cast<uint16_t>(p);
                // Port 1 of the switch is the external one, so partition l sits on switch port l +
                // 1.
                port.nbrnum = static_cast<uint16_t>(l + 1);
                port.phys = 5;
                port.state = 4;
                lh.ports.push_back(port);
            }
            x.lhcas.push_back(lh);
        }
        for (uint64_t p = 1; p <= 2; ++p) {
            Lsw sw;
            sw.prefix = 0xFE80000000000000ull | p;
            sw.guid = base | (0x80 + p - 1);
            LswPort ext;  // the external port: no neighbour known here
            ext.num = 1;
            ext.nbrnum = 0x00FF;
            ext.phys = 5;
            ext.state = 4;
            sw.ports.push_back(ext);
            // The other end of the links set up above: nbr repeats the partition port's guid and
            // nbrnum its number. A change on one side has to be made on the other. With no
            // partitions the switch has just its external port.
            for (uint64_t l = 1; l <= lpars; ++l) {
                LswPort port;
                port.nbr = base | l << 8 | p;
                port.num = static_cast<uint16_t>(l + 1);
                port.nbrnum = static_cast<uint16_t>(p);
                port.phys = 5;
                port.state = 4;
                sw.ports.push_back(port);
            }
            x.lsws.push_back(sw);
        }
        s.hcas.push_back(x);
    }
}

// Stores the counts that expand uses later and builds no hardware in the fabric itself.
// generateServiceProcessors has to run first, and on failure nothing in the fabric has changed.
bool generateServerHcas(Fabric& fabric, size_t hcas, size_t lpars, std::string& err)
{
    if (hcas < 1 || hcas > GENERATED_HCAS_MAX) {
        err = "HCA count must be 1.." + std::to_string(GENERATED_HCAS_MAX);
        return false;
    }
    if (lpars > GENERATED_LPARS_MAX) {
        err = "partition count must be 0.." + std::to_string(GENERATED_LPARS_MAX);
        return false;
    }
    if (fabric.generated_sps == 0) {
        err = "no generated servers (--generate-sps)";
        return false;
    }
    // The HCA list is the one answer that is not paged; the last generated
    // server's is the longest (numbers and names are as long or longer there).
    Server probe;
    // generated_sps is also the highest server number, as numbering starts at 1. The probe is a
    // scratch server, expanded just to measure its list.
    probe.generated = fabric.generated_sps;
    expandGenerated(probe, hcas, lpars);
    if (spHcaInfoBytes(probe) > MAX_PAYLOAD) {
        err = "HCA list answer over 65535 bytes";
        return false;
    }
    fabric.generated_hcas = hcas;
    fabric.generated_lpars = lpars;
    // Lets expand rebuild these servers with the new counts. Servers from the file must be left
    // out, because expandGenerated would clear the lists the file gave them.
    for (Server& s : fabric.servers)
        if (s.generated != 0)
            s.expanded = false;
    return true;
}

} // namespace poldsim
