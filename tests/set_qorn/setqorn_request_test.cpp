// The set-up command's requests as the simulated hardware server receives
// them: which requests each command line sends, on one connection, byte for
// byte, and the console address they carry.

#include "setqorn_rig.h"

#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using setqorntest::LoggedRequest;

namespace {

std::string le32Hex(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                  (v >> 24) & 0xFF);
    return b;
}

// The request as this system builds it: major 0x20, vport 0, bytes 12-13 zero,
// correlator 111111 / 0, and a 16-byte payload of the address bytes, the
// time and the mask 0x00100000. addr_hex: the four address bytes as logged
// in the payload. t0/t1: the time of day before and after the run.
void expectMaskRequest(const LoggedRequest& r, const std::string& mnr, const std::string& addr,
                       const std::string& addr_hex, const timeval& t0, const timeval& t1)
{
    SCOPED_TRACE(r.line);
    EXPECT_EQ(r.mjr, "0x20");
    EXPECT_EQ(r.mnr, mnr);
    EXPECT_EQ(r.len, "16");
    EXPECT_EQ(r.vport, "0x00000000");
    EXPECT_EQ(r.tmo, "0");
    EXPECT_EQ(r.seq, "111111");
    EXPECT_EQ(r.dev, "0");
    EXPECT_EQ(r.corr, "07b20100" + std::string(24, '0'));
    EXPECT_EQ(r.addr, addr);
    EXPECT_EQ(r.mask, "0x00100000");

    // The time: the current one, seconds then microseconds, little-endian.
    const size_t dot = r.time.find('.');
    ASSERT_NE(dot, std::string::npos);
    const long sec = std::atol(r.time.substr(0, dot).c_str());
    const long usec = std::atol(r.time.substr(dot + 1).c_str());
    EXPECT_GE(sec * 1000000L + usec, t0.tv_sec * 1000000L + t0.tv_usec);
    EXPECT_LE(sec * 1000000L + usec, t1.tv_sec * 1000000L + t1.tv_usec);
    EXPECT_LT(usec, 1000000L);
    EXPECT_EQ(r.payload, addr_hex + le32Hex(static_cast<uint32_t>(sec)) +
                             le32Hex(static_cast<uint32_t>(usec)) + "00001000");
}

struct FlagCase {
    std::vector<std::string> args;
    std::vector<std::string> minors; // of the requests sent, in order
    std::string stderr_part;         // what the option parser says, if anything
};

} // namespace

// Every command line against a server that answers: the requests sent, in
// order and on one connection, exit 0, standard output only the message
// layer's lines, and no trace file.
TEST(SetQornRequests, CommandLinesSendTheirRequestsOnOneConnection)
{
    const std::vector<FlagCase> cases = {
        {{}, {"0x40"}, ""},
        {{"-d"}, {"0x40", "0x3d"}, ""},
        {{"-dd"}, {"0x40", "0x3d"}, ""},
        // Plain arguments are ignored.
        {{"now", "please"}, {"0x40"}, ""},
        {{"later", "-d"}, {"0x40", "0x3d"}, ""},
    };
    setqorntest::inConsole([&](qorntest::ScratchRoot& root) {
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, root.path(), setqorntest::sampleFabric()));
        for (const FlagCase& c : cases) {
            std::string label = "set_qorn";
            for (const auto& a : c.args)
                label += " " + a;
            SCOPED_TRACE(label);
            const size_t before = sim.logLines("RECV ").size();
            timeval t0{}, t1{};
            gettimeofday(&t0, nullptr);
            const qorntest::ProgramRun run = setqorntest::runProgram(root, c.args);
            gettimeofday(&t1, nullptr);

            EXPECT_EQ(run.exitCode(), 0) << run.err;
            if (c.stderr_part.empty())
                EXPECT_EQ(run.err, "");
            else
                EXPECT_NE(run.err.find(c.stderr_part), std::string::npos) << run.err;
            setqorntest::expectOnlyProgressLines(run.out);
            EXPECT_FALSE(qorntest::fileExists(root.at(setqorntest::traceFile())));

            const std::vector<LoggedRequest> sent = setqorntest::requestsAfter(sim, before);
            ASSERT_EQ(sent.size(), c.minors.size());
            for (size_t i = 0; i < sent.size(); ++i) {
                expectMaskRequest(sent[i], c.minors[i], "127.0.0.1", "7f000001", t0, t1);
                EXPECT_EQ(sent[i].conn, sent[0].conn);
            }
        }
    });
}

// The address is the last IPv4 address of the host's interface list: that of
// a second interface after lo.
TEST(SetQornRequests, AddressIsTheLastInterfaceAddress)
{
    setqorntest::inConsole([](qorntest::ScratchRoot& root) {
        // A dummy interface where the kernel has the type, a bridge otherwise.
        int st = 0;
        qorntest::runCommand("ip link add d0 type dummy 2>/dev/null || ip link add d0 type bridge",
                             &st);
        ASSERT_EQ(st, 0);
        qorntest::runCommand("ip addr add 10.9.8.7/24 dev d0 && ip link set d0 up", &st);
        ASSERT_EQ(st, 0);

        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, root.path(), setqorntest::sampleFabric()));
        timeval t0{}, t1{};
        gettimeofday(&t0, nullptr);
        const qorntest::ProgramRun run = setqorntest::runProgram(root, {"-d"});
        gettimeofday(&t1, nullptr);
        EXPECT_EQ(run.exitCode(), 0) << run.err;
        const std::vector<LoggedRequest> sent = setqorntest::requestsAfter(sim, 0);
        ASSERT_EQ(sent.size(), 2u);
        expectMaskRequest(sent[0], "0x40", "10.9.8.7", "0a090807", t0, t1);
        expectMaskRequest(sent[1], "0x3d", "10.9.8.7", "0a090807", t0, t1);
    });
}

// A command line with an option other than -d (help asked for, or a typing
// slip) gets the usage on standard error and exit status 2, and the server
// sees nothing: no request, no connection, no trace file.
TEST(SetQornRequests, UnknownOptionGetsUsageAndSendsNothing)
{
    const std::vector<FlagCase> cases = {
        {{"-h"}, {}, ""},
        {{"--help"}, {}, ""},
        {{"-x"}, {}, "invalid option -- 'x'"},
        {{"-d", "-x"}, {}, "invalid option -- 'x'"},
        {{"-x", "-d"}, {}, "invalid option -- 'x'"},
        {{"-dq"}, {}, "invalid option -- 'q'"},
        {{"later", "-h"}, {}, ""},
    };
    setqorntest::inConsole([&](qorntest::ScratchRoot& root) {
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, root.path(), setqorntest::sampleFabric()));
        for (const FlagCase& c : cases) {
            std::string label = "set_qorn";
            for (const auto& a : c.args)
                label += " " + a;
            SCOPED_TRACE(label);
            const size_t before = sim.logLines("").size();
            const qorntest::ProgramRun run = setqorntest::runProgram(root, c.args);

            EXPECT_EQ(run.exitCode(), 2) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("usage: set_qorn [-d]"), std::string::npos) << run.err;
            if (!c.stderr_part.empty()) {
                EXPECT_NE(run.err.find(c.stderr_part), std::string::npos) << run.err;
            }
            EXPECT_FALSE(qorntest::fileExists(root.at(setqorntest::traceFile())));
            EXPECT_EQ(sim.logLines("").size(), before) << "the server saw a connection";
        }
    });
}
