// explore_switch: one explore of a switch, as the explore worker makes it,
// for tests, the main job and by hand (in a network namespace with the
// simulated switches).
//
//   explore_switch [--timeout-ms N] [--retries N] [--trace FILE] IP
//
// Opens a Session to IP with the write community, runs exploreParse and
// writes the explore reply; prints the reply one item per line as the
// tagged payload reader takes it apart, then "bytes=N". The SNMP settings
// come from $UFRA_ROOT/opt/ufra/data/qorn/SmdSnmp.conf; --timeout-ms and
// --retries override its time-out and retries. The explore traces to FILE
// (default $UFRA_ROOT/var/ufra/qorn/NmTrace.ExploreSwitch). Exit 0; 1 when
// exploreParse returned non-zero (no reply is written then: the worker
// would send none); 2 on a bad command line.

#include "NmTrace.h"
#include "SessionToolOptions.h"
#include "SnmpLibraryForTests.h"
#include "TaggedPayloadReader.h"
#include "UfraPath.h"
#include "explore/ExploreReply.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char USAGE[] = "usage: explore_switch [--timeout-ms N] [--retries N] [--trace FILE] IP\n";
const char APPL[] = "EXPLORE_SWITCH";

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
    options.trace_file = ufraPath("/var/ufra/qorn/NmTrace.ExploreSwitch");
    if (!options.take(args))
        return usage();
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return usage();

    qorntest::setUpSnmpLibraryOnce();
    NmTrace trace(options.trace_file);
    for (const std::string& line : loadProcessSnmpSettings()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        trace.trace(APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0", "%s", line.c_str());
    }
    Session session(trace, APPL);
    options.apply(session);
    session.setDevIp(args[0]);
    if (session.openSession(session.SNMP_PRIVATE_COMMUNITY) != 0)
        std::fprintf(stderr, "explore_switch: no session to %s\n", args[0].c_str());
    const int rc = session.exploreParse();
    if (rc != 0) {
        std::fprintf(stderr, "explore_switch: exploreParse rc=%d\n", rc);
        return 1;
    }
    const std::string appl = APPL;
    const std::string bytes =
        buildExploreReply(*session.getResultPtr(), FruTranslation(), ExploreReplyTrace{trace, appl, args[0]});
    payload::PayloadReader reader(bytes);
    payload::Item item;
    while (reader.next(item))
        std::printf("%s\n", payload::describeItem(item).c_str());
    if (item.kind == payload::Item::Kind::FAULT)
        std::printf("%s\n", payload::describeItem(item).c_str());
    std::printf("bytes=%zu\n", bytes.size());
    return 0;
}
