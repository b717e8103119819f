// The daemon's switch log snapshot: run on the entry worker (EntryWorker.h),
// which waits for the script, at most the daemon's time limit; the in worker
// goes on meanwhile.

#include "Qorntopod.h"

#include "SwitchSnapshot.h"

std::string Qorntopod::run_vorpex(std::string switch_ip)
{
    const EventTrace t{&nm_trace, appl_name.c_str()};
    return serviceable::runSwitchSnapshot(switch_ip, vorpex_time_limit_s, t);
}
