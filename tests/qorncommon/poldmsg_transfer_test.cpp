// Resumable reading and writing over real socket pairs.

#include "PoldMsg.h"

#include "Netns.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "TraceRecordSink.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

// ---- A narrow send on one descriptor --------------------------------------------
// A real socket takes a 30-byte header whole or not at all, so a short write
// is made here: while a test sets an allowance for a descriptor, sends on it
// move at most that many bytes in all, and would block once it is used up
// (-1: no limit). Calls on other descriptors go to the real send untouched.

namespace {
std::atomic<int> narrow_fd{-1};
std::atomic<long> narrow_budget{-1};
std::atomic<int> sends_on_narrow_fd{0};

struct Narrow {
    Narrow(int fd, long budget)
    {
        narrow_budget = budget;
        sends_on_narrow_fd = 0;
        narrow_fd = fd;
    }
    ~Narrow() { narrow_fd = -1; }
    void budget(long b) { narrow_budget = b; }
};
} // namespace

extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags)
{
    using SendFn = ssize_t (*)(int, const void*, size_t, int);
    static SendFn real = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "send"));
    if (fd >= 0 && fd == narrow_fd.load()) {
        ++sends_on_narrow_fd;
        const long b = narrow_budget.load();
        if (b == 0) {
            errno = EAGAIN;
            return -1;
        }
        if (b > 0 && len > static_cast<size_t>(b))
            len = static_cast<size_t>(b);
        const ssize_t n = real(fd, buf, len, flags);
        if (b > 0 && n > 0)
            narrow_budget -= n;
        return n;
    }
    return real(fd, buf, len, flags);
}

namespace {

std::string bytes(std::initializer_list<unsigned> v)
{
    std::string s;
    for (unsigned b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

// A header announcing `length` payload bytes, with sequence `seq`.
std::string header(uint16_t length, unsigned char seq = 7)
{
    std::string h = bytes({0xAB, 0xAB, 0xAB, 0xAB, 0x10, 0x3C});
    h.push_back(static_cast<char>(length & 0xFF));
    h.push_back(static_cast<char>(length >> 8));
    h += std::string(6, '\0');
    h.push_back(static_cast<char>(seq));
    h += std::string(15, '\0');
    return h;
}

struct Pair {
    int near = -1; // the message's side
    int far = -1;  // the peer's side
    Pair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) == 0) {
            near = sv[0];
            far = sv[1];
        }
    }
    ~Pair()
    {
        closeFar();
        if (near >= 0)
            close(near);
    }
    void put(const std::string& s) const
    {
        ASSERT_EQ(::write(far, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeFar()
    {
        if (far >= 0)
            close(far);
        far = -1;
    }
    std::string drain() const
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(far, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Runs readMsg, giving "true", "false" or "throw N".
std::string readOutcome(PoldMsg& m, int fd)
{
    try {
        return m.readMsg(fd) ? "true" : "false";
    } catch (int e) {
        return "throw " + std::to_string(e);
    }
}

std::string writeOutcome(PoldMsg& m, int fd)
{
    try {
        return m.writeMsg(fd) ? "true" : "false";
    } catch (int e) {
        return "throw " + std::to_string(e);
    }
}

std::string recordTexts(const qorntest::TraceRecordSink& sink)
{
    std::string all;
    for (const trace_rec_t& r : sink.records())
        all += std::string(r.tracerec.appl_name) + "|" + std::to_string(r.tracerec.detail_level) +
               "|" + r.tracerec.trace_msg + "\n";
    return all;
}

} // namespace

// ---- Reading ------------------------------------------------------------------------

TEST(PoldMsgRead, PartsJoinAndNothingBeyondTheMessageIsRead)
{
    Pair p;
    ASSERT_GE(p.near, 0);
    const std::string payload = "0123456789";

    // A header in 10 + 20 bytes, then a payload in 4 + 6.
    PoldMsg m;
    p.put(header(10).substr(0, 10));
    EXPECT_EQ(readOutcome(m, p.near), "false");
    EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_READING);
    EXPECT_EQ(m.getAlreadyLenRead(), 10u);
    p.put(header(10).substr(10) + payload.substr(0, 4));
    EXPECT_EQ(readOutcome(m, p.near), "false");
    EXPECT_EQ(m.getAlreadyLenRead(), 34u);
    p.put(payload.substr(4));
    EXPECT_EQ(readOutcome(m, p.near), "true");
    EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_EQ(m.getPacket(), header(10) + payload);
    EXPECT_EQ(m.getAlreadyLenRead(), 0u);
    // Reading is not receiving: the caller marks that.
    EXPECT_EQ(m.getMsgDirection(), PoldMsg::MSG_DIRECT_NEW);

    // Length 0 completes at 30 bytes; of two messages back to back the first
    // call takes only the first.
    p.put(header(0, 1) + header(3, 2) + "xyz");
    PoldMsg first, second;
    EXPECT_EQ(readOutcome(first, p.near), "true");
    EXPECT_EQ(first.getPacket(), header(0, 1));
    EXPECT_TRUE(first.getPayload().empty());
    EXPECT_EQ(readOutcome(second, p.near), "true");
    EXPECT_EQ(second.getPacket(), header(3, 2) + "xyz");
    PoldMsg third;
    EXPECT_EQ(readOutcome(third, p.near), "false");
}

TEST(PoldMsgRead, APeerThatClosesGivesMinusOneAndAnEmptyMessage)
{
    qorntest::runInNetns([] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        struct Row {
            const char* what;
            std::string sent;
        };
        const Row rows[] = {
            {"after 12 header bytes", header(5).substr(0, 12)},
            {"in the middle of the payload", header(5) + "ab"},
            {"before anything", ""},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            Pair p;
            if (!r.sent.empty())
                p.put(r.sent);
            p.closeFar();
            PoldMsg m;
            testing::internal::CaptureStdout();
            EXPECT_EQ(readOutcome(m, p.near), "throw -1");
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
            EXPECT_NE(out.find("PoldMsg::readMsg: socket=" + std::to_string(p.near) +
                               ". Connection closed.\n"),
                      std::string::npos)
                << out;
        }
        ASSERT_TRUE(sink.waitForRecords(3, std::chrono::seconds(5)));
        const std::string recs = recordTexts(sink);
        for (const trace_rec_t& r : sink.records()) {
            EXPECT_STREQ(r.tracerec.appl_name, "DRAVISM-DEF");
            EXPECT_EQ(r.tracerec.detail_level, 1u);
            EXPECT_NE(std::string(r.tracerec.trace_msg).find(". Connection closed."),
                      std::string::npos)
                << recs;
        }
    });
}

TEST(PoldMsgRead, ErrorsAndBusyMessages)
{
    Pair p;
    ASSERT_GE(p.near, 0);

    // A read error in the header: the errno, and an empty message.
    {
        PoldMsg m;
        testing::internal::CaptureStdout();
        EXPECT_EQ(readOutcome(m, -1), "throw " + std::to_string(EBADF));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("socket=-1. Fatal error."),
                  std::string::npos);
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
    }
    // In the payload: the errno, and the message stays READING with its bytes.
    {
        PoldMsg m;
        p.put(header(4) + "ab");
        EXPECT_EQ(readOutcome(m, p.near), "false");
        EXPECT_EQ(readOutcome(m, -1), "throw " + std::to_string(EBADF));
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_READING);
        EXPECT_EQ(m.getPacket(), header(4) + "ab");
        p.put("cd");
        EXPECT_EQ(readOutcome(m, p.near), "true");
        EXPECT_EQ(m.getPacket(), header(4) + "abcd");
    }
    // A FULL message, or one being written, is not read over.
    {
        PoldMsg full(header(1) + "z");
        p.put(header(0));
        testing::internal::CaptureStdout();
        EXPECT_EQ(readOutcome(full, p.near), "throw -1");
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "PoldMsg::readMsg: msg busy state=3. Throw -1"),
                  std::string::npos);
        EXPECT_EQ(full.getPacket(), header(1) + "z");
        EXPECT_EQ(full.getMsgState(), PoldMsg::MSG_STATE_FULL);
        PoldMsg next;
        EXPECT_EQ(readOutcome(next, p.near), "true"); // the bytes stayed in the socket
    }
}

