#ifndef QORNTOPOD_EXPLORE_UTIL_H
#define QORNTOPOD_EXPLORE_UTIL_H

// What the exploration tests share: a model with its trace in a scratch
// root, explore calls with the model's debug output out of the way, the
// trace's message texts, and small payload pieces.

#include "HubRig.h"
#include "PayloadBuilder.h"
#include "TopoDbRig.h"
#include "TopoEquality.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include <cstdint>
#include <string>
#include <vector>

namespace exptest {

using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;
using qorntest::quietly;

const int CLIENT = 3; // the switch daemon's client id in the device entries

struct Rig : qorntest::TopoDbRig {
    // The events the exploration hands over are recorded here, not logged.
    Rig() { m.setServiceableLog(&log); }
    ServiceableStandIn log{&trace, "QORNTOPOD"};

    // A device-list entry, down and being explored, as an EXPLORE leaves it.
    NmDevice& device(int id, const std::string& loc = std::string(), eDeviceType type = DEV_IB_SW)
    {
        NmDevice d("TEST", nullptr, id, CLIENT, type, 0);
        d.setLocationCode(loc);
        d.deviceDown();
        d.exploring();
        m.dev_list.erase(id);
        return m.dev_list.emplace(id, d).first->second;
    }
    int explore(int dev_id, const std::string& p)
    {
        return quietly([&] { return m.updateDbWithExplore(dev_id, p); });
    }
    int parse(int dev_id, const std::string& p)
    {
        return quietly([&] { return m.parseExplorePayload(dev_id, p); });
    }
    int links()
    {
        return quietly([&] { return m.updateSubnetAndNeighbor(); });
    }
    // The message texts of the trace lines written so far.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& l : qorntest::traceLines(traceText()))
            out.push_back(l.text);
        return out;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& t : texts())
            if (t == text)
                ++n;
        return n;
    }
    // The index of the first line equal to text at or after from, or -1.
    int find(const std::string& text, int from = 0) const
    {
        const std::vector<std::string> all = texts();
        for (size_t i = static_cast<size_t>(from); i < all.size(); ++i)
            if (all[i] == text)
                return static_cast<int>(i);
        return -1;
    }
    const std::vector<ServiceableStandIn::Recorded>& events()
    {
        return log.recorded();
    }
    TopoDevice& box(const std::string& loc) { return m.topo_devices.at(loc); }
};

// The head of a switch's reply: complete, its location and type.
inline B switchHead(const std::string& loc, eExploreState state = COMPLETE)
{
    B b;
    b.num(K::EXPSTATE, state).text(K::BOXLOCCODE, loc).text(K::BOXTYPE, "SW");
    return b;
}

inline B& nodeGroup(B& b, const std::string& guid, const std::string& loc, eNodeType type)
{
    return b.open(G::NODE).text(K::NODEGUID, guid).text(K::LOCCODE, loc).num(K::TYPE, type).close();
}

inline B& smNodeGroup(B& b, const std::string& guid, eNodeType type = SW)
{
    return b.open(G::SMNODE)
        .text(K::NODEGUID, guid)
        .text(K::SYSIMAGEGUID, guid)
        .num(K::TYPE, type)
        .num(K::NUMPORTS, 2)
        .close();
}

// A port group; nbr empty leaves the neighbour keys out.
inline B& portGroup(B& b, const std::string& guid, uint16_t index, const std::string& nbr = "",
                    uint16_t nbr_index = 0, eNodeType nbr_type = SW)
{
    b.open(G::PORT).text(K::NODEGUID, guid).num(K::INDEX, index).num(K::SLOTID, 1).num(K::PORTNUM,
                                                                                      index);
    if (!nbr.empty())
        b.num(K::NBRTYPE, nbr_type).text(K::NBRPORTGUID, nbr).num(K::NBRINDEX, nbr_index);
    return b.close();
}

inline NodeTopo node(const std::string& guid, eNodeType type, const std::string& loc)
{
    NodeTopo n;
    n.node_guid = guid;
    n.node_type = type;
    n.location_code = loc;
    return n;
}

inline PortTopo port(const std::string& guid, uint16_t index)
{
    PortTopo p;
    p.node_guid = guid;
    p.index = index;
    return p;
}

inline SmDevice smDevice(const std::string& guid, const std::string& sysimage = std::string())
{
    SmDevice d;
    d.node_guid = guid;
    d.system_image_guid = sysimage.empty() ? guid : sysimage;
    d.type = SW;
    return d;
}

// A literal with its zero bytes.
template <size_t N>
std::string raw(const char (&s)[N])
{
    return std::string(s, N - 1);
}

} // namespace exptest

#endif
