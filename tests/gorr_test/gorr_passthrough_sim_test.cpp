// The test tool's pass-through and power-controller commands, DCA
// acknowledgements, bad header and socket stress test against the simulated
// hardware server over the sample fabric, in a private network namespace:
// each command sent by build/tests/tools/gorr_send gets exactly the answers
// the simulator's README lists (expected answers built here from the sample
// fabric as the simulator reads it), the acknowledgements none, a bad header
// ends its own connection only, and 35 short-lived clients leave the
// simulator answering.

#include "gorr_test_util.h"

#include "Fabric.h"
#include "Frame.h"
#include "GorrTest.h"
#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gorrtest::GORR_SEND;
using gorrtest::hex;
using gorrtest::hexNum;
using gorrtest::SAMPLE_FABRIC;
using poldsim::hex32;

// High byte first, so 0x1104 becomes 11 04. Inner payloads use this order, while the outer
// header's length and vport go out low byte first.
std::string be16(uint16_t v)
{
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// The high half goes first, so 0x11223344 becomes 11 22 33 44.
std::string be32(uint32_t v)
{
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xFFFF));
}

// The count constructor is needed here, because a string built from a plain literal would end at
// its first zero byte.
std::string z(size_t n)
{
    return std::string(n, '\0');
}

// An older server's command: 80 00 00 00 00 and the three command bytes.
std::string csp(uint8_t a, uint8_t b, uint8_t c)
{
    // csp(1, 1, 2) gives 80 00 00 00 00 01 01 02. Callers append whatever follows the command.
    return std::string("\x80", 1) + z(4) + std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
}

// A newer answer: the inner header with the request's target and opcode,
// flags 08, status 0, and the data.
std::string tesk(uint16_t target, uint16_t opcode, const std::string& data)
{
    // The explicit literal lengths keep the embedded zero bytes. The size field covers this header
    // as well as the data: 4 + 4 + 4 + 2 + 2 + 4 + 2 + 2 = 24 bytes, so an answer without data
    // says 24 and one with 128 bytes of data says 152.
    return std::string("\xDE\xCA\xFF\x00", 4) + be32(static_cast<uint32_t>(24 + data.size())) + z(4) + be16(target) +
           std::string("\x08\x00", 2) + z(4) + be16(opcode) + z(2) + data;
}

// A JTAG answer: return code, sequence, source, sequence number, major 2,
// minor, ring, chip mask, word and register counts, DCA return code, the
// address, then the values.
std::string jtag(char minor, uint8_t chips, uint8_t words, uint16_t address, const std::vector<uint32_t>& values)
{
    // Sixteen bytes come before the values: 4 zeros, the 6 listed, 4 zeros and the 2-byte address.
    std::string r = z(4) + std::string{2, minor, 0, static_cast<char>(chips), static_cast<char>(words), 1} + z(4) +
                    be16(address);
    // The values are not checked against the word count passed in; the caller lists exactly the
    // ones it expects.
    for (uint32_t v : values)
        r += be32(v);
    return r;
}

// The parts of an answer that differ from case to case. check() compares major and minor with
// header bytes 4 and 5, and the payload with everything from byte 30 on.
struct Msg {
    uint8_t major;
    uint8_t minor;
    std::string payload;
};

// One command line of the sender and what must come back. An empty answers list is a check of its
// own: the run must then have received nothing.
struct Case {
    std::vector<std::string> args;  // of gorr_send
    uint32_t vport;                 // of the request and its answers
    std::vector<Msg> answers;
};

// Keeps the case beside the sender run it started, so the output can be compared after all the
// runs of a wave have ended.
struct Run : gorrtest::SendRun {
    Case c;
};

// Empty arguments are shown as a pair of quotes, so the password case with two of them stays
// readable in a failure trace.
std::string describe(const Case& c)
{
    std::string s;
    for (const auto& a : c.args)
        s += (a.empty() ? "\"\"" : a) + " ";
    return s;
}

