/*
 * Keeps two hash tables of ports, one by a port's own identity and one by the neighbour it names,
 * plus a per-box record of what was filed under which keys. Filing a box writes that record and
 * both tables together, and dropping it replays the record to find its entries again. Table
 * entries point at the box's key string inside the record map, so they have to go before the
 * record does. Lookups check the front entry against the model and refile its box when it no
 * longer matches.
 */
#include "LinkIndex.h"

#include <algorithm>

namespace explore {

void LinkIndex::insert(Table& t, const Key& k, const Entry& e)
{
    Slots& slots = t[k];
    // Ports come in scan order when a box is filed: mostly an append.
    if (slots.empty() || before(slots.back().pos, e.pos)) {
        slots.push_back(e);
        return;
    }
    // A relinked or refiled port can land in the middle: with entries from boxes A and C, one from
    // box B goes between them, which keeps the front entry first in scan order.
    auto where = std::lower_bound(slots.begin(), slots.end(), e,
                                  [](const Entry& a, const Entry& b) { return before(a.pos, b.pos); });
    slots.insert(where, e);
}

void LinkIndex::erase(Table& t, const Key& k, const Pos& p)
{
    auto it = t.find(k);
    if (it == t.end())
        return;
    Slots& slots = it->second;
    auto e = std::find_if(slots.begin(), slots.end(),
                          [&](const Entry& s) { return s.pos.box == p.box && s.pos.at == p.at; });
    if (e != slots.end())
        slots.erase(e);
    if (slots.empty())
        t.erase(it);
}

void LinkIndex::rebuild(Boxes& boxes)
{
    filed.clear();
    identity.clear();
    reference.clear();
    size_t ports = 0;
    for (const auto& box : boxes)
        for (const auto& node : box.second.box_nodes)
            ports += node.second.ports.size();
    identity.reserve(ports);
    reference.reserve(ports);
    for (const auto& box : boxes)
        file(boxes, box.first);
}

void LinkIndex::reindex(Boxes& boxes, const std::string& key)
{
    drop(key);
    if (boxes.count(key) != 0)
        file(boxes, key);
}

void LinkIndex::drop(const std::string& key)
{
    auto it = filed.find(key);
    if (it == filed.end())
        return;
    const std::string* box = &it->first;
    const std::vector<Filed>& ports = it->second.ports;
    // Uses the keys stored at filing, not the model's present ones, which may have changed or gone
    // with the box.
    for (uint32_t at = 0; at < ports.size(); ++at) {
        erase(identity, ports[at].id, Pos{box, at});
        erase(reference, ports[at].ref, Pos{box, at});
    }
    filed.erase(it);
}

void LinkIndex::file(Boxes& boxes, const std::string& key)
{
    auto model = boxes.find(key);
    if (model == boxes.end())
        return;
    auto it = filed.emplace(key, Box()).first;
    const std::string* box = &it->first;
    std::vector<Filed>& ports = it->second.ports;
    for (auto& node : model->second.box_nodes)
        for (auto& p : node.second.ports) {
            PortTopo* port = &p.second;
            const uint32_t at = static_cast<uint32_t>(ports.size());
            ports.push_back(Filed{port, node.first, p.first, Key{port->node_guid, port->index},
                                  Key{port->nbr_node_guid, port->nbr_port_index}});
            insert(identity, ports.back().id, Entry{Pos{box, at}, port});
            insert(reference, ports.back().ref, Entry{Pos{box, at}, port});
        }
}

bool LinkIndex::live(Boxes& boxes, const Entry& e) const
{
    auto fb = filed.find(*e.pos.box);
    if (fb == filed.end() || e.pos.at >= fb->second.ports.size())
        return false;
    const Filed& f = fb->second.ports[e.pos.at];
    auto b = boxes.find(*e.pos.box);
    if (b == boxes.end())
        return false;
    // The port is reached through the model by its keys; e.port is compared but not followed,
    // since the box may have been replaced and the pointer left dangling.
    auto n = b->second.box_nodes.find(f.node_key);
    if (n == b->second.box_nodes.end())
        return false;
    auto p = n->second.ports.find(f.port_key);
    if (p == n->second.ports.end() || &p->second != e.port || f.port != e.port)
        return false;
    const PortTopo& port = p->second;
    return port.node_guid == f.id.guid && port.index == f.id.index &&
           port.nbr_node_guid == f.ref.guid && port.nbr_port_index == f.ref.index;
}

PortTopo* LinkIndex::first(Boxes& boxes, Table& t, const Key& k)
{
    for (;;) {
        auto it = t.find(k);
        if (it == t.end() || it->second.empty())
            return nullptr;
        const Entry e = it->second.front();
        if (live(boxes, e))
            return e.port;
        // The box changed without being named: its entries anew.
        const std::string key = *e.pos.box;
        // Works on a copied key because dropping the box destroys the string that box points to.
        // The refiled entries match the model, so each round clears one box of stale entries and
        // the loop ends.
        reindex(boxes, key);
    }
}

PortTopo* LinkIndex::byIdentity(Boxes& boxes, const std::string& node_guid, int index)
{
    return first(boxes, identity, Key{node_guid, index});
}

PortTopo* LinkIndex::byReference(Boxes& boxes, const std::string& node_guid, int index)
{
    return first(boxes, reference, Key{node_guid, index});
}

LinkIndex::Filed* LinkIndex::find(const PortTopo& port, Pos& pos)
{
    // The present neighbour fields serve as the key, so a port whose fields changed since it was
    // filed is not found here.
    auto it = reference.find(Key{port.nbr_node_guid, port.nbr_port_index});
    if (it == reference.end())
        return nullptr;
    for (const Entry& e : it->second) {
        if (e.port != &port)
            continue;
        auto fb = filed.find(*e.pos.box);
        if (fb == filed.end() || e.pos.at >= fb->second.ports.size())
            return nullptr;
        pos = e.pos;
        return &fb->second.ports[e.pos.at];
    }
    return nullptr;
}

void LinkIndex::relink(Boxes& boxes, const std::string& port_box, PortTopo& port, PortTopo& nbr,
                       const std::function<void()>& change)
{
    Pos pp{nullptr, 0};
    Pos pn{nullptr, 0};
    Filed* fp = find(port, pp);
    // A port that is its own neighbour has one entry to move, so it is handled as port alone.
    Filed* fn = &nbr == &port ? nullptr : find(nbr, pn);
    if (fp != nullptr)
        erase(reference, fp->ref, pp);
    if (fn != nullptr)
        erase(reference, fn->ref, pn);
    change();
    // nbr is settled before port: the reindex below may refile nbr's box too, which would leave fn
    // dangling, and its drop needs fn->ref to match the table.
    if (fn != nullptr) {
        fn->ref = Key{nbr.nbr_node_guid, nbr.nbr_port_index};
        insert(reference, fn->ref, Entry{pn, &nbr});
    }
    if (fp != nullptr) {
        fp->ref = Key{port.nbr_node_guid, port.nbr_port_index};
        insert(reference, fp->ref, Entry{pp, &port});
    } else {
        reindex(boxes, port_box);
    }
}

} // namespace explore
