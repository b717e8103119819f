// Cost of the topology daemon's device-event reader and location codes:
//
// - ns per reading step (one key and its value) of updateDbWithAsync's
//   reader, for the switch daemon's 76-byte link-down event and a 4 KiB
//   server event with node and port groups, traces included as the daemon
//   writes them; beside the baseline of one StringTokenizer::getToken pass
//   over the same bytes, and the ratio;
// - the whole updateDbWithAsync of each (groups parsed, dispatched);
// - µs per buildLocCode with a node GUID on generated models of about 1k
//   and 10k ports, beside one topo_devices find;
// - µs per PORT_STATE_CHANGE of a server of 8 HCAs x 4 LPARs in a model of
//   50 switches x 288 ports: the whole event, its neighbour pass and its
//   database write each timed alone, the node replacement as the rest;
//   beside the same model's writeTopoDB as the baseline, and the ratio;
// - switch system traps on a model of 50 switches x 288 ports and 100
//   servers: a storm of link-down events (each with its rewrite) beside
//   writeTopoDB alone and a raw write of the same bytes with the same sync
//   steps; a warm start and a card-down of a 24-port node, each beside one
//   plain walk over every port; and the in worker's drain of 288 queued
//   link-up events under the scaled clock, in real seconds per event;
// - on the same model, the rewrites and REFRESH_TOPO notices of a fan down
//   with its partner, a power down of two records, SM_TERMINATED from the
//   master of 4 subnets and one SM_NODE_ADDED, with µs per event beside one
//   writeTopoDB;
// - the event table: the load of a generated table of 10,000 records, and
//   ns per getElaEvent hit and miss beside a plain std::map::find with a
//   copy of the 19 texts, and the ratio;
// - µs per assignElaFrame on 1,000 and 10,000 boxes (one box in ten with a
//   frame number of its own), beside one plain walk of topo_devices.
// - FRU call-out lists on a model of 50 switches x 288 ports and a server of
//   32 HCAs x 2 ports, each port cabled to a switch port: µs per
//   buildFruList with "CEC_NEIGHBORS" (64 neighbours, each checked against
//   the list) beside one plain walk of the server box's ports, and with
//   "OTHER_CHASSIS OTHER_PORT" (each far-end lookup walks the boxes) beside
//   one topo_devices find; both ratios. The lists are built untraced: the
//   trace writer has a benchmark of its own.
//
// Traces go to the trace file of a scratch root; the report to standard
// output.
#include "BenchProgram.h"
#include "BenchRatio.h"
#include "FakeClock.h"
#include "FakeHub.h"
#include "PayloadBuilder.h"
#include "Qorntopod.h"
#include "QorntopodEventsTestAccess.h"
#include "QorntopodTestAccess.h"
#include "ScratchRoot.h"
#include "StringTokenizer.h"
#include "TopoEventTable.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;
using EA = QorntopodEventsTestAccess;

const int SWITCH = 10005;

std::string le(uint32_t v, unsigned n = 4)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string linkDown()
{
    return "EVENTTYPE " + le(6) + " IP 10.0.0.15 TRAPNAME " + le(6) + " INDEX " + le(5, 2) +
           " CARDNUM " + le(3) + " EVENTID " + le(0xCB10F002u);
}

// About 4 KiB: a port-state change of a server with its adapters' nodes and ports.
std::string serverEvent()
{
    B b(B::Style::BLANK_BEFORE);
    b.num(K::EVENTTYPE, 12).text(K::BOXLOCCODE, "U1234.AB1.0000001").num(K::EVENTID, 0xCB20000C);
    for (int n = 0; b.bytes().size() < 4000; ++n) {
        char guid[32];
        std::snprintf(guid, sizeof guid, "02:00:1A:00:00:0D:%02X:%02X", n / 256, n % 256);
        b.open(G::NODE).text(K::NODEGUID, guid).num(K::TYPE, LHCA)
            .text(K::LOCCODE, "U1234.AB1.0000001-P1-C" + std::to_string(n % 8 + 1))
            .text(K::LHCALPAR, "lpar" + std::to_string(n)).num(K::LPARID, n).close();
        b.open(G::PORT).text(K::NODEGUID, guid).num(K::INDEX, 1).num(K::PORTNUM, 1).close();
    }
    return b.bytes();
}

size_t tokens(const std::string& p)
{
    StringTokenizer tok(p, ' ');
    size_t n = 0;
    while (!tok.getToken().empty())
        ++n;
    return n;
}

struct World {
    std::unique_ptr<Qorntopod> d;
    std::string guid; // a node of the box of SWITCH
};

World& world(int ports)
{
    static std::map<int, World> all;
    World& w = all[ports];
    if (!w.d) {
        w.d.reset(new Qorntopod());
        qorntest::TopoGenParams p;
        p.seed = 3;
        p.ports_per_switch = 36;
        p.switches = ports / 36;
        p.servers = 0;
        qorntest::TopoFixture::generate(*w.d, p);
        // The device SWITCH names the last box, whose nodes sort last.
        const auto& box = *w.d->topo_devices.rbegin();
        NmDevice dev("BENCH", nullptr, SWITCH, 3, DEV_IB_SW, 0);
        dev.setLocationCode(box.first);
        w.d->dev_list.erase(SWITCH);
        w.d->dev_list.emplace(SWITCH, dev);
        w.guid = box.second.box_nodes.rbegin()->first;
    }
    return w;
}

void BM_TokenPass(benchmark::State& st, const std::string& p)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(tokens(p));
    st.counters["ns/step"] = benchmark::Counter(static_cast<double>(tokens(p)) * st.iterations(),
                                                benchmark::Counter::kIsRate |
                                                    benchmark::Counter::kInvert);
}

