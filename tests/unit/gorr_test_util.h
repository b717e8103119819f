#ifndef GORR_TEST_UTIL_H
#define GORR_TEST_UTIL_H

// Helpers of the test tool's tests: tables of hand-written frames, a
// socket pair whose peer end a test reads, and hex text.

#include "poldmsg_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace gorrtest {

// Frames of a fixture in tests/fixtures/gorr/: each begins at a line
// "= NAME" and holds annotated hex up to the next one ('|' separates
// fields, '#' starts a comment).
inline std::map<std::string, std::string> frameTable(const std::string& file)
{
    std::map<std::string, std::string> frames;
    std::string text;
    const std::string path = std::string(QORN_FIXTURE_DIR) + "/gorr/" + file;
    if (!poldfixture::readText(path, text)) {
        ADD_FAILURE() << "cannot read " << path;
        return frames;
    }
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

// A connected pair of stream sockets: the tool writes to tool(), the test
// reads from peer(). The tool's end is non-blocking, as the tool's
// connections are.
class SocketPair {
public:
    SocketPair()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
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

private:
    int fds[2] = {-1, -1};
};

} // namespace gorrtest

#endif
