// Reply records: the data-reply readers, the guarded readers, the record
// accessors and the bounded walks, on the hand-written fixtures and on
// hostile forms of them (cut short, counts and sizes that lie). In the ASan
// build these also show that no reader reads past the payload.

#include "poldmsg_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using poldtest::fixture;
using poldtest::fixturePayload;
using poldtest::received;
using poldtest::unhex;

namespace {

// Application name handed to the readers. The guarded reader test expects it between blanks in the
// trace lines they write.
const char* const APPL = "recordtest";

// A message with the fixture's header and this payload.
PoldMsg withPayload(const std::string& fixture_name, const std::string& payload)
{
    // The header is copied unchanged, so its length field still describes the fixture's own
    // payload and may disagree with the one given here. The tests use this to cut or alter a
    // payload without rebuilding the frame.
    const std::string frame = fixture(fixture_name);
    return PoldMsg(frame.substr(0, VOSK_HEADER_SIZE), payload);
}

// Overwrites two bytes, high byte first. The offset counts from the start of the payload, so a
// data offset needs 24 added for the inner header: the field at data offset 2 is at 26. The string
// must already reach past off + 1, as nothing is checked or grown here.
void putBe16(std::string& p, size_t off, uint16_t v)
{
    p[off] = static_cast<char>(v >> 8);
    p[off + 1] = static_cast<char>(v & 0xFF);
}

std::vector<std::string> allFixtures()
{
    // The list stays empty when the directory cannot be opened. A caller that loops over it would
    // then check nothing, so the cut test first demands a minimum number of names.
    std::vector<std::string> names;
    const std::string dir = std::string(QORN_FIXTURE_DIR) + "/pold";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // The length test comes first because size() - 4 is unsigned and would wrap for a shorter
        // name such as "..".
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".hex") == 0)
            names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting keeps runs repeatable, above all for the corruption
    // test, where one random sequence is shared by the fixtures in turn.
    std::sort(names.begin(), names.end());
    return names;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    // compare clips the range when the text is shorter than the prefix, so a short text simply
    // gives false.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Reduces topology records to their offsets, so they can be compared with a plain list and passed
// to the same prefix check as the other walks.
std::vector<uint32_t> topoOffsets(const PoldTopologyWalk& w)
{
    std::vector<uint32_t> v;
    for (const PoldTopoRecord& r : w.records)
        v.push_back(r.offset);
    return v;
}

// ---- The accessors with their widths, for the bounds sweep -------------------------

struct Accessor {
    const char* name;
    // Number of bytes the accessor reads from its offset. The sweep uses it to decide whether the
    // field lies wholly inside a cut payload.
    unsigned int width;
    // Results are widened to one type so that accessors with different return types fit one table.
    // The sweep passes both the whole and the cut message through the same function, so the
    // widening cannot cause a difference.
    std::function<unsigned long long(const PoldMsg&, unsigned int)> read;
};

// Lists the accessors that take a bare data offset and no trace. One added here is swept over the
// cut offsets and the wrapping ones without further code, provided its width is right.
const std::vector<Accessor>& accessors()
{
    static const std::vector<Accessor> list = {
        {"getHcaRecordSize", 2, [](const PoldMsg& m, unsigned o) { return m.getHcaRecordSize(o); }},
        {"getHcaHandle", 4, [](const PoldMsg& m, unsigned o) { return m.getHcaHandle(o); }},
        {"getHcaStatus", 4, [](const PoldMsg& m, unsigned o) { return m.getHcaStatus(o); }},
        {"getHcaCCIN", 2, [](const PoldMsg& m, unsigned o) { return m.getHcaCCIN(o); }},
        {"getZaltHcaInterface", 1,
         [](const PoldMsg& m, unsigned o) { return m.getZaltHcaInterface(o); }},
        {"getZaltHcaConnState", 1,
         [](const PoldMsg& m, unsigned o) { return m.getZaltHcaConnState(o); }},
        {"getZaltHcaKelmAllocation", 1,
         [](const PoldMsg& m, unsigned o) { return m.getZaltHcaKelmAllocation(o); }},
        {"getZaltHcaState", 1, [](const PoldMsg& m, unsigned o) { return m.getZaltHcaState(o); }},
        {"getZaltHcaDrcIndex", 4,
         [](const PoldMsg& m, unsigned o) { return m.getZaltHcaDrcIndex(o); }},
        {"getZaltHcaLocCodeSize", 2,
         [](const PoldMsg& m, unsigned o) { return m.getZaltHcaLocCodeSize(o); }},
        {"getLparID", 2, [](const PoldMsg& m, unsigned o) { return m.getLparID(o); }},
        {"getNumPorts", 2, [](const PoldMsg& m, unsigned o) { return m.getNumPorts(o); }},
        {"getGUID", 8, [](const PoldMsg& m, unsigned o) { return m.getGUID(o); }},
        {"getSubnetPrefix", 8, [](const PoldMsg& m, unsigned o) { return m.getSubnetPrefix(o); }},
        {"getPortNumber", 2, [](const PoldMsg& m, unsigned o) { return m.getPortNumber(o); }},
        {"getPortState", 1, [](const PoldMsg& m, unsigned o) { return m.getPortState(o); }},
        {"getNumHcaChanges", 2, [](const PoldMsg& m, unsigned o) { return m.getNumHcaChanges(o); }},
        {"getHcaChange", 1, [](const PoldMsg& m, unsigned o) { return m.getHcaChange(o); }},
        {"getNumTopologyChanges", 2,
         [](const PoldMsg& m, unsigned o) { return m.getNumTopologyChanges(o); }},
    };
    return list;
}

// Every reader and walk on one message; the results themselves are checked
// elsewhere, this is for the sanitizers and the walk invariants.
void readEverything(const PoldMsg& m, NmTrace& tr)
{
    (void)m.getTeskDataIpAddr(tr);
    (void)m.getTeskDataMtms(tr);
    (void)m.getTeskDataTeskMajorVersion(tr);
    (void)m.getTeskDataTeskRole(tr);
    (void)m.getCecName(tr, APPL);
    (void)m.getCecFrame(tr, APPL);
    (void)m.getCecCage(tr, APPL);
    (void)m.getCecPowerState(tr, APPL);
    (void)m.getCecRunState(tr, APPL);
    (void)m.getNumCecHCAs(tr, APPL);
    (void)m.getCecVPD(tr, APPL);
    (void)m.getNumZaltHCAs(tr, APPL);
    (void)m.getLparName(tr, APPL);
    (void)m.getReadStatistics();
    (void)m.getDiagnosticsMode();
    (void)m.getNumZaltHCAsInPacket();
    (void)m.getZaltNextOffsetToken();
    (void)m.getNumLHCAsInPacket();
    (void)m.getNumLSWsInPacket();
    (void)m.getNumLPARs();
    (void)m.getLparIdFromAsync();
    (void)m.getNumBytesOfSmaChanges();
    (void)m.getTeskOperation(tr, APPL);
    (void)m.getTeskStatus(tr, APPL);
    (void)m.getTeskCorrelator(tr, APPL);
    (void)m.getRegisterMask(tr, APPL);
    (void)m.getCecEventMask(tr, APPL);
    (void)m.getPoldReturnCode();

    // The payload's real size, not a count taken from the message, is the limit for the checks
    // below.
    const size_t size = m.getPayload().size();
    // Takes data offsets, which start after the inner header. The 64-bit parameters keep the sum
    // from wrapping, so an offset near 0xFFFFFFFF is reported as outside and not as a small one.
    auto inside = [size](uint64_t data_off, uint64_t len) {
        return MARV_HEADER_LEN + data_off + len <= size;
    };
    const PoldRecordWalk hca = m.walkCecHcaInfo(tr, APPL);
    for (uint32_t o : hca.records) {
        // Even when the record size is corrupt, a record that was returned must hold at least its
        // fixed part.
        EXPECT_TRUE(inside(o, MARV_HCA_RECORD_FIXED_LEN));
        (void)m.getHcaLocCode(o + 14, tr, APPL);
        (void)m.getHcaHandle(o + 4);
    }
    const PoldRecordWalk zalt = m.walkZaltHcaInfo(tr, APPL);
    for (uint32_t o : zalt.records) {
        // Checks the whole record and not just its fixed part: 16 bytes plus the location code
        // length stored at offset 12. With a length of 24 that is 40 bytes.
        EXPECT_TRUE(inside(o, 16 + m.getZaltHcaLocCodeSize(o + 12)));
        (void)m.getZaltHcaLocCode(o + 16, tr, APPL);
    }
    const PoldTopologyWalk topo = m.walkHcaTopology(tr, APPL);
    uint64_t last = 0;
    for (const PoldTopoRecord& r : topo.records) {
        // Offsets must not go backwards, which would mean that the walk had read a record again.
        EXPECT_TRUE(r.offset >= last);
        last = r.offset;
        for (uint32_t p : r.ports) {
            // A logical switch port takes 16 bytes and a logical HCA port 32. Skipped records are
            // expected to list no ports.
            EXPECT_TRUE(inside(p, r.kind == PoldTopoRecord::LSW ? 16 : 32));
            (void)m.getGUID(p);
            (void)m.getPortNumber(p + 24);
        }
    }
    const PoldRecordWalk lpars = m.walkLparChange(tr, APPL);
    for (uint32_t o : lpars.records)
        EXPECT_TRUE(inside(o, 2));
    // Its three lists have different record sizes, 6, 6 and 4 bytes, so each is checked with its
    // own length.
    const PoldHcaChangeWalk ch = m.walkHcaChange(tr, APPL);
    for (uint32_t o : ch.sma)
        EXPECT_TRUE(inside(o, 6));
    for (uint32_t o : ch.assignments)
        EXPECT_TRUE(inside(o, 6));
    for (uint32_t o : ch.topology)
        EXPECT_TRUE(inside(o, 4));
    // Completeness and the error text must agree in both directions: a finished walk has no error,
    // and one that stopped early says why.
    for (const PoldRecordWalk* w : {&hca, &zalt, &lpars})
        EXPECT_EQ(w->complete, w->error.empty());
    // The topology and HCA change walks have result types of their own, so they cannot join the
    // loop above.
    EXPECT_EQ(topo.complete, topo.error.empty());
    EXPECT_EQ(ch.complete, ch.error.empty());
}

} // namespace

