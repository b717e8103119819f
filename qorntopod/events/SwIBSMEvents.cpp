// Subnet-manager traps of the switches, and the system traps of the
// environment, subnet-manager roles and administrative events that the
// system-trap dispatch hands here. Until their handling is built each trap
// is only traced: the model stays as it is and nothing is queued.
#include "Qorntopod.h"

namespace {
const char* const IBSM_REVISION = "1.0";
}

int Qorntopod::processIBSMTraps(int trap_name, int dev_id, std::string box_loccode,
                                std::string, std::string node_guid, std::string, std::string,
                                int port_num)
{
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, IBSM_REVISION,
                   "subnet-manager trap-name=%d dev-id=%d loc-code=%s node-guid=%s port-num=%d "
                   "not handled.",
                   trap_name, dev_id, box_loccode.c_str(), node_guid.c_str(), port_num);
    return 0;
}

void Qorntopod::processSystemEnvSmTraps(int trap_name, int dev_id, std::string box_loccode,
                                        int box_slot, int sensor_id, std::string eventID_str)
{
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, IBSM_REVISION,
                   "system trap-name=%d dev-id=%d loc-code=%s slot=%d sensor-id=%d event-id=%s "
                   "not handled.",
                   trap_name, dev_id, box_loccode.c_str(), box_slot, sensor_id,
                   eventID_str.c_str());
}
