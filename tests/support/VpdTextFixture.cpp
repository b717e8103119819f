/*
 * Supplies two fixed sets of database files, made of power, chassis and adapter records with known
 * contents. Small builders fill the plain structs, derive the FRU numbers from short tags, and
 * pass the result to vpdRecord(); the record images are then joined into one string per file.
 * vpdToolDatabase() starts from vpdTextDatabase() and appends, so a change to the smaller set
 * shows up in both. Some fields are blanked or altered after the builders have run, and that order
 * matters because the builders fill them.
 */
#include "VpdTextFixture.h"

#include <string>

namespace qorntest {

namespace {

// Record types and location-id types, as the database numbers them.
enum : unsigned { NSB = 0, SMA = 1, ISB = 2, BPA = 4, CHASSIS = 5 };

const char* const STAMP = "2024-03-01 10:20:30";

// Keeps tags at a fixed width: 7 becomes "07", 12 stays "12".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

VpdFru bpaFru(const std::string& ds, const std::string& cc, const std::string& tag,
              const std::string& unit, const std::string& where)
{
    // Tag "01" gives part number 00AB401, EC0201, 00AB501 and serial YL10AB000401, which at 12
    // characters still fits its 13-byte field.
    return {ds, "00AB4" + tag, "EC02" + tag, "00AB5" + tag, "YL10AB0004" + tag, cc, unit + where};
}

VpdBpa bpaAt(unsigned frame, const std::string& tm, const std::string& se)
{
    VpdBpa r;
    // Cage 255 fills the whole 8-bit cage field, so frame 3 packs to 0x14003FF0.
    r.loc = vpdLocId(1, BPA, frame, 255, 0);
    r.timestamp = STAMP;
    r.frame = {tm, se};
    return r;
}

std::string bpaFrame3()
{
    VpdBpa r = bpaAt(3, "5186-22K", "0000001");
    const std::string unit = "U5186.22K.0000001-";
    r.bpc1 = bpaFru("BULK POWER CONTROLLER", "KVT1", "01", unit, "P1-C1");
    for (int k = 0; k < 3; ++k)
        r.bpr1[k] = bpaFru("BULK POWER REGULATOR", "WX81", two(10 + k), unit, "P1-R" + std::to_string(k + 1));
    r.bpd1[0] = bpaFru("BULK POWER DISTRIBUTOR", "KVT2", "20", unit, "P1-D1");
    // The location is spelled out here because it has a space before the dash, which unit lacks.
    r.bpd1[1] = bpaFru("BULK POWER DISTRIBUTOR", "KVT2", "21", "U5186.22K.0000001 -", "P1-D2");
    r.bpc2 = bpaFru("BULK POWER CONTROLLER", "KVT1", "30", unit, "P2-C1");
    // Cleared after bpaFru(), which fills every field; the record then holds 13 zero bytes there.
    r.bpc2.fn.clear();
    // Only slot 0 of each group on this side is filled. The other slots, like bpd1[2] above, come
    // out as zeros.
    r.bpr2[0] = bpaFru("BULK POWER REGULATOR 2B", "2B4C", "40", unit, "P2-R1");
    r.bpd2[0] = bpaFru("BULK POWER DISTRIBUTOR", "KVT2", "50", unit, "P2-D1");
    return vpdRecord(r);
}

std::string bpaFrame7()
{
    VpdBpa r = bpaAt(7, "5186-J57", "0000007");
    const std::string unit = "U5186.J57.0000007-";
    r.bpc1 = bpaFru("BULK POWER CONTROLLER", "KVT1", "01", unit, "P1-C1");
    r.bpc2 = bpaFru("BULK POWER CONTROLLER", "KVT1", "02", unit, "P2-C1");
    // The groups start at tags 10, 20, 30 and 40, so with 01 and 02 the fourteen FRUs all have
    // different part numbers.
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k + 1);
        r.bpr1[k] = bpaFru("BULK POWER REGULATOR", "WX81", two(10 + k), unit, "P1-R" + n);
        r.bpd1[k] = bpaFru("BULK POWER DISTRIBUTOR", "KVT2", two(20 + k), unit, "P1-D" + n);
        r.bpr2[k] = bpaFru("BULK POWER REGULATOR", "WX81", two(30 + k), unit, "P2-R" + n);
        r.bpd2[k] = bpaFru("BULK POWER DISTRIBUTOR", "KVT2", two(40 + k), unit, "P2-D" + n);
    }
    return vpdRecord(r);
}

// Has only a location, timestamp and frame; all its FRU fields are zero.
std::string bpaOtherModel() { return vpdRecord(bpaAt(5, "1234-AB1", "0000005")); }

VpdFru switchFru(const std::string& ds, const std::string& tag, const std::string& cc,
                 const std::string& yl)
{
    // The EC number drops the first character of the tag: "305" gives 00XY305 but EC0105. An empty
    // tag would make substr(1) throw.
    return {ds, "00XY" + tag, "EC01" + tag.substr(1), "00XZ" + tag, "YL10XY000" + tag, cc, yl};
}

// A chassis with its planar FRU (part number 00XY followed by tag).
VpdChassis chassisAt(unsigned network, unsigned frame, unsigned cage, const VpdMtms& sw,
                     const std::string& tag)
{
    VpdChassis r;
    r.loc = vpdLocId(network, CHASSIS, frame, cage, 0);
    r.sw = sw;
    r.sw_fru = switchFru("IB SWITCH CHASSIS", tag, "24B1", "P1");
    r.timestamp = STAMP;
    return r;
}

