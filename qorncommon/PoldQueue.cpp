/*
 * Keeps a list of messages shared between threads: entries are appended, replaced, removed,
 * searched and copied out under pold_queue_mutex, and a thread can sleep until the list is no
 * longer empty. The public forms wrap an NmTrace or a Scribo in a Report and pass it to one common
 * body, which locks, works on pold_queue and unlocks. Entries are handed out as copies, so no
 * caller holds a reference into the list once the lock is gone. signalQueue must be called before
 * waitQueue can block and before addQueue signals the condition. Independently of that switch, a
 * successful addQueue also pokes wake_fd.
 */
#include "PoldQueue.h"
#include "WakeFd.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Scribo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

// Stands in for __FILE__ in the reports of both kinds, so they carry this fixed name and not a
// build path.
const char* const QUEUE_FILE = "PoldQueue";
// Report::say sends this revision with NmTrace lines and CLIENT_REV with Scribo records.
const char* const FILE_REV = "1.6";
const char* const CLIENT_REV = "1.7";
// The levels matter to the Scribo branch of Report::say alone; the NmTrace branch drops them.
const unsigned int LEVEL_INFO = 1;
const unsigned int LEVEL_FAIL = 64;

// Compares the raw correlator bytes of the two headers. That covers the whole field, not just the
// sequence and device id that the log lines show, so two messages logged with equal numbers may
// still fail to match.
bool sameCorrelator(const PoldMsg& a, const PoldMsg& b)
{
    // References avoid copying the headers, as this runs for one entry after another while the
    // mutex is held.
    const std::string& ha = a.getHeader();
    const std::string& hb = b.getHeader();
    const bool short_a = ha.size() < VOSK_HEADER_SIZE;
    const bool short_b = hb.size() < VOSK_HEADER_SIZE;
    // A short header has an empty correlator: it matches only another one.
    if (short_a || short_b)
        return short_a && short_b;
    // Both headers are known to be full length here, which keeps the offset inside each string;
    // std::string::compare throws when a start position lies past the end.
    return ha.compare(VOSK_CORRELATOR_OFFSET, VOSK_CORRELATOR_SIZE, hb, VOSK_CORRELATOR_OFFSET,
                      VOSK_CORRELATOR_SIZE) == 0;
}

// The key of findQueueByCorrelator. The major code is left out, so a message matches an entry of
// another major code if port and correlator agree.
bool sameVportAndCorrelator(const PoldMsg& a, const PoldMsg& b)
{
    return a.getVport() == b.getVport() && sameCorrelator(a, b);
}

// The key of rmQueue, modifyQueue and findQueueByHeader. The minor code is not part of it: an
// entry with major 2 and minor 1 matches a message with major 2 and minor 5, provided port and
// correlator agree.
bool sameHeaderKey(const PoldMsg& a, const PoldMsg& b)
{
    return a.getMajor() == b.getMajor() && sameVportAndCorrelator(a, b);
}

// Returns unsigned int because the %x conversions in the log lines expect exactly that type.
unsigned int mjr(const PoldMsg& m) { return m.getMajor(); }
unsigned int mnr(const PoldMsg& m) { return m.getMinor(); }

} // namespace

// Where an operation reports: lines of an NmTrace, or records through the
// trace client. The lines on standard output and error are written by the
// operations themselves and are the same in both forms.
class PoldQueue::Report {
public:
    // The two constructors set exactly one of file and client, and the other methods branch on
    // file alone. A Report that had neither would dereference a null client in say.
    Report(NmTrace& t, const std::string& a, const char* f)
        : file(&t), client(nullptr), appl(a), func(f)
    {
    }
    Report(Scribo& s, const std::string& a, const char* f)
        : file(nullptr), client(&s), appl(a), func(f)
    {
    }

    // Lets rmQueue choose its number format, which differs between the two kinds of report.
    bool toFile() const { return file != nullptr; }
    const char* application() const { return appl.c_str(); }

