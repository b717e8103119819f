#ifndef LINK_INDEX_H
#define LINK_INDEX_H

// The neighbour-link index of the neighbour pass: every port of the model
// by its identity (node GUID, index) and by the port it names as neighbour
// (neighbour node GUID, neighbour index), each key holding its ports in the
// pass's scan order (boxes by location code, nodes by GUID, ports by index).
// A lookup answers what the plain walk over the model answers: the key's
// first port in scan order.
//
// The index lives from pass to pass, so a pass after one reply or event
// costs what that box holds, not what the model holds: the caller names the
// boxes it changed (reindex), and a box's entries are filed under the box,
// so refiling one box touches no other. An entry is checked against the
// model before it is answered (its box, node and port looked up again and
// its keys compared), so a box changed without being named gives no stale
// answer: its entries are refiled from the model as it stands. When the pass
// completes a link, the two ports it rewrote move to their new neighbour
// keys at their scan positions (relink).

#include "TopoRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace explore {

class LinkIndex {
public:
    using Boxes = std::map<std::string, TopoDevice>;

    // Every port of boxes, anew.
    void rebuild(Boxes& boxes);
    // The ports of the box under key anew; none when boxes has no such box.
    void reindex(Boxes& boxes, const std::string& key);

    // The first port whose node_guid and index are these, or null.
    PortTopo* byIdentity(Boxes& boxes, const std::string& node_guid, int index);
    // The first port whose nbr_node_guid and nbr_port_index are these, or null.
    PortTopo* byReference(Boxes& boxes, const std::string& node_guid, int index);

    // Around a change of the neighbour fields of port and nbr (one port
    // when both are the same): change is called between taking them off
    // their neighbour keys and filing them under the new ones.
    // port_box is the key of port's box, refiled whole when port was not
    // filed (a change no caller named).
    void relink(Boxes& boxes, const std::string& port_box, PortTopo& port, PortTopo& nbr,
                const std::function<void()>& change);

private:
    struct Key {
        std::string guid;
        int index;
        bool operator==(const Key& o) const { return index == o.index && guid == o.guid; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return std::hash<std::string>()(k.guid) * 31u + static_cast<size_t>(k.index);
        }
    };
    // A port as filed: where it sits in the model and the keys it is filed
    // under.
    struct Filed {
        PortTopo* port;
        std::string node_key;
        int32_t port_key;
        Key id;
        Key ref;
    };
    struct Box {
        std::vector<Filed> ports; // scan order within the box
    };
    // Scan position: the box (its key in filed, which stays put while the
    // box is filed) and the place within it.
    struct Pos {
        const std::string* box;
        uint32_t at;
    };
    struct Entry {
        Pos pos;
        PortTopo* port;
    };
    using Slots = std::vector<Entry>; // ascending scan position
    using Table = std::unordered_map<Key, Slots, KeyHash>;

    static bool before(const Pos& a, const Pos& b)
    {
        if (a.box != b.box)
            return *a.box < *b.box;
        return a.at < b.at;
    }
    static void insert(Table& t, const Key& k, const Entry& e);
    static void erase(Table& t, const Key& k, const Pos& p);

    void drop(const std::string& key);
    void file(Boxes& boxes, const std::string& key);
    // Whether the entry still names the port the model holds there, with
    // the same keys.
    bool live(Boxes& boxes, const Entry& e) const;
    PortTopo* first(Boxes& boxes, Table& t, const Key& k);
    // The filed record of port, found through its neighbour key, or null.
    Filed* find(const PortTopo& port, Pos& pos);

    std::map<std::string, Box> filed;
    Table identity;
    Table reference;
};

} // namespace explore

// The index as the model holds it (NeighbourPassState.h names it without the
// namespace, which would clash with callers' own names).
struct NeighbourLinkIndex : explore::LinkIndex {
};

#endif
