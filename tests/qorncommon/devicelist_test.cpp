/*
 * Checks, byte by byte, the device and console lists that NmMsg writes with setDeviceList and
 * reads back with getDeviceList and getPeerKelmList. A list is a 16-byte header of four
 * little-endian integers (kind, device count, console count, console offset), then the device
 * records, then the console records. The first tests write lists from maps and compare the bytes
 * or read them back; the later ones put hand-made payloads in a message and run both readers over
 * them. The small builders at the top supply the expected bytes and the sample records, and a
 * scratch trace file shows which error lines a reader wrote.
 */
#include "NmMsg.h"

#include "FakeClock.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using hexbytes::fromHex;
using hexbytes::toHex;
using std::string;
using DevMap = std::map<int, NmDevice>;
using KelmMap = std::map<int, KelmInfo>;

// Shifts put the low byte first whatever the byte order of the machine, so u32(0x1234) gives 34 12
// 00 00.
string u32(uint32_t v)
{
    string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// The offset counts from the end of the header, not from the start of the payload: consoles begin
// at byte 16 + offset. A negative kind goes through the unsigned cast, so -1 is written as FF FF
// FF FF.
string header(int32_t kind, uint32_t devs, uint32_t kelms, uint32_t offset)
{
    return u32(static_cast<uint32_t>(kind)) + u32(devs) + u32(kelms) + u32(offset);
}

// Location code and address follow from the id, so that records of different devices differ in
// more than the id. The remainder keeps the last part of the address below 250: 10001 gives
// 10.0.0.1.
NmDevice device(int id, eDeviceType type, const string& mtms = "", int client = 3)
{
    NmDevice d("TEST", nullptr, id, client, type, 0x102);
    d.setMtms(mtms);
    d.setLocationCode("U" + std::to_string(id));
    d.setIpAddr("10.0.0." + std::to_string(id % 250));
    return d;
}

// A console as the hub makes it: id -1, whatever its key will be.
KelmInfo console(const string& mtms)
{
    KelmInfo k("TEST", nullptr);
    // The fixed part is 22 bytes with the id, here -1, at byte 9. Then come five texts, each
    // behind a 4-byte length: mtms, "h" and three empty ones. The record is thus 42 + 1 bytes plus
    // the length of mtms, 44 for "M".
    string rec = fromHex("01000000 02000000 00 FFFFFFFF 0100007F 00000000 01") + u32(static_cast<uint32_t>(mtms.size())) +
                 mtms + u32(1) + "h" + u32(0) + u32(0) + u32(0);
    // The return value is the number of bytes used, so equality shows that the hand-written record
    // was read to its end.
    EXPECT_EQ(k.setPeerKelm(rec), static_cast<int>(rec.size()));
    return k;
}

// Places the bytes in a message without going through setDeviceList, which lets a test give the
// readers kinds and damage that the writer would not produce.
NmMsg withPayload(const string& bytes, NmTrace* trace = nullptr)
{
    NmMsg m("TEST", trace);
    m.addPayload(bytes);
    return m;
}

// Turns each device into its record bytes, so that two maps can be compared by what would be sent.
std::map<int, string> recordsOf(const DevMap& m)
{
    std::map<int, string> out;
    for (const auto& d : m)
        out[d.first] = d.second.getDevice();
    return out;
}

// Works for device and console maps alike; the keys come out in ascending order because the map is
// sorted.
template <class Map> std::vector<int> keysOf(const Map& m)
{
    std::vector<int> out;
    for (const auto& e : m)
        out.push_back(e.first);
    return out;
}

// A trace writer on a scratch file, with the lines read back.
class TraceFile {
public:
    TraceFile() : path(root.at("/var/ufra/qorn/NmTrace.Test")), trace(path) {}
    NmTrace* get() { return &trace; }
    string text() const { return qorntest::readFile(path); }
    bool has(const string& s) const { return text().find(s) != string::npos; }

private:
    // The order of these members matters: path is made from root and trace from path. Destruction
    // runs the other way, so the writer is gone before its scratch directory is removed.
    qorntest::ScratchRoot root;
    string path;
    NmTrace trace;
};

// ---------------------------------------------------------------------------
// Writing and reading whole lists

TEST(DeviceList, KindThreeListMatchesTheHandWrittenFixtureAndReadsBack)
{
    // These values must agree with the fixture. The device takes 42 bytes and the console 44,
    // which with the header makes the 102 bytes checked below.
    NmDevice d("TEST", nullptr, 10001, 3, DEV_CEC_TESK, 0x102);
    d.setMtms("M1");
    d.setLocationCode("U1");
    d.setIpAddr("1.2.3.4");
    d.setTeskMajorVersion(0x1234);
    DevMap devs{{10001, d}};
    KelmMap kelms{{10005, console("M")}};

    NmMsg m("TEST", nullptr);
    m.setDeviceList(devs, kelms);
    const string expect = hexbytes::fixture("devicelist_kind3.hex");
    ASSERT_EQ(expect.size(), 102u);
    EXPECT_EQ(toHex(m.getPayload()), toHex(expect));
    EXPECT_EQ(kelms.at(10005).getId(), -1); // the caller's map is left as it was

    DevMap devs_back = m.getDeviceList();
    KelmMap kelms_back = m.getPeerKelmList();
    EXPECT_EQ(recordsOf(devs_back), recordsOf(devs));
    ASSERT_EQ(keysOf(kelms_back), std::vector<int>{10005});
    // Byte 58 is where the console starts, 16 + 42. The fixture's record there carries the map key
    // 10005 as its id, so this also shows that the key came back as the console's id.
    EXPECT_EQ(toHex(kelms_back.at(10005).getPeerKelm()), toHex(expect.substr(58)));
    EXPECT_EQ(m.getPayload(), expect); // readers leave the payload alone
}

TEST(DeviceList, KindOneForAnAbsentTypeIsTheBareHeader)
{
    TraceFile tf;
    DevMap devs{{10001, device(10001, DEV_CEC_TESK)}, {10002, device(10002, DEV_BPC_TESK)}};
    NmMsg m("TEST", tf.get());
    m.setDeviceList(devs, DEV_IB_SW);
    EXPECT_EQ(toHex(m.getPayload()), "01000000 00000000 00000000 00000000");
    EXPECT_TRUE(m.getDeviceList().empty());
    // The trace tells the two counts apart: no device was put in the list, although the map passed
    // in held two.
    EXPECT_TRUE(tf.has("no devs. number of devices in list=0."));
    EXPECT_TRUE(tf.has("dev_list size=2."));
}

TEST(DeviceList, KindOneHoldsOnlyTheTypeInAscendingIdOrder)
{
    DevMap devs;
    // The ids are inserted out of order and the odd ones are switches, so 10001, 10007 and 10009
    // must be picked and sorted.
    for (int id : {10007, 10001, 10004, 10002, 10009})
        devs.emplace(id, device(id, id % 2 == 1 ? DEV_IB_SW : DEV_CEC_TESK));
    devs.at(10007).deviceDown(); // down devices are listed too
    NmMsg m("TEST", nullptr);
    m.setDeviceList(devs, DEV_IB_SW);
    const string p = m.getPayload();
    ASSERT_GE(p.size(), 16u);
    EXPECT_EQ(toHex(p.substr(0, 16)), toHex(header(1, 3, 0, 0)));
    string expect_records = devs.at(10001).getDevice() + devs.at(10007).getDevice() +
                            devs.at(10009).getDevice();
    EXPECT_EQ(toHex(p.substr(16)), toHex(expect_records));
    DevMap back = m.getDeviceList();
    EXPECT_EQ(keysOf(back), (std::vector<int>{10001, 10007, 10009}));
    // The down state is part of the record and survives the round trip.
    EXPECT_FALSE(back.at(10007).isUp());
}

TEST(DeviceList, ConsoleOffsetWithoutConsolesAndWithoutDevices)
{
    DevMap devs{{10001, device(10001, DEV_IB_SW)}, {10002, device(10002, DEV_CEC_TESK)}};
    KelmMap kelms{{10005, console("M")}};

    NmMsg no_kelms("TEST", nullptr);
    no_kelms.setDeviceList(devs, KelmMap{});
    string p = no_kelms.getPayload();
    uint32_t device_bytes = static_cast<uint32_t>(p.size() - 16);
    // Without consoles the offset still equals the length of the device section. It then points at
    // the end of the payload, which reads as an empty console section.
    EXPECT_EQ(toHex(p.substr(0, 16)), toHex(header(3, 2, 0, device_bytes)));
    EXPECT_EQ(no_kelms.getDeviceList().size(), 2u);
    EXPECT_TRUE(no_kelms.getPeerKelmList().empty());

    NmMsg no_devs("TEST", nullptr);
    no_devs.setDeviceList(DevMap{}, kelms);
    p = no_devs.getPayload();
    // The expected record comes from a copy, because the writer puts the map key in as the id
    // while the caller's console keeps -1.
    KelmInfo keyed = kelms.at(10005);
    keyed.setId(10005);
    EXPECT_EQ(toHex(p), toHex(header(3, 0, 1, 0) + keyed.getPeerKelm()));
    EXPECT_TRUE(no_devs.getDeviceList().empty());
    EXPECT_EQ(keysOf(no_devs.getPeerKelmList()), std::vector<int>{10005});
}

TEST(DeviceList, ConsolesCarryTheirMapKeysAsIds)
{
    KelmMap kelms{{10002, console("A")}, {10004, console("B")}, {10006, console("C")}};
    NmMsg m("TEST", nullptr);
    m.setDeviceList(DevMap{}, kelms);
    const string p = m.getPayload();
    // Records of 42 + 1 + 1 bytes each, id at byte 9 of a record.
    ASSERT_EQ(p.size(), 16u + 3 * 44);
    // For i = 2 this looks at byte 16 + 88 + 9 = 113 and expects 10006, the key of the third
    // console.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(toHex(p.substr(16 + 44 * i + 9, 4)), toHex(u32(10002 + 2 * i)));
    KelmMap back = m.getPeerKelmList();
    EXPECT_EQ(keysOf(back), (std::vector<int>{10002, 10004, 10006}));
    EXPECT_EQ(back.at(10004).getMtms(), "B");
    for (const auto& k : kelms)
        EXPECT_EQ(k.second.getId(), -1);
}

TEST(DeviceList, DuplicateIdsKeepTheFirstRecord)
{
    // The offset is written as 0 for now, since the length of the device section is known only
    // once both records are joined. It is patched at byte 12, the header's fourth field, below.
    string p = header(3, 2, 2, 0) + device(10001, DEV_IB_SW, "first").getDevice() +
               device(10001, DEV_IB_SW, "second").getDevice();
    uint32_t offset = static_cast<uint32_t>(p.size() - 16);
    KelmInfo a = console("first"), b = console("second");
    a.setId(7);
    b.setId(7);
    p += a.getPeerKelm() + b.getPeerKelm();
    p.replace(12, 4, u32(offset));
    NmMsg m = withPayload(p);
    DevMap devs = m.getDeviceList();
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs.at(10001).getMtms(), "first");
    KelmMap kelms = m.getPeerKelmList();
    ASSERT_EQ(kelms.size(), 1u);
    // The second record is well formed and counted in the header, but its id is already in the map
    // and it does not replace the first.
    EXPECT_EQ(kelms.at(7).getMtms(), "first");
}

