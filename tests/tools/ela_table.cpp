// Loads a topology event table file through the topology model's loader and
// prints what it stored:
//   ela_table [--trace FILE] TABLE          every record, in id order
//   ela_table [--trace FILE] TABLE ID...    the lookup of each id
// A record is printed as its 19 texts separated by tabs, one record a line;
// a lookup that finds nothing prints "not found". --trace names the model's
// trace file (default: none). Exit status: 0; 1 when TABLE cannot be opened;
// 2 on a usage error.

#include "NmTrace.h"
#include "TopoModel.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ela_table [--trace FILE] TABLE [ID...]\n");
    return 2;
}

// The bytes go out as they are: a zero byte in a field does not cut it.
void printRecord(const std::vector<std::string>& texts)
{
    std::string line;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += texts[i];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    std::string trace_path;
    if (i < argc && std::strcmp(argv[i], "--trace") == 0) {
        if (i + 1 >= argc)
            return usage();
        trace_path = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
        return usage();
    const std::string table = argv[i++];

    std::unique_ptr<NmTrace> trace;
    if (!trace_path.empty())
        trace.reset(new NmTrace(trace_path));
    TopoModel m(trace.get(), "ELA_TABLE");
    m.loadElaEvent(table);
    if (!m.elaTableOpen()) {
        std::fprintf(stderr, "ela_table: cannot open %s\n", table.c_str());
        return 1;
    }

    if (i == argc) {
        for (const auto& e : m.elaEvents())
            printRecord(e.second);
        return 0;
    }
    for (; i < argc; ++i) {
        // An empty table would send the lookup to the installed table.
        const std::vector<std::string> texts =
            m.elaEvents().empty() ? std::vector<std::string>() : m.getElaEvent(argv[i]);
        if (texts.empty())
            std::fputs("not found\n", stdout);
        else
            printRecord(texts);
    }
    return 0;
}