// An ASSERT that fails in here returns from this function alone, so the remaining runs of the wave
// are still checked.
void check(const Run& r)
{
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Socket Open.");
    const auto messages = gorrtest::splitMessages(gorrtest::received(r.lines));
    // The counts must agree before the loop indexes both lists by the same i. For the
    // acknowledgements both are 0 and the loop does not run.
    ASSERT_EQ(messages.size(), r.c.answers.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i));
        const std::string& m = messages[i];
        const Msg& want = r.c.answers[i];
        // Everything below reads fixed offsets inside the 30-byte header, so a shorter message has
        // to stop the check here.
        ASSERT_GE(m.size(), 30u);
        EXPECT_EQ(hex(m.substr(0, 4)), "ab ab ab ab");
        EXPECT_EQ(static_cast<unsigned char>(m[4]), want.major);
        EXPECT_EQ(static_cast<unsigned char>(m[5]), want.minor);
        // The vport lies in the header least significant byte first, so 0x101 is expected as 01 01
        // 00 00.
        EXPECT_EQ(hex(m.substr(8, 4)), hex(std::string{static_cast<char>(r.c.vport), static_cast<char>(r.c.vport >> 8),
                                                       static_cast<char>(r.c.vport >> 16),
                                                       static_cast<char>(r.c.vport >> 24)}));
        EXPECT_EQ(hex(m.substr(30)), hex(want.payload));
    }
}

// Starts all senders of the wave before waiting for the first, so they run side by side against
// one simulator. No case may therefore rely on the effect of another in the same wave; such cases
// belong in separate waves.
void runWave(const std::vector<Case>& cases)
{
    std::vector<Run> runs(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        runs[i].c = cases[i];
        runs[i].args = {"--raw"};  // the bytes as they come
        // The sender's command line becomes --raw, then the command name, then its arguments.
        runs[i].args.insert(runs[i].args.end(), cases[i].args.begin(), cases[i].args.end());
        runs[i].start();
    }
    // All runs are collected before the first check.
    for (Run& r : runs)
        r.finish();
    for (const Run& r : runs) {
        SCOPED_TRACE(describe(r.c));
        check(r);
    }
}

// A string shorter than the prefix compares unequal, so it gives false without a separate length
// test.
bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// True when a single line contains all the parts, in whatever order. Parts spread over several
// lines do not count, and an empty log gives false.
bool anyLine(const std::vector<std::string>& lines, const std::vector<std::string>& parts)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const std::string& p) { return l.find(p) != std::string::npos; });
    });
}

// This uses EXPECT because ASSERT needs a function returning void. After a failed load the test
// therefore carries on with whatever is in fab, and the caller's size checks must stop it before
// it indexes.
poldsim::Fabric sampleFabric()
{
    poldsim::Fabric fab;
    std::string err;
    EXPECT_TRUE(poldsim::loadFabric(SAMPLE_FABRIC, fab, err)) << err;
    return fab;
}

