#include "CecEventTable.h"

#include "NmTrace.h"

#include <cctype>
#include <limits>

namespace {

const char* const TABLE_REVISION = "1.0";

#define TABLE_TRACE(tr, ...)                                                                       \
    do {                                                                                           \
        if ((tr).trace != nullptr)                                                                 \
            (tr).trace->trace((tr).appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,    \
                              TABLE_REVISION, __VA_ARGS__);                                        \
    } while (0)

// A read position over the table text, with the reading steps of the format.
class Cursor {
public:
    explicit Cursor(const std::string& t) : text(t) {}

    bool atEnd() const { return pos >= text.size(); }

    // Consumes up to max characters, stopping after the first delim.
    void ignore(size_t max, char delim)
    {
        for (size_t k = 0; k < max && pos < text.size(); ++k) {
            if (text[pos++] == delim)
                return;
        }
    }
    void ignoreTo(char delim) { ignore(std::numeric_limits<size_t>::max(), delim); }

    enum Result { FIELD, TOO_LONG, END };
    // The characters before the next delim (consumed, not kept). TOO_LONG
    // when more than max come first (the position stays at the first of
    // the excess), END when the text ends first.
    Result field(char delim, size_t max, std::string& out)
    {
        out.clear();
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == delim) {
                ++pos;
                return FIELD;
            }
            if (out.size() == max)
                return TOO_LONG;
            out += c;
            ++pos;
        }
        return END;
    }

private:
    const std::string& text;
    size_t pos = 0;
};