TEST(DeviceList, OtherKindsAndShortPayloadsGiveEmptyMaps)
{
    string dev = device(10001, DEV_IB_SW).getDevice();
    string kelm = console("M").getPeerKelm();
    // The devices and consoles fields are the map sizes expected from the two readers. Kind 1
    // answers the device reader alone and kind 2 the console reader alone; the other kinds in the
    // table give nothing to either, even with good records behind the header.
    struct Case {
        const char* name;
        string payload;
        size_t devices;
        size_t consoles;
    } cases[] = {
        {"kind 2 to both readers", header(2, 0, 1, 0) + kelm, 0, 1},
        {"kind 1 to both readers", header(1, 1, 0, 0) + dev, 1, 0},
        {"kind 4", header(4, 1, 1, 0) + dev + kelm, 0, 0},
        {"kind 5", header(5, 1, 0, 0) + dev, 0, 0},
        {"kind 6", header(6, 1, 0, 0) + dev, 0, 0},
        {"kind 0", header(0, 1, 0, 0) + dev, 0, 0},
        {"kind -1", header(-1, 1, 0, 0) + dev, 0, 0},
        {"empty payload", "", 0, 0},
        {"15 bytes of a kind 3 header", header(3, 1, 1, 0).substr(0, 15), 0, 0},
        {"header alone", header(3, 1, 1, 0), 0, 0},
    };
    for (const auto& c : cases) {
        NmMsg m = withPayload(c.payload);
        EXPECT_EQ(m.getDeviceList().size(), c.devices) << c.name;
        EXPECT_EQ(m.getPeerKelmList().size(), c.consoles) << c.name;
    }
    // This message has no trace writer, and its complaint is expected on standard output, as
    // exactly this one line.
    testing::internal::CaptureStdout();
    withPayload("").getDeviceList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NmMsg::getDeviceList: no DEVICE_LIST type in acknowledge.\n");
}

