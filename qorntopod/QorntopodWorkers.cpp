// The out, sent and pending workers: their thread bodies and one pass each.
//
// The out worker is the only writer on the hub connection. It writes every
// entry under the hub socket lock, so the main thread never closes or
// replaces the socket under a write, and it knows the connection generation
// each write began under: a message part-written on a connection that has
// since been replaced starts again from its first byte.

#include "Qorntopod.h"

#include "Clock.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

// Names nm_trace unqualified, so it works only where that name is in scope, as in the members
// below. As a macro it records the function, file and line of the place that uses it. The name
// must offer c_str(), and a format string must follow it.
#define WORKER_TRACE(name, ...)                                                                    \
    nm_trace.trace((name).c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTOPOD_REVISION,     \
                   __VA_ARGS__)

namespace {

// Builds the key under which partial_writes remembers a started write. Entries that agree in all
// four fields share one record, so the record is erased as soon as its entry is fully written or
// dropped.
std::vector<int> writeKey(const NmMsg& m)
{
    // The fields modifyQueue matches an entry by.
    return {m.getSequence(), static_cast<int>(m.getSubCommand()), m.getSourceId(),
            m.getDestination()};
}

// Used by pendingPass to find a request again after taking the model lock. Only these five header
// fields count: two requests that differ in nothing but their content are taken as the same one.
bool sameHeader(const NmMsg& a, const NmMsg& b)
{
    return a.getCommand() == b.getCommand() && a.getSubCommand() == b.getSubCommand() &&
           a.getSequence() == b.getSequence() && a.getSourceId() == b.getSourceId() &&
           a.getDestination() == b.getDestination();
}

} // namespace

// ---- Out worker --------------------------------------------------------------------------

void* Qorntopod::processOutNmThr(void*)
{
    // A detached thread frees its own resources when it ends and can't be joined, so its end has
    // to be learned by other means than pthread_join.
    pthread_detach(pthread_self());
    WorkerLife life{*this, W_OUT};
    WORKER_TRACE(out_nm_appl_name, "run forever new thread pid=%u.",
                 static_cast<unsigned>(pthread_self()));
    for (;;) {
        // Gives a cancel request a certain place to take effect in every round, even when the
        // calls of the round never block.
        pthread_testcancel();
        // The result bounds the pass: a negative one ends the thread, 0 leads to another try, and
        // a positive one is the number of entries outPass may walk.
        const int n = out_nm_queue.waitQueue(nm_trace, out_nm_appl_name);
        if (n < 0) {
            WORKER_TRACE(out_nm_appl_name, "waitQueue fatal error rc=%d. exit.", n);
            return nullptr;
        }
        if (n == 0) {
            sched_yield(); // signalling not on yet
            continue;
        }
        bool hub_down = false;
        if (!outPass(n, hub_down))
            return nullptr;
        // Without a hub socket every write fails at once: try again (and
        // trace the failures) once a second, not continuously.
        if (hub_down)
            ufra::sleepFor(std::chrono::milliseconds(HUB_DOWN_PAUSE_MS));
    }
}

// Gives the socket up to ms milliseconds to take more bytes. Nothing is returned, as the caller
// tries the write again in any case. The guard matters: poll would wait without limit on a
// negative ms, and would sleep out the whole time on a negative descriptor.
void Qorntopod::waitWritable(int fd, int ms)
{
    if (fd < 0 || ms <= 0)
        return;
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
}

// Walks up to n entries, tries to write each one and lets the matching follow-up method decide how
// to go on. The index moves only past entries that stay: with n=3, removing entry 0 gives n=2 and
// i=0, and the former entry 1 is taken next. Returns false only for a fatal queue error, which
// ends the worker. hub_down is set here but never cleared, so the caller passes in false.
bool Qorntopod::outPass(int n, bool& hub_down)
{
    ActingAs as(out_nm_appl_name);
    const std::string& me = out_nm_appl_name;
    int i = 0;
    while (i < n) {
        NmMsg msg(me, &nm_trace);
        const int rc = out_nm_queue.getQueue(msg, i, nm_trace, me);
        if (rc < 0) {
            WORKER_TRACE(me, "imsg=%d. Fatal error on out_nm_queue.getQueue -> exit", i);
            return false;
        }
        // A positive result ends the pass but not the worker.
        if (rc > 0)
            break;
        WORKER_TRACE(me, "send cmd=%u, scmd=%u to dev=%d.", static_cast<unsigned>(msg.getCommand()),
                     static_cast<unsigned>(msg.getSubCommand()), msg.getDestination());

        // The hub lock is free again once this returns. The follow-ups rely on that: dropping a
        // part-written message takes the same mutex again, and waiting for a writable socket must
        // not hold up the main thread.
        const OutWrite w = writeOutEntry(msg);
        OutNext next = OutNext::NEXT;
        switch (w.outcome) {
        case OutWrite::STALE:
            next = dropStaleOut(msg, w);
            break;
        case OutWrite::FAILED:
            next = outWriteFailed(w, hub_down);
            break;
        case OutWrite::WHOLE:
            next = outWritten(msg, w);
            break;
        case OutWrite::UNFINISHED:
            next = outUnfinished(msg, w);
            break;
        }
        if (next == OutNext::FATAL)
            return false;
        // Still a successful pass: the worker goes on, and its next pass starts at entry 0 again.
        if (next == OutNext::STOP)
            break;
        if (next == OutNext::REMOVED)
            --n;
        else
            ++i;
    }
    return true;
}

