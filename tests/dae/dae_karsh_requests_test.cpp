// Requests of the fake resource controller (tests/tools/karshmstr) to a
// small daemon under it (tests/tools/karsh_daemon): dispatch by action and
// object code, the replies and the callbacks they run, stop requests, both
// request methods. The controller runs as process 2 of a PID namespace
// whose process 1 is the test, with a System V IPC namespace of its own.
#include "DaeRig.h"
#include "KarshRig.h"
#include "PidNs.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using namespace qorntest;

namespace {

// The tests here start a controller with a daemon below it, send requests written as text fields,
// and compare the reply packets and the daemon's call log with tables. A Rig holds the pair, and
// initialised() has to succeed before the first request, because it waits for the daemon's first
// log line. request() returns a sequence number, and waitFinalReply and repliesOf find the packets
// of that request by it. The log lies in the scratch root and grows while a daemon runs, so a test
// with several requests to one daemon must remember how many lines it has already checked.
const std::vector<std::string> MSQ = {"--msq", "0x4b01", "7"};

// Writes two lowercase digits per byte, high half first, so "abc" becomes 616263. Request fields
// are separated by spaces, and hex lets data with spaces or zero bytes travel in one field.
std::string hexOf(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    // The unsigned type matters: a byte above 0x7f held in a signed char would shift to a negative
    // index into the digits.
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 0xf];
    }
    return s;
}

// Keeps the lines that have a "call" field, in log order. The init line has none and drops out, so
// an empty result means that no callback has logged anything.
std::vector<ProbeLine> calls(const ScratchRoot& s)
{
    std::vector<ProbeLine> out;
    for (const ProbeLine& l : readProbeLines(s.at("/var/ufra/log/karsh.calls")))
        if (l.has("call"))
            out.push_back(l);
    return out;
}

// A daemon of the queue method under the controller, with every callback
// unless args leave some out.
struct Rig {
    // The same method flags go to the controller and to the daemon, so both ends agree on the
    // queue key or the socket. Only a reference to the scratch root is kept, so it has to outlive
    // the rig.
    Rig(const ScratchRoot& s, const std::vector<std::string>& method,
        const std::vector<std::string>& args)
        : scratch(s), ctl(karshmstrPath(), s.at("/var/ufra/log/karshmstr.out"), method, daemonArgs(method, args))
    {
    }

    // Static because it runs in the initialiser list, before ctl exists. With MSQ and
    // {"--without", "refresh"} the command is the daemon's path, --msq 0x4b01 7, then --without
    // refresh.
    static std::vector<std::string> daemonArgs(const std::vector<std::string>& method,
                                               const std::vector<std::string>& args)
    {
        std::vector<std::string> a = {karshDaemonPath()};
        a.insert(a.end(), method.begin(), method.end());
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }

    bool initialised()
    {
        std::vector<ProbeLine> lines;
        // The wait comes first in the condition, so lines[0] is read only once a line has arrived.
        // A daemon that logs nothing in time and one whose init failed both give false.
        return waitProbeLines(scratch.at("/var/ufra/log/karsh.calls"), 1, 10000, lines) &&
               lines[0].num("rc") == 0;
    }

    const ScratchRoot& scratch;
    KarshController ctl;
};

// One request and what it must cause. When replied is false, the reply fields and the calls are
// not looked at. A callback line is compared only in the fields a row names, so extra fields in
// the log do not matter.
struct DispatchCase {
    const char* name;
    std::string fields;
    bool replied;
    long rc;
    long obj;
    const char* reply_name;
    const char* msg;
    // The callback lines the request makes, each "call=NAME" plus fields.
    std::vector<std::vector<std::pair<std::string, std::string>>> calls;
};

} // namespace

