// The decoding of one trap: its classification by the printed trap OID, the
// standard and hardware kinds, and the payload. The vendor event kind is in
// TsTrapVendor.cpp.

#include "traps/decoder/TsTrapText.h"

#include "QorndRc.h"
#include "snmp/Session.h"

using namespace tstrap;
using payload::Key;

// Turns one SNMP notification into the tagged payload of a device event. parseTrap takes the
// second binding's printed value as the trap OID, classify maps it to a kind, and one kind method
// appends that kind's keys to a separate string. The kind methods here also set event_category as
// a side effect, so the leading EVENTTYPE key can be written only after they return. Fan and
// sensor traps query the sending switch over SNMP on the way, which holds up the calling thread.
// parseTrap does not reset event_category, so a decoder needs clean() before it is used for
// another trap.
#define TS_DUMP(title, bytes, ...)                                                                 \
    do {                                                                                           \
        if (NmTrace* ts_tr_ = qornsmd_nm_tr_ptr.load())                                            \
            ts_tr_->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,         \
                              TSTRAP_REVISION, title, (bytes).data(), static_cast<int>((bytes).size()), \
                              __VA_ARGS__);                                                        \
    } while (0)

namespace {

// Kind is local to this file, so cardKind takes it as a plain int and compares it with the kind
// column of CARD_KINDS.
enum Kind {
    KIND_VENDOR,
    KIND_SENSOR,
    KIND_COLD_START,
    KIND_WARM_START,
    KIND_LINK,
    KIND_AUTHENTICATION,
    KIND_CARD_DOWN,
    KIND_CARD_UP,
    KIND_POWER_DOWN,
    KIND_FAN_DOWN,
    KIND_CARD_INSERT,
    KIND_CARD_REMOVE,
    KIND_OTHER
};

// The first row whose text occurs in the trap OID decides.
Kind classify(const std::string& trap_oid)
{
    // Up to four alternative spellings of one kind's OID; unused places are null and are skipped
    // by the search.
    struct Row {
        const char* a;
        const char* b;
        const char* c;
        const char* d;
        Kind kind;
    };
    static const Row rows[] = {
        {TsTrap::TS_EVENT_OID_STR, nullptr, nullptr, nullptr, KIND_VENDOR},
        {TsTrap::TS_SENSOR_OID_STR, nullptr, nullptr, nullptr, KIND_SENSOR},
        {TsTrap::COLD_START_OID_STR, TsTrap::COLD_START_OID_STR_OPT2, nullptr, nullptr, KIND_COLD_START},
        {TsTrap::WARM_START_OID_STR, TsTrap::WARM_START_OID_STR_OPT2, nullptr, nullptr, KIND_WARM_START},
        {TsTrap::LINK_DOWN_OID_STR, TsTrap::LINK_UP_OID_STR, TsTrap::LINK_DOWN_OID_STR_OPT2,
         TsTrap::LINK_UP_OID_STR_OPT2, KIND_LINK},
        {TsTrap::AUTHENTICATION_FAILURE_OID_STR, TsTrap::AUTHENTICATION_FAILURE_OID_STR_OPT2, nullptr, nullptr,
         KIND_AUTHENTICATION},
        {TsTrap::TS_CARD_DOWN_OID_STR, nullptr, nullptr, nullptr, KIND_CARD_DOWN},
        {TsTrap::TS_CARD_UP_OID_STR, nullptr, nullptr, nullptr, KIND_CARD_UP},
        {TsTrap::TS_POWER_SUPPLY_DOWN_OID_STR, nullptr, nullptr, nullptr, KIND_POWER_DOWN},
        {TsTrap::TS_FAN_DOWN_OID_STR, nullptr, nullptr, nullptr, KIND_FAN_DOWN},
        {TsTrap::TS_CARD_INSERT_OID_STR, nullptr, nullptr, nullptr, KIND_CARD_INSERT},
        {TsTrap::TS_CARD_REMOVE_OID_STR, nullptr, nullptr, nullptr, KIND_CARD_REMOVE},
    };
    // This is a substring search because the printed value can carry a type prefix and a
    // spelled-out or numeric root. For example, "OID: iso.3.6.1.6.3.1.1.5.1" misses the first cold
    // start spelling, which begins with "1.3", and matches the second.
    for (const Row& r : rows)
        for (const char* t : {r.a, r.b, r.c, r.d})
            if (t != nullptr && contains(trap_oid, t))
                return r.kind;
    return KIND_OTHER;
}

// The kinds that carry a card number.
struct CardKind {
    Kind kind;
    int trap_name;
    // When true, cardKind sets event_category to SYSTEM; when false, the category stays as it was.
    bool system;
    const char* first_line;
    const char* title;
    const char* dump_name; // the dump's line: "DUMP_NAME: trap_name=N"
};

// KIND_OTHER must stay the last row: cardKind starts from that row and keeps it when no other row
// matches.
const CardKind CARD_KINDS[] = {
    {KIND_COLD_START, TRAP_COLD_START, true, "got coldStart trap.", "COLD_START", "coldStart"},
    {KIND_WARM_START, TRAP_WARM_START, true, "got warmStart trap.", "WARM_START", "warmStart"},
    {KIND_AUTHENTICATION, TRAP_AUTHENTICATION_FAILURE, true, "got authenticationFailure trap.", "AUTHENTICATE",
     "authenticationFailure"},
    {KIND_CARD_DOWN, TRAP_CARD_DOWN, true, "got cardDown trap.", "CARD_DOWN", "cardDown"},
    {KIND_CARD_UP, TRAP_CARD_UP, true, "got cardUp trap.", "CARD_UP", "cardUp"},
    {KIND_CARD_INSERT, TRAP_CARD_INSERT, true, "got cardInsert trap.", "CARD_IN", "cardInsert"},
    {KIND_CARD_REMOVE, TRAP_CARD_REMOVE, true, "got cardRemove trap.", "CARD_RM", "cardRemove"},
    {KIND_OTHER, TRAP_OTHER, false, "got some other trap.", "TS_OTHER", "some other trap"},
};

} // namespace

