// gorr_send OPERATION [ARGS...]: opens the test tool's command connection to
// localhost:8877, calls one request operation of GorrTest by name, prints
// every byte that comes back within a second as hex, and exits.
//
//   gorr_send sendGlobalIPQuery
//   gorr_send sendAddTesk 10.0.0.7 pwd 1 0
//   gorr_send sendWriteVirtualSerialConnection 0x101 1 2 5 68656c6c6f
//
// Numbers are decimal or 0x-hex; texts are taken as given; the data of a
// virtual serial write are hex bytes, zero-filled up to the length given.
// Output: what the connection and the operation print, then "recv: " lines
// of up to 32 bytes each, "closed" when the server closed the connection.
// Exit status: 0; 1 when the connection cannot be opened; 2 on a bad
// command line.

#include "GorrTest.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

struct BadArgs {};

using Args = std::vector<std::string>;

uint64_t num(const Args& a, size_t i, uint64_t max)
{
    if (i >= a.size())
        throw BadArgs();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(a[i].c_str(), &end, 0);
    if (a[i].empty() || *end != '\0' || errno != 0 || v > max)
        throw BadArgs();
    return v;
}

uint32_t u32(const Args& a, size_t i) { return static_cast<uint32_t>(num(a, i, 0xFFFFFFFFu)); }
uint16_t u16(const Args& a, size_t i) { return static_cast<uint16_t>(num(a, i, 0xFFFF)); }
uint8_t u8(const Args& a, size_t i) { return static_cast<uint8_t>(num(a, i, 0xFF)); }
uint64_t u64(const Args& a, size_t i) { return num(a, i, ~0ULL); }

const std::string& text(const Args& a, size_t i)
{
    if (i >= a.size())
        throw BadArgs();
    return a[i];
}

std::vector<unsigned char> hexData(const Args& a, size_t i, size_t length)
{
    std::vector<unsigned char> out(length, 0);
    if (i >= a.size())
        return out;
    const std::string& h = a[i];
    if (h.size() % 2 != 0 || h.size() / 2 > length)
        throw BadArgs();
    for (size_t k = 0; k < h.size() / 2; ++k)
        out[k] = static_cast<unsigned char>(std::stoul(h.substr(2 * k, 2), nullptr, 16));
    return out;
}

using Op = std::function<void(GorrTest&, const Args&)>;