// Makes one write attempt and records everything the follow-ups need once the lock is gone: the
// key, the socket and generation used, the byte count before the write, and the outcome with its
// error number.
Qorntopod::OutWrite Qorntopod::writeOutEntry(NmMsg& msg)
{
    const std::string& me = out_nm_appl_name;
    OutWrite w;
    w.key = writeKey(msg);
    // Held to the end of the function, so the descriptor and the generation belong together and
    // stay current during writeMsg.
    std::lock_guard<std::mutex> g(hub_fd_mutex);
    w.fd = qornd_fd;
    w.gen = connection_generation;
    WORKER_TRACE(me, "device id=%d,  command=%u,  sub-command=%u, nm-socket=%d",
                 msg.getDestination(), static_cast<unsigned>(msg.getCommand()),
                 static_cast<unsigned>(msg.getSubCommand()), w.fd);
    // A record of the current generation means the write carries on where it stopped. With a
    // record of 4 and a current generation of 5, the message starts over.
    auto started = partial_writes.find(w.key);
    if (started != partial_writes.end() && started->second != w.gen) {
        // Its first bytes went to a connection that is gone.
        WORKER_TRACE(me, "restart write of seq=%#x on new connection nm-socket=%d.",
                     static_cast<unsigned>(msg.getSequence()), w.fd);
        // The queued copy stays part-written until this one is stored
        // back, so the record stays too.
        msg.restartWrite();
    }
    // Read after a possible restart, so outUnfinished measures the progress of this attempt alone.
    w.before = msg.writtenBytes();
    // Entries are told apart by number: with connection_first_entry at 12, entry 11 is stale and
    // entry 12 may be written.
    if (msg.getQueueEntry() < connection_first_entry) {
        // Taken just before the re-registration dropped it: it never
        // goes out under the new connection.
        w.outcome = OutWrite::STALE;
    } else if (w.fd < 0) {
        // No write is tried without a socket, so EBADF is set by hand to give the trace an error
        // number.
        w.outcome = OutWrite::FAILED;
        w.err = EBADF;
    } else {
        // writeMsg reports errors by throwing an int, which becomes the outcome here. That keeps a
        // failed write from ending the pass.
        try {
            w.outcome = msg.writeMsg(w.fd) ? OutWrite::WHOLE : OutWrite::UNFINISHED;
        } catch (int e) {
            w.outcome = OutWrite::FAILED;
            w.err = e;
        }
    }
    return w;
}

// Reports REMOVED only when rmQueue returned 0, because outPass then shrinks its count and keeps
// its index. Any other result makes the walk step past the entry instead of ending the worker.
Qorntopod::OutNext Qorntopod::removeOut(NmMsg& msg, bool trace_it)
{
    if (out_nm_queue.rmQueue(msg, nm_trace, out_nm_appl_name) != 0)
        return OutNext::NEXT;
    if (trace_it)
        WORKER_TRACE(out_nm_appl_name, "Request remove from out-queue.");
    return OutNext::REMOVED;
}

// The write record goes together with the entry. If it stayed, a later entry with the same key
// would be taken for a part-written one.
Qorntopod::OutNext Qorntopod::dropStaleOut(NmMsg& msg, const OutWrite& w)
{
    partial_writes.erase(w.key);
    const OutNext next = removeOut(msg, false);
    WORKER_TRACE(out_nm_appl_name, "seq=%#x queued for the old connection dropped.",
                 static_cast<unsigned>(msg.getSequence()));
    return next;
}

