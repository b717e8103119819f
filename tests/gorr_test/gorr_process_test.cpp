// The test tool's process frame, run in process with scripted hooks in a
// private network namespace: against nothing, against the real simulated
// hardware server, and against a small listener of the test's own. The
// hooks stand in for the command reader, the reassembly and the parsers;
// where real bytes arrive they count whole frames (30-byte header, then the
// payload its length names).

#include "gorr_test_util.h"

#include "GorrFrame.h"
#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

// Reads what one connection holds and counts the whole frames in it.
class Framing {
public:
    PackageResult take(int fd)
    {
        int messages = 0;
        for (;;) {
            char buf[65536];
            const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r == 0)
                return PackageResult::closed();
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return PackageResult::waiting(messages);
                return PackageResult::readError(errno);
            }
            pending.append(buf, static_cast<size_t>(r));
            while (pending.size() >= 30) {
                const size_t len = static_cast<unsigned char>(pending[6]) | (static_cast<unsigned char>(pending[7]) << 8);
                if (pending.size() < 30 + len)
                    break;
                pending.erase(0, 30 + len);
                ++messages;
            }
        }
    }

private:
    std::string pending;
};

// The hooks: every call is recorded. A command line (one line of the
// stream) goes to onCommand. Reassembly outcomes come from the scripts
// while they last (what the connection holds is then read and dropped), and
// from the real bytes afterwards.
class ScriptedHooks : public GorrHooks {
public:
    std::vector<std::string> calls;
    std::function<int(const std::string&, int&, GorrTest&)> onCommand;
    std::deque<PackageResult> cmd_script;
    std::deque<PackageResult> vp_script;

    void buildCommandList() override { calls.push_back("build"); }
    int parseIstream(std::istream& in, int& outstanding, GorrTest& t) override
    {
        std::string line;
        std::getline(in, line);
        calls.push_back("command " + line);
        return onCommand ? onCommand(line, outstanding, t) : KEEP_RUNNING;
    }
    PackageResult packageMessages(GorrTest& t) override
    {
        calls.push_back("package");
        return next(cmd_script, cmd_framing, t.fd);
    }
    PackageResult packageMessagesForVportList(GorrTest& t) override
    {
        calls.push_back("package-vp");
        return next(vp_script, vp_framing, t.fd_vp);
    }
    void parseResponse(GorrTest&) override { calls.push_back("parse"); }
    void parseResponseForVportList(GorrTest&) override { calls.push_back("parse-vp"); }

private:
    static PackageResult next(std::deque<PackageResult>& script, Framing& framing, int fd)
    {
        if (script.empty())
            return framing.take(fd);
        char buf[65536];
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        const PackageResult r = script.front();
        script.pop_front();
        return r;
    }
    Framing cmd_framing;
    Framing vp_framing;
};

