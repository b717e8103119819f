// The test tool's two connections to the hardware server, opened in a
// private network namespace: an unresolvable host, a port nobody listens on
// (repeatedly, without using up descriptors), and a listener.

#include "GorrTest.h"
#include "HostNs.h"
#include "Proc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Takes the port in host byte order and binds to loopback alone. On success the caller owns the
// returned descriptor and must close it; on failure it is closed here and -1 comes back.
int listenOn(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One row per connection, so that each test puts both through the same checks. `open` returns the
// method's result, `descriptor` reads the member in which that connection keeps its socket.
struct Opening {
    const char* what;
    std::function<int(GorrTest&)> open;
    std::function<int(const GorrTest&)> descriptor;
    std::string fail_text;
    std::string open_text;
};

const std::vector<Opening>& openings()
{
    static const std::vector<Opening> o = {
        {"command connection", [](GorrTest& t) { return t.openSocket(); }, [](const GorrTest& t) { return t.fd; },
         "Failed to connect to socket\n", "Socket Open.\n"},
        {"vport-list connection", [](GorrTest& t) { return t.openSocketForVportList(); },
         [](const GorrTest& t) { return t.fd_vp; }, "Failed to connect to socket for Vport list\n",
         "Socket Open for Vport list.\n"},
    };
    return o;
}

TEST(GorrConnect, UnresolvableHostGivesMinusOne)
{
    qorntest::runInNetnsResolving([] {
        for (const Opening& o : openings()) {
            SCOPED_TRACE(o.what);
            // The top-level domain "invalid" is reserved and never resolves, so the failure does
            // not depend on a name server's data.
            GorrTest t("no-such-console.invalid", 8877, 0xDEADBEEF);
            testing::internal::CaptureStdout();
            EXPECT_EQ(o.open(t), -1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "error : unable to resolve hostname\n");
            EXPECT_EQ(o.descriptor(t), -1);
        }
    });
}

TEST(GorrConnect, RefusedConnectionGivesMinusTwoAndLeavesNoDescriptor)
{
    qorntest::runInNetnsResolving([] {
        for (const Opening& o : openings()) {
            SCOPED_TRACE(o.what);
            // Counted anew for each connection, so a leak in one is not blamed on the other. One
            // descriptor lost per failure would show as 200 more.
            const int before = qorntest::countOpenFds(getpid());
            // The socket stress test opens many connections; failures must not pile up descriptors.
            for (int i = 0; i < 200; ++i) {
                GorrTest t("localhost", 8877, 0xDEADBEEF);
                testing::internal::CaptureStdout();
                const int r = o.open(t);
                const std::string printed = testing::internal::GetCapturedStdout();
                // ASSERT leaves the lambda at the first bad round instead of reporting the same
                // failure up to 200 times.
                ASSERT_EQ(r, -2);
                ASSERT_EQ(printed, o.fail_text);
                ASSERT_EQ(o.descriptor(t), -1);
            }
            EXPECT_EQ(qorntest::countOpenFds(getpid()), before);
        }
    });
}

TEST(GorrConnect, OpenConnectionIsNonBlocking)
{
    qorntest::runInNetnsResolving([] {
        // The listener must exist before the first opening, or the connection would be refused and
        // give -2.
        const int l = listenOn(8877);
        ASSERT_GE(l, 0);
        // Both openings share one object here, so that its two descriptors can be compared at the
        // end.
        GorrTest t("localhost", 8877, 0xDEADBEEF);
        for (const Opening& o : openings()) {
            SCOPED_TRACE(o.what);
            testing::internal::CaptureStdout();
            const int fd = o.open(t);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), o.open_text);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(o.descriptor(t), fd);
            EXPECT_NE(fcntl(fd, F_GETFL, 0) & O_NONBLOCK, 0);
            // Takes this round's connection off the listener's queue, so the next round's accept
            // gets its own.
            const int accepted = accept(l, nullptr, nullptr);
            EXPECT_GE(accepted, 0);
            close(accepted);
        }
        EXPECT_NE(t.fd, t.fd_vp);
        close(t.fd);
        close(t.fd_vp);
        close(l);
    });
}

} // namespace
