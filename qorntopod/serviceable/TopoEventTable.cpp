// The topology event table: its reader, and the daemon's load and lookup.
// The file is read at the first lookup, and again at every lookup that
// finds the table empty; once it holds a record it is never read again.
#include "TopoEventTable.h"

#include "NmTrace.h"
#include "TopoDebug.h"
#include "TopoModel.h"
#include "UfraPath.h"

#include <ios>
#include <limits>
#include <utility>

namespace {

const char* const EVENT_TABLE_REVISION = "1.0";

struct TableTrace {
    NmTrace* trace;
    const std::string& appl_name;
};

#define TABLE_TRACE(tr, ...)                                                                       \
    do {                                                                                           \
        if ((tr).trace != nullptr)                                                                 \
            (tr).trace->trace((tr).appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,     \
                              EVENT_TABLE_REVISION, __VA_ARGS__);                                  \
    } while (0)

// White space as the tokenizer of the daemon's other texts sees it; a line
// feed never reaches here. Zero and other control bytes are ordinary.
bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The words of one line, front to back.
class Words {
public:
    Words(const char* line, size_t n) : p(line), end(line + n) {}
    // The next word into w; false (w empty) when the line is used up.
    bool next(std::string& w)
    {
        while (p < end && isWhite(*p))
            ++p;
        const char* b = p;
        while (p < end && !isWhite(*p))
            ++p;
        w.assign(b, p);
        return p != b;
    }

private:
    const char* p;
    const char* end;
};

void readLine(const char* line, size_t n, ElaEventMap& table, const TableTrace& tr)
{
    if (n == 0 || line[0] == '#' || line[0] == ' ')
        return;
    Words words(line, n);
    std::string id;
    if (!words.next(id) || id.compare(0, 2, "0x") != 0)
        return;
    TABLE_TRACE(tr, "reading event_id=%s", id.c_str());
    auto at = table.lower_bound(id);
    if (at != table.end() && at->first == id)
        return; // the first record of an id wins

    std::vector<std::string> record;
    record.reserve(ELA_RECORD_TEXTS);
    record.push_back(id);
    std::string w;
    while (record.size() < ELA_RECORD_TEXTS && words.next(w)) {
        // An opening quote without its closing one on the same word: the
        // field takes the words up to the one that closes it, or to the
        // line end when none does.
        if (w[0] == '"' && w.size() > 1 && w.back() != '"') {
            std::string more;
            while (words.next(more)) {
                w += ' ';
                w += more;
                if (more.back() == '"')
                    break;
            }
        }
        record.push_back(std::move(w));
    }
    record.resize(ELA_RECORD_TEXTS);
    table.emplace_hint(at, std::move(id), std::move(record));
}

} // namespace

void readElaEvents(std::istream& in, ElaEventMap& table, NmTrace* trace,
                   const std::string& appl_name)
{
    const TableTrace tr{trace, appl_name};
    char line[ELA_LINE_SIZE];
    for (;;) {
        in.getline(line, sizeof line);
        const std::streamsize got = in.gcount();
        if (in.bad())
            return;
        if (in.fail()) {
            if (got < static_cast<std::streamsize>(ELA_LINE_SIZE) - 1)
                return; // nothing was left to read
            // The line does not fit: the rest of it is passed over, so the
            // next read starts with the next line.
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            size_t length = static_cast<size_t>(got + in.gcount());
            if (!in.eof())
                --length; // its line feed
            TABLE_TRACE(tr, "ElaTopoEvents line of %zu characters skipped", length);
            if (in.bad())
                return;
            continue;
        }
        // Without end of file the line feed was taken (and counted) too.
        const size_t n = static_cast<size_t>(in.eof() ? got : got - 1);
        readLine(line, n, table, tr);
        if (in.eof())
            return;
    }
}

bool TopoModel::loadElaEvent()
{
    return loadElaEvent(ufraPath(TOPO_EVENTS_CONFIG));
}

bool TopoModel::loadElaEvent(const std::string& path)
{
    if (!topo_events_config.is_open()) {
        topo_events_config.clear();
        topo_events_config.open(path);
        if (!topo_events_config.is_open()) {
            TOPO_TRACE("Failed opening topo ela config file: %s", path.c_str());
            // Closed and without error state: the next load tries again.
            topo_events_config.clear();
            return false;
        }
        TOPO_TRACE("Ela config file: %s is successfully opened", path.c_str());
    } else {
        TOPO_TRACE("Ela config file: %s already opened", path.c_str());
    }
    topo_events_config.clear();
    topo_events_config.seekg(0, std::ios::beg);
    const std::streamoff pos = topo_events_config.tellg();
    if (pos < 0) {
        TOPO_TRACE("failed to return to bof of Ela config %s after seekg, tellg=%d", path.c_str(),
                   static_cast<int>(pos));
        return false;
    }
    readElaEvents(topo_events_config, ela_events, topo_trace, topo_appl_name);
    return !ela_events.empty();
}

// Traced under the lookup's own name.
#define LOOKUP_TRACE(...)                                                                          \
    do {                                                                                           \
        if (topo_trace != nullptr)                                                                 \
            topo_trace->trace(topo_appl_name.c_str(), __PRETTY_FUNCTION__,       \
                              __FILE__, __LINE__, TOPO_MODEL_REVISION, __VA_ARGS__);               \
    } while (0)

std::vector<std::string> TopoModel::getElaEvent(std::string eventID)
{
    LOOKUP_TRACE("begin search for event_id=%s", eventID.c_str());
    if (ela_events.empty()) {
        LOOKUP_TRACE("ela_events had not been loaded");
        if (!loadElaEvent()) {
            LOOKUP_TRACE("failed to load ElaTopoEvents. return");
            return std::vector<std::string>();
        }
        LOOKUP_TRACE("load ElaTopoEvents successfull");
    }
    LOOKUP_TRACE("begin search for event_id=%s", eventID.c_str());
    auto it = ela_events.find(eventID);
    if (it == ela_events.end()) {
        LOOKUP_TRACE("did not find event_id=%s in ela_events map.", eventID.c_str());
        return std::vector<std::string>();
    }
    LOOKUP_TRACE("found event_id=%s in cfg file.", eventID.c_str());
    return it->second;
}
