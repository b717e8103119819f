/*
 * Covers the device record, the up/down and exploration state of NmDevice, and its address
 * conversions. getDevice writes a record as four 32-bit words, three zero-terminated texts and
 * three more words, lowest byte first; setDevice reads it back and returns the bytes used, or 0
 * with the object unchanged if the record is cut short. Ages are measured against the clock, so
 * the tests that depend on time install a fake one before the device takes its first time stamp.
 * Addresses exist both as text and as a number whose lowest byte is the first part.
 */
#include "NmDevice.h"

#include "FakeClock.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using hexbytes::fromHex;
using hexbytes::toHex;
using std::string;

// A copy of bytes in a heap block of exactly their size, so that the address
// sanitizer catches any read past the end.
class ExactBuffer {
public:
    // Empty input still allocates one byte, which gives data() a real block to point to, while
    // size() keeps reporting 0.
    explicit ExactBuffer(const string& bytes)
        : n(bytes.size()), p(new char[bytes.size() == 0 ? 1 : bytes.size()])
    {
        if (n > 0)
            std::memcpy(p.get(), bytes.data(), n);
    }
    const char* data() const { return p.get(); }
    size_t size() const { return n; }

private:
    // Declared before p to match the initialiser list, and set before the constructor body tests
    // it.
    size_t n;
    std::unique_ptr<char[]> p;
};

int readRecord(NmDevice& d, const string& bytes)
{
    ExactBuffer b(bytes);
    return d.setDevice(b.data(), b.size());
}

NmDevice sampleDevice()
{
    // Every field that reaches the record gets a value different from its default, except
    // off_since, which stays 0 because the device starts up.
    NmDevice d("TEST", nullptr, 10001, 3, DEV_CEC_TESK, 0x102);
    d.setMtms("M1");
    d.setLocationCode("U1");
    d.setIpAddr("1.2.3.4");
    d.setTeskMajorVersion(0x1234);
    return d;
}

// The device record of the hand-written list fixture.
const char* const SAMPLE_RECORD = "11270000 03000000 03000000 02010000 4D3100 553100 "
                                  "312E322E332E3400 01000000 00000000 34120000";

// ---------------------------------------------------------------------------
// Record bytes

TEST(DeviceRecord, EmptyRecordIsThirtyOneBytes)
{
    NmDevice d("TEST", nullptr);
    // Four words (16 bytes), three empty texts of one zero byte each, then the up word, off_since
    // and the version: 16 + 3 + 12 = 31. The type word 1 is DEV_UNDEFINED.
    string expect = fromHex("FFFFFFFF FFFFFFFF 01000000 FFFFFFFF 00 00 00 "
                            "00000000 00000000 00000000");
    EXPECT_EQ(toHex(d.getDevice()), toHex(expect));
    EXPECT_EQ(d.getDevice().size(), 31u);
}

TEST(DeviceRecord, KnownDeviceMatchesTheLayoutAndReadsBack)
{
    NmDevice d = sampleDevice();
    string rec = d.getDevice();
    // 10001 is 0x2711 and goes out as 11 27 00 00. The texts take 3 + 3 + 8 bytes with their
    // zeros, so the up word starts at offset 30 and the record has 16 + 14 + 12 = 42 bytes.
    ASSERT_EQ(toHex(rec), toHex(fromHex(SAMPLE_RECORD)));

    NmDevice back("TEST", nullptr);
    ASSERT_EQ(readRecord(back, rec), 42);
    EXPECT_EQ(back.getDeviceId(), 10001);
    EXPECT_EQ(back.getClientId(), 3);
    EXPECT_EQ(back.getDeviceType(), DEV_CEC_TESK);
    EXPECT_EQ(back.getVportIpAddr(), 0x102);
    EXPECT_EQ(back.getMtms(), "M1");
    EXPECT_EQ(back.getLocationCode(), "U1");
    EXPECT_EQ(back.getIpAddr(), "1.2.3.4");
    EXPECT_TRUE(back.isUp());
    EXPECT_EQ(back.getOffSince(), 0);
    EXPECT_EQ(back.getTeskMajorVersion(), 0x1234);
}

