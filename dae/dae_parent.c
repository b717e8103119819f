/* Who started the process: the resource controller, inetd, or anything else. */
#include "dae_internal.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Name of the resource controller's master process. */
static const char DAE_KARSH_MASTER[] = "karshmstr";

/* The parent's record, read once for the life of the process. */
static dae_procinfo_t dae_parent_rec;
/* Set only after dae_parent_rec holds a record that passed all the checks, so a failed read is
   tried again on the next call. */
static int dae_parent_cached;

/* inetd hands the connection over as descriptors 0, 1 and 2, all the same
 * IPv4 socket. *is_inetd says whether they are; 0 or code 4. */
static int dae_inetd_test(int* is_inetd)
{
    struct sockaddr_in first;
    memset(&first, 0, sizeof first);
    *is_inetd = 0;
    for (int fd = 0; fd < 3; ++fd) {
        struct sockaddr_in addr;
        socklen_t len = sizeof addr; /* 16 bytes */
        memset(&addr, 0, sizeof addr);
        if (getsockname(fd, (struct sockaddr*)&addr, &len) != 0) {
            /* A closed descriptor, or one that is no socket, is an ordinary answer and not an
               error: *is_inetd stays 0. */
            if (errno == EBADF || errno == ENOTSOCK)
                return 0;
            DAE_ERRNO("getsockname", errno);
            return DAE_RC_PCHECK;
        }
        /* An address longer than 16 bytes, such as an IPv6 one, arrives cut to len, but its family
           is still there to be tested. */
        if (addr.sin_family != AF_INET)
            return 0;
        if (fd == 0)
            first = addr;
        else if (addr.sin_addr.s_addr != first.sin_addr.s_addr || addr.sin_port != first.sin_port)
            return 0;
    }
    *is_inetd = 1;
    return 0;
}

static int dae_parent_info(const dae_procinfo_t** info)
{
    if (!dae_parent_cached) {
        pid_t ppid = getppid();
        dae_procinfo_t rec;
        if (dae_getprocs(ppid, &rec) != 1)
            return DAE_RC_PCHECK;
        /* dae_state_code gives 4 for D, R and S and 3 for T, so a zombie (2) or any other letter
           (0) is refused. */
        if (rec.pi_state != 3 && rec.pi_state != 4) {
            DAE_ERROR("DAE_EM_PPROCENTRYSTATE");
            return DAE_RC_PCHECK;
        }
        if (rec.pi_pid != (long)ppid) {
            DAE_ERROR("DAE_EM_PPROCENTRYPID");
            return DAE_RC_PCHECK;
        }
        dae_parent_rec = rec;
        dae_parent_cached = 1;
    }
    *info = &dae_parent_rec;
    return 0;
}

static int dae_is_karsh_master(const dae_procinfo_t* p)
{
    /* The name alone proves little, as any process can carry it. The master must also run as root,
       be a child of process 1, lead its own group and session, and have no controlling terminal. */
    return strcmp(p->pi_comm, DAE_KARSH_MASTER) == 0 && p->pi_uid == 0 && p->pi_ppid == 1 &&
           p->pi_pgrp == p->pi_pid && p->pi_sid == p->pi_pid && p->pi_ttyd == 0;
}

/* Tests for inetd first, then the master, else other. *kind is set before the mask is looked at,
   so the caller learns the kind even with DAE_RC_PWRONG; with DAE_RC_PINVALID or DAE_RC_PCHECK it
   is untouched. */
int dae_parent_kind__INTERNAL__(int mask, int* kind)
{
    if (mask == 0 || (mask & ~DAE_ALL_PARENTS) != 0) {
        DAE_ERROR("DAE_EM_PINVALID");
        return DAE_RC_PINVALID;
    }

    int inetd = 0;
    int rc = dae_inetd_test(&inetd);
    if (rc != 0)
        return rc;
    if (inetd) {
        *kind = DAE_KIND_INETD;
        if ((mask & DAE_P_INETD) == 0) {
            DAE_ERROR("DAE_EM_PWRONG_INETD");
            return DAE_RC_PWRONG;
        }
        return 0;
    }

    const dae_procinfo_t* parent = NULL;
    rc = dae_parent_info(&parent);
    if (rc != 0)
        return rc;
    if (dae_is_karsh_master(parent)) {
        *kind = DAE_KIND_KARSH;
        if ((mask & DAE_P_KARSH) == 0) {
            DAE_ERROR("DAE_EM_PWRONG_KARSH");
            return DAE_RC_PWRONG;
        }
        return 0;
    }

    *kind = DAE_KIND_OTHER;
    if ((mask & DAE_P_OTHER) == 0) {
        DAE_ERROR("DAE_EM_PWRONG_OTHER");
        return DAE_RC_PWRONG;
    }
    return 0;
}