void cable(VpdRiser& r, uint32_t nbr1, int32_t port1, uint32_t nbr2, int32_t port2)
{
    r.nbr1 = nbr1;
    r.port1 = port1;
    r.nbr2 = nbr2;
    r.port2 = port2;
}

std::string chassis32()
{
    VpdChassis r = chassisAt(1, 3, 2, {"5183-QT2", "0000001"}, "100");
    r.dca1 = switchFru("DC CONVERTER ASSEMBLY", "200", "ZH37", "P1-V1");
    r.dca1.pn = "00XY 200";
    for (int i = 0; i < 16; ++i) {
        // Chips repeat after eight risers, so risers i and i + 8 start with the same cabling.
        // Riser 9 gets chip 1, an ISB as second neighbor and port2 1.
        const unsigned chip = static_cast<unsigned>(i % 8);
        cable(r.risers[i], vpdLocId(1, SMA, 3, 4, chip), 1, vpdLocId(1, i % 2 ? ISB : NSB, 7, 2, chip), i % 4);
        r.risers[i].fru = switchFru("RISER CARD", "3" + two(i), "24B3", "P1-C" + std::to_string(i + 1));
    }
    // These changes must follow the loop, which would overwrite them. Riser 14 now names cages 6
    // and 9 of frame 3 on network 1, which have no record in either set. Riser 15 names a cage
    // that has a chassis record, but chip 9, above the loop's 0 to 7.
    r.risers[5].fru.pn = "00XY 305";
    r.risers[14].nbr1 = vpdLocId(1, SMA, 3, 6, 2);
    r.risers[14].nbr2 = vpdLocId(1, NSB, 3, 9, 1);
    r.risers[15].nbr2 = vpdLocId(1, NSB, 7, 2, 9);
    return vpdRecord(r);
}

std::string chassis72()
{
    VpdChassis r = chassisAt(1, 7, 2, {"5183-QT2", "0000002"}, "110");
    r.dca1 = switchFru("DC CONVERTER ASSEMBLY", "210", "24B2", "P1-V1");
    // Risers 6 to 15 keep their defaults, so their neighbor ids, ports and FRUs are zero.
    for (int i = 0; i < 6; ++i) {
        const unsigned chip = static_cast<unsigned>(i);
        cable(r.risers[i], vpdLocId(1, SMA, 7, 5, chip), 2, vpdLocId(1, NSB, 3, 2, chip), i % 4);
        r.risers[i].fru = switchFru("RISER CARD", "4" + two(i), "24B3", "P1-C" + std::to_string(i + 1));
    }
    r.risers[4].fru.pn.clear();
    r.risers[5].fru.fn.clear();
    return vpdRecord(r);
}

// Network, frame and cage are all 0, yet the id is not: the type bits make it 0x05000000.
std::string chassis00() { return vpdRecord(chassisAt(0, 0, 0, {"6193-120", "AB12CD"}, "120")); }

std::string chassis36()
{
    // The only record on network 2; its id is 0x25003060. It has both DCAs filled and no risers.
    VpdChassis r = chassisAt(2, 3, 6, {"5183-QT2", "0000003"}, "130");
    r.dca1 = switchFru("DC CONVERTER ASSEMBLY", "230", "24B2", "P1-V1");
    r.dca2 = switchFru("DC CONVERTER ASSEMBLY", "231", "24B2", "P1-V2");
    return vpdRecord(r);
}

std::string smaChip(unsigned frame, unsigned cage, unsigned chip, const std::string& se,
                    unsigned nbr_cage = 2)
{
    VpdSma r;
    r.loc = vpdLocId(1, SMA, frame, cage, chip);
    r.fru = {"SMA ADAPTER", "00CD10" + std::to_string(chip), "EC0301", "00CD20" + std::to_string(chip),
             "YL10CD00010" + std::to_string(chip), "2B4C", "P1-H1"};
    r.cec = {"1234-AB1", se};
    // The neighbor is in frame 3 whatever the adapter's own frame, with the same chip number. The
    // adapter at frame 7, cage 5, chip 0 points to 0x10003020.
    r.neighbor = vpdLocId(1, NSB, 3, nbr_cage, chip);
    r.timestamp = STAMP;
    return vpdRecord(r);
}

} // namespace

VpdFiles vpdTextDatabase()
{
    VpdFiles f;
    f.bpa = bpaFrame3() + bpaFrame7() + bpaOtherModel();
    f.chassis = chassis32() + chassis72() + chassis00();
    // Stops at chip 5, while the risers of chassis32() also name chips 6 and 7 of this cage, so
    // those have no adapter record.
    for (unsigned chip = 0; chip < 6; ++chip)
        f.sma += smaChip(3, 4, chip, "0000001");
    f.sma += smaChip(7, 5, 0, "0000002") + smaChip(7, 5, 1, "0000002");
    return f;
}

VpdFiles vpdToolDatabase()
{
    VpdFiles f = vpdTextDatabase();
    // Appended at the end, so each file still begins with the records of the smaller set, in the
    // same order; the bpa file is unchanged.
    f.chassis += chassis36();
    for (unsigned chip = 0; chip < 8; ++chip)
        f.sma += smaChip(3, 8, chip, "0000003", 6);
    f.sma += smaChip(7, 6, 2, "0000004");
    return f;
}

} // namespace qorntest
