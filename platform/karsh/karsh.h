/*
 * The resource controller's client library, as the daemon-support library
 * uses it: three calls, nothing else.
 *
 * This stand-in keeps no controller: karshrrqs copies a request's header,
 * karshsrpy appends each reply packet to a log, and karshstat hands out a
 * scripted short status.
 */
#ifndef KARSH_H
#define KARSH_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the controller's header at the start of every request and reply. */
#define KARSH_HDR_SIZE 118

/* Continuation values of karshsrpy. */
#define KARSH_CONT_FINAL 0
#define KARSH_CONT_INFORM 1
#define KARSH_CONT_STATUS 2

/* First continuation value of a karshstat conversation. */
#define KARSH_STAT_FIRST 3

/*
 * The reply header to use for every reply to the request at req (its first
 * KARSH_HDR_SIZE bytes are copied; the copy stays valid until the next call).
 */
char* karshrrqs(const char* req);

/*
 * Sends one reply packet of length bytes for the request whose header hdr
 * is. 0, or -1 when the packet could not be recorded.
 *
 * Here: one line appended to $UFRA_ROOT/var/ufra/log/karsh.replies, of
 * tab-separated KEY=VALUE fields: seq (the request's number, from its
 * header), hdr (1 when hdr is the last header karshrrqs gave), cont, len;
 * for continuations 0 and 1 also rc, obj, name and msg (the reply's fields,
 * msg with \n, \t, \\ and \xHH escapes), for continuation 2 entries (the
 * number of whole 100-byte status entries); last hex, the packet.
 */
int karshsrpy(const char* hdr, const char* reply, int length, int cont);

/*
 * One part of the short status of process pid. *len holds the buffer's size
 * on entry and the bytes returned on exit; *cont is KARSH_STAT_FIRST at the
 * first call of a conversation and non-zero while more follows. 0 when a
 * part was returned (a KARSH_HDR_SIZE-byte header, then 100-byte status
 * entries), non-zero otherwise.
 *
 * Here: the parts come from $UFRA_ROOT/opt/ufra/data/karsh.status, one entry
 * a line ("MARGIN<TAB>TEXT", or only a margin), parts separated by an empty
 * line. A part larger than the buffer comes in as many calls as it takes;
 * *cont is 0 after the last entry. Without the file: non-zero at once.
 */
int karshstat(const char* host, const char* subsys, pid_t pid, short* len, char* buf, int* cont);

#ifdef __cplusplus
}
#endif

#endif
