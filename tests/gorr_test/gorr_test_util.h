#ifndef GORR_TEST_UTIL_H
#define GORR_TEST_UTIL_H

// Helpers of the test tool's tests: tables of hand-written frames, a
// socket pair whose peer end a test reads, and hex text.

#include "FakeClock.h"
#include "GorrCommands.h"
#include "GorrInput.h"
#include "GorrOutput.h"
#include "GorrReaders.h"
#include "GorrTest.h"
#include "Proc.h"
#include "poldmsg_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gorrtest {

const std::string SAMPLE_FABRIC = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";
const std::string GORR_SEND = std::string(QORN_BINARY_DIR) + "/tests/tools/gorr_send";

// A number as a command-line argument: 0x and hex digits.
inline std::string hexNum(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The text of a file in tests/fixtures/gorr/ (empty, after a failure, when
// it cannot be read).
inline std::string fixtureText(const std::string& file)
{
    std::string text;
    const std::string path = std::string(QORN_FIXTURE_DIR) + "/gorr/" + file;
    if (!poldfixture::readText(path, text))
        ADD_FAILURE() << "cannot read " << path;
    return text;
}

// Frames of a fixture in tests/fixtures/gorr/: each begins at a line
// "= NAME" and holds annotated hex up to the next one ('|' separates
// fields, '#' starts a comment).
inline std::map<std::string, std::string> frameTable(const std::string& file)
{
    std::map<std::string, std::string> frames;
    const std::string text = fixtureText(file);
    std::istringstream lines(text);
    std::string line, name, hex;
    auto flush = [&] {
        if (name.empty())
            return;
        std::string bytes, err;
        if (!poldfixture::parseAnnotatedHex(hex, bytes, err))
            ADD_FAILURE() << file << ", " << name << ": " << err;
        EXPECT_TRUE(frames.emplace(name, bytes).second) << "frame named twice: " << name;
    };
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "= ") == 0) {
            flush();
            name = line.substr(2);
            hex.clear();
            continue;
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        for (char& c : line)
            if (c == '|')
                c = ' ';
        hex += line + "\n";
    }
    flush();
    return frames;
}

// The replies of tests/fixtures/gorr/replies.hex; each header's length must
// name exactly the payload that follows it.
inline std::map<std::string, std::string> replyTable()
{
    std::map<std::string, std::string> frames = frameTable("replies.hex");
    for (const auto& f : frames) {
        const std::string& b = f.second;
        if (b.size() < 30) {
            ADD_FAILURE() << "replies.hex, " << f.first << ": shorter than a header";
            continue;
        }
        const size_t len = static_cast<unsigned char>(b[6]) | (static_cast<unsigned char>(b[7]) << 8);
        EXPECT_EQ(len, b.size() - 30) << "replies.hex, " << f.first << ": length and payload differ";
    }
    return frames;
}

// Sections of a golden file in tests/fixtures/gorr/: each begins at a line
// "= NAME" and holds the text as printed, line by line, up to the next one
// (lines before the first are comments).
inline std::map<std::string, std::string> goldenTable(const std::string& file)
{
    std::map<std::string, std::string> sections;
    const std::string text = fixtureText(file);
    std::istringstream lines(text);
    std::string line;
    std::string* current = nullptr;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "= ") == 0) {
            const auto put = sections.emplace(line.substr(2), std::string());
            EXPECT_TRUE(put.second) << file << ": section named twice: " << line;
            current = &put.first->second;
        } else if (current != nullptr) {
            *current += line + "\n";
        }
    }
    return sections;
}

// What the decoders printed for one message: the lines after the character
// dump (whose continuation lines begin with 16 blanks) up to the trip time.
inline std::string decodedPart(const std::string& printed)
{
    size_t at = printed.find("PAYLOAD ASCII : ");
    if (at == std::string::npos)
        return "(no character dump)";
    at = printed.find('\n', at);
    while (at != std::string::npos && printed.compare(at + 1, 16, std::string(16, ' ')) == 0)
        at = printed.find('\n', at + 1);
    if (at == std::string::npos)
        return "(character dump not ended)";
    const size_t end = printed.find("TRIP TIME     : ", at);
    if (end == std::string::npos)
        return "(no trip time)";
    return printed.substr(at + 1, end - at - 1);
}