// ---- Writing --------------------------------------------------------------------------

// On an EMPTY message writeMsg makes no system call at all: a child that may
// make none but exit runs it.
TEST(PoldMsgWrite, AnEmptyMessageMakesNoSystemCall)
{
    Pair p;
    PoldMsg m;
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            syscall(SYS_exit_group, 3);
        bool result = true;
        try {
            result = m.writeMsg(p.near);
        } catch (...) {
            syscall(SYS_exit_group, 4);
        }
        syscall(SYS_exit_group, result ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status)
                                      << " (a system call was made)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(p.drain(), "");
}

TEST(PoldMsgWrite, BusyAndBadSocket)
{
    Pair p;
    // Being read: -1 and the busy line.
    {
        PoldMsg m;
        p.put(header(0).substr(0, 5));
        ASSERT_EQ(readOutcome(m, p.near), "false");
        testing::internal::CaptureStdout();
        EXPECT_EQ(writeOutcome(m, p.near), "throw -1");
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "PoldMsg::writeMsg: msg_state = MSG_STATE_READING."),
                  std::string::npos);
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_READING);
    }
    // Socket -1: -1, and the write stays under way.
    {
        PoldMsg m(header(2) + "ab");
        testing::internal::CaptureStdout();
        EXPECT_EQ(writeOutcome(m, -1), "throw -1");
        EXPECT_NE(testing::internal::GetCapturedStdout().find("socket -1"), std::string::npos);
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_WRITING);
    }
}

