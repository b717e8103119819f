#ifndef QORN_BENCH_SNMP_H
#define QORN_BENCH_SNMP_H

// What the benchmarks against the simulated switches share: programs run to
// their end (the net-snmp tools, the launcher, the generator), the clock,
// medians and dotted identifiers.

#include "SnmpLibraryForTests.h"
#include "snmp/NetSnmp.h"
#include "snmp/SnmpSettings.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qornbench {

// The subtrees one explore of a master switch walks, in step order, with
// its max-repetitions; a standby switch walks the first twelve.
struct Subtree {
    const char* root;
    int max_repetitions;
};
const Subtree SUBTREES[] = {
    {"1.3.6.1.3.117.1.1.1", 14},        {"1.3.6.1.2.1.2.2", 220},          {"1.3.6.1.4.1.6203.1.4.6", 30},
    {"1.3.6.1.4.1.6203.1.4.4", 30},     {"1.3.6.1.4.1.6203.1.2.5", 100},   {"1.3.6.1.4.1.6203.1.2.13", 8},
    {"1.3.6.1.4.1.6203.1.1.4", 5},      {"1.3.6.1.2.1.1", 7},              {"1.3.6.1.4.1.6203.1.3", 8},
    {"1.3.6.1.4.1.6203.1.2.3", 30},     {"1.3.6.1.4.1.6203.1.2.2", 52},    {"1.3.6.1.4.1.6203.1.2.4", 28},
    {"1.3.6.1.4.1.6203.1.4.7", 270},    {"1.3.6.1.3.117.1.2", 420},        {"1.3.6.1.3.117.1.15", 7},
    {"1.3.6.1.3.117.1.4.1.1.2", 250},   {"1.3.6.1.3.117.1.4.1.1.3", 250},  {"1.3.6.1.3.117.1.4.1.1.11", 250},
    {"1.3.6.1.3.117.1.4.1.1.13", 250},  {"1.3.6.1.3.117.1.4.1.1.12", 250}, {"1.3.6.1.3.117.1.4.1.1.15", 250},
    {"1.3.6.1.3.117.1.4.1.1.16", 250},
};
const size_t SUBTREE_COUNT = sizeof SUBTREES / sizeof SUBTREES[0];

// The diagnostic scalars an explore reads with one GET.
const char* const DIAGNOSTICS[] = {"1.3.6.1.4.1.6203.1.9.3.1.0", "1.3.6.1.4.1.6203.1.9.3.2.0",
                                   "1.3.6.1.4.1.6203.1.9.3.3.0", "1.3.6.1.4.1.6203.1.9.3.4.0",
                                   "1.3.6.1.4.1.6203.1.9.3.5.0", "1.3.6.1.4.1.6203.1.9.3.6.0",
                                   "1.3.6.1.4.1.6203.1.1.7.3.4.0", "1.3.6.1.4.1.6203.1.9.3.8.0",
                                   "1.3.6.1.4.1.6203.1.9.3.9.0"};

inline std::vector<oid> oidOf(const char* text)
{
    std::vector<oid> o;
    for (const char* p = text; *p != '\0';) {
        o.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
        if (*p == '.')
            ++p;
    }
    return o;
}

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs argv to its end, standard output to out_path (or /dev/null); its
// exit status, or -1.
inline int run(const std::vector<std::string>& args, const std::string& out_path = "/dev/null")
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        if (out_path == "/dev/null")
            dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The net-snmp tools making one explore's requests of the switch at ip:
// snmpbulkwalk -v2c -Cr<max-rep> of each subtree (all of them on a master,
// the first twelve on the others), then one snmpget of the diagnostics.
inline void bulkwalkExplore(const std::string& ip, bool master)
{
    const size_t steps = master ? SUBTREE_COUNT : 12;
    for (size_t i = 0; i < steps; ++i)
        run({"/usr/bin/snmpbulkwalk", "-v2c", "-c", "public", "-t", "2", "-r", "1",
             "-Cr" + std::to_string(SUBTREES[i].max_repetitions), ip, SUBTREES[i].root},
            "/dev/null");
    std::vector<std::string> get{"/usr/bin/snmpget", "-v2c", "-c", "public", "-t", "2", "-r", "1", ip};
    for (const char* d : DIAGNOSTICS)
        get.push_back(d);
    run(get, "/dev/null");
}

// The scratch root as the switch daemon's installation root, net-snmp set
// up as the daemon sets it up, the communities "public,private" with a
// 2 s time-out and one retry, and the net-snmp tools pointed at root (no
// MIB, no host configuration).
inline void setUpSnmpBench(const std::string& root)
{
    setenv("UFRA_ROOT", root.c_str(), 1);
    for (const char* dir : {"/var", "/var/ufra", "/var/ufra/qorn"})
        mkdir((root + dir).c_str(), 0755);
    qorntest::setUpSnmpLibraryOnce();
    SnmpSettings settings;
    settings.read_community = "public";
    settings.write_community = "private";
    settings.timeout_us = 2000000;
    settings.retries = 1;
    setProcessSnmpSettings(settings);
    setenv("MIBS", "", 1);
    setenv("SNMPCONFPATH", root.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", (root + "/persist").c_str(), 1);
}

} // namespace qornbench

#endif
