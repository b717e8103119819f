// The simulated hardware server's load-test fabrics (--generate-sps) and its
// notices of any minor on command, run as a program in a private network
// namespace. Requests are built by the client library, answers read by hand
// from the wire layout; the simulator's own encoder is not linked.

#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include "NmTrace.h"
#include "PoldMsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


namespace {

// Each test here starts the simulator on this file, and one looks for the same string after
// "fabric=" in the log's START line, so the path must be passed on unchanged.
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

// Little-endian read: bytes 01 00 10 00 give 0x00100001. Each byte goes through unsigned char
// first, because a plain char may be signed and 0x80 or above would then spread ones over the
// higher bytes. The caller must know that off + 3 lies inside the string.
uint32_t le32(const std::string& b, size_t off)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[off])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[off + 3])) << 24;
}

// As le32, for two bytes. The shift is done in int after promotion, hence the outer cast back to
// 16 bits.
uint16_t le16(const std::string& b, size_t off)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) |
                                 static_cast<unsigned char>(b[off + 1]) << 8);
}

// The simulator with this test's extra arguments.
struct Sim {
    qorntest::SimProcess proc;
    // Adds the sample fabric to every run, so the counts the tests expect include its servers. The
    // tests for refused arguments rely on false when the simulator exits instead of coming up.
    bool start(const std::string& dir, const std::vector<std::string>& extra)
    {
        return proc.start(QORN_BINARY_DIR, dir, SAMPLE, extra);
    }
    std::string control(const std::string& command) { return proc.control(command); }
    const std::string& logPath() const { return proc.logPath(); }
};

// The caller owns the returned descriptor. A failed socket() needs no test of its own: connect on
// -1 fails as well, and the result is -1.
int connectSim()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8877);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One whole frame (header and payload) from fd.
bool readFrame(int fd, std::string& frame, int timeout_ms = 5000)
{
    // Callers reuse their string, and bytes left from an earlier frame would count towards the
    // size the loop waits for.
    frame.clear();
    // The header is 30 bytes. Its length field is needed before the full size is known, so the
    // header is the first goal.
    size_t want = 30;
    while (frame.size() < want) {
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each wait for more bytes, not to the frame as a whole, so a slow
        // sender can take longer than timeout_ms in total.
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buf[65536];
        // Never asks for more than the current goal, so the start of a following frame stays in
        // the socket for the next call.
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - frame.size()), 0);
        if (n <= 0)
            return false;
        frame.append(buf, static_cast<size_t>(n));
        // The cap on recv makes the size stop at exactly 30 once, which is when bytes 6-7 hold the
        // payload length. With length 0 the goal stays 30 and the loop ends; with length 4016 it
        // becomes 4046.
        if (frame.size() == 30)
            want = 30 + le16(frame, 6);
    }
    return true;
}

// One request, one answer: the next frame on the connection is taken as the answer without
// comparing any header field. A notice still unread on fd would be mistaken for it. A short write
// counts as failure.
bool ask(int fd, PoldMsg& request, std::string& answer)
{
    const std::string bytes = request.getPacket();
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           readFrame(fd, answer);
}

} // namespace

