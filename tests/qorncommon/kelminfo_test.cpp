/*
 * Pins the byte layout of a console record and the rules of its reader: KelmInfo objects are
 * written out with getPeerKelm, and bytes are fed back through setPeerKelm. A record is a 22-byte
 * fixed part followed by five texts, each behind a 4-byte length with the lowest byte first, so 42
 * bytes is the smallest. The reader returns the number of bytes it used, or 0 when the record does
 * not fit, in which case the object keeps its old values. The last group covers the constructor
 * that takes an address and derives the host name from it.
 */
#include "KelmInfo.h"

#include "Netns.h"
#include "hexbytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using hexbytes::fromHex;
using hexbytes::toHex;
using std::string;

// The peer-console record of the hand-written list fixture.
string sampleRecord() { return hexbytes::fixture("devicelist_kind3.hex").substr(58); }

// Passes on the result of setPeerKelm. An empty input still gets a one-byte block, but the length
// handed over is 0, so the reader has no business looking at that byte.
int readRecord(KelmInfo& k, const string& bytes)
{
    // Exactly sized, so the address sanitizer sees any read past the end.
    std::unique_ptr<char[]> buf(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty())
        std::memcpy(buf.get(), bytes.data(), bytes.size());
    return k.setPeerKelm(buf.get(), bytes.size());
}

// Encodes a text the way the records hold it: four length bytes, lowest first, then the bytes with
// no terminator. "M" becomes 01 00 00 00 4D, and an empty text is four zero bytes.
string counted(const string& text)
{
    string out;
    uint32_t n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out + text;
}

TEST(ConsoleRecord, EmptyRecordIsFortyTwoBytesAndMaster)
{
    KelmInfo k("TEST", nullptr);
    // Seconds, microseconds, master byte, id -1, two addresses and the connection status take
    // 4+4+1+4+4+4+1 = 22 bytes; five empty texts add 5 * 4 = 20.
    string expect = fromHex("00000000 00000000 01 FFFFFFFF 00000000 00000000 00 "
                            "00000000 00000000 00000000 00000000 00000000");
    EXPECT_EQ(toHex(k.getPeerKelm()), toHex(expect));
    EXPECT_EQ(k.getPeerKelm().size(), 42u);
    EXPECT_TRUE(k.isMaster());
    EXPECT_EQ(k.getId(), -1);
}

TEST(ConsoleRecord, FixtureRecordReadsAndWritesBackUnchanged)
{
    string rec = sampleRecord();
    // The 42 bytes of an empty record plus one byte each for the texts "M" and "h".
    ASSERT_EQ(rec.size(), 44u);
    KelmInfo k("TEST", nullptr);
    ASSERT_EQ(readRecord(k, rec), 44);
    EXPECT_EQ(k.getUpTime().tv_sec, 1);
    EXPECT_EQ(k.getUpTime().tv_usec, 2);
    EXPECT_FALSE(k.isMaster());
    EXPECT_EQ(k.getId(), 10005);
    EXPECT_EQ(k.getIpAddr(), 0x7F000001u);
    EXPECT_EQ(k.getIpAddrReserved(), 0u);
    EXPECT_EQ(k.getPoldConnectionStatus(), 1);
    EXPECT_EQ(k.getMtms(), "M");
    EXPECT_EQ(k.getName(), "h");
    EXPECT_EQ(k.getKelmVersion(), "");
    EXPECT_EQ(k.getElaVersion(), "");
    EXPECT_EQ(k.getQornVersion(), "");
    EXPECT_EQ(toHex(k.getPeerKelm()), toHex(rec));
}

TEST(ConsoleRecord, MasterByteAndId)
{
    KelmInfo k("TEST", nullptr);
    k.setId(10002);
    string rec = k.getPeerKelm();
    // The master byte sits at offset 8, right after the two time words. 10002 is 0x2712, so the id
    // follows as 12 27 00 00.
    EXPECT_EQ(toHex(rec.substr(8, 5)), "01122700 00");

    string not_master = sampleRecord();
    // Any non-zero byte counts as master, not just the 1 that the writer produces.
    for (unsigned char b : {0x01, 0x02, 0xFF}) {
        not_master[8] = static_cast<char>(b);
        KelmInfo r("TEST", nullptr);
        ASSERT_EQ(readRecord(r, not_master), 44);
        EXPECT_TRUE(r.isMaster()) << int(b);
    }
}

TEST(ConsoleRecord, TextsHoldingZeroBytesSurviveARoundTrip)
{
    // The explicit lengths matter: built from the literal alone, a string would stop at its first
    // zero byte. The record can carry such texts because their end is given by a count, not by a
    // terminator.
    string mtms("A\0B", 3), name("\0", 1), kelm("v1\0\0", 4), ela(""), qorn("\0q", 2);
    string rec = fromHex("05000000 06000000 00 07000000 01020304 05060708 09") + counted(mtms) +
                 counted(name) + counted(kelm) + counted(ela) + counted(qorn);
    KelmInfo k("TEST", nullptr);
    ASSERT_EQ(readRecord(k, rec), static_cast<int>(rec.size()));
    EXPECT_EQ(k.getMtms(), mtms);
    EXPECT_EQ(k.getName(), name);
    EXPECT_EQ(k.getKelmVersion(), kelm);
    EXPECT_EQ(k.getElaVersion(), ela);
    EXPECT_EQ(k.getQornVersion(), qorn);
    // The lowest byte comes first, so 01 02 03 04 reads as 0x04030201.
    EXPECT_EQ(k.getIpAddr(), 0x04030201u);
    EXPECT_EQ(k.getIpAddrReserved(), 0x08070605u);
    EXPECT_EQ(toHex(k.getPeerKelm()), toHex(rec));
}

