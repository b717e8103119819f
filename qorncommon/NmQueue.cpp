/*
 * Keeps messages in a deque that several threads share under one mutex: producers add, while a
 * worker waits, takes copies by index, and later replaces or removes the originals. Each public
 * operation exists once for the trace file and once for the trace client; both build a report
 * object on the stack and pass it to one shared function that does the work. Callers hold copies,
 * so every stored entry carries a number by which a copy finds its original again, even among
 * look-alikes. A worker is woken through a condition variable, which works once signalQueue has
 * been called, and successful adds also poke a wake descriptor. The wait ends early when an entry
 * needs attention, and is otherwise bounded by the earliest send time-out.
 */
#include "NmQueue.h"
#include "WakeFd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Scribo.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

const char* const TRACE_VERSION = "1.6";
const char* const RECORD_VERSION = "1.16";

// Which operation a report belongs to: it picks the texts that differ by
// operation.
enum class QueueOp { CLEAR, ADD, RM, SIZE, WAIT, GET, MODIFY, FIND_SEQ_STATE, FIND_SEQ, DUMP };

// The names go into the lines on standard output. The switch has no default, so a compiler that
// checks enum switches can point out an operation that was added without a name.
const char* opName(QueueOp op)
{
    switch (op) {
    case QueueOp::CLEAR: return "clearQueue";
    case QueueOp::ADD: return "addQueue";
    case QueueOp::RM: return "rmQueue";
    case QueueOp::SIZE: return "sizeQueue";
    case QueueOp::WAIT: return "waitQueue";
    case QueueOp::GET: return "getQueue";
    case QueueOp::MODIFY: return "modifyQueue";
    case QueueOp::FIND_SEQ_STATE: return "findQueueBySeqAndState";
    case QueueOp::FIND_SEQ: return "findQueueBySeq";
    case QueueOp::DUMP: return "dumpQueue";
    }
    return "";
}

// Header values as the reports print them.
unsigned u(int v) { return static_cast<unsigned>(v); }
unsigned cmdOf(const NmMsg& m) { return static_cast<unsigned>(m.getCommand()); }
unsigned scmdOf(const NmMsg& m) { return static_cast<unsigned>(m.getSubCommand()); }
// Negative numbers come out as large ones in the reports, -1 as 4294967295, because the formats
// print these fields unsigned.
unsigned seqOf(const NmMsg& m) { return static_cast<unsigned>(m.getSequence()); }
unsigned srcOf(const NmMsg& m) { return static_cast<unsigned>(m.getSourceId()); }
unsigned destOf(const NmMsg& m) { return static_cast<unsigned>(m.getDestinationDeviceId()); }
unsigned dstateOf(const NmMsg& m) { return static_cast<unsigned>(m.getDestinationState()); }
int payLen(const NmMsg& m) { return m.getPayloadBytes(); }
const char* payPtr(const NmMsg& m) { return m.getPayloadPtr(); }
// The address is printed as a number beside the payload bytes, which lets two reports be compared
// for whether they speak of the same buffer.
uintptr_t payAddr(const NmMsg& m) { return reinterpret_cast<uintptr_t>(m.getPayloadPtr()); }

