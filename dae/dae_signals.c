/* The zombie collector and the pause for a debugger. */
#include "dae_internal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Reaps all children that have already ended, without blocking, as one signal may stand for
   several; and sleeps until a handled signal, such as SIGCONT, arrives. */
void dae_zombie_collector__INTERNAL__(int signo)
{
    (void)signo;
    const int saved_errno = errno;
    for (;;) {
        pid_t r = waitpid(-1, NULL, WNOHANG);
        if (r > 0)
            continue;
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
    /* The interrupted code may not have looked at its errno yet. */
    errno = saved_errno;
}

/* Empty but needed: pause returns only after a handler has run. */
static void dae_wake(int signo)
{
    (void)signo;
}

void dae_pause_for_debugger(void)
{
    struct sigaction wake;
    struct sigaction old;
    memset(&wake, 0, sizeof wake);
    wake.sa_handler = dae_wake;
    sigemptyset(&wake.sa_mask);
    int saved = sigaction(SIGCONT, &wake, &old) == 0;
    pause();
    if (saved)
        sigaction(SIGCONT, &old, NULL);
}
