// The switch log snapshot of the topology daemon: the switch address check,
// the choice of the console address, the script's argument list, exit
// status and descriptors, and the time limit that keeps an endless script
// from holding the in worker. Every run happens with SIGCHLD ignored, as in
// the daemon, in a forked child (so the test process keeps its own SIGCHLD).

#include "Qorntopod.h"
#include "QorntopodTestAccess.h"
#include "SwitchSnapshot.h"

#include "FakeClock.h"
#include "Forked.h"
#include "HostNs.h"
#include "Netns.h"
#include "PidNs.h"
#include "Proc.h"
#include "HubRig.h"
#include "ScratchRoot.h"
#include "TimeZone.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

// Drives the daemon's snapshot run against a scratch installation and judges it by three things:
// the path it returns, the lines it adds to the trace, and the argument log left by the script. A
// rig holds the scratch tree, the script and the daemon object, while a scoped fake host replaces
// the host name and resolver calls through the daemon's seams. Environment variables, seams and
// the fake's static answers are process-wide, so the tests run their bodies in children or hand
// the work to a separate program. The rig resets the script's settings when it is built, so a test
// changes the delay, exit status or file mode after building it.
const char* const SCRIPT_REL = "/opt/ufra/bin/vorpex.snap";

// The cast keeps comparisons with plain literals such as 1 between two ints.
int count(const std::string& text, const std::string& what)
{
    return static_cast<int>(countOccurrences(text, what));
}

// The fake console: its host name and what the name resolves to.
struct FakeHost {
    // The two fake calls are static functions with no object behind them, so what they answer has
    // to be static as well. A test may change these values while the fake is installed, and the
    // next call sees the change.
    static std::vector<std::string> addrs;
    static int resolve_rc;
    static int hostname_errno; // 0: the name is "kelm-test"

    // On failure the buffer is still filled with "partial", so a test can tell from the trace that
    // the daemon reports what the buffer holds. errno is set after snprintf, which could otherwise
    // overwrite it.
    static int gethostnameCall(char* buf, size_t len)
    {
        if (hostname_errno != 0) {
            std::snprintf(buf, len, "partial");
            errno = hostname_errno;
            return -1;
        }
        std::snprintf(buf, len, "kelm-test");
        return 0;
    }
    // The addresses are handed out even when the return code reports a failure. A caller that
    // ignored the code would find a usable address and run the script, which the resolution test
    // would notice.
    static int resolveCall(const char*, std::vector<std::string>& out)
    {
        out = addrs;
        return resolve_rc;
    }
};
std::vector<std::string> FakeHost::addrs;
int FakeHost::resolve_rc = 0;
int FakeHost::hostname_errno = 0;

// The fake host installed for the scope; the real calls come back after.
class ScopedFakeHost {
public:
    // The member initializer copies the current seams before the body replaces two of them; saving
    // them later would store the fakes and lose the real calls.
    explicit ScopedFakeHost(std::vector<std::string> addrs, int resolve_rc = 0, int hostname_errno = 0)
        : saved(serviceable::snapshotSeams())
    {
        FakeHost::addrs = std::move(addrs);
        FakeHost::resolve_rc = resolve_rc;
        FakeHost::hostname_errno = hostname_errno;
        serviceable::snapshotSeams().gethostname_call = FakeHost::gethostnameCall;
        serviceable::snapshotSeams().resolve_call = FakeHost::resolveCall;
    }
    // Writes the saved seams back through the reference. The static answers stay as they were,
    // which does no harm because the next constructor sets all three.
    ~ScopedFakeHost() { serviceable::snapshotSeams() = saved; }

private:
    serviceable::SnapshotSeams saved;
};

