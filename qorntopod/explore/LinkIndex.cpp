#include "LinkIndex.h"

#include <algorithm>

namespace explore {

LinkIndex::LinkIndex(std::map<std::string, TopoDevice>& boxes)
{
    uint32_t at = 0;
    for (auto& box : boxes)
        for (auto& node : box.second.box_nodes)
            for (auto& p : node.second.ports) {
                PortTopo* port = &p.second;
                position.emplace(port, at);
                identity.emplace(Key{port->node_guid, port->index}, port);
                // Ports come in scan order: appending keeps each key sorted.
                reference[referenceOf(port)].emplace_back(at, port);
                ++at;
            }
}

PortTopo* LinkIndex::byIdentity(const std::string& node_guid, int index) const
{
    auto it = identity.find(Key{node_guid, index});
    return it == identity.end() ? nullptr : it->second;
}

PortTopo* LinkIndex::byReference(const std::string& node_guid, int index) const
{
    auto it = reference.find(Key{node_guid, index});
    return it == reference.end() || it->second.empty() ? nullptr : it->second.front().second;
}

void LinkIndex::forget(PortTopo* port)
{
    auto it = reference.find(referenceOf(port));
    if (it == reference.end())
        return;
    Slots& slots = it->second;
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [&](const Entry& e) { return e.second == port; }),
                slots.end());
    if (slots.empty())
        reference.erase(it);
}

void LinkIndex::refile(PortTopo* port)
{
    auto pos = position.find(port);
    if (pos == position.end())
        return;
    Slots& slots = reference[referenceOf(port)];
    const Entry e(pos->second, port);
    auto where = std::lower_bound(slots.begin(), slots.end(), e,
                                  [](const Entry& a, const Entry& b) { return a.first < b.first; });
    if (where != slots.end() && where->second == port)
        return;
    slots.insert(where, e);
}

} // namespace explore