TEST(GorrPassThroughSim, EveryCommandGetsTheListedAnswers)
{
    // The expected answers are built from the same fabric file the simulator is started with, so
    // they follow the sample data instead of repeating it.
    const poldsim::Fabric fab = sampleFabric();
    ASSERT_GE(fab.sps.size(), 4u);
    ASSERT_FALSE(fab.bpcs.empty());
    const poldsim::Sp& sp = fab.sps[0];
    // An Sp refers to its server by index into fab.servers.
    const poldsim::Server& server = fab.servers[sp.server];
    ASSERT_GE(server.sphcas.size(), 1u);
    // A server without HCAs, for an empty topology answer.
    const auto bare = std::find_if(fab.sps.begin(), fab.sps.end(),
                                   [&](const poldsim::Sp& s) { return fab.servers[s.server].sphcas.empty(); });
    ASSERT_NE(bare, fab.sps.end());
    // V is the vport most cases talk to, B a power controller, E a service processor whose server
    // has no HCAs, and NO a vport that must not exist.
    const uint32_t V = sp.vport, B = fab.bpcs[0].vport, E = bare->vport, NO = 0x7FFF0000;
    // The failure cases mean nothing if the fabric happens to hold these vports. Vport 0 is
    // checked too, because sendBpaNop is also sent to it and must fail.
    ASSERT_TRUE(fab.spByVport(NO) == nullptr && fab.bpcByVport(NO) == nullptr);
    ASSERT_TRUE(fab.spByVport(0) == nullptr && fab.bpcByVport(0) == nullptr);
    const std::string v = hexNum(V), b = hexNum(B), e = hexNum(E), no = hexNum(NO);
    // The payload expected when nobody has the vport. Such an answer has major 0xB0 and a minor
    // one below that of the normal answer, for example 0x60 where a served name request gets 0x61.
    const std::string FAIL = std::string("\xE8\x03", 2) + z(2);
    // The terminating zero is part of the name on the wire and is counted in the newer answer's
    // size field, so a name of 4 characters is announced as 5.
    const std::string name = server.name + z(1);

    // The second field is the number of HCAs, so a server without any answers with these four
    // bytes alone, as the case for E expects.
    std::string topology = be16(4) + be16(static_cast<uint16_t>(server.sphcas.size()));
    for (const poldsim::SpHca& h : server.sphcas) {
        // The location is sent with its terminating zero, and l counts it. An entry's leading size
        // covers the whole entry, itself included: 23 fixed bytes plus l. A location of 10
        // characters gives l = 11 and a size of 34.
        const uint16_t l = static_cast<uint16_t>(h.loc.size() + 1);
        topology += be16(static_cast<uint16_t>(23 + l)) + z(2) + be32(h.handle) + be32(h.status) + z(4) +
                    be16(h.ccin) + be16(l) + h.loc + z(1) + be16(1) + z(1);
    }
    // The 32 is the number of bytes that follow it: 4 + 4 + 4 + 4 + 16. The two 64-bit arguments
    // come back as high word, then low word, so 0xFF00000000 appears as 0xFF followed by 0.
    const std::string scom = be16(1) + be16(32) + std::string("\x01\x01\x00\x01", 4) + be32(15) + be32(0x10) + z(4) +
                             be32(0x11223344) + be32(0x55667788) + be32(0xFF) + be32(0);

    // These cases run at the same time, so none may change what another reads. The register mask
    // is read here while it is still 0; setting it is left to the next wave.
    const std::vector<Case> first = {
        // CEC commands, newer form.
        {{"sendGetCecName", v}, V, {{0x50, 0x61, tesk(5, 0x1104, be16(static_cast<uint16_t>(name.size())) + name)}}},
        {{"sendGetCecName", no}, NO, {{0xB0, 0x60, FAIL}}},
        {{"sendCecGetFrame", v}, V, {{0x50, 0x61, tesk(5, 0x0F0B, be16(server.frame) + std::string{
                                                                      static_cast<char>(server.cage), 0})}}},
        {{"sendCecGetCage", v}, V, {{0x50, 0x61, tesk(5, 0x0F0B, be16(server.frame) + std::string{
                                                                     static_cast<char>(server.cage), 0})}}},
        {{"sendPrkScomCommand", v, "1", "15", "0x10", "0x1122334455667788", "0xFF00000000"}, V,
         {{0x50, 0x61, tesk(6, 0x9F01, scom)}}},
        {{"sendPrkGetAdapterTopologyStateInfo", v}, V, {{0x50, 0x61, tesk(6, 0x8F00, topology)}}},
        {{"sendPrkGetAdapterTopologyStateInfo", e}, E, {{0x50, 0x61, tesk(6, 0x8F00, be16(4) + be16(0))}}},
        {{"sendPrkCecReadTable", v, "0xFED2", "0", "0", "128"}, V, {{0x50, 0x61, tesk(5, 0x0206, z(128))}}},
        {{"sendPrkCecOpenWriteTable", v, "1", "2", "0", "16", "1"}, V, {{0x50, 0x61, tesk(5, 0x0204, "")}}},
        {{"sendPrkCecCloseWriteTable", v, "1", "2", "1"}, V, {{0x50, 0x61, tesk(5, 0x0205, "")}}},
        {{"sendPrkCecWriteTable", v, "1", "2", "0", "3", "616263"}, V, {{0x50, 0x61, tesk(5, 0x0207, "")}}},
        {{"sendPrkCecDumpTrace", v, "phyp", "16"}, V, {{0x50, 0x61, tesk(3, 0x0001, "")}}},
        {{"sendChangeTeskPassword", v, "2", "old", "new", "0"}, V, {{0x50, 0x61, tesk(7, 0x8741, "")}}},
        {{"sendCecReadScratchPad", v}, V,
         {{0x50, 0x61, tesk(5, 0x0204, "")}, {0x50, 0x61, tesk(5, 0x0206, z(128))}, {0x50, 0x61, tesk(5, 0x0205, "")}}},
        {{"sendCecClearScratchPad", v}, V,
         {{0x50, 0x61, tesk(5, 0x0204, "")}, {0x50, 0x61, tesk(5, 0x0207, "")}, {0x50, 0x61, tesk(5, 0x0205, "")}}},
        // CEC commands, older form: the body back with its return code 0, and what it asks for.
        {{"sendDavGetCecName", v}, V, {{0x40, 0x58, csp(1, 1, 2) + name}}},
        {{"sendDavCecGetCage", v}, V,
         {{0x40, 0x58, csp(1, 1, 4) + std::to_string(server.frame) + "." + std::to_string(server.cage) + z(1)}}},
        {{"sendDavGetCecMtms", v}, V, {{0x40, 0x58, csp(1, 1, 3)}}},
        {{"sendDavCecDebug", v, "8012345678010102"}, V,
         {{0x40, 0x58, std::string("\x80\x12\x34\x56\x00\x01\x01\x02", 8) + name}}},
        {{"sendCspReadTable", v, "7", "0", "64"}, V, {{0x40, 0x58, csp(1, 8, 0x19) + be32(7) + be32(0) + be32(64) + z(64)}}},
        {{"sendDavCecReadScratchPad", v}, V,
         {{0x40, 0x58, csp(1, 8, 0x1B) + be32(7) + be32(64)},
          {0x40, 0x58, csp(1, 8, 0x19) + be32(7) + be32(0) + be32(64) + z(64)},
          {0x40, 0x58, csp(2, 8, 0x1B) + be32(7) + "\x80"}}},
        {{"sendDavGetCecName", no}, NO, {{0xB0, 0x57, FAIL}}},
        // Power controllers, older form.
        {{"sendDavBpaNop", b}, B, {{0x80, 0x55, ""}}},
        {{"sendDavBpaNop", no}, NO, {{0xB0, 0x54, FAIL}}},
        {{"sendDavJtagCommand", b, "0", "3", "0x05", "0x1234", "0"}, B,
         {{0x80, 0x55, jtag('r', 0x05, 1, 0x1234, {0x12340000, 0x12340002})}}},
        {{"sendDavJtagCommand", v, "1", "3", "0xA0", "0xBEEF", "0xA1B2C3D4"}, V,
         {{0x80, 0x55, jtag('w', 0xA0, 3, 0xBEEF, {0xA1B2C3D4})}}},
        // Power controllers, newer form.
        {{"sendBpaNop", b}, B, {{0x50, 0x74, tesk(0x1A, 0x8010, "")}}},
        {{"sendBpaNop", "0"}, 0, {{0xB0, 0x73, FAIL}}},
        {{"sendBpaSetMtms", b, "ABC"}, B, {{0x50, 0x74, tesk(0x1A, 0x8010, "")}}},
        {{"sendJtagCommand", b, "0", "3", "0x81", "0x0F0F", "0"}, B,
         {{0x50, 0x74, tesk(0x1A, 0x8010, jtag('r', 0x81, 1, 0x0F0F, {0x0F0F0000, 0x0F0F0007}))}}},
        {{"sendJtagCommand", b, "1", "3", "0x05", "0x1234", "0xA1B2C3D4"}, B,
         {{0x50, 0x74, tesk(0x1A, 0x8010, jtag('w', 0x05, 3, 0x1234, {0xA1B2C3D4}))}}},
        {{"sendChangeTeskPassword", b, "2", "", "", "1"}, B, {{0x50, 0x74, tesk(7, 0x8741, "")}}},
        {{"sendPrkGetBpaRegMask", b}, B, {{0x50, 0x74, tesk(5, 0x0102, be32(4) + be32(0))}}},
        // Acknowledgements: no answer.
        {{"sendDcaAsyncAck", "0x12", "0x34", v, "5"}, V, {}},
        {{"sendDavDcaAsyncAck", "0x56", "0x78", b, "9"}, B, {}},
    };
    // Setting the mask needs a wave of its own. Beside either read, that read could see 0 or 0x780
    // depending on which command arrived first.
    const std::vector<Case> set_mask = {
        {{"sendPrkSetBpaRegMask", b, "0x780"}, B, {{0x50, 0x74, tesk(5, 0x0103, "")}}},
    };
    // Runs after the set has been answered, so the new mask must be there, and it must have
    // outlived the connection that set it.
    const std::vector<Case> get_mask = {
        {{"sendPrkGetBpaRegMask", b}, B, {{0x50, 0x74, tesk(5, 0x0102, be32(4) + be32(0x780))}}},
    };

    qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot scratch;
            // Declared after scratch and so destroyed before it, which keeps the directory object
            // alive for as long as the simulator object that was given its path.
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
            // runWave returns only when its senders have finished, and that is what puts the three
            // waves in order.
            runWave(first);
            runWave(set_mask);
            runWave(get_mask);

            // The name request is the 54-byte one of the example.
            EXPECT_TRUE(anyLine(sim.logLines("RECV "),
                                {" mjr=0x50 mnr=0x60 len=24 vport=" + hex32(V) + " ",
                                 " payload=decaff000000001800000000000508000000000011040000 at="}));
            // The acknowledgements arrived whole and are noted, not answered.
            const auto recv = sim.logLines("RECV ");
            // The acknowledgements expect no answer, so the senders' output cannot show that they
            // arrived. The simulator's log is the evidence.
            EXPECT_TRUE(anyLine(recv, {" mjr=0x50 mnr=0x73 len=43 vport=" + hex32(V) + " "}));
            EXPECT_TRUE(anyLine(recv, {" mjr=0x80 mnr=0x51 len=17 vport=" + hex32(B) + " "}));
            const auto notes = sim.logLines("NOTE ");
            EXPECT_TRUE(anyLine(notes, {"mjr=0x50 mnr=0x73 seq=0: DCA acknowledgement seq_high=0x12 seq_low=0x34 vport=" +
                                        hex32(V) + " cage=5"}));
            EXPECT_TRUE(anyLine(notes, {"mjr=0x80 mnr=0x51 seq=0: DCA acknowledgement seq_high=0x56 seq_low=0x78 vport=" +
                                        hex32(B) + " cage=9"}));
            // Every client left on its own: no frame was cut or refused.
            for (const std::string& l : sim.logLines("CLOSE "))
                EXPECT_NE(l.find("reason=peer-closed"), std::string::npos) << l;
        },
        120);
}