    // msg, when given, has its packet attached to a record.
    void say(unsigned int level, int line, const PoldMsg* msg, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)))
    {
        // Longer text is cut to 511 characters plus the terminator. A long queue name therefore
        // costs the end of the message, not memory past the buffer.
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (file != nullptr) {
            // The finished text goes through "%s" so that a percent sign in a queue name is not
            // taken for a conversion. The level and the attached message have no place in this
            // form.
            file->trace(appl.c_str(), func, QUEUE_FILE, line, FILE_REV, "%s", text);
            return;
        }
        // The packet is built just for the client branch and lives until Trace has returned.
        // Without a message it stays empty, and the call then gets length 0 and a null pointer.
        std::string packet;
        if (msg != nullptr)
            packet = msg->getPacket();
        client->Trace(level, 1, "", loc_id_t{0, 0}, 0, appl.c_str(), QUEUE_FILE, CLIENT_REV,
                      static_cast<unsigned int>(line), "localhost", 0, ufra::timeOfDay(), 0,
                      static_cast<unsigned int>(packet.size()),
                      packet.empty() ? nullptr : packet.data(), "%s", text);
    }

    // A dump bypasses the trace client: with a Scribo report, the form of dumpPacket that takes no
    // tracer is used.
    void dump(const PoldMsg& m, const std::string& label)
    {
        if (file != nullptr)
            m.dumpPacket(label, *file);
        else
            m.dumpPacket(label);
    }

private:
    // Neither tracer is owned. A Report is a local of a public form, so the caller's tracer
    // outlives it.
    NmTrace* file;
    Scribo* client;
    std::string appl;
    // Holds a __PRETTY_FUNCTION__ string, which has static storage, so keeping the bare pointer is
    // enough.
    const char* func;
};

// ---- Construction and set-up ------------------------------------------------

PoldQueue::PoldQueue() : do_signal(false)
{
    // pthread_cond_timedwait reads its deadline on the clock the condition was set up with. This
    // call and monotonicDeadline in waitQueueWith must therefore stay on the same clock, or
    // time-outs would come far too early or too late.
    queuelock::initMonotonicCond(pold_thr_signal);
}

// POSIX leaves destroying a condition undefined while threads wait on it, so waiters must have
// returned before the queue goes away.
PoldQueue::~PoldQueue() { pthread_cond_destroy(&pold_thr_signal); }

// Takes no lock, and the operations keep a pointer into this string while they run. Name the queue
// before other threads start to use it.
void PoldQueue::nameQueue(const std::string& name) { queue_name = name; }

// Just opens the switch; it wakes nobody by itself. Entries added earlier are not lost to a later
// waitQueue, which looks at the list before it sleeps.
void PoldQueue::signalQueue() { do_signal.store(true); }

// ---- Public forms --------------------------------------------------------------

int PoldQueue::clearQueue(NmTrace& tr, const std::string& appl_name)
{
    // __PRETTY_FUNCTION__ is taken here, not in the common body, so the trace names the public
    // form that was called. The other public forms do the same.
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return clearQueueWith(rep);
}

int PoldQueue::clearQueue(Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return clearQueueWith(rep);
}

int PoldQueue::addQueue(const PoldMsg& msg, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    const int rc = addQueueWith(msg, rep);
    // The poke comes after addQueueWith has returned and given up the mutex, so a thread woken by
    // it does not run straight into the lock. Any result but 0 skips it.
    if (rc == 0)
        qorn::pokeWakeFd(wake_fd.load());
    return rc;
}

int PoldQueue::addQueue(const PoldMsg& msg, Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    const int rc = addQueueWith(msg, rep);
    if (rc == 0)
        qorn::pokeWakeFd(wake_fd.load());
    return rc;
}

int PoldQueue::rmQueue(const PoldMsg& msg, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return rmQueueWith(msg, rep);
}

int PoldQueue::rmQueue(const PoldMsg& msg, Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return rmQueueWith(msg, rep);
}

int PoldQueue::sizeQueue(NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return sizeQueueWith(rep);
}

int PoldQueue::sizeQueue(Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return sizeQueueWith(rep);
}

int PoldQueue::waitQueue(NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return waitQueueWith(rep);
}

int PoldQueue::waitQueue(Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return waitQueueWith(rep);
}

int PoldQueue::waitQueue(int timeout_ms, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    // A negative time must not get through, because waitQueueWith takes it as no limit at all. -5
    // becomes 0, which looks at the list and gives up at once if it is empty.
    return waitQueueWith(rep, timeout_ms < 0 ? 0 : timeout_ms);
}