// Writes all of bytes to a blocking descriptor.
inline void writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            ADD_FAILURE() << "write failed after " << done << " of " << bytes.size() << " bytes";
            return;
        }
        done += static_cast<size_t>(w);
    }
}

// Bytes as lower-case hex pairs separated by blanks.
inline std::string hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

// The bytes of build/tests/tools/gorr_send's "recv:" lines.
inline std::string received(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& l : lines) {
        if (l.compare(0, 5, "recv:") != 0)
            continue;
        std::string digits, out, err;
        for (char ch : l.substr(5))
            if (ch != ' ')
                digits.push_back(ch);
        if (!poldfixture::parseAnnotatedHex(digits, out, err))
            ADD_FAILURE() << err;
        bytes += out;
    }
    return bytes;
}

// One run of build/tests/tools/gorr_send: its arguments, then its output
// lines and exit status once finished. wrapper goes in front of the program
// (strace and its options, say); env adds "NAME=VALUE" entries.
struct SendRun {
    std::vector<std::string> args;
    std::unique_ptr<qorntest::Proc> proc;
    std::vector<std::string> lines;
    int status = -1;

    void start(const std::vector<std::string>& wrapper = {}, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = wrapper;
        argv.push_back(GORR_SEND);
        argv.insert(argv.end(), args.begin(), args.end());
        proc = std::make_unique<qorntest::Proc>();
        ASSERT_TRUE(proc->start(argv, env, true));
    }
    void finish()
    {
        ASSERT_TRUE(proc != nullptr);
        std::string line;
        while (proc->readLine(line, 20000))
            lines.push_back(line);
        int st = 0;
        ASSERT_TRUE(proc->wait(st, 20000));
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Whole messages (30-byte header and the payload its length names) of a
// byte stream, in order; a cut last one is returned as it is.
inline std::vector<std::string> splitMessages(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t n = bytes.size() - at;
        if (n >= 30) {
            const size_t len = static_cast<unsigned char>(bytes[at + 6]) |
                               (static_cast<unsigned char>(bytes[at + 7]) << 8);
            n = std::min(n, 30 + len);
        }
        out.push_back(bytes.substr(at, n));
        at += n;
    }
    return out;
}

// A connected pair of stream sockets: the tool writes to tool(), the test
// reads from peer(). The tool's end is non-blocking, as the tool's
// connections are. A SOCK_SEQPACKET pair keeps the boundary of each write
// (records()).
class SocketPair {
public:
    explicit SocketPair(int type = SOCK_STREAM)
    {
        if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
            ADD_FAILURE() << "socketpair failed";
            fds[0] = fds[1] = -1;
            return;
        }
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL, 0) | O_NONBLOCK);
    }
    ~SocketPair()
    {
        closeTool();
        closePeer();
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int tool() const { return fds[0]; }
    int peer() const { return fds[1]; }
    void closeTool()
    {
        if (fds[0] >= 0)
            close(fds[0]);
        fds[0] = -1;
    }
    void closePeer()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }

    // Everything the peer end can read now, waiting up to wait_ms for the
    // first byte (0: only what is there).
    std::string drain(int wait_ms = 0)
    {
        std::string got;
        int timeout = wait_ms;
        for (;;) {
            pollfd p{fds[1], POLLIN, 0};
            if (poll(&p, 1, timeout) <= 0)
                return got;
            char buf[65536];
            const ssize_t r = read(fds[1], buf, sizeof buf);
            if (r <= 0)
                return got;
            got.append(buf, static_cast<size_t>(r));
            timeout = 0;
        }
    }

    // Exactly n bytes from the peer end, waiting up to timeout_ms in all.
    std::string readExactly(size_t n, int timeout_ms)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{fds[1], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            char buf[65536];
            const ssize_t r = read(fds[1], buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // SOCK_SEQPACKET: every record the peer end can read now, one per write
    // of the tool, waiting up to wait_ms for the first one.
    std::vector<std::string> records(int wait_ms = 0)
    {
        std::vector<std::string> got;
        std::vector<char> buf(1 << 17);
        int timeout = wait_ms;
        for (;;) {
            pollfd p{fds[1], POLLIN, 0};
            if (poll(&p, 1, timeout) <= 0)
                return got;
            const ssize_t r = recv(fds[1], buf.data(), buf.size(), 0);
            if (r <= 0)
                return got;
            got.emplace_back(buf.data(), static_cast<size_t>(r));
            timeout = 0;
        }
    }

private:
    int fds[2] = {-1, -1};
};

// A tool object whose command connection is one socket pair (of the type
// given) and whose vport-list connection another.
struct ToolRig {
    SocketPair cmd;
    SocketPair vp;
    GorrTest t{"localhost", 8877, 0xDEADBEEF};
    explicit ToolRig(int type = SOCK_STREAM) : cmd(type), vp(type)
    {
        t.fd = cmd.tool();
        t.fd_vp = vp.tool();
    }
};

// A tool object on two socket pairs whose received messages complete at a
// fixed time, 500 microseconds after the last request: bytes written to a
// peer end go through the tool's reassembly, and what it prints is captured.
struct ReplyRig : ToolRig {
    qorntest::ScopedFakeClock clock{timeval{1700000000, 500}};
    ReplyRig() { t.out_timestamp = timeval{1700000000, 0}; }

    // Writes bytes to the command connection's peer end, then reassembles.
    PackageResult command(const std::string& bytes)
    {
        writeAll(cmd.peer(), bytes);
        return t.packageMessages();
    }
    PackageResult vportList(const std::string& bytes)
    {
        writeAll(vp.peer(), bytes);
        return t.packageMessagesForVportList();
    }
    // parseResponse (or parseResponseForVportList) of n queued messages, and
    // what they printed.
    std::string print(int n = 1, bool vport_list = false)
    {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; ++i) {
            if (vport_list)
                t.parseResponseForVportList();
            else
                t.parseResponse();
        }
        return testing::internal::GetCapturedStdout();
    }
    // One reply through the command connection, printed.
    std::string printed(const std::string& frame)
    {
        const PackageResult r = command(frame);
        EXPECT_EQ(r.kind, PackageResult::Messages);
        EXPECT_EQ(r.messages, 1);
        return print(r.messages);
    }
};

