// Cost of the topology daemon's exploration on a generated fabric of 300
// switch boxes of 36 ports (10,800 ports; a third unconnected, the rest
// cabled switch to switch, one master subnet holding every switch node),
// with the neighbour pass's link index and with the plain walks of the
// model's lookups in the same run:
//
// - one 36-port switch reply through updateDbWithExplore (its rebuild and the
//   neighbour pass over the whole model);
// - updateSubnetAndNeighbor alone over the model;
// - a start-up: every switch's reply, one after the other, into a model that
//   holds only the device list and the subnet (one iteration);
// - MB/s of the explore reader (a whole reply into an empty model) and of the
//   node reader on a 288-port reply, and on the same reply without closing
//   tags, which must stay linear;
// - trace lines and bytes of one reply.
//
// The model's debug lines go to /dev/null, as in the daemon; the report goes
// to standard output. Traces go to a file of the scratch root only for the
// trace count; the timed runs trace nothing.
#include "BenchPairs.h"
#include "BenchProgram.h"
#include "NmTrace.h"
#include "TaggedPayloadWriter.h"
#include "TopoFixture.h"
#include "TopoModel.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using payload::Group;
using payload::Key;
using payload::PayloadWriter;

std::string scratch;
int startup_switches = 300;

qorntest::TopoGenParams params(int switches)
{
    qorntest::TopoGenParams p;
    p.seed = 5;
    p.switches = switches;
    p.ports_per_switch = 36;
    p.servers = 0;
    p.cabled_slots = 2;
    return p;
}

// The reply a switch's explore gives for the box: its keys, its chips and
// their ports (as a master's reply carries them), no subnet-manager groups.
std::string replyOf(const TopoDevice& box, bool closing_tags = true)
{
    PayloadWriter w;
    w.putNumber(Key::EXPSTATE, static_cast<uint32_t>(COMPLETE));
    w.putText(Key::BOXLOCCODE, box.box_loc_code);
    w.putText(Key::BOXTYPE, "SW");
    w.putText(Key::BOXNAME, box.box_name);
    w.putNumber(Key::BOXSTATE, static_cast<uint32_t>(box.box_state));
    for (const auto& n : box.box_nodes) {
        w.openGroup(Group::NODE);
        w.putText(Key::NODEGUID, n.first);
        w.putText(Key::LOCCODE, n.second.location_code);
        w.putNumber(Key::TYPE, static_cast<uint32_t>(SW));
        w.closeGroup();
    }
    for (const auto& n : box.box_nodes)
        for (const auto& p : n.second.ports) {
            const PortTopo& pt = p.second;
            w.openGroup(Group::PORT);
            w.putNumber(Key::PORTADMIN, static_cast<uint32_t>(pt.port_admin_status));
            w.putText(Key::NODEGUID, pt.node_guid);
            w.putNumber(Key::INDEX, static_cast<uint32_t>(pt.index));
            w.putNumber(Key::SLOTID, static_cast<uint32_t>(pt.slotid));
            w.putNumber(Key::PORTNUM, static_cast<uint32_t>(pt.portnum));
            w.putNumber(Key::PHYSSTATE, static_cast<uint32_t>(pt.port_physical_state));
            w.putNumber(Key::PORTSTATE, static_cast<uint32_t>(pt.port_state));
            w.putNumber(Key::WIDTHACTIVE, 2u);
            if (!pt.nbr_node_guid.empty()) {
                w.putNumber(Key::NBRTYPE, static_cast<uint32_t>(SW));
                w.putText(Key::NBRPORTGUID, pt.nbr_node_guid);
                w.putNumber(Key::NBRINDEX, static_cast<uint32_t>(pt.nbr_port_index));
            }
            w.putText(Key::PARTITIONS, pt.partitions);
            w.closeGroup();
        }
    std::string out = w.bytes();
    if (!closing_tags)
        for (const char* tag : {"[/PORT] ", "[/NODE] "})
            for (size_t at; (at = out.find(tag)) != std::string::npos;)
                out.erase(at, std::strlen(tag));
    return out;
}

