// The hub's program entry and its fatal-signal handler.
//
// The handler may interrupt the hub anywhere, also while the trace writer
// holds its lock or is inside the C library's allocator or stdio, so it
// writes its lines with the signal-safe writer (SignalTrace.h) on the trace
// writer's own descriptor: whatever the writer flushes later goes after them
// instead of over them.

#include "Qornd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Scribo.h"
#include "SignalTrace.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

// Runs the hub from construction to exit status and, on a fatal signal, writes a last few trace
// lines before ending the process. The entry point builds the one hub object and takes it through
// init, the poll loop and end, going on only while the result is 0, with a start and a done record
// around the run. The signal handler shares just this pointer with the rest of the hub: while it
// is null, the handler writes nothing and goes straight to ending the process.
NmTrace* qornd_nm_trace_ptr = nullptr;

namespace {

const char* const MAIN_REVISION = QORND_REVISION;

// The system's descriptions of the signals, as a fixed table.
const char* const SIGNAL_TEXTS[] = {
    nullptr,
    "Hangup",
    "Interrupt",
    "Quit",
    "Illegal instruction",
    "Trace/breakpoint trap",
    "Aborted",
    "Bus error",
    "Floating point exception",
    "Killed",
    "User defined signal 1",
    "Segmentation fault",
    "User defined signal 2",
    "Broken pipe",
    "Alarm clock",
    "Terminated",
    "Stack fault",
    "Child exited",
    "Continued",
    "Stopped (signal)",
    "Stopped",
    "Stopped (tty input)",
    "Stopped (tty output)",
    "Urgent I/O condition",
    "CPU time limit exceeded",
    "File size limit exceeded",
    "Virtual timer expired",
    "Profiling timer expired",
    "Window changed",
    "I/O possible",
    "Power failure",
    "Bad system call",
};

} // namespace

// Does not return: SIGTERM ends the process with status 15, any other signal through abort().
void handler_sigTerm(int signum, siginfo_t* si, void* scp)
{
    (void)scp;
    // The default actions come back before anything else, so a different fatal signal raised while
    // tracing ends the process instead of entering this handler again. The closing abort() relies
    // on it too, as its SIGABRT would otherwise land here.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGTERM, SIGABRT, SIGBUS, SIGSEGV})
        sigaction(sig, &dfl, nullptr);

    if (qornd_nm_trace_ptr != nullptr) {
        const char* const method = "handler_sigTerm";
        const char* const file = signalBaseName(__FILE__);
        bool own_fd = false;
        const int fd = signalTraceFd(own_fd);
        if (fd >= 0) {
            SignalLine l;
            l.prefix("", method, file, __LINE__, MAIN_REVISION);
            // The signal number is the table index, with slot 0 unused: 11 gives "Segmentation
            // fault", while a real-time signal such as 34 lies past the end and is traced by
            // number alone.
            const char* desc = signum > 0 && signum < static_cast<int>(sizeof SIGNAL_TEXTS /
                                                                        sizeof SIGNAL_TEXTS[0])
                                   ? SIGNAL_TEXTS[signum]
                                   : nullptr;
            l.text("Caught fatal signal ");
            l.dec(signum);
            if (desc != nullptr) {
                l.text(", ");
                l.text(desc);
            }
            l.text(", exiting");
            l.writeTo(fd);

            // Linux keeps many of these fields in a union, so which values mean something depends
            // on the signal and si_code: si_addr for a memory fault, si_pid and si_uid for a
            // signal sent by kill.
            if (si != nullptr) {
                l.prefix("", method, file, __LINE__, MAIN_REVISION);
                l.text("Debug data: si_signo=");
                l.dec(si->si_signo);
                l.text(", si_errno=");
                l.dec(si->si_errno);
                l.text(", si_code=0x");
                // A negative si_code appears as its unsigned bit pattern, so -6 becomes fffffffa.
                l.hex(static_cast<unsigned>(si->si_code));
                l.writeTo(fd);

                l.prefix("", method, file, __LINE__, MAIN_REVISION);
                l.text("Debug data: si_pid=");
                l.dec(si->si_pid);
                l.text(", si_uid=");
                l.dec(static_cast<long long>(si->si_uid));
                l.text(", si_status=");
                l.dec(si->si_status);
                l.writeTo(fd);

                l.prefix("", method, file, __LINE__, MAIN_REVISION);
                l.text("Debug data: si_utime=");
                l.dec(static_cast<long long>(si->si_utime));
                l.text(", si_stime=");
                l.dec(static_cast<long long>(si->si_stime));
                l.text(", si_value=");
                l.dec(si->si_value.sival_int);
                l.writeTo(fd);

                l.prefix("", method, file, __LINE__, MAIN_REVISION);
                l.text("Debug data: si_addr=0x");
                l.hex(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(si->si_addr)));
                l.text(", si_band=");
                l.dec(static_cast<long long>(si->si_band));
                l.text(", si_fd=");
                l.dec(si->si_fd);
                l.writeTo(fd);
            }
            if (own_fd)
                close(fd);
        }
    }

    // _exit runs no exit handlers and flushes no stdio buffers, which could deadlock on a lock
    // held by the interrupted code.
    if (signum == SIGTERM)
        _exit(15);
    abort();
}

#ifndef QORND_NO_PROGRAM_ENTRY

namespace {

// Uses a Scribo of its own, so it works before the hub exists and after it is gone. With with_rc
// set, text is not read and may be null.
void mainRecord(unsigned int line, const char* text, int rc, bool with_rc)
{
    Scribo scribo;
    if (with_rc)
        scribo.Trace(1, 1, "", loc_id_t{0, 0}, 0, "QORND", "QorndMain", MAIN_REVISION, line,
                     "localhost", 0, ufra::timeOfDay(), 0, 0, nullptr, "main: done. rc=%u.",
                     static_cast<unsigned>(rc));
    else
        scribo.Trace(1, 1, "", loc_id_t{0, 0}, 0, "QORND", "QorndMain", MAIN_REVISION, line,
                     "localhost", 0, ufra::timeOfDay(), 0, 0, nullptr, "%s", text);
}

} // namespace

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    mainRecord(__LINE__, "main: start.", 0, false);

    int rc = 0;
    try {
        // The hub lives only inside the try block, so it is destroyed before the done record is
        // written, also when an int is thrown.
        std::unique_ptr<Qornd> hub(new Qornd());
        rc = hub->init();
        if (rc == 0)
            rc = hub->main();
        if (rc == 0)
            rc = hub->end(0, 0);
    } catch (int e) {
        rc = e;
    }

    mainRecord(__LINE__, nullptr, rc, true);
    // The system keeps the low 8 bits: a failed poll's -1 is seen as status 255, while the done
    // record shows 4294967295.
    return rc;
}

#endif
