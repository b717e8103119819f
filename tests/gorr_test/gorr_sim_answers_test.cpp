// Every request of the test tool, sent by build/tests/tools/gorr_send to the
// simulated hardware server over the sample fabric in a private network
// namespace: each goes out in one gather send without SIGPIPE (strace shows
// one sendmsg with MSG_NOSIGNAL),
// the simulator logs it as a RECV line with its payload, and exactly one
// message comes back on the command connection, the one the simulator's
// README lists. Expected answers are taken from the sample fabric as the
// simulator reads it, so they follow the fabric's contents.

#include "gorr_test_util.h"

#include "Answers.h"
#include "Fabric.h"
#include "Frame.h"
#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gorrtest::GORR_SEND;
using gorrtest::hex;
using gorrtest::hexNum;
using gorrtest::received;
using gorrtest::SAMPLE_FABRIC;

std::string le32(uint32_t v)
{
    // Written out by shifting, so the expected bytes depend neither on the host's byte order nor
    // on the tool's code: 0x7F0000C8 becomes C8 00 00 7F.
    std::string b;
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<char>(v >> (8 * i)));
    return b;
}

std::string le16(uint16_t v)
{
    // The braces matter: they make a string of these two characters, while parentheses would
    // choose the constructor that takes a count and a character.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string text(const std::string& s)
{
    // The count includes the closing zero byte. "pwd" becomes 04 00, the three letters and 00; an
    // empty text is still three bytes, 01 00 00.
    return le16(static_cast<uint16_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// The console MTMS answer: type (4), model (3), zero, serial (7), zero,
// from "TYPE-MODEL*SERIAL".
std::string mtmsAnswer(const std::string& mtms)
{
    // The text must contain a '-' followed by a '*'. For "1234-ABC*7654321" they are at 4 and 8,
    // so the model is 8 - 4 - 1 = 3 characters long. Fields that are too short are filled with
    // zero bytes and longer ones cut, which keeps the answer at 16 bytes.
    const size_t dash = mtms.find('-'), star = mtms.find('*');
    auto field = [](std::string s, size_t n) {
        s.resize(n, '\0');
        return s;
    };
    return field(mtms.substr(0, dash), 4) + field(mtms.substr(dash + 1, star - dash - 1), 3) + std::string(1, '\0') +
           field(mtms.substr(star + 1), 7) + std::string(1, '\0');
}

// One request with both sides of its exchange. The first of the args is the request's name, from
// which check() also derives the number of gather entries. The header fields and payload are what
// the simulator must log, and the vport is expected again in the answer.
struct Case {
    std::vector<std::string> args;  // of gorr_send
    uint8_t major;                  // of the request
    uint8_t minor;
    uint32_t vport;
    std::string payload;            // of the request
    uint8_t answer_major;
    uint8_t answer_minor;
    std::string answer;             // payload of the answer
};

// One run of gorr_send under strace.
struct Run : gorrtest::SendRun {
    Case c;
    // The path of this run's strace output, not its content. start() sets it and check() reads the
    // file once the run has ended.
    std::string trace;
};

void start(Run& r, const std::string& dir, int index)
{
    // The runs of a wave overlap and the waves share one directory, so the index keeps each trace
    // in a file of its own.
    r.trace = dir + "/sendmsg." + std::to_string(index);
    r.args = {"--raw"};  // the bytes as they come
    r.args.insert(r.args.end(), r.c.args.begin(), r.c.args.end());
    // A sanitizer build's leak check cannot run under a tracer.
    r.start({"/usr/bin/strace", "-e", "trace=writev,sendmsg", "-o", r.trace}, {"ASAN_OPTIONS=detect_leaks=0"});
}

void finish(Run& r)
{
    // Called only after the whole wave has been started. The status and the lines that check()
    // reads are taken as final from here on.
    r.finish();
}

// The gather writes of a trace, of either call.
std::vector<std::string> gatherLines(const std::string& trace_path)
{
    // Both calls are collected although only sendmsg is expected, so a stray writev makes the
    // count wrong instead of going unnoticed.
    std::vector<std::string> out;
    for (const std::string& l : qorntest::fileLines(trace_path))
        if (l.find("writev(") != std::string::npos || l.find("sendmsg(") != std::string::npos)
            out.push_back(l);
    return out;
}

// How many RECV lines of the simulator's log show this request: its header
// fields, a zero correlator and its payload.
size_t logged(const Case& c, qorntest::SimProcess& sim)
{
    // The blanks around the fields are part of the match. Without the one after the length,
    // "len=1" would also be found in a line with "len=11".
    char head[96];
    std::snprintf(head, sizeof head, " mjr=0x%02x mnr=0x%02x len=%zu vport=0x%08x ", c.major, c.minor,
                  c.payload.size(), c.vport);
    const std::string corr = " corr=00000000000000000000000000000000 ";
    const std::string tail = " payload=" + poldsim::toHex(c.payload) + " at=";
    size_t found = 0;
    // All three pieces must be on the same line, since a header from one request and a payload
    // from another prove nothing. The lines are counted and not just found, because the caller
    // compares with the number of times the request was sent.
    for (const std::string& l : sim.logLines("RECV "))
        if (l.find(head) != std::string::npos && l.find(corr) != std::string::npos && l.find(tail) != std::string::npos)
            ++found;
    return found;
}

void check(const Run& r)
{
    const Case& c = r.c;
    EXPECT_EQ(r.status, 0);
    // Fatal, because the next line reads the first element.
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Socket Open.");
    for (size_t i = 1; i < r.lines.size(); ++i)
        EXPECT_EQ(r.lines[i].compare(0, 5, "recv:"), 0) << "unexpected line: " << r.lines[i];
    // One gather send per request: header and payload, or header, fixed
    // bytes and data; a closed connection answers it with an error, not
    // with SIGPIPE.
    const auto writes = gatherLines(r.trace);
    ASSERT_EQ(writes.size(), 1u);
    // Only the serial write has three parts. A request without payload is still expected to pass
    // two entries, the second of them empty, so sendGlobalIPQuery shows msg_iovlen=2 too.
    const int entries = c.args[0] == "sendWriteVirtualSerialConnection" ? 3 : 2;
    EXPECT_EQ(writes[0].compare(0, 8, "sendmsg("), 0) << writes[0];
    EXPECT_NE(writes[0].find("msg_iovlen=" + std::to_string(entries) + ","), std::string::npos) << writes[0];
    // The value returned by the call must be the whole frame: 30 for a bare header, 30 + 6 + 5 =
    // 41 for the write of "hello". A short send that was completed by a second call would already
    // have failed the count of one above.
    const std::string result = "}, MSG_NOSIGNAL) = " + std::to_string(30 + c.payload.size());
    EXPECT_NE(writes[0].find(result), std::string::npos) << writes[0];

    // Exactly one message back, the one listed.
    const std::string got = received(r.lines);
    ASSERT_GE(got.size(), 30u);
    // The casts keep bytes from 0x80 up positive where char is signed. Without them a low byte
    // such as 0x90 would make the computed length wrong.
    const size_t len = static_cast<unsigned char>(got[6]) | (static_cast<unsigned char>(got[7]) << 8);
    EXPECT_EQ(got.size(), 30 + len) << "one message and nothing after it";
    EXPECT_EQ(hex(got.substr(0, 4)), "ab ab ab ab");
    EXPECT_EQ(static_cast<unsigned char>(got[4]), c.answer_major);
    EXPECT_EQ(static_cast<unsigned char>(got[5]), c.answer_minor);
    // The answer carries the vport of the request, also when that vport does not exist in the
    // fabric and the answer is a refusal.
    EXPECT_EQ(hex(got.substr(8, 4)), hex(le32(c.vport)));
    EXPECT_EQ(got.substr(12, 18), std::string(18, '\0'));
    EXPECT_EQ(hex(got.substr(30)), hex(c.answer));
}

std::string describe(const Case& c)
{
    std::string s;
    for (const auto& a : c.args)
        s += a + " ";
    return s;
}

void runWave(std::vector<Case> cases, const std::string& dir, int& index)
{
    // All runs are started before the first is waited for, so the order in which the simulator
    // sees them is open. Cases whose answers depend on each other therefore belong in different
    // waves. The index is passed by reference and goes on counting from wave to wave, which keeps
    // the trace names unique.
    std::vector<Run> runs(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        runs[i].c = cases[i];
        start(runs[i], dir, index++);
    }
    for (Run& r : runs)
        finish(r);
    // Checked only when all runs have ended. A fatal assertion leaves just that call of check(),
    // so the remaining runs of the wave are still looked at.
    for (const Run& r : runs) {
        SCOPED_TRACE(describe(r.c));
        check(r);
    }
}

TEST(GorrSimAnswers, EveryRequestGetsExactlyTheListedAnswer)
{
    // The count of sends is read from the trace, so without strace the central check has nothing
    // to work on. The test is then skipped rather than failed.
    if (system("command -v strace > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    poldsim::Fabric fab;
    std::string err;
    ASSERT_TRUE(poldsim::loadFabric(SAMPLE_FABRIC, fab, err)) << err;
    // The cases below take the first element of these lists, and of the switches the second as
    // well. An emptied fabric stops here with a clear failure instead of reading past the end.
    ASSERT_FALSE(fab.sps.empty());
    ASSERT_FALSE(fab.bpcs.empty());
    ASSERT_GE(fab.switches.size(), 2u);
    ASSERT_FALSE(fab.peers.empty());
    const poldsim::Sp& sp = fab.sps.front();
    const poldsim::Bpc& bpc = fab.bpcs.front();
    const poldsim::Peer& peer = fab.peers.front();
    ASSERT_NE(peer.mtms.find('*'), std::string::npos) << "the peer's MTMS in the form TYPE-MODEL*SERIAL";
    // Three values that must be absent from the fabric: the refusals for a peer and a vport depend
    // on it, and so does the accepted adding of a switch. The assertions after this catch a fabric
    // that has come to contain one of them.
    const uint32_t stranger = 0x0A0B0C0D, no_vport = 0x7FFF0000, new_switch = 0x7F0000C8;
    for (const poldsim::Peer& p : fab.peers)
        ASSERT_NE(p.ip, stranger);
    ASSERT_TRUE(fab.spByVport(no_vport) == nullptr && fab.bpcByVport(no_vport) == nullptr);
    for (const poldsim::Switch& s : fab.switches)
        ASSERT_NE(s.addr, new_switch);

    const std::string OK = poldsim::rcPayload(0);
    const std::string FAIL = poldsim::rcPayload(1000);
    const std::string sps = poldsim::spVportList(fab), bpcs = poldsim::bpcVportList(fab);
    const std::string V = hexNum(sp.vport), B = hexNum(bpc.vport);
    const std::string hello = "hello";

    // None of these requests changes a list that another one here reads, so they can run together.
    // Several come in pairs, once with a known address or vport and once with an absent one. The
    // two CEC list queries share minor 0x20 and differ only in a payload of 0 or 1; for added
    // connections and passwords the last argument selects the minor instead, 0x63 or 0x76 and 0x6C
    // or 0x7F.
    const std::vector<Case> reads = {
        {{"sendLocalBpaQuery"}, 0x10, 0x11, 0, "", 0x10, 0x12, bpcs},
        {{"sendLocalCspQuery"}, 0x10, 0x14, 0, "", 0x10, 0x15, sps},
        {{"sendGlobalCspQuery"}, 0x10, 0x17, 0, "", 0x10, 0x18, sps},
        {{"sendGlobalBpaQuery"}, 0x10, 0x1A, 0, "", 0x10, 0x1B, bpcs},
        {{"sendLocalLparCecQuery"}, 0x10, 0x20, 0, le32(0), 0x10, 0x21, sps},
        {{"sendLocalNetCecQuery"}, 0x10, 0x20, 0, le32(1), 0x10, 0x21, sps},
        {{"sendPrkCecDataQuery", V}, 0x10, 0x23, sp.vport, "", 0x10, 0x24,
         poldsim::dataReply(sp.version, sp.ip, fab.servers[sp.server].mtms, sp.role)},
        {{"sendGlobalIPQuery"}, 0x10, 0x26, 0, "", 0x10, 0x27, poldsim::peerList(fab)},
        {{"sendRemoteCspQuery", hexNum(peer.ip)}, 0x10, 0x29, 0, le32(peer.ip), 0x10, 0x2A, ""},
        {{"sendRemoteCspQuery", hexNum(stranger)}, 0x10, 0x29, 0, le32(stranger), 0x10, 0x2B, FAIL},
        {{"sendRemoteBpaQuery", hexNum(peer.ip)}, 0x10, 0x2C, 0, le32(peer.ip), 0x10, 0x2D, ""},
        {{"sendRemoteBpaQuery", hexNum(stranger)}, 0x10, 0x2C, 0, le32(stranger), 0x10, 0x2E, FAIL},
        {{"sendKelmMtmsQuery", hexNum(peer.ip)}, 0x10, 0x2F, 0, le32(peer.ip), 0x10, 0x30, mtmsAnswer(peer.mtms)},
        {{"sendKelmMtmsQuery", hexNum(stranger)}, 0x10, 0x2F, 0, le32(stranger), 0x10, 0x31, FAIL},
        {{"sendLocalLparBpaQuery"}, 0x10, 0x35, 0, le32(0), 0x10, 0x36, bpcs},
        {{"sendLocalNetBpaQuery"}, 0x10, 0x35, 0, le32(1), 0x10, 0x36, bpcs},
        {{"sendPrkBpaDataQuery", B}, 0x10, 0x38, bpc.vport, "", 0x10, 0x39,
         poldsim::dataReply(bpc.version, bpc.ip, bpc.mtms, 1)},
        {{"sendIBswitchQuery"}, 0x10, 0x3B, 0, "", 0x10, 0x3C, poldsim::switchList(fab)},
        {{"sendGorrRegistrationRequest", "0x01010101", "0x100000001"}, 0x20, 0x31, 0,
         le32(0x01010101) + le32(1) + le32(1), 0x20, 0x32, OK},
        {{"sendElRegistrationRequest", "0x01010101", "0x100000001"}, 0x20, 0x37, 0,
         le32(0x01010101) + le32(1) + le32(1), 0x20, 0x38, OK},
        {{"sendRegistrationMaskRequest", "0x01010101", "0x100000001", "0x1F"}, 0x20, 0x40, 0,
         le32(0x01010101) + le32(1) + le32(1) + le32(0x1F), 0x20, 0x41, poldsim::registerReplyPayload(0x1F)},
        {{"sendPrkCecAsyncRegistration", V}, 0x20, 0x3A, sp.vport, "", 0x20, 0x3B, OK},
        {{"sendPrkCecAsyncRegistration", hexNum(no_vport)}, 0x20, 0x3A, no_vport, "", 0x20, 0x3C, FAIL},
        {{"sendBrontelRpcRegistration", V}, 0x20, 0x43, sp.vport, "", 0x20, 0x44, OK},
        {{"sendVoskCimClientDaemonRegistration"}, 0x20, 0x46, 0, "", 0x20, 0x47, OK},
        {{"sendPrkBpaAsyncRegistration", B}, 0x20, 0x49, bpc.vport, "", 0x20, 0x4A, OK},
        {{"sendPrkBpaAsyncRegistration", hexNum(no_vport)}, 0x20, 0x49, no_vport, "", 0x20, 0x4B, FAIL},
        {{"sendAddTesk", "10.0.0.7", "pwd", "1", "0"}, 0x50, 0x63, 0, text("10.0.0.7") + text("pwd") + le32(1), 0x50,
         0x64, OK},
        {{"sendAddTesk", "10.0.0.8", "", "0", "1"}, 0x50, 0x76, 0, text("10.0.0.8") + text("") + le32(0), 0x50, 0x77,
         OK},
        {{"resetPrkCecTeskConnection", V, "3"}, 0x50, 0x69, sp.vport, "\x03", 0x50, 0x6A, OK},
        {{"sendChangePoldTeskPassword", V, "new-secret", "0"}, 0x50, 0x6C, sp.vport, text("new-secret"), 0x50, 0x6D,
         OK},
        {{"resetPrkBpaTeskConnection", B, "2"}, 0x50, 0x7C, bpc.vport, "\x02", 0x50, 0x7D, OK},
        {{"sendChangePoldTeskPassword", B, "other", "1"}, 0x50, 0x7F, bpc.vport, text("other"), 0x50, 0x80, OK},
        {{"sendListVirtualSerialConnections", V}, 0x90, 0x01, sp.vport, "", 0x90, 0x02, ""},
        {{"sendOpenVirtualSerialConnection", V, "1", "2", "1"}, 0x90, 0x04, sp.vport,
         le16(1) + le16(2) + le16(0) + le16(1), 0x90, 0x05, OK},
        {{"sendCloseVirtualSerialConnection", V, "1", "2", "1"}, 0x90, 0x07, sp.vport, le16(1) + le16(2) + le16(1),
         0x90, 0x08, OK},
        {{"sendWriteVirtualSerialConnection", V, "1", "2", "5", "68656c6c6f"}, 0x90, 0x0A, sp.vport,
         le16(1) + le16(2) + le16(5) + hello, 0x90, 0x0B, OK},
    };
    // Then the switch list changes: an address added, one already listed, one removed.
    const std::vector<Case> changes = {
        {{"addIBswitch", hexNum(new_switch)}, 0x60, 0x01, 0, le32(new_switch), 0x60, 0x02, OK},
        {{"addIBswitch", hexNum(fab.switches[0].addr)}, 0x60, 0x01, 0, le32(fab.switches[0].addr), 0x60, 0x03, FAIL},
        {{"rmIBswitch", hexNum(fab.switches[1].addr)}, 0x60, 0x04, 0, le32(fab.switches[1].addr), 0x60, 0x05, OK},
    };
    // The list as it should be after the changes. From A, B, C it becomes A, C, new: the second is
    // taken out and the new one goes to the end. The additions and the removal run at the same
    // time, but their order does not matter, since adding first gives A, B, C, new and then the
    // same list.
    poldsim::Fabric changed = fab;
    changed.switches.erase(changed.switches.begin() + 1);
    changed.switches.push_back(poldsim::Switch{"", new_switch});
    // A wave of its own, because the query may only be sent once all changes have been answered.
    const std::vector<Case> after = {
        {{"sendIBswitchQuery"}, 0x10, 0x3B, 0, "", 0x10, 0x3C, poldsim::switchList(changed)},
    };

    qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot scratch;
            qorntest::SimProcess sim;
            ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
            // One simulator serves all three waves, so the switch changes last from one wave to
            // the next and its log covers every request.
            int index = 0;
            runWave(reads, scratch.path(), index);
            runWave(changes, scratch.path(), index);
            runWave(after, scratch.path(), index);

            // Each request arrived as sent, once for each time it was sent, and nothing else did.
            std::vector<Case> all = reads;
            all.insert(all.end(), changes.begin(), changes.end());
            all.insert(all.end(), after.begin(), after.end());
            for (const Case& c : all) {
                // The expected number is not always one: sendIBswitchQuery is in the first wave
                // and the last with the same header and payload, so it must be logged twice.
                const size_t sent = std::count_if(all.begin(), all.end(), [&](const Case& o) {
                    return o.major == c.major && o.minor == c.minor && o.vport == c.vport && o.payload == c.payload;
                });
                EXPECT_EQ(logged(c, sim), sent) << describe(c);
            }
            // The loop proves that each request arrived; the total proves that no other line was
            // logged beside them, such as a request sent twice with a changed field.
            EXPECT_EQ(sim.logLines("RECV ").size(), all.size());
            // Nothing else came in: no cut or bad frame closed a connection.
            for (const std::string& l : sim.logLines("CLOSE "))
                EXPECT_NE(l.find("reason=peer-closed"), std::string::npos) << l;

            // The connection requests are noted with what they carried; passwords by length only.
            const auto notes = sim.logLines("NOTE ");
            auto noted = [&](const std::string& what) {
                return std::any_of(notes.begin(), notes.end(),
                                   [&](const std::string& l) { return l.find(what) != std::string::npos; });
            };
            EXPECT_TRUE(noted("mnr=0x63 seq=0: add service-processor connection address=\"10.0.0.7\" "
                              "password=(3 characters) manager=1"));
            EXPECT_TRUE(noted("mnr=0x76 seq=0: add bulk-power connection address=\"10.0.0.8\" "
                              "password=(0 characters) manager=0"));
            // Ten characters and the closing zero fit easily. The width of eight digits has to
            // agree with the form used in the log, or the searches below find nothing.
            char vports[2][16];
            std::snprintf(vports[0], sizeof vports[0], "0x%08x", sp.vport);
            std::snprintf(vports[1], sizeof vports[1], "0x%08x", bpc.vport);
            EXPECT_TRUE(noted(std::string("reset connection vport=") + vports[0] + " type=3"));
            // The password sent to this vport was "other", which has five characters.
            EXPECT_TRUE(noted(std::string("set password vport=") + vports[1] + " password=(5 characters)"));
            // "new-secret" was sent as a password in the first wave, and any log line quoting it
            // would contain this part.
            for (const std::string& l : notes)
                EXPECT_EQ(l.find("secret"), std::string::npos) << "a password in the log: " << l;
        },
        90);
}

TEST(GorrSimAnswers, GlobalIpQueryIsThirtyBytesAndOneAnswer)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        // Starts as a failure, so the check below cannot pass on a value that was never set.
        int status = -1;
        const std::string out = qorntest::runCommand(GORR_SEND + " --raw sendGlobalIPQuery", &status);
        EXPECT_EQ(status, 0);
        const auto recv = sim.logLines("RECV ");
        ASSERT_EQ(recv.size(), 1u);
        // The blank behind each field pins its full value, and the length of 0 goes with the empty
        // payload checked next.
        EXPECT_NE(recv[0].find(" mjr=0x10 mnr=0x26 len=0 vport=0x00000000 "), std::string::npos) << recv[0];
        EXPECT_NE(recv[0].find(" payload= at="), std::string::npos) << recv[0];
        // Exactly the 30 header bytes arrived: the connection ended between frames.
        ASSERT_TRUE(sim.waitLog("CLOSE ", 1, 5000));
        EXPECT_NE(sim.logLines("CLOSE ")[0].find("reason=peer-closed"), std::string::npos);
        // received() takes the output as separate lines, while runCommand() returns it in one
        // piece, so it is split here.
        std::vector<std::string> lines;
        std::istringstream text(out);
        for (std::string l; std::getline(text, l);)
            lines.push_back(l);
        poldsim::Fabric fab;
        std::string err;
        ASSERT_TRUE(poldsim::loadFabric(SAMPLE_FABRIC, fab, err)) << err;
        const std::string got = received(lines);
        // Header and peer list and nothing else. The expected size follows from the fabric file,
        // so the test keeps up when peers are added there.
        ASSERT_EQ(got.size(), 30 + poldsim::peerList(fab).size()) << out;
        // The answer's minor is one above the 0x26 of the request.
        EXPECT_EQ(hex(got.substr(4, 2)), "10 27");
    });
}

