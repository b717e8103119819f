// The program entry of the service-processor daemon and its SIGTERM handler.
//
// The handler may run while any thread holds the trace writer's lock or is
// inside the C library's allocator or stdio, so it only hands one prepared
// line to write(2) (SignalTrace.h) and ends the process with _exit: neither
// end nor the destructor runs; the process end closes the sockets and stops
// the threads.

#include "Qornteskd.h"

#include "NmTrace.h"
#include "SignalTrace.h"
#include "UfraPath.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char* const MAIN_APPL = "QORNTESKD";

} // namespace

void handler_sigTerm(int signum, siginfo_t* si, void* scp)
{
    (void)signum;
    (void)si;
    (void)scp;
    writeSignalTraceLine(MAIN_APPL, "handler_sigTerm", __FILE__, __LINE__, QORNTESKD_REVISION,
                         "SIGTERM received!! qornteskd shutting down.");
    _exit(0);
}

int qornteskdRun(void (*prepare)(Qornteskd&))
{
    const std::string trace_path = ufraPath(Qornteskd::NM_TESKD_TRACE_FILE);
    NmTrace main_trace(trace_path);
    main_trace.trace(MAIN_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTESKD_REVISION,
                     "qornteskd starting.");
    // The file this writer holds from now on. The daemon's own writer
    // rotates the trace file; after a rotation this one would still write to
    // the renamed (and later deleted) file, so the closing line then goes
    // through a writer opened for it. Without rotation the open writer
    // serves, which needs no new descriptor.
    struct stat held {};
    const bool have_held = stat(trace_path.c_str(), &held) == 0;

    int rc = 0;
    try {
        Qornteskd daemon;
        if (prepare != nullptr)
            prepare(daemon);
        rc = daemon.init();
        if (rc == 0)
            rc = daemon.main();
        if (rc == 0)
            rc = daemon.end(0, 0);
    } catch (int e) {
        rc = e;
    }

    struct stat now {};
    const bool rotated = !have_held || stat(trace_path.c_str(), &now) != 0 ||
                         now.st_ino != held.st_ino || now.st_dev != held.st_dev;
    if (!rotated) {
        main_trace.trace(MAIN_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTESKD_REVISION,
                         "qornteskd exiting. rc = %u.", static_cast<unsigned>(rc));
    } else {
        NmTrace end_trace(trace_path);
        end_trace.trace(MAIN_APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTESKD_REVISION,
                        "qornteskd exiting. rc = %u.", static_cast<unsigned>(rc));
    }
    return rc;
}

#ifndef QORNTESKD_NO_PROGRAM_ENTRY

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return qornteskdRun();
}

#endif
