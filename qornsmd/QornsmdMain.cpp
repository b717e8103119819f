// The switch daemon's program entry, its exit statuses and its SIGTERM
// handler. Built into the program, and without main() into the library the
// tests link (they run the entry through qornsmdRun).
//
// The handler may run while any thread holds the trace writer's lock or is
// inside the C library's allocator or stdio, so it only hands one prepared
// line to write(2) (SignalTrace.h) and ends the process with _exit: no
// destructor runs, so the switch event queue is never torn down under the
// trap callback.

#include "Qornsmd.h"

#include "NmTrace.h"
#include "SignalTrace.h"
#include "explore/ExploreMemory.h"
#include "snmp/SnmpLibrary.h"
#include "snmp/SnmpSettings.h"

#include <signal.h>
#include <unistd.h>

#include <memory>

void handler_sigTerm(int signum, siginfo_t* si, void* scp)
{
    (void)signum;
    (void)si;
    (void)scp;
    if (qornsmd_nm_tr_ptr.load() != nullptr)
        writeSignalTraceLine(Qornsmd::APPL_NAME, "handler_sigTerm", __FILE__, __LINE__,
                             QORNSMD_REVISION, "handler_sigTerm: got SIGTERM.");
    _exit(0);
}

int qornsmdRun(void (*prepare)(Qornsmd&))
{
    // Before any thread, so that every arena keeps the same thresholds.
    holdAllocatorThresholds();
    // Built outside the guard: a constructor's throw ends the process.
    std::unique_ptr<Qornsmd> daemon(new Qornsmd());

    // Once, before any thread: the library's forms and the communities.
    setUpSnmpLibrary();
    for (const std::string& line : loadProcessSnmpSettings())
        daemon->nm_trace.trace(Qornsmd::APPL_NAME, __PRETTY_FUNCTION__, __FILE__, __LINE__,
                               QORNSMD_REVISION, "%s", line.c_str());
    if (prepare != nullptr)
        prepare(*daemon);

    int rc = 0;
    try {
        rc = daemon->init();
        if (rc == 0)
            rc = daemon->main();
        if (rc == 0)
            rc = daemon->end(0, 0);
    } catch (int e) {
        rc = e;
    }
    if (NmTrace* t = qornsmd_nm_tr_ptr.load())
        t->trace(Qornsmd::APPL_NAME, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,
                 "main: done. rc=%u.", static_cast<unsigned>(rc));
    qornsmd_nm_tr_ptr = nullptr;
    daemon.reset();
    return rc;
}

#ifndef QORNSMD_NO_PROGRAM_ENTRY
int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return qornsmdRun();
}
#endif