// A scratch installation with the stand-in script (or another script text),
// its argument log, and a daemon object whose in worker would run it.
class SnapshotRig {
public:
    explicit SnapshotRig(const std::string& script_text = std::string())
    {
        const std::string script = root.at(SCRIPT_REL);
        if (script_text.empty())
            std::filesystem::copy_file(std::string(QORN_SOURCE_DIR) + "/platform/vorpex/vorpex.snap",
                                       script);
        else
            writeFile(script, script_text);
        // Sets the execute bits whichever way the file was made. Tests that need another mode
        // change it after construction.
        chmod(script.c_str(), 0755);
        setenv("VORPEX_SNAP_LOG", argLog().c_str(), 1);
        setenv("VORPEX_SNAP_WALK", "0", 1);
        // Clears values left by the caller's environment. A test that wants a delay or an exit
        // status must therefore set it after the rig exists, or it is lost here.
        unsetenv("VORPEX_SNAP_DELAY");
        unsetenv("VORPEX_SNAP_EXIT");
        daemon = std::make_unique<Qorntopod>();
        // As the daemon does from start-up on.
        signal(SIGCHLD, SIG_IGN);
    }

    std::string run(const std::string& switch_ip) { return daemon->run_vorpex(switch_ip); }
    // The script adds one line per run, so the number of lines is the number of runs, and a
    // missing file shows that the script never got started.
    std::string argLog() const { return root.at("/var/ufra/qorn/vorpex.args"); }
    std::vector<std::string> argLines() const { return fileLines(argLog()); }
    std::string trace() { return readFile(QorntopodTestAccess::tracePath(*daemon)); }
    std::string script() const { return root.at(SCRIPT_REL); }
    // The ending is joined directly to "vorpex.", so it starts with the switch address.
    // "10.1.2.3." gives a prefix to match when the time is not fixed.
    std::string snapshot(const std::string& name_end) const { return root.at("/var/ufra/qorn/vorpex.") + name_end; }
    Qorntopod& topod() { return *daemon; }
    const ScratchRoot& scratch() const { return root; }

private:
    // Declared before the daemon so that it is destroyed after it: the scratch tree outlives the
    // object that works in it.
    ScratchRoot root;
    std::unique_ptr<Qorntopod> daemon;
};

// Process ids in /proc (the body's PID namespace, where it has one).
std::vector<int> processes()
{
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    // An unreadable /proc gives an empty list. That never equals the expected pair, so the waiting
    // function reports failure instead of a false success.
    if (d == nullptr)
        return pids;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
            pids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    // readdir promises no order, and the caller compares the whole list with a sorted pair.
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Waits, at most d, until this PID namespace holds only its init and the caller.
bool onlyInitAndSelfWithin(std::chrono::milliseconds d)
{
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        // A dead process that has not been reaped still has its /proc entry, so this also waits
        // for zombies to go. The comparison needs a caller that is not process 1 itself, since the
        // pair is {1, own id}.
        if (processes() == std::vector<int>{1, getpid()})
            return true;
        // The deadline is tested after a scan, so even a zero wait looks once.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(10000);
    }
}

// 3 July 2007 14:05:09 UTC.
const timeval JULY_3_2007{1183471509, 0};

} // namespace

TEST(SnapshotAddressTest, OnlyFourDecimalNumbersUpTo255Pass)
{
    for (const char* good : {"10.1.2.3", "0.0.0.0", "255.255.255.255", "127.0.0.2", "010.1.2.3"})
        EXPECT_TRUE(serviceable::isDottedQuad(good)) << good;
    // Several of these pass common library parsers: inet_aton takes the short form "10.1.2", and
    // strtol skips a leading blank and takes a sign. Replacing the check with one of those would
    // let them through.
    for (const char* bad : {"10.1.2", "10.1.2.300", "10.1.2.3x", " 10.1.2.3", "10.1.2.3 ", "1.2.3.4.5",
                            "10..2.3", "", "1.2.3.", ".1.2.3", "1.2.3.4444", "-1.2.3.4", "1.2.3.+4"})
        EXPECT_FALSE(serviceable::isDottedQuad(bad)) << '"' << bad << '"';
}

