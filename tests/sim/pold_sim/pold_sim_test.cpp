// The simulated hardware server, run as a program in a private network
// namespace and spoken to in raw bytes. Every expected frame below is written
// by hand from the wire layout; nothing here links the simulator's encoder.

#include "HexDigit.h"
#include "HubRig.h"
#include "Netns.h"
#include "poldmsg_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SIM = std::string(QORN_BINARY_DIR) + "/sim/pold_sim";
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
// The port the simulator takes without --port. A fixed number can serve all tests because each of
// them starts its simulator inside runInNetns.
const int PORT = 8877;

// Hand-written hex: byte pairs, blanks and '|' ignored; "00x12" is twelve 00 bytes.
std::string H(const std::string& text)
{
    // Splitting is by blanks alone, so a '|' must stand by itself: "00 | 01" is fine, while "00|"
    // is an odd token and fails the test. Pairs may be run together, as in "DECAFF00".
    std::string out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        if (tok == "|")
            continue;
        size_t x = tok.find('x');
        // The repeat form needs its 'x' right after one byte and at least one character behind it.
        // "00x12" gives b = 0 and n = 12, with the count in decimal, so "00x16" is sixteen bytes
        // and not twenty-two. A bare "00x" falls through and is reported as a bad token.
        if (x == 2 && tok.size() > 3) {
            int b = hexDigit(tok[0]) * 16 + hexDigit(tok[1]);
            int n = std::atoi(tok.c_str() + 3);
            out.append(static_cast<size_t>(n), static_cast<char>(b));
            continue;
        }
        if (tok.size() % 2 != 0)
            ADD_FAILURE() << "odd hex token " << tok;
        for (size_t i = 0; i + 1 < tok.size(); i += 2) {
            int hi = hexDigit(tok[i]), lo = hexDigit(tok[i + 1]);
            if (hi < 0 || lo < 0)
                ADD_FAILURE() << "bad hex token " << tok;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
    }
    return out;
}