// Hexadecimal, with or without "0x", after leading white space, up to the
// first character that is not a digit; saturates rather than wraps.
unsigned long long hexValue(const std::string& f)
{
    size_t i = 0;
    while (i < f.size() && std::isspace(static_cast<unsigned char>(f[i])))
        ++i;
    if (i + 2 < f.size() && f[i] == '0' && (f[i + 1] == 'x' || f[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(f[i + 2])))
        i += 2;
    unsigned long long v = 0;
    for (; i < f.size() && std::isxdigit(static_cast<unsigned char>(f[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
        const unsigned d =
            c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
        if (v > (std::numeric_limits<unsigned long long>::max() - d) / 16)
            v = std::numeric_limits<unsigned long long>::max();
        else
            v = v * 16 + d;
    }
    return v;
}

enum class Step { ROW, SKIPPED, STOP };

// Reads the fields of one row in turn. The first field that ends the row
// early (over-long: the row is skipped to its line end) or meets the end of
// the text makes every later read do nothing; outcome() tells which.
class RowReader {
public:
    RowReader(Cursor& cursor, const CecEventTrace& trace) : c(cursor), tr(trace) {}

    // A number, up to delim, in at most max characters.
    template <typename T>
    bool number(char delim, size_t max, T& out, const char* what)
    {
        std::string f;
        if (!field(delim, max, f, what))
            return false;
        out = static_cast<T>(hexValue(f));
        return true;
    }
    // A description: what stands before its opening quote is skipped, and
    // after the closing quote everything up to the next blank.
    bool quoted(std::string& out, const char* what)
    {
        if (step != Step::ROW)
            return false;
        c.ignoreTo('"');
        if (!field('"', CEC_TABLE_TEXT_MAX, out, what))
            return false;
        c.ignoreTo(' ');
        return true;
    }
    Step outcome() const { return step; }

private:
    bool field(char delim, size_t max, std::string& out, const char* what)
    {
        if (step != Step::ROW)
            return false;
        const Cursor::Result r = c.field(delim, max, out);
        if (r == Cursor::END) {
            step = Step::STOP;
        } else if (r == Cursor::TOO_LONG) {
            TABLE_TRACE(tr, "ERROR: %s too long, row skipped.", what);
            c.ignoreTo('\n');
            step = Step::SKIPPED;
        }
        return step == Step::ROW;
    }

    Cursor& c;
    const CecEventTrace& tr;
    Step step = Step::ROW;
};

Step readCecRow(Cursor& c, const std::string& first, CecEventTables& tables,
                const CecEventTrace& tr)
{
    cecState row;
    row.summaryState = static_cast<uint16_t>(hexValue(first));
    RowReader r(c, tr);
    if (r.number(' ', CEC_TABLE_STATE_MAX, row.powerState, "Power state") &&
        r.number(' ', CEC_TABLE_STATE_MAX, row.runState, "Run state") &&
        r.quoted(row.stateString, "State description") &&
        r.number('\n', CEC_TABLE_EVENT_ID_MAX, row.eventID, "Event id"))
        tables.cec.push_back(row);
    return r.outcome();
}

Step readHcaRow(Cursor& c, const std::string& first, CecEventTables& tables,
                const CecEventTrace& tr)
{
    hcaInfo row;
    row.hcaState = static_cast<uint8_t>(hexValue(first));
    RowReader r(c, tr);
    if (!r.quoted(row.hcaStateString, "HCA state description"))
        return r.outcome();
    // An empty description ends the table (so does the end of the text while
    // looking for it).
    if (row.hcaStateString.empty())
        return Step::STOP;
    if (r.number(' ', CEC_TABLE_STATE_MAX, row.connectionState, "Connection state") &&
        r.quoted(row.connectionStateString, "Connection state description") &&
        r.number('\n', CEC_TABLE_EVENT_ID_MAX, row.eventID, "Event id"))
        tables.hca.push_back(row);
    return r.outcome();
}

} // namespace

void readCecEventTable(const std::string& text, CecEventTables& tables, const CecEventTrace& tr)
{
    Cursor c(text);
    c.ignore(CEC_TABLE_PREAMBLE_SEARCH, '>');
    c.ignore(CEC_TABLE_PREAMBLE_SEARCH, '>');
    c.ignoreTo('\n');

    bool hca_section = false;
    while (!c.atEnd()) {
        std::string first;
        const Cursor::Result r = c.field(' ', CEC_TABLE_FIRST_FIELD_MAX, first);
        if (r == Cursor::END)
            break;
        if (r == Cursor::TOO_LONG) {
            TABLE_TRACE(tr, "ERROR: First field too long, row skipped.");
            c.ignoreTo('\n');
            continue;
        }
        if (first == "<!--") {
            c.ignoreTo('\n');
            hca_section = true;
            continue;
        }
        const Step s = hca_section ? readHcaRow(c, first, tables, tr)
                                   : readCecRow(c, first, tables, tr);
        if (s == Step::STOP)
            break;
    }
    TABLE_TRACE(tr, "Server state rows = %u, HCA state rows = %u.",
                static_cast<unsigned>(tables.cec.size()), static_cast<unsigned>(tables.hca.size()));
}

int lookupCecEvent(const std::vector<cecState>& table, int status, unsigned char pwr_state,
                   unsigned char run_state, unsigned int& eventID, const CecEventTrace& tr)
{
    TABLE_TRACE(tr, "status = %#x, pwr_state = %#x, run_state = %#x.",
                static_cast<unsigned>(status), static_cast<unsigned>(pwr_state),
                static_cast<unsigned>(run_state));
    eventID = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const cecState& row = table[i];
        // The unsigned status of a row never equals a negative one.
        if (status != static_cast<int>(row.summaryState))
            continue;
        const bool match = i == 0 || (row.powerState == pwr_state &&
                                      (i == 1 || row.runState == run_state));
        if (!match)
            continue;
        if (i >= 2)
            TABLE_TRACE(tr, "CEC state = %s.", row.stateString.c_str());
        eventID = row.eventID;
        return 0;
    }
    return -1;
}

int lookupHcaEvent(const std::vector<hcaInfo>& table, unsigned char hcaState,
                   unsigned char connState, unsigned int& eventID, const CecEventTrace& tr)
{
    TABLE_TRACE(tr, "\thcaState = %#x, connState = %#x.", static_cast<unsigned>(hcaState),
                static_cast<unsigned>(connState));
    eventID = 0;
    if (table.empty())
        return -1;
    if (table[0].hcaState == hcaState) {
        eventID = table[0].eventID;
        return 0;
    }
    for (const hcaInfo& row : table) {
        if (row.hcaState == hcaState && row.connectionState == connState) {
            TABLE_TRACE(tr, "HCA state = %s. Connection state = %s.", row.hcaStateString.c_str(),
                        row.connectionStateString.c_str());
            eventID = row.eventID;
            return 0;
        }
    }
    return -1;
}
