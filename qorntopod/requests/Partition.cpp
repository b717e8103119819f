// Partition requests: an operator creates or removes a partition key on a
// subnet, or assigns or drops a logical HCA port to or from one. The change
// is made by the device that runs the subnet's master subnet manager; this
// daemon forwards the request there (adding, for a port, the node GUID and
// port index the switch needs), and records the change in the model's
// partition lists only once the device reports success.
//
// Payload texts are zero-ended fields read by the zero-field reader: blanks
// stay, a missing field reads empty. The numbers in them are operators'
// texts, converted by bounded readers (no digit, or too large: 0).

#include "Qorntopod.h"

#include "InNmCommon.h"
#include "ModelRequests.h"
#include "QorndRc.h"
#include "WireCodec.h"
#include "ZeroFieldReader.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

bool isPortRequest(const std::string& request) { return request == "assign" || request == "drop"; }

std::string withoutColons(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ':')
            out.push_back(c);
    return out;
}

// The word after option in the white-space separated text; empty when the
// option is missing or ends the text.
std::string optionWord(const std::string& text, const std::string& option)
{
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        if (w == option) {
            std::string value;
            return words >> value ? value : std::string();
        }
    }
    return std::string();
}

} // namespace

// ---- The request ------------------------------------------------------------------------

int Qorntopod::processSwPartition(NmMsg& nm_req, bool& is_removed)
{
    nm_req.dumpPacket("processApplQuery:IO_SW_PARTITION");
    const std::string req_payload = nm_req.getPayload();
    ZeroFieldReader fields(req_payload);
    std::string request;
    std::string subnet_str;
    std::string pkey_str;
    std::string portguid;
    fields.text(request);
    fields.text(subnet_str);
    fields.text(pkey_str);
    fields.text(portguid); // absent: empty
    int32_t subnet_ind = 0;
    if (topo_req::readDecimal32(subnet_str, subnet_ind) == topo_req::NumberRead::OVERFLOW)
        IN_TRACE("IO_SW_PARTITION: subnet=%s too large - read as 0.", subnet_str.c_str());
    IN_DUMP(nm_req, "IO_SW_PARTITION: got cmd=%d seq=%d request=%s subnet=%s p_key=%s portguid=%s.",
            static_cast<int>(nm_req.getCommand()), nm_req.getSequence(), request.c_str(),
            subnet_str.c_str(), pkey_str.c_str(), portguid.c_str());

    int32_t cmd_rc = NM_SUCCESS;
    int32_t master_dev_id = -1;
    auto subnet = sm_subnets.find(subnet_ind);
    if (subnet != sm_subnets.end()) {
        // An empty master location names no device, whatever the list holds.
        const std::string& master = subnet->second.master_loc_code;
        if (!master.empty())
            master_dev_id = mapLocCodeToId(master);
        IN_TRACE("IO_SW_PARTITION: found master dev-id=%d", master_dev_id);
    }

    NmMsg fwd(nm_req);
    if (master_dev_id <= 0) {
        cmd_rc = MASTER_SM_NOT_FOUND;
        IN_TRACE("IO_SW_PARTITION: Error reply master device not found. rc=%d", cmd_rc);
    } else if (isPortRequest(request)) {
        const std::string node_guid = mapPortGuidToNodeGuid(subnet_ind, portguid);
        const int32_t port_id = mapPortGuidToIndex(subnet_ind, portguid);
        if (node_guid.size() <= 3) {
            cmd_rc = PORT_INDEX_NOT_FOUND;
            IN_TRACE("IO_SW_PARTITION: Error reply node_guid or port index not found for "
                     "port_guid=%s. rc=%d",
                     portguid.c_str(), cmd_rc);
        } else {
            IN_TRACE("IO_SW_PARTITION: found node_guid=%s for port_guid=%s", node_guid.c_str(),
                     portguid.c_str());
            fwd.addPayload(node_guid); // with its zero byte
            if (port_id == -1) {
                cmd_rc = PORT_INDEX_NOT_FOUND;
                IN_TRACE("IO_SW_PARTITION: Error reply port-index not found. rc=%d", cmd_rc);
            } else {
                IN_TRACE("IO_SW_PARTITION: found port-id=%d", port_id);
                std::string index;
                wire::appendI32le(index, port_id);
                fwd.addPayload(index);
            }
        }
    }

    if (cmd_rc != NM_SUCCESS) {
        IN_TRACE("IO_SW_PARTITION: Error reply cmd failed in topod. rc=%d", cmd_rc);
        std::string payload = req_payload;
        wire::appendI32le(payload, cmd_rc);
        return answerRequest(nm_req, is_removed, payload,
                             "IO_SW_PARTITION: Failed unlock out_nm_queue. rc=",
                             "IO_SW_PARTITION: Failed unlock in_nm_queue. rc=", "");
    }

    // Parked before it leaves the in queue: the request stands in one of
    // the two at every moment.
    fwd.msgNmForward(master_dev_id, my_source_id);
    int rc = addOut(fwd);
    if (rc < 0)
        IN_TRACE("IO_SW_PARTITION: Failed unlock out_nm_queue. rc=%d", rc);
    NmMsg parked(nm_req);
    parked.msgSent(PENDING_TIMEOUT_S);
    rc = pending_nm_queue.addQueue(parked, nm_trace, in_nm_appl_name);
    if (rc < 0)
        IN_TRACE("IO_SW_PARTITION: Failed unlock pending_nm_queue. rc=%d", rc);
    IN_TRACE("IO_SW_PARTITION: nm_msg seq=%d nm_req seq%d", fwd.getSequence(),
             nm_req.getSequence());
    rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("IO_SW_PARTITION: Failed unlock in_nm_queue. rc=%d", rc);
    IN_TRACE("IO_SW_PARTITION: done when device found.");
    return rc;
}