std::string hexOf(const std::string& b)
{
    // Comparisons go through this so that a failed EXPECT_EQ prints readable digits. The loop
    // variable is unsigned char because a plain char of 0xAB could be widened to a negative int
    // and print as ffffffab, cut short by the 4-byte buffer.
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

std::string tempDir()
{
    char tmpl[] = "/tmp/pold_sim_test.XXXXXX";
    // mkdtemp fills in the X's inside tmpl and returns a pointer into it; the return statement
    // copies that into a string before the array goes away. When it fails, the recorded failure
    // also makes HasFailure() true, which keeps the callers from running remove_all on the
    // fallback "/tmp".
    char* d = mkdtemp(tmpl);
    if (d == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return d != nullptr ? d : "/tmp";
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so linesStarting then finds no lines.
    // That lets a test poll a log for a line that has yet to be written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesStarting(const std::string& path, const std::string& prefix)
{
    // The whole file is read again on each call, so a call sees what the running simulator has
    // logged so far. Callers end a prefix with a blank after a number: "CONNECT conn=2 " does not
    // match conn=20.
    std::vector<std::string> r;
    std::istringstream in(readText(path));
    std::string l;
    while (std::getline(in, l))
        if (l.compare(0, prefix.size(), prefix) == 0)
            r.push_back(l);
    return r;
}

bool readLine(int fd, std::string& line, int timeout_ms)
{
    // On false, line holds whatever came before the time ran out or the stream ended, which ctl
    // and runToEnd pass on to their callers.
    line.clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The time left is worked out anew on each turn, so bytes that trickle in cannot stretch
        // the limit. Less than a whole millisecond counts as zero and ends the wait.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // Both a time-out and an interrupted poll come back here; the next turn tells them apart
        // by the time left.
        if (poll(&p, 1, left) <= 0)
            continue;
        char c;
        // One byte at a time, so nothing behind the newline is taken from the descriptor.
        ssize_t r = read(fd, &c, 1);
        if (r <= 0)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
}

// The simulator as a child process.
class SimProcess {
public:
    ~SimProcess()
    {
        // Reached with a live pid when a test leaves early through a failed ASSERT or when start
        // gave up. wait() sets pid to -1 once the child is reaped, so a number that the system may
        // have handed to another process is not signalled.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out_fd >= 0)
            close(out_fd);
    }

    // Starts it and waits for the ready line; false when it does not come.
    bool start(const std::string& fabric, const std::string& dir, std::vector<std::string> extra = {})
    {
        // Both paths are derived from dir, so two simulators running at once need different
        // directories. The members are kept for the tests, which pass control to ctl and log to
        // linesStarting.
        log = dir + "/pold.log";
        control = dir + "/control.sock";
        std::vector<std::string> args = {SIM, "--fabric", fabric, "--log", log, "--control", control};
        // The extra arguments go behind the fixed ones, as with --port 9000 in the exit-code test.
        args.insert(args.end(), extra.begin(), extra.end());
        int p[2];
        if (pipe(p) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            // Standard output becomes the pipe, so the ready line reaches the parent. Both
            // original pipe ends are then closed, leaving descriptor 1 as the child's one write
            // end.
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
            std::vector<char*> argv;
            // argv borrows the character buffers of args, which must therefore stay unchanged
            // until execv. The closing null pointer is how execv finds the end of the list.
            for (auto& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(SIM.c_str(), argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and buffered output
            // that the child inherited from the test program; the parent sees the pipe end and
            // start returns false.
            _exit(127);
        }
        // Without this the parent would itself hold a write end, and a child that died early would
        // cost the full 10 s instead of an immediate end of file.
        close(p[1]);
        // The read end stays open for the life of the object, so that a later write by the child
        // does not meet a pipe without a reader. The destructor closes it, also when no ready line
        // came.
        out_fd = p[0];
        std::string line;
        if (!readLine(out_fd, line, 10000))
            return false;
        ready = line;
        return true;
    }

    // SIGTERM, then the exit code (-1 when it did not exit normally in time).
    int stop()
    {
        // Returns -1 at once when there is no child, for instance after an earlier stop() or
        // wait(). A test that ends the simulator itself must therefore not go through runSim,
        // which expects 0 from stop().
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        return wait();
    }

    // Collects the exit code without sending a signal first, which is what the "quit" command
    // needs. It must be called while pid is a running child.
    int wait(int timeout_ms = 5000)
    {
        int status = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // waitpid with WNOHANG gives 0 while the child runs, so the loop looks every 2 ms. A child
        // past the deadline is killed and reaped, so it does not keep the port for the next
        // simulator, and -1 is returned.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            usleep(2000);
        }
        pid = -1;
        // A child ended by a signal has no exit code and also gives -1, so a crash cannot pass for
        // an exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    int out_fd = -1;
    std::string ready;
    std::string log;
    std::string control;
};

// One command on the control socket, its one-line answer.
std::string ctl(const std::string& path, const std::string& cmd)
{
    // Each command gets a connection of its own. Tests set a fault and send the request it is
    // meant for right after, so they count on the command being in force once its answer has been
    // read.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // a was zeroed and one byte is held back, so the path stays terminated even when it fills the
    // array; a longer path is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        // Failures come back as text in place of an answer, so the caller's EXPECT_EQ fails and
        // shows the cause. A missing reply gives an empty string.
        return "connect failed";
    }
    std::string line = cmd + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return "write failed";
    }
    std::string reply;
    readLine(fd, reply, 5000);
    close(fd);
    return reply;
}

// A raw TCP client of the simulator.
class Client {
public:
    explicit Client(int port = PORT)
    {
        // A refused connection is not a test failure here: fd becomes -1 and ok() tells. The
        // refuse test and the bad-fabric test rely on being able to build such a client.
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // errno is saved before close, which may overwrite it.
            connect_errno = errno;
            close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    // The destructor closes fd, so a copy would close the same number twice, perhaps after another
    // socket had received it. Tests that need many clients hold them by unique_ptr.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return fd >= 0; }

    void send(const std::string& bytes)
    {
        // A failed ASSERT leaves only this function. The test goes on, and the next frame()
        // comparison fails as well.
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE it
        // would otherwise raise ends the whole test program. The bytes must go out in one call,
        // which the small frames of these tests allow.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Up to n bytes, waiting at most timeout_ms in all; fewer when the time
    // runs out or the peer closes (closed is then set).
    std::string recv(size_t n, int timeout_ms = 3000)
    {
        std::string got;
        // One deadline covers all the pieces, and a time-out leaves closed untouched. Tests use
        // that to tell a silent peer from one that hung up: an empty result with closed set means
        // the connection ended.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[65536];
            // Never asks for more than is missing, so a frame that follows stays in the socket for
            // the next call.
            size_t want = std::min(sizeof buf, n - got.size());
            ssize_t r = ::recv(fd, buf, want, 0);
            if (r <= 0) {
                closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // One whole frame: the 30-byte header, then the payload it announces.
    std::string frame(int timeout_ms = 3000)
    {
        // A short header is returned as it came, so a comparison shows the bytes that did arrive.
        // The payload gets a time-out of its own, which means the call can last up to twice
        // timeout_ms.
        std::string h = recv(30, timeout_ms);
        if (h.size() < 30)
            return h;
        // The length is little-endian at offsets 6 and 7: 56 00 is 86, so 116 bytes in all. The
        // casts keep a byte above 0x7F from being sign-extended into a huge length.
        size_t len = static_cast<unsigned char>(h[6]) | (static_cast<unsigned char>(h[7]) << 8);
        return h + recv(len, timeout_ms);
    }

    // True when nothing arrives within ms.
    bool silent(int ms)
    {
        // Bytes that do arrive are left unread, and a close counts as an arrival, so true means
        // open and quiet.
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

    // Public because a test half-closes the socket itself with shutdown.
    int fd = -1;
    int connect_errno = 0;
    bool closed = false;
};

// The hardware-server header, written out by hand for each request below:
// bop | major minor | length | vport | u | correlator.
const char* BOP = "AB AB AB AB";

// A query as the system's builder sends it: minor, vport, correlator sequence
// and device id, each as hand-written little-endian bytes.
std::string queryFrame(const std::string& minor, const std::string& vport, const std::string& seq,
                       const std::string& dev)
{
    // The 16 correlator bytes are seq, dev and eight zeros, so seq and dev must each describe four
    // bytes or the header is no longer 30 long. With the fixed 4-byte payload a query is 34 bytes.
    return H(std::string(BOP) + " 10 " + minor + " 04 00 | " + vport + " | 00 00 | " + seq + " " + dev +
             " 00x8 | 01 00 00 00");
}

// The answer to it: the same header with the given minor, then payload.
std::string queryAnswer(const std::string& minor, const std::string& vport, const std::string& seq,
                        const std::string& dev, const std::string& payload)
{
    // The length is taken from the payload, low byte first: 86 bytes give "56 00". The payload is
    // appended as raw bytes and not passed through H, because it may hold text.
    std::string len;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X %02X", static_cast<unsigned>(payload.size() & 0xFF),
                  static_cast<unsigned>(payload.size() >> 8));
    len = buf;
    return H(std::string(BOP) + " 10 " + minor + " " + len + " | " + vport + " | 00 00 | " + seq + " " + dev +
             " 00x8") +
           payload;
}

std::string le16(size_t n)
{
    // Used for the length in the outer header and also for the length words in front of the
    // address and the mtms text of a data answer.
    std::string b;
    b.push_back(static_cast<char>(n & 0xFF));
    b.push_back(static_cast<char>((n >> 8) & 0xFF));
    return b;
}

// A pass-through request to "Alpha one" (vport 0x101) for device 10001,
// sequence 7, with the given correlator third part and inner command.
std::string passFrame(const std::string& third, const std::string& payload, const std::string& vport = "01 01 00 00",
                      const std::string& minor = "60")
{
    // 2C 01 is 300, the command time-out this request carries. third must describe the last eight
    // correlator bytes; where a request names an object, that is the object's index in
    // little-endian order. payload is raw bytes, as spCmd and hypCmd return them.
    return H(std::string(BOP) + " 50 " + minor) + le16(payload.size()) +
           H(vport + " | 2C 01 | 07 00 00 00 11 27 00 00 | " + third) + payload;
}

std::string passAnswer(const std::string& third, const std::string& payload, const std::string& minor = "61",
                       const std::string& major = "50", const std::string& vport = "01 01 00 00")
{
    // The correlator and the time-out come back as they were sent. The minor tells the outcome: 61
    // for an answer, 62 for a failure that still has an inner header, and major B0 with the
    // request's own 60 for an error without one.
    return H(std::string(BOP) + " " + major + " " + minor) + le16(payload.size()) +
           H(vport + " | 2C 01 | 07 00 00 00 11 27 00 00 | " + third) + payload;
}

// set_qorn's registration: 127.0.0.1, time 1700000000 s 250000 us, mask 0x00100000.
const std::string REGISTER_IB = H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 |"
                                  " 7F 00 00 01 | 00 F1 53 65 | 90 D0 03 00 | 00 00 10 00");
// The reply returns the request's correlator, its major and minor (20 40) and its mask. It is 30 +
// 16 = 46 bytes, the size other tests check when the content does not matter to them.
const std::string REGISTER_IB_REPLY = H("AB AB AB AB 20 41 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 |"
                                        " 00 00 00 00 20 40 00 00 | 00 00 10 00 | 00x4");

void runSim(const std::function<void(SimProcess&, const std::string&)>& body,
            const std::string& fabric = SAMPLE, std::vector<std::string> extra = {})
{
    // The directory is made, the simulator started and the body run all inside the namespace. The
    // body's clients then reach this simulator, and its fixed port does not meet that of another
    // test.
    qorntest::runInNetns([&] {
        std::string dir = tempDir();
        SimProcess sim;
        ASSERT_TRUE(sim.start(fabric, dir, extra)) << "no ready line from " << SIM;
        // A failed ASSERT inside body returns only from body, so the simulator is still stopped
        // and its exit code still checked. The body must leave it running.
        body(sim, dir);
        EXPECT_EQ(sim.stop(), 0);
        // A directory is removed only after a pass; otherwise its path is printed, so that the log
        // can be read.
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(dir);
        else
            std::fprintf(stderr, "kept %s\n", dir.c_str());
    });
}

// ---------------------------------------------------------------------------

TEST(PoldSim, ReadyLineRegisterAndSwitchQuery)
{
    runSim([](SimProcess& sim, const std::string&) {
        EXPECT_EQ(sim.ready, "pold_sim: listening port=8877");
        // Connections are numbered from 1 in the order they are made, which the log checks below
        // depend on: c is conn 1 and q is conn 2.
        Client c;
        ASSERT_TRUE(c.ok());
        c.send(REGISTER_IB);
        EXPECT_EQ(hexOf(c.frame()), hexOf(REGISTER_IB_REPLY));

        Client q;
        q.send(H("AB AB AB AB 10 3B 04 00 | 00x4 | 00 00 | 01 00 00 00 | 00x12 | 01 00 00 00"));
        // The switch addresses are numbers in little-endian order, so 0B 00 00 7F is 127.0.0.11.
        // In the registration the address is in network order instead, 7F 00 00 01.
        EXPECT_EQ(hexOf(q.frame()),
                  hexOf(H("AB AB AB AB 10 3C 08 00 | 00x4 | 00 00 | 01 00 00 00 | 00x12 | 0B 00 00 7F 0C 00 00 7F")));

        auto recv = linesStarting(sim.log, "RECV conn=1 ");
        ASSERT_EQ(recv.size(), 1u);
        // rfind(text, 0) == 0 tests for a prefix. The fields after it are the registration's
        // payload decoded: 00 F1 53 65 is 0x6553F100 = 1700000000 s, 90 D0 03 00 is 250000 us, and
        // 00 00 10 00 is mask 0x00100000.
        EXPECT_EQ(recv[0].rfind("RECV conn=1 mjr=0x20 mnr=0x40 len=16 ", 0), 0u) << recv[0];
        EXPECT_NE(recv[0].find(" corr=07b20100000000000000000000000000 "), std::string::npos) << recv[0];
        EXPECT_NE(recv[0].find(" addr=127.0.0.1 "), std::string::npos) << recv[0];
        EXPECT_NE(recv[0].find(" time=1700000000.250000 "), std::string::npos) << recv[0];
        EXPECT_NE(recv[0].find(" mask=0x00100000 "), std::string::npos) << recv[0];
        EXPECT_NE(recv[0].find(" payload=7f00000100f1536590d0030000001000"), std::string::npos) << recv[0];
        EXPECT_EQ(linesStarting(sim.log, "CONNECT conn=2 ").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "SEND conn=2 mjr=0x10 mnr=0x3c len=8 ").size(), 1u);
        EXPECT_TRUE(linesStarting(sim.log, "WARN").empty());
    });
}

TEST(PoldSim, RegistrationsOfHubSetQornAndTraceDaemon)
{
    runSim([](SimProcess& sim, const std::string&) {
        struct Case {
            const char* who;
            std::string request;
            std::string reply;
            const char* mask_after;
        };
        // The three differ in mask and in how much of the payload they fill in: the trace daemon
        // sends a zero correlator, address and time and is still answered with a success.
        const std::vector<Case> cases = {
            {"hub",
             H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 7F 00 00 01 | 00 F1 53 65 | 90 D0 03 00 |"
               " 00 00 0C 00"),
             H("AB AB AB AB 20 41 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 00 00 00 00 20 40 00 00 | 00 00 0C 00 |"
               " 00x4"),
             "0x000c0000"},
            {"set_qorn", REGISTER_IB, REGISTER_IB_REPLY, "0x00100000"},
            {"trace daemon",
             H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 00x16 | 00x4 | 00x8 | 00 00 02 00"),
             H("AB AB AB AB 20 41 10 00 | 00x4 | 00 00 | 00x16 | 00 00 00 00 20 40 00 00 | 00 00 02 00 | 00x4"),
             "0x00020000"},
        };
        // Connection numbers are not reused. Each client closes at the end of its turn, yet the
        // next one gets the following number, so the client after the loop is number 4.
        int id = 0;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.who);
            ++id;
            Client c;
            c.send(k.request);
            std::string got = c.frame();
            EXPECT_EQ(got.size(), 46u);
            EXPECT_EQ(hexOf(got), hexOf(k.reply));
            // The status line lists connections as number:mask, so the hub row looks for
            // "1:0x000c0000", from the bytes 00 00 0C 00.
            std::string status = ctl(sim.control, "status");
            EXPECT_NE(status.find(std::to_string(id) + ":" + k.mask_after), std::string::npos) << status;
        }
        // set_qorn -d: the deregistration on the same connection clears its mask.
        Client c;
        c.send(REGISTER_IB);
        EXPECT_EQ(hexOf(c.frame()), hexOf(REGISTER_IB_REPLY));
        c.send(H("AB AB AB AB 20 3D 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 7F 00 00 01 | 00 F1 53 65 |"
                 " 90 D0 03 00 | 00 00 10 00"));
        EXPECT_EQ(hexOf(c.frame()), hexOf(H("AB AB AB AB 20 3E 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 |"
                                            " 00 00 00 00 20 40 00 00 | 00 00 10 00 | 00x4")));
        std::string status = ctl(sim.control, "status");
        EXPECT_NE(status.find("4:0x00000000"), std::string::npos) << status;
        EXPECT_TRUE(linesStarting(sim.log, "WARN").empty());
    });
}

TEST(PoldSim, ExploreQueriesAndDataQueriesOfTheSample)
{
    runSim([](SimProcess& sim, const std::string&) {
        Client c;
        struct Case {
            const char* what;
            std::string request;
            std::string answer;
        };
        // The record has fields of fixed width, each text filled up with zeros: 16 + 4 = 20 for
        // the mtms, 8 + 22 = 30, 7 + 5 = 12 for the ela, 8 + 4 = 12. With the 9 bytes in front and
        // the 17 behind it is 100 bytes long.
        const std::string peer = H("01 | 29 00 00 7F | 2A 00 00 7F") + "4567-GH4*0000005" + H("00x4") + "V1R2.3.0" +
                                 H("00x22") + "ELA 1.2" + H("00x5") + "QORN 1.0" + H("00x4") + H("00x17");
        // The two texts carry a length word and no terminator, so the answer's size depends on
        // them. The fixed part is 6 + 2 + 14 + 2 + 2 + 32 + 2 = 60 bytes.
        auto data = [](const char* version, const std::string& ip, const std::string& mtms, const char* role) {
            return H(std::string("00x6 | ") + version + " | 00x14") + le16(ip.size()) + ip + le16(mtms.size()) + mtms +
                   H(std::string("00x32 | ") + role);
        };
        // A good answer has the request's minor plus one (23 gives 24), a refusal plus two (25)
        // with the 4-byte code 1000, E8 03 00 00. The last row shows that a vport is looked up by
        // kind as well: 0x101 exists, but not as a bulk-power controller.
        const std::vector<Case> cases = {
            {"service processors", queryFrame("20", "00x4", "02 00 00 00", "00x4"),
             queryAnswer("21", "00x4", "02 00 00 00", "00x4",
                         H("01 01 00 00 | 02 01 00 00 | 03 01 00 00 | 04 01 00 00"))},
            {"bulk-power controllers", queryFrame("35", "00x4", "03 00 00 00", "00x4"),
             queryAnswer("36", "00x4", "03 00 00 00", "00x4", H("01 02 00 00"))},
            {"switches", queryFrame("3B", "00x4", "04 00 00 00", "00x4"),
             queryAnswer("3C", "00x4", "04 00 00 00", "00x4", H("0B 00 00 7F | 0C 00 00 7F"))},
            {"peer consoles", queryFrame("26", "00x4", "05 00 00 00", "00x4"),
             queryAnswer("27", "00x4", "05 00 00 00", "00x4", peer)},
            {"data of Alpha one", queryFrame("23", "01 01 00 00", "06 00 00 00", "10 27 00 00"),
             queryAnswer("24", "01 01 00 00", "06 00 00 00", "10 27 00 00",
                         data("07 00", "127.0.0.21", "1234-AB1*0000001", "01 00"))},
            {"data of Beta", queryFrame("23", "02 01 00 00", "07 00 00 00", "11 27 00 00"),
             queryAnswer("24", "02 01 00 00", "07 00 00 00", "11 27 00 00",
                         data("07 00", "127.0.0.22", "1234-AB1*0000002", "01 00"))},
            {"data of Beta's backup", queryFrame("23", "03 01 00 00", "08 00 00 00", "12 27 00 00"),
             queryAnswer("24", "03 01 00 00", "08 00 00 00", "12 27 00 00",
                         data("07 00", "127.0.0.23", "1234-AB1*0000002", "02 00"))},
            {"data of Gamma", queryFrame("23", "04 01 00 00", "09 00 00 00", "13 27 00 00"),
             queryAnswer("24", "04 01 00 00", "09 00 00 00", "13 27 00 00",
                         data("05 00", "127.0.0.24", "2345-CD2*00AB12C", "01 00"))},
            {"data of bpc1", queryFrame("38", "01 02 00 00", "0A 00 00 00", "14 27 00 00"),
             queryAnswer("39", "01 02 00 00", "0A 00 00 00", "14 27 00 00",
                         data("03 00", "127.0.0.31", "3456-EF3*0000B04", "01 00"))},
            {"unknown vport", queryFrame("23", "99 09 00 00", "0B 00 00 00", "15 27 00 00"),
             queryAnswer("25", "99 09 00 00", "0B 00 00 00", "15 27 00 00", H("E8 03 00 00"))},
            {"a server's vport asked as a bulk-power controller", queryFrame("38", "01 01 00 00", "0C 00 00 00", "00x4"),
             queryAnswer("3A", "01 01 00 00", "0C 00 00 00", "00x4", H("E8 03 00 00"))},
        };
        // All rows use one connection, so a refusal in one of them must leave it usable for the
        // next. Sequence and device numbers differ between the rows, so an answer to the wrong
        // request would not match.
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            c.send(k.request);
            EXPECT_EQ(hexOf(c.frame()), hexOf(k.answer));
        }
        // The data answer is 60 + L1 + L2 bytes: 86 for the first server.
        auto sends = linesStarting(sim.log, "SEND conn=1 mjr=0x10 mnr=0x24 len=86 vport=0x00000101 tmo=0 seq=6 dev=10000 ");
        EXPECT_EQ(sends.size(), 1u);
        EXPECT_TRUE(linesStarting(sim.log, "WARN").empty());
    });
}

TEST(PoldSim, RepliesKeepRequestOrderWhenPipelined)
{
    runSim([](SimProcess&, const std::string&) {
        Client c;
        // The three frames go out in one send, so the simulator may find them all in a single read
        // and has to cut them apart by their lengths. The registration in the middle is a
        // different kind of request from its neighbours.
        c.send(queryFrame("3B", "00x4", "01 00 00 00", "00x4") + REGISTER_IB +
               queryFrame("35", "00x4", "02 00 00 00", "00x4"));
        EXPECT_EQ(hexOf(c.frame()), hexOf(queryAnswer("3C", "00x4", "01 00 00 00", "00x4",
                                                      H("0B 00 00 7F 0C 00 00 7F"))));
        EXPECT_EQ(hexOf(c.frame()), hexOf(REGISTER_IB_REPLY));
        EXPECT_EQ(hexOf(c.frame()), hexOf(queryAnswer("36", "00x4", "02 00 00 00", "00x4", H("01 02 00 00"))));
    });
}

TEST(PoldSim, SwitchRemoval)
{
    runSim([](SimProcess& sim, const std::string&) {
        Client c;
        const std::string remove11 = H("AB AB AB AB 60 04 04 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 0B 00 00 7F");
        c.send(remove11);
        EXPECT_EQ(hexOf(c.frame()),
                  hexOf(H("AB AB AB AB 60 05 04 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 00 00 00 00")));
        c.send(queryFrame("3B", "00x4", "02 00 00 00", "00x4"));
        EXPECT_EQ(hexOf(c.frame()), hexOf(queryAnswer("3C", "00x4", "02 00 00 00", "00x4", H("0C 00 00 7F"))));
        c.send(remove11);
        EXPECT_EQ(hexOf(c.frame()),
                  hexOf(H("AB AB AB AB 60 06 04 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | E8 03 00 00")));
        EXPECT_TRUE(linesStarting(sim.log, "WARN").empty());
    });
}

// The inner command header of this system's service-processor requests.
std::string spCmd(const std::string& target, const std::string& total, const std::string& op,
                  const std::string& data = "")
{
    // The inner header is 24 bytes and, unlike the outer one, big-endian. total is written by the
    // caller as 24 plus the data: "18" without data, "1C" with four bytes, "20" with eight.
    // Nothing here checks it.
    return H("DE CA FF 00 | 00 00 00 " + total + " | 00x4 | 00 " + target + " | 08 | 00 | 00x4 | " + op + " | 00 00" +
             (data.empty() ? "" : " | " + data));
}

// ... and of its hypervisor requests: pad, data length, op, data, zero fill.
std::string hypCmd(const std::string& flags, const std::string& pad, const std::string& len, const std::string& op,
                   const std::string& data, const std::string& token = "00x4")
{
    // These requests are 40 bytes whatever they ask (total 28 hex): the 24-byte header and a
    // 16-byte area. pad and len must add up to 16, as 0E + 02 or 0A + 06, and data must describe
    // all 16 bytes with its zero fill, as in "00 00 | 00x14".
    return H("DE CA FF 00 | 00 00 00 28 | " + token + " | 80 01 | " + flags + " | " + pad + " | 00 00 00 " + len +
             " | " + op + " | 00 00 | " + data);
}

// The answers' inner header: eye-catcher, total, token, target, flags, pad 0, reserved 0, op, status.
std::string ans(const std::string& total, const std::string& target_flags, const std::string& op,
                const std::string& token = "00x4", const std::string& status = "00 00")
{
    // Only the 24-byte header is built; the caller appends the data and counts it in total. For
    // the name "Alpha one" the data are a length word 00 0A, nine letters and a zero byte, so
    // total is 24 + 2 + 10 = 36, 24 hex.
    return H("DE CA FF 00 | 00 00 00 " + total + " | " + token + " | " + target_flags + " 00 | 00x4 | " + op + " | " +
             status);
}

const std::string LOC8 = "U1234.AB1.0000001-P1-C8";
const std::string LOC9 = "U1234.AB1.0000001-P1-C9";

TEST(PoldSim, PassThroughAnswersFromTheSample)
{
    runSim([](SimProcess& sim, const std::string&) {
        struct Case {
            const char* what;
            std::string third;
            std::string request;
            std::string answer;
        };
        const std::string zero8 = "00x8";
        // The same index appears in two byte orders: 0x21010001 is 01 00 01 21 in the outer
        // correlator and 21 01 00 01 in the inner data. Mixing them up raises the correlator
        // warning tested further down.
        const std::string drc1 = "01 00 01 21 00x4", drc2 = "02 00 01 21 00x4";
        // The rows run in this order against one simulator, and some read what an earlier row
        // left: the event mask is read back after being set, the statistics are all zero after the
        // reset, and the diagnostics mode is set for one port and then read for both. Moving such
        // a row changes its expected answer.
        const std::vector<Case> cases = {
            {"ack service-processor events", zero8, spCmd("05", "18", "01 07"), ans("18", "00 05 08", "01 07")},
            {"set event mask", zero8, spCmd("05", "20", "01 03", "00 00 00 04 30 40 10 00"),
             ans("18", "00 05 08", "01 03")},
            {"get event mask (as set)", zero8, spCmd("05", "18", "01 02"),
             ans("20", "00 05 08", "01 02") + H("00 00 00 04 30 40 10 00")},
            {"name", zero8, spCmd("05", "18", "11 04"), ans("24", "00 05 08", "11 04") + H("00 0A") + "Alpha one" + H("00")},
            {"frame and cage", zero8, spCmd("05", "18", "0F 0B"), ans("1C", "00 05 08", "0F 0B") + H("00 01 | 0C | 00")},
            {"state", zero8, spCmd("05", "18", "11 0C"), ans("1E", "00 05 08", "11 0C") + H("00 00 | 01 | 00 | 0F | 00")},
            {"service-processor HCA list", zero8, spCmd("06", "18", "8F 0F"),
             ans("6C", "00 06 08", "8F 0F") + H("00 00 | 00 02 | 00 28 00 00 | 00 01 00 01 | C0 00 00 00 | AB 12 00 00") +
                 LOC8 + H("00 | 00 28 00 00 | 00 01 00 02 | C0 00 00 00 | AB 12 00 00") + LOC9 + H("00")},
            {"HCA VPD, zero bytes kept", "01 00 01 00 00x4", spCmd("05", "1C", "0F 0E", "00 01 00 01"),
             ans("48", "00 05 08", "0F 0E") + H("00 00 00 2C") + "FN" + H("07") + "12A3456" + "PN" + H("07") +
                 "12A3457" + "SN" + H("0C") + "AB12CD000001" + "CC" + H("04") + "AB12" + H("00 00")},
            {"ack hypervisor events, token returned", zero8, hypCmd("40", "10", "00", "00 03", "00x16", "AA BB CC DD"),
             ans("18", "80 01 40", "00 03", "AA BB CC DD")},
            {"hypervisor HCA information", "09 00 00 00 00x4", hypCmd("80", "0E", "02", "0C 03", "00 00 | 00x14"),
             ans("70", "80 01 80", "0C 03") + H("00 02 | 00 02 | 00 00 | 00 00 | 02 02 02 01 01 00 00 00 | 21 01 00 01 |"
                                                 " 00 18 00 00") +
                 LOC8 + H("00 | 02 02 02 01 01 00 00 00 | 21 01 00 02 | 00 18 00 00") + LOC9 + H("00")},
            {"topology of the second HCA", drc2, hypCmd("80", "0A", "06", "0C 04", "21 01 00 02 00 00 | 00x10"),
             H("DE CA FF 00 | 00 00 01 30 | 00x4 | 80 01 80 00 | 00x4 | 0C 04 | 00 00") +
                 H("00 02 | 00 02 | 00 00 | 00 00 |"
                   " 00 01 | 00 02 | 21 01 00 02 | 02 00 AA 00 01 02 01 00 |"
                   " 02 00 AA 00 01 02 01 01 | FE 80 00 00 00 00 00 01 | 02 00 AA 00 01 02 00 80 | 00 01 | 00 02 | 05 04 00 00 |"
                   " 02 00 AA 00 01 02 01 02 | FE 80 00 00 00 00 00 02 | 02 00 AA 00 01 02 00 81 | 00 02 | 00 02 | 05 04 00 00 |"
                   " FF FF | 00 00 | 21 01 00 02 | 00x72 |"
                   " FE 80 00 00 00 00 00 01 | 02 00 AA 00 01 02 00 80 | 00 02 | 00x6 |"
                   " 02 00 BB 00 00 00 0B 0C | 00 01 | 05 04 | 00 0C | 00 00 |"
                   " 02 00 AA 00 01 02 01 01 | 00 02 | 05 04 | 00 01 | 00 00 |"
                   " FE 80 00 00 00 00 00 02 | 02 00 AA 00 01 02 00 81 | 00 02 | 00x6 |"
                   " 02 00 BB 00 00 00 0C 0C | 00 01 | 05 04 | 00 0C | 00 00 |"
                   " 02 00 AA 00 01 02 01 02 | 00 02 | 05 04 | 00 02 | 00 00")},
            {"partition name, two words", "01 00 00x6", hypCmd("80", "0E", "02", "02 03", "00 01 | 00x14"),
             ans("25", "80 01 80", "02 03") + H("00 0B") + "web server" + H("00")},
            {"partition name by node GUID", "00 02 01 01 00 AA 00 02", hypCmd("80", "0E", "02", "02 03", "00 02 | 00x14"),
             ans("1E", "80 01 80", "02 03") + H("00 04") + "db1" + H("00")},
            {"read statistics", drc1, hypCmd("80", "0A", "06", "0C 08", "21 01 00 01 00 01 | 00x10"),
             ans("50", "80 01 80", "0C 08") + H("00x16 | 00 05 | 01 | 02 | 00 00 00 03 | 00 00 00 04 | 00 00 00 05 |"
                                                 " 00 00 00 06 | 07 | 08 | 00 09 | 00 00 00 00 00 0F 42 40 |"
                                                 " 00 00 00 00 00 1E 84 80")},
            {"reset statistics", drc1, hypCmd("80", "0A", "06", "8C 09", "21 01 00 01 00 01 | 00x10"),
             ans("18", "80 01 80", "8C 09")},
            {"read statistics after the reset", drc1, hypCmd("80", "0A", "06", "0C 08", "21 01 00 01 00 01 | 00x10"),
             ans("50", "80 01 80", "0C 08") + H("00x56")},
            {"set diagnostics mode", drc1, hypCmd("80", "09", "07", "8C 0A", "21 01 00 01 00 02 01 | 00x9"),
             ans("18", "80 01 80", "8C 0A")},
            {"get diagnostics mode of that port", drc1, hypCmd("80", "0A", "06", "0C 0A", "21 01 00 01 00 02 | 00x10"),
             ans("1C", "80 01 80", "0C 0A") + H("01 00 00 00")},
            {"get diagnostics mode of the other port", drc1,
             hypCmd("80", "0A", "06", "0C 0A", "21 01 00 01 00 01 | 00x10"), ans("1C", "80 01 80", "0C 0A") + H("00x4")},
        };
        // One connection carries all the rows, and each answer is read before the next request
        // goes out. The correlator's third part comes back unchanged, whatever the row put there.
        Client c;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            c.send(passFrame(k.third, k.request));
            EXPECT_EQ(hexOf(c.frame()), hexOf(passAnswer(k.third, k.answer)));
        }
        // Requests shaped as this system's builders shape them raise no warning.
        auto warns = linesStarting(sim.log, "WARN");
        // The text behind << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(warns.empty()) << warns.front();
    });
}

