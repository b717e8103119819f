// Connecting to the hardware server and the blocking transfer, against the
// simulated server in a network namespace of its own.

#include "PoldMsg.h"

#include "Clock.h"
#include "FakeClock.h"
#include "HostNs.h"
#include "Netns.h"
#include "NmTrace.h"
#include "QorndRc.h"
#include "ScratchRoot.h"
#include "TraceRecordSink.h"

#include "poldmsg_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using poldtest::hex;
using poldtest::sampleFabric;
using poldtest::SimServer;
using poldtest::fixture;


using Clock = std::chrono::steady_clock;

// The name must be the one in the second line of RESOLVING_HOSTS, because clientConnect looks up
// the local host name and connects to the address found there.
const char* const HOST = "qorntest-console";
const char* const RESOLVING_HOSTS = "127.0.0.1 localhost\n127.0.0.1 qorntest-console\n";




// A fabric file: the sample with extra lines (faults) after it.
std::string fabricWith(const qorntest::ScratchRoot& root, const std::string& extra)
{
    // The newline before extra keeps a fault on a line of its own even if the sample does not end
    // in one. The file name is fixed, so a scratch root holds one such file at a time.
    const std::string path = root.path() + "/test.fabric";
    qorntest::writeFile(path, qorntest::readFile(sampleFabric()) + "\n" + extra + "\n");
    return path;
}

// Lookups of host names go to /etc/hosts only, so nothing is asked of a name
// server and no packet leaves for an address outside the namespace.
bool filesOnlyLookups(const qorntest::ScratchRoot& root)
{
    return qorntest::filesOnlyHostLookups(root.path());
}

// Runs body in a namespace in which the local host name resolves to
// 127.0.0.1, with a trace-record sink on 9318.
void inConsole(const std::function<void(qorntest::ScratchRoot&, qorntest::TraceRecordSink&)>& body)
{
    // The order matters: the sink is created only once the namespace has been entered, so its port
    // belongs to that namespace. A failed ASSERT returns from this lambda alone, which means body
    // is skipped and the caller goes on after inConsole.
    qorntest::runInNetnsAs(HOST, RESOLVING_HOSTS, [&] {
        qorntest::ScratchRoot root;
        ASSERT_TRUE(filesOnlyLookups(root)) << std::strerror(errno);
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        body(root, sink);
    });
}

// Gives the lines of a file that begin with start, in file order and without their newlines. A
// last line with no newline counts too: in "RECV a\nSENT b" the second search finds nothing, nl
// becomes the size 13, and at moves to 14, which ends the loop.
std::vector<std::string> logLines(const std::string& path, const std::string& start)
{
    std::vector<std::string> out;
    const std::string text = qorntest::readFile(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(at, nl - at);
        // Searching backwards from position 0 can match at index 0 only, so this is a test for a
        // prefix and not for the text somewhere in the line.
        if (line.rfind(start, 0) == 0)
            out.push_back(line);
        at = nl + 1;
    }
    return out;
}

// The whole message has to be equal, not just a part of it. The pointer leads into recs, so the
// caller must keep that vector alive and unchanged while using it; the tests hold the records in a
// local variable for this reason. The result is null if nothing matches.
const trace_rec_t* findRecord(const std::vector<trace_rec_t>& recs, const std::string& text)
{
    for (const trace_rec_t& r : recs)
        if (text == r.tracerec.trace_msg)
            return &r;
    return nullptr;
}

// User plus system time of the calling thread alone, so work done by other threads of the process
// does not count. For example, 30000 us of user and 20000 us of system time give 0.05.
double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

// ---- Registration with the server -------------------------------------------------------