TEST(DeviceRecord, TextEndingInZeroGetsOneZeroOnly)
{
    // Texts from the hardware server may carry their terminator, or be padded
    // with zeros to a fixed width; either way one zero byte goes out and the
    // fields after it stay in place.
    struct Case {
        string mtms;
        string expect_hex;
    } cases[] = {
        {string("AB\0", 3), "4142 00"},
        {string("AB\0\0\0\0", 6), "4142 00"},
        {"AB", "4142 00"},
        {string("\0", 1), "00"},
    };
    for (const auto& c : cases) {
        NmDevice d("TEST", nullptr, 10002, 4, DEV_IB_SW, -1);
        d.setMtms(c.mtms);
        d.setLocationCode("U9");
        string rec = d.getDevice();
        // The words after the texts are compared too: a surplus zero in the first text would be
        // taken for an empty location code and shift everything behind it.
        string expect = fromHex("12270000 04000000 05000000 FFFFFFFF") + fromHex(c.expect_hex) +
                        fromHex("553900 00 01000000 00000000 00000000");
        EXPECT_EQ(toHex(rec), toHex(expect)) << toHex(c.mtms);

        NmDevice back("TEST", nullptr);
        EXPECT_EQ(readRecord(back, rec), static_cast<int>(rec.size()));
        // For "AB" find returns npos, and substr then yields the whole text, so one expression
        // serves the padded and the unpadded cases.
        EXPECT_EQ(back.getMtms(), c.mtms.substr(0, c.mtms.find('\0')));
        EXPECT_EQ(back.getLocationCode(), "U9");
    }
}

TEST(DeviceRecord, AnyNonZeroUpWordReadsAsUp)
{
    // 0x100 would read as down if just the first byte were tested, and 0x80000000 would if the
    // word were taken as signed and compared with > 0.
    const uint32_t words[] = {0, 1, 2, 0x100, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t w : words) {
        // The record up to and including its three empty texts; the loop appends the up word under
        // test.
        string rec = fromHex("11270000 03000000 03000000 02010000 00 00 00");
        for (int i = 0; i < 4; ++i)
            rec.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
        rec += fromHex("00000000 00000000");
        NmDevice d("TEST", nullptr);
        ASSERT_EQ(readRecord(d, rec), 31);
        EXPECT_EQ(d.isUp(), w != 0) << std::hex << w;
    }
}

TEST(DeviceRecord, OffSinceTravelsAsLowThirtyTwoBitsAndReadsSignExtended)
{
    // The low 32 bits of 0x100000005 are 5, so the upper part is lost. 0x80000000 has its top bit
    // set and comes back as -2147483648, because the word is read as signed.
    struct Case {
        time_t when;
        const char* wire;
        time_t read_back;
    } cases[] = {
        {1700000000, "00F15365", 1700000000},
        {0x100000005LL, "05000000", 5},
        {0x80000000LL, "00000080", -2147483648LL},
    };
    for (const auto& c : cases) {
        // Has to exist before deviceDown, which stamps off_since from this clock.
        qorntest::ScopedFakeClock clock(timeval{c.when, 0});
        NmDevice d = sampleDevice();
        d.deviceDown();
        string rec = d.getDevice();
        ASSERT_EQ(rec.size(), 42u);
        // sampleDevice's texts end at offset 30, so the up word occupies 30 to 33 and off_since 34
        // to 37.
        EXPECT_EQ(toHex(rec.substr(34, 4)), c.wire);
        EXPECT_EQ(toHex(rec.substr(30, 4)), "00000000"); // down
        NmDevice back("TEST", nullptr);
        ASSERT_EQ(readRecord(back, rec), 42);
        EXPECT_EQ(back.getOffSince(), c.read_back);
        EXPECT_FALSE(back.isUp());
    }
}

