#ifndef VPD_SCAN_H
#define VPD_SCAN_H

// What the reader, the dump and the writer of the VPD database share: the
// file paths, the trace convention and the record scan.

#include <cstddef>
#include <fstream>
#include <string>

namespace vpd {

// The largest record: one scan buffer fits every table.
constexpr std::size_t MAX_RECORD = 2584;

std::string chassisPath();
std::string bpaPath();
std::string smaPath();
std::string traceFilePath();

// Composes the message into trace_msg (cut to its 256 bytes) and, while
// tracing is on, writes it to standard output as a time-stamped line.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens the trace file and moves standard output onto it; false, with
// standard output unchanged, when the file cannot be used.
bool startTraceFile();

// Reads the record that starts at the read position; false when fewer bytes
// than a whole record arrived (the end of the file or a read error).
bool readRecord(std::fstream& f, char* buf, std::size_t size);

// Reads the file from its start, one whole record at a time, and hands each
// record to examine(const unsigned char*), which returns true to stop. A
// trailing partial record is never handed over. Returns how many records
// were examined; 0 means the table counts as empty.
template <class Examine>
long scanRecords(std::fstream& f, std::size_t size, Examine&& examine)
{
    if (!f.good())
        f.clear();
    f.seekg(0);
    char buf[MAX_RECORD];
    long count = 0;
    while (readRecord(f, buf, size)) {
        ++count;
        if (examine(reinterpret_cast<const unsigned char*>(buf)))
            break;
    }
    return count;
}

} // namespace vpd

#endif
