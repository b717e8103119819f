// The MIB records' completeness and their dump lines: which fields each
// record needs for COMPLETE, and every dump line byte for byte, labels as
// the trace has always shown them.

#include "BindingFixture.h"
#include "SnmpLibraryForTests.h"
#include "explore/SessionResult.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using qorntest::FixtureBindings;

// The SNMP library is set up before the first test of the suite, so it is ready before any
// bindings are built or values printed.
class RecordDumps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qorntest::setUpSnmpLibraryOnce(); }
};

// Cuts the text into lines without their newlines and drops empty ones, so "a\n\nb\n" gives {a,
// b}. Each element is then one binding that can be left out.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Rebuilds the text without the line at index skip: {a, b, c} with skip 1 gives "a\nc\n". Every
// kept line ends in a newline, so more lines can be appended directly.
std::string joinExcept(const std::vector<std::string>& lines, size_t skip)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (i != skip)
            out += lines[i] + "\n";
    return out;
}

// A row record filled from lines, each offered with doit true.
template <class R>
R row(const std::string& lines)
{
    // The bindings live only until this function returns, while the record goes on to be read and
    // dumped by the caller.
    FixtureBindings b(lines);
    R r;
    // Bindings are offered one at a time in text order, and each must be answered with 0. The last
    // test shows smConfigInfo answering otherwise when its first column comes again, so a text
    // given to row() holds one row with each column once.
    for (const variable_list& v : b.vars)
        EXPECT_EQ(r.parseExploreReply(v, true), 0) << lines;
    return r;
}

// For records that take the whole binding list in one call. The answer is not checked here, so a
// line the record ignores shows up only through its state or its dump line.
template <class R>
R group(const std::string& lines)
{
    FixtureBindings b(lines);
    R r;
    r.parseExploreReply(b.vars);
    return r;
}

// needed: one line per field of the record's completeness list; others:
// lines of fields it does not need. Without any one needed line the record
// is PARTIAL; with all of them COMPLETE; with the others alone PARTIAL.
template <class R, class Fill>
void expectCompleteness(const std::string& needed, const std::string& others, Fill fill)
{
    const std::vector<std::string> lines = splitLines(needed);
    // One record is built for each missing line. SM has 8 lines, so 8 records are filled, each
    // with 7 of them plus SM_KEY.
    for (size_t k = 0; k < lines.size(); ++k) {
        // The optional lines are added as well, to show that they cannot stand in for the missing
        // one.
        R r = fill(joinExcept(lines, k) + others);
        EXPECT_EQ(r.getExploreState(), PARTIAL) << "without " << lines[k];
    }
    // Filled without the optional lines, so COMPLETE here proves that they are not needed.
    R all = fill(needed);
    EXPECT_EQ(all.getExploreState(), COMPLETE) << needed;
    // A record nothing was parsed into must start as PARTIAL. TsBootConfigInfo starts as NO_EXP,
    // which is why it cannot go through this helper.
    R fresh;
    EXPECT_EQ(fresh.getExploreState(), PARTIAL);
    if (!others.empty()) {
        R only_others = fill(others);
        EXPECT_EQ(only_others.getExploreState(), PARTIAL) << others;
    }
}

// Each line is an OID, a type and a value. In the table rows the number before the row index is
// the column, so these are columns 1, 2, 3, 5, 6, 7, 9 and 10 of row 1. The order matters too: the
// last test picks bindings 0 and 2 by position.
const char* const SM =
    "1.3.6.1.3.117.1.1.1.1.1.1 octet fe 80 00 00 00 00 00 00\n"
    "1.3.6.1.3.117.1.1.1.1.2.1 octet 00 02 c9 00 01 00 ab cd\n"
    "1.3.6.1.3.117.1.1.1.1.3.1 integer 15\n"
    "1.3.6.1.3.117.1.1.1.1.5.1 integer 1\n"
    "1.3.6.1.3.117.1.1.1.1.6.1 integer 3\n"
    "1.3.6.1.3.117.1.1.1.1.7.1 integer 1201\n"
    "1.3.6.1.3.117.1.1.1.1.9.1 integer 10\n"
    "1.3.6.1.3.117.1.1.1.1.10.1 integer 200\n";
