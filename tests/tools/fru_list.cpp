// Prints the FRU call-out list that buildFruList makes for one location code
// and template, on a model explored from fixture payloads.
// Usage: fru_list [--trace FILE] --fixture NAME CODE TEMPLATE
//   NAME      a manifest tests/fixtures/frulist/NAME.explore (see
//             tests/support/topo/ExploredFixture.h); "callout" is the model
//             of a "120" switch S, a "270" switch M and a server C
//   CODE      the event's location code; a leading S, M or C (alone or
//             before the first "-") stands for that box's location code
//   TEMPLATE  the keywords, as the event table holds them (quotes included)
//   --trace   the model's trace file (default: none)
// Prints the list and a line end; the model's debug lines are not shown.
// Exit status: 0, or 2 on a usage or fixture error.
//   fru_list --fixture callout S-P1-C3-T5 '"SWITCH_PORT OTHER_PORT"'

#include "ExploredFixture.h"
#include "TopoTestUtil.h"
#include "NmTrace.h"
#include "TopoModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: fru_list [--trace FILE] --fixture NAME CODE TEMPLATE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string trace_path;
    std::string fixture;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--trace") == 0)
            trace_path = argv[i + 1];
        else if (std::strcmp(argv[i], "--fixture") == 0)
            fixture = argv[i + 1];
        else
            break;
    }
    if (fixture.empty() || argc - i != 2 || fixture.find('/') != std::string::npos)
        return usage();

    std::unique_ptr<NmTrace> trace;
    if (!trace_path.empty())
        trace.reset(new NmTrace(trace_path));
    TopoModel m(trace.get());
    std::string error;
    if (!qorntest::exploreFixture(m, std::string(QORN_FIXTURE_DIR) + "/frulist/" + fixture +
                                         ".explore",
                                  error)) {
        std::fprintf(stderr, "fru_list: %s\n", error.c_str());
        return 2;
    }

    std::string list;
    {
        // The model's debug lines go where the daemon sends them.
        qorntest::QuietStdout quiet;
        list = m.buildFruList(qorntest::calloutCode(argv[i]), argv[i + 1]);
    }
    std::printf("%s\n", list.c_str());
    return 0;
}
