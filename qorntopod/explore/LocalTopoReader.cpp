// The local topology reader: the [NODE] and [PORT] groups of any tagged
// payload (explore replies and device events alike) sorted into physical
// HCAs, logical HCAs, logical switches, the box's other nodes and the ports
// by node, with each node's box noted in node_location. Every other item is
// stepped over by its key's form, so a port group is read wherever it
// stands and no value is ever taken for a tag.
#include "PayloadTokens.h"
#include "TaggedPayloadReader.h"
#include "TopoDebug.h"
#include "TopoModel.h"

#include <string>

using explore::joinQuoted;
using explore::readNumber;
using payload::Group;
using payload::Key;

namespace {

const char* const NODE_CLOSE = "[/NODE]";
const char* const PORT_CLOSE = "[/PORT]";

int asInt(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// The keys of a node group whose presence decides what a later group of the
// same physical HCA overwrites.
struct NodeSeen {
    // A flag records that the key was read, whatever its value, so a sent 0 can be told from a
    // default.
    bool guid = false, type = false, state = false, iftype = false, p1guid = false,
         p2guid = false, p1conn = false, p2conn = false, lpar = false, lparid = false;
};

} // namespace

// Walks the payload once and adds what it finds to the caller's maps, which are not cleared here.
// The group readers take the same tokenizer and leave it just past their closing tag, so this loop
// goes on from there. p1_event_id and p2_event_id change only if a node group carries them, and
// phca_iftype may be null. topo_dev needs its box_loc_code set beforehand, as readNodeGroup notes
// each node's location from it.
int TopoModel::parseLocalTopologyPayload(std::string dev_explore_payload,
                                         std::map<std::string, NodeTopo>& phys_hcas,
                                         std::map<std::string, NodeTopo>& logical_hcas,
                                         std::map<std::string, NodeTopo>& logical_sws,
                                         TopoDevice& topo_dev, NodePortsMap& node_ports,
                                         uint32_t& p1_event_id, uint32_t& p2_event_id,
                                         std::set<std::string>* phca_iftype)
{
    StringTokenizer tok(dev_explore_payload, ' ');
    // The other group the reader stands in, for the forms of its keys; a
    // node or port group is read even there.
    Group outer = Group::TOP;
    // An empty token ends the walk here, while inside a group it is stepped over unless the
    // payload is at its end.
    for (std::string t = tok.getToken(); !t.empty(); t = tok.getToken()) {
        Key k = Key::EXPSTATE;
        Group g = Group::TOP;
        // outer is left alone while a node or port group is read, so after its end the surrounding
        // group's key forms apply again. A closing tag counts only for the group the reader stands
        // in; any other is ignored.
        const payload::WordKind kind = payload::classifyWord(t, k, g);
        // Every other value is stepped over whole, by its key's form: a tag
        // only counts where a key could stand, so no word inside a name or
        // a description opens a group.
        if (kind == payload::WordKind::OPEN && g == Group::NODE)
            readNodeGroup(tok, phys_hcas, logical_hcas, logical_sws, topo_dev, p1_event_id,
                          p2_event_id, phca_iftype);
        else if (kind == payload::WordKind::OPEN && g == Group::PORT)
            readPortGroup(tok, node_ports);
        else if (kind == payload::WordKind::OPEN)
            outer = g;
        else if (kind == payload::WordKind::CLOSE && g == outer)
            outer = Group::TOP;
        else if (kind == payload::WordKind::KEY &&
                 !payload::skipValue(tok, payload::keyForm(k, outer)))
            break;
    }
    // Also 0 when a value could not be skipped and the walk ended early; what was read up to then
    // stays in the maps.
    return 0;
}

// Collects one node group into a scratch node and files it only after the group, because the type
// that decides where it goes may come at any place in it. Running out of payload ends the group as
// well, and the node is then filed with what was read.
void TopoModel::readNodeGroup(StringTokenizer& tok, std::map<std::string, NodeTopo>& phys_hcas,
                              std::map<std::string, NodeTopo>& logical_hcas,
                              std::map<std::string, NodeTopo>& logical_sws, TopoDevice& topo_dev,
                              uint32_t& p1_event_id, uint32_t& p2_event_id,
                              std::set<std::string>* phca_iftype)
{
    const Group G = Group::NODE;
    NodeTopo n;
    NodeSeen seen;
    for (std::string t = tok.getToken(); t != NODE_CLOSE; t = tok.getToken()) {
        Key k = Key::EXPSTATE;
        bool known = payload::findKey(t, k);
        if (known) {
            switch (k) {
            case Key::NODEGUID:
                n.node_guid = tok.getToken();
                seen.guid = true;
                break;
            case Key::LOCCODE:
                n.location_code = tok.getToken();
                break;
            case Key::TYPE:
                n.node_type = static_cast<eNodeType>(readNumber(tok, k, G));
                seen.type = true;
                break;
            case Key::NUMLHCAS:
                TOPO_TRACE("NUMLHCAS=%d", asInt(readNumber(tok, k, G)));
                break;
            case Key::STATE:
                n.node_state = static_cast<eNodeState>(readNumber(tok, k, G));
                seen.state = true;
                break;
            case Key::IFTYPE:
                n.interface_type = static_cast<eInterfaceType>(readNumber(tok, k, G));
                seen.iftype = true;
                break;
            case Key::P1NODEGUID:
                n.p1_replacedby_nodeguid = tok.getToken();
                seen.p1guid = true;
                break;
            case Key::P2NODEGUID:
                n.p2_replacedby_nodeguid = tok.getToken();
                seen.p2guid = true;
                break;
            case Key::NODEPREFIX:
                n.lsw_subnet_prefix = tok.getToken();
                break;
            case Key::P1CONNSTATE:
                n.p1_connection_state = static_cast<eConnectionState>(readNumber(tok, k, G));
                seen.p1conn = true;
                break;
            case Key::P2CONNSTATE:
                n.p2_connection_state = static_cast<eConnectionState>(readNumber(tok, k, G));
                seen.p2conn = true;
                break;
            case Key::LHCALPAR:
                // A partition name may contain spaces, which split it into several tokens; the
                // pieces are joined again for a name in double quotes, then for one in single
                // quotes. The key also marks the node as a logical HCA, so a group that has it
                // needs no TYPE, though a TYPE read later still overrides it.
                n.lpar_name = joinQuoted(tok, joinQuoted(tok, tok.getToken(), '"'), '\'');
                n.node_type = LHCA;
                seen.lpar = true;
                seen.type = true;
                break;
            case Key::LPARID:
                n.lpar_id = static_cast<uint16_t>(readNumber(tok, k, G));
                seen.lparid = true;
                break;
            case Key::P1EVENTID:
                // The caller holds one pair of event ids per payload, not per node, so they go
                // straight there and the last group that has one wins.
                p1_event_id = static_cast<uint32_t>(readNumber(tok, k, G));
                break;
            case Key::P2EVENTID:
                p2_event_id = static_cast<uint32_t>(readNumber(tok, k, G));
                break;
            // A key that is known elsewhere but has no place in a node group counts as
            // unrecognized; its value is not consumed and comes up as the next token.
            default:
                known = false;
                break;
            }
        }
        if (!known && unknownInLocalGroup(tok, "NODE", t))
            break;
    }

    TOPO_TRACE("NODE: NODEGUID=%s LOCCODE=%s TYPE=%d STATE=%d IFTYPE=%d P1NODEGUID=%s "
               "P2NODEGUID=%s NODEPREFIX=%s P1CONNSTATE=%d P2CONNSTATE=%d LHCALPAR=%s LPARID=%d",
               n.node_guid.c_str(), n.location_code.c_str(), static_cast<int>(n.node_type),
               static_cast<int>(n.node_state), static_cast<int>(n.interface_type),
               n.p1_replacedby_nodeguid.c_str(), n.p2_replacedby_nodeguid.c_str(),
               n.lsw_subnet_prefix.c_str(), static_cast<int>(n.p1_connection_state),
               static_cast<int>(n.p2_connection_state), n.lpar_name.c_str(), n.lpar_id);

    // Device events pass scratch boxes without a location code: an empty
    // one would hide the node's box from the explore rebuild.
    if (!n.node_guid.empty()) {
        // Any node type is noted, physical HCAs too, although the fill leaves those out of the
        // box. A GUID seen again under another box moves to that one.
        const std::string& loc = topo_dev.box_loc_code;
        auto at = node_location.find(n.node_guid);
        if (loc.empty()) {
            TOPO_TRACE("node guid=%s without box location. location kept.", n.node_guid.c_str());
        } else if (at == node_location.end()) {
            node_location.emplace(n.node_guid, loc);
            TOPO_TRACE("insert node guid=%s location=%s.", n.node_guid.c_str(), loc.c_str());
        } else {
            at->second = loc;
            TOPO_TRACE("update node guid=%s location=%s.", n.node_guid.c_str(), loc.c_str());
        }
    }

    switch (n.node_type) {
    case PHCA: {
        // Tells the caller that the interface type was really sent for this location, which the
        // stored value alone cannot show.
        if (seen.iftype && phca_iftype != nullptr)
            phca_iftype->insert(n.location_code);
        // Several groups may describe one physical HCA. The first is stored whole, and later ones
        // overwrite just the fields whose flags are set: after a group with IFTYPE 2, one with
        // only TYPE, LOCCODE and P1NODEGUID sets the P1 GUID and leaves the interface type at 2
        // instead of resetting it to a default.
        auto it = phys_hcas.find(n.location_code);
        if (it == phys_hcas.end()) {
            phys_hcas.emplace(n.location_code, n);
            TOPO_TRACE("insert PHCA node=%s", n.node_guid.c_str());
            break;
        }
        TOPO_TRACE("modify PHCA node=%s", n.node_guid.c_str());
        NodeTopo& old = it->second;
        if (seen.guid)
            old.node_guid = n.node_guid;
        if (seen.type)
            old.node_type = n.node_type;
        if (seen.state)
            old.node_state = n.node_state;
        if (seen.iftype)
            old.interface_type = n.interface_type;
        if (seen.p1guid)
            old.p1_replacedby_nodeguid = n.p1_replacedby_nodeguid;
        if (seen.p2guid)
            old.p2_replacedby_nodeguid = n.p2_replacedby_nodeguid;
        if (seen.p1conn)
            old.p1_connection_state = n.p1_connection_state;
        if (seen.p2conn)
            old.p2_connection_state = n.p2_connection_state;
        if (seen.lpar)
            old.lpar_name = n.lpar_name;
        if (seen.lparid)
            old.lpar_id = n.lpar_id;
        break;
    }
    case LSW:
        if (n.node_guid.empty())
            break;
        // The first record of a GUID stays; emplace ignores a later one.
        logical_sws.emplace(n.node_guid, n);
        TOPO_TRACE("insert LSW node guid=%s location-code=%s", n.node_guid.c_str(),
                   n.location_code.c_str());
        break;
    case LHCA: {
        if (n.node_guid.empty())
            break;
        auto it = logical_hcas.find(n.node_guid);
        if (it == logical_hcas.end()) {
            logical_hcas.emplace(n.node_guid, n);
            TOPO_TRACE("insert LHCA node guid=%s location-code=%s", n.node_guid.c_str(),
                       n.location_code.c_str());
        } else if (seen.lpar) {
            // A repeated logical HCA updates nothing but its partition name; the rest stays as
            // first read.
            it->second.lpar_name = n.lpar_name;
        }
        break;
    }
    default:
        // These nodes go straight into the box, as the fill adds only logical ones. A plain SW is
        // stored as PSW, so no node of type SW enters the box here.
        if (n.node_type == SW)
            n.node_type = PSW;
        topo_dev.box_nodes.emplace(n.node_guid, n);
        TOPO_TRACE("insert other node guid=%s location-code=%s", n.node_guid.c_str(),
                   n.location_code.c_str());
        break;
    }
}

// Deals with a token the group readers cannot use and tells them whether to stop, which is true
// just at the end of the payload. Otherwise they go on with the next token.
bool TopoModel::unknownInLocalGroup(StringTokenizer& tok, const char* group, const std::string& t)
{
    // Only the token itself is passed over: a number after it is read as
    // the next token.
    TOPO_TRACE("%s: unrecognized tag len=%d, val=%s", group, static_cast<int>(t.size()), t.c_str());
    if (tok.isEof()) {
        TOPO_TRACE("End Of Packets -> break.");
        return true;
    }
    if (t.empty()) {
        TOPO_TRACE("not end of token -> skip one char.");
        // One character is consumed so that the caller's loop advances instead of meeting the same
        // spot again.
        tok.getTokenByLen2(1);
    }
    return false;
}

// Collects one port group and files it at its end under its node GUID and index. As with nodes,
// keys may come in any order, a key given twice keeps its last value, and a payload that ends
// early still files what was read.
void TopoModel::readPortGroup(StringTokenizer& tok, NodePortsMap& node_ports)
{
    const Group G = Group::PORT;
    PortTopo p;
    for (std::string t = tok.getToken(); t != PORT_CLOSE; t = tok.getToken()) {
        Key k = Key::EXPSTATE;
        bool known = payload::findKey(t, k);
        if (known) {
            switch (k) {
            case Key::NODEGUID:
                p.node_guid = tok.getToken();
                TOPO_TRACE(" NODEGUID=%s", p.node_guid.c_str());
                break;
            case Key::LOCCODE:
                p.port_location_code = tok.getToken();
                TOPO_TRACE(" LOCCODE=%s", p.port_location_code.c_str());
                break;
            case Key::INDEX:
                // Cut to 16 bits like the slot and port numbers: 65537 becomes 1, and 65536
                // becomes 0, an index that is refused below.
                p.index = static_cast<uint16_t>(readNumber(tok, k, G));
                TOPO_TRACE(" INDEX=%d", p.index);
                break;
            case Key::SLOTID:
                p.slotid = static_cast<uint16_t>(readNumber(tok, k, G));
                TOPO_TRACE(" SLOTID=%d", p.slotid);
                break;
            case Key::PORTNUM:
                p.portnum = static_cast<uint16_t>(readNumber(tok, k, G));
                TOPO_TRACE(" PORTNUM=%d", p.portnum);
                break;
            case Key::PORTGUID:
                p.port_guid = tok.getToken();
                TOPO_TRACE(" PORTGUID=%s", p.port_guid.c_str());
                break;
            case Key::PORTADMIN:
                p.port_admin_status = static_cast<ePortAdminStatus>(readNumber(tok, k, G));
                TOPO_TRACE(" PORTADMIN=%d", static_cast<int>(p.port_admin_status));
                break;
            case Key::PHYSSTATE:
                p.port_physical_state = static_cast<ePortPhysicalState>(readNumber(tok, k, G));
                TOPO_TRACE(" PHYSSTATE=%d", static_cast<int>(p.port_physical_state));
                break;
            case Key::PORTSTATE:
                p.port_state = static_cast<ePortState>(readNumber(tok, k, G));
                TOPO_TRACE(" PORTSTATE=%d", static_cast<int>(p.port_state));
                break;
            case Key::WIDTHENABLED:
                p.width_enabled = static_cast<uint32_t>(readNumber(tok, k, G));
                TOPO_TRACE(" WIDTHENABLED=%d", asInt(p.width_enabled));
                break;
            case Key::WIDTHACTIVE:
                p.width_active = static_cast<uint32_t>(readNumber(tok, k, G));
                TOPO_TRACE(" WIDTHACTIVE=%d", asInt(p.width_active));
                break;
            case Key::WIDTHSUPPORTED:
                p.width_supported = static_cast<uint32_t>(readNumber(tok, k, G));
                TOPO_TRACE(" WIDTHSUPPORTED=%d", asInt(p.width_supported));
                break;
            case Key::PARTITIONS:
                p.partitions = tok.getToken();
                break;
            case Key::NBRTYPE:
                p.nbr_node_type = static_cast<eNodeType>(readNumber(tok, k, G));
                TOPO_TRACE(" NBRTYPE=%d", static_cast<int>(p.nbr_node_type));
                break;
            case Key::NBRPORTGUID:
                // Only stored for now: what it says about the neighbour's node depends on NBRTYPE,
                // which may come later in the group.
                p.nbr_port_guid = tok.getToken();
                break;
            case Key::NBRINDEX:
                p.nbr_port_index = static_cast<uint16_t>(readNumber(tok, k, G));
                TOPO_TRACE(" NBRINDEX=%d", p.nbr_port_index);
                break;
            case Key::NBRSLOTID:
                p.nbr_slotid = static_cast<uint16_t>(readNumber(tok, k, G));
                TOPO_TRACE(" NBRSLOTID=%d", p.nbr_slotid);
                break;
            case Key::NBRPORTNUM:
                p.nbr_portnum = static_cast<uint16_t>(readNumber(tok, k, G));
                TOPO_TRACE(" NBRPORTNUM=%d", p.nbr_portnum);
                break;
            case Key::PORTPREFIX:
                p.subnet_prefix = tok.getToken();
                break;
            default:
                known = false;
                break;
            }
        }
        if (!known && unknownInLocalGroup(tok, "PORT", t))
            break;
    }

    TOPO_TRACE("PORT: NODEGUID=%s LOCCODE=%s INDEX=%d SLOTID=%d PORTNUM=%d PORTGUID=%s PORTADMIN=%d "
               "PHYSSTATE=%d PORTSTATE=%d WIDTHENABLED=%d WIDTHACTIVE=%d WIDTHSUPPORTED=%d "
               "PARTITIONS=%s NBRTYPE=%d NBRPORTGUID=%s NBRINDEX=%d NBRSLOTID=%d NBRPORTNUM=%d "
               "PORTPREFIX=%s",
               p.node_guid.c_str(), p.port_location_code.c_str(), p.index, p.slotid, p.portnum,
               p.port_guid.c_str(), static_cast<int>(p.port_admin_status),
               static_cast<int>(p.port_physical_state), static_cast<int>(p.port_state),
               asInt(p.width_enabled), asInt(p.width_active), asInt(p.width_supported),
               p.partitions.c_str(), static_cast<int>(p.nbr_node_type), p.nbr_port_guid.c_str(),
               p.nbr_port_index, p.nbr_slotid, p.nbr_portnum, p.subnet_prefix.c_str());

    // A port whose index ends up as 0 is not filed, so the ports this reader adds are numbered
    // from 1.
    if (p.index == 0)
        return;
    // A logical HCA's neighbour is named by its port GUID: the fill finds
    // its node.
    p.nbr_node_guid = p.nbr_node_type == LHCA ? std::string() : p.nbr_port_guid;
    TOPO_TRACE("nbr_node_guid=%s", p.nbr_node_guid.c_str());
    auto it = node_ports.find(p.node_guid);
    if (it == node_ports.end()) {
        // A port without a node GUID has no node to go to. The test can sit in this branch because
        // the reader makes no port set under an empty GUID.
        if (p.node_guid.empty())
            return;
        node_ports[p.node_guid].emplace(p.index, p);
        TOPO_TRACE("insert port into new node-guid. index==%d", p.index);
        return;
    }
    // The first port of an index stays: a second group with INDEX 3 for the same node changes
    // nothing.
    it->second.emplace(p.index, p);
    TOPO_TRACE("add port. index==%d", p.index);
}