// Standard input as a pipe the test writes and closes.
struct Input {
    int rd = -1;
    int wr = -1;
    Input()
    {
        int p[2];
        if (pipe(p) == 0) {
            rd = p[0];
            wr = p[1];
        }
    }
    ~Input()
    {
        closeWriter();
        if (rd >= 0)
            close(rd);
    }
    void write(const std::string& s)
    {
        ASSERT_EQ(::write(wr, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeWriter()
    {
        if (wr >= 0)
            close(wr);
        wr = -1;
    }
};

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome runFrame(const std::vector<std::string>& args, GorrHooks& hooks, int input_fd)
{
    gorrProcess().reset();
    Outcome o;
    testing::internal::CaptureStdout();
    o.status = gorrRun(args, hooks, input_fd);
    o.output = testing::internal::GetCapturedStdout();
    return o;
}

const std::string OPENED = "Socket Open.\nSocket Open for Vport list.\n";

// Waits until a descriptor is readable (or hung up).
bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

// Stops the simulator, which closes every connection, and waits for it to
// end. It first takes the tool's two connections from its backlog: ended
// unaccepted, they would be reset instead of closed.
void stop(qorntest::SimProcess& sim)
{
    EXPECT_TRUE(sim.waitLog("CONNECT ", 2, 5000));
    sim.proc().signal(SIGTERM);
    int st = 0;
    EXPECT_TRUE(sim.proc().wait(st, 5000));
}

// A listener on 8877 of the test's own; connections wait in its backlog
// until the test accepts them.
class Listener {
public:
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(8877);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
            ADD_FAILURE() << "cannot listen on 8877";
    }
    ~Listener()
    {
        for (int c : accepted)
            close(c);
        close(fd);
    }
    // The command connection is accepted first: the tool opens it first.
    int acceptOne()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return -1;
        const int c = accept(fd, nullptr, nullptr);
        if (c >= 0)
            accepted.push_back(c);
        return c;
    }
    // Closes with a reset instead of an orderly end.
    static void reset(int c)
    {
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        shutdown(c, SHUT_RD);
    }

    int fd = -1;
    std::vector<int> accepted;
};

// ---- Outcomes of the process ----------------------------------------------------

TEST(GorrProcess, NothingListeningEndsWithStatusOneBeforeAnyCommand)
{
    qorntest::runInNetnsResolving([] {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"gorr_test"}, std::vector<std::string>{"gorr_test", "-s", "qlb"}}) {
            ScriptedHooks hooks;
            Input in;
            in.write("qlb\n");
            const Outcome o = runFrame(args, hooks, in.rd);
            EXPECT_EQ(o.output,
                      "Failed to connect to socket\nFailed to connect to socket for Vport list\nSocket Open failed.\n");
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(hooks.calls, std::vector<std::string>{"build"}) << "no command is read";
        }
    });
}

TEST(GorrProcess, CommandLineOutcomes)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE));
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        const std::string script = scratch.path() + "/three.txt";
        qorntest::writeFile(script, "qgi\nqlb\nqgi\n");

        // Each command line that names a request sends it and counts it.
        auto requests = [](const std::string& line, int& outstanding, GorrTest& t) {
            if (line == "qgi") {
                t.sendGlobalIPQuery();
                ++outstanding;
            } else if (line == "qlb") {
                t.sendLocalBpaQuery();
                ++outstanding;
            }
            return GorrHooks::KEEP_RUNNING;
        };
        struct Case {
            std::vector<std::string> args;
            std::string output;
            int status;
            std::vector<std::string> commands;
            bool stdin_at_end = false;
        };
        const std::string RESOLVE = "error : unable to resolve hostname\n";
        const std::vector<Case> cases = {
            {{"gorr_test", "-f", "missing.txt"}, "Could not open missing.txt\n", 255, {}},
            {{"gorr_test", "-dest", "no-such.invalid", "-s", "qgi"},
             "Connecting to:no-such.invalid\n" + RESOLVE + RESOLVE + "Socket Open failed.\n", 1, {}},
            // -dest after -s is never looked at: the tool talks to localhost.
            {{"gorr_test", "-s", "x", "-dest", "no-such.invalid"}, OPENED, 0, {"command x"}},
            {{"gorr_test", "-s", "qgi"}, OPENED, 0, {"command qgi"}},
            {{"gorr_test", "-dest", "localhost", "-s", "qgi"}, "Connecting to:localhost\n" + OPENED, 0, {"command qgi"}},
            {{"gorr_test", "-f", "three.txt"}, OPENED, 0, {"command qgi", "command qlb", "command qgi", "command "}},
            // Options are whole arguments, compared case-sensitively; the last has no value and is skipped.
            {{"gorr_test", "-S", "qgi", "-dest"}, OPENED + "Reached EOF.\n", 0, {}, true},
            // Standard input at its end ends the tool whatever is outstanding.
            {{"gorr_test", "-s", "qgi"}, OPENED + "Reached EOF.\n", 0, {"command qgi"}, true},
        };
        for (const Case& c : cases) {
            std::string what;
            for (const auto& a : c.args)
                what += a + " ";
            SCOPED_TRACE(what + (c.stdin_at_end ? "(standard input at its end)" : ""));
            ScriptedHooks hooks;
            hooks.onCommand = requests;
            Input in;
            if (c.stdin_at_end)
                in.closeWriter();
            const Outcome o = runFrame(c.args, hooks, in.rd);
            EXPECT_EQ(o.output, c.output);
            EXPECT_EQ(o.status, c.status);
            std::vector<std::string> commands;
            for (const auto& call : hooks.calls)
                if (call.compare(0, 8, "command ") == 0)
                    commands.push_back(call);
            EXPECT_EQ(commands, c.commands);
        }
    });
}

