#ifndef QORN_TEST_TOPO_FIXTURE_H
#define QORN_TEST_TOPO_FIXTURE_H

// Topology models for tests, tools and benchmarks: named hand-made fixtures
// and generated fabrics of any size, the same for the same seed. All names,
// location codes, GUIDs and versions are invented.

#include "TopoModel.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NmTrace;

namespace qorntest {

// A generated fabric: switch boxes of PSW nodes (one per slot of up to 12
// ports) linked in a ring through their last slot, with one master subnet
// whose node set holds every node; servers whose adapters each carry one
// logical switch and one logical HCA per partition.
struct TopoGenParams {
    unsigned int seed = 1;
    int switches = 2;
    int ports_per_switch = 24;
    int servers = 2;
    int hcas_per_server = 2;
    int lpars_per_hca = 2;
    // 2: the ring runs through the last two slots instead, cabled so that
    // both ends of every cable name each other: the first of them to the
    // next switch's last slot, the last to the previous switch's first.
    int cabled_slots = 1;
};

class TopoFixture {
public:
    // Box location codes and GUIDs of the "lookups" fixture.
    static const char* const SW_A;  // switch box whose ports sort first
    static const char* const SW_B;  // switch box holding copies of SW_A's ports
    static const char* const CEC_1; // server box
    static const char* const GUID_A;   // PSW node of SW_A
    static const char* const GUID_B;   // PSW node of SW_B
    static const char* const GUID_LSW; // logical switch of CEC_1
    static const char* const GUID_LHCA;
    static const char* const SHARED_PORT_LOC;  // port location code in both switch boxes
    static const char* const SHARED_PORT_GUID; // port GUID in both switch boxes

    // Box location codes of the "callouts" fixture.
    static const char* const CO_X;        // switch, model "120", frame 1, cage 2
    static const char* const CO_SW270;    // switch, model "270"
    static const char* const CO_OTHER_MT; // switch of another machine type
    static const char* const CO_CEC;      // server

    // Names accepted by build: "empty", "full", "lookups", "callouts".
    static std::vector<std::string> names();
    // Replaces the model by the named fixture; false for an unknown name.
    static bool build(TopoModel& m, const std::string& name);

    // Every container emptied.
    static void clear(TopoModel& m);
    // Covers every placeholder and format rule of the database file: two
    // consoles (master and not, one without address, up time or versions),
    // a device list naming three of four boxes (one without an IP text), a
    // server whose four nodes sit at two adapter locations, two logical HCAs
    // of one partition, a port of index 0 without subnet or neighbour, a
    // switch with chassis id 255 and a power, fan and sensor reading, and
    // node types 0 and 9.
    static void full(TopoModel& m);
    // Two switch boxes whose PSW ports share a location code and a GUID, a
    // server with LSW and LHCA nodes, subnets 1 and 2, a device list with two
    // entries for one box.
    static void lookups(TopoModel& m);
    // What FRU call-outs read: the switch CO_X with error-log frame 1, cage
    // 2, backplane FRU number "12R3456" and serial "-", its cards -P1-C5
    // (card code 0x28E1) and -P1-C3 (none, serial "-"); CO_SW270 (frame 2,
    // cage 1); CO_OTHER_MT, a "120" switch outside the switch machine type
    // whose -P1-C5 has card code 0x28E1; the server CO_CEC with its adapter
    // card -P1-C3.
    static void callouts(TopoModel& m);
    static void generate(TopoModel& m, const TopoGenParams& p);

    static size_t portCount(const TopoModel& m);
    static size_t nodeCount(const TopoModel& m);

    // A card's FRU record whose POST passed, now and before.
    static FruInfo fru(const std::string& loc, const std::string& num, const std::string& sn,
                       uint16_t ccin);
    // Records as the hub's lists deliver them.
    static NmDevice device(int id, eDeviceType type, const std::string& loc_code,
                           const std::string& ip, const std::string& mtms);
    static KelmInfo kelm(int id, const std::string& name, uint32_t ip, uint32_t ip_reserved,
                         time_t up_time, bool master, const std::string& qorn_version,
                         const std::string& ela_version, const std::string& mtms);
};

} // namespace qorntest

#endif
