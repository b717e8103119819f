// The change-switch wrapper installed set-user-id root and run by nobody:
// what the script sees (ids, groups, umask, descriptors, environment), that
// the caller's UFRA_ROOT and environment decide nothing, and, under strace,
// how the ids change in the wrapper and in its child.

#include "chswqorn_rig.h"

#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// A scratch directory of the caller's own, readable by nobody, with what a
// hostile caller would plant: a script at the path its UFRA_ROOT names and
// the start-up files its BASH_ENV and ENV name. Each writes a marker when run.
class Planted {
public:
    Planted()
    {
        char tmpl[] = "/tmp/chswqorn-caller-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            top = tmpl;
        chmod(top.c_str(), 0755);
        mkdirs(top + "/opt/ufra/bin");
        plant(top + "/opt/ufra/bin/chswqorn.bash", "planted-script");
        plant(top + "/startup.sh", "startup-file");
    }
    ~Planted() { qorntest::runCommand("rm -rf '" + top + "'"); }
    const std::string& dir() const { return top; }
    bool anyRan() const
    {
        return qorntest::fileExists(top + "/planted-script") || qorntest::fileExists(top + "/startup-file");
    }
    // The caller's environment: everything a shell or the loader would heed.
    std::vector<std::string> hostileEnvironment() const
    {
        return {"UFRA_ROOT=" + top,
                "BASH_ENV=" + top + "/startup.sh",
                "ENV=" + top + "/startup.sh",
                "IFS=/",
                "PATH=" + top + "/opt/ufra/bin:/usr/bin:/bin",
                "LD_PRELOAD=" + top + "/libnothing.so",
                "LD_LIBRARY_PATH=" + top,
                "SHELLOPTS=xtrace",
                "PS4=$(touch " + top + "/startup-file)",
                "HOME=" + top,
                "USER=nobody"};
    }

private:
    void mkdirs(const std::string& path)
    {
        qorntest::runCommand("mkdir -p -m 0755 '" + path + "'");
    }
    void plant(const std::string& path, const std::string& marker)
    {
        qorntest::writeFile(path, "#!/bin/sh\ntouch '" + top + "/" + marker + "'\n");
        chmod(path.c_str(), 0755);
    }
    std::string top;
};

