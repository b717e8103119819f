// The operator requests the topology daemon answers from its model, without
// asking a device: which device serves a port (GET_DEVICE_ID, asked before
// statistics and diagnostics go to that device), a port and its neighbour
// put into or out of diagnose mode (SET_LOOPBACK_MODE), the adapter check
// (CHECK_LOOPBACK_ADAPTER, always 0) and an operator-reported fault recorded
// as a serviceable event (REPORT_DEVICE_ERROR).
//
// The payloads come from the I/O daemon and the command-line client: each
// is read only as far as it goes, and one too short for its fixed fields is
// answered IO_USAGE_ERROR with nothing changed or recorded.

#include "Qorntopod.h"

#include "InNmCommon.h"
#include "ModelRequests.h"
#include "QorndRc.h"
#include "WireCodec.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The event ids of the reported-fault types: the port, the attached port,
// the cable. Any other type records the id the event table does not hold.
uint32_t reportedEventId(int32_t type)
{
    switch (type) {
    case 0:
        return 0xCBFF0000u;
    case 1:
        return 0xCBFF0001u;
    case 2:
        return 0xCBFF0002u;
    default:
        return 0xFFFFFFFFu;
    }
}

// An operator's location code is one word: a blank, a control byte or a
// zero byte before its end would let it add keys to the event payload or
// split the zero-ended texts of the answer. One zero byte that ends it is
// the sender's terminator, as before. Empty is left to each request.
bool usableLocCode(const std::string& loc_code)
{
    for (size_t i = 0; i < loc_code.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(loc_code[i]);
        if (c == 0 && i + 1 == loc_code.size())
            break;
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// The code as a trace shows it: bytes outside printable ASCII as \xNN.
std::string shownLocCode(const std::string& loc_code)
{
    std::string out;
    char buf[8];
    for (char ch : loc_code) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out.push_back(ch);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string zeroEnded(const std::string& text)
{
    std::string field = text;
    field.push_back('\0');
    return field;
}

} // namespace

int Qorntopod::processGetDeviceId(NmMsg& nm_req, bool& is_removed)
{
    std::string loc_code = nm_req.getPayload();
    int32_t cmd_rc = NM_SUCCESS;
    int32_t dev_id = -1;
    std::string node_guid;
    std::string subnet_prefix;
    std::string use_port_index = loc_code;

    PortTopo* port = nullptr;
    NodeTopo* node = nullptr;
    if (!usableLocCode(loc_code)) {
        // Answered with nothing of the request in it: a zero byte would
        // split the answer's texts.
        cmd_rc = IO_USAGE_ERROR;
        IN_TRACE("GET_DEVICE_ID: invalid Location-Code=%s rc=%d.", shownLocCode(loc_code).c_str(),
                 cmd_rc);
        loc_code.clear();
        use_port_index.clear();
    } else if (!findPortByLocCode(loc_code, port, node)) {
        cmd_rc = NO_SUCH_DEVICE_IN_TOPODB;
        IN_TRACE("GET_DEVICE_ID: device not found Location-Code=%s rc=%d.", loc_code.c_str(),
                 cmd_rc);
    } else if (node->node_type == PSW) {
        // A switch port is served by the device of its subnet's master.
        node_guid = port->node_guid;
        use_port_index = std::to_string(port->index);
        IN_TRACE("GET_DEVICE_ID: found device Location-Code=%s, node_guid=%s, port_index=%s, "
                 "subnet_index=%d",
                 loc_code.c_str(), node_guid.c_str(), use_port_index.c_str(), port->subnet_index);
        auto subnet = sm_subnets.find(port->subnet_index);
        if (subnet == sm_subnets.end()) {
            cmd_rc = PORT_SUBNET_NOT_FOUND;
            IN_TRACE("GET_DEVICE_ID: port subnet not found rc=%d.", cmd_rc);
        } else {
            subnet_prefix = subnet->second.subnet_prefix;
            const std::string& master = subnet->second.master_loc_code;
            auto box = master.empty() ? topo_devices.end() : topo_devices.find(master);
            if (box != topo_devices.end()) {
                dev_id = box->second.dev_id;
            } else {
                cmd_rc = MASTER_SM_NOT_FOUND;
                IN_TRACE("GET_DEVICE_ID: port subnet master not found rc=%d", cmd_rc);
            }
        }
    } else {
        // A port of a server's adapter is served by the server itself.
        const size_t t = loc_code.find("-T");
        use_port_index = t == std::string::npos ? std::string() : loc_code.substr(t + 2);
        const size_t c = loc_code.find("-C");
        const std::string box_part = c == std::string::npos ? std::string() : loc_code.substr(0, c);
        const TopoDevice* box = findBoxByPart(box_part);
        if (box != nullptr) {
            dev_id = box->dev_id;
        } else {
            cmd_rc = NO_SUCH_DEVICE_IN_TOPODB;
            IN_TRACE("GET_DEVICE_ID: device not found Location-Code=%s rc=%d.", loc_code.c_str(),
                     cmd_rc);
        }
    }

    IN_DUMP(nm_req,
            "GET_DEVICE_ID: got cmd=%d to device loc-code=%s seq=%d -> cmd_rc=%d dev-id=%d "
            "port-index=%s node-guid=%s subnet-prefix=%s",
            static_cast<int>(nm_req.getCommand()), loc_code.c_str(), nm_req.getSequence(), cmd_rc,
            dev_id, use_port_index.c_str(), node_guid.c_str(), subnet_prefix.c_str());
    std::string payload;
    wire::appendI32le(payload, cmd_rc);
    wire::appendI32le(payload, dev_id);
    payload += zeroEnded(loc_code) + zeroEnded(use_port_index) + zeroEnded(node_guid) +
               zeroEnded(subnet_prefix);
    const int rc = answerRequest(nm_req, is_removed, payload,
                                 "GET_DEVICE_ID: Failed unlock out_nm_queue rc=",
                                 "GET_DEVICE_ID: Failed unlock in_nm_queue rc=");
    IN_TRACE("GET_DEVICE_ID: done.");
    return rc;
}

int Qorntopod::processSetLoopbackMode(NmMsg& nm_req, bool& is_removed)
{
    const std::string p = nm_req.getPayload();
    // An empty payload lacks even the flag byte: it names no port either.
    const bool diag_mode = !p.empty() && p[0] != 0;
    std::string loc_code = p.empty() ? std::string() : p.substr(1);
    int32_t cmd_rc = NM_SUCCESS;

    // The requested port first, then the port at the other end of its link.
    for (int pass = 0; pass < 2; ++pass) {
        if (loc_code.empty()) {
            if (pass == 0) {
                cmd_rc = IO_USAGE_ERROR;
                IN_TRACE("SET_LOOPBACK_MODE: no device requested rc=%d.", cmd_rc);
            } else {
                IN_TRACE("SET_LOOPBACK_MODE: no neighbor device.");
            }
            break;
        }
        PortTopo* port = nullptr;
        NodeTopo* node = nullptr;
        if (!findPortByLocCode(loc_code, port, node)) {
            cmd_rc = NO_SUCH_DEVICE_IN_TOPODB;
            IN_TRACE("SET_LOOPBACK_MODE: device not found Location-Code=%s rc=%d.",
                     loc_code.c_str(), cmd_rc);
            continue;
        }
        IN_TRACE("SET_LOOPBACK_MODE: found device Location-Code=%s, node_guid=%s, port_index=%d",
                 loc_code.c_str(), port->node_guid.c_str(), port->index);
        loc_code = port->namesNeighbour() ? port->nbr_location_code : std::string();
        if (diag_mode) {
            IN_TRACE("SET_LOOPBACK_MODE: Turning on diagnose mode");
            port->setToDiagnoseMode();
        } else {
            IN_TRACE("SET_LOOPBACK_MODE: Turning off diagnose mode");
            port->clearDiagnoseMode();
        }
    }

    IN_DUMP(nm_req, "SET_LOOPBACK_MODE: cmd=%d to device loc-code=%s seq=%d -> cmd_rc=%d.",
            static_cast<int>(nm_req.getCommand()), loc_code.c_str(), nm_req.getSequence(), cmd_rc);
    std::string payload;
    wire::appendI32le(payload, cmd_rc);
    const int rc = answerRequest(nm_req, is_removed, payload,
                                 "SET_LOOPBACK_MODE: Failed unlock out_nm_queue rc=",
                                 "SET_LOOPBACK_MODE: Failed unlock in_nm_queue rc=");
    IN_TRACE("SET_LOOPBACK_MODE: done.");
    return rc;
}

int Qorntopod::processCheckLoopbackAdapter(NmMsg& nm_req, bool& is_removed)
{
    const std::string loc_code = nm_req.getPayload();
    IN_DUMP(nm_req, "CHECK_LOOPBACK_ADAPTER: got cmd=%d to device loc-code=%s seq=%d -> cmd_rc=%d.",
            static_cast<int>(nm_req.getCommand()), loc_code.c_str(), nm_req.getSequence(),
            NM_SUCCESS);
    std::string payload;
    wire::appendI32le(payload, NM_SUCCESS);
    const int rc = answerRequest(nm_req, is_removed, payload,
                                 "CHECK_LOOPBACK_ADAPTER: Failed unlock out_nm_queue rc=",
                                 "CHECK_LOOPBACK_ADAPTER: Failed unlock in_nm_queue rc=");
    IN_TRACE("CHECK_LOOPBACK_ADAPTER: done.");
    return rc;
}

int Qorntopod::processReportDeviceError(NmMsg& nm_req, bool& is_removed)
{
    const std::string p = nm_req.getPayload();
    std::string payload;
    if (p.size() < 4) {
        // No report type: nothing to record.
        wire::appendI32le(payload, IO_USAGE_ERROR);
        IN_DUMP(nm_req, "REPORT_DEVICE_ERROR: payload size=%d too short rc=%d.",
                static_cast<int>(p.size()), IO_USAGE_ERROR);
    } else {
        const int32_t type = wire::getI32leAt(p, 0);
        const std::string loc_code = p.substr(4);
        if (!usableLocCode(loc_code)) {
            // Nothing is recorded for a code that is no single word.
            wire::appendI32le(payload, IO_USAGE_ERROR);
            IN_DUMP(nm_req, "REPORT_DEVICE_ERROR: invalid loc-code=%s report-type=%d rc=%d.",
                    shownLocCode(loc_code).c_str(), type, IO_USAGE_ERROR);
            return answerRequest(nm_req, is_removed, payload,
                                 "REPORT_DEVICE_ERROR: Failed unlock out_nm_queue rc=",
                                 "REPORT_DEVICE_ERROR: Failed unlock in_nm_queue rc=");
        }
        IN_DUMP(nm_req,
                "REPORT_DEVICE_ERROR: got cmd=%d to device loc-code=%s seq=%d report-type=%d -> "
                "cmd_rc=%d.",
                static_cast<int>(nm_req.getCommand()), loc_code.c_str(), nm_req.getSequence(), type,
                NM_SUCCESS);
        // Device -1: the event's location comes from the text alone.
        logAsyncEvent(-1, eventPayload(reportedEventId(type), loc_code,
                                       static_cast<int32_t>(GUI_REPORTED_EVENT)));
        wire::appendI32le(payload, NM_SUCCESS);
    }
    return answerRequest(nm_req, is_removed, payload,
                         "REPORT_DEVICE_ERROR: Failed unlock out_nm_queue rc=",
                         "REPORT_DEVICE_ERROR: Failed unlock in_nm_queue rc=");
}