int PoldQueue::getQueue(PoldMsg& msg, int index, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return getQueueWith(msg, index, rep);
}

int PoldQueue::getQueue(PoldMsg& msg, int index, Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return getQueueWith(msg, index, rep);
}

int PoldQueue::modifyQueue(const PoldMsg& msg, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return modifyQueueWith(msg, rep);
}

int PoldQueue::modifyQueue(const PoldMsg& msg, Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return modifyQueueWith(msg, rep);
}

bool PoldQueue::findQueueByCorrelator(PoldMsg& found, const PoldMsg& key, NmTrace& tr,
                                      const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    // The correlator and header searches dereference the key, so they must be given one.
    return findWith(BY_CORRELATOR, found, &key, rep);
}

bool PoldQueue::findQueueByCorrelator(PoldMsg& found, const PoldMsg& key, Scribo& tr,
                                      const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return findWith(BY_CORRELATOR, found, &key, rep);
}

bool PoldQueue::findQueueByHeader(PoldMsg& found, const PoldMsg& key, NmTrace& tr,
                                  const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return findWith(BY_HEADER, found, &key, rep);
}

bool PoldQueue::findQueueByHeader(PoldMsg& found, const PoldMsg& key, Scribo& tr,
                                  const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return findWith(BY_HEADER, found, &key, rep);
}

bool PoldQueue::findQueueToSend(PoldMsg& found, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    // A search for something to send has no key; findWith does not touch the pointer in this mode.
    return findWith(TO_SEND, found, nullptr, rep);
}

bool PoldQueue::findQueueToSend(PoldMsg& found, Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return findWith(TO_SEND, found, nullptr, rep);
}

int PoldQueue::dumpQueue(const std::string& func, NmTrace& tr, const std::string& appl_name)
{
    Report rep(tr, appl_name, __PRETTY_FUNCTION__);
    return dumpQueueWith(func, rep);
}

int PoldQueue::dumpQueue(const std::string& func, Scribo& tr, const std::string& appl_nm)
{
    Report rep(tr, appl_nm, __PRETTY_FUNCTION__);
    return dumpQueueWith(func, rep);
}

// ---- Operations ----------------------------------------------------------------

int PoldQueue::clearQueueWith(Report& rep)
{
    // Result 1 means the lock was not obtained and the list is untouched. Result -1 means the work
    // was done and the unlocking failed. addQueue, rmQueue and modifyQueue use the same codes, so
    // -1 is no reason to repeat the call.
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0) {
        std::fprintf(stderr, "PoldQueue::clearQueue:%s: failed to lock pold_queue_mutex. rc=%d. Exit 1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::clearQueue:%s: failed to lock pold_queue_mutex. rc=%d. exit.", q, rc);
        return 1;
    }
    std::printf("PoldQueue::clearQueue:%s:%s: lock pold_queue\n", q, rep.application());
    pold_queue.clear();
    // Released by hand because the result code decides what is returned. The reports that follow a
    // failure are written after this attempt.
    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::clearQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::clearQueue:%s: failed to unlock pold_queue_mutex. rc=%d. exit.", q, rc);
        return -1;
    }
    std::printf("PoldQueue::clearQueue:%s:%s: unlock pold_queue\n", q, rep.application());
    return 0;
}

// Appends without looking for an equal key, so duplicates can stand in the list; modifyQueue is
// the form that replaces.
int PoldQueue::addQueueWith(const PoldMsg& msg, Report& rep)
{
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0) {
        std::fprintf(stderr, "PoldQueue::addQueue:%s: failed to lock pold_queue_mutex. rc=%d. Exit 1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::addQueue:%s: failed to lock pold_queue_mutex. rc=%d. exit.", q, rc);
        return 1;
    }
    // A new entry is built by copy construction, while modifyQueue overwrites one by assignment.
    // The two are not interchangeable without checking what each carries over.
    pold_queue.push_back(PoldMsg(msg));
    // Signalled while the mutex is still held, after the append, so a woken thread finds the
    // entry. One waiter is woken for one entry. If nobody waits the signal has no effect, which
    // does no harm since waitQueue tests the list first.
    if (do_signal.load()) {
        std::printf("PoldQueue::addQueue:%s: signal pold thread.\n", q);
        pthread_cond_signal(&pold_thr_signal);
    }
    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::addQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::addQueue:%s: failed to unlock pold_queue_mutex. rc=%d. exit.", q, rc);
        return -1;
    }
    return 0;
}

