#ifndef TORVEL_H
#define TORVEL_H

// Our stand-in for the console's event-log library: constructing a Torvel
// records one serviceable-event entry, at once, as one line appended to
// $UFRA_ROOT/var/ufra/log/TorvelEvents.log. Nothing of the object is used
// afterwards; the caller destroys it right away.
//
// A line is tab-separated key=value fields: time (UTC, from the clock seam),
// pid, class, then the arguments of the class that wrote it. Values are
// escaped (see escapeValue), so a line is always one record. Several
// processes may write at once: each record is one write under an exclusive
// lock of the file. A record that cannot be written costs one line on
// standard error and raises failedRecords(); the constructor never throws.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Torvel {
public:
    Torvel(uint8_t logType, int16_t errorID, int32_t logOption, const std::string& refCodeExt,
           const std::string& eventName, const std::string& primaryData,
           const std::string& secondaryData);
};

namespace torvel {

// The log, before ufraPath().
constexpr const char* LOG_FILE = "/var/ufra/log/TorvelEvents.log";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Appends one record of class cls (time, pid and class first, then fields).
// For every class of this layer. false when it could not be written.
bool appendRecord(const std::string& cls, const Fields& fields);

// Resolves the log's path through ufraPath() now, and writes every later
// record of the process there. A program whose threads record entries while
// another thread changes the environment calls it before the threads start;
// until then each record resolves the path itself.
void fixLogPath();

// Records that could not be written since the process started.
unsigned long failedRecords();

// "\\" "\t" "\n" "\r" for those four bytes, "\xHH" for the other bytes below
// 0x20 and for 0x7F; every other byte as it stands.
std::string escapeValue(const std::string& value);
// The inverse; false on a stray or unknown escape (out then holds what was
// read up to it).
bool unescapeValue(const std::string& text, std::string& out);

} // namespace torvel

#endif
