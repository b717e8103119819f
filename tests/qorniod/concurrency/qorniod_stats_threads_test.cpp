// The I/O daemon's statistics with every party at once: statistics clients
// that register and close through the loop, which now and then renews every
// request as after a new hub registration; the hub-message worker taking
// device-id, counter, failure and out-of-reach answers; and polling passes
// through the gate. The lock order is the gate, then io_clients_mutex, then
// a queue's own lock; ThreadSanitizer reports any inversion and any race.
//
// A daemon object in the test's process registered with the fake hub; the
// hub-message worker is the daemon's own thread, the passes run on a thread
// of the test (the worker's body without its pause), under a fake clock that
// each pass moves on by a period, so stale requests are given up as well.

#include "FakeClock.h"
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
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using qorntest::FakeHub;
using qorntest::GuiTestClient;
using A = QorniodTestAccess;

namespace {

const std::vector<std::string> LOCATIONS = {
    "U1234.AB1.0000001-P1-C3-T1", "U1234.AB1.0000001-P1-C3-T2", "U1234.AB1.0000001-P1-C3-T3",
    "U1234.AB1.0000001-P1-C5-T1"};

// Statistics lines are the word, a text, a blank and a number.
bool wellFormed(const std::string& line)
{
    const size_t last = line.rfind(' ');
    return line.compare(0, 16, "READ_STATISTICS ") == 0 && last > 16 && last + 1 < line.size() &&
           line.find_first_not_of("0123456789", last + 1) == std::string::npos;
}

std::string le32(int32_t v) { return qorntest::le32(v); }

// An answer as the hub link queues it.
void deliver(Qorniod& d, eNmMsgCommand cmd, const NmMsg& request, eNmMsgDestinationState state,
             const std::string& payload)
{
    const qorntest::HubFrame f =
        qorntest::HubFrame::make(cmd, request.getSubCommand(), request.getSequence(),
                                 request.getSourceId(), request.getDestination(), state, payload);
    NmMsg m;
    m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
    m.addPayload(payload);
    A::inQueue(d).addQueue(m, d.nm_trace, "TEST");
}

} // namespace

TEST(QorniodStatsThreads, RegistrationsClosesAnswersAndPassesTogether)
{
    qorntest::runInNetnsResolving(
        [] {
            FakeHub hub;
            ASSERT_TRUE(hub.start());
            qorntest::ScratchRoot root;
            qorntest::ScopedFakeClock clock;
            Qorniod d;
            ASSERT_EQ(d.registerQorn(), NM_SUCCESS);
            ASSERT_EQ(d.listenClients(), NM_SUCCESS);
            ASSERT_EQ(A::startLoop(d), 0);
            ASSERT_EQ(A::closeGateAsInit(d), 0);
            A::inQueue(d).signalQueue();
            ASSERT_EQ(A::startWorker(d, c_process_qornd_thr), 0);
            const int me = A::mySourceId(d);

            std::atomic<bool> stop{false};      // the loop
            std::atomic<bool> stop_work{false}; // the passes and the answers
            std::thread loop([&] {
                for (int turn = 1; !stop.load(); ++turn) {
                    ASSERT_EQ(A::pollOnce(d), 0);
                    if (turn % 400 == 0)
                        A::reRegistered(d, me);
                }
            });
            std::atomic<int> passes{0};
            std::thread passer([&] {
                while (!stop_work.load()) {
                    A::timedPass(d);
                    clock.advance(std::chrono::seconds(Qorniod::STATS_PERIOD_S));
                    passes.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
            // Answers each awaited request once: the last location's device
            // is never found, every third counter request finds its switch
            // out of reach.
            std::thread answerer([&] {
                std::set<int> answered;
                int n = 0;
                while (!stop_work.load()) {
                    for (const NmMsg& req : A::entries(d, A::sentQueue(d))) {
                        if (!answered.insert(req.getSequence()).second)
                            continue;
                        const std::string p = req.getPayload();
                        const std::string loc = p.substr(0, p.find('\0'));
                        if (req.getSubCommand() == GET_DEVICE_ID) {
                            const bool found = loc != LOCATIONS.back();
                            deliver(d, NM_REPLY, req, REPLIED,
                                    le32(found ? 0 : NO_SUCH_DEVICE_IN_TOPODB) +
                                        le32(found ? 10005 : -1) + loc + '\0' + "3" + '\0' +
                                        "0x0200BB000000000B" + '\0' + "0xFE80000000000001" + '\0');
                        } else if (++n % 3 == 0) {
                            deliver(d, COM_REPLY, req, DEV_TIMED_OUT, p);
                        } else {
                            deliver(d, DEV_REPLY, req, REPLIED,
                                    le32(0) + le32(10005) + "SEC 0x00000001 loc=" + loc);
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });

            std::atomic<int> answered_ok{0}, lines{0}, malformed{0};
            std::vector<std::thread> clients;
            for (int t = 0; t < 4; ++t) {
                clients.emplace_back([&, t] {
                    for (int i = 0; i < 12; ++i) {
                        GuiTestClient c;
                        const std::string& loc = LOCATIONS[static_cast<size_t>(t + i) % 4];
                        ASSERT_TRUE(c.registerAs("REGISTER_STATISTICS " + loc));
                        std::string l;
                        ASSERT_TRUE(c.readLine(l, 15000));
                        EXPECT_EQ(l, "ok 1");
                        answered_ok.fetch_add(1);
                        // Some go at once, others after a few lines.
                        for (int k = 0; k < i % 3 && c.readLine(l, 300); ++k) {
                            lines.fetch_add(1);
                            if (!wellFormed(l))
                                malformed.fetch_add(1);
                        }
                        c.close();
                    }
                });
            }
            for (auto& c : clients)
                c.join();
            EXPECT_EQ(answered_ok.load(), 48);
            EXPECT_EQ(malformed.load(), 0);

            // Every closed client leaves the tables, and the gate is shut.
            EXPECT_TRUE(qorntest::waitUntil(
                [&] {
                    const auto all = A::clients(d);
                    const auto s = all.find(IoClient::TYPE_STATISTICS);
                    return (s == all.end() || s->second.empty()) && A::statisticalDevs(d).empty();
                },
                10000));
            // A pass may be waiting at the shut gate: one more client opens
            // it, so that the pass ends and the passes stop.
            stop_work = true;
            {
                GuiTestClient last;
                std::string l;
                ASSERT_TRUE(last.registerAs("REGISTER_STATISTICS " + LOCATIONS[0]));
                ASSERT_TRUE(last.readLine(l, 15000));
                passer.join();
                answerer.join();
                last.close();
            }
            EXPECT_TRUE(qorntest::waitUntil([&] { return A::statisticalDevs(d).empty(); }, 10000));
            stop = true;
            loop.join();
            EXPECT_TRUE(A::gate(d).isClosed());
            EXPECT_TRUE(A::mainHoldsGate(d));
            EXPECT_GT(passes.load(), 0);
            // Lines were written, and most requests were answered.
            EXPECT_GT(lines.load(), 0);
        },
        120);
}
