// The switch event queue: the wake-up handshake before and after signalling
// is switched on, which entries a removal matches, index bounds, and the
// results, trace lines and trace-client records of lock and unlock failures.

#include "traps/SwQueue.h"

#include "HubRig.h"
#include "Netns.h"
#include "NmTrace.h"
#include "QueueLock.h"
#include "ScratchRoot.h"
#include "Scribo.h"
#include "TraceRecordSink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

using qorntest::hasTraceText;
using qorntest::readWholeFile;

namespace {

// Type and source address are what a removal compares. The other fields are free to differ, and
// the payload's length is taken from the string, so zero bytes in it count.
SwMsg trap(const std::string& ip, const std::string& payload, int etype = 0)
{
    return SwMsg(SwMsg::TRAP, ip, "iso.3.6.1.4.1.6203.6.0.1", etype, 0, "NA_DST",
                 static_cast<int>(payload.size()), payload);
}

// A trace file in a scratch directory of its own. The order of the members matters: the path is
// built from root and the trace is opened with path, and members are initialised in the order they
// are declared.
struct Traced {
    qorntest::ScratchRoot root;
    std::string path = root.at("/var/ufra/qorn/NmTrace.Smd");
    NmTrace tr{path};
    // The file is read anew on each call, so a check sees what has been written up to that moment.
    std::string text() const { return readWholeFile(path); }
    bool has(const std::string& t) const { return hasTraceText(text(), t); }
};

// Lists the queue in order as "address/payload". Reading does not take entries out, so the index
// walks forward until getQueue refuses the first one past the end.
std::vector<std::string> payloads(SwQueue& q, NmTrace& tr)
{
    std::vector<std::string> out;
    SwMsg m;
    for (int i = 0; q.getQueue(m, i, tr, "T") == 0; ++i)
        out.push_back(m.getSourceIp() + "/" + m.getPayload());
    return out;
}

} // namespace

TEST(SwMsgTest, DefaultsAndPayloadWithZeroBytes)
{
    SwMsg d;
    EXPECT_EQ(d.getMsgType(), SwMsg::TYPE_UNDEFINED);
    EXPECT_EQ(d.getSourceIp(), "");
    EXPECT_EQ(d.getTrapOid(), "");
    EXPECT_EQ(d.getEventType(), 0);
    EXPECT_EQ(d.getEventSubType(), 0);
    EXPECT_EQ(d.getDevSensorTemp(), "NA_DST");
    EXPECT_EQ(d.getPayloadBytes(), 0);
    EXPECT_EQ(d.getPayload(), "");

    // The length is given because the literal holds a zero byte: twelve characters up to the
    // blank, the bytes 0 and 1, and "tag" make 17. Without it the string would end after the
    // blank.
    const std::string bytes("IP 10.0.0.1 \0\x01tag", 17);
    SwMsg m = trap("10.0.0.1", bytes);
    SwMsg c;
    c.copy(m);
    EXPECT_EQ(c.getPayload(), bytes);
    EXPECT_EQ(c.getPayloadBytes(), 17);
    // The source is emptied after the copy, so a copy that shared its payload would show up as
    // shortened here.
    m.releasePayload();
    EXPECT_EQ(m.getPayloadBytes(), 0);
    EXPECT_EQ(c.getPayload().size(), 17u) << "a copy is independent of its source";
}

TEST(SwQueueTest, WaitBeforeSignallingTakesNoLockAndAddsAreSilent)
{
    Traced t;
    SwQueue q;
    q.addQueue(trap("10.0.0.1", "a"), t.tr, "T");
    // A lock taken by waitQueue would use up the injected failure.
    queuelock::failNextLocks(EDEADLK);
    // This wait must leave the injected failure untouched. The next add then meets it and returns
    // 1, which proves that no lock was taken here.
    EXPECT_EQ(q.waitQueue(t.tr, "T"), 0) << "no signalling yet: 0 whatever the queue holds";
    EXPECT_EQ(q.addQueue(trap("10.0.0.2", "b"), t.tr, "T"), 1) << "the failure was still pending";
    queuelock::clearFailures();
    EXPECT_EQ(q.addQueue(trap("10.0.0.3", "c"), t.tr, "T"), 0);
    // "a" and "c" are in the queue. "b" was refused when its lock failed, and a failed add stores
    // nothing.
    EXPECT_EQ(q.sizeQueue(t.tr, "T"), 2);
    EXPECT_FALSE(t.has("signal nm thread.")) << t.text();

    // Switches signalling on. From here on a wait looks at the queue and returns the number of
    // entries, and an add traces that it signals.
    q.signalQueue();
    EXPECT_EQ(q.waitQueue(t.tr, "T"), 2) << "entries present: at once";
    EXPECT_FALSE(t.has("Wait for nm signal")) << t.text();
    EXPECT_EQ(q.addQueue(trap("10.0.0.4", "d"), t.tr, "T"), 0);
    EXPECT_TRUE(t.has("signal nm thread.")) << t.text();
    EXPECT_EQ(q.clearQueue(t.tr, "T"), 0);
    EXPECT_EQ(q.clearQueue(t.tr, "T"), 0) << "clearing an empty queue";
    EXPECT_EQ(q.sizeQueue(t.tr, "T"), 0);
}

