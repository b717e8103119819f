/*
 * Eight threads each connect with clientConnect, keep the id they were given, then write an
 * EXPLORE on the same descriptor. After the joins the main thread compares results and the frames
 * the fake hub recorded per connection, using sets to show that ids and sequence numbers are
 * distinct.
 */
#include "NmMsg.h"

#include "FakeClock.h"
#include "FakeHub.h"
#include "HostNs.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

// Daemons register from several threads of one test process at once, against
// one fake hub: every registration gets its own acknowledgement and every
// REGISTER its own sequence number, and the fake hub's records stay whole.
TEST(HubRegisterConcurrency, ParallelRegistrationsStayApart)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScopedFakeClock clock;
        qorntest::FakeHub hub;
        ASSERT_TRUE(hub.start());
        const int n = 8;
        // Sized before the threads start: thread i writes only element i, so the vectors need no
        // lock, and join makes the values visible.
        std::vector<int> rc(n, -1), fds(n, -1), ids(n, 0);
        std::vector<std::thread> ts;
        for (int i = 0; i < n; ++i) {
            ts.emplace_back([&, i] {
                NmMsg m;
                rc[i] = m.clientConnect(fds[i], QORN_SMD, i % 2 == 0, 2);
                ids[i] = m.getSourceId();
                if (fds[i] >= 0) {
                    NmMsg next;
                    next.msgExplore(ids[i], 10000 + i);
                    next.msgSent(20);
                    while (!next.writeMsg(fds[i])) {
                    }
                }
            });
        }
        for (auto& t : ts)
            t.join();
        std::set<int> seen_ids;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rc[i], NM_SUCCESS) << i;
            seen_ids.insert(ids[i]);
        }
        EXPECT_EQ(seen_ids.size(), static_cast<size_t>(n));
        EXPECT_TRUE(clock.pauses().empty());
        // An assertion, since the loop below uses each number below n as a connection index.
        ASSERT_EQ(hub.connections(), n);
        std::set<int> seqs;
        // c counts the hub's connections, not the threads, whose order of arrival is open; so
        // sequences go into a set instead of being matched to i.
        for (int c = 0; c < n; ++c) {
            ASSERT_TRUE(hub.waitReceived(static_cast<size_t>(c), 2, 5000)) << c;
            std::vector<qorntest::HubFrame> f = hub.received(static_cast<size_t>(c));
            EXPECT_EQ(f[0].sub_command, REGISTER);
            seqs.insert(f[0].sequence);
            EXPECT_EQ(f[1].sub_command, EXPLORE);
            EXPECT_EQ(f[1].destination_state, SENT);
        }
        EXPECT_EQ(seqs.size(), static_cast<size_t>(n));
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    });
}
