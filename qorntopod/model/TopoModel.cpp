// The topology model: the records' defaults and small operations, and the
// model object. The records' database lines are built in TopoDb.cpp, beside
// the file they belong to.
#include "TopoModel.h"

#include "TopoDebug.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// Eight two-digit hexadecimal pairs joined by ':' ("A1:B2:C3:00:00:01:02:80"):
// already the colon text.
bool isColonGuid(const std::string& s)
{
    // Eight pairs of two digits and seven colons between them make 16 + 7 = 23 characters, so the
    // size settles the group count before the loop checks positions.
    if (s.size() != 23)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Offsets 2, 5, 8 up to 20 must be colons and the other offsets hex digits of either case.
        // The unsigned char keeps bytes above 0x7F from reaching isxdigit as negative values,
        // which is undefined.
        if (i % 3 == 2 ? c != ':' : std::isxdigit(c) == 0)
            return false;
    }
    return true;
}

// A GUID as the service processors deliver it, "GUID: 02 00 1A ... CD ":
// the six-character head and the trailing character go, blanks become ':'.
std::string cutGuid(const std::string& s)
{
    // The count is the size less 6 for the head and 1 for the tail: "GUID: 02 00 1A CD " has 18
    // characters, so 11 are kept and the result is "02:00:1A:CD". Callers pass at least 7
    // characters; with fewer than 6, substr throws.
    std::string mid = s.substr(6, s.size() - 7);
    for (char& c : mid)
        if (c == ' ')
            c = ':';
    return mid;
}

} // namespace

PortTopo::PortTopo()
    : index(0), slotid(0), portnum(0), port_physical_state(NO_PHYSICAL_STATE_CHANGE),
      port_state(NO_PORT_STATE_CHANGE), port_admin_status(NO_PORT_ADMIN_STATE_CHANGE),
      width_enabled(0), width_active(0), width_supported(0), subnet_index(0), nbr_port_index(0),
      nbr_slotid(0), nbr_portnum(0), nbr_node_type(UNKNOWN), diag_mode(false)
{
}

// Delegates to the default constructor first, so what has no argument here, such as the slot and
// port numbers, the widths and the neighbour's port GUID, stays zero or empty.
PortTopo::PortTopo(const std::string& local_nguid, const std::string& lcode, uint16_t ind,
                   const std::string& pguid, const std::string& parts,
                   ePortPhysicalState pphy_state, ePortState pstate, uint16_t nbr_ind,
                   const std::string& nbr_lcode, const std::string& nbr_nguid,
                   eNodeType nbr_ntype)
    : PortTopo()
{
    node_guid = local_nguid;
    port_location_code = lcode;
    index = ind;
    port_guid = pguid;
    partitions = parts;
    port_physical_state = pphy_state;
    port_state = pstate;
    nbr_port_index = nbr_ind;
    nbr_location_code = nbr_lcode;
    nbr_node_guid = nbr_nguid;
    nbr_node_type = nbr_ntype;
    port_admin_status = NO_PORT_ADMIN_STATE_CHANGE;
    // The default constructor leaves 0 here, so a port without a subnet can hold either value.
    subnet_index = -1;
    diag_mode = false;
}

// Numbers the filler has not set yet are 0.
SmDevice::SmDevice() : type(UNKNOWN), num_ports(0) {}

void SmDevice::clear()
{
    node_guid.clear();
    system_image_guid.clear();
    ports.clear();
    // A cleared record differs from a new one, whose type is UNKNOWN.
    type = ERR;
}

SmSubnet::SmSubnet() : subnet_index(0) {}

void SmSubnet::clear()
{
    // A new record starts at 0 instead, so -1 marks one that was cleared.
    subnet_index = -1;
    master_loc_code.clear();
    master_node_guid.clear();
    subnet_prefix.clear();
    partitions.clear();
}

EnvInfo::EnvInfo()
    : env_type(static_cast<eEnvType>(0)), env_id(0), env_status(static_cast<eEnvStatus>(0)),
      pwr_voltage(0), fan_speed(0), sensor_slot_id(0), sensor_temperature(0)
{
}

