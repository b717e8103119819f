// The trace-logging daemon's clients: records arriving in pieces or cut
// short, peers from another address, many clients at once, more clients
// than it holds, and accept failures when it is out of descriptors.

#include "HostNs.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using qorntest::closedByPeerWithin;
using qorntest::connectFrom;
using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::sendBytes;
using qorntest::sendRecord;
using qorntest::traceRecordBytes;

namespace {

// The records are joined back to back with no separator, so a caller can make a cut stream by
// taking a prefix of the string: its first 1000 bytes are the start of one record and nothing
// else.
std::string bytesOf(const std::vector<trace_rec_bytes_t>& records)
{
    std::string s;
    for (const trace_rec_bytes_t& r : records)
        s.append(reinterpret_cast<const char*>(r.data()), r.size());
    return s;
}

// A marker from a fresh client: once it is written, what the clients before
// it sent has been read.
void sendMarker(QuilldChild& d, const std::string& msg)
{
    // A failed assertion in here leaves only this function: the calling test records the failure
    // and goes on with its next line.
    const int fd = connectFrom(nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendRecord(fd, traceRecordBytes("marker", HARDWARE_ERR, msg)));
    // The client may close before the daemon has read the record: the bytes already sent stay
    // readable ahead of the end of the stream.
    close(fd);
    ASSERT_TRUE(d.waitTraceMsg(msg)) << d.debugLog();
}

} // namespace

TEST(QuilldClients, RecordsInPiecesAndConnectionsCutShort)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();
        // Level 1: the loop says what it drops.
        d.proc().signal(SIGUSR1);
        // The signal is handled at some later moment, so wait for the handler's line; cuts made
        // before it could go unlogged and fail the counts below.
        ASSERT_TRUE(d.waitDebug("handler_dump_state_routine: debug level 1"));

        // One record in two writes 100 ms apart is one record.
        {
            const trace_rec_bytes_t r = traceRecordBytes("x", WARNING, "in two pieces");
            const int fd = connectFrom(nullptr);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(sendBytes(fd, r.data(), 1000));
            // Without the pause both writes could reach the daemon in a single read, and the
            // joining of a partial record would not be exercised.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(sendBytes(fd, r.data() + 1000, r.size() - 1000));
            ASSERT_TRUE(d.waitTraceMsg("in two pieces"));
            close(fd);
        }
        // Three records in one write are three records.
        {
            const std::string three = bytesOf({traceRecordBytes("x", WARNING, "one of three"),
                                               traceRecordBytes("x", WARNING, "two of three"),
                                               traceRecordBytes("x", WARNING, "three of three")});
            const int fd = connectFrom(nullptr);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(sendBytes(fd, three.data(), three.size()));
            // Records of one connection are written in order, so once the last is there the first
            // two can be checked without waiting.
            ASSERT_TRUE(d.waitTraceMsg("three of three"));
            EXPECT_TRUE(d.hasTraceMsg("one of three"));
            EXPECT_TRUE(d.hasTraceMsg("two of three"));
            close(fd);
        }
        // The split record counts once and the joined write three times: 1 + 3 = 4.
        EXPECT_EQ(d.recordsRead(), 4u);

        // A null from means the default local address; it also decides below whether the test ends
        // the stream itself and whether whole records are expected to be read.
        struct Cut {
            const char* what;
            std::string bytes;
            const char* from;
            const char* logged; // the loop's line for it, or null
        } cuts[] = {
            {"1000 bytes, then the end", bytesOf({traceRecordBytes("x", WARNING, "cut")}).substr(0, 1000),
             nullptr, "Client close: 1000 errno: 0 "},
            {"a whole record and 1768 bytes of the next, then the end",
             bytesOf({traceRecordBytes("x", WARNING, "whole before the cut"),
                      traceRecordBytes("x", WARNING, "cut")})
                 .substr(0, TRACE_REC_SIZE + 1768),
             nullptr, "Client close: 1768 errno: 0 "},
            // The peer's address is not the socket's own: closed unread.
            {"a peer on 127.0.0.2", bytesOf({traceRecordBytes("x", WARNING, "cut")}), "127.0.0.2",
             nullptr},
        };
        int n = 0;
        for (const Cut& c : cuts) {
            // The count runs over the daemon's whole life, so each case is judged by its growth
            // from here.
            const size_t lines_before = d.recordsRead();
            const int fd = connectFrom(c.from);
            ASSERT_GE(fd, 0) << c.what;
            ASSERT_TRUE(sendBytes(fd, c.bytes.data(), c.bytes.size())) << c.what;
            if (c.from == nullptr)
                shutdown(fd, SHUT_WR);
            EXPECT_TRUE(closedByPeerWithin(fd, 10000)) << c.what;
            close(fd);
            sendMarker(d, "after cut " + std::to_string(++n));
            // Messages such as "after cut 1" are in the trace by now, so this check relies on
            // hasTraceMsg comparing the whole message and not a part of it.
            EXPECT_FALSE(d.hasTraceMsg("cut")) << c.what;
            // The division drops the unfinished record: 1000 bytes give 0, one record plus 1768
            // bytes gives 1.
            const size_t whole = c.bytes.size() / TRACE_REC_SIZE;
            // The last 1 is the marker's own record. The growth is thus 1, 2 and 1 for the three
            // cases; the refused peer adds nothing although it sent a whole record.
            EXPECT_EQ(d.recordsRead(), lines_before + (c.from == nullptr ? whole : 0) + 1) << c.what;
            if (c.logged != nullptr) {
                EXPECT_EQ(d.debugCount(c.logged), 1u) << c.what;
            }
        }
        EXPECT_TRUE(d.hasTraceMsg("whole before the cut"));
    });
}

