// What the simulated hardware server sends the test tool, printed by the
// tool's own reassembly and parsers: a reply through the request sender, and
// the process frame's wait loop with replies, a notice on each connection
// (pushed with the simulator's raw command), the automatic acknowledgement
// of a DCA notice and a reply sent in pieces.

#include "gorr_test_util.h"

#include "Answers.h"
#include "Fabric.h"
#include "Frame.h"
#include "GorrFrame.h"
#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using gorrtest::decodedPart;
using gorrtest::GORR_SEND;
using gorrtest::SAMPLE_FABRIC;

// getline drops the newline and adds no entry for the end of the text, so "x\n\n\n" gives three
// lines: "x" and two empty ones. The line counts in the tests rely on this.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// A text shorter than the prefix is no match; compare cuts the range at the end of s and does not
// throw.
bool startsWith(const std::string& s, const std::string& p)
{
    return s.compare(0, p.size(), p) == 0;
}

// The hex digits of a dump's text (labels and blanks left out).
std::string digitsOf(const std::vector<std::string>& lines, size_t from, size_t to)
{
    // Values start in column 16, both after a label and on a continuation line, which has 16
    // blanks in its place. Lines from up to, but not including, to are joined.
    std::string d;
    for (size_t i = from; i < to; ++i)
        for (size_t k = 16; k < lines[i].size(); ++k)
            if (lines[i][k] != ' ')
                d.push_back(lines[i][k]);
    return d;
}

// The expected payload is built here from the same fabric file the simulator is started with, so
// the test holds no fixed addresses and follows changes to the sample.
std::string peerPayload()
{
    poldsim::Fabric fab;
    std::string err;
    EXPECT_TRUE(poldsim::loadFabric(SAMPLE_FABRIC, fab, err)) << err;
    const poldsim::Bytes b = poldsim::peerList(fab);
    return std::string(b.begin(), b.end());
}

TEST(GorrRepliesSim, SenderPrintsTheGlobalIpReplyAsTheToolDoes)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        // Starts at -1 so that a run that leaves it unset does not pass for success.
        int status = -1;
        const std::vector<std::string> l = linesOf(qorntest::runCommand(GORR_SEND + " sendGlobalIPQuery", &status));
        EXPECT_EQ(status, 0);
        const std::string payload = peerPayload();
        char length[8];
        // Four hex digits with leading zeros, as the header dump prints the length: 12 bytes give
        // 000c.
        std::snprintf(length, sizeof length, "%04zx", payload.size());
        const std::vector<std::string> head = {
            "Socket Open.",
            "DECODE HEADER : ",
            "HDR->BOP      : abababab",
            "HDR->MAJOR    :       10",
            "HDR->MINOR    :       27",
            std::string("HDR->LENGTH   :     ") + length,
            "HDR->VPORT    : 00000000",
            "HDR->CAGE     :       00",
            "HDR->RESERVED :       00",
            "HDR->CORR     : 00000000 00000000 00000000 00000000",
        };
        // Fatal, because the loop below indexes l by the size of head.
        ASSERT_GT(l.size(), head.size());
        for (size_t i = 0; i < head.size(); ++i)
            EXPECT_EQ(l[i], head[i]);

        // Then the hex dump, the character dump and the word list, each
        // with its continuation lines, the trip time and two empty lines.
        size_t at = head.size();
        // Checks the label at the current line, steps over it and its continuation lines, and
        // returns where the section began. All calls move the same index, so they have to come in
        // the order of printing. A wrong label is reported, and the walk still moves on by one
        // line.
        auto section = [&](const std::string& label) {
            const size_t from = at;
            EXPECT_TRUE(at < l.size() && startsWith(l[at], label)) << (at < l.size() ? l[at] : "(end)");
            ++at;
            while (at < l.size() && startsWith(l[at], std::string(16, ' ')))
                ++at;
            return from;
        };
        const size_t hex_from = section("PAYLOAD HEX   : ");
        const size_t ascii_from = section("PAYLOAD ASCII : ");
        const size_t words_from = section("IP LIST       : ");
        // Each section ends where the next begins, so the start of the character dump closes the
        // range of the hex dump.
        EXPECT_EQ(digitsOf(l, hex_from, ascii_from), poldsim::toHex(reinterpret_cast<const uint8_t*>(payload.data()),
                                                                    payload.size()));
        // The hex dump shows bytes in the order they arrived, the word list shows little-endian
        // values: 0d 00 00 7f is 0d00007f in the one and 7f00000d in the other. Bytes left over
        // after the last whole word are not expected in the list.
        std::string words;
        for (size_t w = 0; w + 4 <= payload.size(); w += 4) {
            char b[12];
            std::snprintf(b, sizeof b, "%08x", wire::get32le(payload.data() + w));
            words += b;
        }
        EXPECT_EQ(digitsOf(l, words_from, at), words);
        ASSERT_EQ(l.size(), at + 3);
        EXPECT_TRUE(startsWith(l[at], "TRIP TIME     : ")) << l[at];
        EXPECT_EQ(l[at].substr(l[at].size() - 5), " usec");
        // The time is measured, so its form is checked and not its value. 21 is the label's 16
        // characters and the 5 of " usec"; a line of 24 characters leaves 3 digits. A minus sign
        // would fail, as the reply must come after the request.
        const std::string usec = l[at].substr(16, l[at].size() - 21);
        EXPECT_EQ(usec.find_first_not_of("0123456789"), std::string::npos) << usec;
        EXPECT_EQ(l[at + 1], "");
        EXPECT_EQ(l[at + 2], "");
    });
}

