/*
 * Turns the switch-related lines of a fabric file into checked records in a Fabric. loadSwitchLine
 * adds a switch to two lists, and loadSwitchSideLine hands the other keywords to one parser each.
 * A parser fills a local record, tests it against the records already stored and appends it as its
 * last step, so a refused line leaves the lists as they were and puts the reason in err. Records
 * refer to boxes and chips by index, and links are resolved when read, so the order of lines
 * matters: switch before whatever names it, and chip, lsw and lhca before link.
 */
#include "FabricSwitches.h"

#include "Frame.h"

#include <cstdio>

namespace poldsim {

const char DEFAULT_SWITCH_PRODUCT[] = "6193-270";
const char DEFAULT_SWITCH_OBJID[] = ".1.3.6.1.4.1.6203.6.1";

namespace {

const size_t BOX_TEXT_MAX = 64;
const size_t SYSNAME_MAX = 255;
const size_t FRU_TEXT_MAX = 64;
const size_t MAX_SUBIDS = 128;
const uint16_t MAX_SLOT = 31;  // bits 6 to 10 of an ifIndex
const uint16_t MAX_PORTS = 63; // bits 0 to 5

std::string hex64(uint64_t v)
{
    // The text takes 18 characters and a terminating zero, so 24 bytes are enough. The cast is
    // needed because uint64_t may be unsigned long, which %llx does not match.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// A switch name becomes a directory of the simulated switches.
bool goodName(const std::string& name)
{
    // "." and ".." need their own test because they consist only of characters the loop below
    // accepts, yet would name an existing directory. A slash fails in the loop, so a name stays a
    // single path component.
    if (name.empty() || name == "." || name == ".." || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// Takes six hexadecimal pairs such as "02:00:0a:00:01:02" and stores them as six raw bytes, zero
// bytes included. Every third character (index 2, 5, 8, 11, 14) must be a colon, and the rest is
// gathered into one digit string for fromHex. out is written only on success.
bool parseMac(const std::string& text, std::string& out)
{
    Bytes bytes;
    std::string hex;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((i % 3) == 2) {
            if (text[i] != ':')
                return false;
        } else {
            hex += text[i];
        }
    }
    // The length test is not covered by the byte count: with a trailing colon the text has 18
    // characters and still yields six bytes.
    if (text.size() != 17 || !fromHex(hex, bytes) || bytes.size() != 6)
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// The value out holds on entry is the default when the key is absent, so a caller sets it first
// (fan presets speed to 3000). max must fit in 32 bits, or the narrowing below would drop high
// bits without an error.
bool number32(const Args& a, const char* key, uint64_t max, uint32_t& out, std::string& err, bool required = false)
{
    uint64_t v = 0;
    if (!a.number(key, max, v, required, out, err))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The 16-bit counterpart of number32, with the same rule that out supplies the default; max must
// not exceed 0xFFFF.
bool number16(const Args& a, const char* key, uint64_t max, uint16_t& out, std::string& err, bool required)
{
    uint64_t v = 0;
    if (!a.number(key, max, v, required, out, err))
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// The box a "switch=" key names: by name, else by address.
bool findBox(const Args& a, const Fabric& fab, size_t& box, std::string& err)
{
    std::string name;
    if (!a.text("switch", name, true, BOX_TEXT_MAX, err))
        return false;
    const std::vector<SwitchBox>& boxes = fab.switch_side.boxes;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].name == name) {
            box = i;
            return true;
        }
    uint32_t addr = 0;
    // Reached only when no box has that name, so a name that looks like an address wins over a box
    // at that address. The result is an index into switch_side.boxes, which stays valid because
    // boxes are only appended here.
    if (parseDotted(name, addr))
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].addr == addr) {
                box = i;
                return true;
            }
    err = "unknown switch \"" + name + "\" (declare it with switch first)";
    return false;
}

bool fruTexts(const Args& a, std::string& serial, std::string& fru, std::string& errors, std::string& fru_error,
              std::string& err)
{
    // The texts shared by card, psu and fan lines. An absent errors or fru-error becomes the word
    // "none" rather than an empty text. Evaluation stops at the first failure, so err keeps the
    // reason for that key.
    return a.text("serial", serial, false, FRU_TEXT_MAX, err) && a.text("fru", fru, false, FRU_TEXT_MAX, err) &&
           a.text("errors", errors, false, FRU_TEXT_MAX, err, "none") &&
           a.text("fru-error", fru_error, false, FRU_TEXT_MAX, err, "none");
}

bool chip(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"switch", "slot", "ports", "guid", "port-guids"}, false, err))
        return false;
    SwitchSide& side = fab.switch_side;
    SwChip c;
    // slot and ports are read with the full 16-bit range so that values such as slot 40 reach the
    // checks below and get a message naming the real limits.
    if (!findBox(a, fab, c.box, err) || !number16(a, "slot", 0xFFFF, c.slot, err, true) ||
        !number16(a, "ports", 0xFFFF, c.ports, err, true))
        return false;
    if (c.slot < 1 || c.slot > MAX_SLOT) {
        err = "slot must be 1 to 31";
        return false;
    }
    if (c.ports < 1 || c.ports > MAX_PORTS) {
        err = "ports must be 1 to 63";
        return false;
    }
    const uint64_t def = CHIP_GUID_COMPANY | (static_cast<uint64_t>(side.boxes[c.box].addr & 0xFFFFFFu) << 8) | c.slot;
    if (!a.number("guid", UINT64_MAX, c.guid, false, def, err) ||
        !a.number("port-guids", UINT64_MAX, c.port_guids, false, 0, err))
        return false;
    for (const SwChip& o : side.chips) {
        if (o.box == c.box && o.slot == c.slot) {
            err = "duplicate chip in slot " + std::to_string(c.slot) + " of " + side.boxes[c.box].name;
            return false;
        }
        if (o.guid == c.guid) {
            err = "duplicate chip guid=" + hex64(c.guid);
            return false;
        }
    }
    side.chips.push_back(c);
    return true;
}

