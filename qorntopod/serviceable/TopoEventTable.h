#ifndef TOPO_EVENT_TABLE_H
#define TOPO_EVENT_TABLE_H

// The topology event table: which events become serviceable-event entries,
// and with which call-outs. One record a line:
//
//   0xCB10F001  f1 f2 ... f18
//
// "#"-led and blank-led lines are comments; a line whose first field does
// not begin with "0x" is ignored. Fields are runs of non-white bytes; a
// field that opens with a double quote runs, its words joined by single
// blanks, to the first word that ends with one (or to the line end). Every
// record is stored as exactly ELA_RECORD_TEXTS texts: the id, then 18
// fields, missing ones empty, words after the 18th dropped. The first
// record of an id wins.

#include <cstddef>
#include <fstream>
#include <istream>
#include <map>
#include <string>
#include <vector>

class NmTrace;

// A line longer than the line buffer holds is skipped whole.
constexpr size_t ELA_LINE_SIZE = 600;
constexpr size_t ELA_RECORD_TEXTS = 19;

using ElaEventMap = std::map<std::string, std::vector<std::string>>;

// Reads in from where it stands to its end, adding each record to table.
// Traces (to trace, which may be null, under appl_name) "reading
// event_id=%s" per record and one line per skipped over-long line. in is
// left at its end, with its end-of-file state set.
void readElaEvents(std::istream& in, ElaEventMap& table, NmTrace* trace,
                   const std::string& appl_name);

// The model's table (TopoModel::loadElaEvent and getElaEvent,
// TopoEventTable.cpp): its file and the records read, which only the loader
// changes; callers read them through the accessors. A base of TopoModel, so
// these stay its members.
struct TopoEventTableState {
    // Resolved with ufraPath().
    static constexpr const char* TOPO_EVENTS_CONFIG = "/opt/ufra/data/qorn/ElaTopoEvents";

    const ElaEventMap& elaEvents() const { return ela_events; }
    // Whether a load has opened the table file.
    bool elaTableOpen() const { return topo_events_config.is_open(); }

protected:
    // Open from the first successful load on; the table is never cleared.
    std::ifstream topo_events_config;
    ElaEventMap ela_events;
};

#endif
