// What every FRU call-out entry is made of: the 16-character location
// identifier of the unit (frame, cage, device type, card, port) and its VPD
// (FRU number, serial number, card code). Both read a physical location code
// the same way: box part, planar segment, card segment, port segment.
#include "LocCuts.h"
#include "LocNumber.h"
#include "TopoDebug.h"
#include "TopoModel.h"

#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

// Codes of switches of the system's own machine type; only their FRUs give
// their FRU and serial numbers.
const char* const SWITCH_MACHINE_TYPE = "U6193";

using loccut::findInside;

// The parts of a physical location code. A code ending in "-" right after
// its planar or card number lacks the segment that dash would open: that
// segment counts as absent, and the code names no FRU.
struct FruCode {
    std::string box;  // the box part: before "-P" when a segment follows the planar
    std::string node; // the FRU's code (the port's card for a port); empty for none
    std::string card; // the card segment's text after its letter
    std::string port; // the port segment's text after its letter
    bool below_planar = false; // a segment follows the planar one
};

FruCode parseFruCode(const std::string& code)
{
    FruCode c;
    c.box = code;
    const size_t p = findInside(code, "-P");
    if (p == std::string::npos)
        return c;
    const std::string r1 = code.substr(p + 2);
    const size_t n = findInside(r1, "-");
    if (n == std::string::npos)
        return c; // the planar segment ends the code
    c.box = code.substr(0, p);
    c.below_planar = true;
    if (n + 1 == r1.size())
        return c;
    const std::string r2 = r1.substr(n + 2);
    const size_t q = findInside(r2, "-");
    if (q == std::string::npos) {
        c.card = r2;
        c.port = "0";
        c.node = code;
        return c;
    }
    c.card = r2.substr(0, q);
    if (q + 1 == r2.size())
        return c;
    c.port = r2.substr(q + 2);
    // A port's FRU is its card: the code before the port segment.
    const size_t t = findInside(r1, "-T");
    c.node = t == std::string::npos ? c.box + "-" : code.substr(0, p + 2 + t);
    return c;
}

// v in upper-case hexadecimal, at least width digits.
std::string upperHex(unsigned long v, int width)
{
    char b[24];
    std::snprintf(b, sizeof b, "%0*lX", width, v);
    return b;
}

// The leading decimal number of text in two hexadecimal digits (or more);
// "00" when there is none.
std::string hexNumber(const std::string& text)
{
    int32_t n = 0;
    readLocNumber(text, 0, n);
    return upperHex(static_cast<unsigned long>(n), 2);
}

bool available(const std::string& v)
{
    return !v.empty() && v != "-";
}

bool isOneOf(const std::string& k, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (k == w)
            return true;
    return false;
}

} // namespace

