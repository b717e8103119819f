/*
 * Keeps decoded switch traps in a deque behind one mutex and wakes a waiting worker when a new one
 * arrives. Each public operation on the entries builds a Report, which says where messages go, and
 * passes it to a private do-method; that one hands its work to underLock, which takes the mutex,
 * runs the work and releases. Adding and waiting share needs_wait and the condition variable, and
 * both touch them only under the mutex. Until signalQueue has been called, waiting does not block
 * at all.
 */
#include "traps/SwQueue.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Scribo.h"

#include <cstdarg>
#include <cstdio>

namespace {

const char* const SWQ_REVISION = "1.3";

enum class Op { CLEAR, ADD, RM, SIZE, WAIT, GET };

// The text goes into the client records after "SwQueue::", so it has to follow the names of the
// public methods.
const char* opName(Op op)
{
    switch (op) {
    case Op::CLEAR: return "clearQueue";
    case Op::ADD: return "addQueue";
    case Op::RM: return "rmQueue";
    case Op::SIZE: return "sizeQueue";
    case Op::WAIT: return "waitQueue";
    case Op::GET: return "getQueue";
    }
    return "";
}

} // namespace

// Where one operation reports: the daemon's trace file, the trace client,
// or nowhere (the trap callback's form).
struct SwQueue::Report {
    Op op;
    NmTrace* file = nullptr;
    Scribo* client = nullptr;
    const std::string* appl = nullptr;
    const char* func = "";

    // Writes to the trace file, or does nothing when the report has none. The caller passes its
    // own __LINE__, because one taken in here would be the same for every message. The attribute
    // counts the hidden this as argument 1, which makes fmt argument 3.
    void line(int src_line, const char* fmt, ...) __attribute__((format(printf, 3, 4)))
    {
        if (file == nullptr)
            return;
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        // The text is already formatted, so it goes through "%s": a percent sign in it would
        // otherwise be read as a new conversion. vsnprintf has cut it to at most 511 characters.
        file->trace(appl->c_str(), func, __FILE__, src_line, SWQ_REVISION, "%s", text);
    }

    // The counterpart of line for the trace client. The two macros below set either file or
    // client, so where a line and a record call follow each other, at most one of them writes.
    void record(unsigned level, int src_line, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)))
    {
        if (client == nullptr)
            return;
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        client->Trace(level, 1, "", loc_id_t{0, 0}, 0, appl->c_str(), NmTrace::shortFileName(__FILE__),
                      SWQ_REVISION, static_cast<unsigned>(src_line), "localhost", 0,
                      ufra::timeOfDay(), 0, 0, nullptr, "%s", text);
    }

    // rc is the error from taking the mutex; the 1 named in the texts is what underLock then
    // returns for these three operations.
    void lockFailed(int rc)
    {
        switch (op) {
        case Op::CLEAR:
            line(__LINE__, "Failed to lock sw_queue_mutex. rc=%d. return 1.", rc);
            break;
        case Op::ADD:
        case Op::RM:
            line(__LINE__, "Failed to lock sw_queue_mutex. rc=%d. Return 1.", rc);
            break;
        default:
            return; // size, get and wait fail quietly
        }
        record(64, __LINE__, "SwQueue::%s: failed to lock sw_queue_mutex. rc=%d. exit.",
               opName(op), rc);
    }

    void unlockFailed(int rc)
    {
        if (op == Op::CLEAR)
            line(__LINE__, "Failed to unlock sw_queue_mutex. rc=%d. return -1.", rc);
        else
            line(__LINE__, "Failed to unlock sw_queue_mutex. rc=%d. Return -1.", rc);
        // A failed release while waiting is reported to the trace file alone.
        if (op != Op::WAIT)
            record(64, __LINE__, "SwQueue::%s: failed to unlock sw_queue_mutex. rc=%d. exit.",
                   opName(op), rc);
    }
};

SwQueue& in_sw_queue = *new SwQueue();

// ---- SwMsg ------------------------------------------------------------------------------

SwMsg::SwMsg()
    : type(TYPE_UNDEFINED), event_type(0), event_subtype(0), dev_sensor_temp("NA_DST"),
      payload_bytes(0)
{
}

