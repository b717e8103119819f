// Cost of cutting walked tables into rows, over synthetic net-snmp bindings
// of 100, 1 000 and 10 000 rows:
// - the node table walked column after column, seven read columns and two
//   that no record reads, through the row dispatch with a record of the
//   node table's read columns that takes raw values (so the figure is the
//   dispatch's, not the value printer's);
// - the port table's seven column vectors through the explore result's
//   ports by position, with the real port record, which prints each value;
// each beside a loop that only copies every binding into a vector (its room
// reserved first), measured
// in the same run. The report ends with ns per binding of both and their
// ratio.

#include "BenchPairs.h"
#include "BenchProgram.h"
#include "SnmpBindings.h"
#include "SnmpLibraryForTests.h"
#include "explore/RowDispatch.h"
#include "explore/SessionResult.h"
#include "records/Bindings.h"
#include "records/TableInfo.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using qorntest::ScratchBindings;

// 1.3.6.1.3.117.1.2.1.1: the node table's entry. Read columns 1, 2, 5, 6,
// 9, 13 and 14; columns 3 and 4 are walked and not read.
const std::vector<oid> NODE_ENTRY = {1, 3, 6, 1, 3, 117, 1, 2, 1, 1};
// Nine columns, so a table of 100 rows holds 900 bindings. Columns 3 and 4 must stay in the list,
// as they make the dispatch handle bindings that no field takes.
const oid NODE_COLUMNS[] = {1, 2, 3, 4, 5, 6, 9, 13, 14};

// The record that dispatchRows fills. Each binding goes to the field its column number selects,
// and the result of readStringPrm or readIntPrm is handed back unchanged. guid and first_found are
// inherited from TableInfo.
class NodeRow : public TableInfo {
public:
    // Ten arcs of NODE_ENTRY plus the column number, which is therefore name[10].
    static const size_t COLUMN_OID_LEN = 11;
    NodeRow() { clean(); }

    int parseExploreReply(const variable_list& v, bool doit) override
    {
        // A name of exactly ten arcs can pass the prefix test, so the length test is what makes
        // reading name[10] below valid.
        if (!bindings::hasPrefix(v, NODE_ENTRY.data(), NODE_ENTRY.size()) || v.name_length < COLUMN_OID_LEN)
            return 0;
        // The longest 64-bit long takes 20 characters with its sign, 21 with the terminator.
        char num[24];
        switch (v.name[NODE_ENTRY.size()]) {
        case 1:
            return readStringPrm(prefix, text(v).c_str(), doit);
        case 2:
            return readStringPrm(guid, text(v).c_str(), doit);
        case 5:
            // Reads the value as an integer without looking at the binding's type. This relies on
            // nodeTable adding columns 5 and 6 with addInt.
            std::snprintf(num, sizeof num, "%ld", *v.val.integer);
            return readIntPrm(type, num, doit);
        case 6:
            std::snprintf(num, sizeof num, "%ld", *v.val.integer);
            return readIntPrm(ports, num, doit);
        case 9:
            return readStringPrm(device_id, text(v).c_str(), doit);
        case 13:
            return readStringPrm(description, text(v).c_str(), doit);
        case 14:
            return readStringPrm(image_guid, text(v).c_str(), doit);
        // Columns 3 and 4 end here with 0, the same answer as for a name outside the table.
        default:
            return 0;
        }
    }

    std::string prefix, device_id, description, image_guid;
    int32_t type, ports;

protected:
    // Also resets the inherited guid and first_found. -1 can't be mistaken for a value read, since
    // the table's integers run from 1 to 3.
    void clean() override
    {
        prefix.clear();
        device_id.clear();
        description.clear();
        image_guid.clear();
        guid.clear();
        type = -1;
        ports = -1;
        first_found = false;
    }

private:
    // The length comes from val_len, so the value needs no terminator. The temporary string lives
    // until the end of the calling expression, which keeps its c_str() valid throughout the
    // readStringPrm call.
    static std::string text(const variable_list& v)
    {
        return std::string(reinterpret_cast<const char*>(v.val.string), v.val_len);
    }
};

// A variable_list refers to its name and value through pointers, so copying one doesn't duplicate
// those bytes. pdu is kept beside vars for the table's whole life.
struct NodeTable {
    ScratchBindings pdu;
    std::vector<variable_list> vars;
};

// Builds the table on the first call for a row count and returns the same one afterwards, so the
// dispatch and copy benchmarks read identical bindings. Tables live until the program exits.
const NodeTable& nodeTable(int rows)
{
    static std::map<int, std::unique_ptr<NodeTable>> tables;
    std::unique_ptr<NodeTable>& t = tables[rows];
    if (!t) {
        t.reset(new NodeTable);
        // Columns outside, rows inside, so one row's bindings lie far apart: with 100 rows, row 1
        // has column 1 at index 0 and column 2 at index 100.
        for (oid col : NODE_COLUMNS)
            for (int r = 1; r <= rows; ++r) {
                std::vector<oid> n = NODE_ENTRY;
                n.push_back(col);
                n.push_back(static_cast<oid>(r));
                // Integers cycle through 1 to 3 (row 1 gives 2, row 3 gives 1). The other columns
                // get text such as "row-7-col-9".
                if (col == 3 || col == 4 || col == 5 || col == 6)
                    t->pdu.addInt(n, r % 3 + 1);
                else
                    t->pdu.addString(n, "row-" + std::to_string(r) + "-col-" + std::to_string(col));
            }
        t->vars = t->pdu.vars();
    }
    return *t;
}

