// The hub's poll array, its write interest, the hardware-server queries and
// closing the hardware-server link, on a hub object in the test's process.

#include "HubRig.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HubHarness;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

// Traced lines of hub between two marks.
struct TraceWindow {
    HubHarness& h;
    size_t mark;
    explicit TraceWindow(HubHarness& hh) : h(hh), mark(hh.traceMark()) {}
    std::string text() { return h.traceSince(mark); }
};

} // namespace

TEST(QorndPollArray, MaxFdFollowsAddsAndRemoves)
{
    ScratchRoot root;
    HubHarness h;
    Qornd& q = h.q();
    struct Step {
        char op;
        int fd;
        int max_after;
    };
    // Removing the highest entry scans down for the next used one; removing
    // the only entry leaves max_fd where it was.
    const std::vector<Step> steps = {
        {'+', 3, 3}, {'+', 7, 7}, {'+', 5, 7}, {'-', 7, 5}, {'-', 3, 5}, {'-', 5, 5},
        {'+', 9, 9}, {'+', 2, 9}, {'-', 9, 2}, {'+', 511, 511}, {'-', 2, 511},
    };
    for (const auto& s : steps) {
        if (s.op == '+')
            q.addPollFdToList(s.fd);
        else
            q.removePollFdFromList(s.fd);
        EXPECT_EQ(A::maxFd(q), s.max_after) << s.op << s.fd;
    }
    EXPECT_EQ(A::pollEntry(q, 511).fd, 511);
    EXPECT_EQ(A::pollEntry(q, 511).events, 0x3B);
    EXPECT_EQ(A::pollEntry(q, 5).fd, -1);
    EXPECT_EQ(A::pollEntry(q, 5).events, 0);
}

TEST(QorndPollArray, WriteInterestAndOutOfRangeDescriptors)
{
    ScratchRoot root;
    HubHarness h;
    Qornd& q = h.q();
    q.addPollFdToList(6);

    struct Case {
        const char* what;
        std::function<void()> act;
        const char* line; // the line expected exactly n times
        size_t n;
        short events_after;
    };
    const std::vector<Case> cases = {
        {"set", [&] { q.setPollFdWrite(6); }, "POLLOUT added to fd=6, events=0x3F.", 1, 0x3F},
        {"set again", [&] { q.setPollFdWrite(6); }, "POLLOUT added", 0, 0x3F},
        {"clear", [&] { q.clearPollFdWrite(6); }, "POLLOUT removed from fd=6, events=0x3B.", 1, 0x3B},
        {"clear again", [&] { q.clearPollFdWrite(6); }, "POLLOUT removed", 0, 0x3B},
        {"set unknown fd", [&] { q.setPollFdWrite(8); }, "ERROR: fd=8 is not in the poll list.", 1,
         0x3B},
    };
    for (const auto& c : cases) {
        TraceWindow w(h);
        c.act();
        EXPECT_EQ(countOccurrences(w.text(), c.line), c.n) << c.what << "\n" << w.text();
        EXPECT_EQ(A::pollEntry(q, 6).events, c.events_after) << c.what;
    }

    // Outside 0..511 each operation traces the fatal line and changes nothing.
    const int max_before = A::maxFd(q);
    for (int fd : {600, 512, -1}) {
        TraceWindow w(h);
        q.addPollFdToList(fd);
        q.removePollFdFromList(fd);
        q.setPollFdWrite(fd);
        q.clearPollFdWrite(fd);
        EXPECT_EQ(countOccurrences(w.text(), "FATAL ERROR: fd=" + std::to_string(fd) +
                                                 " > POLL_ARRAY_SIZE=512"),
                  4u)
            << w.text();
        EXPECT_EQ(A::maxFd(q), max_before);
    }
}

TEST(QorndPollArray, HardwareServerQueriesAndClosingTheLink)
{
    ScratchRoot root;
    HubHarness h;
    Qornd& q = h.q();

    // No link: nothing is queued and the answer is success.
    {
        TraceWindow w(h);
        EXPECT_EQ(q.poldQueryHwDevices(), 0);
        EXPECT_EQ(q.poldQueryKelms(), 0);
        EXPECT_EQ(A::poldQueue(q, A::poldOut(q)).size(), 0u);
        EXPECT_EQ(countOccurrences(w.text(), "ERROR: The socket to POLD is not open. pold_fd=-1"),
                  2u);
    }

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    A::poldFd(q) = sv[0];
    q.addPollFdToList(sv[0]);

    EXPECT_EQ(q.poldQueryHwDevices(), 0);
    EXPECT_EQ(q.poldQueryKelms(), 0);
    const std::vector<PoldMsg> out = A::poldQueue(q, A::poldOut(q));
    ASSERT_EQ(out.size(), 4u);
    const unsigned char minors[] = {0x20, 0x35, 0x3B, 0x26};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].getMajor(), 0x10) << i;
        EXPECT_EQ(out[i].getMinor(), minors[i]) << i;
        EXPECT_EQ(out[i].getVport(), 0u) << i;
        EXPECT_EQ(out[i].getCorrelatorDevId(), 0) << i;
        EXPECT_EQ(out[i].getMsgState(), PoldMsg::MSG_STATE_FULL) << i;
    }
    // Queueing asks poll for writability of the link.
    EXPECT_TRUE(A::pollEntry(q, sv[0]).events & POLLOUT);

    // A request waiting for its answer, to show the sent queue survives too.
    PoldMsg waiting;
    waiting.msgQueryIbSws();
    A::poldSent(q).addQueue(waiting, q.nm_trace, "");
    A::state(q) = Qornd::QORND_STATE_POLD_STEADY;

    q.closePold();
    EXPECT_EQ(A::poldFd(q), -1);
    EXPECT_EQ(A::state(q), Qornd::QORND_STATE_POLD_REGISTER);
    EXPECT_EQ(A::poldQueue(q, A::poldOut(q)).size(), 4u);
    EXPECT_EQ(A::poldQueue(q, A::poldSent(q)).size(), 1u);
    // The descriptor was really closed: the peer sees the end of the stream.
    char c;
    EXPECT_EQ(read(sv[1], &c, 1), 0);
    close(sv[1]);
    // closePold leaves the poll entry to its callers.
    EXPECT_EQ(A::pollEntry(q, sv[0]).fd, sv[0]);
}
