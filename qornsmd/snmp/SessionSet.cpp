// The operations that change a switch setting, and the one SET exchange they
// all follow: every value is prepared as text with its type letter, all
// bindings are added before any result is looked at, and one SET request
// goes out. Trace texts differ per operation (SetTexts: each operation
// traces its own with literal formats), the judgement does not.

#include "snmp/Session.h"
#include "snmp/SetExchange.h"

#include "Clock.h"
#include "QorndRc.h"

#include <cctype>
#include <cstdio>
#include <ctime>

// Each operation turns its arguments into text values, fills a SetTexts with its trace callbacks
// and hands both to setExchange, which builds the request, sends it through exchange and turns the
// outcome into a result code. The caller opens the session beforehand; no operation here opens or
// closes one. The callbacks capture locals of the operation by reference, which holds because
// setExchange runs them before it returns and keeps none of them. resetStatistics uses the same
// exchange, so a change to its result codes reaches the port statistics too.
#define SET_REVISION "1.6"
// Uses nm_trace and appl_name unqualified, so it compiles only in Session's members and in lambdas
// that capture this; the free helpers below cannot trace.
#define OP_TRACE(op, ...) nm_trace.trace(appl_name.c_str(), op, __FILE__, __LINE__, SET_REVISION, __VA_ARGS__)

namespace {

// Complete with its index: changeSMPriority appends nothing, so the same instance is addressed on
// every switch.
const oid SM_CONFIG_PRIORITY_OID[] = {1, 3, 6, 1, 3, 117, 1, 1, 1, 1, 3, 254, 128, 0, 0, 0, 0, 0, 0};
const oid SYS_NAME_OID[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
// A column without its row; administrate appends the ifIndex.
const oid IF_ADMIN_STATUS_OID[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7};
const oid PARTITION_CONFIG_OID[] = {1, 3, 6, 1, 3, 117, 1, 15, 2}; // + column, 0
const oid SYS_NTP_DATE_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4, 1, 0};
const oid SYS_NTP_TIME_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4, 2, 0};
// A column whose row index has 17 parts, appended by setPortWidth: eight prefix octets, eight GUID
// octets and the port.
const oid PORT_LINK_WIDTH_ENABLED_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 11};
const oid DIAG_CHASSIS_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3}; // + column, 0

template <size_t N>
std::vector<oid> oidOf(const oid (&o)[N], std::initializer_list<oid> more = {})
{
    std::vector<oid> v(o, o + N);
    v.insert(v.end(), more);
    return v;
}

// The key as an unsigned 32-bit hexadecimal number: blanks, a sign, an
// optional 0x, digits up to the first other character; saturates at
// 0xFFFFFFFF, a minus negates modulo 2^32.
uint32_t keyNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        minus = text[i++] == '-';
    // The 0x is skipped only when a hex digit follows it. A bare "0x" therefore reads as its
    // leading 0 and stops at the x, giving 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    uint64_t v = 0;
    // A text with no digit at this point gives 0, and no error is reported: the caller cannot tell
    // it from a real 0.
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = text[i];
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        v = v * 16 + static_cast<uint64_t>(d);
        // The mark lies above 32 bits, so the next digit exceeds the limit again and resets it. v
        // thus never grows past 37 bits or so before the test, and no number of digits can
        // overflow the 64-bit value.
        if (v > 0xFFFFFFFFull)
            v = 0x1FFFFFFFFull; // stays saturated
    }
    uint32_t n = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    // Negation comes after saturation: "-1" gives 0xFFFFFFFF, while a minus before a saturated
    // number gives 1.
    return minus ? static_cast<uint32_t>(0u - n) : n;
}

// Exactly four lower-case digits: the library's hex reader takes two digits
// an octet, so a shorter text would be refused or give a one-byte key.
std::string keyText(uint32_t number)
{
    char buf[16];
    // The mask drops bit 15 and everything above it, which also keeps the text from growing past
    // four digits: 0x8001 gives "0001", 0x12345 gives "2345". A caller that needs bit 15 must read
    // it from the number first.
    std::snprintf(buf, sizeof buf, "%04x", number & 0x7FFFu);
    return buf;
}