// One line to standard output in a single call, so lines of different threads
// do not mix.
void writeStdout(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The line rmQueue writes for every entry it examines.
void writeCompareLine(const NmMsg& entry, const NmMsg& key)
{
    // Each field is shown as entry:key, so "seq: 7:9" says that the queued entry has sequence 7
    // and the message to be removed has 9.
    auto pair = [](int a, int b) { return std::to_string(a) + ":" + std::to_string(b); };
    std::string line = "cmd: " + pair(static_cast<int>(entry.getCommand()), static_cast<int>(key.getCommand()));
    line += " sub_cmd: " + pair(static_cast<int>(entry.getSubCommand()), static_cast<int>(key.getSubCommand()));
    line += " seq: " + pair(entry.getSequence(), key.getSequence());
    line += " src: " + pair(entry.getSourceId(), key.getSourceId());
    line += " dest: " + pair(entry.getDestinationDeviceId(), key.getDestinationDeviceId());
    line += " pay-len: " + pair(payLen(entry), payLen(key));
    // The first payload bytes are read only if both sides have one; an empty payload has no first
    // byte to show.
    if (payLen(entry) > 0 && payLen(key) > 0) {
        line += " pay-first: ";
        line += payPtr(entry)[0];
        line += ':';
        line += payPtr(key)[0];
    }
    line += '\n';
    writeStdout(line);
}

// Delivery state and payload are left out of the comparison, so an entry that has been marked as
// sent since the key was copied can still be removed with that key.
bool rmMatches(const NmMsg& e, const NmMsg& k)
{
    return e.getCommand() == k.getCommand() && e.getSubCommand() == k.getSubCommand() &&
           e.getSequence() == k.getSequence() && e.getSourceId() == k.getSourceId() &&
           e.getDestinationDeviceId() == k.getDestinationDeviceId();
}

// Unlike rmMatches this leaves out the command, so a message whose command was changed by the
// caller still replaces the entry it came from.
bool modifyMatches(const NmMsg& e, const NmMsg& k)
{
    return e.getSequence() == k.getSequence() && e.getSubCommand() == k.getSubCommand() &&
           e.getSourceId() == k.getSourceId() &&
           e.getDestinationDeviceId() == k.getDestinationDeviceId();
}

// Entry numbers are process-wide, so a number names one entry of one queue.
std::atomic<uint64_t> next_queue_entry{1};

// The counter starts at 1 because 0 stands for "no entry". It is atomic because it serves all
// queues, and each queue's mutex protects that queue alone. fetch_add returns the value before the
// increment, so the first entry gets 1.
uint64_t newQueueEntry()
{
    return next_queue_entry.fetch_add(1);
}

// Whether the look-alike at it is the entry the key was copied from: a key
// that names an entry takes that entry and no other; a key that names none
// (a message built by the caller) takes the first look-alike, as always.
bool isKeysEntry(std::deque<NmMsg>::const_iterator it, const NmMsg& key)
{
    // With look-alikes numbered 5 and 8 in the queue, a key with number 8 passes over the first
    // and takes the second, while a key with number 0 takes the one numbered 5.
    const uint64_t id = key.getQueueEntry();
    return id == 0 || it->getQueueEntry() == id;
}

// Whether key is a copy of an entry that is gone (taken out meanwhile by
// another thread): it must not come back, nor stand for a look-alike.
bool entryGone(const std::deque<NmMsg>& q, const NmMsg& key)
{
    // The search goes by number alone. A key with number 0 was not copied from any entry, so it
    // cannot have lost one and may be added as a new message.
    const uint64_t id = key.getQueueEntry();
    if (id == 0)
        return false;
    for (const NmMsg& e : q)
        if (e.getQueueEntry() == id)
            return false;
    return true;
}

// What an entry asks of a waiting worker.
enum class Attention { NOW, BOUND, NONE };

// NOW: still to be written, or its send time-out has passed. BOUND: its
// time-out is running and `left` is the time until it falls due. NONE: no
// time-out recorded; the entry waits for its reply without a bound.
Attention entryAttention(const NmMsg& m, timespec& left)
{
    // The order of the tests matters. An unsent entry is due whatever time-out an earlier write
    // left behind, so it is settled first. For an entry sent at 1000 with a time-out of 10, the
    // result is BOUND with seven seconds left at 1003 and NOW from 1010 on. `left` is filled in
    // for BOUND only.
    if (m.isFirstSend())
        return Attention::NOW;
    if (m.getMsgTimeLeft(left))
        return Attention::BOUND;
    // No running time-out: either none is recorded or it has passed.
    return m.hasMsgTimeout() ? Attention::NOW : Attention::NONE;
}

// Equal times do not count as earlier, so doWait keeps the first of several equal bounds. Both
// values must have their nanoseconds below one second for the comparison to hold.
bool earlier(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

// Where an operation reports. The queue logic calls these at the points of
// interest; the two forms decide what, if anything, to write.
class NmQueueReport {
public:
    // The names are held by reference and func by pointer, so a report must not outlive the call
    // that made it. Copying is ruled out below, which keeps it tied to that call.
    NmQueueReport(const std::string& q, const std::string& a, QueueOp o, const char* f)
        : qname(q), appl(a), op(o), func(f)
    {
    }
    virtual ~NmQueueReport() = default;
    NmQueueReport(const NmQueueReport&) = delete;
    NmQueueReport& operator=(const NmQueueReport&) = delete;

    // Called with the mutex not held, since taking it is what failed.
    virtual void lockFailed(int rc) = 0;
    // Called after the operation has done its work, so the queue may already have changed when
    // this is reported.
    virtual void unlockFailed(int rc) = 0;
    virtual void signalled() = 0;
    // Comes once for each entry that a removal passes over, so a key that matches the third entry
    // gives two of these before rmFound. Positions start at 0.
    virtual void rmMismatch(int pos) = 0;
    // The entry is still in the queue at this point and size still counts it; rmRemoved follows
    // with the size after the removal.
    virtual void rmFound(int pos, int size, const NmMsg& entry) = 0;
    virtual void rmRemoved(int pos, int size) = 0;
    // Called before the replacement, so entry shows the old contents and msg the new ones.
    virtual void modifyFound(int pos, int size, const NmMsg& entry, const NmMsg& msg) = 0;
    virtual void modifyAppended(int size) = 0;
    // key is null for the find by sequence alone.
    virtual void found(int pos, int size, const NmMsg& entry, const NmMsg* key) = 0;
    // t is zero if no entry put a bound on the wait.
    virtual void waitScan(bool needs_wait, int size, const timespec& t) = 0;
    virtual void waitTimed(const timespec& t) = 0;
    virtual void wokeTimed(bool needs_wait, int size) = 0;
    virtual void waitUntimed() = 0;
    virtual void wokeUntimed(int size) = 0;
    virtual void dumpEntry(int pos, int size, const NmMsg& entry, const std::string& label) = 0;

    const std::string& applName() const { return appl; }

protected:
    const std::string& qname;
    const std::string& appl;
    QueueOp op;
    const char* func;
};

namespace {

// Trace-file form: lines of the daemon's trace.
class FileReport : public NmQueueReport {
public:
    FileReport(NmTrace& t, const std::string& q, const std::string& a, QueueOp o, const char* f)
        : NmQueueReport(q, a, o, f), tr(t)
    {
    }

    void lockFailed(int rc) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: Failed to lock nm_queue_mutex. rc=%d. Return 1.", qname.c_str(), rc);
    }

    void unlockFailed(int rc) override
    {
        // The two finds answer with whether they found something, even if the unlock failed, so
        // their text does not announce a return of -1.
        if (op == QueueOp::FIND_SEQ || op == QueueOp::FIND_SEQ_STATE)
            tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                     "q-name=%s: Failed to unlock nm_queue_mutex. rc=%d.", qname.c_str(), rc);
        else
            tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                     "q-name=%s: Failed to unlock nm_queue_mutex. rc=%d. Return -1.",
                     qname.c_str(), rc);
    }

    void signalled() override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: signal nm thread.", qname.c_str());
    }

    void rmMismatch(int pos) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: nm_msg to remove not found. pos=%d.", qname.c_str(), pos);
    }

    void rmFound(int, int size, const NmMsg&) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: queue_msg to remove. Queue size before=%d.", qname.c_str(), size);
    }

    void rmRemoved(int, int size) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: Queue size after=%d.", qname.c_str(), size);
    }

    void modifyFound(int, int, const NmMsg&, const NmMsg&) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: found nm_msg to replace.", qname.c_str());
    }

    void modifyAppended(int size) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: nm_msg to replace not found - add it to queue. New size=%d",
                 qname.c_str(), size);
    }

    // Finds leave no line in the trace file; only the trace-client form reports them.
    void found(int, int, const NmMsg&, const NmMsg*) override {}

    void waitScan(bool needs_wait, int size, const timespec& t) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "needs_wait=%d. size=%d. global_timeout=%d:%d.", needs_wait ? 1 : 0, size,
                 static_cast<int>(t.tv_sec), static_cast<int>(t.tv_nsec));
    }

    void waitTimed(const timespec& t) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: wait for nm signal. timeout sec=%d nsec=%d.", qname.c_str(),
                 static_cast<int>(t.tv_sec), static_cast<int>(t.tv_nsec));
    }

    void wokeTimed(bool needs_wait, int size) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: woke up to nm signal. needs_wait=%d q-size=%d.", qname.c_str(),
                 needs_wait ? 1 : 0, size);
    }

    void waitUntimed() override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: wait for nm signal.", qname.c_str());
    }

    void wokeUntimed(int size) override
    {
        tr.trace(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION,
                 "q-name=%s: woke up to nm signal. q-size=%d.", qname.c_str(), size);
    }

    // The label is not used in this form, since func already names the public operation. The
    // payload goes along as bytes to be dumped.
    void dumpEntry(int pos, int size, const NmMsg& e, const std::string&) override
    {
        tr.dumpBytes(appl.c_str(), func, __FILE__, __LINE__, TRACE_VERSION, "", payPtr(e),
                     payLen(e),
                     "q-name=%s: Q-pos=%d of=%d - cmd=%u scmd=%u seq=%u src=%u dest=%u "
                     "dstate=%u. npld=%d",
                     qname.c_str(), pos, size, cmdOf(e), scmdOf(e), seqOf(e), srcOf(e), destOf(e),
                     dstateOf(e), payLen(e));
    }

