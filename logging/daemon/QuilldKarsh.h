#ifndef QUILLD_KARSH_H
#define QUILLD_KARSH_H

// The daemon's resource-controller mode (RUN_KARSH; false in this system):
// the controller starts it, stops it by SIGUSR1 (which here only advances
// the debug level) and cancels it by SIGTERM.
//
// The two handlers only count and post a byte to the main loop's event
// pipe; the main loop writes their lines and runs the debug-level or the
// SIGTERM sequence (karshRunPending).

#include <csignal>

struct KARSH_counters {
    volatile sig_atomic_t stops;
    volatile sig_atomic_t cancels;
    volatile sig_atomic_t traceson;
    volatile sig_atomic_t tracesoff;
    volatile sig_atomic_t status;
    volatile sig_atomic_t refresh;
};

// Written by the handlers (atomically: any thread may take a signal), read
// by the main loop.
extern KARSH_counters sc;

// The byte the handlers post to the main loop.
constexpr unsigned char KARSH_EVENT = 0xFE;

// Accepts only the resource controller as parent and puts SIGUSR1 on
// karsh_stop, SIGTERM on karsh_stop_cancel. Writes its progress to standard
// output; a refused dae_init ends the process with status 99.
void karsh_setup();
// SIGUSR1 (the controller's normal stop).
extern "C" void karsh_stop(int signo);
// SIGTERM (the controller's cancel); SIGQUIT would count as a normal stop.
extern "C" void karsh_stop_cancel(int signo);

// Main thread: carries out what the handlers counted since the last call.
void karshRunPending();

#endif
