// Searches over the topology model and the partition-key list edits.
//
// A port location code is the enclosure part, "-P1", a "-C" card segment and
// a "-T" port segment: the text before the first "-C" names the box, the text
// before the first "-T" the node, the number after it the port. The codes
// come from operator requests and switch replies, so the number is read by
// one bounded reader that never throws.
//
// Boxes are stored under the enclosure part alone ("U6193.120.AB12CD"), as
// the explore replies name them, so the text before "-C" of one of their
// port codes still holds the planar segment ("U6193.120.AB12CD-P1"). When no
// box (or device) has that text, the text before its first "-P" is tried.
#include "TopoModel.h"

#include "LocNumber.h"
#include "TopoDebug.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The text before the first "-C", or the whole code.
std::string boxPart(const std::string& loc_code)
{
    // Cuts before "-C", so "U6193.120.AB12CD-P1-C5-T2" gives "U6193.120.AB12CD-P1"; the planar
    // segment stays for enclosurePart to take off.
    const size_t c = loc_code.find("-C");
    return c == std::string::npos ? loc_code : loc_code.substr(0, c);
}

// The text before the first "-P" after the first character, or empty.
std::string enclosurePart(const std::string& box_part)
{
    // A "-P" at position 0 leaves no enclosure, and the empty result tells callers to skip the
    // second search instead of searching for an empty name.
    const size_t p = box_part.find("-P");
    return p == std::string::npos || p == 0 ? std::string() : box_part.substr(0, p);
}

// The full text is tried first, so a box stored with its planar segment wins over one stored under
// the enclosure alone. The pointer leads into the map and holds only while that entry exists; null
// means neither text is a key.
const TopoDevice* findBox(const std::map<std::string, TopoDevice>& boxes,
                          const std::string& box_part)
{
    auto it = boxes.find(box_part);
    if (it == boxes.end()) {
        const std::string enclosure = enclosurePart(box_part);
        if (!enclosure.empty())
            it = boxes.find(enclosure);
    }
    return it == boxes.end() ? nullptr : &it->second;
}

