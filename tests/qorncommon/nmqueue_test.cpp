/*
 * Runs NmQueue operations on small queues of hand-built messages and compares return values, entry
 * order, trace-file lines, standard output and client trace records with expected texts. Messages
 * start from one header constant with fields changed as a case needs, and the queue is read back
 * as short payload/command strings, so a mismatch shows which entry is wrong. The wait tests
 * combine a standing fake clock, which decides how much of a time-out is left, with real time
 * measured on worker threads. The lock tests arm a failure just before the operation under test,
 * so the calls that fill the queue must come first.
 */
#include "NmQueue.h"

#include "FakeClock.h"
#include "Netns.h"
#include "NmTrace.h"
#include "QueueLock.h"
#include "Scribo.h"
#include "ScratchRoot.h"
#include "TraceRecordSink.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qorntest::readFile;

// The first five fields are the ones rmQueue compares. modifyQueue leaves cmd out of its
// comparison as well, and state counts only in findQueueBySeqAndState, which is why a case can
// change one field and expect different outcomes from different operations.
struct Hdr {
    eNmMsgCommand cmd;
    eNmMsgSubCommand scmd;
    int seq;
    int src;
    int dest;
    eNmMsgDestinationState state;
};

// A request in hand, as a daemon keeps it while waiting for the reply.
const Hdr H{APPL_QUERY, IO_IDENTIFY, 7005, 7, 10001, SENT};

// Builds a message with exactly the header h. The setters have to follow msgRefreshGui, because
// they overwrite whatever that builder put into the command, sequence, source, destination and
// state. The tag becomes the payload and serves as the entry's name in the expectations; an empty
// tag gives a payload of length 0.
NmMsg mk(const Hdr& h, const std::string& tag, const std::string& appl = "")
{
    NmMsg m(appl, nullptr);
    m.msgRefreshGui(h.src, h.scmd); // the only builder that takes any sub-command
    m.setCommand(h.cmd);
    m.setSequence(h.seq);
    m.setSourceId(h.src);
    m.setDestination(h.dest);
    m.setDestinationState(h.state);
    m.addPayload(tag);
    return m;
}

// These helpers take the header by value and return the changed copy, so the shared H stays as it
// is and calls can be nested: withCmd(withState(withSeq(H, 1), REPLY), NM_REPLY) differs from H in
// three fields.
Hdr withCmd(Hdr h, eNmMsgCommand v) { h.cmd = v; return h; }
Hdr withScmd(Hdr h, eNmMsgSubCommand v) { h.scmd = v; return h; }
Hdr withSeq(Hdr h, int v) { h.seq = v; return h; }
Hdr withSrc(Hdr h, int v) { h.src = v; return h; }
Hdr withDest(Hdr h, int v) { h.dest = v; return h; }
Hdr withState(Hdr h, eNmMsgDestinationState v) { h.state = v; return h; }

// "payload/command" of a message: enough to tell entries apart and to see a
// replaced command.
std::string desc(const NmMsg& m)
{
    // The number is the command's enum value: APPL_QUERY prints as 3, NM_REPLY as 4 and DEV_REPLY
    // as 7. An entry tagged A with the header H therefore reads "A/3", and payloads added later
    // are joined on, as in "BX/3".
    return m.getPayload() + "/" + std::to_string(static_cast<int>(m.getCommand()));
}

// The search goes on one character after the start of the last hit, not after its end, so
// overlapping hits count too: "aa" is found twice in "aaa".
int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

// Measures on the steady clock, so the result is real time and moving the fake clock forward does
// not change it.
double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// RUSAGE_THREAD covers the calling thread alone, so both readings of a difference must be taken on
// the thread being measured. User and system time are added, so a loop of system calls would show
// up as well as plain spinning.
double threadCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class QueueTest : public ::testing::Test {
public:
    // An armed lock failure that a test did not use up, for instance because an ASSERT left it
    // early, would otherwise strike the first queue call of the next test.
    void TearDown() override { queuelock::clearFailures(); }

    std::string traceText() { return readFile(trace_path); }

    // Reads the queue through its public calls, one lock per call, so the result is a consistent
    // picture only while no other thread changes the queue. When sizeQueue gives 0 or -1 the loop
    // does not run and the result is empty.
    std::vector<std::string> contents(NmQueue& q)
    {
        std::vector<std::string> out;
        int n = q.sizeQueue(tr, "T");
        for (int i = 0; i < n; ++i) {
            NmMsg m;
            EXPECT_EQ(q.getQueue(m, i, tr, "T"), 0);
            out.push_back(desc(m));
        }
        return out;
    }

    // The order of these three members matters: members are initialised in the order of
    // declaration, the path is made from root, and tr opens that path. On destruction the order is
    // reversed, so tr goes before the directory.
    qorntest::ScratchRoot root;
    std::string trace_path = root.at("/var/ufra/qorn/NmTrace.QueueTest");
    NmTrace tr{trace_path};
};

// ---- matching --------------------------------------------------------------

struct MatchCase {
    const char* name;
    enum Op { RM, MODIFY, FIND_SEQ, FIND_SEQ_STATE, FIND_SEQ_DEST } op;
    // Entries are added in this order, so the index in the list is the position in the queue,
    // which decides between several matches.
    std::vector<std::pair<Hdr, std::string>> entries;
    Hdr key;
    std::vector<std::string> after; // descriptions of the entries afterwards
    bool found;                     // finds only
    std::string found_desc;         // finds only
    // Includes the matching entry. With a match behind two others it is 3; with no match it equals
    // the number of entries. Cases of other operations leave it at its default of 0.
    int examined = 0;               // rm only: entries looked at
};

