// Cost of the bounds in the walks over hardware-server replies: the bounded
// walkers of PoldMsg over a 65535-byte topology reply and a 65535-byte
// hypervisor HCA-information reply, beside a loop that walks the same bytes
// the same way with no check at all and fills the same result, measured in
// the same run. The report ends with ns per record of both and their ratio,
// which is what the bounds cost.
//
// The topology reply holds two-port logical HCAs (every eighth one of no
// partition, passed over as 80 bytes) and three-port logical switches; the
// HCA-information reply holds records with a 24-byte location code. Both
// walks allocate per record, so on a busy machine the figures vary from run
// to run: --benchmark_repetitions=N reports the medians.
#include "BenchPairs.h"
#include "BenchProgram.h"
#include "NmTrace.h"
#include "PoldMsg.h"
#include "WireCodec.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string APPL = "Bench";
// The largest payload the 16-bit length in the outer header can express; one byte more would be
// written as 0.
const size_t PAYLOAD = 65535;
const unsigned int LHCA_PORTS = 2;
const unsigned int LSW_PORTS = 3;
// Together with the port count this must leave room in the payload: topologyReply subtracts the
// space of these records in unsigned arithmetic, and a larger product would wrap to a huge number
// of switches.
const unsigned int LHCAS = 409;
// 23 characters, stored in the records with a closing zero byte, hence 24.
const std::string LOC = "U1234.AB1.0000001-P1-C8";

// Set by main before the first call of traceWriter, which fixes its path from it once.
std::string scratch;

NmTrace& traceWriter()
{
    // Built at the first call and not at program start, when scratch is still empty and the path
    // would point into the root directory.
    static NmTrace t(scratch + "/NmTrace.PoldWalkBench");
    return t;
}

// The inner header of a hypervisor answer with this opcode; total_length is
// the whole payload.
std::string innerHeader(uint16_t opcode)
{
    // The fields add up to 24 bytes. The builders and the unchecked walks find the records through
    // MARV_HEADER_LEN, so the two have to agree. The length field holds because both builders
    // later pad to PAYLOAD.
    std::string p;
    wire::append32be(p, MARV_EYE_CATCHER_AND_VER);
    wire::append32be(p, static_cast<uint32_t>(PAYLOAD));
    wire::append32be(p, 0);
    wire::append16be(p, MARV_FUNC_ZALT_LPAR_CFG);
    p.push_back(static_cast<char>(MARV_ZALT_FLAG));
    p.push_back('\0');
    wire::append32be(p, 0);
    wire::append16be(p, opcode);
    wire::append16be(p, 0);
    return p;
}

// Puts the outer header in front of an inner payload. Its numbers are little-endian, while those
// of the inner header and the records are big-endian.
PoldMsg reply(const std::string& payload)
{
    std::string h;
    wire::append32le(h, VOSK_BOP);
    h.push_back(static_cast<char>(VOSK_TESK_MAJOR));
    h.push_back(static_cast<char>(TESK_PASSTHROUGH_RESPONSE));
    wire::append16le(h, static_cast<uint16_t>(payload.size()));
    wire::append32le(h, 0x101);
    wire::append16le(h, POLD_TIMEOUT);
    h.append(VOSK_CORRELATOR_SIZE, '\0');
    return PoldMsg(h, payload);
}

