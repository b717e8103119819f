// The record writer tool (tests/tools/trace_write) as a separate process:
// the hand-written trace record becomes the golden line of the default
// trace file, a file named on the command line gets its own header, and a
// file that is not a whole record is refused before anything is written.

#include "Proc.h"
#include "ScratchRoot.h"

#include "quilld_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using qorntest::fileExists;
using qorntest::readFile;
using qorntest::writeFile;

namespace {

const std::string TOOL = std::string(QORN_BINARY_DIR) + "/tests/tools/trace_write";

using quilldfixture::HEADER;

const std::string GOLDEN = quilldfixture::GOLDEN_LINE + "\n \n";

// Runs the tool; its exit status, or -1 when it did not end in time.
int runTool(const std::vector<std::string>& args, const std::string& err_file)
{
    std::vector<std::string> argv{TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    qorntest::Proc p;
    if (!p.start(argv, {}, false, err_file))
        return -1;
    int status = 0;
    if (!p.wait(status, 30000))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class QuilldTraceWrite : public testing::Test {
protected:
    QuilldTraceWrite()
    {
        const trace_rec_bytes_t b = quilldfixture::recordBytes("trace_record.hex");
        EXPECT_TRUE(writeFile(record, std::string(b.begin(), b.end())));
    }
    std::string log(const std::string& name) const { return root.at("/var/ufra/log/" + name); }

    qorntest::ScratchRoot root;
    const std::string record = root.at("/record.bin");
    const std::string err = root.at("/stderr.txt");
};

TEST_F(QuilldTraceWrite, GoldenLineInTheDefaultFile)
{
    ASSERT_EQ(runTool({"--clock", "1700000000.5", record}, err), 0) << readFile(err);
    EXPECT_EQ(readFile(log("nmtrace.txt")), HEADER + GOLDEN);
    struct stat st {};
    ASSERT_EQ(stat(log("nmtrace.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(err), "");
}

TEST_F(QuilldTraceWrite, NamedFileGetsItsOwnHeader)
{
    ASSERT_EQ(runTool({"--clock", "1700000000.5", record, "--file", "/var/ufra/log/other.txt",
                       record},
                      err),
              0)
        << readFile(err);
    // The switch waits its second too: the second line is one second later.
    std::string later = GOLDEN;
    later.replace(later.find("1700000001.500000"), 17, "1700000002.500000");
    EXPECT_EQ(readFile(log("nmtrace.txt")), HEADER + GOLDEN);
    EXPECT_EQ(readFile(log("other.txt")), HEADER + later);
}

TEST_F(QuilldTraceWrite, ShortRecordFileIsRefusedBeforeWriting)
{
    const std::string short_file = root.at("/short.bin");
    ASSERT_TRUE(writeFile(short_file, std::string(1000, 'x')));
    EXPECT_EQ(runTool({record, short_file}, err), 1);
    EXPECT_NE(readFile(err).find("1000 bytes, not a 2768-byte record"), std::string::npos)
        << readFile(err);
    EXPECT_FALSE(fileExists(log("nmtrace.txt")));
    EXPECT_EQ(runTool({"--clock", "x", record}, err), 2);
}

} // namespace
