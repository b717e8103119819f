// Device replies: explore answers rebuild the model; answers to forwarded
// operator requests go through the result step (RequestResults.cpp) and
// are relayed to the requester parked in the pending queue; replies to
// anything this daemon never forwards answer their requester, if any, with
// CMD_NOT_SUPPORTED.
//
// Runs on the in worker under the model lock. The pending worker answers a
// request whose time ran out under the same lock, so a reply and a time-out
// never both reach one requester.

#include "Qorntopod.h"

#include "InNmCommon.h"
#include "QorndRc.h"

#include <chrono>
#include <cstdint>
#include <string>

using innm::parkedBy;
using innm::sentBy;

namespace {

// The forms of the lines on the forwarded-request path that differ between
// sub-commands besides their prefixes.
enum class ArrivalLine {
    DEV_STATE_SEQ, // "%s: dev-id=%d state=%d sequence=%d." and a packet dump
    SEQ_DEV_STATE  // "get dev_reply for %s seq=%d dev-id=%d reply-state=%d.%s" with the payload
};
enum class NotRepliedLine {
    SEQUENCE, // "%s: state is not REPLIED with sequence=%d."
    RC        // "%s: state is not REPLIED. rc=%d"
};
enum class SentLine {
    REMOVE_SENT, // "%s: remove sent - cmd=..."
    SENT         // "%s: sent - cmd=..."
};
enum class RelayLine {
    REPLY_PENDING, // "%s: reply pending - cmd=..."
    PENDING        // "%s: pending - cmd=..."
};

// The trace texts of one sub-command on the forwarded-request path. named()
// gives every prefix the sub-command's name and the forms most of them use;
// each sub-command then sets what it says otherwise.
struct ReplyTexts {
    const char* name = "";                  // in the failure lines
    const char* arrival = "";               // prefix of the arrival line
    ArrivalLine arrival_line = ArrivalLine::SEQ_DEV_STATE;
    const char* arrival_tail = "";          // after the arrival line's values
    const char* not_replied = "";           // prefix of the not-replied line
    NotRepliedLine not_replied_line = NotRepliedLine::RC;
    const char* sent = "";                  // prefix of the sent line
    SentLine sent_line = SentLine::SENT;
    const char* relay = "";                 // prefix of the relay line
    RelayLine relay_line = RelayLine::PENDING;
    const char* pending_done = "remove pending cmd."; // the waiting request's removal
    const char* last = "remove device reply.";        // before the in-queue removal