bool card(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"switch", "slot", "type", "guid", "product", "serial", "fru", "post", "boot", "errors",
                  "fru-error"},
                 false, err))
        return false;
    SwCard c;
    // Unlike a chip, a card may sit in slot 0; MAX_SLOT is the only bound. The box is found first
    // because the duplicate check below compares box indexes.
    if (!findBox(a, fab, c.box, err) || !number16(a, "slot", MAX_SLOT, c.slot, err, true) ||
        !number32(a, "type", 0x7FFFFFFF, c.type, err) || !a.number("guid", UINT64_MAX, c.guid, false, 0, err) ||
        !a.text("product", c.product, false, FRU_TEXT_MAX, err) ||
        !fruTexts(a, c.serial, c.fru, c.errors, c.fru_error, err) ||
        !number32(a, "post", 0x7FFFFFFF, c.post, err) || !number32(a, "boot", 0x7FFFFFFF, c.boot, err))
        return false;
    for (const SwCard& o : fab.switch_side.cards)
        if (o.box == c.box && o.slot == c.slot) {
            err = "duplicate card in slot " + std::to_string(c.slot);
            return false;
        }
    fab.switch_side.cards.push_back(c);
    return true;
}

bool psu(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"switch", "id", "type", "status", "voltage", "product", "serial", "fru", "post", "errors",
                  "fru-error"},
                 false, err))
        return false;
    SwPsu p;
    if (!findBox(a, fab, p.box, err) || !number16(a, "id", 0xFFFF, p.id, err, true) ||
        !number32(a, "type", 0x7FFFFFFF, p.type, err) || !number32(a, "status", 0x7FFFFFFF, p.status, err) ||
        !number32(a, "voltage", 0x7FFFFFFF, p.voltage, err) ||
        !a.text("product", p.product, false, FRU_TEXT_MAX, err) ||
        !fruTexts(a, p.serial, p.fru, p.errors, p.fru_error, err) || !number32(a, "post", 0x7FFFFFFF, p.post, err))
        return false;
    // An id needs to be unique only among the power supplies of one box; two switches may both
    // have id 1.
    for (const SwPsu& o : fab.switch_side.psus)
        if (o.box == p.box && o.id == p.id) {
            err = "duplicate psu id=" + std::to_string(p.id);
            return false;
        }
    fab.switch_side.psus.push_back(p);
    return true;
}