// Columns 2, 3, 11, 13, 12, 15 and 16 of 1.3.6.1.3.117.1.4.1.1, one vector each.
struct PortTable {
    ScratchBindings pdus[7];
    std::vector<variable_list> vars[7];
    // Sum over the seven vectors, 700 for 100 rows. It sizes the copy's reservation and is the
    // unit count for both port benchmarks.
    size_t bindings = 0;
};

const PortTable& portTable(int rows)
{
    // The order is that of parsePortInfo's arguments, not ascending: 13 comes before 12. Position
    // c here is vars[c] in the call, so the two must change together.
    static const oid columns[7] = {2, 3, 11, 13, 12, 15, 16};
    static std::map<int, std::unique_ptr<PortTable>> tables;
    std::unique_ptr<PortTable>& t = tables[rows];
    if (!t) {
        t.reset(new PortTable);
        for (int c = 0; c < 7; ++c) {
            for (int r = 1; r <= rows; ++r) {
                // The row index has two arcs, a constant 1 and the row number.
                const std::vector<oid> n = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, columns[c], 1, static_cast<oid>(r)};
                if (c == 0) {
                    // The last two bytes hold the row number, high byte first: row 10000 ends in
                    // 0x27, 0x10. Values stay distinct up to row 65535.
                    const unsigned char g[8] = {0x00, 0x05, 0xAD, 0x00, 0x00, 0x01,
                                                static_cast<unsigned char>(r >> 8),
                                                static_cast<unsigned char>(r)};
                    // The length is given explicitly because the first byte is zero and would
                    // otherwise end the string at once.
                    t->pdus[c].addString(n, std::string(reinterpret_cast<const char*>(g), 8));
                } else {
                    t->pdus[c].addInt(n, r % 4 + 1);
                }
            }
            t->vars[c] = t->pdus[c].vars();
            t->bindings += t->vars[c].size();
        }
    }
    return *t;
}

void BM_Node_Dispatch(benchmark::State& state)
{
    // Fetched before the timed loop, so building the table isn't measured.
    const NodeTable& t = nodeTable(static_cast<int>(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        // A new vector each time, so growing it and destroying its records count towards the
        // dispatch's time.
        std::vector<NodeRow> out;
        dispatchRows(out, t.vars);
        rows = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Checked once after the loop, against the last iteration's count. A dispatch that split or
    // merged rows would otherwise report a meaningless time.
    if (rows != static_cast<size_t>(state.range(0)))
        state.SkipWithError("wrong number of rows");
    // Counts all nine columns, including the two that fill no field.
    benchpairs::setUnits(state, static_cast<double>(t.vars.size()));
}

void BM_Node_Copy(benchmark::State& state)
{
    const NodeTable& t = nodeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<variable_list> out;
        out.reserve(t.vars.size());
        for (const variable_list& v : t.vars)
            out.push_back(v);
        benchmark::DoNotOptimize(out.data());
    }
    benchpairs::setUnits(state, static_cast<double>(t.vars.size()));
}

void BM_Port_ByPosition(benchmark::State& state)
{
    const PortTable& t = portTable(static_cast<int>(state.range(0)));
    size_t rows = 0;
    for (auto _ : state) {
        // A new result per iteration starts with no ports. Its construction and destruction are
        // part of the time.
        SessionResult r;
        r.parsePortInfo(t.vars[0], t.vars[1], t.vars[2], t.vars[3], t.vars[4], t.vars[5], t.vars[6]);
        rows = r.ports.size();
        benchmark::DoNotOptimize(r.ports.data());
    }
    if (rows != static_cast<size_t>(state.range(0)))
        state.SkipWithError("wrong number of rows");
    benchpairs::setUnits(state, static_cast<double>(t.bindings));
}

void BM_Port_Copy(benchmark::State& state)
{
    const PortTable& t = portTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<variable_list> out;
        out.reserve(t.bindings);
        // Goes through the seven vectors in turn, so the copy covers the same bindings that
        // parsePortInfo is given.
        for (const auto& column : t.vars)
            for (const variable_list& v : column)
                out.push_back(v);
        benchmark::DoNotOptimize(out.data());
    }
    benchpairs::setUnits(state, static_cast<double>(t.bindings));
}

// The library appends each argument to the name, as in BM_Node_Dispatch/100. main builds its pairs
// from these names, so a changed function name or row count must be changed there too.
BENCHMARK(BM_Node_Dispatch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Node_Copy)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Port_ByPosition)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Port_Copy)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

const char* const ABOUT =
    "The explore result's row dispatch (node table) and ports by position (port table)\n"
    "over 100, 1 000 and 10 000 rows of net-snmp bindings, beside copying every binding;\n"
    "ns per binding of each.\n";

int main(int argc, char** argv)
{
    // A result of zero or more is an exit code and ends the program here; a negative one means
    // carry on.
    const int rc = qornbench::initBenchmark(&argc, argv, "explore_parse_bench", ABOUT);
    if (rc >= 0)
        return rc;
    // Comes before the benchmarks run, because they build their bindings on first use.
    qorntest::setUpSnmpLibraryOnce();
    std::vector<benchpairs::Pair> pairs;
    for (const char* rows : {"100", "1000", "10000"}) {
        // Label, measured benchmark, then the plain copy it is set against.
        pairs.push_back({std::string("node table, ") + rows + " rows", std::string("BM_Node_Dispatch/") + rows,
                         std::string("BM_Node_Copy/") + rows});
        pairs.push_back({std::string("port table, ") + rows + " rows",
                         std::string("BM_Port_ByPosition/") + rows, std::string("BM_Port_Copy/") + rows});
    }
    benchpairs::PairReporter reporter(qornbench::consoleOptions(STDOUT_FILENO), "ns per binding, beside copying each binding into a vector:",
                                      benchpairs::Show::NS_PER_UNIT, pairs, "ns/binding");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