// The precondition of appendOctets: exactly sixteen digits and no separators.
bool isHex16(const std::string& digits)
{
    if (digits.size() != 16)
        return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// One sub-identifier per octet, with no length part in front: "fe80" at the start gives 254, 128.
// The text must have passed isHex16, since std::stoul throws on a pair that does not start with a
// number.
void appendOctets(std::vector<oid>& name, const std::string& hex16)
{
    for (size_t i = 0; i < 16; i += 2)
        name.push_back(static_cast<oid>(std::stoul(hex16.substr(i, 2), nullptr, 16)));
}

} // namespace

// The steps whose texts differ per operation are the operation's own calls,
// as SetTexts describes.
int Session::setExchange(const SetTexts& t, const std::vector<SetBinding>& bindings)
{
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_SET);
    std::vector<int> rcs;
    bool failed = false;
    // Adding goes on after a failure so that rcs gets one entry per binding, in binding order. The
    // add_failed callbacks index it by fixed positions and rely on that.
    for (const SetBinding& b : bindings) {
        // The library parses the text by its type letter: 'i' a decimal integer, 'x' hex digits
        // into octets, 's' the characters as they are. The value passes as a C string, so it ends
        // at its first NUL.
        const int rc = snmp_add_var(request, b.name.data(), b.name.size(), b.type, b.value.c_str());
        rcs.push_back(rc);
        failed = failed || rc != 0;
    }
    // One refused binding drops the whole request, so a switch never gets part of an operation's
    // values.
    if (failed) {
        if (t.add_failed)
            t.add_failed(rcs);
        snmp_free_pdu(request);
        return ERR_SNMP_ADD_VAR;
    }
    if (t.trace_sending)
        OP_TRACE(t.op, "sending set request.");
    // Tested only after the bindings: a value the library refuses gives ERR_SNMP_ADD_VAR even with
    // no session open. The request is still owned here and has to be freed.
    if (sessp == nullptr) {
        snmp_free_pdu(request);
        return SESSION_NOT_OPENNED;
    }
    // Starts null so that the tests and the release below hold when nothing comes back. After
    // exchange the request belongs to the library; freeing it here would free it twice.
    netsnmp_pdu* response = nullptr;
    const int status = exchange(request, &response);
    if (t.trace_response) {
        if (t.response)
            t.response(status);
        else
            OP_TRACE(t.op, "response back, status=%d", status);
    }

    int result;
    // STAT_SUCCESS only means that an answer arrived. Whether the agent accepted the values is in
    // the response's errstat.
    if (status == STAT_SUCCESS && response != nullptr) {
        if (response->errstat == SNMP_ERR_NOERROR) {
            result = NM_SUCCESS;
            if (t.accepted)
                t.accepted(status);
        } else {
            // All agent errors share this code; which one it was reaches only the callback and
            // stderr texts, not the caller.
            result = ERR_SNMP_PKT_UNKNOWN_REASON;
            const char* reason = snmp_errstring(response->errstat);
            if (t.error_status)
                t.error_status(status, reason);
            if (t.stderr_op)
                std::fprintf(stderr, "%s: Error in packet. Reason: %s\n", t.stderr_op, reason);
            // errindex counts bindings from 1, and 0 blames none in particular.
            if (response->errindex != 0) {
                if (t.failed_object)
                    t.failed_object(static_cast<int>(response->errindex));
                if (t.stderr_op)
                    std::fprintf(stderr, "%s: Failed object: \n", t.stderr_op);
                variable_list* v = response->variables;
                // With errindex 3 the loop takes two steps from the first binding. An index beyond
                // the list ends on null, and no name is printed.
                for (long i = 1; v != nullptr && i < response->errindex; ++i)
                    v = v->next_variable;
                if (v != nullptr) {
                    FILE* to = t.failed_to_stdout ? stdout : stderr;
                    fprint_objid(to, v->name, v->name_length);
                    std::fflush(to);
                }
            }
        }
    } else if (status == STAT_TIMEOUT || response == nullptr) {
        // A missing response counts as no answer whatever the status says, so the branch below
        // always has a response.
        result = SNMP_STAT_TIMEOUT;
        if (t.timeout)
            t.timeout(dev_ip_addr.c_str());
    } else {
        if (t.other_status) {
            t.other_status(status);
            std::fprintf(stderr, "status = %d\n", status);
        }
        OP_TRACE(t.op, "STAT_ERROR - errstr = %s.", libraryError().c_str());
        result = SNMP_STAT_ERROR;
    }
    // Released last, because the error branch reads errstat, errindex and the variable list out of
    // it.
    if (response != nullptr)
        snmp_free_pdu(response);
    return result;
}

