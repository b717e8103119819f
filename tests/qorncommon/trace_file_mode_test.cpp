// Trace files are made 0644 whatever the file-creation mask (the daemons
// run with 0): the writer's files, the ones it makes at each rotation, and
// the file the signal fallback makes. The 0777 of the command-line client's
// trace file reaches only a regular file with one link.

#include "FileMode.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "SignalTrace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using qorntest::ScratchRoot;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 07777;
    return st.st_mode & 07777;
}

// The file-creation mask of the daemons for the scope.
class NoUmask {
public:
    NoUmask() : saved(umask(0)) {}
    ~NoUmask() { umask(saved); }

private:
    mode_t saved;
};

} // namespace

TEST(TraceFileMode, WriterFilesAndRotatedFilesAre0644)
{
    ScratchRoot root;
    NoUmask mask;
    const std::string p = root.at("/var/ufra/qorn/NmTrace.Smd");
    {
        // Five lines a file, four saved: 30 lines make every saved file.
        NmTrace t(p, 5, 4);
        for (int i = 0; i < 30; ++i)
            t.trace("appl", "void f()", "f.cpp", i, "1.0", "line %d", i);
    }
    for (const std::string& f : {p, p + ".1", p + ".2", p + ".3", p + ".4"})
        EXPECT_EQ(modeOf(f), 0644u) << f;
}

TEST(TraceFileMode, SignalFallbackMakesItsFile0644)
{
    ScratchRoot root;
    NoUmask mask;
    const std::string p = root.at("/var/ufra/qorn/NmTrace.Signal");
    qorndPrepareSignalTrace(p);
    writeSignalTraceLine("appl", "handler", "f.cpp", 1, "1.0", "signal 15");
    EXPECT_EQ(modeOf(p), 0644u);
    // An existing file keeps its mode.
    ASSERT_EQ(chmod(p.c_str(), 0600), 0);
    writeSignalTraceLine("appl", "handler", "f.cpp", 2, "1.0", "signal 15");
    EXPECT_EQ(modeOf(p), 0600u);
    qorndPrepareSignalTrace("");
}

TEST(TraceFileMode, OpenToAllOnlyForARegularFileWithOneLink)
{
    ScratchRoot root;
    const std::string target = root.at("/var/ufra/secret");
    const std::string stub = root.at("/var/ufra/qorn/NmTrace.QornStub");
    struct Case {
        const char* what;
        void (*prepare)(const std::string& target, const std::string& stub);
        bool changed;
        mode_t stub_mode;   // after the call
        mode_t target_mode; // after the call (target made 0600 first)
    };
    const Case cases[] = {
        {"a regular file",
         [](const std::string&, const std::string& s) {
             FILE* f = std::fopen(s.c_str(), "w");
             std::fclose(f);
             chmod(s.c_str(), 0644);
         },
         true, 0777, 0600},
        {"a hard link to another file",
         [](const std::string& t, const std::string& s) { ASSERT_EQ(link(t.c_str(), s.c_str()), 0); }, false,
         0600, 0600},
        {"a symbolic link",
         [](const std::string& t, const std::string& s) { ASSERT_EQ(symlink(t.c_str(), s.c_str()), 0); },
         false, 0777 /* a link's own bits */, 0600},
        {"missing", [](const std::string&, const std::string&) {}, false, 07777, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(stub.c_str());
        unlink(target.c_str());
        FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        c.prepare(target, stub);
        EXPECT_EQ(setModeIfRegularFile(stub, 0777), c.changed);
        EXPECT_EQ(modeOf(stub), c.stub_mode);
        EXPECT_EQ(modeOf(target), c.target_mode);
    }
}
