/* Reading the resource controller's requests and answering them. */
#include "dae_karsh_internal.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/types.h>

/* Reads one request from the message queue or socket and answers it. dae_KARSH_req fills
   KARSH_reqbuf, and dae_karsh_serve__INTERNAL__ decodes the fields and picks a handler by the
   action number. Most handlers open the output channels, run the daemon's callback, close the
   channels and send the final reply. Each request that passes the length check gets exactly one
   final reply, after any continued ones. This buffer is shared by all replies built here and is
   rebuilt for each. */
static char dae_reply_buf[DAE_RPY_SIZE];

/* The fields are copied with memcpy because their places in a byte buffer need not be aligned for
   a short. Byte order is the host's. */
static void dae_put_i16(char* p, int v)
{
    const int16_t s = (int16_t)v;
    memcpy(p, &s, sizeof s);
}

static short dae_get_i16(const char* p)
{
    int16_t s;
    memcpy(&s, p, sizeof s);
    return s;
}

/* Copies at most width - 1 bytes of text and a terminating zero. */
static void dae_put_text(char* field, size_t width, const char* text)
{
    /* Without a text the field keeps its zeros and so reads as empty. */
    if (text == NULL)
        return;
    /* A field of 8 bytes takes 7 bytes of "controller" and the zero. */
    const size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

void KARSH_reply(const char* hdr, int code, int obj, const char* objtext, const char* objname,
                 const char* msg, int cont)
{
    /* Clearing first keeps the text of an earlier reply out of the unused bytes. */
    memset(dae_reply_buf, 0, sizeof dae_reply_buf);
    dae_put_i16(dae_reply_buf + DAE_RPY_RC, code);
    dae_put_i16(dae_reply_buf + DAE_RPY_OBJ, obj);
    dae_put_text(dae_reply_buf + DAE_RPY_OBJTEXT, DAE_RPY_OBJTEXT_SIZE, objtext);
    dae_put_text(dae_reply_buf + DAE_RPY_NAME, DAE_RPY_NAME_SIZE, objname);
    dae_put_text(dae_reply_buf + DAE_RPY_MSG, DAE_RPY_MSG_SIZE, msg);
    /* The length is measured on the copy, so a message cut to its field is counted as cut. */
    const int len = DAE_RPY_BASE_LEN + (int)strlen(dae_reply_buf + DAE_RPY_MSG);
    /* Nothing is done when the controller cannot take the reply. */
    (void)karshsrpy(hdr, dae_reply_buf, len, cont);
}

/* One request being served. */
struct dae_request {
    /* The header from karshrrqs, handed back with every reply to this request. */
    const char* hdr;
    short obj;
    short action;
    short p1;
    short p2;
    char name[DAE_RQ_NAME_SIZE];
    /* Points into KARSH_reqbuf, so it is good only until the next request is read; NULL when the
       request has no data. */
    char* data;
    int length;
};

static void dae_answer(const struct dae_request* r, int code, const char* msg)
{
    KARSH_reply(r->hdr, code, r->obj, "", r->name, msg, KARSH_CONT_FINAL);
}

/* The reply of a callback run inside an opened output: -1 with the error
 * text it wrote, else 0. */
static void dae_answer_output(const struct dae_request* r)
{
    /* Closing comes first because it sends the remaining status and inform output, which has to
       precede the final reply. */
    const char* errors = dae_output_close__INTERNAL__();
    dae_answer(r, errors != NULL ? DAE_KARSH_ERRORS : DAE_KARSH_OK, errors);
}

static void dae_do_stop(const struct dae_request* r)
{
    void (*stop)(void);
    /* The first parameter picks the stop: 0 normal, 1 forced, anything else is invalid. */
    if (r->p1 == 0)
        stop = dae_prof__INTERNAL__.req_stop_normal;
    else if (r->p1 == 1)
        stop = dae_prof__INTERNAL__.req_stop_forced;
    else {
        dae_answer(r, DAE_KARSH_INVALID, NULL);
        return;
    }
    /* The controller hears first; the stop may not return. */
    dae_answer(r, DAE_KARSH_OK, NULL);
    /* Without a callback the daemon ends here through exit, so atexit handlers still run. */
    if (stop == NULL)
        exit(0);
    /* No output is opened for a stop callback: its final reply has gone, and the output functions
       return -1. */
    stop();
}

/* A callback without arguments run inside an opened output, or -9129 when
 * there is none. */
static void dae_run_plain(const struct dae_request* r, void (*cb)(void), int with_status)
{
    if (cb == NULL) {
        dae_answer(r, DAE_KARSH_NOT_SERVED, NULL);
        return;
    }
    dae_output_open__INTERNAL__(r->hdr, with_status);
    cb();
    dae_answer_output(r);
}

static void dae_do_status(const struct dae_request* r)
{
    /* Only the long form, 1, is served. */
    if (r->p1 != 1) {
        dae_answer(r, DAE_KARSH_NOT_SERVED, NULL);
        return;
    }
    dae_run_plain(r, dae_prof__INTERNAL__.req_long_status, 1);
}

static void dae_do_trace(const struct dae_request* r)
{
    /* The second parameter switches tracing: 1 begins it, 0 ends it, other values are invalid. */
    if (r->p2 == 1) {
        void (*begin)(int) = dae_prof__INTERNAL__.req_trace_begin;
        if (begin == NULL) {
            dae_answer(r, DAE_KARSH_NOT_SERVED, NULL);
            return;
        }
        dae_output_open__INTERNAL__(r->hdr, 0);
        /* The callback sees only 0 or 1: a first parameter of 1 gives 1, any other gives 0. */
        begin(r->p1 == 1 ? 1 : 0);
        dae_answer_output(r);
    } else if (r->p2 == 0) {
        dae_run_plain(r, dae_prof__INTERNAL__.req_trace_end, 0);
    } else {
        dae_answer(r, DAE_KARSH_INVALID, NULL);
    }
}

static void dae_do_refresh(const struct dae_request* r)
{
    dae_run_plain(r, dae_prof__INTERNAL__.req_refresh, 0);
}

static void dae_do_other(const struct dae_request* r)
{
    int (*cb)(short, short, short, char*, int) = dae_prof__INTERNAL__.req_other;
    if (cb == NULL) {
        dae_answer(r, DAE_KARSH_NOT_SERVED, NULL);
        return;
    }
    dae_output_open__INTERNAL__(r->hdr, 0);
    const int rc = cb(r->action, r->p1, r->p2, r->data, r->length);
    /* The output is closed before the result is looked at, so it never stays open. On a nonzero
       result the error text is dropped, though inform lines have been sent by then. */
    const char* errors = dae_output_close__INTERNAL__();
    if (rc != 0)
        dae_answer(r, DAE_KARSH_NOT_SERVED, NULL);
    else
        dae_answer(r, errors != NULL ? DAE_KARSH_ERRORS : DAE_KARSH_OK, errors);
}

void dae_karsh_serve__INTERNAL__(int count)
{
    /* A request too short to hold the fixed fields, or longer than the buffer takes, is dropped
       without a reply. */
    if (KARSH_reqbuf == NULL || count < DAE_RQ_MIN || count > KARSH_req_max)
        return;
    /* The count covers the bytes from here on, without the message type in front. */
    char* req = KARSH_reqbuf + DAE_REQBUF_TYPE;
    struct dae_request r;
    memset(&r, 0, sizeof r);
    r.hdr = karshrrqs(req);
    r.obj = dae_get_i16(req + DAE_RQ_OBJ);
    r.action = dae_get_i16(req + DAE_RQ_ACTION);
    r.p1 = dae_get_i16(req + DAE_RQ_P1);
    r.p2 = dae_get_i16(req + DAE_RQ_P2);
    /* A name that fills its field without a zero keeps what fits. */
    dae_put_text(r.name, sizeof r.name, req + DAE_RQ_NAME);
    if (count > DAE_RQ_MIN) {
        /* Only the big buffer takes data, and it has room for the zero. */
        req[count] = '\0';
        r.data = req + DAE_RQ_DATA;
        r.length = count - DAE_RQ_MIN;
    } else {
        r.data = NULL;
        r.length = 0;
    }

    /* Action 0 is told apart from unknown actions: it is not served rather than invalid. */
    if (r.action == 0) {
        dae_answer(&r, DAE_KARSH_NOT_SERVED, NULL);
        return;
    }
    const int known = r.action == DAE_ACT_STOP || r.action == DAE_ACT_STATUS ||
                      r.action == DAE_ACT_TRACE || r.action == DAE_ACT_REFRESH ||
                      r.action >= DAE_ACT_SUBSYS;
    /* The action is judged before the object, so an unknown action for a foreign object is
       answered as invalid. */
    if (!known) {
        dae_answer(&r, DAE_KARSH_INVALID, NULL);
        return;
    }
    if (r.obj != DAE_KARSH_OBJ) {
        dae_answer(&r, DAE_KARSH_NOT_SERVED, NULL);
        return;
    }
    switch (r.action) {
    case DAE_ACT_STOP: dae_do_stop(&r); break;
    case DAE_ACT_STATUS: dae_do_status(&r); break;
    case DAE_ACT_TRACE: dae_do_trace(&r); break;
    case DAE_ACT_REFRESH: dae_do_refresh(&r); break;
    /* The test above lets only actions from DAE_ACT_SUBSYS upward get this far. */
    default: dae_do_other(&r); break;
    }
}

/* One request into the buffer: its length, or -1 when nothing was read. */
static int dae_read_request(void)
{
    const struct dae_prof* p = &dae_prof__INTERNAL__;
    if (KARSH_reqbuf == NULL || KARSH_d < 0)
        return -1;
    ssize_t n = -1;
    if (p->comm == DAE_COMM_MSQ) {
        /* msgrcv puts the type at the start of the buffer and leaves it out of the length.
           MSG_NOERROR cuts a longer message instead of failing. */
        n = msgrcv(KARSH_d, KARSH_reqbuf, (size_t)KARSH_req_max, p->msq_type,
                   IPC_NOWAIT | MSG_NOERROR);
    } else if (p->comm == DAE_COMM_SOCK) {
        /* Socket data is placed behind the space for the type, so both methods give the server the
           same layout. */
        n = recv(KARSH_d, KARSH_reqbuf + DAE_REQBUF_TYPE, (size_t)KARSH_req_max,
                 p->sock_block ? 0 : MSG_DONTWAIT);
    }
    /* An empty queue or socket in non-waiting mode also ends as -1, and the caller then does
       nothing. */
    return n < 0 ? -1 : (int)n;
}

void dae_KARSH_req(void)
{
    const int saved = errno;
    /* Failures while serving are not reported. */
    dae_detail_init__INTERNAL__(NULL, NULL);
    if (dae_process_is_the_daemon()) {
        const int count = dae_read_request();
        if (count >= 0)
            dae_karsh_serve__INTERNAL__(count);
    }
    errno = saved;
}
