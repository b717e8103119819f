#ifndef QORN_TEST_HUB_RIG_H
#define QORN_TEST_HUB_RIG_H

// Rigs for tests of the hub as a program: the simulated hardware server, the
// real qornd, and scripted plug-ins (build/sim/fake_plugin). Start them inside
// runInNetnsResolving, so the fixed ports are private to the test and the
// local host name resolves to loopback. Each rig keeps its files in a work
// directory the test gives (a ScratchRoot, typically).

#include "Proc.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qorntest {

// One line of a fake plug-in's record file.
struct RecordedFrame {
    int cmd = 0;
    int scmd = 0;
    int seq = 0;
    int src = 0;
    int dest = 0;
    int state = 0;
    size_t len = 0;
    uint32_t fnv = 0;
    std::string payload; // bytes; empty for payloads over 65536 bytes
};
std::vector<RecordedFrame> readRecordedFrames(const std::string& path);

// The fake plug-in's generated payloads and their digest.
uint32_t fnv1a(const std::string& bytes);
std::string patternPayload(long long seed, size_t size);

// One line of a trace file: "HH:MM:SS.uuuuuu APPL METHOD FILE:LINE REV:  TEXT"
// (APPL may be empty). False for lines without that prefix (dump rows).
struct TraceLine {
    std::string time;
    std::string appl;
    std::string method;
    std::string file;
    int line = 0;
    std::string rev;
    std::string text;
};
bool parseTraceLine(const std::string& line, TraceLine& out);
std::vector<TraceLine> traceLines(const std::string& trace_text);

// The decimal integer right after the first key at or after from; false when
// the key is missing or no digits follow.
bool intAfter(const std::string& text, const std::string& key, long long& value,
              size_t from = 0);

// Checks pred every 10 ms until it holds (true) or timeout_ms of real time
// have passed (false).
bool waitUntil(const std::function<bool()>& pred, int timeout_ms);

// The message texts of the trace's lines, in order, and whether one of them
// is text exactly.
std::vector<std::string> traceTexts(const std::string& trace_text);
bool hasTraceText(const std::string& trace_text, const std::string& text);

// Text helpers.
std::string readWholeFile(const std::string& path);
std::vector<std::string> fileLines(const std::string& path);
size_t countOccurrences(const std::string& text, const std::string& what);

// The simulated hardware server on port 8877, with its log and a control
// socket in work_dir.
class SimProcess {
public:
    // extra: further command-line arguments (e.g. "--generate-sps", "100").
    bool start(const std::string& binary_dir, const std::string& work_dir,
               const std::string& fabric_path, const std::vector<std::string>& extra = {});
    // One control command and its answer line; empty when it failed.
    std::string control(const std::string& command);
    const std::string& logPath() const { return log_path; }
    // Log lines that begin with prefix ("RECV ", "CLOSE ", ...).
    std::vector<std::string> logLines(const std::string& prefix) const;
    bool waitLog(const std::string& prefix, size_t n, int timeout_ms) const;
    Proc& proc() { return p; }

private:
    Proc p;
    std::string log_path;
    std::string control_path;
};

// A daemon program of build/ run with UFRA_ROOT set to root, and its trace
// file. wrapper, when given, is put in front of the program (for instance
// strace and its options); env adds "NAME=VALUE" entries.
class DaemonProcess {
public:
    DaemonProcess(std::string program, std::string trace_file)
        : program_rel(std::move(program)), trace_rel(std::move(trace_file))
    {
    }
    bool start(const std::string& binary_dir, const std::string& root,
               const std::vector<std::string>& wrapper = {},
               const std::vector<std::string>& env = {});
    std::string tracePath() const { return trace_path; }
    std::string trace() const { return readWholeFile(trace_path); }
    bool waitTrace(const std::string& text, int timeout_ms, size_t count = 1) const;
    Proc& proc() { return p; }

private:
    std::string program_rel; // under the binary directory, e.g. "/qornd/qornd"
    std::string trace_rel;   // under root, e.g. "/var/ufra/qorn/NmTrace.Qornd"
    Proc p;
    std::string trace_path;
};

// The real hub.
class HubProcess : public DaemonProcess {
public:
    HubProcess() : DaemonProcess("/qornd/qornd", "/var/ufra/qorn/NmTrace.Qornd") {}
    // Waits for the poll loop to run ("Starting QORND." in the trace).
    bool waitRunning(int timeout_ms) const { return waitTrace("Starting QORND.", timeout_ms); }
};

