// SET_FILENAME from a local client names only a trace file: the daemon's
// debug log, the console's event log, a saved ".old" file or any other file
// of the log directory is refused with an error line, the trace stays where
// it was, and the refused file is left as it was, also over the rotations
// of a small byte limit.

#include "HostNs.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using qorntest::connectFrom;
using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::sendRecord;
using qorntest::traceRecordBytes;

TEST(QuilldSetFilename, OnlyTraceFileNames)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(qorntest::writeFile(root.at("/opt/ufra/data/quilld.config"),
                                        "appl_name=x\nbyte_limit=1000\n"));
        // The event log and other files of the directory, each over the limit.
        const std::string events(2000, 'e');
        const std::string others(1500, 'o');
        ASSERT_TRUE(qorntest::writeFile(d.tracePath("TorvelEvents.log"), events));
        ASSERT_TRUE(qorntest::writeFile(d.tracePath("karsh.calls"), others));
        ASSERT_TRUE(qorntest::writeFile(d.tracePath(".hidden.txt"), others));
        ASSERT_TRUE(d.startListening()) << d.debugLog();
        const int fd = connectFrom(nullptr);
        ASSERT_GE(fd, 0);

        struct Case {
            const char* name;
            const char* file_after; // the trace file the next record goes to
            bool refused;
        };
        const Case cases[] = {
            {"/var/ufra/log/quilld.debug.log", "QornEventLog.txt", true},
            {"/var/ufra/log/TorvelEvents.log", "QornEventLog.txt", true},
            {"/var/ufra/log/QornEventLog.txt.old", "QornEventLog.txt", true},
            {"/var/ufra/log/quilld.debug.log.old", "QornEventLog.txt", true},
            {"/var/ufra/log/karsh.calls", "QornEventLog.txt", true},
            {"/var/ufra/log/.hidden.txt", "QornEventLog.txt", true},
            {"/var/ufra/log/Switch-1.txt", "Switch-1.txt", false},
            {"/var/ufra/log/quilld.debug.log", "Switch-1.txt", true},
            {"/var/ufra/log/Switch-1.txt.old", "Switch-1.txt", true},
            {"/var/ufra/log/QornEventLog.txt", "QornEventLog.txt", false},
        };
        int n = 0;
        for (const Case& c : cases) {
            const std::string msg = "record " + std::to_string(++n);
            const std::string refusal = std::string("ERROR. trace file name refused: ") + c.name + " (";
            const size_t before = d.debugCount(refusal);
            ASSERT_TRUE(sendRecord(fd, qorntest::setFilenameBytes(c.name)));
            ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, msg)));
            ASSERT_TRUE(d.waitTraceMsg(msg, c.file_after)) << c.name << "\n" << d.debugLog();
            EXPECT_EQ(d.debugCount(refusal), before + (c.refused ? 1u : 0u)) << c.name;
        }
        close(fd);

        // Two passes of the configuration watcher, each of which rotates a
        // trace file over 1000 bytes.
        ASSERT_TRUE(d.waitPassesFromNow(2)) << d.debugLog();
        EXPECT_EQ(qorntest::readWholeFile(d.tracePath("TorvelEvents.log")), events);
        EXPECT_FALSE(qorntest::fileExists(d.tracePath("TorvelEvents.log.old")));
        EXPECT_EQ(qorntest::readWholeFile(d.tracePath("karsh.calls")), others);
        EXPECT_EQ(qorntest::readWholeFile(d.tracePath(".hidden.txt")), others);
        EXPECT_FALSE(qorntest::fileExists(d.tracePath("quilld.debug.log.old.old")));
        const std::string log = d.debugLog();
        EXPECT_EQ(log.find("#__TRACELOG__"), std::string::npos) << log;
        EXPECT_EQ(log.find("\"record "), std::string::npos) << log;
        EXPECT_NE(log.find("bind successful"), std::string::npos) << "the debug log stayed in place";
    });
}
