#ifndef QUILLD_MAIN_H
#define QUILLD_MAIN_H

// The trace-logging daemon's process (QuilldMain.cpp): its run, signals and
// exits, the events the signal handlers post to the main loop, and the waits
// of the start-up. The daemon object is in Quilld.h, the loop in QuilldLoop.h.

#include <chrono>

// Resource-controller mode; false in this system.
extern bool RUN_KARSH;
// Number of SIGUSR1 received.
extern int usr1Cnt;

// The program's whole run; never returns. Tests run it in a forked child.
[[noreturn]] int quilldMain();
// The run after quilldMain's settings, with RUN_KARSH as it stands (the
// resource-controller test program sets it).
[[noreturn]] void quilldRun();
// Signal and process set-up: 0, or the process ends.
int DaemonInit();
// Closes the listening socket and the link, then trace_exit(ret).
[[noreturn]] void DaemonExit(int signal, int ret);
// The orderly end of the process: its lines, the trace file flushed, the
// threads stopped, exit status xc & 0xFF.
[[noreturn]] void trace_exit(int xc);
// Moves the debug log to ".old" and puts a new one on standard output and
// standard error (first step of DaemonMain).
void redirectStdout();

// What the signal handlers post to the main loop (one byte each).
// Async-signal-safe.
void postMainLoopEvent(unsigned char event);
// The read end the main loop watches, -1 before DaemonInit.
int mainLoopEventFd();
// Makes the event pipe again when something closed it (dae_init does).
void renewMainLoopEvents();
// Carries out one posted event in the main thread (SIGUSR1, SIGTERM).
void runMainLoopEvent(unsigned char event);
// After the pipe was drained: a SIGTERM whose byte found the pipe full.
void runMissedTerm();
// Carries out every posted event without waiting (main thread).
void runPostedEvents();
// The waits of the start-up (the start wait, the connect and bind pauses,
// the registration answer, the first configuration pass): in the main
// thread they carry out SIGTERM and SIGUSR1 as they come, so a signal does
// not wait for the loop; in any other thread they only wait.
// Pauses d of the clock's time.
void startupPause(std::chrono::microseconds d);
// Waits up to timeout_ms (real time) for fd to be readable: true when it is.
bool startupWaitReadable(int fd, int timeout_ms);
// SIGUSR1 in the main thread: the next debug level.
void handler_dump_state_routine(int signal);
// SIGTERM in the main thread: its lines, the trace file and the debug log
// flushed, the client sockets closed, then SIGINT.
[[noreturn]] void handler_sigTerm(int xc);

// The client sockets the main loop holds, closed by handler_sigTerm.
void setClientSocketCloser(void (*closer)());
// Makes the trace-file writer (main thread, before the threads start).
void makeTraceWriter();

#endif
