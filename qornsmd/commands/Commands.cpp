// Operator requests for one switch: each becomes SNMP operations on a
// Session of its own and is answered through out_nm_queue. The payload is
// read first, so a request that cannot be carried out opens no session and
// sends nothing; then the switch is taken, the session opened and the
// operation run; the reply frees the switch and removes the request.

#include "Qornsmd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "QorndRc.h"
#include "Statistics.h"
#include "SwitchAccess.h"
#include "WireCodec.h"
#include "commands/CommandPayload.h"
#include "snmp/Session.h"

// Expands to nm_trace and in_nm_appl_name by name, so it works only where both are in scope, as in
// the Qornsmd methods here. Being a macro, it records the function and line of the place that
// traces.
#define CMD_TRACE(...)                                                                             \
    nm_trace.trace(in_nm_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION, \
                   __VA_ARGS__)

namespace {

// Given to the partition and port-width operations. The statistics requests bring their own prefix
// in the payload.
const char* const SUBNET_PREFIX = "FE80000000000000";
const oid BACKPLANE_PRODUCT_NAME_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 1, 0};
const oid BACKPLANE_SERIAL_NUM_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 2, 0};

// Puts the result after the complete request payload, so the requester finds its own bytes
// unchanged in front of it.
std::string withResult(const std::string& payload, int32_t rc)
{
    std::string out = payload;
    wire::appendI32le(out, rc);
    return out;
}

