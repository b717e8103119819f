#ifndef QORNSMD_SW_QUEUE_H
#define QORNSMD_SW_QUEUE_H

// The switch event queue: decoded switch traps, handed from the trap
// callback (on the trap listener's thread) to the switch event worker.
// It follows the conventions of NmQueue: copies held by value under one
// mutex, result 1 when the lock cannot be taken and -1 when it cannot be
// released, and a wake-up handshake for a single waiting worker. Entries are
// matched by message type and source address alone.

#include "QueueLock.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <string>

class NmTrace;
class Scribo;

// One decoded switch trap.
class SwMsg {
public:
    enum SwMsgType { TYPE_UNDEFINED = 0, TRAP = 1, QUERY = 2, REPLY = 3, OTHER = 4 };

    SwMsg();
    // payload_bytes is stored as passed: the producer passes the payload's length.
    SwMsg(SwMsgType type, std::string source_ip, std::string trap_oid, int event_type,
          int event_subtype, std::string dev_sensor_temp, int payload_bytes, std::string payload);
    SwMsg(const SwMsg&) = default;
    SwMsg& operator=(const SwMsg&) = default;

    void copy(const SwMsg& other) { *this = other; }
    void releasePayload()
    {
        payload.clear();
        payload_bytes = 0;
    }

    SwMsgType getMsgType() const { return type; }
    void setMsgType(SwMsgType t) { type = t; }
    const std::string& getSourceIp() const { return source_ip; }
    const std::string& getTrapOid() const { return trap_oid; }
    int getEventType() const { return event_type; }
    int getEventSubType() const { return event_subtype; }
    const std::string& getDevSensorTemp() const { return dev_sensor_temp; }
    // May hold zero bytes: always handled with its length.
    const std::string& getPayload() const { return payload; }
    int getPayloadBytes() const { return payload_bytes; }

private:
    SwMsgType type;
    std::string source_ip;
    std::string trap_oid;
    int event_type;
    int event_subtype;
    std::string dev_sensor_temp;
    int payload_bytes;
    std::string payload;
};

class SwQueue {
public:
    SwQueue(); // throws the int -1 when the mutex or condition variable cannot be made
    ~SwQueue();
    SwQueue(const SwQueue&) = delete;
    SwQueue& operator=(const SwQueue&) = delete;

    // Switches the wake-up on; until then waitQueue returns 0 at once and
    // addQueue wakes nobody. No lock taken.
    void signalQueue();

    int clearQueue(NmTrace& tr, const std::string& appl_name);
    int clearQueue(Scribo& tr, const std::string& appl_name);

    // Appends a copy; with signalling on, wakes the waiter. The form without
    // a trace reports by its result alone (the trap callback's).
    int addQueue(const SwMsg& msg);
    int addQueue(const SwMsg& msg, NmTrace& tr, const std::string& appl_name);
    int addQueue(const SwMsg& msg, Scribo& tr, const std::string& appl_name);

    // Removes the oldest entry of msg's type and source address; 0 also when
    // none matched.
    int rmQueue(const SwMsg& msg, NmTrace& tr, const std::string& appl_name);
    int rmQueue(const SwMsg& msg, Scribo& tr, const std::string& appl_name);

    // The number of entries; 0 when the lock cannot be taken.
    int sizeQueue(NmTrace& tr, const std::string& appl_name);
    int sizeQueue(Scribo& tr, const std::string& appl_name);

    // With signalling on: blocks while the queue is empty, until the next
    // addQueue, and returns the number of entries. 0 at once with signalling
    // off (no lock taken) or when the lock cannot be taken.
    int waitQueue(NmTrace& tr, const std::string& appl_name);
    int waitQueue(Scribo& tr, const std::string& appl_name);

    // Copies the entry at index into msg: 0; 1 for an index outside 0 to
    // size - 1 (msg unchanged) or a lock not taken.
    int getQueue(SwMsg& msg, int index, NmTrace& tr, const std::string& appl_name);
    int getQueue(SwMsg& msg, int index, Scribo& tr, const std::string& appl_name);

private:
    struct Report;
    // Runs body under the mutex: lock_failed when the lock cannot be taken,
    // -1 when it cannot be released, else body's result. Both failures are
    // reported through rep.
    template <typename Body>
    int underLock(Report& rep, int lock_failed, Body body);
    int doClear(Report& rep);
    int doAdd(const SwMsg& msg, Report& rep);
    int doRm(const SwMsg& msg, Report& rep);
    int doSize(Report& rep);
    int doWait(Report& rep);
    int doGet(SwMsg& msg, int index, Report& rep);

    QueueLock sw_queue_mutex;
    pthread_cond_t sw_thr_signal;
    std::deque<SwMsg> sw_queue;
    std::atomic<bool> do_signal{false}; // read without the lock by waitQueue
    bool needs_wait = false;
};

// The process's one switch event queue. Made on the heap before main and
// never destroyed: the trap callback may still use it while the process
// ends.
extern SwQueue& in_sw_queue;

#endif
