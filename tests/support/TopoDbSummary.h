#ifndef QORN_TEST_TOPO_DB_SUMMARY_H
#define QORN_TEST_TOPO_DB_SUMMARY_H

// The switch side of the topology database read against the facts the
// fabric generator writes beside each simulated switch (facts.txt): the
// boxes, their ports, the cabled links and the subnets. Shared by the
// summary tool (tests/tools/topodb_summary) and the end-to-end test.

#include "TopoDbReader.h"

#include <map>
#include <string>
#include <vector>

namespace qorntest {

// One switch's facts.txt, as factWords of each line.
struct SwitchFacts {
    std::string path;
    std::vector<std::map<std::string, std::string>> lines;
    // The lines of one kind ("box", "chip", "port", "link", "subnet", "fru", ...).
    std::vector<std::map<std::string, std::string>> of(const std::string& kind) const;
};

// Reads facts.txt files: each argument is such a file or a directory whose
// subdirectories hold one each (the generator's output directory). False,
// with why, when one cannot be read or none is found.
bool loadFacts(const std::vector<std::string>& args, std::vector<SwitchFacts>& out, std::string& why);

struct TopoDbSummary {
    std::vector<std::string> lines;      // the readable summary
    std::vector<std::string> mismatches; // "MISMATCH item: want ... got ..."
};

// Summarizes db and compares each item with the facts.
TopoDbSummary summarizeTopoDb(const TopoDbReader& db, const std::vector<SwitchFacts>& facts);

} // namespace qorntest

#endif