bool fan(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"switch", "id", "status", "speed", "serial", "fru", "post", "errors", "fru-error"}, false, err))
        return false;
    SwFan f;
    // Must be set before number32 reads "speed", which takes the present value as the default.
    f.speed = 3000;
    if (!findBox(a, fab, f.box, err) || !number16(a, "id", 0xFFFF, f.id, err, true) ||
        !number32(a, "status", 0x7FFFFFFF, f.status, err) || !number32(a, "speed", 0x7FFFFFFF, f.speed, err) ||
        !fruTexts(a, f.serial, f.fru, f.errors, f.fru_error, err) || !number32(a, "post", 0x7FFFFFFF, f.post, err))
        return false;
    for (const SwFan& o : fab.switch_side.fans)
        if (o.box == f.box && o.id == f.id) {
            err = "duplicate fan id=" + std::to_string(f.id);
            return false;
        }
    fab.switch_side.fans.push_back(f);
    return true;
}

bool sensor(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"switch", "slot", "id", "status", "temp"}, false, err))
        return false;
    SwSensor s;
    // Read as unsigned because number32 works on uint32_t, then stored as signed. The limit of
    // 1000 keeps the conversion exact, and 30 is used when temp= is absent.
    uint32_t temp = 30;
    if (!findBox(a, fab, s.box, err) || !number16(a, "slot", 0xFFFF, s.slot, err, true) ||
        !number16(a, "id", 0xFFFF, s.id, err, true) || !number32(a, "status", 0x7FFFFFFF, s.status, err) ||
        !number32(a, "temp", 1000, temp, err))
        return false;
    s.temp = static_cast<int32_t>(temp);
    // Sensors are numbered per slot, so it takes box, slot and id together to make a duplicate.
    for (const SwSensor& o : fab.switch_side.sensors)
        if (o.box == s.box && o.slot == s.slot && o.id == s.id) {
            err = "duplicate sensor slot=" + std::to_string(s.slot) + " id=" + std::to_string(s.id);
            return false;
        }
    fab.switch_side.sensors.push_back(s);
    return true;
}

// SW/SLOT/PORT (a chip's port) or GUID/PORT (a port the servers' side lists).
bool linkEnd(const Fabric& fab, const std::string& text, LinkEnd& end, std::string& err)
{
    // Splits at each slash and keeps empty parts, so "sw1//5" has three parts and then fails on
    // its empty slot instead of being taken for the two-part form.
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t slash = text.find('/', from);
        parts.push_back(text.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    uint64_t port = 0;
    // The number of parts is tested before the port is parsed. Port 0 needs its own test because
    // parseNumber is only given an upper bound.
    if ((parts.size() != 2 && parts.size() != 3) || !parseNumber(parts.back(), 0xFFFF, port) || port == 0) {
        err = "bad link end \"" + text + "\" (SW/SLOT/PORT or GUID/PORT)";
        return false;
    }
    end.port = static_cast<uint16_t>(port);
    const SwitchSide& side = fab.switch_side;
    if (parts.size() == 3) {
        uint64_t slot = 0;
        if (!parseNumber(parts[1], MAX_SLOT, slot)) {
            err = "bad slot in link end \"" + text + "\"";
            return false;
        }
        uint32_t addr = 0;
        const bool dotted_name = parseDotted(parts[0], addr);
        for (size_t i = 0; i < side.chips.size(); ++i) {
            const SwChip& c = side.chips[i];
            const SwitchBox& b = side.boxes[c.box];
            if (c.slot != slot || (b.name != parts[0] && !(dotted_name && b.addr == addr)))
                continue;
            if (port > c.ports) {
                err = "link end \"" + text + "\": the chip has " + std::to_string(c.ports) + " ports";
                return false;
            }
            // Both the chip index and its GUID are recorded: the GUID lets sameEnd compare chip
            // ports and server ports in the same way, whichever spelling the line used.
            end.on_chip = true;
            end.chip = i;
            end.guid = c.guid;
            return true;
        }
        err = "link end \"" + text + "\": no chip there (declare it with chip first)";
        return false;
    }
    if (!parseNumber(parts[0], UINT64_MAX, end.guid)) {
        err = "bad GUID in link end \"" + text + "\"";
        return false;
    }
    // Two parts name a port by GUID, and it must exist on a logical switch or logical HCA. Only
    // HCAs stored in Server::hcas are searched, so a server whose expanded flag is false
    // contributes no ports. on_chip is left as it was, and link relies on that to tell the two
    // forms apart.
    for (const Server& s : fab.servers)
        for (const Hca& h : s.hcas) {
            for (const Lsw& l : h.lsws)
                if (l.guid == end.guid)
                    for (const LswPort& p : l.ports)
                        if (p.num == port)
                            return true;
            // Records with lpar 0xFFFF belong to no partition and are passed over, so their ports
            // cannot be linked.
            for (const Lhca& l : h.lhcas)
                if (l.guid == end.guid && l.lpar != 0xFFFF)
                    for (const LhcaPort& p : l.ports)
                        if (p.num == port)
                            return true;
        }
    err = "link end \"" + text + "\": no such port on the servers' side (declare it with lsw or lhca first)";
    return false;
}

bool sameEnd(const LinkEnd& x, const LinkEnd& y)
{
    // GUID and port are enough to identify an end; on_chip and the chip index follow from how the
    // end was written.
    return x.guid == y.guid && x.port == y.port;
}

bool link(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"a", "b"}, false, err))
        return false;
    std::string ta, tb;
    if (!a.text("a", ta, true, TEXT_MAX, err) || !a.text("b", tb, true, TEXT_MAX, err))
        return false;
    SwLink l;
    if (!linkEnd(fab, ta, l.a, err) || !linkEnd(fab, tb, l.b, err))
        return false;
    // Only a= is bound to a chip; b= may be a chip port or a server port. A link between two
    // server ports is therefore refused, and one with a single chip port must have it in a=.
    if (!l.a.on_chip) {
        err = "link end a= must be a switch port (SW/SLOT/PORT)";
        return false;
    }
    if (sameEnd(l.a, l.b)) {
        err = "link from a port to itself";
        return false;
    }
    // A port carries at most one link. Both new ends are compared with both ends of each stored
    // link, because the same port may have been written as a= in one line and b= in another.
    for (const SwLink& o : fab.switch_side.links)
        for (const LinkEnd* e : {&l.a, &l.b})
            if (sameEnd(o.a, *e) || sameEnd(o.b, *e)) {
                err = "port " + hex64(e->guid) + "/" + std::to_string(e->port) + " is linked already";
                return false;
            }
    fab.switch_side.links.push_back(l);
    return true;
}

