// topodb_summary: the switch side of a topology database file, read by its
// labels and compared with the facts the fabric generator wrote for the
// same fabric.
//
//   topodb_summary TOPODB FACTS...
//       FACTS: a facts.txt, or the generator's output directory (one
//       SW/facts.txt per switch). Prints the devices, the cabled links, the
//       subnets and a totals line, then one "MISMATCH item: want ... got ..."
//       line per difference.
//
// Exit 0 when the database agrees with the facts, 1 when it does not, 2 when
// a file cannot be read (or on a bad command line).

#include "ScratchRoot.h"
#include "TopoDbReader.h"
#include "TopoDbSummary.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: topodb_summary TOPODB FACTS...\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "topodb_summary: " << argv[1] << ": cannot be read\n";
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<qorntest::SwitchFacts> facts;
    std::string why;
    if (!qorntest::loadFacts(std::vector<std::string>(argv + 2, argv + argc), facts, why)) {
        std::cerr << "topodb_summary: " << why << "\n";
        return 2;
    }
    const qorntest::TopoDbSummary s = qorntest::summarizeTopoDb(qorntest::TopoDbReader(text.str()), facts);
    for (const std::string& l : s.lines)
        std::cout << l << "\n";
    for (const std::string& m : s.mismatches)
        std::cout << m << "\n";
    return s.mismatches.empty() ? 0 : 1;
}