// Column 4 is dumped as SMKey but does not count towards completeness.
const char* const SM_KEY = "1.3.6.1.3.117.1.1.1.1.4.1 octet 00 00 00 00 00 00 00 01\n";
const char* const NODE = "1.3.6.1.3.117.1.2.1.1.1.7 octet fe 80 00 00 00 00 00 00\n"
                         "1.3.6.1.3.117.1.2.1.1.2.7 octet 00 05 ad 00 00 01 02 03\n"
                         "1.3.6.1.3.117.1.2.1.1.5.7 integer 2\n"
                         "1.3.6.1.3.117.1.2.1.1.6.7 integer 24\n";
// A text with spaces is quoted in the fixture, and the quotes are not part of the value: the dump
// line prints sw3 chip 1 bare.
const char* const NODE_OTHERS = "1.3.6.1.3.117.1.2.1.1.9.7 string 0x5a31\n"
                                "1.3.6.1.3.117.1.2.1.1.13.7 string \"sw3 chip 1\"\n"
                                "1.3.6.1.3.117.1.2.1.1.14.7 octet 00 05 ad 00 00 01 02 00\n";
// All eight columns are needed, yet the dump line prints only five values. For the others, the
// completeness test is the check in this suite.
const char* const PORT = "1.3.6.1.3.117.1.4.1.1.1.3 octet fe 80 00 00 00 00 00 00\n"
                         "1.3.6.1.3.117.1.4.1.1.2.3 octet 00 05 ad 00 00 01 02 03\n"
                         "1.3.6.1.3.117.1.4.1.1.3.3 integer 3\n"
                         "1.3.6.1.3.117.1.4.1.1.11.3 integer 3\n"
                         "1.3.6.1.3.117.1.4.1.1.12.3 integer 3\n"
                         "1.3.6.1.3.117.1.4.1.1.13.3 integer 2\n"
                         "1.3.6.1.3.117.1.4.1.1.15.3 integer 4\n"
                         "1.3.6.1.3.117.1.4.1.1.16.3 integer 5\n";
// The row index has three parts, 127.255.1, so the column is the fourth number from the end. The
// octets of column 4 are a single member of 10: 8 of GUID, then 01 and 01.
const char* const PARTITION = "1.3.6.1.3.117.1.15.1.1.1.127.255.1 octet fe 80 00 00 00 00 00 00\n"
                              "1.3.6.1.3.117.1.15.1.1.2.127.255.1 integer 1\n"
                              "1.3.6.1.3.117.1.15.1.1.4.127.255.1 octet 00 02 c9 00 01 00 ab cd 01 01\n"
                              "1.3.6.1.3.117.1.15.1.1.5.127.255.1 integer 10\n"
                              "1.3.6.1.3.117.1.15.1.1.6.127.255.1 integer 10\n";
// All nine columns are needed and all nine are printed, in column order.
const char* const LINK = "1.3.6.1.4.1.6203.1.4.7.1.1.4 octet fe 80 00 00 00 00 00 00\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.2.4 octet 00 05 ad 00 00 01 02 03\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.3.4 integer 1\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.4.4 integer 2\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.5.4 octet 00 02 c9 00 01 00 ab cd\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.6.4 integer 1\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.7.4 integer 1\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.8.4 integer 4\n"
                         "1.3.6.1.4.1.6203.1.4.7.1.9.4 integer 2\n";
