#ifndef SWITCH_SNAPSHOT_H
#define SWITCH_SNAPSHOT_H

// The switch log snapshot: the outside script /opt/ufra/bin/vorpex.snap
// collects a switch's log into a file named after the switch and the local
// time; the caller names that file in the event entry. The script needs the
// console address that faces the switch, chosen here from the addresses the
// console's host name resolves to.

#include "EventTrace.h"

#include <sys/time.h>

#include <cstddef>
#include <string>
#include <vector>

namespace serviceable {

// What the tests replace: the host name and its resolution. resolve_call
// fills addrs with the name's IPv4 addresses as dotted text, in the
// resolver's order, and returns 0 or a getaddrinfo error code.
struct SnapshotSeams {
    int (*gethostname_call)(char*, size_t);
    int (*resolve_call)(const char* host, std::vector<std::string>& addrs);
};
SnapshotSeams& snapshotSeams();

// getaddrinfo with AF_INET and SOCK_STREAM: one entry per address.
int resolveIpv4(const char* host, std::vector<std::string>& addrs);

// Four decimal numbers 0 to 255 joined by single points, nothing else.
bool isDottedQuad(const std::string& ip);

// The first of the console's addresses whose text up to its first point
// equals the switch address's; empty when there is none (traced).
std::string consoleAddressFor(const std::string& switch_ip, const EventTrace& t);

// ufraPath("/var/ufra/qorn/vorpex.") + ip + "." + the local time of when,
// formatted "%m_%d_%Y_%H_%M_%S".
std::string snapshotFileName(const std::string& switch_ip, const timeval& when);

// The script, before ufraPath().
constexpr const char* VORPEX_SCRIPT = "/opt/ufra/bin/vorpex.snap";

// Runs the script for the switch, at most time_limit_s seconds: the file
// name when it exited with status 0, else empty (every outcome traced).
std::string runSwitchSnapshot(const std::string& switch_ip, int time_limit_s, const EventTrace& t);

} // namespace serviceable

#endif