SwMsg::SwMsg(SwMsgType t, std::string ip, std::string oid, int etype, int esubtype,
             std::string temp, int nbytes, std::string bytes)
    : type(t), source_ip(std::move(ip)), trap_oid(std::move(oid)), event_type(etype),
      event_subtype(esubtype), dev_sensor_temp(std::move(temp)), payload_bytes(nbytes),
      payload(std::move(bytes))
{
}

// ---- SwQueue ----------------------------------------------------------------------------

SwQueue::SwQueue()
{
    // When this throws, the destructor does not run, so a condition variable that was never made
    // is not destroyed; the mutex, a member built earlier, still is. For in_sw_queue the throw
    // comes before main and ends the process.
    if (pthread_cond_init(&sw_thr_signal, nullptr) != 0)
        throw -1;
}

SwQueue::~SwQueue()
{
    // No thread may still be waiting on the condition variable here: POSIX leaves that undefined.
    pthread_cond_destroy(&sw_thr_signal);
}

// Nothing in the class sets the flag back. Entries added before the call still reach the worker,
// since doWait looks at the queue itself before it decides to block.
void SwQueue::signalQueue() { do_signal = true; }

template <typename Body>
int SwQueue::underLock(Report& rep, int lock_failed, Body body)
{
    queuelock::Holder h(sw_queue_mutex);
    int rc = h.acquire();
    if (rc != 0) {
        rep.lockFailed(rc);
        return lock_failed;
    }
    const int result = body();
    // Released by hand because the return code decides the result. With -1 the work of body stays
    // done: an addQueue that returns -1 has already appended its entry.
    rc = h.release();
    if (rc != 0) {
        rep.unlockFailed(rc);
        return -1;
    }
    return result;
}

int SwQueue::doClear(Report& rep)
{
    return underLock(rep, 1, [&] {
        sw_queue.clear();
        return 0;
    });
}

int SwQueue::doAdd(const SwMsg& msg, Report& rep)
{
    return underLock(rep, 1, [&] {
        sw_queue.push_back(msg);
        // A waiter can exist only once do_signal is true. The flag is cleared under the mutex, so
        // the worker either sees the new entry before it waits or finds needs_wait false when it
        // wakes.
        if (do_signal) {
            rep.line(__LINE__, "signal nm thread.");
            needs_wait = false;
            pthread_cond_signal(&sw_thr_signal);
        }
        return 0;
    });
}

// The other fields of msg play no part in the match. With entries A, B, A and msg equal to A,
// position 0 goes and B, A remain.
int SwQueue::doRm(const SwMsg& msg, Report& rep)
{
    return underLock(rep, 1, [&] {
        int pos = 0;
        for (auto it = sw_queue.begin(); it != sw_queue.end(); ++it, ++pos) {
            if (it->getMsgType() != msg.getMsgType() || it->getSourceIp() != msg.getSourceIp()) {
                rep.line(__LINE__, "pos=%d not found sw_msg to remove.", pos);
                continue;
            }
            rep.line(__LINE__, "Found sw_msg to remove. Size before=%d.",
                     static_cast<int>(sw_queue.size()));
            sw_queue.erase(it);
            rep.line(__LINE__, "Size after=%d.", static_cast<int>(sw_queue.size()));
            rep.record(1, __LINE__, "SwQueue::rmQueue: removed sw_msg at pos=%d.", pos);
            // erase has made the iterator invalid, so the loop must end before the next ++it.
            break;
        }
        return 0;
    });
}

int SwQueue::doSize(Report& rep)
{
    return underLock(rep, 0, [&] { return static_cast<int>(sw_queue.size()); });
}

int SwQueue::doWait(Report& rep)
{
    if (!do_signal)
        return 0;
    return underLock(rep, 0, [&] {
        // With 3 entries present needs_wait is false and 3 comes back without a wait. On an empty
        // queue it stays true until doAdd clears it, so a wake-up without an add goes back to
        // waiting. pthread_cond_wait gives up the mutex while it sleeps, which lets addQueue in.
        needs_wait = sw_queue.empty();
        if (needs_wait) {
            rep.line(__LINE__, "Wait for nm signal");
            // A cancelled wait retakes the mutex; the holder gives it back as
            // the worker's stack unwinds.
            while (needs_wait)
                pthread_cond_wait(&sw_thr_signal, sw_queue_mutex.native());
            rep.line(__LINE__, "Woke up to nm signal. size=%d.", static_cast<int>(sw_queue.size()));
        }
        return static_cast<int>(sw_queue.size());
    });
}