// A raw client of the simulator: one frame out, one frame back.
std::string exchange(const std::string& frame)
{
    // Bypasses the tool, so that frames it would never build can be sent. Any failure on the way
    // leaves the result empty or short, which the caller notices by its size.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8877);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
        char buf[4096];
        // TCP may deliver the answer in pieces, so reading goes on until the length in the header
        // is satisfied. It also stops when nothing comes for three seconds, or when the connection
        // ends or fails.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                break;
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
            // The first condition makes sure that bytes 6 and 7 have arrived before they are used.
            // A result code of 4 bytes then ends the loop at 34.
            if (got.size() >= 30 && got.size() >= 30u + (static_cast<unsigned char>(got[6]) |
                                                         (static_cast<unsigned char>(got[7]) << 8)))
                break;
        }
    }
    close(fd);
    return got;
}

std::string frame(uint8_t major, uint8_t minor, uint32_t vport, const std::string& payload)
{
    // The length in the header is taken from the real payload, so it is right even when a count
    // inside the payload is wrong. The cases below thus reach the simulator as whole frames and
    // deviate only in their content.
    return std::string(4, '\xAB') + std::string{static_cast<char>(major), static_cast<char>(minor)} +
           le16(static_cast<uint16_t>(payload.size())) + le32(vport) + std::string(18, '\0') + payload;
}