TEST(PoldSim, PassThroughErrorForms)
{
    runSim([](SimProcess& sim, const std::string&) {
        Client c;
        const std::string zero8 = "00x8";
        // The request used for every fault below. Its normal answer is known from the sample, so
        // the answer after a fault shows whether the simulator is back to normal.
        const std::string name = spCmd("05", "18", "11 04");
        // No server behind the vport (bpc1's vport): the error reply.
        c.send(passFrame(zero8, name, "01 02 00 00"));
        EXPECT_EQ(hexOf(c.frame()), hexOf(passAnswer(zero8, H("E8 03 00 00"), "60", "B0", "01 02 00 00")));
        // An unknown handle, LPAR or DRC index: the failure minor with the inner header.
        c.send(passFrame("99 00 00 00 00x4", spCmd("05", "1C", "0F 0E", "00 00 00 99")));
        EXPECT_EQ(hexOf(c.frame()), hexOf(passAnswer("99 00 00 00 00x4", ans("18", "00 05 08", "0F 0E"), "62")));
        c.send(passFrame("09 00 00x6", hypCmd("80", "0E", "02", "02 03", "00 09 | 00x14")));
        EXPECT_EQ(hexOf(c.frame()), hexOf(passAnswer("09 00 00x6", ans("18", "80 01 80", "02 03"), "62")));
        c.send(passFrame("07 00 00 00 00x4", hypCmd("80", "0A", "06", "0C 04", "00 00 00 07 00 00 | 00x10")));
        EXPECT_EQ(hexOf(c.frame()), hexOf(passAnswer("07 00 00 00 00x4", ans("18", "80 01 80", "0C 04"), "62")));

        struct Case {
            const char* fault;
            std::string answer;
        };
        // Four different shapes: a 4-byte code under the success minor 61 (1004 is EC 03), the
        // failure minor 62 with the bare inner header, a full answer whose inner status is -2 (FF
        // FE, big-endian), and the B0 error with code 1001. A reader has to tell the first from a
        // normal answer by its length.
        const std::vector<Case> cases = {
            {"short-rc mjr=0x50 mnr=0x60 op=0x1104 rc=1004", passAnswer(zero8, H("EC 03 00 00"))},
            {"fail mjr=0x50 mnr=0x60", passAnswer(zero8, ans("18", "00 05 08", "11 04"), "62")},
            {"status mjr=0x50 mnr=0x60 value=-2",
             passAnswer(zero8, ans("24", "00 05 08", "11 04", "00x4", "FF FE") + H("00 0A") + "Alpha one" + H("00"))},
            {"error mjr=0x50 mnr=0x60 vport=0x101 rc=1001", passAnswer(zero8, H("E9 03 00 00"), "60", "B0")},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.fault);
            EXPECT_EQ(ctl(sim.control, k.fault), "ok");
            c.send(passFrame(zero8, name));
            EXPECT_EQ(hexOf(c.frame()), hexOf(k.answer));
            // Each fault is seen once: the same request is then answered normally.
            c.send(passFrame(zero8, name));
            EXPECT_EQ(hexOf(c.frame()),
                      hexOf(passAnswer(zero8, ans("24", "00 05 08", "11 04") + H("00 0A") + "Alpha one" + H("00"))));
        }
        // One FAULT line per row: the repeated request of each row met no fault and logged none.
        EXPECT_EQ(linesStarting(sim.log, "FAULT").size(), cases.size());
        // A request with no handler: the error reply with the request's minor.
        c.send(H("AB AB AB AB 20 70 00 00 | 00x4 | 00 00 | 00x16"));
        EXPECT_EQ(hexOf(c.frame()), hexOf(H("AB AB AB AB B0 70 04 00 | 00x4 | 00 00 | 00x16 | E8 03 00 00")));
    });
}

// A small fabric of its own: three hypervisor HCAs and a three-record
// topology, two HCA records and one topology record per answer.
const char* PAGED_FABRIC = R"(# paging
pages hca-info=2 topology=1
server name=P mtms=M
sp server=P vport=0x10 ip=127.0.0.50
hca server=P drc=1 loc=L1
hca server=P drc=2 loc=L2
hca server=P drc=3 loc=L3
lhca server=P drc=1 lpar=0xFFFF
  port num=1 guid=0x11
  port num=2 guid=0x12
  port num=3 guid=0x13
  port num=4 guid=0x14
lhca server=P drc=1 lpar=5 guid=0xA
lsw server=P drc=1 guid=0xB
  port num=1
)";

