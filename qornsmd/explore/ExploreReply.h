#ifndef QORNSMD_EXPLORE_REPLY_H
#define QORNSMD_EXPLORE_REPLY_H

// The explore reply: the tagged payload that tells the topology daemon what
// one switch holds, written from the SessionResult of its explore walk.

#include "explore/SessionResult.h"

#include <functional>
#include <string>

class NmTrace;

// The FRU number and FRU serial translations of the daemon's FRU
// translation file; an unset one gives the text unchanged.
struct FruTranslation {
    std::function<std::string(const std::string&)> fru_num;
    std::function<std::string(const std::string&)> fru_serial;

    std::string getNorvFruNum(const std::string& text) const { return fru_num ? fru_num(text) : text; }
    std::string getNorvFruSerial(const std::string& text) const { return fru_serial ? fru_serial(text) : text; }
};

// The box location code: "U", the product name (a "6193-" prefix written
// "6193."), ".", the serial number as the switch gives it.
std::string boxLocationCode(const std::string& product_name, const std::string& serial_num);

// The box model: after "6193" the name from its sixth character; else the
// three characters after the first "TS"; "###" when that leaves nothing.
std::string boxModel(const std::string& product_name);

// Where the writer traces: the daemon's trace and application name, and
// the switch's address for the lines about changed texts.
struct ExploreReplyTrace {
    NmTrace& nm_trace;
    const std::string& appl_name;
    const std::string& ip;
};

// The whole payload: the 14-byte PARTIAL entry when the switch gave no
// records; else the box keys, backplane, subnet managers, environment,
// software version, FRUs, the switch's nodes and, on the master, the
// subnet's nodes and ports. The fan rows of result get their module
// numbers. A text that would split into more items, or end the quoted box
// name early, is written mended and traced.
std::string buildExploreReply(SessionResult& result, const FruTranslation& fru, const ExploreReplyTrace& trace);

#endif