private:
    NmTrace& tr;
};

// Trace-client form: lines on standard output, records through the client.
class ClientReport : public NmQueueReport {
public:
    ClientReport(Scribo& t, const std::string& q, const std::string& a, QueueOp o, const char* f)
        : NmQueueReport(q, a, o, f), tr(t)
    {
    }

    void lockFailed(int rc) override
    {
        std::string code = std::to_string(rc);
        // Only clear, add and remove report a failed lock. Despite the wording of the texts
        // nothing ends here: control goes back to the operation, which returns 1 to its caller.
        switch (op) {
        case QueueOp::CLEAR:
            out(false, ": Failed to lock nm_queue_mutex. rc=" + code + ". Exit 1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::clearQueue: %s: Failed to lock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        case QueueOp::ADD:
            out(false, ": Failed to lock nm_queue_mutex. rc = " + code + ". Exit 1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::addQueue:%s: Failed to lock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        case QueueOp::RM:
            out(false, ": Failed to lock nm_queue_mutex. rc = " + code + ". Exit 1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::rmQueue:%s: Failed to lock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        default:
            break; // the other operations return without a report
        }
    }

    void unlockFailed(int rc) override
    {
        std::string code = std::to_string(rc);
        // All ten operations have their own text, and the wording and spacing differ between them,
        // so they are spelled out instead of being built from one pattern. The dump alone names
        // the application and writes no record.
        switch (op) {
        case QueueOp::CLEAR:
            out(false, ": Failed to unlock nm_queue_mutex. rc = " + code + ". Exit -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::clearQueue: %s: Failed to unlock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        case QueueOp::ADD:
            out(false, ": Failed to unlock nm_queue_mutex. rc = " + code + ". Exit -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::addQueue:%s: Failed to unlock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        case QueueOp::RM:
            out(false, ": Failed to unlock nm_queue_mutex. rc = " + code + ". Exit -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::rmQueue:%s: Failed to unlock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        case QueueOp::SIZE:
            out(false, ": Failed to unlock nm_queue_mutex. rc = " + code + ". Exit -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::sizeQueue:%s: Failed to unlock nm_queue_mutex. rc = %d. Exiting.",
                   qname.c_str(), rc);
            break;
        case QueueOp::WAIT:
            out(false, ": Failed to unlock nm_queue_mutex. rc=" + code + ". Return -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::waitQueue:%s: Failed to unlock nm_queue_mutex. rc=%d. return -1.",
                   qname.c_str(), rc);
            break;
        case QueueOp::GET:
            out(false, ": Failed to unlock nm_queue_mutex. rc=" + code + ". Exit -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::getQueue:%s: Failed to unlock nm_queue_mutex. rc=%d. Exit -1.",
                   qname.c_str(), rc);
            break;
        case QueueOp::MODIFY:
            out(false, ": Failed to unlock nm_queue_mutex. rc=" + code + ". Exit -1.");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::modifyQueue:%s: Failed to unlock nm_queue_mutex. rc=%d. exit.",
                   qname.c_str(), rc);
            break;
        case QueueOp::FIND_SEQ_STATE:
            out(false, ": Failed to unlock nm_queue_mutex. rc=" + code + ".");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::findQueueBySeqAndState:%s: Failed to unlock nm_queue_mutex. rc=%d.",
                   qname.c_str(), rc);
            break;
        case QueueOp::FIND_SEQ:
            out(false, ": Failed to unlock nm_queue_mutex. rc=" + code + ".");
            record(64, nullptr, 0, __LINE__,
                   "NmQueue::findQueueBySeq:%s: Failed to unlock nm_queue_mutex. rc=%d.",
                   qname.c_str(), rc);
            break;
        case QueueOp::DUMP:
            out(true, ": Failed to unlock nm_queue_mutex. rc=" + code + ". Exit -1.");
            break;
        }
    }

    void signalled() override { out(false, ": signal nm thread."); }

    void rmMismatch(int pos) override
    {
        out(true, ": pos = " + std::to_string(pos) + " nm_msg to remove not found.");
    }

    void rmFound(int pos, int size, const NmMsg& e) override
    {
        out(true, ": found nm_msg to remove. Queue size before = " + std::to_string(size));
        record(1, payPtr(e), payLen(e), __LINE__,
               "NmQueue::rmQueue:%s: Q-pos = %u/%u. cmd = %u scmd = %u seq = %u src = %u "
               "dest = %u dstate = %u. &pld = %" PRIxPTR,
               qname.c_str(), u(pos), u(size), cmdOf(e), scmdOf(e), seqOf(e), srcOf(e),
               destOf(e), dstateOf(e), payAddr(e));
        // This second record describes the same entry at the same position as the one before; only
        // the label in its text differs.
        record(1, payPtr(e), payLen(e), __LINE__,
               "NmQueue::rmQueue:%s: itr-pos = %u/%u. cmd = %u scmd = %u seq = %u src = %u "
               "dest = %u dstate = %u. &pld = %" PRIxPTR,
               qname.c_str(), u(pos), u(size), cmdOf(e), scmdOf(e), seqOf(e), srcOf(e),
               destOf(e), dstateOf(e), payAddr(e));
    }

    void rmRemoved(int pos, int size) override
    {
        out(true, ": Queue size after = " + std::to_string(size));
        record(1, nullptr, 0, __LINE__, "NmQueue::rmQueue:%s: rm from nm-queue pos = %u.",
               qname.c_str(), u(pos));
    }

    void modifyFound(int pos, int size, const NmMsg& e, const NmMsg& m) override
    {
        out(true, ": found nm_msg to replace.");
        // Two records let the old entry and its replacement be compared side by side. The first
        // must be written before the entry is overwritten, which doModify sees to.
        record(1, payPtr(e), payLen(e), __LINE__,
               "NmQueue::modifyQueue:%s: Q-pos=%u/%u. cmd=%u scmd=%u seq=%u src=%u dest=%u "
               "dstate=%u. &pld=%" PRIxPTR,
               qname.c_str(), u(pos), u(size), cmdOf(e), scmdOf(e), seqOf(e), srcOf(e),
               destOf(e), dstateOf(e), payAddr(e));
        record(1, payPtr(m), payLen(m), __LINE__,
               "NmQueue::modifyQueue:%s: nm_msg. cmd=%u scmd=%u seq=%u src=%u dest=%u "
               "dstate=%u. &pld=%" PRIxPTR,
               qname.c_str(), cmdOf(m), scmdOf(m), seqOf(m), srcOf(m), destOf(m), dstateOf(m),
               payAddr(m));
    }

    void modifyAppended(int size) override
    {
        out(true, ": nm_msg to replace not found - add it to queue. New size=" +
                      std::to_string(size));
    }

    void found(int pos, int size, const NmMsg& e, const NmMsg* key) override
    {
        out(true, ": found nm_msg.");
        if (op == QueueOp::FIND_SEQ_STATE) {
            record(1, payPtr(e), payLen(e), __LINE__,
                   "NmQueue::findQueueBySeqAndState:%s: Q-pos=%u/%u. cmd=%u scmd=%u seq=%u "
                   "src=%u dest=%u dstate=%u. &pld=%" PRIxPTR,
                   qname.c_str(), u(pos), u(size), cmdOf(e), scmdOf(e), seqOf(e), srcOf(e),
                   destOf(e), dstateOf(e), payAddr(e));
            // Only the find by sequence and state has a whole message as its key, and that message
            // gets a record of its own next to the match.
            if (key != nullptr)
                record(1, payPtr(*key), payLen(*key), __LINE__,
                       "NmQueue::findQueueBySeqAndState:%s: nm_msg. cmd=%u scmd=%u seq=%u "
                       "src=%u dest=%u dstate=%u. &pld=%" PRIxPTR,
                       qname.c_str(), cmdOf(*key), scmdOf(*key), seqOf(*key), srcOf(*key),
                       destOf(*key), dstateOf(*key), payAddr(*key));
        } else {
            record(1, payPtr(e), payLen(e), __LINE__,
                   "NmQueue::findQueueBySeq:%s: Q-pos=%u/%u. cmd=%u scmd=%u seq=%u src=%u "
                   "dest=%u dstate=%u. &pld=%" PRIxPTR,
                   qname.c_str(), u(pos), u(size), cmdOf(e), scmdOf(e), seqOf(e), srcOf(e),
                   destOf(e), dstateOf(e), payAddr(e));
        }
    }

    void waitScan(bool, int, const timespec&) override {}

    void waitTimed(const timespec& t) override
    {
        out(false, ": wait for nm signal. timeout sec=" + std::to_string(t.tv_sec) +
                       " nsec=" + std::to_string(t.tv_nsec));
    }

    void wokeTimed(bool, int) override { out(false, ": woke up to nm signal."); }

    void waitUntimed() override { out(false, ": wait for nm signal."); }

    void wokeUntimed(int size) override
    {
        out(false, ": woke up to nm signal. size=" + std::to_string(size));
    }

    void dumpEntry(int pos, int size, const NmMsg& e, const std::string& label) override
    {
        // The label that the caller gave to dumpQueue stands in front of the position, so several
        // dumps of one queue can be told apart.
        record(1, payPtr(e), payLen(e), __LINE__,
               "NmQueue::dumpQueue:%s: %s-i=%u/%u) cmd=%u scmd=%u seq=%u src=%u dest=%u "
               "dstate=%u. pyl=%u",
               qname.c_str(), label.c_str(), u(pos), u(size), cmdOf(e), scmdOf(e), seqOf(e),
               srcOf(e), destOf(e), dstateOf(e), u(payLen(e)));
    }

private:
    // "NmQueue::<op>:<queue>[:<application>]<text>"
    void out(bool with_appl, const std::string& text)
    {
        // For a queue named "q1" and an application named "app", a removal that passes the first
        // entry gives "NmQueue::rmQueue:q1:app: pos = 0 nm_msg to remove not found." The line is
        // put together in full before it is written, so that writeStdout can pass it on in one
        // call.
        std::string line = "NmQueue::";
        line += opName(op);
        line += ':';
        line += qname;
        if (with_appl) {
            line += ':';
            line += appl;
        }
        line += text;
        line += '\n';
        writeStdout(line);
    }

    // The attribute lets the compiler check the arguments against the format. Its positions count
    // the hidden object pointer as 1, which makes fmt the sixth and the first variable argument
    // the seventh; a new parameter in front of fmt would shift both.
    void record(unsigned level, const char* data, int len, int line, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)))
    {
        // Longer texts are cut to 511 characters and the ending zero byte; vsnprintf does not
        // write past the buffer.
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        // The finished text is passed as an argument to "%s" and not as the format, because a
        // percent sign in a queue name would otherwise be taken for a conversion. The line number
        // comes from the caller, so a record points at the report that wrote it and not at this
        // helper.
        tr.Trace(level, 1, "", loc_id_t{0, 0}, 0, appl.c_str(), NmTrace::shortFileName(__FILE__),
                 RECORD_VERSION, static_cast<unsigned>(line), "localhost", 0, ufra::timeOfDay(),
                 0, data != nullptr && len > 0 ? static_cast<unsigned>(len) : 0,
                 len > 0 ? data : nullptr, "%s", text);
    }

    Scribo& tr;
};

} // namespace

// ---- construction and copies ---------------------------------------------

NmQueue::NmQueue() { initSync(); }

// The condition variable is a plain pthread object and has to be destroyed by hand. No thread may
// still be waiting on it at this moment.
NmQueue::~NmQueue() { pthread_cond_destroy(&nm_thr_signal); }

// Looks at the counter without taking a number. Another thread may take this one right away, so it
// serves as a dividing line: entries numbered below it already had their numbers when it was read.
uint64_t NmQueue::nextEntryNumber()
{
    return next_queue_entry.load();
}

// Neither queue's mutex is taken, so no other thread may be changing the source during the copy.
// The new queue gets a condition variable of its own, since one that is in use must not be copied,
// and wake_fd is not taken over from the source.
NmQueue::NmQueue(const NmQueue& other)
    : queue_name(other.queue_name), nm_queue(other.nm_queue), do_signal(other.do_signal.load()),
      needs_wait(other.needs_wait), unseen_add(other.unseen_add)
{
    initSync();
}

NmQueue& NmQueue::operator=(const NmQueue& other)
{
    // The mutex and condition variable stay this queue's own.
    if (this != &other) {
        // As with the copy constructor, no mutex is taken, and both queues have to be at rest.
        // wake_fd stays what it was in this queue.
        queue_name = other.queue_name;
        nm_queue = other.nm_queue;
        do_signal = other.do_signal.load();
        needs_wait = other.needs_wait;
        unseen_add = other.unseen_add;
    }
    return *this;
}

// The condition variable is set up for the monotonic clock, to go with the deadline that doWait
// gets from monotonicDeadline. With different clocks on the two sides the timed wait would end far
// too early or far too late.
void NmQueue::initSync() { queuelock::initMonotonicCond(nm_thr_signal); }

// Written without the mutex, while running operations refer to the name in their reports, so a
// queue should be named before threads share it.
void NmQueue::nameQueue(const std::string& name) { queue_name = name; }

// Switches the waking on. Until then doAdd wakes nobody and doWait returns 0 at once, so a worker
// that relies on waiting needs this call first.
void NmQueue::signalQueue() { do_signal = true; }

// ---- the two reporting forms ------------------------------------------------

#define NMQ_FILE(op) FileReport rep(tr, queue_name, appl_name, QueueOp::op, __PRETTY_FUNCTION__)
// Both macros expect the parameters of the public function under fixed names, tr with appl_name or
// tr with appl_nm. They are macros because __PRETTY_FUNCTION__ then expands inside the public
// function and the trace names that one, which an ordinary helper function would not achieve.
#define NMQ_CLIENT(op) ClientReport rep(tr, queue_name, appl_nm, QueueOp::op, __PRETTY_FUNCTION__)

int NmQueue::clearQueue(NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(CLEAR);
    return doClear(rep);
}

int NmQueue::clearQueue(Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(CLEAR);
    return doClear(rep);
}

int NmQueue::addQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(ADD);
    // doAdd has given the mutex back by the time the descriptor is poked, so a thread that wakes
    // up from it can go into the queue without first running into this call's lock. A failed add
    // pokes nothing.
    const int rc = doAdd(nm_msg, rep);
    if (rc == 0)
        qorn::pokeWakeFd(wake_fd.load());
    return rc;
}

