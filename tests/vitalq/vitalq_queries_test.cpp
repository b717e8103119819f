// The VPD tool's queries, run as the installed program over the fixture
// database: location codes, one FRU by kind and index, the MTMS of a
// position, a frame or an MTMS, the network rules (which run the installed
// tool again for its listing) and the table dumps.

#include "hexbytes.h"
#include "vitalq_rig.h"

#include <string>
#include <vector>

using namespace vitalqrig;

namespace {

// Runs the tool over a scratch database and compares its standard output and exit status with a
// table of rows. A ToolRoot sets up the database files and has to outlive the runs made in it;
// expectRuns then takes rows of arguments, expected output and status. Empty output alone says
// little, so the status carries the meaning: 2 where no rule accepts the request, 1 where a query
// finds nothing, and 0 where writing nothing is a valid answer. The last two tests supply their
// own tables in place of the default ones.
TEST(VitalqQueries, PhysicalLocationCodes)
{
    ToolRoot t;
    // Here -i is the chip, -d the type and -p the port. Cage 2 of frame 3 translates to 5 and cage
    // 4 to 13, hence U3.5 and U3.13, while cage 18 of frame 7 has no position and prints -1. A
    // refused unit code is printed as the answer, so its status stays 0; leaving out the frame
    // gives 2. The cut to width keeps 4 bits of the type (16 becomes 0) and 8 of the cage (258
    // becomes 2).
    expectRuns(t, {
        {{"-y", "physical", "-f", "3", "-c", "2", "-i", "1", "-d", "0", "-p", "0"}, "U3.5-P1-C5-T1\n", 0},
        {{"-y", "physical", "-f", "3", "-c", "2", "-i", "4", "-d", "2", "-p", "3"}, "U3.5-P1-C16-T2\n", 0},
        {{"-y", "physical", "-f", "3", "-c", "4", "-i", "5", "-d", "1", "-p", "0"}, "U3.13-P1-H1-Q2\n", 0},
        {{"-y", "physical", "-f", "3", "-c", "2"}, "U3.5\n", 0},
        {{"-y", "physical", "-f", "7", "-c", "18"}, "U7.-1\n", 0},
        // A unit code with a chip, type or port given is refused.
        {{"-y", "physical", "-f", "3", "-c", "2", "-i", "1"}, "error\n", 0},
        {{"-y", "physical", "-f", "3", "-c", "2", "-p", "0"}, "error\n", 0},
        {{"-y", "physical", "-f", "3", "-c", "2", "-i", "1", "-d", "0"}, "error\n", 0},
        // Each field is cut to its width: type 16 is type 0, cage 258 is 2.
        {{"-y", "physical", "-f", "3", "-c", "258", "-i", "1", "-d", "16", "-p", "0"}, "U3.5-P1-C5-T1\n", 0},
        {{"-y", "physical", "-c", "2"}, "", 2},
    });
}

TEST(VitalqQueries, BpaFrusBySideKindAndIndex)
{
    ToolRoot t;
    const std::string f7 = "5186-J57*0000007 ";
    const std::vector<std::string> bpa7 = {"-y", "bpa", "-f", "7", "-c", "255"};
    // Takes its list by value and copies the base arguments, so rows cannot affect one another.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = bpa7;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // -a picks the side and -h a zero-based index. A bpc is single and refuses an index, whereas
    // bpr and bpd come three to a side and are asked for by index. The three empty results differ:
    // an accepted kind without output is 0, an empty stanza or missing record is 1, and a
    // combination without a rule is 2.
    expectRuns(t, {
        {with({"-a", "1", "-r", "bpc"}), f7 + "00AB401 YL10AB000401 KVT1\n", 0},
        {with({"-a", "2", "-r", "bpc"}), f7 + "00AB402 YL10AB000402 KVT1\n", 0},
        {with({"-a", "1", "-r", "bpr", "-h", "0"}), f7 + "00AB410 YL10AB000410 WX81\n", 0},
        {with({"-a", "1", "-r", "bpr", "-h", "2"}), f7 + "00AB412 YL10AB000412 WX81\n", 0},
        {with({"-a", "1", "-r", "bpd", "-h", "1"}), f7 + "00AB421 YL10AB000421 KVT2\n", 0},
        {with({"-a", "2", "-r", "bpr", "-h", "1"}), f7 + "00AB431 YL10AB000431 WX81\n", 0},
        {with({"-a", "2", "-r", "bpd", "-h", "0"}), f7 + "00AB440 YL10AB000440 KVT2\n", 0},
        {with({"-a", "2", "-r", "bpd", "-h", "2"}), f7 + "00AB442 YL10AB000442 KVT2\n", 0},
        // Kinds that write nothing, and unfitting combinations.
        {with({"-a", "1", "-r", "ibf", "-h", "0"}), "", 0},
        {with({"-a", "1", "-r", "epo_sw"}), "", 0},
        {with({"-a", "3", "-r", "bpc"}), "", 2},
        {with({"-a", "1", "-r", "bpc", "-h", "0"}), "", 2},
        {with({"-a", "1", "-r", "bpd"}), "", 2},
        // Frame 3: an empty stanza and a FRU without FRU number.
        {{"-y", "bpa", "-f", "3", "-c", "255", "-a", "1", "-r", "bpd", "-h", "2"}, "", 1},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-a", "2", "-r", "bpc"},
         "5186-22K*0000001 00AB430 YL10AB000430 KVT1\n", 0},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-a", "2", "-r", "bpr", "-h", "0"},
         "5186-22K*0000001 00AB440 YL10AB000440 2B4C\n", 0},
        // No BPA record there.
        {{"-y", "bpa", "-f", "9", "-c", "255", "-a", "1", "-r", "bpc"}, "", 1},
    });
}