// Both results start out equal, so a new unit shows no change of its POST result.
FruInfo::FruInfo()
    : fru_type(UNKNOWN_TYPE), ccin(0), post_status(ENV_POST_STATUS_UNKNOWN),
      last_post_status(ENV_POST_STATUS_UNKNOWN)
{
}

// Numbers and enums get their first values only from clean(), so a new field of that kind must be
// set there or it starts indeterminate.
NodeTopo::NodeTopo() { clean(); }

void NodeTopo::clean()
{
    node_guid.clear();
    node_type = UNKNOWN;
    node_state = NOT_PRESENT;
    node_num_ports = -1;
    system_image_guid.clear();
    location_code.clear();
    p1_replacedby_nodeguid.clear();
    p2_replacedby_nodeguid.clear();
    p1_connection_state = UNDETERMINED_CONNECTION;
    p2_connection_state = UNDETERMINED_CONNECTION;
    lsw_subnet_prefix.clear();
    interface_type = CABLE;
    connectedto_nodeguid.clear();
    lpar_name.clear();
    lpar_id = 0;
    // SmDevice::clear sets the type to ERR, and the constructor comes through here too, so even a
    // new node starts with ERR in sm_found_info, not UNKNOWN.
    sm_found_info.clear();
    ports.clear();
}

// Converts a copy; node_guid keeps its delivered form. "GUID: 02 00 1A CD " gives "02:00:1A:CD",
// while "A1:B2:C3:00:00:01:02:80" passes isColonGuid and comes back whole; without that test it
// would lose its first two pairs and its last digit.
std::string NodeTopo::getNodeGuid() const
{
    topoDebug("NodeTopo::getNodeGuid - node_guid " + node_guid);
    std::string guid_str = node_guid;
    // Texts beginning with '0', colon GUIDs and texts too short to hold the
    // head and the tail are GUID text already.
    if (!node_guid.empty() && node_guid[0] != '0' && !isColonGuid(node_guid) &&
        node_guid.size() >= 7)
        guid_str = cutGuid(node_guid);
    topoDebug("NodeTopo::getNodeGuid - guid_str " + guid_str);
    return guid_str;
}

std::string NodeTopo::getSystemImageGuid() const
{
    // substr(6) throws on a text shorter than 6, so such a text is returned as it is.
    if (system_image_guid.size() < 6)
        return system_image_guid;
    // The head alone holds no GUID. This case is taken out because size() - 7 would wrap around in
    // cutGuid; from 7 characters on, the count is 0 or more.
    if (system_image_guid.size() == 6)
        return std::string();
    return cutGuid(system_image_guid);
}

void NodeTopo::dumpValues() const
{
    // The enums appear as their numeric values, and the ports only as a count.
    topoDebug("node_guid=" + node_guid + ", node_type=" + std::to_string(node_type) +
              ", node_num_ports=" + std::to_string(node_num_ports) +
              ", system_image_guid=" + system_image_guid +
              ", node_location_code=" + location_code +
              ", p1_replacedby_nodeguid=" + p1_replacedby_nodeguid +
              ", p2_replacedby_nodeguid=" + p2_replacedby_nodeguid +
              ", p1_connection_state=" + std::to_string(p1_connection_state) +
              ", p2_connection_state=" + std::to_string(p2_connection_state) +
              ", interface_type=" + std::to_string(interface_type) + ", lpar_name=" + lpar_name +
              ", lpar_id=" + std::to_string(lpar_id) + ", ports.size=" +
              std::to_string(ports.size()));
}

// Frame number 0 stands for none, so a new box has no error-log frame until assignElaFrame gives
// it one.
TopoDevice::TopoDevice()
    : dev_id(0), exp_state(NO_EXP), box_state(BOX_POWER_UNKNOWN), box_sm_mode(NOT_ACTIVE),
      box_sm_admin(SM_ADMIN_NOT_SET), box_sm_priority(0), box_identify_led(LED_STATE_UNAVAILABLE),
      box_frame(0), ela_frame(0), box_cage(0), box_num_nodes(0), box_num_frus(0),
      backplane_chassis_id(0)
{
}

// Only the pointer is kept, so the trace object must outlive its use by the model; the name is
// copied.
TopoModel::TopoModel(NmTrace* trace, const std::string& appl_name)
    : topo_trace(trace), topo_appl_name(appl_name)
{
}
