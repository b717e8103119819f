// vpd_sample DIR
//
// Writes the small sample VPD database shipped in vitalq/data (all values
// invented) into DIR as chassis_vpd.db, bpa_vpd.db and sma_vpd.db, the files
// the VPD tool reads from /opt/ufra/data. Network 1:
//   BPA      frame 1 (cage 255) 5186-22K*0000S01: both controllers, one
//            regulator and one distributor per side
//   chassis  (1,2) 5183-QT2*0000S02: planar, dca1; risers 1 to 4, jack 1
//            to chip i of server (1,4), jack 2 to chip i of chassis (1,3)
//   chassis  (1,3) 5183-QT2*0000S03: planar, dca1, dca2
//   SMA      server (1,4) 1234-AB1*0000S04, chips 0 to 3
// Exit 0, 1 when a file cannot be written, 2 for a bad command line.

#include "VpdFixture.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace qorntest;

namespace {

enum : unsigned { NSB = 0, SMA = 1, BPA = 4, CHASSIS = 5 };
const char* const STAMP = "2026-01-15 09:30:00";

VpdFru fru(const std::string& ds, const std::string& tag, const std::string& cc, const std::string& yl)
{
    return {ds, "00SP" + tag, "EC01" + tag, "00SQ" + tag, "YL10SP00" + tag, cc, yl};
}

std::string bpa()
{
    VpdBpa r;
    r.loc = vpdLocId(1, BPA, 1, 255, 0);
    r.timestamp = STAMP;
    r.frame = {"5186-22K", "0000S01"};
    const std::string unit = "U5186.22K.0000S01-";
    r.bpc1 = fru("BULK POWER CONTROLLER", "011", "KVT1", unit + "P1-C1");
    r.bpr1[0] = fru("BULK POWER REGULATOR", "012", "WX81", unit + "P1-R1");
    r.bpd1[0] = fru("BULK POWER DISTRIBUTOR", "013", "KVT2", unit + "P1-D1");
    r.bpc2 = fru("BULK POWER CONTROLLER", "021", "KVT1", unit + "P2-C1");
    r.bpr2[0] = fru("BULK POWER REGULATOR", "022", "WX81", unit + "P2-R1");
    r.bpd2[0] = fru("BULK POWER DISTRIBUTOR", "023", "KVT2", unit + "P2-D1");
    return vpdRecord(r);
}

VpdChassis chassis(unsigned cage, const std::string& serial, const std::string& tag)
{
    VpdChassis r;
    r.loc = vpdLocId(1, CHASSIS, 1, cage, 0);
    r.sw = {"5183-QT2", serial};
    r.sw_fru = fru("IB SWITCH CHASSIS", tag + "0", "24B1", "P1");
    r.dca1 = fru("DC CONVERTER ASSEMBLY", tag + "1", "24B2", "P1-V1");
    r.timestamp = STAMP;
    return r;
}

std::string chassis12()
{
    VpdChassis r = chassis(2, "0000S02", "20");
    for (unsigned i = 0; i < 4; ++i) {
        VpdRiser& k = r.risers[i];
        k.nbr1 = vpdLocId(1, SMA, 1, 4, i);
        k.port1 = 1;
        k.nbr2 = vpdLocId(1, NSB, 1, 3, i);
        k.port2 = static_cast<int32_t>(i + 1);
        k.fru = fru("RISER CARD", "3" + std::to_string(i), "24B3", "P1-C" + std::to_string(i + 1));
    }
    return vpdRecord(r);
}

std::string chassis13()
{
    VpdChassis r = chassis(3, "0000S03", "40");
    r.dca2 = fru("DC CONVERTER ASSEMBLY", "42", "24B2", "P1-V2");
    return vpdRecord(r);
}

std::string smaChip(unsigned chip)
{
    VpdSma r;
    r.loc = vpdLocId(1, SMA, 1, 4, chip);
    r.fru = fru("SMA ADAPTER", "5" + std::to_string(chip), "2B4C", "P1-H" + std::to_string(chip + 1));
    r.cec = {"1234-AB1", "0000S04"};
    r.neighbor = vpdLocId(1, NSB, 1, 2, chip);
    r.timestamp = STAMP;
    return vpdRecord(r);
}

bool write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        std::fprintf(stderr, "vpd_sample: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: vpd_sample DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string sma;
    for (unsigned chip = 0; chip < 4; ++chip)
        sma += smaChip(chip);
    const bool ok = write(dir + "/bpa_vpd.db", bpa()) && write(dir + "/chassis_vpd.db", chassis12() + chassis13()) &&
                    write(dir + "/sma_vpd.db", sma);
    return ok ? 0 : 1;
}
