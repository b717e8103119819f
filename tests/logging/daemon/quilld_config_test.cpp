// The trace-logging daemon's configuration lines, its trace filter and its
// bounded record queues, without the process around them.

#include "QuilldConfig.h"
#include "RecordQueue.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LineCase {
    const char* what;
    std::vector<std::string> lines;
    std::string appl;
    int level;
    int byte_limit;
    size_t errors;
};

TEST(QuilldConfig, LinesChangeOnlyWhatTheyNameExactly)
{
    const LineCase cases[] = {
        {"nothing read", {}, "", 1, 6000000, 0},
        {"every key", {"detail_level=WARNING\n", "appl_name=qornd\n", "byte_limit=1000\n"},
         "qornd", 8, 1000, 0},
        {"no line end on the last line", {"detail_level=HARDWARE_ERR"}, "", 128, 6000000, 0},
        {"each level word", {"detail_level=TRACE_NOTIFY\n", "detail_level=CONFIG_ERR\n"}, "", 32,
         6000000, 0},
        {"lower-case word changes nothing", {"detail_level=WARNING\n", "detail_level=warning\n"},
         "", 8, 6000000, 0},
        {"unknown word changes nothing", {"detail_level=LOUD\n"}, "", 1, 6000000, 0},
        {"a key without a value", {"appl_name=qornd\n", "appl_name=\n", "appl_name\n"}, "qornd", 1,
         6000000, 0},
        {"keys match exactly", {"Appl_name=x\n", " appl_name=y\n", "appl_name =z\n"}, "", 1,
         6000000, 0},
        {"the value runs to the line end", {"appl_name=a=b c\n"}, "a=b c", 1, 6000000, 0},
        {"the last value wins", {"appl_name=one\n", "appl_name=two\n"}, "two", 1, 6000000, 0},
        // A limit that is no positive number would empty the trace file
        // at every pass: it is refused and the previous one stays.
        {"byte_limit 0", {"byte_limit=1000\n", "byte_limit=0\n"}, "", 1, 1000, 1},
        {"byte_limit -5", {"byte_limit=1000\n", "byte_limit=-5\n"}, "", 1, 1000, 1},
        {"byte_limit abc", {"byte_limit=abc\n"}, "", 1, 6000000, 1},
        {"byte_limit 12abc", {"byte_limit=12abc\n"}, "", 1, 6000000, 1},
        {"byte_limit past int", {"byte_limit=2147483648\n"}, "", 1, 6000000, 1},
        {"byte_limit at int", {"byte_limit=2147483647\n"}, "", 1, 2147483647, 0},
    };
    for (const LineCase& c : cases) {
        QuilldConfig cfg;
        std::vector<std::string> errors;
        for (const std::string& line : c.lines)
            cfg.applyLine(line, errors);
        EXPECT_EQ(cfg.appl_name, c.appl) << c.what;
        EXPECT_EQ(cfg.detail_level, c.level) << c.what;
        EXPECT_EQ(cfg.byte_limit, c.byte_limit) << c.what;
        ASSERT_EQ(errors.size(), c.errors) << c.what;
        for (const std::string& e : errors)
            EXPECT_EQ(e.compare(0, 6, "ERROR."), 0) << e;
    }
}

TEST(QuilldConfig, MissingFileValuesAndLongLines)
{
    const QuilldConfig m = QuilldConfig::missing();
    EXPECT_EQ(m.appl_name, "GORR");
    EXPECT_EQ(m.detail_level, 1);
    EXPECT_EQ(m.byte_limit, 6000000);

    // Read 127 characters at a time: the rest of a longer line is read as a
    // line of its own, and with no "=" in it changes nothing.
    const std::string longName(140, 'n');
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(("appl_name=" + longName + "\ndetail_level=USER_ERR\n").c_str(), f);
    std::rewind(f);
    QuilldConfig cfg;
    std::vector<std::string> errors;
    cfg.applyFile(f, errors);
    std::fclose(f);
    EXPECT_EQ(cfg.appl_name, longName.substr(0, 127 - 10));
    EXPECT_EQ(cfg.detail_level, 16);
    EXPECT_TRUE(errors.empty());
}

TEST(QuilldConfig, FilterTakesNameOrLevel)
{
    struct Case {
        const char* appl;
        uint32_t level;
        const char* filter_appl;
        int filter_level;
        bool written;
    } cases[] = {
        {"qornd", 4, "qornd", 8, true},  // name matches
        {"x", 8, "qornd", 8, true},      // level reached
        {"x", 4, "qornd", 8, false},     // neither
        {"qornd2", 4, "qornd", 8, false}, // names match only whole
        {"x", 0x80000000u, "qornd", 8, true}, // levels compare unsigned
        {"", 0, "", 1, true},            // empty name matches an empty filter name
        {"", 0, "GORR", 1, false},
        {"x", 1, "GORR", 1, true},
    };
    for (const Case& c : cases) {
        trace_rec_t r = makeTraceRecord();
        setTraceText(r.tracerec.appl_name, c.appl);
        r.tracerec.detail_level = c.level;
        EXPECT_EQ(passesTraceFilter(r.tracerec, c.filter_appl, c.filter_level), c.written)
            << c.appl << " level " << c.level;
    }
}

TEST(QuilldRecordQueue, BoundedQueueDropsAndCounts)
{
    RecordQueue q(true, 3);
    QueuedRecord r;
    for (int i = 0; i < 5; ++i) {
        r.rec.trace_type = i;
        EXPECT_EQ(q.put(r), i < 3) << i;
    }
    EXPECT_EQ(q.nready(), 3u);
    EXPECT_EQ(q.takeDropped(), 2u);
    EXPECT_EQ(q.takeDropped(), 0u);

    QueuedRecord out;
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(out.rec.trace_type, 0); // first in, first out
    EXPECT_FALSE(q.idle());           // taken, not yet done
    ASSERT_TRUE(q.take(out));
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(out.rec.trace_type, 2);
    q.done();
    EXPECT_TRUE(q.idle());

    // A queue without its consumer takes nothing.
    RecordQueue closed(false);
    EXPECT_FALSE(closed.put(r));
    EXPECT_EQ(closed.takeDropped(), 1u);
    EXPECT_EQ(closed.nready(), 0u);
}

// The state letter of one of this process's threads ('S' while it waits).
char threadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// stop() comes only once the consumer is asleep in take(): it is woken, and
// takes nothing. A record put before the stop would still be taken first.
TEST(QuilldRecordQueue, StopWakesAWaitingConsumer)
{
    RecordQueue q(true);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    bool got = true;
    std::thread consumer([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        QueuedRecord out;
        got = q.take(out);
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tid == 0 || threadState(tid) != 'S') {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the consumer never waited";
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned) << "take returned with nothing queued and no stop";
    q.stop();
    consumer.join();
    EXPECT_FALSE(got);
}

} // namespace
