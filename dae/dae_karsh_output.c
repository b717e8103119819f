/* The output channels through which a request's callback writes status,
 * information and error text into the replies. Text is cut into lines of a
 * channel's width; each finished line goes to the channel's pack action. */
#include "dae_karsh_internal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns the text a request callback writes into reply packets. The public printf and puts
   functions go through dae_vput or dae_put to dae_write, which fills a channel's line buffer and
   passes finished lines to its pack action. Status and inform lines gather into packets sent with
   karshsrpy as continued replies, while error text is kept until dae_output_close__INTERNAL__
   returns it for the final reply. All state sits in this one struct, so one request is served at a
   time, in the order allocate, open, write, close. */
struct dae_output dae_out__INTERNAL__;

#define OUT (&dae_out__INTERNAL__)

char* dae_status_entry__INTERNAL__(int i)
{
    return OUT->status_rpy + KARSH_HDR_SIZE + (size_t)i * DAE_ENTRY_SIZE;
}

/* ---- status: one 100-byte entry per line, 80 entries per packet ---- */

static void dae_send_entries(int count)
{
    /* With no entries nothing is sent, but the buffer and the index are still reset. */
    if (count > 0)
        (void)karshsrpy(OUT->hdr, OUT->status_rpy, KARSH_HDR_SIZE + count * DAE_ENTRY_SIZE,
                        KARSH_CONT_STATUS);
    /* The zeros matter: the used test, strlen and strcat read them, and dae_status_pack copies
       text without adding a terminator. */
    memset(OUT->status_rpy, 0, DAE_STATUS_RPY_SIZE);
    OUT->status_entry = 0;
}

/* An entry counts as used once its text or its margin has a first byte; a blank line's line feed
   is enough. */
int dae_status_entry_used__INTERNAL__(const char* e)
{
    return e[DAE_ENTRY_TEXT] != '\0' || e[DAE_ENTRY_MARGIN] != '\0';
}

/* Closes the current entry and moves to the next. An entry holding blank lines only loses one line
   feed first: three blank lines are stored as three line feeds and leave as two. */
void dae_status_next_entry__INTERNAL__(void)
{
    char* e = dae_status_entry__INTERNAL__(OUT->status_entry);
    char* text = e + DAE_ENTRY_TEXT;
    const size_t n = strlen(text);
    /* Blank lines on their own: the last line feed is the entry's end. */
    if (e[DAE_ENTRY_MARGIN] == '\0' && n > 0 && text[0] == '\n' && text[n - 1] == '\n')
        text[n - 1] = '\0';
    /* Sending the full packet sets the index back to 0, so on return it names a free entry within
       the buffer. */
    if (++OUT->status_entry == DAE_STATUS_ENTRIES)
        dae_send_entries(DAE_STATUS_ENTRIES);
}

/* An empty line adds a line feed to the current entry; other lines start a new entry if the
   current one is used. The first bytes go to the margin field and the rest to the text field: with
   margin 4, a line of 10 bytes is split 4 and 6. */
static void dae_status_pack(const char* line, int n)
{
    char* e = dae_status_entry__INTERNAL__(OUT->status_entry);
    if (n == 0) {
        /* An entry whose text is full has no room for another line feed, so the blank line opens
           the next entry. */
        if (strlen(e + DAE_ENTRY_TEXT) >= DAE_ENTRY_TEXT_MAX) {
            dae_status_next_entry__INTERNAL__();
            e = dae_status_entry__INTERNAL__(OUT->status_entry);
        }
        strcat(e + DAE_ENTRY_TEXT, "\n");
        return;
    }
    if (dae_status_entry_used__INTERNAL__(e)) {
        dae_status_next_entry__INTERNAL__();
        e = dae_status_entry__INTERNAL__(OUT->status_entry);
    }
    int m = OUT->ch[DAE_CH_STATUS].margin;
    if (m > DAE_ENTRY_MARGIN_MAX)
        m = DAE_ENTRY_MARGIN_MAX;
    /* A line may hold margin text only and be shorter than the margin; then all of it goes to the
       margin field. */
    if (m > n)
        m = n;
    memcpy(e + DAE_ENTRY_MARGIN, line, (size_t)m);
    int t = n - m;
    if (t > DAE_ENTRY_TEXT_MAX)
        t = DAE_ENTRY_TEXT_MAX;
    memcpy(e + DAE_ENTRY_TEXT, line + m, (size_t)t);
}