void BM_Reader(benchmark::State& st, const std::string& p)
{
    Qorntopod& d = *world(36).d;
    for (auto _ : st)
        benchmark::DoNotOptimize(EA::read(d, p).event_type);
    st.counters["ns/step"] = benchmark::Counter(static_cast<double>(tokens(p)) * st.iterations(),
                                                benchmark::Counter::kIsRate |
                                                    benchmark::Counter::kInvert);
}

void BM_Update(benchmark::State& st, const std::string& p)
{
    Qorntopod& d = *world(36).d;
    for (auto _ : st)
        benchmark::DoNotOptimize(EA::update(d, SWITCH, p));
}

void BM_BuildLocCode(benchmark::State& st)
{
    World& w = world(static_cast<int>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(w.d->buildLocCode("", SWITCH, -1, 3, w.guid));
}

void BM_TopoDevicesFind(benchmark::State& st)
{
    World& w = world(static_cast<int>(st.range(0)));
    const std::string box = w.d->dev_list.at(SWITCH).getLocationCode();
    for (auto _ : st)
        benchmark::DoNotOptimize(w.d->topo_devices.find(box));
}

// The model of the port-change case: 50 switches of 288 ports and one
// server of 8 adapters with 4 partitions each; the server's device id and
// its adapter topology as the service-processor daemon writes it.
struct ServerWorld {
    std::unique_ptr<Qorntopod> d;
    int cec_id = 0;
    std::string box;
    std::string event;
};

ServerWorld& serverWorld()
{
    static ServerWorld w;
    if (w.d)
        return w;
    w.d.reset(new Qorntopod());
    qorntest::TopoGenParams p;
    p.seed = 5;
    p.switches = 50;
    p.ports_per_switch = 288;
    p.servers = 1;
    p.hcas_per_server = 8;
    p.lpars_per_hca = 4;
    qorntest::TopoFixture::generate(*w.d, p);
    w.d->updateSubnetAndNeighbor();
    const auto& cec = *w.d->topo_devices.find("U1234.AB1.0000001");
    w.cec_id = cec.second.dev_id;
    w.box = cec.first;
    B b(B::Style::BLANK_BEFORE);
    b.text(K::BOXLOCCODE, cec.first).num(K::EVENTTYPE, PORT_STATE_CHANGE);
    std::map<std::string, std::string> adapters; // location -> port-1 logical switch
    for (const auto& n : cec.second.box_nodes)
        if (n.second.node_type == LSW)
            adapters[n.second.location_code] = n.first;
    for (const auto& a : adapters)
        b.open(G::NODE).num(K::STATE, FUNCTIONAL).num(K::TYPE, PHCA).text(K::LOCCODE, a.first)
            .text(K::P1NODEGUID, a.second).num(K::P1CONNSTATE, 2).close();
    for (const auto& n : cec.second.box_nodes) {
        const NodeTopo& node = n.second;
        b.open(G::NODE).text(K::NODEGUID, n.first).num(K::TYPE, node.node_type)
            .text(K::LOCCODE, node.location_code);
        if (node.node_type == LHCA)
            b.text(K::LHCALPAR, node.lpar_name).num(K::LPARID, node.lpar_id);
        b.close();
        for (const auto& pt : node.ports) {
            const PortTopo& port = pt.second;
            b.open(G::PORT).text(K::NODEGUID, n.first).num(K::INDEX, port.index)
                .num(K::PHYSSTATE, port.port_physical_state).num(K::PORTSTATE, port.port_state);
            if (!port.nbr_port_guid.empty())
                b.text(K::NBRPORTGUID, port.nbr_port_guid).num(K::NBRINDEX, port.nbr_port_index);
            b.close();
        }
    }
    w.event = b.bytes();
    return w;
}

// ---- Switch system traps ----------------------------------------------------------------

// 50 switches of 288 ports and 100 servers, links evaluated on both sides.
struct TrapWorld {
    std::unique_ptr<Qorntopod> d;
    int sw = 0;           // device id of the first switch, the subnet's master
    std::string box;      // its box code
    std::string fc_card;  // the location of its 24-port node
};

TrapWorld& trapWorld()
{
    static TrapWorld w;
    if (w.d)
        return w;
    w.d.reset(new Qorntopod());
    QorntopodTestAccess::nameQueues(*w.d);
    qorntest::TopoGenParams p;
    p.seed = 7;
    p.switches = 50;
    p.ports_per_switch = 288;
    p.servers = 100;
    qorntest::TopoFixture::generate(*w.d, p);
    auto& first = *w.d->topo_devices.find("U6193.120.AB0001");
    w.sw = first.second.dev_id;
    w.box = first.first;
    // Its first node (slot 1) gets 24 ports: none of the new ones is
    // linked, so each neighbour look-up of a card-down walks the whole model.
    NodeTopo& n = first.second.box_nodes.begin()->second;
    w.fc_card = n.location_code;
    for (int i = static_cast<int>(n.ports.size()) + 1; i <= 24; ++i) {
        PortTopo pt = n.ports.begin()->second;
        pt.index = static_cast<uint16_t>(i);
        pt.port_location_code = w.fc_card + "-T" + std::to_string(i);
        pt.nbr_location_code.clear();
        pt.nbr_node_guid.clear();
        pt.nbr_port_index = 0;
        n.ports[i] = pt;
    }
    w.d->updateSubnetAndNeighbor();
    return w;
}

std::string systemTrap(int trap_name, const std::string& code)
{
    B b;
    b.num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, static_cast<uint32_t>(trap_name));
    if (!code.empty())
        b.text(K::LOCCODE, code);
    return b.bytes();
}

// The best of runs timings of f alone, each after an untimed setup.
double bestOfWithSetup(int runs, const std::function<void()>& setup,
                       const std::function<void()>& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        setup();
        best = std::min(best, qornbench::bestSeconds(1, f));
    }
    return best;
}

// One pass over every port of the model, reading its neighbour code.
size_t plainWalk(const Qorntopod& d)
{
    size_t n = 0;
    for (const auto& b : d.topo_devices)
        for (const auto& nd : b.second.box_nodes)
            for (const auto& pt : nd.second.ports)
                n += pt.second.nbr_location_code.size();
    return n;
}

