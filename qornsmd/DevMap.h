#ifndef QORNSMD_DEV_MAP_H
#define QORNSMD_DEV_MAP_H

#include <ctime>
#include <string>

// One switch of the switch map: its hub device id, its IPv4 address, the
// request that holds it (if any) and when its port statistics were last
// reset. It takes no lock itself: the map's mutex guards every record.
class DevMap {
public:
    static constexpr int SEQ_EMPTY = -1;

    DevMap() : dev_id(0), ip(), sequence(0), reset_time(0) {}
    DevMap(int key_dev_id, std::string sip, int iseq)
        : dev_id(key_dev_id), ip(std::move(sip)), sequence(iseq), reset_time(0)
    {
    }

    // Takes the switch for lock_seq when it is free: true; false (nothing
    // changed) when another request holds it.
    bool devLock(int lock_seq);
    // Frees the switch, whoever holds it.
    void devUnlock() { sequence = SEQ_EMPTY; }

    const std::string& getIpAddress() const { return ip; }
    int getNmSequence() const { return sequence; }
    int getKeyDevId() const { return dev_id; }
    void setResetTime(time_t t) { reset_time = t; }
    time_t getResetTime() const { return reset_time; }

private:
    int dev_id;
    std::string ip;
    int sequence;
    time_t reset_time;
};

#endif
