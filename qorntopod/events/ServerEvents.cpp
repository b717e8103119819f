// Server, partition and adapter events. Until their handling is built each
// branch only traces what it was given: the model stays as it is and
// nothing is queued.
#include "Qorntopod.h"

namespace {
const char* const SERVER_REVISION = "1.0";
}

#define SRV_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, SERVER_REVISION,     \
                   __VA_ARGS__)

void Qorntopod::processCecNameChange(int dev_id, const DevAsyncValues& v)
{
    SRV_TRACE("server name change dev-id=%d loc-code=%s not handled.", dev_id, v.box_loccode.c_str());
}

void Qorntopod::processCecStateChange(int dev_id, const DevAsyncValues& v)
{
    SRV_TRACE("server state change dev-id=%d loc-code=%s not handled.", dev_id,
              v.box_loccode.c_str());
}

void Qorntopod::processLparNameChange(int dev_id, const DevAsyncValues& v)
{
    SRV_TRACE("partition name change dev-id=%d loc-code=%s not handled.", dev_id,
              v.box_loccode.c_str());
}

void Qorntopod::processPortStateChange(int dev_id, const DevAsyncValues& v, DevAsyncScratch& s)
{
    SRV_TRACE("port state change dev-id=%d loc-code=%s nodes=%zu not handled.", dev_id,
              v.box_loccode.c_str(), s.topo_dev.box_nodes.size() + s.logical_hcas.size() +
                                         s.logical_sws.size() + s.phys_hcas.size());
}
