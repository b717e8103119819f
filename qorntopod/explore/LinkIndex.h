#ifndef LINK_INDEX_H
#define LINK_INDEX_H

// The neighbour-link index of one neighbour pass: every port of the model
// by its identity (node GUID, index) and by the port it names as neighbour
// (neighbour node GUID, neighbour index), each key holding its ports in the
// pass's scan order (boxes by location code, nodes by GUID, ports by index).
// A lookup answers what the plain walk over the model answers: the key's
// first port in scan order. When the pass completes a link, the two ports
// it rewrote move to their new neighbour keys; no port's own GUID or index
// changes during the pass and none is added or removed, so the identity
// side never moves and the pointers stay valid.

#include "TopoRecords.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace explore {

class LinkIndex {
public:
    // Indexes every port of boxes in scan order.
    explicit LinkIndex(std::map<std::string, TopoDevice>& boxes);

    // The first port whose node_guid and index are these, or null.
    PortTopo* byIdentity(const std::string& node_guid, int index) const;
    // The first port whose nbr_node_guid and nbr_port_index are these, or null.
    PortTopo* byReference(const std::string& node_guid, int index) const;

    // Before a port's neighbour GUID or index changes: takes it off its key
    // and gives its scan position.
    uint32_t forget(PortTopo* port);
    // After the change: files it under its new key at that scan position.
    void refile(PortTopo* port, uint32_t position);

private:
    // A GUID and an index. S is std::string_view for the identity side,
    // whose GUIDs stay where their ports hold them all pass long, and
    // std::string for the neighbour side, whose GUIDs a link rewrites.
    template <typename S>
    struct Key {
        S guid;
        int index;
        bool operator==(const Key& o) const { return index == o.index && guid == o.guid; }
    };
    template <typename S>
    struct KeyHash {
        size_t operator()(const Key<S>& k) const
        {
            return std::hash<std::string_view>()(k.guid) * 31u + static_cast<size_t>(k.index);
        }
    };
    using IdKey = Key<std::string_view>;
    using RefKey = Key<std::string>;
    using Entry = std::pair<uint32_t, PortTopo*>; // scan position, port
    using Slots = std::vector<Entry>;             // ascending scan position

    static RefKey referenceOf(const PortTopo* p)
    {
        return RefKey{p->nbr_node_guid, p->nbr_port_index};
    }

    std::unordered_map<IdKey, PortTopo*, KeyHash<std::string_view>> identity;
    std::unordered_map<RefKey, Slots, KeyHash<std::string>> reference;
};

} // namespace explore

#endif
