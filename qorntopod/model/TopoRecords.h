#ifndef TOPO_RECORDS_H
#define TOPO_RECORDS_H

// The records of the topology model: boxes, their nodes and ports, FRUs,
// environment readings, subnets and the nodes a subnet manager sees. Plain
// values: copied member by member, held by value in ordered maps, no locks
// (the daemon's model lock guards them all). GUIDs, location codes, names and
// versions are kept exactly as the payloads deliver them; only the database
// writer cleans them on the way out.

#include "NmMsgEnums.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One port, keyed by its index in its node's ports.
class PortTopo {
public:
    PortTopo();
    // A port as the explore reader builds it: no subnet yet (-1), admin 0.
    PortTopo(const std::string& local_nguid, const std::string& lcode, uint16_t ind,
             const std::string& pguid, const std::string& parts, ePortPhysicalState pphy_state,
             ePortState pstate, uint16_t nbr_ind, const std::string& nbr_lcode,
             const std::string& nbr_nguid, eNodeType nbr_ntype);

    // What a link down or a restart leaves in the neighbour fields where the
    // far end was: it names no port, as an uncabled port's empty code names none.
    static constexpr const char* NO_NEIGHBOUR = "-";
    // Whether the neighbour code names a place (neither empty nor NO_NEIGHBOUR).
    bool namesNeighbour() const
    {
        return !nbr_location_code.empty() && nbr_location_code != NO_NEIGHBOUR;
    }

    void setToDiagnoseMode() { diag_mode = true; }
    void clearDiagnoseMode() { diag_mode = false; }

    // The port's line of the database file (also printed to standard output).
    std::string show() const;
    // The same line appended to out (and printed).
    void appendTo(std::string& out) const;

    uint16_t index;
    uint16_t slotid;
    uint16_t portnum;
    std::string node_guid;
    std::string port_location_code;
    std::string node_location_code;
    std::string port_guid;
    ePortPhysicalState port_physical_state;
    ePortState port_state;
    ePortAdminStatus port_admin_status;
    uint32_t width_enabled;
    uint32_t width_active;
    uint32_t width_supported;
    std::string partitions; // comma-separated partition keys
    int32_t subnet_index;   // 0: none
    std::string subnet_prefix;
    uint16_t nbr_port_index; // 0: none
    uint16_t nbr_slotid;
    uint16_t nbr_portnum;
    std::string nbr_port_guid;
    std::string nbr_node_guid;
    eNodeType nbr_node_type;
    std::string nbr_location_code;
    bool diag_mode;
};

// One node as its subnet's manager sees it.
class SmDevice {
public:
    SmDevice();

    // Both GUIDs and the ports emptied, type ERR.
    void clear();
    // A node-shaped line that the database file never holds.
    std::string show() const;

    std::string node_guid;
    std::string system_image_guid;
    eNodeType type;
    int32_t num_ports;
    std::map<int32_t, PortTopo> ports;
};

// One subnet, keyed by its index.
class SmSubnet {
public:
    SmSubnet();

    // Index -1, texts emptied.
    void clear();
    std::string show() const;

    int32_t subnet_index;
    std::string master_loc_code;
    std::string master_node_guid;
    std::string subnet_prefix;
    std::string partitions; // comma-separated partition keys
};

// One power supply, fan or temperature sensor reading; which of the last five
// fields mean something depends on env_type.
class EnvInfo {
public:
    EnvInfo();

    eEnvType env_type;
    uint32_t env_id;
    eEnvStatus env_status;
    std::string pwr_type;
    uint32_t pwr_voltage;
    uint32_t fan_speed;
    uint32_t sensor_slot_id;
    uint32_t sensor_temperature;
};

// One field-replaceable unit, keyed by its location code.
class FruInfo {
public:
    FruInfo();

    std::string show() const;

    std::string loc_code;
    std::string fru_num;
    eFruType fru_type;
    std::string fru_sn;
    std::string fru_pn;
    uint16_t ccin;
    eEnvPostStatus post_status;
    eEnvPostStatus last_post_status; // as seen at the previous check
};

// One node of a box, keyed by its GUID.
class NodeTopo {
public:
    NodeTopo();

    // Back to the defaults of a new node.
    void clean();

    // The node GUID as colon text (see the definition for the forms).
    std::string getNodeGuid() const;
    std::string getSystemImageGuid() const;
    std::string getLocationCode() const { return location_code; }
    eNodeType getNodeType() const { return node_type; }
    void setNodeType(eNodeType t) { node_type = t; }
    // One debug line of the fields to standard output.
    void dumpValues() const;

    // The node's line of the database file, and the one line a server box
    // gives per adapter location instead.
    std::string show() const;
    std::string showPHCA() const;

    std::string node_guid;
    eNodeType node_type;
    eNodeState node_state;
    int32_t node_num_ports; // -1 until known
    std::string system_image_guid;
    std::string location_code;
    std::string p1_replacedby_nodeguid;
    std::string p2_replacedby_nodeguid;
    eConnectionState p1_connection_state;
    eConnectionState p2_connection_state;
    std::string lsw_subnet_prefix;
    eInterfaceType interface_type;
    std::vector<std::string> connectedto_nodeguid; // kept empty
    std::string lpar_name;
    uint16_t lpar_id;
    SmDevice sm_found_info;
    std::map<int32_t, PortTopo> ports;
};

// One box: a switch chassis ("SW") or a server ("CEC"), keyed by its box
// location code.
class TopoDevice {
public:
    TopoDevice();

    // The box's line of the database file; ip is its device-list address.
    std::string show(const std::string& ip) const;
    // The FRU lines, and a server's one line per partition; empty when none.
    std::string showFrus() const;
    std::string showLpars(const std::string& loc) const;

    std::string box_loc_code;
    int32_t dev_id;
    eExploreState exp_state;
    std::string box_name;
    std::string box_type;
    eBoxPower box_state;
    eSmMode box_sm_mode;
    eSmAdmin box_sm_admin;
    uint16_t box_sm_priority;
    std::string box_model;
    std::string box_local_time;
    std::string box_sw_cur_version;
    std::string box_sw_pre_version;
    std::string box_sw_new_version;
    eChassisLedState box_identify_led;
    uint16_t box_frame; // 0: none
    uint16_t ela_frame;
    uint16_t box_cage;
    uint16_t box_num_nodes;
    uint16_t box_num_frus;
    std::string backplane_sn;
    std::string backplane_pca_sn;
    std::string backplane_pca_asm_num;
    std::string backplane_fru_num;
    std::string backplane_mac_adr;
    uint64_t backplane_chassis_id;
    std::vector<EnvInfo> box_environment;
    std::map<std::string, FruInfo> box_frus;
    std::map<std::string, NodeTopo> box_nodes;
};

// The enumerator name of a node type, "UNKNOWN" for 0 and unknown values.
const char* nodeTypeName(eNodeType t);

// Text as it may stand in one line of the database file: bytes below 0x20
// and 0x7F become blanks, every other byte stays.
std::string topoDbText(const std::string& s);

#endif
