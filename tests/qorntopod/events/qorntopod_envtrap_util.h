#ifndef QORNTOPOD_ENVTRAP_UTIL_H
#define QORNTOPOD_ENVTRAP_UTIL_H

// The rig of the environment, subnet-manager role and subnet-manager trap
// tests: the system-trap rig with its model replaced by a "270" and a "120"
// switch and one of another model, each with power supplies (two numbered
// 2), fans 0 to 5 and sensors (two numbered 3, in different slots); nodes
// of the "270" on two cards whose first ports share a code and whose second
// ports have none; three subnets (one mastered by the "270", one by the
// "120", one without a master) and two subnet-manager node sets. Events
// are whole device events built with the payload builder.

#include "qorntopod_systrap_util.h"

#include <string>
#include <utility>
#include <vector>

namespace envtrap {

using B = qorntest::PayloadBuilder;
using K = payload::Key;

const std::string S270 = "U6193.270.0000011";
const std::string S120 = "U6193.120.0000021";
const std::string SOTHER = "U6193.130.0000031"; // a switch of neither layout
const std::string SNOBOX = "U6193.120.0000099"; // listed, never explored
const int D270 = 10011;
const int D120 = 10021;
const int DOTHER = 10031;
const int DNOBOX = 10041;
const int DNOLOC = 10051; // listed without a location code
const int STRANGER = systrap::STRANGER;

const std::string GA = "02:00:2B:00:00:11:00:01"; // S270-P1-C1
const std::string GB = "02:00:2B:00:00:11:00:02"; // S270-P1-C2
const std::string GC = "02:00:2B:00:00:21:00:01"; // S120-P1-C1
const std::string GX = "02:00:2B:00:00:77:00:01"; // only in the second node set
const std::string SHARED_PORT = S270 + "-P1-C1-T1"; // first port of GA and of GB

inline EnvInfo env(eEnvType type, uint32_t id, eEnvStatus status, uint32_t slot = 0)
{
    EnvInfo e;
    e.env_type = type;
    e.env_id = id;
    e.env_status = status;
    e.sensor_slot_id = slot;
    return e;
}

inline TopoDevice envBox(const std::string& code, int dev_id, const std::string& model,
                         eSmMode mode)
{
    TopoDevice b = systrap::switchBox(code, dev_id, mode);
    b.box_model = model;
    b.box_environment.clear();
    for (uint32_t id : {0u, 1u, 2u, 2u})
        b.box_environment.push_back(env(ENV_TYPE_POWER, id, ENV_STATUS_UP));
    for (uint32_t id = 0; id <= 5; ++id)
        b.box_environment.push_back(env(ENV_TYPE_FAN, id, ENV_STATUS_UP));
    b.box_environment.push_back(env(ENV_TYPE_SENSOR, 3, ENV_STATUS_NORMAL, 1));
    b.box_environment.push_back(env(ENV_TYPE_SENSOR, 3, ENV_STATUS_NORMAL, 2));
    b.box_environment.push_back(env(ENV_TYPE_SENSOR, 4, ENV_STATUS_NORMAL, 1));
    b.box_environment.push_back(env(ENV_TYPE_SENSOR, 0xFFFFFFFFu, ENV_STATUS_NORMAL, 1));
    return b;
}

struct Rig : systrap::Rig {
    Rig()
    {
        using systrap::addPort;
        using systrap::node;
        using systrap::port;
        using topotest::device;
        Qorntopod& d = *t;
        d.dev_list.clear();
        d.topo_devices.clear();
        d.sm_subnets.clear();
        d.subnet_sm_nodes.clear();
        d.dev_list.emplace(D270, device(D270, DEV_IB_SW, 0x7F00000B, true, S270));
        d.dev_list.emplace(D120, device(D120, DEV_IB_SW, 0x7F00000C, true, S120));
        d.dev_list.emplace(DOTHER, device(DOTHER, DEV_IB_SW, 0x7F00000D, true, SOTHER));
        d.dev_list.emplace(DNOBOX, device(DNOBOX, DEV_IB_SW, 0x7F00000E, true, SNOBOX));
        d.dev_list.emplace(DNOLOC, device(DNOLOC, DEV_IB_SW, 0x7F00000F, true, ""));

        TopoDevice b = envBox(S270, D270, "270", MASTER);
        NodeTopo n = node(GA, S270 + "-P1-C1");
        addPort(n, port(GA, SHARED_PORT, 1, S120 + "-P1-C1-T1", GC, 1));
        addPort(n, port(GA, "", 2));
        b.box_nodes[GA] = n;
        n = node(GB, S270 + "-P1-C2");
        addPort(n, port(GB, SHARED_PORT, 1));
        addPort(n, port(GB, "", 2));
        b.box_nodes[GB] = n;
        d.topo_devices[S270] = b;

        b = envBox(S120, D120, "120", MASTER);
        n = node(GC, S120 + "-P1-C1");
        addPort(n, port(GC, S120 + "-P1-C1-T1", 1, SHARED_PORT, GA, 1));
        addPort(n, port(GC, "", 2));
        b.box_nodes[GC] = n;
        d.topo_devices[S120] = b;

        // A master of no subnet the model knows.
        d.topo_devices[SOTHER] = envBox(SOTHER, DOTHER, "130", MASTER);

        for (auto& box : d.topo_devices)
            for (auto& nd : box.second.box_nodes)
                for (auto& p : nd.second.ports)
                    p.second.port_admin_status = ADMIN_UP;

        const std::vector<std::pair<std::string, std::string>> masters = {
            {S270, GA}, {S120, GC}, {"", ""}};
        for (int index = 1; index <= 3; ++index) {
            SmSubnet s;
            s.subnet_index = index;
            s.master_loc_code = masters[index - 1].first;
            s.master_node_guid = masters[index - 1].second;
            s.subnet_prefix = "fe80:0000:0000:000" + std::to_string(index);
            d.sm_subnets[index] = s;
        }
        for (const std::string& g : {GA, GB})
            d.subnet_sm_nodes[1][g] = smNode(g);
        for (const std::string& g : {GC, GX})
            d.subnet_sm_nodes[2][g] = smNode(g);
    }