// Only a missing socket sets hub_down and so brings the pause before the next pass. A write that
// fails on an open socket doesn't.
Qorntopod::OutNext Qorntopod::outWriteFailed(const OutWrite& w, bool& hub_down)
{
    WORKER_TRACE(out_nm_appl_name,
                 "caught write exception er_no=%d. connection closed -> poll will try reopen.",
                 w.err);
    if (w.fd < 0)
        hub_down = true;
    // The entry stays as it is; a part-written one blocks the rest.
    return partial_writes.count(w.key) != 0 ? OutNext::STOP : OutNext::NEXT;
}

// Moves a fully written message from the out queue to the sent queue. It is added there before it
// is removed here, so it is never absent from both, and a failed add leaves it in the out queue.
Qorntopod::OutNext Qorntopod::outWritten(NmMsg& msg, const OutWrite& w)
{
    const std::string& me = out_nm_appl_name;
    partial_writes.erase(w.key);
    WORKER_TRACE(me, "msg sent.");
    // Comes before addQueue so that the entry in the sent queue carries the reply timeout that
    // sentPass checks.
    msg.msgSent(SENT_TIMEOUT_S);
    if (sent_nm_queue.addQueue(msg, nm_trace, me) < 0) {
        WORKER_TRACE(me, "Fatal error on sent_nm_queue.addQueue -> exit");
        return OutNext::FATAL;
    }
    return removeOut(msg, true);
}

// Stores the progress in the queue first, since the next pass takes a fresh copy from there and
// must know how many bytes are already out. Then it updates the write record, and last it decides
// between dropping, waiting and going on.
Qorntopod::OutNext Qorntopod::outUnfinished(NmMsg& msg, const OutWrite& w)
{
    const std::string& me = out_nm_appl_name;
    const bool partial = msg.writtenBytes() > 0;
    const bool progress = msg.writtenBytes() > w.before;
    if (out_nm_queue.modifyQueue(msg, nm_trace, me) < 0) {
        WORKER_TRACE(me, "Fatal error on out_nm_queue.modifyQueue -> exit");
        return OutNext::FATAL;
    }
    // The record holds the generation that took the bytes. With no bytes out, for instance after a
    // restart whose first write took nothing, an older record no longer applies, as the queued
    // copy has just been brought up to date.
    if (partial)
        partial_writes[w.key] = w.gen;
    else
        partial_writes.erase(w.key);
    // Checked after the write attempt, so an expired message still gets one more try and counts as
    // sent if that try completes it.
    if (msg.isMsgTimeout())
        return dropTimedOutOut(msg, w, partial);
    // When the socket took nothing, waits for room instead of trying again at once. After any
    // progress the next attempt follows without this wait.
    if (!progress)
        waitWritable(w.fd, writeWaitMs(msg));
    // Nothing else may start on the socket in the middle of a frame.
    return partial ? OutNext::STOP : OutNext::NEXT;
}

// Gives up a message whose time ran out before it was fully written, and lets the walk continue
// with the entry that moves into its place.
Qorntopod::OutNext Qorntopod::dropTimedOutOut(NmMsg& msg, const OutWrite& w, bool partial)
{
    WORKER_TRACE(out_nm_appl_name,
                 "writeMsg timed out on destination=%d source=%d command=%u sub-command=%u "
                 "nm-socket=%d. remove messge from out-queue.",
                 msg.getDestination(), msg.getSourceId(), static_cast<unsigned>(msg.getCommand()),
                 static_cast<unsigned>(msg.getSubCommand()), w.fd);
    // If no byte has gone out, the stream still stands between two messages and the connection can
    // stay.
    if (partial)
        endPartWrittenConnection(w);
    partial_writes.erase(w.key);
    return removeOut(msg, true);
}

void Qorntopod::endPartWrittenConnection(const OutWrite& w)
{
    // The hub would read the next message as this one's rest: end the
    // connection instead; the main loop sees the hang-up and registers
    // again. Only the connection the bytes went to.
    std::lock_guard<std::mutex> g(hub_fd_mutex);
    // The lock was released after the write, so the main thread may have replaced the socket
    // since. Descriptor numbers are reused: socket 7 of generation 4 and socket 7 of generation 5
    // are different connections, so both values must match. shutdown leaves the descriptor open,
    // so its number can't pass to another file while the main loop still uses it.
    if (qornd_fd == w.fd && connection_generation == w.gen) {
        shutdown(w.fd, SHUT_RDWR);
        WORKER_TRACE(out_nm_appl_name, "partly written message dropped: shut down nm-socket=%d.",
                     w.fd);
    }
}