TEST(SwQueueTest, RemovalMatchesTypeAndSourceOnly)
{
    Traced t;
    SwQueue q;
    q.addQueue(trap("10.0.0.1", "old", 3), t.tr, "T");
    q.addQueue(trap("10.0.0.2", "other"), t.tr, "T");
    q.addQueue(trap("10.0.0.1", "new", 4), t.tr, "T");

    // The cases run on one queue, so what is left after one is what the next starts from. A
    // removal takes out one entry, the oldest with the same type and address: "old" goes before
    // "new" although the key carries the payload "zzz" and event type 99.
    struct Case {
        const char* name;
        SwMsg key;
        std::vector<std::string> left;
    } cases[] = {
        {"another type from the same switch", SwMsg(SwMsg::QUERY, "10.0.0.1", "", 0, 0, "NA_DST", 0, ""),
         {"10.0.0.1/old", "10.0.0.2/other", "10.0.0.1/new"}},
        {"a switch with nothing queued", trap("10.0.0.9", "old", 3),
         {"10.0.0.1/old", "10.0.0.2/other", "10.0.0.1/new"}},
        {"an address that only starts alike", trap("10.0.0.10", "x"),
         {"10.0.0.1/old", "10.0.0.2/other", "10.0.0.1/new"}},
        {"the same switch, other payload and fields: the older goes", trap("10.0.0.1", "zzz", 99),
         {"10.0.0.2/other", "10.0.0.1/new"}},
        {"then the newer", trap("10.0.0.1", ""), {"10.0.0.2/other"}},
    };
    for (const Case& c : cases) {
        // The result is 0 whether or not something was removed, so the list of what is left is the
        // real check.
        EXPECT_EQ(q.rmQueue(c.key, t.tr, "T"), 0) << c.name;
        EXPECT_EQ(payloads(q, t.tr), c.left) << c.name;
    }
    EXPECT_TRUE(t.has("pos=0 not found sw_msg to remove.")) << t.text();
    // The sizes come from the fourth case, the first that finds an entry: three before, two after.
    EXPECT_TRUE(t.has("Found sw_msg to remove. Size before=3.")) << t.text();
    EXPECT_TRUE(t.has("Size after=2.")) << t.text();
}

TEST(SwQueueTest, GetOutsideTheEntriesLeavesTheMessage)
{
    Traced t;
    SwQueue q;
    q.addQueue(trap("10.0.0.1", "a"));
    q.addQueue(trap("10.0.0.2", "b"));
    // One below the first index, one past the last and one far beyond. The message is filled in
    // advance, so a queue that cleared or overwrote it before checking the index would be noticed.
    for (int index : {-1, 2, 1000}) {
        SwMsg m = trap("keep", "kept");
        EXPECT_EQ(q.getQueue(m, index, t.tr, "T"), 1) << index;
        EXPECT_EQ(m.getSourceIp(), "keep") << index;
        EXPECT_EQ(m.getPayload(), "kept") << index;
    }
    SwMsg m;
    EXPECT_EQ(q.getQueue(m, 1, t.tr, "T"), 0);
    EXPECT_EQ(m.getSourceIp(), "10.0.0.2");
}

namespace {

// One operation of the queue in one of its two reporting forms.
struct Failing {
    const char* op;
    bool lock; // the lock fails, else the unlock
    // What the call returns, the same in both forms. A failed unlock gives -1. A failed lock gives
    // 1, except for size and wait, which return 0 as if the queue were empty.
    int result;
    const char* file_text;   // the trace line, "" for none
    const char* record_text; // the record's text, "" for none
};

// Exactly one of tr and sc is expected to be set, and a set tr chooses the trace file form. A name
// that is none of those compared falls through to wait, so a misspelt operation would not be
// noticed here.
int runOp(SwQueue& q, const std::string& op, NmTrace* tr, Scribo* sc)
{
    SwMsg m = trap("10.0.0.1", "p");
    if (op == "clear")
        return tr ? q.clearQueue(*tr, "APP") : q.clearQueue(*sc, "APP");
    if (op == "add")
        return tr ? q.addQueue(m, *tr, "APP") : q.addQueue(m, *sc, "APP");
    if (op == "rm") {
        // Matches nothing: a removal's own record would come in between.
        SwMsg other = trap("10.0.0.9", "p");
        return tr ? q.rmQueue(other, *tr, "APP") : q.rmQueue(other, *sc, "APP");
    }
    if (op == "size")
        return tr ? q.sizeQueue(*tr, "APP") : q.sizeQueue(*sc, "APP");
    if (op == "get")
        return tr ? q.getQueue(m, 0, *tr, "APP") : q.getQueue(m, 0, *sc, "APP");
    return tr ? q.waitQueue(*tr, "APP") : q.waitQueue(*sc, "APP");
}

} // namespace