// The value of a printed string: its type label and quotes dropped.
std::string cleanPrinted(std::string text)
{
    // The order matters: outer quotes, then the label, then the quotes the label was hiding.
    // STRING: "ABC" wrapped in another pair of quotes comes out as ABC; cutting the label first
    // would leave a quote at the end. Empty text stays empty.
    if (!text.empty() && text.front() == '"' && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
    const size_t colon = text.find(": ");
    if (colon != std::string::npos)
        text = text.substr(colon + 2);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

} // namespace

// ---- Switch map access ---------------------------------------------------------------------

DevMap Qornsmd::devCopy(int dev_id, int* rc)
{
    // Each of these four wrappers builds a SwitchAccess for the one call, over the daemon's shared
    // map and its mutex. Here *rc reports the outcome, and processCmd takes -1 to mean that the
    // switch is not in the map.
    return SwitchAccess(sw_ip_map, sw_ip_map_mutex, nm_trace, in_nm_appl_name).devCopy(dev_id, rc);
}

int Qornsmd::devIdLock(int dev_id, int seq)
{
    return SwitchAccess(sw_ip_map, sw_ip_map_mutex, nm_trace, in_nm_appl_name).devIdLock(dev_id, seq);
}

int Qornsmd::devIdUnlock(int dev_id)
{
    return SwitchAccess(sw_ip_map, sw_ip_map_mutex, nm_trace, in_nm_appl_name).devIdUnlock(dev_id);
}

void Qornsmd::connectToSw(Session& sw_session, NmMsg& nm_req, int dev_id, DevMap& sw_map_cp)
{
    // processCmd calls this only after the payload and the sub-command have been accepted, so
    // refused requests do not get this far.
    SwitchAccess(sw_ip_map, sw_ip_map_mutex, nm_trace, in_nm_appl_name)
        .connectToSw(sw_session, nm_req, dev_id, sw_map_cp);
}

// ---- Replies --------------------------------------------------------------------------------

namespace {

// Used by both reply paths and by the denial in processCmd; a negative result means the reply was
// not queued.
int queueReply(Qornsmd& d, NmTrace& trace, NmMsg& reply)
{
    // When the seam is set it takes the reply instead, and out_nm_queue is not touched.
    const auto& seam = qornsmdSeams().queue_reply;
    if (seam)
        return seam(reply);
    return d.out_nm_queue.addQueue(reply, trace, d.in_nm_appl_name);
}

} // namespace

// The common ending of the commands whose answer is just a result code: queue the reply, free the
// switch, remove the request.
void Qornsmd::postProcessCmd(NmMsg& nm_req, bool& is_removed, int rc, int dev_id)
{
    CMD_TRACE("Qornsmd::postProcessCmd: rc from cmd=%d on dev_id=%d", rc, dev_id);
    NmMsg reply = nm_req;
    // Any failure reaches the requester as CMD_FAILED, whatever the operation returned; the exact
    // rc appears only in the trace line above.
    reply.msgDevReply(withResult(nm_req.getPayload(), rc == 0 ? 0 : CMD_FAILED));
    nm_req.dumpPacket("Qornsmd::postProcessCmd - request ");
    reply.dumpPacket("Qornsmd::postProcessCmd - response");
    int qrc = queueReply(*this, nm_trace, reply);
    if (qrc < 0) {
        CMD_TRACE("Qornsmd::postProcessCmd: failed unlock out_nm_queue. rc=%d. exit.", qrc);
        return;
    }
    qrc = devIdUnlock(dev_id);
    // A failed release is only traced. The reply is already queued, so the request is still
    // removed.
    if (qrc < 0)
        CMD_TRACE("Qornsmd::postProcessCmd: failed unlock device %d. rc=%d. exit.", dev_id, qrc);
    qrc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    // Set whatever rmQueue returned: it tells the caller that removal has been dealt with here.
    is_removed = true;
    if (qrc < 0)
        CMD_TRACE("Qornsmd::postProcessCmd: failed unlock in_nm_queue. rc=%d. exit.", qrc);
}

namespace {

// Whose own reply it is: the head of its trace lines, and whether the
// release of the switch is looked at.
struct OwnReplyTexts {
    const char* who;
    // Controls only the trace line; the switch is released either way.
    bool unlock_checked;
};

const OwnReplyTexts PROCESS_TEXTS = {"Qornsmd::processCmd", false};
const OwnReplyTexts SYNC_TEXTS = {"IO_SYNC_TIME", true};

} // namespace

// CMD_TRACE for ownReply, which is no member: it needs a Qornsmd named d and a trace named
// nm_trace in scope. The function name is fixed, so the lines appear under processCmd.
#define OWN_TRACE(...)                                                                             \
    nm_trace.trace(d.in_nm_appl_name.c_str(), "Qornsmd::processCmd", __FILE__, __LINE__, QORNSMD_REVISION, \
                   __VA_ARGS__)

// Queues an own reply, frees the switch and removes the request: true when
// the request was removed.
static bool ownReply(Qornsmd& d, NmTrace& nm_trace, NmMsg& reply, NmMsg& nm_req, bool& is_removed, int dev_id,
                     const OwnReplyTexts& texts)
{
    // False has two meanings, told apart by is_removed: still unset when the reply could not be
    // queued and the request stays, set when rmQueue reported an error.
    int rc = queueReply(d, nm_trace, reply);
    if (rc < 0) {
        OWN_TRACE("%s: failed unlock out_nm_queue. rc=%d. exit.", texts.who, rc);
        // Without a queued reply the request is left alone, but the switch is still freed so that
        // it does not stay held for a command that has ended.
        d.devIdUnlock(dev_id);
        return false;
    }
    rc = d.devIdUnlock(dev_id);
    if (rc < 0 && texts.unlock_checked)
        OWN_TRACE("%s: failed unlock device %d. rc=%d. exit.", texts.who, dev_id, rc);
    rc = d.in_nm_queue.rmQueue(nm_req, nm_trace, d.in_nm_appl_name);
    is_removed = true;
    if (rc < 0) {
        OWN_TRACE("%s: failed unlock in_nm_queue. rc=%d. exit.", texts.who, rc);
        return false;
    }
    return true;
}

// ---- The request ------------------------------------------------------------------------------

int Qornsmd::processCmd(NmMsg& nm_req, bool& is_removed)
{
    // Exits that leave this false hand the request back to the in-queue worker for removal.
    is_removed = false;
    const int dev_id = nm_req.getDestination();
    const eNmMsgSubCommand sub = nm_req.getSubCommand();
    int rc = 0;
    // A copy, so the command runs without holding the map's mutex. Changes made to the map entry
    // meanwhile do not show in it.
    DevMap sw_map_cp = devCopy(dev_id, &rc);
    if (rc == -1) {
        CMD_TRACE("device=%d is not in the switch map. drop request, no reply.", dev_id);
        const int qrc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
        is_removed = true;
        if (qrc < 0)
            CMD_TRACE("Qornsmd::processCmd: failed unlock in_nm_queue. rc=%d. exit.", qrc);
        return 0;
    }
    CMD_TRACE("copied device");

    // The payload first: a request denied here touches neither the switch
    // nor its holder; the in-queue worker removes it.
    CommandArgs args;
    CommandDeny deny;
    if (!parseCommand(sub, nm_req.getPayload(), args, deny)) {
        // Here the location code was read but names no interface, so it is traced as an accepted
        // request would be. With a cut payload there may be no code to show.
        if (sub == IO_ADMIN && deny.code != CMD_FAILED)
            CMD_TRACE("IO_ADMIN: location_code=%s,port_state=%d", args.location.c_str(),
                      static_cast<int>(args.state));
        CMD_TRACE("%s", deny.trace.c_str());
        NmMsg reply = nm_req;
        // The statistics requesters get a message with code and text, the others their payload
        // with the code appended. The code is passed on as it is, so -32, -17 and -33 reach an
        // IO_ADMIN requester, unlike failures that go through postProcessCmd.
        if (sub == RESET_STATISTICS || sub == READ_STATISTICS)
            reply.msgNmReplyRc(deny.code, sub == RESET_STATISTICS ? "RESET_STATISTICS failed at switch"
                                                                  : "READ_STATISTICS failed at switch");
        else
            reply.msgDevReply(withResult(nm_req.getPayload(), deny.code));
        if (queueReply(*this, nm_trace, reply) < 0)
            CMD_TRACE("Failed unlock out_nm_queue. exit.");
        return 0;
    }

    // Keep this list in step with the switch below. Its default branch answers as a diagnostics
    // request, so a new sub-command needs an entry here and a case of its own there; parseCommand
    // also accepts sub-commands it does not know.
    if (sub != IO_ADMIN && sub != IO_IDENTIFY && sub != IO_SW_PARTITION && sub != IO_CHANGE_SM_PRIORTY &&
        sub != IO_NAME_SW && sub != IO_SYNC_TIME && sub != IO_SET_PORT_WIDTH && sub != IO_GET_PRODUCTNAME_SERIAL &&
        sub != RESET_STATISTICS && sub != READ_STATISTICS && sub != SET_DIAGNOSTICS_MODE &&
        sub != GET_DIAGNOSTICS_MODE) {
        CMD_TRACE("got unsupported sub-command=0x%x, drop it.", static_cast<unsigned>(sub));
        const int qrc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
        is_removed = true;
        if (qrc < 0)
            CMD_TRACE("Qornsmd::processCmd: failed unlock in_nm_queue. rc=%d. exit.", qrc);
        return 0;
    }

    // Filled in by the branches that answer for themselves. Commands that end in postProcessCmd
    // get their reply built there.
    NmMsg reply = nm_req;
    Session sw_session(nm_trace, in_nm_appl_name);
    connectToSw(sw_session, nm_req, dev_id, sw_map_cp);

    // A case that breaks leaves its result in rc for postProcessCmd; a case that returns has
    // already answered through ownReply. A new case must do one or the other, since those calls
    // also free the switch and remove the request.
    switch (sub) {
    case IO_ADMIN:
        CMD_TRACE("IO_ADMIN: location_code=%s,port_state=%d", args.location.c_str(), static_cast<int>(args.state));
        CMD_TRACE("IO_ADMIN on target_interface=%d", args.target_interface);
        rc = sw_session.administrate(args.target_interface, args.state != 0);
        break;
    case IO_IDENTIFY:
        CMD_TRACE("IO_IDENTIFY: location_code=%s, required_led_state=%d.", args.location.c_str(),
                  static_cast<int>(args.state));
        rc = sw_session.identifyChassis(args.state != 0);
        break;
    case IO_SW_PARTITION:
        nm_req.dumpPacket("Qornsmd::processCmd - IO_SW_PARTITION ");
        // Assign (4) and drop (5) change one node's membership and pass the node GUID and port
        // number; the port GUID is only traced. Create (2) and remove (3) act on the partition
        // itself.
        if (args.config_action >= 4) {
            CMD_TRACE("IO_SW_PARTITION cmd: request=%s,subnet_index=%d, p_key=%s, port_guid=%s, port_num=%d",
                      args.word.c_str(), args.subnet_index, args.pkey.c_str(), args.port_guid.c_str(), args.number);
            rc = sw_session.actionHcaToPartition(args.config_action, args.pkey, SUBNET_PREFIX, args.guid,
                                                 args.number);
        } else {
            CMD_TRACE("IO_SW_PARTITION cmd: request=%s,subnet_index=%d, p_key=%s", args.word.c_str(),
                      args.subnet_index, args.pkey.c_str());
            rc = sw_session.actionOnSwPartition(args.config_action, args.pkey, SUBNET_PREFIX);
        }
        break;
    case IO_CHANGE_SM_PRIORTY:
        CMD_TRACE("IO_CHANGE_SM_PRIORITY cmd to %s, required control priority=%d", args.location.c_str(),
                  args.number);
        rc = sw_session.changeSMPriority(args.number);
        break;
    case IO_NAME_SW:
        CMD_TRACE("IO_NAME_SW cmd to %s, required name=%s", args.location.c_str(), args.name.c_str());
        rc = sw_session.nameSw(args.name);
        break;
    case IO_SET_PORT_WIDTH:
        // The port number goes before the width here, the reverse of their order in the payload.
        rc = sw_session.setPortWidth(SUBNET_PREFIX, args.guid, args.number, args.width);
        break;

    case IO_SYNC_TIME: {
        const std::string new_sw_time = sw_session.syncTime();
        CMD_TRACE("IO_SYNC_TIME - new_sw_time=%s", new_sw_time.c_str());
        // An empty time is the only sign of failure that syncTime gives.
        rc = new_sw_time.empty() ? CMD_FAILED : 0;
        CMD_TRACE("IO_SYNC_TIME - rc=%d from cmd.", rc);
        std::string payload = withResult(nm_req.getPayload(), rc);
        // On success the reply is the request payload, the result, then the new time with a
        // closing zero byte. On failure it ends after the result.
        if (rc == 0) {
            payload += new_sw_time;
            payload.push_back('\0');
        }
        reply.msgDevReply(payload);
        nm_req.dumpPacket("IO_SYNC_TIME - request ");
        reply.dumpPacket("IO_SYNC_TIME - response");
        if (ownReply(*this, nm_trace, reply, nm_req, is_removed, dev_id, SYNC_TEXTS))
            sw_session.closeSession();
        return 0;
    }
    case IO_GET_PRODUCTNAME_SERIAL: {
        CMD_TRACE("IO_GET_PRODUCTNAME_SERIAL");
        int exitval = 0;
        // exploreVariable reports its outcome through exitval and takes the OID's length in bytes,
        // hence sizeof.
        std::string product = sw_session.exploreVariable(exitval, BACKPLANE_PRODUCT_NAME_OID,
                                                         sizeof BACKPLANE_PRODUCT_NAME_OID);
        std::string serial;
        // A switch that did not answer the first read will not answer the
        // second: the requester should not wait out two time-outs.
        if (exitval != SNMP_STAT_TIMEOUT)
            serial = sw_session.exploreVariable(exitval, BACKPLANE_SERIAL_NUM_OID, sizeof BACKPLANE_SERIAL_NUM_OID);
        product = cleanPrinted(product);
        serial = cleanPrinted(serial);
        CMD_TRACE("backplane_product_name=%s, backplane_serial_num=%s", product.c_str(), serial.c_str());
        // Only product names starting with "6193-" change: "6193-120" becomes "6193.120". The size
        // test comes first, so that product[4] exists.
        if (product.size() >= 5 && product.compare(0, 4, "6193") == 0 && product[4] == '-')
            product[4] = '.';
        // The same form as boxLocationCode builds for the explore reply: product "6193-120" with
        // serial "ABC" gives "U6193.120.ABC". Change both together, or one switch will be reported
        // under two location codes.
        const std::string location_code = "U" + product + "." + serial;
        CMD_TRACE("locationCode=%s.", location_code.c_str());
        sw_session.closeSession();
        // The location code follows the request payload directly, with no result code between them
        // and no closing zero byte.
        reply.msgDevReply(nm_req.getPayload() + location_code);
        nm_req.dumpPacket("Qornsmd::postProcessCmd - request ");
        reply.dumpPacket("Qornsmd::postProcessCmd - response");
        ownReply(*this, nm_trace, reply, nm_req, is_removed, dev_id, PROCESS_TEXTS);
        return 0;
    }
    case RESET_STATISTICS: {
        rc = sw_session.resetStatistics(args.location, args.port_index, args.node_guid, args.subnet_prefix);
        if (rc == 0) {
            CMD_TRACE("RESET_STATISTICS: done resetStatistics rc=%d.", rc);
            reply.setResetStats();
        } else {
            CMD_TRACE("RESET_STATISTICS: Error resetStatistics rc=%d.", rc);
            // Statistics failures carry the operation's own rc, not the CMD_FAILED that
            // postProcessCmd would put in its place.
            reply.msgNmReplyRc(rc, "RESET_STATISTICS failed at switch");
        }
        sw_session.closeSession();
        // Only a reset that happened is recorded: a later read reports it.
        if (rc == 0) {
            // The time goes into the shared entry, because sw_map_cp ends with this call. The
            // entry is looked up again since it may have left the map meanwhile. The inner block
            // ends the lock before ownReply, whose devIdUnlock is handed the same mutex.
            SwMapLock lock(sw_ip_map_mutex);
            const auto it = sw_ip_map.find(dev_id);
            if (lock.result() == 0 && it != sw_ip_map.end())
                it->second.setResetTime(ufra::timeOfDay().tv_sec);
        }
        ownReply(*this, nm_trace, reply, nm_req, is_removed, dev_id, PROCESS_TEXTS);
        return 0;
    }
    case READ_STATISTICS: {
        read_statistics_results results;
        rc = sw_session.getReadStatistics(args.location, args.port_index, args.node_guid, args.subnet_prefix,
                                          results);
        if (rc == 0) {
            CMD_TRACE("READ_STATISTICS: done readStatistics rc=%d.", rc);
            // The copy's time is only the fallback. The shared entry is preferred because a reset
            // may have been recorded after the copy was taken.
            time_t reset_time = sw_map_cp.getResetTime();
            {
                SwMapLock lock(sw_ip_map_mutex);
                const auto it = sw_ip_map.find(dev_id);
                if (lock.result() == 0 && it != sw_ip_map.end())
                    reset_time = it->second.getResetTime();
            }
            reply.setStats(dev_id, results, reset_time);
        } else {
            CMD_TRACE("READ_STATISTICS: Error readStatistics rc=%d.", rc);
            reply.msgNmReplyRc(rc, "READ_STATISTICS failed at switch");
        }
        sw_session.closeSession();
        ownReply(*this, nm_trace, reply, nm_req, is_removed, dev_id, PROCESS_TEXTS);
        return 0;
    }
    default: // SET_DIAGNOSTICS_MODE, GET_DIAGNOSTICS_MODE: the switch is not asked
        // Both requests get mode 0 as their answer, so a set request changes nothing on the
        // switch.
        reply.setDiagMode(0);
        sw_session.closeSession();
        ownReply(*this, nm_trace, reply, nm_req, is_removed, dev_id, PROCESS_TEXTS);
        return 0;
    }

    // The reply is queued before the session is closed, so the requester does not wait for the
    // closing.
    postProcessCmd(nm_req, is_removed, rc, dev_id);
    sw_session.closeSession();
    return 0;
}