TEST(DeviceRecord, VersionFieldKeepsItsLowSixteenBits)
{
    // The last word reads as 0x12345678, of which 0x5678 is kept. The two upper bytes still count
    // towards the length.
    string rec = fromHex("11270000 03000000 03000000 02010000 00 00 00 "
                         "01000000 00000000 78563412");
    NmDevice d("TEST", nullptr);
    ASSERT_EQ(readRecord(d, rec), 31);
    EXPECT_EQ(d.getTeskMajorVersion(), 0x5678);
}

TEST(DeviceRecord, TwoRecordsBackToBackEachReaderReturnsTheFirstLength)
{
    NmDevice a = sampleDevice();
    NmDevice b("TEST", nullptr, 10009, 7, DEV_IB_SW, 0x0A000005);
    b.setIpAddr("10.0.0.5");
    string both = a.getDevice() + b.getDevice();
    ExactBuffer buf(both);

    NmDevice first("TEST", nullptr);
    int used = first.setDevice(buf.data(), buf.size());
    ASSERT_EQ(used, 42);
    EXPECT_EQ(first.getDeviceId(), 10001);

    NmDevice second("TEST", nullptr);
    // The returned length moves the start and shrinks the remaining size by the same amount; that
    // is how a caller walks a list of records.
    ASSERT_EQ(second.setDevice(buf.data() + used, buf.size() - used), 39);
    EXPECT_EQ(second.getDeviceId(), 10009);
    EXPECT_EQ(second.getIpAddr(), "10.0.0.5");
    EXPECT_EQ(second.getDeviceType(), DEV_IB_SW);
}

TEST(DeviceRecord, RecordCutAnywhereIsNotReadAndLeavesTheTargetAlone)
{
    // Every prefix of a record, cut mid-integer or mid-text: nothing is read
    // past the given bytes (the buffer is exactly that long) and the target
    // record keeps what it held.
    string rec = fromHex(SAMPLE_RECORD);
    // Values that differ from the sample record in every field set here, so a partly applied read
    // shows up in the comparison.
    NmDevice before("TEST", nullptr, 20000, 9, DEV_BPC_TESK, 77);
    before.setMtms("old");
    const string old_bytes = before.getDevice();
    for (size_t len = 0; len < rec.size(); ++len) {
        NmDevice d = before;
        EXPECT_EQ(readRecord(d, rec.substr(0, len)), 0) << "len=" << len;
        EXPECT_EQ(toHex(d.getDevice()), toHex(old_bytes)) << "len=" << len;
    }
    // Texts with no zero byte at all.
    NmDevice d("TEST", nullptr);
    // The search for a terminator has to stop at the end of the buffer. The four leading words are
    // complete, yet the id stays -1, so nothing is stored until the whole record has been read.
    EXPECT_EQ(readRecord(d, fromHex("11270000 03000000 03000000 02010000") + string(40, 'A')), 0);
    EXPECT_EQ(d.getDeviceId(), -1);
}

TEST(DeviceRecord, ReadingLeavesExplorationStateAndIntervalAlone)
{
    qorntest::ScopedFakeClock clock;
    NmDevice d("TEST", nullptr);
    d.explored();
    // Neither the state nor the interval is part of the record. 30 differs from the default of
    // 120, so a reset by the reader would be noticed.
    d.setExploreTimer(30);
    ASSERT_EQ(readRecord(d, fromHex(SAMPLE_RECORD)), 42);
    EXPECT_EQ(d.getExploreState(), EXPLORED);
    EXPECT_EQ(d.getExploreEvery(), 30);
}