TEST(PoldSim, HypervisorAnswersComeInPagesWithContinuationTokens)
{
    // runSim is not used because the fabric file has to be in the directory before the simulator
    // starts. The stop check and the removal at the end are therefore repeated here.
    qorntest::runInNetns([] {
        std::string dir = tempDir();
        writeText(dir + "/paged.fabric", PAGED_FABRIC);
        SimProcess sim;
        ASSERT_TRUE(sim.start(dir + "/paged.fabric", dir));
        Client c;
        const std::string v = "10 00 00 00";
        // With a two-letter location and its zero byte a record is 8 + 4 + 4 + 3 = 19 bytes. The
        // totals below follow: two records give 24 + 8 + 38 = 70, 46 hex, and one gives 51, 33
        // hex.
        auto rec = [](const char* drc, const char* loc) {
            return H(std::string("02 02 02 01 01 00 00 00 | 00 00 00 ") + drc + " | 00 03 00 00") + loc + H("00");
        };
        struct Case {
            const char* what;
            std::string request;
            std::string answer;
        };
        // The HCA answer starts with the records in all, the records here, the token to continue
        // from and a zero word: 3, 2, 2, then 3, 1, 0 from token 2. Token 0 marks the last page,
        // and a token past the end gets an empty page and not an error. A topology answer starts
        // with the counts of its two record kinds in this page, then the token: 1, 0, 1, then 1,
        // 0, 2, then 0, 1, 0.
        const std::vector<Case> cases = {
            {"HCA information from 0", hypCmd("80", "0E", "02", "0C 03", "00 00 | 00x14"),
             ans("46", "80 01 80", "0C 03") + H("00 03 | 00 02 | 00 02 | 00 00") + rec("01", "L1") + rec("02", "L2")},
            {"HCA information from the token", hypCmd("80", "0E", "02", "0C 03", "00 02 | 00x14"),
             ans("33", "80 01 80", "0C 03") + H("00 03 | 00 01 | 00 00 | 00 00") + rec("03", "L3")},
            {"HCA information past the end", hypCmd("80", "0E", "02", "0C 03", "00 07 | 00x14"),
             ans("20", "80 01 80", "0C 03") + H("00 03 | 00 00 | 00 00 | 00 00")},
            {"topology from 0: a record of no partition is 80 bytes", hypCmd("80", "0A", "06", "0C 04",
                                                                              "00 00 00 01 00 00 | 00x10"),
             ans("70", "80 01 80", "0C 04") +
                 H("00 01 | 00 00 | 00 01 | 00 00 | FF FF | 00 04 | 00 00 00 01 | 00x8 |"
                   " 00 00 00 00 00 00 00 11 | 00x16 | 00 01 | 00 00 | 05 04 00 00 |"
                   " 00 00 00 00 00 00 00 12 | 00x16 | 00 02 | 00 00 | 05 04 00 00")},
            {"topology from token 1", hypCmd("80", "0A", "06", "0C 04", "00 00 00 01 00 01 | 00x10"),
             ans("30", "80 01 80", "0C 04") + H("00 01 | 00 00 | 00 02 | 00 00 | 00 05 | 00 00 | 00 00 00 01 |"
                                                 " 00 00 00 00 00 00 00 0A")},
            {"topology from token 2, the last page", hypCmd("80", "0A", "06", "0C 04", "00 00 00 01 00 02 | 00x10"),
             ans("48", "80 01 80", "0C 04") + H("00 00 | 00 01 | 00 00 | 00 00 | 00x8 | 00 00 00 00 00 00 00 0B |"
                                                 " 00 01 | 00x6 | 00x8 | 00 01 | 05 04 | 00 FF | 00 00")},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            // v is this fabric's vport 0x10; the default vport 0x101 does not exist here.
            c.send(passFrame("01 00 00 00 00x4", k.request, v));
            EXPECT_EQ(hexOf(c.frame()), hexOf(passAnswer("01 00 00 00 00x4", k.answer, "61", "50", v)));
        }
        EXPECT_EQ(sim.stop(), 0);
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(dir);
    });
}

