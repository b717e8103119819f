// The "set" control commands: a fabric that changes while the simulator
// runs, and the notices that tell of the change. Each command checks all its
// keys before it changes anything, so a bad one changes nothing.

#include "Server.h"

#include <cstdio>

namespace poldsim {

namespace {

// The id range check in setLpar lets this value through because it fits in 16 bits, so it is
// refused there by a separate test.
const uint16_t NO_PARTITION = 0xFFFF;

// Formats v as 0x followed by at least the given number of lowercase hex digits, padded with
// zeros: hexText(0x1f, 8) gives 0x0000001f. Even a full 16-digit value needs only 19 bytes with
// its prefix and terminator, so it fits the buffer.
std::string hexText(uint64_t v, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

// The bare words of a command: at most one "notify", where it is allowed.
bool takeNotify(const Args& a, bool allowed, bool& notify, std::string& err)
{
    notify = false;
    for (const std::string& w : a.bare()) {
        // Because notify doubles as the "already seen" flag, a second "notify" is refused like any
        // unknown word. With allowed false, every bare word is an error.
        if (w != "notify" || !allowed || notify) {
            err = "unexpected word \"" + w + "\"";
            return false;
        }
        notify = true;
    }
    return true;
}

// One optional numeric key: its new value, and its name added to changed.
template <typename T>
bool optional(const Args& a, const char* key, uint64_t max, T& out, bool& given, std::string& changed,
              std::string& err)
{
    // A missing key is a success that leaves out and changed untouched. Callers therefore preload
    // out with the current value and can store it back unconditionally.
    given = a.has(key);
    if (!given)
        return true;
    uint64_t v = 0;
    if (!a.number(key, max, v, true, 0, err))
        return false;
    // The cast loses nothing as long as max fits T, so a caller has to pick max to match the
    // field's width.
    out = static_cast<T>(v);
    // Names are joined in the order of the calls, not in the order typed: "run=1 power=2" yields
    // "power,run" in setServer. A key counts as changed even when its new value equals the old
    // one.
    changed += changed.empty() ? key : std::string(",") + key;
    return true;
}

// Resolves the server= key to an index into fab.servers. Callers run it before they take
// references or pointers into the server, so these refer to the expanded contents.
bool findServer(Fabric& fab, const Args& a, size_t& index, std::string& err)
{
    std::string name;
    if (!a.text("server", name, true, TEXT_MAX, err))
        return false;
    if (!fab.serverNamed(name, index)) {
        err = "unknown server \"" + name + "\"";
        return false;
    }
    fab.expand(fab.servers[index]);  // a generated server keeps what is set
    return true;
}

// The returned pointer aims into s.hcas and holds only while that vector is not resized. On
// failure it is null and err is filled in.
Hca* findHca(Server& s, const Args& a, std::string& err)
{
    uint64_t drc = 0;
    if (!a.number("drc", 0xFFFFFFFFu, drc, true, 0, err))
        return nullptr;
    for (Hca& h : s.hcas)
        if (h.drc == drc)
            return &h;
    err = "unknown drc=" + hexText(drc, 8) + " for server \"" + s.name + "\"";
    return nullptr;
}

// Builds the success line, such as "ok changed=power,run sent=2". The sent part appears whenever
// notify was asked for, even if the count is 0.
std::string answer(const std::string& changed, bool notify, int sent)
{
    std::string s = "ok changed=" + changed;
    if (notify)
        s += " sent=" + std::to_string(sent);
    return s;
}

} // namespace

// The result of primarySp is dereferenced without a test, so each command that can notify first
// refuses a server that has none.
int Sim::sendServerNotice(size_t s, const Bytes& payload)
{
    Header h;
    h.major = MJR_ASYNC;
    h.minor = MNR_TESK_NOTICE;
    h.vport = fab.primarySp(s)->vport;
    return sendNotice(MASK_IB_ADAPTER, makeFrame(h, payload));
}

// The token is incremented before use, so the notice carries the new value and successive notices
// of one server differ. setLpar draws from the same counter.
int Sim::sendHcaNotice(size_t s, uint32_t drc)
{
    return sendServerNotice(s, hcaChangeNotice(++fab.servers[s].notice_token, {}, -1, {}, false, {drc}));
}

// Dispatches on the second token: a bare word picks the kind of object, while server=NAME
// addresses the server itself. A bare "server" without a value matches no kind and falls through
// to the error.
std::string Sim::controlSet(const std::vector<Token>& toks)
{
    if (toks.size() >= 2 && !toks[1].has_value) {
        const std::string& what = toks[1].key;
        if (what == "sphca")
            return setSpHca(toks);
        if (what == "hca")
            return setHca(toks);
        if (what == "lpar")
            return setLpar(toks);
        if (what == "port")
            return setPort(toks);
        if (what == "pages")
            return setPages(toks);
    }
    if (toks.size() >= 2 && toks[1].has_value && toks[1].key == "server")
        return setServer(toks);
    return "error: set takes server=NAME, or sphca, hca, lpar, port or pages";
}

// The server= key is itself the second token here, so argument parsing starts at 1, where the
// other set commands start at 2.
std::string Sim::setServer(const std::vector<Token>& toks)
{
    Args a(toks, 1);
    std::string err, changed;
    bool notify = false;
    size_t si = 0;
    if (!a.allow({"server", "name", "power", "run", "frame", "cage"}, true, err) || !takeNotify(a, true, notify, err) ||
        !findServer(fab, a, si, err))
        return "error: " + err;
    Server& s = fab.servers[si];
    std::string name;
    // New values are collected in a copy, so an error in a later key leaves the fields already
    // parsed unchanged in the fabric.
    Server next = s;
    bool has_name = a.has("name"), has_power = false, has_run = false, has_frame = false, has_cage = false;
    if (has_name) {
        if (!a.text("name", name, true, TEXT_MAX, err))
            return "error: " + err;
        size_t other = 0;
        // Giving a server its own present name is accepted; only a name that resolves to a
        // different server is a duplicate.
        if (fab.serverNamed(name, other) && other != si)
            return "error: duplicate server \"" + name + "\"";
        changed = "name";
    }
    if (!optional(a, "power", 0xFF, next.power, has_power, changed, err) ||
        !optional(a, "run", 0xFF, next.run, has_run, changed, err) ||
        !optional(a, "frame", 0xFFFF, next.frame, has_frame, changed, err) ||
        !optional(a, "cage", 0xFF, next.cage, has_cage, changed, err))
        return "error: " + err;
    if (changed.empty())
        return "error: nothing to set (name=, power=, run=, frame=, cage=)";
    // This has to come before the first assignment, or a refused notify would leave the change
    // half done.
    if (notify && fab.primarySp(si) == nullptr)
        return "error: server \"" + s.name + "\" has no service processor to send a notice";
    if (has_name)
        s.name = name;
    // Only the settable fields are copied back. Assigning next as a whole would undo the rename,
    // since next still holds the old name.
    s.power = next.power;
    s.run = next.run;
    s.frame = next.frame;
    s.cage = next.cage;
    int sent = 0;
    // A server-change notice carries a name change as 0x1000 and a state
    // change as 0x20000000; frame and cage have no bit.
    const uint32_t mask = (has_name ? 0x00001000u : 0) | (has_power || has_run ? 0x20000000u : 0);
    // Setting name and run together sends a single notice with mask 0x20001000. With only frame or
    // cage set the mask is 0, so nothing goes out and the answer ends in sent=0.
    if (notify && mask != 0)
        sent = sendServerNotice(si, cecChangeNotice(mask));
    return answer(changed, notify, sent);
}

// Changes an entry of sphcas picked by its handle. It passes allowed as false to takeNotify, so
// "notify" is rejected here and the answer never has a sent count.
std::string Sim::setSpHca(const std::vector<Token>& toks)
{
    Args a(toks, 2);
    std::string err, changed;
    bool notify = false, has_status = false, has_ccin = false;
    size_t si = 0;
    uint64_t handle = 0;
    if (!a.allow({"server", "handle", "status", "ccin"}, true, err) || !takeNotify(a, false, notify, err) ||
        !findServer(fab, a, si, err) || !a.number("handle", 0xFFFFFFFFu, handle, true, 0, err))
        return "error: " + err;
    SpHca* x = nullptr;
    for (SpHca& h : fab.servers[si].sphcas)
        if (h.handle == handle)
            x = &h;
    if (x == nullptr)
        return "error: unknown handle=" + hexText(handle, 8) + " for server \"" + fab.servers[si].name + "\"";
    SpHca next = *x;
    if (!optional(a, "status", 0xFFFFFFFFu, next.status, has_status, changed, err) ||
        !optional(a, "ccin", 0xFFFF, next.ccin, has_ccin, changed, err))
        return "error: " + err;
    if (changed.empty())
        return "error: nothing to set (status=, ccin=)";
    *x = next;
    return answer(changed, false, 0);
}

// The drc key only selects the HCA and cannot be changed. The shared given flag is overwritten by
// each call and never read; whether anything was set is judged from changed.
std::string Sim::setHca(const std::vector<Token>& toks)
{
    Args a(toks, 2);
    std::string err, changed;
    bool notify = false, given = false;
    size_t si = 0;
    if (!a.allow({"server", "drc", "iface", "p1", "p2", "alloc", "state"}, true, err) ||
        !takeNotify(a, true, notify, err) || !findServer(fab, a, si, err))
        return "error: " + err;
    Hca* x = findHca(fab.servers[si], a, err);
    if (x == nullptr)
        return "error: " + err;
    Hca next = *x;
    if (!optional(a, "iface", 0xFF, next.iface, given, changed, err) ||
        !optional(a, "p1", 0xFF, next.p1, given, changed, err) ||
        !optional(a, "p2", 0xFF, next.p2, given, changed, err) ||
        !optional(a, "alloc", 0xFF, next.alloc, given, changed, err) ||
        !optional(a, "state", 0xFF, next.state, given, changed, err))
        return "error: " + err;
    if (changed.empty())
        return "error: nothing to set (iface=, p1=, p2=, alloc=, state=)";
    if (notify && fab.primarySp(si) == nullptr)
        return "error: server \"" + fab.servers[si].name + "\" has no service processor to send a notice";
    x->iface = next.iface;
    x->p1 = next.p1;
    x->p2 = next.p2;
    x->alloc = next.alloc;
    x->state = next.state;
    return answer(changed, notify, notify ? sendHcaNotice(si, x->drc) : 0);
}

// Renames a partition or, when the id is not in the list yet, adds it. Since name= is required,
// the answer always reports "name" as changed.
std::string Sim::setLpar(const std::vector<Token>& toks)
{
    Args a(toks, 2);
    std::string err, name;
    bool notify = false;
    size_t si = 0;
    uint64_t id = 0;
    if (!a.allow({"server", "id", "name"}, true, err) || !takeNotify(a, true, notify, err) ||
        !findServer(fab, a, si, err) || !a.number("id", 0xFFFF, id, true, 0, err) ||
        !a.text("name", name, true, TEXT_MAX, err))
        return "error: " + err;
    if (id == NO_PARTITION)
        return "error: id=0xffff stands for no partition";
    if (notify && fab.primarySp(si) == nullptr)
        return "error: server \"" + fab.servers[si].name + "\" has no service processor to send a notice";
    Server& s = fab.servers[si];
    bool found = false;
    // The loop does not stop at the first match, so every entry with this id gets the new name.
    for (auto& l : s.lpars) {
        if (l.first == id) {
            l.second = name;
            found = true;
        }
    }
    if (!found)
        s.lpars.emplace_back(static_cast<uint16_t>(id), name);
    int sent = 0;
    if (notify)
        sent = sendServerNotice(si, lparChangeNotice(++s.notice_token, {static_cast<uint16_t>(id)}));
    return answer("name", notify, sent);
}

// Finds the port in three steps, by drc, then node GUID, then port number, with a separate error
// for each step that fails.
std::string Sim::setPort(const std::vector<Token>& toks)
{
    Args a(toks, 2);
    std::string err, changed;
    bool notify = false, given = false;
    size_t si = 0;
    uint64_t node = 0, num = 0;
    if (!a.allow({"server", "drc", "node", "num", "phys", "state", "nbr", "nbrnum"}, true, err) ||
        !takeNotify(a, true, notify, err) || !findServer(fab, a, si, err))
        return "error: " + err;
    Hca* x = findHca(fab.servers[si], a, err);
    if (x == nullptr || !a.number("node", UINT64_MAX, node, true, 0, err) ||
        !a.number("num", 0xFFFF, num, true, 0, err))
        return "error: " + err;
    // The port of a logical HCA or of a logical switch: both have the
    // fields that can be set.
    LhcaPort* lp = nullptr;
    LswPort* wp = nullptr;
    bool node_found = false;
    // The first node with the GUID wins, and logical HCAs are searched before logical switches.
    // Once node_found is set no other node is considered, even if the port number is missing on
    // the one found.
    for (Lhca& l : x->lhcas) {
        if (l.guid != node || node_found)
            continue;
        node_found = true;
        for (LhcaPort& p : l.ports)
            if (p.num == num && lp == nullptr)
                lp = &p;
    }
    for (Lsw& l : x->lsws) {
        if (l.guid != node || node_found)
            continue;
        node_found = true;
        for (LswPort& p : l.ports)
            if (p.num == num && wp == nullptr)
                wp = &p;
    }
    if (!node_found)
        return "error: unknown node=" + hexText(node, 16) + " on drc=" + hexText(x->drc, 8);
    if (lp == nullptr && wp == nullptr)
        return "error: unknown num=" + std::to_string(num) + " on node=" + hexText(node, 16);
    // At this point exactly one of lp and wp is set, so its values can be loaded into locals and
    // edited the same way for both port types.
    uint8_t phys = lp != nullptr ? lp->phys : wp->phys;
    uint8_t state = lp != nullptr ? lp->state : wp->state;
    uint64_t nbr = lp != nullptr ? lp->nbr : wp->nbr;
    uint16_t nbrnum = lp != nullptr ? lp->nbrnum : wp->nbrnum;
    if (!optional(a, "phys", 0xFF, phys, given, changed, err) ||
        !optional(a, "state", 0xFF, state, given, changed, err) ||
        !optional(a, "nbr", UINT64_MAX, nbr, given, changed, err) ||
        !optional(a, "nbrnum", 0xFFFF, nbrnum, given, changed, err))
        return "error: " + err;
    if (changed.empty())
        return "error: nothing to set (phys=, state=, nbr=, nbrnum=)";
    if (notify && fab.primarySp(si) == nullptr)
        return "error: server \"" + fab.servers[si].name + "\" has no service processor to send a notice";
    if (lp != nullptr) {
        lp->phys = phys;
        lp->state = state;
        lp->nbr = nbr;
        lp->nbrnum = nbrnum;
    } else {
        wp->phys = phys;
        wp->state = state;
        wp->nbr = nbr;
        wp->nbrnum = nbrnum;
    }
    // The notice names the HCA's drc, not the port, so one change inside an HCA is reported as a
    // change of that HCA.
    return answer(changed, notify, notify ? sendHcaNotice(si, x->drc) : 0);
}

// These two values belong to the whole fabric, so there is no server= key and "notify" is refused.
std::string Sim::setPages(const std::vector<Token>& toks)
{
    Args a(toks, 2);
    std::string err, changed;
    bool notify = false, given = false;
    // Both start from the current values, so setting only one key writes the other back unchanged.
    // Each accepts 0 to 65535.
    size_t info = fab.page_hca_info, topo = fab.page_topology;
    if (!a.allow({"hca-info", "topology"}, true, err) || !takeNotify(a, false, notify, err) ||
        !optional(a, "hca-info", 65535, info, given, changed, err) ||
        !optional(a, "topology", 65535, topo, given, changed, err))
        return "error: " + err;
    if (changed.empty())
        return "error: nothing to set (hca-info=, topology=)";
    fab.page_hca_info = info;
    fab.page_topology = topo;
    return answer(changed, false, 0);
}

} // namespace poldsim
