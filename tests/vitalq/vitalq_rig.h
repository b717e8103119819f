#ifndef QORN_TEST_VITALQ_RIG_H
#define QORN_TEST_VITALQ_RIG_H

// What the VPD tool's tests share: the fixture database in a scratch root,
// the text tool and the installed tool run as programs, and standard-stream
// capture for the routines called in the test's own process.

#include "Proc.h"
#include "ScratchRoot.h"
#include "VitalqSettings.h"
#include "VpdTextFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace vitalqrig {

const std::string VPD_TEXT = std::string(QORN_BINARY_DIR) + "/tests/tools/vpd_text";
const std::string VITALQ = std::string(QORN_BINARY_DIR) + "/vitalq/vitalq";
const std::string CONVERTER = std::string(QORN_BINARY_DIR) + "/platform/tavixml/tavixml.pl";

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

// Copies an executable to dest, mode 0755.
inline void installProgram(const std::string& from, const std::string& dest)
{
    std::error_code ec;
    std::filesystem::copy_file(from, dest, std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << from << ": " << ec.message();
    ASSERT_EQ(chmod(dest.c_str(), 0755), 0);
}

// A scratch root with a database (the tool's fixture database unless told
// otherwise), the tool and the converter stand-in installed (copied) in its
// opt/ufra/bin/, and an empty working directory of its own.
struct ToolRoot {
    qorntest::ScratchRoot root;
    std::string bin, tool, converter, work;

    explicit ToolRoot(const qorntest::VpdFiles& db = qorntest::vpdToolDatabase())
        : bin(root.at("/opt/ufra/bin")), tool(bin + "/vitalq"), converter(bin + "/tavixml.pl"),
          work(root.at("/work"))
    {
        EXPECT_TRUE(qorntest::writeVpdFiles(root.path(), db));
        installProgram(VITALQ, tool);
        installProgram(CONVERTER, converter);
        std::filesystem::create_directories(work);
    }

    // The installed tool with args, in the working directory.
    ToolRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const
    {
        return runAs(tool, args, env);
    }
    // The same with another copy of the tool.
    ToolRun runAs(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) const
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        qorntest::ProgramRun p = qorntest::runProgram(argv, env, work);
        ToolRun r;
        r.out = p.out;
        r.err = p.err;
        r.rc = p.exitCode();
        return r;
    }

    std::string inWork(const std::string& name) const { return work + "/" + name; }
};

// A command line as one text, for messages.
inline std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// One run of the tool: its command line, what it must print and its status;
// standard error must stay empty unless a diagnostic is expected.
struct ToolCase {
    std::vector<std::string> args;
    std::string out;
    int rc;
    bool diagnostic = false;
};

inline void expectRuns(const ToolRoot& t, const std::vector<ToolCase>& cases)
{
    for (const ToolCase& c : cases) {
        SCOPED_TRACE("vitalq " + joined(c.args));
        ToolRun r = t.run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(!r.err.empty(), c.diagnostic) << r.err;
    }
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