TEST(PoldSimGenerated, GeneratedServiceProcessorsFollowTheFabricsOwn)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        Sim sim;
        ASSERT_TRUE(sim.start(root.path(), {"--generate-sps", "1000"}));
        // The sample brings 3 servers with 4 service processors, and 1000 of each are generated.
        // The blank at the end of the pattern keeps a longer number that starts with 1004 from
        // matching.
        EXPECT_NE(qorntest::readFile(sim.logPath()).find("servers=1003 sps=1004 "),
                  std::string::npos);
        const int fd = connectSim();
        ASSERT_GE(fd, 0);

        PoldMsg list;
        list.msgQueryCecs();
        std::string a;
        ASSERT_TRUE(ask(fd, list, a));
        EXPECT_EQ(static_cast<unsigned char>(a[5]), 0x21);
        const std::string p = a.substr(30);
        // The list is one 4-byte vport per service processor, so 1004 entries make 4016 bytes.
        ASSERT_EQ(p.size(), 4u * 1004);
        EXPECT_EQ(le32(p, 0), 0x101u);
        // Offset 12 is the fourth entry, the last of the sample's own. Offset 16 is the first
        // generated one, and entry 1003 is 0x00100000 + 1000 = 0x001003E8.
        EXPECT_EQ(le32(p, 12), 0x104u);
        EXPECT_EQ(le32(p, 16), 0x00100001u);
        EXPECT_EQ(le32(p, 4 * 1003), 0x001003E8u);

        // The last one's data: its address and its server's MTMS.
        PoldMsg data;
        data.msgQueryCecsData(0x001003E8, 12345);
        ASSERT_TRUE(ask(fd, data, a));
        EXPECT_EQ(static_cast<unsigned char>(a[5]), 0x24);
        const std::string d = a.substr(30);
        // Two strings follow each other, each behind a 2-byte length, so every later offset moves
        // with the lengths before it. Here l1 is 10, which puts the second length at 34 and its
        // text at 36; l2 is 16, and the last field checked is at 84.
        const uint16_t l1 = le16(d, 22);
        // The server's number fills the last two octets: 1000 = 3 * 256 + 232.
        EXPECT_EQ(d.substr(24, l1), "10.0.3.232");
        const uint16_t l2 = le16(d, 24 + l1);
        EXPECT_EQ(d.substr(26 + l1, l2), "9999-GEN*0001000");
        EXPECT_EQ(le16(d, 58 + l1 + l2), 1);
        close(fd);
    });
}

TEST(PoldSimGenerated, CountsThatDoNotFitAreRefused)
{
    qorntest::runInNetnsResolving([] {
        struct Case {
            const char* count;
            int exit_code;
        };
        // The sample's 4 and the generated ones share one 65535-byte list.
        const std::vector<Case> cases = {{"16379", 0}, {"16380", 2}, {"16384", 2}, {"ten", 2},
                                         {"-1", 2}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.count);
            qorntest::ScratchRoot root;
            Sim sim;
            const bool ready = sim.start(root.path(), {"--generate-sps", c.count});
            EXPECT_EQ(ready, c.exit_code == 0);
            if (ready) {
                // A simulator that came up runs until told to stop; without this the wait below
                // would use up its 10 seconds and fail.
                EXPECT_EQ(sim.control("quit"), "ok");
            }
            int status = -1;
            // Waits in both cases: a refused start must also end by itself, with its own exit
            // code.
            ASSERT_TRUE(sim.proc.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        }
    });
}