// ---- The device's reply -------------------------------------------------------------------

int Qorntopod::applyPartitionReply(const NmMsg& reply, int32_t& reply_rc)
{
    const std::string p = reply.getPayload();
    ZeroFieldReader fields(p);
    std::string cmd_request;
    std::string cmd_subnet_str;
    std::string cmd_pkey_str;
    std::string cmd_port_guid;
    std::string cmd_node_guid;
    int32_t cmd_port_id = 0;
    int32_t result = 0;
    bool whole = fields.text(cmd_request) && fields.text(cmd_subnet_str) &&
                 fields.text(cmd_pkey_str);
    if (whole && isPortRequest(cmd_request))
        whole = fields.text(cmd_port_guid) && fields.text(cmd_node_guid) &&
                fields.int32(cmd_port_id);
    // The device echoes the forwarded payload, which may hold further texts
    // (a GUID given with a create), and appends its result: the result is
    // the last 4 bytes, never the next 4 after the fields read here.
    whole = whole && fields.remaining() >= 4;
    if (whole)
        result = wire::getI32le(p.data() + p.size() - 4);
    if (!whole) {
        // A reply without its result says nothing of success.
        reply_rc = CMD_FAILED;
        IN_TRACE("IO_SW_PARTITION: reply of %d bytes ends before its last field - read as rc=%d.",
                static_cast<int>(p.size()), reply_rc);
        return 0;
    }
    reply_rc = result;

    int32_t cmd_subnet = 0;
    if (topo_req::readDecimal32(cmd_subnet_str, cmd_subnet) == topo_req::NumberRead::OVERFLOW)
        IN_TRACE("IO_SW_PARTITION: subnet=%s too large - read as 0.", cmd_subnet_str.c_str());
    const std::string pkey_str = withoutColons(cmd_pkey_str);
    uint32_t cmd_pkey = 0;
    if (topo_req::readHex32(pkey_str, cmd_pkey) == topo_req::NumberRead::OVERFLOW)
        IN_TRACE("IO_SW_PARTITION: p-key=%s too large - read as 0.", pkey_str.c_str());
    IN_TRACE("IO_SW_PARTITION: request=%s subnet=%d p-key=%x port-guid=%s node_guid=%s "
             "port-id=%d -> dev_rc=%d.",
             cmd_request.c_str(), cmd_subnet, cmd_pkey, cmd_port_guid.c_str(),
             cmd_node_guid.c_str(), cmd_port_id, reply_rc);
    if (reply_rc != NM_SUCCESS)
        return 0;

    IN_TRACE("IO_SW_PARTITION: command sucessful.");
    std::string updated_table;
    if (!updateDbPartition(cmd_request, cmd_subnet, cmd_pkey, cmd_port_guid, cmd_port_id,
                           updated_table))
        return 0;
    const int w = writeTopoDB(updated_table);
    IN_TRACE("IO_SW_PARTITION: writeTopoDB rc=%d.", w);
    const eNmMsgSubCommand refresh_type =
        cmd_request == "create" || cmd_request == "remove" ? REFRESH_MNG : REFRESH_TOPO;
    const int rc = queueRefresh(refresh_type);
    if (rc < 0) {
        IN_TRACE("IO_SW_PARTITION: Failed unlock out_nm_queue. rc=%d", rc);
        return -1;
    }
    return 0;
}

