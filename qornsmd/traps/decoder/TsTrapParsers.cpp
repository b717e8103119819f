// The decoder's state, its binding parsers, the administrative-down text
// parsers, the switch-model query and the small text conversions.

#include "traps/decoder/TsTrapText.h"

#include "snmp/Session.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

// Supplies what the kind methods build on: number and text conversions, payload appenders, the
// printing of SNMP names and values, and the parsers that pick columns out of a trap's bindings.
// Each binding parser describes its columns in a small table and hands it to parseColumns, which
// prints each binding, matches its name and stores the converted value through the table's
// pointers. Columns that do not occur leave the caller's presets alone, which is how callers
// recognise missing data. querySwModel goes further and asks the switch itself. The pointer below
// is atomic and may be null, so it is loaded and tested before use.
std::atomic<NmTrace*> qornsmd_nm_tr_ptr{nullptr};

namespace tstrap {

// Reads an optionally signed number from position i, after any white space, and stops at the first
// non-digit: "12/3" gives 12. Text without digits gives 0, and numbers out of range saturate:
// "5000000000" gives 2147483647.
int32_t readDecimal(const std::string& text, size_t i)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        minus = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // The cap is one above INT32_MAX because the magnitude of INT32_MIN is 2147483648. Capping
        // at each digit also keeps the next multiplication by ten well inside 64 bits, however
        // long the text is.
        if (v > static_cast<int64_t>(INT32_MAX) + 1)
            v = static_cast<int64_t>(INT32_MAX) + 1; // stays saturated
    }
    if (minus)
        return static_cast<int32_t>(-v < INT32_MIN ? INT32_MIN : -v);
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

// Cuts at the first ": ", so "INTEGER: 5" gives "5"; a text without that separator comes back
// whole.
std::string afterColon(const std::string& text)
{
    const size_t at = text.find(": ");
    return at == std::string::npos ? text : text.substr(at + 2);
}

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

void putNumber(std::string& out, payload::Key key, int64_t value)
{
    payload::PayloadWriter w;
    w.putNumber(key, value);
    out += w.bytes();
}

// Returns true when the value went in, whether unchanged or mended. mended is optional and tells
// the two apart; when given, it is set on every call.
bool putText(std::string& out, payload::Key key, const std::string& value, bool* mended)
{
    payload::PayloadWriter w;
    const payload::PayloadWriter::Result r = w.putText(key, value);
    if (mended != nullptr)
        *mended = r == payload::PayloadWriter::Result::MENDED;
    out += w.bytes();
    return r == payload::PayloadWriter::Result::WRITTEN || r == payload::PayloadWriter::Result::MENDED;
}

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }

// Control characters count as breaks, like white space. The casts to unsigned char matter for
// bytes from 0x80 up, which could otherwise reach isspace as negative values, where its behaviour
// is undefined.
bool oneWord(const std::string& v)
{
    for (char c : v)
        if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

} // namespace

// Appends text that may contain blanks. A single word without a leading quote goes in as it is;
// anything else loses one matching pair of outer quotes and is enclosed in double quotes, so both
// card 3 and 'card 3' end up as "card 3". An empty value adds nothing, returns false and leaves
// mended unset.
bool putFreeText(std::string& out, payload::Key key, const std::string& value, bool* mended)
{
    if (value.empty())
        return false;
    // value[0] is valid because the empty case has already returned.
    if (oneWord(value) && !isQuote(value[0]))
        return putText(out, key, value, mended);
    std::string inner = value;
    // The size test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (inner.size() >= 2 && isQuote(inner[0]) && inner.back() == inner[0])
        inner = inner.substr(1, inner.size() - 2);
    // The writer quotes a value that comes enclosed and mends what is inside.
    return putText(out, key, "\"" + inner + "\"", mended);
}

} // namespace tstrap

using namespace tstrap;

// ---- State -------------------------------------------------------------------------------

TsTrap::TsTrap() { clean(); }

TsTrap::~TsTrap() = default;

// Resets the result of the last trap but keeps appl_name, which the trace lines and SNMP sessions
// still need.
void TsTrap::clean()
{
    event_category = NONE;
    event_info.clear();
}

// ---- Printing ----------------------------------------------------------------------------

