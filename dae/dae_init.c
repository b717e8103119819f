/* dae_init: the parent check and the steps that make the process a daemon. */
#include "dae_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int dae_set_action(int signo, void (*handler)(int), int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (sigaction(signo, &sa, NULL) != 0) {
        DAE_ERRNO("sigaction", errno);
        return DAE_RC_SIGNAL;
    }
    return 0;
}

static int dae_ignore_terminal_signals(void)
{
    static const int sigs[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
    for (size_t i = 0; i < sizeof sigs / sizeof sigs[0]; ++i) {
        int rc = dae_set_action(sigs[i], SIG_IGN, 0);
        if (rc != 0)
            return rc;
    }
    return 0;
}

/* Fork; the first process leaves, the child goes on once it has been handed
 * to another parent. */
static int dae_migrate(void)
{
    int fds[2];
    if (pipe(fds) != 0) {
        DAE_ERRNO("pipe", errno);
        return DAE_RC_MIGRATE;
    }
    const pid_t original = getpid();
    /* Buffered output leaves once, from the first process, not twice. */
    fflush(NULL);
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        DAE_ERRNO("fork", err);
        return DAE_RC_MIGRATE;
    }
    if (child > 0)
        _exit(0);

    close(fds[1]);
    /* The read returns once the first process has exited and so closed its
     * end of the pipe. */
    char byte;
    ssize_t n;
    do
        n = read(fds[0], &byte, 1);
    while (n < 0 && errno == EINTR);
    close(fds[0]);
    /* The new parent is process 1 or, under a child subreaper, the
     * subreaper: wait for any parent other than the one that left. */
    while (getppid() == original)
        sleep(1);
    return 0;
}

int dae_set_psalloc__INTERNAL__(int mode, int value1, int value2)
{
    /* The two values only matter on systems with paging-space allocation
     * modes; this one has none. */
    (void)value1;
    (void)value2;
    if (mode >= DAE_A_DONT_CARE && mode <= DAE_A_EARLY_TRY)
        return 0;
    if (mode == DAE_A_LATE || mode == DAE_A_EARLY) {
        DAE_ERROR("DAE_EM_NOPSALLOC");
        return DAE_RC_NOPSALLOC;
    }
    DAE_ERROR("DAE_EM_AINVALID");
    return DAE_RC_AINVALID;
}

/* A process has a controlling terminal unless opening the terminal's name
 * fails with ENXIO; no name counts as having one. */
static int dae_has_ctty(void)
{
    char name[L_ctermid];
    if (ctermid(name) == NULL || name[0] == '\0')
        return 1;
    int fd = open(name, O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    return errno != ENXIO;
}

static void dae_release_ctty(void)
{
    char name[L_ctermid];
    if (ctermid(name) == NULL || name[0] == '\0')
        return;
    int fd = open(name, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return;
    ioctl(fd, TIOCNOTTY);
    close(fd);
}

static int dae_new_session(void)
{
    (void)setsid();
    const pid_t me = getpid();
    if (getsid(0) != me && getpgrp() != me) {
        DAE_ERROR("DAE_EM_SESSION");
        return DAE_RC_SESSION;
    }
    if (dae_has_ctty()) {
        dae_release_ctty();
        if (dae_has_ctty()) {
            DAE_ERROR("DAE_EM_SESSION");
            return DAE_RC_SESSION;
        }
    }
    return 0;
}

static int dae_set_signals(int kind, const struct dae_option* o)
{
    int rc = dae_set_action(SIGPIPE, SIG_IGN, 0);
    if (rc != 0)
        return rc;
    if (kind != DAE_KIND_KARSH) {
        void (*cancel)(int) = dae_prof__INTERNAL__.stop_cancel_h;
        rc = dae_set_action(SIGTERM, cancel != NULL ? cancel : SIG_DFL,
                            dae_prof__INTERNAL__.restart ? SA_RESTART : 0);
        if (rc != 0)
            return rc;
    }
    if (o->flags & DAE_O_ZOMBIES) {
        int flags = SA_NOCLDSTOP;
        if (o->flags & DAE_O_ZOMBIES_RESTART)
            flags |= SA_RESTART;
        rc = dae_set_action(SIGCHLD, o->chld_handler, flags);
        if (rc != 0)
            return rc;
    }
    /* Low-paging-space protection has nothing to act on here. */
    return 0;
}

int dae_open_limit__INTERNAL__(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
        rl.rlim_cur > (rlim_t)INT_MAX)
        return DAE_DEFAULT_OPEN_MAX;
    return (int)rl.rlim_cur;
}

void dae_close_files__INTERNAL__(int first)
{
    const int limit = dae_open_limit__INTERNAL__();
    if (first >= limit)
        return;
#ifdef SYS_close_range
    /* One call instead of up to a million; the same descriptors close. */
    if (syscall(SYS_close_range, (unsigned int)first, (unsigned int)(limit - 1), 0U) == 0)
        return;
#endif
    for (int fd = first; fd < limit; ++fd)
        close(fd);
}

int dae_std_fds__INTERNAL__(void)
{
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0)
            continue;
        if (errno != EBADF) {
            DAE_ERRNO("fstat", errno);
            return DAE_RC_STDFDS;
        }
        int nfd = open("/dev/null", O_RDWR);
        if (nfd < 0) {
            DAE_ERRNO("open", errno);
            return DAE_RC_STDFDS;
        }
        if (nfd != fd) {
            close(nfd);
            DAE_ERROR("DAE_EM_DEVNULLFD");
            return DAE_RC_STDFDS;
        }
    }
    return 0;
}