// Limits the wait for a writable socket to the time the message has left, so its timeout is
// noticed promptly. With 0 s and 250000000 ns left, due is 250 + 1 = 251 ms, and the smaller of
// that and WRITE_WAIT_MS is returned. The added millisecond makes up for the fraction the division
// cuts off, so the wait doesn't end just short of the deadline.
int Qorntopod::writeWaitMs(const NmMsg& msg)
{
    timespec left{};
    int ms = WRITE_WAIT_MS;
    if (msg.getMsgTimeLeft(left)) {
        const long long due =
            static_cast<long long>(left.tv_sec) * 1000 + left.tv_nsec / 1000000 + 1;
        if (due < ms)
            ms = static_cast<int>(due);
    }
    return ms;
}

// ---- Sent worker -------------------------------------------------------------------------

void* Qorntopod::processSentNmThr(void*)
{
    pthread_detach(pthread_self());
    WorkerLife life{*this, W_SENT};
    WORKER_TRACE(sent_nm_appl_name, "run forever new thread pid=%u.",
                 static_cast<unsigned>(pthread_self()));
    for (;;) {
        pthread_testcancel();
        const int n = sent_nm_queue.waitQueue(nm_trace, sent_nm_appl_name);
        if (n < 0) {
            WORKER_TRACE(sent_nm_appl_name,
                         "Fatal error on waitQueue - unlock sent_nm_queue -> exit.");
            return nullptr;
        }
        if (!sentPass(n))
            return nullptr;
        // Timeouts are noticed only by a pass, so a request that expires just after one stays for
        // roughly another 30 s.
        ufra::sleepSeconds(WORKER_SLEEP_SEC);
    }
}

// Clears the sent queue of messages that expect no reply and of requests whose reply didn't come
// in time; the others stay. As in outPass, a removal shrinks n and keeps i, so the entry that
// moves up isn't skipped.
bool Qorntopod::sentPass(int n)
{
    ActingAs as(sent_nm_appl_name);
    const std::string& me = sent_nm_appl_name;
    int i = 0;
    while (i < n) {
        NmMsg msg(me, &nm_trace);
        const int rc = sent_nm_queue.getQueue(msg, i, nm_trace, me);
        if (rc < 0) {
            WORKER_TRACE(me, "Fatal error on getQueue - unlock sent_nm_queue -> exit.");
            return false;
        }
        if (rc > 0)
            break;
        const eNmMsgCommand cmd = msg.getCommand();
        const auto ucmd = static_cast<unsigned>(cmd);
        const auto scmd = static_cast<unsigned>(msg.getSubCommand());
        const auto seq = static_cast<unsigned>(msg.getSequence());
        const int dest = msg.getDestination();
        // Serves only the trace lines, so it is read without the hub lock.
        const int fd = qornd_fd;
        bool remove = false;
        // Nothing is awaited for these commands, so they leave on the first pass that meets them,
        // whatever their timeout.
        if (cmd == NM_ASYNC || cmd == NM_REPLY || cmd == DEV_REPLY) {
            WORKER_TRACE(me,
                         "Remove immediately device id=%d command=%u sub-command=%u seq=%#x "
                         "nm-socket=%d",
                         dest, ucmd, scmd, seq, fd);
            remove = true;
        } else if (!msg.isMsgTimeout()) {
            WORKER_TRACE(me, "No timeout device id=%d command=%u sub-command=%u seq=%#x nm-socket=%d",
                         dest, ucmd, scmd, seq, fd);
        } else {
            WORKER_TRACE(me, "timed out on device id=%d command=%u sub-command=%u seq=%#x "
                             "nm-socket=%d",
                         dest, ucmd, scmd, seq, fd);
            if (msg.getSubCommand() == EXPLORE) {
                // Held over both the lookup and ReExploreNow, because the iterator is only good
                // while no other thread changes dev_list. It is released before the queue is
                // touched below.
                ModelGuard g(devs_map_mutex);
                auto it = dev_list.find(dest);
                if (it != dev_list.end()) {
                    WORKER_TRACE(me, "Explore msg timed out. Re-explore device %d (now)", dest);
                    ReExploreNow(it);
                } else {
                    WORKER_TRACE(me, "Explore msg timed out. device %d not found - no Re-explore.",
                                 dest);
                }
            }
            remove = true;
        }
        if (remove) {
            // Only a negative result is fatal. A positive one is treated like a removal, so the
            // walk goes on.
            if (sent_nm_queue.rmQueue(msg, nm_trace, me) < 0) {
                WORKER_TRACE(me, "fatal error on rmQueue - unlock sent_nm_queue -> exit.");
                return false;
            }
            WORKER_TRACE(me, "Request remove from sent-queue.");
            --n;
        } else {
            ++i;
        }
    }
    return true;
}

