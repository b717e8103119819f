#ifndef VITALQ_SETTINGS_H
#define VITALQ_SETTINGS_H

// The VPD tool's option settings and its exit status: one process-wide
// object, filled by the option parser and read by the location-code builder
// and the text writers. Every setting starts at its not-given value.

#include <optional>
#include <string>

// Values of the keyword settings.
enum VitalqType { TYPE_CEC = 0, TYPE_SWITCH = 1, TYPE_BPA = 2, TYPE_NETVPD = 3, TYPE_ALL = 4, TYPE_PHYSICAL = 5 };
enum VitalqFru {
    FRU_DCA = 10,
    FRU_PLANAR = 11,
    FRU_RISER = 12,
    FRU_ADAPTER = 13,
    FRU_BPC = 14,
    FRU_BPD = 15,
    FRU_BPR = 16,
    FRU_IBF = 17,
    FRU_EPO_SW = 18
};
enum VitalqXml { XML_CLUSTER = 50, XML_NETWORK = 51 };

struct VitalqSettings {
    static constexpr int NOT_GIVEN = -1;

    int type = NOT_GIVEN;    // -y: 0 cec, 1 switch, 2 bpa, 3 netvpd, 4 all, 5 physical
    int frame = NOT_GIVEN;   // -f
    int cage = NOT_GIVEN;    // -c
    int fruid = NOT_GIVEN;   // -r: 10 dca ... 18 epo_sw
    int partnum = NOT_GIVEN; // -h: index within the FRU kind
    int bpanum = NOT_GIVEN;  // -a: BPA side, 1 or 2
    int mtime = NOT_GIVEN;   // -t: seconds since the epoch (change check)
    int port = NOT_GIVEN;    // -p
    int devtype = NOT_GIVEN; // -d: location-id type
    int chip = NOT_GIVEN;    // -i
    int network = NOT_GIVEN; // -n
    std::optional<std::string> mtmsid; // -m
    int xml = NOT_GIVEN;      // -x: 50 cluster, 51 network
    int database = NOT_GIVEN; // -v: 1 only checks that the files exist

    int prc = 0; // the exit status being built
};

VitalqSettings& vitalqSettings();

// Back to the not-given values (prc 0).
void resetVitalqSettings();

#endif
