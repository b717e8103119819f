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
#include "BenchRatio.h"
#include "BenchRawWrite.h"
#include "NmTrace.h"
#include "TaggedPayloadWriter.h"
#include "TopoFixture.h"
#include "TopoModel.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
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

// Every path of the run is built from this root: the trace files, the raw rewrites and the
// database read back in startupAtScale. It stays empty until main sets it, so nothing that opens a
// file may run before that.
std::string scratch;
// How many of the fabric's replies BM_Startup plays. main lowers it to 60 for --quick, before the
// benchmarks run; BM_Startup caps it at the number of replies there are.
int startup_switches = 300;

// The seed is fixed because traceOfOneReply generates a second model from params(300) and explores
// a reply of fabric() into it: both must describe the same boxes, or the reply would not fit the
// model it goes into.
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
    // The order is the box's own keys, then every NODE group, then every PORT group. The closing
    // tags are always written first and taken out of the finished text at the end, so both forms
    // of a reply differ in nothing else.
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
    // A second walk over the same nodes, so that no PORT group comes before the last NODE group. A
    // port is not nested in its chip: it names the chip by NODEGUID.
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
            // An unconnected port has an empty neighbour GUID and leaves out all three neighbour
            // keys, rather than sending them empty. NBRPORTGUID carries the neighbour's node GUID
            // here; cecReplyOf prefers the port GUID when there is one.
            if (!pt.nbr_node_guid.empty()) {
                w.putNumber(Key::NBRTYPE, static_cast<uint32_t>(SW));
                w.putText(Key::NBRPORTGUID, pt.nbr_node_guid);
                w.putNumber(Key::NBRINDEX, static_cast<uint32_t>(pt.nbr_port_index));
            }
            w.putText(Key::PARTITIONS, pt.partitions);
            w.closeGroup();
        }
    std::string out = w.bytes();
    // Each search starts again from the front of the text, so this costs far more than one pass.
    // That does not reach the figures: the open reply is made once, in Fabric's constructor. The
    // blank after each tag goes with it, and the opening tags stay.
    if (!closing_tags)
        for (const char* tag : {"[/PORT] ", "[/NODE] "})
            for (size_t at; (at = out.find(tag)) != std::string::npos;)
                out.erase(at, std::strlen(tag));
    return out;
}

// The fabric, its replies, and a model to explore into, made once.
struct Fabric {
    // The model gets no trace, so the timed runs on it write no trace lines. Replies are made from
    // the generated model before any benchmark explores into it.
    Fabric() : model(nullptr)
    {
        qorntest::TopoFixture::generate(model, params(300));
        for (const auto& b : model.topo_devices) {
            // replies and ids grow together in the order of topo_devices, so one index picks a
            // box's reply and its device id from both. The benchmarks rely on that pairing when
            // they call updateDbWithExplore.
            replies.push_back(replyOf(b.second));
            ids.push_back(b.second.dev_id);
        }
        // A 288-port reply: eight switches' ports in one.
        TopoDevice big;
        big.box_loc_code = "U6193.120.AB9999";
        big.box_name = "\"sw-big\"";
        big.box_state = BOX_POWER_FUNCTIONAL;
        // The test is made before the count goes up, so boxes 0 to 7 are merged and the ninth ends
        // the loop: 8 x 36 = 288 ports. Nodes are keyed by GUID, so that count needs the eight
        // boxes to have no GUID in common; a repeated one would replace the earlier node.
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
    // Shared by BM_OneReply and BM_NeighbourPass, which change it in place. What one run sets,
    // such as use_link_index, is still there for the next, so each of them sets the flag itself
    // before its loop.
    TopoModel model;
    std::vector<std::string> replies;
    std::vector<int> ids;
    std::string reply288;
    std::string reply288_open;
};

// Built on the first call and kept to the end of the program. The benchmarks call it ahead of
// their timed loops, so generating the fabric is not part of a measured time.
Fabric& fabric()
{
    static Fabric f;
    return f;
}

// For the three neighbour benchmarks, argument 0 means the plain walks and 1 the link index.
// ExploreReporter depends on the same coding when it looks up the names ending in /0 and /1.
bool plainWalks(benchmark::State& state) { return state.range(0) == 0; }

// ---- The neighbour pass ---------------------------------------------------------------

void BM_OneReply(benchmark::State& state)
{
    // Every iteration explores the same box again, into a model that already holds the whole
    // fabric, so the size of the model does not drift as iterations add up. The box is the middle
    // one: with 300 replies k is 150.
    Fabric& f = fabric();
    f.model.use_link_index = !plainWalks(state);
    const size_t k = f.replies.size() / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.model.updateDbWithExplore(f.ids[k], f.replies[k]));
    state.counters["ports"] = static_cast<double>(qorntest::TopoFixture::portCount(f.model));
}

