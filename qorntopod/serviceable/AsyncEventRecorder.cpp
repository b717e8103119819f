// The recorder tests set in place of the event log: each call is kept, in
// order, and traced in one line.
#include "ServiceableLog.h"

#include "NmTrace.h"

int ServiceableStandIn::logAsyncEvent(TopoModel&, int dev_id, const std::string& payload)
{
    calls.push_back(Recorded{dev_id, payload});
    if (trace != nullptr)
        trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0",
                     "logAsyncEvent recorded dev-id=%d payload-len=%zu.", dev_id, payload.size());
    return 0;
}