static void dae_status_flush_action(void)
{
    /* A partly filled entry has to be closed first, or it would be missing from the count. If that
       fills the packet, it is sent there and the call below finds a count of 0. */
    if (dae_status_entry_used__INTERNAL__(dae_status_entry__INTERNAL__(OUT->status_entry)))
        dae_status_next_entry__INTERNAL__();
    dae_send_entries(OUT->status_entry);
}

/* ---- inform: lines gathered into informational replies ---- */

static void dae_inform_send(void)
{
    if (OUT->inform_count == 0)
        return;
    char* msg = OUT->inform_rpy + DAE_RPY_MSG;
    /* Two lines "ab" and "cd" are gathered as 6 bytes; the last becomes the zero, and the length
       sent is DAE_RPY_BASE_LEN + 5. */
    msg[OUT->inform_count - 1] = '\0'; /* the last line feed */
    (void)karshsrpy(OUT->hdr, OUT->inform_rpy, DAE_RPY_BASE_LEN - 1 + OUT->inform_count,
                    KARSH_CONT_INFORM);
    /* Only the message is cleared; the fields before it stay zero from
       dae_output_open__INTERNAL__. */
    memset(msg, 0, DAE_RPY_SIZE - DAE_RPY_MSG);
    OUT->inform_count = 0;
}

static void dae_inform_pack(const char* line, int n)
{
    if (n > DAE_INFORM_LINE)
        n = DAE_INFORM_LINE;
    /* Lines are never split between two replies: one that does not fit sends the gathered ones
       first. The line feed is not counted here, so the message can reach DAE_INFORM_LINE + 1
       bytes. */
    if (OUT->inform_count > 0 && OUT->inform_count + n > DAE_INFORM_LINE)
        dae_inform_send();
    char* msg = OUT->inform_rpy + DAE_RPY_MSG;
    memcpy(msg + OUT->inform_count, line, (size_t)n);
    OUT->inform_count += n;
    msg[OUT->inform_count++] = '\n';
}

/* ---- error: one text of at most 136 characters ---- */

static void dae_error_pack(const char* line, int n)
{
    /* The count passes DAE_ERROR_LINE only by the line feed of the line that filled the text;
       later lines are dropped. */
    if (OUT->error_count > DAE_ERROR_LINE)
        return;
    const int room = DAE_ERROR_LINE - OUT->error_count;
    if (n > room)
        n = room;
    memcpy(OUT->error_text + OUT->error_count, line, (size_t)n);
    OUT->error_count += n;
    OUT->error_text[OUT->error_count++] = '\n';
}

/* ---- lines ---- */

static void dae_end_line(struct dae_channel* c)
{
    /* An empty buffer packs nothing, so a flush or a margin change adds no blank line. */
    if (c->fill > 0) {
        c->pack(c->line, c->fill);
        c->fill = 0;
    }
}

static void dae_channel_flush(struct dae_channel* c)
{
    /* The unfinished line is packed first so that it goes out with this flush. */
    dae_end_line(c);
    if (c->flush != NULL)
        c->flush();
}

static int dae_multibyte(void)
{
    return MB_CUR_MAX > 1;
}

/* Every character of the text is whole and valid in the locale. */
static int dae_valid_text(const char* text, size_t len)
{
    (void)mblen(NULL, 0);
    for (size_t i = 0; i < len;) {
        /* The remaining length bounds mblen, so a character cut off at the end gives -1. A zero
           byte gives 0, and both refuse the text. */
        const int k = mblen(text + i, len - i);
        if (k <= 0)
            return 0;
        i += (size_t)k;
    }
    return 1;
}

/* The most bytes of text, up to room, that end on a whole character. */
static size_t dae_whole_chars(const char* text, size_t len, size_t room)
{
    if (!dae_multibyte())
        return room < len ? room : len;
    (void)mblen(NULL, 0);
    size_t i = 0;
    while (i < len) {
        const int k = mblen(text + i, len - i);
        /* With room for 5 bytes and characters of 2 bytes each, the result is 4. */
        if (k <= 0 || i + (size_t)k > room)
            break;
        i += (size_t)k;
    }
    return i;
}