// Reads one whole message from a non-blocking descriptor within timeout_ms;
// "" when none came, closed set when the peer closed first.
std::string readMessage(int fd, int timeout_ms, bool& closed)
{
    // A message may arrive in pieces, so the bytes are gathered here across the repeated calls of
    // the condition below.
    std::string got;
    closed = false;
    // Gives the size of the first message once it is complete, otherwise 0.
    auto whole = [&] {
        if (got.size() < 30)
            return size_t{0};
        // The payload length is in bytes 6 and 7, low byte first: 18 00 means 24, so the message
        // is 54 bytes. Without the casts a byte of 0x80 or more could turn negative where char is
        // signed.
        const size_t n = 30 + (static_cast<unsigned char>(got[6]) | (static_cast<unsigned char>(got[7]) << 8));
        return got.size() >= n ? n : size_t{0};
    };
    qorntest::waitUntil(
        [&] {
            char buf[4096];
            ssize_t r;
            // Drains what is there now. With nothing left, a non-blocking read returns -1, the
            // loop ends and the condition is tried again later; a blocking descriptor would hang
            // here.
            while ((r = read(fd, buf, sizeof buf)) > 0)
                got.append(buf, static_cast<size_t>(r));
            // A read of 0 is the end of the stream, which is different from nothing having arrived
            // yet.
            if (r == 0)
                closed = true;
            return closed || whole() > 0;
        },
        timeout_ms);
    // A partial message gives an empty string as well. Bytes after the first message are dropped
    // with got, so a second call on the same connection would not see them.
    return got.substr(0, whole());
}

