#ifndef QORNTOPOD_SYSTRAP_UTIL_H
#define QORNTOPOD_SYSTRAP_UTIL_H

// The rig of the switch system-trap tests: a small model of three switch
// boxes whose links cross, two of whose codes differ only by a trailing
// character; a trap handed to the daemon in the test's process, as the in
// worker hands it (model lock held, the fake clock in force), with what it
// traced, queued, wrote and printed on standard output.

#include "qorntopod_test_util.h"

#include "FdCapture.h"
#include "PayloadBuilder.h"
#include "QorntopodEventsTestAccess.h"
#include "TopoEquality.h"
#include "TopoTestUtil.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace systrap {

using EA = QorntopodEventsTestAccess;

// The switch that sends the traps, a box whose code begins with its code,
// and a third switch linked to both.
const std::string SW1 = "U6193.120.000001";
const std::string SW10 = "U6193.120.0000010";
const std::string SW2 = "U6193.120.000002";
const int DEV1 = 10001;
const int DEV2 = 10002;
const int DEV10 = 10010;
const int STRANGER = 19999; // a sender the device list does not hold

const std::string G1A = "02:00:1A:00:00:01:00:01"; // SW1-P1-C1, ports 1-3
const std::string G1B = "02:00:1A:00:00:01:00:02"; // SW1-P1-C2, port 1
const std::string G2A = "02:00:1A:00:00:02:00:01"; // SW2-P1-C1, ports 1-4
const std::string G10A = "02:00:1A:00:00:10:00:01"; // SW10-P1-C1, ports 1-2

inline PortTopo port(const std::string& guid, const std::string& code, uint16_t index,
                     const std::string& nbr_code = "", const std::string& nbr_guid = "",
                     uint16_t nbr_index = 0)
{
    PortTopo p;
    p.node_guid = guid;
    p.port_location_code = code;
    p.index = index;
    p.port_guid = guid;
    p.port_state = ACTIVE;
    p.port_physical_state = LINKUP;
    p.subnet_index = 1;
    if (!nbr_code.empty() || !nbr_guid.empty()) {
        p.nbr_location_code = nbr_code;
        p.nbr_node_guid = nbr_guid;
        p.nbr_port_guid = nbr_guid;
        p.nbr_port_index = nbr_index;
        p.nbr_slotid = 1;
        p.nbr_portnum = nbr_index;
        p.nbr_node_type = PSW;
    }
    return p;
}

inline NodeTopo node(const std::string& guid, const std::string& loc)
{
    NodeTopo n;
    n.node_guid = guid;
    n.node_type = PSW;
    n.node_state = FUNCTIONAL;
    n.location_code = loc;
    return n;
}

inline void addPort(NodeTopo& n, const PortTopo& p) { n.ports[p.index] = p; }

inline TopoDevice switchBox(const std::string& code, int dev_id, eSmMode mode)
{
    TopoDevice b;
    b.box_loc_code = code;
    b.dev_id = dev_id;
    b.box_name = "\"sw-" + code.substr(code.size() - 2) + "\"";
    b.box_type = "SW";
    b.box_model = "120";
    b.box_state = BOX_POWER_FUNCTIONAL;
    b.box_sm_mode = mode;
    b.box_sw_cur_version = "4.1.0-17";
    b.box_sw_pre_version = "4.0.2-9";
    b.backplane_sn = "AB12CD";
    b.backplane_fru_num = "45Q2101";
    b.box_num_nodes = 2;
    FruInfo f;
    f.loc_code = code + "-P1-C1";
    f.fru_num = "45Q2100";
    f.fru_sn = "YL1000000301";
    b.box_frus[f.loc_code] = f;
    EnvInfo e;
    e.env_type = ENV_TYPE_FAN;
    e.env_id = 1;
    e.env_status = ENV_STATUS_UP;
    b.box_environment.push_back(e);
    return b;
}

struct Rig {
    topotest::Daemon t;
    qorntest::ScopedFakeClock clock;
    std::string printed; // standard output of the last trap
    size_t mark = 0;     // trace texts before the last trap