TEST(GorrProcess, StoppedServerEndsWith137)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE));
        ScriptedHooks hooks;
        hooks.onCommand = [&](const std::string&, int& outstanding, GorrTest&) {
            stop(sim);
            ++outstanding;  // a reply is awaited, so only the closed connection ends the loop
            return GorrHooks::KEEP_RUNNING;
        };
        Input in;
        const Outcome o = runFrame({"gorr_test", "-s", "stop"}, hooks, in.rd);
        EXPECT_EQ(o.output, OPENED + "Server closed our socket\n");
        EXPECT_EQ(o.status, 137);
    });
}

TEST(GorrProcess, RequestAfterTheServerClosedDoesNotEndTheTool)
{
    qorntest::runInNetnsResolving([] {
        // The default reaction to a broken connection, whatever the test process had.
        signal(SIGPIPE, SIG_DFL);
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE));
        ScriptedHooks hooks;
        hooks.onCommand = [&](const std::string&, int& outstanding, GorrTest& t) {
            stop(sim);
            EXPECT_TRUE(readable(t.fd, 5000)) << "the server's end of the connection";
            // The first write draws a reset, the next ones fail with a broken pipe.
            for (int i = 0; i < 3; ++i) {
                t.sendGlobalIPQuery();
                ++outstanding;
                readable(t.fd, 100);
            }
            return GorrHooks::KEEP_RUNNING;
        };
        Input in;
        const Outcome o = runFrame({"gorr_test", "-s", "stop"}, hooks, in.rd);
        EXPECT_EQ(o.status, 137);
        const bool closed = o.output.find("Server closed our socket\n") != std::string::npos;
        const bool reset = o.output.find("Error on the socket - errno: 104\n") != std::string::npos;
        EXPECT_TRUE(closed || reset) << o.output;
    });
}

TEST(GorrProcess, ResetConnectionIsAReadError)
{
    qorntest::runInNetnsResolving([] {
        Listener l;
        ScriptedHooks hooks;
        hooks.onCommand = [&](const std::string&, int& outstanding, GorrTest&) {
            const int cmd = l.acceptOne();
            EXPECT_GE(l.acceptOne(), 0);
            Listener::reset(cmd);
            close(cmd);
            l.accepted.erase(l.accepted.begin());
            ++outstanding;
            return GorrHooks::KEEP_RUNNING;
        };
        Input in;
        const Outcome o = runFrame({"gorr_test", "-s", "x"}, hooks, in.rd);
        EXPECT_EQ(o.output, OPENED + "Error on the socket - errno: 104\n");
        EXPECT_EQ(o.status, 137);
    });
}

TEST(GorrProcess, QuitFromTheCommandReaderEndsWithItsStatus)
{
    qorntest::runInNetnsResolving([] {
        Listener l;
        ScriptedHooks hooks;
        hooks.onCommand = [](const std::string& line, int&, GorrTest&) {
            return line == "quit" ? 0 : GorrHooks::KEEP_RUNNING;
        };
        Input in;
        in.write("help\nquit\nhelp\n");
        const Outcome o = runFrame({"gorr_test"}, hooks, in.rd);
        EXPECT_EQ(o.output, OPENED);
        EXPECT_EQ(o.status, 0);
        // Both lines came in one read: the second is taken from the buffer without a new wait.
        EXPECT_EQ(hooks.calls, (std::vector<std::string>{"build", "command help", "command quit"}));
    }, 20);
}