int SwQueue::doGet(SwMsg& msg, int index, Report& rep)
{
    return underLock(rep, 1, [&] {
        // With 3 entries the valid indexes are 0 to 2; an empty queue refuses every index. The
        // negative test comes first, so the cast to size_t below never sees one.
        if (index < 0 || index >= static_cast<int>(sw_queue.size()))
            return 1;
        msg.copy(sw_queue[static_cast<size_t>(index)]);
        return 0;
    });
}

// Uses the names tr and appl_name of the surrounding method, and __PRETTY_FUNCTION__ expands
// there, so the trace names the public overload. The values must keep the order of Report's
// fields.
#define SWQ_FILE_REPORT(OP)                                                                        \
    Report rep{OP, &tr, nullptr, &appl_name, __PRETTY_FUNCTION__}
#define SWQ_CLIENT_REPORT(OP)                                                                      \
    Report rep{OP, nullptr, &tr, &appl_name, __PRETTY_FUNCTION__}

int SwQueue::clearQueue(NmTrace& tr, const std::string& appl_name)
{
    SWQ_FILE_REPORT(Op::CLEAR);
    return doClear(rep);
}
int SwQueue::clearQueue(Scribo& tr, const std::string& appl_name)
{
    SWQ_CLIENT_REPORT(Op::CLEAR);
    return doClear(rep);
}

int SwQueue::addQueue(const SwMsg& msg)
{
    // Fills the appl pointer only: with file and client both null, line and record return before
    // they read it.
    static const std::string none;
    Report rep{Op::ADD, nullptr, nullptr, &none, __PRETTY_FUNCTION__};
    return doAdd(msg, rep);
}
int SwQueue::addQueue(const SwMsg& msg, NmTrace& tr, const std::string& appl_name)
{
    SWQ_FILE_REPORT(Op::ADD);
    return doAdd(msg, rep);
}
int SwQueue::addQueue(const SwMsg& msg, Scribo& tr, const std::string& appl_name)
{
    SWQ_CLIENT_REPORT(Op::ADD);
    return doAdd(msg, rep);
}

int SwQueue::rmQueue(const SwMsg& msg, NmTrace& tr, const std::string& appl_name)
{
    SWQ_FILE_REPORT(Op::RM);
    return doRm(msg, rep);
}
int SwQueue::rmQueue(const SwMsg& msg, Scribo& tr, const std::string& appl_name)
{
    SWQ_CLIENT_REPORT(Op::RM);
    return doRm(msg, rep);
}

int SwQueue::sizeQueue(NmTrace& tr, const std::string& appl_name)
{
    SWQ_FILE_REPORT(Op::SIZE);
    return doSize(rep);
}
int SwQueue::sizeQueue(Scribo& tr, const std::string& appl_name)
{
    SWQ_CLIENT_REPORT(Op::SIZE);
    return doSize(rep);
}

int SwQueue::waitQueue(NmTrace& tr, const std::string& appl_name)
{
    SWQ_FILE_REPORT(Op::WAIT);
    return doWait(rep);
}
int SwQueue::waitQueue(Scribo& tr, const std::string& appl_name)
{
    // Sends no record at all, neither for the waiting nor for a failure.
    (void)tr;
    Report rep{Op::WAIT, nullptr, nullptr, &appl_name, __PRETTY_FUNCTION__};
    return doWait(rep);
}

int SwQueue::getQueue(SwMsg& msg, int index, NmTrace& tr, const std::string& appl_name)
{
    SWQ_FILE_REPORT(Op::GET);
    return doGet(msg, index, rep);
}
int SwQueue::getQueue(SwMsg& msg, int index, Scribo& tr, const std::string& appl_name)
{
    SWQ_CLIENT_REPORT(Op::GET);
    return doGet(msg, index, rep);
}