int NmQueue::addQueue(NmMsg& nm_msg, Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(ADD);
    const int rc = doAdd(nm_msg, rep);
    if (rc == 0)
        qorn::pokeWakeFd(wake_fd.load());
    return rc;
}

int NmQueue::rmQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(RM);
    return doRm(nm_msg, rep);
}

int NmQueue::rmQueue(NmMsg& nm_msg, Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(RM);
    return doRm(nm_msg, rep);
}

int NmQueue::sizeQueue(NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(SIZE);
    return doSize(rep);
}

int NmQueue::sizeQueue(Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(SIZE);
    return doSize(rep);
}

int NmQueue::waitQueue(NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(WAIT);
    return doWait(rep);
}

int NmQueue::waitQueue(Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(WAIT);
    return doWait(rep);
}

int NmQueue::waitQueueAtMost(std::chrono::microseconds most, NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(WAIT);
    // A negative limit is treated as zero. The entries are then still looked over, but the
    // deadline lies at the present moment and the call returns without a real wait.
    if (most.count() < 0)
        most = std::chrono::microseconds(0);
    return doWait(rep, &most);
}

int NmQueue::getQueue(NmMsg& nm_msg, int index, NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(GET);
    return doGet(nm_msg, index, rep);
}

int NmQueue::getQueue(NmMsg& nm_msg, int index, Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(GET);
    return doGet(nm_msg, index, rep);
}

