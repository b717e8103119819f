#ifndef QORNIOD_TEST_UTIL_H
#define QORNIOD_TEST_UTIL_H

// Helpers of the I/O daemon's tests: its trace read as lines, trace lines in
// order, seam-time stamps, loopback connections.

#include "FakeHub.h"
#include "RecordClient.h"
#include "HubRig.h"
#include "Proc.h"

#include "NmMsg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace iodtest {

const std::string BIN = QORN_BINARY_DIR;
const char* const IOD_TRACE = "/var/ufra/qorn/NmTrace.Iod";

// The texts of the prefixed lines of a trace file (dump rows left out).
inline std::vector<std::string> traceTexts(const std::string& path)
{
    std::vector<std::string> texts;
    for (const auto& l : qorntest::traceLines(qorntest::readWholeFile(path)))
        texts.push_back(l.text);
    return texts;
}

// The wanted texts occur as parts of lines in this order (each on a later
// line than the one before). The first one missing, or "" when all are there.
inline std::string missingInOrder(const std::vector<std::string>& texts,
                                  const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const auto& w : wanted) {
        while (at < texts.size() && texts[at].find(w) == std::string::npos)
            ++at;
        if (at == texts.size())
            return w;
        ++at;
    }
    return "";
}

inline size_t linesWith(const std::vector<std::string>& texts, const std::string& part)
{
    size_t n = 0;
    for (const auto& t : texts)
        n += t.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The time stamps (seconds of the day, from the clock seam) of the lines
// holding part, in order.
inline std::vector<double> stampsOf(const std::string& path, const std::string& part)
{
    std::vector<double> out;
    for (const auto& l : qorntest::traceLines(qorntest::readWholeFile(path))) {
        if (l.text.find(part) == std::string::npos)
            continue;
        const int h = std::atoi(l.time.substr(0, 2).c_str());
        const int m = std::atoi(l.time.substr(3, 2).c_str());
        const double s = std::atof(l.time.substr(6).c_str());
        out.push_back(h * 3600.0 + m * 60.0 + s);
    }
    return out;
}

// Gaps between successive stamps, across midnight too.
inline std::vector<double> gapsOf(const std::vector<double>& stamps)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < stamps.size(); ++i) {
        double g = stamps[i] - stamps[i - 1];
        if (g < 0)
            g += 86400.0;
        gaps.push_back(g);
    }
    return gaps;
}

// Payload bytes that differ from place to place and from seed to seed.
inline std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 11 + seed * 5 + i / 509) & 0xFF);
    return s;
}

// A request the daemon writes to the hub: GET_DEVICE_ID from client 3 with
// the given sequence and payload.
inline NmMsg hubRequest(int seq, const std::string& payload)
{
    NmMsg m;
    m.msgGetDeviceId(3, "U1234.AB1.0000001-P1-C3-T1");
    m.setSequence(seq);
    m.releasePayload();
    m.addPayload(payload);
    return m;
}

using qorntest::closedByPeerWithin;

// Everything fd reads until the end of its stream, for at most timeout_ms
// of quiet; ended tells whether the end came.
inline std::string readToEnd(int fd, int timeout_ms, bool* ended = nullptr)
{
    std::string got;
    bool end = false;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            end = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    if (ended != nullptr)
        *ended = end;
    return got;
}

// A first line the daemon refuses: answered "fail 1", then closed.
inline std::string refusedLine() { return std::string("fail\0", 5); }
inline std::string refusedAnswer() { return std::string("fail 1\0", 7); }

// The simulated graphical client's output lines until it ends (within
// timeout_ms), and its exit status.
inline std::vector<std::string> guiClient(const std::vector<std::string>& args, int& status,
                                          int timeout_ms = 20000)
{
    qorntest::Proc p;
    std::vector<std::string> argv{BIN + "/sim/gui_client"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> out;
    status = -1;
    if (!p.start(argv, {}, true))
        return out;
    std::string line;
    while (p.readLine(line, timeout_ms))
        out.push_back(line);
    p.wait(status, timeout_ms);
    return out;
}

// The texts of the LINE entries of the simulated client's output.
inline std::vector<std::string> guiTexts(const std::vector<std::string>& out)
{
    std::vector<std::string> t;
    for (const auto& l : out) {
        if (l.compare(0, 5, "LINE ") == 0)
            t.push_back(l.substr(l.find("text=") + 5));
    }
    return t;
}

inline bool readableWithin(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

} // namespace iodtest

#endif