// Rows vary one field of the key at a time, so a failing row points to the field whose comparison
// changed. The removal and replacement rows use two equal headers to show that the first match is
// taken, while the find rows show that the last one wins.
TEST_F(QueueTest, MatchingRules)
{
    const std::string A = "A/3", B = "B/3";
    const std::vector<MatchCase> cases = {
        {"rm: all five fields equal removes only the first of two identical entries",
         MatchCase::RM, {{H, "A"}, {H, "B"}}, H, {B}, false, "", 1},
        {"rm: command differs", MatchCase::RM, {{H, "A"}, {H, "B"}}, withCmd(H, DEV_REPLY),
         {A, B}, false, "", 2},
        {"rm: sub-command differs", MatchCase::RM, {{H, "A"}, {H, "B"}},
         withScmd(H, IO_ADMIN), {A, B}, false, "", 2},
        {"rm: sequence differs", MatchCase::RM, {{H, "A"}, {H, "B"}}, withSeq(H, 7006),
         {A, B}, false, "", 2},
        {"rm: source differs", MatchCase::RM, {{H, "A"}, {H, "B"}}, withSrc(H, 8), {A, B},
         false, "", 2},
        {"rm: destination differs", MatchCase::RM, {{H, "A"}, {H, "B"}}, withDest(H, 10002),
         {A, B}, false, "", 2},
        {"rm: state and payload are not compared", MatchCase::RM, {{H, "A"}, {H, "B"}},
         withState(H, REPLY), {B}, false, "", 1},
        {"rm: match behind two other entries", MatchCase::RM,
         {{withSeq(H, 1), "X"}, {withSeq(H, 2), "Y"}, {H, "A"}}, H, {"X/3", "Y/3"}, false, "", 3},
        {"rm: empty queue", MatchCase::RM, {}, H, {}, false, "", 0},

        {"modify: command is not compared, and is replaced with the rest",
         MatchCase::MODIFY, {{H, "A"}, {H, "B"}}, withCmd(H, DEV_REPLY), {"N/7", B}, false, ""},
        {"modify: state is not compared", MatchCase::MODIFY, {{H, "A"}},
         withState(H, REPLY), {"N/3"}, false, ""},
        {"modify: sequence differs appends", MatchCase::MODIFY, {{H, "A"}}, withSeq(H, 1),
         {A, "N/3"}, false, ""},
        {"modify: sub-command differs appends", MatchCase::MODIFY, {{H, "A"}},
         withScmd(H, IO_ADMIN), {A, "N/3"}, false, ""},
        {"modify: source differs appends", MatchCase::MODIFY, {{H, "A"}}, withSrc(H, 8),
         {A, "N/3"}, false, ""},
        {"modify: destination differs appends", MatchCase::MODIFY, {{H, "A"}},
         withDest(H, 1), {A, "N/3"}, false, ""},
        {"modify: empty queue appends", MatchCase::MODIFY, {}, H, {"N/3"}, false, ""},

        {"findBySeq: the last of two matches", MatchCase::FIND_SEQ,
         {{H, "A"}, {withCmd(H, NM_REPLY), "B"}, {withSeq(H, 1), "C"}}, H, {}, true, "B/4"},
        {"findBySeq: no match", MatchCase::FIND_SEQ, {{H, "A"}}, withSeq(H, 1), {}, false, ""},
        {"findBySeqAndState: the last entry with both sequence and state",
         MatchCase::FIND_SEQ_STATE,
         {{H, "A"}, {withCmd(H, NM_REPLY), "B"}, {withState(H, REPLY), "C"}}, H, {}, true,
         "B/4"},
        {"findBySeqAndState: state differs", MatchCase::FIND_SEQ_STATE, {{H, "A"}},
         withState(H, SEND), {}, false, ""},
        {"findBySeqAndState: the key's source need not equal the entry's",
         MatchCase::FIND_SEQ_STATE, {{H, "A"}}, withSrc(H, 99), {}, true, "A/3"},
        {"findBySeqAndState: a key of source 0 finds nothing", MatchCase::FIND_SEQ_STATE,
         {{withSrc(H, 0), "A"}}, withSrc(H, 0), {}, false, ""},
        {"findBySeqAndDest: an equal sequence for another device is passed over",
         MatchCase::FIND_SEQ_DEST,
         {{H, "A"}, {withDest(H, 10002), "B"}, {withSeq(H, 1), "C"}}, H, {}, true, "A/3"},
        {"findBySeqAndDest: the last of two with sequence and device",
         MatchCase::FIND_SEQ_DEST,
         {{H, "A"}, {withCmd(H, NM_REPLY), "B"}, {withDest(H, 10002), "C"}}, H, {}, true, "B/4"},
        {"findBySeqAndDest: destination 0 finds a device event only",
         MatchCase::FIND_SEQ_DEST, {{H, "A"}, {withDest(H, 0), "E"}}, withDest(H, 0), {}, true,
         "E/3"},
        {"findBySeqAndDest: no entry with that device", MatchCase::FIND_SEQ_DEST, {{H, "A"}},
         withDest(H, 10002), {}, false, ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh queue for every row keeps positions and sizes independent of the rows before it.
        // Signalling stays off, since nothing here waits.
        NmQueue q;
        q.nameQueue("match");
        for (const auto& e : c.entries) {
            NmMsg m = mk(e.first, e.second);
            ASSERT_EQ(q.addQueue(m, tr, "T"), 0);
        }
        // The payload N marks the key, so after modifyQueue an entry reading "N/..." is the one
        // that was replaced or appended. For the other operations the payload plays no part in the
        // matching.
        NmMsg key = mk(c.key, "N");
        // Taken after the entries are added, so cutting this length off the later trace leaves
        // just the lines written from here on.
        const std::string before = traceText();

        switch (c.op) {
        case MatchCase::RM: {
            testing::internal::CaptureStdout();
            EXPECT_EQ(q.rmQueue(key, tr, "T"), 0);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(contents(q), c.after);
            // One comparison line per examined entry, then an empty line; the
            // trace names each examined entry that did not match.
            const bool matched = c.after.size() < c.entries.size();
            const int examined = c.examined;
            // The line break in the needle ties it to the start of a line. Without it the "cmd: "
            // inside "sub_cmd: " would match too and every comparison line would count twice. The
            // break put in front of the output lets its first line count.
            EXPECT_EQ(countOf("\n" + out, "\ncmd: "), examined);
            if (examined == 0) {
                EXPECT_EQ(out, "\n");
            } else {
                // The first of the two line breaks ends the last comparison line, the second is
                // the empty line that closes the report.
                EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
            }
            const std::string added = traceText().substr(before.size());
            // A matching entry gets no such line. A match at position 2 examines 3 entries and
            // writes 2 of these lines; a key that matches neither of two entries writes 2 as well.
            EXPECT_EQ(countOf(added, "nm_msg to remove not found. pos="),
                      examined - (matched ? 1 : 0));
            EXPECT_EQ(countOf(added, "Queue size after="), matched ? 1 : 0);
            break;
        }
        case MatchCase::MODIFY:
            // The result is 0 both when an entry is replaced and when the message is appended, so
            // the contents are what tells the two apart.
            EXPECT_EQ(q.modifyQueue(key, tr, "T"), 0);
            EXPECT_EQ(contents(q), c.after);
            break;
        case MatchCase::FIND_SEQ:
        case MatchCase::FIND_SEQ_STATE:
        case MatchCase::FIND_SEQ_DEST: {
            // Filled with recognisable values beforehand, so a find without a match can be seen to
            // leave the caller's message untouched rather than empty it.
            NmMsg found = mk(withSeq(H, 4242), "untouched");
            bool r = c.op == MatchCase::FIND_SEQ ? q.findQueueBySeq(found, key.getSequence(), tr, "T")
                     : c.op == MatchCase::FIND_SEQ_DEST
                         ? q.findQueueBySeqAndDest(found, key.getSequence(),
                                                   key.getDestination(), tr, "T")
                         : q.findQueueBySeqAndState(found, key, tr, "T");
            EXPECT_EQ(r, c.found);
            EXPECT_EQ(desc(found), c.found ? c.found_desc : "untouched/3");
            // A find hands out a copy and takes nothing from the queue, so the size must still be
            // the number of entries added.
            EXPECT_EQ(q.sizeQueue(tr, "T"), static_cast<int>(c.entries.size()));
            break;
        }
        }
    }
}

// The steps build on each other. After both modifyQueue calls, position 0 holds B under the name
// WORKER and position 1 holds C under APPENDER, and the later finds and the getQueue rely on that.
TEST_F(QueueTest, ApplicationNamesOfCopiesInAndOut)
{
    NmQueue q;
    NmMsg stored = mk(H, "A", "PRODUCER");
    ASSERT_EQ(q.addQueue(stored, tr, "PRODUCER"), 0);

    // modifyQueue names both the caller's message and the stored copy.
    NmMsg mine = mk(H, "B", "OLD");
    ASSERT_EQ(q.modifyQueue(mine, tr, "WORKER"), 0);
    EXPECT_EQ(mine.getApplName(), "WORKER");
    NmMsg found;
    ASSERT_TRUE(q.findQueueBySeq(found, H.seq, tr, "FINDER"));
    EXPECT_EQ(found.getApplName(), "WORKER") << "a find hands out the entry's own name";
    EXPECT_EQ(desc(found), "B/3");

    // The same when modifyQueue appends.
    NmMsg other = mk(withSeq(H, 1), "C", "OLD");
    ASSERT_EQ(q.modifyQueue(other, tr, "APPENDER"), 0);
    EXPECT_EQ(other.getApplName(), "APPENDER");
    ASSERT_TRUE(q.findQueueBySeq(found, 1, tr, "FINDER"));
    EXPECT_EQ(found.getApplName(), "APPENDER");

    // findQueueBySeqAndState names the key, not what it finds.
    NmMsg key = mk(H, "", "OLD");
    ASSERT_TRUE(q.findQueueBySeqAndState(found, key, tr, "KEYHOLDER"));
    EXPECT_EQ(key.getApplName(), "KEYHOLDER");
    EXPECT_EQ(found.getApplName(), "WORKER");

    // getQueue hands out a copy under the caller's name.
    NmMsg got;
    ASSERT_EQ(q.getQueue(got, 0, tr, "READER"), 0);
    EXPECT_EQ(got.getApplName(), "READER");
}

// Look-alikes (same header) are told apart by the entry a copy was taken
// from: it is written back over, or removed from, that very entry, and does
// nothing once that entry is gone; a message that is no copy takes the first
// look-alike.
TEST_F(QueueTest, ACopyFindsItsOwnEntryAmongLookAlikes)
{
    // Every row starts from A, B and C with identical headers, so the header alone would pick A
    // each time. Rows that expect B or C to change can pass only through the entry number that
    // getQueue leaves in the copy.
    struct Case {
        const char* name;
        int taken;       // index copied, -1 for a fresh message
        bool remove;     // rmQueue, else modifyQueue of the copy with "X" added
        bool gone_first; // the taken entry is removed before the copy comes back
        std::vector<std::string> after;
    } const cases[] = {
        {"second written back", 1, false, false, {"A/3", "BX/3", "C/3"}},
        {"third written back", 2, false, false, {"A/3", "B/3", "CX/3"}},
        {"first written back", 0, false, false, {"AX/3", "B/3", "C/3"}},
        {"fresh message replaces the first", -1, false, false, {"X/3", "B/3", "C/3"}},
        {"second removed", 1, true, false, {"A/3", "C/3"}},
        {"third removed", 2, true, false, {"A/3", "B/3"}},
        {"fresh message removes the first", -1, true, false, {"B/3", "C/3"}},
        {"entry gone: nothing replaced or added", 2, false, true, {"A/3", "B/3"}},
        {"entry gone: nothing removed", 2, true, true, {"A/3", "B/3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NmQueue q;
        for (const char* tag : {"A", "B", "C"}) {
            NmMsg m = mk(H, tag);
            ASSERT_EQ(q.addQueue(m, tr, "T"), 0);
            // Entry number 0 means that a message was not taken from a queue. If addQueue wrote
            // the new number into the caller's message, a later modifyQueue with it would act as a
            // copy and not as a fresh message.
            EXPECT_EQ(m.getQueueEntry(), 0u) << "the caller's message stays no copy";
        }
        // The empty payload matters for the rows with taken at -1: adding "X" then gives just
        // "X/3". For the other rows getQueue replaces the whole message, so copy 1 starts as B and
        // becomes "BX/3".
        NmMsg copy = mk(H, "");
        if (c.taken >= 0) {
            ASSERT_EQ(q.getQueue(copy, c.taken, tr, "T"), 0);
            EXPECT_GT(copy.getQueueEntry(), 0u);
        }
        if (c.gone_first) {
            // The copy keeps its entry number after its entry is removed, so the second call below
            // looks for an entry that no longer exists. It must then return 0 and do nothing;
            // falling back to the header would hit A, which still matches.
            ASSERT_EQ(q.rmQueue(copy, tr, "T"), 0);
        }
        if (c.remove) {
            ASSERT_EQ(q.rmQueue(copy, tr, "T"), 0);
        } else {
            copy.addPayload("X");
            ASSERT_EQ(q.modifyQueue(copy, tr, "T"), 0);
        }
        EXPECT_EQ(contents(q), c.after);
    }
    // An entry written back stays itself: the same copy finds it again.
    NmQueue q;
    for (const char* tag : {"A", "B"}) {
        NmMsg m = mk(H, tag);
        ASSERT_EQ(q.addQueue(m, tr, "T"), 0);
    }
    // The copy is taken at position 1 and used twice. The write-back turns B into BY without
    // giving the entry a new number, so the removal with the same copy still finds it and leaves
    // A, the first look-alike, in place.
    NmMsg second;
    ASSERT_EQ(q.getQueue(second, 1, tr, "T"), 0);
    second.addPayload("Y");
    ASSERT_EQ(q.modifyQueue(second, tr, "T"), 0);
    ASSERT_EQ(q.rmQueue(second, tr, "T"), 0);
    EXPECT_EQ(contents(q), (std::vector<std::string>{"A/3"}));
    // The number to be given next lies above the one this copy carries, so an entry added later
    // cannot be mistaken for the one the copy came from.
    EXPECT_GE(NmQueue::nextEntryNumber(), second.getQueueEntry() + 1);
}

// The indexes cover the one below the first entry, the one just past the last of two, and one far
// outside. The result is 1 each time. The application name is checked too, because a successful
// getQueue would have changed it from ME to OTHER.
TEST_F(QueueTest, GetQueueOutsideTheEntriesLeavesTheMessageAlone)
{
    NmQueue q;
    NmMsg a = mk(H, "A");
    NmMsg b = mk(withSeq(H, 1), "B");
    q.addQueue(a, tr, "T");
    q.addQueue(b, tr, "T");
    for (int index : {-1, 2, 1000}) {
        SCOPED_TRACE(index);
        NmMsg m = mk(withSeq(H, 99), "mine", "ME");
        EXPECT_EQ(q.getQueue(m, index, tr, "OTHER"), 1);
        EXPECT_EQ(desc(m), "mine/3");
        EXPECT_EQ(m.getSequence(), 99);
        EXPECT_EQ(m.getApplName(), "ME");
    }
    NmMsg m;
    EXPECT_EQ(q.getQueue(m, 1, tr, "T"), 0);
    EXPECT_EQ(desc(m), "B/3");
}

// Without signalQueue, waitQueue returns 0 instead of sleeping, even once an entry is there, so a
// thread that means to wait must have signalling switched on first. Removing from the empty queue
// is no error and gives 0.
TEST_F(QueueTest, NewQueue)
{
    NmQueue q;
    EXPECT_EQ(q.sizeQueue(tr, "T"), 0);
    NmMsg m = mk(H, "A");
    EXPECT_EQ(q.getQueue(m, 0, tr, "T"), 1);
    EXPECT_EQ(q.rmQueue(m, tr, "T"), 0);
    auto t0 = Clock::now();
    EXPECT_EQ(q.waitQueue(tr, "T"), 0) << "signalling is off";
    EXPECT_LT(secondsSince(t0), 0.5);
    EXPECT_EQ(q.modifyQueue(m, tr, "T"), 0);
    EXPECT_EQ(q.sizeQueue(tr, "T"), 1);
    // With signalling off an entry does not make waitQueue report it either.
    EXPECT_EQ(q.waitQueue(tr, "T"), 0);
}

TEST_F(QueueTest, ClearQueueKeepsNameAndFlags)
{
    NmQueue q;
    q.nameQueue("keep");
    q.signalQueue();
    NmMsg a = mk(H, "A");
    q.addQueue(a, tr, "T");
    // The same message added twice makes two entries, as addQueue does not look for duplicates.
    q.addQueue(a, tr, "T");
    EXPECT_EQ(q.clearQueue(tr, "T"), 0);
    EXPECT_EQ(q.sizeQueue(tr, "T"), 0);

    const std::string before = traceText();
    NmMsg fresh = mk(withState(H, SEND), "S"); // still to be written
    q.addQueue(fresh, tr, "T");
    // This one line shows two things that survived clearing: the name, through "keep", and the
    // signalling flag, without which no signal would be reported.
    EXPECT_EQ(countOf(traceText().substr(before.size()), "q-name=keep: signal nm thread."), 1);
    EXPECT_EQ(q.waitQueue(tr, "T"), 1) << "signalling stays on";
}

// ---- bounded wait ---------------------------------------------------------------

// The fake clock stands on a whole second, so the recorded send times (whole
// seconds) give exact times left.
class WaitTest : public QueueTest {
public:
    WaitTest() { q.nameQueue("work"); q.signalQueue(); }

    // The message starts in SEND so that the change to SENT shows msgSent took effect. The send
    // time is read from the fake clock at this moment, so advancing the clock afterwards uses up
    // the time-out: 5 s given and 3 s advanced leaves 2 s.
    NmMsg sentWith(int timeout, const std::string& tag, int seq)
    {
        NmMsg m = mk(withState(withSeq(H, seq), SEND), tag);
        m.msgSent(timeout);
        EXPECT_EQ(m.getDestinationState(), SENT);
        return m;
    }

    // Takes the message by value, so temporaries can be passed and the caller's message stays as
    // it was. It returns void because a gtest ASSERT can be used only in such functions.
    void add(NmMsg m) { ASSERT_EQ(q.addQueue(m, tr, "T"), 0); }

    // The worker's first wait after additions returns at once with them (it
    // has not been given them yet); after that its waits follow the entries.
    void takeIn(int size)
    {
        Waited w = waitBounded(2);
        ASSERT_EQ(w.result, size);
        ASSERT_LT(w.elapsed, 0.5);
    }

    // waitQueue on a worker thread, with the worker's time and processor
    // time. A wait still going after `bound` seconds is ended by an addition,
    // so a fault shows as a failure rather than a hung test.
    struct Waited {
        // -2 stands for "has not returned". The tests expect -1, 0 or the number of entries from
        // waitQueue, so it cannot be confused with a result.
        int result = -2;
        double elapsed = 0;
        double cpu = 0;
        bool rescued = false;
    };
    // Runs the wait on its own thread while this one polls every 5 ms. The worker fills in the
    // results before it sets done, and they are read after the join, so they need no lock of their
    // own. The rescuing entry is in state SEND, which lets a sleeping worker return and the join
    // finish.
    Waited waitBounded(double bound)
    {
        Waited w;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            // Both processor-time readings belong inside the worker, as the figure is kept per
            // thread; taken outside they would measure the polling loop.
            double c0 = threadCpuSeconds();
            auto t0 = Clock::now();
            w.result = q.waitQueue(tr, "W");
            w.elapsed = secondsSince(t0);
            w.cpu = threadCpuSeconds() - c0;
            done = true;
        });
        for (auto t0 = Clock::now(); !done && secondsSince(t0) < bound;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) {
            w.rescued = true;
            NmMsg m = mk(withState(withSeq(H, 4711), SEND), "rescue");
            q.addQueue(m, tr, "RESCUE");
        }
        worker.join();
        EXPECT_FALSE(w.rescued) << "waitQueue did not return by itself within " << bound << " s";
        return w;
    }

    qorntest::ScopedFakeClock fake{timeval{1700000000, 0}};
    NmQueue q;
};

// Sizes are the whole number of entries, not the number that need attention: one running time-out
// and one entry to be written give 2. A passed time-out is made by advancing the fake clock, so no
// test second is spent on it.
TEST_F(WaitTest, ReturnsAtOnceForEntriesThatNeedAttention)
{
    struct Case {
        const char* name;
        // The lambdas capture nothing and get the fixture as an argument, so that they can reach
        // its queue, its clock and its helpers.
        std::function<void(WaitTest&)> fill;
        int size;
    };
    const std::vector<Case> cases = {
        {"a request still to be written",
         [](WaitTest& t) { t.add(mk(withState(H, SEND), "S")); }, 1},
        {"a reply still to be written",
         [](WaitTest& t) { t.add(mk(withState(H, REPLY), "R")); }, 1},
        {"a time-out reply still to be written",
         [](WaitTest& t) { t.add(mk(withState(H, COM_TIMED_OUT), "C")); }, 1},
        {"a request whose time-out has passed",
         [](WaitTest& t) {
             t.add(t.sentWith(5, "old", 1));
             t.fake.advance(std::chrono::seconds(6));
         },
         1},
        {"a running time-out before an entry still to be written",
         [](WaitTest& t) {
             t.add(t.sentWith(5, "run", 1));
             t.add(mk(withState(H, SEND), "S"));
         },
         2},
        {"a running time-out before a passed one",
         [](WaitTest& t) {
             t.add(t.sentWith(2, "old", 1));
             t.fake.advance(std::chrono::seconds(3));
             t.add(t.sentWith(60, "run", 2));
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's queue, so it is emptied before each. The fake clock is not
        // set back, which does no harm: each row records its send times from wherever the clock
        // then stands.
        ASSERT_EQ(q.clearQueue(tr, "T"), 0);
        c.fill(*this);
        Waited w = waitBounded(2);
        EXPECT_EQ(w.result, c.size);
        EXPECT_LT(w.elapsed, 0.5);
    }
}

// The later time-out is added first, so a wait that looked at the first entry alone would sleep 5
// s and miss the limit of 4. The bound of 8 s lies above both time-outs, so such a mistake shows
// in the elapsed time and not as a rescue.
TEST_F(WaitTest, SleepsUntilTheEarliestTimeOutWithoutUsingTheProcessor)
{
    add(sentWith(5, "late", 1));
    add(sentWith(2, "early", 2));
    // Without this first wait the next one would return at once for the two new entries and
    // nothing would be timed.
    takeIn(2);
    const std::string before = traceText();

    Waited w = waitBounded(8);
    EXPECT_EQ(w.result, 2);
    // The 0.1 s below the exact 2 s allows for rounding between the clocks. The fake clock stands
    // still during the sleep, so the wait must return when its time is up even though by that
    // clock nothing has timed out.
    EXPECT_GE(w.elapsed, 1.9) << "woke before the earliest time-out";
    EXPECT_LT(w.elapsed, 4.0) << "waited for the later time-out";
    EXPECT_LT(w.cpu, 0.2);
    const std::string lines = traceText().substr(before.size());
    EXPECT_EQ(countOf(lines, "needs_wait=1. size=2. global_timeout=2:0."), 1) << lines;
    EXPECT_EQ(countOf(lines, "q-name=work: wait for nm signal. timeout sec=2 nsec=0."), 1);
    EXPECT_EQ(countOf(lines, "q-name=work: woke up to nm signal. needs_wait=1 q-size=2."), 1);
}

// The limits separate the possible mistakes: 2 s left falls between 1.9 and 2.9, the elapsed 3 s
// lies above, and so does the full 5 s.
TEST_F(WaitTest, BoundIsTheTimeLeftNotTheTimeElapsed)
{
    add(sentWith(5, "req", 1));
    takeIn(1);
    fake.advance(std::chrono::seconds(3));
    Waited w = waitBounded(8);
    EXPECT_EQ(w.result, 1);
    EXPECT_GE(w.elapsed, 1.9);
    EXPECT_LT(w.elapsed, 2.9) << "waited the elapsed 3 s instead of the 2 s left";
}

// The addition must cut a 60 s sleep short. If the worker has not yet gone to sleep after the 200
// ms, the wait still returns with both entries, since the addition is remembered. The plain
// variables are read after the join.
TEST_F(WaitTest, AdditionDuringATimedWaitWakesAtOnce)
{
    add(sentWith(60, "req", 1));
    takeIn(1);
    int n = -2;
    double elapsed = 0;
    std::thread worker([&] {
        auto t0 = Clock::now();
        n = q.waitQueue(tr, "W");
        elapsed = secondsSince(t0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    add(mk(withState(H, REPLY), "R"));
    worker.join();
    EXPECT_EQ(n, 2);
    EXPECT_LT(elapsed, 2.0);
}

TEST_F(WaitTest, EntryWithoutTimeOutPutsNoBoundOnTheWait)
{
    // Marked written, but no time-out recorded for it.
    add(mk(withState(H, SENT), "quiet"));
    takeIn(1);
    // Atomic because it is read while the worker may still be writing it.
    std::atomic<int> n{-2};
    std::thread worker([&] { n = q.waitQueue(tr, "W"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // An EXPECT and not an ASSERT: leaving the test here with the worker unjoined would destroy a
    // running std::thread, which ends the whole program.
    EXPECT_EQ(n.load(), -2) << "returned without a reason";
    add(mk(withState(H, SEND), "S"));
    worker.join();
    EXPECT_EQ(n.load(), 2);
    // The line break right after "signal." picks out the wait without a bound; a timed wait writes
    // "timeout sec=" there instead. The count of 1 also shows that the first wait, which returned
    // at once, wrote no such line.
    EXPECT_EQ(countOf(traceText(), "q-name=work: wait for nm signal.\n"), 1);
    EXPECT_EQ(countOf(traceText(), "q-name=work: woke up to nm signal. q-size=2."), 1);
}

TEST_F(WaitTest, AnAdditionWhileTheWorkerIsBusyWakesItsNextWait)
{
    // The in-queue pattern: entries read from a peer carry no time-out. One
    // arrives while the worker handles the ones it was given; its next wait
    // must return with it, not sleep until some later addition.
    add(mk(withState(H, SENT), "first"));
    takeIn(1);
    // Added between two waits, when nobody is asleep to be woken. The queue has to remember that
    // this entry was not yet handed to the worker, as its state and missing time-out give the next
    // wait no other reason to return.
    add(mk(withState(H, SENT), "while-busy"));
    Waited w = waitBounded(2);
    EXPECT_EQ(w.result, 2);
    EXPECT_LT(w.elapsed, 0.5);
    // Given both now: the next wait sleeps again (no spinning on old entries).
    std::atomic<int> n{-2};
    std::thread worker([&] { n = q.waitQueue(tr, "W"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(n.load(), -2) << "returned for entries it was already given";
    add(mk(withState(H, SENT), "third"));
    worker.join();
    EXPECT_EQ(n.load(), 3);
}

// Uses a raw pthread because std::thread has no cancellation. The queue is empty and signalling is
// on, so the thread is asleep in waitQueue when it is cancelled. Were the queue's mutex left
// locked, the addQueue that follows could not go through.
TEST_F(WaitTest, CancelledWaiterReleasesTheQueue)
{
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, nullptr,
                  [](void* arg) -> void* {
                      auto* self = static_cast<WaitTest*>(arg);
                      for (;;)
                          self->q.waitQueue(self->tr, "W");
                      return nullptr;
                  },
                  this),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(pthread_cancel(th), 0);
    void* res = nullptr;
    ASSERT_EQ(pthread_join(th, &res), 0);
    // The loop has no exit of its own, so this value confirms that the thread ended by
    // cancellation.
    EXPECT_EQ(res, PTHREAD_CANCELED);
    // The mutex came free on the way out.
    NmMsg m = mk(H, "after");
    EXPECT_EQ(q.addQueue(m, tr, "T"), 0);
    EXPECT_EQ(q.sizeQueue(tr, "T"), 1);
}

// ---- reports ------------------------------------------------------------------

// The same operations on two queues, one per reporting form; results and
// contents must agree.
template <typename Tr>
std::vector<std::string> runScript(NmQueue& q, Tr& t, bool& ok)
{
    std::vector<std::string> log;
    // Puts every result into the log as text, so that numbers, found messages and entries of both
    // runs can be compared as one list.
    auto r = [&](const std::string& what, long v) { log.push_back(what + "=" + std::to_string(v)); };
    q.nameQueue("script");
    q.signalQueue();
    // Still to be written, so the wait returns at once.
    const Hdr S = withState(H, SEND);
    NmMsg a = mk(S, "A"), b = mk(withSeq(S, 1), "B"), c = mk(withSeq(S, 2), "C");
    r("add a", q.addQueue(a, t, "S"));
    r("add b", q.addQueue(b, t, "S"));
    r("add c", q.addQueue(c, t, "S"));
    r("wait", q.waitQueue(t, "S"));
    // Differs from b in command and state, neither of which modifyQueue compares, so it replaces b
    // in its place: the entry becomes "B2/4" with sequence 1.
    NmMsg rep = mk(withCmd(withState(withSeq(H, 1), REPLY), NM_REPLY), "B2");
    r("modify b", q.modifyQueue(rep, t, "S"));
    NmMsg miss = mk(withSeq(S, 77), "M");
    r("modify new", q.modifyQueue(miss, t, "S"));
    // After this the queue holds B2, C and M with the sequences 1, 2 and 77. The same call again
    // finds nothing and still returns 0, so both lines of the log carry the same value.
    r("rm a", q.rmQueue(a, t, "S"));
    r("rm none", q.rmQueue(a, t, "S"));
    NmMsg f;
    r("find seq 1", q.findQueueBySeq(f, 1, t, "S"));
    log.push_back("found " + desc(f));
    NmMsg key = mk(withState(withSeq(H, 1), REPLY), "");
    r("find state", q.findQueueBySeqAndState(f, key, t, "S"));
    // Index 5 is past the three entries, so f keeps what the last find put there until the next
    // call fills it from position 0.
    r("get 5", q.getQueue(f, 5, t, "S"));
    r("get 0", q.getQueue(f, 0, t, "S"));
    log.push_back("got " + desc(f));
    r("size", q.sizeQueue(t, "S"));
    r("dump", q.dumpQueue("script", t, "S"));
    for (int i = 0; i < q.sizeQueue(t, "S"); ++i) {
        NmMsg e;
        q.getQueue(e, i, t, "S");
        log.push_back("entry " + desc(e) + " seq " + std::to_string(e.getSequence()));
    }
    r("clear", q.clearQueue(t, "S"));
    r("size", q.sizeQueue(t, "S"));
    ok = true;
    return log;
}

TEST_F(QueueTest, BothFormsGiveTheSameResultsAndContents)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        Scribo sc;
        NmQueue q1, q2;
        bool ok1 = false, ok2 = false;
        // Both forms print comparison lines in rmQueue, and the client form prints its reports
        // too. Capturing keeps them out of the test output; the comparison here is about results
        // and contents.
        testing::internal::CaptureStdout();
        auto file_log = runScript(q1, tr, ok1);
        auto client_log = runScript(q2, sc, ok2);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok1 && ok2);
        // Equal logs alone would also pass if both forms were wrong in the same way, so fixed
        // entries are looked for in one of them as well.
        EXPECT_EQ(file_log, client_log);
        // A sanity check on the script itself.
        const std::vector<std::string> expect_entries = {"entry B2/4 seq 1", "entry C/3 seq 2",
                                                         "entry M/3 seq 77"};
        for (const auto& e : expect_entries)
            EXPECT_NE(std::find(file_log.begin(), file_log.end(), e), file_log.end()) << e;
    }));
}

TEST_F(QueueTest, TraceFileFormLines)
{
    NmQueue q;
    q.nameQueue("q-one");
    q.signalQueue();
    NmMsg a = mk(H, "A"), b = mk(withSeq(H, 1), "B");
    q.addQueue(a, tr, "APP");
    q.addQueue(b, tr, "APP");
    // Capturing starts just before rmQueue so that out holds nothing but its comparison lines,
    // which are checked as a whole at the end.
    testing::internal::CaptureStdout();
    q.rmQueue(b, tr, "APP");
    const std::string out = testing::internal::GetCapturedStdout();
    NmMsg n = mk(withSeq(H, 5), "N");
    // The first call finds no match and appends, giving "New size=2"; the second finds the entry
    // just added and replaces it. One message thus yields both report lines, and the dump still
    // shows two entries.
    q.modifyQueue(n, tr, "APP");
    q.modifyQueue(n, tr, "APP");
    q.dumpQueue("label", tr, "APP");

    const std::string t = traceText();
    for (const char* line :
         {" APP addQueue NmQueue.cpp:", " 1.6:  q-name=q-one: signal nm thread.\n",
          " APP rmQueue NmQueue.cpp:", " 1.6:  q-name=q-one: nm_msg to remove not found. pos=0.\n",
          "q-name=q-one: queue_msg to remove. Queue size before=2.\n",
          "q-name=q-one: Queue size after=1.\n",
          "q-name=q-one: nm_msg to replace not found - add it to queue. New size=2\n",
          "q-name=q-one: found nm_msg to replace.\n",
          " APP dumpQueue NmQueue.cpp:",
          "q-name=q-one: Q-pos=0 of=2 - cmd=3 scmd=12 seq=7005 src=7 dest=10001 dstate=2. npld=1\n",
          "q-name=q-one: Q-pos=1 of=2 - cmd=3 scmd=12 seq=5 src=7 dest=10001 dstate=2. npld=1\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n--- trace:\n" << t;

    // rmQueue's comparison lines: the mismatch at 0, then the match at 1.
    EXPECT_EQ(out,
              "cmd: 3:3 sub_cmd: 12:12 seq: 7005:1 src: 7:7 dest: 10001:10001 pay-len: 1:1 "
              "pay-first: A:B\n"
              "cmd: 3:3 sub_cmd: 12:12 seq: 1:1 src: 7:7 dest: 10001:10001 pay-len: 1:1 "
              "pay-first: B:B\n"
              "\n");
}

// The key's payload has length 0, so there is no first byte to show and the line ends after the
// two lengths, here 1 for the entry and 0 for the key.
TEST_F(QueueTest, ComparisonLineLeavesOutTheFirstBytesOfAnEmptyPayload)
{
    NmQueue q;
    NmMsg a = mk(H, "A"), key = mk(withSeq(H, 1), "");
    q.addQueue(a, tr, "T");
    testing::internal::CaptureStdout();
    q.rmQueue(key, tr, "T");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: 3:3 sub_cmd: 12:12 seq: 7005:1 src: 7:7 dest: 10001:10001 pay-len: 1:0\n\n");
}

// text is prefix followed by one or more lower-case hexadecimal digits.
bool hexAfter(const std::string& text, const std::string& prefix)
{
    // rfind with position 0 tests for the prefix at the very start without searching further.
    // Equal sizes mean that no digit follows, which is refused. The helper exists for records that
    // end in an address, whose digits differ from run to run.
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size())
        return false;
    return text.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// "Failed to lock nm_queue_mutex. rc = 22." or "... rc=22." (the texts differ
// by operation).
bool failureText(const std::string& text, bool lock, int code)
{
    // The full stop after the number is part of the search, so a code is matched whole: 2 does not
    // pass for 22, nor 3 for 35.
    const std::string head =
        std::string("Failed to ") + (lock ? "lock" : "unlock") + " nm_queue_mutex. rc";
    for (const char* sep : {" = ", "="})
        if (text.find(head + sep + std::to_string(code) + ".") != std::string::npos)
            return true;
    return false;
}

std::vector<trace_rec_t> recordsWith(const std::vector<trace_rec_t>& all, const std::string& text)
{
    std::vector<trace_rec_t> out;
    for (const auto& r : all)
        if (std::string(r.tracerec.trace_msg).find(text) != std::string::npos)
            out.push_back(r);
    return out;
}

TEST_F(QueueTest, TraceClientFormLinesAndRecords)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo sc;
        NmQueue q;
        q.nameQueue("cq");
        q.signalQueue();
        NmMsg a = mk(H, "A"), b = mk(withSeq(H, 1), "payload-b");

        testing::internal::CaptureStdout();
        // The queue goes from A and payload-b to A alone, then mod takes the place of A, and o is
        // appended. Positions in the expected texts follow from this: 1/2 for the removal, 0/1 for
        // the replacement and 0/2 for the find.
        q.addQueue(a, sc, "APP");
        q.addQueue(b, sc, "APP");
        q.rmQueue(b, sc, "APP");
        NmMsg mod = mk(H, "mod");
        q.modifyQueue(mod, sc, "APP");
        NmMsg other = mk(withSeq(H, 9), "o");
        q.modifyQueue(other, sc, "APP");
        NmMsg f;
        q.findQueueBySeq(f, H.seq, sc, "APP");
        // Failures are armed one at a time, directly before the call they are meant for. On Linux
        // EDEADLK is 35 and EPERM is 1, the numbers in the expected texts.
        queuelock::failNextLocks(EDEADLK);
        EXPECT_EQ(q.rmQueue(a, sc, "APP"), 1);
        queuelock::failNextUnlocks(EPERM);
        EXPECT_EQ(q.sizeQueue(sc, "APP"), -1);
        const std::string out = testing::internal::GetCapturedStdout();

        for (const char* line :
             {"NmQueue::addQueue:cq: signal nm thread.\n",
              "NmQueue::rmQueue:cq:APP: pos = 0 nm_msg to remove not found.\n",
              "NmQueue::rmQueue:cq:APP: found nm_msg to remove. Queue size before = 2\n",
              "NmQueue::rmQueue:cq:APP: Queue size after = 1\n",
              "NmQueue::modifyQueue:cq:APP: found nm_msg to replace.\n",
              "NmQueue::modifyQueue:cq:APP: nm_msg to replace not found - add it to queue. New "
              "size=2\n",
              "NmQueue::findQueueBySeq:cq:APP: found nm_msg.\n",
              "NmQueue::rmQueue:cq: Failed to lock nm_queue_mutex. rc = 35. Exit 1.\n",
              "NmQueue::sizeQueue:cq: Failed to unlock nm_queue_mutex. rc = 1. Exit -1.\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- stdout:\n" << out;

        // The checks below look for eight records: three from the removal of b, two from the
        // modifyQueue calls, one from the find, and one each from the failed lock and the failed
        // unlock.
        ASSERT_TRUE(sink.waitForRecords(8, std::chrono::seconds(5)));
        // Let stragglers in before looking for what must be absent.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto recs = sink.records();

        auto rm = recordsWith(recs, "NmQueue::rmQueue:cq: rm from nm-queue pos = 1.");
        ASSERT_EQ(rm.size(), 1u);
        EXPECT_EQ(rm[0].tracerec.detail_level, 1u);
        EXPECT_STREQ(rm[0].tracerec.appl_name, "APP");
        EXPECT_STREQ(rm[0].tracerec.file_version, "1.16");
        EXPECT_STREQ(rm[0].tracerec.hostname, "localhost");

        int qpos_seen = 0;
        for (const auto& r : recs) {
            const std::string text = r.tracerec.trace_msg;
            const std::string rest = " = 1/2. cmd = 3 scmd = 12 seq = 1 src = 7 dest = 10001 "
                                     "dstate = 2. &pld = ";
            if (hexAfter(text, "NmQueue::rmQueue:cq: Q-pos" + rest) ||
                hexAfter(text, "NmQueue::rmQueue:cq: itr-pos" + rest)) {
                ++qpos_seen;
                EXPECT_EQ(r.tracerec.detail_level, 1u);
                // The payload travels as data with its own length, so the string is built from
                // both and not up to a terminating zero.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.tracerec.data),
                                      r.tracerec.data_len),
                          "payload-b");
            }
        }
        // The removal reports its entry twice, once as Q-pos and once as itr-pos, with the same
        // position and header fields.
        EXPECT_EQ(qpos_seen, 2);

        auto mod_recs = recordsWith(recs, "NmQueue::modifyQueue:cq: ");
        ASSERT_EQ(mod_recs.size(), 2u);
        EXPECT_NE(std::string(mod_recs[0].tracerec.trace_msg).find("Q-pos=0/1."), std::string::npos);
        EXPECT_NE(std::string(mod_recs[1].tracerec.trace_msg).find("nm_msg. cmd=3"), std::string::npos);
        EXPECT_EQ(recordsWith(recs, "NmQueue::findQueueBySeq:cq: Q-pos=0/2.").size(), 1u);

        auto lock = recordsWith(recs, "NmQueue::rmQueue:cq: Failed to lock nm_queue_mutex. rc = 35. Exiting.");
        ASSERT_EQ(lock.size(), 1u);
        EXPECT_EQ(lock[0].tracerec.detail_level, 64u);
        auto unlock = recordsWith(recs, "NmQueue::sizeQueue:cq: Failed to unlock nm_queue_mutex. rc = 1. Exiting.");
        ASSERT_EQ(unlock.size(), 1u);
        EXPECT_EQ(unlock[0].tracerec.detail_level, 64u);
        // Informational lines without a record stay on standard output.
        EXPECT_TRUE(recordsWith(recs, "signal nm thread").empty());
    }));
}

// Names with percent signs must reach the output as plain characters. Used as a format, "%n" would
// make printf write to memory and "%s" would read an argument that was not passed.
TEST_F(QueueTest, QueueNameIsPrintedLiterally)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo sc;
        NmQueue q;
        q.nameQueue("%n%s");
        NmMsg a = mk(H, "A");
        // Two entries, one for each reporting form: the trace-file removal leaves size 1, the
        // client removal leaves 0. The client removal is the one that sends the three records
        // awaited below.
        q.addQueue(a, tr, "APP%n");
        q.addQueue(a, tr, "APP%n");
        testing::internal::CaptureStdout();
        q.rmQueue(a, tr, "APP%n");
        q.rmQueue(a, sc, "APP%n");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(traceText().find("q-name=%n%s: Queue size after=1."), std::string::npos);
        EXPECT_NE(out.find("NmQueue::rmQueue:%n%s:APP%n: Queue size after = 0\n"), std::string::npos)
            << out;
        ASSERT_TRUE(sink.waitForRecords(3, std::chrono::seconds(5)));
        EXPECT_EQ(recordsWith(sink.records(), "NmQueue::rmQueue:%n%s: rm from nm-queue pos = 0.").size(), 1u);
    }));
}

