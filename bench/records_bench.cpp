// Cost of turning walked tables into MIB records through the explore
// result, with the real records (each value printed by net-snmp and read
// back): a 10 000-row node table walked column after column (seven read
// columns and two that no record reads), the port table's seven column
// vectors of 20 000 rows, and a 4 000-row link table. Each beside a loop
// that only calls snprint_value once per binding over the same vectors, in
// the same run: the floor the value printer sets. The report ends with ns
// per binding of both and their ratio.

#include "BenchPairs.h"
#include "BenchProgram.h"
#include "SnmpBindings.h"
#include "SnmpLibraryForTests.h"
#include "explore/SessionResult.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using qorntest::ScratchBindings;

// Eight bytes with chip in the fifth and n big-endian in the last two, so n = 10000 (0x2710) ends
// in 0x27 0x10. n must stay below 65536 for the results to differ; the largest passed here is
// 10000.
std::string guidBytes(unsigned chip, unsigned n)
{
    const unsigned char g[8] = {0x00, 0x05, 0xAD, 0x00, static_cast<unsigned char>(chip), 0x01,
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    // The length is given because the bytes include zeros, which would end a C string early.
    return std::string(reinterpret_cast<const char*>(g), 8);
}

// The explicit length 8 keeps the six zero bytes; without it the string would stop after the
// second byte.
const std::string PREFIX("\xFE\x80\0\0\0\0\0\0", 8);

// One table: its bindings in walk order, or its column vectors.
struct Table {
    // Keeps the ScratchBindings alive as long as the table: copying a variable_list copies its
    // pointers, not the names and values they point to.
    std::vector<std::unique_ptr<ScratchBindings>> pdus;
    std::vector<std::vector<variable_list>> columns;
    size_t bindings = 0;

    // Builds one column by calling add for rows 1 to rows, with the name entry.c.r, and appends it
    // to columns. The returned reference holds only until the next call, which may move the
    // vectors.
    std::vector<variable_list>& column(const std::vector<oid>& entry, oid c, int rows,
                                       void (*add)(ScratchBindings&, const std::vector<oid>&, oid, int))
    {
        pdus.emplace_back(new ScratchBindings);
        for (int r = 1; r <= rows; ++r) {
            std::vector<oid> n = entry;
            n.push_back(c);
            n.push_back(static_cast<oid>(r));
            add(*pdus.back(), n, c, r);
        }
        columns.push_back(pdus.back()->vars());
        // Counts the bindings really made, the divisor for the cost per binding: 9 columns of
        // 10000 rows give 90000 for the node table.
        bindings += columns.back().size();
        return columns.back();
    }
    // All columns as one walk, column after column.
    std::vector<variable_list> walk() const
    {
        // All rows of one column come before the first row of the next. The copies share their
        // pointers with columns, so the table must outlive the walk.
        std::vector<variable_list> all;
        for (const auto& c : columns)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};

const int NODE_ROWS = 10000;
const int PORT_ROWS = 20000;
const int LINK_ROWS = 4000;

const Table& nodeTable()
{
    // Filled on the first call and reused after that, so repeated runs of a benchmark, and its
    // print counterpart, work on the same bindings.
    static Table t;
    if (t.columns.empty()) {
        const std::vector<oid> entry = {1, 3, 6, 1, 3, 117, 1, 2, 1, 1};
        for (oid c : {1, 2, 3, 4, 5, 6, 9, 13, 14})
            t.column(entry, c, NODE_ROWS, [](ScratchBindings& p, const std::vector<oid>& n, oid c, int r) {
                // Columns 3 to 6 fall through to the last branch and cycle through 1 to 4: row 3
                // gives 4, row 4 gives 1.
                if (c == 1)
                    p.addString(n, PREFIX);
                else if (c == 2 || c == 14)
                    p.addString(n, guidBytes(c == 2 ? 1 : 2, static_cast<unsigned>(r)));
                else if (c == 9 || c == 13)
                    p.addString(n, "node " + std::to_string(r));
                else
                    p.addInt(n, r % 4 + 1);
            });
    }
    return t;
}

const Table& portTable()
{
    static Table t;
    if (t.columns.empty()) {
        const std::vector<oid> entry = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1};
        // Not in ascending order: BM_Ports hands the vectors to parsePortInfo by position, so c[3]
        // is column 13 and c[4] is column 12. Reordering this list changes what each argument
        // holds.
        for (oid c : {2, 3, 11, 13, 12, 15, 16})
            t.column(entry, c, PORT_ROWS, [](ScratchBindings& p, const std::vector<oid>& n, oid c, int r) {
                // Integer division gives 36 consecutive rows the same GUID: rows 36 to 71 share
                // number 1, while rows 1 to 35 have 0.
                if (c == 2)
                    p.addString(n, guidBytes(1, static_cast<unsigned>(r / 36)));
                else
                    p.addInt(n, r % 4 + 1);
            });
    }
    return t;
}

const Table& linkTable()
{
    static Table t;
    if (t.columns.empty()) {
        const std::vector<oid> entry = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1};
        for (oid c = 1; c <= 9; ++c)
            t.column(entry, c, LINK_ROWS, [](ScratchBindings& p, const std::vector<oid>& n, oid c, int r) {
                // Columns 2 and 5 differ in the chip byte, so the two ends of a row never have
                // equal GUIDs. The remaining columns but the first hold 1 to 36.
                if (c == 1)
                    p.addString(n, PREFIX);
                else if (c == 2 || c == 5)
                    p.addString(n, guidBytes(c == 2 ? 1 : 3, static_cast<unsigned>(r)));
                else
                    p.addInt(n, r % 36 + 1);
            });
    }
    return t;
}

