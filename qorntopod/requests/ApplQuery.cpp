// Operator requests the hub hands to this daemon: the sub-command table,
// the device lookup by location code, and the two ways a request leaves:
// forwarded to the device that owns its location and parked until the
// device replies (DevReply.cpp), or answered at once with a 4-byte result.
//
// Runs on the in worker under the model lock (QorntopodInNm.cpp), so the
// device list and the model do not change under a lookup.

#include "Qorntopod.h"

#include "InNmCommon.h"
#include "LocCuts.h"
#include "QorndRc.h"
#include "WireCodec.h"
#include "ZeroFieldReader.h"

#include <cstdint>
#include <string>

namespace {

// The first zero-terminated text of a request payload, as it stands.
std::string firstText(const NmMsg& nm_req)
{
    const std::string payload = nm_req.getPayload();
    ZeroFieldReader r(payload);
    std::string text;
    r.text(text);
    return text;
}

std::string resultWord(int32_t rc)
{
    std::string w;
    wire::appendI32le(w, rc);
    return w;
}

} // namespace

int Qorntopod::processApplQuery(NmMsg& nm_req, bool& is_removed)
{
    IN_TRACE("sub-cmd=%d dev-id=%d seq=%d", static_cast<int>(nm_req.getSubCommand()),
             nm_req.getDestination(), nm_req.getSequence());
    switch (nm_req.getSubCommand()) {
    case IO_ADMIN:
        return processIoAdmin(nm_req, is_removed);
    case IO_IDENTIFY:
    case IO_CHANGE_SM_PRIORTY:
    case IO_NAME_SW:
    case IO_SYNC_TIME:
        return processBoxRequest(nm_req, is_removed);
    // Partition requests (Partition.cpp) and the requests answered from the
    // model (ModelAnswers.cpp).
    case IO_SW_PARTITION:
        return processSwPartition(nm_req, is_removed);
    case GET_DEVICE_ID:
        return processGetDeviceId(nm_req, is_removed);
    case SET_LOOPBACK_MODE:
        return processSetLoopbackMode(nm_req, is_removed);
    case CHECK_LOOPBACK_ADAPTER:
        return processCheckLoopbackAdapter(nm_req, is_removed);
    case REPORT_DEVICE_ERROR:
        return processReportDeviceError(nm_req, is_removed);
    default:
        // Among them IO_DIAGNOSE, IO_POWER, IO_ASSIGN_MASTER,
        // IO_SET_PORT_WIDTH and IO_GET_PRODUCTNAME_SERIAL.
        return dropRequest(nm_req, is_removed);
    }
}

int Qorntopod::deviceByLocCode(const std::string& loc) const
{
    // An empty code would pick whichever device has no location yet.
    if (loc.empty())
        return -1;
    for (const auto& d : dev_list)
        if (d.second.getLocationCode() == loc)
            return d.first;
    return -1;
}

int Qorntopod::portBoxDevice(const std::string& port_loc) const
{
    // The box the model files the port under (the device-id answer's road),
    // while its device is still listed.
    const TopoDevice* box = findBoxByPart(loccut::cutBefore(port_loc, "-C"));
    return box != nullptr && dev_list.count(box->dev_id) != 0 ? box->dev_id : -1;
}

std::string Qorntopod::getMasterSMLocationCode(const std::string& loc_code)
{
    PortTopo* port = nullptr;
    NodeTopo* node = nullptr;
    findPortByLocCode(loc_code, port, node);
    const int32_t subnet = port != nullptr ? port->subnet_index : 0;
    if (port != nullptr && subnet > 0) {
        auto it = sm_subnets.find(subnet);
        if (it != sm_subnets.end() && !it->second.master_loc_code.empty()) {
            IN_TRACE("Found master-SM-loc-code=%s for port-loc-code=%s on subnet=%d",
                     it->second.master_loc_code.c_str(), loc_code.c_str(), subnet);
            return it->second.master_loc_code;
        }
    }
    IN_TRACE("ERROR: Could not find master-SM-loc-code for port-loc-code=%s on subnet=%d",
             loc_code.c_str(), subnet);
    return std::string();
}