TEST(DeviceList, RebuiltDevicesStartUnexploredWithTheDefaultInterval)
{
    qorntest::ScopedFakeClock clock;
    NmDevice d = device(10001, DEV_IB_SW);
    // Neither the exploration nor the interval of 30 travels in the record, so the device read
    // back must show the defaults instead: not explored, 120, and due for exploring.
    d.explored();
    d.setExploreTimer(30);
    NmMsg m("TEST", nullptr);
    m.setDeviceList(DevMap{{10001, d}}, DEV_IB_SW);
    DevMap back = m.getDeviceList();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.at(10001).getExploreState(), NOT_EXPLORED);
    EXPECT_EQ(back.at(10001).getExploreEvery(), 120);
    EXPECT_TRUE(back.at(10001).isNeedExplore());
}

// ---------------------------------------------------------------------------
// Damaged lists from a peer

// A kind 3 list of devices 10001 and 10002 and consoles 10005 and 10006,
// with the byte positions of its parts.
struct Sample {
    string dev1, dev2, kelm1, kelm2;
    string payload() const
    {
        return header(3, 2, 2, static_cast<uint32_t>(dev1.size() + dev2.size())) + dev1 + dev2 +
               kelm1 + kelm2;
    }
    // These positions count from the start of the payload and include the header, unlike the
    // offset in the header: kelmsAt() is 16 more than that offset.
    size_t dev2At() const { return 16 + dev1.size(); }
    size_t kelmsAt() const { return dev2At() + dev2.size(); }
    size_t kelm2At() const { return kelmsAt() + kelm1.size(); }
};

