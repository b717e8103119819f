// Cost of a serviceable-event entry's two outside steps, each beside a raw
// baseline measured in the same run:
//   - Torvel records per second into a file on tmpfs, beside a raw write(2)
//     of the same line on a descriptor opened once with O_APPEND: the ratio
//     is what opening, locking and escaping cost per entry;
//   - run of the switch log snapshot with the stand-in script (no delay, no
//     walk of the switch), ms per call, beside posix_spawn and waitpid of
//     /bin/true: the in worker's cost per snapshot event before the
//     script's own work.
// Ratios are printed, never checked.
//   event_log_bench [--quick]   (--help for the options)

#include "BenchProgram.h"
#include "BenchRatio.h"

#include "NmTrace.h"
#include "SwitchSnapshot.h"
#include "Torvel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using qornbench::bestSeconds;

int fakeResolve(const char*, std::vector<std::string>& addrs)
{
    addrs = {"192.168.1.5", "10.0.0.7"};
    return 0;
}

void spawnTrue()
{
    pid_t pid = -1;
    char prog[] = "/bin/true";
    char* argv[] = {prog, nullptr};
    if (posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) != 0)
        return;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

void line(std::ostream& out, const char* what, double per_s, const char* unit, double base_per_s)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "  %-44s %12.1f %s   baseline %12.1f %s   ratio %6.2f\n", what, per_s,
                  unit, base_per_s, unit, per_s / base_per_s);
    out << buf;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: event_log_bench [--quick]\n\n"
                    "Prints Torvel records per second into a tmpfs file beside a raw O_APPEND write of\n"
                    "the same bytes, and the switch log snapshot run (stand-in script, no delay, no\n"
                    "walk) in ms per call beside posix_spawn and waitpid of /bin/true, with the\n"
                    "ratios. --quick: fewer records and runs.\n");
        return 0;
    }
    bool quick = false;
    if (int rc = qornbench::quickOption(argc, argv, "event_log_bench", quick); rc >= 0)
        return rc;
    const int records = quick ? 2000 : 20000;
    const int snapshots = quick ? 10 : 100;
    const int runs = quick ? 2 : 5;

    qornbench::ScratchDir scratch;
    if (!scratch.create("/dev/shm/event-log-bench-XXXXXX") && !scratch.create("/tmp/event-log-bench-XXXXXX")) {
        std::perror("event_log_bench: scratch directory");
        return 1;
    }
    for (const char* d : {"/var/ufra/log", "/var/ufra/qorn", "/opt/ufra/bin"})
        std::filesystem::create_directories(scratch.path() + d);
    setenv("UFRA_ROOT", scratch.path().c_str(), 1);
    std::ostream& out = std::cout;
    out << "event_log_bench: scratch " << scratch.path() << "\n";

    // ---- Torvel records ----
    const std::string primary = "refcodeExt_endptDevs=(U6193.270.0000011-P1-C2-T4,00A1B2C3D4E5F601,FRU1234,"
                                "SN00001,2a3b),\npowerControllingMTMS=6193.270.0000011,\nenclosureMTMS="
                                "6193.270.0000011,\nEEDlocation=,\ncallHome=TRUE\ncustomerNotify=TRUE";
    const std::string refcode = "(U6193.270.0000011-P1-C2,00A1B2C3D4E5F601,FRU1234,SN00001,2a3b)";
    const std::string log = scratch.path() + "/var/ufra/log/TorvelEvents.log";
    const double torvel_s = bestSeconds(runs, [&] {
        unlink(log.c_str());
        for (int i = 0; i < records; ++i)
            Torvel(0x10, -4095, 256, refcode, "SWITCH_PORT_DOWN", primary, "");
    });
    // The same bytes, written raw.
    std::string bytes;
    {
        const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        if (fd >= 0)
            close(fd);
        const std::string first(buf, n > 0 ? static_cast<size_t>(n) : 0);
        bytes = first.substr(0, first.find('\n') + 1);
    }
    const std::string raw = scratch.path() + "/raw.log";
    const double raw_s = bestSeconds(runs, [&] {
        unlink(raw.c_str());
        const int fd = open(raw.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        for (int i = 0; i < records; ++i)
            if (write(fd, bytes.data(), bytes.size()) < 0)
                break;
        close(fd);
    });
    out << "Torvel records (" << records << " per run, " << bytes.size() << " bytes each, best of " << runs
        << "):\n";
    line(out, "records/s (baseline: raw O_APPEND write)", records / torvel_s, "/s", records / raw_s);
    if (torvel::failedRecords() != 0)
        out << "  (" << torvel::failedRecords() << " records failed)\n";

    // ---- Switch log snapshot ----
    const std::string script = scratch.path() + "/opt/ufra/bin/vorpex.snap";
    std::filesystem::copy_file(std::string(QORN_SOURCE_DIR) + "/platform/vorpex/vorpex.snap", script);
    chmod(script.c_str(), 0755);
    setenv("VORPEX_SNAP_WALK", "0", 1);
    unsetenv("VORPEX_SNAP_DELAY");
    unsetenv("VORPEX_SNAP_EXIT");
    unsetenv("VORPEX_SNAP_LOG");
    serviceable::snapshotSeams().resolve_call = fakeResolve;
    NmTrace trace(scratch.path() + "/var/ufra/qorn/NmTrace.Topod");
    const EventTrace t{&trace, "QORNTOPOD"};
    int made = 0;
    signal(SIGCHLD, SIG_IGN); // as in the daemon
    const double snap_s = bestSeconds(runs, [&] {
        for (int i = 0; i < snapshots; ++i)
            made += serviceable::runSwitchSnapshot("10.1.2.3", 300, t).empty() ? 0 : 1;
    });
    signal(SIGCHLD, SIG_DFL);
    const double spawn_s = bestSeconds(runs, [&] {
        for (int i = 0; i < snapshots; ++i)
            spawnTrue();
    });
    const double snap_ms = snap_s * 1e3 / snapshots, spawn_ms = spawn_s * 1e3 / snapshots;
    out << "switch log snapshot (" << snapshots << " calls per run, best of " << runs << ", "
        << made << " snapshots made):\n";
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "  %-44s %12.3f ms   baseline %12.3f ms   ratio %6.2f\n",
                  "ms per call (baseline: posix_spawn /bin/true)", snap_ms, spawn_ms, snap_ms / spawn_ms);
    out << buf;
    return 0;
}
