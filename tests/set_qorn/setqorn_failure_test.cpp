// How the set-up command ends when the exchange goes wrong: the simulated
// hardware server drops, refuses or cuts an answer; a small server of the
// test's own sends notices and other messages before the reply; no server
// listens; the local host name does not resolve. Each case: the exit status
// and the one trace line.

#include "setqorn_rig.h"

#include "SetQorn.h"

#include "FakeClock.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Netns.h"
#include "Proc.h"
#include "QorndRc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point t0)
{
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

// The command's trace holds exactly this one line after the writer's own
// opening line, with the command's application name and revision.
void expectOneTraceLine(const qorntest::ScratchRoot& root, const std::string& text)
{
    std::vector<qorntest::TraceLine> lines = setqorntest::traceOf(root);
    if (!lines.empty() && lines[0].text.rfind("Starting NmTrace on DATE: ", 0) == 0)
        lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), 1u) << qorntest::readWholeFile(root.at(setqorntest::traceFile()));
    EXPECT_EQ(lines[0].text, text);
    EXPECT_EQ(lines[0].appl, "SETQORN");
    EXPECT_EQ(lines[0].rev, "1.6");
}

// ---- Against the simulated server -------------------------------------------------------

struct SimFault {
    const char* name;
    const char* fault; // control command
    std::vector<std::string> args;
    int exit_code;
    const char* trace;
    std::vector<std::string> minors; // the requests the server received
    double min_s, max_s;             // how long the run took
};

void PrintTo(const SimFault& f, std::ostream* os) { *os << f.name; }

class SetQornSimFaults : public ::testing::TestWithParam<SimFault> {};

TEST_P(SetQornSimFaults, ExitStatusAndTraceLine)
{
    const SimFault& f = GetParam();
    setqorntest::inConsole([&](qorntest::ScratchRoot& root) {
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, root.path(), setqorntest::sampleFabric()));
        ASSERT_EQ(sim.control(f.fault).rfind("ok", 0), 0u) << f.fault;

        const auto t0 = Steady::now();
        const qorntest::ProgramRun run = setqorntest::runProgram(root, f.args);
        const double took = secondsSince(t0);
        EXPECT_EQ(run.exitCode(), f.exit_code) << run.err;
        EXPECT_GE(took, f.min_s);
        EXPECT_LE(took, f.max_s);
        expectOneTraceLine(root, f.trace);

        // Once the server has seen the connection close, it has logged every
        // request that came on it.
        ASSERT_TRUE(sim.waitLog("CLOSE ", 1, 10000));
        std::vector<std::string> minors;
        for (const auto& r : setqorntest::requestsAfter(sim, 0))
            minors.push_back(r.mnr);
        EXPECT_EQ(minors, f.minors);
    });
}

const std::vector<std::string> REG{"0x40"};
const std::vector<std::string> BOTH{"0x40", "0x3d"};

INSTANTIATE_TEST_SUITE_P(
    Table, SetQornSimFaults,
    ::testing::Values(
        // No answer: the 20 s bound runs out.
        SimFault{"RegisterDropped", "drop mjr=0x20 mnr=0x40", {}, 2, "Failed receiveMsg. rc = 2.", REG,
                 19.0, 30.0},
        SimFault{"DeregisterDropped", "drop mjr=0x20 mnr=0x3d", {"-d"}, 2,
                 "Deactivate: Failed receiveMsg. rc = 2.", BOTH, 19.0, 30.0},
        // The connection closes inside the answer.
        SimFault{"RegisterCutOff", "close-mid mjr=0x20 mnr=0x40 after=10", {}, 255,
                 "Failed receiveMsg. rc = -1.", REG, 0.0, 10.0},
        SimFault{"DeregisterCutOff", "close-mid mjr=0x20 mnr=0x3d after=10", {"-d"}, 255,
                 "Deactivate: Failed receiveMsg. rc = -1.", BOTH, 0.0, 10.0},
        // The server refuses: no deregister follows a refused register.
        SimFault{"RegisterFailed", "fail mjr=0x20 mnr=0x40", {"-d"}, 1,
                 "Failed register. reply mjr=0x20 mnr=0x42.", REG, 0.0, 10.0},
        SimFault{"RegisterError", "error mjr=0x20 mnr=0x40", {"-d"}, 1,
                 "Failed register. reply mjr=0xb0 mnr=0x40.", REG, 0.0, 10.0},
        SimFault{"DeregisterFailed", "fail mjr=0x20 mnr=0x3d", {"-d"}, 1,
                 "Deactivate: Failed deregister. reply mjr=0x20 mnr=0x3f.", BOTH, 0.0, 10.0},
        SimFault{"DeregisterError", "error mjr=0x20 mnr=0x3d", {"-d"}, 1,
                 "Deactivate: Failed deregister. reply mjr=0xb0 mnr=0x3d.", BOTH, 0.0, 10.0}),
    [](const ::testing::TestParamInfo<SimFault>& i) { return std::string(i.param.name); });