// The fabric, its replies, and a model to explore into, made once.
struct Fabric {
    Fabric() : model(nullptr)
    {
        qorntest::TopoFixture::generate(model, params(300));
        for (const auto& b : model.topo_devices) {
            replies.push_back(replyOf(b.second));
            ids.push_back(b.second.dev_id);
        }
        // A 288-port reply: eight switches' ports in one.
        TopoDevice big;
        big.box_loc_code = "U6193.120.AB9999";
        big.box_name = "\"sw-big\"";
        big.box_state = BOX_POWER_FUNCTIONAL;
        int taken = 0;
        for (const auto& b : model.topo_devices) {
            if (taken++ == 8)
                break;
            for (const auto& n : b.second.box_nodes)
                big.box_nodes[n.first] = n.second;
        }
        reply288 = replyOf(big);
        reply288_open = replyOf(big, false);
    }
    TopoModel model;
    std::vector<std::string> replies;
    std::vector<int> ids;
    std::string reply288;
    std::string reply288_open;
};

Fabric& fabric()
{
    static Fabric f;
    return f;
}

bool plainWalks(benchmark::State& state) { return state.range(0) == 0; }

// ---- The neighbour pass ---------------------------------------------------------------

void BM_OneReply(benchmark::State& state)
{
    Fabric& f = fabric();
    f.model.use_link_index = !plainWalks(state);
    const size_t k = f.replies.size() / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.model.updateDbWithExplore(f.ids[k], f.replies[k]));
    state.counters["ports"] = static_cast<double>(qorntest::TopoFixture::portCount(f.model));
}

void BM_NeighbourPass(benchmark::State& state)
{
    Fabric& f = fabric();
    f.model.use_link_index = !plainWalks(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.model.updateSubnetAndNeighbor());
}

void BM_Startup(benchmark::State& state)
{
    Fabric& f = fabric();
    const int n = std::min<int>(startup_switches, static_cast<int>(f.replies.size()));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TopoModel> m(new TopoModel(nullptr));
        m->use_link_index = !plainWalks(state);
        m->dev_list = f.model.dev_list;
        m->sm_subnets = f.model.sm_subnets;
        m->subnet_sm_nodes = f.model.subnet_sm_nodes;
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            m->updateDbWithExplore(f.ids[static_cast<size_t>(i)], f.replies[static_cast<size_t>(i)]);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.counters["replies"] = n;
}

// ---- The readers ----------------------------------------------------------------------