// The database's bytes written as writeTopoDB writes them: a temporary file
// beside it, its mode, every byte, the size check, fsync, close, rename, and
// fsync of the directory.
void rawWrite(const std::string& bytes)
{
    const std::string db = ufraPath(TopoModel::TOPO_DB_FILE) + ".raw";
    const std::string tmp = db + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)::fchmod(fd, 0644);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    struct stat st {};
    (void)::fstat(fd, &st);
    (void)::fsync(fd);
    ::close(fd);
    (void)::rename(tmp.c_str(), db.c_str());
    const int dfd = ::open(db.substr(0, db.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

void clearOut(Qorntopod& d) { d.out_nm_queue.clearQueue(d.nm_trace, "BENCH"); }

// The boxes and subnets of a model as they stood, put back before each run
// of an event that changes them; the out queue emptied with them.
struct ModelCopy {
    explicit ModelCopy(const Qorntopod& d)
        : boxes(d.topo_devices), subnets(d.sm_subnets), sm_nodes(d.subnet_sm_nodes)
    {
    }
    void restore(Qorntopod& d) const
    {
        ModelGuard g(d.devs_map_mutex);
        d.topo_devices = boxes;
        d.sm_subnets = subnets;
        d.subnet_sm_nodes = sm_nodes;
        clearOut(d);
    }
    std::map<std::string, TopoDevice> boxes;
    std::map<int32_t, SmSubnet> subnets;
    std::map<int32_t, std::map<std::string, SmDevice>> sm_nodes;
};

void reportSystemTraps()
{
    const int n = 5;
    double storm = 0, rewrite = 0, raw = 0, warm = 0, card = 0, walk = 0;
    size_t db_bytes = 0;
    TrapWorld* wp = nullptr;
    {
        qorntest::QuietStdout quiet;
        wp = &trapWorld();
        TrapWorld& w = *wp;
        Qorntopod& d = *w.d;
        // A linked port of the ring (the last slot), down again and again:
        // every event finds it and rewrites the file.
        const std::string link = B().num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, TRAP_LINK_DOWN)
                                     .num(K::INDEX, 3).num(K::CARDNUM, 24).num(K::EVENTID, 0xCB10F002u);
        storm = qornbench::bestSeconds(3, [&] {
                    for (int i = 0; i < n; ++i)
                        EA::update(d, w.sw, link);
                    clearOut(d);
                }) / n;
        rewrite = qornbench::bestSeconds(3, [&] {
                      for (int i = 0; i < n; ++i)
                          d.writeTopoDB(TopoModel::TABLE_CHASSIS);
                  }) / n;
        const std::string bytes = qorntest::readFile(ufraPath(TopoModel::TOPO_DB_FILE));
        db_bytes = bytes.size();
        raw = qornbench::bestSeconds(3, [&] {
                  for (int i = 0; i < n; ++i)
                      rawWrite(bytes);
              }) / n;

        const ModelCopy copy(d);
        auto restore = [&] { copy.restore(d); };
        const std::string warm_start = systemTrap(TRAP_WARM_START, "");
        warm = bestOfWithSetup(3, restore, [&] { EA::update(d, w.sw, warm_start); });
        const std::string card_down = systemTrap(TRAP_CARD_DOWN, w.fc_card);
        card = bestOfWithSetup(3, restore, [&] { EA::update(d, w.sw, card_down); });
        restore();
        walk = qornbench::bestSeconds(5, [&] { benchmark::DoNotOptimize(plainWalk(d)); });
    }
    const size_t ports = qorntest::TopoFixture::portCount(*wp->d);
    std::printf("\nSwitch system traps, model of 50 x 288 switch ports and 100 servers (%zu ports, "
                "%zu-byte database):\n", ports, db_bytes);
    std::printf("  link-down event with its rewrite  %10.1f us  %8.1f events/s\n", storm * 1e6,
                1.0 / storm);
    std::printf("  writeTopoDB alone                 %10.1f us  event / rewrite %6.2f x\n",
                rewrite * 1e6, storm / rewrite);
    std::printf("  raw write, same bytes and syncs   %10.1f us  rewrite / raw   %6.2f x\n",
                raw * 1e6, rewrite / raw);
    std::printf("  warm start of the master switch   %10.1f us  / plain walk    %6.2f x\n",
                warm * 1e6, warm / walk);
    std::printf("  card down of a 24-port node       %10.1f us  / plain walk    %6.2f x\n",
                card * 1e6, card / walk);
    std::printf("  plain walk over every port        %10.1f us\n", walk * 1e6);
}

// Rewrites of the database, counted at the rename that puts each in place.
int& renames()
{
    static int n = 0;
    return n;
}
int countingRename(const char* from, const char* to)
{
    ++renames();
    return ::rename(from, to);
}

// Environment and subnet-manager events on the same model: the rewrites
// and REFRESH_TOPO notices one event makes, and its time beside one
// writeTopoDB.
void reportEnvSmTraps()
{
    struct Row {
        const char* what;
        std::string event;
        int rewrites = 0, notices = 0;
        double seconds = 0;
    };
    std::vector<Row> rows;
    double rewrite = 0;
    {
        qorntest::QuietStdout quiet;
        TrapWorld& w = trapWorld();
        Qorntopod& d = *w.d;
        const ModelCopy copy(d);
        // The master switch gets a second record of supply 2 and masters
        // four subnets.
        auto restore = [&] {
            copy.restore(d);
            ModelGuard g(d.devs_map_mutex);
            EnvInfo e;
            e.env_type = ENV_TYPE_POWER;
            e.env_id = 2;
            e.env_status = ENV_STATUS_NORMAL;
            d.topo_devices.at(w.box).box_environment.push_back(e);
            for (int32_t index = 1; index <= 4; ++index) {
                SmSubnet& s = d.sm_subnets[index];
                s.subnet_index = index;
                s.master_loc_code = w.box;
                s.master_node_guid = d.topo_devices.at(w.box).box_nodes.begin()->first;
            }
        };
        rows.push_back({"fan down with its partner (2 records)",
                        systemTrap(TRAP_FAN_DOWN, "-E1")});
        rows.push_back({"power down, 2 records", systemTrap(TRAP_POWER_SUPPLY_DOWN, "-E2")});
        rows.push_back({"SM_TERMINATED, master of 4 subnets",
                        systemTrap(TRAP_TS_EVENTS_SM_TERMINATED, "")});
        rows.push_back({"SM_NODE_ADDED, a new node",
                        B().num(K::EVENTTYPE, IBSM).num(K::TRAPNAME, TRAP_TS_EVENTS_SM_NODE_ADDED)
                            .text(K::NODEGUID, "02:00:1A:00:00:FF:00:01").bytes()});
        TopoModelTestAccess::setRename(d, countingRename);
        for (Row& r : rows) {
            restore();
            renames() = 0;
            EA::update(d, w.sw, r.event);
            r.rewrites = renames();
            r.notices = EA::out(d).refreshes;
            r.seconds = bestOfWithSetup(3, restore, [&] { EA::update(d, w.sw, r.event); });
        }
        restore();
        rewrite = qornbench::bestSeconds(3, [&] { d.writeTopoDB(TopoModel::TABLE_CHASSIS); });
        TopoModelTestAccess::setRename(d, ::rename);
    }
    std::printf("\nEnvironment and subnet-manager events, same model (one writeTopoDB %.1f us):\n",
                rewrite * 1e6);
    for (const Row& r : rows)
        std::printf("  %-40s %d rewrites %d notices %10.1f us  / writeTopoDB %6.2f x\n", r.what,
                    r.rewrites, r.notices, r.seconds * 1e6, r.seconds / rewrite);
}


// ---- Link-down storm at 128 switches -------------------------------------------------

// 128 switches of 36 ports and 200 servers of 4 HCAs, linked; the device of
// the first switch and the location codes of every linked switch port.
struct StormWorld {
    std::unique_ptr<Qorntopod> d;
    int sw = 0;
    std::vector<std::string> ports;
};

StormWorld& stormWorld()
{
    static StormWorld w;
    if (w.d)
        return w;
    w.d.reset(new Qorntopod());
    QorntopodTestAccess::nameQueues(*w.d);
    qorntest::TopoGenParams p;
    p.seed = 11;
    p.switches = 128;
    p.ports_per_switch = 36;
    p.servers = 200;
    p.hcas_per_server = 4;
    p.lpars_per_hca = 1;
    p.cabled_slots = 2;
    qorntest::TopoFixture::generate(*w.d, p);
    for (auto& e : w.d->dev_list)
        e.second.explored();
    w.d->updateSubnetAndNeighbor();
    w.sw = w.d->topo_devices.begin()->second.dev_id;
    for (const auto& b : w.d->topo_devices)
        if (b.second.box_type == "SW")
            for (const auto& n : b.second.box_nodes)
                for (const auto& pt : n.second.ports)
                    if (!pt.second.nbr_location_code.empty())
                        w.ports.push_back(pt.second.port_location_code);
    return w;
}

NmMsg stormEvent(const StormWorld& w, int k)
{
    const std::string payload = B().num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, TRAP_LINK_DOWN)
                                    .text(K::LOCCODE, w.ports[static_cast<size_t>(k) % w.ports.size()])
                                    .num(K::EVENTID, 0xCB10F002u);
    const qorntest::HubFrame f = qorntest::HubFrame::make(DEV_ASYNC, ASYNC, k + 1, w.sw, 0, REPLY, payload);
    NmMsg m;
    m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
    m.addPayload(payload);
    return m;
}