// Logical HCAs, then as many logical switches as fit; zero bytes up to 65535.
PoldMsg topologyReply()
{
    const size_t lhca_len = ZALT_LHCA_FIXED_LEN + ZALT_LHCA_PORT_LEN * LHCA_PORTS;
    const size_t lsw_len = ZALT_LSW_FIXED_LEN + ZALT_LSW_PORT_LEN * LSW_PORTS;
    const size_t data_start = MARV_HEADER_LEN + ZALT_HCA_TOPOLOGY_FIRST_RECORD;
    // As many whole switches as fit behind the logical HCAs; the division drops the remainder,
    // which becomes zero padding.
    const size_t lsws = (PAYLOAD - data_start - LHCAS * lhca_len) / lsw_len;

    std::string p = innerHeader(MARV_OP_GET_HCA_TOPOLOGY);
    wire::append16be(p, LHCAS);
    wire::append16be(p, static_cast<uint16_t>(lsws));
    wire::append16be(p, 0);
    wire::append16be(p, 0);
    for (unsigned int i = 0; i < LHCAS; ++i) {
        // True for i = 7, 15 and so on up to 407: 51 of the 409 records, leaving 358 with ports.
        const bool none = i % 8 == 7;
        const size_t start = p.size();
        wire::append16be(p, none ? ZALT_NO_LPAR : static_cast<uint16_t>(i + 1));
        // A record of no partition announces no ports, yet port bytes are still written after it.
        // The walk steps over it by ZALT_LHCA_SKIP_LEN, so lhca_len must equal that length: 16
        // bytes plus two ports of 32 make 80. Another LHCA_PORTS would put the walk out of step.
        wire::append16be(p, none ? 0 : LHCA_PORTS);
        wire::append32be(p, 0x21010001u);
        wire::append64be(p, 0x0200AA0001010000ull + i);
        for (unsigned int port = 1; port <= LHCA_PORTS; ++port) {
            wire::append64be(p, 0x0200AA0001010000ull + i * 4 + port);
            wire::append64be(p, 0xFE80000000000000ull + port);
            wire::append64be(p, 0x0200AA0001010080ull + port - 1);
            wire::append16be(p, static_cast<uint16_t>(port));
            wire::append16be(p, static_cast<uint16_t>(i + 2));
            p.push_back(5);
            p.push_back(4);
            wire::append16be(p, 0);
        }
        // Gives the record exactly lhca_len bytes, so the next one starts where the walk expects
        // it.
        p.resize(start + lhca_len, '\0');
    }
    for (size_t i = 0; i < lsws; ++i) {
        // The fixed part is 8 + 8 + 2 + 6 = 24 bytes with the port count at byte 16, where the
        // walk reads it. Each port adds 16, so three ports make 72. No resize follows here, so
        // these bytes must add up to lsw_len themselves.
        wire::append64be(p, 0xFE80000000000001ull);
        wire::append64be(p, 0x0200AA0001010080ull + i);
        wire::append16be(p, LSW_PORTS);
        p.append(6, '\0');
        for (unsigned int port = 1; port <= LSW_PORTS; ++port) {
            wire::append64be(p, 0x0200BB0000000B00ull + port);
            wire::append16be(p, static_cast<uint16_t>(port));
            p.push_back(5);
            p.push_back(4);
            wire::append16be(p, static_cast<uint16_t>(port + 10));
            wire::append16be(p, 0);
        }
    }
    p.resize(PAYLOAD, '\0');
    return reply(p);
}

// As many HCA records as fit; zero bytes up to 65535.
PoldMsg zaltHcaInfoReply()
{
    const size_t lc = LOC.size() + 1;
    const size_t rec_len = ZALT_HCA_RECORD_FIXED_LEN + lc;
    const size_t data_start = MARV_HEADER_LEN + ZALT_HCA_INFO_FIRST_RECORD;
    const size_t n = (PAYLOAD - data_start) / rec_len;

    std::string p = innerHeader(MARV_OP_GET_ZALT_HCA_INFO);
    wire::append16be(p, static_cast<uint16_t>(n));
    wire::append16be(p, static_cast<uint16_t>(n));
    wire::append16be(p, 0);
    wire::append16be(p, 0);
    for (size_t i = 0; i < n; ++i) {
        // The explicit length keeps the zero bytes; without it the string would end after the
        // first five.
        p += std::string("\x02\x02\x02\x01\x01\x00\x00\x00", 8);
        wire::append32be(p, 0x21010000u + static_cast<uint32_t>(i));
        // The location code's length lands at byte 12 of the record, after 8 + 4 bytes. The walk
        // reads it there to find the next record.
        wire::append16be(p, static_cast<uint16_t>(lc));
        wire::append16be(p, 0);
        p += LOC;
        p.push_back('\0');
    }
    p.resize(PAYLOAD, '\0');
    return reply(p);
}

// ---- The same walks with no bounds ----------------------------------------------------

inline uint16_t be16(const unsigned char* d, uint64_t off) { return wire::get16be(d + off); }