// Reads a comma-separated list of GUID/PORT/TYPE. An empty text gives no members, and a comma at
// the very end is accepted because the loop stops once from reaches the size; an empty entry
// before another comma is refused. On failure out may already hold earlier members, which does no
// harm to the fabric because partition then drops its local record.
bool members(const std::string& text, std::vector<PartitionMember>& out, std::string& err)
{
    size_t from = 0;
    while (from < text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string m = text.substr(from, comma - from);
        const size_t s1 = m.find('/');
        // With no first slash, s2 becomes npos as well, and the test of s2 below then ends the
        // condition before any substr uses these positions. For "16/1/2", s1 is 2 and s2 is 4, so
        // the parts are "16", "1" and "2".
        const size_t s2 = s1 == std::string::npos ? s1 : m.find('/', s1 + 1);
        uint64_t guid = 0, port = 0, type = 0;
        if (s2 == std::string::npos || !parseNumber(m.substr(0, s1), UINT64_MAX, guid) ||
            !parseNumber(m.substr(s1 + 1, s2 - s1 - 1), 0xFF, port) || !parseNumber(m.substr(s2 + 1), 2, type) ||
            type == 0) {
            err = "bad member \"" + m + "\" (GUID/PORT/TYPE, type 1 or 2)";
            return false;
        }
        out.push_back(PartitionMember{guid, static_cast<uint8_t>(port), static_cast<uint8_t>(type)});
        from = comma + 1;
    }
    return true;
}

bool partition(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"subnet", "key", "members"}, false, err))
        return false;
    SwPartition p;
    std::string list;
    // The member list may be 16 times TEXT_MAX, or 16384 characters, as one partition can name
    // many ports. members runs last because it needs the text read just before it.
    if (!a.number("subnet", UINT64_MAX, p.subnet, true, 0, err) || !number16(a, "key", 0xFFFF, p.key, err, true) ||
        !a.text("members", list, false, TEXT_MAX * 16, err) || !members(list, p.members, err))
        return false;
    // The same key may appear again under another subnet prefix; only the pair must be unique.
    for (const SwPartition& o : fab.switch_side.partitions)
        if (o.subnet == p.subnet && o.key == p.key) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%04x", p.key);
            err = std::string("duplicate partition key=") + buf;
            return false;
        }
    fab.switch_side.partitions.push_back(p);
    return true;
}