// The frame's hooks: the real reassembly and parsers, a command reader
// that knows two commands ("auto" and "query"), and a record of what was
// handled, which the test's feeder waits on.
class Hooks : public GorrHooks {
public:
    // Takes one line per call. Other lines do nothing but are still counted, and the loop is told
    // to keep running in every case.
    int parseIstream(std::istream& in, int& outstanding, GorrTest& t) override
    {
        std::string line;
        std::getline(in, line);
        if (line == "auto") {
            t.autoAckDcaAsyncs();
        } else if (line == "query") {
            // Recorded before this query is added, so the value shows what the messages handled so
            // far did to the count.
            outstanding_at_query.push_back(outstanding);
            t.sendGlobalIPQuery();
            // The hook counts its own request here; the wait loop takes one off for each message
            // it handles.
            ++outstanding;
        }
        bump(commands);
        return KEEP_RUNNING;
    }
    void parseResponse(GorrTest& t) override
    {
        // Printing comes first and the count second, so a feeder that sees the new count knows the
        // message is fully handled, its acknowledgement included.
        GorrHooks::parseResponse(t);
        bump(printed);
    }
    void parseResponseForVportList(GorrTest& t) override
    {
        GorrHooks::parseResponseForVportList(t);
        // Copied before the count goes up, so that the list can still be checked after the loop
        // has returned.
        fennow = t.vport_list_fennow;
        bump(vport_list);
    }

    // Waits, bounded, until counter reaches n.
    bool waitFor(const int& counter, int n)
    {
        // The counter is passed by reference and read again under the lock at each wakeup. Counts
        // only grow, so an event that came before the call is not missed: the wait returns at
        // once. False means that 10 seconds went by.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return counter >= n; });
    }

    // The counters change in bump, under the mutex, on the thread that runs the loop, while the
    // feeder thread waits on them.
    int commands = 0;
    int printed = 0;
    int vport_list = 0;
    std::vector<int> outstanding_at_query;
    std::list<uint32_t> fennow;

private:
    // The increment is made under the lock that waitFor holds while it tests its condition, so it
    // cannot fall between that test and the sleep and leave the waiter without a wakeup.
    void bump(int& counter)
    {
        std::lock_guard<std::mutex> lock(m);
        ++counter;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
};

// Wraps a frame from the reply table as a simulator command, with the bytes in hex. conn counts
// the simulator's connections from 1. An unknown name throws from at().
std::string rawCommand(const std::string& reply_name, int conn)
{
    const std::string frame = gorrtest::replyTable().at(reply_name);
    return "raw " + poldsim::toHex(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()) +
           " conn=" + std::to_string(conn);
}

// The messages printed, one text each.
std::vector<std::string> messagesOf(const std::string& out)
{
    // Text before the first header, such as the lines about opened sockets, belongs to no message
    // and is left out. The last message runs to the end of the output, so it also carries the line
    // about the end of input.
    std::vector<std::string> m;
    const std::string mark = "DECODE HEADER : \n";
    for (size_t at = out.find(mark); at != std::string::npos;) {
        const size_t next = out.find(mark, at + 1);
        m.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return m;
}

TEST(GorrRepliesSim, WaitLoopPrintsRepliesAndNoticesAndAcknowledges)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        // The pipe takes the place of the tool's input: the feeder writes commands to in[1] and
        // the loop reads them from in[0].
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        Hooks hooks;
        // Filled on the feeder thread and read here after the join, so it needs no lock.
        std::vector<std::string> failures;
        // Returns its condition, so that the feeder's chain of && stops at the first step that
        // fails and later steps do not run on a wrong state.
        auto check = [&](bool ok, const std::string& what) {
            if (!ok)
                failures.push_back(what);
            return ok;
        };
        auto say = [&](const std::string& line) {
            return check(write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()), "write " + line);
        };
        // Each step waits for the effect of the one before. The second notice goes out after the
        // first is acknowledged, which fixes the order of the NOTE lines, and the first query
        // comes after all three notices, which fixes the count it records. In the last step pieces
        // of 7 bytes cut across the 30-byte header: its end lies inside the fifth piece.
        std::thread feeder([&] {
            // The tool's first connection is the command connection, its
            // second the vport-list connection.
            if (check(sim.waitLog("CONNECT ", 2, 10000), "both connections") && say("auto\n") &&
                check(hooks.waitFor(hooks.commands, 1), "auto read") &&
                check(startsWith(sim.control(rawCommand("dca older", 1)), "ok sent=1"), "raw to 1") &&
                check(hooks.waitFor(hooks.printed, 1), "notice printed") &&
                check(sim.waitLog("NOTE ", 1, 10000), "acknowledgement noted") &&
                check(startsWith(sim.control(rawCommand("dca newer", 1)), "ok sent=1"), "newer notice") &&
                check(hooks.waitFor(hooks.printed, 2), "newer notice printed") &&
                check(sim.waitLog("NOTE ", 2, 10000), "second acknowledgement noted") &&
                check(startsWith(sim.control(rawCommand("vp csp up", 2)), "ok sent=1"), "raw to 2") &&
                check(hooks.waitFor(hooks.vport_list, 1), "vport-list notice") && say("query\n") &&
                check(hooks.waitFor(hooks.printed, 3), "reply printed") &&
                check(startsWith(sim.control("split bytes=7 gap-ms=5"), "ok"), "split") && say("query\n") &&
                check(hooks.waitFor(hooks.printed, 4), "reply in pieces printed")) {
            }
            // Reached after a failed step as well. Closing the write end is what ends the loop
            // with an end of input; without it gorrRun would go on waiting and the join would not
            // be reached.
            close(in[1]);
        });
        // The outstanding count checked at the end is kept in gorrProcess(), so it must not carry
        // over from an earlier run. The feeder may already be running, but its first step waits
        // for connections that gorrRun has yet to open.
        gorrProcess().reset();
        testing::internal::CaptureStdout();
        const int status = gorrRun({"gorr_test"}, hooks, in[0]);
        const std::string out = testing::internal::GetCapturedStdout();
        feeder.join();
        close(in[0]);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(status, 0);

