#ifndef CHSWQORN_RIG_H
#define CHSWQORN_RIG_H

// What the change-switch wrapper's tests share: the stand-in script and its
// records, a set-user-id install of the wrapper in a private mount
// namespace, and the processes of a process group.

#include "Forked.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace chswtest {

inline std::string wrapper() { return std::string(QORN_BINARY_DIR) + "/commands/chswqorn"; }
inline std::string standIn() { return std::string(QORN_SOURCE_DIR) + "/platform/chswqorn/chswqorn.bash"; }

// The fixed environment the superuser's shell gets.
inline std::set<std::string> fixedEnvironment()
{
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LOGNAME=root", "USER=root",
            "SHELL=/bin/sh", "LANG=C"};
}

// One run as the stand-in recorded it.
struct ScriptRun {
    int argc = -1;
    std::string args;
    std::string euid, ruid, egid, rgid, groups, umask;
    long pid = -1, pgid = -1, tpgid = -1;
    std::string fds;
    std::vector<std::string> env;   // NAME=VALUE, as received
    std::vector<std::string> steps; // what the behaviour file made it do
    long child = -1;                // its own child, when it started one

    // The environment without PWD, which the shell sets itself.
    std::set<std::string> envBesidesShells() const
    {
        std::set<std::string> out;
        for (const auto& e : env)
            if (e.compare(0, 4, "PWD=") != 0)
                out.insert(e);
        return out;
    }
    bool did(const std::string& step) const
    {
        for (const auto& s : steps)
            if (s == step || s.compare(0, step.size() + 1, step + "=") == 0)
                return true;
        return false;
    }
};

