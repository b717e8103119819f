#ifndef POLD_DEVICE_H
#define POLD_DEVICE_H

// The service-processor daemon's record of one server, and the map of them
// that the daemon's three threads share.

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// One server the daemon speaks for, by the hub's device id of its service
// processor. A value type: the map holds records by value and lookups hand
// out copies.
class PoldDevice {
public:
    explicit PoldDevice(int id)
        : device_id(id), pold_vport(-1), locked_seq(-1), device_mtms(), reset_time(0),
          frameIs24(false)
    {
    }

    int getDeviceId() const { return device_id; }
    int getVport() const { return pold_vport; }
    void setVport(int vport) { pold_vport = vport; }
    bool isFrame24() const { return frameIs24; }
    void setFrame24(bool is24) { frameIs24 = is24; }
    int getLockedSeq() const { return locked_seq; }
    const std::string& getMtms() const { return device_mtms; }

    // HCA location code to the service processor's handle, -1 when absent.
    int mapTeskHcaHandle(const std::string& loc_code) const { return find(tesk_hcas, loc_code); }
    // HCA location code to the hypervisor's DRC index, -1 when absent.
    int mapZaltDrcIndex(const std::string& loc_code) const { return find(zalt_hcas, loc_code); }
    // The first code (in ascending order) stored with that handle or index;
    // empty when none is.
    std::string mapTeskHcaLocCode(int handle) const { return codeOf(tesk_hcas, handle); }
    std::string mapZaltLocCode(int drc_index) const { return codeOf(zalt_hcas, drc_index); }
    // Inserts or overwrites; entries live as long as the record.
    void addTeskHca(const std::string& loc_code, int handle) { tesk_hcas[loc_code] = handle; }
    void addZaltHca(const std::string& loc_code, int drc_index) { zalt_hcas[loc_code] = drc_index; }

    void setResetTime(time_t t) { reset_time = t; }
    time_t getResetTime() const { return reset_time; }
    void releaseLock(int seq)
    {
        if (locked_seq == seq)
            locked_seq = -1;
    }

private:
    static int find(const std::map<std::string, int>& table, const std::string& key)
    {
        auto it = table.find(key);
        return it == table.end() ? -1 : it->second;
    }
    static std::string codeOf(const std::map<std::string, int>& table, int value)
    {
        for (const auto& e : table) {
            if (e.second == value)
                return e.first;
        }
        return std::string();
    }

    int device_id;
    int pold_vport;
    int locked_seq;
    std::string device_mtms;
    time_t reset_time;
    bool frameIs24;
    std::map<std::string, int> tesk_hcas;
    std::map<std::string, int> zalt_hcas;
};

// The servers by device id, behind one mutex that every use takes. Lookups
// copy out what they need, so no record is read after the lock is given
// back. Callers never take a queue lock while they hold this one (the
// mutex of a trace writer may be taken inside it).
class PoldDeviceMap {
public:
    // Runs fn with the map under the lock; its result is returned.
    template <typename Fn>
    auto withMap(Fn&& fn) -> decltype(fn(std::declval<std::map<int, PoldDevice>&>()))
    {
        std::lock_guard<std::mutex> guard(mu);
        return fn(devs);
    }

    // A copy of the record of id; false when there is none.
    bool copyDevice(int id, PoldDevice& out) const
    {
        std::lock_guard<std::mutex> guard(mu);
        auto it = devs.find(id);
        if (it == devs.end())
            return false;
        out = it->second;
        return true;
    }
    // The lowest device id whose record has that vport; -1 when none has.
    int deviceIdByVport(int vport) const
    {
        std::lock_guard<std::mutex> guard(mu);
        for (const auto& d : devs) {
            if (d.second.getVport() == vport)
                return d.first;
        }
        return -1;
    }
    // Table additions and the reset time of one record; false when there is
    // no record of id.
    bool addTeskHca(int id, const std::string& loc_code, int handle)
    {
        return change(id, [&](PoldDevice& d) { d.addTeskHca(loc_code, handle); });
    }
    bool addZaltHca(int id, const std::string& loc_code, int drc_index)
    {
        return change(id, [&](PoldDevice& d) { d.addZaltHca(loc_code, drc_index); });
    }
    bool setResetTime(int id, time_t t)
    {
        return change(id, [&](PoldDevice& d) { d.setResetTime(t); });
    }
    bool releaseLock(int id, int seq)
    {
        return change(id, [&](PoldDevice& d) { d.releaseLock(seq); });
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> guard(mu);
        return devs.size();
    }
    std::map<int, PoldDevice> snapshot() const
    {
        std::lock_guard<std::mutex> guard(mu);
        return devs;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mu);
        devs.clear();
    }

private:
    template <typename Fn>
    bool change(int id, Fn&& fn)
    {
        std::lock_guard<std::mutex> guard(mu);
        auto it = devs.find(id);
        if (it == devs.end())
            return false;
        fn(it->second);
        return true;
    }

    mutable std::mutex mu;
    std::map<int, PoldDevice> devs;
};

#endif
