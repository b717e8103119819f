#include "Faults.h"

#include <cstdio>

namespace poldsim {

bool Match::matches(const Header& h, int op_code) const
{
    if (!present)
        return true;
    if (h.major != mjr || h.minor != mnr)
        return false;
    if (has_vport && h.vport != vport)
        return false;
    if (has_dev && h.corrDevId() != dev)
        return false;
    if (has_op && op_code != static_cast<int>(op))
        return false;
    return true;
}

std::string Match::describe() const
{
    if (!present)
        return "any";
    char buf[128];
    std::snprintf(buf, sizeof buf, "mjr=0x%02x mnr=0x%02x", mjr, mnr);
    std::string s = buf;
    if (has_vport) {
        std::snprintf(buf, sizeof buf, " vport=0x%08x", vport);
        s += buf;
    }
    if (has_dev)
        s += " dev=" + std::to_string(dev);
    if (has_op) {
        std::snprintf(buf, sizeof buf, " op=0x%04x", op);
        s += buf;
    }
    return s;
}

namespace {

const char* kindName(FaultKind k)
{
    switch (k) {
    case FaultKind::Split: return "split";
    case FaultKind::SlowRead: return "slow-read";
    case FaultKind::Refuse: return "refuse";
    case FaultKind::Stall: return "stall";
    case FaultKind::Delay: return "delay";
    case FaultKind::Resume: return "resume";
    case FaultKind::CloseMid: return "close-mid";
    case FaultKind::Drop: return "drop";
    case FaultKind::Error: return "error";
    case FaultKind::Fail: return "fail";
    case FaultKind::ShortRc: return "short-rc";
    case FaultKind::Status: return "status";
    case FaultKind::Malformed: return "malformed";
    case FaultKind::Clear: return "clear";
    }
    return "?";
}

bool parseMatch(const Args& a, Match& m, bool required, std::string& err)
{
    bool any = a.has("mjr") || a.has("mnr") || a.has("vport") || a.has("dev") || a.has("op");
    if (!any) {
        if (required) {
            err = "missing match (mjr= mnr=)";
            return false;
        }
        m.present = false;
        return true;
    }
    uint64_t v = 0;
    m.present = true;
    if (!a.number("mjr", 0xFF, v, true, 0, err))
        return false;
    m.mjr = static_cast<uint8_t>(v);
    if (!a.number("mnr", 0xFF, v, true, 0, err))
        return false;
    m.mnr = static_cast<uint8_t>(v);
    m.has_vport = a.has("vport");
    if (!a.number("vport", 0xFFFFFFFFu, v, false, 0, err))
        return false;
    m.vport = static_cast<uint32_t>(v);
    m.has_dev = a.has("dev");
    if (!a.number("dev", 0xFFFFFFFFu, v, false, 0, err))
        return false;
    m.dev = static_cast<int32_t>(static_cast<uint32_t>(v));
    m.has_op = a.has("op");
    if (!a.number("op", 0xFFFF, v, false, 0, err))
        return false;
    m.op = static_cast<uint16_t>(v);
    return true;
}

bool parseCount(const Args& a, Fault& f, std::string& err)
{
    uint64_t v = 0;
    if (!a.number("count", 1000000000, v, false, 1, err))
        return false;
    if (v == 0) {
        err = "count must be at least 1";
        return false;
    }
    f.count = static_cast<int>(v);
    return true;
}

bool parseMs(const Args& a, const char* key, uint32_t& out, std::string& err)
{
    uint64_t v = 0;
    if (!a.number(key, 3600000, v, true, 0, err))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parseSigned16(const std::string& text, int16_t& out)
{
    uint64_t v = 0;
    if (!text.empty() && text[0] == '-') {
        if (!parseNumber(text.substr(1), 32768, v))
            return false;
        out = static_cast<int16_t>(-static_cast<int32_t>(v));
        return true;
    }
    if (!parseNumber(text, 0xFFFF, v))
        return false;
    out = static_cast<int16_t>(static_cast<uint16_t>(v));
    return true;
}

} // namespace

bool isFaultWord(const std::string& w)
{
    static const char* const words[] = {"split", "stall", "delay", "resume", "slow-read", "close-mid", "refuse", "drop",
                                        "error", "fail", "short-rc", "status", "malformed", "clear"};
    for (const char* x : words)
        if (w == x)
            return true;
    return false;
}

bool parseFault(const std::vector<Token>& tokens, size_t first, Fault& f, std::string& err)
{
    if (first >= tokens.size() || tokens[first].has_value) {
        err = "missing fault kind";
        return false;
    }
    const std::string word = tokens[first].key;
    Args a(tokens, first + 1);
    f = Fault();
    uint64_t v = 0;
    if (word == "split" || word == "slow-read") {
        f.kind = word == "split" ? FaultKind::Split : FaultKind::SlowRead;
        if (!a.allow({"bytes", "gap-ms"}, false, err))
            return false;
        if (!a.number("bytes", 65536, v, true, 0, err))
            return false;
        if (v == 0) {
            err = "bytes must be at least 1";
            return false;
        }
        f.bytes = static_cast<uint32_t>(v);
        return parseMs(a, "gap-ms", f.gap_ms, err);
    }
    if (word == "refuse") {
        f.kind = FaultKind::Refuse;
        if (!a.allow({}, true, err))
            return false;
        if (a.bare().size() != 1 || (a.bare()[0] != "on" && a.bare()[0] != "off")) {
            err = "refuse takes on or off";
            return false;
        }
        f.on = a.bare()[0] == "on";
        return true;
    }
    if (word == "stall") {
        f.kind = FaultKind::Stall;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "ms", "count"}, true, err))
            return false;
        if (!parseMatch(a, f.match, false, err) || !parseCount(a, f, err))
            return false;
        bool bare_forever = a.bare().size() == 1 && a.bare()[0] == "forever";
        if (!a.bare().empty() && !bare_forever) {
            err = "unexpected word \"" + a.bare()[0] + "\"";
            return false;
        }
        std::string ms;
        a.text("ms", ms, false, 32, err);
        if (bare_forever || ms == "forever") {
            if (a.has("ms") && ms != "forever") {
                err = "stall takes ms=N or forever, not both";
                return false;
            }
            f.forever = true;
            return true;
        }
        return parseMs(a, "ms", f.ms, err);
    }
    if (word == "delay") {
        f.kind = FaultKind::Delay;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "ms", "count"}, false, err))
            return false;
        return parseMatch(a, f.match, true, err) && parseCount(a, f, err) && parseMs(a, "ms", f.ms, err);
    }
    if (word == "resume" || word == "clear") {
        f.kind = word == "resume" ? FaultKind::Resume : FaultKind::Clear;
        return a.allow({}, false, err);
    }
    if (word == "close-mid") {
        f.kind = FaultKind::CloseMid;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "after", "count"}, false, err))
            return false;
        if (!parseMatch(a, f.match, false, err) || !parseCount(a, f, err))
            return false;
        if (!a.number("after", 65535 + HEADER_SIZE, v, true, 0, err))
            return false;
        f.after = static_cast<uint32_t>(v);
        return true;
    }
    if (word == "drop") {
        f.kind = FaultKind::Drop;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "count"}, false, err))
            return false;
        return parseMatch(a, f.match, true, err) && parseCount(a, f, err);
    }
    if (word == "error" || word == "fail" || word == "short-rc") {
        f.kind = word == "error" ? FaultKind::Error : word == "fail" ? FaultKind::Fail : FaultKind::ShortRc;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "rc", "count"}, false, err))
            return false;
        if (!parseMatch(a, f.match, true, err) || !parseCount(a, f, err))
            return false;
        if (!a.number("rc", 0xFFFF, v, f.kind == FaultKind::ShortRc, 1000, err))
            return false;
        f.rc = static_cast<uint16_t>(v);
        return true;
    }
    if (word == "status") {
        f.kind = FaultKind::Status;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "value", "count"}, false, err))
            return false;
        if (!parseMatch(a, f.match, true, err) || !parseCount(a, f, err))
            return false;
        std::string text;
        if (!a.text("value", text, true, 32, err))
            return false;
        if (!parseSigned16(text, f.value)) {
            err = "bad number value=\"" + text + "\"";
            return false;
        }
        return true;
    }
    if (word == "malformed") {
        f.kind = FaultKind::Malformed;
        if (!a.allow({"mjr", "mnr", "vport", "dev", "op", "kind", "cut", "count"}, false, err))
            return false;
        if (!parseMatch(a, f.match, true, err) || !parseCount(a, f, err))
            return false;
        std::string kind;
        a.text("kind", kind, false, 32, err);
        if (kind.compare(0, 4, "cut=") == 0) {
            if (a.has("cut")) {
                err = "cut given twice";
                return false;
            }
            if (!parseNumber(kind.substr(4), 65535, v)) {
                err = "bad number kind=\"" + kind + "\"";
                return false;
            }
            f.mkind = MalformedKind::Cut;
            f.cut = static_cast<uint32_t>(v);
            return true;
        }
        if (a.has("cut")) {
            if (!kind.empty() && kind != "cut") {
                err = "kind=" + kind + " and cut= together";
                return false;
            }
            if (!a.number("cut", 65535, v, true, 0, err))
                return false;
            f.mkind = MalformedKind::Cut;
            f.cut = static_cast<uint32_t>(v);
            return true;
        }
        if (kind == "count")
            f.mkind = MalformedKind::Count;
        else if (kind == "size0")
            f.mkind = MalformedKind::Size0;
        else if (kind == "past-end")
            f.mkind = MalformedKind::PastEnd;
        else {
            err = kind.empty() ? "missing key \"kind\"" : "unknown kind \"" + kind + "\"";
            return false;
        }
        return true;
    }
    err = "unknown fault \"" + word + "\"";
    return false;
}