    static ReplyTexts named(const char* n)
    {
        ReplyTexts t;
        t.name = t.arrival = t.not_replied = t.sent = t.relay = n;
        return t;
    }
};

// IO_ADMIN and IO_SW_PARTITION: the arrival line with the device first,
// the sequence in the not-replied line, "remove sent" and "reply pending".
ReplyTexts adminLikeTexts(const char* n, const char* pending_done, const char* last)
{
    ReplyTexts t = ReplyTexts::named(n);
    t.arrival_line = ArrivalLine::DEV_STATE_SEQ;
    t.not_replied_line = NotRepliedLine::SEQUENCE;
    t.sent_line = SentLine::REMOVE_SENT;
    t.relay_line = RelayLine::REPLY_PENDING;
    t.pending_done = pending_done;
    t.last = last;
    return t;
}

ReplyTexts priorityTexts()
{
    ReplyTexts t = ReplyTexts::named("IO_CHANGE_SM_PRIORTY");
    t.arrival = "IO_CHANGE_SM_PRIORITY"; // the one arrival line spelled with "PRIORITY"
    t.relay_line = RelayLine::REPLY_PENDING;
    t.pending_done = "IO_CHANGE_SM_PRIORTY: remove pending cmd.";
    t.last = "IO_CHANGE_SM_PRIORTY: sending Nm reply.";
    return t;
}

// IO_IDENTIFY and IO_SYNC_TIME share their lines but the failure lines'.
ReplyTexts identifyTexts(const char* n)
{
    ReplyTexts t = ReplyTexts::named("IO_IDENTIFY");
    t.name = n;
    t.arrival = t.not_replied = "IO_IDENTIFY/IO_SYNC_TIME";
    return t;
}

// IO_SET_PORT_WIDTH and IO_GET_PRODUCTNAME_SERIAL likewise; neither
// changes the database.
ReplyTexts widthTexts(const char* n)
{
    ReplyTexts t = ReplyTexts::named("IO_SET_PORT_WIDTH");
    t.name = n;
    t.arrival = "IO_GET_PRODUCTNAME_SERIAL/IO_SET_PORT_WIDTH";
    t.arrival_tail = " No TopoDB update.";
    return t;
}

const ReplyTexts* textsFor(eNmMsgSubCommand scmd)
{
    static const ReplyTexts admin =
        adminLikeTexts("IO_ADMIN", "IO_ADMIN: remove pending cmd.", "IO_ADMIN: Nm reply.");
    static const ReplyTexts partition =
        adminLikeTexts("IO_SW_PARTITION", "IO_SW_PARTITION: remove pending cmd.",
                 "IO_SW_PARTITION: remove device reply.");
    static const ReplyTexts priority = priorityTexts();
    static const ReplyTexts name = ReplyTexts::named("IO_NAME_SW");
    static const ReplyTexts identify = identifyTexts("IO_IDENTIFY");
    static const ReplyTexts sync = identifyTexts("IO_SYNC_TIME");
    static const ReplyTexts width = widthTexts("IO_SET_PORT_WIDTH");
    static const ReplyTexts serial = widthTexts("IO_GET_PRODUCTNAME_SERIAL");
    switch (scmd) {
    case IO_ADMIN:
        return &admin;
    case IO_SW_PARTITION:
        return &partition;
    case IO_CHANGE_SM_PRIORTY:
        return &priority;
    case IO_NAME_SW:
        return &name;
    case IO_IDENTIFY:
        return &identify;
    case IO_SYNC_TIME:
        return &sync;
    case IO_SET_PORT_WIDTH:
        return &width;
    case IO_GET_PRODUCTNAME_SERIAL:
        return &serial;
    default:
        return nullptr;
    }
}

} // namespace

int Qorntopod::processDevReply(NmMsg& nm_req, bool& is_removed)
{
    if (nm_req.getSubCommand() == EXPLORE)
        return exploreReply(nm_req, is_removed);
    if (textsFor(nm_req.getSubCommand()) != nullptr)
        return forwardedReply(nm_req, is_removed);
    return unexpectedReply(nm_req, is_removed);
}

int Qorntopod::exploreReply(NmMsg& nm_req, bool& is_removed)
{
    const int dev_id = nm_req.getDestination();
    const eNmMsgDestinationState state = nm_req.getDestinationState();
    IN_TRACE("got dev_reply for EXPLORE seq=%d dev-id=%d reply-state=%d.", nm_req.getSequence(),
             dev_id, static_cast<int>(state));
    if (state == REPLIED) {
        if (nm_req.getPayloadBytes() <= 0) {
            IN_TRACE("EXPLORE: Empty payload. drop packet.");
            auto it = dev_list.find(dev_id);
            if (it != dev_list.end()) {
                IN_TRACE("EXPLORE: mark device%d down.", dev_id);
                it->second.needsReExplore();
                it->second.deviceDown();
            }
        } else {
            NmMsg sent;
            if (findLast(sent_nm_queue, sent, sentBy(nm_req))) {
                IN_TRACE("EXPLORE: remove msg from sent_nm_queue.");
                const int rm = sent_nm_queue.rmQueue(sent, nm_trace, in_nm_appl_name);
                if (rm < 0)
                    IN_TRACE("EXPLORE: Fatal error sent_nm_queue.rmQueue. rc=%d.", rm);
            }
            const int up = updateDbWithExplore(dev_id, nm_req.getPayload());
            IN_TRACE("EXPLORE: updateDbWithExplore rc=%d.", up);
            if (up == 0 && !oweExploreRewrite()) {
                // This rewrite holds what the owed one would have.
                explore_rewrite_owed = false;
                const int w = writeTopoDB("");
                IN_TRACE("EXPLORE: writeTopoDB rc=%d.", w);
                const int add = queueRefresh(REFRESH_TOPO);
                if (add < 0) {
                    IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", "EXPLORE", "out_nm_queue.addQueue",
                             add);
                    return -1;
                }
            }
        }
    }
    const int rc = removeIn(nm_req, is_removed);
    if (rc < 0) {
        IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", "EXPLORE", "in_nm_queue.rmQueue", rc);
        return -1;
    }
    return 0;
}

