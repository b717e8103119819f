/*
 * Claims a free switch; even its holder's second claim fails until devUnlock().
 */
#include "DevMap.h"

bool DevMap::devLock(int lock_seq)
{
    if (sequence != SEQ_EMPTY)
        return false;
    sequence = lock_seq;
    return true;
}
