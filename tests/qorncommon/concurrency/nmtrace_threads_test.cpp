/*
 * Threads write numbered lines and byte dumps through one shared NmTrace, and the tests read the
 * files back and parse them strictly, so that a lost, repeated, reordered or mixed line shows up.
 * Each test keeps the NmTrace in an inner block, which joins the writers and destroys the trace
 * before reading begins. work produces the lines that parseWorkerLine recognises; allLines joins
 * rotated files in order, and afterStamp checks the time stamp for all the line parsers.
 */
#include "NmTrace.h"

#include "ScratchRoot.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorntest::fileExists;
using qorntest::readFile;

// The lines of the current file and its saved files, oldest first.
std::vector<std::string> allLines(const std::string& path, int saved)
{
    std::vector<std::string> out;
    // The highest suffix is the oldest file and the plain path, k = 0, the newest. Missing files
    // are skipped, so saved may exceed the number that exist.
    for (int k = saved; k >= 0; --k) {
        const std::string p = k == 0 ? path : path + "." + std::to_string(k);
        if (!fileExists(p))
            continue;
        const std::string all = readFile(p);
        std::string::size_type b = 0;
        while (b < all.size()) {
            std::string::size_type e = all.find('\n', b);
            // A last line without a newline is still returned; a final newline adds no empty line.
            if (e == std::string::npos)
                e = all.size();
            out.push_back(all.substr(b, e - b));
            b = e + 1;
        }
    }
    return out;
}

// "hh:mm:ss.uuuuuu " and the rest of the line after it, or nullptr when the
// time stamp is malformed.
const char* afterStamp(const std::string& l)
{
    // A 0 in the shape stands for any digit, and other characters must match exactly. Values
    // aren't range-checked, so 99:99:99.000000 passes. The result points into l and is valid only
    // as long as l is.
    static const char shape[] = "00:00:00.000000 ";
    if (l.size() < sizeof shape - 1)
        return nullptr;
    for (size_t i = 0; i < sizeof shape - 1; ++i) {
        const bool digit = shape[i] == '0';
        if (digit ? !std::isdigit(static_cast<unsigned char>(l[i])) : l[i] != shape[i])
            return nullptr;
    }
    return l.c_str() + sizeof shape - 1;
}

bool isStartLine(const std::string& l)
{
    const char* rest = afterStamp(l);
    // 34 is the length of the compared text; the source line number that follows it is left open.
    return rest != nullptr && std::strncmp(rest, "NmTrace openTraceFile NmTrace.cpp:", 34) == 0 &&
           l.find(" 1.5:  Starting NmTrace on DATE: ") != std::string::npos;
}

// A whole line "thread K line N" written by a worker.
bool parseWorkerLine(const std::string& l, int& k, int& n)
{
    // Must agree with the arguments work passes to trace: the function signature appears as run
    // and the source path as its file name.
    static const char head[] = "Worker run nmtrace_threads_test.cpp:42 1.0:  thread ";
    const char* rest = afterStamp(l);
    if (rest == nullptr || std::strncmp(rest, head, sizeof head - 1) != 0)
        return false;
    int used = 0;
    return std::sscanf(rest + sizeof head - 1, "%d line %d%n", &k, &n, &used) == 2 &&
           rest[sizeof head - 1 + used] == '\0';
}

void work(NmTrace& t, int k, int lines)
{
    for (int i = 0; i < lines; ++i)
        t.trace("Worker", "void Worker::run()", "/src/nmtrace_threads_test.cpp", 42, "1.0",
                "thread %d line %d", k, i);
}

