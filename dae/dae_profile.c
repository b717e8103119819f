/* The profile and its option setters. */
#include "dae_internal.h"

#include <signal.h>
#include <stddef.h>
#include <unistd.h>

/* Holds the process-wide profile and lets a program fill it before dae_init runs. Most setters
   take a mask of parent kinds, which dae_options_of turns into pointers to the matching opt
   entries; the setter then stores its values and raises its flag bits in each. A repeated call
   overwrites values but only adds flags. dae_init_term_sig sets the profile as a whole instead.
   Once dae_pid__INTERNAL__ is nonzero, the setters change nothing. */
struct dae_prof dae_prof__INTERNAL__;
int dae_pid__INTERNAL__;

/* The option entries of the kinds in mask, into out; none once dae_init
 * has run, since setters only count before it. */
static int dae_options_of(dae_parent_t mask, struct dae_option* out[DAE_KINDS])
{
    int n = 0;
    if (dae_pid__INTERNAL__ != 0)
        return 0;
    /* Bit k picks opt[k]: mask 3 gives opt[0] and opt[1], and n is 2. Higher bits are ignored, so
       out cannot overflow. */
    for (int k = 0; k < DAE_KINDS; ++k) {
        if (mask & (1 << k))
            out[n++] = &dae_prof__INTERNAL__.opt[k];
    }
    return n;
}

void dae_init_psalloc(dae_parent_t mask, dae_psalloc_t mode, int value1, int value2)
{
    struct dae_option* o[DAE_KINDS];
    for (int i = 0, n = dae_options_of(mask, o); i < n; ++i) {
        o[i]->psalloc_mode = (int)mode;
        o[i]->psalloc_value1 = value1;
        o[i]->psalloc_value2 = value2;
        o[i]->flags |= DAE_O_PSALLOC;
    }
}

void dae_init_lowps(dae_parent_t mask, int value, int flag)
{
    struct dae_option* o[DAE_KINDS];
    for (int i = 0, n = dae_options_of(mask, o); i < n; ++i) {
        o[i]->lowps_value = value;
        o[i]->flags |= DAE_O_LOWPS;
        if (flag != 0)
            o[i]->flags |= DAE_O_LOWPS_FLAG;
    }
}

void dae_init_prevent_zombies(dae_parent_t mask, int restart)
{
    struct dae_option* o[DAE_KINDS];
    for (int i = 0, n = dae_options_of(mask, o); i < n; ++i) {
        o[i]->chld_handler = dae_zombie_collector__INTERNAL__;
        o[i]->flags |= DAE_O_ZOMBIES;
        if (restart != 0)
            o[i]->flags |= DAE_O_ZOMBIES_RESTART;
    }
}

void dae_init_exclusive(dae_parent_t mask, const char* path, unsigned char project)
{
    struct dae_option* o[DAE_KINDS];
    for (int i = 0, n = dae_options_of(mask, o); i < n; ++i) {
        /* Only the pointer is kept, so the caller's string must stay valid for as long as the
           profile is used. */
        o[i]->excl_path = path;
        o[i]->excl_project = project;
        o[i]->flags |= DAE_O_EXCLUSIVE;
    }
}

void dae_init_keep_files_open(dae_parent_t mask)
{
    struct dae_option* o[DAE_KINDS];
    for (int i = 0, n = dae_options_of(mask, o); i < n; ++i)
        o[i]->flags |= DAE_O_KEEP_FILES;
}

void dae_init_term_sig(void (*handler)(int), int restart)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    struct dae_prof* p = &dae_prof__INTERNAL__;
    p->comm = DAE_COMM_SIG;
    p->stop_normal_sig = SIGTERM;
    p->stop_forced_sig = SIGTERM;
    p->stop_normal_h = handler;
    p->stop_forced_h = handler;
    p->stop_cancel_h = handler;
    p->restart = restart;
    /* Signals replace requests here, so callbacks, message queue and socket fields from an earlier
       choice are cleared. */
    dae_clear_request_callbacks__INTERNAL__(p);
    p->msq_key = 0;
    p->msq_type = 0;
    p->sock_fd_wanted = 0;
    p->karsh_fd_ptr = NULL;
}

void dae_clear_request_callbacks__INTERNAL__(struct dae_prof* p)
{
    p->req_stop_normal = NULL;
    p->req_stop_forced = NULL;
    p->req_trace_begin = NULL;
    p->req_trace_end = NULL;
    p->req_refresh = NULL;
    p->req_long_status = NULL;
    p->req_other = NULL;
}

int dae_process_is_the_daemon(void)
{
    /* A forked child inherits the stored pid but has another of its own, so it gets 0. */
    return dae_pid__INTERNAL__ > 0 && getpid() == (pid_t)dae_pid__INTERNAL__;
}