// Checks the range of a signed 32-bit integer without storing it. The negative side reaches one
// further: "-2147483648" passes while "2147483648" does not. A lone "-" and a second minus sign
// are refused.
bool signed32(const std::string& v)
{
    uint64_t n = 0;
    if (!v.empty() && v[0] == '-')
        return v.size() > 1 && v[1] != '-' && parseNumber(v.substr(1), 2147483648ull, n);
    return parseNumber(v, 2147483647ull, n);
}

// Accepts hexadecimal digits in whole pairs, with spaces only between pairs: "0a 1B" and "0a1B"
// pass, while "0 a1" fails at the space because one digit has been counted. An empty text passes.
bool hexPairs(const std::string& v)
{
    size_t digits = 0;
    for (char c : v) {
        if (c == ' ') {
            if (digits % 2 != 0)
                return false;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
        ++digits;
    }
    return digits % 2 == 0;
}

bool mib(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"switch", "oid", "type", "value"}, false, err))
        return false;
    MibLine m;
    std::string oid;
    // type must be read before value, since it decides whether value is required: only a string
    // may leave it out. The && chain guarantees that order.
    if (!findBox(a, fab, m.box, err) || !a.text("oid", oid, true, TEXT_MAX, err) ||
        !a.text("type", m.type, true, 16, err) || !a.text("value", m.value, m.type != "string", TEXT_MAX, err))
        return false;
    if (!normalOid(oid, m.oid)) {
        err = "bad oid=" + oid;
        return false;
    }
    bool ok;
    uint64_t n = 0;
    std::string unused;
    // Each type checks the text form of its value, which is kept as text; n only receives the
    // parsed number. An objectid is the exception, as it is rewritten with a leading dot. Passing
    // m.value as both input and output works because normalOid parses a copy and writes out at the
    // end.
    if (m.type == "integer")
        ok = signed32(m.value);
    else if (m.type == "gauge" || m.type == "counter" || m.type == "timeticks")
        ok = parseNumber(m.value, 0xFFFFFFFFu, n);
    else if (m.type == "counter64")
        ok = parseNumber(m.value, UINT64_MAX, n);
    else if (m.type == "objectid")
        ok = normalOid(m.value, m.value);
    else if (m.type == "octet")
        ok = hexPairs(m.value);
    else if (m.type == "string")
        ok = true;
    else {
        err = "unknown type=" + m.type + " (integer, gauge, counter, counter64, timeticks, objectid, string, octet)";
        return false;
    }
    if (!ok) {
        err = "bad value for type=" + m.type + ": " + m.value;
        return false;
    }
    fab.switch_side.mibs.push_back(m);
    return true;
}

} // namespace