TEST(DeviceRecord, ReaderPrintsTheFourValuesOnStandardOutput)
{
    NmDevice d("TEST", nullptr);
    testing::internal::CaptureStdout();
    readRecord(d, fromHex(SAMPLE_RECORD));
    string out = testing::internal::GetCapturedStdout();
    // The address number is printed in decimal: 0x102 is 258.
    EXPECT_EQ(out, "NmDevice::setDevice: device_id=10001, client_id=3, type=3, vport_ipaddr=258\n");
}

// ---------------------------------------------------------------------------
// Up and down, exploration timer

TEST(DeviceState, OnlyTheKnownDeviceConstructorStartsUp)
{
    NmDevice empty("TEST", nullptr);
    NmDevice known("TEST", nullptr, 10001, -1, DEV_IB_SW, 0);
    EXPECT_FALSE(empty.isUp());
    EXPECT_TRUE(known.isUp());
    // Apart from being up or down, both constructors start with the same state: not explored, a
    // 120 s interval, no off time and version 0.
    for (const NmDevice* d : {&empty, &known}) {
        EXPECT_EQ(d->getExploreState(), NOT_EXPLORED);
        EXPECT_EQ(d->getExploreEvery(), 120);
        EXPECT_EQ(d->getOffSince(), 0);
        EXPECT_EQ(d->getTeskMajorVersion(), 0);
    }
    EXPECT_EQ(empty.getDeviceType(), DEV_UNDEFINED);
    EXPECT_EQ(empty.getVportIpAddr(), -1);
}

TEST(DeviceState, UpAndDownSetClientTimeAndInterval)
{
    qorntest::ScopedFakeClock clock(timeval{5000, 0});
    NmDevice d("TEST", nullptr, 10001, 3, DEV_CEC_TESK, 0x102);

    // Moves the interval away from 120 so that the reset done by deviceDown can be seen; the same
    // is repeated before deviceUp.
    d.setExploreTimer(30);
    d.deviceDown();
    EXPECT_FALSE(d.isUp());
    // Going down keeps the client, while going up takes the one passed in.
    EXPECT_EQ(d.getClientId(), 3);
    EXPECT_EQ(d.getOffSince(), 5000);
    EXPECT_EQ(d.getExploreEvery(), 120);

    clock.advance(std::chrono::seconds(7));
    d.setExploreTimer(30);
    d.deviceUp(5);
    EXPECT_TRUE(d.isUp());
    EXPECT_EQ(d.getClientId(), 5);
    EXPECT_EQ(d.getOffSince(), 0);
    EXPECT_EQ(d.getExploreEvery(), 120);
}

TEST(DeviceState, IsExpiredOnlyForDownDevicesPastTheLimitEitherWay)
{
    qorntest::ScopedFakeClock clock(timeval{100000, 0});
    NmDevice d("TEST", nullptr, 10001, 3, DEV_CEC_TESK, 0);
    // The clock is 100000 s past an off_since of 0, far over the limit, so it is the up state
    // alone that makes this false.
    EXPECT_FALSE(d.isExpired(60)); // up, off_since 0 long past

    d.deviceDown();
    struct Case {
        long offset;
        // The distance in time counts, whichever way the clock moved, and it must exceed the
        // limit: 60 is not expired, 61 and -61 are.
        bool expired;
    } cases[] = {{0, false}, {60, false}, {61, true}, {-60, false}, {-61, true}};
    for (const auto& c : cases) {
        clock.set(timeval{100000 + c.offset, 0});
        EXPECT_EQ(d.isExpired(60), c.expired) << c.offset;
    }
}