// ---- lock failures ---------------------------------------------------------------

// Every operation, run on a queue holding one request still to be written.
template <typename Tr>
long runOp(const char* name, NmQueue& q, Tr& t)
{
    // A std::string, so that == compares the text; two const char pointers would be compared by
    // address.
    const std::string op = name;
    // Has the same header as the entry the lock tests put in, so removal, replacement and finds do
    // hit it and an unlock failure comes after real work.
    NmMsg m = mk(withState(H, SEND), "X");
    NmMsg f;
    if (op == "clearQueue") return q.clearQueue(t, "L");
    if (op == "addQueue") return q.addQueue(m, t, "L");
    if (op == "rmQueue") return q.rmQueue(m, t, "L");
    if (op == "sizeQueue") return q.sizeQueue(t, "L");
    if (op == "waitQueue") return q.waitQueue(t, "L");
    if (op == "getQueue") return q.getQueue(f, 0, t, "L");
    // With one entry in the queue, index 7 takes the path that hands out nothing. That path must
    // report a failed unlock as well.
    if (op == "getQueue bad index") return q.getQueue(f, 7, t, "L");
    if (op == "modifyQueue") return q.modifyQueue(m, t, "L");
    if (op == "findQueueBySeq") return q.findQueueBySeq(f, H.seq, t, "L");
    if (op == "findQueueBySeqAndState") return q.findQueueBySeqAndState(f, m, t, "L");
    if (op == "dumpQueue") return q.dumpQueue("d", t, "L");
    ADD_FAILURE() << "no such operation " << op;
    // No row of the table expects -99, so a misspelt operation fails on its result too.
    return -99;
}

