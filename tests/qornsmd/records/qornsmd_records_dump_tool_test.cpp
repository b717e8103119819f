// tests/tools/records_dump run as a program over a fixture of three rows of
// every table: the dump lines and getters it prints, the same output under a
// hostile snmp.conf and MIBS=ALL (the library set-up pins the printed
// forms), the library's persistent directory under UFRA_ROOT, and its
// errors.

#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

namespace {

// The path comes from a compile-time macro that names the build tree, so the tool must be built
// before this test runs.
const std::string TOOL = std::string(QORN_BINARY_DIR) + "/tests/tools/records_dump";
const std::string SWITCH3 = std::string(QORN_FIXTURE_DIR) + "/records/switch3.txt";

// With run()'s default redirection, out holds standard output alone; with "2>&1" it holds the
// error messages too.
struct ToolRun {
    std::string out;
    int exit_code;
};

// env takes space-separated NAME=value pairs and the tool follows them, so env must not contain a
// bare word. Nothing is quoted: paths with spaces would split, and SWITCH3 + " extra" relies on
// this splitting to pass two arguments.
ToolRun run(const std::string& env, const std::string& args, const std::string& err = "2>/dev/null")
{
    int status = 0;
    ToolRun r;
    r.out = qorntest::runCommand("env " + env + " " + TOOL + " " + args + " " + err, &status);
    // A run ended by a signal has no exit status. It becomes -1, which matches neither the 0 nor
    // the 2 the tests expect.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The match is a plain substring, which may span several lines. A "\n" at the start or end of the
// wanted text ties it to a line boundary.
bool contains(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(RecordsDump, PrintsDumpLinesThenGetters)
{
    qorntest::ScratchRoot root;
    const ToolRun r = run("UFRA_ROOT=" + root.path(), SWITCH3);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The PartitionVec text wraps after 16 octets and leaves 4, making 20. The getters cut the
    // same octets into tens: 8 of GUID, then 0A as port 10 and 02 as type 2, then 00 05 AD ... 03
    // with port 5 and type 1.
    for (const char* line : {
             "== sms 3\nsubnet previx FE 80 00 00 00 00 00 00  GUID 00 02 C9 00 01 00 AB CD  Priority 15",
             "== cards 3\nslot id =1, adminType=21, open_type=21, guid=00 05 AD 00 00 01 02 03 , boot_status=1,",
             "\nproduct_name 6193-270 serial_num=AB12CD, fru_num =FRU2001, chassis_id=16,chassis_guid =0\n",
             "\nsysUpTime=123456 sysName = \"sw3\"\n",
             // The member vector's dump keeps the printer's line break.
             " PartitionVec = 00 02 C9 02 00 00 12 34 0A 02 00 05 AD 00 00 01 \n02 03 05 01  partitionVecSize = 20",
             "\nsms[2] getSubnetPrefix=[FE:80:00:00:00:00:00:00 ] getGuid=[41:42:43:44:45:46:47:48]",
             "\nchassis getProductName=[6193-270] getSerialNum=[AB12CD] getPcaSerialNum=[0000P01] "
             "getPcaAssemblyNum=[PCA-0001] getFruNum=[FRU2001] getChassisId=16 getBaseMacAddr=[00:05:AD:0A:0B:0C]\n",
             "\nbootConfigInfo getBootConfigSwVer=[4.2.1] getBootConfigLastImageSource=[slot1:image-a]\n",
             "getFruNum=[FRU-0123456789-ABCDEFGHIJKLMNO] getProductSerialNum=[SN-0123456789-ABCDEFGHIJKLMNOP]",
             "\npartitions[1] getPartitionKey=[7f:ff] members=2\n"
             "partitions[1].members[0] getGuid=[00:02:C9:02:00:00:12:34] getPortNum=10 getMemberType=2\n"
             "partitions[1].members[1] getGuid=[00:05:AD:00:00:01:02:03] getPortNum=5 getMemberType=1\n",
             "\nports[2] getGuid=[00:05:AD:00:00:01:02:13] getPortIfIndex=1 getPortState=6 getPortPhyState=7",
         })
        EXPECT_TRUE(contains(r.out, line)) << line;

    // The library's state directory lives under the installation root.
    struct stat st;
    // An assertion rather than an expectation, because st stays unset when stat fails.
    ASSERT_EQ(stat(root.at("/var/ufra/qorn/snmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits. The permissions must be exactly owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RecordsDump, HostileSnmpConfigurationChangesNothing)
{
    qorntest::ScratchRoot root;
    const std::string conf_dir = root.path() + "/conf";
    ASSERT_EQ(mkdir(conf_dir.c_str(), 0755), 0);
    // Each directive would change loading or printing if it took effect. For example,
    // hexOutputLength 8 would break a 20-octet vector after 8 octets instead of 16.
    ASSERT_TRUE(qorntest::writeFile(conf_dir + "/snmp.conf", "mibs +ALL\n"
                                                             "oidOutputFormat 4\n"
                                                             "quickPrinting yes\n"
                                                             "printNumericEnums yes\n"
                                                             "hexOutputLength 8\n"));
    const ToolRun plain = run("UFRA_ROOT=" + root.path(), SWITCH3);
    const ToolRun hostile = run("UFRA_ROOT=" + root.path() + " SNMPCONFPATH=" + conf_dir + " MIBS=ALL", SWITCH3);
    // Two failed runs could agree on empty output, so the baseline must succeed before the
    // comparison means anything.
    ASSERT_EQ(plain.exit_code, 0);
    EXPECT_EQ(hostile.exit_code, 0);
    EXPECT_EQ(hostile.out, plain.out);
}

TEST(RecordsDump, FixtureAndUsageErrors)
{
    qorntest::ScratchRoot root;
    const std::string bad = root.path() + "/bad.txt";
    // The first row is valid, so the ":2:" in the message shows that lines are counted from 1.
    ASSERT_TRUE(qorntest::writeFile(bad, "1.3.6.1.2.1.1.5.0 string sw1\n1.3.6.1.2.1.1.3.0 timeticks soon\n"));
    const std::string env = "UFRA_ROOT=" + root.path();
    const ToolRun r = run(env, bad, "2>&1");
    EXPECT_EQ(r.exit_code, 2);
    // Comparing the whole output also shows that nothing is dumped for the good first row before
    // the error.
    EXPECT_EQ(r.out, "records_dump: " + bad + ":2: not an unsigned 32-bit number: soon\n");
    EXPECT_EQ(run(env, root.path() + "/missing.txt").exit_code, 2);
    // Here the usage text is compared; the next call, with one argument too many, checks the exit
    // code.
    EXPECT_EQ(run(env, "", "2>&1").out, "usage: records_dump FIXTURE\n");
    EXPECT_EQ(run(env, SWITCH3 + " extra").exit_code, 2);
}

} // namespace