// ---- Explore rewrites owed while more replies are awaited --------------------------------

bool Qorntopod::exploresAwaited() const
{
    for (const auto& entry : dev_list) {
        const NmDevice& dev = entry.second;
        if ((dev.matchByType(DEV_IB_SW) || dev.matchByType(DEV_CEC_TESK)) &&
            dev.getExploreState() == EXPLORING)
            return true;
    }
    return false;
}

bool Qorntopod::oweExploreRewrite()
{
    if (!batch_explore_replies || !exploresAwaited())
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!explore_rewrite_owed) {
        explore_rewrite_owed = true;
        explore_owed_since = now;
        return true;
    }
    return now - explore_owed_since < std::chrono::milliseconds(explore_rewrite_bound_ms);
}

std::chrono::microseconds Qorntopod::exploreRewriteDueIn() const
{
    if (!explore_rewrite_owed)
        return std::chrono::microseconds(-1);
    const auto left = explore_owed_since + std::chrono::milliseconds(explore_rewrite_bound_ms) -
                      std::chrono::steady_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left);
    return us.count() > 0 ? us : std::chrono::microseconds(0);
}

void Qorntopod::payExploreRewriteIfDue()
{
    if (explore_rewrite_owed && (exploreRewriteDueIn().count() == 0 || !exploresAwaited()))
        writeOwedExploreRewrite();
}

void Qorntopod::writeOwedExploreRewrite()
{
    if (!explore_rewrite_owed)
        return;
    explore_rewrite_owed = false;
    // The reply is gone from the in queue: a notice that cannot be queued
    // is traced as its handler traces it, and nothing more.
    const int w = writeTopoDB("");
    IN_TRACE("EXPLORE: writeTopoDB rc=%d.", w);
    const int add = queueRefresh(REFRESH_TOPO);
    if (add < 0)
        IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", "EXPLORE", "out_nm_queue.addQueue", add);
}

