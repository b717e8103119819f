/*
 * Runs the snapshot script for one switch and gives back the name of the file the script was told
 * to write, or an empty string. runSwitchSnapshot first checks the address text, then picks a
 * console address with the same first part, and a failure at either step ends the run before the
 * script is started. Only then is the time-stamped file name built and passed on. The host name
 * and resolver calls go through one shared pair of function pointers, so a replacement must be set
 * before the lookup.
 */
#include "SwitchSnapshot.h"

#include "Clock.h"
#include "ScriptRun.h"
#include "UfraPath.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace serviceable {

namespace {

// The host name buffer, as the console has always read it: a longer name
// is a failure.
constexpr size_t HOST_NAME_BUFFER = 50;

std::string firstPart(const std::string& ip) { return ip.substr(0, ip.find('.')); }

} // namespace

SnapshotSeams& snapshotSeams()
{
    // Built on the first call and handed out by reference: an assignment through it stays in force
    // for later consoleAddressFor calls.
    static SnapshotSeams seams{::gethostname, resolveIpv4};
    return seams;
}

int resolveIpv4(const char* host, std::vector<std::string>& addrs)
{
    addrs.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0)
        return rc;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr)
            addrs.push_back(text);
    }
    freeaddrinfo(list);
    return 0;
}

bool isDottedQuad(const std::string& ip)
{
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= ip.size() || ip[i] != '.')
                return false;
            ++i;
        }
        size_t digits = 0;
        int value = 0;
        // Up to four digits are taken so that "1234" fails the length test below, while value
        // stays at 9999 or less and cannot overflow.
        while (i < ip.size() && ip[i] >= '0' && ip[i] <= '9' && digits < 4) {
            value = value * 10 + (ip[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
    }
    return i == ip.size();
}

std::string consoleAddressFor(const std::string& switch_ip, const EventTrace& t)
{
    SnapshotSeams& seams = snapshotSeams();
    char host[HOST_NAME_BUFFER] = {};
    errno = 0;
    if (seams.gethostname_call(host, sizeof host) != 0) {
        // Saved at once, because later calls may change errno before it is traced.
        const int e = errno;
        host[sizeof host - 1] = '\0';
        EVENT_TRACE(t, "gethostname on %s failed with err_no=%d ", host, e);
        return std::string();
    }
    // A name that was cut to fit may come back without its terminating zero.
    host[sizeof host - 1] = '\0';
    std::vector<std::string> addrs;
    const int rc = seams.resolve_call(host, addrs);
    if (rc != 0) {
        EVENT_TRACE(t, "could not resolve host name %s: %s", host, gai_strerror(rc));
        return std::string();
    }
    const std::string switch_part = firstPart(switch_ip);
    for (const std::string& a : addrs) {
        EVENT_TRACE(t, "got KELM IP address %s in h_addr_list", a.c_str());
        const size_t dot = a.find('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        if (a.compare(0, dot, switch_part) == 0 && switch_part.size() == dot) {
            EVENT_TRACE(t, "found KELM IP address %s that is in same subnet with SwitchIP address %s",
                        a.c_str(), switch_ip.c_str());
            return a;
        }
    }
    return std::string();
}

std::string snapshotFileName(const std::string& switch_ip, const timeval& when)
{
    // Microseconds are dropped, so two calls for one switch within the same second give the same
    // name.
    const time_t secs = when.tv_sec;
    struct tm local {};
    localtime_r(&secs, &local);
    char stamp[64] = {};
    strftime(stamp, sizeof stamp, "%m_%d_%Y_%H_%M_%S", &local);
    return ufraPath("/var/ufra/qorn/vorpex.") + switch_ip + "." + stamp;
}

std::string runSwitchSnapshot(const std::string& switch_ip, int time_limit_s, const EventTrace& t)
{
    // Checked first because this text becomes part of both the file name and the script's
    // arguments.
    if (!isDottedQuad(switch_ip)) {
        EVENT_TRACE(t, "switch IP address \"%s\" is not a dotted IPv4 address. Cannot run vorpex.snap",
                    switch_ip.c_str());
        return std::string();
    }
    const std::string kelm_ip = consoleAddressFor(switch_ip, t);
    if (kelm_ip.empty()) {
        EVENT_TRACE(t,
                    "could not find an KELM IP address that is on the same subnet with SwitchIP "
                    "address %s. Cannot run vorpex.snap",
                    switch_ip.c_str());
        return std::string();
    }
    const std::string out_file = snapshotFileName(switch_ip, ufra::timeOfDay());
    EVENT_TRACE(t, "Running /var/ufra/qorn/vorpex.snap with out_filename=%s", out_file.c_str());
    const std::vector<std::string> argv{ufraPath(VORPEX_SCRIPT), "--kelm_ip", kelm_ip,
                                        "--switch_ip", switch_ip, "--out_file_name", out_file};
    // The joined line serves the traces only; the script is run from the separate argv strings.
    std::string cmd;
    for (const std::string& a : argv)
        cmd += (cmd.empty() ? "" : " ") + a;
    EVENT_TRACE(t, "Running vorpex.snap command: %s ", cmd.c_str());

    const ScriptRunResult r = runScript(argv, time_limit_s);
    switch (r.kind) {
    case ScriptRunResult::EXITED:
        if (r.code == 0) {
            EVENT_TRACE(t, "vorpex.snap completed successfully with rc=%d, set EEDlocation=%s",
                        r.code, out_file.c_str());
            return out_file;
        }
        EVENT_TRACE(t, "vorpex.snap cmd=%s failed with rc=%d", cmd.c_str(), r.code);
        break;
    case ScriptRunResult::SIGNALLED:
        // Shell convention for a death by signal: signal 9 is traced as rc=137.
        EVENT_TRACE(t, "vorpex.snap cmd=%s failed with rc=%d", cmd.c_str(), 128 + r.code);
        EVENT_TRACE(t, "vorpex.snap was ended by signal %d", r.code);
        break;
    case ScriptRunResult::NOT_STARTED:
        // 127 is the status a shell gives for a command it cannot find.
        EVENT_TRACE(t, "vorpex.snap cmd=%s failed with rc=%d", cmd.c_str(), 127);
        EVENT_TRACE(t, "vorpex.snap could not be started: err_no=%d %s", r.err, std::strerror(r.err));
        break;
    case ScriptRunResult::TIMED_OUT:
        EVENT_TRACE(t, "vorpex.snap cmd=%s timed out after %d s. stopped", cmd.c_str(), time_limit_s);
        if (!r.group_gone)
            EVENT_TRACE(t, "ERROR: processes of vorpex.snap's group %d are still there after SIGKILL",
                        static_cast<int>(r.group));
        break;
    case ScriptRunResult::FAILED:
        EVENT_TRACE(t, "ERROR: vorpex.snap cmd=%s could not be run: err_no=%d %s", cmd.c_str(), r.err,
                    std::strerror(r.err));
        break;
    }
    // Every outcome but exit status 0 ends here, even if the script has already written part of
    // its file.
    return std::string();
}

} // namespace serviceable