TEST(VitalqQueries, SwitchFrusByKindAndIndex)
{
    ToolRoot t;
    const std::string sw1 = "5183-QT2*0000001 ";
    // Index ranges differ by kind: risers run from 0 to 15, the dca rows use 1 and 2 (3 writes
    // nothing and still gives 0), and the planar takes none. A FRU number may contain a blank, as
    // "00XY 200" does, so the output cannot be split into fields at blanks.
    expectRuns(t, {
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "dca", "-h", "1"}, sw1 + "00XY 200 YL10XY000200 ZH37\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "6", "-r", "dca", "-h", "2"},
         "5183-QT2*0000003 00XY231 YL10XY000231 24B2\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "dca", "-h", "2"}, "", 1},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "dca", "-h", "3"}, "", 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "riser", "-h", "0"}, sw1 + "00XY300 YL10XY000300 24B3\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "riser", "-h", "5"}, sw1 + "00XY 305 YL10XY000305 24B3\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "riser", "-h", "15"}, sw1 + "00XY315 YL10XY000315 24B3\n", 0},
        {{"-y", "switch", "-f", "7", "-c", "2", "-r", "riser", "-h", "15"}, "", 1},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "riser", "-h", "0"}, "", 1},
        {{"-y", "switch", "-f", "7", "-c", "2", "-r", "planar"}, "5183-QT2*0000002 00XY110 YL10XY000110 24B1\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "riser"}, "", 2},
        {{"-y", "switch", "-f", "3", "-c", "2", "-r", "bpc", "-h", "1"}, "", 2},
        // The adapter's chips name the chassis they are cabled to.
        {{"-y", "switch", "-f", "3", "-c", "4", "-r", "adapter", "-h", "1"},
         "3 2 5183-QT2*0000001\n3 2 5183-QT2*0000001\n3 2 5183-QT2*0000001\n3 2 5183-QT2*0000001\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "4", "-r", "adapter", "-h", "2"},
         "3 2 5183-QT2*0000001\n3 2 5183-QT2*0000001\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "8", "-r", "adapter", "-h", "2"},
         "3 6 5183-QT2*0000003\n3 6 5183-QT2*0000003\n3 6 5183-QT2*0000003\n3 6 5183-QT2*0000003\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "4", "-r", "adapter", "-h", "3"}, "", 1},
        {{"-y", "switch", "-f", "3", "-c", "6", "-r", "adapter", "-h", "1"}, "", 1},
    });
}

