#ifndef POLDSIM_SWITCH_SIDE_H
#define POLDSIM_SWITCH_SIDE_H

// The switch side of a fabric file: what the simulated switches
// (sim/switches) serve over SNMP. The hardware server reads these lines,
// checks them and keeps them, but answers nothing from them; it knows a
// switch only by its address (Fabric::switches).

#include <cstdint>
#include <string>
#include <vector>

namespace poldsim {

enum class SmRole { NONE, MASTER, STANDBY };

// One "switch" line as a box: its chassis and system values.
struct SwitchBox {
    std::string name;     // as given, else the dotted address
    uint32_t addr = 0;    // first octet most significant
    std::string product;  // product name, 6193-270 by default
    std::string serial;
    std::string sysname;
    std::string objid;    // sysObjectID.0, dotted with a leading '.'
    SmRole sm = SmRole::NONE;
    uint32_t sm_priority = 0;
    uint64_t subnet = 0;  // subnet prefix
    std::string version;  // running software version
    std::string mac;      // base MAC address, six bytes
    uint64_t chassis_id = 0;
};

// A switch chip (an InfiniBand node) in a card slot of a switch.
struct SwChip {
    size_t box = 0;       // index into SwitchSide::boxes
    uint16_t slot = 0;    // 1..31: the ifIndex of port P is slot * 64 + P
    uint16_t ports = 0;   // 1..63
    uint64_t guid = 0;    // node GUID
    // The GUID by which the servers' side names port P of the chip:
    // port_guids + P, or the node GUID itself when port_guids is 0.
    uint64_t port_guids = 0;
    uint64_t nbrGuid(uint16_t port) const { return port_guids != 0 ? port_guids + port : guid; }
};

// Field-replaceable units and sensors; texts are served as given.
struct SwCard {
    size_t box = 0;
    uint16_t slot = 0;
    uint32_t type = 1;    // configured and detected card type
    uint64_t guid = 0;    // the chip's of that slot when not given (0: none)
    std::string product, serial, fru, errors, fru_error;
    uint32_t post = 1, boot = 1;
};

struct SwPsu {
    size_t box = 0;
    uint16_t id = 0;
    uint32_t type = 2, status = 2, voltage = 48, post = 1;
    std::string product, serial, fru, errors, fru_error;
};

struct SwFan {
    size_t box = 0;
    uint16_t id = 0;
    uint32_t status = 2, speed = 0, post = 1;
    std::string serial, fru, errors, fru_error;
};

struct SwSensor {
    size_t box = 0;
    uint16_t slot = 0;
    uint16_t id = 0;
    uint32_t status = 2;
    int32_t temp = 30;
};

// One end of a link: a switch chip's port, or a port of a node the servers'
// side lists (a logical switch or logical HCA).
struct LinkEnd {
    bool on_chip = false;
    size_t chip = 0;      // index into SwitchSide::chips when on_chip
    uint64_t guid = 0;    // node GUID of the end
    uint16_t port = 0;
};

struct SwLink {
    LinkEnd a, b;         // a is always on a chip
};

struct PartitionMember {
    uint64_t guid = 0;
    uint8_t port = 0;
    uint8_t type = 0;     // 1 full, 2 limited
};

struct SwPartition {
    uint64_t subnet = 0;
    uint16_t key = 0;
    std::vector<PartitionMember> members;
};

// A "mib" line: one more object (or one served object replaced) on a switch.
struct MibLine {
    size_t box = 0;
    std::string oid;      // dotted with a leading '.'
    std::string type;     // a pass_persist type word
    std::string value;    // as given
};

struct SwitchSide {
    std::vector<SwitchBox> boxes;
    std::vector<SwChip> chips;
    std::vector<SwCard> cards;
    std::vector<SwPsu> psus;
    std::vector<SwFan> fans;
    std::vector<SwSensor> sensors;
    std::vector<SwLink> links;
    std::vector<SwPartition> partitions;
    std::vector<MibLine> mibs;
};

// Defaults of a "switch" line's box values.
extern const char DEFAULT_SWITCH_PRODUCT[];  // "6193-270"
extern const char DEFAULT_SWITCH_OBJID[];    // ".1.3.6.1.4.1.6203.6.1"
const uint64_t DEFAULT_SUBNET_PREFIX = 0xFE80000000000000ull;
// The vendor's company id, the top three bytes of every chip's default GUID.
const uint64_t CHIP_GUID_COMPANY = 0x0005AD0000000000ull;

} // namespace poldsim

#endif
