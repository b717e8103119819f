// The serviceable-event assembly takes a device event as the switch or
// server sent it: whatever its LOCCODE, IP, GUID, card, port and event ids,
// it must stay inside the payload, write at most its two entries, each one
// whole line of the event log that reads back field by field, and hand the
// switch log snapshot nothing but a dotted address.
//
// Input: the event payload. The model is a sending switch (a "120" with a
// card FRU and a port wired to a "270"), the far switch and a server; the
// table is the assembly tests' table (tests/fixtures/ela). The seeds are
// device events naming that table's rows, and the device-event seeds.

#include "TopoFixture.h"
#include "TopoFuzz.h"
#include "TopoModel.h"
#include "TorvelLog.h"

#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using topofuzz::check;

namespace {

const std::string SW_BOX = "U6193.120.AB12C1";
const std::string FAR = "U6193.270.AB12C2";
const std::string CEC = "U1234.AB1.0000001";
const int SW_ID = 10003, FAR_ID = 10004, CEC_ID = 10001;
const std::string G_SW = "02:00:1A:00:00:03:00:03";
const std::string G_FAR = "02:00:1A:00:00:04:00:02";
const std::string G_HCA = "02:00:1A:00:00:01:00:08";

std::string scratch_dir;
std::string log_path;

bool dottedQuad(const std::string& ip)
{
    int groups = 0, digits = 0;
    for (char c : ip) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (++digits > 3)
                return false;
        } else if (c == '.' && digits > 0 && groups < 3) {
            ++groups;
            digits = 0;
        } else {
            return false;
        }
    }
    return groups == 3 && digits > 0;
}

// The snapshot script is not run: a dotted address stands for a snapshot
// made, anything else is handed to the daemon's own guard, which refuses it.
class FuzzModel : public TopoModel {
public:
    FuzzModel() : TopoModel(nullptr, "FUZZ") {}
    std::string run_vorpex(std::string switch_ip) override
    {
        if (dottedQuad(switch_ip))
            return "/var/ufra/qorn/snap.tgz";
        check(TopoModel::run_vorpex(switch_ip).empty());
        return std::string();
    }
};

FuzzModel* model = nullptr;

PortTopo port(const std::string& guid, const std::string& node_loc, uint16_t index, const std::string& nbr_guid,
              uint16_t nbr_index, const std::string& nbr_code)
{
    PortTopo p;
    p.node_guid = guid;
    p.port_guid = guid;
    p.index = index;
    p.port_location_code = node_loc + "-T" + std::to_string(index);
    p.node_location_code = node_loc;
    p.port_state = ACTIVE;
    p.port_physical_state = LINKUP;
    p.nbr_node_guid = nbr_guid;
    p.nbr_port_guid = nbr_guid;
    p.nbr_port_index = nbr_index;
    p.nbr_node_type = PSW;
    p.nbr_location_code = nbr_code;
    return p;
}

TopoDevice box(const std::string& code, int id, const std::string& type, const std::string& box_model,
               uint16_t frame)
{
    TopoDevice b;
    b.box_loc_code = code;
    b.dev_id = id;
    b.box_type = type;
    b.box_model = box_model;
    b.box_name = "\"box\"";
    b.exp_state = COMPLETE;
    b.box_state = BOX_POWER_FUNCTIONAL;
    b.ela_frame = frame;
    b.box_cage = 1;
    return b;
}

void buildModel(TopoModel& m)
{
    using qorntest::TopoFixture;
    m.dev_list.emplace(SW_ID, TopoFixture::device(SW_ID, DEV_IB_SW, SW_BOX, "127.0.0.12", "6193-120*AB12C1"));
    m.dev_list.emplace(FAR_ID, TopoFixture::device(FAR_ID, DEV_IB_SW, FAR, "127.0.0.11", "6193-270*AB12C2"));
    m.dev_list.emplace(CEC_ID, TopoFixture::device(CEC_ID, DEV_CEC_TESK, CEC, "", "1234-AB1*0000001"));

    TopoDevice b = box(SW_BOX, SW_ID, "SW", "120", 1);
    b.box_frus[SW_BOX + "-P1-C3"] = TopoFixture::fru(SW_BOX + "-P1-C3", "45Q2103", "YL1000000303", 0x28E1);
    NodeTopo n;
    n.node_guid = G_SW;
    n.node_type = PSW;
    n.location_code = SW_BOX + "-P1-C3";
    n.ports[5] = port(G_SW, n.location_code, 5, G_FAR, 7, FAR + "-P1-C2-T7");
    b.box_nodes[G_SW] = n;
    m.topo_devices[SW_BOX] = b;

    b = box(FAR, FAR_ID, "SW", "270", 2);
    n = NodeTopo();
    n.node_guid = G_FAR;
    n.node_type = PSW;
    n.location_code = FAR + "-P1-C2";
    n.ports[7] = port(G_FAR, n.location_code, 7, G_SW, 5, SW_BOX + "-P1-C3-T5");
    b.box_nodes[G_FAR] = n;
    m.topo_devices[FAR] = b;

    b = box(CEC, CEC_ID, "CEC", "AB1", 5);
    b.box_frus[CEC + "-P1-C8"] = TopoFixture::fru(CEC + "-P1-C8", "12R3458", "YL10AB000308", 0x2B5A);
    n = NodeTopo();
    n.node_guid = G_HCA;
    n.node_type = PHCA;
    n.location_code = CEC + "-P1-C8";
    b.box_nodes[G_HCA] = n;
    m.topo_devices[CEC] = b;
}

void removeScratch()
{
    delete model;
    model = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    topofuzz::quietStdout();
    char tmpl[] = "/tmp/qorn-async-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    scratch_dir = tmpl;
    setenv("UFRA_ROOT", scratch_dir.c_str(), 1);
    std::filesystem::create_directories(scratch_dir + "/var/ufra/qorn");
    log_path = TorvelLog::defaultPath();
    std::filesystem::create_directories(std::filesystem::path(log_path).parent_path());
    model = new FuzzModel();
    buildModel(*model);
    check(model->loadElaEvent(std::string(QORN_FIXTURE_DIR) + "/ela/assembly.ElaTopoEvents"));
    std::atexit(removeScratch);

    // The rig logs: a switch lost is one entry.
    const std::string lost = std::string("EVENTID \x01\xF0\x10\xCB LOCCODE ", 21) + SW_BOX +
                             std::string(" EVENTTYPE \x06\0\0\0", 15);
    model->logAsyncEvent(-1, lost);
    model->settleEntries();
    check(TorvelLog::read(log_path).size() == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string p(reinterpret_cast<const char*>(data), size);
    std::ofstream(log_path, std::ios::trunc).close();
    const size_t devices = model->dev_list.size(), boxes = model->topo_devices.size();
    const int source = size % 2 == 0 ? SW_ID : -1; // from the sending switch, or raised here
    model->logAsyncEvent(source, p);
    // An entry with a snapshot is finished by the entry thread: wait for it.
    model->settleEntries();

    // Nothing of the model is changed by logging.
    check(model->dev_list.size() == devices && model->topo_devices.size() == boxes);
    bool readable = false;
    const std::vector<TorvelRecord> records = TorvelLog::read(log_path, &readable);
    check(readable && records.size() <= 2);
    for (const TorvelRecord& r : records)
        check(r.whole && r.line.find('\n') == std::string::npos);
    return 0;
}
