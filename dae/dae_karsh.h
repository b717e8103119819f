/*
 * Resource-controller mode of the daemon start-up library.
 *
 * A daemon the resource controller's master process starts receives the
 * controller's requests in one of three ways, chosen before dae_init: as
 * signals, as messages on a System V message queue, or as datagrams on the
 * socket the controller passed as descriptor 0. With the queue or the
 * socket, the daemon calls dae_KARSH_req whenever the controller descriptor
 * is readable; the request runs one of the daemon's callbacks, which write
 * status, information and error text into the replies through the output
 * functions below.
 *
 * Everything here runs in one thread: one request at a time.
 */
#ifndef DAE_KARSH_H
#define DAE_KARSH_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DAE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DAE_PRINTF(f, a)
#endif

/* Handlers of the signal method; each gets the signal number. */
typedef struct dae_req_sig {
    void (*dae_stop_normal)(int);
    void (*dae_stop_forced)(int);
    void (*dae_stop_cancel)(int); /* becomes the SIGTERM handler */
} dae_req_sig_t;

/* Callbacks of the message-queue method. */
typedef struct dae_req_msq {
    void (*dae_stop_normal)(void);
    void (*dae_stop_forced)(void);
    void (*dae_stop_cancel)(int); /* becomes the SIGTERM handler */
    void (*dae_trace_begin)(int); /* 1 for a long trace */
    void (*dae_trace_end)(void);
    void (*dae_refresh)(void);
    void (*dae_long_status)(void);
    /* A subsystem-defined request (action 256 and above): 0 when done. The
     * data is zero-terminated. */
    int (*dae_other_req)(short action, short p1, short p2, char* data, int length);
} dae_req_msq_t;

/* Callbacks of the socket method: the same set. */
typedef struct dae_req_sock {
    void (*dae_stop_normal)(void);
    void (*dae_stop_forced)(void);
    void (*dae_stop_cancel)(int);
    void (*dae_trace_begin)(int);
    void (*dae_trace_end)(void);
    void (*dae_refresh)(void);
    void (*dae_long_status)(void);
    int (*dae_other_req)(short action, short p1, short p2, char* data, int length);
} dae_req_sock_t;

/*
 * The method setters; none has an effect once dae_init has run. The
 * callback structures are copied; a null pointer means none.
 */
/* Signals: the normal and forced stop signals (at most 30; 0 for none). */
void dae_init_KARSH_sig(int normal_sig, int forced_sig, const dae_req_sig_t* handlers,
                        int restart);
/* Message queue: *fd receives the queue identifier (-1 until dae_init
 * succeeds); requests are messages of the given type. */
void dae_init_KARSH_msq(int* fd, int key, int type, const dae_req_msq_t* callbacks, int restart);
/* Socket: *fd holds the wanted descriptor number (negative: any from 3)
 * and receives the socket's descriptor. */
void dae_init_KARSH_sock(int* fd, const dae_req_sock_t* callbacks, int restart);
/* The socket stays blocking. */
void dae_init_KARSH_sock_block(void);

/* Reads and serves one request. errno is unchanged. */
void dae_KARSH_req(void);

/*
 * Output functions for the callbacks. Each returns the length of the text
 * written, or -1 (outside a request, and for the status and margin forms
 * outside a long-status request; text that cannot be written); errno is
 * unchanged. The status and error channels show every "%" as written.
 */
int dae_status_printf(const char* format, ...) DAE_PRINTF(1, 2);
int dae_status_vprintf(const char* format, va_list args) DAE_PRINTF(1, 0);
int dae_status_puts(const char* text);
/* The margin part of a status line: width up to 29 (negative: unchanged). */
int dae_margin_printf(int width, const char* format, ...) DAE_PRINTF(2, 3);
int dae_margin_vprintf(int width, const char* format, va_list args) DAE_PRINTF(2, 0);
int dae_margin_puts(int width, const char* text);
int dae_inform_printf(const char* format, ...) DAE_PRINTF(1, 2);
int dae_inform_vprintf(const char* format, va_list args) DAE_PRINTF(1, 0);
int dae_inform_puts(const char* text);
int dae_error_printf(const char* format, ...) DAE_PRINTF(1, 2);
int dae_error_vprintf(const char* format, va_list args) DAE_PRINTF(1, 0);
int dae_error_puts(const char* text);
/* End the current line and send what is pending. */
int dae_status_flush(void);
int dae_inform_flush(void);

/* Copies the process's short status into the long status being built:
 * 0, or -1 when no long-status reply is open. */
int dae_status_short(void);

/* The subsystem name the controller knows the process by, in a new 30-byte
 * buffer the caller frees; null when it cannot be had. */
char* dae_subsysname(void);

#ifdef __cplusplus
}
#endif

#endif
