// The I/O daemon's idle worker: the one record it sends through the trace
// client when it starts, field by field as the trace-logging daemon's
// receiving end gets it, and no second one.
//
// The daemon's whole process runs in a forked child under the scaled clock,
// registered with the fake hub; the record sink listens on the record port.

#include "FakeHub.h"
#include "HostNs.h"
#include "QorniodChild.h"
#include "ScratchRoot.h"
#include "HubRig.h"
#include "TraceRecordSink.h"
#include "qorniod_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using qorntest::DaemonChild;
using qorntest::FakeHub;
using qorntest::ScratchRoot;
using qorntest::TraceRecordSink;

namespace {

const double FACTOR = 10.0;

std::vector<trace_rec_t> idleRecords(const TraceRecordSink& sink)
{
    std::vector<trace_rec_t> out;
    for (const trace_rec_t& r : sink.records())
        if (std::strcmp(r.tracerec.appl_name, "QORNIOD_EIOD") == 0)
            out.push_back(r);
    return out;
}

} // namespace

TEST(QorniodIdleWorker, SendsOneRecordAndThenNothing)
{
    qorntest::runInNetnsResolving(
        [] {
            ScratchRoot root;
            // Forked before the sink's and the hub's threads exist.
            DaemonChild iod;
            ASSERT_TRUE(iod.startHeld(FACTOR));
            TraceRecordSink sink;
            ASSERT_TRUE(sink.ok()) << sink.error();
            FakeHub hub;
            ASSERT_TRUE(hub.start());
            iod.release();
            // The hub link's socket stream sends records of its own while
            // the daemon registers.
            std::vector<trace_rec_t> idle;
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    idle = idleRecords(sink);
                    return !idle.empty();
                },
                10000))
                << sink.recordCount() << " records, " << sink.shortRecords() << " short\n"
                << qorntest::readWholeFile(root.at(iodtest::IOD_TRACE));
            ASSERT_EQ(idle.size(), 1u);
            const trace_rec_t& r = idle[0];
            EXPECT_EQ(r.trace_type, 1);
            EXPECT_EQ(r.tracerec.detail_level, 1u);
            EXPECT_STREQ(r.tracerec.appl_name, "QORNIOD_EIOD");
            EXPECT_STREQ(r.tracerec.file_version, "1.2");
            EXPECT_EQ(r.tracerec.line_number, 38u);
            EXPECT_STREQ(r.tracerec.hostname, "localhost");
            EXPECT_STREQ(r.tracerec.file_name, "QorniodEioThr.cpp");
            EXPECT_STREQ(r.tracerec.entity_id, "");
            EXPECT_EQ(r.tracerec.location_id, 0u);
            EXPECT_EQ(r.tracerec.data_len, 0u);
            EXPECT_NE(r.tracerec.appl_ts_sec, 0u);
            // The text names the worker's own thread of the daemon's process.
            const std::string text = r.tracerec.trace_msg;
            const std::string head = "Qorniod::process_eio_thr: run forever new thread pid=";
            ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
            ASSERT_EQ(text.back(), '.');
            const std::string tid = text.substr(head.size(), text.size() - head.size() - 1);
            ASSERT_FALSE(tid.empty());
            EXPECT_EQ(tid.find_first_not_of("0123456789"), std::string::npos) << tid;
            struct stat st{};
            EXPECT_EQ(stat(("/proc/" + std::to_string(iod.pid()) + "/task/" + tid).c_str(), &st), 0)
                << tid;

            // Thirty seconds of the daemon's time bring no further record.
            // They count from the end of start-up: the registration's own
            // record may reach the sink after the idle worker's.
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return iodtest::linesWith(
                               iodtest::traceTexts(root.at(iodtest::IOD_TRACE)),
                               "Qorniod::main: start poll on listen_fd and qornd_fd.") == 1;
                },
                10000));
            const size_t all = sink.recordCount();
            std::this_thread::sleep_for(
                std::chrono::milliseconds(static_cast<int>(30 * 1000 / FACTOR)));
            EXPECT_EQ(idleRecords(sink).size(), 1u);
            EXPECT_EQ(sink.recordCount(), all);
            EXPECT_EQ(sink.shortRecords(), 0u);
        },
        60);
}