TEST(PoldMsgWrite, AShortWriteResumesAndCopiesDifferFromAssignment)
{
    Pair p;
    ASSERT_GE(p.near, 0);
    const std::string packet = header(6) + "abcdef";
    PoldMsg m(packet);

    Narrow narrow(p.near, 10);
    EXPECT_EQ(writeOutcome(m, p.near), "false");
    EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_WRITING);
    EXPECT_EQ(m.getAlreadyLenWrite(), 10u);
    EXPECT_EQ(sends_on_narrow_fd.load(), 1); // one write per phase and call

    // Would block: nothing moves, the count stays.
    EXPECT_EQ(writeOutcome(m, p.near), "false");
    EXPECT_EQ(m.getAlreadyLenWrite(), 10u);

    // A copy of a half-written message starts afresh; an assignment keeps the
    // progress.
    const PoldMsg copy(m);
    EXPECT_EQ(copy.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_EQ(copy.getAlreadyLenWrite(), 0u);
    PoldMsg assigned;
    assigned = m;
    EXPECT_EQ(assigned.getMsgState(), PoldMsg::MSG_STATE_WRITING);
    EXPECT_EQ(assigned.getAlreadyLenWrite(), 10u);

    // The rest of the header and the payload go in the next call.
    narrow.budget(-1);
    sends_on_narrow_fd = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeOutcome(assigned, p.near), "true");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sends_on_narrow_fd.load(), 2);
    EXPECT_EQ(assigned.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_EQ(p.drain(), packet);
    EXPECT_NE(out.find("PoldMsg::writeMsg: socket=" + std::to_string(p.near) +
                       ", corr:seq=7, mjr=0x10, mnr=0x3c. write done.\n"),
              std::string::npos)
        << out;

    // clear leaves the write count alone.
    assigned.clear();
    EXPECT_EQ(assigned.getAlreadyLenWrite(), 36u);
}

// A server that closed its end: the errno is thrown, the process lives even
// with SIGPIPE at its default, and a new write starts from the first byte.
TEST(PoldMsgWrite, AClosedPeerGivesEpipeAndNoSignal)
{
    qorntest::runInNetns([] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        signal(SIGPIPE, SIG_DFL);
        Pair p;
        p.closeFar();
        PoldMsg m(header(2) + "ab");
        EXPECT_EQ(writeOutcome(m, p.near), "throw " + std::to_string(EPIPE));
        EXPECT_EQ(m.getMsgState(), PoldMsg::MSG_STATE_FULL);
        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        EXPECT_EQ(std::string(sink.records().at(0).tracerec.trace_msg),
                  "PoldMsg::writeMsg: socket=" + std::to_string(p.near) +
                      ". Error write header already-write=0. errno=32 str=Broken pipe.");

        // After the header, the payload's own text.
        Pair q;
        PoldMsg h(header(2) + "ab");
        Narrow narrow(q.near, 30);
        EXPECT_EQ(writeOutcome(h, q.near), "false");
        narrow.budget(-1);
        q.closeFar();
        EXPECT_EQ(writeOutcome(h, q.near), "throw " + std::to_string(EPIPE));
        ASSERT_TRUE(sink.waitForRecords(2, std::chrono::seconds(5)));
        EXPECT_EQ(std::string(sink.records().at(1).tracerec.trace_msg),
                  "PoldMsg::writeMsg: socket=" + std::to_string(q.near) +
                      ". Error after write payload already-write=30. errno=32 str=Broken pipe.");
    });
}

TEST(PoldMsgWrite, ACompleteWriteSendsItsRecord)
{
    qorntest::runInNetns([] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Pair p;
        PoldMsg m(header(0));
        EXPECT_EQ(writeOutcome(m, p.near), "true");
        EXPECT_EQ(p.drain(), header(0));
        ASSERT_TRUE(sink.waitForRecords(1, std::chrono::seconds(5)));
        EXPECT_EQ(std::string(sink.records().at(0).tracerec.trace_msg),
                  "PoldMsg::writeMsg: socket=" + std::to_string(p.near) +
                      ". write done. already-write=30.");
    });
}

// The second forms take the same steps; their records become trace lines
// under the caller's application name.
TEST(PoldMsgTransferTraceFile, RecordsBecomeLinesOfTheTrace)
{
    qorntest::ScratchRoot root;
    const std::string path = root.at("/var/ufra/qorn/NmTrace.PoldIo");
    {
        NmTrace tr(path);
        Pair p;
        p.put(header(0).substr(0, 12));
        p.closeFar();
        PoldMsg in;
        try {
            in.readMsg(p.near, "QORND", tr);
            ADD_FAILURE() << "no throw";
        } catch (int e) {
            EXPECT_EQ(e, -1);
        }
        EXPECT_EQ(in.getMsgState(), PoldMsg::MSG_STATE_EMPTY);

        Pair q;
        PoldMsg out(header(1) + "z");
        EXPECT_TRUE(out.writeMsg(q.near, "QORND", tr));
        EXPECT_EQ(q.drain(), header(1) + "z");
    }
    const std::string text = qorntest::readFile(path);
    EXPECT_NE(text.find(" QORND readMsg "), std::string::npos) << text;
    EXPECT_NE(text.find(". Connection closed."), std::string::npos) << text;
    EXPECT_NE(text.find(". write done. already-write=31."), std::string::npos) << text;
}