int NmQueue::modifyQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(MODIFY);
    return doModify(nm_msg, rep);
}

int NmQueue::modifyQueue(NmMsg& nm_msg, Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(MODIFY);
    return doModify(nm_msg, rep);
}

bool NmQueue::findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, NmTrace& tr,
                                     const std::string& appl_name)
{
    NMQ_FILE(FIND_SEQ_STATE);
    return doFindBySeqAndState(found_msg, nm_msg, rep);
}

bool NmQueue::findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, Scribo& tr,
                                     const std::string& appl_nm)
{
    NMQ_CLIENT(FIND_SEQ_STATE);
    return doFindBySeqAndState(found_msg, nm_msg, rep);
}

bool NmQueue::findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, NmTrace& tr,
                             const std::string& appl_name)
{
    NMQ_FILE(FIND_SEQ);
    // The null pointer means that the destination does not matter.
    return doFindBySeq(found_msg, nm_msg_seq, nullptr, rep);
}

bool NmQueue::findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, Scribo& tr,
                             const std::string& appl_nm)
{
    NMQ_CLIENT(FIND_SEQ);
    return doFindBySeq(found_msg, nm_msg_seq, nullptr, rep);
}

bool NmQueue::findQueueBySeqAndDest(NmMsg& found_msg, int nm_msg_seq, int dest_id, NmTrace& tr,
                                    const std::string& appl_name)
{
    // Shares the operation code of the find by sequence, so its reports that go by operation
    // appear under findQueueBySeq.
    NMQ_FILE(FIND_SEQ);
    return doFindBySeq(found_msg, nm_msg_seq, &dest_id, rep);
}

