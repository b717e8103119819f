// snapshot_probe [--addrs A,B,...] [--limit S] SWITCH_IP: one switch log
// snapshot as the topology daemon takes it (SIGCHLD ignored first), tracing
// to $UFRA_ROOT/var/ufra/qorn/NmTrace.Topod. --addrs stands in for the
// console's resolved addresses, in that order (else the host name is
// resolved). Prints "EEDlocation=NAME"; exit status 0 when a snapshot was
// made, 1 when not, 2 after a command-line error.

#include "EventTrace.h"
#include "NmTrace.h"
#include "SwitchSnapshot.h"
#include "UfraPath.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fake_addrs;

int fakeResolve(const char*, std::vector<std::string>& addrs)
{
    addrs = fake_addrs;
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: snapshot_probe [--addrs A,B,...] [--limit S] SWITCH_IP\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int limit = 300;
    bool fake = false;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (std::strcmp(argv[i], "--addrs") == 0) {
            fake = true;
            std::string list = argv[i + 1];
            size_t start = 0;
            while (start <= list.size()) {
                size_t end = list.find(',', start);
                if (end == std::string::npos)
                    end = list.size();
                if (end > start)
                    fake_addrs.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        } else if (std::strcmp(argv[i], "--limit") == 0) {
            limit = std::atoi(argv[i + 1]);
        } else {
            return usage();
        }
    }
    if (i + 1 != argc)
        return usage();
    if (fake)
        serviceable::snapshotSeams().resolve_call = fakeResolve;
    signal(SIGCHLD, SIG_IGN);
    NmTrace trace(ufraPath("/var/ufra/qorn/NmTrace.Topod"));
    const std::string eed =
        serviceable::runSwitchSnapshot(argv[i], limit, EventTrace{&trace, "QORNTOPOD"});
    std::printf("EEDlocation=%s\n", eed.c_str());
    return eed.empty() ? 1 : 0;
}