// Runs a request that must be refused: it prints exactly printed and leaves
// out_timestamp as it was (the caller checks that nothing went out).
inline void expectRefused(GorrTest& t, const std::function<void(GorrTest&)>& send, const std::string& printed)
{
    t.out_timestamp = timeval{12345, 678};
    testing::internal::CaptureStdout();
    send(t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(t.out_timestamp.tv_sec, 12345);
    EXPECT_EQ(t.out_timestamp.tv_usec, 678);
}

// What is left unread in a stream.
inline std::string unread(std::istream& in)
{
    std::string rest;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get())
        rest.push_back(static_cast<char>(c));
    return rest;
}

// The command interpreter in process: a tool on socket pairs, with the
// settings, the section buffer and the phrase list as at the program's
// start, and what it prints captured.
struct InterpreterRig : ToolRig {
    std::ostringstream out;
    GorrOutputTo to{out};
    int outstanding = 0;
    int status = GorrHooks::KEEP_RUNNING;

    InterpreterRig()
    {
        gorrSettings().reset();
        resetSectionBuffer();
        buildCommandList();
    }
    // One call of the interpreter; what it printed.
    std::string command(std::istream& in)
    {
        out.str("");
        status = parseIstream(in, outstanding, t);
        return out.str();
    }
    // Calls until the text is at its end or a command ends the process, as
    // the program does with -s; all that was printed.
    std::string commands(const std::string& text)
    {
        GorrTextInput in(text);
        std::string printed;
        while (in.good() && status == GorrHooks::KEEP_RUNNING)
            printed += command(in);
        return printed;
    }
};

} // namespace gorrtest

#endif