Sample sample()
{
    Sample s;
    s.dev1 = device(10001, DEV_IB_SW, "MTMS-1").getDevice();
    s.dev2 = device(10002, DEV_CEC_TESK, "MTMS-2").getDevice();
    // console() leaves the id at -1, so both need their own ids here, or the reader would take the
    // second for a duplicate of the first.
    KelmInfo a = console("K1"), b = console("K2");
    a.setId(10005);
    b.setId(10006);
    s.kelm1 = a.getPeerKelm();
    s.kelm2 = b.getPeerKelm();
    return s;
}

TEST(DeviceList, DamagedListsYieldTheCompleteRecordsBeforeTheDamage)
{
    const Sample s = sample();
    const string full = s.payload();
    const unsigned len = static_cast<unsigned>(full.size());

    struct Case {
        const char* name;
        string payload;
        std::vector<int> devices;
        std::vector<int> consoles;
        string error; // the one ERROR line expected, or empty for none
    };
    std::vector<Case> cases;

    cases.push_back({"intact", full, {10001, 10002}, {10005, 10006}, ""});
    {
        // Five devices are promised and two are there. The bytes end exactly between records,
        // which the reader takes as the end of the list and not as an error.
        string p = header(1, 5, 0, 0) + s.dev1 + s.dev2;
        cases.push_back({"kind 1 header promises more devices", p, {10001, 10002}, {}, ""});
    }
    {
        string p = full;
        // Both counts are too high, three devices and four consoles. The device reader must stop
        // at the console offset and not read the first console as a third device.
        p.replace(4, 4, u32(3));
        p.replace(8, 4, u32(4));
        cases.push_back({"kind 3 device count runs into the consoles", p, {10001, 10002},
                         {10005, 10006}, ""});
    }
    {
        string p = header(1, 2, 0, 0) + s.dev1 + s.dev2.substr(0, 16 + 3);
        unsigned at = static_cast<unsigned>(s.dev2At());
        cases.push_back({"device cut mid-text", p, {10001}, {},
                         "ERROR: device record cut off at offset=" + std::to_string(at) +
                             ", payload len=" + std::to_string(p.size()) + ". 1 of 2 read."});
    }
    {
        string p = header(1, 2, 0, 0) + s.dev1 + s.dev2.substr(0, s.dev2.size() - 6);
        unsigned at = static_cast<unsigned>(s.dev2At());
        cases.push_back({"device cut mid-integer", p, {10001}, {},
                         "ERROR: device record cut off at offset=" + std::to_string(at) +
                             ", payload len=" + std::to_string(p.size()) + ". 1 of 2 read."});
    }
    {
        // Ten bytes of the record remain, so the payload is 26 bytes long and the damage is
        // reported at 16, where the record starts, not at the byte where it breaks off.
        string p = header(1, 2, 0, 0) + s.dev1.substr(0, 10);
        cases.push_back({"first device cut mid-integer", p, {}, {},
                         "ERROR: device record cut off at offset=16, payload len=26. 0 of 2 read."});
    }
    {
        // The console offset ends the device section inside the second device.
        string p = full;
        // The second device gets 20 bytes of the section. The payload is cut at the same place, so
        // the console section starts at its very end and adds no error of its own.
        uint32_t short_offset = static_cast<uint32_t>(s.dev1.size() + 20);
        p.replace(12, 4, u32(short_offset));
        cases.push_back({"console offset cuts the device section", p.substr(0, 16 + short_offset),
                         {10001}, {},
                         "ERROR: device record cut off at offset=" + std::to_string(s.dev2At()) +
                             ", payload len=" + std::to_string(16 + short_offset) +
                             ". 1 of 2 read."});
    }
    {
        string p = full;
        // Byte 22 of a console record is the length of its first text. Added to a position in 32
        // bits, this value would wrap to one byte before it, so a plain end check could pass.
        p.replace(s.kelm2At() + 22, 4, u32(0xFFFFFFFFu));
        cases.push_back({"console text length 0xFFFFFFFF", p, {10001, 10002}, {10005},
                         "ERROR: kelm record cut off at offset=" + std::to_string(s.kelm2At()) +
                             ", payload len=" + std::to_string(len) + ". 1 of 2 read."});
    }
    {
        // The last text's length, one more than the bytes left.
        string p = full;
        // The last text is empty, so the final four bytes are its length. Changing 0 to 1 asks for
        // a single byte that is not there.
        size_t last_len_at = p.size() - 4;
        p.replace(last_len_at, 4, u32(1));
        cases.push_back({"console text runs past the end", p, {10001, 10002}, {10005},
                         "ERROR: kelm record cut off at offset=" + std::to_string(s.kelm2At()) +
                             ", payload len=" + std::to_string(len) + ". 1 of 2 read."});
    }
    {
        // Thirty bytes hold the fixed part, the first text and half of the next length: 22 + 4 + 2
        // + 2.
        string p = full.substr(0, s.kelm2At() + 30);
        cases.push_back({"second console cut", p, {10001, 10002}, {10005},
                         "ERROR: kelm record cut off at offset=" + std::to_string(s.kelm2At()) +
                             ", payload len=" + std::to_string(p.size()) + ". 1 of 2 read."});
    }
    {
        string p = full;
        // Consoles would begin at 16 + (len - 15) = len + 1, one byte past the end. The devices
        // are still read, since their count ends that section.
        p.replace(12, 4, u32(len - 16 + 1));
        cases.push_back({"console offset past the end", p, {10001, 10002}, {},
                         "ERROR: kelm offset=" + std::to_string(len - 16 + 1) +
                             " beyond payload len=" + std::to_string(len) + "."});
    }
    {
        string p = full;
        // In 32 bits 16 + 0xFFFFFFF8 wraps to 8, a position inside the header. The list must be
        // refused as beyond the end and the offset printed unsigned.
        p.replace(12, 4, u32(0xFFFFFFF8u));
        cases.push_back({"console offset that wraps", p, {10001, 10002}, {},
                         "ERROR: kelm offset=4294967288 beyond payload len=" + std::to_string(len) +
                             "."});
    }
    {
        string p = full;
        // One less than the refused offset: the section starts exactly at the end. It is empty and
        // no error, although the header promises two consoles.
        p.replace(12, 4, u32(len - 16));
        cases.push_back({"console offset at the very end", p, {10001, 10002}, {}, ""});
    }

    for (const auto& c : cases) {
        TraceFile tf;
        // The message's buffer still holds the whole list past the damaged
        // payload's end: a reader that went past the end would find records.
        NmMsg m("TEST", tf.get());
        m.addPayload(full + full);
        m.releasePayload();
        m.addPayload(c.payload);
        // Makes sure that the earlier, longer contents are not part of the payload, or the case
        // would test something else.
        ASSERT_EQ(m.getPayload(), c.payload);

        EXPECT_EQ(keysOf(m.getDeviceList()), c.devices) << c.name;
        EXPECT_EQ(keysOf(m.getPeerKelmList()), c.consoles) << c.name;
        // The trace is read after both readers have run, so the check for a single error line
        // covers the two together.
        string trace = tf.text();
        if (c.error.empty()) {
            EXPECT_EQ(trace.find("ERROR: "), string::npos) << c.name << "\n" << trace;
        } else {
            EXPECT_NE(trace.find(c.error), string::npos) << c.name << "\n" << trace;
            // The first and the last occurrence are at the same place only if there is one.
            EXPECT_EQ(trace.find("ERROR: "), trace.rfind("ERROR: ")) << c.name << ": one line";
        }
    }
}

} // namespace