std::string TsTrap::parseTrap(const netsnmp_pdu* pdu, std::string trap_generator_ip, std::string& trap_oid,
                              int& event_type, int& event_subtype, std::string& dev_sensor_temp)
{
    const variable_list* first = pdu != nullptr ? pdu->variables : nullptr;
    TS_TRACE("***** ORIGINAL data in PDU START ********");
    for (const variable_list* v = first; v != nullptr; v = v->next_variable)
        TS_TRACE("original data in pdu: variable name=%s value=%s", printName(v).c_str(), printValue(v).c_str());
    TS_TRACE("***** ORIGINAL data in PDU END ********");

    // Uptime first, the trap OID second; without the second binding there
    // is no trap OID and the trap is one of the others.
    const variable_list* oid_binding = first != nullptr ? first->next_variable : nullptr;
    // An empty text replaces the caller's trap_oid when the second binding is missing; unlike the
    // other outputs, this one never keeps its preset.
    trap_oid = oid_binding != nullptr ? printValue(oid_binding) : std::string();
    TS_TRACE("trap_oid=%s", trap_oid.c_str());

    std::string specific;
    // A missing second binding forces KIND_OTHER. The vendor and link cases below follow
    // oid_binding->next_variable without a null check, and they rely on this: those kinds can only
    // come from classify, which runs only when the binding exists.
    const Kind kind = oid_binding != nullptr ? classify(trap_oid) : KIND_OTHER;
    switch (kind) {
    case KIND_VENDOR:
        vendorKind(oid_binding->next_variable, event_type, event_subtype, specific);
        break;
    case KIND_SENSOR:
        // Passing the trap OID binding itself, not its successor, does no harm here: parseColumns
        // skips a binding whose name matches none of the wanted columns.
        sensorKind(oid_binding, trap_generator_ip, event_subtype, dev_sensor_temp, specific);
        break;
    case KIND_LINK:
        linkKind(oid_binding->next_variable, trap_oid, specific);
        break;
    case KIND_POWER_DOWN:
        powerKind(oid_binding, specific);
        break;
    case KIND_FAN_DOWN:
        fanKind(oid_binding, trap_generator_ip, specific);
        break;
    default:
        // The remaining kinds share one table-driven method. oid_binding may be null here, which
        // the binding parsers treat as an empty list.
        cardKind(oid_binding, kind, specific);
        break;
    }

    std::string out;
    // This must come after the switch, because the kind method has only now settled
    // event_category.
    putNumber(out, Key::EVENTTYPE, static_cast<int64_t>(event_category));
    out.pop_back(); // a blank only when more keys follow
    if (!specific.empty())
        out += " " + specific;
    TS_TRACE("Done.  --> trap_payload=%s", out.c_str());
    return out;
}