// Removes the first entry with the same header key and leaves later duplicates in place. The
// result is 0 whether or not anything matched, so it does not tell the caller that an entry
// existed.
int PoldQueue::rmQueueWith(const PoldMsg& msg, Report& rep)
{
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0) {
        std::fprintf(stderr, "PoldQueue::rmQueue:%s: failed to lock pold_queue_mutex. rc=%d. Return 1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::rmQueue:%s: failed to lock pold_queue_mutex. rc=%d. Return 1.", q, rc);
        return 1;
    }

    // Taken once for the loop and the log lines. It stays right during the search because the
    // mutex is held and the loop ends as soon as an entry is erased.
    const unsigned int size = static_cast<unsigned int>(pold_queue.size());
    for (unsigned int pos = 0; pos < size; ++pos) {
        const PoldMsg& e = pold_queue[pos];
        if (!sameHeaderKey(e, msg))
            continue;
        // Dumps the caller's message, not the stored entry. They agree in the key, but the minor
        // code and the payload can differ.
        rep.dump(msg, "PoldQueue::rmQueue:" + queue_name);
        // The file form pads its numbers: a major code of 5 appears as 0x05 and in the client form
        // as 0x5. A port of 5 appears as 0x00000005 and 0x5. Zero gets no prefix from the # flag,
        // so a zero code is written 0000.
        if (rep.toFile()) {
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::rmQueue:%s: Q-pos=%u/%u. mjr=%#04x mnr=%#04x corr:seq=%d, devid=%d "
                    "vport=%#010x",
                    q, pos, size, mjr(e), mnr(e), e.getCorrelatorSeq(), e.getCorrelatorDevId(),
                    e.getVport());
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::rmQueue:%s: itr-pos=%u/%u. mjr=%#04x mnr=%#04x corr:seq=%d, "
                    "devid=%d vport=%#010x",
                    q, pos, size, mjr(e), mnr(e), e.getCorrelatorSeq(), e.getCorrelatorDevId(),
                    e.getVport());
        } else {
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::rmQueue:%s: Q-pos=%u/%u. mjr=0x%x mnr=0x%x corr:seq=%d,devid=%d "
                    "vport=0x%x",
                    q, pos, size, mjr(e), mnr(e), e.getCorrelatorSeq(), e.getCorrelatorDevId(),
                    e.getVport());
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::rmQueue:%s: itr-pos=%u/%u. mjr=0x%x mnr=0x%x corr:seq=%d,devid=%d "
                    "vport=0x%x",
                    q, pos, size, mjr(e), mnr(e), e.getCorrelatorSeq(), e.getCorrelatorDevId(),
                    e.getVport());
        }
        // From here on e no longer refers to the removed entry, so the records that read it have
        // to come first. The line after this one uses the position alone.
        pold_queue.erase(pold_queue.begin() + pos);
        rep.say(LEVEL_INFO, __LINE__, nullptr, "PoldQueue::rmQueue:%s: rm from pold-queue pos=%u.",
                q, pos);
        break;
    }

    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::rmQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Return -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::rmQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Return -1.", q,
                rc);
        return -1;
    }
    return 0;
}

// Zero means an empty list or a lock that could not be taken, and -1 a failed unlock. The number
// is a snapshot: another thread may add or remove entries before the caller uses it, so a loop
// over getQueue must still expect result 2.
int PoldQueue::sizeQueueWith(Report& rep)
{
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0)
        return 0;
    const int size = static_cast<int>(pold_queue.size());
    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::sizeQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::sizeQueue:%s: failed to unlock pold_queue_mutex. rc=%d. exit.", q, rc);
        return -1;
    }
    return size;
}

