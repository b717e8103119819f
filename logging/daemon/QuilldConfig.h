#ifndef QUILLD_CONFIG_H
#define QUILLD_CONFIG_H

// The daemon's configuration file "/opt/ufra/data/quilld.config" and the
// trace filter it sets. Lines are "key=value"; the value runs to the line
// end (without it). Keys and values match only exactly:
//   detail_level  TRACE_NOTIFY .. HARDWARE_ERR  filter level 1 .. 128
//   appl_name     any text                      filter application name
//   byte_limit    a positive decimal number     byte limit of the trace file
// Other keys, unknown level words and keys without a value change nothing.

#include "trace_rec.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct QuilldConfig {
    static constexpr const char* PATH = "/opt/ufra/data/quilld.config";
    // What applies while the file is missing or cannot be opened.
    static constexpr const char* MISSING_APPL = "GORR";
    static constexpr int DEFAULT_LEVEL = 1;
    static constexpr int DEFAULT_BYTE_LIMIT = 6000000;
    // Lines are read this many characters at a time.
    static constexpr int LINE_CHUNK = 127;

    // In force until the file is first read.
    std::string appl_name;
    int detail_level = DEFAULT_LEVEL;
    int byte_limit = DEFAULT_BYTE_LIMIT;

    // The values of a missing or unreadable file.
    static QuilldConfig missing();

    // Applies one line (with or without its line end). A byte_limit that is
    // no positive decimal number leaves the limit as it was and adds an
    // error line to errors.
    void applyLine(const std::string& line, std::vector<std::string>& errors);
    // Applies every line of an open file, read LINE_CHUNK characters at a time.
    void applyFile(std::FILE* f, std::vector<std::string>& errors);
};

// The filter level of a detail_level word, or -1 for any other text.
int detailLevelOfWord(const std::string& word);

// True when a trace record passes the filter: its application name equals
// the filter's exactly, or its level is at least the filter's (unsigned).
bool passesTraceFilter(const trace_record& t, const std::string& appl_name, int level);

#endif