inline std::string wordValue(const std::string& line, const std::string& key)
{
    const std::string k = " " + key + "=";
    const std::string padded = " " + line;
    const size_t at = padded.find(k);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + k.size();
    // groups= runs to the end of the line: it is a list.
    if (key == "groups" || key == "args")
        return padded.substr(from);
    const size_t end = padded.find(' ', from);
    return padded.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

inline std::vector<ScriptRun> readRuns(const std::string& record)
{
    std::vector<ScriptRun> runs;
    bool in_head = false;
    for (const std::string& line : qorntest::fileLines(record)) {
        if (line.compare(0, 4, "run ") == 0) {
            runs.emplace_back();
            in_head = true;
            ScriptRun& r = runs.back();
            r.argc = std::atoi(wordValue(line, "argc").c_str());
            r.args = wordValue(line, "args");
            continue;
        }
        if (runs.empty())
            continue;
        ScriptRun& r = runs.back();
        if (!in_head) {
            r.steps.push_back(line);
            if (line.compare(0, 6, "child=") == 0)
                r.child = std::atol(line.c_str() + 6);
        } else if (line == "end") {
            in_head = false;
        } else if (line.compare(0, 4, "ids ") == 0) {
            r.euid = wordValue(line, "euid");
            r.ruid = wordValue(line, "ruid");
            r.egid = wordValue(line, "egid");
            r.rgid = wordValue(line, "rgid");
            r.groups = wordValue(line, "groups");
        } else if (line.compare(0, 6, "umask=") == 0) {
            r.umask = line.substr(6);
        } else if (line.compare(0, 5, "proc ") == 0) {
            r.pid = std::atol(wordValue(line, "pid").c_str());
            r.pgid = std::atol(wordValue(line, "pgid").c_str());
            r.tpgid = std::atol(wordValue(line, "tpgid").c_str());
        } else if (line.compare(0, 4, "fds=") == 0) {
            r.fds = line.substr(4);
        } else if (line.compare(0, 4, "env ") == 0) {
            r.env.push_back(line.substr(4));
        }
    }
    return runs;
}

// The stand-in as bin_dir/chswqorn.bash (mode 0755), its behaviour file
// holding these lines (no file when there are none), and no record yet.
inline bool installStandIn(const std::string& bin_dir, const std::vector<std::string>& behaviour = {})
{
    const std::string script = bin_dir + "/chswqorn.bash";
    if (!qorntest::writeFile(script, qorntest::readFile(standIn())) || chmod(script.c_str(), 0755) != 0)
        return false;
    unlink((bin_dir + "/chswqorn.record").c_str());
    const std::string file = bin_dir + "/chswqorn.behaviour";
    unlink(file.c_str());
    if (behaviour.empty())
        return true;
    std::string text;
    for (const auto& l : behaviour)
        text += l + "\n";
    return qorntest::writeFile(file, text);
}

inline std::string recordIn(const std::string& bin_dir) { return bin_dir + "/chswqorn.record"; }

// Live (not yet ended) processes of a process group.
inline std::vector<long> liveMembers(long pgid)
{
    std::vector<long> out;
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0')
            continue;
        const std::string stat = qorntest::readProcFile("/proc/" + std::string(e->d_name) + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream in(stat.substr(paren + 1));
        std::string state;
        long ppid = 0, group = 0;
        in >> state >> ppid >> group;
        if (group == pgid && state != "Z" && state != "X")
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

// Ends a script's process group when a test stops early, so that no script
// is left running; a test that has seen the group end clears it.
struct GroupReaper {
    long pgid = -1;
    GroupReaper() = default;
    GroupReaper(const GroupReaper&) = delete;
    GroupReaper& operator=(const GroupReaper&) = delete;
    ~GroupReaper()
    {
        if (pgid > 0 && !liveMembers(pgid).empty())
            kill(static_cast<pid_t>(-pgid), SIGKILL);
    }
};

// A set-user-id root install of the wrapper, in the private mount namespace
// of a forked test body: a fresh tmpfs (mounted without nosuid) holds the
// binary, mode 4755, and a tmpfs over /opt holds the stand-in at the fixed
// path /opt/ufra/bin/chswqorn.bash. Entered through runSetuid below.
class SetuidInstall {
public:
    // The mount point is made, and removed again, outside the namespace.
    SetuidInstall()
    {
        char tmpl[] = "/tmp/chswqorn-suid-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            top = tmpl;
    }
    ~SetuidInstall()
    {
        if (!top.empty())
            rmdir(top.c_str());
    }
    SetuidInstall(const SetuidInstall&) = delete;
    SetuidInstall& operator=(const SetuidInstall&) = delete;

    const std::string& binary() const { return bin; }
    const std::string& dir() const { return top; }
    std::string fixedBin() const { return "/opt/ufra/bin"; }
    std::string record() const { return recordIn(fixedBin()); }

    // A copy of the wrapper under name in the tmpfs, with this mode.
    std::string copyWrapper(const std::string& name, mode_t mode) const
    {
        const std::string path = top + "/" + name;
        if (!qorntest::writeFile(path, qorntest::readFile(wrapper())) || chown(path.c_str(), 0, 0) != 0 ||
            chmod(path.c_str(), mode) != 0)
            return std::string();
        return path;
    }

    // Sets everything up; false (errno set) when the namespace, the mounts
    // or the set-user-id effect are not to be had here.
    bool enter()
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (top.empty())
            return false;
        if (mount("tmpfs", top.c_str(), "tmpfs", MS_NODEV, "mode=0755") != 0 ||
            mount("tmpfs", "/opt", "tmpfs", MS_NODEV | MS_NOSUID, "mode=0755") != 0)
            return false;
        if (mkdir("/opt/ufra", 0755) != 0 || mkdir("/opt/ufra/bin", 0755) != 0 || !installStandIn(fixedBin()))
            return false;
        bin = copyWrapper("chswqorn", 04755);
        if (bin.empty())
            return false;
        // Does set-user-id take effect here? A set-user-id copy of id says.
        const std::string probe = top + "/idprobe";
        if (!qorntest::writeFile(probe, qorntest::readFile("/usr/bin/id")) || chmod(probe.c_str(), 04755) != 0)
            return false;
        const qorntest::ProgramRun run = qorntest::runProgram(
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", probe, "-u"});
        if (run.out != "0\n") {
            errno = EPERM;
            return false;
        }
        return true;
    }

private:
    std::string top;
    std::string bin;
};

// Runs body with a set-user-id install: skipped where set-user-id cannot
// take effect, failed then when CI is set.
inline bool runSetuid(const std::function<void(SetuidInstall&)>& body, int timeout_s = 60)
{
    SetuidInstall install;
    return qorntest::runForked([&] { return install.enter(); }, [&] { body(install); }, timeout_s,
                               {"set-user-id install", "set-user-id installs in a mount namespace"});
}

// setpriv's arguments for running as nobody, with supplementary groups of
// the caller's own (so the test sees whether the child drops them).
inline std::vector<std::string> asNobody()
{
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=100,4242"};
}

} // namespace chswtest

#endif
