#ifndef QORN_VPD_BENCH_DATABASE_H
#define QORN_VPD_BENCH_DATABASE_H

// The large VPD databases of the VPD tool's benchmarks, written with the
// test fixture's record writer. All records are of network 1:
//   - chassis i at frame 1 + i / per_frame, cage 1 + i % per_frame, with
//     its planar, dca1 and all 16 risers: riser k cabled to chip k % 8 of
//     a server and to chip k % 8 of the next chassis;
//   - BPA records of frames 1 to 100 at cage 255 (models 5186-22K and
//     5186-J57 in turn);
//   - 8 SMA chips of each of 500 servers (4000 records), at frames 300 on.

#include "VpdFixture.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace qornbench {

constexpr unsigned VPD_BENCH_SERVERS = 500;
constexpr unsigned VPD_BENCH_FRAMES_WITH_BPA = 100;

// Record and location-id types, as the database numbers them.
enum : unsigned { VPD_NSB = 0, VPD_SMA = 1, VPD_BPA = 4, VPD_CHASSIS = 5 };

inline std::string vpdBenchSerial(unsigned n)
{
    char s[8];
    std::snprintf(s, sizeof s, "%07u", n % 10000000u);
    return s;
}

inline unsigned vpdBenchFrame(unsigned i, unsigned per_frame) { return 1 + i / per_frame; }
inline unsigned vpdBenchCage(unsigned i, unsigned per_frame) { return 1 + i % per_frame; }

inline qorntest::VpdFiles vpdBenchDatabase(unsigned chassis, unsigned per_frame)
{
    using qorntest::vpdLocId;
    qorntest::VpdFiles f;
    for (unsigned i = 0; i < chassis; ++i) {
        qorntest::VpdChassis c;
        c.loc = vpdLocId(1, VPD_CHASSIS, vpdBenchFrame(i, per_frame), vpdBenchCage(i, per_frame), 0);
        c.sw = {"5183-QT2", vpdBenchSerial(i)};
        c.sw_fru = {"IB SWITCH CHASSIS", "00XY100", "EC0101", "00XZ100", "YL10XY000100", "24B1", "P1"};
        c.dca1 = {"DC CONVERTER ASSEMBLY", "00XY200", "EC0102", "00XZ200", "YL10XY000200", "ZH37", "P1-V1"};
        const unsigned next = (i + 1) % chassis;
        for (unsigned k = 0; k < 16; ++k) {
            qorntest::VpdRiser& r = c.risers[k];
            const unsigned server = (i * 16 + k) % VPD_BENCH_SERVERS;
            r.nbr1 = vpdLocId(1, VPD_SMA, 300 + server / 10, 1 + server % 10, k % 8);
            r.port1 = 1;
            r.nbr2 = vpdLocId(1, VPD_NSB, vpdBenchFrame(next, per_frame), vpdBenchCage(next, per_frame), k % 8);
            r.port2 = static_cast<int32_t>(k % 4);
            r.fru = {"RISER CARD", "00XY3" + std::to_string(k), "EC0103", "00XZ3" + std::to_string(k),
                     "YL10XY000300", "24B3", "P1-C" + std::to_string(k + 1)};
        }
        c.timestamp = "2024-03-01 10:20:30";
        f.chassis += qorntest::vpdRecord(c);
    }
    for (unsigned b = 0; b < VPD_BENCH_FRAMES_WITH_BPA; ++b) {
        qorntest::VpdBpa r;
        r.loc = vpdLocId(1, VPD_BPA, 1 + b, 255, 0);
        r.frame = {b % 2 ? "5186-J57" : "5186-22K", vpdBenchSerial(b)};
        r.bpc1 = {"BULK POWER CONTROLLER", "00AB400", "EC0201", "00AB401", "YL10AB000401", "KVT1", "P1-C1"};
        f.bpa += qorntest::vpdRecord(r);
    }
    for (unsigned s = 0; s < VPD_BENCH_SERVERS * 8; ++s) {
        qorntest::VpdSma r;
        const unsigned server = s / 8;
        r.loc = vpdLocId(1, VPD_SMA, 300 + server / 10, 1 + server % 10, s % 8);
        r.cec = {"1234-AB1", vpdBenchSerial(server)};
        r.fru.pn = "00CD100";
        f.sma += qorntest::vpdRecord(r);
    }
    return f;
}

} // namespace qornbench

#endif