// The row index is 2 while the interface number is 133, so the ifindex=133 in the dump line can
// only come from the first column's value.
const char* const IF_MAP = "1.3.6.1.4.1.6203.1.4.6.1.1.2 integer 133\n"
                           "1.3.6.1.4.1.6203.1.4.6.1.2.2 octet 00 05 ad 00 00 01 02 13\n"
                           "1.3.6.1.4.1.6203.1.4.6.1.3.2 integer 5\n";
const char* const SLOT_MAP = "1.3.6.1.4.1.6203.1.4.4.1.1.3 octet 00 05 ad 00 00 01 02 13\n"
                             "1.3.6.1.4.1.6203.1.4.4.1.2.3 integer 2\n"
                             "1.3.6.1.4.1.6203.1.4.4.1.3.3 integer 5\n";
const char* const IF = "1.3.6.1.2.1.2.2.1.1.133 integer 133\n"
                       "1.3.6.1.2.1.2.2.1.7.133 integer 2\n";
// The two card types differ, 21 and 22, so the dump line would show them swapped. The FRU number
// in column 14 is needed, while the product name and serial number are among the optional lines.
const char* const CARD = "1.3.6.1.4.1.6203.1.2.5.1.1.1.2 integer 2\n"
                         "1.3.6.1.4.1.6203.1.2.5.1.1.2.2 integer 21\n"
                         "1.3.6.1.4.1.6203.1.2.5.1.1.3.2 integer 22\n"
                         "1.3.6.1.4.1.6203.1.2.5.1.1.9.2 octet 00 05 ad 00 00 01 02 13\n"
                         "1.3.6.1.4.1.6203.1.2.5.1.1.14.2 string FRU1001\n";
const char* const CARD_OTHERS = "1.3.6.1.4.1.6203.1.2.5.1.1.10.2 string LC-24X\n"
                                "1.3.6.1.4.1.6203.1.2.5.1.1.11.2 string 0000C02\n"
                                "1.3.6.1.4.1.6203.1.2.5.1.1.16.2 integer 1\n"
                                "1.3.6.1.4.1.6203.1.2.5.1.1.17.2 integer 2\n"
                                "1.3.6.1.4.1.6203.1.2.5.1.1.19.2 string E12\n"
                                "1.3.6.1.4.1.6203.1.2.5.1.1.20.2 string none\n";
// Column 1 is needed but has no label in the dump line, which starts with the type, 3, from column
// 2. The voltage, 48, is printed after the product texts although its column comes before them.
const char* const POWER = "1.3.6.1.4.1.6203.1.2.3.1.1.1.2 integer 2\n"
                          "1.3.6.1.4.1.6203.1.2.3.1.1.2.2 integer 3\n"
                          "1.3.6.1.4.1.6203.1.2.3.1.1.3.2 integer 2\n"
                          "1.3.6.1.4.1.6203.1.2.3.1.1.5.2 integer 48\n"
                          "1.3.6.1.4.1.6203.1.2.3.1.1.6.2 string PSU-DC\n"
                          "1.3.6.1.4.1.6203.1.2.3.1.1.7.2 string 0000E02\n"
                          "1.3.6.1.4.1.6203.1.2.3.1.1.10.2 string FRU3002\n";
const char* const POWER_OTHERS = "1.3.6.1.4.1.6203.1.2.3.1.1.12.2 integer 1\n"
                                 "1.3.6.1.4.1.6203.1.2.3.1.1.14.2 string E40\n"
                                 "1.3.6.1.4.1.6203.1.2.3.1.1.15.2 string none\n";
const char* const FAN = "1.3.6.1.4.1.6203.1.2.2.1.1.1.4 integer 4\n"
                        "1.3.6.1.4.1.6203.1.2.2.1.1.2.4 integer 2\n"
                        "1.3.6.1.4.1.6203.1.2.2.1.1.9.4 integer 9000\n";
