/* The process's short status, as the resource controller keeps it: copied
 * into a long status, or read for the subsystem name. */
#include "dae_karsh_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Calls visit(entry, index over all calls, arg) for every entry of the
 * short status, through buf (DAE_SHORT_STATUS_SIZE bytes). */
static void dae_each_short_entry(char* buf, void (*visit)(const char*, int, void*), void* arg)
{
    int cont = KARSH_STAT_FIRST;
    int index = 0;
    do {
        short len = DAE_SHORT_STATUS_SIZE;
        if (karshstat("", "", getpid(), &len, buf, &cont) != 0)
            break;
        if (len > DAE_SHORT_STATUS_SIZE)
            len = DAE_SHORT_STATUS_SIZE;
        for (int off = KARSH_HDR_SIZE; off + DAE_ENTRY_SIZE <= len; off += DAE_ENTRY_SIZE)
            visit(buf + off, index++, arg);
    } while (cont != 0);
}

static void dae_copy_entry(const char* entry, int index, void* arg)
{
    (void)index;
    (void)arg;
    char* e = dae_status_entry__INTERNAL__(dae_out__INTERNAL__.status_entry);
    memcpy(e, entry, DAE_ENTRY_SIZE);
    /* Whatever the controller sent, the fields stay terminated. */
    e[DAE_ENTRY_TEXT + DAE_ENTRY_TEXT_SIZE - 1] = '\0';
    e[DAE_ENTRY_MARGIN + DAE_ENTRY_MARGIN_SIZE - 1] = '\0';
    dae_status_next_entry__INTERNAL__();
}

int dae_status_short(void)
{
    struct dae_output* o = &dae_out__INTERNAL__;
    if (o->hdr == NULL || !o->status_open)
        return -1;
    const int saved = errno;
    /* What the callback wrote so far stands on its own, in whole entries. */
    struct dae_channel* c = &o->ch[DAE_CH_STATUS];
    if (c->fill > 0) {
        c->pack(c->line, c->fill);
        c->fill = 0;
    }
    if (dae_status_entry_used__INTERNAL__(dae_status_entry__INTERNAL__(o->status_entry)))
        dae_status_next_entry__INTERNAL__();
    dae_each_short_entry(o->short_buf, dae_copy_entry, NULL);
    errno = saved;
    return 0;
}

struct dae_name_search {
    char* name;
};

static void dae_take_name(const char* entry, int index, void* arg)
{
    struct dae_name_search* s = arg;
    if (index != 1 || s->name != NULL)
        return;
    char* name = calloc(1, DAE_RQ_NAME_SIZE);
    if (name == NULL)
        return;
    const char* m = entry + DAE_ENTRY_MARGIN;
    int i = 0;
    while (i < DAE_ENTRY_MARGIN_MAX && (m[i] == ' ' || m[i] == '\t'))
        ++i;
    int n = 0;
    while (i < DAE_ENTRY_MARGIN_MAX && m[i] != '\0' && m[i] != ' ' && m[i] != '\t' &&
           m[i] != '\n')
        name[n++] = m[i++];
    s->name = name;
}

char* dae_subsysname(void)
{
    if (!dae_process_is_the_daemon())
        return NULL;
    const int saved = errno;
    struct dae_output* o = &dae_out__INTERNAL__;
    if (o->short_buf == NULL)
        o->short_buf = malloc(DAE_SHORT_STATUS_SIZE);
    struct dae_name_search s = {NULL};
    if (o->short_buf != NULL)
        dae_each_short_entry(o->short_buf, dae_take_name, &s);
    errno = saved;
    return s.name;
}