int Qorntopod::forwardStep(NmMsg& nm_req, NmMsg& fwd, bool& is_removed, int dev_id, const char* tag)
{
    fwd.msgNmForward(dev_id, my_source_id);
    int rc = addOut(fwd);
    if (rc < 0)
        IN_TRACE("%s: Failed unlock out_nm_queue rc=%d.", tag, rc);
    rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("%s: Failed unlock in_nm_queue rc=%d.", tag, rc);
    IN_TRACE("%s: done when device found.", tag);
    nm_req.msgSent(PENDING_TIMEOUT_S);
    rc = pending_nm_queue.addQueue(nm_req, nm_trace, in_nm_appl_name);
    if (rc < 0) {
        IN_TRACE("%s: Failed unlock pending_nm_queue rc=%d.", tag, rc);
        return rc;
    }
    IN_TRACE("%s: nm_msg seq=%d nm_req seq=%d", tag, fwd.getSequence(), nm_req.getSequence());
    return rc;
}

int Qorntopod::replyStep(NmMsg& nm_req, bool& is_removed, const std::string& payload)
{
    return answerRequest(nm_req, is_removed, payload, "IO_CMDS: Failed unlock out_nm_queue rc=",
                         "IO_CMDS: Failed unlock in_nm_queue rc=", ". exit.");
}

int Qorntopod::processIoAdmin(NmMsg& nm_req, bool& is_removed)
{
    const std::string port_loc = firstText(nm_req);
    IN_DUMP(nm_req, "IO_ADMIN: got cmd=%d from device=%d, seq=%d to loc-code=%s",
            static_cast<int>(nm_req.getCommand()), nm_req.getDestination(), nm_req.getSequence(),
            port_loc.c_str());
    const std::string master = getMasterSMLocationCode(port_loc);
    if (master.empty())
        return replyStep(nm_req, is_removed, resultWord(MASTER_SM_NOT_FOUND));
    // The master runs on the switch whose box the location before "-C" names.
    const std::string box = master.substr(0, master.find("-C"));
    IN_TRACE("IO_ADMIN: extracted_loc_code=%s new loc_code=%s", box.c_str(), box.c_str());
    // The switch daemon sets the interface of the port's slot and number on
    // the switch it is sent to, so a port of a standby switch in the
    // master's subnet must go to its own box, not to the master's.
    const int owner = portBoxDevice(port_loc);
    IN_TRACE("IO_ADMIN: port box dev-id=%d", owner);
    // A port of a box that is no switch (a server's adapter) has no switch
    // interface: the master would set its own port of the same numbers.
    const auto owner_dev = dev_list.find(owner);
    if (owner_dev != dev_list.end() && !owner_dev->second.matchByType(DEV_IB_SW)) {
        IN_TRACE("IO_ADMIN: port box dev-id=%d is no switch. deny request rc=%d.", owner,
                 INTERFACE_NUM_NOT_FOUND);
        return replyStep(nm_req, is_removed, resultWord(INTERFACE_NUM_NOT_FOUND));
    }
    const int dev_id = owner > 0 ? owner : deviceByLocCode(box);
    if (dev_id <= 0)
        return replyStep(nm_req, is_removed, resultWord(MASTER_SM_NOT_FOUND));
    NmMsg fwd(nm_req);
    return forwardStep(nm_req, fwd, is_removed, dev_id, "IO_ADMIN");
}

int Qorntopod::processBoxRequest(NmMsg& nm_req, bool& is_removed)
{
    const std::string box = firstText(nm_req);
    const int dev_id = deviceByLocCode(box);
    IN_DUMP(nm_req, "IO_CMDS: got cmd=%d from device=%d, seq=%d to loc-code=%s dev-id=%d",
            static_cast<int>(nm_req.getCommand()), nm_req.getDestination(), nm_req.getSequence(),
            box.c_str(), dev_id);
    if (dev_id <= 0)
        return replyStep(nm_req, is_removed, resultWord(-1));
    NmMsg fwd(nm_req);
    return forwardStep(nm_req, fwd, is_removed, dev_id, "IO_CMDS");
}

int Qorntopod::dropRequest(NmMsg& nm_req, bool& is_removed)
{
    IN_DUMP(nm_req, "default: Unsupported sub-cmd. drop.");
    const int rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("default: Failed unlock in_nm_queue. rc=%d", rc);
    return rc;
}
