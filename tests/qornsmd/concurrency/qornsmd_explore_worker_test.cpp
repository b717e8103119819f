// The explore worker on its own thread, with a switch map of two scripted
// agents, while the test thread adds EXPLORE requests as the in-queue worker
// does: BUSY replies, queue order, unknown switches, requests that arrive
// during an explore, and the switch map's holder.

#include "NmMsg.h"
#include "NmQueue.h"
#include "Netns.h"
#include "explore/ExploreWorker.h"
#include "../qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sessionrig;

const int SW_A = 10005;
const int SW_B = 10006;
// In no switch map: the rig's wake-up that stops the worker.
const int STOP_DEV = 99999;
const std::string BUSY_PAYLOAD("EXPSTATE \x04\x00\x00\x00 ", 14);
const std::string PARTIAL_PAYLOAD("EXPSTATE \x02\x00\x00\x00 ", 14);

std::string fixtureMib()
{
    return std::string(QORN_FIXTURE_DIR) + "/records/switch3.txt";
}

struct WorkerRig {
    // Short time-outs: a fault shows as a failure, not a stall.
    Rig rig{"read_community=public\nwrite_community=private\ntimeout_ms=2000\nretries=1\n"};
    qorntest::ScriptAgent agent_a{QORN_BINARY_DIR, fixtureMib(), "127.0.0.11", rig.agentLog("a")};
    qorntest::ScriptAgent agent_b{QORN_BINARY_DIR, fixtureMib(), "127.0.0.12", rig.agentLog("b")};
    std::map<int, DevMap> sw_ip_map{{SW_A, DevMap(SW_A, "127.0.0.11", DevMap::SEQ_EMPTY)},
                                    {SW_B, DevMap(SW_B, "127.0.0.12", DevMap::SEQ_EMPTY)},
                                    {10007, DevMap(10007, "256.1.1.1", DevMap::SEQ_EMPTY)}};
    pthread_mutex_t sw_ip_map_mutex = PTHREAD_MUTEX_INITIALIZER;
    NmQueue explore_req_queue;
    NmQueue out_nm_queue;
    ExploreWorker worker{sw_ip_map, sw_ip_map_mutex, explore_req_queue, out_nm_queue, rig.trace, "QORNSMD",
                         "EXPLORE"};
    std::atomic<bool> stopping{false};
    std::thread thread;

    WorkerRig()
    {
        explore_req_queue.nameQueue("explore_req_queue");
        explore_req_queue.signalQueue();
        out_nm_queue.nameQueue("out_nm_queue");
    }
    ~WorkerRig() { stop(); }

    void start()
    {
        thread = std::thread([this] {
            while (!stopping && worker.runCycle()) {
            }
        });
    }
    // A request for a switch the map does not hold wakes the worker, which
    // drops it and sees the flag. A worker still busy with its last cycle
    // when the flag is set sees it at that cycle's end and stops without
    // reading the wake-up: that is then taken back, so that the queue holds
    // only the test's own requests once the thread is gone.
    void stop()
    {
        if (!thread.joinable())
            return;
        stopping = true;
        NmMsg wake = request(STOP_DEV, 0, 1);
        EXPECT_EQ(explore_req_queue.addQueue(wake, rig.trace, "IN_NM"), 0);
        thread.join();
        EXPECT_EQ(explore_req_queue.rmQueue(wake, rig.trace, "TEST"), 0);
    }

    NmMsg request(int dev_id, int seq, int src_id)
    {
        NmMsg req("IN_NM", &rig.trace);
        req.msgExplore(src_id, dev_id);
        req.setSequence(seq);
        // As read from the hub: sent, nothing left to write.
        req.setDestinationState(SENT);
        return req;
    }
    void add(int dev_id, int seq, int src_id)
    {
        NmMsg req = request(dev_id, seq, src_id);
        ASSERT_EQ(explore_req_queue.addQueue(req, rig.trace, "IN_NM"), 0);
    }