// These five are optional for the state, but the first and second of them, the serial and FRU
// texts, do not reach the dump line either; the other three do.
const char* const FAN_OTHERS = "1.3.6.1.4.1.6203.1.2.2.1.1.4.4 string 0000A04\n"
                               "1.3.6.1.4.1.6203.1.2.2.1.1.7.4 string FRU4001\n"
                               "1.3.6.1.4.1.6203.1.2.2.1.1.10.4 integer 1\n"
                               "1.3.6.1.4.1.6203.1.2.2.1.1.12.4 string F07\n"
                               "1.3.6.1.4.1.6203.1.2.2.1.1.13.4 string \"fan stalled\"\n";
// The slot, 3, and the sensor number, 5, have different values so that the dump line tells them
// apart.
const char* const SENSOR = "1.3.6.1.4.1.6203.1.2.4.1.1.1.5 integer 3\n"
                           "1.3.6.1.4.1.6203.1.2.4.1.1.2.5 integer 5\n"
                           "1.3.6.1.4.1.6203.1.2.4.1.1.3.5 integer 4\n"
                           "1.3.6.1.4.1.6203.1.2.4.1.1.4.5 integer 77\n";
// Scalars rather than table rows, hence the ending .0; group() hands them over in one call.
const char* const BOARD = "1.3.6.1.4.1.6203.1.2.13.1.0 string 6193-270\n"
                          "1.3.6.1.4.1.6203.1.2.13.2.0 string AB12CD\n"
                          "1.3.6.1.4.1.6203.1.2.13.5.0 string FRU2001\n";
// The counter written as 10 is dumped as chassis_id=16, so its digits count as hexadecimal: 0x10
// is 16.
const char* const BOARD_OTHERS = "1.3.6.1.4.1.6203.1.2.13.3.0 string 0000P01\n"
                                 "1.3.6.1.4.1.6203.1.2.13.4.0 string PCA-0001\n"
                                 "1.3.6.1.4.1.6203.1.2.13.6.0 counter64 10\n"
                                 "1.3.6.1.4.1.6203.1.2.13.7.0 octet 00 05 ad 0a 0b 0c\n"
                                 "1.3.6.1.4.1.6203.1.2.13.8.0 counter64 5\n";
const char* const CLOCK = "1.3.6.1.4.1.6203.1.1.4.1.0 string 12/26/2025\n"
                          "1.3.6.1.4.1.6203.1.1.4.2.0 string 18:09:06\n";
// The ticks are dumped as the raw number 123456, not as a formatted time.
const char* const SYSTEM = "1.3.6.1.2.1.1.3.0 timeticks 123456\n"
                           "1.3.6.1.2.1.1.5.0 string sw3\n";

TEST_F(RecordDumps, CompletenessLists)
{
    // The record type must be spelled out, since it cannot be deduced from the two texts. The last
    // argument picks how the record is filled: row for bindings offered singly, group for a whole
    // list at once.
    expectCompleteness<smConfigInfo>(SM, SM_KEY, row<smConfigInfo>);
    expectCompleteness<NodeInfo>(NODE, NODE_OTHERS, row<NodeInfo>);
    expectCompleteness<PortInfo>(PORT, "", row<PortInfo>);
    expectCompleteness<smNetPartition>(PARTITION, "", row<smNetPartition>);
    expectCompleteness<LinkInfo>(LINK, "", row<LinkInfo>);
    expectCompleteness<IfToPortMap>(IF_MAP, "", row<IfToPortMap>);
    expectCompleteness<NodeGuidToSlotMap>(SLOT_MAP, "", row<NodeGuidToSlotMap>);
    expectCompleteness<InterfaceInfo>(IF, "", row<InterfaceInfo>);
    expectCompleteness<tsCardInfo>(CARD, CARD_OTHERS, row<tsCardInfo>);
    expectCompleteness<tsPowerSupply>(POWER, POWER_OTHERS, row<tsPowerSupply>);
    expectCompleteness<TsFan>(FAN, FAN_OTHERS, row<TsFan>);
    expectCompleteness<TsSensor>(SENSOR, "", row<TsSensor>);
    expectCompleteness<tsSwBoard>(BOARD, BOARD_OTHERS, group<tsSwBoard>);
    expectCompleteness<TsTimeInfo>(CLOCK, "", group<TsTimeInfo>);
    expectCompleteness<TsSysInfo>(SYSTEM, "", group<TsSysInfo>);

    // The boot configuration: NO_EXP with neither text.
    const std::string version = "1.3.6.1.4.1.6203.1.3.1.1.2.1 string 4.2.1\n";
    const std::string source = "1.3.6.1.4.1.6203.1.3.1.1.3.1 string slot1:image-a\n";
    // This record has three states to tell apart: no text gives NO_EXP, either text alone gives
    // PARTIAL, and both give COMPLETE.
    EXPECT_EQ(TsBootConfigInfo().getExploreState(), NO_EXP);
    EXPECT_EQ(group<TsBootConfigInfo>(version).getExploreState(), PARTIAL);
    EXPECT_EQ(group<TsBootConfigInfo>(source).getExploreState(), PARTIAL);
    EXPECT_EQ(group<TsBootConfigInfo>(version + source).getExploreState(), COMPLETE);
}