// Looks up the kind's row in CARD_KINDS, runs the binding parser that fits the kind, and appends
// the trap name and, when one was found, the card number.
void TsTrap::cardKind(const variable_list* vars, int kind_row, std::string& out)
{
    const CardKind* k = &CARD_KINDS[sizeof CARD_KINDS / sizeof CARD_KINDS[0] - 1];
    for (const CardKind& c : CARD_KINDS)
        if (c.kind == kind_row)
            k = &c;
    TS_TRACE("%s", k->first_line);
    putNumber(out, Key::TRAPNAME, k->trap_name);

    // Everything starts at -1 so that a column absent from the trap can be told from a real value.
    // Only slot_id reaches the payload; the others are there to satisfy the parsers' signatures
    // and their trace lines.
    int slot_id = -1, admin = -1, oper = -1, fru = -1, boot = -1, power = -1, fan = -1, status = -1;
    std::string guid, product, serial;
    switch (k->kind) {
    case KIND_CARD_DOWN:
    case KIND_CARD_UP:
        // The third output is the operational status and the fourth the operational type, so
        // status comes before oper here, unlike in parseCardVars.
        parseTsCardVars(vars, slot_id, admin, status, oper);
        break;
    case KIND_CARD_INSERT:
        parseCardInsertVars(vars, slot_id, oper);
        break;
    default:
        parseCardVars(vars, slot_id, admin, oper, guid, product, serial, fru, boot, power, fan);
        break;
    }
    // Leaves out the card number when the slot is missing (-1) or zero; the payload then has the
    // trap name alone.
    if (slot_id > 0)
        putNumber(out, Key::CARDNUM, slot_id);
    if (k->system)
        event_category = SYSTEM;
    TS_DUMP(k->title, out, "%s: trap_name=%d", k->dump_name, k->trap_name);
}

// Tells up from down by the trap OID, replaces that OID with its full numeric form for the caller,
// and splits the interface index into card and port.
void TsTrap::linkKind(const variable_list* vars, std::string& trap_oid, std::string& out)
{
    int trap_name = TRAP_LINK_UP;
    // The incoming text has to be tested before trap_oid is overwritten below. classify has
    // already limited it to the link spellings, so whatever is not a link down is a link up.
    if (contains(trap_oid, LINK_DOWN_OID_STR) || contains(trap_oid, LINK_DOWN_OID_STR_OPT2)) {
        trap_name = TRAP_LINK_DOWN;
        trap_oid = COMPLETE_LINK_DOWN_OID_STR;
    } else {
        trap_oid = COMPLETE_LINK_UP_OID_STR;
    }
    TS_TRACE("got link events trap name=%d.", trap_name);
    putNumber(out, Key::TRAPNAME, trap_name);

    int if_number = -1;
    for (const variable_list* v = vars; v != nullptr; v = v->next_variable) {
        // Strips the printed type, so "INTEGER: 261" becomes "261" before readDecimal sees it.
        const std::string value = afterColon(printValue(v));
        const std::string name = printName(v);
        if (contains(name, "IF-MIB::ifIndex") || contains(name, "3.6.1.2.1.2.2.1.1")) {
            if_number = readDecimal(value);
            TS_TRACE("linkDown or linkUp: if_number=%d.", if_number);
        }
    }
    // Without an interface index only the trap name is sent, though the category still becomes
    // SYSTEM.
    if (if_number != -1) {
        // The low six bits hold the port and the next five bits the slot. Index 261 is 4 * 64 + 5,
        // which gives port 5 on slot 4. The masks limit the port to 0..63 and the slot to 0..31.
        const uint16_t port_number = static_cast<uint16_t>(if_number & 63);
        const int32_t slot_id = (if_number & 0x7C0) >> 6;
        TS_TRACE("linkDown or linkUp: port_number=%d, slot_id=%d", port_number, slot_id);
        putNumber(out, Key::INDEX, static_cast<int64_t>(port_number));
        putNumber(out, Key::CARDNUM, slot_id);
        out.pop_back(); // the card number of a link trap ends the payload
    }
    event_category = SYSTEM;
    TS_DUMP("LINK_UP_DOWN", out, "linkDown or linkUp: trap_name=%d", trap_name);
}

void TsTrap::powerKind(const variable_list* vars, std::string& out)
{
    TS_TRACE("got powerSupplyDown trap.");
    putNumber(out, Key::TRAPNAME, TRAP_POWER_SUPPLY_DOWN);
    int id = -1, status = -1;
    parsePwrSupplyVars(vars, id, status);
    // A supply id that is missing or not positive gives neither a location nor the SYSTEM
    // category. Id 2 gives the location "-E2".
    if (id > 0) {
        putText(out, Key::LOCCODE, "-E" + std::to_string(id));
        event_category = SYSTEM;
    }
    TS_DUMP("PWR_DOWN", out, "powerSupplyDown: trap_name=%d", TRAP_POWER_SUPPLY_DOWN);
}