TEST(SnapshotAddressTest, ARefusedSwitchAddressRunsNoScriptAndIsTraced)
{
    runInChild([] {
        SnapshotRig rig;
        ScopedFakeHost host({"10.0.0.7"});
        for (const char* bad :
             {"10.1.2", "10.1.2.300", "10.1.2.3x", " 10.1.2.3", "10.1.2.3 ", "1.2.3.4.5", "10..2.3", ""}) {
            EXPECT_EQ(rig.run(bad), "") << bad;
            EXPECT_EQ(count(rig.trace(), "switch IP address \"" + std::string(bad) + "\" is not"), 1)
                << bad;
        }
        EXPECT_FALSE(fileExists(rig.argLog()));
        EXPECT_EQ(count(rig.trace(), "Running vorpex.snap command"), 0);

        // The ends of the range pass the check and reach the script.
        for (const char* edge : {"0.0.0.0", "255.255.255.255"}) {
            FakeHost::addrs = {std::string(edge).substr(0, std::string(edge).find('.')) + ".9.9.9"};
            EXPECT_NE(rig.run(edge), "") << edge;
        }
        // Two lines for the two edge addresses; the refused ones before them added none.
        EXPECT_EQ(rig.argLines().size(), 2u);
    });
}

TEST(SnapshotAddressTest, TheFirstConsoleAddressWithTheSwitchsFirstNumberWins)
{
    runInChild([] {
        SnapshotRig rig;
        struct Case {
            std::vector<std::string> addrs;
            std::string kelm; // "" for no run
        };
        const std::vector<Case> cases = {
            {{"192.168.1.5", "10.0.0.7"}, "10.0.0.7"},
            {{"10.9.9.9", "10.0.0.7"}, "10.9.9.9"},
            {{"100.1.2.5"}, ""},
            {{"1.1.1.1", "110.0.0.1", "10"}, ""},
            {{}, ""},
        };
        // One rig serves all cases, so its argument log keeps growing; this is the number of lines
        // expected so far.
        size_t runs = 0;
        for (const Case& c : cases) {
            ScopedFakeHost host(c.addrs);
            const std::string eed = rig.run("10.1.2.3");
            if (c.kelm.empty()) {
                EXPECT_EQ(eed, "");
                continue;
            }
            ++runs;
            EXPECT_NE(eed, "");
            ASSERT_EQ(rig.argLines().size(), runs);
            // rfind with position 0 is a starts-with test. The output file name is left out
            // because it holds the current time, and the closing blank keeps the switch address
            // from matching as part of a longer one.
            EXPECT_EQ(rig.argLines().back().rfind("--kelm_ip " + c.kelm + " --switch_ip 10.1.2.3 ", 0),
                      0u)
                << rig.argLines().back();
            EXPECT_EQ(count(rig.trace(), "found KELM IP address " + c.kelm +
                                             " that is in same subnet with SwitchIP address 10.1.2.3"),
                      1);
        }
        const std::string tr = rig.trace();
        // Addresses that do not match are traced too. Both of these occur in a single case, hence
        // one line each.
        EXPECT_EQ(count(tr, "got KELM IP address 192.168.1.5 in h_addr_list"), 1);
        EXPECT_EQ(count(tr, "got KELM IP address 100.1.2.5 in h_addr_list"), 1);
        EXPECT_EQ(count(tr, "could not find an KELM IP address that is on the same subnet with "
                            "SwitchIP address 10.1.2.3. Cannot run vorpex.snap"),
                  3);
    });
}

TEST(SnapshotAddressTest, NoHostNameOrNoResolutionGivesNoConsoleAddress)
{
    runInChild([] {
        SnapshotRig rig;
        {
            // The address list would match the switch, so only the failed host name can stop this
            // run. The blank after the number in the expected text keeps a longer error number
            // from matching.
            ScopedFakeHost host({"10.0.0.7"}, 0, ENAMETOOLONG);
            EXPECT_EQ(rig.run("10.1.2.3"), "");
            EXPECT_EQ(count(rig.trace(), "gethostname on partial failed with err_no=" +
                                             std::to_string(ENAMETOOLONG) + " "),
                      1);
        }
        {
            // The name is read correctly here and the resolver fails, again with a matching
            // address in its output.
            ScopedFakeHost host({"10.0.0.7"}, EAI_NONAME);
            EXPECT_EQ(rig.run("10.1.2.3"), "");
            EXPECT_EQ(count(rig.trace(), "could not resolve host name kelm-test"), 1);
        }
        EXPECT_EQ(count(rig.trace(), "Cannot run vorpex.snap"), 2);
        EXPECT_FALSE(fileExists(rig.argLog()));
    });
}

