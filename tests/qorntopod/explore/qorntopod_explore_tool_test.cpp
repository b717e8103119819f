// payload2model: explore payload files through the model, in order, with the
// local maps of the last one, node_location, the subnets and the database.

#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

const std::string TOOL = std::string(QORN_BINARY_DIR) + "/tests/tools/payload2model";
const std::string FIX = std::string(QORN_FIXTURE_DIR) + "/explore/";

// The initial -1 is not a normal exit to WIFEXITED, so a tool that never started or was not
// collected fails the checks instead of passing for exit status 0.
struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun run(const std::vector<std::string>& args)
{
    ToolRun r;
    qorntest::Proc p;
    std::vector<std::string> argv{TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!p.start(argv, {}, true))
        return r;
    std::string line;
    // The output is drained before the wait, because a child blocked on a full pipe would never
    // exit. Each line gets its newline back, so expected texts can contain line ends.
    while (p.readLine(line, 10000))
        r.out += line + "\n";
    p.wait(r.status, 10000);
    return r;
}

bool has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

} // namespace

TEST(ExploreTool, TwoSwitchRepliesIntoTheDatabase)
{
    // Arguments are pairs of device id and payload file. Order matters: the maps printed come from
    // the last pair, here the master's reply.
    const ToolRun r = run({"10005", FIX + "switch_standby.hex", "10006", FIX + "switch_master.hex"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_TRUE(has(r.out, "updateDbWithExplore dev-id=10005 bytes=859 rc=0\n"));
    EXPECT_TRUE(has(r.out, "updateDbWithExplore dev-id=10006 bytes=2112 rc=0\n"));
    // The last payload's maps: its own chip among the other nodes, the
    // ports of both chips.
    EXPECT_TRUE(has(r.out, "== other nodes (1)\n[02:00:1A:00:00:0C:01:00] "));
    EXPECT_TRUE(has(r.out, "== node_ports (4)\n"));
    // Unlike the maps above, this one builds up over both payloads, so it names the chip of the
    // first switch too.
    EXPECT_TRUE(has(r.out, "== node_location (2)\n02:00:1A:00:00:0B:01:00 U6193.120.AB12C1\n"
                           "02:00:1A:00:00:0C:01:00 U6193.120.AB12C2\n"));
    EXPECT_TRUE(has(r.out, "== sm_subnets (1)\nIndex: 1 SubnetPrefix: fe80:0000:0000:0000"));
    EXPECT_TRUE(has(r.out, "subnet 1: 02:00:1A:00:00:0B:01:00(2 ports) "
                           "02:00:1A:00:00:0C:01:00(2 ports)\n"));
    EXPECT_TRUE(has(r.out, "== TopoDB\nKELM Time: "));
    EXPECT_TRUE(has(r.out, "LocationCode: U6193.120.AB12C1-P1-C1-T1 Port: 1"));
    // The neighbour's location lies in the first switch's box, so this line needs both replies in
    // one model.
    EXPECT_TRUE(has(r.out, "NbrLocationCode: U6193.120.AB12C1-P1-C1-T1 NbrNodeGuid: "
                           "02:00:1A:00:00:0B:01:00 NbrPortIndex: 1"));
}

// Raw payload files go in as they stand; a server's reply shows its
// physical HCA, which never reaches the model.
TEST(ExploreTool, RawFilesAndServerReplies)
{
    qorntest::ScratchRoot root;
    const std::string raw = root.path() + "/server.bin";
    // The fixture is hex text; decoding it first gives the tool a file of plain payload bytes.
    ASSERT_TRUE(qorntest::writeFile(raw, hexbytes::fixture("explore/server_hca.hex")));
    const ToolRun r = run({"10000", raw});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_TRUE(has(r.out, "== phys_hcas (1)\n[U1234.AB1.0000001-P1-C8] "));
    EXPECT_TRUE(has(r.out, "== logical_hcas (1)\n"));
    EXPECT_TRUE(has(r.out, "LparName: \"web server\" LparID: 1"));
    EXPECT_TRUE(has(r.out, "== logical_sws (2)\n"));
    EXPECT_TRUE(has(r.out, "NodeGuid: NA Type: PHCA LocationCode: U1234.AB1.0000001-P1-C8"));
}

TEST(ExploreTool, UsageAndFileErrors)
{
    // In turn: no arguments, an id without a file, an id that is no number, a file that does not
    // exist, and an option on its own. The first element names its type because the list's element
    // type is deduced from it; bare braces give none.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"10005"}, {"x", FIX + "switch_master.hex"},
          {"10005", FIX + "missing.hex"}, {"--trace"}}) {
        const ToolRun r = run(args);
        // WIFEXITED comes first, so a tool killed by a signal does not count as a reported error.
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << r.out;
    }
}