// ---- Data reply about a service processor -------------------------------------------------

TEST(PoldDataReply, AddressMtmsVersionAndRoleOfEachForm)
{
    poldtest::TraceCapture cap;
    // A role of 0xBEEF is what the reader returns when it cannot reach the field. The address is
    // tied to payload length alone: with 32 bytes, 24 + 7 = 31 is inside and the text is returned.
    // The 40-byte forms still give no second text, because it would end exactly at the payload
    // end, 33 + 7 = 40.
    struct {
        const char* fixture;
        const char* ip;
        const char* mtms;
        unsigned version;
        unsigned role;
    } cases[] = {
        // 24 + 7 is not less than 31: an address that ends at the payload
        // end counts as too short.
        {"tesk-data-31.hex", "", "", 7, 0xBEEF},
        {"tesk-data-32.hex", "1.2.3.4", "", 7, 0xBEEF},
        {"tesk-data-40.hex", "1.2.3.4", "", 7, 0xBEEF},
        {"tesk-data.hex", "127.0.0.21", "1234-AB1*0000001", 7, 1},
        {"bpc-data-31.hex", "", "", 3, 0xBEEF},
        {"bpc-data-32.hex", "1.2.3.4", "", 3, 0xBEEF},
        {"bpc-data-40.hex", "1.2.3.4", "", 3, 0xBEEF},
        {"bpc-data.hex", "127.0.0.31", "3456-EF3*0000B04", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const PoldMsg m(fixture(c.fixture));
        // The two text readers print progress lines to standard output. They are captured and
        // dropped here, since another test checks their wording.
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.getTeskDataIpAddr(cap.trace()), c.ip);
        EXPECT_EQ(m.getTeskDataMtms(cap.trace()), c.mtms);
        testing::internal::GetCapturedStdout();
        // The version is expected even in the shortest forms, because it sits near the start of
        // the payload, ahead of the two texts.
        EXPECT_EQ(m.getTeskDataTeskMajorVersion(cap.trace()), c.version);
        EXPECT_EQ(m.getTeskDataTeskRole(cap.trace()), c.role);
    }
}

TEST(PoldDataReply, TooShortAddressWritesItsLinesAndDumps)
{
    poldtest::TraceCapture cap;
    const PoldMsg m(fixture("tesk-data-31.hex"));

    // A capture has to be closed before the next one starts, so this test works in three separate
    // captures, one for each form of call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.getTeskDataIpAddr(cap.trace()), "");
    std::string out = testing::internal::GetCapturedStdout();
    // The lines show the reader's working: the text starts at 24, right after the two-byte length
    // at 22, and the length found is 7.
    EXPECT_NE(out.find("PoldMsg::getTeskDataIpAddr: payload len=31, ipaddr_offset=24\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PoldMsg::getTeskDataIpAddr: ipaddr_len=7 0x=7 0\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("PoldMsg::getTeskDataIpAddr: payload len=31, ipaddr_offset=24, "
                       "ipaddr_len=7\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PoldMsg::getTeskDataIpAddr: payload too short !!!\n"), std::string::npos);
    // The trace form dumps into the trace, not to standard output.
    EXPECT_EQ(out.find("PoldMsg::dumpPacket("), std::string::npos) << out;
    // The dump is looked for in the trace text added by this call, together with the reader's own
    // name and the payload heading.
    const std::string lines = cap.fresh();
    EXPECT_NE(lines.find("getTeskDataIpAddr"), std::string::npos) << lines;
    EXPECT_NE(lines.find("PoldMsg::dumpPacket: direction="), std::string::npos) << lines;
    EXPECT_NE(lines.find("POLD Payload:"), std::string::npos) << lines;

    // The plain form dumps to standard output.
    testing::internal::CaptureStdout();
    // Without a trace argument there is no trace to write to, so the same failure puts its dump on
    // standard output.
    EXPECT_EQ(m.getTeskDataIpAddr(), "");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PoldMsg::dumpPacket(getTeskDataIpAddr): "), std::string::npos) << out;

    // One byte more than the failing fixture is enough, and then neither the too-short line nor a
    // dump is wanted.
    const PoldMsg ok(fixture("tesk-data-32.hex"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok.getTeskDataIpAddr(), "1.2.3.4");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PoldMsg::getTeskDataIpAddr: len_offset=22, len=7, d_ip_adr=1.2.3.4\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("too short"), std::string::npos) << out;
}

TEST(PoldDataReply, MtmsNeedsOneByteBeyondItsText)
{
    poldtest::TraceCapture cap;
    // In this payload the second length is at 31 and its text at 33, as the address before it
    // takes 24 to 30.
    const std::string p40 = fixturePayload("tesk-data-40.hex");
    testing::internal::CaptureStdout();
    // The text would end at 33 + 7 = 40, which is not below the payload length of 40, so it is
    // refused although its bytes are all there.
    EXPECT_EQ(withPayload("tesk-data-40.hex", p40).getTeskDataMtms(cap.trace()), "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PoldMsg::getTeskDataMtms: payload len=40, mtms_offset=33, mtms_len=7\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PoldMsg::getTeskDataMtms: payload too short !!!\n"), std::string::npos);

    testing::internal::CaptureStdout();
    // A single added byte makes the length 41, and 40 < 41 lets the same text through. The value
    // of that byte does not become part of the result.
    EXPECT_EQ(withPayload("tesk-data-40.hex", p40 + '\0').getTeskDataMtms(cap.trace()), "4567GH4");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PoldMsg::getTeskDataMtms: len_offset=31, len=7, d_mtms=4567GH4\n"),
              std::string::npos)
        << out;
}

