// The bytes of every request builder, compared with a file written by hand
// from the builder table (not captured from the code).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Blank lines are kept because the comparison goes by position; the emptiness test guards line[0].
// A file that cannot be opened gives an empty vector, the same as one holding nothing but # lines.
std::vector<std::string> goldenLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        lines.push_back(line);
    }
    return lines;
}

// status receives -1 when the pipe cannot be opened, otherwise the raw value from pclose, which is
// a wait status and not a plain exit code. Zero means a normal exit with code 0.
std::vector<std::string> programLines(const std::string& cmd, int& status)
{
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return lines;
    }
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        all.append(buf, n);
    status = pclose(p);
    std::istringstream is(all);
    std::string line;
    while (std::getline(is, line))
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(NmMsgGolden, EveryBuilderMatchesTheHandWrittenBytes)
{
    const std::string tool = std::string(QORN_BINARY_DIR) + "/tests/tools/nmmsg_golden";
    const std::string golden = std::string(QORN_FIXTURE_DIR) + "/nmmsg_builders.golden";

    std::vector<std::string> want = goldenLines(golden);
    ASSERT_FALSE(want.empty()) << "cannot read " << golden;
    int status = 0;
    std::vector<std::string> got = programLines(tool, status);
    ASSERT_EQ(status, 0) << "cannot run " << tool << " (is it built?)";

    size_t n = std::max(want.size(), got.size());
    int mismatches = 0;
    // Runs to the longer of the two lists, so a list that ends early shows up as <missing>. The
    // number reported counts kept lines, so # lines in the golden file shift it from the number an
    // editor shows.
    for (size_t i = 0; i < n; ++i) {
        std::string w = i < want.size() ? want[i] : "<missing>";
        std::string g = i < got.size() ? got[i] : "<missing>";
        if (w != g) {
            ++mismatches;
            ADD_FAILURE() << "line " << i + 1 << "\n  want: [" << w << "]\n  got:  [" << g << "]";
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(got.size(), want.size());
}