// Empty pieces are kept as keys: "a,,b" gives three and "a," gives two. An empty list gives no
// keys at all, not one empty key.
std::vector<std::string> splitKeys(const std::string& list)
{
    std::vector<std::string> keys;
    if (list.empty())
        return keys;
    size_t b = 0;
    for (;;) {
        // After a trailing comma b equals the list's length; find then reports no comma and substr
        // returns an empty last key, which is still within its allowed range.
        const size_t e = list.find(',', b);
        keys.push_back(list.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    return keys;
}

} // namespace

// Searches the map the caller passes, not the model's own boxes. A match returns the guid itself,
// so the result serves as a yes or no answer, with empty for no.
std::string TopoModel::findPortGuidInPorts(
    const std::string& port_guid,
    const std::map<std::string, std::map<int32_t, PortTopo>>& ports) const
{
    for (const auto& node : ports)
        for (const auto& p : node.second)
            if (p.second.port_guid == port_guid)
                return port_guid;
    return std::string();
}

// Counts up from 1 to the first index that is absent or whose node map is empty, so a subnet that
// lost its nodes is used again: with 1 and 3 occupied the answer is 2. Zero is never handed out,
// because findSubnetByGuidInSubnets returns it for "not found".
int32_t TopoModel::findNextAvailSubnetIndex() const
{
    int32_t index = 1;
    for (;;) {
        auto it = subnet_sm_nodes.find(index);
        if (it == subnet_sm_nodes.end() || it->second.empty())
            return index;
        ++index;
    }
}

// The nodes of a box are keyed by guid, so each box costs one lookup. Empty means an unknown guid
// or a node without a location code; getNbrLocCode treats both as no neighbor.
std::string TopoModel::findNodeLocCodeByGuidInDevs(const std::string& node_guid) const
{
    for (const auto& box : topo_devices) {
        auto n = box.second.box_nodes.find(node_guid);
        if (n != box.second.box_nodes.end())
            return n->second.location_code;
    }
    return std::string();
}

// Looks from the far end of a link: the port returned is the one whose neighbor fields name the
// given node and port. The caller's pointer is overwritten even on a miss, when it becomes null
// and the result is 0.
int TopoModel::findNeighborByGuidAndPortInDevs(const std::string& node_guid, int index,
                                               PortTopo*& port)
{
    port = firstPort([&](const PortTopo& p) {
        return p.nbr_node_guid == node_guid && p.nbr_port_index == index;
    });
    return port != nullptr ? 1 : 0;
}

// Compares the guid and index stored in the port itself, not the keys of the maps holding it. On a
// miss the caller's pointer becomes null.
int TopoModel::findPortByGuidAndPortInDevs(const std::string& node_guid, int index,
                                           PortTopo*& port)
{
    port = firstPort([&](const PortTopo& p) { return p.node_guid == node_guid && p.index == index; });
    return port != nullptr ? 1 : 0;
}

// Only PSW and LSW nodes can answer. The two output pointers are set together, and both are null
// when the result is false.
bool TopoModel::findPortByLocCode(const std::string& loc_code, PortTopo*& port, NodeTopo*& node)
{
    port = nullptr;
    node = nullptr;
    // A logical switch stands for port 1 or 2 of its adapter: the code's
    // port number picks which of its ports may answer.
    int port_id = 0;
    const size_t t = loc_code.find("-T");
    if (t != std::string::npos) {
        const std::string num = loc_code.substr(t + 2);
        // The whole rest of the code must be "1" or "2". With "-T10" port_id stays 0, so no
        // logical switch port can match and only a PSW port can.
        if (num == "1")
            port_id = 1;
        else if (num == "2")
            port_id = 2;
    }
    for (auto& box : topo_devices) {
        for (auto& n : box.second.box_nodes) {
            NodeTopo& nd = n.second;
            if (nd.node_type != PSW && nd.node_type != LSW)
                continue;
            for (auto& pp : nd.ports) {
                PortTopo& p = pp.second;
                if (p.port_location_code != loc_code)
                    continue;
                if (nd.node_type == PSW) {
                    port = &p;
                    node = &nd;
                    TOPO_TRACE("Found PSW node_guid=%s, loc_code=%s, port_index=%d, nbr_loc_code=%s",
                               p.node_guid.c_str(), p.port_location_code.c_str(), p.index,
                               p.nbr_location_code.c_str());
                    // The scan goes on after a match, so when several ports carry the code the
                    // last one visited is returned.
                    continue;
                }
                // For a code ending in "-T1" the port must have index 1 and the guid in
                // p1_replacedby_nodeguid. For "-T2" it must have the guid in
                // p2_replacedby_nodeguid and any index except 1.
                const bool t1 =
                    port_id == 1 && p.node_guid == nd.p1_replacedby_nodeguid && p.index == 1;
                const bool t2 =
                    port_id == 2 && p.node_guid == nd.p2_replacedby_nodeguid && p.index != 1;
                if (!t1 && !t2)
                    continue;
                port = &p;
                node = &nd;
                if (t1)
                    TOPO_TRACE("Found T1 node_guid=%s, loc_code=%s, port_index=%d, port_id=%d, "
                               "nbr_loc_code=%s",
                               p.node_guid.c_str(), p.port_location_code.c_str(), p.index, port_id,
                               p.nbr_location_code.c_str());
                else
                    TOPO_TRACE("Found T2 node_guid=%s, loc_code=%s, port_index=%d, port_id=%d, "
                               "nbr_loc_code=%s",
                               p.node_guid.c_str(), p.port_location_code.c_str(), p.index, port_id,
                               p.nbr_location_code.c_str());
            }
        }
    }
    return port != nullptr;
}

// Returns the index of the first subnet holding the guid and assigns its entry to found. On a miss
// the result is 0 and found keeps what the caller had in it.
int32_t TopoModel::findSubnetByGuidInSubnets(const std::string& node_guid, SmDevice& found)
{
    for (const auto& subnet : subnet_sm_nodes) {
        auto n = subnet.second.find(node_guid);
        if (n == subnet.second.end())
            continue;
        found = n->second;
        TOPO_TRACE("found node-guid=%s in subnet=%d.", node_guid.c_str(), subnet.first);
        return subnet.first;
    }
    return 0;
}

// The devices are keyed by id, so the location code needs a scan. The full box text is compared
// with every device before the enclosure is tried, so an exact match wins wherever it stands; -1
// means neither matched.
int32_t TopoModel::mapLocCodeToId(const std::string& loc_code) const
{
    const std::string box = boxPart(loc_code);
    for (const auto& dev : dev_list)
        if (dev.second.getLocationCode() == box)
            return dev.first;
    const std::string enclosure = enclosurePart(box);
    if (!enclosure.empty())
        for (const auto& dev : dev_list)
            if (dev.second.getLocationCode() == enclosure)
                return dev.first;
    return -1;
}

// The scan does not stop at a match, so the last port with this guid decides. The result is the
// port's key in its node's map, or -1; the subnet plays no part.
int32_t TopoModel::mapPortGuidToIndex(int32_t /*subnet*/, const std::string& port_guid) const
{
    int32_t index = -1;
    for (const auto& box : topo_devices)
        for (const auto& node : box.second.box_nodes)
            for (const auto& p : node.second.ports)
                if (p.second.port_guid == port_guid)
                    index = p.first;
    return index;
}

std::string TopoModel::mapPortGuidToNodeGuid(int32_t /*subnet*/,
                                             const std::string& port_guid) const
{
    // A pointer keeps "no such port" apart from an owner whose guid is empty. The scan order is
    // that of mapPortGuidToIndex, so on an unchanged model both answer for the same port.
    const std::string* owner = nullptr;
    for (const auto& box : topo_devices)
        for (const auto& node : box.second.box_nodes)
            for (const auto& p : node.second.ports)
                if (p.second.port_guid == port_guid)
                    owner = &node.second.node_guid;
    if (owner == nullptr)
        return std::string();
    std::string field = *owner;
    // The zero byte counts in the string's size: a guid of 16 characters comes back with size 17
    // and does not compare equal to the plain guid. The empty result for an unknown port has no
    // such byte.
    field.push_back('\0');
    return field;
}

// Goes from the code to box, node and port, then through the port's neighbor guid to the other
// node's location code. If that node is at "X-P1-C3" and the neighbor port index is 7, the answer
// is "X-P1-C3-T7". Any step that fails gives an empty string.
std::string TopoModel::getNbrLocCode(const std::string& loc_code) const
{
    std::string box_loc_code = loc_code;
    const size_t c = loc_code.find("-C");
    if (c != std::string::npos && c > 0) {
        box_loc_code = loc_code.substr(0, c);
        TOPO_TRACE("box_loc_code=%s.", box_loc_code.c_str());
    }
    topoDebug("QorntopodInNm::getNbrLocCode: box_loc_code= " + box_loc_code);

    std::string node_loc_code = loc_code;
    int32_t port_num = -1;
    const size_t t = loc_code.find("-T");
    if (t != std::string::npos && t > 0) {
        node_loc_code = loc_code.substr(0, t);
        TOPO_TRACE("node_loc_code=%s.", node_loc_code.c_str());
        if (t + 2 < loc_code.size()) {
            // A failed read is set back to -1, so it ends in the same empty answer as a code
            // without a port number.
            if (!readLocNumber(loc_code, t + 2, port_num))
                port_num = -1;
            TOPO_TRACE("port num=%d.", port_num);
        }
    }
    topoDebug("QorntopodInNm::getNbrLocCode: node_loc_code= " + node_loc_code);
    topoDebug("QorntopodInNm::getNbrLocCode: port num= " + std::to_string(port_num));

    if (port_num <= 0)
        return std::string();
    const TopoDevice* box = findBox(topo_devices, box_loc_code);
    if (box == nullptr)
        return std::string();
    for (const auto& n : box->box_nodes) {
        // A node at this location without the port, or with an unknown neighbor, does not end the
        // search; a later node with the same location code may still answer.
        if (n.second.location_code != node_loc_code)
            continue;
        auto p = n.second.ports.find(port_num);
        if (p == n.second.ports.end())
            continue;
        const std::string nbr = findNodeLocCodeByGuidInDevs(p->second.nbr_node_guid);
        if (!nbr.empty())
            return nbr + "-T" + std::to_string(p->second.nbr_port_index);
    }
    return std::string();
}

const TopoDevice* TopoModel::findBoxByPart(const std::string& box_part) const
{
    // Empty text is refused here, so it can never match a box stored under an empty key.
    return box_part.empty() ? nullptr : findBox(topo_devices, box_part);
}

// False covers both a port with diagnostic mode off and a code that leads to no port, so callers
// cannot tell the two apart.
bool TopoModel::findPortDiagMode(const std::string& loc_code) const
{
    const size_t c = loc_code.find("-C");
    const size_t t = loc_code.find("-T");
    if (c == 0 || t == 0 || t == std::string::npos || t + 2 >= loc_code.size())
        return false;
    // A port number that cannot be read names no port.
    int32_t port_num = 0;
    if (!readLocNumber(loc_code, t + 2, port_num))
        return false;
    const TopoDevice* box = findBox(topo_devices, boxPart(loc_code));
    if (box == nullptr)
        return false;
    const std::string node_loc_code = loc_code.substr(0, t);
    for (const auto& n : box->box_nodes) {
        if (n.second.location_code != node_loc_code)
            continue;
        // Only the first node at that location is asked.
        auto p = n.second.ports.find(port_num);
        return p != n.second.ports.end() && p->second.diag_mode;
    }
    return false;
}

// Whole keys are compared, so "0x1" is still added to a list holding "0x10". A new key goes to the
// end; a key already present, or an empty item, leaves the list as it was.
std::string TopoModel::addSubStr(const std::string& list, const std::string& item)
{
    if (item.empty())
        return list;
    for (const std::string& key : splitKeys(list))
        if (key == item)
            return list;
    return list.empty() ? item : list + "," + item;
}

// Drops every key equal to item and keeps the order of the rest: "a,b,a" without "a" gives "b".
std::string TopoModel::removeSubStr(const std::string& list, const std::string& item)
{
    std::string out;
    bool first = true;
    for (const std::string& key : splitKeys(list)) {
        if (key == item)
            continue;
        // The comma depends on the flag, not on out being empty, so a kept empty first key keeps
        // its comma: ",b" without "c" stays ",b".
        if (!first)
            out.push_back(',');
        out += key;
        first = false;
    }
    return out;
}