TEST(PoldConnect, RegistersWithTheServer)
{
    inConsole([](qorntest::ScratchRoot& root, qorntest::TraceRecordSink& sink) {
        const std::string log = root.path() + "/pold.log";
        SimServer sim(sampleFabric(), log);
        ASSERT_TRUE(sim.ok()) << sim.line();

        // Neither a valid descriptor nor the -1 of a failed connect, so the check for fd >= 0
        // shows that the call has stored a socket here.
        int fd = -2;
        ASSERT_EQ(PoldMsg::clientConnect(fd, "TEST", false, 4), NM_SUCCESS);
        ASSERT_GE(fd, 0);
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

        PoldMsg reg;
        reg.msgRegister(fd, false);
        EXPECT_EQ(reg.sendMsg(fd), 0);
        EXPECT_EQ(reg.getMsgState(), PoldMsg::MSG_STATE_FULL);
        PoldMsg reply;
        ASSERT_EQ(reply.receiveMsg(fd, 20), 0);
        EXPECT_EQ(reply.getMsgState(), PoldMsg::MSG_STATE_FULL);
        EXPECT_EQ(reply.getMsgDirection(), PoldMsg::MSG_DIRECT_NEW);
        // 30 header bytes and 16 payload bytes. The request has the same size, and the server log
        // below gives its len as 16 because it counts the payload only.
        EXPECT_EQ(reply.getPacket().size(), 46u);
        EXPECT_EQ(reply.getMajor(), 0x20);
        EXPECT_EQ(reply.getMinor(), 0x41);
        EXPECT_TRUE(reply.isMatch(reg));
        close(fd);
        // The log is read after the simulator has been stopped, so nothing is still being added to
        // it while the lines are counted.
        sim.stop();

        const std::vector<std::string> recv = logLines(log, "RECV ");
        ASSERT_EQ(recv.size(), 1u) << qorntest::readFile(log);
        const std::string& line = recv[0];
        EXPECT_EQ(line.rfind("RECV conn=1 mjr=0x20 mnr=0x40 len=16 ", 0), 0u) << line;
        // The correlator starts with the sequence number, low byte first: 07 b2 01 00 is
        // 0x0001b207, which is 111111.
        EXPECT_NE(line.find(" corr=07b20100"), std::string::npos) << line;
        EXPECT_NE(line.find(" addr=127.0.0.1 "), std::string::npos) << line;
        EXPECT_NE(line.find(" mask=0x00100000"), std::string::npos) << line;

        // The record reaches the sink through a socket, so it may arrive later than the return of
        // clientConnect; hence the wait before the records are fetched.
        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        const std::vector<trace_rec_t> recs = sink.records();
        // The socket is closed by now, but its number is still what the message text was built
        // with.
        const trace_rec_t* done =
            findRecord(recs, "PoldMsg::clientConnect: done. sock=" + std::to_string(fd) + ".");
        ASSERT_NE(done, nullptr);
        EXPECT_STREQ(done->tracerec.appl_name, "TEST");
        EXPECT_EQ(done->tracerec.detail_level, 1u);
    });
}

namespace {

// The first query of a freshly started process and its answer, compared
// with the frames written by hand. Returns the number of mismatches.
int firstQueryOfAFreshProcess()
{
    // Set-up failures return 100 to 103, well above the four mismatches that can be counted below,
    // so the exit status tells the two apart. Details go to stderr because the result of this
    // function leaves the process only as that status.
    if (!qorntest::enterHostIdentity(HOST, RESOLVING_HOSTS) || !qorntest::enterNewNetns()) {
        std::fprintf(stderr, "cannot set up the namespaces: %s\n", std::strerror(errno));
        return 100;
    }
    qorntest::ScratchRoot root;
    if (!filesOnlyLookups(root))
        return 101;
    const std::string log = root.path() + "/pold.log";
    SimServer sim(sampleFabric(), log);
    if (!sim.ok()) {
        std::fprintf(stderr, "simulator: %s\n", sim.line().c_str());
        return 102;
    }
    int fd = -1;
    if (PoldMsg::clientConnect(fd, "TEST", false, 4) != 0)
        return 103;
    int bad = 0;
    // The expected frame carries sequence number 1, which only the first query built in a process
    // gets. A query built earlier in the same process would make the comparison fail.
    PoldMsg q;
    q.msgQueryIbSws();
    const std::string want_q = fixture("query-ib-switches.hex");
    if (q.getPacket() != want_q) {
        std::fprintf(stderr, "query\n  got  %s\n  want %s\n", hex(q.getPacket()).c_str(),
                     hex(want_q).c_str());
        ++bad;
    }
    if (q.sendMsg(fd) != 0)
        ++bad;
    PoldMsg a;
    // The answer is compared even if sending failed. The count then goes up for both, and the
    // output shows how far the exchange came.
    const int rc = a.receiveMsg(fd, 20);
    const std::string want_a = fixture("switch-list-reply.hex");
    if (rc != 0 || a.getPacket() != want_a) {
        std::fprintf(stderr, "answer rc=%d\n  got  %s\n  want %s\n", rc, hex(a.getPacket()).c_str(),
                     hex(want_a).c_str());
        ++bad;
    }
    close(fd);
    sim.stop();
    // What the server received is what was built.
    const std::vector<std::string> recv = logLines(log, "RECV ");
    // The size is tested first, so recv[0] is not touched when the log has no RECV line. The
    // correlator is sequence 1 in its first four bytes and zeros in the other twelve.
    if (recv.size() != 1 ||
        recv[0].find("mjr=0x10 mnr=0x3b len=4 ") == std::string::npos ||
        recv[0].find("corr=01000000000000000000000000000000") == std::string::npos ||
        recv[0].find("payload=01000000") == std::string::npos) {
        std::fprintf(stderr, "server log:\n%s\n", qorntest::readFile(log).c_str());
        ++bad;
    }
    return bad;
}

} // namespace