std::string TsTrap::printValue(const variable_list* v)
{
    size_t buf_len = 256, out_len = 0;
    u_char* buf = static_cast<u_char*>(std::calloc(buf_len, 1));
    if (buf == nullptr)
        return std::string();
    // The fourth argument allows the library to reallocate, so buf may move while it prints. That
    // is why it is passed by address, comes from calloc and is released with free. v must not be
    // null.
    sprint_realloc_value(&buf, &buf_len, &out_len, 1, v->name, v->name_length, v);
    std::string text(reinterpret_cast<char*>(buf), out_len);
    std::free(buf);
    return text;
}

// Prints the binding's OID under the same buffer rules as printValue; v must not be null here
// either.
std::string TsTrap::printName(const variable_list* v)
{
    size_t buf_len = 256, out_len = 0;
    u_char* buf = static_cast<u_char*>(std::calloc(buf_len, 1));
    if (buf == nullptr)
        return std::string();
    int overflow = 0;
    netsnmp_sprint_realloc_objid(&buf, &buf_len, &out_len, 1, &overflow, v->name, v->name_length);
    std::string text(reinterpret_cast<char*>(buf), out_len);
    std::free(buf);
    return text;
}

// ---- Binding parsers ---------------------------------------------------------------------

struct TsTrap::Column {
    // The column's OID text without a trailing dot; parseColumns adds the dot before it searches.
    const char* text;
    // Exactly one of number and word is set: when number is null, parseColumns writes through word
    // without a further test.
    int* number;       // an integer column
    std::string* word; // or a text column
    const char* found; // traced before the conversion, or null
};

// Gives each binding to the first column that matches it. If a column occurs twice, the later
// binding overwrites the earlier one.
void TsTrap::parseColumns(const variable_list* vars, const char* trap_name, const Column* columns, size_t n)
{
    for (const variable_list* v = vars; v != nullptr; v = v->next_variable) {
        const std::string value = printValue(v);
        const std::string name = printName(v);
        TS_TRACE("%s trap: variable name=%s value=%s", trap_name, name.c_str(), value.c_str());
        for (size_t c = 0; c < n; ++c) {
            // The row index follows the column: "...1.1.1." never takes "...1.1.10.".
            if (name.find(std::string(columns[c].text) + ".") == std::string::npos)
                continue;
            if (columns[c].found != nullptr)
                TS_TRACE("%s", columns[c].found);
            // A matching column whose value is not printed as an INTEGER stores -1, replacing the
            // preset.
            if (columns[c].number != nullptr)
                *columns[c].number = getSnmpInteger(value);
            else
                *columns[c].word = getSnmpString(value);
            break;
        }
    }
}

// Reads the card table plus the first column of the power supply and fan tables. The trace label
// is fixed at cardRemove, although cardKind also uses this parser for cold start, warm start,
// authentication failure and other traps.
void TsTrap::parseCardVars(const variable_list* vars, int& slot_id, int& admin_type, int& oper_type,
                           std::string& card_guid, std::string& product_name, std::string& product_serial_num,
                           int& fru_num, int& boot_status, int& power_slot, int& fan_slot)
{
    const Column columns[] = {
        {"6203.1.2.5.1.1.1", &slot_id, nullptr, nullptr},
        {"6203.1.2.5.1.1.2", &admin_type, nullptr, nullptr},
        {"6203.1.2.5.1.1.3", &oper_type, nullptr, nullptr},
        {"6203.1.2.5.1.1.9", nullptr, &card_guid, nullptr},
        {"6203.1.2.5.1.1.10", nullptr, &product_name, nullptr},
        {"6203.1.2.5.1.1.11", nullptr, &product_serial_num, nullptr},
        {"6203.1.2.5.1.1.14", &fru_num, nullptr, nullptr},
        {"6203.1.2.5.1.1.16", &boot_status, nullptr, nullptr},
        {"6203.1.2.3.1.1.1", &power_slot, nullptr, nullptr},
        {"6203.1.2.2.1.1.1", &fan_slot, nullptr, nullptr},
    };
    parseColumns(vars, "cardRemove", columns, sizeof columns / sizeof columns[0]);
    TS_TRACE("slot_id=%d admin_type=%d oper_type=%d card_guid=%s product_name=%s product_serial_num=%s "
             "fru_num=%d boot_status=%d.",
             slot_id, admin_type, oper_type, card_guid.c_str(), product_name.c_str(), product_serial_num.c_str(),
             fru_num, boot_status);
}