// A return of 0 does not promise an entry. It also covers signalling not switched on, a deadline
// that could not be made, a failed lock and a time-out, so the caller has to search the list
// afterwards. A negative timeout_ms waits without limit.
int PoldQueue::waitQueueWith(Report& rep, int timeout_ms)
{
    // Before signalQueue, addQueue does not signal the condition, so a thread that slept here
    // could stay asleep. The method returns at once instead.
    if (!do_signal.load())
        return 0;
    const char* q = queue_name.c_str();
    timespec deadline{};
    // Milliseconds become microseconds: 1500 gives 1500000. The LL suffix makes the product 64
    // bits wide, as 3000000 ms would already overflow an int. The deadline is fixed once, before
    // the lock, so time spent waiting for the mutex counts and repeated wake-ups do not lengthen
    // the wait.
    if (timeout_ms >= 0 && !queuelock::monotonicDeadline(timeout_ms * 1000LL, deadline))
        return 0;
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0)
        return 0;
    // Emptiness is tested under the mutex that addQueue appends under, so an
    // addition cannot fall between the test and the wait.
    while (pold_queue.empty()) {
        std::printf("PoldQueue::waitQueue:%s: wait for pold signal.\n", q);
        // The thread may now sleep for a long time, and without the flush the line could sit in
        // the buffer until it wakes.
        std::fflush(stdout);
        if (timeout_ms < 0) {
            // The wait frees the mutex while asleep and holds it again on return, so the loop test
            // stays under the lock. Going round again is needed because a wake-up may be spurious,
            // or another thread may have taken the entry first.
            pthread_cond_wait(&pold_thr_signal, pold_queue_mutex.native());
            continue;
        }
        // Also returns with the mutex held after a time-out, which is why the release below is
        // right on both ways out of the loop.
        const int w = pthread_cond_timedwait(&pold_thr_signal, pold_queue_mutex.native(), &deadline);
        if (w != 0 && w != EINTR)
            break; // the time-out, or a wait that cannot be made
    }
    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::waitQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::waitQueue:%s: failed to unlock pold_queue_mutex. rc=%d. exit.", q, rc);
        return -1;
    }
    return 0;
}

// Returns 0 with a copy in msg, 1 if the lock failed, 2 if the index is past the end and -1 if
// unlocking failed. With 1 or 2 msg is left as it was. An index is valid for the moment only:
// removing entry 0 turns entry 1 into entry 0.
int PoldQueue::getQueueWith(PoldMsg& msg, int index, Report& rep)
{
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0)
        return 1;
    int result = 0;
    // Taken as unsigned, a negative index is past the end too.
    if (static_cast<unsigned int>(index) < pold_queue.size())
        msg = pold_queue[static_cast<size_t>(index)];
    else
        result = 2;
    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::getQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::getQueue:%s: failed to unlock pold_queue_mutex. rc=%d. exit.", q, rc);
        return -1;
    }
    return result;
}

// Replaces the first entry with the same header key, or appends the message when there is none.
// Both cases return 0. A replaced entry keeps its position, and so its turn in findQueueToSend.
int PoldQueue::modifyQueueWith(const PoldMsg& msg, Report& rep)
{
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0)
        return 1;

    bool replaced = false;
    const unsigned int size = static_cast<unsigned int>(pold_queue.size());
    for (unsigned int pos = 0; pos < size; ++pos) {
        // Not const, unlike in the other loops, because the entry is overwritten in place.
        PoldMsg& e = pold_queue[pos];
        if (!sameHeaderKey(e, msg))
            continue;
        std::printf("PoldQueue::modifyQueue:%s:%s: found pold_msg to replace.\n", q,
                    rep.application());
        // The old entry and the new message are both recorded before the assignment; afterwards
        // the old values would be gone and the two records would agree.
        rep.say(LEVEL_INFO, __LINE__, &e,
                "PoldQueue::modifyQueue:%s: Q-pos=%u/%u. mjr=0x%x mnr=0x%x corr:seq=%d,devid=%d "
                "vport=0x%x",
                q, pos, size, mjr(e), mnr(e), e.getCorrelatorSeq(), e.getCorrelatorDevId(),
                e.getVport());
        rep.say(LEVEL_INFO, __LINE__, &msg,
                "PoldQueue::modifyQueue:%s: pold_msg. mjr=0x%x mnr=0x%x corr:seq=%d,devid=%d "
                "vport=0x%x",
                q, mjr(msg), mnr(msg), msg.getCorrelatorSeq(), msg.getCorrelatorDevId(),
                msg.getVport());
        // Assignment keeps the caller's write progress in the stored entry.
        e = msg;
        replaced = true;
        break;
    }
    // Reached with the mutex still held, so no other thread can insert the same key between the
    // failed search and this append.
    if (!replaced) {
        pold_queue.push_back(PoldMsg(msg));
        std::printf("PoldQueue::modifyQueue:%s:%s: pold_msg to replace not found - add it to "
                    "queue. New size=%d\n",
                    q, rep.application(), static_cast<int>(pold_queue.size()));
    }

    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::modifyQueue:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rc);
        rep.say(LEVEL_FAIL, __LINE__, nullptr,
                "PoldQueue::modifyQueue:%s: failed to unlock pold_queue_mutex. rc=%d. exit.", q,
                rc);
        return -1;
    }
    return 0;
}