// A run of small requests must not wait for the server's delayed acknowledgements.
TEST(PoldConnect, TheConnectedSocketSendsSmallFramesAtOnce)
{
    inConsole([](qorntest::ScratchRoot& root, qorntest::TraceRecordSink&) {
        SimServer sim(sampleFabric(), root.path() + "/pold.log");
        ASSERT_TRUE(sim.ok()) << sim.line();
        // The blocking and the non-blocking form are both tried, since either kind of socket has
        // to carry the option.
        for (bool blocking : {true, false}) {
            int fd = -1;
            ASSERT_EQ(PoldMsg::clientConnect(fd, "TEST", blocking, 4), NM_SUCCESS) << blocking;
            EXPECT_TRUE(qorntest::noDelayOn(fd)) << blocking;
            close(fd);
        }
        sim.stop();
    });
}

// The "threadsafe" style starts the test program again for the child instead of going on from a
// plain fork. Whatever earlier tests did to process-wide state, such as the sequence counter, is
// therefore absent there. Exit status 0 means no mismatch.
TEST(PoldConnect, TheFirstQueryOfAProcessAndItsAnswer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(firstQueryOfAFreshProcess()), ::testing::ExitedWithCode(0), "");
}

// ---- Attempts and pauses ----------------------------------------------------------------

TEST(PoldConnect, NoServerFourAttemptsAndFourPauses)
{
    inConsole([](qorntest::ScratchRoot&, qorntest::TraceRecordSink& sink) {
        // The fake clock records each pause instead of waiting. With real time this test would
        // take four minutes.
        qorntest::ScopedFakeClock clock;
        // Any value other than -1 would do; it shows that a failed call overwrites the caller's
        // descriptor.
        int fd = 7;
        EXPECT_EQ(PoldMsg::clientConnect(fd, "TEST", false, 4), NM_FAIL_CONNECT_CLIENT);
        EXPECT_EQ(fd, -1);
        // After every failed attempt, the last one included.
        const std::vector<std::chrono::microseconds> pauses = clock.pauses();
        ASSERT_EQ(pauses.size(), 4u);
        for (auto p : pauses)
            EXPECT_EQ(p, std::chrono::seconds(60));

        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        const std::vector<trace_rec_t> recs = sink.records();
        const trace_rec_t* r =
            findRecord(recs, "PoldMsg::clientConnect: sock=-1: Failed connect. return=16");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->tracerec.detail_level, 64u);
    });
}

namespace {

// A clock whose pauses pass at once; the third one starts the server.
class StartingClock : public ufra::Clock {
public:
    // Installs itself as the process-wide clock and remembers the one before, which the destructor
    // puts back. Clocks of this kind must therefore be destroyed in the reverse order of their
    // creation.
    StartingClock(const std::string& fabric, const std::string& log) : fabric(fabric), log(log)
    {
        previous = ufra::setClock(this);
    }
    ~StartingClock() override { ufra::setClock(previous); }
    timeval now() override { return timeval{1700000000, 0}; }
    // Called by the code under test between two attempts. Pauses 1 and 2 only count; pause 3
    // creates the server before returning, so attempts 1 to 3 find nobody listening and attempt 4
    // connects.
    void sleepFor(std::chrono::microseconds) override
    {
        if (++pauses == 3)
            sim.reset(new SimServer(fabric, log));
    }
    int pauses = 0;
    // Null until the third pause. The test checks this before using it, as a connect that gave up
    // early would leave it empty.
    std::unique_ptr<SimServer> sim;

private:
    std::string fabric, log;
    ufra::Clock* previous;
};

} // namespace

// The limit of -1 means no limit on attempts. Exactly three pauses show that the call neither
// stopped early nor paused again after it had connected.
TEST(PoldConnect, WithoutLimitTheAttemptAfterTheThirdPauseSucceeds)
{
    inConsole([](qorntest::ScratchRoot& root, qorntest::TraceRecordSink&) {
        StartingClock clock(sampleFabric(), root.path() + "/pold.log");
        int fd = -1;
        EXPECT_EQ(PoldMsg::clientConnect(fd, "TEST", true, -1), NM_SUCCESS);
        ASSERT_NE(clock.sim, nullptr);
        EXPECT_TRUE(clock.sim->ok()) << clock.sim->line();
        EXPECT_EQ(clock.pauses, 3);
        ASSERT_GE(fd, 0);
        // Asked for a blocking socket, it stays blocking.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
    });
}