TEST(DaeKarshRequests, DispatchOverTheMessageQueue)
{
    // 3 letters and 41 zero bytes make 44, and 156 + 44 = 200 is the len sent with them. The zeros
    // show that the data is passed on by length and not cut at the first zero.
    const std::string data44 = hexOf(std::string("abc") + std::string(41, '\0'));
    // 26 letters and 4 digits fill the 30 bytes; the reply is expected to end at the "2", one
    // character short.
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";
    // The rows share one daemon, so their order counts. The unanswered row must have an answered
    // one after it, and the refused stop comes last so that the final check still finds the daemon
    // running.
    const std::vector<DispatchCase> cases = {
        {"155 bytes are ignored", "obj=17 action=2 p1=1 name=short len=155", false, 0, 0, "", "", {}},
        {"156 bytes are served, without data", "obj=17 action=300 name=q len=156", true, 0, 17, "q", "",
         {{{"call", "other"}, {"action", "300"}, {"len", "0"}, {"data", "(null)"}}}},
        {"200 bytes: 44 bytes of data, zero-terminated",
         "obj=17 action=300 p1=1 p2=2 name=q data=" + data44 + " len=200", true, 0, 17, "q", "",
         {{{"call", "other"}, {"action", "300"}, {"p1", "1"}, {"p2", "2"}, {"len", "44"},
           {"data", data44}, {"term", "1"}}}},
        {"action 0 is not served", "obj=17 action=0 name=q", true, -9129, 17, "q", "", {}},
        {"action 3 is invalid", "obj=17 action=3 name=q", true, -9087, 17, "q", "", {}},
        {"action 6 is invalid", "obj=17 action=6 name=q", true, -9087, 17, "q", "", {}},
        {"action -1 is invalid", "obj=17 action=-1 name=q", true, -9087, 17, "q", "", {}},
        {"object code 16 is not served, and carried", "obj=16 action=2 p1=1 name=q", true, -9129, 16,
         "q", "", {}},
        {"a short status is not served", "obj=17 action=2 p1=0 name=q", true, -9129, 17, "q", "", {}},
        {"a long status", "obj=17 action=2 p1=1 name=q", true, 0, 17, "q", "",
         {{{"call", "long_status"}}}},
        {"a long trace begins", "obj=17 action=4 p1=1 p2=1 name=q", true, 0, 17, "q", "",
         {{{"call", "trace_begin"}, {"arg", "1"}}}},
        {"a short trace begins", "obj=17 action=4 p1=7 p2=1 name=q", true, 0, 17, "q", "",
         {{{"call", "trace_begin"}, {"arg", "0"}}}},
        {"the trace ends", "obj=17 action=4 p2=0 name=q", true, 0, 17, "q", "", {{{"call", "trace_end"}}}},
        {"a trace with second parameter 5 is invalid", "obj=17 action=4 p1=1 p2=5 name=q", true, -9087,
         17, "q", "", {}},
        {"refresh", "obj=17 action=5 name=q", true, 0, 17, "q", "", {{{"call", "refresh"}}}},
        {"error text makes the reply -1 and is its message",
         "obj=17 action=256 name=q data=" + hexOf("run:inform=fyi|error=bad thing"), true, -1, 17, "q",
         "bad thing\n", {{{"call", "other"}, {"action", "256"}}}},
        {"a failing subsystem request drops its error text",
         "obj=17 action=999 name=q data=" + hexOf("run:error=x|rc=1"), true, -9129, 17, "q", "",
         {{{"call", "other"}, {"action", "999"}}}},
        {"a name filling its 30 bytes keeps 29", "obj=17 action=5 name=" + name30, true, 0, 17,
         "abcdefghijklmnopqrstuvwxyz012", "", {{{"call", "refresh"}}}},
        {"a stop with first parameter 2 is invalid", "obj=17 action=1 p1=2 name=q", true, -9087, 17,
         "q", "", {}},
    };
    runInPidNs([&] {
        // This must come before the rig starts, because the children inherit the namespace. The
        // fixed queue key then cannot meet a queue of the host, and a failed unshare ends the test
        // before a queue is made.
        ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        ScratchRoot scratch;
        Rig rig(scratch, MSQ, {});
        ASSERT_TRUE(rig.ctl.started());
        ASSERT_TRUE(rig.initialised());
        // The number of log lines already matched by earlier rows; the new lines of a row start at
        // this index.
        size_t seen = 0;
        std::vector<long> unanswered;
        for (const DispatchCase& c : cases) {
            SCOPED_TRACE(c.name);
            const long seq = rig.ctl.request(c.fields);
            // For a row without a reply this is the only sign that the request went out, so it is
            // checked before the row is put aside.
            ASSERT_TRUE(rig.ctl.waitSent(seq)) << rig.ctl.reports();
            if (!c.replied) {
                unanswered.push_back(seq);
                continue;
            }
            std::vector<KarshPacket> packets;
            ASSERT_TRUE(waitFinalReply(seq, packets)) << rig.ctl.reports();
            const KarshPacket& last = packets.back();
            EXPECT_EQ(last.rc(), c.rc);
            EXPECT_EQ(last.obj(), c.obj);
            EXPECT_EQ(last.name(), c.reply_name);
            EXPECT_EQ(last.msg(), c.msg);
            // 219 is the length with an empty message, and the text adds its own size: "bad thing"
            // and its newline are 10 bytes, which makes 229.
            EXPECT_EQ(last.len(), 219 + static_cast<long>(std::string(c.msg).size()));
            EXPECT_EQ(last.line.num("hdr"), 1);
            const std::vector<ProbeLine> now = calls(scratch);
            // The exact count also proves that a refused request ran no callback. It has to be a
            // fatal check, since the loop below indexes up to that count.
            ASSERT_EQ(now.size(), seen + c.calls.size());
            for (size_t i = 0; i < c.calls.size(); ++i)
                for (const auto& kv : c.calls[i])
                    EXPECT_EQ(now[seen + i].str(kv.first), kv.second) << kv.first;
            seen = now.size();
        }
        // Requests are served in order: a later reply means none will come.
        for (long seq : unanswered)
            EXPECT_TRUE(repliesOf(seq).empty()) << "request " << seq;
        // The daemon runs on after the refused stop.
        EXPECT_TRUE(rig.ctl.proc().running());
    });
}

