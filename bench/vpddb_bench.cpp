// Cost of the VPD database's whole-file scans and of its writer, each as a
// ratio to a raw system-call baseline measured in the same run:
//   - a query that matches nothing (a full scan of the chassis file),
//     getCECmtms, and showVPD(CHASSIS_TABLE) written to /dev/null, against
//     read(2) of the same file in 64 KiB blocks;
//   - 1000 putVPD appends and one replace of the last record, against
//     write(2) of the same bytes.
// The database (2000 chassis, 100 BPA, 4000 SMA records) lives in a scratch
// installation root. Ratios are printed, never checked.
//   vpddb_bench [--quick]   (--help for the options)

#include "BenchProgram.h"
#include "BenchRatio.h"
#include "vpdDB.h"

#include "WireCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qornbench::bestSeconds;
using qornbench::reportRatio;

// The result is the id in host byte order, so the record builders store it with put32be and main
// reads it back with get32be.
uint32_t locId(unsigned network, unsigned type, unsigned frame, unsigned cage, unsigned chip)
{
    return loc_id_t(network, type, frame, cage, chip).value;
}

// Eight chassis share a frame and networks rotate with i: chassis 1999 gets network 3, frame 250,
// cage 8. No two of the 2000 share both frame and cage.
std::string chassisImage(unsigned i)
{
    chassisVPD r;
    wire::put32be(&r.loc_id, locId(i % 4, CHASSIS, 1 + i / 8, 1 + i % 8, 0));
    std::snprintf(r.sw_mtms.tm, sizeof r.sw_mtms.tm, "6193-120");
    // The modulo keeps the serial at seven digits, zero-padded: 12 becomes 0000012.
    std::snprintf(r.sw_mtms.se, sizeof r.sw_mtms.se, "%07u", i % 10000000u);
    std::snprintf(r.sw_fru.ds, sizeof r.sw_fru.ds, "IB SWITCH CHASSIS");
    std::snprintf(r.sw_fru.pn, sizeof r.sw_fru.pn, "00XY100");
    for (int k = 0; k < chassisVPD::RISERS; ++k) {
        // The far end varies with k: riser 10 points at cage 3, chip 2, port 11, and has part
        // number 00XY310.
        wire::put32be(&r.riser[k].nbr1, locId(i % 4, SMA, 1 + i / 8, 1 + k % 8, k % 8));
        wire::put32be(&r.riser[k].port1, static_cast<uint32_t>(k + 1));
        std::snprintf(r.riser[k].riser_fru.pn, sizeof r.riser[k].riser_fru.pn, "00XY3%02d", k);
    }
    std::snprintf(r.timestamp, sizeof r.timestamp, "2024-03-01 10:20:30");
    // The explicit length keeps the zero bytes inside the record, where a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(r.image()), sizeof r);
}

// Each record has a frame of its own, 1 to 100 for the 100 written here, and cage 255.
std::string bpaImage(unsigned i)
{
    bpaVPD r;
    wire::put32be(&r.loc_id, locId(i % 4, BPA, 1 + i, 255, 0));
    std::snprintf(r.frame_mtms.tm, sizeof r.frame_mtms.tm, "1234-AB1");
    std::snprintf(r.frame_mtms.se, sizeof r.frame_mtms.se, "%07u", i % 10000000u);
    return std::string(reinterpret_cast<const char*>(r.image()), sizeof r);
}

// Record 3999 is server 499: network 3, frame 63, cage 4, chip 7.
std::string smaImage(unsigned i)
{
    smaVPD r;
    // Eight chips per server: 500 servers.
    wire::put32be(&r.loc_id, locId(i % 4, SMA, 1 + i / 64, 1 + (i / 8) % 8, i % 8));
    std::snprintf(r.cec_mtms.tm, sizeof r.cec_mtms.tm, "5183-QT2");
    // Dividing by eight gives the eight chips of a server one serial, so records 0 to 7 all carry
    // 0000000.
    std::snprintf(r.cec_mtms.se, sizeof r.cec_mtms.se, "%07u", (i / 8) % 10000000u);
    std::snprintf(r.sma_fru.pn, sizeof r.sma_fru.pn, "00AB123");
    return std::string(reinterpret_cast<const char*>(r.image()), sizeof r);
}

// Joins f(0) to f(n-1) with nothing between them; an n of zero gives an empty string.
template <class F>
std::string many(unsigned n, F f)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += f(i);
    return s;
}

