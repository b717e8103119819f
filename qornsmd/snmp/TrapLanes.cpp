/*
 * Queues each sender's traps in a lane of its own and decodes them on a detached thread per busy
 * lane. Handing over a pdu starts a thread if the lane has none; drain then takes pdus from the
 * front, decodes and frees them, and erases the lane once it is empty. One mutex guards the lanes
 * and the count of unfinished traps, which settle waits on.
 */
#include "snmp/TrapLanes.h"

#include <system_error>
#include <thread>

TrapLanes::TrapLanes(Decode d, size_t lane_limit) : decode(d), limit(lane_limit) {}

TrapLanes::Handed TrapLanes::hand(netsnmp_pdu* pdu, const std::string& generator_ip)
{
    std::lock_guard<std::mutex> g(m);
    Lane& lane = lanes[generator_ip];
    if (lane.pdus.size() >= limit)
        return LANE_FULL;
    lane.pdus.push_back(pdu);
    ++handed;
    if (lane.running)
        return TAKEN;
    try {
        std::thread(&TrapLanes::drain, this, generator_ip).detach();
    } catch (const std::system_error&) {
        lane.pdus.pop_back();
        --handed;
        if (lane.pdus.empty())
            lanes.erase(generator_ip);
        return NO_THREAD;
    }
    // Set while m is still held: drain begins by taking m, so the new thread cannot touch the lane
    // earlier.
    lane.running = true;
    return TAKEN;
}

size_t TrapLanes::unfinished()
{
    std::lock_guard<std::mutex> g(m);
    return handed;
}

void TrapLanes::settle()
{
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return handed == 0; });
}

void TrapLanes::drain(const std::string& generator_ip)
{
    std::unique_lock<std::mutex> g(m);
    for (;;) {
        auto it = lanes.find(generator_ip);
        if (it == lanes.end())
            return;
        if (it->second.pdus.empty()) {
            lanes.erase(it);
            return;
        }
        netsnmp_pdu* pdu = it->second.pdus.front();
        it->second.pdus.pop_front();
        // Decoding runs unlocked so that new traps can be queued meanwhile; the lane is looked up
        // afresh afterwards.
        g.unlock();
        decode(pdu, generator_ip);
        snmp_free_pdu(pdu);
        g.lock();
        --handed;
        cv.notify_all();
    }
}