    Rig()
    {
        using topotest::device;
        t->dev_list.emplace(DEV1, device(DEV1, DEV_IB_SW, 0x7F00000B, true, SW1));
        t->dev_list.emplace(DEV2, device(DEV2, DEV_IB_SW, 0x7F00000C, true, SW2));
        t->dev_list.emplace(DEV10, device(DEV10, DEV_IB_SW, 0x7F00000D, true, SW10));

        TopoDevice b1 = switchBox(SW1, DEV1, MASTER);
        NodeTopo n = node(G1A, SW1 + "-P1-C1");
        addPort(n, port(G1A, SW1 + "-P1-C1-T1", 1, SW2 + "-P1-C1-T1", G2A, 1));
        addPort(n, port(G1A, SW1 + "-P1-C1-T2", 2, SW10 + "-P1-C1-T1", G10A, 1));
        addPort(n, port(G1A, SW1 + "-P1-C1-T3", 3));
        b1.box_nodes[G1A] = n;
        n = node(G1B, SW1 + "-P1-C2");
        addPort(n, port(G1B, SW1 + "-P1-C2-T1", 1, SW2 + "-P1-C1-T2", G2A, 2));
        b1.box_nodes[G1B] = n;
        t->topo_devices[SW1] = b1;

        TopoDevice b2 = switchBox(SW2, DEV2, STANDBY);
        n = node(G2A, SW2 + "-P1-C1");
        addPort(n, port(G2A, SW2 + "-P1-C1-T1", 1, SW1 + "-P1-C1-T1", G1A, 1));
        addPort(n, port(G2A, SW2 + "-P1-C1-T2", 2, SW1 + "-P1-C2-T1", G1B, 1));
        addPort(n, port(G2A, SW2 + "-P1-C1-T3", 3, SW10 + "-P1-C1-T2", G10A, 2));
        addPort(n, port(G2A, SW2 + "-P1-C1-T4", 4, SW1, G1A, 3)); // the box itself
        b2.box_nodes[G2A] = n;
        t->topo_devices[SW2] = b2;

        TopoDevice b10 = switchBox(SW10, DEV10, STANDBY);
        n = node(G10A, SW10 + "-P1-C1");
        addPort(n, port(G10A, SW10 + "-P1-C1-T1", 1, SW1 + "-P1-C1-T2", G1A, 2));
        addPort(n, port(G10A, SW10 + "-P1-C1-T2", 2, SW2 + "-P1-C1-T3", G2A, 3));
        b10.box_nodes[G10A] = n;
        t->topo_devices[SW10] = b10;

        for (int index : {1, 2, 5}) {
            SmSubnet s;
            s.subnet_index = index;
            s.master_loc_code = index == 1 ? SW2 : SW1;
            s.master_node_guid = index == 1 ? G2A : G1A;
            s.subnet_prefix = "fe80:0000:0000:000" + std::to_string(index);
            t->sm_subnets[index] = s;
            SmDevice d;
            d.node_guid = index == 1 ? G2A : G1A;
            t->subnet_sm_nodes[index][d.node_guid] = d;
        }
    }

    // processSystemTraps as the dispatch calls it, with the built code.
    int trap(int trap_name, int dev_id, const std::string& code)
    {
        return run([&] {
            return t->processSystemTraps(trap_name, dev_id, code, "", -1, 0, "0xCB100000", "", "");
        });
    }
    // A whole device event of dev_id.
    int event(int dev_id, const std::string& payload)
    {
        return run([&] { return t->updateDbWithAsync(dev_id, payload); });
    }

    // The trace texts of the last trap, and of its branch alone (after the
    // location code was built, for an event).
    std::vector<std::string> traces() const
    {
        // The trace file starts with its first line.
        std::vector<std::string> out;
        const std::vector<std::string> all = qorntest::traceTexts(t.trace());
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].compare(0, 22, "Starting NmTrace on DA") != 0)
                out.push_back(all[i]);
        return out;
    }
    std::vector<std::string> branch() const
    {
        std::vector<std::string> all = traces();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].compare(0, 14, "exit with loc-") == 0 ||
                all[i].compare(0, 23, "event already have good") == 0) {
                all.erase(all.begin(), all.begin() + static_cast<long>(i) + 1);
                break;
            }
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == "************************* ASYNC DONE")
                all.resize(i);
        return all;
    }
    std::string missing(const std::vector<std::string>& want) const
    {
        return qorntest::firstMissingInOrder(traces(), want);
    }

    size_t writes() const { return t.count("target table="); }
    EA::OutRecord out() { return EA::out(*t); }
    // The destinations of the queued EXPLOREs, in queue order.
    std::vector<int> explores()
    {
        std::vector<int> ids;
        for (const EA::Queued& q : out().order)
            if (q.kind == EA::Queued::EXPLORE_REQUEST)
                ids.push_back(q.destination);
        return ids;
    }
    std::string db() const { return qorntest::readFile(t.root.at(TopoModel::TOPO_DB_FILE)); }

    TopoDevice& box(const std::string& code) { return t->topo_devices.at(code); }
    PortTopo& portOf(const std::string& code, const std::string& guid, int index)
    {
        return t->topo_devices.at(code).box_nodes.at(guid).ports.at(index);
    }

private:
    template <typename F>
    int run(F f)
    {
        mark = qorntest::traceTexts(t.trace()).size();
        int rc = -1;
        std::fflush(stdout);
        qorntest::FdCapture cap(STDOUT_FILENO);
        {
            ModelGuard g(t->devs_map_mutex);
            rc = f();
        }
        printed = cap.text();
        return rc;
    }
};

// A port's neighbour fields, for comparing resets.
struct Nbr {
    std::string code, guid, port_guid;
    int type, slot, index, portnum;
    bool operator==(const Nbr& o) const
    {
        return code == o.code && guid == o.guid && port_guid == o.port_guid && type == o.type &&
               slot == o.slot && index == o.index && portnum == o.portnum;
    }
};
inline Nbr nbr(const PortTopo& p)
{
    return {p.nbr_location_code, p.nbr_node_guid, p.nbr_port_guid, static_cast<int>(p.nbr_node_type),
            p.nbr_slotid, p.nbr_port_index, p.nbr_portnum};
}
inline std::ostream& operator<<(std::ostream& os, const Nbr& n)
{
    return os << "{" << n.code << " " << n.guid << " " << n.port_guid << " " << n.type << " "
              << n.slot << " " << n.index << " " << n.portnum << "}";
}
const Nbr DASHED{"-", "-", "-", 0, 0, 0, 0};
const Nbr EMPTIED{"", "", "", 0, 0, 0, 0};

} // namespace systrap

#endif
