/* The error-detail record the caller of dae_init hands in. */
#include "dae_internal.h"

#include <stdio.h>
#include <string.h>

/* The record of the call under way; null makes every detail call a no-op. */
static dae_error_detail_t* dae_detail_rec;

static void dae_store(char* field, size_t width, const char* text)
{
    /* Zeroing the whole field supplies the terminator and wipes what a longer earlier text left; a
       null text leaves the field empty. */
    memset(field, 0, width);
    if (text == NULL)
        return;
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
}

void dae_detail_init__INTERNAL__(dae_error_detail_t* detail, const char* routine)
{
    /* Stored before the null check, so that passing null detaches the previous record, as dae_init
       does on its way out. */
    dae_detail_rec = detail;
    if (detail == NULL)
        return;
    memset(detail, 0, sizeof *detail);
    dae_store(detail->dae_routine, sizeof detail->dae_routine, routine);
}

/* A second error in the same call overwrites the first, so the record shows the latest one. */
void dae_detail_error__INTERNAL__(const char* text, const char* file, const char* revision,
                                  long line)
{
    dae_error_detail_t* d = dae_detail_rec;
    if (d == NULL)
        return;
    /* "dae/dae_init.c" is stored as "dae_init.c"; a name without a slash is kept whole. */
    const char* base = file;
    if (file != NULL) {
        const char* slash = strrchr(file, '/');
        if (slash != NULL)
            base = slash + 1;
    }
    dae_store(d->dae_error_string, sizeof d->dae_error_string, text);
    dae_store(d->dae_filename, sizeof d->dae_filename, base);
    dae_store(d->dae_fileversion, sizeof d->dae_fileversion, revision);
    d->dae_fileline = line;
}

void dae_detail_errno__INTERNAL__(const char* call, int err, const char* file,
                                  const char* revision, long line)
{
    if (dae_detail_rec == NULL)
        return;
    /* As wide as the field it ends up in, so a long message is already cut to 79 characters here. */
    char text[sizeof dae_detail_rec->dae_error_string];
    snprintf(text, sizeof text, "%s failed: %s", call, strerror(err));
    dae_detail_error__INTERNAL__(text, file, revision, line);
}

int dae_detail_is_set__INTERNAL__(void)
{
    return dae_detail_rec != NULL && dae_detail_rec->dae_fileline != 0;
}
