// Throughput of the tagged payload over an explore reply of 20 000 port
// groups: the writer (key table lookups, width by place, text mending)
// beside raw std::string appends of the same bytes, and the reader (shared
// tokenizer, key lookups, values) beside a memchr pass over the same bytes
// that only finds the blanks. The report ends with MB/s of each and how many
// times slower the payload code is.

#include "BenchPairs.h"
#include "BenchProgram.h"
#include "TaggedPayloadReader.h"
#include "TaggedPayloadWriter.h"
#include "WireCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using payload::Group;
using payload::Key;
using payload::PayloadWriter;

// Must stay below 2^24 for the GUIDs to be distinct, and being even it leaves no port paired with
// itself as neighbour.
const int PORTS = 20000;

// The index is spread over the last three octets, high byte first: port 19999 is 0x4E1F and ends
// in 00:4E:1F. Each text is 23 characters, well within buf.
std::vector<std::string> makeGuids()
{
    std::vector<std::string> g;
    char buf[32];
    for (int i = 0; i < PORTS; ++i) {
        std::snprintf(buf, sizeof buf, "00:05:AD:00:00:%02X:%02X:%02X", (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                      i & 0xFF);
        g.push_back(buf);
    }
    return g;
}

// Built on first use, which is main's comparison of the two writers, so this cost falls outside
// the timed loops.
const std::vector<std::string>& guids()
{
    static const std::vector<std::string> g = makeGuids();
    return g;
}

// Keys, values and their order must match withAppends exactly, since main refuses to run the
// benchmarks when the two results differ. A field added here has to be added there with the
// matching width.
std::string withWriter()
{
    PayloadWriter w;
    w.putNumber(Key::EXPSTATE, 3);
    w.putText(Key::BOXMODEL, "120");
    w.putText(Key::BOXNAME, "\"sw one\"");
    w.putText(Key::BOXLOCCODE, "U6193.120.AB12CD");
    w.putText(Key::BOXTYPE, "SW");
    w.putNumber(Key::NUMNODES, 24);
    const std::vector<std::string>& g = guids();
    for (int i = 0; i < PORTS; ++i) {
        w.openGroup(Group::PORT);
        w.putNumber(Key::PORTADMIN, 1);
        w.putText(Key::NODEGUID, g[i]);
        // Cycles through 1 to 36: i = 35 gives 36 and i = 36 gives 1 again. SLOTID does the same
        // over 1 to 12.
        w.putNumber(Key::INDEX, i % 36 + 1);
        w.putNumber(Key::SLOTID, i % 12 + 1);
        w.putNumber(Key::PORTNUM, i % 36 + 1);
        w.putNumber(Key::PHYSSTATE, 5);
        w.putNumber(Key::PORTSTATE, 4);
        w.putNumber(Key::WIDTHENABLED, 3);
        w.putNumber(Key::WIDTHACTIVE, 2);
        w.putNumber(Key::WIDTHSUPPORTED, 3);
        w.putNumber(Key::NBRTYPE, 1);
        // Pairs ports from opposite ends, 0 with 19999 and 1 with 19998, so that each port's
        // neighbour names it back.
        w.putText(Key::NBRPORTGUID, g[PORTS - 1 - i]);
        w.putNumber(Key::NBRINDEX, 1);
        w.putText(Key::PARTITIONS, "7f:ff,80:01");
        w.closeGroup();
    }
    return w.bytes();
}

// Layout of one text field: key, blank, value, blank. The value goes in as given, so a quoted name
// must already carry its quotes.
void text(std::string& s, const char* key, const std::string& v)
{
    s += key;
    s += ' ';
    s += v;
    s += ' ';
}

// The number goes in as binary through wire::append16le, not as decimal digits. The caller picks
// the width by choosing n2 or n4, whereas putNumber is given no width; the wrong helper makes
// main's comparison fail.
void n2(std::string& s, const char* key, uint16_t v)
{
    s += key;
    s += ' ';
    wire::append16le(s, v);
    s += ' ';
}

void n4(std::string& s, const char* key, uint32_t v)
{
    s += key;
    s += ' ';
    wire::append32le(s, v);
    s += ' ';
}

// Nothing is reserved up front, so the baseline's time includes the string's reallocations as it
// grows to full size.
std::string withAppends()
{
    std::string s;
    n4(s, "EXPSTATE", 3);
    text(s, "BOXMODEL", "120");
    text(s, "BOXNAME", "\"sw one\"");
    text(s, "BOXLOCCODE", "U6193.120.AB12CD");
    text(s, "BOXTYPE", "SW");
    n2(s, "NUMNODES", 24);
    const std::vector<std::string>& g = guids();
    for (int i = 0; i < PORTS; ++i) {
        // The group marks are spelled out with their trailing blank and must equal what openGroup
        // and closeGroup write.
        s += "[PORT] ";
        n4(s, "PORTADMIN", 1);
        text(s, "NODEGUID", g[i]);
        n2(s, "INDEX", static_cast<uint16_t>(i % 36 + 1));
        n2(s, "SLOTID", static_cast<uint16_t>(i % 12 + 1));
        n2(s, "PORTNUM", static_cast<uint16_t>(i % 36 + 1));
        n4(s, "PHYSSTATE", 5);
        n4(s, "PORTSTATE", 4);
        n4(s, "WIDTHENABLED", 3);
        n4(s, "WIDTHACTIVE", 2);
        n4(s, "WIDTHSUPPORTED", 3);
        n4(s, "NBRTYPE", 1);
        text(s, "NBRPORTGUID", g[PORTS - 1 - i]);
        n2(s, "NBRINDEX", 1);
        text(s, "PARTITIONS", "7f:ff,80:01");
        s += "[/PORT] ";
    }
    return s;
}

// Main's read-back check builds this before the benchmarks start, so they find it ready.
const std::string& thePayload()
{
    static const std::string p = withWriter();
    return p;
}

// Returns the number of items read, or 0 when the reader stopped for another reason than reaching
// the end. Main relies on that 0 to detect a payload that does not read back.
size_t readItems(const std::string& p)
{
    payload::PayloadReader r(p);
    payload::Item item;
    size_t n = 0;
    while (r.next(item))
        ++n;
    return item.kind == payload::Item::Kind::END ? n : 0;
}

// Counts all blank bytes, not just separators: an INDEX of 32 is stored in binary and holds the
// byte 0x20, which is a blank too. The count is therefore no item count and is not compared with
// readItems.
size_t countBlanks(const std::string& p)
{
    size_t n = 0;
    const char* at = p.data();
    const char* end = p.data() + p.size();
    while (const void* hit = std::memchr(at, ' ', static_cast<size_t>(end - at))) {
        ++n;
        // Steps past the hit, or the same blank would be found forever. The payload ends in a
        // blank, so the last search covers zero bytes, finds nothing and ends the loop.
        at = static_cast<const char*>(hit) + 1;
    }
    return n;
}

// Each iteration builds and frees a fresh string, so allocation is measured along with the
// writing, as in the appends baseline.
void BM_Write_Writer(benchmark::State& state)
{
    for (auto _ : state) {
        std::string p = withWriter();
        benchmark::DoNotOptimize(p.data());
    }
    benchpairs::setUnits(state, static_cast<double>(thePayload().size()));
}

void BM_Write_Appends(benchmark::State& state)
{
    for (auto _ : state) {
        std::string p = withAppends();
        benchmark::DoNotOptimize(p.data());
    }
    // Using the writer's payload size is right here as well, because main has already checked that
    // both writers give the same bytes.
    benchpairs::setUnits(state, static_cast<double>(thePayload().size()));
}

void BM_Read_Reader(benchmark::State& state)
{
    const std::string& p = thePayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(readItems(p));
    benchpairs::setUnits(state, static_cast<double>(p.size()));
}

void BM_Read_Memchr(benchmark::State& state)
{
    const std::string& p = thePayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(countBlanks(p));
    benchpairs::setUnits(state, static_cast<double>(p.size()));
}

BENCHMARK(BM_Write_Writer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Appends)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Reader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Memchr)->Unit(benchmark::kMillisecond);

} // namespace