// Checks a dotted object identifier and gives it one leading dot, so "1.3.6" and ".1.3.6" both
// become ".1.3.6" and can be compared as text. It needs 2 to 128 parts, each fitting in 32 bits.
// The digits themselves are not rewritten, and out is untouched on failure.
bool normalOid(const std::string& text, std::string& out)
{
    std::string body = !text.empty() && text[0] == '.' ? text.substr(1) : text;
    size_t count = 0, from = 0;
    for (;;) {
        const size_t dot = body.find('.', from);
        uint64_t n = 0;
        const std::string part = body.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        // The digit test comes before parseNumber so that only plain decimal digits get that far.
        // An empty part catches an empty text, a doubled dot and a trailing dot. count rises only
        // for a valid part, so the 129th is the one refused.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            !parseNumber(part, 0xFFFFFFFFu, n) || ++count > MAX_SUBIDS)
            return false;
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    if (count < 2)
        return false;
    out = "." + body;
    return true;
}

bool loadSwitchLine(const Args& a, Fabric& fab, std::string& err)
{
    if (!a.allow({"name", "ip", "product", "serial", "sysname", "objid", "sm", "sm-priority", "subnet", "version",
                  "mac", "chassis-id"},
                 false, err))
        return false;
    Switch s;
    if (!a.text("name", s.name, false, TEXT_MAX, err) || !a.addr("ip", s.addr, true, 0, err))
        return false;
    // The address identifies a switch, so it must be unique even when the names differ.
    for (const Switch& o : fab.switches) {
        if (o.addr == s.addr) {
            err = "duplicate switch " + dotted(s.addr);
            return false;
        }
    }
    // The list reply spends four bytes on each switch, so 16383 switches take 65532 bytes and fit,
    // while one more would need 65536. The check is made here, before the switch is added, so that
    // the reply can always be built.
    if ((fab.switches.size() + 1) * 4 > MAX_PAYLOAD) {
        err = "list reply over 65535 bytes (too many switches)";
        return false;
    }

    SwitchBox b;
    b.addr = s.addr;
    // Only the box gets the address as a substitute name; the entry in fab.switches keeps its
    // empty name. Later lines can then refer to the switch by its dotted address, and sysname
    // defaults to this name too.
    b.name = s.name.empty() ? dotted(s.addr) : s.name;
    if (!goodName(b.name)) {
        err = "bad switch name \"" + b.name + "\" (letters, digits, '.', '_' and '-')";
        return false;
    }
    for (const SwitchBox& o : fab.switch_side.boxes)
        if (o.name == b.name) {
            err = "duplicate switch name \"" + b.name + "\"";
            return false;
        }
    char serial[16];
    std::snprintf(serial, sizeof serial, "%07u", static_cast<unsigned>(s.addr & 0xFFFFFFu));
    std::string objid, sm, mac;
    uint64_t v = 0;
    if (!a.text("product", b.product, false, BOX_TEXT_MAX, err, DEFAULT_SWITCH_PRODUCT) ||
        !a.text("serial", b.serial, false, BOX_TEXT_MAX, err, serial) ||
        !a.text("sysname", b.sysname, false, SYSNAME_MAX, err, b.name) ||
        !a.text("objid", objid, false, TEXT_MAX, err, DEFAULT_SWITCH_OBJID) ||
        !a.text("sm", sm, false, 16, err, "none") || !a.number("sm-priority", 15, v, false, 0, err) ||
        !a.number("subnet", UINT64_MAX, b.subnet, false, DEFAULT_SUBNET_PREFIX, err) ||
        !a.text("version", b.version, false, BOX_TEXT_MAX, err, "1.0.0") || !a.text("mac", mac, false, 32, err) ||
        !a.number("chassis-id", UINT64_MAX, b.chassis_id, false, s.addr, err))
        return false;
    b.sm_priority = static_cast<uint32_t>(v);
    if (!normalOid(objid, b.objid)) {
        err = "bad objid=" + objid;
        return false;
    }
    // "none" matches no branch and leaves b.sm at its initial value.
    if (sm == "master")
        b.sm = SmRole::MASTER;
    else if (sm == "standby")
        b.sm = SmRole::STANDBY;
    else if (sm != "none") {
        err = "bad sm=" + sm + " (master, standby or none)";
        return false;
    }
    if (mac.empty()) {
        // Locally administered, from the address.
        const uint8_t bytes[6] = {0x02, 0x00, static_cast<uint8_t>(s.addr >> 24), static_cast<uint8_t>(s.addr >> 16),
                                  static_cast<uint8_t>(s.addr >> 8), static_cast<uint8_t>(s.addr)};
        b.mac.assign(reinterpret_cast<const char*>(bytes), 6);
    } else if (!parseMac(mac, b.mac)) {
        err = "bad mac=" + mac + " (six hexadecimal pairs joined by ':')";
        return false;
    }
    // Both lists grow together and only after every check has passed, so a switch and its box
    // share the same index.
    fab.switches.push_back(s);
    fab.switch_side.boxes.push_back(b);
    return true;
}

// Hands a line to the parser for its keyword. The caller has to look at known as well as the
// result: true with known false means the keyword does not belong here and nothing was read, while
// false is a bad line with its reason in err.
bool loadSwitchSideLine(const std::string& keyword, const Args& a, Fabric& fab, bool& known, std::string& err)
{
    known = true;
    if (keyword == "chip")
        return chip(a, fab, err);
    if (keyword == "card")
        return card(a, fab, err);
    if (keyword == "psu")
        return psu(a, fab, err);
    if (keyword == "fan")
        return fan(a, fab, err);
    if (keyword == "sensor")
        return sensor(a, fab, err);
    if (keyword == "link")
        return link(a, fab, err);
    if (keyword == "partition")
        return partition(a, fab, err);
    if (keyword == "mib")
        return mib(a, fab, err);
    known = false;
    return true;
}

} // namespace poldsim