/* Steps 7 to 17 for the parent kind found. */
static int dae_become_daemon(int kind, dae_error_detail_t* detail)
{
    const struct dae_option* o = &dae_prof__INTERNAL__.opt[kind];
    int rc = dae_ignore_terminal_signals();
    if (rc != 0)
        return rc;

    if (kind == DAE_KIND_OTHER && getppid() != 1) {
        rc = dae_migrate();
        if (rc != 0)
            return rc;
    }

    if (o->flags & DAE_O_PSALLOC) {
        rc = dae_set_psalloc__INTERNAL__(o->psalloc_mode, o->psalloc_value1, o->psalloc_value2);
        if (rc != 0)
            return rc;
    }

    rc = dae_new_session();
    if (rc != 0)
        return rc;

    rc = dae_set_signals(kind, o);
    if (rc != 0)
        return rc;

    if (!(o->flags & DAE_O_KEEP_FILES))
        dae_close_files__INTERNAL__(kind == DAE_KIND_OTHER ? 0 : 3);

    rc = dae_std_fds__INTERNAL__();
    if (rc != 0)
        return rc;

    if (chdir("/") != 0) {
        DAE_ERRNO("chdir", errno);
        return DAE_RC_CHDIR;
    }
    umask(0);

    if (kind == DAE_KIND_KARSH) {
        rc = dae_karsh_setup__INTERNAL__(detail);
        if (rc != 0)
            return rc;
    }

    /* The set-up may have closed descriptor 0. */
    rc = dae_std_fds__INTERNAL__();
    if (rc != 0)
        return rc;

    if (o->flags & DAE_O_EXCLUSIVE)
        return dae_exclusive__INTERNAL__(o->excl_path, o->excl_project);
    return 0;
}

static int dae_init_steps(dae_parent_t* mask, dae_error_detail_t* detail)
{
    if (dae_prof__INTERNAL__.karsh_fd_ptr != NULL)
        *dae_prof__INTERNAL__.karsh_fd_ptr = -1;
    dae_detail_init__INTERNAL__(detail, "dae_init");

    if (dae_pid__INTERNAL__ != 0) {
        DAE_ERROR("DAE_EM_NOTAGAIN");
        return DAE_RC_NOTAGAIN;
    }
    if (mask != NULL) {
        dae_prof__INTERNAL__.parents = *mask;
        *mask = 0;
    }

    int kind = 0;
    int rc = dae_parent_kind__INTERNAL__(dae_prof__INTERNAL__.parents, &kind);
    if (rc != 0) {
        dae_pid__INTERNAL__ = -1;
        return rc;
    }
    if (mask != NULL)
        *mask = 1 << kind;

    rc = dae_become_daemon(kind, detail);
    if (rc != 0) {
        dae_pid__INTERNAL__ = -1;
        return rc;
    }
    dae_pid__INTERNAL__ = (int)getpid();
    return 0;
}

int dae_init(dae_parent_t* mask, dae_error_detail_t* detail)
{
    const int saved_errno = errno;
    int rc = dae_init_steps(mask, detail);
    /* The caller's record is often on its stack: nothing may write to it
     * after this call. */
    dae_detail_init__INTERNAL__(NULL, NULL);
    errno = saved_errno;
    return rc;
}