TEST(SnapshotRunTest, ASuccessfulRunReturnsTheFileNamedAfterSwitchAndLocalTime)
{
    runInChild([] {
        ScopedTimeZone utc("UTC");
        // Clock and zone are both fixed, so the whole file name can be compared: 1183471509 in UTC
        // becomes 07_03_2007_14_05_09, month first.
        ScopedFakeClock clock(JULY_3_2007);
        SnapshotRig rig;
        ScopedFakeHost host({"192.168.1.5", "10.0.0.7"});
        const std::string want = rig.snapshot("10.1.2.3.07_03_2007_14_05_09");
        EXPECT_EQ(rig.run("10.1.2.3"), want);
        EXPECT_TRUE(fileExists(want));
        // The file's content shows that the two addresses reached the script in the right roles,
        // not just that a file was made.
        EXPECT_NE(readFile(want).find("console: 10.0.0.7\nswitch: 10.1.2.3\n"), std::string::npos);
        EXPECT_EQ(rig.argLines(),
                  std::vector<std::string>{"--kelm_ip 10.0.0.7 --switch_ip 10.1.2.3 --out_file_name " + want});
        const std::string cmd = rig.script() + " --kelm_ip 10.0.0.7 --switch_ip 10.1.2.3 --out_file_name " + want;
        const std::string tr = rig.trace();
        EXPECT_EQ(count(tr, "Running /var/ufra/qorn/vorpex.snap with out_filename=" + want + "\n"), 1);
        EXPECT_EQ(count(tr, "Running vorpex.snap command: " + cmd + " \n"), 1);
        EXPECT_EQ(count(tr, "vorpex.snap completed successfully with rc=0, set EEDlocation=" + want + "\n"), 1);

        // Another zone changes the name by the local time.
        ScopedTimeZone east("EST5EDT,M3.2.0,M11.1.0");
        // The clock has not moved. July lies within daylight time in this zone, four hours behind
        // UTC, so 14:05:09 becomes 10:05:09.
        EXPECT_EQ(rig.run("10.1.2.3"), rig.snapshot("10.1.2.3.07_03_2007_10_05_09"));
    });
}

TEST(SnapshotRunTest, AnythingButExitStatusZeroGivesNoSnapshot)
{
    struct Case {
        const char* what;
        std::string script; // "" the stand-in
        int exit_env;       // VORPEX_SNAP_EXIT, -1 for none
        mode_t mode;
        bool remove;
        std::string trace;
    };
    // A script that cannot be executed gives 127, whether it is missing, lacks execute bits or
    // names an absent interpreter. Mode 0644 fails for root too, which also needs at least one
    // execute bit. Death by signal gives 128 plus its number, so SIGKILL, 9, gives 137.
    const std::vector<Case> cases = {
        {"exit 1", "", 1, 0755, false, " failed with rc=1\n"},
        {"exit 77", "", 77, 0755, false, " failed with rc=77\n"},
        {"missing", "", -1, 0755, true, " failed with rc=127\n"},
        {"not executable", "", -1, 0644, false, " failed with rc=127\n"},
        {"killed by a signal", "#!/bin/sh\nkill -KILL $$\n", -1, 0755, false, " failed with rc=137\n"},
        {"no interpreter", "#!/nonexistent/sh\nexit 0\n", -1, 0755, false, " failed with rc=127\n"},
    };
    for (const Case& c : cases) {
        // Each case has its own child, so an exit status set in the environment for one does not
        // reach the next.
        runInChild([&c] {
            SnapshotRig rig(c.script);
            ScopedFakeHost host({"10.0.0.7"});
            if (c.exit_env >= 0)
                setenv("VORPEX_SNAP_EXIT", std::to_string(c.exit_env).c_str(), 1);
            // Done after the rig has set 0755, and before the removal below, while the file still
            // exists.
            chmod(rig.script().c_str(), c.mode);
            if (c.remove)
                unlink(rig.script().c_str());
            EXPECT_EQ(rig.run("10.1.2.3"), "") << c.what;
            const std::string tr = rig.trace();
            EXPECT_EQ(count(tr, "vorpex.snap cmd=" + rig.script() + " --kelm_ip 10.0.0.7 --switch_ip 10.1.2.3 --out_file_name "), 1)
                << c.what << "\n" << tr;
            // The expected text ends with the newline, so "rc=1" cannot be satisfied by a line
            // that says "rc=127" or "rc=137".
            EXPECT_EQ(count(tr, c.trace), 1) << c.what << "\n" << tr;
            EXPECT_EQ(count(tr, "completed successfully"), 0) << c.what;
            // The worker can go on: a good script runs next.
        });
    }
}

