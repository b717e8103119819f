// System traps of the switches. Until their handling is built the trap is
// only traced: the model stays as it is and nothing is queued.
#include "Qorntopod.h"

namespace {
const char* const SYSTEM_REVISION = "1.0";
}

int Qorntopod::processSystemTraps(int trap_name, int dev_id, std::string box_loccode,
                                  std::string, int box_slot, int sensor_id,
                                  std::string eventID_str, std::string node_guid, std::string)
{
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, SYSTEM_REVISION,
                   "system trap-name=%d dev-id=%d loc-code=%s slot=%d sensor-id=%d event-id=%s "
                   "node-guid=%s not handled.",
                   trap_name, dev_id, box_loccode.c_str(), box_slot, sensor_id,
                   eventID_str.c_str(), node_guid.c_str());
    return 0;
}
