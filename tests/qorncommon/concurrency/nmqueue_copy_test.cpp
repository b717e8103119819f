/*
 * Runs one scenario on a NmQueue copied by construction and by assignment: the copy must start
 * with the source's entries, name and signalling, and from then on share neither entries nor
 * waiters with it. A table of functions makes each kind of copy and hands it to a common callback.
 * The callback ends with a producer and a worker on each queue at the same time, counting every
 * message by its sequence.
 */
#include "NmQueue.h"

#include "NmTrace.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

NmMsg request(int seq, const std::string& tag)
{
    // The sequence is set after msgExplore so that the caller's number stands, whatever the
    // builder put there.
    NmMsg m;
    m.msgExplore(7, 10001);
    m.setSequence(seq);
    m.addPayload(tag);
    return m;
}

// Redirects descriptor 1 for the whole process, so it must outlive the threads whose output it
// hides. Both flushes come before dup2: text still buffered would otherwise land in the new
// target.
class StdoutToNull {
public:
    StdoutToNull()
    {
        fflush(stdout);
        saved = dup(1);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToNull()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

class CopyTest : public ::testing::Test {
public:
    // Declaration order matters: trace_path is computed from root, and tr opens trace_path.
    qorntest::ScratchRoot root;
    std::string trace_path = root.at("/var/ufra/qorn/NmTrace.Copy");
    NmTrace tr{trace_path};

    std::vector<std::string> payloads(NmQueue& q)
    {
        std::vector<std::string> out;
        // The size is read once and nothing is removed, so the queue must stay unchanged during
        // the walk.
        for (int i = 0, n = q.sizeQueue(tr, "T"); i < n; ++i) {
            NmMsg m;
            q.getQueue(m, i, tr, "T");
            out.push_back(m.getPayload());
        }
        return out;
    }
};

// One producer and one worker per queue, both pairs at once.
void exchange(NmQueue& q, NmTrace& tr, int count, int base, std::vector<int>& seen)
{
    std::thread worker([&] {
        for (int got = 0; got < count;) {
            int n = q.waitQueue(tr, "W");
            for (; n > 0; --n) {
                NmMsg m;
                if (q.getQueue(m, 0, tr, "W") != 0)
                    break;
                // The two queues use bases 100000 and 200000 with 5000 messages each, so their
                // ranges don't overlap. Sequence 200003 taken from the original would give k =
                // 100003, which is out of range and marks no slot.
                int k = m.getSequence() - base;
                if (k >= 0 && k < count)
                    ++seen[static_cast<size_t>(k)];
                ++got;
                q.rmQueue(m, tr, "W");
            }
        }
    });
    for (int k = 0; k < count; ++k) {
        NmMsg m = request(base + k, "p");
        q.addQueue(m, tr, "P");
    }
    worker.join();
}

TEST_F(CopyTest, CopiesCarryTheQueueAndWorkOnTheirOwn)
{
    struct Kind {
        const char* name;
        // The copy is a local of the maker, so it is passed to a callback and is valid only until
        // that returns.
        std::function<void(const NmQueue&, std::function<void(NmQueue&)>)> make;
    };
    const std::vector<Kind> kinds = {
        {"copy construction",
         [](const NmQueue& o, std::function<void(NmQueue&)> use) {
             NmQueue c(o);
             use(c);
         }},
        {"assignment",
         [](const NmQueue& o, std::function<void(NmQueue&)> use) {
             NmQueue c;
             // A different name first, so that finding orig in the trace later proves that
             // assignment replaced it.
             c.nameQueue("other");
             c = o;
             use(c);
         }},
    };

    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        NmQueue orig;
        orig.nameQueue("orig");
        orig.signalQueue();
        for (const char* tag : {"a", "b", "c"}) {
            NmMsg m = request(static_cast<int>(tag[0]), tag);
            ASSERT_EQ(orig.addQueue(m, tr, "T"), 0);
        }

        kind.make(orig, [&](NmQueue& copy) {
            // Name, entries and flags came along.
            EXPECT_EQ(payloads(copy), (std::vector<std::string>{"a", "b", "c"}));
            EXPECT_EQ(copy.waitQueue(tr, "T"), 3) << "signalling was not copied";
            // The search starts at the old length of the trace, so earlier lines with the same
            // queue name can't satisfy it.
            const std::string before = qorntest::readFile(trace_path);
            NmMsg d = request(1, "d");
            copy.addQueue(d, tr, "T");
            EXPECT_NE(qorntest::readFile(trace_path).find("q-name=orig: signal nm thread.",
                                                          before.size()),
                      std::string::npos);
            EXPECT_EQ(orig.sizeQueue(tr, "T"), 3) << "the copy shares the entries";

            // Each queue wakes only its own waiter.
            ASSERT_EQ(orig.clearQueue(tr, "T"), 0);
            ASSERT_EQ(copy.clearQueue(tr, "T"), 0);
            // -2 means the wait has not returned yet.
            std::atomic<int> on_orig{-2}, on_copy{-2};
            std::thread w1([&] { on_orig = orig.waitQueue(tr, "W1"); });
            std::thread w2([&] { on_copy = copy.waitQueue(tr, "W2"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            NmMsg e = request(2, "e");
            copy.addQueue(e, tr, "T");
            w2.join();
            EXPECT_EQ(on_copy.load(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(on_orig.load(), -2) << "an addition to the copy woke the original's waiter";
            orig.addQueue(e, tr, "T");
            w1.join();
            EXPECT_EQ(on_orig.load(), 1);
            // waitQueue leaves the entry in place. A leftover e would count towards got in
            // exchange, and the worker would stop one real message short.
            ASSERT_EQ(orig.clearQueue(tr, "T"), 0);
            ASSERT_EQ(copy.clearQueue(tr, "T"), 0);

            // Both in full use at the same time.
            StdoutToNull quiet;
            const int count = 5000;
            std::vector<int> seen_orig(count, 0), seen_copy(count, 0);
            std::thread t1([&] { exchange(orig, tr, count, 100000, seen_orig); });
            std::thread t2([&] { exchange(copy, tr, count, 200000, seen_copy); });
            t1.join();
            t2.join();
            for (int k = 0; k < count; ++k) {
                // 0 would be a lost message, 2 a doubled one.
                ASSERT_EQ(seen_orig[static_cast<size_t>(k)], 1) << k;
                ASSERT_EQ(seen_copy[static_cast<size_t>(k)], 1) << k;
            }
        });
    }
}

} // namespace