TEST(PoldDataReply, ShortPayloadsNeverReadTheLengths)
{
    poldtest::TraceCapture cap;
    const std::string full = fixturePayload("tesk-data.hex");
    // The first length takes bytes 22 and 23, so with fewer than 24 bytes it cannot be read whole.
    // The loop covers each such size, down to an empty payload.
    for (size_t n = 0; n < 24; ++n) {
        SCOPED_TRACE(n);
        const PoldMsg m = withPayload("tesk-data.hex", full.substr(0, n));
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.getTeskDataIpAddr(cap.trace()), "");
        EXPECT_EQ(m.getTeskDataMtms(cap.trace()), "");
        const std::string out = testing::internal::GetCapturedStdout();
        // The line that reports a length must be missing, which shows that the reader gave up
        // before it fetched the field and not after.
        EXPECT_EQ(out.find("ipaddr_len="), std::string::npos) << out;
        EXPECT_EQ(out.find("mtms_len="), std::string::npos) << out;
        EXPECT_NE(out.find("PoldMsg::getTeskDataIpAddr: payload too short !!!"), std::string::npos);
        EXPECT_NE(out.find("PoldMsg::getTeskDataMtms: payload too short !!!"), std::string::npos);
        EXPECT_EQ(m.getTeskDataTeskRole(cap.trace()), 0xBEEF);
        // The version becomes readable at eight bytes. Below that the reader gives 0, unlike the
        // role, which gives 0xBEEF.
        EXPECT_EQ(m.getTeskDataTeskMajorVersion(cap.trace()), n >= 8 ? 7 : 0);
    }
    // The role is read exactly when its two bytes are there.
    EXPECT_EQ(withPayload("tesk-data.hex", full.substr(0, 85)).getTeskDataTeskRole(cap.trace()),
              0xBEEF);
    // The role is the last field here, in bytes 84 and 85, so the full 86 bytes are needed and 85
    // are one too few.
    EXPECT_EQ(withPayload("tesk-data.hex", full).getTeskDataTeskRole(cap.trace()), 1);
    // Read little-endian.
    std::string role = full;
    // Two different bytes are needed to show the order: 02 01 read low byte first is 0x0102, while
    // the other order would give 0x0201.
    role[84] = 0x02;
    role[85] = 0x01;
    EXPECT_EQ(withPayload("tesk-data.hex", role).getTeskDataTeskRole(cap.trace()), 0x0102);
}

TEST(PoldDataReply, LengthsThatLieGiveEmptyTexts)
{
    poldtest::TraceCapture cap;
    // Each field's position follows from the lengths before it, so a false length also puts the
    // later fields out of reach.
    std::string p = fixturePayload("tesk-data.hex");
    p[22] = static_cast<char>(0xFF); // L1 0xFFFF
    p[23] = static_cast<char>(0xFF);
    const PoldMsg m = withPayload("tesk-data.hex", p);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.getTeskDataIpAddr(cap.trace()), "");
    EXPECT_EQ(m.getTeskDataMtms(cap.trace()), "");
    testing::internal::GetCapturedStdout();
    // The role lies behind both texts, so its position can no longer be worked out inside the
    // payload, and the failure value is returned.
    EXPECT_EQ(m.getTeskDataTeskRole(cap.trace()), 0xBEEF);

    p = fixturePayload("tesk-data.hex");
    // The second length is at 34 because the address takes ten bytes: 24 + 10.
    p[34] = static_cast<char>(0xFF); // L2 0xFFFF
    p[35] = static_cast<char>(0xFF);
    const PoldMsg m2 = withPayload("tesk-data.hex", p);
    testing::internal::CaptureStdout();
    // The address does not depend on the second length and must still be read. Only the text and
    // the role behind it are lost.
    EXPECT_EQ(m2.getTeskDataIpAddr(cap.trace()), "127.0.0.21");
    EXPECT_EQ(m2.getTeskDataMtms(cap.trace()), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m2.getTeskDataTeskRole(cap.trace()), 0xBEEF);
}

// ---- Guarded readers -----------------------------------------------------------------------

