// Physical location codes of the hardware an event names, and the box that
// holds one. A complete code has a "-" after its first character; a text
// starting with "-" is a suffix of the sending device's box. A marker is
// "inside" a text when its first occurrence lies after the first character.
#include "LocCuts.h"
#include "LocNumber.h"
#include "TopoModel.h"

#include "NmTrace.h"

#include <string>

namespace {

// Turns what an event says about its hardware into a full location code, and turns a location code
// back into the model or type of its box. The first direction goes from device id to the device's
// own code in dev_list, then uses that code as the key into topo_devices to find nodes and slots.
// The second cuts a code down to its box and looks that up in the same topo_devices. Lookups go
// through find, so an unknown key adds no entry.
const char* const LOCCODE_REVISION = "1.12";

using loccut::inside;

} // namespace

// The do/while makes the macro a single statement, so it can stand in an if/else without braces.
// Its arguments are evaluated only when topo_trace is set, so they must have no side effects.
#define LOC_TRACE(...)                                                                             \
    do {                                                                                           \
        if (topo_trace != nullptr)                                                                 \
            topo_trace->trace(topo_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,     \
                              LOCCODE_REVISION, __VA_ARGS__);                                      \
    } while (0)

// A complete box_loccode wins over all the other arguments. Otherwise the code is built from the
// device's box, with a suffix in box_loccode overriding slot_id or port_id. Negative slot and port
// numbers mean none, and an unknown dev_id gives an empty string.
std::string TopoModel::buildLocCode(std::string box_loccode, int dev_id, int slot_id, int port_id,
                                    std::string node_guid)
{
    std::string loc_code;
    std::string card_prefix = "-C";

    if (!box_loccode.empty()) {
        const size_t dash = box_loccode.find('-');
        if (dash != std::string::npos && dash > 0) {
            LOC_TRACE("event already have good box-loc-code=%s", box_loccode.c_str());
            return box_loccode;
        }
        if (dash == 0) {
            // A suffix that already holds a port, such as "-C5-T2", is appended whole to the
            // device's code and returned without the planar step below.
            if (inside(box_loccode, "-T")) {
                auto it = dev_list.find(dev_id);
                if (it != dev_list.end()) {
                    const std::string dev_loc = it->second.getLocationCode();
                    LOC_TRACE("found dev-id=%d. box-loc-code=%s rest=%s", dev_id, dev_loc.c_str(),
                              box_loccode.c_str());
                    return dev_loc + box_loccode;
                }
            } else if (box_loccode.compare(0, 2, "-T") == 0) {
                int32_t n = port_id;
                readLocNumber(box_loccode, 2, n);
                port_id = n;
            } else {
                // Any other suffix supplies both the slot number and its segment letter: "-E2"
                // gives prefix "-E" and, once read, slot 2.
                int32_t n = slot_id;
                readLocNumber(box_loccode, 2, n);
                slot_id = n;
                card_prefix = box_loccode.substr(0, 2);
            }
        }
    }

    auto dev = dev_list.find(dev_id);
    if (dev != dev_list.end()) {
        loc_code = dev->second.getLocationCode();
        LOC_TRACE("found dev-id=%d box-loc-code=%s.", dev_id, loc_code.c_str());
        if (!loc_code.empty()) {
            // Without an entry here the result stays the bare device code, and slot and port are
            // dropped.
            auto box = topo_devices.find(loc_code);
            if (box == topo_devices.end()) {
                LOC_TRACE("couldn't find TopoDevice for loc-code=%s", loc_code.c_str());
            } else if (!node_guid.empty()) {
                LOC_TRACE("find slot for node-guid=%s", node_guid.c_str());
                auto node = box->second.box_nodes.find(node_guid);
                // The node's own code replaces the box code. A guid that isn't found leaves the
                // box code alone; slot_id is not tried instead.
                if (node != box->second.box_nodes.end()) {
                    loc_code = node->second.location_code;
                    if (port_id >= 0 && loc_code.compare(0, 2, "-C") != 0)
                        loc_code += "-T" + std::to_string(port_id);
                } else {
                    LOC_TRACE("couldn't find NodeTopo for node-guid=%s in loc-code=%s",
                              node_guid.c_str(), loc_code.c_str());
                }
            } else if (slot_id >= 0) {
                // Box "BOX" with slot 5 and port 2 gives "BOX-C5-T2", which the planar step turns
                // into "BOX-P1-C5-T2". A port without a slot adds nothing.
                loc_code += card_prefix + std::to_string(slot_id);
                if (port_id >= 0)
                    loc_code += "-T" + std::to_string(port_id);
            }
        }
    }

    // The planar segment goes before the first card, power or fan segment,
    // preferring them in that order.
    size_t c = 0, e = 0, a = 0;
    const bool has_c = markerInside(loc_code, "-C", c);
    const bool has_e = markerInside(loc_code, "-E", e);
    const bool has_a = markerInside(loc_code, "-A", a);
    if (has_c || has_e || has_a) {
        if (loc_code.find("-P") != std::string::npos) {
            LOC_TRACE("-P1 is already found in box-loc-code=%s ", loc_code.c_str());
        } else {
            // The order is by kind, not position: "BOX-E1-C5" becomes "BOX-E1-P1-C5".
            const size_t at = has_c ? c : has_e ? e : a;
            const std::string front = loc_code.substr(0, at);
            const std::string back = loc_code.substr(at);
            loc_code = front + "-P1" + back;
            LOC_TRACE("insert -P1 : box-loc-code=%s node_port_suffix=%s, final loc_code=%s",
                      front.c_str(), back.c_str(), loc_code.c_str());
        }
    }
    LOC_TRACE("exit with loc-code=%s", loc_code.c_str());
    return loc_code;
}

// "BOX-P1-C5" gives "BOX", while "BOX-P1", "BOX-C5" and the suffix "-P1-C5" come back unchanged.
std::string TopoModel::boxOfPhysLoc(const std::string& physLocCode)
{
    const size_t p = physLocCode.find("-P");
    if (p != std::string::npos && p != 0) {
        const size_t d = physLocCode.find('-', p + 2);
        // Only a further segment after the planar's own one counts.
        if (d != std::string::npos && d != p + 2) {
            const std::string box = physLocCode.substr(0, p);
            LOC_TRACE("found box_loc_code=%s", box.c_str());
            return box;
        }
    }
    return physLocCode;
}

// An empty result means either an unknown box or an entry whose model is empty.
std::string TopoModel::getBoxModel(std::string physLocCode)
{
    const std::string box_loc_code = boxOfPhysLoc(physLocCode);
    LOC_TRACE("trying to find box_loc_code=%s in topo_devices", box_loc_code.c_str());
    auto it = topo_devices.find(box_loc_code);
    if (it == topo_devices.end())
        return std::string();
    LOC_TRACE("found box_loc_code=%s, with box_model=%s in topo_devices", box_loc_code.c_str(),
              it->second.box_model.c_str());
    return it->second.box_model;
}

// Uses the same key as getBoxModel, so both answer from the same entry for a given code.
std::string TopoModel::getBoxType(std::string physLocCode)
{
    const std::string box_loc_code = boxOfPhysLoc(physLocCode);
    LOC_TRACE("trying to find box_loc_code=%s in topo_devices", box_loc_code.c_str());
    auto it = topo_devices.find(box_loc_code);
    if (it == topo_devices.end())
        return std::string();
    LOC_TRACE("found box_loc_code=%s, with box_type=%s in topo_devices", box_loc_code.c_str(),
              it->second.box_type.c_str());
    return it->second.box_type;
}