// Trusts the announced counts and port counts completely, so it may be given nothing but
// well-formed replies such as those built here; a wrong count would read past the end of the
// payload.
PoldTopologyWalk uncheckedTopology(const std::string& payload)
{
    const unsigned char* d = reinterpret_cast<const unsigned char*>(payload.data());
    PoldTopologyWalk w;
    w.lhcas_announced = be16(d, ZALT_HCA_TOPOLOGY_OFFSET);
    w.lsws_announced = be16(d, ZALT_HCA_TOPOLOGY_NUM_LSW_OFFSET);
    // Offsets count from the end of the inner header, so reads add MARV_HEADER_LEN while the
    // stored offsets leave it out, in the form sameWalks compares with the bounded walk.
    uint64_t o = ZALT_HCA_TOPOLOGY_FIRST_RECORD;
    for (uint32_t i = 0; i < w.lhcas_announced; ++i) {
        PoldTopoRecord r;
        r.offset = static_cast<uint32_t>(o);
        uint64_t len = ZALT_LHCA_SKIP_LEN;
        if (be16(d, MARV_HEADER_LEN + o) == ZALT_NO_LPAR) {
            r.kind = PoldTopoRecord::SKIPPED;
        } else {
            const unsigned int ports = be16(d, MARV_HEADER_LEN + o + 2);
            len = ZALT_LHCA_FIXED_LEN + uint64_t(ZALT_LHCA_PORT_LEN) * ports;
            for (unsigned int p = 0; p < ports; ++p)
                r.ports.push_back(
                    static_cast<uint32_t>(o + ZALT_LHCA_FIXED_LEN + ZALT_LHCA_PORT_LEN * p));
        }
        w.records.push_back(r);
        o += len;
    }
    // The switches start where the last logical HCA ended, so one wrong length above would shift
    // them all.
    for (uint32_t i = 0; i < w.lsws_announced; ++i) {
        PoldTopoRecord r;
        r.kind = PoldTopoRecord::LSW;
        r.offset = static_cast<uint32_t>(o);
        const unsigned int ports = be16(d, MARV_HEADER_LEN + o + 16);
        for (unsigned int p = 0; p < ports; ++p)
            r.ports.push_back(static_cast<uint32_t>(o + ZALT_LSW_FIXED_LEN + ZALT_LSW_PORT_LEN * p));
        w.records.push_back(r);
        o += ZALT_LSW_FIXED_LEN + uint64_t(ZALT_LSW_PORT_LEN) * ports;
    }
    // Set without a test, so sameWalks relies on the bounded walk's own flag instead.
    w.complete = true;
    return w;
}

PoldRecordWalk uncheckedZaltHcaInfo(const std::string& payload)
{
    const unsigned char* d = reinterpret_cast<const unsigned char*>(payload.data());
    PoldRecordWalk w;
    w.announced = be16(d, ZALT_HCA_INFO_NUM_HCAS_OFFSET);
    uint64_t o = ZALT_HCA_INFO_FIRST_RECORD;
    while (w.records.size() < w.announced) {
        w.records.push_back(static_cast<uint32_t>(o));
        // Records vary in length: the fixed part plus the location code's length from byte 12.
        o += ZALT_HCA_RECORD_FIXED_LEN + be16(d, MARV_HEADER_LEN + o + 12);
    }
    w.complete = true;
    return w;
}

// ---- Benchmarks -----------------------------------------------------------------------

const PoldMsg& topology()
{
    // Built once, at first use, so both benchmarks of a pair walk the same bytes.
    static const PoldMsg m = topologyReply();
    return m;
}

const PoldMsg& zaltHcaInfo()
{
    static const PoldMsg m = zaltHcaInfoReply();
    return m;
}

// Gives Google Benchmark the totals over all iterations, and benchpairs the records of one
// iteration as its unit count for the ns per record.
void report(benchmark::State& state, size_t records)
{
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PAYLOAD));
    state.counters["records"] = static_cast<double>(records);
    benchpairs::setUnits(state, static_cast<double>(records));
}

void BM_Topology_Bounded(benchmark::State& state)
{
    // Fetched before the loop, so building the reply is never part of the measured time. The other
    // three benchmarks do the same.
    const PoldMsg& m = topology();
    size_t n = 0;
    for (auto _ : state) {
        PoldTopologyWalk w = m.walkHcaTopology(traceWriter(), APPL);
        n = w.records.size();
        // Keeps the compiler from dropping a walk whose records nobody reads.
        benchmark::DoNotOptimize(w.records.data());
    }
    report(state, n);
}