// The priority is not range-checked here; a value the agent rejects comes back as
// ERR_SNMP_PKT_UNKNOWN_REASON.
int Session::changeSMPriority(int newPriority)
{
    const char* op = "Session::changeSMPriority";
    const std::string value = std::to_string(newPriority);
    OP_TRACE(op, "the required priority=%s", value.c_str());
    SetTexts t;
    t.op = op;
    t.accepted = [&](int) { OP_TRACE(op, "done, no error"); };
    t.error_status = [&](int, const char* reason) { OP_TRACE(op, "Error in packet. Reason=%s", reason); };
    t.timeout = [&](const char*) { OP_TRACE(op, "Timeout - no response"); };
    t.add_failed = [&](const std::vector<int>& rcs) {
        // Prints the library's own error text to stderr; the trace line after it carries only the
        // return code.
        snmp_perror("");
        OP_TRACE(op, "failed on snmp_add_var, rc=%d", rcs[0]);
    };
    return setExchange(t, {{oidOf(SM_CONFIG_PRIORITY_OID), 'i', value}});
}

// The name is sent to sysName.0 as given, with no check of its length or characters.
int Session::nameSw(std::string swName)
{
    const char* op = "Session::nameSw";
    OP_TRACE(op, "the required name=%s", swName.c_str());
    SetTexts t;
    t.op = op;
    t.accepted = [&](int) { OP_TRACE(op, "done no error"); };
    t.error_status = [&](int, const char* reason) { OP_TRACE(op, "Error in packet. Reason=%s", reason); };
    t.failed_object = [&](int) { OP_TRACE(op, "Failed object:"); };
    t.timeout = [&](const char*) { OP_TRACE(op, "no response"); };
    t.add_failed = [](const std::vector<int>&) { snmp_perror(""); };
    return setExchange(t, {{oidOf(SYS_NAME_OID), 's', swName}});
}

int Session::administrate(int ifinterface, bool state)
{
    const char* op = "Session::administrate";
    // The standard ifAdminStatus values: 1 is up, 2 is down.
    const std::string value = state ? "1" : "2";
    OP_TRACE(op, "the required state=%s", value.c_str());
    SetTexts t;
    t.op = op;
    t.error_status = [&](int, const char* reason) { OP_TRACE(op, "Error in packet. Reason=%s", reason); };
    t.failed_object = [&](int) { OP_TRACE(op, "Failed object: "); };
    t.timeout = [&](const char*) { OP_TRACE(op, "Timeout - no response"); };
    t.add_failed = [](const std::vector<int>&) { snmp_perror(""); };
    // The cast through uint32_t keeps a negative int from being sign-extended into a 64-bit oid,
    // as a sub-identifier has at most 32 bits: -1 becomes 4294967295.
    return setExchange(t, {{oidOf(IF_ADMIN_STATUS_OID, {static_cast<oid>(static_cast<uint32_t>(ifinterface))}), 'i',
                            value}});
}

int Session::actionOnSwPartition(int configAction, std::string pkey, std::string subnetPrefix)
{
    const char* op = "Session::actionOnSwPartition";
    OP_TRACE(op, "input - configAction=%d, pkey=%s, subnetPrefix=%s", configAction, pkey.c_str(),
             subnetPrefix.c_str());
    // Colons go first because keyNumber stops at the first character that is not a hex digit:
    // "80:01" would read as 0x80. Without them it is 0x8001 and the key sent is "0001"; bit 15 has
    // no effect in this operation.
    const std::string key = keyText(keyNumber(withoutColons(pkey)));
    const std::string action = std::to_string(configAction);
    OP_TRACE(op, "processed - configAction=%s, pkey=%s, subnetPrefix=%s", action.c_str(), key.c_str(),
             subnetPrefix.c_str());
    SetTexts t;
    t.op = op;
    t.accepted = [&](int status) { OP_TRACE(op, "response back, status=%d", status); };
    t.error_status = [&](int status, const char* reason) {
        OP_TRACE(op, "response back, status=%d, reason=%s", status, reason);
    };
    t.failed_object = [&](int errindex) { OP_TRACE(op, "Failed object:errindex=%d", errindex); };
    t.failed_to_stdout = true;
    t.timeout = [&](const char* peer) { OP_TRACE(op, "Timeout - No Response from=%s", peer); };
    t.add_failed = [&](const std::vector<int>& rcs) {
        OP_TRACE(op, "rc1=%d, rc2=%d, rc3=%d", rcs[0], rcs[1], rcs[2]);
    };
    // The order fixes which code is rc1, rc2 and rc3 in add_failed; reorder both together.
    return setExchange(t, {{oidOf(PARTITION_CONFIG_OID, {1, 0}), 'x', subnetPrefix},
                           {oidOf(PARTITION_CONFIG_OID, {2, 0}), 'x', key},
                           {oidOf(PARTITION_CONFIG_OID, {3, 0}), 'i', action}});
}