TEST(PoldGuardedReaders, ValuesFailureValuesAndLines)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    // Puts the row's bytes behind a 24-byte inner header. A row named for 25 bytes therefore has
    // one data byte.
    auto data = [](const std::string& hex) { return poldtest::innerPayload(24, 0) + unhex(hex); };
    // Lets numeric readers share the string-valued table with the text readers. The signed type
    // keeps failure values such as -1 readable.
    auto num = [](long long v) { return std::to_string(v); };
    // The rows come in pairs on either side of a limit. Name length 5 with five bytes behind it
    // ends at 24 + 2 + 5 = 31, the payload size, and is accepted, while length 6 is refused. A
    // cage byte of 0xFF gives -1 just as a failure does, and only the missing trace line tells
    // them apart. The LPAR name reader does not rely on its length field: a stored length of 0
    // still gives "db1".
    struct Case {
        const char* what;
        std::string payload;
        // Holds references to the trace declared above, so the table must not outlive this test.
        std::function<std::string(const PoldMsg&)> read;
        std::string want;
        const char* line; // the trace line, or "" for none
    } cases[] = {
        {"frame 0", data("00 00 00"), [&](const PoldMsg& m) { return num(m.getCecFrame(tr, APPL)); },
         "0", "PoldMsg::getCecFrame: Frame number invalid!"},
        {"frame 1", data("00 01"), [&](const PoldMsg& m) { return num(m.getCecFrame(tr, APPL)); },
         "1", ""},
        {"frame -2", data("FF FE"), [&](const PoldMsg& m) { return num(m.getCecFrame(tr, APPL)); },
         "-2", ""},
        {"frame in 25 bytes", data("00"),
         [&](const PoldMsg& m) { return num(m.getCecFrame(tr, APPL)); }, "-1",
         "PoldMsg::getCecFrame: Payload is invalid. Cannot determine CEC Frame!"},
        {"cage 0xFF", data("00 01 FF"),
         [&](const PoldMsg& m) { return num(m.getCecCage(tr, APPL)); }, "-1", ""},
        {"cage 12", data("00 01 0C"),
         [&](const PoldMsg& m) { return num(m.getCecCage(tr, APPL)); }, "12", ""},
        {"cage in 26 bytes", data("00 01"),
         [&](const PoldMsg& m) { return num(m.getCecCage(tr, APPL)); }, "-1",
         "PoldMsg::getCecCage: Payload is invalid. Cannot determine CEC Cage!"},
        {"power state", data("00 00 81"),
         [&](const PoldMsg& m) { return num(m.getCecPowerState(tr, APPL)); }, "-127", ""},
        {"power state in 26 bytes", data("00 00"),
         [&](const PoldMsg& m) { return num(m.getCecPowerState(tr, APPL)); }, "-1",
         "PoldMsg::getCecPowerState: Payload is invalid. Cannot determine CEC power state!"},
        {"run state", data("00 00 01 00 0F"),
         [&](const PoldMsg& m) { return num(m.getCecRunState(tr, APPL)); }, "15", ""},
        {"run state in 28 bytes", data("00 00 01 00"),
         [&](const PoldMsg& m) { return num(m.getCecRunState(tr, APPL)); }, "-1",
         "PoldMsg::getCecRunState: Payload is invalid. Cannot determine CEC run state!"},
        {"name cut at a zero byte", data("00 05 41 42 00 43 44"),
         [&](const PoldMsg& m) { return m.getCecName(tr, APPL); }, "AB", ""},
        {"name of length 0", data("00 00 41 42"),
         [&](const PoldMsg& m) { return m.getCecName(tr, APPL); }, "",
         "PoldMsg::getCecName: Payload is invalid. Cannot determine CEC Name!"},
        {"name past the end", data("00 06 41 42 00 43 44"),
         [&](const PoldMsg& m) { return m.getCecName(tr, APPL); }, "",
         "PoldMsg::getCecName: Payload is invalid. Cannot determine CEC Name!"},
        {"name length 0xFFFF", data("FF FF 41"),
         [&](const PoldMsg& m) { return m.getCecName(tr, APPL); }, "",
         "PoldMsg::getCecName: Payload is invalid. Cannot determine CEC Name!"},
        {"name in 25 bytes", data("00"), [&](const PoldMsg& m) { return m.getCecName(tr, APPL); },
         "", "PoldMsg::getCecName: Payload is invalid. Cannot determine CEC Name!"},
        {"VPD with zero bytes", data("00 00 00 04 00 41 00 00"),
         [&](const PoldMsg& m) { return m.getCecVPD(tr, APPL); }, unhex("00 41 00 00"), ""},
        {"VPD past the end", data("00 00 00 05 00 41 00 00"),
         [&](const PoldMsg& m) { return m.getCecVPD(tr, APPL); }, "",
         "PoldMsg::getCecVPD: Payload is invalid. Cannot determine CEC VPD!"},
        {"VPD length 0xFFFFFFFF", data("FF FF FF FF 00"),
         [&](const PoldMsg& m) { return m.getCecVPD(tr, APPL); }, "",
         "PoldMsg::getCecVPD: Payload is invalid. Cannot determine CEC VPD!"},
        {"VPD of length 0", data("00 00 00 00 41"),
         [&](const PoldMsg& m) { return m.getCecVPD(tr, APPL); }, "",
         "PoldMsg::getCecVPD: Payload is invalid. Cannot determine CEC VPD!"},
        {"VPD in 27 bytes", data("00 00 00"),
         [&](const PoldMsg& m) { return m.getCecVPD(tr, APPL); }, "",
         "PoldMsg::getCecVPD: Payload is invalid. Cannot determine CEC VPD!"},
        {"server HCA count", data("00 00 FF FE"),
         [&](const PoldMsg& m) { return num(m.getNumCecHCAs(tr, APPL)); }, "-2", ""},
        {"server HCA count in 27 bytes", data("00 00 00"),
         [&](const PoldMsg& m) { return num(m.getNumCecHCAs(tr, APPL)); }, "-1",
         "PoldMsg::getNumCecHCAs: Payload is invalid. Cannot determine number of HCAs!"},
        {"hypervisor HCA count", data("00 03"),
         [&](const PoldMsg& m) { return num(m.getNumZaltHCAs(tr, APPL)); }, "3", ""},
        {"hypervisor HCA count in 25 bytes", data("00"),
         [&](const PoldMsg& m) { return num(m.getNumZaltHCAs(tr, APPL)); }, "-1",
         "PoldMsg::getNumZaltHCAs: Payload is invalid. Cannot determine number of HCAs!"},
        {"LPAR name of two words", data("00 0B 77 65 62 20 73 65 72 76 65 72 00"),
         [&](const PoldMsg& m) { return m.getLparName(tr, APPL); }, "web", ""},
        {"LPAR name after blanks, no zero byte", data("00 00 20 09 64 62 31"),
         [&](const PoldMsg& m) { return m.getLparName(tr, APPL); }, "db1", ""},
        {"LPAR name in 26 bytes", data("00 05"),
         [&](const PoldMsg& m) { return m.getLparName(tr, APPL); }, "",
         "PoldMsg::getLparName: Payload is invalid. Cannot determine LPAR Name!"},
        // The caller passes the record's offset + 14; the text starts 2 on.
        {"HCA location code", data("00 00 00 00 55 31 32 20 58 00 FF"),
         [&](const PoldMsg& m) { return m.getHcaLocCode(2, tr, APPL); }, "U12", ""},
        {"HCA location code at the end", data("00 00 00 00 55"),
         [&](const PoldMsg& m) { return m.getHcaLocCode(3, tr, APPL); }, "",
         "PoldMsg::getHcaLocCode: Payload is invalid. Cannot determine Location Code!"},
        {"HCA location code, huge offset", data("00 00 00 00 55"),
         [&](const PoldMsg& m) { return m.getHcaLocCode(0xFFFFFFFFu, tr, APPL); }, "",
         "PoldMsg::getHcaLocCode: Payload is invalid. Cannot determine Location Code!"},
        {"hypervisor location code", data("55 39 00"),
         [&](const PoldMsg& m) { return m.getZaltHcaLocCode(0, tr, APPL); }, "U9", ""},
        {"hypervisor location code at the end", data("55 39 00"),
         [&](const PoldMsg& m) { return m.getZaltHcaLocCode(3, tr, APPL); }, "",
         "PoldMsg::getZaltHcaLocCode: Payload is invalid. Cannot determine Location Code!"},
        {"GUID", data("00 00 00 00 00 00 01 02"),
         [](const PoldMsg& m) { return std::to_string(m.getGUID(0)); }, "258", ""},
        {"GUID one byte short", data("00 00 00 00 00 00 01"),
         [](const PoldMsg& m) { return std::to_string(m.getGUID(0)); }, "0", ""},
        {"diagnostics mode in 24 bytes", data(""),
         [&](const PoldMsg& m) { return num(m.getDiagnosticsMode()); }, "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PoldMsg m = received(c.payload);
        EXPECT_EQ(c.read(m), c.want);
        // Taken once for each row, so the lines of one row cannot satisfy the check of the next.
        const std::string lines = cap.fresh();
        // An empty expectation means exact silence, so a successful read may not leave any trace
        // line behind.
        if (c.line[0] == '\0') {
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
            // The line must also name the calling application, set off by blanks.
            EXPECT_NE(lines.find(std::string(" ") + APPL + " "), std::string::npos) << lines;
        }
    }
}

TEST(PoldGuardedReaders, ReadStatisticsAndDiagnosticsMode)
{
    const PoldMsg stats(fixture("read-statistics.hex"));
    // The fixture gives the counters small values that mostly differ, so two swapped fields would
    // usually show. The two 64-bit totals are a million and two million.
    const read_statistics_results r = stats.getReadStatistics();
    EXPECT_EQ(r.SEC, 5u);
    EXPECT_EQ(r.LERC, 1u);
    EXPECT_EQ(r.LDC, 2u);
    EXPECT_EQ(r.PRE, 3u);
    EXPECT_EQ(r.PRPE, 4u);
    EXPECT_EQ(r.PRSRE, 5u);
    EXPECT_EQ(r.PTD, 6u);
    EXPECT_EQ(r.LLIE, 7u);
    EXPECT_EQ(r.EBOE, 8u);
    EXPECT_EQ(r.VL15D, 9u);
    EXPECT_EQ(r.PTDA, 1000000u);
    EXPECT_EQ(r.PRDA, 2000000u);

    // The four counters the hypervisor does not send stay 0 whatever the
    // reply holds; unsigned widening of one-byte and two-byte fields.
    std::string p = std::string(24, '\0') + std::string(16, '\x77') + std::string(40, '\xFF');
    // The payload is exactly 24 + 16 + 40 = 80 bytes, the least the reader accepts. The counter
    // area is filled with 0xFF, so anything read from it has all its bits set.
    const read_statistics_results all = received(p).getReadStatistics();
    EXPECT_EQ(all.PTCE, 0u);
    EXPECT_EQ(all.PRCE, 0u);
    EXPECT_EQ(all.PTP, 0u);
    EXPECT_EQ(all.PRP, 0u);
    // A two-byte field of FF FF must give 65535. Sign extension would turn it into a far larger
    // number once widened.
    EXPECT_EQ(all.SEC, 0xFFFFu);
    EXPECT_EQ(all.LERC, 0xFFu);
    EXPECT_EQ(all.PTDA, 0xFFFFFFFFFFFFFFFFull);

    // Under 80 bytes nothing at all.
    const read_statistics_results cut = received(p.substr(0, 79)).getReadStatistics();
    // At 79 bytes even counters that lie wholly inside stay 0. The reader fills in the full set or
    // nothing.
    EXPECT_EQ(cut.SEC, 0u);
    EXPECT_EQ(cut.PRE, 0u);
    EXPECT_EQ(cut.PTDA, 0u);

    const PoldMsg diag(fixture("get-diagnostics-mode.hex"));
    // The reader prints the mode as well as returning it, and the exact line is compared.
    testing::internal::CaptureStdout();
    EXPECT_EQ(diag.getDiagnosticsMode(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Diagnostics mode = 1\n");
    testing::internal::CaptureStdout();
    // A payload of just the inner header has no mode byte, so the reader falls back to 0.
    EXPECT_EQ(received(std::string(24, '\0')).getDiagnosticsMode(), 0);
    testing::internal::GetCapturedStdout();
}

TEST(PoldGuardedReaders, FixturesReadAsWritten)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    EXPECT_EQ(PoldMsg(fixture("cec-name.hex")).getCecName(tr, APPL), "Alpha one");
    // The same name has to be read from the status reply fixture, which shows that the reader goes
    // by the payload.
    EXPECT_EQ(PoldMsg(fixture("status-reply.hex")).getCecName(tr, APPL), "Alpha one");
    const PoldMsg fc(fixture("cec-frame-cage.hex"));
    EXPECT_EQ(fc.getCecFrame(tr, APPL), 1);
    EXPECT_EQ(fc.getCecCage(tr, APPL), 12);
    const PoldMsg st(fixture("cec-state.hex"));
    EXPECT_EQ(st.getCecPowerState(tr, APPL), 1);
    EXPECT_EQ(st.getCecRunState(tr, APPL), 15);
    const std::string vpd = PoldMsg(fixture("cec-vpd.hex")).getCecVPD(tr, APPL);
    ASSERT_EQ(vpd.size(), 44u);
    // The VPD is binary, so it is compared by length and by parts. Handling it as a
    // zero-terminated text would lose its end.
    EXPECT_EQ(vpd.substr(0, 3), "FN\x07");
    // The last two bytes are zero and still count towards the length of 44.
    EXPECT_EQ(vpd.substr(42), std::string(2, '\0'));
    EXPECT_EQ(PoldMsg(fixture("lpar-name.hex")).getLparName(tr, APPL), "web");
    // Looks through the whole trace of this test, so none of the reads above may have gone down
    // its failure path.
    EXPECT_EQ(cap.text().find("Payload is invalid"), std::string::npos) << cap.text();
}

// ---- Walks over the fixtures -----------------------------------------------------------

TEST(PoldWalks, ServerHcaInformationStridesByRecordSize)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    // In this reply the count is at data offset 2 and the first record at 4. The next one starts
    // at the record's offset plus its own size: 4 + 40 = 44.
    const PoldMsg m(fixture("cec-hca-info.hex"));
    EXPECT_EQ(m.getNumCecHCAs(tr, APPL), 2);
    const PoldRecordWalk w = m.walkCecHcaInfo(tr, APPL);
    EXPECT_TRUE(w.complete);
    EXPECT_EQ(w.announced, 2u);
    ASSERT_EQ(w.records, (std::vector<uint32_t>{4, 44}));
    EXPECT_EQ(m.getHcaRecordSize(4), 40);
    // Field offsets are added by the caller: within a record the handle is at 4, the status at 8
    // and the CCIN at 12.
    EXPECT_EQ(m.getHcaHandle(44 + 4), 0x00010002u);
    EXPECT_EQ(m.getHcaStatus(44 + 8), 0xC0000000u);
    EXPECT_EQ(m.getHcaCCIN(44 + 12), 0xAB12);
    // The caller passes 14, and the reader itself moves on by two bytes to the text at 16.
    EXPECT_EQ(m.getHcaLocCode(4 + 14, tr, APPL), "U1234.AB1.0000001-P1-C8");
    EXPECT_EQ(m.getHcaLocCode(44 + 14, tr, APPL), "U1234.AB1.0000001-P1-C9");
    EXPECT_EQ(cap.text().find("ERROR"), std::string::npos);
}

