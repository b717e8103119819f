#ifndef QORNTOPOD_TRAP_ROAD_UTIL_H
#define QORNTOPOD_TRAP_ROAD_UTIL_H

// The road of the switch-trap tests of the topology daemon: simulated
// switches (real snmpd agents) of a fabric the test writes, the simulated
// hardware server, the hub, the switch daemon with its trap listener, the
// topology daemon, and a recording plug-in as the I/O daemon. Traps are
// sent with snmptrap from a switch's own address. Run it inside
// runInNetnsResolving.

#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "TopoDbReader.h"
#include "qorntopod_test_util.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace traproad {

const std::string BIN = QORN_BINARY_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\n";
const std::string TOPODB = "/opt/ufra/data/qorn/TopoDB";
const std::string BOX1 = "U6193.270.AB12C1"; // sw1, 127.0.0.11, the master
const std::string BOX2 = "U6193.120.AB12C2"; // sw2, 127.0.0.12

struct Road {
    // The fabric file, named name in the scratch root, is made by write.
    Road(const std::string& name, bool (*write)(const std::string& path))
        : fabric(root.path() + "/" + name), fabric_ok(write(fabric)),
          rig(QORN_SOURCE_DIR, BIN, root.path(), fabric)
    {
    }

    qorntest::ScratchRoot root;
    std::string fabric;
    bool fabric_ok;
    qorntest::SwitchRig rig;
    qorntest::SimProcess sim;
    qorntest::HubProcess hub;
    qorntest::SmdProcess smd;
    qorntest::FakePlugin eiod;
    qorntest::TopodProcess topod;

    std::string db() const { return qorntest::readFile(root.at(TOPODB)); }
    // Rewrites of the database so far, whatever the handler's trace form.
    size_t writes() const { return qorntest::countOccurrences(topod.trace(), "writeTopoDB rc"); }
    size_t refreshes() const
    {
        return topotest::countFrames(eiod.frames(), NM_ASYNC, REFRESH_TOPO);
    }
    // One REFRESH_TOPO at the I/O plug-in per rewrite so far.
    bool refreshPerRewrite() const
    {
        return topotest::waitFor([&] { return refreshes() == writes(); }, 20000);
    }

    // The whole road up, both switches explored into the database and the
    // switch daemon listening for traps: empty, or what failed. before_topod
    // (when given) runs just before the topology daemon starts and may fail
    // the start with its text.
    std::string start(const std::function<std::string()>& before_topod = {})
    {
        if (!fabric_ok)
            return "the fabric could not be written";
        if (!rig.ok())
            return rig.error();
        std::string why;
        if (!qorntest::startSwitchDaemonStack(BIN, root.path(), fabric, SETTINGS,
                                              "device ip_list size=2.", sim, hub, smd, why))
            return why;
        if (!eiod.start(BIN, {"--type", "5"}, root.path() + "/eiod.rec"))
            return "I/O plug-in: " + eiod.firstAnswer();
        if (before_topod) {
            const std::string failed = before_topod();
            if (!failed.empty())
                return failed;
        }
        if (!topod.start(BIN, root.path()) || !topod.waitRegistered(20000))
            return "the topology daemon did not register:\n" + topod.trace();
        if (!topod.waitExploresWritten(2, 60000))
            return "the database never held both switches:\n" + db();
        if (!smd.waitTrace("okay to open session", 60000))
            return "the switch daemon does not listen for traps:\n" + smd.trace();
        return std::string();
    }

    qorntest::ProgramRun snmptrap(const std::string& from,
                                  const std::vector<std::string>& oid_and_vars) const
    {
        std::vector<std::string> argv{"/usr/bin/snmptrap", "-v", "2c", "-c", "public",
                                      "--clientaddr=" + from, "127.0.0.1:162", ""};
        argv.insert(argv.end(), oid_and_vars.begin(), oid_and_vars.end());
        return qorntest::runProgram(argv, rig.toolEnv(), std::string(), 20000);
    }
};

// The sample fabric's road with a switch-event table that names only the
// link-down trap, for the link-down bursts.
struct LinkDownRoad : Road {
    static constexpr const char* SW_EVENTS = "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0xCB10E006\n";
    // One line per link-down event handled: a run of queued events shares
    // one rewrite, so the rewrite's own line counts runs, not events.
    static constexpr const char* LINK_DOWN_HANDLED = "SYSTEM-TRAP_LINK_DOWN: trap-name=";

    LinkDownRoad() : Road("sample.fabric", copySample)
    {
        tables_ok = qorntest::writeFile(root.at("/opt/ufra/data/qorn/ElaSwEvents"), SW_EVENTS);
    }
    bool tables_ok = false;

    // The ports of sw1 that the database holds, in the facts' order:
    // (ifIndex, location code).
    std::vector<std::pair<std::string, std::string>> sw1HeldPorts() const
    {
        std::map<std::string, std::string> slots;
        for (const auto& chip : qorntest::switchFacts(rig, "sw1", "chip"))
            slots[chip.at("guid")] = chip.at("slot");
        const std::string box = qorntest::switchFacts(rig, "sw1", "box").front().at("loccode");
        std::set<std::string> held;
        for (const std::string& l : qorntest::TopoDbReader(db()).section("Ports"))
            held.insert(qorntest::TopoDbReader::value(l, "LocationCode"));
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : qorntest::switchFacts(rig, "sw1", "port")) {
            const std::string code = box + "-P1-C" + slots[p.at("guid")] + "-T" + p.at("port");
            if (held.count(code) != 0)
                out.emplace_back(p.at("ifindex"), code);
        }
        return out;
    }
    // Link-down events handled so far.
    size_t handled() const { return qorntest::countOccurrences(topod.trace(), LINK_DOWN_HANDLED); }

private:
    static bool copySample(const std::string& path)
    {
        return qorntest::writeFile(path, qorntest::readFile(qorntest::sampleFabric()));
    }
};

} // namespace traproad

#endif