    // Bounded wait for n replies on the out-queue.
    bool waitReplies(int n, int timeout_ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out_nm_queue.sizeQueue(rig.trace, "TEST") < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool waitTrace(const std::string& text, int timeout_ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!contains(rig.traceText(), text)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<NmMsg> replies()
    {
        std::vector<NmMsg> out;
        NmMsg m;
        for (int i = 0; out_nm_queue.getQueue(m, i, rig.trace, "TEST") == 0; ++i)
            out.push_back(m);
        return out;
    }
    // The reply is queued before its switch is freed: a bounded wait for
    // the switch to be free.
    bool waitFreed(int dev_id, int timeout_ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (holder(dev_id) != DevMap::SEQ_EMPTY) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The request leaves its queue after its reply is queued: a bounded
    // wait for the queue to empty.
    bool waitRequestsGone(int timeout_ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (explore_req_queue.sizeQueue(rig.trace, "TEST") != 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    int holder(int dev_id)
    {
        pthread_mutex_lock(&sw_ip_map_mutex);
        const int seq = sw_ip_map.at(dev_id).getNmSequence();
        pthread_mutex_unlock(&sw_ip_map_mutex);
        return seq;
    }
    // The payload an explore of the agent at ip gives, made on this thread.
    std::string reference(const std::string& ip)
    {
        Session s(rig.trace, "REF");
        s.setDevIp(ip);
        EXPECT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
        EXPECT_EQ(s.exploreParse(), 0);
        return worker.buildExploreReply(s);
    }
};

void expectReply(const NmMsg& m, int dev_id, int seq, int src_id, const std::string& payload)
{
    EXPECT_EQ(m.getCommand(), DEV_REPLY);
    EXPECT_EQ(m.getSubCommand(), EXPLORE);
    EXPECT_EQ(m.getDestinationState(), REPLY);
    EXPECT_EQ(m.getDestinationDeviceId(), dev_id);
    EXPECT_EQ(m.getSequence(), seq);
    EXPECT_EQ(m.getSourceId(), src_id);
    EXPECT_EQ(m.getPayload(), payload);
    unsigned char header[NmMsg::HEADER_BYTES];
    m.encodeHeader(header);
    const uint32_t count = header[24] | header[25] << 8 | header[26] << 16 | static_cast<uint32_t>(header[27]) << 24;
    EXPECT_EQ(count, payload.size());
}

TEST(ExploreWorker, RepeatedSwitchesAreBusyBeforeTheExplore)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        WorkerRig w;
        ASSERT_TRUE(w.agent_a.ok() && w.agent_b.ok());
        const std::string payload_a = w.reference("127.0.0.11");
        ASSERT_GT(payload_a.size(), 14u);
        w.add(SW_A, 1, 7);
        w.add(SW_A, 2, 7);
        w.add(SW_B, 3, 8);
        w.add(SW_A, 4, 9);
        w.start();
        ASSERT_TRUE(w.waitReplies(4));
        const std::vector<NmMsg> r = w.replies();
        ASSERT_EQ(r.size(), 4u);
        expectReply(r[0], SW_A, 2, 7, BUSY_PAYLOAD);
        expectReply(r[1], SW_A, 4, 9, BUSY_PAYLOAD);
        expectReply(r[2], SW_A, 1, 7, payload_a);
        expectReply(r[3], SW_B, 3, 8, w.reference("127.0.0.12"));
        EXPECT_TRUE(w.waitFreed(SW_A));
        EXPECT_TRUE(w.waitFreed(SW_B));
        EXPECT_EQ(count(w.rig.traceText(),
                        "Explore to device=10005 already in process. Return this request with BUSY."),
                  2);
        w.stop();
        EXPECT_EQ(w.explore_req_queue.sizeQueue(w.rig.trace, "TEST"), 0);
    }));
}

TEST(ExploreWorker, UnknownSwitchesAreDroppedAndUnopenedSessionsPartial)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        WorkerRig w;
        ASSERT_TRUE(w.agent_a.ok());
        w.add(10042, 5, 7);
        w.add(10007, 6, 7); // in the map, with no address to open
        w.add(SW_A, 7, 7);
        w.start();
        ASSERT_TRUE(w.waitReplies(2));
        w.stop();
        const std::vector<NmMsg> r = w.replies();
        ASSERT_EQ(r.size(), 2u);
        expectReply(r[0], 10007, 6, 7, PARTIAL_PAYLOAD);
        EXPECT_EQ(r[1].getSequence(), 7);
        const std::string trace = w.rig.traceText();
        EXPECT_TRUE(contains(trace, "Explore to device=10042 not in switch map. Request dropped."));
        EXPECT_TRUE(contains(trace, "Errr openSession, ip-addr=256.1.1.1, rc=-1."));
        EXPECT_TRUE(w.waitFreed(10007));
    }));
}