// Replaces whatever the file held. A short write counts as failure, since there is no retry for
// the rest.
bool writeAll(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close stands first so that the descriptor is released even when the write failed.
    return ::close(fd) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: vpddb_bench [--quick]\n\n"
                    "Builds a VPD database of 2000 chassis, 100 BPA and 4000 SMA records in a\n"
                    "scratch directory and prints, each beside a raw system-call baseline: a\n"
                    "query matching nothing, getCECmtms, showVPD of the chassis table, 1000\n"
                    "putVPD appends (200 with --quick) and one replace of the last record.\n");
        return 0;
    }
    bool quick = false;
    // A result of zero or more is an exit status to return at once; a negative one means carry on.
    if (int rc = qornbench::quickOption(argc, argv, "vpddb_bench", quick); rc >= 0)
        return rc;
    const int runs = quick ? 3 : 10;
    const unsigned appends = quick ? 200 : 1000;

    qornbench::ScratchDir scratch("/tmp/vpddb-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("vpddb_bench: scratch directory");
        return 1;
    }
    const std::string data = scratch.path() + "/opt/ufra/data";
    std::filesystem::create_directories(data);
    // This has to come before the first vpdDB is built, so the benchmark works on the scratch
    // files and not on an installed database.
    setenv("UFRA_ROOT", scratch.path().c_str(), 1);
    unsetenv("VPD_TRACE_ON");

    // The dumps go to /dev/null, the report to standard output as it was.
    qornbench::QuietStdout quiet;
    if (!quiet.ok()) {
        std::perror("vpddb_bench: /dev/null");
        return 1;
    }
    std::ostream& out = quiet.report();

    const std::string chassis = data + "/chassis_vpd.db", bpa = data + "/bpa_vpd.db",
                      sma = data + "/sma_vpd.db";
    if (!writeAll(chassis, many(2000, chassisImage)) || !writeAll(bpa, many(100, bpaImage)) ||
        !writeAll(sma, many(4000, smaImage))) {
        std::perror("vpddb_bench: write database");
        return 1;
    }
    out << "database: " << std::filesystem::file_size(chassis) << " chassis bytes, "
        << std::filesystem::file_size(bpa) << " BPA bytes, " << std::filesystem::file_size(sma)
        << " SMA bytes\n";

    out << "reads (best of " << runs << "):\n";
    {
        // The block ends this object's life before the writing one is created.
        vpdDB db(1);
        // The files differ in size, so each scan is set against a raw read of the file it goes
        // through.
        double base_chassis = bestSeconds(runs, [&] { qornbench::rawRead(chassis); });
        double base_sma = bestSeconds(runs, [&] { qornbench::rawRead(sma); });
        chassisVPD rec;
        // Frames end at 250 and cages at 8 in the chassis file, so this pair matches no record and
        // the search cannot stop early.
        double miss = bestSeconds(runs, [&] { db.getSwitchvpd(4095, 255, rec); });
        // The lists are made anew inside the timed call, so no run starts with the entries of the
        // one before.
        double cec = bestSeconds(runs, [&] {
            std::list<loc_id_t> ids;
            std::list<mtms> m;
            db.getCECmtms(ids, m);
        });
        double show = bestSeconds(runs, [&] { db.showVPD(CHASSIS_TABLE); });
        reportRatio(out, "query matching nothing (chassis scan)", miss, base_chassis);
        reportRatio(out, "getCECmtms (SMA scan)", cec, base_sma);
        reportRatio(out, "showVPD(CHASSIS_TABLE) to /dev/null", show, base_chassis);
    }

    out << "writes:\n";
    {
        std::vector<std::string> images;
        // The images are built ahead to keep their formatting out of both timings.
        for (unsigned i = 0; i < appends; ++i)
            images.push_back(smaImage(i));
        const std::string raw = data + "/raw.db";

        // One write per record, matching one putVPD per record below. The file is left in place
        // because the replace baseline overwrites its last record.
        double base_append = bestSeconds(1, [&] {
            int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            for (const std::string& img : images)
                if (::write(fd, img.data(), img.size()) < 0)
                    break;
            ::close(fd);
        });
        vpdDB db;
        // The id is taken from the first four bytes of the image, which relies on loc_id being the
        // first field of the record.
        double append = bestSeconds(1, [&] {
            for (std::string& img : images)
                db.putVPD(loc_id_t(wire::get32be(img.data())), &img[0]);
        });
        std::string last = images.back();
        // Nine bytes are the eight letters and their terminating zero. The location id stays as it
        // was, so the changed image still names the last record.
        std::memcpy(&last[offsetof(smaVPD, sma_fru)], "REPLACED", 9);
        // Opened without truncation, so the earlier records stay. With 1000 appends the write
        // lands at 999 record lengths from the start.
        double base_one = bestSeconds(runs, [&] {
            int fd = ::open(raw.c_str(), O_WRONLY | O_CLOEXEC);
            if (::pwrite(fd, last.data(), last.size(),
                         static_cast<off_t>((appends - 1) * last.size())) < 0)
                std::perror("pwrite");
            ::close(fd);
        });
        // Each run stores the same bytes under the same id, so it can be repeated for a best time.
        double replace = bestSeconds(runs, [&] { db.putVPD(loc_id_t(wire::get32be(last.data())), &last[0]); });
        char what[64];
        std::snprintf(what, sizeof what, "%u putVPD appends", appends);
        reportRatio(out, what, append, base_append);
        reportRatio(out, "putVPD replacing the last record", replace, base_one);
    }
    out.flush();
    return 0;
}