struct FailCase {
    const char* op;
    bool lock;      // the lock fails, else the unlock
    long result;
    bool reported;  // a "Failed to ..." line and (client form) a level-64 record
    int size_after; // entries afterwards (the queue starts with one)
};

// A failed lock stops the operation before it touches anything, so the size stays 1. A failed
// unlock comes after the work: clearing and removing leave 0 entries, adding leaves 2. Operations
// whose normal result is a count or a yes/no give 0 when the lock fails, the same as for nothing
// there, and write no report.
const std::vector<FailCase> FAIL_CASES = {
    {"clearQueue", true, 1, true, 1},
    {"addQueue", true, 1, true, 1},
    {"rmQueue", true, 1, true, 1},
    {"sizeQueue", true, 0, false, 1},
    {"waitQueue", true, 0, false, 1},
    {"dumpQueue", true, 0, false, 1},
    {"getQueue", true, 1, false, 1},
    {"modifyQueue", true, 1, false, 1},
    {"findQueueBySeq", true, 0, false, 1},
    {"findQueueBySeqAndState", true, 0, false, 1},
    {"clearQueue", false, -1, true, 0},
    {"addQueue", false, -1, true, 2},
    {"rmQueue", false, -1, true, 0},
    {"sizeQueue", false, -1, true, 1},
    {"waitQueue", false, -1, true, 1},
    {"dumpQueue", false, -1, true, 1},
    {"getQueue", false, -1, true, 1},
    {"getQueue bad index", false, -1, true, 1},
    {"modifyQueue", false, -1, true, 1},
    // A find still tells whether it found the entry.
    {"findQueueBySeq", false, 1, true, 1},
    {"findQueueBySeqAndState", false, 1, true, 1},
};