TEST(GorrSimAnswers, DeviatingConnectionRequestsAreAnsweredAndWarned)
{
    struct Case {
        const char* what;
        std::string frame;
        uint8_t answer_minor;
        std::string warn;
    };
    const std::vector<Case> cases = {
        {"address count too large", frame(0x50, 0x63, 0, le16(9) + std::string("1.2.3.4\0", 8) + text("p") + le32(1)),
         0x64, "address count 9 disagrees with its text: zero byte at 7"},
        {"password without its zero byte", frame(0x50, 0x6C, 8, le16(3) + "abc"), 0x6D,
         "password count 3 disagrees with its text: no zero byte"},
        {"password count past the payload", frame(0x50, 0x7F, 8, le16(40) + std::string("ab\0", 3)), 0x80,
         "password count 40 runs past the payload"},
        {"manager missing", frame(0x50, 0x76, 0, text("1.2.3.4") + text("p")), 0x77, "connection manager missing"},
        {"reset without its type", frame(0x50, 0x69, 8, ""), 0x6A, "payload is 0 bytes, expected 1"},
        {"virtual serial write shorter than its count", frame(0x90, 0x0A, 8, le16(1) + le16(2) + le16(9) + "ab"),
         0x0B, "payload is 8 bytes, expected 15"},
    };
    qorntest::runInNetnsResolving([&] {
        qorntest::ScratchRoot scratch;
        qorntest::SimProcess sim;
        ASSERT_TRUE(sim.start(QORN_BINARY_DIR, scratch.path(), SAMPLE_FABRIC));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string got = exchange(c.frame);
            // A header and a 4-byte result code. Fatal, because the next lines index into the
            // answer.
            ASSERT_EQ(got.size(), 34u);
            EXPECT_EQ(static_cast<unsigned char>(got[5]), c.answer_minor);
            // Despite the warning the answer is the ordinary success code, and its minor is the
            // one a well-formed request gets.
            EXPECT_EQ(got.substr(30), poldsim::rcPayload(0));
            // The log keeps growing over the cases, so earlier warnings are in this list too. Each
            // case expects a different text, so an old line cannot satisfy a later one.
            const auto warns = sim.logLines("WARN ");
            EXPECT_TRUE(std::any_of(warns.begin(), warns.end(),
                                    [&](const std::string& l) { return l.find(c.warn) != std::string::npos; }))
                << c.warn;
        }
    });
}

} // namespace
