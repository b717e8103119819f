/*
 * The daemon start-up library's own state and helpers, shared by its source
 * files (and by tests that look inside). Not for callers of the library.
 */
#ifndef DAE_INTERNAL_H
#define DAE_INTERNAL_H

#include "dae.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Revision text recorded in the error detail. */
#define DAE_REVISION "1.0"

/* Record a message identifier, or the failure text of a system call, with
 * the place that saw it. */
#define DAE_ERROR(text) dae_detail_error__INTERNAL__((text), __FILE__, DAE_REVISION, __LINE__)
#define DAE_ERRNO(call, err) \
    dae_detail_errno__INTERNAL__((call), (err), __FILE__, DAE_REVISION, __LINE__)

/* Parent kinds, as numbers (the masks use bit 1 << kind). */
enum { DAE_KIND_KARSH = 0, DAE_KIND_INETD = 1, DAE_KIND_OTHER = 2, DAE_KINDS = 3 };
#define DAE_ALL_PARENTS 0x7

/* Option flags of one parent kind. */
#define DAE_O_PSALLOC 0x01
#define DAE_O_LOWPS 0x02
#define DAE_O_LOWPS_FLAG 0x04
#define DAE_O_ZOMBIES 0x08
#define DAE_O_ZOMBIES_RESTART 0x10
#define DAE_O_EXCLUSIVE 0x20
#define DAE_O_KEEP_FILES 0x40

/* Ways the resource controller talks to the daemon. */
enum { DAE_COMM_SIG = 0, DAE_COMM_MSQ = 1, DAE_COMM_SOCK = 2 };

/* Descriptor limit used when the soft limit on open files cannot be read. */
#define DAE_DEFAULT_OPEN_MAX 2000

/* What applies when the process was started by one parent kind. */
struct dae_option {
    int psalloc_mode;
    int psalloc_value1;
    int psalloc_value2;
    int lowps_value;
    void (*chld_handler)(int);
    const char* excl_path;
    unsigned char excl_project;
    unsigned char flags;
};

/* The process-wide profile the setters fill; zero at start. */
struct dae_prof {
    int parents; /* accepted parent kinds */
    int comm;    /* DAE_COMM_* */
    int stop_normal_sig;
    int stop_forced_sig;
    void (*stop_normal_h)(int);
    void (*stop_forced_h)(int);
    void (*stop_cancel_h)(int); /* the SIGTERM handler, whatever the parent */
    int restart;                /* handlers restart interrupted calls */
    /* Request callbacks of the message-queue and socket methods. */
    void (*req_stop_normal)(void);
    void (*req_stop_forced)(void);
    void (*req_trace_begin)(int);
    void (*req_trace_end)(void);
    void (*req_refresh)(void);
    void (*req_long_status)(void);
    int (*req_other)(short action, short p1, short p2, char* data, int length);
    int msq_key;
    int msq_type;
    int sock_fd_wanted;
    int* karsh_fd_ptr; /* where the controller descriptor is stored */
    int sock_block;
    struct dae_option opt[DAE_KINDS];
};

extern struct dae_prof dae_prof__INTERNAL__;

/* 0 before dae_init, -1 after a failed one, the daemon's pid after success. */
extern int dae_pid__INTERNAL__;

/* Clears the request callbacks of the message-queue and socket methods. */
void dae_clear_request_callbacks__INTERNAL__(struct dae_prof* p);

/* Error detail. */
void dae_detail_init__INTERNAL__(dae_error_detail_t* detail, const char* routine);
void dae_detail_error__INTERNAL__(const char* text, const char* file, const char* revision,
                                  long line);
void dae_detail_errno__INTERNAL__(const char* call, int err, const char* file,
                                  const char* revision, long line);
int dae_detail_is_set__INTERNAL__(void);

/* The parent kind (DAE_KIND_*) into *kind, checked against mask: 0 or a code. */
int dae_parent_kind__INTERNAL__(int mask, int* kind);

/* The steps of dae_init that stand on their own. */
int dae_set_psalloc__INTERNAL__(int mode, int value1, int value2);
int dae_exclusive__INTERNAL__(const char* path, unsigned char project);
int dae_std_fds__INTERNAL__(void);
int dae_open_limit__INTERNAL__(void);
void dae_close_files__INTERNAL__(int first);
void dae_zombie_collector__INTERNAL__(int signo);

/* Resource-controller set-up for parent kind 0: 0 or DAE_RC_KARSH. */
int dae_karsh_setup__INTERNAL__(dae_error_detail_t* detail);

#ifdef __cplusplus
}
#endif

#endif
