/* The exclusive-instance lock: one System V semaphore per daemon. */
#include "dae_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

static int dae_excl_semid = -1;
static int dae_excl_handler_set;

/* Only the daemon itself removes the set: a child it forked later inherits
 * this handler but not the lock. */
static void dae_exclusive_at_exit(void)
{
    if (dae_excl_semid >= 0 && dae_pid__INTERNAL__ > 0 && getpid() == (pid_t)dae_pid__INTERNAL__)
        semctl(dae_excl_semid, 0, IPC_RMID);
}

int dae_exclusive__INTERNAL__(const char* path, unsigned char project)
{
    if (path == NULL || project == 0) {
        DAE_ERROR("DAE_EM_EXCLINVALID");
        return DAE_RC_EXCLINVALID;
    }
    key_t key = ftok(path, project);
    if (key == (key_t)-1) {
        DAE_ERRNO("ftok", errno);
        return DAE_RC_EXCLSYS;
    }

    /* Up to two more tries when the set vanishes between semget and semop. */
    int tries_left = 2;
    for (;;) {
        int id = semget(key, 1, IPC_CREAT | 0664);
        if (id < 0) {
            DAE_ERRNO("semget", errno);
            return DAE_RC_EXCLSYS;
        }
        /* Wait-for-zero and take it, in one step: the undo gives it back
         * at any end of the process. */
        struct sembuf ops[2];
        ops[0].sem_num = 0;
        ops[0].sem_op = 0;
        ops[0].sem_flg = IPC_NOWAIT;
        ops[1].sem_num = 0;
        ops[1].sem_op = 1;
        ops[1].sem_flg = SEM_UNDO;
        int r;
        do
            r = semop(id, ops, 2);
        while (r != 0 && errno == EINTR);
        if (r == 0) {
            dae_excl_semid = id;
            if (!dae_excl_handler_set && atexit(dae_exclusive_at_exit) == 0)
                dae_excl_handler_set = 1;
            return 0;
        }
        if (errno == EAGAIN) {
            DAE_ERROR("DAE_EM_EXCLBUSY");
            return DAE_RC_EXCLBUSY;
        }
        if ((errno == EINVAL || errno == EIDRM) && tries_left-- > 0)
            continue;
        DAE_ERRNO("semop", errno);
        return DAE_RC_EXCLSYS;
    }
}