void BM_Topology_Unchecked(benchmark::State& state)
{
    const PoldMsg& m = topology();
    size_t n = 0;
    for (auto _ : state) {
        PoldTopologyWalk w = uncheckedTopology(m.getPayload());
        n = w.records.size();
        benchmark::DoNotOptimize(w.records.data());
    }
    report(state, n);
}

void BM_ZaltHcaInfo_Bounded(benchmark::State& state)
{
    const PoldMsg& m = zaltHcaInfo();
    size_t n = 0;
    for (auto _ : state) {
        PoldRecordWalk w = m.walkZaltHcaInfo(traceWriter(), APPL);
        n = w.records.size();
        benchmark::DoNotOptimize(w.records.data());
    }
    report(state, n);
}

void BM_ZaltHcaInfo_Unchecked(benchmark::State& state)
{
    const PoldMsg& m = zaltHcaInfo();
    size_t n = 0;
    for (auto _ : state) {
        PoldRecordWalk w = uncheckedZaltHcaInfo(m.getPayload());
        n = w.records.size();
        benchmark::DoNotOptimize(w.records.data());
    }
    report(state, n);
}

// The function names are repeated as strings in main, where the reporter pairs them; a renamed
// benchmark must be renamed there too.
BENCHMARK(BM_Topology_Bounded);
BENCHMARK(BM_Topology_Unchecked);
BENCHMARK(BM_ZaltHcaInfo_Bounded);
BENCHMARK(BM_ZaltHcaInfo_Unchecked);

// The two loops must find the same records, or the ratio means nothing.
bool sameWalks()
{
    const PoldTopologyWalk a = topology().walkHcaTopology(traceWriter(), APPL);
    const PoldTopologyWalk b = uncheckedTopology(topology().getPayload());
    // The sizes are compared first, because the loop below indexes both lists with one counter and
    // stops as soon as same is false.
    bool same = a.complete && a.records.size() == b.records.size() &&
                a.records.size() == uint64_t(a.lhcas_announced) + a.lsws_announced;
    for (size_t i = 0; same && i < a.records.size(); ++i)
        same = a.records[i].kind == b.records[i].kind &&
               a.records[i].offset == b.records[i].offset && a.records[i].ports == b.records[i].ports;
    const PoldRecordWalk c = zaltHcaInfo().walkZaltHcaInfo(traceWriter(), APPL);
    const PoldRecordWalk d = uncheckedZaltHcaInfo(zaltHcaInfo().getPayload());
    // The payload sizes are checked as well, since report derives the bytes processed from
    // PAYLOAD.
    return same && c.complete && c.records == d.records && c.records.size() == c.announced &&
           topology().getPayload().size() == PAYLOAD && zaltHcaInfo().getPayload().size() == PAYLOAD;
}

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "The bounded walks over the hypervisor's HCA-information and topology answers\n"
    "(with and without a trace writer) beside an unchecked walk over the same bytes.\n";

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "pold_walk_bench", ABOUT, dir,
                                            "/tmp/qorn-pold-walk-bench-XXXXXX");
    // A result of zero or more is the exit status to end with; a negative one means that the
    // benchmarks should run.
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    // Runs ahead of the timing and also makes the first use of the trace writer and both replies,
    // so their construction falls outside the measurements.
    if (!sameWalks()) {
        std::fprintf(stderr, "pold_walk_bench: the bounded and unchecked walks differ\n");
        return 1;
    }

    // The record counts in the report's labels come from an extra, untimed walk.
    const std::string topology_records =
        std::to_string(topology().walkHcaTopology(traceWriter(), APPL).records.size());
    const std::string hca_records = std::to_string(zaltHcaInfo().walkZaltHcaInfo(traceWriter(), APPL).records.size());
    benchpairs::PairReporter reporter(
        qornbench::consoleOptions(STDOUT_FILENO),
        "Per record, over " + std::to_string(PAYLOAD) + "-byte replies (ratio: bounded / unchecked):",
        benchpairs::Show::NS_PER_UNIT,
        {{"Topology, " + topology_records + " records", "BM_Topology_Bounded", "BM_Topology_Unchecked"},
         {"ZaltHcaInfo, " + hca_records + " records", "BM_ZaltHcaInfo_Bounded", "BM_ZaltHcaInfo_Unchecked"}},
        "ns/record");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