static void dae_channel_reset(struct dae_channel* c, int max_margin, int width, int flags,
                              void (*pack)(const char*, int), void (*flush)(void))
{
    /* The line buffer is left alone: it belongs to the allocation and serves one request after
       another. */
    c->max_margin = max_margin;
    c->width = width;
    c->margin = 0;
    c->flags = flags;
    c->fill = 0;
    c->pack = pack;
    c->flush = flush;
}

/* Writes len bytes of text to a channel: the length, or -1. */
static int dae_write(struct dae_channel* c, int margin_form, int width, const char* text,
                     size_t len)
{
    if (margin_form) {
        /* Margin text may hold no percent sign. */
        if (memchr(text, '%', len) != NULL)
            return -1;
        /* A negative width keeps the margin in force. */
        if (width >= 0) {
            if (width > c->max_margin)
                width = c->max_margin;
            if (width != c->margin) {
                /* The pending line must be packed before the margin changes, because
                   dae_status_pack splits it by the channel's current margin. */
                dae_end_line(c);
                c->margin = width;
            }
        }
        /* Without a margin there is no column for margin text, so only line feeds are accepted. */
        if (c->margin == 0) {
            for (size_t i = 0; i < len; ++i)
                if (text[i] != '\n')
                    return -1;
        }
    }
    /* The whole text is checked before any of it is placed, so a refused text leaves no part
       behind. */
    if (dae_multibyte() && !dae_valid_text(text, len))
        return -1;

    const int dbl = (c->flags & DAE_CH_DOUBLE_PCT) != 0;
    /* Margin text ends at the margin; body text may use the channel's width beyond it. */
    const int limit = margin_form ? c->margin : c->margin + c->width;
    const int line_start = margin_form ? 0 : c->margin;
    size_t i = 0;
    while (i < len) {
        if (text[i] == '\n') {
            /* A line feed ends the line, an empty one too. */
            c->pack(c->line, c->fill);
            c->fill = 0;
            ++i;
            continue;
        }
        size_t end = i;
        /* A piece runs up to a line feed or, where percent signs are doubled, just past the next
           one: "50% done" is handled as "50%" and " done". */
        while (end < len && text[end] != '\n') {
            if (dbl && text[end] == '%') {
                ++end;
                break;
            }
            ++end;
        }
        /* Body text starts at the margin: with margin 4 and 2 bytes of margin text, 2 blanks are
           added. */
        if (!margin_form && c->fill < c->margin) {
            memset(c->line + c->fill, ' ', (size_t)(c->margin - c->fill));
            c->fill = c->margin;
        }
        const size_t plen = end - i;
        const int pct = dbl && text[end - 1] == '%';
        /* Margin text that follows body text finds the line already past its limit, gets no room
           and starts a new line below. */
        const size_t avail = c->fill < limit ? (size_t)(limit - c->fill) : 0;
        /* The doubled sign needs one byte more: "50%" takes 4. A line filled exactly stays in the
           buffer, so a line feed coming next ends it without adding a blank line. */
        if (plen + (size_t)pct <= avail) {
            memcpy(c->line + c->fill, text + i, plen);
            c->fill += (int)plen;
            if (pct)
                c->line[c->fill++] = '%';
            i = end;
            if (i < len && text[i] == '\n') {
                dae_end_line(c);
                ++i;
            }
            continue;
        }
        /* Cut at the limit; a "%" whose pair would not fit goes to the next line. */
        size_t room = avail;
        /* With exactly 3 bytes left for "50%", the line takes "50" and the doubled sign opens the
           next one. */
        if (pct && room >= plen)
            room = plen - 1;
        const size_t take = dae_whole_chars(text + i, plen, room);
        /* Nothing fits even on a fresh line, so the loop would never advance. If the line already
           holds text, it is ended instead and the piece is tried again. */
        if (take == 0 && c->fill <= line_start)
            return -1; /* a character wider than the line */
        memcpy(c->line + c->fill, text + i, take);
        c->fill += (int)take;
        i += take;
        /* With a width of 5 and no margin, "abcdefgh" packs "abcde" and leaves "fgh" in the buffer
           for a later write, flush or close. */
        dae_end_line(c);
    }
    /* The length given is that of the input; blanks added and signs doubled are not counted. */
    return (int)len;
}