TEST(GorrPassThroughSim, BadBopEndsOnlyItsConnectionAndAcknowledgementsGetNoAnswer)
{
    // Writing to a connection the simulator has already closed would otherwise raise SIGPIPE and
    // end the test process; ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        GorrTest cmd("localhost", 8877, 0xDEADBEEF), bad("localhost", 8877, 0xDEADBEEF);
        // openSocket and the send calls print to stdout, so the output is captured until the last
        // of them is done.
        testing::internal::CaptureStdout();
        // The order of opening matters: cmd becomes conn=1 and bad conn=2 in the simulator's log,
        // and the checks below look them up by these numbers.
        ASSERT_GE(cmd.openSocket(), 0);
        ASSERT_GE(bad.openSocket(), 0);
        ASSERT_TRUE(sim.waitLog("CONNECT ", 2, 10000));

        bad.sendBadBop();
        ASSERT_TRUE(sim.waitLog("BADBOP ", 1, 10000));
        // The mark ends in ac where a valid message has ab ab ab ab.
        EXPECT_TRUE(startsWith(sim.logLines("BADBOP ")[0], "BADBOP conn=2 bytes=abababac at"))
            << sim.logLines("BADBOP ")[0];
        bool closed = false;
        // An empty result alone could also be a timeout; closed tells the two apart.
        EXPECT_EQ(readMessage(bad.fd, 10000, closed), "");
        EXPECT_TRUE(closed) << "the simulator closes the connection of the bad mark";

        // Two acknowledgements, a newer and then an older one, then a request:
        // the first answer on the command connection is the request's.
        cmd.sendDcaAsyncAck(0x12, 0x34, 0x101, 5);
        cmd.sendDavDcaAsyncAck(0x12, 0x34, 0x101, 5);
        cmd.sendGetCecName(0x101);
        // readMessage returns the first message on the connection. Had either acknowledgement been
        // answered, that answer would come before this one and the opcode check would fail.
        const std::string answer = readMessage(cmd.fd, 10000, closed);
        testing::internal::GetCapturedStdout();
        ASSERT_GE(answer.size(), 30u);
        EXPECT_EQ(hex(answer.substr(4, 2)), "50 61");
        // Exactly two notes on this connection, in the order sent: the newer form with major 0x50,
        // then the older with 0x80.
        const auto notes = sim.logLines("NOTE conn=1 ");
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_NE(notes[0].find("mjr=0x50 mnr=0x73 seq=0: DCA acknowledgement seq_high=0x12 seq_low=0x34 "
                                "vport=0x00000101 cage=5"),
                  std::string::npos);
        EXPECT_NE(notes[1].find("mjr=0x80 mnr=0x51 seq=0: DCA acknowledgement seq_high=0x12 seq_low=0x34 "
                                "vport=0x00000101 cage=5"),
                  std::string::npos);
        // This has to be read before cmd.fd is closed below, since the single CLOSE line shows
        // that the command connection survived the other one's bad mark.
        const auto closes = sim.logLines("CLOSE ");
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_TRUE(startsWith(closes[0], "CLOSE conn=2 reason=bad-bop at=")) << closes[0];
        close(cmd.fd);
        close(bad.fd);
    });
}

