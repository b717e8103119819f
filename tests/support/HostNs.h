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

// A host identity under which the local host name resolves to 127.0.0.1.
inline bool runInNetnsResolving(const std::function<void()>& body, int timeout_s = 60)
{
    return runInNetnsAs("qorntest-host", "127.0.0.1 localhost\n127.0.0.1 qorntest-host\n", body,
                        timeout_s);
}

} // namespace qorntest

#endif