// A name that does not resolve ends the call at once: no attempt, no pause.
TEST(PoldConnect, AnUnresolvableHostNameGivesThirteenAtOnce)
{
    qorntest::runInNetnsAs("qorntest-nowhere", "127.0.0.1 localhost\n", [] {
        qorntest::ScratchRoot root;
        ASSERT_TRUE(filesOnlyLookups(root)) << std::strerror(errno);
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok());
        // A listener on the server port would see any attempt.
        const int lfd = qorntest::listenTcp(8877, true, true);
        ASSERT_GE(lfd, 0) << std::strerror(errno);

        qorntest::ScopedFakeClock clock;
        int fd = 5;
        // Measured with the real steady clock, because the fake one would hide time actually spent
        // in a slow name lookup.
        const auto t0 = Clock::now();
        EXPECT_EQ(PoldMsg::clientConnect(fd, "TEST", false, 4), NM_FAIL_GET_HOST_NAME);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(fd, -1);
        EXPECT_TRUE(clock.pauses().empty());
        // No connection is waiting: accept fails, and EAGAIN rules out a failure for some other
        // reason. That is how the test knows that no attempt was made.
        EXPECT_LT(accept(lfd, nullptr, nullptr), 0);
        EXPECT_EQ(errno, EAGAIN);
        close(lfd);

        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        const std::string text = sink.records().at(0).tracerec.trace_msg;
        // The rc of the lookup stands between the two texts and is not fixed here, so only the
        // part before it and the return code after it are compared.
        EXPECT_EQ(text.rfind("PoldMsg::clientConnect: sock=-1: Failed gethostbyname_r rc=", 0), 0u)
            << text;
        EXPECT_NE(text.find(". return=13"), std::string::npos) << text;
    });
}

// ---- Blocking transfer -------------------------------------------------------------------

TEST(PoldBlockingTransfer, WritesExactlyTheMessage)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    struct Row {
        const char* what;
        PoldMsg msg;
        size_t bytes;
    };
    PoldMsg reg;
    reg.msgRegister(-1, false);
    // The first 30 bytes of the query are its header. Its length field says 4, stored as 04 00
    // from byte 6 on, so clearing byte 6 makes the length 0 and fits the empty payload.
    std::string empty_header = fixture("query-ib-switches.hex").substr(0, 30);
    empty_header[6] = 0;
    const Row rows[] = {
        {"empty payload", PoldMsg(empty_header, ""), 30},
        {"register request", reg, 46},
    };
    for (const Row& r : rows) {
        // Sending is done on a copy because the rows are const and sendMsg changes the message.
        PoldMsg m = r.msg;
        EXPECT_EQ(m.sendMsg(sv[0]), 0) << r.what;
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_FULL) << r.what;
        // Much larger than either message, so surplus bytes would show up in n. MSG_DONTWAIT turns
        // a missing message into -1 instead of a hang, and the resize below maps that -1 to an
        // empty string.
        std::string got(200, '\0');
        const ssize_t n = recv(sv[1], &got[0], got.size(), MSG_DONTWAIT);
        EXPECT_EQ(n, static_cast<ssize_t>(r.bytes)) << r.what;
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(got, m.getPacket()) << r.what;
    }
    close(sv[0]);
    close(sv[1]);
}

// The socket stream must not raise SIGPIPE either: a closed server gives -1.
TEST(PoldBlockingTransfer, ASendToAClosedPeerGivesMinusOne)
{
    // With the default action a SIGPIPE would end the test program. Restoring it here makes sure
    // that an ignored signal left over from elsewhere cannot hide one.
    signal(SIGPIPE, SIG_DFL);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    PoldMsg reg;
    reg.msgRegister(-1, false);
    EXPECT_EQ(reg.sendMsg(sv[0]), -1);
    EXPECT_EQ(reg.getMsgState(), PoldMsg::MSG_STATE_FULL);
    close(sv[0]);
}

