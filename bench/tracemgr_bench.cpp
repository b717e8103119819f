// The trace-logging daemon's trace-file writer:
//
//   build/bench/tracemgr_bench [--records N]
//
// 1. Records per second through TraceMgr::writeTrace into a trace file on
//    tmpfs (formatting, one flush per record), beside a baseline measured in
//    the same run: the same line, formatted once beforehand, written with one
//    write(2) per record. Once with 5 data bytes, once with data_len 2048
//    (256 bytes dumped). The ratio is writer / baseline.
// 2. The time of three file switches, which the one-second pause after every
//    open dominates.
// Each rate is the best of three runs of N records (default 200000); the
// files are emptied every 16384 records, outside the timed stretches.
#include "BenchProgram.h"
#include "TraceLine.h"
#include "TraceMgr.h"
#include "UfraPath.h"
#include "trace_rec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

const long EMPTY_EVERY = 16384;

double nowS()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

trace_rec_t sampleRecord(uint32_t data_len)
{
    trace_rec_t r = makeTraceRecord();
    r.trace_type = FORMATTED_MESG;
    r.remote_cmd = TRACE_RECORD;
    trace_record& t = r.tracerec;
    t.appl_ts_sec = 1700000000;
    t.appl_ts_usec = 123;
    t.detail_level = WARNING;
    setTraceText(t.entity_id, "1234-AB1*0000001");
    t.location_id = 0x12345678;
    setTraceText(t.hostname, "kelm1");
    t.port_number = 3;
    setTraceText(t.appl_name, "qornd");
    setTraceText(t.file_name, "Qornd.cpp");
    setTraceText(t.file_version, "1.6");
    t.line_number = 42;
    t.TOD = 0x1a2b;
    t.data_len = data_len;
    for (std::size_t i = 0; i < MAX_TRACE_DATA_LEN; ++i)
        t.data[i] = static_cast<uint8_t>(i % 255 + 1);
    setTraceText(t.trace_msg, "benchmark line with forty characters....");
    return r;
}

// Best records per second of three runs of n calls of one(), the file at
// path emptied every EMPTY_EVERY calls outside the timing.
double bestRate(long n, const std::string& path, const std::function<void()>& one)
{
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        double busy = 0;
        for (long done = 0; done < n;) {
            if (truncate(path.c_str(), 0) != 0 && errno != ENOENT)
                std::perror(path.c_str());
            const long batch = std::min(EMPTY_EVERY, n - done);
            const double t0 = nowS();
            for (long i = 0; i < batch; ++i)
                one();
            busy += nowS() - t0;
            done += batch;
        }
        if (busy > 0)
            best = std::max(best, static_cast<double>(n) / busy);
    }
    return best;
}

void measure(std::ostream& out, TraceMgr& mgr, const std::string& trace_path,
             const std::string& raw_path, long n, uint32_t data_len)
{
    const trace_rec_t rec = sampleRecord(data_len);
    const double writer = bestRate(n, trace_path, [&] { mgr.writeTrace("", rec); });

    const std::string line = formatTraceLine(rec.tracerec, rec.trace_type, timeval{1700000001, 0});
    const int fd = open(raw_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(raw_path.c_str());
        return;
    }
    const double raw = bestRate(n, raw_path, [&] {
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::perror("write");
    });
    close(fd);

    char text[256];
    std::snprintf(text, sizeof text,
                  "  data_len %-5u (%4zu-byte line)  writeTrace %10.0f records/s   "
                  "write(2) %10.0f records/s   ratio %.2f\n",
                  data_len, line.size(), writer, raw, raw > 0 ? writer / raw : 0.0);
    out << text;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: tracemgr_bench [--records N]\n\n"
                    "The trace-file writer TraceMgr (records per second with 5 and 2048 data\n"
                    "bytes, into a file on tmpfs) beside write(2) of the same pre-formatted\n"
                    "lines, and the time of three file switches (one-second pause each).\n");
        return 0;
    }
    long n = 200000;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc &&
            (n = std::strtol(argv[i + 1], &end, 10)) > 0 && *end == '\0') {
            ++i;
        } else {
            std::fprintf(stderr, "tracemgr_bench: bad argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }

    struct stat shm {};
    const std::string base = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    qornbench::ScratchDir dir;
    if (!dir.create(base + "/qorn-tracemgr-bench-XXXXXX")) {
        std::fprintf(stderr, "tracemgr_bench: cannot make a scratch directory: %s\n",
                     std::strerror(errno));
        return 1;
    }
    setenv("UFRA_ROOT", dir.path().c_str(), 1);
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/log"})
        mkdir(ufraPath(d).c_str(), 0755);

    // The writer's own lines ("before calling openTraceFile") stay out of the report.
    qornbench::QuietStdout quiet;
    std::ostream& out = quiet.report();
    out << "trace files in " << dir.path() << " (" << base << ")\n";

    TraceMgr* mgr = TraceMgr::instance();
    const std::string trace_path = ufraPath(TraceMgr::DEFAULT_TRACE_FILE);
    const std::string raw_path = ufraPath("/var/ufra/log/raw.txt");
    out << "records through writeTrace beside write(2), best of 3 runs of " << n << ":\n";
    measure(out, *mgr, trace_path, raw_path, n, 5);
    measure(out, *mgr, trace_path, raw_path, n, 2048);

    const trace_rec_t rec = sampleRecord(5);
    const double t0 = nowS();
    for (const char* name : {"/var/ufra/log/switch1.txt", "/var/ufra/log/switch2.txt",
                             "/var/ufra/log/switch3.txt"})
        mgr->writeTrace(ufraPath(name), rec);
    const double took = nowS() - t0;
    char text[160];
    std::snprintf(text, sizeof text, "three file switches: %.3f s (%.3f s each)\n", took, took / 3);
    out << text;
    out.flush();

    TraceMgr::destroyInstance();
    return 0;
}
