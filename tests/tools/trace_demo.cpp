// Demo of the trace writer and the trace client:
//   trace_demo early              send one record while nothing listens
//   trace_demo lines              write lines and dumps to NmTrace.Demo until it rotated 5 times
//   trace_demo records            send records with and without attached data
// Each phase prints what it did, one line per record it handed over, so the
// demo script can compare with what the sink received.
#include "NmTrace.h"
#include "Scribo.h"
#include "UfraPath.h"
#include "Clock.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* REV = "1.1";

int sendRecord(Scribo& s, const char* data, unsigned len, const char* what, int n)
{
    loc_id_t loc{0, 0};
    int rc = s.Trace(1, 1, "", loc, 0, "Demo", __FILE__, REV, __LINE__, "localhost", 0,
                     ufra::timeOfDay(), 0, len, data, "demo record %d: %s", n, what);
    return rc;
}

ino_t inodeOf(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int early()
{
    Scribo s;
    int rc = sendRecord(s, nullptr, 0, "before the sink is up", 0);
    std::printf("early: record 0 %s\n", rc == 0 ? "handed over" : "dropped");
    return 0;
}

int lines()
{
    std::string name = ufraPath("/var/ufra/qorn/NmTrace.Demo");
    NmTrace trace(name, 1000);
    unsigned char buf[64];
    for (unsigned i = 0; i < sizeof buf; ++i)
        buf[i] = static_cast<unsigned char>(i * 7);

    int rotations = 0;
    long written = 0;
    ino_t ino = 0;
    while (rotations < 5) {
        if (written % 250 == 0)
            trace.dumpBytes("Demo", __PRETTY_FUNCTION__, __FILE__, __LINE__, REV, "DEMO_BUF", buf,
                            static_cast<int>(sizeof buf), "dump %ld", written);
        else
            trace.trace("Demo", __PRETTY_FUNCTION__, __FILE__, __LINE__, REV, "line %ld", written);
        ++written;
        ino_t now = inodeOf(name);
        if (ino != 0 && now != ino)
            ++rotations;
        ino = now;
    }
    std::printf("lines: %ld calls, %d rotations\n", written, rotations);
    return 0;
}

int records()
{
    Scribo s;
    char data[3000];
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = static_cast<char>('a' + i % 26);
    struct { const char* what; unsigned len; } rows[] = {
        {"no data", 0}, {"16 data bytes", 16}, {"2048 data bytes", 2048},
        {"3000 data bytes cut to 2048", 3000}, {"format chars %s%n stay text", 0},
    };
    int n = 0;
    for (auto& r : rows) {
        ++n;
        int rc = sendRecord(s, r.len ? data : nullptr, r.len, r.what, n);
        if (rc == 0)
            std::printf("records: sent demo record %d: %s\n", n, r.what);
        else
            std::printf("records: dropped demo record %d\n", n);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string phase = argc > 1 ? argv[1] : "";
    if (phase == "early")
        return early();
    if (phase == "lines")
        return lines();
    if (phase == "records")
        return records();
    std::fprintf(stderr, "usage: trace_demo early|lines|records\n");
    return 2;
}