int inSize(Qorntopod& d) { return QorntopodTestAccess::size(d, d.in_nm_queue); }

// The in worker's passes until the queue is empty and `until` says so.
void drain(Qorntopod& d, const std::function<bool()>& until)
{
    for (;;) {
        if (inSize(d) > 0)
            QorntopodTestAccess::inPass(d);
        else if (until())
            return;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

struct StormRun {
    double seconds = 0;
    int rewrites = 0;
    int refreshes = 0;
    int lost = 0; // events still queued, or refreshes not matching rewrites
};

// Events queued by a feeder thread at `rate` per second (0: all at once)
// while the in worker drains them.
StormRun stormRun(StormWorld& w, int events, double rate, bool batch)
{
    Qorntopod& d = *w.d;
    d.batch_queued_events = batch;
    clearOut(d);
    renames() = 0;
    TopoModelTestAccess::setRename(d, countingRename);
    std::vector<NmMsg> msgs;
    for (int k = 0; k < events; ++k)
        msgs.push_back(stormEvent(w, k));
    std::atomic<bool> fed{false};
    StormRun r;
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder;
    if (rate <= 0) {
        for (const NmMsg& m : msgs)
            QorntopodTestAccess::add(d, d.in_nm_queue, m);
        fed = true;
    } else {
        feeder = std::thread([&] {
            for (int k = 0; k < events; ++k) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(k / rate));
                QorntopodTestAccess::add(d, d.in_nm_queue, msgs[static_cast<size_t>(k)]);
            }
            fed = true;
        });
    }
    drain(d, [&] { return fed.load(); });
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (feeder.joinable())
        feeder.join();
    r.rewrites = renames();
    r.refreshes = EA::out(d).refreshes;
    r.lost = inSize(d) + (r.refreshes != r.rewrites ? 1 : 0);
    TopoModelTestAccess::setRename(d, ::rename);
    clearOut(d);
    d.batch_queued_events = true;
    return r;
}

