// snmp_probe: one Session operation against a switch agent, for tests and
// by hand (in a network namespace with the simulated switches).
//
//   snmp_probe [--timeout-ms N] [--retries N] [--trace FILE] walk IP OID MAXREP
//       exploreTable of the subtree OID: each row as "OID = VALUE" (the
//       form of snmpbulkwalk), then "exitval=N rows=N requests=N".
//   snmp_probe [...] get IP OID
//       exploreVariable: the printed value, then "exitval=N requests=N".
//   snmp_probe [...] poll IP
//       pollSw: "true" or "false".
//
// The SNMP settings come from $UFRA_ROOT/opt/ufra/data/qorn/SmdSnmp.conf
// (what it reports goes to standard error and the trace); --timeout-ms and
// --retries override the settings' time-out and retries. The Session traces
// to FILE (default $UFRA_ROOT/var/ufra/qorn/NmTrace.SnmpProbe). Exit 0, or
// 2 on a bad command line.

#include "BindingFixture.h"
#include "NmTrace.h"
#include "SessionToolOptions.h"
#include "SnmpLibraryForTests.h"
#include "UfraPath.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char USAGE[] = "usage: snmp_probe [--timeout-ms N] [--retries N] [--trace FILE] walk IP OID MAXREP\n"
                     "       snmp_probe [...] get IP OID\n"
                     "       snmp_probe [...] poll IP\n";

int usage()
{
    std::fputs(USAGE, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    qorntest::SessionToolOptions options;
    options.trace_file = ufraPath("/var/ufra/qorn/NmTrace.SnmpProbe");
    if (!options.take(args))
        return usage();
    if (args.empty())
        return usage();
    const std::string command = args[0];
    std::vector<oid> name;
    long max_repetitions = 0;
    if (command == "walk") {
        if (args.size() != 4 || !qorntest::parseOid(args[2], name) ||
            !qorntest::toolNumber(args[3].c_str(), 0, 0x7FFFFFFF, max_repetitions))
            return usage();
    } else if (command == "get") {
        if (args.size() != 3 || !qorntest::parseOid(args[2], name))
            return usage();
    } else if (command != "poll" || args.size() != 2) {
        return usage();
    }

    qorntest::setUpSnmpLibraryOnce();
    NmTrace trace(options.trace_file);
    for (const std::string& line : loadProcessSnmpSettings()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        trace.trace("SNMP_PROBE", __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0", "%s", line.c_str());
    }
    Session session(trace, "SNMP_PROBE");
    options.apply(session);

    if (command == "poll") {
        std::printf("%s\n", session.pollSw(args[1]) ? "true" : "false");
        return 0;
    }
    session.setDevIp(args[1]);
    session.openSession(session.SNMP_PRIVATE_COMMUNITY);
    int exitval = -1;
    if (command == "get") {
        const std::string value = session.exploreVariable(exitval, name);
        std::printf("%s\nexitval=%d requests=%ld\n", value.c_str(), exitval, session.requestsSent());
        return 0;
    }
    WalkResponses responses;
    const std::vector<variable_list> rows =
        session.exploreTable(responses, exitval, name, static_cast<int>(max_repetitions));
    std::vector<char> buf(65536);
    for (const variable_list& v : rows) {
        buf[0] = '\0';
        snprint_variable(buf.data(), buf.size(), v.name, v.name_length, &v);
        std::printf("%s\n", buf.data());
    }
    std::printf("exitval=%d rows=%zu requests=%ld\n", exitval, rows.size(), session.requestsSent());
    return 0;
}