TEST(VitalqQueries, ServerAdapterChipsByIndex)
{
    ToolRoot t;
    const std::string cec3 = "1234-AB1*0000003 ";
    auto at38 = [](const std::string& index) {
        return std::vector<std::string>{"-y", "cec", "-f", "3", "-c", "8", "-r", "adapter", "-h", index};
    };
    // The accepted indexes are 0 to 7; beyond them no rule applies and the status is 2. An index
    // within range that finds no record gives 1, as index 3 does at frame 7 cage 6, where index 2
    // still finds its chip.
    expectRuns(t, {
        // Indexes 0, 2, 5, 7: positions 0, 0, 3, 3 of the adapter's list.
        {at38("0"), cec3 + "00CD100 YL10CD000100 2B4C\n", 0},
        {at38("1"), cec3 + "00CD101 YL10CD000101 2B4C\n", 0},
        {at38("2"), cec3 + "00CD102 YL10CD000102 2B4C\n", 0},
        {at38("4"), cec3 + "00CD104 YL10CD000104 2B4C\n", 0},
        {at38("5"), cec3 + "00CD105 YL10CD000105 2B4C\n", 0},
        {at38("6"), cec3 + "00CD106 YL10CD000106 2B4C\n", 0},
        {at38("7"), cec3 + "00CD107 YL10CD000107 2B4C\n", 0},
        // No query for other indexes.
        {at38("8"), "", 2},
        {at38("-2"), "", 2},
        // A list of one record has no second element.
        {{"-y", "cec", "-f", "7", "-c", "6", "-r", "adapter", "-h", "3"}, "", 1},
        {{"-y", "cec", "-f", "7", "-c", "6", "-r", "adapter", "-h", "2"},
         "1234-AB1*0000004 00CD102 YL10CD000102 2B4C\n", 0},
        {{"-y", "cec", "-f", "3", "-c", "4", "-r", "adapter", "-h", "7"}, "", 1},
        {{"-y", "cec", "-f", "3", "-c", "8", "-r", "dca", "-h", "1"}, "", 2},
    });
}

TEST(VitalqQueries, UnitsAtAPositionInAFrameAndByMtms)
{
    ToolRoot t;
    // A unit can be picked by frame and cage, by frame alone, or by MTMS, and is printed as frame,
    // cage and MTMS. Frame alone works for switch but not for bpa, which gives 2. A BPA answers at
    // cage 255, not at a chassis position. A partial MTMS such as "5183-" matches nothing and
    // gives 1.
    expectRuns(t, {
        {{"-y", "switch", "-f", "3", "-c", "2"}, "3 2 5183-QT2*0000001\n", 0},
        {{"-y", "switch", "-f", "3", "-c", "9"}, "", 1},
        {{"-y", "switch", "-f", "0", "-c", "0"}, "", 1},
        {{"-y", "bpa", "-f", "7", "-c", "255"}, "7 255 5186-J57*0000007\n", 0},
        {{"-y", "bpa", "-f", "3", "-c", "2"}, "", 1},
        {{"-y", "cec", "-f", "3", "-c", "4"}, "3 4 1234-AB1*0000001\n", 0},
        {{"-y", "cec", "-f", "7", "-c", "6"}, "", 0},
        {{"-y", "netvpd", "-f", "3", "-c", "2"}, "", 2},
        {{"-y", "switch", "-f", "7"}, "7 2 5183-QT2*0000002\n", 0},
        {{"-y", "switch", "-f", "9"}, "", 1},
        {{"-y", "bpa", "-f", "3"}, "", 2},
        {{"-y", "switch", "-m", "5183-QT2*0000001"}, "3 2 5183-QT2*0000001\n", 0},
        {{"-y", "switch", "-m", "5183-"}, "", 1},
        {{"-y", "bpa", "-m", "5186-22K*0000001"}, "3 255 5186-22K*0000001\n", 0},
        {{"-y", "bpa", "-m", "5186-"}, "", 1},
    });
}