TEST(ExploreWorker, ARequestDuringAnExploreIsServedNextCycle)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        WorkerRig w;
        ASSERT_TRUE(w.agent_a.ok());
        w.add(SW_A, 21, 7);
        w.start();
        ASSERT_TRUE(w.waitTrace("copied device"));
        // The scan of this cycle is over: the same switch again is no repeat.
        w.add(SW_A, 22, 7);
        ASSERT_TRUE(w.waitReplies(2));
        const std::vector<NmMsg> r = w.replies();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].getSequence(), 21);
        EXPECT_EQ(r[1].getSequence(), 22);
        EXPECT_EQ(r[0].getPayload(), r[1].getPayload());
        EXPECT_NE(r[1].getPayload(), BUSY_PAYLOAD);
    }));
}

TEST(ExploreWorker, ManyRequestsBackToBack)
{
    EXPECT_TRUE(qorntest::runInNetns([] {
        WorkerRig w;
        ASSERT_TRUE(w.agent_a.ok() && w.agent_b.ok());
        const std::map<int, std::string> full{{SW_A, w.reference("127.0.0.11")},
                                              {SW_B, w.reference("127.0.0.12")}};
        w.start();
        int seq = 100;
        for (int batch = 0; batch < 10; ++batch) {
            for (int i = 0; i < 10; ++i)
                w.add(i % 2 ? SW_B : SW_A, seq++, 7);
            ASSERT_TRUE(w.waitReplies((batch + 1) * 10));
            EXPECT_TRUE(w.waitFreed(SW_A));
            EXPECT_TRUE(w.waitFreed(SW_B));
        }
        EXPECT_TRUE(w.waitRequestsGone());
        w.stop();
        // However the adds met the scans, every request got one reply, BUSY
        // or its switch's explore, and a switch's explores follow its queue.
        const std::vector<NmMsg> r = w.replies();
        EXPECT_EQ(r.size(), 100u);
        std::map<int, int> replies_of;
        std::map<int, int> last_explored{{SW_A, 0}, {SW_B, 0}};
        for (const NmMsg& m : r) {
            const int s = m.getSequence();
            const int dev_id = m.getDestinationDeviceId();
            ++replies_of[s];
            ASSERT_TRUE(s >= 100 && s < 200) << s;
            ASSERT_EQ(dev_id, s % 2 ? SW_B : SW_A) << s;
            if (m.getPayload() == BUSY_PAYLOAD)
                continue;
            EXPECT_EQ(m.getPayload(), full.at(dev_id)) << s;
            EXPECT_GT(s, last_explored[dev_id]) << s;
            last_explored[dev_id] = s;
        }
        EXPECT_EQ(replies_of.size(), 100u);
        for (const auto& [s, n] : replies_of)
            EXPECT_EQ(n, 1) << s;
        EXPECT_EQ(w.explore_req_queue.sizeQueue(w.rig.trace, "TEST"), 0);
    }));
}

} // namespace
