#ifndef QORN_TEST_SWITCH_RIG_H
#define QORN_TEST_SWITCH_RIG_H

// SNMP peers for the switch daemon's tests, started inside runInNetns:
//   - SwitchRig: the simulated switches of a fabric (real snmpd agents,
//     sim/switches/switches.py), up in its constructor and down in its
//     destructor;
//   - ScriptAgent: tests/tools/snmp_script_agent, an agent that follows a
//     script of faults snmpd would mend.

#include "Proc.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qorntest {

class SwitchRig {
public:
    // Writes root's SmdSnmp.conf (mode 0600) with the communities "R,W",
    // then starts the switches of fabric under root/switches. source_dir and
    // binary_dir locate the launcher and fabric_gen (QORN_SOURCE_DIR and
    // QORN_BINARY_DIR in the tests).
    SwitchRig(const std::string& source_dir, const std::string& binary_dir, const std::string& root,
              const std::string& fabric, const std::string& communities = "public,private");
    ~SwitchRig();
    SwitchRig(const SwitchRig&) = delete;
    SwitchRig& operator=(const SwitchRig&) = delete;

    // True when every switch answered; else error() holds the launcher's output.
    bool ok() const { return up_ok; }
    const std::string& error() const { return up_error; }
    const ProgramRun& upRun() const { return up_run; }
    // D, and D/SW for a switch.
    const std::string& dir() const { return switches_dir; }
    std::string switchDir(const std::string& sw) const { return switches_dir + "/" + sw; }
    // snmpd's pid of each switch, from the launcher's lines.
    const std::map<std::string, pid_t>& pids() const { return switch_pids; }

    // switches.py fault D SW WHAT (silent, resume, delay=MS, set-error=OID:WORD, missing=OID, clear).
    bool fault(const std::string& sw, const std::string& what);
    // switches.py trap D SW ARGS... (or inform); the run, for its output.
    ProgramRun trap(const std::string& sw, const std::vector<std::string>& args, bool inform = false);
    // Any launcher command: switches.py ARGS...
    ProgramRun launcher(const std::vector<std::string>& args, int timeout_ms = 30000);
    // Stops the switches now (the destructor then does nothing more).
    ProgramRun down();

    // The environment the net-snmp tools want here (MIBS=, SNMPCONFPATH,
    // SNMP_PERSISTENT_DIR under D).
    std::vector<std::string> toolEnv() const;

private:
    std::string launcher_path;
    std::string fabric_gen;
    std::string switches_dir;
    bool up_ok = false;
    bool is_down = false;
    std::string up_error;
    ProgramRun up_run;
    std::map<std::string, pid_t> switch_pids;
};

// The scripted agent on addr (port 161), answering from mib with the given
// directives; log() names its request log.
class ScriptAgent {
public:
    ScriptAgent(const std::string& binary_dir, const std::string& mib, const std::string& addr,
                const std::string& log_path, const std::vector<std::string>& directives = {});
    ~ScriptAgent();
    bool ok() const { return ready; }
    const std::string& log() const { return log_file; }
    // The log's lines, and the count of its REQUEST lines.
    std::vector<std::string> logLines() const;
    int requests() const;

private:
    Proc proc;
    std::string log_file;
    bool ready = false;
};

// The words of one facts.txt line of the generator: its keyword as "kind",
// then each key=value word (a value in double quotes without them).
std::map<std::string, std::string> factWords(const std::string& line);
// The factWords of every line of kind in the facts.txt of switch sw.
std::vector<std::map<std::string, std::string>> switchFacts(const SwitchRig& rig, const std::string& sw,
                                                            const std::string& kind);

// Writes the SNMP settings file of root (mode given, 0600 by default).
bool writeSnmpSettings(const std::string& root, const std::string& text, int mode = 0600);

#ifdef QORN_SOURCE_DIR
// The bundled sample fabric.
inline std::string sampleFabric()
{
    return std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
}
#endif

} // namespace qorntest

#endif