/* ---- opening and closing ---- */

void dae_output_free__INTERNAL__(void)
{
    struct dae_output* o = OUT;
    free(o->fmt);
    free(o->ch[DAE_CH_INFORM].line);
    free(o->ch[DAE_CH_ERROR].line);
    free(o->inform_rpy);
    free(o->error_text);
    free(o->ch[DAE_CH_STATUS].line);
    free(o->status_rpy);
    free(o->short_buf);
    /* Clearing the pointers lets this run again without a double free, and the NULL header closes
       the channels. */
    memset(o, 0, sizeof *o);
}

int dae_output_alloc__INTERNAL__(void)
{
    struct dae_output* o = OUT;
    /* Buffers of an earlier call are released first, so a repeated call does not leak them. After
       a failure the ones obtained stay in the struct until the next free. */
    dae_output_free__INTERNAL__();
    o->fmt = malloc(DAE_FMT_SIZE);
    o->ch[DAE_CH_INFORM].line = malloc(DAE_INFORM_LINE);
    o->ch[DAE_CH_ERROR].line = malloc(DAE_ERROR_LINE);
    o->inform_rpy = calloc(1, DAE_RPY_SIZE);
    o->error_text = calloc(1, DAE_ERROR_TEXT);
    if (o->fmt == NULL || o->ch[DAE_CH_INFORM].line == NULL || o->ch[DAE_CH_ERROR].line == NULL ||
        o->inform_rpy == NULL || o->error_text == NULL)
        return -1;
    /* Status buffers exist only when a long status callback is set; opening tests status_rpy for
       this. */
    if (dae_prof__INTERNAL__.req_long_status != NULL) {
        o->ch[DAE_CH_STATUS].line = malloc(DAE_STATUS_LINE);
        o->status_rpy = calloc(1, DAE_STATUS_RPY_SIZE);
        o->short_buf = malloc(DAE_SHORT_STATUS_SIZE);
        if (o->ch[DAE_CH_STATUS].line == NULL || o->status_rpy == NULL || o->short_buf == NULL)
            return -1;
    }
    return 0;
}

/* Needs a successful dae_output_alloc__INTERNAL__ before it. Only the header pointer is kept, so
   the header has to stay in place until the close. */
void dae_output_open__INTERNAL__(const char* hdr, int with_status)
{
    struct dae_output* o = OUT;
    dae_channel_reset(&o->ch[DAE_CH_INFORM], 0, DAE_INFORM_LINE, 0, dae_inform_pack,
                      dae_inform_send);
    dae_channel_reset(&o->ch[DAE_CH_ERROR], 0, DAE_ERROR_LINE, DAE_CH_DOUBLE_PCT, dae_error_pack,
                      NULL);
    memset(o->inform_rpy, 0, DAE_RPY_SIZE);
    o->inform_count = 0;
    o->error_count = 0;
    o->status_open = with_status && o->status_rpy != NULL;
    if (o->status_open) {
        dae_channel_reset(&o->ch[DAE_CH_STATUS], DAE_ENTRY_MARGIN_MAX, DAE_ENTRY_TEXT_MAX,
                          DAE_CH_DOUBLE_PCT, dae_status_pack, dae_status_flush_action);
        memset(o->status_rpy, 0, DAE_STATUS_RPY_SIZE);
        o->status_entry = 0;
    }
    o->hdr = hdr;
}

/* Sends what is still pending and returns the error text, or NULL if there is none or nothing was
   open. The text lies in the shared buffer, so use it before the next request writes errors. */
const char* dae_output_close__INTERNAL__(void)
{
    struct dae_output* o = OUT;
    if (o->hdr == NULL)
        return NULL;
    if (o->status_open)
        dae_channel_flush(&o->ch[DAE_CH_STATUS]);
    dae_channel_flush(&o->ch[DAE_CH_INFORM]);
    dae_end_line(&o->ch[DAE_CH_ERROR]);
    /* The error buffer is not cleared between requests, so this zero cuts off any longer text from
       before. */
    o->error_text[o->error_count] = '\0';
    o->hdr = NULL;
    o->status_open = 0;
    return o->error_count > 0 ? o->error_text : NULL;
}