// The receiver has to finish on the header alone and must not read on. The eight bytes of
// "trailing" are written together with the header, so they are already waiting when receiveMsg
// runs and must all still be there afterwards.
TEST(PoldBlockingTransfer, AReplyOfLengthZero)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string h = fixture("switch-list-reply.hex").substr(0, 30);
    h[6] = 0;
    const std::string next = "trailing";
    ASSERT_EQ(write(sv[1], (h + next).data(), h.size() + next.size()),
              static_cast<ssize_t>(h.size() + next.size()));
    PoldMsg m;
    EXPECT_EQ(m.receiveMsg(sv[0], 2), 0);
    EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_EQ(m.getPacket(), h);
    EXPECT_TRUE(m.getPayload().empty());
    char rest[32];
    EXPECT_EQ(recv(sv[0], rest, sizeof rest, MSG_DONTWAIT), static_cast<ssize_t>(next.size()));
    close(sv[0]);
    close(sv[1]);
}

// A dropped request: the time-out code after the bound, spent waiting, not
// spinning. A server that closes mid-reply: -1 long before the bound.
TEST(PoldBlockingTransfer, SilenceAndAClosedServer)
{
    // One fault line for the simulator, the bound given to receiveMsg, the expected return code,
    // and the range in which the real waiting time has to lie.
    struct Row {
        const char* fault;
        int timeout_s;
        int rc;
        double min_s, max_s;
    };
    // The first row waits out its bound of 1 s and gets 2. The second has a bound of 10 s but must
    // be back within 2 s, which shows that the closed connection ended the wait and not the
    // time-out.
    const Row rows[] = {
        {"fault drop mjr=0x20 mnr=0x40", 1, 2, 0.9, 3.0},
        {"fault close-mid after=10", 10, -1, 0.0, 2.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        inConsole([&](qorntest::ScratchRoot& root, qorntest::TraceRecordSink&) {
            SimServer sim(fabricWith(root, r.fault), root.path() + "/pold.log");
            ASSERT_TRUE(sim.ok()) << sim.line();
            int fd = -1;
            ASSERT_EQ(PoldMsg::clientConnect(fd, "TEST", false, 4), 0);
            PoldMsg reg;
            reg.msgRegister(fd, false);
            ASSERT_EQ(reg.sendMsg(fd), 0);

            PoldMsg reply;
            const double cpu0 = threadCpuSeconds();
            const auto t0 = Clock::now();
            EXPECT_EQ(reply.receiveMsg(fd, r.timeout_s), r.rc);
            const double took = std::chrono::duration<double>(Clock::now() - t0).count();
            const double cpu = threadCpuSeconds() - cpu0;
            EXPECT_GE(took, r.min_s);
            EXPECT_LE(took, r.max_s);
            // For a wait of 1 s this allows 0.30 s of processor time, far less than a polling loop
            // would burn. The constant 0.05 leaves room when the call returns almost at once.
            EXPECT_LT(cpu, 0.25 * took + 0.05);
            EXPECT_EQ(reply.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
            close(fd);
        });
    }
}

// The second forms take the same steps and write their texts to the trace.
TEST(PoldConnect, TheTraceFileFormsWriteLines)
{
    inConsole([](qorntest::ScratchRoot& root, qorntest::TraceRecordSink&) {
        SimServer sim(sampleFabric(), root.path() + "/pold.log");
        ASSERT_TRUE(sim.ok()) << sim.line();
        const std::string path = root.at("/var/ufra/qorn/NmTrace.SetQorn");
        int fd = -1;
        {
            // The trace object lives in an inner block, so it is destroyed before the file is read
            // back below.
            NmTrace tr(path);
            ASSERT_EQ(PoldMsg::clientConnect(fd, "SETQORN", tr, false, 4), 0);
            PoldMsg reg;
            reg.msgDeregister(fd, false, tr);
            EXPECT_EQ(reg.sendMsg(fd, "SETQORN", tr), 0);
            PoldMsg reply;
            EXPECT_EQ(reply.receiveMsg(fd, "SETQORN", tr, 20), 0);
            EXPECT_EQ(reply.getMinor(), 0x3E);
        }
        close(fd);
        const std::string text = qorntest::readFile(path);
        EXPECT_NE(text.find("PoldMsg::clientConnect: done. sock=" + std::to_string(fd) + "."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" msgDeregister dumpPacket "), std::string::npos) << text;
        // These lines give the major and minor numbers in decimal: 32 and 61 are 0x20 and 0x3D of
        // the request, 62 is the 0x3E of the answer.
        EXPECT_NE(text.find("PoldMsg::sendMsg: sock=" + std::to_string(fd) + ": mjr=32, mnr=61"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("PoldMsg::receiveMsg: sock=" + std::to_string(fd) +
                            ": mjr=32, mnr=62, vport=0, corr="),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(". rc=0"), std::string::npos) << text;
    });
}
