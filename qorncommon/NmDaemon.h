#ifndef NM_DAEMON_H
#define NM_DAEMON_H

#include "NmTrace.h"
#include "Scribo.h"

#include <signal.h>

#include <list>
#include <string>

// The program's SIGTERM handler. The library declares it and NmDaemon::init
// installs it; every program that links the library defines its own.
void handler_sigTerm(int signum, siginfo_t* si, void* scp);

// Base of every daemon object: application name, trace file writer, trace
// client, the targets of standard output and standard error, and the worker
// threads to cancel at the end.
//
// A daemon program constructs its object, then calls init, main and end in
// turn while each returns 0; the first non-zero result (or an int thrown by
// one of them or the constructor) is the exit code. The daemon does not fork:
// it runs in the process that started it.
class NmDaemon {
public:
    // The trace file path is taken as given (resolve fixed paths with
    // ufraPath()). Nothing is opened here.
    NmDaemon(std::string use_appl_name, std::string nm_trace_file);
    // Cancels nothing and closes nothing.
    virtual ~NmDaemon();

    NmDaemon(const NmDaemon&) = delete;
    NmDaemon& operator=(const NmDaemon&) = delete;

    // Shared start-up: signal dispositions, working directory "/", umask 0,
    // standard output and error onto nm_outfile and nm_errfile. Returns 0; a
    // failing step is traced and ends the process with errno as exit code.
    int init();

    // The daemon's main loop; the base does nothing and returns -1.
    virtual int main();

    // Traces both numbers, cancels every recorded thread without waiting for
    // it, forgets them, and returns ret.
    int end(int signal, int ret);

    // Records a worker thread (a pthread_t) for end to cancel.
    void addThread(unsigned long thr);

    // Ignores SIGCHLD and SIGPIPE (a write to a closed socket then fails
    // with an error instead of ending the process).
    static void ignoreChildAndPipe();

    std::string nm_outfile;
    std::string nm_errfile;
    Scribo trace;
    std::string appl_name;
    std::string hostname;
    NmTrace nm_trace;
    std::list<unsigned long> threads;
};

#endif
