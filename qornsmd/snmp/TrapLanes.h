#ifndef QORNSMD_TRAP_LANES_H
#define QORNSMD_TRAP_LANES_H

// The decoding of received traps, one lane per sending switch. The decoder
// may ask the sending switch over SNMP (its model for a fan trap, its alarm
// state for a sensor trap) and then waits out the session's time-out and
// retries when the switch is silent; on the trap listener's thread that
// wait would stop the reading of every trap. So the listener only answers
// an inform, copies the trap and hands it to the lane of its sender: each
// lane's traps are decoded one after the other, in arrival order, on a
// thread of that lane, which ends once the lane is empty. A silent switch
// holds up only its own traps. A lane holds at most TRAP_LANE_LIMIT traps;
// the lanes are as many as the switches of the map that send traps.

#include "snmp/NetSnmp.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class TrapLanes {
public:
    // Traps of one switch waiting for their decoding, at most: far more
    // than a switch sends while one query of it times out (four minutes).
    static constexpr size_t TRAP_LANE_LIMIT = 1024;

    // Decodes one trap of generator_ip and queues what it gives; the pdu
    // stays the caller's.
    using Decode = void (*)(netsnmp_pdu* pdu, const std::string& generator_ip);

    enum Handed {
        TAKEN,     // queued on its lane; freed once decoded
        LANE_FULL, // not taken: the lane holds limit traps
        NO_THREAD  // not taken: the lane's thread could not be started
    };

    explicit TrapLanes(Decode decode, size_t limit = TRAP_LANE_LIMIT);
    TrapLanes(const TrapLanes&) = delete;
    TrapLanes& operator=(const TrapLanes&) = delete;

    Handed hand(netsnmp_pdu* pdu, const std::string& generator_ip);
    // Traps handed over and not decoded yet.
    size_t unfinished();
    // Waits until every trap handed over is decoded.
    void settle();

private:
    struct Lane {
        std::deque<netsnmp_pdu*> pdus;
        bool running = false;
    };
    void drain(const std::string& generator_ip);

    const Decode decode;
    const size_t limit;
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, Lane> lanes; // by sender address
    size_t handed = 0;
};

// The process's lanes, for the trap callback: made on first use and never
// destroyed, since lane threads may still decode while the process ends.
TrapLanes& trapLanes();

#endif
