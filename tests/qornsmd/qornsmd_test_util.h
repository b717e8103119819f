#ifndef QORNSMD_TEST_UTIL_H
#define QORNSMD_TEST_UTIL_H

// What the switch daemon's runtime tests share: a daemon built in the test's
// process, device lists as the hub sends them, hub messages, trace look-ups.

#include "FakeHub.h"
#include "HubRig.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "Qornsmd.h"
#include "QornsmdTestAccess.h"
#include "ScratchRoot.h"
#include "SnmpLibraryForTests.h"
#include "SwitchRig.h"
#include "snmp/SnmpSettings.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace smdtest {

using A = QornsmdTestAccess;

// A switch record as the hub lists it.
inline NmDevice sw(int id, const std::string& ip, bool up = true, int vport = 0)
{
    NmDevice d("TEST", nullptr, id, 1, DEV_IB_SW, vport);
    d.setIpAddr(ip);
    if (!up)
        d.deviceDown();
    return d;
}

inline std::map<int, NmDevice> list(const std::vector<NmDevice>& devs)
{
    std::map<int, NmDevice> m;
    for (const NmDevice& d : devs)
        m.emplace(d.getDeviceId(), d);
    return m;
}

// The payload of a kind 1 list of switches.
inline std::string listPayload(const std::map<int, NmDevice>& devs)
{
    NmMsg m;
    m.setDeviceList(devs, DEV_IB_SW);
    return m.getPayload();
}

// A hub message with the given header and payload.
inline NmMsg message(int cmd, int scmd, int seq, int src, int dest, int state,
                     const std::string& payload = std::string())
{
    qorntest::HubFrame f = qorntest::HubFrame::make(cmd, scmd, seq, src, dest, state, payload);
    NmMsg m;
    m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
    m.addPayload(payload);
    return m;
}

// A daemon in the test's process, tracing into the scratch root, with the
// SNMP settings given (the rig's communities by default).
struct Daemon {
    qorntest::ScratchRoot root;
    std::unique_ptr<Qornsmd> d;
    explicit Daemon(const std::string& settings = "read_community=public\nwrite_community=private\n"
                                                  "timeout_ms=1000\nretries=0\n")
    {
        qorntest::writeSnmpSettings(root.path(), settings);
        qorntest::setUpSnmpLibraryOnce();
        loadProcessSnmpSettings();
        d.reset(new Qornsmd());
        A::nameQueues(*d);
    }
    Qornsmd& operator*() { return *d; }
    Qornsmd* operator->() { return d.get(); }
    std::string trace() const { return qorntest::readWholeFile(A::tracePath(*d)); }
    bool has(const std::string& text) const { return qorntest::hasTraceText(trace(), text); }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& t : qorntest::traceTexts(trace()))
            n += t == text ? 1 : 0;
        return n;
    }
    std::vector<NmMsg> in() { return A::entries(*d, d->in_nm_queue); }
    std::vector<NmMsg> out() { return A::entries(*d, d->out_nm_queue); }
    std::vector<NmMsg> explores() { return A::entries(*d, d->explore_req_queue); }
};

// Restores the seams at the end of a scope.
struct SeamsReset {
    ~SeamsReset() { qornsmdSeams() = QornsmdSeams(); }
};

} // namespace smdtest

#endif