int Session::actionHcaToPartition(int configAction, std::string pkey, std::string subnetPrefix,
                                  std::string portNodeGuid, int portId)
{
    const char* op = "Session::actionHcaToPartition";
    OP_TRACE(op, "input - subnet_prefix=%s, pkey=%s, configAction=%d, port_guid=%s, port_id=%d",
             subnetPrefix.c_str(), pkey.c_str(), configAction, portNodeGuid.c_str(), portId);
    // Kept whole because keyText discards bit 15, which the membership below is taken from.
    const uint32_t number = keyNumber(withoutColons(pkey));
    const std::string key = keyText(number);
    const std::string action = std::to_string(configAction);
    const std::string guid = withoutColons(portNodeGuid);
    const std::string port = std::to_string(portId);
    // Bit 15 of an InfiniBand partition key marks full membership. 0x8001 gives key "0001" with
    // member "1"; 0x0001 gives the same key with member "2".
    const std::string member = (number & 0x8000u) != 0 ? "1" : "2";
    OP_TRACE(op,
             "processed - subnet_prefix=%s, pkey=%s, configAction=%s, port_guid=%s, port_id=%s, "
             "membership_type=%s",
             subnetPrefix.c_str(), key.c_str(), action.c_str(), guid.c_str(), port.c_str(), member.c_str());
    SetTexts t;
    t.op = op;
    t.accepted = [&](int) { OP_TRACE(op, "done no error"); };
    t.failed_object = [&](int errindex) { OP_TRACE(op, "Failed object=%d", errindex); };
    t.timeout = [&](const char* peer) { OP_TRACE(op, "Timeout - no response from=%s", peer); };
    // Traced as prefix, key, action, GUID, port: the key is bound first.
    t.add_failed = [&](const std::vector<int>& rcs) {
        OP_TRACE(op, "rc1=%d, rc2=%d, rc3=%d, rc4=%d, rc5=%d", rcs[1], rcs[0], rcs[2], rcs[3], rcs[4]);
    };
    // add_failed undoes this order by index, so moving a binding means changing its rcs positions
    // as well.
    return setExchange(t, {{oidOf(PARTITION_CONFIG_OID, {2, 0}), 'x', key},
                           {oidOf(PARTITION_CONFIG_OID, {1, 0}), 'x', subnetPrefix},
                           {oidOf(PARTITION_CONFIG_OID, {3, 0}), 'i', action},
                           {oidOf(PARTITION_CONFIG_OID, {5, 0}), 'x', guid},
                           {oidOf(PARTITION_CONFIG_OID, {6, 0}), 'i', port},
                           {oidOf(PARTITION_CONFIG_OID, {7, 0}), 'i', member}});
}