bool NmQueue::findQueueBySeqAndDest(NmMsg& found_msg, int nm_msg_seq, int dest_id, Scribo& tr,
                                    const std::string& appl_nm)
{
    NMQ_CLIENT(FIND_SEQ);
    return doFindBySeq(found_msg, nm_msg_seq, &dest_id, rep);
}

int NmQueue::dumpQueue(const std::string& func, NmTrace& tr, const std::string& appl_name)
{
    NMQ_FILE(DUMP);
    return doDump(func, rep);
}

int NmQueue::dumpQueue(const std::string& func, Scribo& tr, const std::string& appl_nm)
{
    NMQ_CLIENT(DUMP);
    return doDump(func, rep);
}

#undef NMQ_FILE
#undef NMQ_CLIENT

// ---- the operations -----------------------------------------------------------
//
// Each holds the queue's mutex for its whole run, reports included.

int NmQueue::doClear(NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    int rc = hold.acquire();
    if (rc != 0) {
        rep.lockFailed(rc);
        return 1;
    }
    // The removed entries may include one that was added but not yet seen by the worker, so the
    // note about it goes too; otherwise the next wait would return at once for an empty queue. A
    // worker that is already waiting is not woken.
    nm_queue.clear();
    unseen_add = false;
    rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return 0;
}

int NmQueue::doAdd(NmMsg& nm_msg, NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    int rc = hold.acquire();
    if (rc != 0) {
        rep.lockFailed(rc);
        return 1;
    }
    nm_queue.push_back(nm_msg);
    // The number goes to the stored copy, not to the caller's message. That message stays a key
    // without a number of its own from this add, and adding it twice makes two entries with
    // different numbers.
    nm_queue.back().setQueueEntry(newQueueEntry());
    if (do_signal) {
        rep.signalled();
        // Signalling before needs_wait is cleared does no harm, because the mutex is held: the
        // woken thread cannot return from its wait until the release below, and by then both flags
        // are set.
        pthread_cond_signal(&nm_thr_signal);
        needs_wait = false;
        // A signal is lost if nobody is waiting at the time. This flag remembers the add for a
        // worker that is busy between two waits, so its next wait returns at once even if the new
        // entry is not itself due for attention.
        unseen_add = true;
    }
    rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return 0;
}