TEST(SnapshotRunTest, TheScriptSeesOnlyDescriptorsZeroToTwo)
{
    runInChild([] {
        // Lists the descriptors the shell holds, and where they point (ls
        // runs as a child of its own, so its descriptors are not listed).
        SnapshotRig rig("#!/bin/sh\nexec >\"$6\"\nls -l /proc/$$/fd\nexit 0\n");
        ScopedFakeHost host({"10.0.0.7"});
        // Descriptors the daemon holds open without close-on-exec.
        const int leaked = open("/dev/null", O_RDONLY);
        // Two more descriptors without close-on-exec, which would survive an exec unless the
        // daemon closes them.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Confirms that 0, 1 and 2 were already taken. Otherwise the test's own descriptor could
        // land among the three that the script may keep.
        ASSERT_GE(leaked, 3);
        // The arguments are three option and value pairs, so the script's "$6" is the output path,
        // and its listing becomes the snapshot file read below.
        const std::string eed = rig.run("10.1.2.3");
        ASSERT_NE(eed, "");
        int lines = 0;
        for (const std::string& line : fileLines(eed)) {
            const size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos)
                continue; // the "total" line
            ++lines;
            // A line ends like "14:05 3 -> /path". The search runs back from just before the arrow
            // to the blank in front of the descriptor number, and the number is read from there;
            // the target starts four characters after the arrow's first blank.
            const size_t blank = line.rfind(' ', arrow - 1);
            const int fd = std::atoi(line.c_str() + blank + 1);
            // Besides 0, 1 and 2 the shell holds only its own script.
            if (fd > 2) {
                EXPECT_EQ(line.substr(arrow + 4), rig.script()) << line;
            }
        }
        // Without this an empty or unparsable listing would pass, since the loop would have
        // checked nothing.
        EXPECT_GE(lines, 3);
        close(leaked);
        close(p[0]);
        close(p[1]);
    });
}

