// The daemon's resource-controller set-up and its two signal handlers.

#include "QuilldKarsh.h"

#include "DebugLog.h"
#include "Quilld.h"
#include "QuilldMain.h"
#include "dae.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

KARSH_counters sc;

namespace {

// What the handlers counted for the main loop, besides sc: the stops from
// karsh_stop (and their signal), the stops from SIGQUIT, the first cancel.
volatile sig_atomic_t stop_posts = 0;
volatile sig_atomic_t stop_signo = 0;
volatile sig_atomic_t quit_posts = 0;
volatile sig_atomic_t cancel_signo = 0;
// Main thread only: what karshRunPending has carried out.
int stops_done = 0;
int quits_done = 0;

void bump(volatile sig_atomic_t& v) { __atomic_add_fetch(&v, 1, __ATOMIC_SEQ_CST); }
int load(volatile sig_atomic_t& v) { return __atomic_load_n(&v, __ATOMIC_SEQ_CST); }
void store(volatile sig_atomic_t& v, int x) { __atomic_store_n(&v, x, __ATOMIC_SEQ_CST); }

// Standard output before the debug log takes it over (and before any
// thread runs): the text as it stands, no line end added.
void writeOut(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = write(1, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += static_cast<std::size_t>(w);
    }
}

} // namespace

extern "C" void karsh_stop(int signo)
{
    const int saved = errno;
    bump(sc.stops);
    store(stop_signo, signo);
    bump(stop_posts);
    postMainLoopEvent(KARSH_EVENT);
    errno = saved;
}

extern "C" void karsh_stop_cancel(int signo)
{
    const int saved = errno;
    if (signo == SIGQUIT) {
        bump(sc.stops);
        bump(quit_posts);
    } else {
        bump(sc.cancels);
        int none = 0;
        __atomic_compare_exchange_n(&cancel_signo, &none, signo, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
    }
    postMainLoopEvent(KARSH_EVENT);
    errno = saved;
}

void karshRunPending()
{
    while (stops_done < load(stop_posts)) {
        ++stops_done;
        quilld::debugLine("stopkarsh issued");
        handler_dump_state_routine(load(stop_signo));
    }
    if (quits_done < load(quit_posts)) {
        ++quits_done;
        quilld::DebugLine() << "stopkarsh normal issued. signal: " << SIGQUIT;
        handler_sigTerm(-2);
    }
    const int cancel = load(cancel_signo);
    if (cancel != 0) {
        quilld::DebugLine() << "stopkarsh cancel issued. signal: " << cancel;
        handler_sigTerm(-3);
    }
}

void karsh_setup()
{
    writeOut("Inside karsh_setup() ");
    dae_req_sig_t handlers{};
    handlers.dae_stop_normal = karsh_stop;
    handlers.dae_stop_forced = karsh_stop_cancel;
    handlers.dae_stop_cancel = karsh_stop_cancel;
    dae_parent_t parents = DAE_P_KARSH;

    writeOut("Inside karsh_setup()  - before socket call ");
    dae_init_KARSH_sig(SIGUSR1, SIGTERM, &handlers, 0);
    writeOut("Inside karsh_setup()  - after socket call ");

    // dae_init clears the file-creation mask; the daemon keeps its own.
    const mode_t mask = umask(0);
    umask(mask);
    dae_error_detail_t detail{};
    if (dae_init(&parents, &detail) != 0) {
        writeOut(std::string(detail.dae_routine) + ": \"" + detail.dae_error_string +
                 "\", detected in " + detail.dae_filename + "," + detail.dae_fileversion +
                 " at line " + std::to_string(detail.dae_fileline));
        _exit(99);
    }
    umask(mask);
    // dae_init closed every descriptor from 3, the event pipe among them.
    renewMainLoopEvents();
    // A stop that came meanwhile posted to the closed pipe.
    postMainLoopEvent(KARSH_EVENT);

    writeOut("Inside karsh_setup()  - after dae_init ");
    store(sc.stops, 0);
    store(sc.cancels, 0);
    store(sc.traceson, 0);
    store(sc.tracesoff, 0);
    store(sc.status, 0);
    store(sc.refresh, 0);
}