// Reads the status columns 4 and 5 of the card table, which parseCardVars does not. Mind the
// output order: operational status (column 5) comes before operational type (column 3).
void TsTrap::parseTsCardVars(const variable_list* vars, int& card_slot_id, int& card_admin_status,
                             int& card_oper_status, int& card_oper_type)
{
    const Column columns[] = {
        {"6203.1.2.5.1.1.1", &card_slot_id, nullptr, "found card-slot-id oid"},
        {"6203.1.2.5.1.1.4", &card_admin_status, nullptr, "found card_admin_status oid"},
        {"6203.1.2.5.1.1.5", &card_oper_status, nullptr, nullptr},
        {"6203.1.2.5.1.1.3", &card_oper_type, nullptr, nullptr},
    };
    parseColumns(vars, "cardAdd/Remove", columns,
                 sizeof columns / sizeof columns[0]);
    TS_TRACE("card_slot_id=%d card_admin_status=%d card_oper_status=%d card_oper_type=%d.", card_slot_id,
             card_admin_status, card_oper_status, card_oper_type);
}

// powerKind builds the location from the id alone; the status serves the trace.
void TsTrap::parsePwrSupplyVars(const variable_list* vars, int& power_supply_id, int& power_supply_oper_status)
{
    const Column columns[] = {
        {"6203.1.2.3.1.1.1", &power_supply_id, nullptr, nullptr},
        {"6203.1.2.3.1.1.3", &power_supply_oper_status, nullptr, nullptr},
    };
    parseColumns(vars, "powerSupplyDown", columns,
                 sizeof columns / sizeof columns[0]);
    TS_TRACE("power_supply_id=%d power_supply_oper_status=%d.", power_supply_id, power_supply_oper_status);
}

void TsTrap::parseFanVars(const variable_list* vars, int& fan_id, int& fan_oper_status)
{
    const Column columns[] = {
        {"6203.1.2.2.1.1.1", &fan_id, nullptr, nullptr},
        {"6203.1.2.2.1.1.2", &fan_oper_status, nullptr, nullptr},
    };
    parseColumns(vars, "fanDown", columns, sizeof columns / sizeof columns[0]);
    TS_TRACE("fan_id=%d fan_oper_status=%d.", fan_id, fan_oper_status);
}

// Shares the card table's slot and type columns with the other card parsers but looks for nothing
// else, so the summary trace holds just these two.
void TsTrap::parseCardInsertVars(const variable_list* vars, int& slot_id, int& oper_type)
{
    const Column columns[] = {
        {"6203.1.2.5.1.1.1", &slot_id, nullptr, nullptr},
        {"6203.1.2.5.1.1.3", &oper_type, nullptr, nullptr},
    };
    parseColumns(vars, "CatdInsert", columns, sizeof columns / sizeof columns[0]);
    TS_TRACE("slot-id=%d oper_type=%d.", slot_id, oper_type);
}

// Slot and sensor are the values that sensorKind puts into the payload and into its threshold
// OIDs; the temperature is graded against the answers, and the code is traced.
void TsTrap::parseSensorVars(const variable_list* vars, int& slot_id, int& sensor_id, int& sensor_temp,
                             int& sensor_oper_code)
{
    const Column columns[] = {
        {"6203.1.2.4.1.1.1", &slot_id, nullptr, "tsSensor trap: found slot-id oid"},
        {"6203.1.2.4.1.1.2", &sensor_id, nullptr, nullptr},
        {"6203.1.2.4.1.1.4", &sensor_temp, nullptr, nullptr},
        {"6203.1.2.4.1.1.5", &sensor_oper_code, nullptr, nullptr},
    };
    parseColumns(vars, "tsSensor", columns, sizeof columns / sizeof columns[0]);
    TS_TRACE("slot-id=%d, sensor-id=%d, sensor_temp=%d, sensor_oper_code=%d.", slot_id, sensor_id, sensor_temp,
             sensor_oper_code);
}