// The real service-processor daemon.
class TeskdProcess : public DaemonProcess {
public:
    TeskdProcess() : DaemonProcess("/qornteskd/qornteskd", "/var/ufra/qorn/NmTrace.Teskd") {}
    // Waits for the poll loop to run.
    bool waitRunning(int timeout_ms) const { return waitTrace("Start poll on", timeout_ms); }
};

// The real I/O daemon.
class IodProcess : public DaemonProcess {
public:
    IodProcess() : DaemonProcess("/qorniod/qorniod", "/var/ufra/qorn/NmTrace.Iod") {}
    // Waits for the poll loop to run.
    bool waitRunning(int timeout_ms) const
    {
        return waitTrace("Qorniod::main: start poll on listen_fd and qornd_fd.", timeout_ms);
    }
};

// The real switch daemon.
class SmdProcess : public DaemonProcess {
public:
    SmdProcess() : DaemonProcess("/qornsmd/qornsmd", "/var/ufra/qorn/NmTrace.Smd") {}
    // Waits for a registration with the hub.
    bool waitRegistered(int timeout_ms, size_t count = 1) const
    {
        return waitTrace("Registration complete. my pluggin source_id=", timeout_ms, count);
    }
};

// The real topology daemon.
class TopodProcess : public DaemonProcess {
public:
    TopodProcess() : DaemonProcess("/qorntopod/qorntopod", "/var/ufra/qorn/NmTrace.Topod") {}
    // Waits for its registration with the hub.
    bool waitRegistered(int timeout_ms) const
    {
        return waitTrace("qornd connection done.", timeout_ms);
    }
    // Waits until `replies` explore replies in all have changed the model
    // and the database has been rewritten since the last of them: a reply
    // while others are awaited leaves its rewrite to a later one.
    bool waitExploresWritten(size_t replies, int timeout_ms) const;
};

// Under root, whose simulated switches are up: the SNMP settings, the
// hardware server with fabric, the hub (steady) and the switch daemon, until
// its map holds the switch of map_line ("dev=10006 ip-addr=127.0.0.12.").
// False, with why, at the first step that fails.
// sim_extra: further arguments of the hardware server (generated servers).
bool startSwitchDaemonStack(const std::string& binary_dir, const std::string& root, const std::string& fabric,
                            const std::string& settings, const std::string& map_line, SimProcess& sim,
                            HubProcess& hub, SmdProcess& smd, std::string& why,
                            const std::vector<std::string>& sim_extra = {});

// A scripted plug-in. args are fake_plugin's options (--type, --bind, ...).
class FakePlugin {
public:
    bool start(const std::string& binary_dir, const std::vector<std::string>& args,
               const std::string& record_path);
    // The first answer: "ok id=N", "ok connected" or "error: ...".
    const std::string& firstAnswer() const { return first; }
    int id() const { return client_id; }
    // One command and its answer line ("" when none came in time).
    std::string cmd(const std::string& line, int timeout_ms = 20000);
    std::vector<RecordedFrame> frames() const { return readRecordedFrames(record); }
    bool waitFrames(size_t n, int timeout_ms);
    const std::string& recordPath() const { return record; }
    Proc& proc() { return p; }

private:
    Proc p;
    std::string record;
    std::string first;
    int client_id = -1;
};

// How the server road comes up.
struct ServerRoadOptions {
    // Further arguments of the hardware server (generated servers).
    std::vector<std::string> sim_extra;
    // A plug-in of the I/O daemon's type (fake_plugin --type 5) recording its
    // frames in ROOT/eiod.rec, started before the topology daemon so that it
    // sees every notice of the topology's changes.
    bool io_plugin = false;
};

// The server road up: under root, whose simulated switches (two of them)
// are up, the switch-daemon stack, then the service-processor daemon until
// it is registered with the hardware server (so the first explore pass
// already finds the servers' owner), then, when asked for, the recording I/O
// plug-in, then the topology daemon until it is registered with the hub.
// False, with why, at the first step that fails.
struct ServerRoad {
    using Options = ServerRoadOptions;
    SimProcess sim;
    HubProcess hub;
    SmdProcess smd;
    TeskdProcess teskd;
    FakePlugin eiod; // started only with io_plugin
    TopodProcess topod;
    bool start(const std::string& binary_dir, const std::string& root, const std::string& fabric,
               const std::string& settings, std::string& why, const Options& options = Options());
};

} // namespace qorntest

#endif
