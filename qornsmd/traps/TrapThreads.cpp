// The trap listener and the watchdog: each thread loops over one cycle, so
// tests run a cycle at a time (every pause goes through ufra::sleepFor).

#include "Qornsmd.h"

#include "Clock.h"
#include "snmp/Session.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#define SMD_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,   \
                   __VA_ARGS__)

namespace {

// Sleeps until the thread is cancelled (sleep is a cancellation point).
[[noreturn]] void idleUntilCancelled()
{
    for (;;)
        sleep(3600);
}

// The trap threads' pauses, out of ASan's instrumentation like the clock's
// own: a thread cancelled while it sleeps unwinds past this frame without its
// epilogue, and redzones left poisoned would trip the sanitizer further up.
__attribute__((no_sanitize_address, noinline)) void trapPause(unsigned seconds)
{
    ufra::sleepFor(std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(seconds) * 1000000));
}

} // namespace

// ---- Trap listener -----------------------------------------------------------------------

void* Qornsmd::listenForTrapsThr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    if (qornsmdSeams().idle_trap_threads)
        idleUntilCancelled();
    while (listenCycle()) {
    }
    return nullptr;
}

bool Qornsmd::listenCycle()
{
    SMD_TRACE("wait until there are devices in list.");
    bool still_no_devices = true;
    while (still_no_devices) {
        SwMapLock g(sw_ip_map_mutex);
        if (g.result() != 0) {
            SMD_TRACE("Failed to lock sw_ip_map rc=%d.", g.result());
            return false;
        }
        if (!sw_ip_map.empty())
            still_no_devices = false;
        const int rc = g.release();
        if (rc != 0) {
            SMD_TRACE("Failed to unlock sw_ip_map rc=%d.", rc);
            return false;
        }
        trapPause(LISTEN_CHECK_SEC);
    }
    trapPause(LISTEN_SETTLE_SEC);

    std::string first_sw_ip_addr;
    {
        SwMapLock g(sw_ip_map_mutex);
        if (g.result() != 0) {
            SMD_TRACE("Failed to lock sw_ip_map rc=%d.", g.result());
            return false;
        }
        if (!sw_ip_map.empty())
            first_sw_ip_addr = sw_ip_map.begin()->second.getIpAddress();
        const int rc = g.release();
        if (rc != 0) {
            SMD_TRACE("Failed to unlock sw_ip_map rc=%d.", rc);
            return false;
        }
    }
    // Neither an emptied map nor a port held by another program may end
    // the listener for good: it waits and starts over.
    if (first_sw_ip_addr.empty()) {
        SMD_TRACE("Failed no first sw ip-addr.");
        trapPause(LISTEN_RETRY_SEC);
        return true;
    }
    std::string use_host_addr;
    fillMyHostAddrBySw(first_sw_ip_addr, use_host_addr);
    SMD_TRACE("before listening for traps on host addr=%s.", use_host_addr.c_str());

    int rc;
    {
        Session sw_listen_session(nm_trace, appl_name);
        sw_listen_session.setTrapSenderFilter([this](const std::string& ip) { return isKnownSwitch(ip); });
        {
            std::lock_guard<std::mutex> g(listen_m);
            listen_session = &sw_listen_session;
        }
        rc = sw_listen_session.listenTrapCallbackForever(use_host_addr);
        std::lock_guard<std::mutex> g(listen_m);
        listen_session = nullptr;
    }
    if (rc == 0) {
        SMD_TRACE("listenTrapCallbackForever done.");
        return true;
    }
    SMD_TRACE("Error listenTrapCallbackForever rc=%d.", rc);
    trapPause(LISTEN_RETRY_SEC);
    return true;
}

void Qornsmd::stopTrapListener()
{
    std::lock_guard<std::mutex> g(listen_m);
    if (listen_session != nullptr)
        listen_session->stopListening();
}

bool Qornsmd::isKnownSwitch(const std::string& ip)
{
    SwMapLock g(sw_ip_map_mutex);
    if (g.result() != 0)
        return false;
    for (const auto& e : sw_ip_map)
        if (e.second.getIpAddress() == ip)
            return true;
    return false;
}

// ---- Watchdog ----------------------------------------------------------------------------

void* Qornsmd::watchDogThr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    if (qornsmdSeams().idle_trap_threads)
        idleUntilCancelled();
    while (watchDogCycle()) {
    }
    return nullptr;
}

bool Qornsmd::watchDogCycle()
{
    // The polls run with the map free: a silent switch takes its time-outs
    // without stopping commands, explores and trap look-ups.
    std::vector<std::pair<int, std::string>> switches;
    {
        SwMapLock g(sw_ip_map_mutex);
        if (g.result() != 0) {
            SMD_TRACE("Failed to lock sw_ip_map rc=%d. Exit.", g.result());
            return false;
        }
        for (const auto& e : sw_ip_map)
            switches.emplace_back(e.first, e.second.getIpAddress());
        const int rc = g.release();
        if (rc != 0) {
            SMD_TRACE("Failed to unlock sw_ip_map rc=%d. Exit.", rc);
            return false;
        }
    }
    std::string list_of_down_sws;
    const auto& seam = qornsmdSeams().poll_sw;
    for (const auto& sw : switches) {
        bool isSwReachable;
        if (seam) {
            isSwReachable = seam(sw.second);
        } else {
            Session sw_session(nm_trace, appl_name);
            isSwReachable = sw_session.pollSw(sw.second);
        }
        if (!isSwReachable) {
            list_of_down_sws += sw.second + " ";
            SMD_TRACE("Failed to poll sw =%s.", sw.second.c_str());
        }
    }
    if (!list_of_down_sws.empty()) {
        NmMsg nm_msg(appl_name, &nm_trace);
        nm_msg.msgSwitchDown(my_source_id, list_of_down_sws);
        SMD_TRACE("switch_down msg to out_nm_queue. list of down sws %s", list_of_down_sws.c_str());
        const int rc = out_nm_queue.addQueue(nm_msg, nm_trace, appl_name);
        if (rc < 0) {
            SMD_TRACE("Failed to unlock out_nm_queue.addQueue rc=%d. Exit.", rc);
            return false;
        }
    }
    trapPause(WATCHDOG_PERIOD_SEC);
    return true;
}