std::string Session::syncTime()
{
    const char* op = "Session::syncTime";
    const time_t now = ufra::timeOfDay().tv_sec;
    tm local{};
    // Both formats yield eight characters and a NUL, nine bytes in all. The buffer serves twice,
    // so the date is copied out before the time is written.
    char stime[10];
    std::string target_date, target_timeofday;
    if (localtime_r(&now, &local) != nullptr) {
// The switch's clock takes a two-digit year.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
        if (std::strftime(stime, sizeof stime, "%m/%d/%y", &local) > 0)
#pragma GCC diagnostic pop
            target_date = stime;
        if (std::strftime(stime, sizeof stime, "%H:%M:%S", &local) > 0)
            target_timeofday = stime;
    }
    OP_TRACE(op, "target_date=%s, target_timeofday=%s", target_date.c_str(), target_timeofday.c_str());
    SetTexts t;
    t.op = op;
    t.trace_sending = false;
    t.accepted = [&](int) { OP_TRACE(op, "done no error"); };
    t.error_status = [&](int, const char* reason) { OP_TRACE(op, "Error in packet. Reason=%s", reason); };
    t.failed_object = [&](int errindex) { OP_TRACE(op, "response back, errindex=%d", errindex); };
    t.timeout = [&](const char* peer) { OP_TRACE(op, "Timeout - No Response from=%s", peer); };
    t.add_failed = [&](const std::vector<int>& rcs) { OP_TRACE(op, "rc1=%d. rc2=%d", rcs[0], rcs[1]); };
    const int rc = setExchange(t, {{oidOf(SYS_NTP_DATE_OID), 's', target_date},
                                   {oidOf(SYS_NTP_TIME_OID), 's', target_timeofday}});
    // The text returned is what was sent, from this host's local time, not a value read back from
    // the switch. The failure code is dropped; a caller sees only the empty string.
    return rc == NM_SUCCESS ? target_date + ":" + target_timeofday : std::string();
}

int Session::setPortWidth(std::string subnet_prefix, std::string port_guid, int port_id, int port_width)
{
    (void)port_width; // 255 enables every width the port supports
    const char* op = "Session::setPortWidth";
    const std::string prefix = withoutColons(subnet_prefix);
    const std::string guid = withoutColons(port_guid);
    // Checked before any octet is appended: std::stoul could throw on other text, and a text of
    // another length would shift the parts after it and name another row.
    if (!isHex16(prefix) || !isHex16(guid)) {
        OP_TRACE(op, "ERROR: prefix=%s or port_guid=%s is not 16 hex digits. Nothing sent.", subnet_prefix.c_str(),
                 port_guid.c_str());
        return ERR_SNMP_ADD_VAR;
    }
    // Grows from 11 to 28 parts: the column, eight prefix octets, eight GUID octets and the port
    // last. The order is the table's index order and must stay.
    std::vector<oid> name = oidOf(PORT_LINK_WIDTH_ENABLED_OID);
    appendOctets(name, prefix);
    appendOctets(name, guid);
    name.push_back(static_cast<oid>(static_cast<uint32_t>(port_id)));
    SetTexts t;
    t.op = op;
    t.trace_sending = false;
    t.trace_response = false;
    // With no callbacks set and both trace flags off, a rejection or a time-out shows only in the
    // return code.
    return setExchange(t, {{name, 'i', "255"}});
}

int Session::identifyChassis(bool led_state)
{
    const char* op = "Session::identifyChassis";
    // Only the third value follows led_state; the first two are the same for switching on and off.
    const std::string values[3] = {"5", "2", led_state ? "1" : "2"};
    OP_TRACE(op, "values[0]=%s, values[1]=%s, values[2]=%s", values[0].c_str(), values[1].c_str(),
             values[2].c_str());
    SetTexts t;
    t.op = op;
    t.accepted = [&](int) { OP_TRACE(op, "done no error"); };
    t.error_status = [&](int, const char* reason) { OP_TRACE(op, "Error in packet. Reason=%s", reason); };
    t.failed_object = [&](int errindex) { OP_TRACE(op, "Failed object: errindex=%d", errindex); };
    t.timeout = [&](const char* peer) { OP_TRACE(op, "Timeout -No Response from =%s", peer); };
    t.add_failed = [&](const std::vector<int>& rcs) {
        OP_TRACE(op, "rc1=%d, rc2=%d, rc3=%d", rcs[0], rcs[1], rcs[2]);
    };
    // The three values go to columns 1, 3 and 5 in one request, so the agent takes or refuses them
    // together.
    return setExchange(t, {{oidOf(DIAG_CHASSIS_OID, {1, 0}), 'i', values[0]},
                           {oidOf(DIAG_CHASSIS_OID, {3, 0}), 'i', values[1]},
                           {oidOf(DIAG_CHASSIS_OID, {5, 0}), 'i', values[2]}});
}