// Link-down storms on the 128-switch fabric, min / median of 3 runs each:
// events one at a time (each with its rewrite) beside a raw rewrite of the
// same bytes; events fed at 250 and 500 per second; 2,000 events queued in
// one go, with the queued run sharing one rewrite and with a rewrite per
// event (that one on 200 events, its drain of 2,000 scaled).
void reportStorm128()
{
    StormWorld* wp = nullptr;
    std::vector<double> single, raw;
    struct Row {
        const char* what;
        int events;
        double rate;
        bool batch;
        std::vector<StormRun> runs;
    };
    std::vector<Row> rows = {{"fed at 250/s, queued runs batched", 1000, 250, true, {}},
                             {"fed at 500/s, queued runs batched", 2000, 500, true, {}},
                             {"fed at 250/s, a rewrite per event", 500, 250, false, {}},
                             {"2,000 in one second, batched", 2000, 2000, true, {}},
                             {"2,000 at once, queued runs batched", 2000, 0, true, {}},
                             {"200 at once, a rewrite per event", 200, 0, false, {}}};
    size_t db_bytes = 0;
    {
        qorntest::QuietStdout quiet;
        wp = &stormWorld();
        StormWorld& w = *wp;
        for (int k = 0; k < 3; ++k) {
            StormRun one = stormRun(w, 50, 0, false);
            single.push_back(one.seconds / 50);
            const std::string bytes = qorntest::readFile(ufraPath(TopoModel::TOPO_DB_FILE));
            db_bytes = bytes.size();
            raw.push_back(qornbench::bestSeconds(1, [&] {
                              for (int i = 0; i < 50; ++i)
                                  rawWrite(bytes);
                          }) / 50);
        }
        for (Row& row : rows)
            for (int k = 0; k < 3; ++k)
                row.runs.push_back(stormRun(w, row.events, row.rate, row.batch));
    }
    auto minmed = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v[v.size() / 2]);
    };
    const auto one = minmed(single);
    const auto base = minmed(raw);
    std::printf("\nLink-down storm, 128 switches of 36 ports and 200 servers of 4 HCAs (%zu ports, "
                "%zu-byte database), min / median of 3:\n",
                qorntest::TopoFixture::portCount(*wp->d), db_bytes);
    std::printf("  one event with its rewrite   %8.2f / %8.2f ms  %7.1f events/s; raw rewrite of the "
                "same bytes %6.2f ms (%6.1f /s); event / raw %5.2f x\n",
                one.first * 1e3, one.second * 1e3, 1.0 / one.first, base.first * 1e3,
                1.0 / base.first, one.first / base.first);
    for (const Row& row : rows) {
        std::vector<double> rate, secs;
        int lost = 0, rewrites = 0;
        for (const StormRun& r : row.runs) {
            rate.push_back(row.events / r.seconds);
            secs.push_back(r.seconds);
            lost += r.lost;
            rewrites = r.rewrites;
        }
        const auto rt = minmed(rate);
        const auto sc = minmed(secs);
        std::printf("  %-36s %5d events: %7.1f / %7.1f events/s, done after %6.2f / %6.2f s, %4d "
                    "rewrites, %d lost; / raw-rewrite rate %5.2f x\n",
                    row.what, row.events, rt.first, rt.second, sc.first, sc.second, rewrites, lost,
                    rt.first * base.first);
    }
    const Row& per_event = rows.back();
    std::vector<double> scaled;
    for (const StormRun& r : per_event.runs)
        scaled.push_back(r.seconds * 2000.0 / per_event.events);
    const auto sd = minmed(scaled);
    std::printf("  2,000 at once with a rewrite per event (scaled from 200): done after %6.2f / "
                "%6.2f s\n",
                sd.first, sd.second);
    std::printf("  targets: >= 250 events/s sustained; 2,000 in one second drained in <= 10 s, none "
                "lost\n");
}

// N link-up events queued at once: the in worker pauses 5 s before each
// EXPLORE while it holds the model lock. Run under the scaled clock, the
// time to the last EXPLORE is scaled back to real seconds.
void reportLinkUpDrain()
{
    const int events = 288;
    const double factor = 1000.0;
    TrapWorld& w = trapWorld();
    Qorntopod& d = *w.d;
    clearOut(d);
    const std::string up = B().num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, TRAP_LINK_UP)
                               .num(K::INDEX, 3).num(K::CARDNUM, 24);
    for (int i = 0; i < events; ++i) {
        const qorntest::HubFrame f =
            qorntest::HubFrame::make(DEV_ASYNC, ASYNC, w.sw * 1000 + i, w.sw, 0, REPLY, up);
        NmMsg m;
        m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
        m.addPayload(up);
        QorntopodTestAccess::add(d, d.in_nm_queue, m);
    }
    double elapsed = 0;
    int explores = 0;
    {
        qorntest::QuietStdout quiet;
        qorntest::ScopedScaledClock clock(factor);
        const auto start = std::chrono::steady_clock::now();
        QorntopodTestAccess::inPass(d);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& e : EA::out(d).explores)
            explores += e.second;
    }
    const double per_event = elapsed * factor / events;
    std::printf("\nLink-up drain: %d queued link-up events, %d EXPLOREs queued, scaled clock x%.0f:\n",
                events, explores, factor);
    std::printf("  %.3f s measured; %.3f real s per event (5 s pause each); the last EXPLORE "
                "after %.0f real s (%.1f min), the model lock held throughout\n",
                elapsed, per_event, per_event * events, per_event * events / 60.0);
    clearOut(d);
}

// The event table of n records, one a line, under ids 0xCB000000 upward.
std::string eventTable(int n)
{
    std::string t = "# generated\n";
    char line[200];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line,
                      "0xCB%06X SW TOPO 01 EVENT_%d Event%d 0 0 0 0 0 TRUE TRUE "
                      "\"SWITCH_CHASSIS SWITCH_PLANAR\" NA_EP TRUE TRUE FALSE FALSE\n",
                      i, i, i);
        t += line;
    }
    return t;
}