const std::map<std::string, Op>& operations()
{
    static const std::map<std::string, Op> ops = {
        {"sendLocalBpaQuery", [](GorrTest& t, const Args&) { t.sendLocalBpaQuery(); }},
        {"sendLocalCspQuery", [](GorrTest& t, const Args&) { t.sendLocalCspQuery(); }},
        {"sendGlobalCspQuery", [](GorrTest& t, const Args&) { t.sendGlobalCspQuery(); }},
        {"sendGlobalBpaQuery", [](GorrTest& t, const Args&) { t.sendGlobalBpaQuery(); }},
        {"sendLocalLparCecQuery", [](GorrTest& t, const Args&) { t.sendLocalLparCecQuery(); }},
        {"sendLocalNetCecQuery", [](GorrTest& t, const Args&) { t.sendLocalNetCecQuery(); }},
        {"sendPrkCecDataQuery", [](GorrTest& t, const Args& a) { t.sendPrkCecDataQuery(u32(a, 0)); }},
        {"sendGlobalIPQuery", [](GorrTest& t, const Args&) { t.sendGlobalIPQuery(); }},
        {"sendRemoteCspQuery", [](GorrTest& t, const Args& a) { t.sendRemoteCspQuery(u32(a, 0)); }},
        {"sendRemoteBpaQuery", [](GorrTest& t, const Args& a) { t.sendRemoteBpaQuery(u32(a, 0)); }},
        {"sendKelmMtmsQuery", [](GorrTest& t, const Args& a) { t.sendKelmMtmsQuery(u32(a, 0)); }},
        {"sendLocalLparBpaQuery", [](GorrTest& t, const Args&) { t.sendLocalLparBpaQuery(); }},
        {"sendLocalNetBpaQuery", [](GorrTest& t, const Args&) { t.sendLocalNetBpaQuery(); }},
        {"sendPrkBpaDataQuery", [](GorrTest& t, const Args& a) { t.sendPrkBpaDataQuery(u32(a, 0)); }},
        {"sendIBswitchQuery", [](GorrTest& t, const Args&) { t.sendIBswitchQuery(); }},
        {"addIBswitch", [](GorrTest& t, const Args& a) { t.addIBswitch(u32(a, 0)); }},
        {"rmIBswitch", [](GorrTest& t, const Args& a) { t.rmIBswitch(u32(a, 0)); }},
        {"sendGorrRegistrationRequest",
         [](GorrTest& t, const Args& a) { t.sendGorrRegistrationRequest(u32(a, 0), u64(a, 1)); }},
        {"sendElRegistrationRequest",
         [](GorrTest& t, const Args& a) { t.sendElRegistrationRequest(u32(a, 0), u64(a, 1)); }},
        {"sendRegistrationMaskRequest",
         [](GorrTest& t, const Args& a) { t.sendRegistrationMaskRequest(u32(a, 0), u64(a, 1), u32(a, 2)); }},
        {"sendPrkCecAsyncRegistration", [](GorrTest& t, const Args& a) { t.sendPrkCecAsyncRegistration(u32(a, 0)); }},
        {"sendBrontelRpcRegistration", [](GorrTest& t, const Args& a) { t.sendBrontelRpcRegistration(u32(a, 0)); }},
        {"sendVoskCimClientDaemonRegistration",
         [](GorrTest& t, const Args&) { t.sendVoskCimClientDaemonRegistration(); }},
        {"sendPrkBpaAsyncRegistration", [](GorrTest& t, const Args& a) { t.sendPrkBpaAsyncRegistration(u32(a, 0)); }},
        {"sendAddTesk",
         [](GorrTest& t, const Args& a) { t.sendAddTesk(text(a, 0), text(a, 1), u32(a, 2), u32(a, 3)); }},
        {"resetPrkCecTeskConnection",
         [](GorrTest& t, const Args& a) { t.resetPrkCecTeskConnection(u32(a, 0), u8(a, 1)); }},
        {"sendChangePoldTeskPassword",
         [](GorrTest& t, const Args& a) { t.sendChangePoldTeskPassword(u32(a, 0), text(a, 1), u32(a, 2)); }},
        {"resetPrkBpaTeskConnection",
         [](GorrTest& t, const Args& a) { t.resetPrkBpaTeskConnection(u32(a, 0), u8(a, 1)); }},
        {"sendListVirtualSerialConnections",
         [](GorrTest& t, const Args& a) { t.sendListVirtualSerialConnections(u32(a, 0)); }},
        {"sendOpenVirtualSerialConnection",
         [](GorrTest& t, const Args& a) {
             t.sendOpenVirtualSerialConnection(u32(a, 0), u16(a, 1), u16(a, 2), u16(a, 3));
         }},
        {"sendCloseVirtualSerialConnection",
         [](GorrTest& t, const Args& a) {
             t.sendCloseVirtualSerialConnection(u32(a, 0), u16(a, 1), u16(a, 2), num(a, 3, 1) != 0);
         }},
        {"sendWriteVirtualSerialConnection",
         [](GorrTest& t, const Args& a) {
             const uint16_t n = u16(a, 3);
             const std::vector<unsigned char> data = hexData(a, 4, n);
             t.sendWriteVirtualSerialConnection(u32(a, 0), u16(a, 1), u16(a, 2), n, data.data());
         }},
    };
    return ops;
}

void printReceived(const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size(); i += 32) {
        std::string line = "recv:";
        char b[4];
        for (size_t k = i; k < bytes.size() && k < i + 32; ++k) {
            std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(bytes[k]));
            line += b;
        }
        std::cout << line << '\n';
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: gorr_send OPERATION [ARGS...]\n";
        return 2;
    }
    const auto it = operations().find(argv[1]);
    if (it == operations().end()) {
        std::cerr << "gorr_send: unknown operation " << argv[1] << "\n";
        return 2;
    }
    const Args args(argv + 2, argv + argc);
    signal(SIGPIPE, SIG_IGN);

    GorrTest test("localhost", GorrTest::GORR_PORT, GorrTest::GORR_OWN_ADDRESS);
    if (test.openSocket() < 0)
        return 1;
    try {
        it->second(test, args);
    } catch (const BadArgs&) {
        std::cerr << "gorr_send: bad arguments for " << argv[1] << "\n";
        return 2;
    }

    std::string got;
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{test.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[65536];
        const ssize_t r = read(test.fd, buf, sizeof buf);
        if (r == 0) {
            closed = true;
            break;
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    printReceived(got);
    if (closed)
        std::cout << "closed\n";
    std::cout << std::flush;
    return 0;
}