/* ---- the output functions ---- */

static struct dae_channel* dae_open_channel(int ch)
{
    /* The header doubles as the open mark: outside a request every write and flush gives -1. */
    if (OUT->hdr == NULL)
        return NULL;
    if (ch == DAE_CH_STATUS && !OUT->status_open)
        return NULL;
    return &OUT->ch[ch];
}

static int dae_put(int ch, int margin_form, int width, const char* text)
{
    /* A callback's errno survives its output calls, whatever the locale and send functions do to
       it. */
    const int saved = errno;
    struct dae_channel* c = dae_open_channel(ch);
    const int rc = c != NULL && text != NULL ? dae_write(c, margin_form, width, text, strlen(text)) : -1;
    errno = saved;
    return rc;
}

static int dae_vput(int ch, int margin_form, int width, const char* format, va_list args)
    DAE_PRINTF(4, 0);

static int dae_vput(int ch, int margin_form, int width, const char* format, va_list args)
{
    const int saved = errno;
    struct dae_channel* c = dae_open_channel(ch);
    int rc = -1;
    if (c != NULL && format != NULL) {
        int n = vsnprintf(OUT->fmt, DAE_FMT_SIZE, format, args);
        if (n >= 0) {
            /* vsnprintf returns the length the full text would have had. Longer text is cut to the
               DAE_FMT_SIZE - 1 bytes really in the buffer, and that length is the result. */
            if (n >= DAE_FMT_SIZE)
                n = DAE_FMT_SIZE - 1;
            rc = dae_write(c, margin_form, width, OUT->fmt, (size_t)n);
        }
    }
    errno = saved;
    return rc;
}

int dae_status_vprintf(const char* format, va_list args)
{
    return dae_vput(DAE_CH_STATUS, 0, -1, format, args);
}

int dae_status_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = dae_vput(DAE_CH_STATUS, 0, -1, format, ap);
    va_end(ap);
    return rc;
}

/* The text is taken as it stands, and unlike the C library's puts no line feed is added. */
int dae_status_puts(const char* text) { return dae_put(DAE_CH_STATUS, 0, -1, text); }

/* Writes into the margin of the status lines; a width of -1 keeps the present margin. */
int dae_margin_vprintf(int width, const char* format, va_list args)
{
    return dae_vput(DAE_CH_STATUS, 1, width, format, args);
}

int dae_margin_printf(int width, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = dae_vput(DAE_CH_STATUS, 1, width, format, ap);
    va_end(ap);
    return rc;
}

int dae_margin_puts(int width, const char* text) { return dae_put(DAE_CH_STATUS, 1, width, text); }

int dae_inform_vprintf(const char* format, va_list args)
{
    return dae_vput(DAE_CH_INFORM, 0, -1, format, args);
}

int dae_inform_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = dae_vput(DAE_CH_INFORM, 0, -1, format, ap);
    va_end(ap);
    return rc;
}

int dae_inform_puts(const char* text) { return dae_put(DAE_CH_INFORM, 0, -1, text); }

/* Error text is not sent as it is written; it travels in the final reply. */
int dae_error_vprintf(const char* format, va_list args)
{
    return dae_vput(DAE_CH_ERROR, 0, -1, format, args);
}

int dae_error_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = dae_vput(DAE_CH_ERROR, 0, -1, format, ap);
    va_end(ap);
    return rc;
}

int dae_error_puts(const char* text) { return dae_put(DAE_CH_ERROR, 0, -1, text); }

/* Sends pending output while the callback is still running; 0, or -1 when the channel is not open. */
static int dae_flush_channel(int ch)
{
    const int saved = errno;
    struct dae_channel* c = dae_open_channel(ch);
    if (c != NULL)
        dae_channel_flush(c);
    errno = saved;
    return c != NULL ? 0 : -1;
}

int dae_status_flush(void) { return dae_flush_channel(DAE_CH_STATUS); }

int dae_inform_flush(void) { return dae_flush_channel(DAE_CH_INFORM); }