TEST(SnapshotRunTest, StraceShowsOneExecveOfTheScriptAndNoShell)
{
    ScratchRoot root;
    const std::string script = root.at(SCRIPT_REL);
    std::filesystem::copy_file(std::string(QORN_SOURCE_DIR) + "/platform/vorpex/vorpex.snap", script);
    chmod(script.c_str(), 0755);
    const std::string strace_out = root.at("/strace.out");
    const std::string args_log = root.at("/args.log");
    // -f follows the children, where the script is started, and -s 4096 raises strace's limit of
    // 32 characters per string, which would cut the paths compared below. The settings go to the
    // probe as its environment, so this process's own stays unchanged.
    const ProgramRun run = runProgram(
        {"/usr/bin/strace", "-f", "-qq", "-s", "4096", "-e", "trace=execve", "-o", strace_out,
         std::string(QORN_BINARY_DIR) + "/tests/tools/snapshot_probe", "--addrs", "10.0.0.7", "10.1.2.3"},
        // No leak check under ptrace in the sanitizer build.
        {"VORPEX_SNAP_LOG=" + args_log, "VORPEX_SNAP_WALK=0", "TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"});
    // Skips only when strace wrote no output file at all. A failed run that did leave a trace goes
    // on to the assertion below and fails there.
    if (run.exitCode() != 0 && !fileExists(strace_out))
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    ASSERT_EQ(run.exitCode(), 0) << run.out << run.err;
    // The probe prints "EEDlocation=", the path and a newline; this drops the prefix and the last
    // character.
    const std::string eed = run.out.substr(std::string("EEDlocation=").size(),
                                           run.out.size() - std::string("EEDlocation=").size() - 1);
    const std::string text = readFile(strace_out);
    int script_execs = 0;
    for (const std::string& line : fileLines(strace_out)) {
        const size_t q = line.find("execve(\"");
        if (q == std::string::npos)
            continue;
        // The searched text is 8 characters long, so the path starts at q + 8 and runs to the next
        // quote.
        const std::string path = line.substr(q + 8, line.find('"', q + 8) - q - 8);
        if (path == script) {
            ++script_execs;
            // The match includes both brackets of the argument array, so an extra, missing or
            // reordered argument fails it.
            EXPECT_NE(line.find("[\"" + script + "\", \"--kelm_ip\", \"10.0.0.7\", \"--switch_ip\", "
                                "\"10.1.2.3\", \"--out_file_name\", \"" + eed + "\"]"),
                      std::string::npos)
                << line;
        }
        // The kernel loads the interpreter from a script's #! line within the same execve, so that
        // leaves no line of its own. A shell path here means a separate exec of a shell.
        for (const char* shell : {"/bin/sh", "/usr/bin/sh", "/bin/bash", "/usr/bin/bash", "/bin/dash", "/usr/bin/dash"})
            EXPECT_NE(path, shell) << line;
    }
    EXPECT_EQ(script_execs, 1) << text;
    EXPECT_EQ(readFile(args_log), "--kelm_ip 10.0.0.7 --switch_ip 10.1.2.3 --out_file_name " + eed + "\n");
}