TEST_F(QueueTest, LockFailuresTraceFileForm)
{
    for (const auto& c : FAIL_CASES) {
        SCOPED_TRACE(std::string(c.op) + (c.lock ? ": lock fails" : ": unlock fails"));
        NmQueue q;
        q.nameQueue("L");
        q.signalQueue();
        NmMsg m = mk(withState(H, SEND), "X"); // waitQueue returns at once for it
        ASSERT_EQ(q.addQueue(m, tr, "L"), 0);
        // Taken after the queue is filled and before the failure is armed, so the text cut out
        // later belongs to the one operation.
        const std::string before = traceText();
        if (c.lock)
            queuelock::failNextLocks(EINVAL);
        else
            queuelock::failNextUnlocks(EPERM);
        testing::internal::CaptureStdout();
        long r = runOp(c.op, q, tr);
        testing::internal::GetCapturedStdout();
        // Done before the size check at the end of the loop, which takes the lock itself and must
        // not meet a failure still armed.
        queuelock::clearFailures();
        EXPECT_EQ(r, c.result);
        const std::string added = traceText().substr(before.size());
        const std::string lock_line = "q-name=L: Failed to lock nm_queue_mutex. rc=22. Return 1.";
        // The finds keep their own result after a failed unlock, so their line lacks the "Return
        // -1." that the others end with. The codes are 22 for EINVAL and 1 for EPERM.
        const std::string unlock_line =
            std::string(c.op).rfind("find", 0) == 0
                ? "q-name=L: Failed to unlock nm_queue_mutex. rc=1."
                : "q-name=L: Failed to unlock nm_queue_mutex. rc=1. Return -1.";
        EXPECT_EQ(countOf(added, c.lock ? lock_line : unlock_line), c.reported ? 1 : 0) << added;
        if (!c.reported) {
            EXPECT_EQ(countOf(added, "Failed to"), 0) << added;
        }
        EXPECT_EQ(q.sizeQueue(tr, "L"), c.size_after);
    }
}

