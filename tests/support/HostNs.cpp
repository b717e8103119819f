/*
 * Gives the calling process its own host name, /etc/hosts and lookup order through bind mounts in
 * new UTS and mount namespaces. enterHostIdentity has to run first, because filesOnlyHostLookups
 * mounts into whichever mount namespace is current. inConsole keeps that order by mounting inside
 * the body, which runs only once the identity is set.
 */
#include "HostNs.h"

#include "Netns.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorntest {

bool enterHostIdentity(const std::string& host_name, const std::string& hosts_content)
{
    if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0)
        return false;
    // Keep the bind mount below from reaching the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (sethostname(host_name.data(), host_name.size()) != 0)
        return false;
    char path[] = "/tmp/qorntest-hosts-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < hosts_content.size()) {
        ssize_t r = write(fd, hosts_content.data() + done, hosts_content.size() - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // close and unlink may overwrite errno, which the caller prints as the reason.
            int saved = errno;
            close(fd);
            unlink(path);
            errno = saved;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    close(fd);
    bool ok = mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    int saved = errno;
    // The mount keeps the file alive; its name is not needed any more.
    unlink(path);
    errno = saved;
    return ok;
}

bool filesOnlyHostLookups(const std::string& scratch_dir)
{
    const std::string path = scratch_dir + "/nsswitch.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool written = std::fputs("hosts: files\n", f) >= 0;
    // The text is buffered, so a failed write may show only at fclose; both results must be good
    // before the file is mounted.
    if (std::fclose(f) != 0 || !written)
        return false;
    return mount(path.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
}

bool runInNetnsAs(const std::string& host_name, const std::string& hosts_content,
                  const std::function<void()>& body, int timeout_s)
{
    return runInNetns(
        [&] {
            if (!enterHostIdentity(host_name, hosts_content)) {
                // Returning here keeps the body from running under the real host's identity.
                ADD_FAILURE() << "cannot set up host name and /etc/hosts: "
                              << std::strerror(errno);
                return;
            }
            body();
        },
        timeout_s);
}

void inConsole(const std::function<void(ScratchRoot&)>& body, int timeout_s)
{
    runInNetnsResolving(
        [&] {
            ScratchRoot root;
            // A failed ASSERT returns from this lambda, so the body never runs with lookups that
            // could reach a name server.
            ASSERT_TRUE(filesOnlyHostLookups(root.path())) << std::strerror(errno);
            body(root);
        },
        timeout_s);
}

} // namespace qorntest
