#include "LinkIndex.h"

#include <algorithm>

namespace explore {

LinkIndex::LinkIndex(std::map<std::string, TopoDevice>& boxes)
{
    size_t ports = 0;
    for (const auto& box : boxes)
        for (const auto& node : box.second.box_nodes)
            ports += node.second.ports.size();
    identity.reserve(ports);
    reference.reserve(ports);
    uint32_t at = 0;
    for (auto& box : boxes)
        for (auto& node : box.second.box_nodes)
            for (auto& p : node.second.ports) {
                PortTopo* port = &p.second;
                identity.emplace(IdKey{port->node_guid, port->index}, port);
                // Ports come in scan order: appending keeps each key sorted.
                reference[referenceOf(port)].emplace_back(at, port);
                ++at;
            }
}

PortTopo* LinkIndex::byIdentity(const std::string& node_guid, int index) const
{
    auto it = identity.find(IdKey{node_guid, index});
    return it == identity.end() ? nullptr : it->second;
}

PortTopo* LinkIndex::byReference(const std::string& node_guid, int index) const
{
    auto it = reference.find(RefKey{node_guid, index});
    return it == reference.end() || it->second.empty() ? nullptr : it->second.front().second;
}

uint32_t LinkIndex::forget(PortTopo* port)
{
    auto it = reference.find(referenceOf(port));
    if (it == reference.end())
        return 0;
    Slots& slots = it->second;
    auto e = std::find_if(slots.begin(), slots.end(),
                          [&](const Entry& s) { return s.second == port; });
    if (e == slots.end())
        return 0;
    const uint32_t position = e->first;
    slots.erase(e);
    if (slots.empty())
        reference.erase(it);
    return position;
}

void LinkIndex::refile(PortTopo* port, uint32_t position)
{
    Slots& slots = reference[referenceOf(port)];
    const Entry e(position, port);
    auto where = std::lower_bound(slots.begin(), slots.end(), e,
                                  [](const Entry& a, const Entry& b) { return a.first < b.first; });
    if (where != slots.end() && where->second == port)
        return;
    slots.insert(where, e);
}

} // namespace explore