TEST(ConsoleRecord, TwoRecordsBackToBackEachReaderReturnsTheFirstLength)
{
    KelmInfo other("TEST", nullptr);
    other.setId(10007);
    string both = sampleRecord() + other.getPeerKelm();
    KelmInfo first("TEST", nullptr);
    ASSERT_EQ(readRecord(first, both), 44);
    EXPECT_EQ(first.getId(), 10005);
    KelmInfo second("TEST", nullptr);
    // Starts where the first reader said it had stopped. This record has five empty texts, hence
    // 42.
    ASSERT_EQ(readRecord(second, both.substr(44)), 42);
    EXPECT_EQ(second.getId(), 10007);
}

TEST(ConsoleRecord, RecordThatDoesNotFitIsNotReadAndLeavesTheTargetAlone)
{
    string rec = sampleRecord();
    KelmInfo before("TEST", nullptr);
    before.setId(42);
    const string old_bytes = before.getPeerKelm();

    // Every prefix of a whole record.
    for (size_t len = 0; len < rec.size(); ++len) {
        // A fresh copy for each length, so a value changed by one failed read cannot hide in the
        // next comparison.
        KelmInfo k = before;
        EXPECT_EQ(readRecord(k, rec.substr(0, len)), 0) << "len=" << len;
        EXPECT_EQ(toHex(k.getPeerKelm()), toHex(old_bytes)) << "len=" << len;
    }

    // Lengths that point past the end, in each of the five text fields. The
    // record is followed by spare bytes, so only a length check stops it.
    const string fixed = rec.substr(0, 22);
    const string spare(64, 'x');
    for (int field = 0; field < 5; ++field) {
        // Taken as signed 32-bit numbers, the first two are -1 and the most negative value. Added
        // to an offset they could wrap round, so a check on the sum alone might accept them.
        for (uint32_t bad : {0xFFFFFFFFu, 0x80000000u, 0u}) {
            string r = fixed;
            for (int i = 0; i < 5; ++i) {
                if (i == field) {
                    for (int b = 0; b < 4; ++b)
                        r.push_back(static_cast<char>((bad >> (8 * b)) & 0xFF));
                } else {
                    r += counted("");
                }
            }
            if (bad == 0u) {
                // Control: the same record with a zero length reads whole.
                KelmInfo k("TEST", nullptr);
                EXPECT_EQ(readRecord(k, r), 42);
                continue;
            }
            r += spare;
            KelmInfo k = before;
            EXPECT_EQ(readRecord(k, r), 0) << "field=" << field << " len=" << std::hex << bad;
            EXPECT_EQ(k.getId(), 42);
        }
        // One byte more than remains.
        string r = fixed;
        for (int i = 0; i < field; ++i)
            r += counted("");
        // For field 0, four later lengths and 3 bytes remain, 4 * 4 + 3 = 19, and the length
        // claims 20; for field 4, 3 remain and it claims 4. This catches an off-by-one that the
        // huge lengths above would miss.
        size_t rest_after_len = 4 * (4 - field) + 3; // the later lengths and 3 bytes
        uint32_t n = static_cast<uint32_t>(rest_after_len + 1);
        for (int b = 0; b < 4; ++b)
            r.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
        r += string(rest_after_len, '\0');
        KelmInfo k = before;
        EXPECT_EQ(readRecord(k, r), 0) << "field=" << field << " one past the end";
    }
}

TEST(ConsoleRecord, RecordsPrintTheirFieldsOnStandardOutput)
{
    KelmInfo k("TEST", nullptr);
    testing::internal::CaptureStdout();
    readRecord(k, sampleRecord());
    string out = testing::internal::GetCapturedStdout();
    // 0x7F000001 is printed as the unsigned decimal 2130706433. The name "h" is in the record but
    // not in this line.
    EXPECT_EQ(out, "KelmInfo::setPeerKelm: id=10005, time=1:2, master=0, ip_addr=2130706433, "
                   "ip_addr_r=0, pold_con_stt=1, mtms=M, kelm_ver=, ela_ver=, qorn_ver=.\n");
}

// ---------------------------------------------------------------------------
// Host name from the address

TEST(ConsoleName, LocalAddressTakesTheLocalHostName)
{
    char host[50] = {0};
    // Offering one byte less than the array holds keeps the last zero of the initialiser as a
    // terminator, even for a name that fills the rest.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    KelmInfo k("TEST", nullptr, "MT-1", timeval{1, 2}, false, 0x7F000001u, 0u, 1, "k", "e",
               "q");
    EXPECT_EQ(k.getName(), host);
    EXPECT_EQ(k.getId(), -1);
    EXPECT_FALSE(k.isMaster());
    EXPECT_EQ(k.getMtms(), "MT-1");
    EXPECT_EQ(k.getKelmVersion(), "k");
    EXPECT_EQ(k.getElaVersion(), "e");
    EXPECT_EQ(k.getQornVersion(), "q");
}

TEST(ConsoleName, AddressWithoutReverseEntryGetsDashAndFirstPartIsMostSignificant)
{
    // No resolver is reachable inside a fresh network namespace.
    qorntest::runInNetns([] {
        KelmInfo k("TEST", nullptr, "M", timeval{0, 0}, false, 0x7F00004Du, 0u, 0, "", "", "");
        EXPECT_EQ(k.getName(), "-");

        KelmInfo ten("TEST", nullptr, "M", timeval{0, 0}, false, 0x0A000005u, 0x0A000006u, 0,
                     "", "", "");
        string rec = ten.getPeerKelm();
        EXPECT_EQ(toHex(rec.substr(13, 8)), "0500000A 0600000A");
        EXPECT_EQ(ten.getName(), "-");
    });
}

} // namespace
