#ifndef QORN_TEST_VITALQ_RIG_H
#define QORN_TEST_VITALQ_RIG_H

// What the VPD tool's text tests share: the fixture database in a scratch
// root, the text tool run as a program, and standard-stream capture for the
// routines called in the test's own process.

#include "Proc.h"
#include "ScratchRoot.h"
#include "VitalqSettings.h"
#include "VpdTextFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <iostream>
#include <sstream>
#include <string>

namespace vitalqrig {

const std::string VPD_TEXT = std::string(QORN_BINARY_DIR) + "/tests/tools/vpd_text";

inline std::string golden(const std::string& name)
{
    return qorntest::readFile(std::string(QORN_FIXTURE_DIR) + "/vpd/" + name);
}

// A scratch root holding the fixture database, with the tool's settings
// reset for the test.
struct FixtureRoot {
    qorntest::ScratchRoot root;
    FixtureRoot()
    {
        resetVitalqSettings();
        EXPECT_TRUE(qorntest::writeVpdFiles(root.path(), qorntest::vpdTextDatabase()));
    }
    ~FixtureRoot() { resetVitalqSettings(); }
};

struct ToolRun {
    std::string out, err;
    int rc = -1; // exit status, -1 when it did not exit
};

// Runs the text tool (arguments as one shell word list) under the current
// UFRA_ROOT.
inline ToolRun vpdText(const std::string& args)
{
    char err_path[] = "/tmp/vpd-text-err-XXXXXX";
    int fd = mkstemp(err_path);
    if (fd >= 0)
        close(fd);
    ToolRun r;
    int status = 0;
    r.out = qorntest::runCommand(VPD_TEXT + " " + args + " 2>" + err_path, &status);
    r.err = qorntest::readFile(err_path);
    unlink(err_path);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What a stream receives while this object lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& os) : os(os), saved(os.rdbuf(buf.rdbuf())) {}
    ~StreamCapture() { os.rdbuf(saved); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return buf.str(); }

private:
    std::ostream& os;
    std::ostringstream buf;
    std::streambuf* saved;
};

// Standard output of f, called here.
template <class F>
std::string coutOf(F f)
{
    StreamCapture cap(std::cout);
    f();
    return cap.text();
}

} // namespace vitalqrig

#endif