// ---- Pending worker ----------------------------------------------------------------------

void* Qorntopod::processPendingNmThr(void*)
{
    pthread_detach(pthread_self());
    WorkerLife life{*this, W_PENDING};
    WORKER_TRACE(pending_nm_appl_name, "run forever new thread pid=%u.",
                 static_cast<unsigned>(pthread_self()));
    for (;;) {
        pthread_testcancel();
        const int n = pending_nm_queue.waitQueue(nm_trace, pending_nm_appl_name);
        if (n < 0) {
            WORKER_TRACE(pending_nm_appl_name, "waitQueue fatal error rc=%d. Exit.", n);
            return nullptr;
        }
        if (!pendingPass(n))
            return nullptr;
        ufra::sleepSeconds(WORKER_SLEEP_SEC);
    }
}

// Answers forwarded requests whose time has run out: it withdraws the forward, queues a timeout
// reply and removes the request. Requests with time left are stepped over without taking the model
// lock.
bool Qorntopod::pendingPass(int n)
{
    ActingAs as(pending_nm_appl_name);
    const std::string& me = pending_nm_appl_name;
    int i = 0;
    while (i < n) {
        NmMsg msg(me, &nm_trace);
        const int rc = pending_nm_queue.getQueue(msg, i, nm_trace, me);
        if (rc < 0) {
            WORKER_TRACE(me, "imsg=%d. Fatal error on out_nm_queue.getQueue rc=%d -> exit", i, rc);
            return false;
        }
        if (rc > 0)
            break;
        bool removed = false;
        if (msg.isMsgTimeout()) {
            // Under the model lock, as the in worker relays a device's
            // reply: the request is answered by one of the two, never both.
            ModelGuard g(devs_map_mutex);
            // msg was copied before the lock was taken, so the in worker may have answered the
            // request since. Only a fresh search under the lock shows whether it is still waiting.
            NmMsg parked;
            const bool still = findLast(pending_nm_queue, parked,
                                        [&](const NmMsg& e) { return sameHeader(e, msg); });
            if (!still) {
                removed = true; // answered meanwhile: the next entry is at i now
            } else {
                WORKER_TRACE(me, "timed out msg device id=%d command=%u sub-command=%u nm-socket=%d",
                             msg.getDestination(), static_cast<unsigned>(msg.getCommand()),
                             static_cast<unsigned>(msg.getSubCommand()), qornd_fd.load());
                // The forward: this request's sequence and sub-command, a
                // request of this daemon's, not another message that happens
                // to share the number.
                auto isForward = [&](const NmMsg& e) {
                    // Source and destination are left out of the comparison; the command
                    // APPL_QUERY is what marks the entry as a forward.
                    return e.getSequence() == msg.getSequence() && e.getCommand() == APPL_QUERY &&
                           e.getSubCommand() == msg.getSubCommand();
                };
                NmMsg fwd;
                // One whose write has begun is let finish: cutting it off
                // would tear the stream.
                if (findLast(out_nm_queue, fwd, isForward) && fwd.writtenBytes() == 0)
                    out_nm_queue.rmQueue(fwd, nm_trace, me);
                // Without this the forward would stay in the sent queue, and sentPass would later
                // time it out a second time.
                if (findLast(sent_nm_queue, fwd, isForward))
                    sent_nm_queue.rmQueue(fwd, nm_trace, me);
                // The reply is built on a copy because msg must keep its own header: rmQueue below
                // still needs it to find the request.
                NmMsg reply(msg);
                reply.msgComTimedout();
                // Queued before the request is removed, so a failed add leaves the request in the
                // pending queue and not lost without an answer.
                const int add = out_nm_queue.addQueue(reply, nm_trace, me);
                if (add < 0) {
                    WORKER_TRACE(me, "msg timed out. Fatal error in out_nm_queue.addQueue rc=%d",
                                 add);
                    return false;
                }
                if (pending_nm_queue.rmQueue(msg, nm_trace, me) == 0) {
                    WORKER_TRACE(me, "Request remove from out-queue.");
                    removed = true;
                }
            }
        }
        WORKER_TRACE(me, "deal with msg index: %d of size: %d", i, n);
        // Same index rule as in the other passes. It also covers a request the in worker has
        // already taken out, for which nothing was removed here.
        if (removed)
            --n;
        else
            ++i;
    }
    return true;
}