TEST(PoldSim, NoticesReachOnlyConnectionsRegisteredForThem)
{
    runSim([](SimProcess& sim, const std::string&) {
        // The three register for different masks, one after another, and each reply is read before
        // the first notice is sent. A notice sent earlier could find a client not yet registered,
        // and sent= would be too low.
        Client teskd, hub, quilld;
        teskd.send(REGISTER_IB);
        ASSERT_EQ(teskd.frame().size(), 46u);
        hub.send(H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 7F 00 00 01 | 00x8 | 00 00 0C 00"));
        ASSERT_EQ(hub.frame().size(), 46u);
        quilld.send(H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 00x16 | 00x12 | 00 00 02 00"));
        ASSERT_EQ(quilld.frame().size(), 46u);

        struct Case {
            const char* command;
            Client* to;
            std::string frame;
        };
        const std::string notice = "AB AB AB AB A0 ";
        // Every row has exactly one receiver, named in its second field. The rows for server,
        // partition and adapter changes (minor 83) have an inner header and go to the client with
        // mask 0x00100000; the others have none and go to the one with 0x000C0000. In the fourth
        // row sma-bytes=13 overrides the byte count, which is 12 for two 6-byte entries, as the
        // fifth row shows.
        const std::vector<Case> cases = {
            {"notify vport=0x101 cec-change mask=0x1000", &teskd,
             H(notice + "83 20 00 | 01 01 00 00 | 00 00 | 00x16 | DE CA FF 00 00 00 00 20 | 00x4 | 00 05 00 00 | 00x4 |"
                        " 00 01 00 00 | 00 00 00 00 | 00 00 10 00")},
            {"notify vport=0x101 cec-change mask=0x20000000", &teskd,
             H(notice + "83 20 00 | 01 01 00 00 | 00 00 | 00x16 | DE CA FF 00 00 00 00 20 | 00x4 | 00 05 00 00 | 00x4 |"
                        " 00 01 00 00 | 00 00 00 00 | 20 00 00 00")},
            {"notify vport=0x101 lpar-change token=0x11223344 ids=1,2", &teskd,
             H(notice + "83 22 00 | 01 01 00 00 | 00 00 | 00x16 | DE CA FF 00 00 00 00 22 | 11 22 33 44 | 80 01 00 00 |"
                        " 00x4 | 00 03 00 00 | 00 00 00 00 | 00 02 | 00 01 | 00 02")},
            {"notify vport=0x101 hca-change token=5 sma=0x21010001:3,0x21010002:1 sma-bytes=13 adapter=1 "
             "topo=0x21010001,0x21010002",
             &teskd,
             H(notice + "83 34 00 | 01 01 00 00 | 00 00 | 00x16 | DE CA FF 00 00 00 00 34 | 00 00 00 05 | 80 01 00 00 |"
                        " 00x4 | 00 04 00 00 | 00 0D | 21 01 00 01 00 03 | 21 01 00 02 00 01 | 00 00 | 01 00 |"
                        " 00 02 | 21 01 00 01 | 21 01 00 02")},
            {"notify vport=0x101 hca-change token=6 sma=0x21010001:2,0x21010002:4 assign=0x21010001:1 topo=0x21010002",
             &teskd,
             H(notice + "83 36 00 | 01 01 00 00 | 00 00 | 00x16 | DE CA FF 00 00 00 00 36 | 00 00 00 06 | 80 01 00 00 |"
                        " 00x4 | 00 04 00 00 | 00 0C | 21 01 00 01 00 02 | 21 01 00 02 00 04 | 00 01 |"
                        " 21 01 00 01 00 01 | 00 00 | 00 01 | 21 01 00 02")},
            {"notify vport=0x105 sp-up", &hub, H(notice + "87 00 00 | 05 01 00 00 | 00 00 | 00x16")},
            {"notify vport=0x102 sp-down", &hub, H(notice + "88 00 00 | 02 01 00 00 | 00 00 | 00x16")},
            {"notify vport=0x201 bpc-down", &hub, H(notice + "86 00 00 | 01 02 00 00 | 00 00 | 00x16")},
            {"notify switch-added ip=127.0.0.13", &hub, H(notice + "90 04 00 | 00x4 | 00 00 | 00x16 | 0D 00 00 7F")},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.command);
            // sent=1 is the number of connections reached, and reading the frame at once keeps
            // that client's stream aligned for the next row.
            EXPECT_EQ(ctl(sim.control, k.command), "ok sent=1");
            EXPECT_EQ(hexOf(k.to->frame()), hexOf(k.frame));
        }
        // The others got nothing: the next thing each reads is its own reply.
        for (Client* c : {&teskd, &hub, &quilld}) {
            // A stray notice would sit in front of this answer and break the comparison. This also
            // covers the client with mask 0x00020000, which no row names as a receiver.
            c->send(queryFrame("35", "00x4", "09 00 00 00", "00x4"));
            EXPECT_EQ(hexOf(c->frame()), hexOf(queryAnswer("36", "00x4", "09 00 00 00", "00x4", H("01 02 00 00"))));
        }
        // An added switch is in the next list.
        hub.send(queryFrame("3B", "00x4", "0A 00 00 00", "00x4"));
        EXPECT_EQ(hexOf(hub.frame()),
                  hexOf(queryAnswer("3C", "00x4", "0A 00 00 00", "00x4", H("0B 00 00 7F 0C 00 00 7F 0D 00 00 7F"))));
        // With nobody registered for them, notices go nowhere.
        Client fresh;
        fresh.send(REGISTER_IB);
        EXPECT_EQ(fresh.frame().size(), 46u);
        // Registering and then withdrawing leaves an open connection without a mask, which is a
        // different case from one that never registered.
        fresh.send(H("AB AB AB AB 20 3D 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 7F 00 00 01 | 00x8 | 00 00 10 00"));
        EXPECT_EQ(fresh.frame().size(), 46u);
        // The count is 1 because the first client is still registered. Its notice is read below,
        // 30 + 32 = 62 bytes, while the withdrawn client must stay quiet.
        EXPECT_EQ(ctl(sim.control, "notify vport=0x101 cec-change mask=1"), "ok sent=1");
        EXPECT_TRUE(fresh.silent(100));
        EXPECT_EQ(teskd.frame().size(), 62u);
        for (const char* bad : {"notify vport=0x101", "notify vport=0x101 cec-change", "notify cec-change mask=1",
                                "notify vport=0x101 lpar-change ids=1,,2", "notify vport=1 tornado"})
            EXPECT_EQ(ctl(sim.control, bad).rfind("error: ", 0), 0u) << bad;
    });
}

TEST(PoldSim, DeliveryFaults)
{
    runSim([](SimProcess& sim, const std::string&) {
        // Faults belong to the simulator and not to a connection, so each block has to use up or
        // clear what it set. One left over would hit the next block's client.
        const std::string q = queryFrame("3B", "00x4", "01 00 00 00", "00x4");
        const std::string a = queryAnswer("3C", "00x4", "01 00 00 00", "00x4", H("0B 00 00 7F 0C 00 00 7F"));
        {
            SCOPED_TRACE("drop, once");
            Client c;
            // Without count= the fault is good for one request, so the same query sent again is
            // answered.
            EXPECT_EQ(ctl(sim.control, "drop mjr=0x10 mnr=0x3b"), "ok");
            c.send(q);
            EXPECT_TRUE(c.silent(300));
            c.send(q);
            EXPECT_EQ(hexOf(c.frame()), hexOf(a));
        }
        {
            SCOPED_TRACE("drop count=2 of one device only");
            Client c;
            EXPECT_EQ(ctl(sim.control, "drop mjr=0x10 mnr=0x23 dev=10000 count=2"), "ok");
            const std::string other = queryFrame("23", "02 01 00 00", "02 00 00 00", "11 27 00 00");
            const std::string mine = queryFrame("23", "01 01 00 00", "03 00 00 00", "10 27 00 00");
            // The fault matches device 10000 and has a count of 2, so it takes the first two of
            // the three requests marked mine. The one for device 10001 passes between them, and
            // the answers are other and then the third mine.
            c.send(mine + other + mine + mine);
            std::string f = c.frame();
            // The first 18 bytes reach through the sequence number, enough to tell the two answers
            // apart. Both have length 56 00, 86 bytes.
            EXPECT_EQ(hexOf(f.substr(0, 18)), hexOf(H("AB AB AB AB 10 24 56 00 | 02 01 00 00 | 00 00 | 02 00 00 00")));
            f = c.frame();
            EXPECT_EQ(hexOf(f.substr(0, 18)), hexOf(H("AB AB AB AB 10 24 56 00 | 01 01 00 00 | 00 00 | 03 00 00 00")));
            EXPECT_TRUE(c.silent(100));
        }
        {
            SCOPED_TRACE("split");
            Client c;
            EXPECT_EQ(ctl(sim.control, "split bytes=5 gap-ms=30"), "ok");
            auto t0 = std::chrono::steady_clock::now();
            c.send(q);
            // 38 bytes in pieces of 5 are 8 writes with 7 pauses between them.
            std::string first = c.recv(1, 2000);
            std::string rest = c.recv(37, 2000);
            EXPECT_EQ(hexOf(first + rest), hexOf(a));
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
            // The split stays in force until cleared and would slow down the blocks that follow.
            EXPECT_EQ(ctl(sim.control, "clear"), "ok");
        }
        {
            SCOPED_TRACE("stall forever, then resume");
            Client c;
            EXPECT_EQ(ctl(sim.control, "stall mjr=0x10 mnr=0x3b forever"), "ok");
            c.send(q);
            // The 300 ms of silence show that the answer is held; the next lines show that it was
            // kept and not dropped.
            EXPECT_TRUE(c.silent(300));
            EXPECT_EQ(ctl(sim.control, "resume"), "ok");
            EXPECT_EQ(hexOf(c.frame()), hexOf(a));
        }
        {
            SCOPED_TRACE("stall of everything for a while keeps the order");
            Client c;
            EXPECT_EQ(ctl(sim.control, "stall ms=300"), "ok");
            auto t0 = std::chrono::steady_clock::now();
            // The stall names no request, so it holds both answers. The limit checked is 250 ms
            // and not 300, which leaves room for the moment at which the clock was started.
            c.send(q + REGISTER_IB);
            EXPECT_EQ(hexOf(c.frame()), hexOf(a));
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
            EXPECT_EQ(hexOf(c.frame()), hexOf(REGISTER_IB_REPLY));
        }
        {
            SCOPED_TRACE("close-mid");
            Client c;
            EXPECT_EQ(ctl(sim.control, "close-mid after=10"), "ok");
            c.send(q);
            // The full 38 bytes are asked for, so the short result comes from the close and not
            // from the limit. closed is set by recv when it meets the end of the stream.
            std::string got = c.recv(38, 2000);
            EXPECT_EQ(hexOf(got), hexOf(a.substr(0, 10)));
            EXPECT_TRUE(c.closed);
        }
        {
            SCOPED_TRACE("slow-read");
            Client c;
            EXPECT_EQ(ctl(sim.control, "slow-read bytes=3 gap-ms=2"), "ok");
            // The 68 bytes of the two queries are taken three at a time. 34 is not a multiple of
            // 3, so one piece spans the end of the first query and the start of the second, and
            // the simulator must split it correctly.
            c.send(q + q);
            EXPECT_EQ(hexOf(c.frame()), hexOf(a));
            EXPECT_EQ(hexOf(c.frame()), hexOf(a));
            EXPECT_EQ(ctl(sim.control, "clear"), "ok");
        }
        {
            SCOPED_TRACE("malformed answers");
            Client c;
            // cut=31 ends the payload in the middle of the address: 6 + 2 + 14 + 2 = 24 bytes and
            // then "127.0.0". The outer length is cut to 31 as well, so frame() reads it whole,
            // while the inner length word still says 10.
            EXPECT_EQ(ctl(sim.control, "malformed mjr=0x10 mnr=0x23 cut=31"), "ok");
            c.send(queryFrame("23", "01 01 00 00", "04 00 00 00", "10 27 00 00"));
            std::string f = c.frame();
            EXPECT_EQ(hexOf(f), hexOf(queryAnswer("24", "01 01 00 00", "04 00 00 00", "10 27 00 00",
                                                  H("00x6 | 07 00 | 00x14 | 0A 00") + "127.0.0")));
            EXPECT_EQ(ctl(sim.control, "malformed mjr=0x50 mnr=0x60 op=0x8f0f kind=count"), "ok");
            c.send(passFrame("00x8", spCmd("06", "18", "8F 0F")));
            f = c.frame();
            ASSERT_GE(f.size(), 60u);
            // Offset 30 + 24 is the first data byte behind both headers. The record count there is
            // 7FFF in place of the 2 that the sample has.
            EXPECT_EQ(hexOf(f.substr(30 + 24, 4)), "00007fff");
            EXPECT_EQ(ctl(sim.control, "malformed mjr=0x50 mnr=0x60 op=0x8f0f kind=size0"), "ok");
            c.send(passFrame("00x8", spCmd("06", "18", "8F 0F")));
            f = c.frame();
            // The count stays 2, but the first record's size is 0; a reader that steps forward by
            // that size would not move.
            EXPECT_EQ(hexOf(f.substr(30 + 24, 6)), "000000020000");
            EXPECT_EQ(ctl(sim.control, "malformed mjr=0x50 mnr=0x60 kind=past-end"), "ok");
            c.send(passFrame("00x8", spCmd("05", "18", "11 04")));
            f = c.frame();
            // The text length says FFFF although only ten bytes follow. The comparison starts at
            // the op, 20 bytes into the inner header, and so includes the unchanged zero status.
            EXPECT_EQ(hexOf(f.substr(30 + 20)), hexOf(H("11 04 00 00 | FF FF") + "Alpha one" + H("00")));
        }
        {
            SCOPED_TRACE("close-mid after the whole reply");
            Client c;
            // after= is larger than the 38-byte reply, so the whole reply goes out and then the
            // connection closes.
            EXPECT_EQ(ctl(sim.control, "close-mid mjr=0x10 mnr=0x3b after=500"), "ok");
            c.send(q);
            EXPECT_EQ(hexOf(c.recv(100, 2000)), hexOf(a));
            EXPECT_TRUE(c.closed);
        }
        {
            SCOPED_TRACE("refuse");
            EXPECT_EQ(ctl(sim.control, "refuse on"), "ok");
            // The connection is refused by the system, so the port is really not listening while
            // this is on. A listener that accepted and closed would give ok() true.
            Client refused;
            EXPECT_FALSE(refused.ok());
            EXPECT_EQ(refused.connect_errno, ECONNREFUSED);
            EXPECT_EQ(ctl(sim.control, "refuse off"), "ok");
            Client c;
            ASSERT_TRUE(c.ok());
            c.send(q);
            EXPECT_EQ(hexOf(c.frame()), hexOf(a));
        }
        for (const char* bad : {"drop", "drop mjr=0x10", "split bytes=0 gap-ms=1", "stall ms=10 forever",
                                "malformed mjr=1 mnr=2 kind=twist", "refuse maybe", "error mjr=0x10 mnr=0x3b rc=70000",
                                "frobnicate", "status mjr=1 mnr=2 value=x"})
            EXPECT_EQ(ctl(sim.control, bad).rfind("error: ", 0), 0u) << bad;
        EXPECT_EQ(ctl(sim.control, "status").rfind("ok port=8877 listening=yes ", 0), 0u);
        EXPECT_FALSE(linesStarting(sim.log, "FAULT conn=").empty());
    });
}

TEST(PoldSim, HostileInputClosesOnlyThatConnection)
{
    runSim([](SimProcess& sim, const std::string&) {
        const std::string q = queryFrame("35", "00x4", "01 00 00 00", "00x4");
        const std::string a = queryAnswer("36", "00x4", "01 00 00 00", "00x4", H("01 02 00 00"));
        // Connection 1 stays open through all the cases below. It is used again at the end, and
        // the log must hold no CLOSE line for it.
        Client good;
        good.send(q);
        EXPECT_EQ(hexOf(good.frame()), hexOf(a));
        {
            Client bad;  // conn 2
            bad.send(H("AA AB AB AB 10 35 04 00"));
            // An empty result alone could be a time-out; closed shows that the simulator hung up.
            EXPECT_EQ(bad.recv(1, 2000), "");
            EXPECT_TRUE(bad.closed);
        }
        {
            Client bad;  // conn 3: a good frame, then a wrong mark on the next
            bad.send(q + H("AB AB 00 AB"));
            EXPECT_EQ(hexOf(bad.frame()), hexOf(a));
            EXPECT_EQ(bad.recv(1, 2000), "");
            EXPECT_TRUE(bad.closed);
        }
        {
            Client bad;  // conn 4: a length no client sends
            // Only the header is sent, with a length of 65535. The close has to come from the
            // length alone, since a simulator that waited for the payload would leave the
            // connection open.
            bad.send(H("AB AB AB AB 10 35 FF FF | 00x4 | 00 00 | 00x16"));
            EXPECT_EQ(bad.recv(1, 2000), "");
            EXPECT_TRUE(bad.closed);
        }
        {
            Client bad;  // conn 5: a short header, then gone
            // 8 + 4 = 12 bytes, fewer than the 30 of a header. The end of the block closes the
            // socket, and the log must tell this from an orderly close.
            bad.send(H("AB AB AB AB 10 35 04 00 00 00 00 00"));
        }
        {
            Client bad;  // conn 6: gone in the middle of the payload
            // 32 bytes are the header and two of the four payload bytes, which the log gives as
            // have=2 want=4.
            bad.send(q.substr(0, 32));
        }
        {
            Client bad;  // conn 7: raw bytes pushed at it
            bad.send(REGISTER_IB);
            EXPECT_EQ(bad.frame().size(), 46u);
            // raw sends the given bytes to one connection by its number, here the seventh one of
            // this test. A connection number that does not exist is an error.
            EXPECT_EQ(ctl(sim.control, "raw ABABABAB 99 conn=7"), "ok sent=1");
            EXPECT_EQ(hexOf(bad.recv(5)), "abababab99");
            EXPECT_EQ(ctl(sim.control, "raw 00 conn=99").rfind("error: ", 0), 0u);
        }
        good.send(q);
        EXPECT_EQ(hexOf(good.frame()), hexOf(a));
        // The clients of the two short cases closed without waiting for an answer, so there is no
        // reply to tell when their CLOSE lines are written. This gives the simulator time to
        // notice.
        usleep(100000);
        EXPECT_EQ(linesStarting(sim.log, "BADBOP conn=2 bytes=aaababab").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "CLOSE conn=2 reason=bad-bop").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "BADBOP conn=3 bytes=abab00ab").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "CLOSE conn=4 reason=bad-length len=65535").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "WARN conn=4 ").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "CLOSE conn=5 reason=short-header bytes=12").size(), 1u);
        EXPECT_EQ(linesStarting(sim.log, "CLOSE conn=6 reason=short-payload have=2 want=4").size(), 1u);
        EXPECT_TRUE(linesStarting(sim.log, "CLOSE conn=1 ").empty());
    });
}

TEST(PoldSim, RequestsThatDeviateFromTheBuildersAreAnsweredAndWarned)
{
    runSim([](SimProcess& sim, const std::string&) {
        Client c;
        struct Case {
            const char* what;
            std::string request;
            size_t answer_len;
            const char* warning;
        };
        // The answer length shows that the simulator served the request in spite of the flaw: 38
        // is 30 + 8, 66 is 30 + 36, and 142 is 30 + 112. In the index row the bytes 21 01 00 01
        // read little-endian give 0x01000121, while the command says 0x21010001. The pad row
        // spoils the last of the 40 payload bytes, offset 39.
        const std::vector<Case> cases = {
            {"query parameter", H("AB AB AB AB 10 3B 04 00 | 00x4 | 00 00 | 01 00 00 00 00x12 | 02 00 00 00"), 38,
             "payload is 02000000, expected 01000000"},
            {"register mask", H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 7F 00 00 01 | 00x8 |"
                                " 00 00 00 01"),
             46, "mask 0x01000000 is none of"},
            {"pass-through time-out", H("AB AB AB AB 50 60 18 00 | 01 01 00 00 | 00 00 | 07 00 00 00 11 27 00 00 00x8") +
                                          spCmd("05", "18", "11 04"),
             66, "cmd_timeout is 0, expected 300"},
            {"DRC index in the correlator in the command's byte order",
             passFrame("21 01 00 01 00x4", hypCmd("80", "0A", "06", "0C 0A", "21 01 00 01 00 01 | 00x10")), 58,
             "correlator index is 0x01000121, expected 0x21010001"},
            {"hypervisor pad", passFrame("00x8", hypCmd("80", "0E", "02", "0C 03", "00 00 | 00x13 01")), 142,
             "pad byte at payload offset 39 is not zero"},
            {"total length", passFrame("00x8", H("DE CA FF 00 | 00 00 00 19 | 00x4 | 00 05 08 00 | 00x4 | 11 04 00 00")),
             66, "total_length is 25, expected 24"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            c.send(k.request);
            EXPECT_EQ(c.frame().size(), k.answer_len);
        }
        // The log is read once, after all the answers are in, and each warning is searched for as
        // a part of it.
        std::string log = readText(sim.log);
        for (const Case& k : cases)
            EXPECT_NE(log.find(k.warning), std::string::npos) << k.warning;
    });
}

TEST(PoldSim, FortyConnectionsAtOnceAreAllAnswered)
{
    runSim([](SimProcess&, const std::string&) {
        // unique_ptr, because a Client cannot be copied and the vector moves its elements as it
        // grows. All 40 stay open until the end of the test.
        std::vector<std::unique_ptr<Client>> cs;
        for (int i = 0; i < 40; ++i) {
            cs.push_back(std::make_unique<Client>());
            ASSERT_TRUE(cs.back()->ok()) << i;
        }
        // Every client sends before any reads.
        for (size_t i = 0; i < cs.size(); ++i) {
            char seq[16];
            // Sequences 1 to 40 go out as two hex digits, 01 to 28. The answer returns them, so an
            // answer sent to the wrong client fails the comparison.
            std::snprintf(seq, sizeof seq, "%02X 00 00 00", static_cast<unsigned>(i + 1));
            cs[i]->send(queryFrame("3B", "00x4", seq, "00x4"));
        }
        for (size_t i = 0; i < cs.size(); ++i) {
            char seq[16];
            std::snprintf(seq, sizeof seq, "%02X 00 00 00", static_cast<unsigned>(i + 1));
            EXPECT_EQ(hexOf(cs[i]->frame()),
                      hexOf(queryAnswer("3C", "00x4", seq, "00x4", H("0B 00 00 7F 0C 00 00 7F"))))
                << "client " << i;
        }
    });
}