// ---- The loop's rules ------------------------------------------------------------

TEST(GorrProcess, WaitLoopRules)
{
    using R = PackageResult;
    struct Case {
        const char* what;
        int outstanding;  // counted by the command of -s
        std::vector<R> cmd;
        std::vector<R> vp;
        std::vector<std::string> calls;  // after "command x" and "command next"
        std::string output;
        int status;
        int left;  // messages_outstanding at the end
    };
    const std::vector<Case> cases = {
        {"one decrement per message, end at exactly 0", 3, {R::waiting(2)}, {R::waiting(1)},
         {"package", "parse", "parse", "package-vp", "parse-vp"}, "", 0, 0},
        {"a count below 0 keeps the loop waiting", 1, {R::waiting(2)}, {R::waiting(0)},
         {"package", "parse", "parse", "package-vp"}, "Reached EOF.\n", 0, -1},
        {"no complete message changes nothing", 1, {R::waiting(0)}, {R::waiting(0)}, {"package", "package-vp"},
         "Reached EOF.\n", 0, 1},
        {"command connection closed", 2, {R::closed()}, {R::waiting(1)}, {"package"}, "Server closed our socket\n",
         137, 2},
        {"read error on the command connection", 2, {R::readError(104)}, {R::waiting(1)}, {"package"},
         "Error on the socket - errno: 104\n", 137, 2},
        {"vport-list connection closed after a message", 2, {R::waiting(1)}, {R::closed()},
         {"package", "parse", "package-vp"}, "Server closed our socket\n", 137, 1},
        {"read error on the vport-list connection", 2, {R::waiting(0)}, {R::readError(110)},
         {"package", "package-vp"}, "Error on the socket - errno: 110\n", 137, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qorntest::runInNetnsResolving([&] {
            Listener l;
            Input in;
            ScriptedHooks hooks;
            hooks.cmd_script.assign(c.cmd.begin(), c.cmd.end());
            hooks.vp_script.assign(c.vp.begin(), c.vp.end());
            hooks.onCommand = [&](const std::string& line, int& outstanding, GorrTest& t) {
                if (line == "x") {
                    // All three become readable before the loop's first wait.
                    const int cmd = l.acceptOne();
                    const int vp = l.acceptOne();
                    EXPECT_EQ(::write(cmd, "c", 1), 1);
                    EXPECT_EQ(::write(vp, "v", 1), 1);
                    in.write("next\n");
                    EXPECT_TRUE(readable(t.fd, 5000) && readable(t.fd_vp, 5000));
                    outstanding += c.outstanding;
                } else {
                    in.closeWriter();  // the end of input, for rows that go on waiting
                }
                return GorrHooks::KEEP_RUNNING;
            };
            const Outcome o = runFrame({"gorr_test", "-s", "x"}, hooks, in.rd);
            std::vector<std::string> expected{"build", "command x", "command next"};
            expected.insert(expected.end(), c.calls.begin(), c.calls.end());
            EXPECT_EQ(hooks.calls, expected);
            EXPECT_EQ(o.output, OPENED + c.output);
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(gorrProcess().messages_outstanding, c.left);
        });
    }
}

TEST(GorrProcess, InputTakesBackAnyCharacters)
{
    Input in;
    in.write("ab");
    in.closeWriter();
    FdInputBuf buf(in.rd);
    std::istream s(&buf);
    EXPECT_EQ(s.get(), 'a');
    EXPECT_EQ(s.get(), 'b');
    // Characters that were never read, ahead of what is unread, in order.
    for (char c : std::string(" ved"))
        s.putback(c);
    s.putback('x');
    s.putback('y');
    std::string rest;
    std::getline(s, rest);
    EXPECT_EQ(rest, "yxdev ");
    EXPECT_TRUE(s.eof());
}

} // namespace
