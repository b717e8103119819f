#ifndef QUILLD_LINK_RIG_H
#define QUILLD_LINK_RIG_H

// The trace-logging daemon registered with the simulated hardware server,
// for the tests of what the server pushes: waiting for the registration,
// pushing through the simulator's control socket, and reading back the
// event log and the debug log.

#include "QuilldChild.h"
#include "ScratchRoot.h"
#include "TorvelLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilldlink {

// The simulator's log line of the daemon's registration (its fields up to
// the mask).
inline const char* const REGISTRATION_LINE =
    "mjr=0x20 mnr=0x40 len=16 vport=0x00000000 tmo=0 seq=0 dev=0 "
    "corr=00000000000000000000000000000000 addr=0.0.0.0 time=0.000000 mask=0x00020000";

// The daemon serving its clients after its registration.
inline bool registered(qorntest::QuilldChild& d)
{
    return d.sim().waitLog("RECV ", 1, 20000) && d.waitDebug("bind successful") &&
           d.waitDebug("Successful connecting pold_svr");
}

// The simulator, then the daemon, registered.
inline bool startRegistered(qorntest::QuilldChild& d) { return d.startSim() && d.start() && registered(d); }

// One push command; true when the simulator sent it to one connection.
inline bool push(qorntest::QuilldChild& d, const std::string& args)
{
    const std::string a = d.sim().control("push " + args);
    EXPECT_EQ(a, "ok sent=1") << "push " << args;
    return a == "ok sent=1";
}

inline std::vector<TorvelRecord> events() { return TorvelLog::read(TorvelLog::defaultPath()); }

// Waits until the event log holds n entries.
inline bool waitEvents(std::size_t n, int timeout_ms = 20000)
{
    return qorntest::waitUntil([&] { return events().size() >= n; }, timeout_ms);
}

// An error log that marks a point in the stream: once its entry is there,
// everything pushed before it has been handled (one receiver, in order).
inline bool pushMarker(qorntest::QuilldChild& d, std::size_t entries_after)
{
    return push(d, "errlog whichLog=0 loc=MARK event=MARKER") && waitEvents(entries_after);
}

} // namespace quilldlink

#endif
