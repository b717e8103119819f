#ifndef POLDMSG_TEST_UTIL_H
#define POLDMSG_TEST_UTIL_H

// Helpers of the pass-through tests: fixtures, frames from hex text, and a
// trace file whose lines a test can look at.

#include "poldmsg_fixture.h"

#include "NmTrace.h"
#include "PoldMsg.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace poldtest {

// Bytes as upper-case hex pairs, each followed by a blank.
inline std::string hex(const std::string& s)
{
    return s.empty() ? std::string() : hexbytes::toSpacedHex(s) + " ";
}

inline std::string bytes(std::initializer_list<unsigned> v)
{
    std::string s;
    for (unsigned b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

inline std::string sampleFabric() { return std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric"; }

inline std::string unhex(const std::string& text)
{
    std::string out, err;
    if (!poldfixture::parseAnnotatedHex(text, out, err))
        ADD_FAILURE() << err;
    return out;
}

inline std::string fixture(const std::string& name)
{
    std::string text;
    const std::string path = std::string(QORN_FIXTURE_DIR) + "/pold/" + name;
    if (!poldfixture::readText(path, text)) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    const std::string frame = unhex(text);
    EXPECT_GE(frame.size(), VOSK_HEADER_SIZE) << name;
    return frame;
}

inline std::string fixturePayload(const std::string& name)
{
    const std::string frame = fixture(name);
    return frame.size() < VOSK_HEADER_SIZE ? std::string() : frame.substr(VOSK_HEADER_SIZE);
}

// A received message: a header written here byte by byte (vport 0x101,
// correlator 7 / 10001) and the given payload.
inline PoldMsg received(const std::string& payload, unsigned char major = 0x50,
                        unsigned char minor = 0x61)
{
    std::string h = unhex("AB AB AB AB");
    h.push_back(static_cast<char>(major));
    h.push_back(static_cast<char>(minor));
    h.push_back(static_cast<char>(payload.size() & 0xFF));
    h.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    h += unhex("01 01 00 00  2C 01  07 00 00 00  11 27 00 00  00 00 00 00 00 00 00 00");
    return PoldMsg(h, payload);
}

// A payload of n bytes: the inner header of a response with this opcode as
// far as n reaches, zero bytes after it.
inline std::string innerPayload(size_t n, uint16_t opcode)
{
    std::string p(n < 24 ? 24 : n, '\0');
    const std::string head = unhex("DE CA FF 00 00 00 00 00 00 00 00 00 00 05 08 00 00 00 00 00");
    p.replace(0, head.size(), head);
    p[20] = static_cast<char>(opcode >> 8);
    p[21] = static_cast<char>(opcode & 0xFF);
    p.resize(n);
    return p;
}

// A trace file in a scratch tree.
class TraceCapture {
public:
    TraceCapture() : file(root.at("/var/ufra/qorn/NmTrace.poldtest")), tr(file) {}

    NmTrace& trace() { return tr; }
    std::string text() const
    {
        return qorntest::fileExists(file) ? qorntest::readFile(file) : std::string();
    }
    // Lines that hold s.
    int count(const std::string& s) const
    {
        const std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + s.size()))
            ++n;
        return n;
    }
    // Everything written since the last call.
    std::string fresh()
    {
        std::string part;
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr)
            return part;
        if (std::fseek(f, static_cast<long>(seen), SEEK_SET) == 0) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                part.append(buf, n);
        }
        std::fclose(f);
        seen += part.size();
        return part;
    }

private:
    qorntest::ScratchRoot root;
    std::string file;
    NmTrace tr;
    size_t seen = 0;
};

// The simulated server as a child process, stopped at the end of the scope.
class SimServer {
public:
    // Starts pold_sim and waits for its listening line; ok() tells.
    SimServer(const std::string& fabric, const std::string& log)
    {
        const std::string prog = std::string(QORN_BINARY_DIR) + "/sim/pold_sim";
        int out[2];
        if (pipe(out) != 0)
            return;
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(prog.c_str(), prog.c_str(), "--fabric", fabric.c_str(), "--log", log.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && seen.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        first_line = seen.substr(0, seen.find('\n'));
    }
    ~SimServer() { stop(); }
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    bool ok() const { return first_line == "pold_sim: listening port=8877"; }
    const std::string& line() const { return first_line; }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    std::string first_line;
};

} // namespace poldtest

#endif