int NmQueue::doRm(NmMsg& nm_msg, NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    int rc = hold.acquire();
    if (rc != 0) {
        rep.lockFailed(rc);
        return 1;
    }
    int pos = 0;
    for (auto it = nm_queue.begin(); it != nm_queue.end(); ++it, ++pos) {
        // Written for each entry examined, while the mutex is held, so a removal from a long queue
        // keeps other threads out for as long as the output takes.
        writeCompareLine(*it, nm_msg);
        if (rmMatches(*it, nm_msg) && isKeysEntry(it, nm_msg)) {
            // The report reads the entry and therefore has to come before the erase. Erasing makes
            // the iterator invalid, which is why the loop must end right after it; at most one
            // entry is removed per call.
            rep.rmFound(pos, static_cast<int>(nm_queue.size()), *it);
            nm_queue.erase(it);
            rep.rmRemoved(pos, static_cast<int>(nm_queue.size()));
            break;
        }
        rep.rmMismatch(pos);
    }
    // An empty line closes the block of comparison lines. It is written whether or not an entry
    // was found, and the return value does not tell the two apart either: both give 0.
    writeStdout("\n");
    rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return 0;
}

int NmQueue::doSize(NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    // A failed lock gives 0 without a report, so callers cannot tell it from an empty queue.
    if (hold.acquire() != 0)
        return 0;
    int size = static_cast<int>(nm_queue.size());
    int rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return size;
}

int NmQueue::doWait(NmQueueReport& rep, const std::chrono::microseconds* most)
{
    // Tested before the mutex is taken; do_signal is atomic, so this is well defined. Without
    // signals a wait might not be ended by an add, so none is begun.
    if (!do_signal)
        return 0;
    queuelock::Holder hold(nm_queue_mutex);
    if (hold.acquire() != 0)
        return 0;

    // The wait is bounded by the earliest running send time-out; entries
    // without one wait for their replies and put no bound on it.
    needs_wait = true;
    bool bounded = false;
    timespec t{0, 0};
    // The smallest remaining time is kept: entries with 7 and 4.5 seconds left give a bound of
    // 4.5. One entry that is due now ends the search, since there will be no wait and the bound no
    // longer matters. An empty queue gives no bound, and the wait lasts until an add unless the
    // caller set a limit.
    for (const NmMsg& m : nm_queue) {
        timespec left{0, 0};
        Attention a = entryAttention(m, left);
        if (a == Attention::NOW) {
            needs_wait = false;
            break;
        }
        if (a == Attention::BOUND && (!bounded || earlier(left, t))) {
            t = left;
            bounded = true;
        }
    }
    // Comes after the loop because it has to win over whatever the entries said: an add between
    // two waits may have sent its signal when nobody was listening.
    if (unseen_add)
        needs_wait = false; // the caller has not been given that entry yet
    rep.waitScan(needs_wait, static_cast<int>(nm_queue.size()), t);

    if (needs_wait && (bounded || most != nullptr)) {
        // The time-outs run on the clock seam; the wait takes real time.
        // Rounded up: waking before the time-out would cost a worker a pass.
        long long real_us = bounded ? ufra::realWait(std::chrono::microseconds(
                                                         static_cast<long long>(t.tv_sec) * 1000000 +
                                                         (t.tv_nsec + 999) / 1000))
                                          .count()
                                    : 0;
        // The shorter of the two limits counts. If the next time-out is 7 seconds of real time
        // away and the caller allows 2, real_us becomes 2000000. Setting t as well serves the
        // report that follows; the wait itself uses real_us.
        if (most != nullptr && (!bounded || most->count() < real_us)) {
            real_us = most->count();
            t.tv_sec = static_cast<time_t>(real_us / 1000000);
            t.tv_nsec = static_cast<long>(real_us % 1000000) * 1000;
        }
        rep.waitTimed(t);
        timespec deadline{};
        // If no deadline can be formed, the wait is left out and the call goes on to return the
        // size, so the worker looks at the entries instead of sleeping without a bound.
        if (queuelock::monotonicDeadline(real_us, deadline)) {
            // A condition variable may wake without a signal, so the flag decides whether the wait
            // is over, not the wake-up. The deadline is a fixed point in time, and waiting again
            // does not extend it.
            while (needs_wait) {
                int w = pthread_cond_timedwait(&nm_thr_signal, nm_queue_mutex.native(), &deadline);
                if (w != 0 && w != EINTR)
                    break; // ETIMEDOUT, or a wait that cannot be made
            }
            // If needs_wait is still true here, the wait ended by time-out or failure and not by
            // an add.
            rep.wokeTimed(needs_wait, static_cast<int>(nm_queue.size()));
        }
    } else if (needs_wait) {
        rep.waitUntimed();
        // The same loop without a deadline. Here an add ends the wait by clearing needs_wait; a
        // wait that fails also leaves the loop, so it cannot spin on a permanent error.
        while (needs_wait) {
            int w = pthread_cond_wait(&nm_thr_signal, nm_queue_mutex.native());
            if (w != 0 && w != EINTR)
                break;
        }
        rep.wokeUntimed(static_cast<int>(nm_queue.size()));
    }

    // Counted again after the wait, because the mutex was free during it and other threads may
    // have added or removed entries. The caller can go through the indexes 0 to size - 1 with
    // getQueue, but must be ready for entries to vanish in between.
    int size = static_cast<int>(nm_queue.size());
    unseen_add = false; // every entry is within the size returned
    int rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return size;
}

