/* Resource-controller set-up for a daemon the controller's master process
 * started (a step of dae_init): the signal, message-queue or socket method. */
#include "dae_karsh_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

/* Signal numbers the signal method accepts. */
#define DAE_KARSH_SIG_MAX 30
/* Size of the buffer descriptor 0 is asked for its socket name in. */
#define DAE_SOCKNAME_SIZE 110

/* Prepares the way requests reach the daemon, as chosen by the setters.
   dae_karsh_setup__INTERNAL__ either installs the stop signals, or checks permission, allocates
   the request buffer, obtains a queue or socket and then allocates the output buffers. Every
   method installs the SIGTERM action last. Steps return 0, or DAE_RC_KARSH after recording an
   error, and the first failure ends the set-up. These four variables carry the result to the code
   that reads requests; the descriptor stays -1 with the signal method. */
int KARSH_d = -1;
char* KARSH_reqbuf;
int KARSH_reqbuf_size;
int KARSH_req_max;

/* A stop signal that has no handler of the daemon's ends it. */
static void dae_end_at_once(int signo)
{
    (void)signo;
    /* _exit may be called from a signal handler; exit may not, as it runs atexit handlers and
       flushes streams. */
    _exit(0);
}

static int dae_karsh_action(int signo, void (*handler)(int), const sigset_t* mask)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_mask = *mask;
    sa.sa_flags = dae_prof__INTERNAL__.restart ? SA_RESTART : 0;
    if (sigaction(signo, &sa, NULL) != 0) {
        DAE_ERRNO("sigaction", errno);
        return DAE_RC_KARSH;
    }
    return 0;
}

static int dae_install_cancel(const sigset_t* mask)
{
    /* Without a cancel handler SIGTERM gets its default action, which ends the process. */
    void (*cancel)(int) = dae_prof__INTERNAL__.stop_cancel_h;
    return dae_karsh_action(SIGTERM, cancel != NULL ? cancel : SIG_DFL, mask);
}

static int dae_karsh_sig_error(void)
{
    DAE_ERROR("DAE_EM_KARSH_SIG");
    return DAE_RC_KARSH;
}

/* One stop signal and its handler: none for signal 0; SIGTERM only with
 * the cancel handler (installed last); the same signal as the other stop
 * only with the same handler (installed with the other). */
static int dae_stop_signal(int signo, void (*handler)(int), int other_sig,
                           void (*other_handler)(int), int install_shared,
                           const sigset_t* mask)
{
    if (signo == 0)
        return handler != NULL ? dae_karsh_sig_error() : 0;
    /* Nothing is installed here: dae_install_cancel sets the SIGTERM action afterwards and would
       replace it. Two NULL handlers also count as equal. */
    if (signo == SIGTERM)
        return handler != dae_prof__INTERNAL__.stop_cancel_h ? dae_karsh_sig_error() : 0;
    /* With 12 for both stops, the first call only compares the handlers and the second, with
       install_shared set, installs the one action. */
    if (signo == other_sig) {
        if (handler != other_handler)
            return dae_karsh_sig_error();
        if (!install_shared)
            return 0;
    }
    return dae_karsh_action(signo, handler != NULL ? handler : dae_end_at_once, mask);
}

static int dae_setup_signals(void)
{
    const struct dae_prof* p = &dae_prof__INTERNAL__;
    const int normal = p->stop_normal_sig;
    const int forced = p->stop_forced_sig;
    if (normal < 0 || normal > DAE_KARSH_SIG_MAX || forced < 0 || forced > DAE_KARSH_SIG_MAX)
        return dae_karsh_sig_error();
    /* Both stop signals are blocked while any of the handlers runs, so a stop is not interrupted
       by the other one. */
    sigset_t mask;
    sigemptyset(&mask);
    /* Signal 0 means no signal and is not a valid member of a set. */
    if (normal != 0)
        sigaddset(&mask, normal);
    if (forced != 0)
        sigaddset(&mask, forced);
    int rc = dae_stop_signal(normal, p->stop_normal_h, forced, p->stop_forced_h, 0, &mask);
    if (rc == 0)
        rc = dae_stop_signal(forced, p->stop_forced_h, normal, p->stop_normal_h, 1, &mask);
    if (rc == 0)
        rc = dae_install_cancel(&mask);
    return rc;
}

/* Either an effective user or an effective group of 0 is enough. */
static int dae_karsh_perm(const char* text)
{
    if (geteuid() == 0 || getegid() == 0)
        return 0;
    DAE_ERROR(text);
    return DAE_RC_KARSH;
}

int dae_reqbuf_alloc__INTERNAL__(void)
{
    /* The big buffer is needed only for requests with data, which go to the other-request
       callback; the callbacks have to be set before this runs. */
    const int big = dae_prof__INTERNAL__.req_other != NULL;
    const int size = big ? DAE_REQBUF_BIG : DAE_REQBUF_SMALL;
    const int usable = big ? DAE_REQBUF_BIG_USABLE : DAE_REQBUF_SMALL;
    /* The type takes a long here, not the 4 bytes the sizes count. */
    char* buf = malloc((size_t)(DAE_REQBUF_TYPE + size - 4));
    if (buf == NULL)
        return -1;
    memset(buf, 0, (size_t)(DAE_REQBUF_TYPE + size - 4));
    /* The old buffer is freed only after the new one is ready, so a failed call leaves it in use. */
    free(KARSH_reqbuf);
    KARSH_reqbuf = buf;
    KARSH_reqbuf_size = size;
    /* The limit counts the bytes behind the type. In the big buffer it is taken from the smaller
       usable size, which leaves space for the zero put after the data. */
    KARSH_req_max = usable - 4;
    return 0;
}

