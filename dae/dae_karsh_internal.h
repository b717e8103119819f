/*
 * The resource-controller mode's own state, shared by its source files and
 * by tests that look inside. Not for callers of the library.
 */
#ifndef DAE_KARSH_INTERNAL_H
#define DAE_KARSH_INTERNAL_H

#include "dae_internal.h"
#include "karsh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request layout (offsets from the start of the request). */
#define DAE_RQ_OBJ 118
#define DAE_RQ_ACTION 120
#define DAE_RQ_P1 122
#define DAE_RQ_P2 124
#define DAE_RQ_NAME 126
#define DAE_RQ_NAME_SIZE 30
#define DAE_RQ_DATA 156
#define DAE_RQ_MIN 156 /* shorter requests are ignored */

/* Request buffer: the message type (a long, as msgrcv writes it), then the
 * request. The sizes count the type as 4 bytes, as on the 32-bit host they
 * were made for. With a subsystem-defined request callback: 2001 bytes, of
 * which 2000 usable (one more holds the data's terminating zero); else 160,
 * all usable, for requests without data. A request takes at most the usable
 * length minus the type's 4 bytes. */
#define DAE_REQBUF_BIG 2001
#define DAE_REQBUF_BIG_USABLE 2000
#define DAE_REQBUF_SMALL 160
#define DAE_REQBUF_TYPE ((int)sizeof(long))

/* Reply layout. */
#define DAE_RPY_SIZE 474
#define DAE_RPY_RC 118
#define DAE_RPY_OBJ 120
#define DAE_RPY_OBJTEXT 122
#define DAE_RPY_OBJTEXT_SIZE 65
#define DAE_RPY_NAME 187
#define DAE_RPY_NAME_SIZE 30
#define DAE_RPY_MSG 217
#define DAE_RPY_MSG_SIZE 256
#define DAE_RPY_BASE_LEN 219 /* a reply's length without its message */

/* Return codes of the replies. */
#define DAE_KARSH_OK 0
#define DAE_KARSH_ERRORS (-1)
#define DAE_KARSH_NOT_SERVED (-9129)
#define DAE_KARSH_INVALID (-9087)

/* The only object code served. */
#define DAE_KARSH_OBJ 17

/* Actions. */
#define DAE_ACT_STOP 1
#define DAE_ACT_STATUS 2
#define DAE_ACT_TRACE 4
#define DAE_ACT_REFRESH 5
#define DAE_ACT_SUBSYS 256 /* and above */

/* Status entries and replies. */
#define DAE_ENTRY_SIZE 100
#define DAE_ENTRY_TEXT 4
#define DAE_ENTRY_TEXT_SIZE 65
#define DAE_ENTRY_TEXT_MAX 64
#define DAE_ENTRY_MARGIN 69
#define DAE_ENTRY_MARGIN_SIZE 31
#define DAE_ENTRY_MARGIN_MAX 29
#define DAE_STATUS_ENTRIES 80
#define DAE_STATUS_RPY_SIZE (KARSH_HDR_SIZE + DAE_STATUS_ENTRIES * DAE_ENTRY_SIZE) /* 8118 */
#define DAE_SHORT_STATUS_SIZE 318

/* Output channels. */
#define DAE_FMT_SIZE 4096
#define DAE_STATUS_LINE 93
#define DAE_INFORM_LINE 137
#define DAE_ERROR_LINE 136
#define DAE_ERROR_TEXT 138
#define DAE_CH_DOUBLE_PCT 0x01

struct dae_channel {
    int max_margin;
    int width;
    int margin;
    int flags;
    char* line;
    int fill;
    void (*pack)(const char* line, int n);
    void (*flush)(void);
};

enum { DAE_CH_STATUS = 0, DAE_CH_INFORM = 1, DAE_CH_ERROR = 2, DAE_CHANNELS = 3 };

struct dae_output {
    struct dae_channel ch[DAE_CHANNELS];
    char* fmt;          /* DAE_FMT_SIZE */
    char* inform_rpy;   /* DAE_RPY_SIZE, laid out as a reply */
    int inform_count;   /* message bytes pending in it */
    char* error_text;   /* DAE_ERROR_TEXT */
    int error_count;
    char* status_rpy;   /* DAE_STATUS_RPY_SIZE; null without a long-status callback */
    int status_entry;   /* the entry being filled */
    char* short_buf;    /* DAE_SHORT_STATUS_SIZE */
    const char* hdr;    /* reply header of the open request; null outside one */
    int status_open;    /* the status channel is open */
};

extern struct dae_output dae_out__INTERNAL__;

/* The controller descriptor: queue identifier or socket; -1 for signals. */
extern int KARSH_d;
/* The request buffer (type, then request), its size (DAE_REQBUF_*) and the
 * most a request may take in it. */
extern char* KARSH_reqbuf;
extern int KARSH_reqbuf_size;
extern int KARSH_req_max;

/* Allocates the output buffers for the queue and socket methods: 0, or -1
 * with errno (malloc). */
int dae_output_alloc__INTERNAL__(void);
void dae_output_free__INTERNAL__(void);
/* Opens the output for a request answered through hdr, with or without the
 * status channel; closing sends what is pending and returns the error text
 * (null when none was written). */
void dae_output_open__INTERNAL__(const char* hdr, int with_status);
const char* dae_output_close__INTERNAL__(void);

/* The status reply's entry i; whether an entry holds text or margin; the
 * move to the next entry (the full reply sent after the 80th). */
char* dae_status_entry__INTERNAL__(int i);
int dae_status_entry_used__INTERNAL__(const char* e);
void dae_status_next_entry__INTERNAL__(void);

/* Serves the request of count bytes at KARSH_reqbuf + DAE_REQBUF_TYPE. */
void dae_karsh_serve__INTERNAL__(int count);

/* Builds and sends one reply. */
void KARSH_reply(const char* hdr, int code, int obj, const char* objtext, const char* objname,
                 const char* msg, int cont);

/* The request buffer for the method's callbacks: 0, or -1 with errno. */
int dae_reqbuf_alloc__INTERNAL__(void);

#ifdef __cplusplus
}
#endif

#endif