int NmQueue::doGet(NmMsg& nm_msg, int index, NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    if (hold.acquire() != 0)
        return 1;
    // 1 is the answer for an index outside the queue, in which case nm_msg is left as it was; a
    // failed lock gives the same value. Since the mutex is free between calls, an index that was
    // valid when the size was read can have fallen off the end by now.
    int result = 1;
    if (index >= 0 && static_cast<size_t>(index) < nm_queue.size()) {
        nm_msg = nm_queue[static_cast<size_t>(index)];
        // Set after the copy, so the message that leaves the queue traces under the name of the
        // application that took it.
        nm_msg.setApplName(rep.applName());
        result = 0;
    }
    int rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return result;
}

int NmQueue::doModify(NmMsg& nm_msg, NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    if (hold.acquire() != 0)
        return 1;
    // The stored message carries the caller's application name.
    nm_msg.setApplName(rep.applName());
    bool replaced = false;
    int pos = 0;
    for (auto it = nm_queue.begin(); it != nm_queue.end(); ++it, ++pos) {
        if (modifyMatches(*it, nm_msg) && isKeysEntry(it, nm_msg)) {
            rep.modifyFound(pos, static_cast<int>(nm_queue.size()), *it, nm_msg);
            // Saved before the assignment, which may bring in the key's number. For a message
            // built by the caller that number is 0, and the entry would then no longer be found by
            // copies made earlier.
            const uint64_t entry = it->getQueueEntry();
            *it = nm_msg;
            it->setQueueEntry(entry); // the entry stays itself
            replaced = true;
            break;
        }
    }
    // There are three outcomes, and all return 0. A match is replaced in its place, so the order
    // of the queue stays. A key that names no entry and matches nothing is appended. A key whose
    // entry has been removed meanwhile is dropped: if number 5 was taken out by another thread, a
    // late update of its copy must not bring the message back.
    if (!replaced && !entryGone(nm_queue, nm_msg)) {
        // No signal: the worker sees the entry at its next wake-up.
        nm_queue.push_back(nm_msg);
        nm_queue.back().setQueueEntry(newQueueEntry());
        rep.modifyAppended(static_cast<int>(nm_queue.size()));
    }
    int rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return 0;
}

bool NmQueue::doFindBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    if (hold.acquire() != 0)
        return false;
    // The key is changed here as well, before it is known whether anything matches.
    nm_msg.setApplName(rep.applName());
    bool found = false;
    // A key without a source names no request.
    if (nm_msg.getSourceId() != 0) {
        int size = static_cast<int>(nm_queue.size());
        int pos = 0;
        for (const NmMsg& e : nm_queue) {
            if (e.getSequence() == nm_msg.getSequence() &&
                e.getDestinationState() == nm_msg.getDestinationState()) {
                // The loop runs on after a match, so the last one wins: with matches at positions
                // 1 and 4, found_msg ends up as the entry at 4, and both are reported. Without any
                // match found_msg is not touched.
                found_msg = e;
                found = true;
                rep.found(pos, size, e, &nm_msg);
            }
            ++pos;
        }
    }
    int rc = hold.release();
    // A failed unlock is reported but does not change the answer, since found_msg is already
    // filled in.
    if (rc != 0)
        rep.unlockFailed(rc);
    return found;
}

bool NmQueue::doFindBySeq(NmMsg& found_msg, int nm_msg_seq, const int* dest_id,
                          NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    if (hold.acquire() != 0)
        return false;
    bool found = false;
    // Remembers that the message held in found_msg has gone out once. It comes into play only if a
    // destination was given.
    bool found_sent = false;
    int size = static_cast<int>(nm_queue.size());
    int pos = 0;
    for (const NmMsg& e : nm_queue) {
        if (e.getSequence() == nm_msg_seq &&
            (dest_id == nullptr || e.getDestination() == *dest_id)) {
            // By device, an answer belongs to a request that went out: a
            // look-alike still to be sent never takes it from one that did.
            const bool sent = !e.isFirstSend();
            // With a destination, an unsent match is taken as long as no sent one has been seen,
            // and a sent match replaces it. The order unsent, sent thus ends with the sent entry,
            // and sent, unsent keeps the first. Among several sent matches the last wins. Without
            // a destination the state is ignored and the last match wins.
            if (dest_id == nullptr || sent || !found_sent) {
                found_msg = e;
                found = true;
                found_sent = found_sent || sent;
                rep.found(pos, size, e, nullptr);
            }
        }
        ++pos;
    }
    int rc = hold.release();
    if (rc != 0)
        rep.unlockFailed(rc);
    return found;
}

int NmQueue::doDump(const std::string& func, NmQueueReport& rep)
{
    queuelock::Holder hold(nm_queue_mutex);
    // A failed lock gives the same 0 as a completed dump, without a report.
    if (hold.acquire() != 0)
        return 0;
    int size = static_cast<int>(nm_queue.size());
    int pos = 0;
    // Positions run from 0 to size - 1. The mutex is held throughout, so the dump shows the queue
    // at one moment, and other threads wait until the last entry is written.
    for (const NmMsg& e : nm_queue)
        rep.dumpEntry(pos++, size, e, func);
    int rc = hold.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return 0;
}