TEST(VitalqQueries, NetworkRulesListTheNetworksChassis)
{
    ToolRoot t;
    // Stanzas come out grouped, chassis first and then the BPAs of their frames. Frame 3 has a
    // chassis in both networks, so its BPA stanza appears in both listings.
    const std::string net1 = golden("netvpd_sw_3_2.golden") + golden("netvpd_sw_7_2.golden") +
                             golden("netvpd_bpa_3.golden") + golden("netvpd_bpa_7.golden");
    const std::string net2 = golden("netvpd_sw_3_6.golden") + golden("netvpd_bpa_3.golden");
    // A network without entries gives 2, whether it is unknown (7) or has just the unwritten
    // chassis (0). Servers have no network rule, so cec gives 2 even for a network that exists.
    expectRuns(t, {
        {{"-y", "switch", "-n", "1"}, "3 2 5183-QT2*0000001\n7 2 5183-QT2*0000002\n", 0},
        {{"-y", "switch", "-n", "2"}, "3 6 5183-QT2*0000003\n", 0},
        {{"-y", "bpa", "-n", "1"}, "3 255 5186-22K*0000001\n7 255 5186-J57*0000007\n", 0},
        {{"-y", "bpa", "-n", "2"}, "3 255 5186-22K*0000001\n", 0},
        {{"-y", "netvpd", "-n", "1"}, net1, 0},
        {{"-y", "netvpd", "-n", "2"}, net2, 0},
        // Network 0's only chassis sits at (0,0), which is no entry.
        {{"-y", "switch", "-n", "0"}, "", 2},
        {{"-y", "netvpd", "-n", "0"}, "", 2},
        {{"-y", "netvpd", "-n", "7"}, "", 2},
        {{"-y", "cec", "-n", "1"}, "", 2},
    });
}

// A frame whose BPA record is missing still gets its chassis lines; the BPA
// rule writes nothing for it, and a network with nothing written is
// status 1.
TEST(VitalqQueries, NetworkRulesWithoutTheFramesBpa)
{
    qorntest::VpdFiles db = qorntest::vpdToolDatabase();
    // The cut must fall on a record boundary: it drops the leading 1716 bytes, so the table then
    // starts at the following record. It also has to come before the ToolRoot, which is built from
    // db.
    db.bpa = db.bpa.substr(1716); // frame 3's record goes
    ToolRoot t(db);
    // Network 2 has its one chassis in frame 3, so without that BPA nothing is written and the
    // status is 1. It is not 2, because the network itself still has an entry.
    expectRuns(t, {
        {{"-y", "switch", "-n", "1"}, "3 2 5183-QT2*0000001\n7 2 5183-QT2*0000002\n", 0},
        {{"-y", "bpa", "-n", "1"}, "7 255 5186-J57*0000007\n", 0},
        {{"-y", "bpa", "-n", "2"}, "", 1},
    });
}

TEST(VitalqQueries, AllDumpsTheThreeTablesChassisFirst)
{
    // The initialiser order is chassis, BPA, SMA, while the dump below prints chassis, SMA, BPA;
    // the two orders must not be mixed up.
    const qorntest::VpdFiles db = {hexbytes::fixture("vpddb/chassis.hex"), hexbytes::fixture("vpddb/bpa.hex"),
                                   hexbytes::fixture("vpddb/sma.hex")};
    ToolRoot t(db);
    const std::string dumps = qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/vpddb/chassis.golden") +
                              qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/vpddb/sma.golden") +
                              qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/vpddb/bpa.golden");
    // "allx" selects the same dump by prefix. The 0 printed for -k comes ahead of the tables
    // although -k is the last argument, because the options are read before the query runs.
    expectRuns(t, {
        {{"-y", "all"}, dumps, 0},
        {{"-y", "allx", "-k"}, "0\n" + dumps, 0},
    });

    // Empty tables print their titles only.
    ToolRoot empty(qorntest::VpdFiles{});
    // Having no records is not a failure here: the status stays 0.
    expectRuns(empty, {{{"-y", "all"}, "show chassis table:\nshow SMA table:\nshow BPA table:\n", 0}});
}

} // namespace