// No reply is read here, so the time is that of the pass alone. Set beside BM_OneReply on the same
// model, it shows how much of a reply goes into the pass and how much into the rebuild.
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
    // The cap keeps the loop below inside replies and ids if the fabric has fewer boxes than
    // startup_switches asks for.
    const int n = std::min<int>(startup_switches, static_cast<int>(f.replies.size()));
    // Each iteration starts from a new model, since a second round on the same one would find the
    // boxes already there. The clock is stopped while the model is made, filled and destroyed, so
    // only the replies are timed.
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TopoModel> m(new TopoModel(nullptr));
        m->use_link_index = !plainWalks(state);
        // These three members are copied from the shared fabric, while topo_devices stays as the
        // constructor leaves it. The boxes come in reply by reply, so the neighbour pass has more
        // to walk at the end of the start-up than at its beginning.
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
    // The argument has another meaning here than in plainWalks: 1 picks the reply with closing
    // tags and 0 the one without. Finalize reads /1 and /0 as closed and open for both readers.
    const std::string& p = state.range(0) != 0 ? f.reply288 : f.reply288_open;
    for (auto _ : state) {
        state.PauseTiming();
        // A new model for each iteration keeps every reply going into an empty one. Without it the
        // second iteration would meet the box the first one left and time a replacement.
        std::unique_ptr<TopoModel> m(new TopoModel(nullptr));
        // The only device of the model. Its key must be the id handed to updateDbWithExplore
        // below, so the two values of 10000 have to change together.
        m->dev_list.emplace(10000, NmDevice("BENCH", nullptr, 10000, 1, DEV_IB_SW, 0));
        state.ResumeTiming();
        benchmark::DoNotOptimize(m->updateDbWithExplore(10000, p));
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    // The library turns this total into the bytes_per_second counter, from which ExploreReporter
    // takes its MB/s. Bytes are those of the reply's text, so the open reply counts for fewer per
    // iteration than the closed one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}

void BM_NodeReader(benchmark::State& state)
{
    Fabric& f = fabric();
    const std::string& p = state.range(0) != 0 ? f.reply288 : f.reply288_open;
    // One model serves all iterations, because the reader's results go to the local maps, box and
    // counters below. Those are made afresh each time, inside the timed part, so no iteration adds
    // to the results of the one before.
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
// A single iteration is asked for because one start-up already plays up to 300 replies; left to
// itself, the library would choose the number of repeats.
BENCHMARK(BM_Startup)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreReader)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeReader)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One reply with the trace on: its lines and bytes.
struct TraceCost {
    // Both are differences between two looks at the trace file, so they leave out what was there
    // before the reply.
    long long lines = 0;
    long long bytes = 0;
};

TraceCost traceOfOneReply()
{
    const std::string path = scratch + "/var/ufra/qorn/NmTrace.Topod";
    TraceCost c;
    {
        // The trace is declared before the model that holds a pointer to it. Destruction runs in
        // reverse order, so the model goes first and the trace outlives it.
        NmTrace trace(path, 100000000);
        TopoModel m(&trace);
        qorntest::TopoFixture::generate(m, params(300));
        // The first look comes after generate, which works on the traced model too, so any lines
        // written then are subtracted. A file that does not exist yet counts as 0 bytes.
        struct stat st {};
        const long long before = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
        long long lines_before = 0;
        {
            // Lines are counted as newline characters. If the file cannot be opened the loop ends
            // at once and the count stays 0; the stream is closed only when it was opened.
            std::FILE* in = std::fopen(path.c_str(), "rb");
            for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
                lines_before += ch == '\n';
            if (in != nullptr)
                std::fclose(in);
        }
        Fabric& f = fabric();
        const size_t k = f.replies.size() / 2;
        // The reply comes from the shared fabric but goes into the local traced model, so
        // fabric().model is left as generated for the benchmarks that follow.
        m.updateDbWithExplore(f.ids[k], f.replies[k]);
        c.bytes = (stat(path.c_str(), &st) == 0 ? st.st_size : 0) - before;
        std::FILE* in = std::fopen(path.c_str(), "rb");
        for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
            c.lines += ch == '\n';
        if (in != nullptr)
            std::fclose(in);
        // c.lines has just counted the whole file. With 40 lines before the reply and 100 after
        // it, the reply's own share is 60. This holds as long as the file only grows between the
        // two counts.
        c.lines -= lines_before;
    }
    // Done after the inner block has ended, when the model and the trace that used the file are
    // gone.
    std::remove(path.c_str());
    return c;
}