// Runs the simulator to its end; returns the exit code and what it wrote on
// standard error; ready is set when it printed its ready line.
int runToEnd(const std::vector<std::string>& args, std::string& err, bool& ready)
{
    // Standard output and standard error need separate pipes, because the ready line and the error
    // text are judged apart.
    int out_p[2], err_p[2];
    if (pipe(out_p) != 0 || pipe(err_p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_p[1], 1);
        dup2(err_p[1], 2);
        close(out_p[0]);
        close(err_p[0]);
        // args is const and execv wants writable char pointers, so the child makes a copy and lets
        // argv point into it.
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (auto& x : a)
            argv.push_back(&x[0]);
        argv.push_back(nullptr);
        execv(SIM.c_str(), argv.data());
        _exit(127);
    }
    // With the write ends closed here, a simulator that exits without a word ends both reads at
    // once. Otherwise each would run to its 5 s limit.
    close(out_p[1]);
    close(err_p[1]);
    std::string line;
    ready = readLine(out_p[0], line, 5000) && line.rfind("pold_sim: listening", 0) == 0;
    // A simulator that did start would not end by itself and the waitpid below has no time limit,
    // so it is told to stop.
    if (ready)
        kill(pid, SIGTERM);
    // Only the first line of standard error is returned, which is where the tests expect the
    // message.
    readLine(err_p[0], err, 5000);
    close(out_p[0]);
    close(err_p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PoldSim, BadFabricFilesAreRefusedWithFileAndLine)
{
    qorntest::runInNetns([] {
        std::string dir = tempDir();
        std::string many_peers;
        for (int i = 0; i < 656; ++i)
            many_peers += "peer ip=127.0.0.41\n";
        struct Case {
            std::string text;
            std::string reason;  // after "FILE:"
        };
        const std::string srv = "server name=a mtms=m\n";
        const std::vector<Case> cases = {
            {"# comment\nbogus x=1\n", "2: unknown keyword \"bogus\""},
            {"switch ip=127.0.0.11 colour=red\n", "1: unknown key \"colour\""},
            {"server name=a\n", "1: missing key \"mtms\""},
            {"switch ip=127.0.0.256\n", "1: bad address ip=\"127.0.0.256\""},
            {srv + "sp server=a vport=0x1g ip=127.0.0.2\n", "2: bad number vport=\"0x1g\""},
            {srv + "sp server=a vport=1 ip=127.0.0.2\nbpc name=b vport=1 ip=127.0.0.3 mtms=x\n",
             "3: duplicate vport 0x00000001"},
            {"switch ip=127.0.0.11\nswitch ip=127.0.0.12\nswitch ip=127.0.0.11\n", "3: duplicate switch 127.0.0.11"},
            {"peer ip=127.0.0.41 mtms=123456789012345678901\n", "1: text too long for mtms (21 > 20)"},
            {"peer ip=127.0.0.41 ela=1234567890123\n", "1: text too long for ela (13 > 12)"},
            {many_peers, "656: list reply over 65535 bytes (too many peer consoles)"},
            {"server name=\"a mtms=m\n", "1: unterminated quote"},
            {"port num=1 guid=1\n", "1: port without a preceding lhca or lsw"},
            {"sp server=nobody vport=1 ip=127.0.0.2\n", "1: unknown server \"nobody\""},
            {srv + "hca server=a drc=1 loc=x\nlhca server=a drc=2 lpar=1 guid=1\n", "3: unknown drc=0x00000002"},
            {srv + "hca server=a drc=1 loc=x\ncounters server=a drc=1 port=3\n", "3: port must be 1 or 2"},
            {"fault drop\n", "1: missing match (mjr= mnr=)"},
            {"fault tornado\n", "1: unknown fault \"tornado\""},
            {srv + "sphca server=a handle=1 loc=x vpd=ABC\n", "2: bad hex in vpd="},
            {"server name=a mtms=m cage=256\n", "1: bad number cage=\"256\""},
        };
        int n = 0;
        for (const Case& k : cases) {
            // A file name of its own for each row, so that the name in the message shows which
            // file was read, and a failed run leaves all of them to look at.
            std::string path = dir + "/bad" + std::to_string(++n) + ".fabric";
            writeText(path, k.text);
            std::string err;
            bool ready = false;
            int rc = runToEnd({SIM, "--fabric", path}, err, ready);
            EXPECT_EQ(rc, 2) << k.reason;
            EXPECT_FALSE(ready) << k.reason;
            EXPECT_EQ(err.rfind("pold_sim: " + path + ":" + k.reason, 0), 0u) << err;
        }
        // Nothing is listening after any of them.
        Client c;
        EXPECT_FALSE(c.ok());
        std::string err;
        bool ready = false;
        EXPECT_EQ(runToEnd({SIM, "--fabric", dir + "/none.fabric"}, err, ready), 2);
        EXPECT_EQ(err.rfind("pold_sim: " + dir + "/none.fabric:0: cannot read", 0), 0u) << err;
        EXPECT_EQ(runToEnd({SIM, "--fabric", SAMPLE, "--bogus", "x"}, err, ready), 2);
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(dir);
    });
}

TEST(PoldSim, ExitCodes)
{
    qorntest::runInNetns([] {
        std::string dir = tempDir();
        {
            SCOPED_TRACE("port taken: 1, and the running one's log is left alone");
            SimProcess first;
            ASSERT_TRUE(first.start(SAMPLE, dir));
            std::string err;
            bool ready = false;
            // The second simulator is given the first one's log on purpose. If it opened the file
            // before failing on the port it could empty it or add to it, and the count of START
            // lines below would be 0 or 2.
            EXPECT_EQ(runToEnd({SIM, "--fabric", SAMPLE, "--log", first.log}, err, ready), 1);
            EXPECT_FALSE(ready);
            EXPECT_EQ(err, "pold_sim: cannot listen on port 8877: Address already in use");
            EXPECT_EQ(linesStarting(first.log, "START ").size(), 1u);
            SCOPED_TRACE("quit: 0");
            EXPECT_EQ(ctl(first.control, "quit"), "ok");
            // wait() and not stop(): the quit command alone has to end the simulator, and a
            // SIGTERM would hide it if it did not.
            EXPECT_EQ(first.wait(), 0);
        }
        {
            SCOPED_TRACE("--port, and a fault line in the fabric");
            writeText(dir + "/f.fabric", "switch ip=127.0.0.11\nfault error mjr=0x10 mnr=0x3b rc=7\n");
            SimProcess sim;
            // The directory is used again, which works because the first simulator has ended by
            // now. The fault in the fabric acts like one set by command: it answers one request
            // with code 7, and the second request gets the normal list.
            ASSERT_TRUE(sim.start(dir + "/f.fabric", dir, {"--port", "9000"}));
            EXPECT_EQ(sim.ready, "pold_sim: listening port=9000");
            Client c(9000);
            c.send(queryFrame("3B", "00x4", "01 00 00 00", "00x4"));
            EXPECT_EQ(hexOf(c.frame()), hexOf(H("AB AB AB AB B0 3B 04 00 | 00x4 | 00 00 | 01 00 00 00 00x12 | 07 00 00 00")));
            c.send(queryFrame("3B", "00x4", "02 00 00 00", "00x4"));
            EXPECT_EQ(hexOf(c.frame()), hexOf(queryAnswer("3C", "00x4", "02 00 00 00", "00x4", H("0B 00 00 7F"))));
            EXPECT_EQ(sim.stop(), 0);
        }
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(dir);
    });
}

// ---- a fabric that changes while it runs, answers out of order, odd cases ----

// Requests to "Alpha one" (vport 0x101) or another server's vport.
std::string nameQ(const std::string& vport = "01 01 00 00")
{
    // The request builders here and below share one sequence and device number, so an answer is
    // recognised by its op and content. The op names the question: 11 04 the name, 11 0C the
    // state, 0F 0B frame and cage, 8F 0F the HCA list, 0C 03 the hypervisor's HCA information.
    return passFrame("00x8", spCmd("05", "18", "11 04"), vport);
}
std::string stateQ(const std::string& vport = "01 01 00 00")
{
    return passFrame("00x8", spCmd("05", "18", "11 0C"), vport);
}
std::string frameQ(const std::string& vport = "01 01 00 00")
{
    return passFrame("00x8", spCmd("05", "18", "0F 0B"), vport);
}
std::string hcaListQ(const std::string& vport = "01 01 00 00")
{
    return passFrame("00x8", spCmd("06", "18", "8F 0F"), vport);
}
std::string hypInfoQ(const std::string& vport = "01 01 00 00")
{
    return passFrame("00x8", hypCmd("80", "0E", "02", "0C 03", "00 00 | 00x14"), vport);
}
// drc: the DRC index as four big-endian hex bytes.
std::string topologyQ(const std::string& drc, const std::string& vport = "01 01 00 00")
{
    // The index is split into its bytes to write it backwards into the correlator: "21 01 00 02"
    // becomes "02 00 01 21 00x4". In the data it stays as given, followed by token 0, which asks
    // for the first page. drc must hold four bytes separated by blanks.
    std::istringstream in(drc);
    std::string b[4];
    in >> b[0] >> b[1] >> b[2] >> b[3];
    return passFrame(b[3] + " " + b[2] + " " + b[1] + " " + b[0] + " 00x4",
                     hypCmd("80", "0A", "06", "0C 04", drc + " 00 00 | 00x10"), vport);
}
std::string lparQ(unsigned id, const std::string& vport = "01 01 00 00")
{
    // Id 2 is "02 00" in the correlator and "00 02" in the data. Ids above 0xFFFF would print more
    // than two digits for the high byte and are not to be passed here.
    char le[16], be[16];
    std::snprintf(le, sizeof le, "%02X %02X", id & 0xFF, id >> 8);
    std::snprintf(be, sizeof be, "%02X %02X", id >> 8, id & 0xFF);
    return passFrame(std::string(le) + " 00x6", hypCmd("80", "0E", "02", "02 03", std::string(be) + " | 00x14"),
                     vport);
}
// The answer frame to a request: its header with minor 0x61 and the payload.
std::string answerTo(const std::string& request, const std::string& payload)
{
    // The header is the request's own, so the vport, time-out and correlator are expected back
    // unchanged; only the minor and the length are replaced. This fits pass-through requests,
    // whose answers keep major 50.
    std::string a = request.substr(0, 30) + payload;
    a[5] = static_cast<char>(0x61);
    a[6] = static_cast<char>(payload.size() & 0xFF);
    a[7] = static_cast<char>(payload.size() >> 8);
    return a;
}
std::string patched(std::string frame, size_t at, const std::string& bytes)
{
    // The length may not change, since the frame's length fields are not adjusted. A patch past
    // the end fails the test and returns the frame as it was; replace could otherwise lengthen it
    // or throw.
    if (at + bytes.size() > frame.size()) {
        ADD_FAILURE() << "patch past the end";
        return frame;
    }
    return frame.replace(at, bytes.size(), bytes);
}

TEST(PoldSim, SetChangesTheNextAnswerAndBadRowsChangeNothing)
{
    runSim([](SimProcess& sim, const std::string&) {
        Client c;
        // One request and one answer at a time, so no answer is left waiting when the next row
        // starts.
        auto ask = [&](const std::string& q) {
            c.send(q);
            return c.frame();
        };
        // Each row sets fields and checks the next answer: either the answer
        // before with the bytes at a frame offset replaced, or a whole answer.
        struct Case {
            std::string command;
            std::string reply;
            std::string request;
            size_t at;           // frame offset of the changed bytes
            std::string bytes;   // what they become
            std::string whole;   // or the whole answer, when the length changes
        };
        const std::string rec1 = H("02 02 02 01 01 00 00 00 | 21 01 00 01 | 00 18 00 00") + LOC8 + H("00");
        // Offsets are written as 30 for the outer header, 24 for the inner one and the rest within
        // the data, so power at 30 + 26 is data byte 2. The rows build on each other: the new port
        // values of the second HCA turn up again in the row that turns paging off. The server is
        // renamed and then renamed back, because everything after that calls it "Alpha one".
        const std::vector<Case> cases = {
            {"set server=\"Alpha one\" power=2", "ok changed=power", stateQ(), 30 + 26, H("02"), ""},
            {"set server=\"Alpha one\" run=1", "ok changed=run", stateQ(), 30 + 28, H("01"), ""},
            {"set server=\"Alpha one\" frame=0x1234 cage=0x81", "ok changed=frame,cage", frameQ(), 30 + 24,
             H("12 34 81"), ""},
            // The second record of the HCA list starts at data offset 44.
            {"set sphca server=\"Alpha one\" handle=0x00010002 status=0x80000000 ccin=0x1F2E",
             "ok changed=status,ccin", hcaListQ(), 30 + 24 + 44 + 8, H("80 00 00 00 1F 2E"), ""},
            // The second hypervisor record starts at data offset 48.
            {"set hca server=\"Alpha one\" drc=0x21010002 iface=1 p1=3 p2=4 alloc=0 state=0",
             "ok changed=iface,p1,p2,alloc,state", hypInfoQ(), 30 + 24 + 48, H("01 03 04 00 00"), ""},
            // Port 2 of the logical HCA of partition 1 on HCA 2 (data offset 56).
            {"set port server=\"Alpha one\" drc=0x21010002 node=0x0200AA0001020100 num=2 phys=3 state=1 "
             "nbr=0x1122334455667788 nbrnum=7",
             "ok changed=phys,state,nbr,nbrnum", topologyQ("21 01 00 02"), 30 + 24 + 56 + 16,
             H("11 22 33 44 55 66 77 88 | 00 02 | 00 07 | 03 01"), ""},
            // Port 1 of the logical switch of HCA port 2 (data offset 248).
            {"set port server=\"Alpha one\" drc=0x21010002 node=0x0200AA0001020081 num=1 phys=2 state=3 nbr=0 "
             "nbrnum=0x01FF",
             "ok changed=phys,state,nbr,nbrnum", topologyQ("21 01 00 02"), 30 + 24 + 248, H("00x8 | 00 01 | 02 03 | 01 FF"),
             ""},
            {"set lpar server=\"Alpha one\" id=2 name=db2", "ok changed=name", lparQ(2), 0, "",
             answerTo(lparQ(2), ans("1E", "80 01 80", "02 03") + H("00 04") + "db2" + H("00"))},
            {"set lpar server=\"Alpha one\" id=9 name=\"new one\"", "ok changed=name", lparQ(9), 0, "",
             answerTo(lparQ(9), ans("22", "80 01 80", "02 03") + H("00 08") + "new one" + H("00"))},
            {"set pages hca-info=1 topology=2", "ok changed=hca-info,topology", hypInfoQ(), 0, "",
             answerTo(hypInfoQ(), ans("48", "80 01 80", "0C 03") + H("00 02 | 00 01 | 00 01 | 00 00") + rec1)},
            {"set pages hca-info=0 topology=0", "ok changed=hca-info,topology", hypInfoQ(), 0, "",
             answerTo(hypInfoQ(), ans("70", "80 01 80", "0C 03") + H("00 02 | 00 02 | 00 00 | 00 00") + rec1 +
                                      H("01 03 04 00 00 00 00 00 | 21 01 00 02 | 00 18 00 00") + LOC9 + H("00"))},
            {"set server=\"Alpha one\" name=\"Alpha number two\"", "ok changed=name", nameQ(), 0, "",
             answerTo(nameQ(), ans("2B", "00 05 08", "11 04") + H("00 11") + "Alpha number two" + H("00"))},
            {"set server=\"Alpha number two\" name=\"Alpha one\"", "ok changed=name", nameQ(), 0, "",
             answerTo(nameQ(), ans("24", "00 05 08", "11 04") + H("00 0A") + "Alpha one" + H("00"))},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.command);
            // This has to be asked before the command is sent: the expected answer is the old one
            // with just the changed bytes replaced, so a change anywhere else in it fails too.
            const std::string before = ask(k.request);
            EXPECT_EQ(ctl(sim.control, k.command), k.reply);
            const std::string after = ask(k.request);
            const std::string want = k.whole.empty() ? patched(before, k.at, k.bytes) : k.whole;
            EXPECT_EQ(hexOf(after), hexOf(want));
        }
        EXPECT_EQ(linesStarting(sim.log, "CONTROL set server=\"Alpha one\" power=2 -> ok changed=power at=").size(), 1u);

        // Bad rows answer an error and change nothing.
        const std::vector<std::string> probes = {nameQ(),    stateQ(),  frameQ(),  hcaListQ(),
                                                 hypInfoQ(), lparQ(1),  lparQ(2),  topologyQ("21 01 00 01"),
                                                 topologyQ("21 01 00 02")};
        // One answer for each kind of data that a set command can reach, taken after the good rows
        // and before the bad ones.
        std::vector<std::string> snapshot;
        for (const std::string& q : probes)
            snapshot.push_back(hexOf(ask(q)));
        // One more than the limit of 1024 named in the error.
        const std::string long_name(1025, 'n');
        struct Bad {
            std::string command;
            std::string reply;
        };
        // Several rows put a good field before the bad one, as in power=0 run=256. The snapshot
        // would show a command that applied its fields one by one and stopped at the error. Others
        // name something that does not exist or have nothing to set.
        const std::vector<Bad> bad = {
            {"set server=Nobody power=1", "error: unknown server \"Nobody\""},
            {"set server=\"Alpha one\" power=0 run=256", "error: bad number run=\"256\" (at most 255)"},
            {"set server=\"Alpha one\" frame=0x10000", "error: bad number frame=\"0x10000\" (at most 65535)"},
            {"set server=\"Alpha one\" power=0 name=Beta", "error: duplicate server \"Beta\""},
            {"set server=\"Alpha one\" name=" + long_name, "error: text too long for name (1025 > 1024)"},
            {"set server=\"Alpha one\"", "error: nothing to set (name=, power=, run=, frame=, cage=)"},
            {"set server=\"Alpha one\" power=0 colour=red", "error: unknown key \"colour\""},
            {"set sphca server=\"Alpha one\" handle=0x00019999 status=0",
             "error: unknown handle=0x00019999 for server \"Alpha one\""},
            {"set sphca server=\"Alpha one\" handle=0x00010001 status=0 ccin=0x10000",
             "error: bad number ccin=\"0x10000\" (at most 65535)"},
            {"set sphca server=\"Alpha one\" handle=0x00010001 status=1 notify", "error: unexpected word \"notify\""},
            {"set hca server=\"Alpha one\" drc=0x21019999 p1=1", "error: unknown drc=0x21019999 for server \"Alpha one\""},
            {"set hca server=\"Alpha one\" drc=0x21010001 p1=1 p2=300 notify",
             "error: bad number p2=\"300\" (at most 255)"},
            {"set lpar server=\"Alpha one\" id=0xFFFF name=x", "error: id=0xffff stands for no partition"},
            {"set lpar server=\"Alpha one\" id=0x10000 name=x", "error: bad number id=\"0x10000\" (at most 65535)"},
            {"set lpar server=\"Alpha one\" id=1 name=" + long_name, "error: text too long for name (1025 > 1024)"},
            {"set lpar server=\"Alpha one\" id=1", "error: missing key \"name\""},
            {"set port server=\"Alpha one\" drc=0x21010002 node=0x42 num=1 state=1",
             "error: unknown node=0x0000000000000042 on drc=0x21010002"},
            {"set port server=\"Alpha one\" drc=0x21010002 node=0x0200AA0001020080 num=5 state=1",
             "error: unknown num=5 on node=0x0200aa0001020080"},
            {"set port server=\"Alpha one\" drc=0x21010002 node=0x0200AA0001020080 num=1 phys=1 nbrnum=0x10000",
             "error: bad number nbrnum=\"0x10000\" (at most 65535)"},
            {"set pages hca-info=65536", "error: bad number hca-info=\"65536\" (at most 65535)"},
            {"set pages", "error: nothing to set (hca-info=, topology=)"},
            {"set tornado", "error: set takes server=NAME, or sphca, hca, lpar, port or pages"},
        };
        for (const Bad& k : bad) {
            // Cut to 80 characters to keep the 1025-letter names out of the failure text.
            SCOPED_TRACE(k.command.substr(0, 80));
            EXPECT_EQ(ctl(sim.control, k.command), k.reply);
            // All the probes are asked again after each row, so a change shows at the command that
            // made it and not just at the end.
            for (size_t i = 0; i < probes.size(); ++i)
                EXPECT_EQ(hexOf(ask(probes[i])), snapshot[i]) << "probe " << i;
        }
    });
}