// Taking the record by value lets the const records below be passed whether or not dumpValues() is
// const. Google Test allows one capture of standard output at a time, so calls must not overlap;
// the braced initialisers of the table run them one after another.
template <class R>
std::string dumpValuesOf(R r)
{
    testing::internal::CaptureStdout();
    r.dumpValues();
    return testing::internal::GetCapturedStdout();
}

TEST_F(RecordDumps, DumpLines)
{
    // The hex printer leaves a space after each octet, the last included. That is why the expected
    // lines have a space before the comma, and two spaces before GUID.
    const std::string prefix = "FE 80 00 00 00 00 00 00 ";
    // Both outputs are gathered when the table is built, so the loop below only compares strings.
    struct Case {
        const char* what;
        std::string info;   // dumpInfo
        std::string values; // what dumpValues writes
        std::string expected;
    };
    // Needed and optional lines are joined here, so that the optional fields in the dump lines
    // have real values to show.
    const smConfigInfo sm = row<smConfigInfo>(std::string(SM) + SM_KEY);
    const NodeInfo node = row<NodeInfo>(std::string(NODE) + NODE_OTHERS);
    const PortInfo port = row<PortInfo>(PORT);
    const smNetPartition partition = row<smNetPartition>(PARTITION);
    const LinkInfo link = row<LinkInfo>(LINK);
    const IfToPortMap if_map = row<IfToPortMap>(IF_MAP);
    const NodeGuidToSlotMap slot_map = row<NodeGuidToSlotMap>(SLOT_MAP);
    const InterfaceInfo iface = row<InterfaceInfo>(IF);
    const tsCardInfo card = row<tsCardInfo>(std::string(CARD) + CARD_OTHERS);
    const tsPowerSupply power = row<tsPowerSupply>(std::string(POWER) + POWER_OTHERS);
    const TsFan fan = row<TsFan>(std::string(FAN) + FAN_OTHERS);
    const TsSensor sensor = row<TsSensor>(SENSOR);
    const tsSwBoard board = group<tsSwBoard>(std::string(BOARD) + BOARD_OTHERS);
    const TsTimeInfo clock = group<TsTimeInfo>(CLOCK);
    const TsSysInfo sys = group<TsSysInfo>(SYSTEM);
    const TsBootConfigInfo boot = group<TsBootConfigInfo>("1.3.6.1.4.1.6203.1.3.1.1.2.1 string 4.2.1\n"
                                                          "1.3.6.1.4.1.6203.1.3.1.1.3.1 string slot1:image-a\n");
    // Starts after the opening words, because dumpInfo() and dumpValues() spell those differently;
    // the loop and the table each put their own in front. ConfigStatus is 0 here although no line
    // of SM or SM_KEY supplies column 8.
    const std::string sm_line = prefix + " GUID 00 02 C9 00 01 00 AB CD  Priority 15 SMKey 00 00 00 00 00 00 00 01 "
                                         " AdminStatus 1 OperStatus 3 ActCount 1201 ConfigStatus 0 SweepInterval 10 "
                                         "ResponseTimeout 200";
    // This text carries its own newline at the end, as the link, map and interface lines do. The
    // loop below depends on that difference.
    const std::string node_line = "subnet_prefix=" + prefix +
                                  ", node_guid=00 05 AD 00 00 01 02 03 , node_type=2, node_num_ports=24, "
                                  "node_device_id=0x5a31, node_description=sw3 chip 1, "
                                  "system_image_guid=00 05 AD 00 00 01 02 00 \n";
    const std::string port_line = "port subnet_prefix=" + prefix +
                                  ", port_guid=00 05 AD 00 00 01 02 03 , port_if_index=3, port state=4, "
                                  "port physical state=5";
    // Ten octets fit on one printed row, so this vector has no line break inside it.
    const std::string partition_line =
        " PartitionVec = 00 02 C9 00 01 00 AB CD 01 01  partitionVecSize = 10 partitionVecElementSize = 10";
    const std::string link_line = "subnet_prefix=" + prefix +
                                  ", local node GUID =00 05 AD 00 00 01 02 03 , LocalPortId=1,LocalNodeType =2, "
                                  "RemoteNodeGuid=00 02 C9 00 01 00 AB CD , RemotePortId=1, RemoteNodeType=1, "
                                  "LinkState=4, LinkWidthActive=2\n";
    const std::string if_map_line = "ifindex =133, node_guid=00 05 AD 00 00 01 02 13 , port_id=5\n";
    const std::string slot_line = "node_guid=00 05 AD 00 00 01 02 13 , slot_id=2, type=5\n";
    const std::string if_line = "ifindex =133, ifAdminStatus=2\n";
    // boot_status=1 and postStatus=2 come from columns 16 and 17 of the optional lines; their
    // different values keep the two labels from being mixed up unnoticed.
    const std::string card_line = "slot id =2, adminType=21, open_type=22, guid=00 05 AD 00 00 01 02 13 , "
                                  "boot_status=1, product name=LC-24X, product serial=0000C02, fru num=FRU1001, "
                                  "postStatus=2, postErrorCodes=E12, fruError=none";
    const std::string power_line = "power supply type=3, powerSupplyOperStatus=2, powerSupplyProductName=PSU-DC, "
                                   "powerSupplyProductSerialNum=0000E02, powerSupplyFruNum=FRU3002, "
                                   "powerSupplyVoltage=48, postStatus=1, postErrorCodes=E40, fruError=none";
    const std::string fan_line =
        "fan ID=4, fanOperStatus=2, fanSpeed=9000, postStatus=1, postErrorCodes=F07, fruError=fan stalled";
    const std::string sensor_line = "slot id=3, sensorId=5, oper status=4, temperature=77";
    const std::string board_line =
        "product_name 6193-270 serial_num=AB12CD, fru_num =FRU2001, chassis_id=16,chassis_guid =0";
    const std::string clock_line = "ntpDate=12/26/2025, ntpTime=18:09:06";
    // The quotes around the name belong to the dump format; the fixture value is a bare sw3.
    const std::string sys_line = "sysUpTime=123456 sysName = \"sw3\"";
    const std::string boot_line = "bootConfigSwVer=4.2.1 bootConfigLastImageSource=slot1:image-a";

    // The partition's values text is left empty because dumpValues() is not called for it.
    const Case cases[] = {
        {"sm", sm.dumpInfo(), dumpValuesOf(sm), "subnet previx " + sm_line},
        {"node", node.dumpInfo(), dumpValuesOf(node), node_line},
        {"port", port.dumpInfo(), dumpValuesOf(port), port_line},
        {"partition", partition.dumpInfo(), "", partition_line},
        {"link", link.dumpInfo(), dumpValuesOf(link), link_line},
        {"if map", if_map.dumpInfo(), dumpValuesOf(if_map), if_map_line},
        {"slot map", slot_map.dumpInfo(), dumpValuesOf(slot_map), slot_line},
        {"interface", iface.dumpInfo(), dumpValuesOf(iface), if_line},
        {"card", card.dumpInfo(), dumpValuesOf(card), card_line},
        {"power", power.dumpInfo(), dumpValuesOf(power), power_line},
        {"fan", fan.dumpInfo(), dumpValuesOf(fan), fan_line},
        {"sensor", sensor.dumpInfo(), dumpValuesOf(sensor), sensor_line},
        {"board", board.dumpInfo(), dumpValuesOf(board), board_line},
        {"clock", clock.dumpInfo(), dumpValuesOf(clock), clock_line},
        {"system", sys.dumpInfo(), dumpValuesOf(sys), sys_line},
        {"boot", boot.dumpInfo(), dumpValuesOf(boot), boot_line},
    };
    for (const Case& c : cases) {
        // The failure message would otherwise show two long strings without naming the record.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.info, c.expected);
        if (std::string(c.what) == "sm") {
            EXPECT_EQ(c.values, "subnet prefix " + sm_line + "\n"); // the spelling the trace never had
        } else if (std::string(c.what) == "partition") {
            // Only dumpInfo() is compared for partitions, and that was done above.
            continue;
        } else if (!c.expected.empty() && c.expected.back() == '\n') {
            // dumpValues() ends its output with exactly one newline: a text that already has one,
            // such as node_line, is written unchanged, and the next branch expects one added to a
            // text without it, such as port_line.
            EXPECT_EQ(c.values, c.expected);
        } else {
            EXPECT_EQ(c.values, c.expected + "\n");
        }
    }
}