        const std::string opened = "Socket Open.\nSocket Open for Vport list.\n";
        EXPECT_EQ(out.compare(0, opened.size(), opened), 0) << out;
        EXPECT_EQ(out.substr(out.size() - 13), "Reached EOF.\n");
        const std::vector<std::string> m = messagesOf(out);
        // Two DCA notices and two query replies.
        ASSERT_EQ(m.size(), 4u) << "the vport-list notice is not printed\n" << out;
        EXPECT_NE(m[0].find("HDR->MAJOR    :       a0\nHDR->MINOR    :       71\n"), std::string::npos) << m[0];
        EXPECT_EQ(decodedPart(m[0]), "DCA ASYNC     : SWITCH CHIP ATTENTION\nASYNC PAYLOAD : deadbeef 01020304 \n");
        EXPECT_EQ(decodedPart(m[1]), "DCA ASYNC     : SWITCH LINK UP\nASYNC PAYLOAD : cafebabe \n");
        for (size_t i = 2; i < 4; ++i) {
            EXPECT_EQ(decodedPart(m[i]).compare(0, 16, "IP LIST       : "), 0) << m[i];
            EXPECT_EQ(decodedPart(m[i]), decodedPart(m[2])) << "the reply in pieces is printed whole";
        }
        // No global query filled the list in this run, so it holds just the vport of the one
        // notice.
        EXPECT_EQ(hooks.fennow, std::list<uint32_t>{0x302});

        // Each acknowledgement went out on the command connection, once, and
        // counts as no request: the count moved by the three notices only.
        const auto notes = sim.logLines("NOTE ");
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_TRUE(startsWith(notes[0], "NOTE conn=1 mjr=0x50 mnr=0x73 seq=0: DCA acknowledgement seq_high=0x12 "
                                         "seq_low=0x34 vport=0x00000201 cage=3 "))
            << notes[0];
        EXPECT_TRUE(startsWith(notes[1], "NOTE conn=1 mjr=0x50 mnr=0x73 seq=0: DCA acknowledgement seq_high=0x56 "
                                         "seq_low=0x78 vport=0x00000201 cage=5 "))
            << notes[1];
        // Three notices take the count from 0 to -3, which the first query records. The query
        // makes it -2 and its reply -3 again, so the second query sees the same value, and so does
        // the end. An acknowledgement counted as a request would raise these numbers.
        EXPECT_EQ(hooks.outstanding_at_query, (std::vector<int>{-3, -3}));
        EXPECT_EQ(gorrProcess().messages_outstanding, -3);
        // The acknowledgement is as the simulator expects it.
        for (const std::string& w : sim.logLines("WARN conn=1 mjr=0x50 mnr=0x73"))
            ADD_FAILURE() << w;
    });
}

} // namespace