// ---- Against a server of the test's own --------------------------------------------------

// A frame of the hardware-server protocol: header with this major, minor and
// correlator, then the payload.
std::string frame(unsigned char major, unsigned char minor, const std::string& corr,
                  const std::string& payload)
{
    std::string f("\xAB\xAB\xAB\xAB", 4);
    f.push_back(static_cast<char>(major));
    f.push_back(static_cast<char>(minor));
    f.push_back(static_cast<char>(payload.size() & 0xFF));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.append(6, '\0'); // vport, bytes 12-13
    f += corr;
    return f + payload;
}

// What the server writes after reading one request.
enum class Send { NOTICE, OTHER_REPLY, SUCCESS, FAILURE };

struct OwnServerCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::vector<Send>> answers; // per request, in order
    bool notices_forever;                   // after the answers: a notice every 4 s
    int exit_code;
    const char* trace; // "" for none
    double max_s;
};

void PrintTo(const OwnServerCase& c, std::ostream* os) { *os << c.name; }

// Accepts one connection on 8877 and answers each request of 46 bytes as
// the case says; ends when the peer closes.
class OwnServer {
public:
    explicit OwnServer(const OwnServerCase& c) : spec(c)
    {
        lfd = qorntest::listenTcp(8877);
        ok = lfd >= 0;
        if (ok)
            worker = std::thread([this] { serve(); });
    }
    ~OwnServer()
    {
        if (worker.joinable())
            worker.join();
        if (lfd >= 0)
            close(lfd);
    }
    bool listening() const { return ok; }
    std::vector<std::string> requests; // bytes of each request read

private:
    bool readExactly(int fd, std::string& out, size_t n)
    {
        out.clear();
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                return false;
            char buf[64];
            const ssize_t r = read(fd, buf, n - out.size() < sizeof buf ? n - out.size() : sizeof buf);
            if (r <= 0)
                return false;
            out.append(buf, static_cast<size_t>(r));
        }
        return true;
    }

    void serve()
    {
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return;
        const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::string notice_payload(32, '\x05');
        for (const auto& answer : spec.answers) {
            std::string req;
            if (!readExactly(fd, req, 46))
                break;
            requests.push_back(req);
            const unsigned char minor = static_cast<unsigned char>(req[5]);
            const std::string corr = req.substr(14, 16);
            const std::string reply_payload(16, '\0');
            for (Send s : answer) {
                std::string out;
                if (s == Send::NOTICE)
                    out = frame(0xA0, 0x83, std::string(16, '\0'), notice_payload);
                else if (s == Send::OTHER_REPLY)
                    out = frame(0x20, 0x32, corr, std::string(4, '\0'));
                else if (s == Send::SUCCESS)
                    out = frame(0x20, static_cast<unsigned char>(minor + 1), corr, reply_payload);
                else
                    out = frame(0x20, static_cast<unsigned char>(minor + 2), corr, std::string(4, '\0'));
                if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                    break;
            }
        }
        // Until the peer closes: nothing more, or a notice every 4 s.
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            const int r = poll(&q, 1, spec.notices_forever ? 4000 : 30000);
            if (r < 0)
                break;
            if (r == 0) {
                if (!spec.notices_forever)
                    break;
                const std::string n = frame(0xA0, 0x83, std::string(16, '\0'), notice_payload);
                if (write(fd, n.data(), n.size()) != static_cast<ssize_t>(n.size()))
                    break;
                continue;
            }
            char c;
            if (read(fd, &c, 1) <= 0)
                break;
        }
        close(fd);
    }

    OwnServerCase spec;
    int lfd = -1;
    bool ok = false;
    std::thread worker;
};

