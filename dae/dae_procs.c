/* Process information from /proc. */
#include "dae_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Reads up to size - 1 bytes of a /proc file into buf, zero-terminated. */
static int dae_read_proc_file(const char* path, char* buf, size_t size)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        DAE_ERRNO("open", errno);
        return -1;
    }
    size_t got = 0;
    while (got < size - 1) {
        ssize_t n = read(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            DAE_ERRNO("read", err);
            return -1;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    buf[got] = '\0';
    /* Not retried: on Linux the descriptor is released even when close
     * reports EINTR, and a second close could hit a descriptor opened since. */
    close(fd);
    return 0;
}

static int dae_state_code(char letter)
{
    switch (letter) {
    case 'D':
    case 'R':
    case 'S':
        return 4;
    case 'T':
        return 3;
    case 'Z':
        return 2;
    default:
        return 0;
    }
}

int dae_getprocs(pid_t pid, dae_procinfo_t* info)
{
    char path[40];
    char text[512];
    dae_procinfo_t rec;
    memset(&rec, 0, sizeof rec);

    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    if (dae_read_proc_file(path, text, sizeof text) != 0)
        return -1;

    /* The command name may itself hold ")": it ends at the last one. */
    char* close_paren = strrchr(text, ')');
    if (close_paren == NULL) {
        DAE_ERRNO("strrchr", EINVAL);
        return -1;
    }
    *close_paren = '\0';
    if (sscanf(text, "%ld (%15c", &rec.pi_pid, rec.pi_comm) < 2) {
        DAE_ERRNO("sscanf", EINVAL);
        return -1;
    }
    rec.pi_comm[sizeof rec.pi_comm - 1] = '\0';

    /* The fields start after ") "; a text cut right after ")" has none. */
    const char* fields = close_paren[1] == ' ' ? close_paren + 2 : close_paren + 1;
    char state = 0;
    if (sscanf(fields, "%c %ld %ld %ld %ld %*d %lu", &state, &rec.pi_ppid, &rec.pi_pgrp,
               &rec.pi_sid, &rec.pi_ttyd, &rec.pi_flags) < 6) {
        DAE_ERRNO("sscanf", EINVAL);
        return -1;
    }
    rec.pi_state = dae_state_code(state);

    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    if (dae_read_proc_file(path, text, sizeof text) != 0)
        return -1;
    const char* uid = strstr(text, "\nUid:");
    if (uid == NULL) {
        DAE_ERRNO("strstr", EINVAL);
        return -1;
    }
    if (sscanf(uid, "\nUid:\t%ld", &rec.pi_uid) < 1) {
        DAE_ERRNO("sscanf", EINVAL);
        return -1;
    }

    *info = rec;
    return 1;
}