TEST(GorrPassThroughSim, BadBopFromTheSenderIsLoggedAndClosed)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        int status = -1;
        const std::string out = qorntest::runCommand(GORR_SEND + " sendBadBop", &status);
        EXPECT_EQ(status, 0);
        // An exact match, so the sender may print nothing beyond the open and the close it sees.
        EXPECT_EQ(out, "Socket Open.\nclosed\n");
        // The bad mark is logged before the connection is closed, so once CLOSE is there the other
        // counts can be read.
        ASSERT_TRUE(sim.waitLog("CLOSE ", 1, 10000));
        EXPECT_EQ(sim.logLines("BADBOP ").size(), 1u);
        EXPECT_TRUE(startsWith(sim.logLines("BADBOP ")[0], "BADBOP conn=1 bytes=abababac at"));
        EXPECT_TRUE(startsWith(sim.logLines("CLOSE ")[0], "CLOSE conn=1 reason=bad-bop at="));
        // A message with a bad mark must not be logged as received.
        EXPECT_TRUE(sim.logLines("RECV ").empty());
    });
}

// Counts whole lines only; the text inside a longer line does not count.
size_t countLines(const std::string& text, const std::string& line)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line)
            ++n;
    return n;
}

// Log lines of one connection: "KEYWORD conn=N ...".
std::vector<std::string> connLines(const qorntest::SimProcess& sim, const std::string& keyword, int conn)
{
    // The space after the number matters: without it, connection 3 would also pick up the lines of
    // 30 to 35.
    return sim.logLines(keyword + " conn=" + std::to_string(conn) + " ");
}

