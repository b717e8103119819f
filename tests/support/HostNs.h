#ifndef QORN_TEST_HOST_NS_H
#define QORN_TEST_HOST_NS_H

#include <functional>
#include <string>

namespace qorntest {

// In the current process: new UTS and mount namespaces, host name set to
// host_name and /etc/hosts replaced (by a bind mount of a scratch file) with
// hosts_content. Returns false (errno set) when any step is refused.
bool enterHostIdentity(const std::string& host_name, const std::string& hosts_content);

// runInNetns with its own host identity: the body runs in a fresh network
// namespace whose host name is host_name and whose /etc/hosts holds
// hosts_content, so name lookups of the local host are the test's to decide.
bool runInNetnsAs(const std::string& host_name, const std::string& hosts_content,
                  const std::function<void()>& body, int timeout_s = 60);

// In a mount namespace of the caller's own: host-name lookups go to
// /etc/hosts only (a bind mount over /etc/nsswitch.conf of a file written in
// scratch_dir), so nothing is asked of a name server and a name missing from
// /etc/hosts fails at once. Returns false (errno set) when refused.
bool filesOnlyHostLookups(const std::string& scratch_dir);

// A host identity under which the local host name resolves to 127.0.0.1.
inline bool runInNetnsResolving(const std::function<void()>& body, int timeout_s = 60)
{
    return runInNetnsAs("qorntest-host", "127.0.0.1 localhost\n127.0.0.1 qorntest-host\n", body,
                        timeout_s);
}

class ScratchRoot;

// The console a command-line tool runs on in a test: runInNetnsResolving with
// a scratch root, and host-name lookups from /etc/hosts alone, so nothing is
// asked of a name server.
void inConsole(const std::function<void(ScratchRoot&)>& body, int timeout_s = 60);

} // namespace qorntest

#endif