TEST_F(RecordDumps, CleanKeepsWhatItShould)
{
    // Records are values: a copy keeps first_found. clean() leaves the fan's
    // module number alone, and the subnet manager's GUID.
    struct Cleanable : TsFan {
        // Calls clean() from inside a derived class, so the test can reach it through a public
        // method.
        void reset() { clean(); }
    } fan;
    // Both fields get a value other than -1 first. Afterwards 2 shows a field left alone and -1
    // shows one that was cleared.
    fan.setModuleId(2);
    fan.fanId = 4;
    fan.reset();
    EXPECT_EQ(fan.getModuleId(), 2);
    EXPECT_EQ(fan.fanId, -1);

    struct CleanableSm : smConfigInfo {
        void reset() { clean(); }
    } sm;
    FixtureBindings b(SM);
    for (const variable_list& v : b.vars)
        sm.parseExploreReply(v, true);
    // Binding 0 is the first line of SM, already parsed in the loop. A new record answers 0 to it,
    // as row() checks, while this second offer is answered with 1.
    EXPECT_EQ(sm.parseExploreReply(b.vars[0], true), 1);
    // The copy must be taken before reset(), since it is meant to carry the state the parsing left
    // behind. The probe then goes to the copy and leaves sm as it was.
    smConfigInfo copy = sm;
    EXPECT_EQ(copy.parseExploreReply(b.vars[0], true), 2); // first_found travelled with the copy
    sm.reset();
    // The getter joins the octets with colons, while the dump line separates them with spaces.
    EXPECT_EQ(sm.getGuid(), "00:02:C9:00:01:00:AB:CD");
    // The priority was 15 before the reset, so -1 shows that clean() did run and that the GUID
    // above was kept by it.
    EXPECT_EQ(sm.smConfigPriority, -1);
    // Binding 2 is the priority line, offered with doit false this time, and the answer is 3
    // rather than the 0 that row() expects for it with doit true.
    EXPECT_EQ(sm.parseExploreReply(b.vars[2], false), 3);
}

} // namespace
