// The result step: a switch's accepted operator request brought into the
// model (port admin state, identify LED, local time, subnet-manager
// priority, name), the database rewritten whole and the clients told at
// once. A failed result changes nothing; the requester hears it through the
// relay either way.
//
// The reply layouts are the forwarded payload followed by the device's
// 4-byte result, except IO_SYNC_TIME, whose result comes before the new
// time text. A reply whose fields end early reads as CMD_FAILED: nothing is
// read past its end and the model is left alone.

#include "Qorntopod.h"

#include "InNmCommon.h"
#include "QorndRc.h"
#include "ZeroFieldReader.h"

#include <cstdint>
#include <string>

namespace {

// The name as the database shows it: in double quotes, added where missing.
std::string quotedSwitchName(const std::string& req_name)
{
    std::string name = req_name;
    if (name.empty() || name[0] != '"')
        name.insert(name.begin(), '"');
    if (!(name.size() >= 2 && name.back() == '"'))
        name.push_back('"');
    return name;
}

} // namespace

int Qorntopod::queueRefresh(eNmMsgSubCommand kind)
{
    NmMsg refresh(in_nm_appl_name, &nm_trace);
    refresh.msgRefreshGui(0, kind);
    return addOut(refresh);
}

int Qorntopod::applyReplyResult(const NmMsg& reply, int32_t& reply_rc)
{
    const eNmMsgSubCommand scmd = reply.getSubCommand();
    const std::string payload = reply.getPayload();
    ZeroFieldReader r(payload);
    auto cut = [&](int32_t& rc) {
        IN_TRACE("%s: reply of %d bytes ends before its last field - read as rc=%d.",
                 innm::subCommandName(scmd), reply.getPayloadBytes(), CMD_FAILED);
        rc = CMD_FAILED;
    };
    // Both notices of a chassis change, the topology first.
    auto chassisChanged = [&] {
        writeTopoDB(TABLE_CHASSIS);
        queueRefresh(REFRESH_TOPO);
        queueRefresh(REFRESH_MNG);
    };

    switch (scmd) {
    case IO_ADMIN: {
        std::string cmd_port_lc;
        unsigned char cmd_state = 0;
        int32_t rc = 0;
        if (!(r.text(cmd_port_lc) && r.byte(cmd_state) && r.int32(rc)))
            cut(rc);
        reply_rc = rc;
        IN_TRACE("IO_ADMIN: port-location-code=%s state=%d device-reply-rc=%d.", cmd_port_lc.c_str(),
                 cmd_state, rc);
        if (rc != 0) {
            IN_TRACE("IO_ADMIN: device-reply-rc=%d - port_location_code=%s left as it was.", rc,
                     cmd_port_lc.c_str());
            return 0;
        }
        PortTopo* port = nullptr;
        NodeTopo* node = nullptr;
        if (!findPortByLocCode(cmd_port_lc, port, node)) {
            IN_TRACE("IO_ADMIN: ERROR: Could not find port_location_code=%s requested_state=%d "
                     "dev_rc=%d",
                     cmd_port_lc.c_str(), cmd_state, rc);
            return 0;
        }
        port->port_admin_status = cmd_state != 0 ? ADMIN_UP : ADMIN_DOWN;
        writeTopoDB(TABLE_PORT);
        queueRefresh(REFRESH_TOPO);
        IN_TRACE("IO_ADMIN: port_location_code=%s requested_state=%d dev_rc=%d new_state=%d.",
                 cmd_port_lc.c_str(), cmd_state, rc, cmd_state);
        return 0;
    }
    case IO_IDENTIFY: {
        std::string req_location_code;
        unsigned char led_state = 0;
        int32_t rc = 0;
        if (!(r.text(req_location_code) && r.byte(led_state) && r.int32(rc)))
            cut(rc);
        reply_rc = rc;
        const eChassisLedState new_led_identify = led_state != 0 ? LED_FLASHING : LED_NON_FLASHING;
        IN_TRACE("IO_IDENTIFY: REPLIED rc=%d led-state=%d", rc, static_cast<int>(new_led_identify));
        auto box = topo_devices.find(req_location_code);
        if (rc == 0 && box != topo_devices.end()) {
            box->second.box_identify_led = new_led_identify;
            chassisChanged();
        }
        return 0;
    }
    case IO_SYNC_TIME: {
        std::string req_location_code;
        std::string new_local_time;
        int32_t rc = 0;
        if (!(r.text(req_location_code) && r.int32(rc)))
            cut(rc);
        // A failing switch sends no time; a successful one must send it whole.
        else if (rc == 0 && !r.text(new_local_time))
            cut(rc);
        reply_rc = rc;
        IN_TRACE("IO_SYNC_TIME: REPLIED rc=%d local-time=%s", rc, new_local_time.c_str());
        auto box = topo_devices.find(req_location_code);
        if (rc == 0 && box != topo_devices.end()) {
            box->second.box_local_time = new_local_time;
            chassisChanged();
        }
        return 0;
    }
    case IO_CHANGE_SM_PRIORTY: {
        std::string cmd_location_code;
        int32_t req_priority = 0;
        int32_t rc = 0;
        if (!(r.text(cmd_location_code) && r.int32(req_priority) && r.int32(rc)))
            cut(rc);
        reply_rc = rc;
        if (rc != 0) {
            IN_TRACE("IO_CHANGE_SM_PRIORTY: no need to change node priority. dev_rc=%d", rc);
            return 0;
        }
        const int32_t new_priority = req_priority;
        IN_TRACE("IO_CHANGE_SM_PRIORTY: location_code=%s dev_rc=%d requested_priority=%d "
                 "new_priority=%d",
                 cmd_location_code.c_str(), rc, req_priority, new_priority);
        auto box = topo_devices.find(cmd_location_code);
        if (box != topo_devices.end()) {
            box->second.box_sm_priority = static_cast<uint16_t>(new_priority & 0xFFFF);
            chassisChanged();
            IN_TRACE("IO_CHANGE_SM_PRIORTY: refresh GUI.");
        }
        return 0;
    }
    case IO_NAME_SW: {
        std::string req_location_code;
        std::string req_name;
        int32_t rc = 0;
        if (!(r.text(req_location_code) && r.text(req_name) && r.int32(rc)))
            cut(rc);
        reply_rc = rc;
        if (rc != 0) {
            IN_TRACE("IO_NAME_SW failed: location_code=%s requested_name=%s dev_rc=%d",
                     req_location_code.c_str(), req_name.c_str(), rc);
            IN_TRACE("IO_NAME_SW: no need to change sw name dev_rc=%d.", rc);
            return 0;
        }
        const std::string new_sw_name = quotedSwitchName(req_name);
        IN_TRACE("IO_NAME_SW successful: location_code=%s requested_name=%s dev_rc=%d "
                 "new_sw_name=%s",
                 req_location_code.c_str(), req_name.c_str(), rc, new_sw_name.c_str());
        auto box = topo_devices.find(req_location_code);
        if (box != topo_devices.end()) {
            box->second.box_name = new_sw_name;
            chassisChanged();
        }
        return 0;
    }
    case IO_SW_PARTITION:
        return applyPartitionReply(reply, reply_rc);
    default:
        // IO_SET_PORT_WIDTH, IO_GET_PRODUCTNAME_SERIAL: relayed only.
        return 0;
    }
}