// Keeps the figures of each run by name while the usual console table is printed, and sets them
// side by side once all runs are over. The trace figures are measured beforehand and passed in, as
// no benchmark yields them.
class ExploreReporter : public benchmark::ConsoleReporter {
public:
    ExploreReporter(OutputOptions opts, TraceCost t) : ConsoleReporter(opts), trace(t) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A later run with the same name overwrites the earlier one. Time arrives in nanoseconds,
        // so 2,500,000 is kept as 2.5 ms. mbps stays 0 for benchmarks that set no processed bytes,
        // since they have no such counter.
        benchpairs::forEachCountedRun(runs, [&](const std::string& name, double ns, const Run& r) {
            Result& res = results[name];
            res.ms = ns / 1e6;
            auto bps = r.counters.find("bytes_per_second");
            if (bps != r.counters.end())
                res.mbps = bps->second.value / 1e6;
        });
        ConsoleReporter::ReportRuns(runs);
    }

    // The library calls this after the last run, so results is complete. A benchmark left out by a
    // filter has no entry: the pairs then print n/a and the readers 0.0.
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
            // Both halves are needed for a ratio, and the index time must be above zero because it
            // is the divisor. The ratio is plain over index: 12 ms against 3 ms prints 4.0, and a
            // value above 1 means the index is faster.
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
    // The pointer leads into the map itself and is null for an unknown name. Looking up with find
    // rather than operator[] keeps a query from adding an empty result.
    const Result* find(const std::string& name) const
    {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }
    std::map<std::string, Result> results;
    TraceCost trace;
};

// ---- Start-up at fabric scale ------------------------------------------------------

// A server's reply as the service-processor daemon's explore gives the
// box: its logical switches and HCAs with their ports, named by GUID.
std::string cecReplyOf(const TopoDevice& box)
{
    // The layout is that of replyOf, box keys, then nodes, then ports, but a node keeps the type
    // the model gives it, and a port brings its own GUID and location code in place of slot, port
    // number and partitions.
    PayloadWriter w;
    w.putNumber(Key::EXPSTATE, static_cast<uint32_t>(COMPLETE));
    w.putText(Key::BOXLOCCODE, box.box_loc_code);
    w.putText(Key::BOXTYPE, "CEC");
    w.putText(Key::BOXNAME, box.box_name);
    w.putNumber(Key::BOXSTATE, static_cast<uint32_t>(box.box_state));
    for (const auto& n : box.box_nodes) {
        w.openGroup(Group::NODE);
        w.putText(Key::NODEGUID, n.first);
        w.putText(Key::LOCCODE, n.second.location_code);
        w.putNumber(Key::TYPE, static_cast<uint32_t>(n.second.node_type));
        // Only an LHCA node carries the LPAR's name and id; for other node types the two keys are
        // left out.
        if (n.second.node_type == LHCA) {
            w.putText(Key::LHCALPAR, n.second.lpar_name);
            w.putNumber(Key::LPARID, static_cast<uint32_t>(n.second.lpar_id));
        }
        w.closeGroup();
    }
    for (const auto& n : box.box_nodes)
        for (const auto& p : n.second.ports) {
            const PortTopo& pt = p.second;
            w.openGroup(Group::PORT);
            w.putText(Key::NODEGUID, pt.node_guid);
            w.putText(Key::PORTGUID, pt.port_guid);
            w.putNumber(Key::INDEX, static_cast<uint32_t>(pt.index));
            w.putText(Key::LOCCODE, pt.port_location_code);
            w.putNumber(Key::PHYSSTATE, static_cast<uint32_t>(pt.port_physical_state));
            w.putNumber(Key::PORTSTATE, static_cast<uint32_t>(pt.port_state));
            // The neighbour is named by its port GUID, or by its node GUID when the model has no
            // port GUID for it. A port without a neighbour node GUID sends none of the three keys,
            // even if the other neighbour fields are set.
            if (!pt.nbr_node_guid.empty()) {
                w.putNumber(Key::NBRTYPE, static_cast<uint32_t>(pt.nbr_node_type));
                w.putText(Key::NBRPORTGUID, pt.nbr_port_guid.empty() ? pt.nbr_node_guid : pt.nbr_port_guid);
                w.putNumber(Key::NBRINDEX, static_cast<uint32_t>(pt.nbr_port_index));
            }
            w.closeGroup();
        }
    return w.bytes();
}

