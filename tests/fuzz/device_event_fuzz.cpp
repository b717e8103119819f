// The device-event reader meets whatever a switch or server sends: whatever
// the bytes, an event ends with result 0, stays inside its payload, makes no
// box of its own and queues nothing but explorations and refresh notices
// (a server event may empty or replace the nodes of the sender's box); the
// location-code builder and the box lookups take the same bytes as codes.

#include "TopoFuzz.h"

#include "Clock.h"
#include "Qorntopod.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using topofuzz::check;

namespace {

const int SWITCH = 10005;
const std::string BOX = "U6193.120.AB12C1";
const std::string GUID = "02:00:1A:00:00:0A:00:01";

std::string scratch_dir;
Qorntopod* topod = nullptr;

// A link-up trap pauses 5 s before its exploration: here every pause passes
// at once, so such inputs cost no more than others.
class InstantClock : public ufra::Clock {
public:
    timeval now() override
    {
        timeval t{};
        gettimeofday(&t, nullptr);
        return t;
    }
    void sleepFor(std::chrono::microseconds) override {}
};
InstantClock instant_clock;

void removeScratch()
{
    delete topod;
    topod = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir, ec);
}

// A switch with one node, explored; a server listed but not explored.
void resetModel(Qorntopod& d)
{
    d.dev_list.clear();
    d.topo_devices.clear();
    d.node_location.clear();
    d.out_nm_queue.clearQueue(d.nm_trace, "FUZZ");
    NmDevice sw("FUZZ", nullptr, SWITCH, 3, DEV_IB_SW, 0);
    sw.setLocationCode(BOX);
    d.dev_list.emplace(SWITCH, sw);
    NmDevice cec("FUZZ", nullptr, 10000, 4, DEV_CEC_TESK, 0);
    cec.setLocationCode("U1234.AB1.0000001");
    d.dev_list.emplace(10000, cec);
    TopoDevice box;
    box.box_loc_code = BOX;
    box.box_type = "SW";
    box.box_model = "120";
    NodeTopo n;
    n.node_guid = GUID;
    n.location_code = BOX + "-P1-C2";
    box.box_nodes[GUID] = n;
    d.topo_devices[BOX] = box;
}

// At most an EXPLORE and a REFRESH_TOPO per event, nothing else.
bool onlyExploresAndRefreshes(Qorntopod& d, int events)
{
    NmMsg m;
    int i = 0;
    for (; d.out_nm_queue.getQueue(m, i, d.nm_trace, "FUZZ") == 0; ++i) {
        const bool explore = m.getCommand() == APPL_QUERY && m.getSubCommand() == EXPLORE;
        const bool refresh = m.getCommand() == NM_ASYNC && m.getSubCommand() == REFRESH_TOPO &&
                             m.getPayloadBytes() == 0;
        if (!explore && !refresh)
            return false;
    }
    return i <= 2 * events;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    topofuzz::quietStdout();
    ufra::setClock(&instant_clock);
    char tmpl[] = "/tmp/qorn-event-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    scratch_dir = tmpl;
    std::filesystem::create_directories(scratch_dir + "/var/ufra/qorn");
    setenv("UFRA_ROOT", scratch_dir.c_str(), 1);
    topod = new Qorntopod();
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string p(reinterpret_cast<const char*>(data), size);
    Qorntopod& d = *topod;
    ModelGuard g(d.devs_map_mutex);
    resetModel(d);

    check(d.updateDbWithAsync(SWITCH, p) == 0);
    check(d.updateDbWithAsync(-1, p) == 0);
    check(d.topo_devices.size() == 1 && d.topo_devices.count(BOX) == 1);
    check(onlyExploresAndRefreshes(d, 2));

    // The same bytes as what an event names.
    const int slot = size > 0 ? static_cast<int8_t>(data[0]) : -1;
    const int port = size > 1 ? static_cast<int8_t>(data[1]) : -1;
    const std::string code = d.buildLocCode(p, SWITCH, slot, port, "");
    check(d.buildLocCode("", SWITCH, slot, port, p).size() <= BOX.size() + 30);
    check(d.buildLocCode(p, 424242, slot, port, GUID).size() <= p.size());
    d.getBoxModel(p);
    d.getBoxType(code);
    return 0;
}