class SetQornReplies : public ::testing::TestWithParam<OwnServerCase> {};

TEST_P(SetQornReplies, OnlyTheRequestsOwnReplySettlesIt)
{
    const OwnServerCase& c = GetParam();
    setqorntest::inConsole([&](qorntest::ScratchRoot& root) {
        OwnServer server(c);
        ASSERT_TRUE(server.listening()) << std::strerror(errno);
        const auto t0 = Steady::now();
        const qorntest::ProgramRun run = setqorntest::runProgram(root, c.args);
        const double took = secondsSince(t0);
        EXPECT_EQ(run.exitCode(), c.exit_code) << run.err;
        EXPECT_LE(took, c.max_s);
        if (*c.trace == '\0')
            EXPECT_FALSE(qorntest::fileExists(root.at(setqorntest::traceFile())));
        else
            expectOneTraceLine(root, c.trace);
    });
}

using S = Send;

INSTANTIATE_TEST_SUITE_P(
    Table, SetQornReplies,
    ::testing::Values(
        OwnServerCase{"NoticeBeforeReply", {}, {{S::NOTICE, S::SUCCESS}}, false, 0, "", 10.0},
        OwnServerCase{"NoticeAndOtherReplyBeforeReply",
                      {},
                      {{S::NOTICE, S::OTHER_REPLY, S::NOTICE, S::SUCCESS}},
                      false,
                      0,
                      "",
                      10.0},
        OwnServerCase{"NoticeBeforeDeregisterReply",
                      {"-d"},
                      {{S::SUCCESS}, {S::NOTICE, S::SUCCESS}},
                      false,
                      0,
                      "",
                      10.0},
        OwnServerCase{"NoticeBeforeFailure",
                      {"-d"},
                      {{S::NOTICE, S::FAILURE}},
                      false,
                      1,
                      "Failed register. reply mjr=0x20 mnr=0x42.",
                      10.0},
        // Notices keep coming but the reply does not: the one 20 s bound
        // still ends the wait.
        OwnServerCase{"NoticesButNoReply",
                      {},
                      {{S::NOTICE}},
                      true,
                      2,
                      "Failed receiveMsg. rc = 2.",
                      27.0}),
    [](const ::testing::TestParamInfo<OwnServerCase>& i) { return std::string(i.param.name); });

// ---- No server, no host name ----------------------------------------------------------

// Nothing listens on 8877: four attempts, each followed by a 60 s pause on
// the clock seam, then 16.
TEST(SetQornConnect, NoServerGivesSixteenAfterFourAttempts)
{
    setqorntest::inConsole([](qorntest::ScratchRoot& root) {
        qorntest::ScopedFakeClock clock;
        char prog[] = "set_qorn";
        char opt[] = "-d";
        char* argv[] = {prog, opt, nullptr};
        EXPECT_EQ(runSetQorn(2, argv), NM_FAIL_CONNECT_CLIENT);
        EXPECT_EQ(clock.pauses(), std::vector<std::chrono::microseconds>(
                                      4, std::chrono::microseconds(std::chrono::seconds(60))));
        expectOneTraceLine(root, "Failed clientConnect. rc = 16.");
    });
}

// The local host name does not resolve: 13 at once, no connection attempt.
TEST(SetQornConnect, UnresolvableHostNameGivesThirteenAtOnce)
{
    qorntest::runInNetnsAs("qorntest-nowhere", "127.0.0.1 localhost\n", [] {
        qorntest::ScratchRoot root;
        ASSERT_TRUE(qorntest::filesOnlyHostLookups(root.path())) << std::strerror(errno);
        // A listener on the server port would see any attempt.
        const int lfd = qorntest::listenTcp(8877, true, true);
        ASSERT_GE(lfd, 0) << std::strerror(errno);

        const auto t0 = Steady::now();
        const qorntest::ProgramRun run = setqorntest::runProgram(root, {"-d"});
        EXPECT_LT(secondsSince(t0), 5.0);
        EXPECT_EQ(run.exitCode(), NM_FAIL_GET_HOST_NAME) << run.err;
        EXPECT_LT(accept(lfd, nullptr, nullptr), 0);
        EXPECT_EQ(errno, EAGAIN);
        close(lfd);
        expectOneTraceLine(root, "Failed clientConnect. rc = 13.");
    });
}

} // namespace
