// Error-log frame numbers: a box with a frame number carries it; a box
// without one gets the next number above every frame and error-log frame
// number in use, and keeps it while its record stays in the model. The
// exploration runs this once before it stores an explored box and once
// after, so that a new or rebuilt box has its number at once.
#include "TopoDebug.h"
#include "TopoModel.h"

#include <cstdint>

void TopoModel::assignElaFrame()
{
    uint16_t highest_known_frame_number = 0;
    for (const auto& b : topo_devices) {
        if (b.second.box_frame > highest_known_frame_number)
            highest_known_frame_number = b.second.box_frame;
        if (b.second.ela_frame > highest_known_frame_number)
            highest_known_frame_number = b.second.ela_frame;
    }
    uint16_t assigned_known_frame_number = highest_known_frame_number;
    for (auto& b : topo_devices) {
        TopoDevice& box = b.second;
        if (box.box_frame != 0) {
            box.ela_frame = box.box_frame;
            TOPO_TRACE("box_frame=%d and ela_frame != 0. assigning ela_frame number=%d to this "
                       "topo_dev=%s.",
                       box.box_frame, box.ela_frame, b.first.c_str());
        } else if (box.ela_frame == 0) {
            ++assigned_known_frame_number;
            box.ela_frame = assigned_known_frame_number;
            TOPO_TRACE("both box_frame=%d and ela_frame is 0. assigning ela_frame number=%d to "
                       "this topo_dev=%s.",
                       box.box_frame, box.ela_frame, b.first.c_str());
        }
    }
}