const int TABLE_RECORDS = 10000;
const char* const TABLE_HIT = "0xCB001388";
const char* const TABLE_MISS = "0xCBFFFFFF";

std::string& tablePath()
{
    static std::string path;
    return path;
}

// A daemon object whose table is loaded.
Qorntopod& tableDaemon()
{
    static std::unique_ptr<Qorntopod> d;
    if (!d) {
        d.reset(new Qorntopod());
        d->loadElaEvent(tablePath());
    }
    return *d;
}

void BM_TableLoad(benchmark::State& st)
{
    for (auto _ : st) {
        Qorntopod d;
        benchmark::DoNotOptimize(d.loadElaEvent(tablePath()));
    }
}

void BM_GetElaEvent(benchmark::State& st, const char* id)
{
    Qorntopod& d = tableDaemon();
    for (auto _ : st)
        benchmark::DoNotOptimize(d.getElaEvent(id));
}

// The baseline: the same map, one find and a copy of what it finds.
std::vector<std::string> findAndCopy(const ElaEventMap& table, const std::string& id)
{
    auto it = table.find(id);
    return it == table.end() ? std::vector<std::string>() : it->second;
}

void BM_MapFindCopy(benchmark::State& st, const char* id)
{
    const ElaEventMap& table = tableDaemon().elaEvents();
    const std::string key = id;
    for (auto _ : st)
        benchmark::DoNotOptimize(findAndCopy(table, key));
}

// A model of n boxes numbered once, one in ten with a frame of its own.
TopoModel& frameModel(int n)
{
    static std::map<int, std::unique_ptr<Qorntopod>> all;
    std::unique_ptr<Qorntopod>& d = all[n];
    if (!d) {
        d.reset(new Qorntopod());
        char loc[32];
        for (int i = 0; i < n; ++i) {
            std::snprintf(loc, sizeof loc, "U6193.120.%07d", i);
            TopoDevice b;
            b.box_loc_code = loc;
            b.box_frame = i % 10 == 0 ? static_cast<uint16_t>(i / 10 + 1) : 0;
            d->topo_devices[loc] = b;
        }
        d->assignElaFrame();
    }
    return *d;
}

void BM_AssignElaFrame(benchmark::State& st)
{
    TopoModel& m = frameModel(static_cast<int>(st.range(0)));
    for (auto _ : st)
        m.assignElaFrame();
}

unsigned long walk(const TopoModel& m)
{
    unsigned long sum = 0;
    for (const auto& b : m.topo_devices)
        sum += b.second.ela_frame;
    return sum;
}

void BM_TopoDevicesWalk(benchmark::State& st)
{
    const TopoModel& m = frameModel(static_cast<int>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(walk(m));
}

// The call-out model: 50 switches of 288 ports and one server of 32
// adapters, the second port of each (a logical switch of its own) cabled
// to a switch port too, so the server has 64 link partners.
struct FruWorld {
    std::unique_ptr<TopoModel> m;
    std::string cec;
    std::string port; // a server port with a known neighbour
};

FruWorld& fruWorld()
{
    static FruWorld w;
    if (w.m)
        return w;
    w.m.reset(new TopoModel(nullptr));
    qorntest::TopoGenParams p;
    p.seed = 7;
    p.switches = 50;
    p.ports_per_switch = 288;
    p.servers = 1;
    p.hcas_per_server = 32;
    p.lpars_per_hca = 1;
    qorntest::TopoFixture::generate(*w.m, p);
    w.cec = "U1234.AB1.0000001";
    TopoDevice& cec = w.m->topo_devices.at(w.cec);
    std::vector<NodeTopo> second;
    for (const auto& n : cec.box_nodes) {
        if (n.second.node_type != LSW)
            continue;
        // The second port: its own logical switch, cabled to a port of the
        // switch the first one's neighbour sits in, further along.
        const PortTopo& first = n.second.ports.at(1);
        NodeTopo sw = n.second;
        sw.node_guid = n.first.substr(0, n.first.size() - 2) + "81";
        sw.ports.clear();
        PortTopo ext = first;
        ext.node_guid = sw.node_guid;
        ext.port_location_code = n.second.location_code + "-T2";
        const size_t t = first.nbr_location_code.rfind("-T");
        ext.nbr_port_index = static_cast<uint16_t>(first.nbr_port_index + 6);
        ext.nbr_location_code =
            first.nbr_location_code.substr(0, t) + "-T" + std::to_string(ext.nbr_port_index);
        sw.ports[1] = ext;
        second.push_back(sw);
    }
    for (const NodeTopo& sw : second)
        cec.box_nodes[sw.node_guid] = sw;
    w.port = cec.box_nodes.begin()->second.ports.begin()->second.port_location_code;
    for (const auto& n : cec.box_nodes)
        if (n.second.node_type == LSW)
            w.port = n.second.ports.at(1).port_location_code;
    return w;
}

// The baseline of the neighbour list: one walk of the server box's ports.
size_t portWalk(const TopoDevice& box)
{
    size_t n = 0;
    for (const auto& nd : box.box_nodes)
        for (const auto& p : nd.second.ports)
            n += p.second.nbr_location_code.size();
    return n;
}

void BM_FruList(benchmark::State& st, const char* code_kind, const char* tmpl)
{
    FruWorld& w = fruWorld();
    const std::string code = std::string(code_kind) == "port" ? w.port : w.cec;
    qorntest::QuietStdout quiet;
    for (auto _ : st)
        benchmark::DoNotOptimize(w.m->buildFruList(code, tmpl));
}

void BM_ServerPortWalk(benchmark::State& st)
{
    FruWorld& w = fruWorld();
    const TopoDevice& cec = w.m->topo_devices.at(w.cec);
    for (auto _ : st)
        benchmark::DoNotOptimize(portWalk(cec));
}

void BM_FruTopoDevicesFind(benchmark::State& st)
{
    FruWorld& w = fruWorld();
    for (auto _ : st)
        benchmark::DoNotOptimize(w.m->topo_devices.find(w.cec));
}

const char* const ABOUT =
    "The device-event reader per reading step for a 76-byte link-down event and a 4 KiB\n"
    "server event, beside one tokenizer pass; whole events; buildLocCode with a node GUID\n"
    "on models of about 1k and 10k ports beside one box find; a server's port-state\n"
    "change in a model of 50 x 288 switch ports, by part, beside writeTopoDB alone; switch\n"
    "system traps on 50 x 288 switch ports and 100 servers: link-down storm beside the rewrite\n"
    "and a raw write, warm start and card down beside a plain walk, link-up drain of 288 events;\n"
    "rewrites and notices of a fan and a power down, SM_TERMINATED and SM_NODE_ADDED, with\n"
    "their time beside one writeTopoDB;\n"
    "link-down storms on 128 switches of 36 ports and 200 servers of 4 HCAs: one event with its\n"
    "rewrite beside a raw rewrite, events fed at 250 and 500 per second, 2,000 queued at once,\n"
    "each with queued runs sharing one rewrite and with a rewrite per event;\n"
    "the load of a 10,000-record event table and getElaEvent hits and misses beside a map find\n"
    "and copy; assignElaFrame on 1,000 and 10,000 boxes beside one walk of the boxes;\n"
    "buildFruList with CEC_NEIGHBORS on a server of 64 linked ports beside one walk of its\n"
    "ports, and with OTHER_CHASSIS OTHER_PORT beside one box find (50 x 288 switch ports).\n";

} // namespace

