// The trap decoding lanes under the thread sanitizer: a sender whose
// decoding hangs (a silent switch being asked) holds up only its own lane;
// every lane decodes in arrival order; a full lane refuses the next trap.

#include "snmp/TrapLanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex m;
std::condition_variable cv;
bool gate_open = false;
std::map<std::string, std::vector<long>> decoded; // sender -> request ids, in decoding order

void decode(netsnmp_pdu* pdu, const std::string& ip)
{
    std::unique_lock<std::mutex> g(m);
    if (ip == "127.0.0.12")
        cv.wait(g, [] { return gate_open; }); // the silent switch
    decoded[ip].push_back(pdu->reqid);
    cv.notify_all();
}

netsnmp_pdu* trap(long id)
{
    netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_TRAP2);
    p->reqid = id;
    return p;
}

std::vector<long> upTo(long n)
{
    std::vector<long> v;
    for (long i = 1; i <= n; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST(TrapLanes, ASlowSenderHoldsUpOnlyItsOwnLaneAndEachLaneKeepsItsOrder)
{
    TrapLanes lanes(decode, 8);
    ASSERT_EQ(lanes.hand(trap(1), "127.0.0.12"), TrapLanes::TAKEN);
    std::vector<std::thread> senders;
    for (const char* ip : {"127.0.0.11", "127.0.0.13", "127.0.0.14"})
        senders.emplace_back([&lanes, ip] {
            for (long i = 1; i <= 200; ++i) {
                netsnmp_pdu* p = trap(i);
                while (lanes.hand(p, ip) == TrapLanes::LANE_FULL)
                    std::this_thread::yield();
            }
        });
    for (std::thread& t : senders)
        t.join();
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [] {
            return decoded["127.0.0.11"].size() == 200 && decoded["127.0.0.13"].size() == 200 &&
                   decoded["127.0.0.14"].size() == 200;
        }));
        EXPECT_TRUE(decoded["127.0.0.12"].empty());
    }
    // The slow lane fills up behind its first trap: 8 wait, the ninth is refused.
    for (long i = 2; i <= 9; ++i)
        ASSERT_EQ(lanes.hand(trap(i), "127.0.0.12"), TrapLanes::TAKEN) << i;
    netsnmp_pdu* refused = trap(10);
    EXPECT_EQ(lanes.hand(refused, "127.0.0.12"), TrapLanes::LANE_FULL);
    snmp_free_pdu(refused);
    EXPECT_EQ(lanes.unfinished(), 9u);
    {
        std::lock_guard<std::mutex> g(m);
        gate_open = true;
        cv.notify_all();
    }
    lanes.settle();
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(decoded["127.0.0.12"], upTo(9));
    for (const char* ip : {"127.0.0.11", "127.0.0.13", "127.0.0.14"})
        EXPECT_EQ(decoded[ip], upTo(200)) << ip;
}