// The location depends on the switch model, which the trap does not carry, so a trap with a usable
// fan id costs an SNMP query to the sender.
void TsTrap::fanKind(const variable_list* vars, const std::string& ip, std::string& out)
{
    TS_TRACE("got fanDown trap.");
    putNumber(out, Key::TRAPNAME, TRAP_FAN_DOWN);
    int id = -1, status = -1;
    parseFanVars(vars, id, status);
    if (id > 0) {
        std::string model;
        querySwModel(ip, model);
        TS_TRACE("got fanDown trap - sw model = %s.", model.c_str());
        // Fans 1 and 2 belong to module 1, fans 3 and 4 to module 2. Fan 3 therefore becomes "-E2"
        // on model "120" and "-A2" on model "270".
        const int module = id == 1 || id == 2 ? 1 : id == 3 || id == 4 ? 2 : -1;
        std::string suffix;
        if (model == "120")
            suffix = "-E" + std::to_string(module);
        else if (model == "270")
            suffix = "-A" + std::to_string(module);
        // An unknown model leaves the key out: an empty value would make
        // the readers take the next key for it.
        putText(out, Key::LOCCODE, suffix);
        event_category = SYSTEM;
    }
    TS_DUMP("FAN_DOWN", out, "fanDown: trap_name=%d", TRAP_FAN_DOWN);
}

// Reads the sensor's place and temperature from the trap, then asks the switch for that sensor's
// two thresholds and grades the temperature against them.
void TsTrap::sensorKind(const variable_list* vars, const std::string& ip, int& event_subtype,
                        std::string& dev_sensor_temp, std::string& out)
{
    TS_TRACE("got tsSensorTrap trap.");
    putNumber(out, Key::TRAPNAME, TRAP_SENSOR);
    int slot_id = -1, sensor_id = -1, temp = -1, oper_code = -1;
    parseSensorVars(vars, slot_id, sensor_id, temp, oper_code);
    // Without both indexes the threshold OIDs cannot be built. The payload keeps just the trap
    // name, and event_subtype, dev_sensor_temp and event_category stay as they were.
    if (slot_id <= 0 || sensor_id <= 0)
        return;
    TS_TRACE("tsSensorTrap: slot_id=%d, sensor_id=%d", slot_id, sensor_id);
    putNumber(out, Key::CARDNUM, slot_id);
    putNumber(out, Key::SENSORID, sensor_id);
    event_category = SYSTEM;
    TS_TRACE("TSSENSOR trap, slot_id=%d sensor_id=%d", slot_id, sensor_id);

    // The two threshold OIDs differ only in the column, 6 for alarm and 7 for shutdown. The slot
    // and sensor numbers form the row index, so slot 3, sensor 1 ends in "6.3.1" for the alarm.
    const oid alarm_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1, 6, static_cast<oid>(slot_id),
                             static_cast<oid>(sensor_id)};
    const oid shutdown_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1, 7, static_cast<oid>(slot_id),
                                static_cast<oid>(sensor_id)};
    Session session(tsTrapSessionTrace(), appl_name);
    session.setDevIp(ip);
    if (session.openSession(session.SNMP_PRIVATE_COMMUNITY) != 0)
        TS_TRACE("Error opening session to query sensor temp threshold");
    int status = 0;
    // The length argument is the array's size in bytes, not its number of elements.
    const std::string alarm_text = session.exploreVariable(status, alarm_oid, sizeof alarm_oid);
    std::string shutdown_text;
    // A switch that did not answer the first will not answer the second:
    // one time-out is enough to hold the listener for.
    if (status != SNMP_STAT_TIMEOUT)
        shutdown_text = session.exploreVariable(status, shutdown_oid, sizeof shutdown_oid);
    session.closeSession();
    TS_TRACE("tsSensorTrap: trap_name=%d --> reply=%s", TRAP_SENSOR, out.c_str());
    TS_TRACE("alarm_temp_str=%s, shutdown_temp_str=%s", alarm_text.c_str(), shutdown_text.c_str());
    const int shutdown_temp = getSnmpInteger(shutdown_text);
    const int alarm_temp = getSnmpInteger(alarm_text);
    TS_TRACE("ALARM temp=%d, SHUTDOWN temp=%d, sensor temp=%d, slot_id=%d, sensor_id=%d", alarm_temp,
             shutdown_temp, temp, slot_id, sensor_id);
    // getSnmpInteger returns -1 for an empty or non-integer answer, so both thresholds must be
    // positive before they are compared. Otherwise the caller's subtype and temperature state
    // remain untouched.
    if (shutdown_temp > 0 && alarm_temp > 0) {
        // Shutdown is tested before alarm so that the more serious state wins when both limits are
        // reached. With alarm 65 and shutdown 75, a reading of 70 is "warning" and 75 is already
        // "critical". The subtype numbers do not rise with severity: 2 is normal, 1 warning and 3
        // critical.
        if (temp >= shutdown_temp) {
            event_subtype = 3;
            dev_sensor_temp = "critical";
        } else if (temp >= alarm_temp) {
            event_subtype = 1;
            dev_sensor_temp = "warning";
        } else {
            event_subtype = 2;
            dev_sensor_temp = "normal";
        }
    } else {
        TS_TRACE("TS_SENSOR_TRAP: error retrieving the shutdown temp or the alarm temp - either no response "
                 "from switch or there is no sensor at this slot");
    }
}