// Sends a marker record and waits until it is in; returns the records that
// arrived after the first `from`, up to the marker.
std::vector<trace_rec_t> recordsUpToMarker(qorntest::TraceRecordSink& sink, Scribo& sc,
                                           size_t& from, int n)
{
    // The number makes every marker different, so the marker of an earlier round cannot end this
    // one. The method relies on records arriving in the order they were sent: once the marker is
    // there, whatever the operation sent before it is there too, and an absent record can be told
    // from a late one.
    const std::string marker = "marker " + std::to_string(n);
    sc.Trace(1, 1, "", loc_id_t{0, 0}, 0, "TEST", "test", "0", 0, "localhost", 0, timeval{},
             0, 0, nullptr, "%s", marker.c_str());
    std::vector<trace_rec_t> out;
    for (auto t0 = Clock::now(); secondsSince(t0) < 5;) {
        auto recs = sink.records();
        for (size_t i = from; i < recs.size(); ++i) {
            if (marker == recs[i].tracerec.trace_msg) {
                // The range stops before the marker, and from then moves past it, so the next call
                // starts with the first record after this marker. If the marker does not arrive
                // within 5 s, from stays where it was and the result is empty.
                out.assign(recs.begin() + static_cast<long>(from), recs.begin() + static_cast<long>(i));
                from = i + 1;
                return out;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "marker record did not arrive";
    return out;
}

TEST_F(QueueTest, LockFailuresTraceClientForm)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo sc;
        // Both are kept across the rows, because the sink and its growing list of records are
        // shared by all of them.
        size_t from = 0;
        int n = 0;
        for (const auto& c : FAIL_CASES) {
            SCOPED_TRACE(std::string(c.op) + (c.lock ? ": lock fails" : ": unlock fails"));
            // Cuts "getQueue bad index" down to the method's name as it appears in the output. For
            // a name without a space find gives npos, and substr then returns the whole text.
            const std::string op = std::string(c.op).substr(0, std::string(c.op).find(' '));
            NmQueue q;
            q.nameQueue("L");
            q.signalQueue();
            NmMsg m = mk(withState(H, SEND), "X");
            // Filled with the trace-file form, so the setup sends no record to the sink and the
            // records of the row come from the operation alone.
            ASSERT_EQ(q.addQueue(m, tr, "L"), 0);
            if (c.lock)
                queuelock::failNextLocks(EINVAL);
            else
                queuelock::failNextUnlocks(EPERM);
            testing::internal::CaptureStdout();
            long r = runOp(c.op, q, sc);
            const std::string out = testing::internal::GetCapturedStdout();
            queuelock::clearFailures();
            EXPECT_EQ(r, c.result);

            // The standard-output line, under the operation's prefix.
            bool line_seen = false;
            std::istringstream lines(out);
            for (std::string l; std::getline(lines, l);)
                if (l.rfind("NmQueue::" + op + ":L", 0) == 0 && failureText(l, c.lock, c.lock ? 22 : 1))
                    line_seen = true;
            EXPECT_EQ(line_seen, c.reported) << out;
            if (!c.reported) {
                EXPECT_EQ(countOf(out, "Failed to"), 0) << out;
            }

            // Every reported failure but dumpQueue's sends one level-64 record.
            const bool want_record = c.reported && op != "dumpQueue";
            std::vector<trace_rec_t> failures;
            for (const auto& rec : recordsUpToMarker(sink, sc, from, ++n))
                if (rec.tracerec.detail_level == 64)
                    failures.push_back(rec);
            // An ASSERT, because the lines below read the first element, which must exist.
            ASSERT_EQ(failures.size(), want_record ? 1u : 0u);
            if (want_record) {
                const std::string text = failures[0].tracerec.trace_msg;
                EXPECT_EQ(text.rfind("NmQueue::" + op + ":", 0), 0u) << text;
                EXPECT_NE(text.find("L: Failed to"), std::string::npos) << text;
                EXPECT_TRUE(failureText(text, c.lock, c.lock ? 22 : 1)) << text;
                EXPECT_STREQ(failures[0].tracerec.appl_name, "L");
            }
        }
    }));
}

} // namespace
