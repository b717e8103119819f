/* The setters that choose how the resource controller's requests come in. */
#include "dae_karsh_internal.h"

#include <stddef.h>

/* Stores the chosen request method in the profile dae_prof__INTERNAL__; nothing is opened or
   installed until the set-up step reads it. The signal, queue and socket setters are alternatives,
   and each resets the fields of the others, so the last call wins. All of them do nothing once
   dae_pid__INTERNAL__ is set, so they have to be called before that. */
void dae_init_KARSH_sig(int normal_sig, int forced_sig, const dae_req_sig_t* handlers, int restart)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    struct dae_prof* p = &dae_prof__INTERNAL__;
    p->comm = DAE_COMM_SIG;
    p->stop_normal_sig = normal_sig;
    p->stop_forced_sig = forced_sig;
    p->stop_normal_h = handlers != NULL ? handlers->dae_stop_normal : NULL;
    p->stop_forced_h = handlers != NULL ? handlers->dae_stop_forced : NULL;
    p->stop_cancel_h = handlers != NULL ? handlers->dae_stop_cancel : NULL;
    p->restart = restart;
    /* This method brings only signals, so no request callbacks remain from an earlier choice. */
    dae_clear_request_callbacks__INTERNAL__(p);
    p->msq_key = 0;
    p->msq_type = 0;
    p->sock_fd_wanted = 0;
    p->karsh_fd_ptr = NULL;
}

/* What the queue and socket methods share: no stop signals, the callbacks
 * (the cancel callback as the SIGTERM handler), the descriptor pointer. */
static void dae_set_request_method(int comm, int* fd, const dae_req_msq_t* cb, int restart)
{
    struct dae_prof* p = &dae_prof__INTERNAL__;
    p->comm = comm;
    p->stop_normal_sig = 0;
    p->stop_forced_sig = 0;
    p->stop_normal_h = NULL;
    p->stop_forced_h = NULL;
    p->sock_fd_wanted = 0;
    /* Clearing before the copy means a NULL set leaves no callback from an earlier call. */
    dae_clear_request_callbacks__INTERNAL__(p);
    p->stop_cancel_h = NULL;
    if (cb != NULL) {
        p->req_stop_normal = cb->dae_stop_normal;
        p->req_stop_forced = cb->dae_stop_forced;
        p->stop_cancel_h = cb->dae_stop_cancel;
        p->req_trace_begin = cb->dae_trace_begin;
        p->req_trace_end = cb->dae_trace_end;
        p->req_refresh = cb->dae_refresh;
        p->req_long_status = cb->dae_long_status;
        p->req_other = cb->dae_other_req;
    }
    /* Only the pointer is kept, so the caller's variable has to live until set-up writes the
       descriptor there. */
    p->karsh_fd_ptr = fd;
    p->restart = restart;
}

void dae_init_KARSH_msq(int* fd, int key, int type, const dae_req_msq_t* callbacks, int restart)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    dae_set_request_method(DAE_COMM_MSQ, fd, callbacks, restart);
    dae_prof__INTERNAL__.msq_key = key;
    dae_prof__INTERNAL__.msq_type = type;
}

void dae_init_KARSH_sock(int* fd, const dae_req_sock_t* callbacks, int restart)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    /* The two callback sets have the same members in the same order. */
    dae_req_msq_t cb;
    /* The local copy is enough because dae_set_request_method takes over the members, not the
       address. */
    if (callbacks != NULL) {
        cb.dae_stop_normal = callbacks->dae_stop_normal;
        cb.dae_stop_forced = callbacks->dae_stop_forced;
        cb.dae_stop_cancel = callbacks->dae_stop_cancel;
        cb.dae_trace_begin = callbacks->dae_trace_begin;
        cb.dae_trace_end = callbacks->dae_trace_end;
        cb.dae_refresh = callbacks->dae_refresh;
        cb.dae_long_status = callbacks->dae_long_status;
        cb.dae_other_req = callbacks->dae_other_req;
    }
    dae_set_request_method(DAE_COMM_SOCK, fd, callbacks != NULL ? &cb : NULL, restart);
    dae_prof__INTERNAL__.msq_key = 0;
    dae_prof__INTERNAL__.msq_type = 0;
    /* This follows the shared part, which zeroes the field. The caller's value is read now as the
       descriptor number wanted: 7 asks for 7, while a negative value or a NULL pointer accepts any
       from 3 up. */
    dae_prof__INTERNAL__.sock_fd_wanted = fd != NULL ? *fd : -1;
}

void dae_init_KARSH_sock_block(void)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    /* Set-up then leaves the socket blocking, and reading a request waits for one. The queue
       method does not look at this flag. */
    dae_prof__INTERNAL__.sock_block = 1;
}