    static SmDevice smNode(const std::string& guid)
    {
        SmDevice s;
        s.node_guid = guid;
        s.system_image_guid = guid;
        return s;
    }

    // The statuses of one kind of environment record of a box, in order.
    std::vector<int> statuses(const std::string& box_code, eEnvType type)
    {
        std::vector<int> out;
        for (const EnvInfo& e : box(box_code).box_environment)
            if (e.env_type == type)
                out.push_back(static_cast<int>(e.env_status));
        return out;
    }
    int refreshes() { return out().refreshes; }

    // What the handler traced after the dispatch line of its event type
    // (the location code built first for a system trap), up to the end.
    std::vector<std::string> handled() const
    {
        std::vector<std::string> all = traces();
        std::vector<std::string> got;
        bool in = false;
        for (const std::string& s : all) {
            if (s == "************************* ASYNC DONE")
                break;
            if (in)
                got.push_back(s);
            else if (s.compare(0, 8, "***IBSM*") == 0 || s.compare(0, 14, "exit with loc-") == 0 ||
                     s.compare(0, 23, "event already have good") == 0)
                in = true;
        }
        return got;
    }
};

// A system trap as the switch daemon writes it.
inline std::string sysEvent(int trap_name, const std::string& loc, int slot = -1, int sensor = 0,
                            uint32_t event_id = 0xCB100000u)
{
    B b;
    b.num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, static_cast<uint32_t>(trap_name));
    if (!loc.empty())
        b.text(K::LOCCODE, loc);
    if (slot >= 0)
        b.num(K::CARDNUM, static_cast<uint32_t>(slot));
    if (sensor != 0)
        b.num(K::SENSORID, static_cast<uint32_t>(sensor));
    return b.num(K::EVENTID, event_id);
}

// A subnet-manager trap: the fields each trap name reads.
struct Ibsm {
    std::string guid, prefix = "fe80:0000:0000:0001", pkeys, ptype;
    int port = -1;
};
inline std::string ibsmEvent(int trap_name, const Ibsm& f = Ibsm())
{
    B b;
    b.num(K::EVENTTYPE, IBSM).num(K::TRAPNAME, static_cast<uint32_t>(trap_name));
    if (!f.guid.empty())
        b.text(K::NODEGUID, f.guid);
    if (!f.prefix.empty())
        b.text(K::TRAPPREFIX, f.prefix);
    if (!f.pkeys.empty())
        b.text(K::PARTITIONS, f.pkeys);
    if (!f.ptype.empty())
        b.text(K::PARTITIONTYPE, f.ptype);
    if (f.port >= 0)
        b.num(K::PORTNUM, static_cast<uint32_t>(f.port));
    return b.num(K::EVENTID, 0xCB200000u + static_cast<uint32_t>(trap_name));
}

} // namespace envtrap

#endif
