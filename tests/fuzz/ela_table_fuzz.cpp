// The topology event table is an installed text file: whatever it holds,
// the reader must end, store every record as its 19 texts, and read on to
// the file's last line whatever bytes come before it.

#include "TopoEventTable.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A last record after the input: finding it shows that nothing before it
    // ended the reading.
    const std::string sentinel = "0xFFFFFFFF last";
    std::string text(reinterpret_cast<const char*>(data), size);
    text += "\n" + sentinel + "\n";
    std::istringstream in(text);
    ElaEventMap table;
    readElaEvents(in, table, nullptr, "FUZZ");

    if (table.count("0xFFFFFFFF") != 1 || !in.eof())
        std::abort();
    // Every record is at least one line of the text.
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    if (table.size() > lines)
        std::abort();
    for (const auto& e : table) {
        const auto& t = e.second;
        if (t.size() != ELA_RECORD_TEXTS || t[0] != e.first || e.first.compare(0, 2, "0x") != 0)
            std::abort();
        for (const std::string& f : t) {
            // A field holds no line end and fits its line.
            if (f.find('\n') != std::string::npos || f.size() >= ELA_LINE_SIZE)
                std::abort();
        }
    }
    return 0;
}
