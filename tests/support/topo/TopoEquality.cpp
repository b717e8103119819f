/*
 * Compares topology records field by field and returns the first difference as text, with an empty
 * string meaning equal. Each diff function passes a growing path down to the records it holds, so
 * a message from deep in a model still tells where it arose. The model comparison walks five maps
 * through one generic map walker, and the equality operators at the end are the same diff
 * functions asked only whether their text is empty. A field counts in both only when its record's
 * diff function lists it.
 */
#include "TopoEquality.h"

#include <sstream>

namespace qorntest {

namespace {

template <typename T>
std::string show(const T& v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// These two overloads win over the template for strings and bools, and the quotes make an empty
// string visible in a message. They must stand before field, since lookup at instantiation would
// not find later ones for these types.
std::string show(const std::string& v) { return "\"" + v + "\""; }
std::string show(bool v) { return v ? "true" : "false"; }

// With path "sm_subnets[1]", name "subnet_index" and the values 1 and 2 this gives
// "sm_subnets[1].subnet_index: 1 vs 2".
template <typename T>
std::string field(const std::string& path, const char* name, const T& a, const T& b)
{
    if (a == b)
        return std::string();
    return path + "." + name + ": " + show(a) + " vs " + show(b);
}

// Expects path, a and b in the enclosing function and returns from that function at the first
// difference, so the order of the FIELD lines decides which of several differences is reported.
#define FIELD(name)                                                                                \
    do {                                                                                           \
        const std::string d = field(path, #name, a.name, b.name);                                  \
        if (!d.empty())                                                                            \
            return d;                                                                              \
    } while (0)

template <typename K>
std::string keyText(const K& k)
{
    return show(k);
}

// Maps compared key by key, values by diff.
template <typename K, typename V, typename Diff>
std::string diffMap(const std::string& path, const std::map<K, V>& a, const std::map<K, V>& b,
                    Diff diff)
{
    // Both maps are sorted by key, so one step at a time on each side is enough. A key missing
    // before the end shows up as a mismatch: {1,2} against {2} gives "key 1 vs 2". Only leftovers
    // at the tail are called extra: {1,2} against {1} gives "extra key 2 on the left".
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (ia->first != ib->first)
            return path + ": key " + keyText(ia->first) + " vs " + keyText(ib->first);
        const std::string d = diff(path + "[" + keyText(ia->first) + "]", ia->second, ib->second);
        if (!d.empty())
            return d;
    }
    if (ia != a.end())
        return path + ": extra key " + keyText(ia->first) + " on the left";
    if (ib != b.end())
        return path + ": extra key " + keyText(ib->first) + " on the right";
    return std::string();
}

// The fields of every kind of reading are compared whatever env_type says, so a leftover fan_speed
// in a power reading counts as a difference.
std::string diffEnv(const std::string& path, const EnvInfo& a, const EnvInfo& b)
{
    FIELD(env_type);
    FIELD(env_id);
    FIELD(env_status);
    FIELD(pwr_type);
    FIELD(pwr_voltage);
    FIELD(fan_speed);
    FIELD(sensor_slot_id);
    FIELD(sensor_temperature);
    return std::string();
}

std::string diffFru(const std::string& path, const FruInfo& a, const FruInfo& b)
{
    FIELD(loc_code);
    FIELD(fru_num);
    FIELD(fru_type);
    FIELD(fru_sn);
    FIELD(fru_pn);
    FIELD(ccin);
    FIELD(post_status);
    FIELD(last_post_status);
    return std::string();
}

std::string diffSubnet(const std::string& path, const SmSubnet& a, const SmSubnet& b)
{
    FIELD(subnet_index);
    FIELD(master_loc_code);
    FIELD(master_node_guid);
    FIELD(subnet_prefix);
    // Compared as plain text: the same keys in another order are a difference.
    FIELD(partitions);
    return std::string();
}

std::string diffText(const std::string& path, const std::string& a, const std::string& b)
{
    return a == b ? std::string() : path + ": " + show(a) + " vs " + show(b);
}

} // namespace

std::string diffPort(const std::string& path, const PortTopo& a, const PortTopo& b)
{
    FIELD(index);
    FIELD(slotid);
    FIELD(portnum);
    FIELD(node_guid);
    FIELD(port_location_code);
    FIELD(node_location_code);
    FIELD(port_guid);
    FIELD(port_physical_state);
    FIELD(port_state);
    FIELD(port_admin_status);
    FIELD(width_enabled);
    FIELD(width_active);
    FIELD(width_supported);
    FIELD(partitions);
    FIELD(subnet_index);
    FIELD(subnet_prefix);
    FIELD(nbr_port_index);
    FIELD(nbr_slotid);
    FIELD(nbr_portnum);
    FIELD(nbr_port_guid);
    FIELD(nbr_node_guid);
    FIELD(nbr_node_type);
    FIELD(nbr_location_code);
    FIELD(diag_mode);
    return std::string();
}

// Serves both the devices listed under a subnet and the sm_found_info inside a node, so a field
// added here counts in both.
std::string diffSmDevice(const std::string& path, const SmDevice& a, const SmDevice& b)
{
    FIELD(node_guid);
    FIELD(system_image_guid);
    FIELD(type);
    FIELD(num_ports);
    return diffMap(path + ".ports", a.ports, b.ports, diffPort);
}

std::string diffNode(const std::string& path, const NodeTopo& a, const NodeTopo& b)
{
    FIELD(node_guid);
    FIELD(node_type);
    FIELD(node_state);
    FIELD(node_num_ports);
    FIELD(system_image_guid);
    FIELD(location_code);
    FIELD(p1_replacedby_nodeguid);
    FIELD(p2_replacedby_nodeguid);
    FIELD(p1_connection_state);
    FIELD(p2_connection_state);
    FIELD(lsw_subnet_prefix);
    FIELD(interface_type);
    // Reported by name only; the message does not show the two values.
    if (a.connectedto_nodeguid != b.connectedto_nodeguid)
        return path + ".connectedto_nodeguid differs";
    FIELD(lpar_name);
    FIELD(lpar_id);
    std::string d = diffSmDevice(path + ".sm_found_info", a.sm_found_info, b.sm_found_info);
    if (!d.empty())
        return d;
    return diffMap(path + ".ports", a.ports, b.ports, diffPort);
}

std::string diffBox(const std::string& path, const TopoDevice& a, const TopoDevice& b)
{
    FIELD(box_loc_code);
    FIELD(dev_id);
    FIELD(exp_state);
    FIELD(box_name);
    FIELD(box_type);
    FIELD(box_state);
    FIELD(box_sm_mode);
    FIELD(box_sm_admin);
    FIELD(box_sm_priority);
    FIELD(box_model);
    FIELD(box_local_time);
    FIELD(box_sw_cur_version);
    FIELD(box_sw_pre_version);
    FIELD(box_sw_new_version);
    FIELD(box_identify_led);
    FIELD(box_frame);
    FIELD(ela_frame);
    FIELD(box_cage);
    FIELD(box_num_nodes);
    FIELD(box_num_frus);
    FIELD(backplane_sn);
    FIELD(backplane_pca_sn);
    FIELD(backplane_pca_asm_num);
    FIELD(backplane_fru_num);
    FIELD(backplane_mac_adr);
    FIELD(backplane_chassis_id);
    // The sizes must match before the loop, which runs to the size of a and indexes b with the
    // same i. Readings are matched by position, so the same readings in another order differ.
    if (a.box_environment.size() != b.box_environment.size())
        return path + ".box_environment: " + show(a.box_environment.size()) + " vs " +
               show(b.box_environment.size()) + " records";
    for (size_t i = 0; i < a.box_environment.size(); ++i) {
        const std::string d = diffEnv(path + ".box_environment[" + show(i) + "]",
                                      a.box_environment[i], b.box_environment[i]);
        if (!d.empty())
            return d;
    }
    std::string d = diffMap(path + ".box_frus", a.box_frus, b.box_frus, diffFru);
    if (!d.empty())
        return d;
    return diffMap(path + ".box_nodes", a.box_nodes, b.box_nodes, diffNode);
}

std::string diffDevice(const std::string& path, const NmDevice& a, const NmDevice& b)
{
// The counterpart of FIELD for values reached through a member function. Device state whose getter
// is not listed below does not take part in the comparison.
#define GETTER(name)                                                                               \
    do {                                                                                           \
        const std::string d = field(path, #name, a.name(), b.name());                              \
        if (!d.empty())                                                                            \
            return d;                                                                              \
    } while (0)
    GETTER(getDeviceId);
    GETTER(getClientId);
    GETTER(getDeviceType);
    GETTER(getMtms);
    GETTER(getLocationCode);
    GETTER(getIpAddr);
    GETTER(getVportIpAddr);
    GETTER(isUp);
    GETTER(getOffSince);
    GETTER(getTeskMajorVersion);
    GETTER(getExploreState);
    GETTER(getExploreEvery);
#undef GETTER
    return std::string();
}

std::string diffModel(const ModelSnapshot& a, const ModelSnapshot& b)
{
    // Each later map is compared only while d is still empty, so a device-list difference hides
    // those in the boxes, subnets and locations.
    std::string d = diffMap("dev_list", a.dev_list, b.dev_list, diffDevice);
    if (d.empty())
        d = diffMap("topo_devices", a.topo_devices, b.topo_devices, diffBox);
    if (d.empty())
        d = diffMap("sm_subnets", a.sm_subnets, b.sm_subnets, diffSubnet);
    // The map is two levels deep, by subnet index and then by node GUID, and the inner walk
    // extends the path of the outer one. String keys are quoted, as in
    // subnet_sm_nodes[1]["02:00:1A:00:00:A0:00:00"].
    if (d.empty())
        d = diffMap("subnet_sm_nodes", a.subnet_sm_nodes, b.subnet_sm_nodes,
                    [](const std::string& p, const std::map<std::string, SmDevice>& x,
                       const std::map<std::string, SmDevice>& y) {
                        return diffMap(p, x, y, diffSmDevice);
                    });
    if (d.empty())
        d = diffMap("node_location", a.node_location, b.node_location, diffText);
    return d;
}

#undef FIELD

} // namespace qorntest

// The operators stand in the global namespace beside the record types, where argument-dependent
// lookup finds them, also from inside standard containers. The path is empty because the text is
// thrown away.
bool operator==(const PortTopo& a, const PortTopo& b) { return qorntest::diffPort("", a, b).empty(); }
bool operator==(const SmDevice& a, const SmDevice& b)
{
    return qorntest::diffSmDevice("", a, b).empty();
}
// diffSubnet, like diffEnv and diffFru, has internal linkage, so these operators must be defined
// in this source file.
bool operator==(const SmSubnet& a, const SmSubnet& b)
{
    return qorntest::diffSubnet("", a, b).empty();
}
bool operator==(const EnvInfo& a, const EnvInfo& b) { return qorntest::diffEnv("", a, b).empty(); }
bool operator==(const FruInfo& a, const FruInfo& b) { return qorntest::diffFru("", a, b).empty(); }
bool operator==(const NodeTopo& a, const NodeTopo& b) { return qorntest::diffNode("", a, b).empty(); }
bool operator==(const TopoDevice& a, const TopoDevice& b)
{
    return qorntest::diffBox("", a, b).empty();
}