// What connection i of an attack sends, as the simulator logs it.
bool attackMessageLogged(const qorntest::SimProcess& sim, int conn, int i)
{
    // i counts from 0 and picks one of four messages in turn, while conn is the simulator's number
    // and counts from 1; callers pass i + 1 and i. Connection 5, for example, has 5 % 4 = 1 and is
    // looked up as conn=6.
    switch (i % 4) {
    case 0:
        return anyLine(connLines(sim, "RECV", conn), {" mjr=0x10 mnr=0x11 len=0 vport=0x00000000 "});
    case 1:
        return anyLine(connLines(sim, "RECV", conn), {" mjr=0x10 mnr=0x14 len=0 vport=0x00000000 "});
    case 2:
        return anyLine(connLines(sim, "BADBOP", conn), {" bytes=abababac "});
    default:
        // The payload's own size field, 0000001c, is the same 28 as len: the 24-byte inner header
        // plus 4 bytes.
        return anyLine(connLines(sim, "RECV", conn),
                       {" mjr=0x50 mnr=0x73 len=28 vport=0x00000000 ",
                        " payload=decaff000000001c00000000001a080000000000801000000a000000 "});
    }
}

// A new client's request is still answered.
void expectAnswered()
{
    GorrTest t("localhost", 8877, 0xDEADBEEF);
    testing::internal::CaptureStdout();
    const int fd = t.openSocket();
    // The descriptor is asserted only after the capture has ended, so a failed open does not
    // return with stdout still captured. Until then this test keeps the send from running without
    // a connection.
    if (fd >= 0)
        t.sendGetCecName(0x101);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(fd, 0);
    bool closed = false;
    const std::string answer = readMessage(t.fd, 10000, closed);
    ASSERT_GE(answer.size(), 30u);
    EXPECT_EQ(hex(answer.substr(4, 2)), "50 61");
    // Callers count the open descriptors of this process and the CLOSE lines in the log, so this
    // connection must not linger.
    close(t.fd);
}