// ---- The partition lists --------------------------------------------------------------------

bool Qorntopod::updateDbPartition(const std::string& cmd_request, int32_t cmd_subnet,
                                  uint32_t cmd_pkey, const std::string& cmd_port_guid,
                                  int32_t cmd_port_id, std::string& updated_table)
{
    const std::string cmd_pkey_str = topo_req::partitionEntryText(cmd_pkey);
    bool updated = false;
    if (cmd_request == "create" || cmd_request == "remove") {
        const bool create = cmd_request == "create";
        if (create)
            IN_TRACE("subnet=%d create -> partitions=%s", cmd_subnet, cmd_pkey_str.c_str());
        else
            IN_TRACE("subnet=%d remove -> partitions=%s", cmd_subnet, cmd_pkey_str.c_str());
        auto subnet = sm_subnets.find(cmd_subnet);
        if (subnet != sm_subnets.end()) {
            std::string& list = subnet->second.partitions;
            list = create ? addSubStr(list, cmd_pkey_str) : removeSubStr(list, cmd_pkey_str);
            updated_table = TABLE_CLUSTER;
            updated = true;
        }
        return updated;
    }
    if (!isPortRequest(cmd_request))
        return false;

    const bool assign = cmd_request == "assign";
    IN_TRACE("subnet=%d request=%s -> partitions=%s port-guid=%s, port=%d", cmd_subnet,
             cmd_request.c_str(), cmd_pkey_str.c_str(), cmd_port_guid.c_str(), cmd_port_id);
    for (auto& box : topo_devices) {
        for (auto& n : box.second.box_nodes) {
            if (n.second.node_type != LHCA)
                continue;
            for (auto& pp : n.second.ports) {
                PortTopo& port = pp.second;
                if (port.port_guid != cmd_port_guid || port.index != cmd_port_id)
                    continue;
                port.partitions = assign ? addSubStr(port.partitions, cmd_pkey_str)
                                         : removeSubStr(port.partitions, cmd_pkey_str);
                IN_TRACE("find SmDevice info by port: subnet=%d, node-guid=%s and port-index=%d",
                         port.subnet_index, port.node_guid.c_str(), port.index);
                auto sm_subnet = subnet_sm_nodes.find(port.subnet_index);
                if (sm_subnet != subnet_sm_nodes.end()) {
                    IN_TRACE("found port subnet=%d in subnet_sm_nodes.", port.subnet_index);
                    auto sm_node = sm_subnet->second.find(port.node_guid);
                    if (sm_node != sm_subnet->second.end()) {
                        IN_TRACE("found port node-guid=%s in subnet_sm_nodes.",
                                 port.node_guid.c_str());
                        auto sm_port = sm_node->second.ports.find(port.index);
                        if (sm_port != sm_node->second.ports.end()) {
                            IN_TRACE("found port index=%d in subnet_sm_nodes -> update SM  port "
                                     "with new partitions=%s",
                                     port.index, port.partitions.c_str());
                            sm_port->second.partitions = port.partitions;
                        }
                    }
                }
                updated_table = TABLE_PORT;
                updated = true;
                break; // the node's other ports are not examined
            }
        }
    }
    return updated;
}

// ---- Option texts -------------------------------------------------------------------------

int Qorntopod::parseCmdSubnet(const std::string& stub_payload)
{
    const std::string word = optionWord(stub_payload, "-n");
    if (word.empty())
        return -1;
    uint32_t subnet = 0;
    topo_req::readHex32(word, subnet);
    return static_cast<int>(subnet);
}

std::string Qorntopod::parseCmdRequest(const std::string& stub_payload)
{
    return optionWord(stub_payload, "-r");
}

std::string Qorntopod::parseCmdPortGuid(const std::string& stub_payload)
{
    return optionWord(stub_payload, "-g");
}
