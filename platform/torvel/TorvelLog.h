#ifndef TORVEL_LOG_H
#define TORVEL_LOG_H

// Reading the stand-in event log back, for the tests and torvel_dump.

#include "Torvel.h"

#include <string>
#include <vector>

struct TorvelRecord {
    torvel::Fields fields; // in file order, values unescaped
    bool whole = true;     // false: a field without "=" or a bad escape
    std::string line;      // the line as it stands in the file

    // The value of the first field named key, or "" when there is none.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const;
};

class TorvelLog {
public:
    // The records of path, one per line; empty when the file cannot be read
    // (readable is then false, when given).
    static std::vector<TorvelRecord> read(const std::string& path, bool* readable = nullptr);
    // One line of the log.
    static TorvelRecord parseLine(const std::string& line);
    // ufraPath(torvel::LOG_FILE).
    static std::string defaultPath();
};

#endif
