// The trace-file writer under its two daemon threads: the first use from two
// threads at once makes one object (one header), and a writer beside a thread
// that sets the limit, rotates and flushes in a loop leaves whole lines only.

#include "FakeClock.h"
#include "ScratchRoot.h"
#include "TraceLine.h"
#include "TraceMgr.h"
#include "TraceMgrTestAccess.h"

#include "../quilld_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using qorntest::fileExists;
using qorntest::readFile;
using quilldfixture::HEADER;

namespace {

class QuilldTraceMgrThreads : public testing::Test {
protected:
    void SetUp() override { TraceMgrTestAccess::reset(); }
    void TearDown() override { TraceMgrTestAccess::reset(); }

    qorntest::ScratchRoot root;
    qorntest::ScopedFakeClock clock{timeval{1700000000, 500000}};
    const std::string file = root.at("/var/ufra/log/nmtrace.txt");
};

TEST_F(QuilldTraceMgrThreads, FirstUseFromTwoThreadsMakesOneObject)
{
    for (int round = 0; round < 20; ++round) {
        TraceMgrTestAccess::reset();
        std::remove(file.c_str());
        std::atomic<int> ready{0};
        TraceMgr* got[2] = {nullptr, nullptr};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2)
                    std::this_thread::yield();
                got[i] = TraceMgr::instance();
            });
        for (std::thread& t : threads)
            t.join();
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(got[0], got[1]) << "round " << round;
        EXPECT_EQ(readFile(file), HEADER) << "round " << round;
    }
}

TEST_F(QuilldTraceMgrThreads, WriterBesideRotationGivesWholeLines)
{
    const int records = 3000;
    TraceMgr* mgr = TraceMgr::instance();
    // Nothing pauses from here on, so every line carries this log time.
    const timeval log_time = clock.now();

    std::atomic<bool> done{false};
    std::atomic<int> rotations_checked{0};
    std::thread checker([&] {
        while (!done.load()) {
            mgr->setByteLimit(8192);
            if (mgr->checkLog() != 0)
                ADD_FAILURE() << "checkLog failed";
            if (mgr->flushTrace() != 0)
                ADD_FAILURE() << "flushTrace failed";
            rotations_checked.fetch_add(1);
        }
    });
    std::thread writer([&] {
        trace_rec_t r = quilldfixture::traceRecord();
        for (int i = 0; i < records; ++i) {
            // Half-way the file is far past the limit: give the checker the
            // chance to rotate beside the writes even when it was slow to
            // start (bounded, so a broken rotation still ends the test).
            if (i == records / 2) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!fileExists(file + ".old") && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            mgr->setByteLimit(mgr->getByteLimit());
            setTraceText(r.tracerec.trace_msg, ("record " + std::to_string(i)).c_str());
            mgr->writeTrace("", r);
        }
        done.store(true);
    });
    writer.join();
    checker.join();
    EXPECT_GT(rotations_checked.load(), 0);
    ASSERT_TRUE(fileExists(file + ".old")) << "the limit was reached: rotated at least once";

    // Every text of the two files is made of headers and whole records, each
    // record once, in order.
    trace_rec_t r = quilldfixture::traceRecord();
    std::vector<std::string> expected(records);
    for (int i = 0; i < records; ++i) {
        setTraceText(r.tracerec.trace_msg, ("record " + std::to_string(i)).c_str());
        expected[i] = formatTraceLine(r.tracerec, r.trace_type, log_time);
    }
    int last = -1;
    int seen = 0;
    for (const std::string& path : {file + ".old", file}) {
        const std::string text = readFile(path);
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (text.compare(pos, HEADER.size(), HEADER) == 0) {
                pos += HEADER.size();
                continue;
            }
            const std::size_t q = text.find("\"record ", pos);
            ASSERT_NE(q, std::string::npos) << path << " at byte " << pos;
            const int n = std::atoi(text.c_str() + q + 8);
            ASSERT_GT(n, last) << path << " at byte " << pos;
            ASSERT_LT(n, records);
            ASSERT_EQ(text.compare(pos, expected[n].size(), expected[n]), 0)
                << path << " at byte " << pos << ": " << text.substr(pos, 200);
            pos += expected[n].size();
            last = n;
            ++seen;
        }
    }
    EXPECT_EQ(last, records - 1) << "the last record is in the current file";
    EXPECT_GT(seen, 0);
}

} // namespace