// One search body for three criteria. The first match in list order is copied into found and stays
// in the list; taking it out is a separate rmQueue call. On false, found is unchanged, and a lock
// that could not be taken gives false as well.
bool PoldQueue::findWith(Key how, PoldMsg& found, const PoldMsg* key, Report& rep)
{
    const char* q = queue_name.c_str();
    const char* a = rep.application();
    // The opening line reads only the key, so it comes before the lock.
    if (how == BY_CORRELATOR)
        std::printf("PoldQueue::findQueueByCorrelator:%s:%s: find vport=0x%x, corr-seq=%d, "
                    "corr-dev-id=%d\n",
                    q, a, key->getVport(), key->getCorrelatorSeq(), key->getCorrelatorDevId());
    else if (how == BY_HEADER)
        std::printf("PoldQueue::findQueueByHeader:%s:%s: find major=0x%x, vport=0x%x, "
                    "corr-seq=%d, corr-dev-id=%d\n",
                    q, a, mjr(*key), key->getVport(), key->getCorrelatorSeq(),
                    key->getCorrelatorDevId());

    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0)
        return false;

    bool hit = false;
    const unsigned int size = static_cast<unsigned int>(pold_queue.size());
    // The loop has to test hit, because a break inside the switch leaves the switch and not the
    // loop. Without the test, later matches would overwrite found and the last one would win.
    for (unsigned int pos = 0; pos < size && !hit; ++pos) {
        const PoldMsg& e = pold_queue[pos];
        switch (how) {
        case BY_CORRELATOR:
            // This break means no match, and the loop moves on to the next position.
            if (!sameVportAndCorrelator(e, *key))
                break;
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::findQueueByCorrelator:%s: Q-pos=%u/%u. mjr=0x%x mnr=0x%x "
                    "vport=0x%x corr:seq=%d, devid=%d",
                    q, pos, size, mjr(e), mnr(e), e.getVport(), e.getCorrelatorSeq(),
                    e.getCorrelatorDevId());
            // The key is logged beside the entry because this criterion ignores the major and
            // minor codes, which may differ between the two records.
            rep.say(LEVEL_INFO, __LINE__, key,
                    "PoldQueue::findQueueByCorrelator:%s: pold_msg. mjr=0x%x mnr=0x%x vport=0x%x "
                    "corr:seq=%d, devid=%d",
                    q, mjr(*key), mnr(*key), key->getVport(), key->getCorrelatorSeq(),
                    key->getCorrelatorDevId());
            // Copied while the mutex is held, since e may not be used once another thread can
            // change the list.
            found = e;
            std::printf("PoldQueue::findQueueByCorrelator:%s:%s: found pold_msg.\n", q, a);
            hit = true;
            break;
        case BY_HEADER:
            if (!sameHeaderKey(e, *key))
                break;
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::findQueueByHeader:%s: Q-pos=%u/%u. mjr=0x%x mnr=0x%x vport=0x%x "
                    "corr:seq=%d, devid=%d",
                    q, pos, size, mjr(e), mnr(e), e.getVport(), e.getCorrelatorSeq(),
                    e.getCorrelatorDevId());
            rep.say(LEVEL_INFO, __LINE__, key,
                    "PoldQueue::findQueueByHeader:%s: pold_msg. mjr=0x%x mnr=0x%x vport=0x%x "
                    "corr:seq=%d, devid=%d",
                    q, mjr(*key), mnr(*key), key->getVport(), key->getCorrelatorSeq(),
                    key->getCorrelatorDevId());
            found = e;
            std::printf("PoldQueue::findQueueByHeader:%s: found pold_msg.\n", q);
            hit = true;
            break;
        case TO_SEND:
            // The message itself decides whether it still has to be sent. As the search starts at
            // the front, the oldest such entry is found first, and a repeated call returns the
            // same one until it is changed or removed.
            if (!e.isMsgToSend())
                break;
            rep.say(LEVEL_INFO, __LINE__, &e,
                    "PoldQueue::findQueueToSend:%s: send Q-pos=%u/%u. mjr=0x%x mnr=0x%x "
                    "vport=0x%x corr:seq=%d, devid=%d",
                    q, pos, size, mjr(e), mnr(e), e.getVport(), e.getCorrelatorSeq(),
                    e.getCorrelatorDevId());
            found = e;
            std::printf("PoldQueue::findQueueToSend:%s:%s: found pold_msg to send.\n", q, a);
            hit = true;
            break;
        }
    }

    // By now found has been filled, so a failure here is reported but does not alter the result.
    rc = lock.release();
    if (rc != 0) {
        // The result is still whether an entry was found.
        switch (how) {
        case BY_CORRELATOR:
            std::fprintf(stderr,
                         "PoldQueue::findQueueByCorrelator:%s: failed to unlock pold_queue_mutex. "
                         "rc=%d.\n",
                         q, rc);
            rep.say(LEVEL_FAIL, __LINE__, nullptr,
                    "PoldQueue::findQueueByCorrelator:%s: failed to unlock pold_queue_mutex. "
                    "rc=%d. exit.",
                    q, rc);
            break;
        case BY_HEADER:
            std::fprintf(stderr,
                         "PoldQueue::findQueueByHeader:%s: failed to unlock pold_queue_mutex. "
                         "rc=%d.\n",
                         q, rc);
            rep.say(LEVEL_FAIL, __LINE__, nullptr,
                    "PoldQueue::findQueueByHeader:%s: failed to unlock pold_queue_mutex. rc=%d. "
                    "exit.",
                    q, rc);
            break;
        case TO_SEND:
            std::fprintf(stderr,
                         "PoldQueue::findQueueToSend:%s: failed to unlock pold_queue_mutex. "
                         "rc=%d.\n",
                         q, rc);
            rep.say(LEVEL_FAIL, __LINE__, nullptr,
                    "PoldQueue::findQueueToSend:%s: failed to unlock pold_queue_mutex. rc=%d. "
                    "exit.",
                    q, rc);
            break;
        }
    }
    return hit;
}

