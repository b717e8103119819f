#ifndef QORN_BENCH_ROAD_H
#define QORN_BENCH_ROAD_H

// The start of the benchmarks that run the daemons on a road: private
// namespaces, a scratch installation root with the tree the daemons expect,
// and the environment they and the net-snmp tools read.

#include "BenchNetns.h"
#include "BenchProgram.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qornbench {

// Enters the namespaces (host name "qorn-bench"), makes the scratch root
// from /tmp/NAME-XXXXXX (the program's name, "_" written "-") into scratch (removed at the end) and prints it,
// sets UFRA_ROOT and the net-snmp settings to it. root is its path; false,
// reported on standard error under name, when a step fails.
inline bool enterRoadRoot(const char* name, ScratchDir& scratch, std::string& root)
{
    if (!enterHostNetns("qorn-bench")) {
        std::fprintf(stderr, "%s: private namespaces (needs root): ", name);
        std::perror("");
        return false;
    }
    std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
    for (char& c : tmpl)
        c = c == '_' ? '-' : c;
    if (!scratch.create(tmpl)) {
        std::fprintf(stderr, "%s: scratch directory: ", name);
        std::perror("");
        return false;
    }
    root = scratch.path();
    std::printf("scratch root %s (removed at the end)\n", root.c_str());
    setenv("UFRA_ROOT", root.c_str(), 1);
    setenv("MIBS", "", 1);
    setenv("SNMPCONFPATH", root.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", (root + "/persist").c_str(), 1);
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log", "/opt", "/opt/ufra",
                          "/opt/ufra/data", "/opt/ufra/data/qorn", "/opt/ufra/bin"})
        mkdir((root + d).c_str(), 0755);
    return true;
}

} // namespace qornbench

#endif