void BM_ExploreReader(benchmark::State& state)
{
    Fabric& f = fabric();
    const std::string& p = state.range(0) != 0 ? f.reply288 : f.reply288_open;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TopoModel> m(new TopoModel(nullptr));
        m->dev_list.emplace(10000, NmDevice("BENCH", nullptr, 10000, 1, DEV_IB_SW, 0));
        state.ResumeTiming();
        benchmark::DoNotOptimize(m->updateDbWithExplore(10000, p));
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

void BM_NodeReader(benchmark::State& state)
{
    Fabric& f = fabric();
    const std::string& p = state.range(0) != 0 ? f.reply288 : f.reply288_open;
    TopoModel m(nullptr);
    for (auto _ : state) {
        std::map<std::string, NodeTopo> phys, lhcas, lsws;
        TopoDevice box;
        box.box_loc_code = "U6193.120.AB9999";
        NodePortsMap ports;
        uint32_t p1 = 0, p2 = 0;
        benchmark::DoNotOptimize(
            m.parseLocalTopologyPayload(p, phys, lhcas, lsws, box, ports, p1, p2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

BENCHMARK(BM_OneReply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeighbourPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreReader)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeReader)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One reply with the trace on: its lines and bytes.
struct TraceCost {
    long long lines = 0;
    long long bytes = 0;
};

TraceCost traceOfOneReply()
{
    const std::string path = scratch + "/var/ufra/qorn/NmTrace.Topod";
    TraceCost c;
    {
        NmTrace trace(path, 100000000);
        TopoModel m(&trace);
        qorntest::TopoFixture::generate(m, params(300));
        struct stat st {};
        const long long before = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
        long long lines_before = 0;
        {
            std::FILE* in = std::fopen(path.c_str(), "rb");
            for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
                lines_before += ch == '\n';
            if (in != nullptr)
                std::fclose(in);
        }
        Fabric& f = fabric();
        const size_t k = f.replies.size() / 2;
        m.updateDbWithExplore(f.ids[k], f.replies[k]);
        c.bytes = (stat(path.c_str(), &st) == 0 ? st.st_size : 0) - before;
        std::FILE* in = std::fopen(path.c_str(), "rb");
        for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
            c.lines += ch == '\n';
        if (in != nullptr)
            std::fclose(in);
        c.lines -= lines_before;
    }
    std::remove(path.c_str());
    return c;
}

class ExploreReporter : public benchmark::ConsoleReporter {
public:
    ExploreReporter(OutputOptions opts, TraceCost t) : ConsoleReporter(opts), trace(t) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchpairs::forEachCountedRun(runs, [&](const std::string& name, double ns, const Run& r) {
            Result& res = results[name];
            res.ms = ns / 1e6;
            auto bps = r.counters.find("bytes_per_second");
            if (bps != r.counters.end())
                res.mbps = bps->second.value / 1e6;
        });
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        char line[256];
        out << "\nNeighbour pass: link index beside the plain walks (ms; plain / index):\n";
        const char* pairs[][2] = {{"one 36-port reply", "BM_OneReply"},
                                  {"updateSubnetAndNeighbor", "BM_NeighbourPass"},
                                  {"start-up", "BM_Startup"}};
        for (const auto& p : pairs) {
            const Result* idx = find(std::string(p[1]) + "/1");
            const Result* plain = find(std::string(p[1]) + "/0");
            if (idx == nullptr || plain == nullptr || idx->ms <= 0) {
                out << "  " << p[0] << " n/a\n";
                continue;
            }
            std::snprintf(line, sizeof line, "  %-26s index %10.2f ms  plain %10.2f ms  ratio %7.1f\n",
                          p[0], idx->ms, plain->ms, plain->ms / idx->ms);
            out << line;
        }
        out << "\nReaders on a 288-port reply (MB/s):\n";
        const char* readers[][2] = {{"explore reader (whole reply)", "BM_ExploreReader"},
                                    {"node reader", "BM_NodeReader"}};
        for (const auto& r : readers) {
            const Result* closed = find(std::string(r[1]) + "/1");
            const Result* open = find(std::string(r[1]) + "/0");
            std::snprintf(line, sizeof line, "  %-30s with closing tags %8.1f   without %8.1f\n",
                          r[0], closed != nullptr ? closed->mbps : 0.0,
                          open != nullptr ? open->mbps : 0.0);
            out << line;
        }
        std::snprintf(line, sizeof line, "\nTrace of one reply: %lld lines, %lld bytes\n", trace.lines,
                      trace.bytes);
        out << line;
    }

private:
    struct Result {
        double ms = 0;
        double mbps = 0;
    };
    const Result* find(const std::string& name) const
    {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }
    std::map<std::string, Result> results;
    TraceCost trace;
};

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "The topology exploration on a generated fabric of 300 switches of 36 ports: one reply,\n"
    "the neighbour pass and a start-up of every switch's reply, each with the link index and\n"
    "with the plain walks; the two readers' MB/s on a 288-port reply, with and without closing\n"
    "tags; trace lines and bytes of one reply.\n"
    "  --quick   the start-up over the first 60 switches only\n";

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (quick)
        startup_switches = 60;
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "topo_explore_bench", ABOUT, dir,
                                            "/tmp/qorn-topo-explore-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    std::filesystem::create_directories(scratch + "/var/ufra/qorn");

    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("topo_explore_bench: standard output");
        return 1;
    }
    const TraceCost trace = traceOfOneReply();
    ExploreReporter reporter(qornbench::consoleOptions(out.fd()), trace);
    reporter.SetOutputStream(&out.report());
    reporter.SetErrorStream(&out.report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