// argv: as nobody with two supplementary groups, through env -i with the
// given environment, the program and its arguments.
std::vector<std::string> callerRun(const std::vector<std::string>& env, const std::string& program,
                                   const std::vector<std::string>& args)
{
    std::vector<std::string> argv = chswtest::asNobody();
    argv.push_back("/usr/bin/env");
    argv.push_back("-i");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

// The script runs as the superuser with a clean slate, whatever the caller
// holds: uid and gid 0, no supplementary group of the caller, umask 022, no
// descriptor above 2, exactly the fixed environment, and the script at the
// fixed path, never one under the caller's UFRA_ROOT.
TEST(ChswqornPrivileges, ScriptRunsAsTheSuperuserWithACleanSlate)
{
    chswtest::runSetuid([](chswtest::SetuidInstall& install) {
        Planted planted;
        ASSERT_TRUE(chswtest::installStandIn(install.fixedBin(), {"exit 3"}));
        // What the caller leaks: a descriptor without close-on-exec and a
        // tight umask.
        const int leaked = open("/dev/null", O_RDONLY);
        ASSERT_GE(leaked, 3);
        umask(077);

        const qorntest::ProgramRun run =
            qorntest::runProgram(callerRun(planted.hostileEnvironment(), install.binary(), {"-a"}));
        close(leaked);
        EXPECT_EQ(run.exitCode(), 3) << run.err;
        EXPECT_EQ(run.out, "chswqorn.bash: option -a\n");

        const std::vector<chswtest::ScriptRun> runs = chswtest::readRuns(install.record());
        ASSERT_EQ(runs.size(), 1u);
        const chswtest::ScriptRun& r = runs[0];
        EXPECT_EQ(r.args, "-a");
        EXPECT_EQ(r.euid, "0");
        EXPECT_EQ(r.ruid, "0");
        EXPECT_EQ(r.egid, "0");
        EXPECT_EQ(r.rgid, "0");
        EXPECT_EQ(r.groups, "0");
        EXPECT_EQ(r.umask, "0022");
        EXPECT_EQ(r.fds, "0 1 2");
        EXPECT_EQ(r.envBesidesShells(), chswtest::fixedEnvironment());
        EXPECT_FALSE(planted.anyRan());
    });
}

// Installed without the set-user-id bit, the wrapper cannot make its child
// the superuser: it says so and runs nothing.
TEST(ChswqornPrivileges, WithoutTheSetUserIdBitNothingRuns)
{
    chswtest::runSetuid([](chswtest::SetuidInstall& install) {
        const std::string plain = install.copyWrapper("chswqorn-plain", 0755);
        ASSERT_FALSE(plain.empty());
        const qorntest::ProgramRun run = qorntest::runProgram(callerRun({}, plain, {"-a"}));
        EXPECT_EQ(run.exitCode(), 126);
        EXPECT_EQ(run.err, "chswqorn: cannot become the superuser: Operation not permitted\n");
        EXPECT_FALSE(qorntest::fileExists(install.record()));
    });
}

namespace {

struct Call {
    long pid;
    std::string name, args, result;
};

// The lines of `strace -f -o FILE`, a call cut by another process's
// ("PID NAME(ARGS <unfinished ...>" then "PID <... NAME resumed>REST")
// joined again, as it comes when the processes run at once.
std::vector<std::string> straceLines(const std::string& path)
{
    static const std::string unfinished = " <unfinished ...>";
    std::vector<std::string> out;
    std::map<std::string, std::string> open_calls; // pid -> the call's first part
    for (const auto& line : qorntest::fileLines(path)) {
        const std::string pid = line.substr(0, line.find(' '));
        const size_t cut = line.find(unfinished);
        if (cut != std::string::npos && cut + unfinished.size() == line.size()) {
            open_calls[pid] = line.substr(0, cut);
            continue;
        }
        const size_t resumed = line.find(" resumed>");
        const auto first = open_calls.find(pid);
        if (line.find(" <... ") != std::string::npos && resumed != std::string::npos && first != open_calls.end()) {
            out.push_back(first->second + line.substr(resumed + 9));
            open_calls.erase(first);
            continue;
        }
        out.push_back(line);
    }
    return out;
}

// The calls of `strace -f -o FILE`: "PID NAME(ARGS) = RESULT" (strace pads
// before the "="); lines of any other form are left out.
std::vector<Call> straceCalls(const std::string& path)
{
    std::vector<Call> out;
    for (const auto& line : straceLines(path)) {
        const size_t blank = line.find(' ');
        const size_t open = line.find('(');
        const size_t eq = line.rfind(" = ");
        if (blank == std::string::npos || open == std::string::npos || eq == std::string::npos ||
            open < blank || eq < open)
            continue;
        const size_t close = line.find_last_not_of(' ', eq);
        if (line[close] != ')')
            continue;
        Call c;
        c.pid = std::atol(line.substr(0, blank).c_str());
        const size_t name_at = line.find_first_not_of(' ', blank);
        c.name = line.substr(name_at, open - name_at);
        c.args = line.substr(open + 1, close - open - 1);
        c.result = line.substr(eq + 3);
        if (c.pid > 0 && !c.name.empty())
            out.push_back(c);
    }
    return out;
}

} // namespace

// Seen by strace (run as root with -u nobody, which keeps the set-user-id
// effect): the parent never takes uid 0 for all its ids and ends with all of
// them the caller's; the child drops the groups, takes gid and uid 0 for
// good, and starts the one fixed line with the fixed environment.
TEST(ChswqornPrivileges, StraceShowsWhoBecomesWhom)
{
    chswtest::runSetuid([](chswtest::SetuidInstall& install) {
        ASSERT_TRUE(chswtest::installStandIn(install.fixedBin()));
        const std::string out = install.dir() + "/strace.out";
        const qorntest::ProgramRun run = qorntest::runProgram(
            {"/usr/bin/strace", "-f", "-v", "-s", "256", "-o", out, "-u", "nobody", "-e",
             "trace=setresuid,setuid,setreuid,setgroups,setresgid,setgid,execve,kill,setpgid",
             install.binary(), "-a"},
            // The leak check does not work under ptrace.
            {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(run.exitCode(), 0) << run.err;

        const std::vector<Call> calls = straceCalls(out);
        ASSERT_FALSE(calls.empty()) << qorntest::readWholeFile(out);
        const long parent = calls.front().pid;
        ASSERT_EQ(calls.front().name, "execve");

        std::vector<std::string> parent_ids, child_ids;
        long child = -1;
        std::vector<Call> shells;
        for (const Call& c : calls) {
            const bool id_call = c.name.compare(0, 3, "set") == 0 && c.name != "setpgid";
            if (c.pid == parent && id_call)
                parent_ids.push_back(c.name + "(" + c.args + ") = " + c.result);
            if (c.name == "execve" && c.args.compare(0, 9, "\"/bin/sh\"") == 0) {
                shells.push_back(c);
                child = c.pid;
            }
        }
        EXPECT_EQ(parent_ids, std::vector<std::string>{"setresuid(65534, 65534, 65534) = 0"});

        ASSERT_EQ(shells.size(), 1u);
        EXPECT_NE(child, parent);
        for (const Call& c : calls) {
            const bool id_call = c.name.compare(0, 3, "set") == 0 && c.name != "setpgid";
            if (c.pid == child && id_call)
                child_ids.push_back(c.name + "(" + c.args + ") = " + c.result);
        }
        EXPECT_EQ(child_ids, (std::vector<std::string>{"setgroups(0, NULL) = 0", "setresgid(0, 0, 0) = 0",
                                                       "setresuid(0, 0, 0) = 0"}));
        const std::string& sh = shells[0].args;
        EXPECT_EQ(sh.find("[\"sh\", \"-c\", \"/opt/ufra/bin/chswqorn.bash -a\"]"), 11u) << sh;
        EXPECT_NE(sh.find("[\"PATH=/usr/sbin:/usr/bin:/sbin:/bin\", \"HOME=/root\", \"LOGNAME=root\", "
                          "\"USER=root\", \"SHELL=/bin/sh\", \"LANG=C\"]"),
                  std::string::npos)
            << sh;
        EXPECT_EQ(shells[0].result, "0");
        // The script saw the fixed path's stand-in.
        EXPECT_EQ(chswtest::readRuns(install.record()).size(), 1u);
    });
}