const char* const ABOUT =
    "The tagged-payload writer and reader over an explore reply of 20 000 port groups,\n"
    "beside raw string appends and a memchr pass over the same bytes; MB/s of each.\n";

int main(int argc, char** argv)
{
    const int rc = qornbench::initBenchmark(&argc, argv, "payload_bench", ABOUT);
    if (rc >= 0)
        return rc;
    // The two writers must give the same bytes, and the reader must read
    // them whole, or the figures mean nothing.
    if (withWriter() != withAppends() || readItems(thePayload()) == 0) {
        std::fprintf(stderr, "payload_bench: the payloads differ or do not read back\n");
        return 1;
    }
    std::printf("payload: %d port groups, %zu bytes\n", PORTS, thePayload().size());
    // Pushes the line out of the stdio buffer before the reporter starts its own output.
    std::fflush(stdout);
    // Each entry holds a label, the measured benchmark and its baseline. The names are matched as
    // text, so they must follow the function names registered above.
    benchpairs::PairReporter reporter(
        qornbench::consoleOptions(STDOUT_FILENO), "MB/s over the same payload (ratio: times slower than the baseline):", benchpairs::Show::MB_PER_SECOND,
        {{"write: writer / appends", "BM_Write_Writer", "BM_Write_Appends"},
         {"read: reader / memchr", "BM_Read_Reader", "BM_Read_Memchr"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
