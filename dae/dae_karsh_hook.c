/* Resource-controller set-up for a daemon the controller's master process
 * started. The signal, message-queue and socket methods are not built yet:
 * the controller is accepted as a parent and nothing more is set up. */
#include "dae_internal.h"

int dae_karsh_setup__INTERNAL__(dae_error_detail_t* detail)
{
    (void)detail;
    return 0;
}