TEST(DaeKarshRequests, StopRequestsAreAnsweredFirst)
{
    struct StopCase {
        const char* name;
        std::vector<std::string> args;
        long p1;
        const char* call; // the callback line after the reply, "" for none
        int exit_status;
    };
    // With a callback the exit status is 3 or 4, which tells the two stops apart; without one the
    // daemon ends with 0. In all four rows the reply itself must be 0.
    const std::vector<StopCase> cases = {
        {"normal stop", {}, 0, "stop_normal", 3},
        {"forced stop", {}, 1, "stop_forced", 4},
        {"normal stop without a callback", {"--without", "stop_normal"}, 0, "", 0},
        {"forced stop without a callback", {"--without", "stop_forced"}, 1, "", 0},
    };
    runInPidNs([&] {
        ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        for (const StopCase& c : cases) {
            SCOPED_TRACE(c.name);
            // A stop ends the daemon, so a row needs its own pair and an empty log. The scratch
            // root is declared before the rig and is therefore destroyed after it.
            ScratchRoot scratch;
            Rig rig(scratch, MSQ, c.args);
            ASSERT_TRUE(rig.initialised());
            const long seq = rig.ctl.request("obj=17 action=1 p1=" + std::to_string(c.p1) + " name=q");
            std::vector<KarshPacket> packets;
            // The reply is collected before the exit is awaited, so a daemon that left without
            // answering fails here and not at the exit status.
            ASSERT_TRUE(waitFinalReply(seq, packets));
            EXPECT_EQ(packets.back().rc(), 0);
            int status = 0;
            ASSERT_TRUE(rig.ctl.wait(status));
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
            // Read after the daemon has ended, so no later line can be missed.
            const std::vector<ProbeLine> made = calls(scratch);
            if (c.call[0] != '\0') {
                ASSERT_EQ(made.size(), 1u);
                EXPECT_EQ(made[0].str("call"), c.call);
            } else {
                EXPECT_TRUE(made.empty());
            }
        }
    });
}