// A server-change notice of vport V (four hex bytes) with mask M (four
// big-endian hex bytes), and the hypervisor notices.
std::string cecNotice(const std::string& vport, const std::string& mask)
{
    // The mask is big-endian here, as is everything behind the inner eye-catcher, while the vport
    // in the outer header is little-endian. The payload is 24 + 8 = 32 bytes, 20 hex.
    return H("AB AB AB AB A0 83 20 00 | " + vport + " | 00 00 | 00x16 | DE CA FF 00 00 00 00 20 | 00x4 | 00 05 00 00 |"
             " 00x4 | 00 01 00 00 | 00 00 00 00 | " + mask);
}
std::string lparNotice(const std::string& vport, const std::string& token, const std::string& id)
{
    // A notice for a single partition: 24 bytes of header, four zero bytes, the count 00 01 and
    // the id, again 32 in all. token is four big-endian bytes.
    return H("AB AB AB AB A0 83 20 00 | " + vport + " | 00 00 | 00x16 | DE CA FF 00 00 00 00 20 | " + token +
             " | 80 01 00 00 | 00x4 | 00 03 00 00 | 00 00 00 00 | 00 01 | " + id);
}
std::string hcaNotice(const std::string& vport, const std::string& token, const std::string& drc)
{
    // The lists for sma, assign and adapter are empty and the topo list has one entry: 24 + 4
    // words + 4 bytes are 36, 24 hex.
    return H("AB AB AB AB A0 83 24 00 | " + vport + " | 00 00 | 00x16 | DE CA FF 00 00 00 00 24 | " + token +
             " | 80 01 00 00 | 00x4 | 00 04 00 00 | 00 00 | 00 00 | 00 00 | 00 01 | " + drc);
}

TEST(PoldSim, SetNotifySendsTheNoticeOnceToAdapterListenersOnly)
{
    runSim([](SimProcess& sim, const std::string&) {
        // Connections 1, 2 and 3. The first two register with the same mask, so a notice has to
        // reach both and sent= is 2; the third has another mask and must get none.
        Client teskd, setq, hub;
        teskd.send(REGISTER_IB);
        ASSERT_EQ(teskd.frame().size(), 46u);
        setq.send(REGISTER_IB);
        ASSERT_EQ(setq.frame().size(), 46u);
        hub.send(H("AB AB AB AB 20 40 10 00 | 00x4 | 00 00 | 07 B2 01 00 00x12 | 7F 00 00 01 | 00x8 | 00 00 0C 00"));
        ASSERT_EQ(hub.frame().size(), 46u);
        const std::string alpha = "01 01 00 00", beta = "02 01 00 00";
        // Each row: the command, its answer line, the notice both adapter
        // clients then get (empty: none), and a request whose next answer
        // shows the change (bytes at a frame offset; no request: no check).
        struct Case {
            std::string command;
            std::string reply;
            std::string notice;
            std::string probe;
            size_t at;
            std::string bytes;
        };
        // Power and run set the mask 20 00 00 00, a name sets 00 00 10 00, and a command that
        // changes both sends one notice with 20 00 10 00. Frame and cage send none, hence sent=0.
        // Tokens run 1, 2, 3 for the first server, 1 for Beta and then 4, so the server's own
        // count goes on and the notify command's token 0 does not advance it. The last row has no
        // notify word, and its answer no sent=.
        const std::vector<Case> cases = {
            {"set server=\"Alpha one\" power=1 run=0 notify", "ok changed=power,run sent=2",
             cecNotice(alpha, "20 00 00 00"), stateQ(), 30 + 24, H("00 00 | 01 | 00 | 00 | 00")},
            {"set server=\"Alpha one\" name=\"Alpha two\" notify", "ok changed=name sent=2",
             cecNotice(alpha, "00 00 10 00"), nameQ(), 30 + 24, H("00 0A") + "Alpha two"},
            {"set server=\"Alpha two\" name=\"Alpha one\" run=15 notify", "ok changed=name,run sent=2",
             cecNotice(alpha, "20 00 10 00"), stateQ(), 30 + 28, H("0F")},
            {"set server=\"Alpha one\" frame=2 cage=3 notify", "ok changed=frame,cage sent=0", "", frameQ(), 30 + 24,
             H("00 02 03")},
            {"set lpar server=\"Alpha one\" id=2 name=db2 notify", "ok changed=name sent=2",
             lparNotice(alpha, "00 00 00 01", "00 02"), lparQ(2), 30 + 24, H("00 04") + "db2" + H("00")},
            // Port 2 of the first hypervisor record (data offset 8).
            {"set hca server=\"Alpha one\" drc=0x21010001 p2=1 notify", "ok changed=p2 sent=2",
             hcaNotice(alpha, "00 00 00 02", "21 01 00 01"), hypInfoQ(), 30 + 24 + 8, H("02 02 01 01 01")},
            {"set port server=\"Alpha one\" drc=0x21010002 node=0x0200AA0001020080 num=1 state=1 notify",
             "ok changed=state sent=2", hcaNotice(alpha, "00 00 00 03", "21 01 00 02"), "", 0, ""},
            // Tokens count per server; the notify command keeps its own default.
            {"set lpar server=Beta id=1 name=batch2 notify", "ok changed=name sent=2",
             lparNotice(beta, "00 00 00 01", "00 01"), "", 0, ""},
            {"notify vport=0x101 lpar-change ids=1", "ok sent=2", lparNotice(alpha, "00 00 00 00", "00 01"), "", 0, ""},
            {"set hca server=\"Alpha one\" drc=0x21010002 state=0 notify", "ok changed=state sent=2",
             hcaNotice(alpha, "00 00 00 04", "21 01 00 02"), "", 0, ""},
            {"set lpar server=\"Alpha one\" id=3 name=new", "ok changed=name", "", "", 0, ""},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.command);
            EXPECT_EQ(ctl(sim.control, k.command), k.reply);
            if (!k.notice.empty()) {
                EXPECT_EQ(hexOf(teskd.frame()), hexOf(k.notice));
                EXPECT_EQ(hexOf(setq.frame()), hexOf(k.notice));
            }
            // Nothing more came: the next frame each reads is its own answer.
            for (Client* c : {&teskd, &setq}) {
                // Had a notice been sent twice, the second copy would be read here in place of the
                // answer.
                c->send(queryFrame("35", "00x4", "09 00 00 00", "00x4"));
                EXPECT_EQ(hexOf(c->frame()),
                          hexOf(queryAnswer("36", "00x4", "09 00 00 00", "00x4", H("01 02 00 00"))));
            }
            if (!k.probe.empty()) {
                teskd.send(k.probe);
                const std::string got = teskd.frame();
                // The expected header is built from the payload that did arrive, so this checks
                // everything in it and leaves the content to the next line.
                EXPECT_EQ(hexOf(got.substr(0, 30)), hexOf(answerTo(k.probe, got.substr(30)).substr(0, 30)));
                EXPECT_EQ(hexOf(got.substr(k.at, k.bytes.size())), hexOf(k.bytes));
            }
        }
        // Checked once at the end: notices sent to it during any of the rows would still be
        // waiting in the socket.
        EXPECT_TRUE(hub.silent(100));
        EXPECT_EQ(linesStarting(sim.log, "CONTROL set server=\"Alpha one\" power=1 run=0 notify -> "
                                         "ok changed=power,run sent=2 at=")
                      .size(),
                  1u);
        // An acknowledgement returns a token, which its RECV line shows.
        const std::string ack = passFrame("00x8", hypCmd("40", "10", "00", "00 03", "00x16", "00 00 00 03"));
        teskd.send(ack);
        // The acknowledgement's answer returns the token it was given, 3 here, and has no data, so
        // its total is the bare 24 bytes.
        EXPECT_EQ(hexOf(teskd.frame()), hexOf(answerTo(ack, ans("18", "80 01 40", "00 03", "00 00 00 03"))));
        auto recv = linesStarting(sim.log, "RECV conn=1 mjr=0x50 mnr=0x60 ");
        ASSERT_FALSE(recv.empty());
        EXPECT_NE(recv.back().find(" op=0x0003 target=0x8001 flags=0x40 status=0 token=0x00000003 "),
                  std::string::npos)
            << recv.back();
        // Each notice is one SEND line per connection reached.
        EXPECT_EQ(linesStarting(sim.log, "SEND conn=3 mjr=0xa0 ").size(), 0u);
        // Nine rows send a notice. The frame and cage row and the last row send none, so nine
        // lines also rule out an extra one.
        EXPECT_EQ(linesStarting(sim.log, "SEND conn=2 mjr=0xa0 mnr=0x83 ").size(), 9u);
    });
}