void printAll(benchmark::State& state, const Table& t)
{
    // One buffer is overwritten by each value; DoNotOptimize keeps the compiler from treating the
    // text as unused.
    char buf[256];
    for (auto _ : state) {
        for (const auto& column : t.columns)
            for (const variable_list& v : column) {
                snprint_value(buf, sizeof buf, v.name, v.name_length, &v);
                benchmark::DoNotOptimize(buf);
            }
    }
    benchpairs::setUnits(state, static_cast<double>(t.bindings));
}

// One table walked column after column through its parse operation.
template <class Record>
void parseWalk(benchmark::State& state, const Table& t, int rows_expected,
               int (SessionResult::*parse)(const std::vector<variable_list>&),
               std::vector<Record> SessionResult::*target)
{
    // Joined before the timed loop, so copying the columns together is not part of the measured
    // cost.
    const std::vector<variable_list> walk = t.walk();
    size_t rows = 0;
    for (auto _ : state) {
        // A new result for each pass, so records can't pile up from one to the next; making and
        // destroying it is timed too.
        SessionResult r;
        (r.*parse)(walk);
        rows = (r.*target).size();
        benchmark::DoNotOptimize((r.*target).data());
    }
    // A parse that dropped rows would look fast, so a wrong count in the last pass marks the run
    // as failed.
    if (rows != static_cast<size_t>(rows_expected))
        state.SkipWithError("wrong number of rows");
    benchpairs::setUnits(state, static_cast<double>(t.bindings));
}

void BM_Nodes(benchmark::State& state)
{
    parseWalk(state, nodeTable(), NODE_ROWS, &SessionResult::parseNodeInfo, &SessionResult::nodes);
}

void BM_Nodes_Print(benchmark::State& state) { printAll(state, nodeTable()); }

void BM_Ports(benchmark::State& state)
{
    const Table& t = portTable();
    const auto& c = t.columns;
    size_t rows = 0;
    for (auto _ : state) {
        SessionResult r;
        r.parsePortInfo(c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
        rows = r.ports.size();
        benchmark::DoNotOptimize(r.ports.data());
    }
    if (rows != static_cast<size_t>(PORT_ROWS))
        state.SkipWithError("wrong number of rows");
    benchpairs::setUnits(state, static_cast<double>(t.bindings));
}

void BM_Ports_Print(benchmark::State& state) { printAll(state, portTable()); }

void BM_Links(benchmark::State& state)
{
    parseWalk(state, linkTable(), LINK_ROWS, &SessionResult::parseLinkInfo, &SessionResult::links);
}

void BM_Links_Print(benchmark::State& state) { printAll(state, linkTable()); }

// The registered names must match the strings in the pairs list in main, which names each
// benchmark and its print counterpart.
BENCHMARK(BM_Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nodes_Print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ports_Print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Links_Print)->Unit(benchmark::kMillisecond);

} // namespace

const char* const ABOUT =
    "The MIB records through the explore result: a 10 000-row node table (9 columns), the\n"
    "port table's seven column vectors of 20 000 rows and a 4 000-row link table, each beside\n"
    "calling snprint_value once per binding over the same bindings; ns per binding of each.\n";

int main(int argc, char** argv)
{
    // A result of zero or more is the exit code and ends the program here; a negative one means
    // carry on.
    const int rc = qornbench::initBenchmark(&argc, argv, "records_bench", ABOUT);
    if (rc >= 0)
        return rc;
    // Has to come before the benchmarks run, since they build their tables on first use and print
    // values through the library.
    qorntest::setUpSnmpLibraryOnce();
    const std::vector<benchpairs::Pair> pairs = {
        {"node table, 10 000 rows", "BM_Nodes", "BM_Nodes_Print"},
        {"port table, 20 000 rows", "BM_Ports", "BM_Ports_Print"},
        {"link table, 4 000 rows", "BM_Links", "BM_Links_Print"},
    };
    benchpairs::PairReporter reporter(qornbench::consoleOptions(STDOUT_FILENO),
                                      "ns per binding, beside snprint_value alone once per binding:",
                                      benchpairs::Show::NS_PER_UNIT, pairs, "ns/binding");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