int Qorntopod::forwardedReply(NmMsg& nm_req, bool& is_removed)
{
    const ReplyTexts& tx = *textsFor(nm_req.getSubCommand());
    const eNmMsgSubCommand scmd = nm_req.getSubCommand();
    const eNmMsgDestinationState state = nm_req.getDestinationState();
    const int seq = nm_req.getSequence();
    const int dev_id = nm_req.getDestination();
    if (tx.arrival_line == ArrivalLine::DEV_STATE_SEQ) {
        IN_TRACE("%s: dev-id=%d state=%d sequence=%d.", tx.arrival, dev_id,
                 static_cast<int>(state), seq);
        nm_req.dumpPacket(tx.arrival);
    } else {
        IN_DUMP(nm_req, "get dev_reply for %s seq=%d dev-id=%d reply-state=%d.%s", tx.arrival, seq,
                dev_id, static_cast<int>(state), tx.arrival_tail);
    }

    int32_t reply_rc = 0;
    NmMsg cmd_pending;
    NmMsg cmd_sent;
    const bool found_pend = findLast(pending_nm_queue, cmd_pending, parkedBy(nm_req));
    const bool found_sent = findLast(sent_nm_queue, cmd_sent, sentBy(nm_req));

    if (state == REPLIED) {
        if (applyReplyResult(nm_req, reply_rc) < 0)
            return -1;
    } else {
        reply_rc = static_cast<int32_t>(state);
        if (tx.not_replied_line == NotRepliedLine::SEQUENCE)
            IN_TRACE("%s: state is not REPLIED with sequence=%d.", tx.not_replied, seq);
        else
            IN_TRACE("%s: state is not REPLIED. rc=%d", tx.not_replied, reply_rc);
    }

    if (found_sent) {
        IN_TRACE("%s: %s - cmd=%d sub-cmd=%d.", tx.sent,
                 tx.sent_line == SentLine::REMOVE_SENT ? "remove sent" : "sent",
                 static_cast<int>(cmd_sent.getCommand()), static_cast<int>(cmd_sent.getSubCommand()));
        const int rc = sent_nm_queue.rmQueue(cmd_sent, nm_trace, in_nm_appl_name);
        if (rc < 0) {
            IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", tx.name, "sent_nm_queue.rmQueue", rc);
            return -1;
        }
    }

    if (found_pend) {
        NmMsg ack_req(cmd_pending);
        const std::string reply_payload = relayPayload(scmd, nm_req.getPayload(),
                                                       cmd_pending.getPayload(), state, reply_rc);
        IN_TRACE("%s: %s - cmd=%d sub-cmd=%d.", tx.relay,
                 tx.relay_line == RelayLine::REPLY_PENDING ? "reply pending" : "pending",
                 static_cast<int>(cmd_pending.getCommand()),
                 static_cast<int>(cmd_pending.getSubCommand()));
        ack_req.msgDevReply(reply_payload);
        if (scmd != IO_NAME_SW)
            ack_req.dumpPacket(tx.name);
        int rc = addOut(ack_req);
        if (rc < 0) {
            IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", tx.name, "out_nm_queue.addQueue", rc);
            return -1;
        }
        IN_TRACE("%s", tx.pending_done);
        rc = pending_nm_queue.rmQueue(cmd_pending, nm_trace, in_nm_appl_name);
        if (rc < 0) {
            IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", tx.name, "pending_nm_queue.rmQueue", rc);
            return -1;
        }
    }

    IN_TRACE("%s", tx.last);
    const int rc = removeIn(nm_req, is_removed);
    if (rc < 0) {
        IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", tx.name, "in_nm_queue.rmQueue", rc);
        return -1;
    }
    return 0;
}

int Qorntopod::unexpectedReply(NmMsg& nm_req, bool& is_removed)
{
    const eNmMsgSubCommand scmd = nm_req.getSubCommand();
    const char* name = innm::subCommandName(scmd);
    IN_TRACE("default: unexpected reply sub-cmd=%d -> drop it.", static_cast<int>(scmd));
    int rc = removeIn(nm_req, is_removed);
    if (rc < 0) {
        IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", name, "in_nm_queue.rmQueue", rc);
        return -1;
    }
    NmMsg cmd_pending;
    NmMsg cmd_sent;
    const bool found_pend = findLast(pending_nm_queue, cmd_pending, parkedBy(nm_req));
    const bool found_sent = findLast(sent_nm_queue, cmd_sent, sentBy(nm_req));
    if (found_sent) {
        rc = sent_nm_queue.rmQueue(cmd_sent, nm_trace, in_nm_appl_name);
        if (rc < 0) {
            IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", name, "sent_nm_queue.rmQueue", rc);
            return -1;
        }
    }
    if (found_pend) {
        NmMsg ack_req(cmd_pending);
        ack_req.msgDevReply(relayPayload(scmd, nm_req.getPayload(), cmd_pending.getPayload(),
                                         nm_req.getDestinationState(), CMD_NOT_SUPPORTED));
        rc = addOut(ack_req);
        if (rc < 0) {
            IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", name, "out_nm_queue.addQueue", rc);
            return -1;
        }
        rc = pending_nm_queue.rmQueue(cmd_pending, nm_trace, in_nm_appl_name);
        if (rc < 0) {
            IN_TRACE("ERROR: %s: Fatal error %s rc=%d.", name, "pending_nm_queue.rmQueue", rc);
            return -1;
        }
    }
    return 0;
}
