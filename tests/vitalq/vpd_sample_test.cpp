// The sample VPD database shipped in vitalq/data: the files are what the
// sample writer makes, and the VPD tool answers from them as the folder's
// README says.

#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const char* const FILES[] = {"chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"};

std::string shipped(const std::string& name) { return std::string(QORN_SOURCE_DIR) + "/vitalq/data/" + name; }

} // namespace

TEST(VpdSample, ShippedFilesAreWhatTheWriterMakes)
{
    qorntest::ScratchRoot root;
    const std::string dir = root.at("/opt/ufra/data");
    const qorntest::ProgramRun run =
        qorntest::runProgram({std::string(QORN_BINARY_DIR) + "/tests/tools/vpd_sample", dir});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    for (const char* name : FILES) {
        SCOPED_TRACE(name);
        const std::string made = qorntest::readFile(dir + "/" + name);
        EXPECT_FALSE(made.empty());
        EXPECT_TRUE(made == qorntest::readFile(shipped(name))) << "vitalq/data/" << name
                                                              << " differs from vpd_sample's output";
    }
}

// The queries of vitalq/data/README.md, on the shipped files installed
// under a scratch root with the tool in opt/ufra/bin (where it runs itself).
TEST(VpdSample, VitalqAnswersFromTheSample)
{
    qorntest::ScratchRoot root;
    for (const char* name : FILES)
        ASSERT_TRUE(qorntest::writeFile(root.at(std::string("/opt/ufra/data/") + name),
                                        qorntest::readFile(shipped(name))));
    const std::string tool = root.at("/opt/ufra/bin/vitalq");
    ASSERT_TRUE(qorntest::writeFile(tool, qorntest::readFile(std::string(QORN_BINARY_DIR) + "/vitalq/vitalq")));
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-y", "switch", "-n", "1"}, "1 2 5183-QT2*0000S02\n1 3 5183-QT2*0000S03\n"},
        {{"-y", "switch", "-f", "1", "-c", "2"}, "1 2 5183-QT2*0000S02\n"},
        {{"-y", "bpa", "-f", "1", "-c", "255"}, "1 255 5186-22K*0000S01\n"},
        {{"-v", "-y", "switch"}, "Database files exist\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const qorntest::ProgramRun run = qorntest::runProgram(argv, {"UFRA_ROOT=" + root.path()});
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        EXPECT_EQ(run.exitCode(), 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}
