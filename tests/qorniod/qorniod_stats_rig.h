#ifndef QORNIOD_STATS_RIG_H
#define QORNIOD_STATS_RIG_H

// The rig of the I/O daemon's statistics tests: the client rig (a daemon
// object in the test's process, registered with the fake hub, its loop
// turned here) with statistics clients registered through the loop, answers
// put into nm_in_queue as the hub link queues them, and the two workers'
// steps called here: a hub-message worker pass (tick) and a polling pass.

#include "FakeHub.h"
#include "GuiTestClient.h"
#include "qorniod_client_rig.h"

#include "NmMsg.h"
#include "NmMsgEnums.h"

#include <memory>
#include <string>
#include <vector>

namespace iodtest {

const std::string LOC_X = "U1234.AB1.0000001-P1-C3-T1";
const std::string LOC_Y = "U1234.AB1.0000001-P1-C3-T2";
const int SWITCH_DEV = 10005;
const std::string PORT = "3";
const std::string GUID = "0x0200BB000000000B";
const std::string PREFIX = "0xFE80000000000001";

using qorntest::le32;

// The topology daemon's GET_DEVICE_ID answer: result, device id, then the
// four texts, each with its zero byte.
inline std::string deviceIdPayload(int result, int device, const std::string& loc,
                                   const std::string& port = PORT, const std::string& guid = GUID,
                                   const std::string& prefix = PREFIX)
{
    return le32(result) + le32(device) + loc + '\0' + port + '\0' + guid + '\0' + prefix + '\0';
}

// A READ_STATISTICS request's payload as the polling pass writes it.
inline std::string statsRequestPayload(const std::string& loc, const std::string& port = PORT,
                                       const std::string& guid = GUID,
                                       const std::string& prefix = PREFIX)
{
    return loc + '\0' + port + '\0' + guid + '\0' + prefix + '\0';
}

struct StatsRig : ClientRig {
    std::vector<std::unique_ptr<qorntest::GuiTestClient>> clients;
    std::vector<int> fds; // the daemon's socket of each client

    // The daemon as init leaves it (gate closed by the main thread), the
    // hub-message worker readied as its thread does.
    bool start()
    {
        if (!ClientRig::start() || QorniodTestAccess::closeGateAsInit(d) != 0)
            return false;
        QorniodTestAccess::inQueue(d).signalQueue();
        QorniodTestAccess::qorndStart(d);
        return true;
    }

    // A statistics client of loc, registered through the loop: its index,
    // or -1.
    int stats(const std::string& loc)
    {
        clients.emplace_back(new qorntest::GuiTestClient);
        const int fd = reg(*clients.back(), "REGISTER_STATISTICS " + loc);
        fds.push_back(fd);
        return fd < 0 ? -1 : static_cast<int>(clients.size() - 1);
    }
    qorntest::GuiTestClient& client(int i) { return *clients[static_cast<size_t>(i)]; }

    // An answer as the hub link queues it.
    void deliver(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int seq, int dest,
                 const std::string& payload, eNmMsgDestinationState state = REPLIED)
    {
        const qorntest::HubFrame f = qorntest::HubFrame::make(
            cmd, scmd, seq, QorniodTestAccess::mySourceId(d), dest, state, payload);
        NmMsg m;
        m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
        m.addPayload(payload);
        QorniodTestAccess::inQueue(d).addQueue(m, d.nm_trace, "TEST");
    }
    // One pass of the hub-message worker over what was delivered.
    int tick() { return QorniodTestAccess::tick(d); }
    void poll() { QorniodTestAccess::timedPass(d); }

    // The requests of one sub-command awaiting their answers (about loc,
    // when given), in queue order.
    std::vector<NmMsg> awaited(eNmMsgSubCommand scmd, const std::string& loc = std::string())
    {
        std::vector<NmMsg> out;
        for (const NmMsg& m : QorniodTestAccess::entries(d, QorniodTestAccess::sentQueue(d))) {
            const std::string p = m.getPayload();
            if (m.getSubCommand() == scmd && (loc.empty() || p.substr(0, p.find('\0')) == loc))
                out.push_back(m);
        }
        return out;
    }
    std::vector<NmMsg> queuedOut(eNmMsgSubCommand scmd)
    {
        std::vector<NmMsg> out;
        for (const NmMsg& m : QorniodTestAccess::entries(d, QorniodTestAccess::outQueue(d)))
            if (m.getSubCommand() == scmd)
                out.push_back(m);
        return out;
    }
    // The sequence of the request awaiting its answer about loc, -1 when none.
    int awaitedSeq(eNmMsgSubCommand scmd, const std::string& loc)
    {
        const auto w = awaited(scmd, loc);
        return w.empty() ? -1 : w.back().getSequence();
    }

    // The topology daemon names device for loc, as its answer to the
    // location's GET_DEVICE_ID.
    bool nameDevice(const std::string& loc, int device = SWITCH_DEV)
    {
        const int seq = awaitedSeq(GET_DEVICE_ID, loc);
        if (seq < 0)
            return false;
        deliver(NM_REPLY, GET_DEVICE_ID, seq, 1, deviceIdPayload(0, device, loc));
        return tick() == 0;
    }

    // The next line client i received; "" when none came within timeout_ms.
    // The worker writes under tick, so after it a short wait is enough to
    // tell that nothing came.
    std::string next(int i, int timeout_ms = 100)
    {
        std::string l;
        return client(i).readLine(l, timeout_ms) ? l : std::string();
    }
};

} // namespace iodtest

#endif
