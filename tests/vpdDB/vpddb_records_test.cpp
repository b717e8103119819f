// VPD records: the packed location id, the hand-written record of each kind
// read through the value types, the fixture writer against those records,
// the output operators, and the copy and assignment rules.

#include "VpdFixture.h"
#include "VpdRecords.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace qorntest;

namespace {

// Record `index` of a hand-written fixture file.
std::string fixtureRecord(const char* name, std::size_t size, std::size_t index)
{
    // Each fixture file holds exactly two records, so `index` is 0 or 1 and the second starts at
    // byte `size`. The size check is non-fatal: with a shorter file, substr gives a short record,
    // or throws once the start lies past the end.
    std::string all = hexbytes::fixture(std::string("vpddb/") + name);
    EXPECT_EQ(all.size(), 2 * size) << name;
    return all.substr(index * size, size);
}

// loadImage gets only a pointer, so the image must hold sizeof(T) bytes. The size check reports a
// wrong length but does not stop the load.
template <class T>
T fromBytes(const std::string& image)
{
    EXPECT_EQ(image.size(), sizeof(T));
    T v;
    v.loadImage(image.data());
    return v;
}

// Takes the whole object, including padding and the last byte of each text field, so the copy and
// assignment tests can see bytes that the printed form hides.
template <class T>
std::string bytesOf(const T& v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
std::string printed(const T& v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// A text may fill its field with no zero byte after it, so the search for the end has to stop at
// `width`, which is the field's full size.
std::string text(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// The members stand in the order of loc_id_t's constructor arguments, so a braced list reads like
// the id it describes.
struct IdFields {
    unsigned network, type, frame, cage, chip;
};

// The version is expected to be 0 here, so an id built with another version can't be checked
// through this helper.
void expectId(const loc_id_t& id, IdFields want)
{
    EXPECT_EQ(id.getNetwork(), want.network);
    EXPECT_EQ(id.getType(), want.type);
    EXPECT_EQ(id.getFrame(), want.frame);
    EXPECT_EQ(id.getCage(), want.cage);
    EXPECT_EQ(id.getChip(), want.chip);
    EXPECT_EQ(id.getVersion(), 0);
}

// The stored bytes of a record image's location id and its field values.
TEST(VpdLocId, StoredBytesAndFields)
{
    // Read as hex digits, the id is network 1, type 1, frame 3, cage 2, chip 1. So 51 00 10 23
    // splits into 5, 1, 001, 02, 3, and 54 00 1F F0 into 5, 4, 001, FF, 0. Frame and cage straddle
    // byte borders, which the cases with unequal neighbours bring out.
    struct Case {
        const char* bytes;
        IdFields fields;
    } cases[] = {
        {"51 00 10 23", {5, 1, 1, 2, 3}},
        {"55 FF FF FF", {5, 5, 0xFFF, 0xFF, 0xF}},
        {"F1 FF FF FF", {15, 1, 4095, 255, 15}},
        {"00 00 00 00", {0, 0, 0, 0, 0}},
        {"54 00 1F F0", {5, 4, 1, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string stored = hexbytes::fromHex(c.bytes);
        expectId(storedLocId(stored.data()), c.fields);

        // The field constructor packs to the same bytes in a record.
        smaVPD r;
        // The id takes up the record's first four bytes, most significant byte first, whatever the
        // byte order of the host. Reading it back through getLocid checks the reverse conversion
        // too.
        r.setLocid(loc_id_t(c.fields.network, c.fields.type, c.fields.frame, c.fields.cage,
                            c.fields.chip));
        EXPECT_EQ(hexbytes::toHex(bytesOf(r).substr(0, 4)), hexbytes::toHex(stored));
        expectId(r.getLocid(), c.fields);
    }
}

TEST(VpdLocId, FieldsAreCutToTheirWidths)
{
    // Each argument has a bit set above its field's width. It must be dropped and not spill into
    // the neighbour: 0x15 leaves 5 in four bits, 0x1FFF leaves 0xFFF in twelve, 0x1AB leaves 0xAB
    // in eight.
    loc_id_t id(0x15, 0x25, 0x1FFF, 0x1AB, 0x1C);
    expectId(id, {5, 5, 0xFFF, 0xAB, 0xC});

    loc_id_t s;
    EXPECT_EQ(s.value, 0u);
    s.setNetwork(0x13);
    s.setType(0x14);
    s.setFrame(0x1234);
    s.setCage(0x156);
    s.setChip(0x17);
    expectId(s, {3, 4, 0x234, 0x56, 7});
    // A setter has to clear the old bits before it puts in the new ones. Merely OR-ing in 0 would
    // leave frame at 0x234.
    s.setFrame(0);
    expectId(s, {3, 4, 0, 0x56, 7});

    // The five fields use up 32 bits between them, and the version counts in comparisons as well:
    // the same fields with version 1 are not equal to the id made from the plain value.
    EXPECT_EQ(loc_id_t(5, 1, 1, 2, 3).value, 0x51001023u);
    EXPECT_EQ(loc_id_t(5, 1, 1, 2, 3, 1).getVersion(), 1);
    EXPECT_TRUE(loc_id_t(0x51001023u) == loc_id_t(5, 1, 1, 2, 3));
    EXPECT_TRUE(loc_id_t(0x51001023u) != loc_id_t(5, 1, 1, 2, 3, 1));
    EXPECT_TRUE(loc_id_t(0x51001023u) != loc_id_t(5, 1, 1, 2, 4));
    EXPECT_EQ(EndianConvert(0x51001023u), 0x23100051u);
    EXPECT_EQ(EndianConvert(EndianConvert(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST(VpdRecords, SmaRecordFromHex)
{
    smaVPD r = fromBytes<smaVPD>(fixtureRecord("sma.hex", 172, 0));
    expectId(r.getLocid(), {5, 1, 1, 2, 3});
    expectId(r.getNeighborid(), {5, 5, 3, 2, 0});
    EXPECT_EQ(text(r.sma_fru.ds, 31), "SMA ADAPTER 2 PORT");
    EXPECT_EQ(text(r.sma_fru.pn, 13), "00AB123");
    EXPECT_EQ(text(r.sma_fru.ec, 13), "EC0001");
    EXPECT_EQ(text(r.sma_fru.fn, 13), "00AB124");
    EXPECT_EQ(text(r.sma_fru.sn, 13), "AB12CD000001");
    EXPECT_EQ(text(r.sma_fru.cc, 5), "2A3B");
    EXPECT_EQ(text(r.sma_fru.yl, 31), "U1234.AB1.0000001-P1-C3");
    EXPECT_EQ(text(r.cec_mtms.tm, 9), "1234-AB1");
    EXPECT_EQ(text(r.cec_mtms.se, 8), "0000001");
    EXPECT_EQ(text(r.timestamp, 28), "2024-03-01 10:20:30");

    // The second record holds the extremes: fields with all bits set, an all-zero neighbour id,
    // and a timestamp of exactly 28 characters that leaves no room for a terminator.
    smaVPD wide = fromBytes<smaVPD>(fixtureRecord("sma.hex", 172, 1));
    expectId(wide.getLocid(), {15, 1, 4095, 255, 15});
    expectId(wide.getNeighborid(), {0, 0, 0, 0, 0});
    EXPECT_EQ(text(wide.timestamp, 28), "2024-03-02 11:22:33.456789 Z");
}

TEST(VpdRecords, ChassisRecordFromHex)
{
    chassisVPD r = fromBytes<chassisVPD>(fixtureRecord("chassis.hex", 2584, 0));
    expectId(r.getLocid(), {5, 5, 3, 2, 0});
    EXPECT_EQ(printed(r.sw_mtms), "6193-120*AB12CD");
    EXPECT_EQ(text(r.sw_fru.ds, 31), "IB SWITCH CHASSIS");
    EXPECT_EQ(text(r.sw_fru.yl, 31), "U6193.120.AB12CD-P1");
    EXPECT_EQ(text(r.dca1_fru.pn, 13), "00XY200");
    EXPECT_EQ(text(r.dca1_fru.yl, 31), "U6193.120.AB12CD-P1-V1");
    // An empty stanza prints its seven empty texts with the six separating spaces between them.
    EXPECT_EQ(printed(r.dca2_fru), "      ");
    EXPECT_EQ(text(r.timestamp, 28), "2024-03-01 10:20:30");

    loc_id_t n1, n2;
    // The ports start at 99, a value the record doesn't hold, so a getter that left them alone
    // would fail the checks below.
    int p1 = 99, p2 = 99;
    fru_stanza f;
    r.getRiserVPD(n1, p1, n2, p2, f, 0);
    expectId(n1, {5, 1, 1, 2, 3});
    expectId(n2, {5, 1, 1, 2, 7});
    EXPECT_EQ(p1, 1);
    EXPECT_EQ(p2, -2); // stored FF FF FF FE
    EXPECT_EQ(text(f.ds, 31), "RISER CARD");
    EXPECT_EQ(text(f.yl, 31), "U6193.120.AB12CD-P1-R1");

    // An all-zero riser entry still gives ids of all-zero fields and port 0.
    r.getRiserVPD(n1, p1, n2, p2, f, 7);
    // These variables still held riser 0's values before the call, so the zeros show that an empty
    // entry overwrites its outputs.
    expectId(n1, {0, 0, 0, 0, 0});
    expectId(n2, {0, 0, 0, 0, 0});
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 0);
    EXPECT_EQ(printed(f), "      ");

    fru_stanza last;
    // Index 15 is the last riser: the array starts at byte 380 with 136 bytes an entry, so it ends
    // at 380 + 16 * 136 = 2556, where the 28-byte timestamp begins.
    r.getRiserVPD(n1, p1, n2, p2, last, 15);
    expectId(n1, {5, 5, 3, 3, 0});
    EXPECT_EQ(p1, 12);
    EXPECT_EQ(text(last.pn, 13), "00XY316");

    chassisVPD second = fromBytes<chassisVPD>(fixtureRecord("chassis.hex", 2584, 1));
    expectId(second.getLocid(), {5, 5, 3, 3, 0});
    EXPECT_EQ(printed(second.sw_mtms), "5183*0000001");
}

TEST(VpdRecords, BpaRecordFromHex)
{
    bpaVPD r = fromBytes<bpaVPD>(fixtureRecord("bpa.hex", 1716, 0));
    expectId(r.getLocid(), {5, 4, 1, 255, 0});
    EXPECT_EQ(text(r.timestamp, 28), "2024-03-01 10:20:30");
    EXPECT_EQ(printed(r.frame_mtms), "1234-AB1*0000003");
    EXPECT_EQ(text(r.bpc1_fru.ds, 31), "BULK POWER CONTROLLER");
    EXPECT_EQ(text(r.bpc1_fru.yl, 31), "U1234.AB1.0000003-P1");
    EXPECT_EQ(text(r.getBpr1(0).pn, 13), "00BP110");
    EXPECT_EQ(text(r.getBpr1(1).pn, 13), "00BP111");
    EXPECT_EQ(text(r.getBpd1(0).pn, 13), "00BP120");
    EXPECT_EQ(text(r.getBpc2().pn, 13), "00BP200");
    EXPECT_EQ(text(r.getBpd2(2).pn, 13), "00BP222");
    EXPECT_EQ(text(r.getBpd2(2).sn, 13), "AB12CD000422");
    // The entry just before the filled one is empty, so an index off by one would show up here or
    // in the checks above.
    EXPECT_EQ(printed(r.getBpd2(1)), "      ");
}

// The fixture writer, built from the same field values by its own code, gives
// the hand-written bytes: the rigs that build databases agree with the layout.
TEST(VpdRecords, FixtureWriterMatchesHandWrittenRecords)
{
    // Both sides are compared as hex, so a mismatch prints readable bytes. Fields that are not set
    // here keep the writer's defaults, which must match the fixture's bytes as well.
    VpdSma sma;
    sma.loc = vpdLocId(5, 1, 1, 2, 3);
    sma.fru = {"SMA ADAPTER 2 PORT", "00AB123", "EC0001", "00AB124", "AB12CD000001", "2A3B",
               "U1234.AB1.0000001-P1-C3"};
    sma.cec = {"1234-AB1", "0000001"};
    sma.neighbor = vpdLocId(5, 5, 3, 2, 0);
    sma.timestamp = "2024-03-01 10:20:30";
    EXPECT_EQ(hexbytes::toHex(vpdRecord(sma)), hexbytes::toHex(fixtureRecord("sma.hex", 172, 0)));

    VpdChassis ch;
    ch.loc = vpdLocId(5, 5, 3, 2, 0);
    ch.sw = {"6193-120", "AB12CD"};
    ch.sw_fru = {"IB SWITCH CHASSIS", "00XY100", "EC0101", "00XY101", "AB12CD000101", "24B1",
                 "U6193.120.AB12CD-P1"};
    ch.dca1 = {"DC CONVERTER ASSEMBLY", "00XY200", "EC0102", "00XY201", "AB12CD000201", "24B2",
               "U6193.120.AB12CD-P1-V1"};
    ch.risers[0] = {vpdLocId(5, 1, 1, 2, 3), 1, vpdLocId(5, 1, 1, 2, 7), -2,
                    {"RISER CARD", "00XY300", "EC0103", "00XY301", "AB12CD000301", "24B3",
                     "U6193.120.AB12CD-P1-R1"}};
    // Only the first and last risers get values. The fourteen between them must come out as the
    // fixture has them, which also pins the entry size.
    ch.risers[15].nbr1 = vpdLocId(5, 5, 3, 3, 0);
    ch.risers[15].port1 = 12;
    ch.risers[15].fru.pn = "00XY316";
    ch.timestamp = "2024-03-01 10:20:30";
    EXPECT_EQ(hexbytes::toHex(vpdRecord(ch)), hexbytes::toHex(fixtureRecord("chassis.hex", 2584, 0)));

    VpdBpa bpa;
    bpa.loc = vpdLocId(5, 4, 1, 255, 0);
    bpa.timestamp = "2024-03-01 10:20:30";
    bpa.frame = {"1234-AB1", "0000003"};
    bpa.bpc1 = {"BULK POWER CONTROLLER", "00BP100", "EC0201", "00BP101", "AB12CD000401", "25C1",
                "U1234.AB1.0000003-P1"};
    bpa.bpr1[0].pn = "00BP110";
    bpa.bpr1[1].pn = "00BP111";
    bpa.bpd1[0].pn = "00BP120";
    bpa.bpc2.ds = "BULK POWER CONTROLLER";
    bpa.bpc2.pn = "00BP200";
    bpa.bpd2[2].pn = "00BP222";
    bpa.bpd2[2].sn = "AB12CD000422";
    EXPECT_EQ(hexbytes::toHex(vpdRecord(bpa)), hexbytes::toHex(fixtureRecord("bpa.hex", 1716, 0)));
}

TEST(VpdRecords, OutputOperators)
{
    // The copy is capped at the field size, and a shorter text relies on a new mtms being all zero
    // for its end. A text of full size, 9 bytes for tm or 8 for se, leaves no terminator.
    auto mtmsOf = [](const std::string& tm, const std::string& se) {
        mtms m;
        std::memcpy(m.tm, tm.data(), std::min(tm.size(), sizeof m.tm));
        std::memcpy(m.se, se.data(), std::min(se.size(), sizeof m.se));
        return m;
    };
    // The first tm is built with an explicit length because a plain literal would end at its zero
    // byte. The split in "AB\x7F" "CD" keeps C and D from being read as more hex digits of the
    // escape.
    struct MtmsCase {
        std::string tm, se, want;
    } mcases[] = {
        {std::string("5183\0QT2", 8), "0000001", "5183*0000001"},
        {"5183-QT2X", "0000001", "5183-QT2*0000001"}, // no terminator: 8 characters
        {"1234-AB1", "0000002Z", "1234-AB1*0000002"},
        {"12\n4-AB1", "AB\x7F" "CD", "12*AB"}, // stops at the first unprintable byte
        {"", "", "*"},
    };
    for (const MtmsCase& c : mcases)
        EXPECT_EQ(printed(mtmsOf(c.tm, c.se)), c.want) << c.want;

    fru_stanza empty;
    EXPECT_EQ(printed(empty), "      ");

    fru_stanza full;
    std::memset(static_cast<void*>(&full), 'x', sizeof full); // every field at its full width
    // Printing stops at width - 1 even without a terminator: fields of 31, 13, 5 and 31 bytes give
    // 30, 12, 4 and 30 characters.
    EXPECT_EQ(printed(full), std::string(30, 'x') + " " + std::string(12, 'x') + " " +
                                 std::string(12, 'x') + " " + std::string(12, 'x') + " " +
                                 std::string(12, 'x') + " " + std::string(4, 'x') + " " +
                                 std::string(30, 'x'));

    fru_stanza cut;
    // A text ends at its first unprintable byte, so pn gives AB and yl, which starts with 0x80,
    // gives nothing. Space and ~ are the two ends of the printable range and both pass.
    std::memcpy(cut.pn, "AB\x07" "CD", 5);
    std::memcpy(cut.yl, "\x80YL", 3);
    std::memcpy(cut.cc, "~ ~", 3);
    EXPECT_EQ(printed(cut), " AB    ~ ~ ");
}

// Assignment cuts each text to width - 1, stops at the first zero byte, zero
// fills the rest and leaves the destination's last byte; copying does not.
TEST(VpdRecords, AssignmentIsBoundedCopyIsWhole)
{
    mtms src;
    std::memcpy(src.tm, "ABCDEFGHI", 9);
    // The literal is split because \0 followed by 4 and 5 would be read as one octal escape.
    std::memcpy(src.se, std::string("12\0" "4567Q", 8).data(), 8);
    mtms dst;
    // The '#' fill marks the bytes that assignment doesn't write. In the result tm keeps one at
    // its ninth byte, and se becomes 12, five zeros and its old last byte.
    std::memset(static_cast<void*>(&dst), '#', sizeof dst);
    dst = src;
    EXPECT_EQ(bytesOf(dst), std::string("ABCDEFGH#12\0\0\0\0\0#", 17));
    EXPECT_EQ(bytesOf(mtms(src)), bytesOf(src));

    fru_stanza f;
    std::memset(static_cast<void*>(&f), 'z', sizeof f);
    // The Q and the z bytes after the zero must not reach the destination; pn ends up as P
    // followed by eleven zeros.
    std::memcpy(f.pn, "P\0Q", 3);
    fru_stanza g;
    std::memset(static_cast<void*>(&g), '#', sizeof g);
    g = f;
    std::string want = std::string(30, 'z') + "#" + "P" + std::string(11, '\0') + "#" +
                       std::string(12, 'z') + "#" + std::string(12, 'z') + "#" +
                       std::string(12, 'z') + "#" + std::string(4, 'z') + "#" +
                       std::string(30, 'z') + "#";
    EXPECT_EQ(bytesOf(g), want);

    // A chassis record: ids, ports and timestamp whole, texts bounded, the
    // padding bytes left.
    chassisVPD c = fromBytes<chassisVPD>(fixtureRecord("chassis.hex", 2584, 0));
    // The timestamp is filled with no terminator to show that it is copied whole, while the full
    // riser text set next must be cut.
    std::memset(c.timestamp, 'T', sizeof c.timestamp);
    std::memset(c.riser[3].riser_fru.ds, 'r', sizeof c.riser[3].riser_fru.ds);
    std::memset(c.pad, 'p', sizeof c.pad);
    EXPECT_EQ(bytesOf(chassisVPD(c)), bytesOf(c));

    chassisVPD d;
    std::memset(static_cast<void*>(&d), '#', sizeof d);
    d = c;
    std::string got = bytesOf(d), orig = bytesOf(c);
    EXPECT_EQ(got.substr(0, 4), orig.substr(0, 4));
    EXPECT_EQ(got.substr(2556, 28), std::string(28, 'T'));
    // The two padding bytes sit at 4 + 17 + 3 * 119 = 378, after the id, the mtms and three
    // stanzas, and bring the risers to offset 380.
    EXPECT_EQ(got.substr(378, 2), "##");
    EXPECT_EQ(got.substr(380, 16), orig.substr(380, 16)); // riser 0's ids and ports
    // Each riser is 16 bytes of ids and ports, 119 bytes of texts and one of padding. Riser 3's ds
    // therefore starts at 380 + 3 * 136 + 16 = 804.
    EXPECT_EQ(got.substr(380 + 3 * 136 + 16, 31), std::string(30, 'r') + "#");
    EXPECT_EQ(got.substr(380 + 135, 1), "#"); // riser padding
    EXPECT_EQ(got[4 + 8], '#');                // sw_mtms.tm's last byte
    EXPECT_EQ(printed(d.sw_fru), printed(c.sw_fru));

    // A BPA record the same way, through its last stanza.
    bpaVPD b = fromBytes<bpaVPD>(fixtureRecord("bpa.hex", 1716, 0));
    std::memset(b.bpd2_fru[2].yl, 'y', sizeof b.bpd2_fru[2].yl);
    bpaVPD e;
    std::memset(static_cast<void*>(&e), '#', sizeof e);
    e = b;
    std::string be = bytesOf(e), bb = bytesOf(b);
    EXPECT_EQ(be.substr(0, 32), bb.substr(0, 32)); // id and timestamp whole
    // The last stanza starts at 1596, and yl lies 88 bytes in, after 31 + 4 * 13 + 5. Its 31 bytes
    // end at 1714, which leaves byte 1715 as padding.
    EXPECT_EQ(be.substr(1596 + 88, 31), std::string(30, 'y') + "#");
    EXPECT_EQ(be.substr(1715, 1), "#");
    EXPECT_EQ(text(e.getBpd2(2).pn, 13), "00BP222");
    EXPECT_EQ(bytesOf(bpaVPD(b)), bb);

    // A default record is all zero: a lookup that fills nothing leaves it so.
    EXPECT_EQ(bytesOf(chassisVPD()), std::string(2584, '\0'));
    EXPECT_EQ(bytesOf(bpaVPD()), std::string(1716, '\0'));
    EXPECT_EQ(bytesOf(smaVPD()), std::string(172, '\0'));
}

TEST(VpdRecords, RiserAsSendRecord)
{
    chassisVPD c = fromBytes<chassisVPD>(fixtureRecord("chassis.hex", 2584, 0));
    // Filling all five bytes of cc leaves it unterminated, to test how getRiser ends a text that
    // is too long.
    std::memset(c.riser[0].riser_fru.cc, 'C', sizeof c.riser[0].riser_fru.cc);
    riser_fru_data f;
    std::memset(static_cast<void*>(&f), '#', sizeof f);
    c.getRiser(f, 0);
    std::string got = bytesOf(f);
    // Ids and ports keep their stored byte order, most significant byte first, so port -2 appears
    // as FFFFFFFE.
    EXPECT_EQ(hexbytes::toHex(got.substr(0, 16)), "51001023 00000001 51001027 FFFFFFFE");
    // Unlike assignment, getRiser also zeroes a text's last byte. The send record starts its texts
    // on 4-byte borders, so ds has one untouched padding byte after its 31, and pn has three after
    // its 13.
    EXPECT_EQ(got.substr(16, 32), std::string("RISER CARD") + std::string(21, '\0') + "#");
    EXPECT_EQ(got.substr(48, 16), std::string("00XY300") + std::string(6, '\0') + "###");
    // The full cc is cut to four characters and a zero, then three padding bytes follow.
    EXPECT_EQ(got.substr(112, 8), std::string("CCCC") + '\0' + "###");
    // yl is the last field and has no padding after it: 22 characters and 9 zeros make up its 31
    // bytes.
    EXPECT_EQ(got.substr(120), std::string("U6193.120.AB12CD-P1-R1") + std::string(9, '\0'));
}

} // namespace
