#ifndef SCRIPT_RUN_H
#define SCRIPT_RUN_H

// Runs an outside program without a shell and waits for it, at most a time
// limit, whatever the process does with SIGCHLD: the daemon ignores SIGCHLD,
// so the kernel reaps its own children and their status is lost. The run
// therefore goes through an intermediate child, which puts itself in a new
// process group, forks the program and waits for it, and writes the status
// to a close-on-exec pipe; the caller waits on that pipe. The program sees
// the descriptors 0, 1 and 2 only, default signal actions and an empty
// signal mask. On expiry the whole process group gets SIGTERM, then SIGKILL
// after the grace time, and is reaped. Between fork and exec only
// async-signal-safe calls are made, since the caller's process has threads.

#include <sys/types.h>

#include <string>
#include <vector>

struct ScriptRunResult {
    enum Kind {
        EXITED,      // code: the exit code
        SIGNALLED,   // code: the signal that ended it
        NOT_STARTED, // err: why exec failed
        TIMED_OUT,   // the group was stopped
        FAILED       // err: a pipe or fork of the run itself failed
    };
    Kind kind = FAILED;
    int code = 0;
    int err = 0;
    pid_t group = -1; // the run's process group (the intermediate's pid)
    bool group_gone = true; // after a time-out: nothing of the group is left
};

// argv[0] is the program's path. time_limit_s <= 0 waits without a limit.
ScriptRunResult runScript(const std::vector<std::string>& argv, int time_limit_s,
                          int kill_grace_ms = 2000);

#endif