TEST(SwQueueTest, LockAndUnlockFailuresInBothForms)
{
    // The numbers in the texts are the Linux values of the injected errors, 35 for EDEADLK and 1
    // for EPERM. Size, get and wait are silent when the lock fails. Wait is the odd one on a
    // failed unlock: it writes a trace line but sends no record.
    const Failing table[] = {
        {"clear", true, 1, "Failed to lock sw_queue_mutex. rc=35. return 1.",
         "SwQueue::clearQueue: failed to lock sw_queue_mutex. rc=35. exit."},
        {"clear", false, -1, "Failed to unlock sw_queue_mutex. rc=1. return -1.",
         "SwQueue::clearQueue: failed to unlock sw_queue_mutex. rc=1. exit."},
        {"add", true, 1, "Failed to lock sw_queue_mutex. rc=35. Return 1.",
         "SwQueue::addQueue: failed to lock sw_queue_mutex. rc=35. exit."},
        {"add", false, -1, "Failed to unlock sw_queue_mutex. rc=1. Return -1.",
         "SwQueue::addQueue: failed to unlock sw_queue_mutex. rc=1. exit."},
        {"rm", true, 1, "Failed to lock sw_queue_mutex. rc=35. Return 1.",
         "SwQueue::rmQueue: failed to lock sw_queue_mutex. rc=35. exit."},
        {"rm", false, -1, "Failed to unlock sw_queue_mutex. rc=1. Return -1.",
         "SwQueue::rmQueue: failed to unlock sw_queue_mutex. rc=1. exit."},
        {"size", true, 0, "", ""},
        {"size", false, -1, "Failed to unlock sw_queue_mutex. rc=1. Return -1.",
         "SwQueue::sizeQueue: failed to unlock sw_queue_mutex. rc=1. exit."},
        {"get", true, 1, "", ""},
        {"get", false, -1, "Failed to unlock sw_queue_mutex. rc=1. Return -1.",
         "SwQueue::getQueue: failed to unlock sw_queue_mutex. rc=1. exit."},
        {"wait", true, 0, "", ""},
        {"wait", false, -1, "Failed to unlock sw_queue_mutex. rc=1. Return -1.", ""},
    };
    EXPECT_TRUE(qorntest::runInNetns([&] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo sc;
        // One sink serves all runs, so the count grows over the whole table. Eight of the twelve
        // rows have a record text, which makes eight records at the end.
        size_t expected_records = 0;
        for (const Failing& f : table) {
            const std::string name = std::string(f.op) + (f.lock ? " lock" : " unlock");
            for (bool file_form : {true, false}) {
                Traced t;
                SwQueue q;
                // Without signalling a wait returns 0 before it reaches the lock, and the injected
                // failure would never be met.
                q.signalQueue();
                q.addQueue(trap("10.0.0.1", "p")); // so that wait returns at once
                // The failure is armed after the queue has been filled. Armed earlier, it would
                // hit that add instead of the operation under test.
                if (f.lock)
                    queuelock::failNextLocks(EDEADLK);
                else
                    queuelock::failNextUnlocks(EPERM);
                const int rc = runOp(q, f.op, file_form ? &t.tr : nullptr, file_form ? nullptr : &sc);
                // A failure that was not used up must not reach the next run, whose first add has
                // to succeed.
                queuelock::clearFailures();
                EXPECT_EQ(rc, f.result) << name << (file_form ? " (trace file)" : " (client)");
                if (file_form) {
                    if (*f.file_text != '\0')
                        EXPECT_TRUE(t.has(f.file_text)) << name << "\n" << t.text();
                    else
                        EXPECT_EQ(t.text().find("sw_queue_mutex"), std::string::npos) << name;
                } else if (*f.record_text != '\0') {
                    ++expected_records;
                    // Waiting for the running total makes sure that the newest record is the one
                    // of this run and not one left from the run before.
                    ASSERT_TRUE(sink.waitForRecords(expected_records, std::chrono::seconds(10)))
                        << name;
                    const trace_rec_t r = sink.records().back();
                    EXPECT_EQ(std::string(r.tracerec.trace_msg), f.record_text) << name;
                    EXPECT_EQ(r.tracerec.detail_level, 64u) << name;
                    EXPECT_EQ(std::string(r.tracerec.appl_name), "APP") << name;
                    EXPECT_EQ(std::string(r.tracerec.hostname), "localhost") << name;
                }
            }
        }
        // The failures with no record sent none.
        EXPECT_EQ(sink.recordCount(), expected_records);
    }));
}

TEST(SwQueueTest, ClientFormRemovalSendsOneNotifyRecord)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Scribo sc;
        SwQueue q;
        q.addQueue(trap("10.0.0.2", "x"));
        q.addQueue(trap("10.0.0.1", "y"));
        EXPECT_EQ(q.rmQueue(trap("10.0.0.1", ""), sc, "APP"), 0);
        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(10)));
        const trace_rec_t r = sink.records().back();
        EXPECT_EQ(r.tracerec.detail_level, 1u);
        EXPECT_NE(std::string(r.tracerec.trace_msg).find("pos=1"), std::string::npos)
            << r.tracerec.trace_msg;
        EXPECT_EQ(q.sizeQueue(sc, "APP"), 1);
    }));
}
