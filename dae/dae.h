/*
 * Daemon start-up library.
 *
 * A process states, through the option setters, which parents it accepts and
 * which extra services it wants, then calls dae_init once: it finds out who
 * started it (the resource controller's master process, inetd, or anything
 * else) and turns itself into a daemon the way that parent expects. The
 * first failure is returned as a result code with a detail record.
 *
 * Meant for the single-threaded start of a process: nothing here locks.
 */
#ifndef DAE_H
#define DAE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A mask of parent kinds: bit n stands for kind n. */
typedef int dae_parent_t;

/* The parent kinds and their bits. */
#define DAE_P_KARSH 0x1 /* kind 0: the resource controller's master process */
#define DAE_P_INETD 0x2 /* kind 1: the internet super-server */
#define DAE_P_OTHER 0x4 /* kind 2: any other parent (a shell, a script) */

typedef enum dae_psalloc {
    DAE_A_DONT_CARE = 0,
    DAE_A_LATE_TRY = 1,
    DAE_A_EARLY_TRY = 2,
    DAE_A_LATE = 3,
    DAE_A_EARLY = 4,
    DAE_A_INVALID = 5
} dae_psalloc_t;

/* Filled by dae_init (and the calls it makes) when something fails. Every
 * text is cut to its width minus one and zero-terminated. */
typedef struct dae_error_detail {
    char dae_routine[20];      /* the library routine that was called */
    char dae_error_string[80]; /* message identifier or "CALL failed: TEXT" */
    char dae_filename[20];     /* base name of the source file that saw the error */
    char dae_fileversion[10];  /* its revision */
    long dae_fileline;         /* its line; 0 when no error was recorded */
} dae_error_detail_t;

/* One process as /proc tells it (dae_getprocs). */
typedef struct dae_procinfo {
    long pi_pid;
    long pi_ppid;
    long pi_sid;
    long pi_pgrp;
    long pi_uid;  /* real user id */
    int pi_state; /* 4 running, sleeping or disk wait; 3 stopped; 2 zombie; 0 other */
    unsigned long pi_flags;
    long pi_ttyd;      /* controlling terminal number, 0 for none */
    char pi_comm[16];  /* command name, zero-terminated */
} dae_procinfo_t;

/* Result codes of dae_init. Codes 8 and 14 are not used. */
enum dae_result {
    DAE_RC_OK = 0,
    DAE_RC_NOTAGAIN = 1,    /* dae_init already called */
    DAE_RC_PINVALID = 2,    /* accepted-parents mask empty or above bit 2 */
    DAE_RC_PWRONG = 3,      /* parent kind not accepted */
    DAE_RC_PCHECK = 4,      /* parent check failed */
    DAE_RC_MIGRATE = 5,     /* pipe or fork failed */
    DAE_RC_SESSION = 6,     /* no new session, or the terminal kept */
    DAE_RC_SIGNAL = 7,      /* a signal action was refused */
    DAE_RC_STDFDS = 9,      /* descriptors 0 to 2 not made valid */
    DAE_RC_CHDIR = 10,      /* cannot change to "/" */
    DAE_RC_KARSH = 11,      /* resource-controller set-up failed */
    DAE_RC_NOPSALLOC = 12,  /* allocation mode 3 or 4 */
    DAE_RC_AINVALID = 13,   /* allocation mode above 4 */
    DAE_RC_EXCLINVALID = 15, /* exclusive lock without path or byte */
    DAE_RC_EXCLSYS = 16,    /* key or semaphore failure */
    DAE_RC_EXCLBUSY = 17    /* another instance holds the lock */
};

/*
 * Option setters. Each applies to the parent kinds in mask and only takes
 * effect when the process turns out to have been started by such a parent.
 * None of them changes anything once dae_init has run.
 */
void dae_init_psalloc(dae_parent_t mask, dae_psalloc_t mode, int value1, int value2);
void dae_init_lowps(dae_parent_t mask, int value, int flag);
void dae_init_prevent_zombies(dae_parent_t mask, int restart);
/* The path is kept, not copied: it must stay valid until dae_init returns. */
void dae_init_exclusive(dae_parent_t mask, const char* path, unsigned char project);
void dae_init_keep_files_open(dae_parent_t mask);
/* SIGTERM (and the resource controller's stop signals) go to handler. */
void dae_init_term_sig(void (*handler)(int), int restart);

/*
 * Checks the parent and turns the process into a daemon. *mask holds the
 * accepted parent kinds on entry and the bit of the kind found (or 0) on
 * return; detail may be null. Returns 0 or a dae_result code; errno is
 * unchanged. A failure leaves the process partly daemonised.
 */
int dae_init(dae_parent_t* mask, dae_error_detail_t* detail);

/* 1 in the process dae_init succeeded in, else 0. */
int dae_process_is_the_daemon(void);

/* Waits for any signal, so that a debugger can attach and continue. */
void dae_pause_for_debugger(void);

/* Reads /proc/PID/stat and /proc/PID/status: 1 when filled, -1 on failure. */
int dae_getprocs(pid_t pid, dae_procinfo_t* info);

#ifdef __cplusplus
}
#endif

/* The resource controller's request methods, replies and output channels. */
#include "dae_karsh.h"

#endif