static int dae_alloc_reqbuf(void)
{
    if (dae_reqbuf_alloc__INTERNAL__() == 0)
        return 0;
    DAE_ERRNO("malloc", errno);
    return DAE_RC_KARSH;
}

static int dae_setup_msq(void)
{
    int rc = dae_karsh_perm("DAE_EM_KARSH_MSQ_PERM");
    if (rc == 0)
        rc = dae_alloc_reqbuf();
    if (rc != 0)
        return rc;
    /* An existing queue with this key is taken over; otherwise one is created, readable and
       writable for owner and group. */
    const int id = msgget((key_t)dae_prof__INTERNAL__.msq_key, IPC_CREAT | 0660);
    if (id < 0) {
        DAE_ERRNO("msgget", errno);
        return DAE_RC_KARSH;
    }
    KARSH_d = id;
    if (dae_prof__INTERNAL__.karsh_fd_ptr != NULL)
        *dae_prof__INTERNAL__.karsh_fd_ptr = id;
    /* There are no stop signals with this method, so the SIGTERM handler blocks nothing extra. */
    sigset_t none;
    sigemptyset(&none);
    return dae_install_cancel(&none);
}

/* Sets one flag bit of a descriptor, keeping the others. kind: F_GETFL
 * (file status flags) or F_GETFD (descriptor flags). */
static int dae_set_flag(int fd, int kind, int bit)
{
    int set;
    if (kind == F_GETFL)
        set = F_SETFL;
    else if (kind == F_GETFD)
        set = F_SETFD;
    else {
        DAE_ERROR("DAE_EM_FLAGSET");
        return DAE_RC_KARSH;
    }
    /* F_SETFL and F_SETFD replace the whole set of flags, so the present ones are read first and
       kept. */
    const int flags = fcntl(fd, kind);
    if (flags < 0 || fcntl(fd, set, flags | bit) != 0) {
        DAE_ERRNO("fcntl", errno);
        return DAE_RC_KARSH;
    }
    return 0;
}

static int dae_setup_sock(void)
{
    const struct dae_prof* p = &dae_prof__INTERNAL__;
    int rc = dae_karsh_perm("DAE_EM_KARSH_SOCK_PERM");
    if (rc == 0)
        rc = dae_alloc_reqbuf();
    if (rc != 0)
        return rc;

    /* The byte array makes room for socket names longer than a plain sockaddr. */
    union {
        struct sockaddr sa;
        char bytes[DAE_SOCKNAME_SIZE];
    } name;
    socklen_t len = sizeof name;
    /* The call fails unless descriptor 0 is a socket, and that is all it is used for; the name
       itself is not looked at. */
    if (getsockname(0, &name.sa, &len) != 0) {
        DAE_ERRNO("getsockname", errno);
        return DAE_RC_KARSH;
    }

    const int wanted = p->sock_fd_wanted;
    /* Descriptors 0 to 2 are the standard streams and cannot be asked for. */
    if (wanted >= 0 && wanted <= 2) {
        DAE_ERROR("DAE_EM_KARSH_SOCK_FD");
        return DAE_RC_KARSH;
    }
    /* F_DUPFD gives the lowest free descriptor from the given number up. If 7 is wanted but in
       use, the result may be 8, which is closed and refused below. */
    const int fd = fcntl(0, F_DUPFD, wanted < 0 ? 3 : wanted);
    if (fd < 0) {
        DAE_ERRNO("fcntl", errno);
        return DAE_RC_KARSH;
    }
    if (wanted >= 0 && fd != wanted) {
        close(fd);
        DAE_ERROR("DAE_EM_KARSH_SOCK_DUP");
        return DAE_RC_KARSH;
    }
    /* dae_init puts /dev/null on descriptor 0 afterwards. */
    if (close(0) != 0) {
        DAE_ERRNO("close", errno);
        close(fd);
        return DAE_RC_KARSH;
    }
    /* The flag matches the way requests are read: without blocking mode a read returns at once
       when nothing is waiting. */
    if (!p->sock_block) {
        rc = dae_set_flag(fd, F_GETFL, O_NONBLOCK);
        if (rc != 0)
            return rc;
    }
    /* Programs the daemon executes do not inherit the socket. */
    rc = dae_set_flag(fd, F_GETFD, FD_CLOEXEC);
    if (rc != 0)
        return rc;

    KARSH_d = fd;
    if (p->karsh_fd_ptr != NULL)
        *p->karsh_fd_ptr = fd;
    sigset_t none;
    sigemptyset(&none);
    return dae_install_cancel(&none);
}

int dae_karsh_setup__INTERNAL__(dae_error_detail_t* detail)
{
    (void)detail; /* the failures go to the record dae_init remembers */
    /* Starting from -1 keeps dae_KARSH_req from reading when set-up fails before a descriptor is
       obtained. */
    KARSH_d = -1;
    int rc;
    switch (dae_prof__INTERNAL__.comm) {
    case DAE_COMM_SIG:
        rc = dae_setup_signals();
        break;
    case DAE_COMM_MSQ:
        rc = dae_setup_msq();
        break;
    case DAE_COMM_SOCK:
        rc = dae_setup_sock();
        break;
    default:
        DAE_ERROR("DAE_EM_KARSH_COMM");
        rc = DAE_RC_KARSH;
        break;
    }
    if (rc != 0)
        return rc;
    if (dae_prof__INTERNAL__.karsh_fd_ptr != NULL)
        *dae_prof__INTERNAL__.karsh_fd_ptr = KARSH_d;
    /* The signal method has no replies to write and so needs no output buffers. */
    if (dae_prof__INTERNAL__.comm != DAE_COMM_SIG && dae_output_alloc__INTERNAL__() != 0) {
        DAE_ERRNO("malloc", errno);
        return DAE_RC_KARSH;
    }
    return 0;
}
