// Port statistics: the sixteen counters of one port read with one GET each
// from the vendor's port-counter table, and the one SET that clears them.
// The index texts are checked before any identifier is built, so a text that
// cannot name a row sends nothing.

#include "snmp/Session.h"
#include "snmp/SetExchange.h"

#include "HexDigit.h"
#include "QorndRc.h"

#include <algorithm>
#include <cctype>

#define STATS_TRACE(...) \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.6", __VA_ARGS__)

namespace {

const oid COUNTER_ENTRY[] = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 2, 1}; // + column, 17-part index
const oid COUNTER_CONFIG_ENTRY[] = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 1, 1}; // + column, prefix
const size_t ENTRY_LEN = sizeof COUNTER_ENTRY / sizeof(oid);
const size_t COUNTER_OID_LEN = ENTRY_LEN + 1 + 17;
const size_t CONFIG_OID_LEN = ENTRY_LEN + 1 + 8;
const char* DIAG_RESET_PORT = "2";

// A digit's hex value in every base; not a digit counts 0 (the texts are
// checked before they get here).
int digitValue(char c)
{
    const int v = hexDigit(c);
    return v < 0 ? 0 : v;
}

bool allOf(const std::string& s, int (*pred)(int))
{
    for (char c : s)
        if (!pred(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Eight groups of exactly two hex digits joined by ':'. The index is read two
// characters per octet, so a one-digit group would shift every octet after
// it and name another row (or run short of the index).
bool octetsOk(const std::string& text)
{
    if (text.size() != 8 * 3 - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(c))
            return false;
    }
    return true;
}

bool prefixOk(const std::string& prefix)
{
    return octetsOk(prefix);
}

// Sixteen hex digits, bare or as eight ':'-joined pairs.
bool guidOk(const std::string& guid)
{
    if (guid.find(':') != std::string::npos)
        return octetsOk(guid);
    return guid.size() == 16 && allOf(guid, std::isxdigit);
}

bool portOk(const std::string& port)
{
    return !port.empty() && port.size() <= 2 && allOf(port, std::isdigit);
}

// The GUID's digits as eight ':'-joined pairs, however it was written.
std::string guidGroups(const std::string& guid)
{
    const std::string digits = withoutColons(guid);
    std::string out;
    for (size_t i = 0; i < 16; i += 2) {
        if (i)
            out.push_back(':');
        out += digits.substr(i, 2);
    }
    return out;
}

// The counter of a printed value: the digits after its type tag; false when
// there are none or anything else follows (an exception's text, a string).
bool counterDigits(const std::string& printed, std::string& digits)
{
    const size_t blank = printed.find(' ');
    if (blank == std::string::npos)
        return false;
    digits = printed.substr(blank + 1);
    return !digits.empty() && allOf(digits, std::isdigit);
}

uint64_t convCounter64(const std::string& digits)
{
    uint64_t v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

} // namespace

size_t Session::setOidVals(oid* oid_ar, std::string vals, size_t room)
{
    int base = 16;
    size_t i = 0, n = 0;
    while (i < vals.size() && n < room) {
        oid v = static_cast<oid>(digitValue(vals[i++]));
        if (i < vals.size()) {
            v = v * static_cast<oid>(base) + static_cast<oid>(digitValue(vals[i++]));
            if (i < vals.size()) {
                const char sep = vals[i++];
                if (sep == ':')
                    base = 16;
                else if (sep == ';')
                    base = 10;
            }
        }
        oid_ar[n++] = v;
    }
    return n;
}

uint32_t Session::convCounter(std::string counter)
{
    const size_t blank = counter.find(' ');
    if (blank == std::string::npos)
        return 0;
    uint32_t v = 0;
    for (size_t i = blank + 1; i < counter.size(); ++i)
        v = v * 10u + static_cast<uint32_t>(counter[i] - '0');
    return v;
}

int Session::getReadStatistics(std::string location, std::string port_index, std::string node_guid,
                               std::string subnet_prefix, read_statistics_results& results)
{
    (void)location;
    if (!prefixOk(subnet_prefix) || !guidOk(node_guid) || !portOk(port_index)) {
        STATS_TRACE("ERROR: index prefix=%s, node_guid=%s, port=%s refused. Nothing sent.", subnet_prefix.c_str(),
                    node_guid.c_str(), port_index.c_str());
        return BAD_RESP_OR_TIMEOUT;
    }
    const std::string index = subnet_prefix + ":" + guidGroups(node_guid) + ";" + port_index;
    uint32_t* const narrow[] = {&results.SEC,  &results.LERC, &results.LDC,  &results.PRE,
                                &results.PRPE, &results.PRSRE, &results.PTD, &results.PTCE,
                                &results.PRCE, &results.LLIE, &results.EBOE, &results.VL15D};
    bool all = true;
    for (oid column = 5; column <= 20; ++column) {
        oid name[COUNTER_OID_LEN] = {};
        std::copy(COUNTER_ENTRY, COUNTER_ENTRY + ENTRY_LEN, name);
        name[ENTRY_LEN] = column;
        if (setOidVals(name + ENTRY_LEN + 1, index, 17) != 17) {
            // Checked above; an index of another length names no row.
            STATS_TRACE("ERROR: index %s is not 17 parts. Nothing sent.", index.c_str());
            return BAD_RESP_OR_TIMEOUT;
        }
        int exitval = 0;
        const std::string printed = exploreVariable(exitval, name, static_cast<uint32_t>(sizeof name));
        std::string digits;
        if (exitval != NM_SUCCESS || !counterDigits(printed, digits)) {
            all = false;
            // A switch that did not answer will not answer the next GET
            // either: the call ends here rather than wait out each time-out.
            if (exitval == SNMP_STAT_TIMEOUT)
                break;
            continue;
        }
        if (column <= 16)
            *narrow[column - 5] = convCounter(printed);
        else if (column == 17)
            results.PTDA = convCounter64(digits);
        else if (column == 18)
            results.PRDA = convCounter64(digits);
        else if (column == 19)
            results.PTP = convCounter(printed);
        else
            results.PRP = convCounter(printed);
    }
    return all ? NM_SUCCESS : BAD_RESP_OR_TIMEOUT;
}

int Session::resetStatistics(std::string location, std::string port_index, std::string node_guid,
                             std::string subnet_prefix)
{
    (void)location;
    if (!prefixOk(subnet_prefix) || !guidOk(node_guid) || !portOk(port_index)) {
        STATS_TRACE("ERROR: index prefix=%s, node_guid=%s, port=%s refused. Nothing sent.", subnet_prefix.c_str(),
                    node_guid.c_str(), port_index.c_str());
        return CMD_FAILED;
    }
    std::vector<SetBinding> bindings;
    const std::pair<oid, std::pair<char, std::string>> columns[] = {
        {3, {'x', withoutColons(node_guid)}}, {4, {'i', port_index}}, {5, {'i', DIAG_RESET_PORT}}};
    for (const auto& c : columns) {
        std::vector<oid> name(CONFIG_OID_LEN);
        std::copy(COUNTER_CONFIG_ENTRY, COUNTER_CONFIG_ENTRY + ENTRY_LEN, name.begin());
        name[ENTRY_LEN] = c.first;
        if (setOidVals(name.data() + ENTRY_LEN + 1, subnet_prefix, 8) != 8) {
            STATS_TRACE("ERROR: index %s is not 8 parts. Nothing sent.", subnet_prefix.c_str());
            return CMD_FAILED;
        }
        bindings.push_back({name, c.second.first, c.second.second});
    }
    SetTexts t;
    t.op = "Session::resetStatistics";
    t.trace_sending = false;
    t.trace_response = false;
    switch (setExchange(t, bindings)) {
    case NM_SUCCESS:
        return NM_SUCCESS;
    case SESSION_NOT_OPENNED:
        return SESSION_NOT_OPENNED;
    case ERR_SNMP_PKT_UNKNOWN_REASON:
        return SNMP_SYNC_RESP_ERR_2;
    case SNMP_STAT_TIMEOUT:
        return SNMP_SYNC_RESP_ERR_TO;
    case SNMP_STAT_ERROR:
        return SNMP_SYNC_RESP_ERR_1;
    default:
        return CMD_FAILED;
    }
}