int main(int argc, char** argv)
{
    qornbench::ScratchDir dir;
    const int rc = qornbench::initBenchmark(&argc, argv, "topo_events_bench", ABOUT, dir,
                                            "/tmp/qorn-topo-events-bench-XXXXXX");
    if (rc >= 0)
        return rc;
    std::filesystem::create_directories(dir.path() + "/var/ufra/qorn");
    std::filesystem::create_directories(dir.path() + "/opt/ufra/data/qorn");
    setenv("UFRA_ROOT", dir.path().c_str(), 1);

    const std::string link = linkDown();
    const std::string server = serverEvent();
    benchmark::RegisterBenchmark("TokenPass/link_down_76B", BM_TokenPass, link);
    benchmark::RegisterBenchmark("Reader/link_down_76B", BM_Reader, link);
    benchmark::RegisterBenchmark("TokenPass/server_4KiB", BM_TokenPass, server);
    benchmark::RegisterBenchmark("Reader/server_4KiB", BM_Reader, server);
    benchmark::RegisterBenchmark("UpdateDbWithAsync/link_down_76B", BM_Update, link);
    benchmark::RegisterBenchmark("UpdateDbWithAsync/server_4KiB", BM_Update, server);
    benchmark::RegisterBenchmark("BuildLocCode/node_guid", BM_BuildLocCode)
        ->Arg(1008)->Arg(10008)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TopoDevicesFind", BM_TopoDevicesFind)
        ->Arg(1008)->Arg(10008)->Unit(benchmark::kMicrosecond);
    tablePath() = dir.path() + "/opt/ufra/data/qorn/ElaTopoEvents";
    {
        std::FILE* f = std::fopen(tablePath().c_str(), "w");
        const std::string t = eventTable(TABLE_RECORDS);
        if (f == nullptr || std::fwrite(t.data(), 1, t.size(), f) != t.size()) {
            std::fprintf(stderr, "topo_events_bench: cannot write %s\n", tablePath().c_str());
            return 1;
        }
        std::fclose(f);
    }
    benchmark::RegisterBenchmark("EventTable/load_10000", BM_TableLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EventTable/getElaEvent_hit", BM_GetElaEvent, TABLE_HIT);
    benchmark::RegisterBenchmark("EventTable/getElaEvent_miss", BM_GetElaEvent, TABLE_MISS);
    benchmark::RegisterBenchmark("EventTable/map_find_copy_hit", BM_MapFindCopy, TABLE_HIT);
    benchmark::RegisterBenchmark("EventTable/map_find_copy_miss", BM_MapFindCopy, TABLE_MISS);
    benchmark::RegisterBenchmark("AssignElaFrame", BM_AssignElaFrame)
        ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("TopoDevicesWalk", BM_TopoDevicesWalk)
        ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FruList/CEC_NEIGHBORS_64", BM_FruList, "cec", "CEC_NEIGHBORS")
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FruList/server_port_walk", BM_ServerPortWalk)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FruList/OTHER_CHASSIS_OTHER_PORT", BM_FruList, "port",
                                 "OTHER_CHASSIS OTHER_PORT")
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FruList/topo_devices_find", BM_FruTopoDevicesFind);
    benchmark::RunSpecifiedBenchmarks();

    // The reader against its baseline, best of 5 runs of 2000 reads each.
    Qorntopod& d = *world(36).d;
    std::printf("\nReader per payload against one tokenizer pass (%zu and %zu bytes):\n",
                link.size(), server.size());
    const struct {
        const char* what;
        const std::string* p;
    } rows[] = {{"link-down event, 76 bytes", &link}, {"server event, 4 KiB", &server}};
    for (const auto& r : rows) {
        const double base = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 2000; ++i)
                benchmark::DoNotOptimize(tokens(*r.p));
        });
        const double t = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 2000; ++i)
                benchmark::DoNotOptimize(EA::read(d, *r.p).event_type);
        });
        std::printf("  %-30s %8.1f ns/step  %8.1f ns/step baseline  %6.2f x\n", r.what,
                    t * 1e9 / (2000.0 * tokens(*r.p)), base * 1e9 / (2000.0 * tokens(*r.p)),
                    t / base);
    }

    // The port-state change by part, best of 3 runs of 5 each, with the
    // model's debug lines going where the daemon's go (/dev/null).
    const int n = 5;
    auto per = [&](const std::function<void()>& f) {
        return qornbench::bestSeconds(3, [&] {
                   for (int i = 0; i < n; ++i)
                       f();
               }) * 1e6 / n;
    };
    double total = 0, links = 0, write = 0, whole = 0, total_whole = 0;
    ServerWorld* swp = nullptr;
    {
        qorntest::QuietStdout quiet;
        swp = &serverWorld();
        ServerWorld& sw = *swp;
        total = per([&] { EA::update(*sw.d, sw.cec_id, sw.event); });
        // The event's pass: over the server's box, the index kept.
        links = per([&] {
            sw.d->linksChanged(sw.box);
            sw.d->updateSubnetAndNeighbor(sw.box);
        });
        whole = per([&] { sw.d->updateSubnetAndNeighbor(); });
        write = per([&] { sw.d->writeTopoDB(""); });
        // As before: the pass over the whole model, an index for every pass.
        sw.d->scoped_neighbour_pass = false;
        sw.d->keep_link_index = false;
        total_whole = per([&] { EA::update(*sw.d, sw.cec_id, sw.event); });
        sw.d->scoped_neighbour_pass = true;
        sw.d->keep_link_index = true;
    }
    const ServerWorld& sw = *swp;
    const double rest = total > links + write ? total - links - write : 0.0;
    std::printf("\nPORT_STATE_CHANGE of 8 HCAs x 4 LPARs, model of 50 x 288 switch ports "
                "(%zu-byte event):\n", sw.event.size());
    std::printf("  node replacement (the rest)    %10.1f us\n", rest);
    std::printf("  neighbour pass over the box    %10.1f us  (over the whole model %10.1f us)\n", links,
                whole);
    std::printf("  writeTopoDB                    %10.1f us\n", write);
    std::printf("  total                          %10.1f us  (with the whole-model pass, as before "
                "%10.1f us)\n",
                total, total_whole);
    std::printf("  baseline: writeTopoDB alone    %10.1f us  ratio %6.2f x\n", write,
                total / write);

    // The event table's lookups against a plain find and copy, best of 5
    // runs of 20000 each; the frame pass against one walk, best of 5 runs of
    // 20 each.
    std::printf("\nEvent table of %d records: getElaEvent against std::map::find and a copy of "
                "19 texts:\n", TABLE_RECORDS);
    Qorntopod& td = tableDaemon();
    const struct {
        const char* what;
        const char* id;
    } lookups[] = {{"hit", TABLE_HIT}, {"miss", TABLE_MISS}};
    for (const auto& l : lookups) {
        const std::string key = l.id;
        const double base = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 20000; ++i)
                benchmark::DoNotOptimize(findAndCopy(td.elaEvents(), key));
        });
        const double t = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 20000; ++i)
                benchmark::DoNotOptimize(td.getElaEvent(key));
        });
        std::printf("  %-6s %10.1f ns  %10.1f ns baseline  %8.2f x\n", l.what, t * 1e9 / 20000,
                    base * 1e9 / 20000, t / base);
    }
    std::printf("\nassignElaFrame against one walk of topo_devices:\n");
    for (int boxes : {1000, 10000}) {
        TopoModel& fm = frameModel(boxes);
        const double base = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 20; ++i)
                benchmark::DoNotOptimize(walk(fm));
        });
        const double t = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 20; ++i)
                fm.assignElaFrame();
        });
        std::printf("  %6d boxes %10.1f us  %10.1f us baseline  %8.2f x\n", boxes, t * 1e6 / 20,
                    base * 1e6 / 20, t / base);
    }
    reportSystemTraps();
    reportEnvSmTraps();
    reportLinkUpDrain();
    reportStorm128();

    // The call-out lists against their baselines, best of 5 runs.
    FruWorld& fw = fruWorld();
    const TopoDevice& cec = fw.m->topo_devices.at(fw.cec);
    std::string nbrs, far;
    double list_t = 0, other_t = 0;
    {
        qorntest::QuietStdout quiet;
        nbrs = fw.m->buildFruList(fw.cec, "CEC_NEIGHBORS");
        far = fw.m->buildFruList(fw.port, "OTHER_CHASSIS OTHER_PORT");
        list_t = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 200; ++i)
                benchmark::DoNotOptimize(fw.m->buildFruList(fw.cec, "CEC_NEIGHBORS"));
        }) / 200;
        other_t = qornbench::bestSeconds(5, [&] {
            for (int i = 0; i < 200; ++i)
                benchmark::DoNotOptimize(fw.m->buildFruList(fw.port, "OTHER_CHASSIS OTHER_PORT"));
        }) / 200;
    }
    size_t entries = nbrs.empty() ? 0 : 1;
    for (size_t at = nbrs.find("),("); at != std::string::npos; at = nbrs.find("),(", at + 3))
        ++entries;
    const double walk_t = qornbench::bestSeconds(5, [&] {
        for (int i = 0; i < 20000; ++i)
            benchmark::DoNotOptimize(portWalk(cec));
    }) / 20000;
    const double find_t = qornbench::bestSeconds(5, [&] {
        for (int i = 0; i < 200000; ++i)
            benchmark::DoNotOptimize(fw.m->topo_devices.find(fw.cec));
    }) / 200000;
    std::printf("\nbuildFruList, server of %zu linked ports in a model of 50 x 288 switch ports:\n",
                entries);
    std::printf("  CEC_NEIGHBORS            %10.1f us  %10.3f us baseline (port walk)  %8.1f x\n",
                list_t * 1e6, walk_t * 1e6, list_t / walk_t);
    std::printf("  OTHER_CHASSIS OTHER_PORT %10.1f us  %10.3f us baseline (box find)   %8.1f x\n",
                other_t * 1e6, find_t * 1e6, other_t / find_t);
    if (entries != 64 || far.empty())
        std::printf("  unexpected lists: %zu neighbours, far end [%s]\n", entries, far.c_str());
    benchmark::Shutdown();
    return 0;
}
