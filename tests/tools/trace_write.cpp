// Hands 2768-byte record files to the trace-file writer, one after the other,
// the way the trace-logging daemon's writer thread does:
//
//   trace_write [--clock SEC.USEC] [--debug] [--file NAME] RECORD... [--file NAME RECORD...]...
//
// --file NAME gives the trace file name handed with the records after it: a
// system path such as /var/ufra/log/other.txt, resolved through ufraPath like
// the daemon's names; "" (the default) keeps the current file. --clock starts
// the test clock at that time (every pause then advances it at once); without
// it the real clock runs. --debug turns the writer's debug output on. Exit
// status: 0 all written, 1 a record file could not be read or is not 2768
// bytes long, 2 bad usage.
#include "FakeClock.h"
#include "TraceMgr.h"
#include "UfraPath.h"
#include "trace_rec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: trace_write [--clock SEC.USEC] [--debug] [--file NAME] RECORD... "
                         "[--file NAME RECORD...]...\n");
    return 2;
}

bool readClock(const char* text, timeval& tv)
{
    char* end = nullptr;
    errno = 0;
    const long long sec = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || sec < 0)
        return false;
    long long usec = 0;
    if (*end == '.') {
        const char* frac = end + 1;
        usec = std::strtoll(frac, &end, 10);
        if (errno != 0 || end == frac || end - frac > 6 || usec < 0)
            return false;
        for (long digits = end - frac; digits < 6; ++digits)
            usec *= 10;
    }
    if (*end != '\0')
        return false;
    tv.tv_sec = static_cast<time_t>(sec);
    tv.tv_usec = static_cast<suseconds_t>(usec);
    return true;
}

bool readRecord(const std::string& path, trace_rec_bytes_t& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "trace_write: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (bytes.size() != TRACE_REC_SIZE) {
        std::fprintf(stderr, "trace_write: %s: %zu bytes, not a %zu-byte record\n", path.c_str(),
                     bytes.size(), TRACE_REC_SIZE);
        return false;
    }
    std::memcpy(out.data(), bytes.data(), TRACE_REC_SIZE);
    return true;
}

struct Step {
    std::string file; // resolved trace file name, empty for the current one
    std::string record;
};

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<qorntest::ScopedFakeClock> clock;
    bool debug = false;
    std::string file;
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        timeval start{};
        if (a == "--clock" && i + 1 < argc && readClock(argv[i + 1], start)) {
            clock = std::make_unique<qorntest::ScopedFakeClock>(start);
            ++i;
        } else if (a == "--debug") {
            debug = true;
        } else if (a == "--file" && i + 1 < argc) {
            const std::string name = argv[++i];
            file = name.empty() ? name : ufraPath(name);
        } else if (!a.empty() && a[0] != '-') {
            steps.push_back(Step{file, a});
        } else {
            return usage();
        }
    }
    if (steps.empty())
        return usage();

    // Every file is checked before the writer starts, so a bad one leaves
    // no half-written trace behind.
    std::vector<trace_rec_bytes_t> records(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (!readRecord(steps[i].record, records[i]))
            return 1;

    TraceMgr* mgr = TraceMgr::instance();
    mgr->setTraceDebug(debug);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // As the daemon's writer thread: the limit is read and handed back.
        mgr->setByteLimit(mgr->getByteLimit());
        mgr->writeTrace(steps[i].file, decodeTraceRecord(records[i]));
    }
    mgr->flushTrace();
    TraceMgr::destroyInstance();
    return 0;
}