TEST(GorrPassThroughSim, SocketAttackOpensThirtyFiveAndKeepsTheLast)
{
    signal(SIGPIPE, SIG_IGN);
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot scratch;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
            const int n = GorrTest::ATTACK_CONNECTIONS;
            // The literal 35s in this file rest on this value; a changed constant stops the test
            // here first.
            ASSERT_EQ(n, 35);
            GorrTest tool("localhost", 8877, 0xDEADBEEF);
            // Counted after the simulator has started, so descriptors the test holds for it are in
            // the baseline and only the attack's own show up as a difference.
            const int fds_before = qorntest::countOpenFds(getpid());

            testing::internal::CaptureStdout();
            tool.socketAttack();
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(countLines(printed, "Socket Open."), 35u) << printed;
            // Of the 35 connections just the last is kept, hence one more than before.
            EXPECT_EQ(qorntest::countOpenFds(getpid()), fds_before + 1) << "connections 0 to 33 are closed";
            ASSERT_EQ(tool.attack_kept.size(), 1u);
            EXPECT_GE(fcntl(tool.attack_kept[0]->fd, F_GETFD), 0) << "connection 34 stays open";
            EXPECT_EQ(tool.out_timestamp.tv_sec, 0) << "the tool's own connections carry nothing";

            // Every connection is accepted, logs its own message and ends;
            // the last one after its bad mark.
            ASSERT_TRUE(sim.waitLog("CONNECT ", 35, 20000));
            // Connection i is looked up as conn i + 1, which assumes that the simulator numbers
            // connections from 1 in the order they were opened. The checks wait because the
            // simulator logs at its own pace after socketAttack has returned.
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE("connection " + std::to_string(i));
                EXPECT_TRUE(qorntest::waitUntil([&] { return attackMessageLogged(sim, i + 1, i); }, 20000));
                EXPECT_TRUE(qorntest::waitUntil([&] { return !connLines(sim, "CLOSE", i + 1).empty(); }, 20000));
            }
            // The last connection has i = 34, and 34 % 4 = 2 makes it a bad mark. The simulator
            // therefore ends it although the tool still holds its descriptor open.
            ASSERT_EQ(connLines(sim, "CLOSE", n).size(), 1u);
            EXPECT_NE(connLines(sim, "CLOSE", n)[0].find(" reason=bad-bop "), std::string::npos);
            expectAnswered();

            // A second run keeps a second connection.
            testing::internal::CaptureStdout();
            // The same object runs again, and the connection kept from the first run must not be
            // replaced or closed: two are held afterwards, and the descriptor count is 2 above the
            // start.
            tool.socketAttack();
            EXPECT_EQ(countLines(testing::internal::GetCapturedStdout(), "Socket Open."), 35u);
            EXPECT_EQ(qorntest::countOpenFds(getpid()), fds_before + 2);
            EXPECT_EQ(tool.attack_kept.size(), 2u);
            // 71 connections in all: 35 from each run and the one expectAnswered made in between.
            ASSERT_TRUE(sim.waitLog("CONNECT ", 2 * 35 + 1, 20000));
            EXPECT_TRUE(qorntest::waitUntil([&] { return sim.logLines("CLOSE ").size() >= 2 * 35 + 1; }, 20000));
            expectAnswered();
            // Besides answering clients, the simulator must still respond on its control channel.
            const std::string status = sim.control("status");
            EXPECT_TRUE(startsWith(status, "ok ")) << status;
        },
        120);
}

TEST(GorrPassThroughSim, SocketAttackOnARefusingServerLeavesNothingOpen)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        // From here on the simulator turns connections away, until the matching command below.
        ASSERT_EQ(sim.control("refuse on"), "ok");
        GorrTest tool("localhost", 8877, 0xDEADBEEF);
        const int fds_before = qorntest::countOpenFds(getpid());
        testing::internal::CaptureStdout();
        tool.socketAttack();
        const std::string printed = testing::internal::GetCapturedStdout();
        // Compares the whole output, so each of the 35 attempts must fail with this line and none
        // may report an open socket.
        EXPECT_EQ(printed, [] {
            std::string s;
            for (int i = 0; i < 35; ++i)
                s += "Failed to connect to socket\n";
            return s;
        }());
        // A failed connect must give its descriptor back, and no connection may be kept.
        EXPECT_EQ(qorntest::countOpenFds(getpid()), fds_before);
        EXPECT_TRUE(sim.logLines("CONNECT ").empty());
        // With refusing switched off again, a normal client must be served, so the failed attempts
        // have left no lasting effect.
        ASSERT_EQ(sim.control("refuse off"), "ok");
        expectAnswered();
    });
}

TEST(GorrPassThroughSim, SocketAttackFromTheSender)
{
    qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot scratch;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
            int status = -1;
            // Here the attack runs in a process of its own, so the connection it keeps ends with
            // that process at the latest.
            const std::string out = qorntest::runCommand(GORR_SEND + " socketAttack", &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(countLines(out, "Socket Open."), 35u) << out;
            // Waiting for all 35 closes first makes the counts below final, as a connection's
            // other lines come before its CLOSE.
            ASSERT_TRUE(sim.waitLog("CLOSE ", 35, 20000));
            EXPECT_EQ(sim.logLines("CONNECT ").size(), 35u);
            // One in four starting at 2 gives (34 - 2) / 4 + 1 = 9 bad marks.
            EXPECT_EQ(sim.logLines("BADBOP ").size(), 9u) << "connections 2, 6, ..., 34";
            // A fresh sender process must still get a normal answer: the valid mark, then 50 61
            // for the name request.
            const std::string answer = qorntest::runCommand(GORR_SEND + " --raw sendGetCecName 0x101", &status);
            EXPECT_EQ(status, 0);
            EXPECT_NE(answer.find("recv: ab ab ab ab 50 61 "), std::string::npos) << answer;
        },
        120);
}

} // namespace