// Writes one record for each entry, with func as the caller's own label in it. The mutex is held
// throughout, so the records show one consistent state, at the price of holding up other users of
// the queue. A failed lock gives 0, like an empty list.
int PoldQueue::dumpQueueWith(const std::string& func, Report& rep)
{
    const char* q = queue_name.c_str();
    queuelock::Holder lock(pold_queue_mutex);
    int rc = lock.acquire();
    if (rc != 0)
        return 0;
    std::printf("PoldQueue::dumpQueue:%s:%s: lock pold_queue\n", q, rep.application());
    const unsigned int size = static_cast<unsigned int>(pold_queue.size());
    for (unsigned int pos = 0; pos < size; ++pos) {
        const PoldMsg& e = pold_queue[pos];
        // Positions count from 0 against the total, so three entries are shown as 0/3, 1/3 and
        // 2/3. With a trace client the entry's packet goes along with its record.
        rep.say(LEVEL_INFO, __LINE__, &e,
                "PoldQueue::dumpQueue:%s: %s-i=%u/%u) mjr=0x%x mnr=0x%x corr:seq=%d,devid=%d "
                "vport=0x%x",
                q, func.c_str(), pos, size, mjr(e), mnr(e), e.getCorrelatorSeq(),
                e.getCorrelatorDevId(), e.getVport());
    }
    rc = lock.release();
    if (rc != 0) {
        std::fprintf(stderr,
                     "PoldQueue::dumpQueue:%s:%s: failed to unlock pold_queue_mutex. rc=%d. Exit -1.\n",
                     q, rep.application(), rc);
        return -1;
    }
    return 0;
}