TEST(PoldWalks, HypervisorHcaInformationStridesBy16PlusLc)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    const PoldMsg m(fixture("zalt-hca-info.hex"));
    // A record here has no size field of its own. Its length is 16 plus the location code length,
    // so the second starts at 8 + 16 + 24 = 48.
    const PoldRecordWalk w = m.walkZaltHcaInfo(tr, APPL);
    EXPECT_TRUE(w.complete);
    ASSERT_EQ(w.records, (std::vector<uint32_t>{8, 48}));
    EXPECT_EQ(m.getNumZaltHCAs(tr, APPL), 2);
    // Token 0 is expected for a reply that holds the full set, while the paged fixture below
    // carries 1.
    EXPECT_EQ(m.getZaltNextOffsetToken(), 0);
    const uint32_t o = w.records[1];
    EXPECT_EQ(m.getZaltHcaInterface(o), 2);
    // The one-byte accessors take the exact offset of their byte, which is why the same function
    // reads the connection state at both 1 and 2.
    EXPECT_EQ(m.getZaltHcaConnState(o + 1), 2);
    EXPECT_EQ(m.getZaltHcaConnState(o + 2), 2);
    EXPECT_EQ(m.getZaltHcaKelmAllocation(o + 3), 1);
    EXPECT_EQ(m.getZaltHcaState(o + 4), 1);
    EXPECT_EQ(m.getZaltHcaDrcIndex(o + 8), 0x21010002u);
    EXPECT_EQ(m.getZaltHcaLocCodeSize(o + 12), 24);
    EXPECT_EQ(m.getZaltHcaLocCode(o + 16, tr, APPL), "U1234.AB1.0000001-P1-C9");

    // In a paged reply the total and the number in this packet differ, 2 against 1. The walk must
    // go by the packet's own number, or it would look for a second record that is not there and
    // report an error.
    const PoldMsg page(fixture("zalt-hca-info-page.hex"));
    const PoldRecordWalk pw = page.walkZaltHcaInfo(tr, APPL);
    EXPECT_TRUE(pw.complete);
    EXPECT_EQ(pw.records, (std::vector<uint32_t>{8}));
    EXPECT_EQ(page.getNumZaltHCAs(tr, APPL), 2);
    EXPECT_EQ(page.getNumZaltHCAsInPacket(), 1);
    EXPECT_EQ(page.getZaltNextOffsetToken(), 1);
}

TEST(PoldWalks, TopologySkipsANoPartitionRecordAs80Bytes)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    const PoldMsg m(fixture("hca-topology.hex"));
    // The two counts are for this packet, and together they give the four records expected below.
    // A skipped record still counts as one of the logical HCAs.
    EXPECT_EQ(m.getNumLHCAsInPacket(), 2);
    EXPECT_EQ(m.getNumLSWsInPacket(), 2);
    const PoldTopologyWalk w = m.walkHcaTopology(tr, APPL);
    EXPECT_TRUE(w.complete);
    ASSERT_EQ(w.records.size(), 4u);

    const PoldTopoRecord& lhca = w.records[0];
    EXPECT_EQ(lhca.kind, PoldTopoRecord::LHCA);
    EXPECT_EQ(lhca.offset, 8u);
    // The ports start after a 16-byte fixed part and take 32 bytes each: 8 + 16 = 24, then 24 + 32
    // = 56. The record ends at 88, where the next one begins.
    EXPECT_EQ(lhca.ports, (std::vector<uint32_t>{24, 56}));
    EXPECT_EQ(m.getLparID(8), 1);
    EXPECT_EQ(m.getNumPorts(8 + 2), 2);
    EXPECT_EQ(m.getZaltHcaDrcIndex(8 + 4), 0x21010002u);
    EXPECT_EQ(m.getGUID(8 + 8), 0x0200AA0001020100ull);
    // Within a port entry the GUID is at 0, the subnet prefix at 8, a second GUID at 16, two port
    // numbers at 24 and 26, and two state bytes at 28 and 29.
    EXPECT_EQ(m.getGUID(56), 0x0200AA0001020102ull);
    EXPECT_EQ(m.getSubnetPrefix(56 + 8), 0xFE80000000000002ull);
    EXPECT_EQ(m.getGUID(56 + 16), 0x0200AA0001020081ull);
    EXPECT_EQ(m.getPortNumber(56 + 24), 2);
    EXPECT_EQ(m.getPortNumber(56 + 26), 2);
    EXPECT_EQ(m.getPortState(56 + 28), 5);
    EXPECT_EQ(m.getPortState(56 + 29), 4);

    // The record is still listed, so its offset can be seen, but its ports are left out.
    EXPECT_EQ(w.records[1].kind, PoldTopoRecord::SKIPPED);
    EXPECT_EQ(w.records[1].offset, 88u);
    EXPECT_TRUE(w.records[1].ports.empty());

    // The logical switch follows straight after the skipped record.
    const PoldTopoRecord& lsw = w.records[2];
    EXPECT_EQ(lsw.kind, PoldTopoRecord::LSW);
    EXPECT_EQ(lsw.offset, 88u + 80u);
    // A switch has a 24-byte fixed part and 16 bytes for each port: 168 + 24 = 192, then 208, and
    // the next switch at 224.
    EXPECT_EQ(lsw.ports, (std::vector<uint32_t>{192, 208}));
    EXPECT_EQ(m.getSubnetPrefix(168), 0xFE80000000000001ull);
    EXPECT_EQ(m.getGUID(168 + 8), 0x0200AA0001020080ull);
    EXPECT_EQ(m.getNumPorts(168 + 16), 2);
    EXPECT_EQ(m.getGUID(192), 0x0200BB0000000B0Cull);
    // The same accessors serve both layouts, so the offsets differ from those of an HCA port: port
    // numbers are at 8 and 12 here, and state bytes at 10 and 11.
    EXPECT_EQ(m.getPortNumber(192 + 8), 1);
    EXPECT_EQ(m.getPortState(192 + 10), 5);
    EXPECT_EQ(m.getPortState(192 + 11), 4);
    EXPECT_EQ(m.getPortNumber(192 + 12), 12);
    EXPECT_EQ(m.getPortNumber(208 + 12), 1);
    EXPECT_EQ(w.records[3].kind, PoldTopoRecord::LSW);
    EXPECT_EQ(w.records[3].offset, 168u + 56u);
    EXPECT_EQ(w.records[3].ports, (std::vector<uint32_t>{248, 264}));
    EXPECT_EQ(m.getGUID(224 + 8), 0x0200AA0001020081ull);

    // Whatever the skipped record's port count says.
    for (uint16_t ports : {uint16_t(2), uint16_t(7), uint16_t(0xFFFF)}) {
        std::string p = m.getPayload();
        // The payload offset is 24 for the inner header, 88 for the skipped record and 2 for its
        // port count.
        putBe16(p, 24 + 88 + 2, ports);
        const PoldTopologyWalk v = withPayload("hca-topology.hex", p).walkHcaTopology(tr, APPL);
        EXPECT_TRUE(v.complete) << ports;
        // A count of 2 would give 16 + 2 * 32 = 80 by the usual sum as well. A count of 7 would
        // give 240 and miss both switches, so it is the larger values that prove the fixed stride.
        EXPECT_EQ(topoOffsets(v), (std::vector<uint32_t>{8, 88, 168, 224})) << ports;
    }
    EXPECT_EQ(cap.text().find("ERROR"), std::string::npos);
}