TEST(DaeKarshRequests, MissingCallbacksAreNotServed)
{
    // A callback name and a request that would reach it. The first four requests are the same as
    // rows that DispatchOverTheMessageQueue expects to be served with 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"trace_begin", "obj=17 action=4 p1=1 p2=1 name=q"},
        {"trace_end", "obj=17 action=4 p2=0 name=q"},
        {"refresh", "obj=17 action=5 name=q"},
        {"long_status", "obj=17 action=2 p1=1 name=q"},
        {"other", "obj=17 action=256 name=q"},
    };
    runInPidNs([&] {
        ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        ScratchRoot scratch;
        // All five callbacks are left out of one daemon, as pairs of --without and the name.
        std::vector<std::string> args;
        for (const auto& c : cases) {
            args.push_back("--without");
            args.push_back(c.first);
        }
        Rig rig(scratch, MSQ, args);
        ASSERT_TRUE(rig.initialised());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.first);
            const long seq = rig.ctl.request(c.second);
            std::vector<KarshPacket> packets;
            ASSERT_TRUE(waitFinalReply(seq, packets));
            // One packet only: a long status without its callback must not send status packets
            // before the refusal.
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].rc(), -9129);
        }
        EXPECT_TRUE(calls(scratch).empty());
    });
}

// The long status of either method: the status packets (continuation 2),
// then the final reply with 0, the object name and length 219.
TEST(DaeKarshRequests, LongStatusThroughEitherMethod)
{
    const std::vector<std::pair<const char*, std::vector<std::string>>> methods = {
        {"message queue", MSQ},
        {"socket on descriptor 0", {"--sock"}},
    };
    runInPidNs([&] {
        ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        for (const auto& m : methods) {
            SCOPED_TRACE(m.first);
            ScratchRoot scratch;
            // The doubled backslash hands the daemon a backslash and an n, not a newline. The
            // margin "karsh_daemon" is exactly 12 characters, the width asked for.
            Rig rig(scratch, m.second,
                    {"--on", "long_status", "margin=12:karsh_daemon|status=active 50%\\n|lines=90"});
            ASSERT_TRUE(rig.initialised());
            const long seq = rig.ctl.request("obj=17 action=2 p1=1 name=karsh_daemon");
            std::vector<KarshPacket> packets;
            ASSERT_TRUE(waitFinalReply(seq, packets)) << rig.ctl.reports();
            // The status line and 90 numbered lines make 91 entries. The two packets carry 8000 +
            // 1100 = 9100 bytes of them, or 100 bytes an entry: 80 in the first packet and 11 in
            // the second.
            ASSERT_EQ(packets.size(), 3u);
            EXPECT_EQ(packets[0].cont(), 2);
            EXPECT_EQ(packets[0].len(), 118 + 8000);
            EXPECT_EQ(packets[1].cont(), 2);
            EXPECT_EQ(packets[1].len(), 118 + 1100);
            const KarshPacket& last = packets[2];
            EXPECT_EQ(last.cont(), 0);
            EXPECT_EQ(last.rc(), 0);
            EXPECT_EQ(last.obj(), 17);
            EXPECT_EQ(last.name(), "karsh_daemon");
            EXPECT_EQ(last.len(), 219);
            // The percent sign comes back doubled, and a line after the first has a blank margin
            // of the full width instead of the name.
            const std::vector<KarshEntry> first = statusEntries(packets[0]);
            EXPECT_EQ(first[0].margin, "karsh_daemon");
            EXPECT_EQ(first[0].text, "active 50%%");
            EXPECT_EQ(first[1].margin, std::string(12, ' '));
            EXPECT_EQ(first[1].text, "line 1");
            EXPECT_EQ(statusEntries(packets[1]).back().text, "line 90");
        }
    });
}