TEST(QuilldClients, FortyClientsWritingBeforeTheDaemonWakesAreAllServed)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();
        // Stopped, the daemon reads nothing; the connections wait in the
        // backlog of 50 with their records.
        d.proc().signal(SIGSTOP);
        std::vector<int> fds;
        // Forty stays under the backlog, so the kernel completes each connection by itself while
        // the daemon is stopped.
        for (int i = 0; i < 40; ++i) {
            const int fd = connectFrom(nullptr);
            ASSERT_GE(fd, 0) << i;
            ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, "early " + std::to_string(i))));
            fds.push_back(fd);
        }
        d.proc().signal(SIGCONT);
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(d.waitTraceMsg("early " + std::to_string(i))) << i;
        EXPECT_EQ(d.recordsRead(), 40u);
        for (int fd : fds)
            close(fd);
    });
}

TEST(QuilldClients, ClientsPast256AreClosedAndTheDaemonGoesOn)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening()) << d.debugLog();
        std::vector<int> held;
        for (int i = 0; i < 300; ++i) {
            const int fd = connectFrom(nullptr);
            ASSERT_GE(fd, 0) << i;
            ASSERT_TRUE(sendRecord(fd, traceRecordBytes("x", WARNING, "held " + std::to_string(i))));
            held.push_back(fd);
        }
        // Connections are taken in the order they were made: the first 256
        // are the ones held.
        ASSERT_TRUE(qorntest::waitUntil(
            [&] { return d.recordsRead() + d.debugCount("ERROR. too many clients, closing sd ") == 300; },
            20000))
            << d.debugLog();
        // The wait above ends when reads and refusals together make 300; these two checks pin how
        // they divide, 256 + 44.
        EXPECT_EQ(d.recordsRead(), 256u);
        EXPECT_EQ(d.debugCount("ERROR. too many clients, closing sd "), 44u);
        for (int i = 0; i < 300; ++i) {
            if (i < 256) {
                EXPECT_TRUE(d.hasTraceMsg("held " + std::to_string(i))) << i;
            } else {
                EXPECT_TRUE(closedByPeerWithin(held[i], 5000)) << i;
                EXPECT_FALSE(d.hasTraceMsg("held " + std::to_string(i))) << i;
            }
        }
        // A held client is still served, and once some leave new ones are.
        ASSERT_TRUE(sendRecord(held[0], traceRecordBytes("x", WARNING, "held 0 again")));
        EXPECT_TRUE(d.waitTraceMsg("held 0 again"));
        for (int i = 0; i < 10; ++i)
            close(held[i]);
        // The daemon notices the ten closed clients only when its loop gets to them, so a new
        // connection is tried until one is kept.
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                const int fd = connectFrom(nullptr);
                // A successful connect proves nothing, since a refused client is connected first
                // and closed afterwards. Still being open after 200 ms is what counts as accepted.
                const bool ok = fd >= 0 && !closedByPeerWithin(fd, 200);
                if (fd >= 0)
                    close(fd);
                return ok;
            },
            10000));
        sendMarker(d, "after the crowd");
        // The first ten are closed already; closing them again could hit a descriptor number that
        // has been reused since.
        for (size_t i = 10; i < held.size(); ++i)
            close(held[i]);
    });
}

TEST(QuilldClients, AcceptFailuresAreLoggedAndTheDaemonGoesOn)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startListening([] {
            // The limit is meant for the daemon alone: this process opens 100 sockets below and
            // could not do so under a limit of 64.
            const rlimit lim{64, 64};
            setrlimit(RLIMIT_NOFILE, &lim);
        })) << d.debugLog();

        // A flood of connections: the daemon runs out of descriptors.
        std::vector<int> flood;
        for (int i = 0; i < 100; ++i) {
            // Non-blocking, so that connect returns at once even when the daemon has stopped
            // accepting and the backlog is full.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(TRACE_REC_PORT);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The result is ignored: a non-blocking connect normally reports that it is still in
            // progress, and only the number of attempts matters.
            connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            flood.push_back(fd);
        }
        ASSERT_TRUE(d.waitDebug("ERROR. accept failure - errno = 24 - ")) << d.debugLog();
        for (int fd : flood)
            close(fd);
        // With descriptors free again it serves new clients.
        ASSERT_TRUE(qorntest::waitUntil(
            [&] {
                const int fd = connectFrom(nullptr);
                if (fd < 0)
                    return false;
                // Each attempt gets its own number, so a line from an earlier try is not taken for
                // this one.
                static int n = 0;
                const std::string msg = "after the flood " + std::to_string(++n);
                // A failed send needs no check: the message does not appear within the second
                // allowed below, and the outer wait tries again.
                sendRecord(fd, traceRecordBytes("x", WARNING, msg));
                close(fd);
                return d.waitTraceMsg(msg, "QornEventLog.txt", 1000);
            },
            20000))
            << d.debugLog();
        int status = 0;
        // With a timeout of 0 this only asks whether the process has ended; false means it is
        // still running.
        EXPECT_FALSE(d.proc().wait(status, 0)) << "the daemon ended";
    });
}