TEST(PoldWalks, PartitionChangeCountAndIds)
{
    poldtest::TraceCapture cap;
    const PoldMsg m(fixture("lpar-change.hex"));
    // The partition count is at data offset 4 and the ids follow from 6, two bytes each. The
    // single-id reader returns the first of them.
    EXPECT_EQ(m.getNumLPARs(), 2);
    EXPECT_EQ(m.getLparIdFromAsync(), 1);
    const PoldRecordWalk w = m.walkLparChange(cap.trace(), APPL);
    EXPECT_TRUE(w.complete);
    ASSERT_EQ(w.records, (std::vector<uint32_t>{6, 8}));
    EXPECT_EQ(m.getLparID(w.records[1]), 2);
}

TEST(PoldWalks, HcaChangeWithSmaBytes13)
{
    poldtest::TraceCapture cap;
    const PoldMsg m(fixture("hca-change-s13.hex"));
    // The number of bytes need not be a multiple of the record size. 13 / 6 gives two whole
    // records, and the odd byte is not skipped: the next section starts at 14 and not at 15.
    EXPECT_EQ(m.getNumBytesOfSmaChanges(), 13);
    const PoldHcaChangeWalk w = m.walkHcaChange(cap.trace(), APPL);
    EXPECT_TRUE(w.complete) << w.error;
    EXPECT_EQ(w.sma_bytes, 13u);
    ASSERT_EQ(w.sma, (std::vector<uint32_t>{2, 8}));
    EXPECT_EQ(m.getZaltHcaDrcIndex(8), 0x21010002u);
    // These three accessors print what they read, so their output is captured and compared as one
    // text, in the order of the calls.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.getLparChangeFlags(8 + 4), 2);
    EXPECT_EQ(m.getZaltAsyncDrcIndex(2), 0x21010001u);
    EXPECT_EQ(m.getZaltAsyncLparID(16 + 4), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LPAR change flags = 0x2\nDRC Index = 0x21010001\nLPAR ID = 0x2\n");
    // The assignment section starts at 2 + 6 * (13 / 6) = 14.
    EXPECT_EQ(m.getNumHcaChanges(14), 1);
    EXPECT_EQ(w.assignments_announced, 1u);
    // The first assignment follows the two-byte count at 14. It takes six bytes, which puts the
    // adapter change at 22.
    EXPECT_EQ(w.assignments, (std::vector<uint32_t>{16}));
    EXPECT_TRUE(w.has_adapter);
    EXPECT_EQ(w.adapter, 22u);
    EXPECT_EQ(m.getHcaChange(w.adapter), 1);
    EXPECT_EQ(w.topology_announced, 1u);
    // The topology count is at 24, two bytes after the adapter change, and its entries start at
    // 26.
    EXPECT_EQ(w.topology, (std::vector<uint32_t>{26}));
    EXPECT_EQ(m.getNumTopologyChanges(24), 1);
}

TEST(PoldWalks, HcaChangeWithSmaBytes12AndTwoTopologyChanges)
{
    poldtest::TraceCapture cap;
    const PoldMsg m(fixture("hca-change-s12.hex"));
    const PoldHcaChangeWalk w = m.walkHcaChange(cap.trace(), APPL);
    EXPECT_TRUE(w.complete) << w.error;
    // Twelve bytes hold the same two records as thirteen, so the section after them starts at 14
    // here too.
    EXPECT_EQ(w.sma, (std::vector<uint32_t>{2, 8}));
    EXPECT_EQ(w.assignments_announced, 0u);
    EXPECT_TRUE(w.assignments.empty());
    // With no assignments the adapter change follows straight after their count, at 14 + 2 = 16.
    // The topology count is then at 18.
    EXPECT_EQ(w.adapter, 16u);
    EXPECT_EQ(m.getHcaChange(16), 0);
    // Topology entries take four bytes each, so the second starts at 20 + 4.
    EXPECT_EQ(w.topology, (std::vector<uint32_t>{20, 24}));
    EXPECT_EQ(m.getZaltHcaDrcIndex(w.topology[1]), 0x21010002u);
}

// ---- Hostile replies ----------------------------------------------------------------------

// Every accessor at every data offset of every cut of the topology reply: a
// field wholly inside the cut reads as in the whole reply, any other as 0.
TEST(PoldHostile, AccessorsReadZeroForFieldsNotWhollyInside)
{
    const std::string full = fixturePayload("hca-topology.hex");
    // The uncut message supplies the expected values, so no table of fields is needed for this
    // sweep.
    const PoldMsg whole = withPayload("hca-topology.hex", full);
    // Cuts go byte by byte through the inner header and the first data fields, where the limits
    // lie close together, and in steps of seven after that to keep the run short.
    for (size_t cut = 0; cut <= full.size(); cut += (cut < 40 ? 1 : 7)) {
        const PoldMsg m = withPayload("hca-topology.hex", full.substr(0, cut));
        for (const Accessor& a : accessors()) {
            // Goes two offsets beyond the data of the full payload, so positions at and just past
            // its end are tried as well.
            for (unsigned int o = 0; o + 24 <= full.size() + 2; ++o) {
                const bool inside = 24 + o + a.width <= cut;
                const unsigned long long want = inside ? a.read(whole, o) : 0;
                // Compares by hand and stops at the first mismatch. An assertion for each
                // combination would bury the first failure under thousands of others.
                if (a.read(m, o) != want) {
                    ADD_FAILURE() << a.name << " at data offset " << o << " of a cut at " << cut;
                    return;
                }
            }
            // Added to 24 in 32 bits this offset would become 23, inside the inner header, and
            // return a value that looks real.
            EXPECT_EQ(a.read(m, 0xFFFFFFFFu), 0u) << a.name;
            EXPECT_EQ(a.read(m, 0xFFFFFFE8u), 0u) << a.name; // 24 + offset wraps in 32 bits
        }
        // The token takes payload bytes 28 and 29, after the two counts at 24 and 26, so each
        // value appears once its own two bytes are complete.
        const bool counts = cut >= 30;
        EXPECT_EQ(m.getNumLHCAsInPacket(), cut >= 26 ? 2 : 0);
        EXPECT_EQ(m.getNumLSWsInPacket(), cut >= 28 ? 2 : 0);
        EXPECT_EQ(m.getZaltNextOffsetToken(), counts ? whole.getZaltNextOffsetToken() : 0);
    }
}

// Cut every fixture at every length: each walk keeps the records that lie
// before the cut, and an early stop is an "ERROR: " line in the trace.
TEST(PoldHostile, EveryFixtureCutAtEveryLength)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    const std::vector<std::string> names = allFixtures();
    // Without this check a wrong fixture directory would let the test pass without having run
    // anything.
    ASSERT_GE(names.size(), 30u);
    testing::internal::CaptureStdout();
    for (const std::string& name : names) {
        const std::string full = fixturePayload(name);
        // The walks over the uncut payload are the reference for the cuts below, and they are made
        // once for each fixture.
        const PoldMsg whole = withPayload(name, full);
        const PoldRecordWalk hca = whole.walkCecHcaInfo(tr, APPL);
        const PoldRecordWalk zalt = whole.walkZaltHcaInfo(tr, APPL);
        const PoldTopologyWalk topo = whole.walkHcaTopology(tr, APPL);
        const PoldRecordWalk lpars = whole.walkLparChange(tr, APPL);
        const PoldHcaChangeWalk change = whole.walkHcaChange(tr, APPL);
        // Drops what the reference walks wrote, so those lines cannot be taken for errors of a
        // cut.
        cap.fresh();
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            // Only the payload is cut. The outer header stays whole, as if the frame had lost its
            // end.
            const PoldMsg m = withPayload(name, full.substr(0, cut));
            readEverything(m, tr);
            // Empties the trace again, so the search in the check below finds only the line of the
            // walk that is run next.
            cap.fresh();

            // The record walks that this fixture is made for.
            auto checkPrefix = [&](const std::vector<uint32_t>& got, bool complete,
                                   const std::string& error, const std::vector<uint32_t>& all,
                                   bool all_complete, uint64_t last_end) {
                // This must stop the check when it fails, because the comparison after it would
                // otherwise read past the end of the reference list. It leaves only the lambda,
                // and the cuts go on.
                ASSERT_LE(got.size(), all.size());
                EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
                for (size_t i = 0; i < all.size(); ++i) {
                    // A record ends where the next one starts, and the last one where the caller
                    // says.
                    const uint64_t end = i + 1 < all.size() ? all[i + 1] : last_end;
                    // A record that ends at or before the cut must not be lost. With records at 8
                    // and 48, a cut at 24 + 48 = 72 has to keep the first one.
                    if (24 + end <= cut) {
                        EXPECT_GT(got.size(), i) << "record " << i << " lost";
                    }
                }
                if (!complete) {
                    EXPECT_TRUE(startsWith(error, "ERROR: ")) << error;
                    // The walk's own line, traced just now.
                    EXPECT_NE(cap.fresh().find(error), std::string::npos) << error;
                }
                // At the full length nothing has been removed, so an early stop there would be a
                // mistake of the walk.
                if (cut == full.size()) {
                    EXPECT_EQ(complete, all_complete);
                }
            };
            const uint64_t data_end = full.size() - 24;
            // The kind of reply is taken from the uncut message. A cut may have removed the bytes
            // that tell it, and the walk would then go unchecked.
            if (whole.isCecHcaInfoOperation()) {
                const PoldRecordWalk w = m.walkCecHcaInfo(tr, APPL);
                checkPrefix(w.records, w.complete, w.error, hca.records, true, data_end);
                // One byte less than the full payload must already make the walk incomplete, since
                // the records reach to its very end.
                EXPECT_EQ(w.complete, cut == full.size());
            }
            if (whole.isZaltHcaInfoOperation()) {
                const PoldRecordWalk w = m.walkZaltHcaInfo(tr, APPL);
                checkPrefix(w.records, w.complete, w.error, zalt.records, true, data_end);
                EXPECT_EQ(w.complete, cut == full.size());
            }
            if (whole.isZaltHcaTopologyOperation()) {
                const PoldTopologyWalk w = m.walkHcaTopology(tr, APPL);
                checkPrefix(topoOffsets(w), w.complete, w.error, topoOffsets(topo), true, data_end);
                EXPECT_EQ(w.complete, cut == full.size());
            }
            // The second condition limits this to asynchronous notices, because the operation test
            // alone is not relied on to tell them apart.
            if (whole.isZaltLparChangeAsync() && whole.getMajor() == VOSK_ASYNC) {
                const PoldRecordWalk w = m.walkLparChange(tr, APPL);
                checkPrefix(w.records, w.complete, w.error, lpars.records, true, data_end);
                EXPECT_EQ(w.complete, cut == full.size());
            }
            if (whole.isZaltHcaChangeAsync()) {
                const PoldHcaChangeWalk w = m.walkHcaChange(tr, APPL);
                // The SMA records are followed by other sections, so the last one ends six bytes
                // after its start and not at the end of the data.
                checkPrefix(w.sma, w.complete, w.error, change.sma, true,
                            change.sma.empty() ? 0 : change.sma.back() + 6);
                // The sections are walked in order. Anything found in a later one means that the
                // SMA records before it must all have been found.
                if (!w.assignments.empty() || w.has_adapter) {
                    EXPECT_EQ(w.sma, change.sma);
                }
                EXPECT_EQ(w.complete, cut == full.size());
            }
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(PoldHostile, CountsAndSizesThatLie)
{
    poldtest::TraceCapture cap;
    NmTrace& tr = cap.trace();
    const std::string hca = fixturePayload("cec-hca-info.hex");

    // An HCA count of 0x7FFF over one record.
    {
        // Keeps the inner header, the four bytes before the records and the first record: 24 + 4 +
        // 40 = 68 bytes.
        std::string p = hca.substr(0, 28 + 40);
        putBe16(p, 26, 0x7FFF);
        const PoldRecordWalk w = withPayload("cec-hca-info.hex", p).walkCecHcaInfo(tr, APPL);
        EXPECT_FALSE(w.complete);
        // The announced count is reported as it was in the reply, so it can be compared with the
        // number actually found.
        EXPECT_EQ(w.announced, 0x7FFFu);
        EXPECT_EQ(w.records, (std::vector<uint32_t>{4}));
        EXPECT_TRUE(startsWith(w.error, "ERROR: server HCA information walk: 32767 an"))
            << w.error;
        EXPECT_NE(w.error.find("1 found"), std::string::npos) << w.error;
        EXPECT_NE(cap.text().find(w.error), std::string::npos);
    }
    // A record size of 0, or below the fixed part, would never move on.
    for (uint16_t size : {uint16_t(0), uint16_t(1), uint16_t(15)}) {
        // The second record begins at payload offset 28 + 40 = 68, and its size is its first
        // field. The first record stays valid and must still be returned.
        std::string p = hca;
        putBe16(p, 28 + 40, size);
        const PoldRecordWalk w = withPayload("cec-hca-info.hex", p).walkCecHcaInfo(tr, APPL);
        EXPECT_FALSE(w.complete) << size;
        EXPECT_EQ(w.records, (std::vector<uint32_t>{4})) << size;
        EXPECT_NE(w.error.find("record size " + std::to_string(size)), std::string::npos)
            << w.error;
    }
    // A record size past the end.
    {
        std::string p = hca;
        // Here the first record is the false one, so there is nothing to keep.
        putBe16(p, 28, 0xFFFF);
        const PoldRecordWalk w = withPayload("cec-hca-info.hex", p).walkCecHcaInfo(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_TRUE(w.records.empty());
    }
    // A negative count announces nothing.
    {
        std::string p = hca;
        // Read as a signed 16-bit number, 0xFFFF is -1. The walk treats that as no records and as
        // complete, not as 65535 records cut short.
        putBe16(p, 26, 0xFFFF);
        const PoldRecordWalk w = withPayload("cec-hca-info.hex", p).walkCecHcaInfo(tr, APPL);
        EXPECT_TRUE(w.complete);
        EXPECT_TRUE(w.records.empty());
    }

    // Lc past the end.
    {
        std::string p = fixturePayload("zalt-hca-info.hex");
        // The second record's location code length becomes 256, so the record would end at 48 + 16
        // + 256 = 320, past the data.
        putBe16(p, 24 + 48 + 12, 0x0100);
        const PoldRecordWalk w = withPayload("zalt-hca-info.hex", p).walkZaltHcaInfo(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_EQ(w.records, (std::vector<uint32_t>{8}));
        EXPECT_TRUE(startsWith(w.error, "ERROR: hypervisor HCA information walk")) << w.error;
        // Turns the test round: the length is put back to 24 and the count is made too large. Both
        // records are then found, yet the walk is still incomplete.
        putBe16(p, 26, 0x7FFF);
        putBe16(p, 24 + 48 + 12, 24);
        const PoldRecordWalk c = withPayload("zalt-hca-info.hex", p).walkZaltHcaInfo(tr, APPL);
        EXPECT_FALSE(c.complete);
        EXPECT_EQ(c.records, (std::vector<uint32_t>{8, 48}));
    }

    const std::string topo = fixturePayload("hca-topology.hex");
    // A port count of 0xFFFF on a real logical HCA.
    {
        std::string p = topo;
        // This record has a partition, so its port count is used and does not get the fixed 80
        // bytes. 65535 ports of 32 bytes do not fit, and the record is dropped whole.
        putBe16(p, 24 + 8 + 2, 0xFFFF);
        const PoldTopologyWalk w = withPayload("hca-topology.hex", p).walkHcaTopology(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_TRUE(w.records.empty());
        EXPECT_TRUE(startsWith(w.error, "ERROR: HCA topology logical HCA walk:")) << w.error;
    }
    // Logical HCA and switch counts beyond the records.
    {
        std::string p = topo;
        // Only the switch count is false, so all four records are found before the walk misses the
        // fifth. The error names the switch part and its own numbers, 3 and 2.
        putBe16(p, 26, 3);
        const PoldTopologyWalk w = withPayload("hca-topology.hex", p).walkHcaTopology(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_EQ(topoOffsets(w), (std::vector<uint32_t>{8, 88, 168, 224}));
        EXPECT_TRUE(startsWith(w.error, "ERROR: HCA topology logical switch walk: 3 an"))
            << w.error;
        EXPECT_NE(w.error.find("2 found"), std::string::npos) << w.error;

        p = topo;
        // With so many logical HCAs announced, the walk goes on to read the switch records as
        // HCAs. What it finds there depends on misread bytes, so only the first two records are
        // checked exactly and the last just for its limit.
        putBe16(p, 24, 0x7FFF);
        const PoldTopologyWalk h = withPayload("hca-topology.hex", p).walkHcaTopology(tr, APPL);
        EXPECT_FALSE(h.complete);
        ASSERT_GE(h.records.size(), 2u);
        EXPECT_EQ(h.records[0].offset, 8u);
        EXPECT_EQ(h.records[1].kind, PoldTopoRecord::SKIPPED);
        EXPECT_LE(24 + h.records.back().offset, topo.size());
    }
    // A logical switch whose port count reaches past the end.
    {
        std::string p = topo;
        // A third port would take the last switch to 224 + 24 + 3 * 16 = 296, while the data ends
        // at 280. The three records before it are kept.
        putBe16(p, 24 + 224 + 16, 3);
        const PoldTopologyWalk w = withPayload("hca-topology.hex", p).walkHcaTopology(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_EQ(topoOffsets(w), (std::vector<uint32_t>{8, 88, 168}));
    }

    // S = 0xFFFF: the SMA records run off the payload.
    {
        std::string p = fixturePayload("hca-change-s12.hex");
        // 65535 / 6 gives 10922 announced records. The 28 data bytes have room for four, at 2, 8,
        // 14 and 20, the later ones made of bytes that belonged to the other sections.
        putBe16(p, 24, 0xFFFF);
        const PoldHcaChangeWalk w = withPayload("hca-change-s12.hex", p).walkHcaChange(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_EQ(w.sma, (std::vector<uint32_t>{2, 8, 14, 20}));
        // When the SMA part fails, the start of the next section is unknown, so nothing is taken
        // from the sections behind it.
        EXPECT_TRUE(w.assignments.empty());
        EXPECT_FALSE(w.has_adapter);
        EXPECT_NE(w.error.find("ERROR: HCA change SMA walk: 10922 announced, 4 found"),
                  std::string::npos)
            << w.error;
    }
    // Assignment and topology counts beyond the records.
    {
        std::string p = fixturePayload("hca-change-s13.hex");
        // Nine assignments are announced from offset 16. Those at 16 and 22 fit, and a third would
        // run from 28 to 34, past the 30 bytes of data.
        putBe16(p, 24 + 14, 9);
        const PoldHcaChangeWalk w = withPayload("hca-change-s13.hex", p).walkHcaChange(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_EQ(w.sma, (std::vector<uint32_t>{2, 8}));
        EXPECT_EQ(w.assignments, (std::vector<uint32_t>{16, 22}));
        // The adapter change comes after the assignments, so its place is lost once that walk
        // stops early.
        EXPECT_FALSE(w.has_adapter);

        p = fixturePayload("hca-change-s12.hex");
        // The count is at data offset 18, since this fixture has no assignments. It is taken as
        // unsigned, and the error says 65535.
        putBe16(p, 24 + 18, 0xFFFF);
        const PoldHcaChangeWalk t = withPayload("hca-change-s12.hex", p).walkHcaChange(tr, APPL);
        EXPECT_FALSE(t.complete);
        EXPECT_EQ(t.topology, (std::vector<uint32_t>{20, 24}));
        EXPECT_NE(t.error.find("ERROR: HCA change topology walk: 65535 announced, 2 found"),
                  std::string::npos)
            << t.error;
    }
    // A partition count beyond the ids.
    {
        std::string p = fixturePayload("lpar-change.hex");
        // Here 0xFFFF means 65535 and not -1, unlike the server HCA count above, so the walk
        // reports an error and keeps the two ids that exist.
        putBe16(p, 28, 0xFFFF);
        const PoldRecordWalk w = withPayload("lpar-change.hex", p).walkLparChange(tr, APPL);
        EXPECT_FALSE(w.complete);
        EXPECT_EQ(w.records, (std::vector<uint32_t>{6, 8}));
        EXPECT_NE(w.error.find("ERROR: partition change walk: 65535 announced, 2 found"),
                  std::string::npos)
            << w.error;
    }
}

// Random corruption of every fixture, a few hundred rounds each with a fixed
// seed: no reader may read past the payload (ASan) and every walk keeps
// inside it and stops.
TEST(PoldHostile, RandomCorruptionStaysInsideThePayload)
{
    poldtest::TraceCapture cap;
    // One generator runs through all the fixtures, so adding or renaming one changes the
    // corruption of those sorted after it. The round in a failure message can be repeated only
    // with the same set of files.
    std::mt19937 rng(20240611u);
    testing::internal::CaptureStdout();
    for (const std::string& name : allFixtures()) {
        const std::string full = fixturePayload(name);
        // Besides having nothing to corrupt, an empty payload would make the modulo below divide
        // by zero.
        if (full.empty())
            continue;
        for (int round = 0; round < 200; ++round) {
            std::string p = full;
            // One to four bytes are changed. The same place may be hit twice, so fewer may differ
            // in the end.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) {
                const size_t at = rng() % p.size();
                // Counts and lengths are most hostile as 0, 0xFF or random.
                const unsigned choice = rng() % 3;
                p[at] = static_cast<char>(choice == 0 ? 0 : choice == 1 ? 0xFF : rng() & 0xFF);
            }
            // About one round in four is also cut, to any length from nothing up to the full size,
            // so false counts meet missing data.
            if (rng() % 4 == 0)
                p.resize(rng() % (p.size() + 1));
            SCOPED_TRACE(name + " round " + std::to_string(round));
            // The values read are not compared, since corrupt input has no right answer. The
            // checks are the walk rules inside this call and the sanitizer.
            readEverything(withPayload(name, p), cap.trace());
        }
    }
    testing::internal::GetCapturedStdout();
}