std::string Fault::describe() const
{
    std::string s = kindName(kind);
    char buf[96];
    switch (kind) {
    case FaultKind::Split:
    case FaultKind::SlowRead:
        std::snprintf(buf, sizeof buf, " bytes=%u gap-ms=%u", bytes, gap_ms);
        return s + buf;
    case FaultKind::Refuse:
        return s + (on ? " on" : " off");
    case FaultKind::Resume:
    case FaultKind::Clear:
        return s;
    default:
        break;
    }
    s += " " + match.describe();
    switch (kind) {
    case FaultKind::Stall:
        s += forever ? " ms=forever" : " ms=" + std::to_string(ms);
        break;
    case FaultKind::Delay:
        s += " ms=" + std::to_string(ms);
        break;
    case FaultKind::CloseMid:
        s += " after=" + std::to_string(after);
        break;
    case FaultKind::Error:
    case FaultKind::Fail:
    case FaultKind::ShortRc:
        s += " rc=" + std::to_string(rc);
        break;
    case FaultKind::Status:
        s += " value=" + std::to_string(value);
        break;
    case FaultKind::Malformed:
        switch (mkind) {
        case MalformedKind::Count: s += " kind=count"; break;
        case MalformedKind::Size0: s += " kind=size0"; break;
        case MalformedKind::PastEnd: s += " kind=past-end"; break;
        case MalformedKind::Cut: s += " cut=" + std::to_string(cut); break;
        }
        break;
    default:
        break;
    }
    s += " count=" + std::to_string(count);
    return s;
}

} // namespace poldsim