TEST(DeviceExplore, DueOnlyWhenNeverExploredOrEmptyPastTheInterval)
{
    struct Case {
        const char* name;
        void (NmDevice::*set_state)(); // null: leave NOT_EXPLORED
        long interval;                 // 0: keep the 120 s of deviceDown
        long elapsed;
        bool due;
    } cases[] = {
        {"never explored", nullptr, 0, 0, true},
        {"never explored later", nullptr, 0, 100000, true},
        {"empty at 120 s", &NmDevice::needsReExplore, 0, 120, false},
        {"empty at 121 s", &NmDevice::needsReExplore, 0, 121, true},
        {"empty at 0 s", &NmDevice::needsReExplore, 0, 0, false},
        {"empty, 30 s timer at 30 s", &NmDevice::needsReExplore, 30, 30, false},
        {"empty, 30 s timer at 31 s", &NmDevice::needsReExplore, 30, 31, true},
        {"exploring", &NmDevice::exploring, 0, 100000, false},
        {"explored", &NmDevice::explored, 0, 100000, false},
        {"ignored", &NmDevice::exploredIgnore, 0, 100000, false},
    };
    for (const auto& c : cases) {
        qorntest::ScopedFakeClock clock(timeval{1700000000, 0});
        NmDevice d("TEST", nullptr, 10001, 3, DEV_CEC_TESK, 0);
        // Must come before setExploreTimer, because deviceDown sets the interval back to 120 and
        // would undo a 30 set earlier.
        d.deviceDown(); // starts the timer now, 120 s
        if (c.interval != 0)
            d.setExploreTimer(c.interval);
        if (c.set_state != nullptr)
            (d.*c.set_state)();
        // Remembered in order to show that asking isNeedExplore does not move the device to
        // another state.
        eExploreProcess state = d.getExploreState();
        clock.advance(std::chrono::seconds(c.elapsed));
        EXPECT_EQ(d.isNeedExplore(), c.due) << c.name;
        EXPECT_EQ(d.getExploreState(), state) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Address conversions

TEST(DeviceAddress, TextToNumberPutsTheFirstPartLowest)
{
    // The number is 0x0302010A. Taking it apart with shifts rather than through memory makes the
    // check independent of the byte order of the host.
    uint32_t n = NmDevice::convertIpAddr("10.1.2.3");
    unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                          static_cast<unsigned char>(n >> 16),
                          static_cast<unsigned char>(n >> 24)};
    EXPECT_EQ(b[0], 0x0A);
    EXPECT_EQ(b[1], 0x01);
    EXPECT_EQ(b[2], 0x02);
    EXPECT_EQ(b[3], 0x03);
    EXPECT_EQ(NmDevice::convertIpAddr(n), "10.1.2.3");
}

TEST(DeviceAddress, ConversionTable)
{
    // Well-formed addresses, high last parts included, and the defined results
    // of malformed texts: missing parts read 0, a part reads its leading
    // digits, parts above 255 carry into the next byte.
    struct Case {
        const char* text;
        uint32_t number;
    } cases[] = {
        {"10.0.0.200", 0xC800000Au},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0u},
        {"192.168.1.128", 0x8001A8C0u},
        {"1.2.3", 0x00030201u},
        {"1.2.3.300", 0x2C030201u},
        {"1.2.300.4", 0x052C0201u},
        {"a.b.c.d", 0u},
        {"", 0u},
        {"12abc.3.4.5", 0x0504030Cu},
        {"1.2.3.4.5", 0x04030201u},
        {"99999999999.0.0.0", 0x4876E7FFu},
    };
    // The explicit std::string picks the overload that takes text; the one taking a number
    // converts the other way.
    for (const auto& c : cases)
        EXPECT_EQ(NmDevice::convertIpAddr(std::string(c.text)), c.number) << '"' << c.text << '"';

    // The last part lands in the top byte, so 200 or 255 sets the sign bit. The way back must
    // treat the number as unsigned, or such a part would come out negative.
    struct Back {
        uint32_t number;
        const char* text;
    } backs[] = {
        {0xC800000Au, "10.0.0.200"},
        {0xFFFFFFFFu, "255.255.255.255"},
        {0u, "0.0.0.0"},
        {0x0500000Au, "10.0.0.5"},
    };
    for (const auto& b : backs)
        EXPECT_EQ(NmDevice::convertIpAddr(b.number), b.text);
}

} // namespace
