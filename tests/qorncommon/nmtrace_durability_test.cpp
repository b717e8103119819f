// Nothing traced is lost when the process dies: every line and dump is in
// the file before the call that wrote it returns, so _exit, a kill or an
// abort right after the call loses nothing. The writers run in forked
// children; the parent reads the file.

#include "NmTrace.h"

#include "Proc.h"
#include "ScratchRoot.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorntest::readFile;
using qorntest::waitChild;

// The last step writes a line and no dump.
const int LINES = 302;
const int DUMP_EVERY = 25;
const int DUMP_BYTES = 70; // a head line and four rows

// Line i of the child, then every DUMP_EVERY lines a dump; after each call
// returns, i goes down the pipe (when there is one).
void traceInChild(NmTrace& t, int i, int report_fd)
{
    static unsigned char bytes[DUMP_BYTES];
    t.trace("Child", "void Child::run()", "child.cpp", 1, "1.0", "line %d", i);
    if (i % DUMP_EVERY == DUMP_EVERY - 1) {
        std::memset(bytes, 'a' + i % 26, sizeof bytes);
        t.dumpBytes("Child", "void Child::run()", "child.cpp", 2, "1.0", "DUMP", bytes, DUMP_BYTES,
                    "dump after line %d", i);
    }
    if (report_fd >= 0 && write(report_fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i))
        _exit(97);
}

// What step i writes: its line and, every DUMP_EVERY steps, the text line
// and the dump (the head line only up to its address).
void appendStep(std::vector<std::string>& out, int i)
{
    out.push_back("Child run child.cpp:1 1.0:  line " + std::to_string(i));
    if (i % DUMP_EVERY != DUMP_EVERY - 1)
        return;
    out.push_back("Child run child.cpp:2 1.0:  dump after line " + std::to_string(i));
    out.push_back("Child run child.cpp:2 1.0:  DUMP Dumping 70 bytes, starting at addr 0x");
    const char letter = static_cast<char>('a' + i % 26);
    char h[3];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned>(letter));
    const std::string hex = std::string(h) + h + h + h;
    const std::string c(4, letter);
    const std::string full = hex + " " + hex + " " + hex + " " + hex + " " + hex + "     \"" + c + " " +
                             c + " " + c + " " + c + " " + c + "\"";
    out.push_back("         DUMP (00000-00019)  " + full);
    out.push_back("         DUMP (00020-00039)  " + full);
    out.push_back("         DUMP (00040-00059)  " + full);
    out.push_back("         DUMP (00060-00069)  " + hex + " " + hex + " " + hex.substr(0, 4) +
                  std::string(23, ' ') + "    \"" + c + " " + c + " " + c.substr(0, 2) + "\"");
}

// The lines of the file after its starting line, each without its time
// stamp (rows have none). The file must end with a whole line, unless
// cut_tail allows a last partial line: a kill can land inside the write of
// a call that had not returned, and the kernel may then have written part
// of it.
std::vector<std::string> bodies(const std::string& text, bool cut_tail)
{
    std::vector<std::string> out;
    size_t b = 0;
    bool first = true;
    while (b < text.size()) {
        const size_t e = text.find('\n', b);
        if (e == std::string::npos) {
            if (!cut_tail)
                ADD_FAILURE() << "the file ends inside a line: " << text.substr(b);
            break;
        }
        const std::string l = text.substr(b, e - b);
        b = e + 1;
        if (first) {
            EXPECT_NE(l.find("Starting NmTrace on DATE: "), std::string::npos) << l;
            first = false;
            continue;
        }
        out.push_back(l.compare(0, 9, std::string(9, ' ')) == 0 ? l : l.substr(l.find(' ') + 1));
    }
    return out;
}

// The file holds the lines of steps 0, 1, ... in order, nothing else, and
// at least every line of steps 0 to last. Returns the lines it holds.
size_t expectStepsUpTo(const std::string& text, int last, bool exactly)
{
    // Only the killed writer's unfinished call may be cut short.
    const std::vector<std::string> got = bodies(text, !exactly);
    std::vector<std::string> want;
    size_t needed = 0;
    for (int i = 0; want.size() < got.size() || i <= last; ++i) {
        appendStep(want, i);
        if (i == last)
            needed = want.size();
    }
    if (exactly) {
        EXPECT_EQ(got.size(), needed);
    } else {
        EXPECT_GE(got.size(), needed) << "a call that had returned is missing";
    }
    for (size_t k = 0; k < got.size() && k < want.size(); ++k) {
        const bool head = want[k].find("starting at addr 0x") != std::string::npos;
        if (head ? got[k].compare(0, want[k].size(), want[k]) != 0 : got[k] != want[k]) {
            ADD_FAILURE() << "line " << k + 2 << "\n  want: " << want[k] << "\n  got:  " << got[k];
            break;
        }
    }
    return got.size();
}

TEST(NmTraceDurability, EveryCallIsInTheFileWhenTheProcessEndsRightAfterIt)
{
    struct Case {
        const char* what;
        void (*end)();
    };
    const std::vector<Case> cases = {
        {"_exit(3)", [] { _exit(3); }},
        {"SIGKILL", [] { kill(getpid(), SIGKILL); }},
        {"abort", [] {
             signal(SIGABRT, SIG_DFL);
             abort();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qorntest::ScratchRoot root;
        const std::string path = ufraPath("/var/ufra/qorn/NmTrace.Child");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            NmTrace t(path);
            for (int i = 0; i < LINES; ++i)
                traceInChild(t, i, -1);
            c.end();
            _exit(99);
        }
        int status = 0;
        ASSERT_TRUE(waitChild(pid, status, 20000));
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99);
        expectStepsUpTo(readFile(path), LINES - 1, true);
    }
}

TEST(NmTraceDurability, AKillAtAnyMomentLosesNoReturnedCall)
{
    // The child reports each step after its calls returned; the parent kills
    // it after reading a varying number of reports (the child may have run
    // ahead meanwhile). Every reported step must be in the file, and what
    // follows it must be whole lines in order, but for a last one cut short
    // by the kill.
    for (int stop_after : {1, 24, 25, 26, 123, 290}) {
        SCOPED_TRACE(stop_after);
        qorntest::ScratchRoot root;
        const std::string path = ufraPath("/var/ufra/qorn/NmTrace.Killed");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            NmTrace t(path);
            for (int i = 0;; ++i)
                traceInChild(t, i, report[1]);
        }
        close(report[1]);
        int last = -1;
        for (int n = 0; n < stop_after; ++n)
            ASSERT_EQ(read(report[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_TRUE(waitChild(pid, status, 20000));
        close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_EQ(last, stop_after - 1);
        expectStepsUpTo(readFile(path), last, false);
    }
}

} // namespace