TEST(PoldSimGenerated, NoticesOfAnyMinorOnCommand)
{
    qorntest::runInNetnsResolving([] {
        qorntest::ScratchRoot root;
        Sim sim;
        ASSERT_TRUE(sim.start(root.path(), {}));
        const int fd = connectSim();
        ASSERT_GE(fd, 0);
        PoldMsg reg;
        reg.msgRegister(fd, true);
        std::string a;
        // The answer to the registration has to be read here, or the loop below would take it for
        // the first notice.
        ASSERT_TRUE(ask(fd, reg, a));

        struct Case {
            const char* command;
            const char* answer;
            int minor;          // -1: nothing sent
            uint32_t vport;
            std::string payload;
        };
        // Both ends of the accepted range, 0x7a and 0x91, are tried along with the values just
        // outside. Payloads with zero bytes are built with an explicit length, since a plain
        // literal would end at the first zero: "\x05\x00\x00" would shrink to one byte.
        const std::vector<Case> cases = {
            {"notify async minor=0x90 vport=0x5 payload=050000", "ok sent=1", 0x90, 5,
             std::string("\x05\x00\x00", 3)},
            {"notify async minor=0x7a", "ok sent=1", 0x7A, 0, ""},
            {"notify async minor=0x91 payload=0b00007f", "ok sent=1", 0x91, 0,
             std::string("\x0b\x00\x00\x7f", 4)},
            {"notify async minor=0x92", "error: minor must be 0x7a..0x91", -1, 0, ""},
            {"notify async minor=0x79", "error: minor must be 0x7a..0x91", -1, 0, ""},
            {"notify async", "error: missing key \"minor\"", -1, 0, ""},
            {"notify async minor=0x88 payload=0g", "error: bad payload=\"0g\"", -1, 0, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const std::string got = sim.control(c.command);
            // Only the start of the reply is compared; the command may add more text after it.
            EXPECT_EQ(got.substr(0, std::strlen(c.answer)), c.answer) << got;
            std::string f;
            if (c.minor < 0) {
                // Here the timeout is the expected result. The wait is cut to 200 ms because each
                // refused command spends it in full.
                EXPECT_FALSE(readFrame(fd, f, 200));
                continue;
            }
            ASSERT_TRUE(readFrame(fd, f));
            // Header layout as read here: major at byte 4, minor at 5, vport at 8, and 16 bytes
            // from 14 that are all zero in a notice.
            EXPECT_EQ(static_cast<unsigned char>(f[4]), 0xA0);
            EXPECT_EQ(static_cast<unsigned char>(f[5]), c.minor);
            EXPECT_EQ(le32(f, 8), c.vport);
            EXPECT_EQ(f.substr(14, 16), std::string(16, '\0'));
            EXPECT_EQ(f.substr(30), c.payload);
        }
        close(fd);
    });
}

namespace {

const char* const APPL = "pold_sim_generated_test";

// Servers are numbered from 1, in the order they are generated.
uint32_t genVport(unsigned s)
{
    return 0x00100000u + s;
}
// The HCA number has the low byte and the server number the 16 bits above it, so h must stay below
// 256 and s below 65536. genHandle(2, 32) is 0x01000220.
uint32_t genHandle(unsigned s, unsigned h)
{
    return 0x01000000u | s << 8 | h;
}
// Same layout as genHandle under another top byte. genDrc(2, 1) is 0x22000201, the value a set
// command below spells out.
uint32_t genDrc(unsigned s, unsigned h)
{
    return 0x22000000u | s << 8 | h;
}
// Leaves the low 16 bits free: the tests put the partition number in bits 8-15 and a port or
// switch number in the low byte. genBase(2, 32) is 0x0200DD0002200000. The numbers are widened
// before the shift so that no high bits are lost.
uint64_t genBase(unsigned s, unsigned h)
{
    return 0x0200DD0000000000ull | uint64_t(s) << 24 | uint64_t(h) << 16;
}
// The server number is padded to seven digits: genLoc(2, 1) is "U9999.GEN.0000002-P1-C1".
std::string genLoc(unsigned s, unsigned h)
{
    char b[64];
    std::snprintf(b, sizeof b, "U9999.GEN.%07u-P1-C%u", s, h);
    return b;
}

// A client of the simulator that sends requests built by the client library
// and reads the answers with it.
struct Asker {
    // Closed by the destructor. A copy of an Asker would close the same descriptor twice, so the
    // tests hold it by reference.
    int fd = -1;
    // Raised by the tests just before each request is built; the answer's number is not compared
    // with it.
    int seq = 0;
    ~Asker()
    {
        if (fd >= 0)
            close(fd);
    }
    // false (with a test failure) when no whole answer comes.
    bool ask(PoldMsg& request, PoldMsg& answer)
    {
        std::string frame;
        // The :: is needed: inside the class, plain ask would find this member and not the free
        // function.
        if (!::ask(fd, request, frame) || frame.size() < 30) {
            ADD_FAILURE() << "no answer";
            return false;
        }
        // Header and payload are handed over separately, cut at byte 30. Assigning replaces the
        // old content, so one answer object can serve many requests.
        answer = PoldMsg(frame.substr(0, 30), frame.substr(30));
        return true;
    }
};

// A simulator on the sample with generated servers, and one client of it.
struct GeneratedRig {
    // The order of the members matters: tr is built from root's path, so root must come first.
    // Destruction runs backwards: the connection closes first and the scratch root goes last.
    qorntest::ScratchRoot root;
    NmTrace tr{root.path() + "/walks.trace"};
    Sim sim;
    Asker a;
    bool start(const std::vector<std::string>& args)
    {
        if (!sim.start(root.path(), args))
            return false;
        // The simulator must be up before the connection is tried. If start returns false, a.fd is
        // still -1 and nothing needs closing.
        a.fd = connectSim();
        return a.fd >= 0;
    }
};

// The whole chain of a paged hypervisor answer from offset 0; each page's
// walk must be complete.
template <typename Build, typename Walk>
size_t followPages(Asker& a, Build build, Walk walk, size_t max_per_page, std::vector<PoldMsg>& pages)
{
    unsigned offset = 0;
    size_t records = 0;
    // The limit ends the test if the answers never give offset 0.
    for (int guard = 0; guard < 1000; ++guard) {
        PoldMsg q, r;
        build(q, static_cast<unsigned short>(offset));
        // Asker has already recorded the failure. The chain stops here and the count comes back
        // too small, which the caller's comparison shows as well.
        if (!a.ask(q, r))
            break;
        const size_t n = walk(r);
        EXPECT_LE(n, max_per_page);
        records += n;
        pages.push_back(r);
        // Each answer names the offset to ask for next; 0 means it was the last page.
        offset = r.getZaltNextOffsetToken();
        if (offset == 0)
            break;
    }
    return records;
}

} // namespace

TEST(PoldSimGenerated, GeneratedServersCarryHcasPartitionsAndTopology)
{
    qorntest::runInNetnsResolving([] {
        GeneratedRig rig;
        ASSERT_TRUE(rig.start({"--generate-sps", "50", "--generate-hcas", "4", "--generate-lpars", "8"}));
        NmTrace& tr = rig.tr;
        Sim& sim = rig.sim;
        Asker& a = rig.a;
        EXPECT_NE(qorntest::readFile(sim.logPath()).find("START port=8877 fabric=" + SAMPLE + " servers=53 "),
                  std::string::npos);
        const std::string status = sim.control("status");
        EXPECT_NE(status.find(" generated-sps=50 generated-hcas=4 generated-lpars=8"), std::string::npos) << status;
        const int dev = 10000;
        for (unsigned s = 1; s <= 50; ++s) {
            SCOPED_TRACE("server " + std::to_string(s));
            const uint32_t vport = genVport(s);
            PoldMsg q, r;
            q.msgGetCecHcaInfo(++a.seq, vport, dev);
            ASSERT_TRUE(a.ask(q, r));
            const PoldRecordWalk list = r.walkCecHcaInfo(tr, APPL);
            EXPECT_TRUE(list.complete) << list.error;
            ASSERT_EQ(list.records.size(), 4u);
            for (unsigned h = 1; h <= 4; ++h) {
                // HCAs count from 1, records from 0. The walk gives where each record starts in
                // the payload, and the getters take that position plus the field's offset: handle
                // at 4, status at 8, location code at 14.
                const uint32_t at = list.records[h - 1];
                EXPECT_EQ(r.getHcaHandle(at + 4), genHandle(s, h));
                EXPECT_EQ(r.getHcaStatus(at + 8), 0xC0000000u);
                EXPECT_EQ(r.getHcaLocCode(at + 14, tr, APPL), genLoc(s, h));
                PoldMsg vq, vr;
                vq.msgGetCecVpd(++a.seq, vport, dev, genHandle(s, h));
                ASSERT_TRUE(a.ask(vq, vr));
                char sn[16];
                std::snprintf(sn, sizeof sn, "GEN%07u%02u", s, h);
                // Each entry is a two-letter key, a length byte and the value. The serial number's
                // length is 0x0c: "GEN", seven digits and two digits make 12, so server 1, HCA 1
                // has GEN000000101. The literals are split because a hex escape takes in all hex
                // digits after it, and "\x07" would swallow the "12". The two closing zero bytes
                // are part of the expected value.
                EXPECT_EQ(vr.getCecVPD(tr, APPL), std::string("FN\x07" "12G3456" "PN\x07" "12G3457" "SN\x0c") + sn +
                                                      std::string(2, '\0'));
            }

            q.msgGetZaltHcaInfo(++a.seq, vport, dev, 0, 0);
            ASSERT_TRUE(a.ask(q, r));
            const PoldRecordWalk hyp = r.walkZaltHcaInfo(tr, APPL);
            EXPECT_TRUE(hyp.complete) << hyp.error;
            ASSERT_EQ(hyp.records.size(), 4u);
            // The library's own count must agree with the number of records the walk found.
            EXPECT_EQ(r.getNumZaltHCAs(tr, APPL), 4);
            for (unsigned h = 1; h <= 4; ++h) {
                const uint32_t at = hyp.records[h - 1];
                EXPECT_EQ(r.getZaltHcaDrcIndex(at + 8), genDrc(s, h));
                EXPECT_EQ(r.getZaltHcaLocCode(at + 16, tr, APPL), genLoc(s, h));

                PoldMsg tq, t;
                tq.msgGetHcaTopology(++a.seq, vport, dev, genDrc(s, h), 0);
                ASSERT_TRUE(a.ask(tq, t));
                const PoldTopologyWalk w = t.walkHcaTopology(tr, APPL);
                EXPECT_TRUE(w.complete) << w.error;
                // One logical HCA for each of the 8 partitions and one logical switch for each of
                // the 2 ports, 10 records in all, with the HCAs first.
                EXPECT_EQ(w.lhcas_announced, 8u);
                EXPECT_EQ(w.lsws_announced, 2u);
                ASSERT_EQ(w.records.size(), 10u);
                const uint64_t base = genBase(s, h);
                for (unsigned l = 1; l <= 8; ++l) {
                    const PoldTopoRecord& rec = w.records[l - 1];
                    ASSERT_EQ(rec.kind, PoldTopoRecord::LHCA);
                    EXPECT_EQ(t.getLparID(rec.offset), l);
                    EXPECT_EQ(t.getZaltHcaDrcIndex(rec.offset + 4), genDrc(s, h));
                    EXPECT_EQ(t.getGUID(rec.offset + 8), base | uint64_t(l) << 8);
                    ASSERT_EQ(rec.ports.size(), 2u);
                    for (unsigned p = 1; p <= 2; ++p) {
                        const uint32_t port = rec.ports[p - 1];
                        EXPECT_EQ(t.getGUID(port), base | uint64_t(l) << 8 | p);
                        EXPECT_EQ(t.getSubnetPrefix(port + 8), 0xFE80000000000000ull | p);
                        // The switch behind port p has 0x80 or 0x81 in the low byte and no
                        // partition number, so its GUID differs from those of the partitions and
                        // their ports.
                        EXPECT_EQ(t.getGUID(port + 16), base | (0x80 + p - 1));
                        EXPECT_EQ(t.getPortNumber(port + 24), p);
                        // The port number on the switch's side. The switch's first port is the
                        // external one, so partition l is on port l + 1.
                        EXPECT_EQ(t.getPortNumber(port + 26), l + 1);
                    }
                }
                for (unsigned p = 1; p <= 2; ++p) {
                    const PoldTopoRecord& rec = w.records[8 + p - 1];
                    ASSERT_EQ(rec.kind, PoldTopoRecord::LSW);
                    EXPECT_EQ(t.getSubnetPrefix(rec.offset), 0xFE80000000000000ull | p);
                    EXPECT_EQ(t.getGUID(rec.offset + 8), base | (0x80 + p - 1));
                    // The external port and one port for each of the 8 partitions.
                    ASSERT_EQ(rec.ports.size(), 9u);
                    EXPECT_EQ(t.getGUID(rec.ports[0]), 0u);          // the external port
                    EXPECT_EQ(t.getPortNumber(rec.ports[0] + 12), 0x00FFu);
                    // The same link seen from the switch: the GUID and port numbers must match
                    // what partition 8's own record said about its port p above.
                    EXPECT_EQ(t.getGUID(rec.ports[8]), base | 8u << 8 | p);  // towards partition 8
                    EXPECT_EQ(t.getPortNumber(rec.ports[8] + 8), 9u);
                    EXPECT_EQ(t.getPortNumber(rec.ports[8] + 12), p);
                }
            }
            for (unsigned l = 1; l <= 8; ++l) {
                PoldMsg nq, n;
                nq.msgGetLparName(++a.seq, vport, dev, static_cast<unsigned short>(l));
                ASSERT_TRUE(a.ask(nq, n));
                EXPECT_EQ(n.getLparName(tr, APPL), "g" + std::to_string(s) + "-lpar" + std::to_string(l));
            }
        }
        // The fabric's own servers are as they were.
        PoldMsg q, r;
        // Vport 0x101 is the first entry of the sample's list. Its 2 HCAs differ from the 4 asked
        // for on the command line, so an override would show.
        q.msgGetCecHcaInfo(++a.seq, 0x101, dev);
        ASSERT_TRUE(a.ask(q, r));
        EXPECT_EQ(r.getNumCecHCAs(tr, APPL), 2);
        // Read at the end so that it covers all the requests made above.
        EXPECT_TRUE(qorntest::readFile(sim.logPath()).find("WARN") == std::string::npos);
    });
}

TEST(PoldSimGenerated, TheLargestCombinationFitsAndPagesApplyToIt)
{
    qorntest::runInNetnsResolving([] {
        GeneratedRig rig;
        // 32 and 254 are the highest counts the simulator accepts for HCAs and partitions.
        ASSERT_TRUE(rig.start({"--generate-sps", "2", "--generate-hcas", "32", "--generate-lpars", "254"}));
        NmTrace& tr = rig.tr;
        Sim& sim = rig.sim;
        Asker& a = rig.a;
        const uint32_t vport = genVport(2);
        PoldMsg q, r;
        q.msgGetCecHcaInfo(++a.seq, vport, 1);
        ASSERT_TRUE(a.ask(q, r));
        PoldRecordWalk list = r.walkCecHcaInfo(tr, APPL);
        EXPECT_TRUE(list.complete) << list.error;
        EXPECT_EQ(list.records.size(), 32u);

        // Unpaged, one HCA's topology is one answer of 24 + 8 + 254 * 80 +
        // 2 * (24 + 255 * 16) bytes.
        q.msgGetHcaTopology(++a.seq, vport, 1, genDrc(2, 32), 0);
        ASSERT_TRUE(a.ask(q, r));
        PoldTopologyWalk w = r.walkHcaTopology(tr, APPL);
        EXPECT_TRUE(w.complete) << w.error;
        // 254 logical HCAs and 2 switches.
        EXPECT_EQ(w.records.size(), 256u);
        // Comes to 28560 bytes, which the 16-bit length field of one frame can hold.
        EXPECT_EQ(r.getPayloadBytes(), 24u + 8 + 254 * 80 + 2 * (24 + 255 * 16));
        // The external port plus 254 partitions.
        ASSERT_EQ(w.records.back().ports.size(), 255u);
        EXPECT_EQ(r.getZaltNextOffsetToken(), 0);

        // Changes the running server, so it has to come after the unpaged checks above. The reply
        // names both settings that changed.
        ASSERT_EQ(sim.control("set pages hca-info=5 topology=50"), "ok changed=hca-info,topology");
        std::vector<PoldMsg> pages;
        const size_t hcas = followPages(
            a,
            [&](PoldMsg& m, unsigned short off) { m.msgGetZaltHcaInfo(++a.seq, vport, 1, off, 0); },
            [&](const PoldMsg& m) {
                const PoldRecordWalk pw = m.walkZaltHcaInfo(tr, APPL);
                EXPECT_TRUE(pw.complete) << pw.error;
                return pw.records.size();
            },
            5, pages);
        EXPECT_EQ(hcas, 32u);
        // 32 records at 5 a page: six full pages and one of 2.
        EXPECT_EQ(pages.size(), 7u);
        // followPages appends to the vector, so the first chain's pages must go before the second
        // is counted.
        pages.clear();
        const size_t topo = followPages(
            a,
            [&](PoldMsg& m, unsigned short off) { m.msgGetHcaTopology(++a.seq, vport, 1, genDrc(2, 32), off); },
            [&](const PoldMsg& m) {
                const PoldTopologyWalk pw = m.walkHcaTopology(tr, APPL);
                EXPECT_TRUE(pw.complete) << pw.error;
                return pw.records.size();
            },
            50, pages);
        EXPECT_EQ(topo, 256u);
        // 256 records at 50 a page: five full pages and one of 6.
        EXPECT_EQ(pages.size(), 6u);

        q.msgGetLparName(++a.seq, vport, 1, 254);
        ASSERT_TRUE(a.ask(q, r));
        EXPECT_EQ(r.getLparName(tr, APPL), "g2-lpar254");
    });
}

TEST(PoldSimGenerated, GeneratedServersKeepWhatIsSetAndAsked)
{
    qorntest::runInNetnsResolving([] {
        GeneratedRig rig;
        ASSERT_TRUE(rig.start({"--generate-sps", "3", "--generate-hcas", "2", "--generate-lpars", "2"}));
        NmTrace& tr = rig.tr;
        Sim& sim = rig.sim;
        Asker& a = rig.a;
        // Asks the server anew each time and reads the state at byte 1 of its first HCA record. -1
        // stands for no answer or no record and cannot be mistaken for the states 1 and 2 expected
        // below.
        auto port1State = [&](unsigned s) {
            PoldMsg q, r;
            q.msgGetZaltHcaInfo(++a.seq, genVport(s), 1, 0, 0);
            if (!a.ask(q, r))
                return -1;
            const PoldRecordWalk w = r.walkZaltHcaInfo(tr, APPL);
            return w.records.empty() ? -1 : static_cast<int>(r.getZaltHcaConnState(w.records[0] + 1));
        };
        EXPECT_EQ(sim.control("set hca server=gen-2 drc=0x22000201 p1=1"), "ok changed=p1");
        EXPECT_EQ(port1State(1), 2);
        // Only the server named in the command changes; its neighbours on both sides must still
        // report 2.
        EXPECT_EQ(port1State(2), 1);
        EXPECT_EQ(port1State(3), 2);

        EXPECT_EQ(sim.control("set lpar server=gen-1 id=2 name=renamed"), "ok changed=name");
        PoldMsg q, r;
        q.msgGetLparName(++a.seq, genVport(1), 1, 2);
        ASSERT_TRUE(a.ask(q, r));
        EXPECT_EQ(r.getLparName(tr, APPL), "renamed");

        // What requests set is kept on a server not yet touched by a command.
        q.msgSetDiagnosticsMode(++a.seq, genVport(3), 1, genDrc(3, 2), 2, 1);
        ASSERT_TRUE(a.ask(q, r));
        q.msgGetDiagnosticsMode(++a.seq, genVport(3), 1, genDrc(3, 2), 2);
        ASSERT_TRUE(a.ask(q, r));
        // The mode asked for was 1, on the second HCA of server 3.
        EXPECT_EQ(r.getDiagnosticsMode(), 1);
        q.msgRegisterForTeskAsyncs(++a.seq, genVport(1), 1);
        ASSERT_TRUE(a.ask(q, r));
        // The mask the request carried (big-endian at payload byte 28) comes back.
        const std::string& set = q.getPayload();
        ASSERT_GE(set.size(), 32u);
        uint32_t mask = 0;
        // Most significant byte first, unlike the header fields, so le32 would give the bytes in
        // reverse.
        for (size_t k = 28; k < 32; ++k)
            mask = mask << 8 | static_cast<unsigned char>(set[k]);
        // With a mask of zero the comparison below would also pass on a server that kept nothing.
        EXPECT_NE(mask, 0u);
        q.msgGetCecEventMask(++a.seq, genVport(1), 1);
        ASSERT_TRUE(a.ask(q, r));
        EXPECT_EQ(r.getCecEventMask(tr, APPL), mask);
    });
}

TEST(PoldSimGenerated, BadGeneratedCountsAreRefused)
{
    qorntest::runInNetnsResolving([] {
        struct Case {
            std::vector<std::string> args;
            const char* reason;  // empty: it starts
        };
        // Counts just outside each limit, a word in place of a number, and options without the one
        // they depend on. The last case takes the lowest accepted values, 1, 1 and 0, and must
        // start.
        const std::vector<Case> cases = {
            {{"--generate-sps", "5", "--generate-hcas", "0"}, "pold_sim: bad count \"0\" (1..32)"},
            {{"--generate-sps", "5", "--generate-hcas", "33"}, "pold_sim: bad count \"33\" (1..32)"},
            {{"--generate-sps", "5", "--generate-hcas", "four"}, "pold_sim: bad count \"four\" (1..32)"},
            {{"--generate-sps", "5", "--generate-hcas", "2", "--generate-lpars", "255"},
             "pold_sim: bad count \"255\" (0..254)"},
            {{"--generate-hcas", "2"}, "pold_sim: --generate-hcas needs --generate-sps"},
            {{"--generate-sps", "5", "--generate-lpars", "2"}, "pold_sim: --generate-hcas needs --generate-sps"},
            {{"--generate-sps", "1", "--generate-hcas", "1", "--generate-lpars", "0"}, ""},
        };
        for (const auto& c : cases) {
            std::string joined;
            for (const auto& x : c.args)
                joined += x + " ";
            SCOPED_TRACE(joined);
            qorntest::ScratchRoot root;
            Sim sim;
            const bool ready = sim.start(root.path(), c.args);
            const bool should_start = c.reason[0] == '\0';
            EXPECT_EQ(ready, should_start);
            if (ready) {
                EXPECT_EQ(sim.control("quit"), "ok");
            }
            int status = -1;
            ASSERT_TRUE(sim.proc.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), should_start ? 0 : 2);
            if (!should_start) {
                // Read only after the program has ended, when all it had to say is in the file.
                const std::string err = qorntest::readFile(root.path() + "/pold_sim.err");
                // rfind with position 0 tests whether the text begins with the reason, so the
                // complaint must come first but more may follow.
                EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
            }
        }
    });
}