TEST(NmTraceThreads, EightWritersLoseAndMixNoLine)
{
    qorntest::ScratchRoot root;
    const std::string path = ufraPath("/var/ufra/qorn/NmTrace.Threads");
    const int threads = 8;
    const int lines = 10000;
    {
        // 20000 lines a file: the 80000 lines rotate four times under
        // contention and still fit in the file and its four saved files.
        NmTrace t(path, 20000);
        std::vector<std::thread> ws;
        for (int k = 0; k < threads; ++k)
            ws.emplace_back(work, std::ref(t), k, lines);
        for (std::thread& w : ws)
            w.join();
    }
    EXPECT_FALSE(fileExists(path + ".5"));

    const std::vector<std::string> all = allLines(path, 5);
    std::vector<int> next(threads, 0);
    int starts = 0;
    int workers = 0;
    int bad = 0;
    for (const std::string& l : all) {
        int k = -1;
        int n = -1;
        if (isStartLine(l)) {
            ++starts;
        } else if (parseWorkerLine(l, k, n) && k >= 0 && k < threads) {
            ++workers;
            // Each thread's lines appear once each, in the order written.
            if (n != next[k] && bad++ < 5)
                ADD_FAILURE() << "thread " << k << " expected line " << next[k] << ": " << l;
            next[k] = n + 1;
        } else if (bad++ < 5) {
            ADD_FAILURE() << "malformed or interleaved line: " << l;
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(workers, threads * lines);
    // One opening line for the first file and one after each of the four rotations.
    EXPECT_EQ(starts, 5);
    // Catches lines lost at a thread's end, where no later line would reveal the gap.
    for (int k = 0; k < threads; ++k)
        EXPECT_EQ(next[k], lines) << k;
}

TEST(NmTraceThreads, DumpsStayWholeAmongLines)
{
    qorntest::ScratchRoot root;
    const std::string path = ufraPath("/var/ufra/qorn/NmTrace.Dumps");
    const int pairs = 4;
    const int dumps = 300;
    const int lines = 3000;
    {
        NmTrace t(path);
        std::vector<std::thread> ws;
        for (int k = 0; k < pairs; ++k) {
            ws.emplace_back(work, std::ref(t), k, lines);
            ws.emplace_back([&t, k] {
                // 45 bytes make two full rows of 20 and a short one of 5, so a dump takes four
                // lines with its head. The eye text differs per thread and tells whose rows they
                // are.
                std::vector<unsigned char> buf(45, static_cast<unsigned char>('a' + k));
                const std::string eye = "DMP" + std::to_string(k);
                for (int i = 0; i < dumps; ++i)
                    t.dumpBytes("Worker", "void Worker::dump()", "w.cpp", 7, "1.0", eye.c_str(),
                                buf.data(), static_cast<int>(buf.size()));
            });
        }
        for (std::thread& w : ws)
            w.join();
    }

    // Only the current file is read, so the totals below also require that nothing was rotated
    // away.
    const std::vector<std::string> all = allLines(path, 0);
    const char* const ranges[] = {"(00000-00019)", "(00020-00039)", "(00040-00044)"};
    int heads = 0;
    int workers = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        int k = -1;
        int n = -1;
        if (parseWorkerLine(all[i], k, n)) {
            ++workers;
            continue;
        }
        if (i == 0 && isStartLine(all[i]))
            continue;
        const char* rest = afterStamp(all[i]);
        ASSERT_NE(rest, nullptr) << "line " << i << ": " << all[i];
        int d = -1;
        int used = 0;
        ASSERT_EQ(std::sscanf(rest, "Worker dump w.cpp:7 1.0:  DMP%d Dumping 45 bytes,%n", &d, &used), 1)
            << "line " << i << ": " << all[i];
        // sscanf returns 1 as soon as the number is read, even if the text after it differs; used
        // becomes positive only when that text matched too.
        ASSERT_GT(used, 0);
        ++heads;
        // The three rows follow their head line at once.
        for (int r = 0; r < 3; ++r) {
            ASSERT_LT(i + 1 + r, all.size());
            // Rows carry no time stamp. Using d from the head makes a row of another thread's dump
            // fail here.
            const std::string want = "         DMP" + std::to_string(d) + " " + ranges[r] + "  ";
            ASSERT_EQ(all[i + 1 + r].compare(0, want.size(), want), 0)
                << "line " << i + 1 + r << ": " << all[i + 1 + r];
        }
        // Skips the three rows just checked; the loop's own increment steps past the head.
        i += 3;
    }
    EXPECT_EQ(heads, pairs * dumps);
    EXPECT_EQ(workers, pairs * lines);
}

TEST(NmTraceThreads, SwitchingTheLockOnWhileOthersWrite)
{
    qorntest::ScratchRoot root;
    const std::string path = ufraPath("/var/ufra/qorn/NmTrace.Switch");
    const int lines = 2000;
    {
        NmTrace t(path);
        t.setUseLock(false); // one thread only while it is off
        t.setUseLock(true);
        std::vector<std::thread> ws;
        for (int k = 0; k < 4; ++k)
            ws.emplace_back(work, std::ref(t), k, lines);
        // The lock is already on, so these calls only repeat the setting while the workers write;
        // each must still leave its own whole line.
        for (int i = 0; i < 100; ++i)
            t.setUseLock(true);
        for (std::thread& w : ws)
            w.join();
    }
    const std::vector<std::string> all = allLines(path, 0);
    // 1 opening line, 2 early switches, 100 repeats and 8000 worker lines make 8103. An assertion,
    // as the first three are indexed directly below.
    ASSERT_EQ(all.size(), 1u + 2u + 100u + 4u * lines);
    const std::string off = "Locking disabled, NmTrace is no longer multi-thread safe.";
    const std::string on = "Locking enabled, NmTrace is now multi-thread safe.";
    // "NmTrace setUseLock NmTrace.cpp:LINE 1.5:  " and exactly the text.
    auto lockLine = [](const std::string& l, const std::string& text) {
        static const char head[] = "NmTrace setUseLock NmTrace.cpp:";
        const char* rest = afterStamp(l);
        if (rest == nullptr || std::strncmp(rest, head, sizeof head - 1) != 0)
            return false;
        const char* p = rest + sizeof head - 1;
        // At least one digit is required; the number itself may be anything, so edits to
        // NmTrace.cpp don't break the test.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        return std::string(p) == " 1.5:  " + text;
    };
    EXPECT_TRUE(isStartLine(all[0])) << all[0];
    EXPECT_TRUE(lockLine(all[1], off)) << all[1];
    EXPECT_TRUE(lockLine(all[2], on)) << all[2];
    int ons = 0;
    int workers = 0;
    // From here on the order between threads is open, so lines are sorted by kind and counted, and
    // a line of neither kind fails.
    for (size_t i = 3; i < all.size(); ++i) {
        int k = -1;
        int n = -1;
        if (parseWorkerLine(all[i], k, n))
            ++workers;
        else if (lockLine(all[i], on))
            ++ons;
        else
            ADD_FAILURE() << "line " << i << ": " << all[i];
    }
    EXPECT_EQ(ons, 100);
    EXPECT_EQ(workers, 4 * lines);
}

} // namespace