// ---- Administrative-down texts -----------------------------------------------------------

namespace {

size_t firstDigit(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(text[i])))
            return i;
    return std::string::npos;
}

} // namespace

// Takes the first run of digits as the card number, so "card 12 down" gives 12. Starting at a
// digit means that a sign in front is not seen.
void TsTrap::parseCardAdminDown(std::string info, int& card_number)
{
    const size_t d = firstDigit(info);
    card_number = d == std::string::npos ? 0 : readDecimal(info, d);
}

// Expects "card/port": "port 4/12 down" gives card 4 and port 12. Both outputs are zeroed first,
// so a text without digits leaves 0 and 0.
void TsTrap::parsePortAdminDown(std::string info, int& card_number, int& port_number)
{
    const size_t d = firstDigit(info);
    card_number = 0;
    port_number = 0;
    if (d == std::string::npos)
        return;
    card_number = readDecimal(info, d);
    // The search starts at the card number, so an earlier slash in the text is ignored. A digit
    // must follow the slash directly, otherwise the port stays 0.
    const size_t slash = info.find('/', d);
    if (slash != std::string::npos && slash + 1 < info.size() &&
        std::isdigit(static_cast<unsigned char>(info[slash + 1])))
        port_number = readDecimal(info, slash + 1);
}

// ---- Switch model ------------------------------------------------------------------------

namespace {

// Where no daemon trace is set: a trace that cannot open its file writes nothing.
NmTrace& quietTrace()
{
    // Created on first use and never deleted, so references handed to sessions stay valid until
    // the process ends.
    static NmTrace* t = new NmTrace("");
    return *t;
}

} // namespace

// Session takes its trace by reference, so a null daemon trace has to be replaced by a real
// object.
NmTrace& tsTrapSessionTrace()
{
    NmTrace* t = qornsmd_nm_tr_ptr.load();
    return t != nullptr ? *t : quietTrace();
}

// Asks the switch for its product name and cuts the model out of the answer. An answer with
// neither known form, an empty one included, gives "###".
void TsTrap::querySwModel(std::string trap_generator_ip, std::string& model)
{
    static const oid PRODUCT_NAME_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 1, 0};
    Session session(tsTrapSessionTrace(), appl_name);
    session.setDevIp(trap_generator_ip);
    session.openSession(session.SNMP_PRIVATE_COMMUNITY);
    int status = 0;
    const std::string answer = session.exploreVariable(status, PRODUCT_NAME_OID, sizeof PRODUCT_NAME_OID);
    TS_TRACE("product_name=%s", answer.c_str());

    const size_t quote = answer.find('"');
    const std::string tail = quote == std::string::npos ? answer : answer.substr(quote + 1);
    // After the opening quote, a name starting with "6193" has its model after one separating
    // character: "6193-120" gives "120". Names too short for that give an empty model.
    if (tail.compare(0, 4, "6193") == 0) {
        model = tail.size() > 5 ? tail.substr(5, 3) : std::string();
    } else {
        // Otherwise the three characters after the first "TS" are the model, so "TS270" gives
        // "270".
        const size_t ts = answer.find("TS");
        model = ts == std::string::npos ? "###" : answer.substr(ts + 2, 3);
    }
    session.closeSession();
}

// ---- Text conversions --------------------------------------------------------------------

int TsTrap::getSnmpInteger(const std::string& value)
{
    // The 9 added below is the length of "INTEGER: ". Without that label the result is -1, which
    // callers reject with their greater-than-zero tests.
    const size_t at = value.find("INTEGER: ");
    return at == std::string::npos ? -1 : readDecimal(value, at + 9);
}

std::string TsTrap::getSnmpString(const std::string& value)
{
    // The 8 added below is the length of "STRING: ". The search also hits inside "Hex-STRING: ",
    // so the hex digits come back as text. Quotes around a printed string are kept.
    const size_t at = value.find("STRING: ");
    return at == std::string::npos ? std::string() : value.substr(at + 8);
}

std::string TsTrap::toUppercase(const std::string& value)
{
    std::string out = value;
    // Converts only a to z, whatever the locale; other bytes pass through unchanged.
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    TS_TRACE("lowercase=%s, uppercase=%s", value.c_str(), out.c_str());
    return out;
}