TEST(PoldSim, DelayHoldsOnlyTheMatchingAnswer)
{
    runSim([](SimProcess& sim, const std::string&) {
        const std::string alpha = "01 01 00 00", beta = "02 01 00 00", gamma = "04 01 00 00";
        // The length word counts the closing zero byte and the total adds both headers of the
        // text: for "Beta" they are 5 and 24 + 2 + 5 = 31, 1F hex. Each is printed as one byte,
        // which is enough for the short names used here.
        auto nameA = [](const std::string& vport, const std::string& name) {
            char n[8];
            std::snprintf(n, sizeof n, "%02X", static_cast<unsigned>(name.size() + 1));
            char total[8];
            std::snprintf(total, sizeof total, "%02X", static_cast<unsigned>(24 + 2 + name.size() + 1));
            return answerTo(nameQ(vport), ans(total, "00 05 08", "11 04") + H(std::string("00 ") + n) + name + H("00"));
        };
        const std::string stateA = answerTo(stateQ(), ans("1E", "00 05 08", "11 0C") + H("00 00 | 01 | 00 | 0F | 00"));
        {
            SCOPED_TRACE("one delayed answer: the one behind it goes first");
            Client c;
            EXPECT_EQ(ctl(sim.control, "delay mjr=0x50 mnr=0x60 op=0x1104 ms=300"), "ok");
            const auto t0 = std::chrono::steady_clock::now();
            c.send(nameQ() + stateQ());
            // The state answer overtakes the name answer that was asked for first. This is the
            // difference from a stall, which holds back what comes behind it too.
            EXPECT_EQ(hexOf(c.frame()), hexOf(stateA));
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(alpha, "Alpha one")));
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
            EXPECT_EQ(linesStarting(sim.log, "FAULT conn=1 delay mjr=0x50 mnr=0x60 op=0x1104 ms=300 count=1: "
                                             "mjr=0x50 mnr=0x60 seq=7 at=")
                          .size(),
                      1u);
        }
        {
            SCOPED_TRACE("count=2: the first two matching answers wait, in their order");
            Client c;
            EXPECT_EQ(ctl(sim.control, "delay mjr=0x50 mnr=0x60 op=0x1104 ms=200 count=2"), "ok");
            // The first two name requests use up the count, so the third name, Gamma, is not
            // delayed and comes ahead of them. The two held answers then follow in the order of
            // their requests.
            c.send(nameQ(alpha) + nameQ(beta) + nameQ(gamma) + stateQ());
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(gamma, "Gamma")));
            EXPECT_EQ(hexOf(c.frame()), hexOf(stateA));
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(alpha, "Alpha one")));
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(beta, "Beta")));
            // The fault is used up.
            c.send(nameQ() + stateQ());
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(alpha, "Alpha one")));
            EXPECT_EQ(hexOf(c.frame()), hexOf(stateA));
        }
        {
            SCOPED_TRACE("clear releases a held answer at once");
            Client c;
            // An hour is the longest delay accepted; one millisecond more is among the refused
            // commands below. Reading the answer within the 3 s limit of frame() therefore shows
            // that clear released it.
            EXPECT_EQ(ctl(sim.control, "delay mjr=0x50 mnr=0x60 op=0x1104 ms=3600000"), "ok");
            c.send(nameQ() + stateQ());
            EXPECT_EQ(hexOf(c.frame()), hexOf(stateA));
            EXPECT_TRUE(c.silent(100));
            EXPECT_EQ(ctl(sim.control, "clear"), "ok");
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(alpha, "Alpha one")));
        }
        {
            SCOPED_TRACE("a peer that stops sending still gets its delayed answer, then the close");
            Client c;
            EXPECT_EQ(ctl(sim.control, "delay mjr=0x50 mnr=0x60 op=0x1104 ms=200"), "ok");
            c.send(nameQ());
            // The request has to be taken in before the client stops sending, and the FAULT line
            // shows that it was. It names conn=4 because each block opens one client.
            ASSERT_TRUE(qorntest::waitUntil([&] { return !linesStarting(sim.log, "FAULT conn=4 delay").empty(); },
                                            3000));
            // This closes the sending side alone. The simulator sees the end of input while the
            // socket can still receive the delayed answer.
            shutdown(c.fd, SHUT_WR);
            EXPECT_EQ(hexOf(c.frame()), hexOf(nameA(alpha, "Alpha one")));
            EXPECT_EQ(c.recv(1, 3000), "");
            EXPECT_TRUE(c.closed);
            // The CLOSE line may be written after the client has seen the end of the stream, so
            // the log is polled instead of read once.
            EXPECT_TRUE(qorntest::waitUntil(
                [&] { return linesStarting(sim.log, "CLOSE conn=4 reason=peer-closed at=").size() == 1; }, 3000));
        }
        for (const char* badc : {"delay ms=10", "delay mjr=0x50 mnr=0x60", "delay mjr=0x50 mnr=0x60 ms=3600001",
                                 "delay mjr=0x50 mnr=0x60 ms=1 count=0", "delay mjr=0x50 mnr=0x60 ms=1 forever"})
            EXPECT_EQ(ctl(sim.control, badc).rfind("error: ", 0), 0u) << badc;
    });
}

const std::string SERVERS = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/servers.fabric";

std::string fixtureFrame(const std::string& name)
{
    // A fixture that is missing or malformed is reported by name, and the test goes on with
    // whatever bytes there are, so the comparison that uses it fails too.
    std::string text, bytes, err;
    if (!poldfixture::readText(std::string(QORN_FIXTURE_DIR) + "/pold/" + name, text))
        ADD_FAILURE() << "cannot read fixture " << name;
    if (!poldfixture::parseAnnotatedHex(text, bytes, err))
        ADD_FAILURE() << name << ": " << err;
    return bytes;
}

TEST(PoldSim, TheOddCaseFabricAnswersWhatItsHeaderSays)
{
    runSim(
        [](SimProcess& sim, const std::string&) {
            // The counts in the START line show that the second fabric was loaded and not the
            // sample, before any answer is compared.
            EXPECT_EQ(linesStarting(sim.log, "START port=8877 fabric=" + SERVERS +
                                                 " servers=4 sps=4 bpcs=0 switches=0 peers=0 at=")
                          .size(),
                      1u);
            // The vports 0x301 to 0x304 in little-endian order, as the outer header holds them.
            const std::string delta = "01 03 00 00", echo = "02 03 00 00", foxtrot = "03 03 00 00",
                              golf = "04 03 00 00";
            const std::string c1 = "U1234.AB1.0000011-P1-C1", c2 = "U1234.AB1.0000011-P1-C2";
            // The handle 0x00110001 is written twice, little-endian for the correlator and
            // big-endian in the data, as the DRC indexes are.
            const std::string vpd_req1 = passFrame("01 00 11 00 00x4", spCmd("05", "1C", "0F 0E", "00 11 00 01"), delta);
            const std::string vpd_req2 = passFrame("02 00 11 00 00x4", spCmd("05", "1C", "0F 0E", "00 11 00 02"), delta);
            struct Case {
                const char* what;
                std::string request;
                std::string answer;
            };
            // Long answers come from fixture files and short ones are written out. The VPD rows
            // hold traps for a reader that searches for text: "SN" also occurs inside the FN value
            // 12SN456, and a serial of twelve zero bytes must keep its full length 0C. Both data
            // parts are 10 + 10 + 15 + 7 + 2 = 44 bytes, 2C hex, and the totals 24 + 4 + 44 = 72,
            // 48 hex.
            const std::vector<Case> cases = {
                {"a name with blanks and quotes", nameQ(delta), fixtureFrame("odd-cec-name-quote.hex")},
                {"the loop-string HCA and odd interface bytes", hypInfoQ(delta),
                 fixtureFrame("odd-zalt-loop-string.hex")},
                {"a location code without -P, an HCA the hypervisor lacks", hcaListQ(echo),
                 fixtureFrame("odd-cec-hca-info.hex")},
                {"the hypervisor's list of that server", hypInfoQ(echo), fixtureFrame("odd-zalt-hca-missing.hex")},
                {"a zero-port logical HCA, odd switch ports", topologyQ("21 11 00 02", delta),
                 fixtureFrame("odd-hca-topology.hex")},
                {"a partition without a name", lparQ(3, delta), fixtureFrame("odd-lpar-name-unknown.hex")},
                {"24-inch frame 3, cage 0x81", frameQ(delta),
                 answerTo(frameQ(delta), ans("1C", "00 05 08", "0F 0B") + H("00 03 | 81 | 00"))},
                {"frame 5, cage 2", frameQ(echo), answerTo(frameQ(echo), ans("1C", "00 05 08", "0F 0B") + H("00 05 02 00"))},
                {"frame 0", frameQ(foxtrot),
                 answerTo(frameQ(foxtrot), ans("1C", "00 05 08", "0F 0B") + H("00 00 00 00"))},
                {"standby", stateQ(foxtrot),
                 answerTo(stateQ(foxtrot), ans("1E", "00 05 08", "11 0C") + H("00 00 | 01 | 00 | 00 | 00"))},
                {"in transition", stateQ(golf),
                 answerTo(stateQ(golf), ans("1E", "00 05 08", "11 0C") + H("00 00 | 02 | 00 | 00 | 00"))},
                {"HCA status bits", hcaListQ(delta),
                 answerTo(hcaListQ(delta), ans("6C", "00 06 08", "8F 0F") +
                                               H("00 00 | 00 02 | 00 28 00 00 | 00 11 00 01 | 80 00 00 00 | AB 12 00 00") +
                                               c1 + H("00 | 00 28 00 00 | 00 11 00 02 | 40 00 00 00 | AB 12 00 00") + c2 +
                                               H("00"))},
                {"SN inside the FRU number", vpd_req1,
                 answerTo(vpd_req1, ans("48", "00 05 08", "0F 0E") + H("00 00 00 2C") + "FN" + H("07") + "12SN456" + "PN" +
                                        H("07") + "12A3457" + "SN" + H("0C") + "AB12CD000011" + "CC" + H("04") + "AB12" +
                                        H("00 00"))},
                {"an all-zero serial", vpd_req2,
                 answerTo(vpd_req2, ans("48", "00 05 08", "0F 0E") + H("00 00 00 2C") + "FN" + H("07") + "12A3456" + "PN" +
                                        H("07") + "12A3457" + "SN" + H("0C 00x12") + "CC" + H("04") + "AB12" + H("00 00"))},
                {"a partition name with a blank", lparQ(1, delta),
                 answerTo(lparQ(1, delta), ans("23", "80 01 80", "02 03") + H("00 09") + "north db" + H("00"))},
                {"a partition name with a leading quote", lparQ(2, delta),
                 answerTo(lparQ(2, delta), ans("22", "80 01 80", "02 03") + H("00 08") + "\"quoted" + H("00"))},
                {"an HCA without logical HCAs or switches", topologyQ("21 12 00 01", echo),
                 answerTo(topologyQ("21 12 00 01", echo), ans("20", "80 01 80", "0C 04") + H("00x8"))},
            };
            Client c;
            for (const Case& k : cases) {
                SCOPED_TRACE(k.what);
                c.send(k.request);
                EXPECT_EQ(hexOf(c.frame()), hexOf(k.answer));
            }
            // The requests here are well formed and only the fabric is odd, so odd data in an
            // answer must not raise a warning about the request.
            auto warns = linesStarting(sim.log, "WARN");
            EXPECT_TRUE(warns.empty()) << warns.front();
        },
        SERVERS);
}

} // namespace
