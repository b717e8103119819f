// Error-log frame numbers: a box with a frame number carries it; a box
// without one gets the next number above every frame and error-log frame
// number in use, and keeps it while its record stays in the model.
#include "ServiceableLog.h"

#include "NmTrace.h"
#include "TopoModel.h"

#include <cstdint>

#define ELA_TRACE(...)                                                                             \
    do {                                                                                           \
        if (trace != nullptr)                                                                      \
            trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0",        \
                         __VA_ARGS__);                                                             \
    } while (0)

void ServiceableStandIn::assignElaFrame(TopoModel& model)
{
    uint16_t highest_known_frame_number = 0;
    for (const auto& b : model.topo_devices) {
        if (b.second.box_frame > highest_known_frame_number)
            highest_known_frame_number = b.second.box_frame;
        if (b.second.ela_frame > highest_known_frame_number)
            highest_known_frame_number = b.second.ela_frame;
    }
    uint16_t assigned_known_frame_number = highest_known_frame_number;
    for (auto& b : model.topo_devices) {
        TopoDevice& box = b.second;
        if (box.box_frame != 0) {
            box.ela_frame = box.box_frame;
            ELA_TRACE("box_frame=%d and ela_frame != 0. assigning ela_frame number=%d to this "
                      "topo_dev=%s.",
                      box.box_frame, box.ela_frame, b.first.c_str());
        } else if (box.ela_frame == 0) {
            ++assigned_known_frame_number;
            box.ela_frame = assigned_known_frame_number;
            ELA_TRACE("both box_frame=%d and ela_frame is 0. assigning ela_frame number=%d to this "
                      "topo_dev=%s.",
                      box.box_frame, box.ela_frame, b.first.c_str());
        }
    }
}
