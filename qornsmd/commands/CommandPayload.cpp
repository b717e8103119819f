/*
 * Turns the raw payload of an operator request into typed arguments, or into a denial carrying a
 * result code and a trace line. parseCommand reads the fields in payload order through one
 * ZeroFieldReader, with one case per sub-command, and stops at the first field that is missing.
 * For IO_ADMIN it also passes the location code to interfaceOf, which uses decimalOf to turn slot
 * and port into a single interface number. Arguments read before a denial stay filled in, and the
 * caller may trace them.
 */
#include "commands/CommandPayload.h"

#include "QorndRc.h"
#include "ZeroFieldReader.h"

#include <cctype>
#include <cstdlib>

namespace {

// A base-10 number as the location code writes it: blanks, a sign, digits.
// False when there are no digits; the value stops growing past 32 bits.
bool decimalOf(const std::string& text, int64_t* value)
{
    // Text after the digits is ignored: "  -7x" gives -7 and true, while "+" alone gives 0 and
    // false.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        minus = text[i++] == '-';
    int64_t v = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        // Once v has passed INT32_MAX, further digits are skipped. It stays below about 2.2e10, so
        // neither this step nor the caller's slot * 64 can overflow 64 bits, and the value is
        // still large enough to be refused.
        if (v <= INT32_MAX)
            v = v * 10 + (text[i] - '0');
    }
    *value = minus ? -v : v;
    return digits;
}

} // namespace

int interfaceOf(const std::string& location, int* ifindex)
{
    // The first "-C" and the first "-T" count. A code ending in "-P1-C2-T3" gives slot 2 and port
    // 3, so the interface is 2 * 64 + 3 = 131.
    const size_t c = location.find("-C");
    if (c == std::string::npos)
        return SLOT_ID_NOT_FOUND;
    const size_t t = location.find("-T");
    if (t == std::string::npos)
        return PORT_INDEX_NOT_FOUND;
    // The guard keeps the unsigned length t - c - 2 from wrapping when "-T" comes before "-C". The
    // slot text is then empty, as it is for "-C-T3", and the code is refused for having no number.
    const std::string slot_text = t > c + 2 ? location.substr(c + 2, t - c - 2) : std::string();
    const std::string port_text = location.substr(t + 2);
    int64_t slot = 0, port = 0;
    // Ports end at 63 because the port fills the low part of the index: slot 1 with port 64 would
    // give 128, the same interface as slot 2 with port 0.
    if (!decimalOf(slot_text, &slot) || !decimalOf(port_text, &port) || slot < 0 || port < 0 || port >= 64)
        return INTERFACE_NUM_NOT_FOUND;
    const int64_t target = slot * 64 + port;
    // The last index that fits is slot 33554431, port 63, which is exactly INT32_MAX. *ifindex is
    // written only on success.
    if (target > INT32_MAX)
        return INTERFACE_NUM_NOT_FOUND;
    *ifindex = static_cast<int>(target);
    return 0;
}

bool parseCommand(eNmMsgSubCommand sub, const std::string& payload, CommandArgs& a, CommandDeny& deny)
{
    ZeroFieldReader r(payload);
    // Fills in the denial and returns false, so a case can leave with "return cut(...)".
    auto cut = [&](const char* what) {
        deny.code = CMD_FAILED;
        deny.trace = std::string("payload of ") + std::to_string(payload.size()) + " bytes has no whole " + what +
                     ". deny request.";
        return false;
    };
    switch (sub) {
    case IO_ADMIN: {
        if (!r.text(a.location))
            return cut("location code");
        r.byte(a.state); // a missing state byte counts as down
        // interfaceOf's own code goes into the denial, so the requester can tell a missing slot, a
        // missing port and a bad number apart.
        const int rc = interfaceOf(a.location, &a.target_interface);
        if (rc != 0) {
            deny.code = rc;
            const char* what = rc == SLOT_ID_NOT_FOUND     ? "slot_id"
                               : rc == PORT_INDEX_NOT_FOUND ? "port_num"
                                                            : "interface_num";
            deny.trace = std::string("IO_ADMIN: no ") + what + " in location-code=" + a.location +
                         ". deny request rc=" + std::to_string(rc) + ".";
            return false;
        }
        return true;
    }
    case IO_IDENTIFY:
        if (!r.text(a.location))
            return cut("location code");
        // Unlike the IO_ADMIN state, the LED state is required.
        if (!r.byte(a.state))
            return cut("LED state");
        return true;
    case IO_SW_PARTITION: {
        std::string index;
        if (!r.text(a.word) || !r.text(index) || !r.text(a.pkey))
            return cut("request word, subnet index and key");
        // The index travels as text; text without a leading number becomes 0.
        a.subnet_index = std::atoi(index.c_str());
        if (a.word == "create")
            a.config_action = 2;
        else if (a.word == "remove")
            a.config_action = 3;
        else if (a.word == "assign")
            a.config_action = 4;
        else if (a.word == "drop")
            a.config_action = 5;
        else {
            // A request that would change nothing must not report success.
            deny.code = CMD_FAILED;
            deny.trace = "IO_SW_PARTITION: unknown request=" + a.word + ". deny request.";
            return false;
        }
        // Only assign (4) and drop (5) act on a node's port, so only they carry these three
        // further fields. Create and remove end after the key.
        if (a.config_action >= 4 && (!r.text(a.port_guid) || !r.text(a.guid) || !r.int32(a.number)))
            return cut("port GUID, node GUID and port number");
        return true;
    }
    case IO_CHANGE_SM_PRIORTY:
        if (!r.text(a.location) || !r.int32(a.number))
            return cut("location code and priority");
        return true;
    case IO_NAME_SW: {
        if (!r.text(a.location))
            return cut("location code");
        // The name is every byte up to the payload's final zero byte.
        const std::string rest = r.rest();
        // Zero bytes inside the name are kept, and a rest of one zero byte is a valid empty name.
        // Without the closing zero the name counts as cut short.
        if (rest.empty() || rest.back() != '\0')
            return cut("switch name");
        a.name = rest.substr(0, rest.size() - 1);
        return true;
    }
    case IO_SYNC_TIME:
        if (!r.text(a.location))
            return cut("location code");
        return true;
    case IO_SET_PORT_WIDTH:
        // The request builder writes no port number; one must follow the
        // width, or the port would be read from past the payload.
        if (!r.text(a.location) || !r.text(a.guid) || !r.int32(a.width) || !r.int32(a.number))
            return cut("location code, port GUID, link width and port number");
        return true;
    case RESET_STATISTICS:
    case READ_STATISTICS:
        if (!r.text(a.location) || !r.text(a.port_index) || !r.text(a.node_guid) || !r.text(a.subnet_prefix))
            return cut("location code, port index, node GUID and subnet prefix");
        return true;
    // Sub-commands without arguments pass here, and so do unknown ones; processCmd sorts out the
    // unknown ones afterwards.
    default:
        return true; // not read
    }
}
