#ifndef QORNSTUB_SWITCH_ROAD_H
#define QORNSTUB_SWITCH_ROAD_H

// The real road under the client's end-to-end tests: the simulated switches
// (real snmpd agents) of a fabric, the hardware server, the hub, the switch
// daemon and the topology daemon, with both switches explored into the
// database. Run it inside runInNetnsResolving.

#include "qornstub_rig.h"

#include "SwitchRig.h"

#include <string>

namespace qornstubtest {

struct SwitchRoad {
    static constexpr const char* SETTINGS = "read_community=public\nwrite_community=private\n";
    static constexpr const char* TOPODB = "/opt/ufra/data/qorn/TopoDB";

    // The fabric file fabric (under root, or the sample's) must exist now.
    SwitchRoad(const qorntest::ScratchRoot& scratch, const std::string& fabric_file)
        : root(scratch), fabric(fabric_file), rig(QORN_SOURCE_DIR, binDir(), root.path(), fabric)
    {
    }

    // Empty, or what failed.
    std::string start()
    {
        if (!rig.ok())
            return rig.error();
        std::string why;
        if (!qorntest::startSwitchDaemonStack(binDir(), root.path(), fabric, SETTINGS,
                                              "device ip_list size=2.", sim, hub, smd, why))
            return why;
        if (!topod.start(binDir(), root.path()) || !topod.waitRegistered(20000))
            return topod.trace();
        if (!topod.waitExploresWritten(2, 60000))
            return topod.trace();
        return std::string();
    }
    std::string db() const { return qorntest::readFile(root.at(TOPODB)); }

    const qorntest::ScratchRoot& root;
    std::string fabric;
    qorntest::SwitchRig rig;
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::SmdProcess smd;
    qorntest::TopodProcess topod;
};

} // namespace qornstubtest

#endif
