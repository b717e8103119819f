// The I/O daemon's main loop and its hub-message worker meet at the client
// tables: clients that register and close while notices are being written
// to them. Every client's first line is its answer, and nothing breaks when
// a client goes in the middle of a multicast.

#include "FakeHub.h"
#include "GuiTestClient.h"
#include "HostNs.h"
#include "HubRig.h"
#include "QorniodTestAccess.h"
#include "ScratchRoot.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using qorntest::FakeHub;
using qorntest::GuiTestClient;
using A = QorniodTestAccess;

TEST(QorniodMulticast, ClientsComeAndGoWhileNoticesAreWritten)
{
    qorntest::runInNetnsResolving(
        [] {
            FakeHub hub;
            ASSERT_TRUE(hub.start());
            qorntest::ScratchRoot root;
            Qorniod d;
            ASSERT_EQ(d.registerQorn(), NM_SUCCESS);
            ASSERT_EQ(d.listenClients(), NM_SUCCESS);
            ASSERT_EQ(A::startLoop(d), 0);

            std::atomic<bool> stop{false};
            std::thread loop([&] {
                while (!stop.load())
                    ASSERT_EQ(A::pollOnce(d), 0);
            });
            std::atomic<int> notices{0};
            std::thread worker([&] {
                int seq = 0;
                while (!stop.load()) {
                    const eNmMsgSubCommand kinds[] = {REFRESH_TOPO, REFRESH_MNG, REFRESH_EVENT};
                    EXPECT_EQ(A::multicast(d, kinds[seq % 3], seq, 0, ""), 0);
                    ++seq;
                    notices = seq;
                }
            });

            const char* const words[] = {"REGISTER_TOPOLOGY", "REGISTER_MANAGEMENT",
                                         "REGISTER_EVENT_LOG"};
            std::vector<std::thread> clients;
            std::atomic<int> answered{0};
            for (int t = 0; t < 4; ++t) {
                clients.emplace_back([&, t] {
                    for (int i = 0; i < 25; ++i) {
                        GuiTestClient c;
                        ASSERT_TRUE(c.registerAs(words[(t + i) % 3]));
                        std::string first;
                        ASSERT_TRUE(c.readLine(first, 15000));
                        EXPECT_EQ(first, "ok 1");
                        answered.fetch_add(1);
                        // Some go at once, some after a few notices, some
                        // in the middle of a line.
                        std::string more;
                        for (int k = 0; k < i % 4; ++k)
                            c.readLine(more, 1000);
                        c.close();
                    }
                });
            }
            for (auto& c : clients)
                c.join();
            EXPECT_EQ(answered.load(), 100);
            // Every closed client leaves the tables.
            EXPECT_TRUE(qorntest::waitUntil(
                [&] {
                    size_t n = 0;
                    for (const auto& kind : A::clients(d))
                        n += kind.second.size();
                    return n == 0;
                },
                15000));
            stop = true;
            worker.join();
            loop.join();
            EXPECT_GT(notices.load(), 0);
        },
        120);
}