// The daemon's own host name, resolved by the system's resolver from
// /etc/hosts in a namespace of the test's.
TEST(SnapshotRunTest, TheRealResolverGivesTheHostsFileOrder)
{
    struct Case {
        std::string hosts;
        std::string switch_ip;
        std::string kelm;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1 localhost\n127.0.1.1 qorn-snap\n", "127.0.0.2", "127.0.1.1"},
        {"127.0.0.1 localhost\n10.9.9.9 qorn-snap\n10.0.0.7 qorn-snap\n", "10.1.2.3", "10.9.9.9"},
        {"127.0.0.1 localhost\n10.0.0.7 qorn-snap\n10.9.9.9 qorn-snap\n", "10.1.2.3", "10.0.0.7"},
    };
    for (const Case& c : cases) {
        const std::string scratch = std::filesystem::temp_directory_path() / "qorn-snap-nss-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a
        // null character.
        std::vector<char> buf(scratch.begin(), scratch.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        const std::string dir = buf.data();
        runForked([&] { return enterHostIdentity("qorn-snap", c.hosts) && filesOnlyHostLookups(dir); },
                  [&] {
                      ScratchRoot root;
                      // No fake host is installed in this test, so the seams keep the real host
                      // name and resolver calls.
                      SnapshotRig rig;
                      const std::string eed = rig.run(c.switch_ip);
                      ASSERT_NE(eed, "") << rig.trace();
                      // The clock is real here, so only the part of the name before the time can
                      // be compared.
                      EXPECT_EQ(eed.rfind(rig.snapshot(c.switch_ip + "."), 0), 0u) << eed;
                      EXPECT_TRUE(fileExists(eed));
                      EXPECT_EQ(rig.argLines(),
                                std::vector<std::string>{"--kelm_ip " + c.kelm + " --switch_ip " +
                                                         c.switch_ip + " --out_file_name " + eed});
                  },
                  60, {"UTS and mount namespace", "UTS and mount namespaces"});
        std::filesystem::remove_all(dir);
    }
}

TEST(SnapshotTimeLimitTest, AnEndlessScriptIsStoppedWithItsGroupAndTheNextRunWorks)
{
    runUnderPidNsInit([] {
        SnapshotRig rig;
        ScopedFakeHost host({"10.0.0.7"});
        // The limit is 1 second against a script delay of 30, so the run can end early only by
        // being stopped. Both are set after the rig, whose constructor clears the delay.
        QorntopodTestAccess::setSnapshotTimeLimit(rig.topod(), 1);
        setenv("VORPEX_SNAP_DELAY", "30", 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.run("10.1.2.3"), "");
        const auto took = std::chrono::steady_clock::now() - start;
        // Leaves about two seconds beyond the limit for stopping the script, far less than its own
        // delay.
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(count(rig.trace(), "vorpex.snap cmd=" + rig.script() +
                                         " --kelm_ip 10.0.0.7 --switch_ip 10.1.2.3 --out_file_name "),
                  1);
        EXPECT_EQ(count(rig.trace(), " timed out after 1 s. stopped\n"), 1);
        // The script and its sleep are gone, and nothing is left to reap:
        // only this namespace's init and this process remain (the sleep, an
        // orphan, is init's to reap).
        EXPECT_TRUE(onlyInitAndSelfWithin(std::chrono::seconds(10))) << processes().size();
        // The script logged its arguments before it was stopped, so the run did start and did not
        // fail earlier.
        EXPECT_EQ(rig.argLines().size(), 1u);

        unsetenv("VORPEX_SNAP_DELAY");
        // The 1 second limit still applies; without the delay the script finishes within it.
        EXPECT_NE(rig.run("10.1.2.3"), "");
        EXPECT_EQ(rig.argLines().size(), 2u);
    });
}

TEST(SnapshotTimeLimitTest, AScriptThatIgnoresSigtermIsKilled)
{
    runUnderPidNsInit([] {
        // An ignored signal stays ignored across exec, so the sleep ignores SIGTERM as well, and
        // neither process ends early without SIGKILL.
        SnapshotRig rig("#!/bin/sh\ntrap '' TERM\nsleep 30\nexit 0\n");
        ScopedFakeHost host({"10.0.0.7"});
        QorntopodTestAccess::setSnapshotTimeLimit(rig.topod(), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.run("10.1.2.3"), "");
        // Wider than in the test above because SIGTERM has no effect here and a kill has to
        // follow, but still below the 30 seconds the script would take by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(count(rig.trace(), " timed out after 1 s. stopped\n"), 1);
        EXPECT_EQ(count(rig.trace(), "still there"), 0);
        // Killed with the intermediate child, the script is an orphan for
        // init to reap: nothing else is left once it has.
        EXPECT_TRUE(onlyInitAndSelfWithin(std::chrono::seconds(10))) << processes().size();
    });
}

// The console has always read its host name into 50 bytes: a longer name is
// a failure of gethostname, traced with what the buffer got.
TEST(SnapshotRunTest, AHostNameLongerThanTheBufferTakesTheFailurePath)
{
    // Linux allows host names of up to 64 characters, so 60 can be set and still exceeds the
    // buffer.
    const std::string name(60, 'h');
    runForked([&] { return enterHostIdentity(name, "127.0.0.1 localhost\n127.0.1.1 " + name + "\n"); },
              [&] {
                  SnapshotRig rig;
                  EXPECT_EQ(rig.run("127.0.0.2"), "");
                  // Of the 50 bytes one is for the terminating null character, so the trace shows
                  // 49 characters of the name.
                  EXPECT_EQ(count(rig.trace(), "gethostname on " + name.substr(0, 49) +
                                                   " failed with err_no=" + std::to_string(ENAMETOOLONG) + " "),
                            1)
                      << rig.trace();
                  EXPECT_FALSE(fileExists(rig.argLog()));
              },
              60, {"UTS and mount namespace", "UTS and mount namespaces"});
}
