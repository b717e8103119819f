#ifndef QORN_BENCH_SNMP_H
#define QORN_BENCH_SNMP_H

// What the benchmarks against the simulated switches share: programs run to
// their end (the net-snmp tools, the launcher, the generator), the clock,
// medians and dotted identifiers.

#include "snmp/NetSnmp.h"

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

} // namespace qornbench

#endif