// CPU time of the calling thread only: time spent waiting for the disk is not in it, which is why
// startupAtScale takes the wall clock as well. Only the difference of two calls is of use. For
// example, 2 s and 500,000,000 ns give 2.5.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The times are sums in seconds over all replies of one start-up. cpu_explore is contained in cpu,
// so the two must not be added, and raw is wall time. Reading the database back between rewrites
// is in none of them.
struct ScaleRun {
    int devices = 0;
    size_t ports = 0;
    int rewrites = 0;
    double cpu = 0;  // the daemon's thread: every reply's rebuild and rewrite
    double wall = 0; // the same, as the clock on the wall sees it
    double cpu_explore = 0; // of cpu: the replies' rebuilds and neighbour passes alone
    double raw = 0;  // a raw write+fsync+rename of every rewrite's bytes
};

// A start-up of switches of 36 ports and servers of 4 HCAs (one LPAR
// each): every box's reply in device order, each followed by its rewrite of
// the database (traced to a rotated trace file), as the explore-reply
// handler does; beside a raw write of each rewrite's bytes.
ScaleRun startupAtScale(int switches, int servers, bool keep_index)
{
    // gen only supplies the replies and the lists to start from. The model that is measured is a
    // second one, made further down, whose boxes come from the replies.
    qorntest::TopoGenParams p;
    p.seed = 7;
    p.switches = switches;
    p.ports_per_switch = 36;
    p.servers = servers;
    p.hcas_per_server = 4;
    p.lpars_per_hca = 1;
    p.cabled_slots = 2;
    TopoModel gen(nullptr);
    qorntest::TopoFixture::generate(gen, p);
    std::vector<std::pair<int, std::string>> replies;
    // The walk follows dev_list, so replies are played in device order and not in the order of the
    // location codes. A device with no box in topo_devices is passed over, and r.devices therefore
    // counts replies, not entries of dev_list.
    for (const auto& d : gen.dev_list) {
        auto box = gen.topo_devices.find(d.second.getLocationCode());
        if (box == gen.topo_devices.end())
            continue;
        replies.emplace_back(d.first, box->second.box_type == "CEC" ? cecReplyOf(box->second)
                                                                     : replyOf(box->second));
    }
    ScaleRun r;
    r.devices = static_cast<int>(replies.size());
    const std::string trace_path = scratch + "/var/ufra/qorn/NmTrace.Scale";
    const std::string raw_dir = scratch + "/raw";
    std::filesystem::create_directories(raw_dir);
    {
        // As in traceOfOneReply, the trace has to be declared ahead of the model that points to
        // it, so that it is destroyed later.
        NmTrace trace(trace_path, 200000, 1);
        std::unique_ptr<TopoModel> m(new TopoModel(&trace));
        // Set before the first reply, since it decides for the whole start-up whether the link
        // index lives on from one pass to the next.
        m->keep_link_index = keep_index;
        m->dev_list = gen.dev_list;
        m->sm_subnets = gen.sm_subnets;
        m->subnet_sm_nodes = gen.subnet_sm_nodes;
        m->sibling_kelms = gen.sibling_kelms;
        const std::string db = scratch + "/opt/ufra/data/qorn/TopoDB";
        for (const auto& reply : replies) {
            // One start value serves two sums. If the explore takes 3 ms of CPU and the rewrite 5
            // ms, cpu_explore grows by 3 and cpu by 8. The clocks are read before the file is read
            // back, so that work is not charged to the daemon.
            const double c0 = threadCpuSeconds();
            const auto w0 = std::chrono::steady_clock::now();
            m->updateDbWithExplore(reply.first, reply.second);
            r.cpu_explore += threadCpuSeconds() - c0;
            m->writeTopoDB("");
            r.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            r.cpu += threadCpuSeconds() - c0;
            ++r.rewrites;
            // Read back after every rewrite, because the database changes as boxes come in and the
            // raw write has to carry the same bytes as the rewrite it is compared with. If the
            // file cannot be opened, bytes stays empty.
            std::string bytes;
            {
                std::FILE* f = std::fopen(db.c_str(), "rb");
                char buf[1 << 16];
                for (size_t got; f != nullptr && (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
                    bytes.append(buf, got);
                if (f != nullptr)
                    std::fclose(f);
            }
            // Only the raw write lies between the two clock readings. It follows its rewrite
            // directly, so both meet the disk in much the same state.
            const auto r0 = std::chrono::steady_clock::now();
            qornbench::rawWrite(raw_dir, bytes);
            r.raw += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
        }
        // Counted after the last reply, while the model still exists, so it is the size the
        // start-up ended with.
        r.ports = qorntest::TopoFixture::portCount(*m);
    }
    // The trace is closed by now. The rotated file is removed under both names it may have; a name
    // that does not exist just makes remove fail, which is ignored. The next start-up then begins
    // without this one's traces.
    std::remove(trace_path.c_str());
    std::remove((trace_path + ".1").c_str());
    std::remove((trace_path + "_1").c_str());
    return r;
}

// Takes its own copy, so sorting leaves the caller's list as it was. {5, 2, 9} becomes {2, 5, 9}
// and index 3 / 2 = 1 gives 5. The list must not be empty.
double median3(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Min and median of three start-ups at 8/10, 32/50 and 128/200 switches and
// servers, with the link index kept from pass to pass and built for every
// pass: CPU per device, CPU and wall time against the raw rewrites, and the
// ratio of CPU per device between the largest and the smallest fabric.
void reportStartupAtScale(std::ostream& out, bool quick)
{
    // Switches and servers of each fabric, 18, 82 and 328 boxes together. With quick the last size
    // is left out, and the largest fabric of the closing ratio is then the one of 82.
    const int sizes[][2] = {{8, 10}, {32, 50}, {128, 200}};
    const int n_sizes = quick ? 2 : 3;
    char line[300];
    out << "\nStart-up at fabric scale: every box's reply and its rewrite, beside a raw\n"
           "write+fsync+rename of every rewrite's bytes (min / median of 3):\n";
    for (int keep = 1; keep >= 0; --keep) {
        out << (keep != 0 ? "  link index kept from pass to pass:\n"
                          : "  link index built for every pass (as before):\n");
        // The small values are set by the first size only, while the large ones are overwritten by
        // every size. After the loop they hold the last size that ran, so the ratios need sizes to
        // be in rising order.
        double per_dev_small = 0, per_dev_large = 0, explore_small = 0, explore_large = 0,
               raw_small = 0, raw_large = 0;
        for (int s = 0; s < n_sizes; ++s) {
            // Each figure has its own list, so a printed minimum and median may stem from
            // different start-ups. The device, port and rewrite counts in the line are those of
            // the third one.
            std::vector<double> cpu, per_dev, cpu_raw, wall_raw, explore_dev, raw_dev;
            ScaleRun last;
            for (int k = 0; k < 3; ++k) {
                last = startupAtScale(sizes[s][0], sizes[s][1], keep != 0);
                cpu.push_back(last.cpu);
                per_dev.push_back(last.cpu / last.devices);
                // CPU and wall time are divided by the raw time of the same start-up, before any
                // minimum is taken. Dividing one minimum by another could mix a slow disk moment
                // with a fast one.
                cpu_raw.push_back(last.cpu / last.raw);
                wall_raw.push_back(last.wall / last.raw);
                explore_dev.push_back(last.cpu_explore / last.devices);
                raw_dev.push_back(last.raw / last.devices);
            }
            const double pd = *std::min_element(per_dev.begin(), per_dev.end());
            const double ed = *std::min_element(explore_dev.begin(), explore_dev.end());
            const double rd = *std::min_element(raw_dev.begin(), raw_dev.end());
            if (s == 0) {
                per_dev_small = pd;
                explore_small = ed;
                raw_small = rd;
            }
            per_dev_large = pd;
            explore_large = ed;
            raw_large = rd;
            std::snprintf(line, sizeof line,
                          "    %4d devices %6zu ports %4d rewrites: CPU %8.3f / %8.3f s, per device "
                          "%7.2f / %7.2f ms; CPU / raw %5.2f / %5.2f x; wall / raw %5.2f / %5.2f x\n",
                          last.devices, last.ports, last.rewrites,
                          *std::min_element(cpu.begin(), cpu.end()), median3(cpu), pd * 1e3,
                          median3(per_dev) * 1e3, *std::min_element(cpu_raw.begin(), cpu_raw.end()),
                          median3(cpu_raw), *std::min_element(wall_raw.begin(), wall_raw.end()),
                          median3(wall_raw));
            out << line;
            std::snprintf(line, sizeof line,
                          "         of it per device: rebuild and neighbour pass %7.3f ms (min), raw "
                          "rewrite %7.3f ms (min)\n",
                          ed * 1e3, rd * 1e3);
            out << line;
        }
        // A ratio near 1 means that a reply costs the same however large the fabric is. With 2.0
        // ms per device on the smallest and 3.0 ms on the largest it prints 1.50. A zero time on
        // the smallest prints 0.00 instead of dividing by it.
        std::snprintf(line, sizeof line,
                      "    per device, largest / smallest fabric: CPU %.2f x (target <= 2); rebuild "
                      "and neighbour pass %.2f x; raw rewrite %.2f x\n",
                      per_dev_small > 0 ? per_dev_large / per_dev_small : 0.0,
                      explore_small > 0 ? explore_large / explore_small : 0.0,
                      raw_small > 0 ? raw_large / raw_small : 0.0);
        out << line;
    }
}

} // namespace

// What --help says of this program.
const char* const ABOUT =
    "The topology exploration on a generated fabric of 300 switches of 36 ports: one reply,\n"
    "the neighbour pass and a start-up of every switch's reply, each with the link index and\n"
    "with the plain walks; the two readers' MB/s on a 288-port reply, with and without closing\n"
    "tags; trace lines and bytes of one reply; start-ups of 18, 82 and 328 devices (switches of\n"
    "36 ports, servers of 4 HCAs) with every reply's rewrite, CPU per device and CPU against a\n"
    "raw write+fsync+rename of every rewrite, with the link index kept and built per pass.\n"
    "  --quick   the start-up over the first 60 switches only; fabric scale up to 82 devices\n"
    "  --scale   the fabric-scale start-ups only\n";

// The order matters: options first, then the scratch root and UFRA_ROOT, then the silenced
// standard output, and only then code that generates or explores a model.
int main(int argc, char** argv)
{
    bool quick = false;
    bool scale_only = false;
    // The program's own options are taken out of argv before initBenchmark sees it. The third
    // character tells the two apart: q for --quick, s for --scale.
    for (const char* opt : {"--quick", "--scale"})
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], opt) == 0) {
                (opt[2] == 'q' ? quick : scale_only) = true;
                // Closes the gap by moving later arguments down one place. From {prog, --quick, x}
                // with argc 3, x moves to index 1 and argc becomes 2.
                for (int j = i; j + 1 < argc; ++j)
                    argv[j] = argv[j + 1];
                --argc;
                break;
            }
    if (quick)
        startup_switches = 60;
    // Declared ahead of the output and the reporter, so it is destroyed after them and the
    // directory is there for as long as they are.
    qornbench::ScratchDir dir;
    // A result of 0 or more is the exit status of a program that is already done; a negative one
    // means to go on.
    const int rc = qornbench::initBenchmark(&argc, argv, "topo_explore_bench", ABOUT, dir,
                                            "/tmp/qorn-topo-explore-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    scratch = dir.path();
    // Both directories must exist before the first trace or database is written. UFRA_ROOT has to
    // name the same root as scratch, because startupAtScale opens the database by a path built
    // from scratch after the model has written it.
    std::filesystem::create_directories(scratch + "/var/ufra/qorn");
    std::filesystem::create_directories(scratch + "/opt/ufra/data/qorn");
    setenv("UFRA_ROOT", scratch.c_str(), 1);

    // From here on, text for the user has to go through out.report(). A failure to set this up is
    // told on standard error, which perror uses.
    qornbench::QuietStdout out;
    if (!out.ok()) {
        std::perror("topo_explore_bench: standard output");
        return 1;
    }
    if (!scale_only) {
        // Runs before the benchmarks because the reporter needs the figures when it is made. It
        // also builds the shared fabric as a side effect.
        const TraceCost trace = traceOfOneReply();
        ExploreReporter reporter(qornbench::consoleOptions(out.fd()), trace);
        // Without these two calls the reporter would write to its default streams, and its table
        // would go the way of the model's debug lines. Finalize writes to the same stream through
        // GetOutputStream.
        reporter.SetOutputStream(&out.report());
        reporter.SetErrorStream(&out.report());
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    // Run in both modes and outside the benchmark library: --scale only drops the part above it,
    // and --quick only shortens it.
    reportStartupAtScale(out.report(), quick);
    benchmark::Shutdown();
    return 0;
}