std::string TopoModel::buildFruLocationID(std::string physLocCode, std::string keyword)
{
    const std::string reserved = "0";
    const std::string network = "000";
    std::string cFrame = "000";
    std::string cCage = "00";
    std::string cagetype = "0";
    std::string devtype = "0";
    std::string cardnum = "00";
    const std::string chipnum = "0";
    std::string portnum = "00";
    TOPO_TRACE("start with physLocCode=%s keyword=%s.", physLocCode.c_str(), keyword.c_str());
    const std::string box_model = getBoxModel(physLocCode);

    FruCode c = parseFruCode(physLocCode);
    if (c.below_planar) {
        if (keyword == "SVC_NETWORK" && box_model == "120") {
            // The service network's port sits on the first card of this
            // model, whatever card the code names.
            const size_t t = findInside(physLocCode, "-T");
            if (t != std::string::npos) {
                const size_t rest = physLocCode.size() - (t + 2);
                if (rest == 1 || rest == 2) {
                    c.card = "1";
                    c.port = "0";
                }
            }
        }
        TOPO_TRACE("found box_loc_code=%s, node_loc_code=%s, cardnum_str=%s, portnum_str=%s",
                   c.box.c_str(), c.node.c_str(), c.card.c_str(), c.port.c_str());
    }

    TOPO_TRACE("trying to find the chassis that matches box_location_code=%s in topod_devices",
               c.box.c_str());
    auto it = topo_devices.find(c.box);
    if (it != topo_devices.end()) {
        cFrame = upperHex(it->second.ela_frame, 3);
        cCage = upperHex(it->second.box_cage, 2);
        if (keyword.find("ADAPTER_") != std::string::npos ||
            keyword.find("CEC") != std::string::npos)
            cagetype = "1";
        TOPO_TRACE("found box_loc_code=%s in topo_devices. box_model=%s -- frame=%s -- cage=%s -- "
                   "cagetype=%s.",
                   c.box.c_str(), box_model.c_str(), cFrame.c_str(), cCage.c_str(),
                   cagetype.c_str());
    } else {
        TOPO_TRACE("could not find chassis box_location_code=%s in topod_devices. box_model=%s -- "
                   "frame=%s -- cage=%s -- cagetype=%s.",
                   c.box.c_str(), box_model.c_str(), cFrame.c_str(), cCage.c_str(),
                   cagetype.c_str());
    }

    cardnum = hexNumber(c.card);
    if (!c.port.empty())
        portnum = hexNumber(c.port);
    TOPO_TRACE("cardnum=%s-->%s portnum=%s-->%s.", c.card.c_str(), cardnum.c_str(),
               c.port.c_str(), portnum.c_str());

    if (isOneOf(keyword, {"SWITCH_CHASSIS", "OTHER_CHASSIS"})) {
        devtype = "7";
    } else if (isOneOf(keyword, {"SWITCH_PLANAR", "SWITCH_CARD", "SWITCH_PORT", "SWITCH_CABLE",
                                 "OTHER_PLANAR", "CEC_NEIGHBORS", "ADAPTER_NEIGHBORS"})) {
        devtype = "3";
    } else if (keyword == "SWITCH_CONTROLLER") {
        devtype = "8";
    } else if (isOneOf(keyword, {"SWITCH_POWERS", "SWITCH_POWER"})) {
        devtype = "5";
    } else if (isOneOf(keyword, {"SWITCH_FANS", "SWITCH_FAN"})) {
        devtype = "6";
    } else if (keyword == "SWITCH_BATTERY") {
        devtype = "9";
    } else if (keyword == "SVC_NETWORK") {
        devtype = "A";
    } else if (isOneOf(keyword, {"ADAPTER_PORT", "ADAPTER_CARD", "ADAPTER", "CEC"})) {
        devtype = "2";
    } else if (keyword == "FRU_CARD") {
        if (findInside(physLocCode, "-E") != std::string::npos)
            devtype = "5";
        else if (findInside(physLocCode, "-A") != std::string::npos)
            devtype = "6";
        else if (findInside(physLocCode, "-C") != std::string::npos)
            devtype = "3";
    } else if (isOneOf(keyword, {"OTHER_CARD", "OTHER_PORT", "THIS_PORT"})) {
        const std::string box_type = getBoxType(physLocCode);
        if (box_type == "CEC")
            devtype = "2";
        else if (box_type == "SW")
            devtype = "3";
    }

    const std::string fruLocID =
        reserved + network + cFrame + cCage + cagetype + devtype + cardnum + chipnum + portnum;
    TOPO_TRACE("reserved=%s network=%s ela-frame=%s cage=%s cagetype=%s devtype=%s cardnum=%s "
               "chipnum=%s portnum=%s --> fruLocID=%s.",
               reserved.c_str(), network.c_str(), cFrame.c_str(), cCage.c_str(), cagetype.c_str(),
               devtype.c_str(), cardnum.c_str(), chipnum.c_str(), portnum.c_str(),
               fruLocID.c_str());
    return fruLocID;
}

std::string TopoModel::getVpdInfo(std::string physLocCode, std::string keyword)
{
    const std::string none = "NA,NA,NA";
    std::string part_number = "NA";
    std::string serial_number = "NA";
    std::string ccin = "NA";
    std::string box_type;
    TOPO_TRACE("entering with keyword=%s , physLocCode=%s.", keyword.c_str(), physLocCode.c_str());
    const FruCode c = parseFruCode(physLocCode);
    TOPO_TRACE("found box_loc_code=%s node_loc_code=%s in physLocCode=%s.", c.box.c_str(),
               c.node.c_str(), physLocCode.c_str());

    auto it = topo_devices.find(c.box);
    if (it != topo_devices.end()) {
        const TopoDevice& box = it->second;
        box_type = box.box_type;
        if (keyword == "SWITCH_CHASSIS" || keyword == "SWITCH_PLANAR") {
            if (available(box.backplane_fru_num))
                part_number = box.backplane_fru_num;
            if (available(box.backplane_sn))
                serial_number = box.backplane_sn;
            const std::string vpd_info = part_number + "," + serial_number + ",NA";
            TOPO_TRACE("keyword=%s , returning chassis vpd_info=%s.", keyword.c_str(),
                       vpd_info.c_str());
            return vpd_info;
        }
        if (c.node.empty()) {
            TOPO_TRACE("no node_loc_code found in physLocCode=%s. Return", physLocCode.c_str());
            return none;
        }
        auto f = box.box_frus.find(c.node);
        if (f == box.box_frus.end()) {
            TOPO_TRACE("node_loc_code=%s not found in topoDB", c.node.c_str());
            return none;
        }
        const FruInfo& fru = f->second;
        if (available(fru.fru_num))
            part_number = fru.fru_num;
        if (available(fru.fru_sn))
            serial_number = fru.fru_sn;
        if (fru.ccin != 0) {
            char b[8];
            std::snprintf(b, sizeof b, "%04x", static_cast<unsigned>(fru.ccin));
            ccin = b;
        }
        TOPO_TRACE("node_loc_code=%s found -> part_number=%s, serial_number=%s, ccin=%s",
                   c.node.c_str(), part_number.c_str(), serial_number.c_str(), ccin.c_str());
    }

    if (box_type == "CEC" ||
        (box_type == "SW" && physLocCode.compare(0, 5, SWITCH_MACHINE_TYPE) == 0))
        return part_number + "," + serial_number + "," + ccin;
    return "NA,NA," + ccin;
}
