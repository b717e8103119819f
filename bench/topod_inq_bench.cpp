// Cost of the topology daemon's in worker, with a daemon object in this
// process on a generated model of 300 switch boxes of 36 ports and a
// device list of 1000 entries (the switches and 700 bulk-power controllers):
//
// - one device-map notice of the 1000 devices with 0, 1, 10 and 50 switches
//   going down, each down switch costing a box cleaning and a whole rewrite
//   of the database file; beside it one writeTopoDB of the same model, and
//   the ratio, in the same run;
// - device events per second through in-worker walks whose handler only
//   removes the entry, beside a plain addQueue/getQueue/rmQueue loop over the
//   same queue, and their ratio.
//
// The daemon's trace and its database go to a scratch installation root,
// removed on every way out; the report goes to standard output.
#include "BenchPairs.h"
#include "BenchProgram.h"
#include "Qorntopod.h"
#include "QorntopodTestAccess.h"
#include "TopoFixture.h"
#include "WireCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using A = QorntopodTestAccess;

namespace {

const int SWITCHES = 300;
const int DEVICES = 1000;
const int EVENTS_PER_WALK = 256;

void buildModel(Qorntopod& d)
{
    qorntest::TopoGenParams p;
    p.switches = SWITCHES;
    p.ports_per_switch = 36;
    p.servers = 0;
    qorntest::TopoFixture::generate(d, p);
    ModelGuard g(d.devs_map_mutex);
    for (int id = 10000 + SWITCHES; id < 10000 + DEVICES; ++id) {
        NmDevice dev("BENCH", nullptr, id, 2, DEV_BPC_TESK, id);
        d.dev_list.emplace(id, dev);
    }
    for (auto& e : d.dev_list)
        e.second.explored();
}

// A hub message as the main loop reads it: header words, then the payload.
NmMsg message(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int seq, int src,
              const std::string& payload)
{
    unsigned char h[NmMsg::HEADER_BYTES];
    const int32_t words[7] = {cmd, scmd, seq, src, 5, SEND, static_cast<int32_t>(payload.size())};
    for (int i = 0; i < 7; ++i)
        wire::putI32le(h + 4 * i, words[i]);
    NmMsg m;
    m.decodeHeader(h);
    m.addPayload(payload);
    return m;
}

NmMsg notice(const std::map<int, NmDevice>& list, int seq)
{
    NmMsg lists;
    lists.setDeviceList(list, std::map<int, KelmInfo>());
    return message(NM_ASYNC, UPDATE_DEV_MAP, seq, 0, lists.getPayload());
}

void BM_WriteTopoDB(benchmark::State& state)
{
    Qorntopod d;
    buildModel(d);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.writeTopoDB(""));
    benchpairs::setUnits(state, 1);
}

// One notice with state.range(0) switches going down; the model and the
// device list are put back between notices, outside the timing.
void BM_MapNotice(benchmark::State& state)
{
    Qorntopod d;
    A::nameQueues(d);
    buildModel(d);
    const std::map<int, NmDevice> up_list = d.dev_list;
    const auto boxes = d.topo_devices;
    std::map<int, NmDevice> hub = up_list;
    for (int i = 0; i < state.range(0); ++i)
        hub.at(10000 + i * (SWITCHES / 50)).deviceDown();
    const NmMsg msg = notice(hub, 1);
    long rewrites = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            ModelGuard g(d.devs_map_mutex);
            d.dev_list = up_list;
            d.topo_devices = boxes;
        }
        d.out_nm_queue.clearQueue(d.nm_trace, "BENCH");
        A::add(d, d.in_nm_queue, msg);
        state.ResumeTiming();
        A::inPass(d);
        state.PauseTiming();
        rewrites = A::size(d, d.out_nm_queue); // one refresh notice per rewrite
        state.ResumeTiming();
    }
    state.counters["rewrites_per_notice"] = static_cast<double>(rewrites);
    benchpairs::setUnits(state, 1);
}

int removeOnly(Qorntopod& d, NmMsg& m, bool& is_removed)
{
    const int rc = d.in_nm_queue.rmQueue(m, d.nm_trace, "BENCH");
    is_removed = true;
    return rc;
}

NmMsg event(int i)
{
    return message(DEV_ASYNC, ASYNC, i, 10000 + i % 50,
                   std::string("EVENTTYPE \x06\x00\x00\x00", 14));
}

void BM_DispatchWalk(benchmark::State& state)
{
    Qorntopod d;
    A::nameQueues(d);
    auto& seams = qorntopodSeams();
    auto* previous = seams.in_handler;
    seams.in_handler = removeOnly;
    for (auto _ : state) {
        for (int i = 0; i < EVENTS_PER_WALK; ++i)
            A::add(d, d.in_nm_queue, event(i));
        A::inPass(d);
    }
    seams.in_handler = previous;
    benchpairs::setUnits(state, EVENTS_PER_WALK);
    state.SetItemsProcessed(state.iterations() * EVENTS_PER_WALK);
}

void BM_PlainQueueLoop(benchmark::State& state)
{
    Qorntopod d;
    A::nameQueues(d);
    for (auto _ : state) {
        for (int i = 0; i < EVENTS_PER_WALK; ++i)
            A::add(d, d.in_nm_queue, event(i));
        NmMsg m;
        while (d.in_nm_queue.getQueue(m, 0, d.nm_trace, "BENCH") == 0)
            d.in_nm_queue.rmQueue(m, d.nm_trace, "BENCH");
    }
    benchpairs::setUnits(state, EVENTS_PER_WALK);
    state.SetItemsProcessed(state.iterations() * EVENTS_PER_WALK);
}

BENCHMARK(BM_WriteTopoDB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapNotice)->Arg(0)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainQueueLoop)->Unit(benchmark::kMicrosecond);

} // namespace

const char* const ABOUT =
    "The topology daemon's in worker: one device-map notice of 1000 devices on 300 switch boxes\n"
    "of 36 ports with 0, 1, 10 and 50 switches going down, beside one database rewrite; device\n"
    "events per second through worker walks beside a plain queue loop.\n";

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "topod_inq_bench", ABOUT, dir,
                                            "/tmp/qorn-topod-inq-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    const std::string scratch = dir.path();
    std::filesystem::create_directories(scratch + "/opt/ufra/data/qorn");
    std::filesystem::create_directories(scratch + "/var/ufra/qorn");
    setenv("UFRA_ROOT", scratch.c_str(), 1);

    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("topod_inq_bench: standard output");
        return 1;
    }
    benchpairs::PairReporter reporter(
        qornbench::consoleOptions(out.fd()),
        "ns per notice beside one writeTopoDB, ns per event beside the plain queue loop:",
        benchpairs::Show::NS_PER_UNIT,
        {{"notice, 0 down", "BM_MapNotice/0", "BM_WriteTopoDB"},
         {"notice, 1 down", "BM_MapNotice/1", "BM_WriteTopoDB"},
         {"notice, 10 down", "BM_MapNotice/10", "BM_WriteTopoDB"},
         {"notice, 50 down", "BM_MapNotice/50", "BM_WriteTopoDB"},
         {"event through a walk", "BM_DispatchWalk", "BM_PlainQueueLoop"}},
        "ns/unit");
    reporter.SetOutputStream(&out.report());
    reporter.SetErrorStream(&out.report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
