/*
 * Drives the trace writer NmTrace against real files and compares what lands on disk with literal
 * expected text, so a change in prefix, padding or line count shows up as a failed comparison. The
 * fixture fixes the time zone and the clock before a test builds a writer, which is why time
 * stamps can be written out as constants. Tests write through trace(), traceTail() or dumpBytes(),
 * then read the files back as lines and first account for the starting line that a writer adds
 * when it opens a file. Rotation tests rely on numbered lines: the numbers found in the current
 * file and in its ".1", ".2" and later companions tell which lines went where. The last tests run
 * the writer in threads that end or are cancelled, and read the file after the join.
 */
#include "NmTrace.h"

#include "FakeClock.h"
#include "ScratchRoot.h"
#include "TimeZone.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorntest::countLines;
using qorntest::fileExists;
using qorntest::readFile;
using qorntest::writeFile;

// A string shorter than head gives false: compare() clamps the range to what s holds, and the
// shorter piece then differs from head.
bool startsWith(const std::string& s, const std::string& head)
{
    return s.compare(0, head.size(), head) == 0;
}

// Splits at line ends without keeping them. A final line end adds no empty entry, while an empty
// line in the middle does: "a\n\nb\n" gives "a", "" and "b". Indexes into the result therefore
// match line positions in the file.
std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> out;
    const std::string all = readFile(path);
    std::string::size_type b = 0;
    while (b < all.size()) {
        std::string::size_type e = all.find('\n', b);
        // A last line without a line end is still returned. b then moves to one past the size,
        // which ends the loop.
        if (e == std::string::npos)
            e = all.size();
        out.push_back(all.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// s has the shape, '0' standing for any digit.
bool hasShape(const std::string& s, const std::string& shape)
{
    if (s.size() != shape.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // The cast matters because isdigit() is undefined for negative values, which a plain char
        // can hold for bytes above 0x7F.
        const bool ok = shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(s[i])) != 0
                                        : s[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

// Matches "hh:mm:ss.uuuuuu " + head + a line number + tail; returns the time
// stamp, or "" when the line does not match.
std::string matchWriterLine(const std::string& line, const std::string& head,
                            const std::string& tail)
{
    // Fifteen characters of time stamp plus the blank after it.
    const size_t n = 16;
    // The shape test has to come first: it fails for a line shorter than 16 characters, and
    // compare() would throw if asked to start past the end of such a line.
    if (!hasShape(line.substr(0, n), "00:00:00.000000 ") || line.compare(n, head.size(), head) != 0)
        return "";
    size_t p = n + head.size();
    const size_t digits = p;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p])))
        ++p;
    // At least one digit is required, and tail must be the whole remainder of the line, so extra
    // text after it is a mismatch. The line number's value is left open because it moves with
    // edits to the writer's source.
    if (p == digits || line.compare(p, std::string::npos, tail) != 0)
        return "";
    return line.substr(0, n - 1);
}

// The writer's own first line of a file, at the given local time and date.
bool isStartLine(const std::string& line, const std::string& clock = "",
                 const std::string& date = "")
{
    // This text separates the prefix from the date. The line is split right after it, so the
    // prefix can go through matchWriterLine() and the date through hasShape().
    const std::string tail = " 1.5:  Starting NmTrace on DATE: ";
    const std::string::size_type at = line.find(tail);
    if (at == std::string::npos)
        return false;
    const std::string d = line.substr(at + tail.size());
    const std::string stamp =
        matchWriterLine(line.substr(0, at + tail.size()), "NmTrace openTraceFile NmTrace.cpp:", tail);
    if (stamp.empty() || !hasShape(d, "0000-00-00 00:00:00.000000"))
        return false;
    // An empty clock or date accepts whatever value is there, as long as its shape was right.
    // Tests that care about the time pass both.
    return (clock.empty() || stamp == clock) && (date.empty() || d == date);
}

// 2023-11-15 00:13:20.000042 local.
const timeval T0{1700000000, 42};

// Members are built in the order they are declared, so zone, scratch root and clock are in place
// before path is computed and before a test body makes its writer. Keep path after root when
// adding members.
class NmTraceFile : public ::testing::Test {
protected:
    // A fixed zone two hours east of UTC that needs no zone file, so that the
    // stamps show local time and not UTC.
    qorntest::ScopedTimeZone tz{"QRN-2"};
    qorntest::ScratchRoot root;
    // The clock starts at T0 and stays there unless a test calls set(). 1700000000 is 22:13:20 UTC
    // on 14 November; two hours east makes it 00:13:20 on the 15th, the stamp used in the expected
    // lines. In a POSIX zone string the sign is reversed, so "-2" means east.
    qorntest::ScopedFakeClock clk{T0};
    std::string path = ufraPath("/var/ufra/qorn/NmTrace.Test");

    // Both ends are included, so writeLines(t, 1, 8) writes eight lines. callerLines() expects
    // exactly the names, line number and version passed here; change them together.
    static void writeLines(NmTrace& t, int from, int to)
    {
        for (int i = from; i <= to; ++i)
            t.trace("Qornd", "int Qornd::main()", "Qornd.cpp", 10, "1.7", "line %d", i);
    }
    // The caller lines "line N" of a file, in order; the starting line is
    // checked to be first and the only one.
    static std::vector<int> callerLines(const std::string& p)
    {
        std::vector<int> out;
        const std::vector<std::string> l = fileLines(p);
        // A non-fatal check is needed here, since the ASSERT forms can't be used in a function
        // that returns a value. It also means that an empty result still stands for a file that
        // has its starting line, not for an empty one.
        EXPECT_FALSE(l.empty()) << p;
        for (size_t i = 0; i < l.size(); ++i) {
            if (i == 0) {
                EXPECT_TRUE(isStartLine(l[0])) << p << ": " << l[0];
                continue;
            }
            int n = -1;
            int used = 0;
            // The stamp is the one for T0, so a test that moves the clock can't use this helper
            // for lines written afterwards.
            const std::string want = "00:13:20.000042 Qornd main Qornd.cpp:10 1.7:  line ";
            EXPECT_EQ(l[i].compare(0, want.size(), want), 0) << l[i];
            if (std::sscanf(l[i].c_str() + want.size(), "%d%n", &n, &used) == 1 &&
                want.size() + used == l[i].size())
                out.push_back(n);
            else
                ADD_FAILURE() << p << ": " << l[i];
        }
        return out;
    }
    // Both ends are included; from greater than to gives an empty list.
    static std::vector<int> range(int from, int to)
    {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    }
};

// ---------------------------------------------------------------- format

TEST_F(NmTraceFile, LinesArePrefixTextAndNewlineByteForByte)
{
    {
        NmTrace t(path);
        EXPECT_EQ(t.getTraceFileName(), path);
        EXPECT_FALSE(fileExists(path)) << "the file is not touched before the first write";
        t.trace("Qornd", "bool NmMsg::readMsg(int)", "/build/qorncommon/NmMsg.cpp", 321, "1.42",
                "read %d bytes from %s", 12, "peer");
        // 35509 seconds after T0, which is 9 h 51 min 49 s. Moving the clock between two calls on
        // one writer shows that the stamp is taken for each line and not once at opening.
        clk.set(timeval{1700035509, 7}); // 10:05:09.000007 local
        t.trace("Qornd", "int main(int, char**)", "QorndMain.cpp", 9, "1.1", "%s", "done");
    }
    const std::string all = readFile(path);
    const std::vector<std::string> l = fileLines(path);
    ASSERT_EQ(l.size(), 3u) << all;
    EXPECT_TRUE(isStartLine(l[0], "00:13:20.000042", "2023-11-15 00:13:20.000042")) << l[0];
    // The one added to the size skips the line end. The remainder is compared as raw text rather
    // than as split lines, so a missing or doubled line end would be noticed.
    const std::string rest = all.substr(l[0].size() + 1);
    EXPECT_EQ(rest,
              "00:13:20.000042 Qornd readMsg NmMsg.cpp:321 1.42:  read 12 bytes from peer\n"
              "10:05:09.000007 Qornd main QorndMain.cpp:9 1.1:  done\n");
}

// A line with a long text after its formatted head is the line trace()
// writes for the head's format followed by "%s" of the text, byte for byte,
// a zero byte ending the text as it ends "%s".
TEST_F(NmTraceFile, TailLinesAreTheFormattedLinesByteForByte)
{
    // The text has to be much longer than an ordinary trace line, so that a fixed buffer or a cut
    // in the long-text path can't go unnoticed. It also contains line ends, which must pass
    // through unchanged.
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "Port: " + std::to_string(i) + " NbrLocationCode: U1-P1-C2-T" + std::to_string(i % 36) + "\n";
    const std::string with_zero = std::string("before", 6) + std::string(1, '\0') + "after";
    // len is separate from tail so that a case can offer more bytes than it asks for: with 17,
    // only "Port: 0 NbrLocati" may be written. The last case passes all 12 bytes, yet the line
    // must stop after "before".
    const struct {
        std::string tail;
        size_t len;
    } cases[] = {{big, big.size()}, {big, 17}, {std::string(), 0}, {with_zero, with_zero.size()}};
    const std::string formatted_path = path + ".formatted";
    {
        NmTrace tail(path);
        NmTrace formatted(formatted_path);
        for (const auto& c : cases) {
            tail.traceTail("QORNTOPOD", "std::string TopoModel::dbText()", "TopoDb.cpp", 340, "1.0",
                           c.tail.data(), c.len, "Ports: lines=%d  ", 42);
            // Cutting to len first and then passing c_str() lets "%s" apply both limits, the
            // length and the first zero byte, giving the reference that traceTail() is held to.
            const std::string piece = c.tail.substr(0, c.len);
            formatted.trace("QORNTOPOD", "std::string TopoModel::dbText()", "TopoDb.cpp", 340, "1.0",
                            "Ports: lines=%d  %s", 42, piece.c_str());
        }
    }
    const std::string a = readFile(path), b = readFile(formatted_path);
    // Equality alone would also hold if both writers cut the long text at the same place. This
    // shows that the text really arrived.
    EXPECT_GT(a.size(), big.size());
    // Past the writers' own first lines, which name their files.
    EXPECT_EQ(a.substr(a.find('\n') + 1), b.substr(b.find('\n') + 1));
}

// Needs no fixture, as both functions are called without a writer and no file is involved.
TEST(NmTraceNames, MethodAndFileNamesAreShortened)
{
    struct Row { const char* in; const char* out; };
    // The rows fix where a name starts and ends. A "::" or a blank inside the argument list or the
    // return type must not be taken for the start, and a signature missing either a start or a "("
    // comes back unchanged rather than empty.
    const std::vector<Row> methods = {
        {"bool NmMsg::readMsg(int)", "readMsg"},
        {"bool NmMsg::isMsgTimeout()", "isMsgTimeout"},
        {"int main(int, char**)", "main"},
        {"std::string NmMsg::getPayload()", "getPayload"},
        // std::string as the compiler writes it, with its inline namespace
        {"std::__cxx11::basic_string<char> TopoModel::getElaEvent(std::string)", "getElaEvent"},
        {"std::vector<std::__cxx11::basic_string<char> > TopoModel::getElaEvent(std::string)",
         "getElaEvent"},
        {"std::map<int, std::string> NmQueue::table() const", "table"},
        {"void helper(std::string)", "helper"},
        {"NmTrace::NmTrace(const string&)", "NmTrace"},
        {"::f()", "f"},
        {"helper", "helper"},           // no "::", no blank, no "("
        {"static void helper", "static void helper"}, // a start but no "("
        {"helper(int)", "helper(int)"}, // no "::" and no blank: no start
        {"", ""},
    };
    for (const Row& r : methods)
        EXPECT_EQ(NmTrace::shortMethodName(r.in), r.out) << r.in;
    EXPECT_EQ(NmTrace::shortMethodName(nullptr), "");

    const std::vector<Row> files = {
        {"/work/qorncommon/NmMsg.cpp", "NmMsg.cpp"},
        {"qorncommon/NmMsg.cpp", "NmMsg.cpp"},
        {"NmMsg.cpp", "NmMsg.cpp"},
        {"dir/", ""},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare the pointers.
    for (const Row& r : files)
        EXPECT_STREQ(NmTrace::shortFileName(r.in), r.out) << r.in;
}

// ---------------------------------------------------------------- dumps

std::string hexAddr(const void* p)
{
    // Eight digits is a minimum width, not a limit: null gives 0x00000000, while a longer address
    // keeps all its digits. The buffer has ample room for "0x", 16 digits and the ending zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "0x%08" PRIXPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

// The search resumes behind the inserted text, so a replacement that itself contains from is not
// replaced again.
std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (std::string::size_type p = s.find(from); p != std::string::npos;
         p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Rows of a dump carry no time stamp or caller, just nine blanks and the eye catcher. The head
// line and the messages about the length do carry the full prefix.
const std::string ROW = "         SND_NmMsg ";
// A full row of zero bytes: hex groups, then the text column of blanks.
const std::string ZERO_HEX = "00000000 00000000 00000000 00000000 00000000     \"";
// Twenty characters and the four blanks between groups make 24. The opening quote is already at
// the end of ZERO_HEX.
const std::string ZERO_TEXT = std::string(24, ' ') + "\"";

TEST_F(NmTraceFile, DumpsAsTable)
{
    // In the expected lines, {P} stands for the line prefix and {A} for the
    // buffer's address as printed.
    struct Check { int index; std::string text; };
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        int length;
        int max_dump;
        // Passes a real null pointer. The data() of an empty vector isn't guaranteed to be null,
        // so it can't stand in for one.
        bool null_addr;
        // Lines this one dump must add. Cutting 1001 bytes to 1000 adds a message, a head line and
        // 1000 / 20 = 50 rows, 52 in all; dumping the 1001 bytes whole adds a head line and 51
        // rows, which is also 52. The checks tell the two apart.
        size_t added;
        std::vector<Check> checks; // index < 0 counts from the end
    };
    // A row holds up to 20 bytes in groups of four. The hex part is padded to 45 columns and
    // followed by four blanks before the quote: "41424344 4546" is 13 characters, so 32 blanks are
    // added, and a single byte "55" needs 43. The text part is not padded. Refused lengths give
    // one message and no head line, whatever the cut is.
    const std::vector<Case> cases = {
        {"six letters A-F", bytesOf("ABCDEF"), 6, 1000, false, 2,
         {{0, "{P}SND_NmMsg Dumping 6 bytes, starting at addr {A}"},
          {1, ROW + "(00000-00005)  41424344 4546" + std::string(32, ' ') + "    \"ABCD EF\""}}},
        {"one full row, no padding", bytesOf("ABCDEFGHIJKLMNOPQRST"), 20, 1000, false, 2,
         {{1, ROW + "(00000-00019)  41424344 45464748 494A4B4C 4D4E4F50 51525354     "
                    "\"ABCD EFGH IJKL MNOP QRST\""}}},
        {"21 bytes: a second row of one byte", bytesOf("ABCDEFGHIJKLMNOPQRSTU"), 21, 1000, false, 3,
         {{1, ROW + "(00000-00019)  41424344 45464748 494A4B4C 4D4E4F50 51525354     "
                    "\"ABCD EFGH IJKL MNOP QRST\""},
          {2, ROW + "(00020-00020)  55" + std::string(43, ' ') + "    \"U\""}}},
        {"four bytes: no blank after the last character", bytesOf("ABCD"), 4, 1000, false, 2,
         {{1, ROW + "(00000-00003)  41424344" + std::string(37, ' ') + "    \"ABCD\""}}},
        {"bytes outside 0x21-0x7E show as blanks", {0x00, 0x20, 0x21, 0x7E, 0x7F, 0xFF, 0x0A}, 7,
         1000, false, 2,
         {{1, ROW + "(00000-00006)  0020217E 7FFF0A" + std::string(30, ' ') + "    \"  !~    \""}}},
        {"length 0: head line only", bytesOf("ABCDEF"), 0, 1000, false, 1,
         {{0, "{P}SND_NmMsg Dumping 0 bytes, starting at addr {A}"}}},
        {"length -1 is refused", bytesOf("ABCDEF"), -1, 1000, false, 1,
         {{0, "{P}SND_NmMsg Invalid number of bytes, -1. 0 < length <= 100000"}}},
        {"length 100001 is refused even when the cut allows it", bytesOf("ABCDEF"), 100001, 200000,
         false, 1, {{0, "{P}SND_NmMsg Invalid number of bytes, 100001. 0 < length <= 100000"}}},
        {"1001 bytes are cut to 1000", std::vector<unsigned char>(1001, 0), 1001, 1000, false, 52,
         {{0, "{P}SND_NmMsg Truncating requested length (1001) to 1000."},
          {1, "{P}SND_NmMsg Dumping 1000 bytes, starting at addr {A}"},
          {2, ROW + "(00000-00019)  " + ZERO_HEX + ZERO_TEXT},
          {-1, ROW + "(00980-00999)  " + ZERO_HEX + ZERO_TEXT}}},
        {"1001 bytes whole after setMaxDumpBytes(5000)", std::vector<unsigned char>(1001, 0), 1001,
         5000, false, 52,
         {{0, "{P}SND_NmMsg Dumping 1001 bytes, starting at addr {A}"},
          {-2, ROW + "(00980-00999)  " + ZERO_HEX + ZERO_TEXT},
          {-1, ROW + "(01000-01000)  00" + std::string(43, ' ') + "    \" \""}}},
        {"a negative cut dumps nothing", bytesOf("ABCDEF"), 6, -5, false, 2,
         {{0, "{P}SND_NmMsg Truncating requested length (6) to 0."},
          {1, "{P}SND_NmMsg Dumping 0 bytes, starting at addr {A}"}}},
        {"a null address dumps no row", {}, 6, 1000, true, 1,
         {{0, "{P}SND_NmMsg Dumping 0 bytes, starting at addr 0x00000000"}}},
    };

    const std::string prefix = "00:13:20.000042 Qornd sendMsg NmMsg.cpp:77 1.3:  ";
    NmTrace t(path);
    // Without this call the first case would also count the starting line among its added lines.
    t.trace("Qornd", "int main()", "x.cpp", 1, "1.0", "first"); // opens the file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = fileLines(path);
        const void* addr = c.null_addr ? nullptr : static_cast<const void*>(c.data.data());
        // All cases share one writer, so the cut must be set anew for each or it would carry over
        // from the case before.
        t.setMaxDumpBytes(c.max_dump);
        EXPECT_EQ(t.getMaxDumpBytes(), c.max_dump);
        t.dumpBytes("Qornd", "int NmMsg::sendMsg(int)", "/src/NmMsg.cpp", 77, "1.3", "SND_NmMsg",
                    addr, c.length);
        const std::vector<std::string> after = fileLines(path);
        // Stops the test on a wrong count, because the indexes below would otherwise pick the
        // wrong lines.
        ASSERT_EQ(after.size(), before.size() + c.added);
        const std::vector<std::string> added(after.begin() + before.size(), after.end());
        for (const Check& k : c.checks) {
            // With 52 added lines, -1 becomes 51, the last row, and -2 becomes 50.
            const int i = k.index < 0 ? static_cast<int>(added.size()) + k.index : k.index;
            ASSERT_TRUE(i >= 0 && i < static_cast<int>(added.size())) << k.index;
            const std::string want = replaceAll(replaceAll(k.text, "{P}", prefix), "{A}", hexAddr(addr));
            EXPECT_EQ(added[i], want) << "line " << i;
        }
    }
}

// Reads the printed address back as a number and compares it with the pointer. The table test
// formats its expectation in the writer's own style; this one depends on the value alone, so lost
// upper digits would be caught.
TEST_F(NmTraceFile, HeadLinePrintsTheWholeAddress)
{
    std::vector<unsigned char> buf(8, 0x41);
    NmTrace t(path);
    t.dumpBytes("Qornd", "int main()", "x.cpp", 1, "1.0", "EYE", buf.data(), 8);
    const std::vector<std::string> l = fileLines(path);
    ASSERT_EQ(l.size(), 3u);
    const std::string::size_type at = l[1].find("addr 0x");
    ASSERT_NE(at, std::string::npos) << l[1];
    // Seven is the length of "addr 0x".
    const std::string digits = l[1].substr(at + 7);
    EXPECT_GE(digits.size(), 8u);
    EXPECT_EQ(std::strtoull(digits.c_str(), nullptr, 16), reinterpret_cast<uintptr_t>(buf.data()));
}

// The first call adds three lines to the starting line: text, head and one row. The second adds
// two, so its head line sits at index 4, straight after the first dump's row.
TEST_F(NmTraceFile, DumpWithTextWritesTheTextFirst)
{
    const std::string prefix = "00:13:20.000042 Qornd sendMsg NmMsg.cpp:77 1.3:  ";
    NmTrace t(path);
    t.dumpBytes("Qornd", "int NmMsg::sendMsg(int)", "NmMsg.cpp", 77, "1.3", "SND_NmMsg", "ABCDEF", 6,
                "sending %s to client %d", "REGISTER", 4);
    std::vector<std::string> l = fileLines(path);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1], prefix + "sending REGISTER to client 4");
    EXPECT_TRUE(startsWith(l[2], prefix + "SND_NmMsg Dumping 6 bytes,")) << l[2];

    // An empty text writes no line of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    t.dumpBytes("Qornd", "int NmMsg::sendMsg(int)", "NmMsg.cpp", 77, "1.3", "SND_NmMsg", "ABCDEF", 6,
                "");
#pragma GCC diagnostic pop
    l = fileLines(path);
    ASSERT_EQ(l.size(), 6u);
    EXPECT_TRUE(startsWith(l[4], prefix + "SND_NmMsg Dumping 6 bytes,")) << l[4];
}

// Each piece of text that a caller hands over, meaning program, method, file, version, eye catcher
// and arguments, is given conversion signs in turn. They must be printed as they are; if one were
// used as a format, "%n" would write to memory and "%s" would read an argument that isn't there.
TEST_F(NmTraceFile, OutsideTextStaysText)
{
    const std::string evil = "%s%n%x";
    NmTrace t(path);
    t.trace("Qornd", "int main()", "m.cpp", 5, "1.0", "%s", evil.c_str());
    // Name shortening still applies to such text: the method becomes "%n" and the file "%n.cpp".
    t.trace("%n%s", "void %x::%n(%s)", "/%s/%n.cpp", 6, "%x%n", "payload %s end", evil.c_str());
    t.dumpBytes("Qornd", "int main()", "m.cpp", 7, "1.0", evil.c_str(), "ABC", -1);
    // A cut of 2 against a length of 3 brings out the truncation message as well, so the eye
    // catcher is tested in each of the dump's kinds of line.
    t.setMaxDumpBytes(2);
    t.dumpBytes("Qornd", "int main()", "m.cpp", 8, "1.0", evil.c_str(), "ABC", 3, "title %s",
                evil.c_str());

    const std::vector<std::string> l = fileLines(path);
    const std::string p = "00:13:20.000042 Qornd main m.cpp:";
    // The starting line, two traces, one refusal, then title, truncation message, head line and
    // one row.
    ASSERT_EQ(l.size(), 8u) << readFile(path);
    EXPECT_EQ(l[1], p + "5 1.0:  %s%n%x");
    EXPECT_EQ(l[2], "00:13:20.000042 %n%s %n %n.cpp:6 %x%n:  payload %s%n%x end");
    EXPECT_EQ(l[3], p + "7 1.0:  %s%n%x Invalid number of bytes, -1. 0 < length <= 100000");
    EXPECT_EQ(l[4], p + "8 1.0:  title %s%n%x");
    EXPECT_EQ(l[5], p + "8 1.0:  %s%n%x Truncating requested length (3) to 2.");
    EXPECT_TRUE(startsWith(l[6], p + "8 1.0:  %s%n%x Dumping 2 bytes,")) << l[6];
    EXPECT_EQ(l[7], "         %s%n%x (00000-00001)  4142" + std::string(41, ' ') + "    \"AB\"");
}

// ---------------------------------------------------------------- rotation

TEST_F(NmTraceFile, RotatesAtMaxLinesAndKeepsTheSavedFiles)
{
    // Ten lines a file: the starting line and nine caller lines. 45 caller
    // lines make five rotations; only the newest saved_files files survive.
    struct Row { const char* name; int saved; };
    for (const Row& r : {Row{"NmTrace.Four", 4}, Row{"NmTrace.Two", 2}, Row{"NmTrace.None", 0}}) {
        SCOPED_TRACE(r.name);
        const std::string p = ufraPath(std::string("/var/ufra/qorn/") + r.name);
        NmTrace t(p, 10, r.saved);
        writeLines(t, 1, 8);
        EXPECT_EQ(countLines(p), 9);
        EXPECT_FALSE(fileExists(p + ".1"));
        // Rotation follows at once on the line that fills the file, instead of waiting for the
        // next write. That is why ".1" can be checked right after this call.
        writeLines(t, 9, 9); // the tenth line lands in the old file
        if (r.saved > 0) {
            EXPECT_EQ(callerLines(p + ".1"), range(1, 9));
        }
        writeLines(t, 10, 45);
        for (int k = 1; k <= r.saved; ++k) {
            EXPECT_EQ(countLines(p + "." + std::to_string(k)), 10) << k;
            EXPECT_EQ(callerLines(p + "." + std::to_string(k)), range(45 - 9 * k + 1, 45 - 9 * (k - 1)))
                << k;
        }
        EXPECT_FALSE(fileExists(p + "." + std::to_string(r.saved + 1)));
        EXPECT_EQ(callerLines(p), std::vector<int>{}) << "only the new file's starting line";
        writeLines(t, 46, 48);
        EXPECT_EQ(callerLines(p), range(46, 48));
    }
}

TEST_F(NmTraceFile, DefaultFileHoldsSixtyThousandLines)
{
    NmTrace t(path);
    // 59999 lines and the starting line make 60000, which fills a file of default size exactly.
    // One line fewer would leave ".1" missing.
    for (int i = 1; i <= 59999; ++i)
        t.trace("Qornd", "int Qornd::main()", "Qornd.cpp", 10, "1.7", "line %d", i);
    EXPECT_EQ(countLines(path + ".1"), 60000);
    const std::vector<std::string> old = fileLines(path + ".1");
    EXPECT_TRUE(isStartLine(old.front()));
    EXPECT_EQ(old.back(), "00:13:20.000042 Qornd main Qornd.cpp:10 1.7:  line 59999");
    EXPECT_EQ(countLines(path), 1);
    t.trace("Qornd", "int Qornd::main()", "Qornd.cpp", 10, "1.7", "line %d", 60000);
    EXPECT_EQ(callerLines(path), std::vector<int>{60000});
}

// An existing file of the given size with a line end every 100 bytes and at
// its end.
std::string oldContent(int size)
{
    // A size of 1000 gives ten lines of 100 bytes. A size of 999 also gives ten line ends, the
    // last line being one byte short, although 999 / 100 is 9; the tests of the estimated count
    // depend on this difference.
    std::string s(size, 'x');
    for (int i = 0; i < size; ++i)
        if (i % 100 == 99 || i == size - 1)
            s[i] = '\n';
    return s;
}

// Each content names the place where the file began, so a later read tells which file moved where.
void writeSaved(const std::string& p)
{
    writeFile(p + ".1", "one\n");
    writeFile(p + ".2", "two\n");
    writeFile(p + ".3", "three\n");
    writeFile(p + ".4", "four\n");
}

TEST_F(NmTraceFile, FileAtTheLimitOrMissingMovesTheSavedFilesFirst)
{
    // Limit with max_lines 10: 1000 bytes.
    struct Row { const char* what; int size; };
    // A size of -1 means that no trace file is made at all.
    for (const Row& r : {Row{"exactly at the limit", 1000}, Row{"above the limit", 5000},
                         Row{"no file", -1}}) {
        SCOPED_TRACE(r.what);
        const std::string p = ufraPath("/var/ufra/qorn/NmTrace.Limit");
        // The rows share one path, so the file left by the row before has to go. remove() just
        // returns false when there is nothing to delete.
        std::filesystem::remove(p);
        writeSaved(p);
        if (r.size >= 0)
            writeFile(p, oldContent(r.size));
        {
            NmTrace t(p, 10);
            writeLines(t, 1, 1);
        }
        // A full file moves to ".1" before anything is written to it, so it gains no starting
        // line. Without a file the saved ones still move up, which leaves ".1" empty of a
        // successor. In both cases "four" drops out at the end.
        if (r.size >= 0)
            EXPECT_EQ(readFile(p + ".1"), oldContent(r.size)) << "saved untouched";
        else
            EXPECT_FALSE(fileExists(p + ".1"));
        EXPECT_EQ(readFile(p + ".2"), "one\n");
        EXPECT_EQ(readFile(p + ".3"), "two\n");
        EXPECT_EQ(readFile(p + ".4"), "three\n");
        EXPECT_FALSE(fileExists(p + ".5"));
        EXPECT_EQ(callerLines(p), std::vector<int>{1});
    }
}

TEST_F(NmTraceFile, MissingSavedFilesArePassedOverAndNoneIsLostToThem)
{
    // A gap in the saved files: the place after it keeps its file, since
    // nothing moves into it; the files before the gap move up one place.
    struct Row {
        const char* what;
        std::vector<int> present; // saved places that exist before the rotation
        std::vector<std::pair<int, std::string>> after;
        std::vector<int> absent;
    };
    // In the first row 2 moves to 3, 1 to 2 and the full file to 1, while 4 stays because place 3
    // had nothing to pass on. In the last row 3 moves over 4, so "four" is lost, and place 2 ends
    // up absent because there was no 1 to fill it.
    const std::vector<Row> rows = {
        {"no third", {1, 2, 4}, {{1, oldContent(1000)}, {2, "one\n"}, {3, "two\n"}, {4, "four\n"}}, {5}},
        {"only the oldest", {4}, {{1, oldContent(1000)}, {4, "four\n"}}, {2, 3, 5}},
        {"no first", {2, 3, 4}, {{1, oldContent(1000)}, {3, "two\n"}, {4, "three\n"}}, {2, 5}},
    };
    // Indexed by place; entry 0 just fills the position before ".1".
    const char* const names[] = {"", "one\n", "two\n", "three\n", "four\n"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string p = ufraPath("/var/ufra/qorn/NmTrace.Gap");
        // Clears what the previous row left, including place 5, so that each row starts with
        // exactly the files in present.
        for (int k = 1; k <= 5; ++k)
            std::filesystem::remove(p + "." + std::to_string(k));
        for (int k : r.present)
            writeFile(p + "." + std::to_string(k), names[k]);
        writeFile(p, oldContent(1000)); // at the limit of ten lines: moved aside at once
        {
            NmTrace t(p, 10, 4);
            writeLines(t, 1, 1);
        }
        EXPECT_EQ(callerLines(p), std::vector<int>{1});
        for (const auto& a : r.after)
            EXPECT_EQ(readFile(p + "." + std::to_string(a.first)), a.second) << a.first;
        for (int k : r.absent)
            EXPECT_FALSE(fileExists(p + "." + std::to_string(k))) << k;
    }
}

TEST_F(NmTraceFile, FileOneByteShortTakesItsStartingLineAndRotatesAtOnce)
{
    writeSaved(path);
    writeFile(path, oldContent(999)); // estimated at 9 lines of 10
    {
        NmTrace t(path, 10);
        writeLines(t, 1, 1);
    }
    const std::string saved = readFile(path + ".1");
    ASSERT_EQ(saved.compare(0, 999, oldContent(999)), 0) << "appended, not recreated";
    const std::vector<std::string> l = fileLines(path + ".1");
    // Ten old lines and the starting line. The writer counted 9 + 1 = 10 and rotated, so a file
    // taken over by estimate can hold a different number of lines than the limit.
    ASSERT_EQ(l.size(), 11u);
    EXPECT_TRUE(isStartLine(l.back())) << l.back();
    EXPECT_EQ(readFile(path + ".2"), "one\n");
    EXPECT_EQ(readFile(path + ".4"), "three\n");
    EXPECT_EQ(callerLines(path), std::vector<int>{1}) << "after the new file's own starting line";
}

TEST_F(NmTraceFile, FileBelowTheLimitIsAppendedWithItsCountEstimated)
{
    writeSaved(path);
    writeFile(path, oldContent(600)); // 600 / 100: 6 lines counted of 10
    NmTrace t(path, 10);
    writeLines(t, 1, 2); // starting line is the 7th, these the 8th and 9th
    EXPECT_FALSE(fileExists(path + ".5"));
    EXPECT_EQ(readFile(path + ".1"), "one\n");
    std::string now = readFile(path);
    // The old text must still be at the front, which shows that the file was opened for appending.
    ASSERT_EQ(now.compare(0, 600, oldContent(600)), 0);
    EXPECT_EQ(countLines(path), 6 + 3);
    writeLines(t, 3, 3); // the 10th
    // The tenth counted line fills the file, so the old text and the lines added to it move to
    // ".1" together, and the former ".1" becomes ".2".
    EXPECT_EQ(readFile(path + ".1").compare(0, 600, oldContent(600)), 0);
    EXPECT_EQ(readFile(path + ".2"), "one\n");
    EXPECT_EQ(callerLines(path), std::vector<int>{});
}

// A process entry and its daemon each hold a writer of the same file; the
// first made the file. Neither writes over the other's lines.
TEST_F(NmTraceFile, TwoWritersOfOneNewFileKeepEveryLine)
{
    ASSERT_FALSE(fileExists(path));
    NmTrace first(path);
    writeLines(first, 1, 1);
    {
        // Opened while the first writer still has the file open. It adds its own starting line,
        // which is why one is found at index 2 as well.
        NmTrace second(path);
        writeLines(second, 2, 3);
    }
    writeLines(first, 4, 4);
    const std::vector<std::string> l = fileLines(path);
    ASSERT_EQ(l.size(), 6u); // two starting lines and four caller lines
    EXPECT_TRUE(isStartLine(l[0]));
    EXPECT_TRUE(isStartLine(l[2]));
    for (size_t i : {1u, 3u, 4u, 5u})
        EXPECT_NE(l[i].find("line "), std::string::npos) << l[i];
    // The first writer's line must land behind those of the second. Writing at a position
    // remembered from its own last write would put it over the second writer's starting line.
    EXPECT_NE(l[5].find("line 4"), std::string::npos) << l[5];
}

TEST_F(NmTraceFile, DumpIsNeverSplitAcrossFiles)
{
    std::vector<unsigned char> buf(200, 0x41);
    NmTrace t(path, 10);
    writeLines(t, 1, 1);
    // head line and ten rows take the count from 2 to 13, past the limit
    t.dumpBytes("Qornd", "int main()", "x.cpp", 1, "1.0", "EYE", buf.data(), 200);
    // All eleven lines of the dump stay together in the old file, so the limit is applied after a
    // dump is complete and a file may exceed it by the rest of that dump.
    EXPECT_EQ(countLines(path + ".1"), 13);
    EXPECT_EQ(countLines(path), 1);
    writeLines(t, 2, 2);
    EXPECT_EQ(callerLines(path), std::vector<int>{2});
}

// A trace sent to a device (a test's or a bench's "/dev/null") rotates in
// place: moving the node aside would leave an ordinary file in its stead.
TEST_F(NmTraceFile, DeviceAsTraceFileIsNeverMovedAside)
{
    const std::string dev = ufraPath("/var/ufra/qorn/null");
    // mknod() makes no parent directories.
    std::filesystem::create_directories(ufraPath("/var/ufra/qorn"));
    // Major 1, minor 3 is the Linux null device. Making a node usually needs privileges, so the
    // test is skipped where that is refused.
    if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    {
        NmTrace t(dev, 10, 3);
        writeLines(t, 1, 45); // five rotations' worth
    }
    struct stat st{};
    ASSERT_EQ(stat(dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Comparing the device number as well as the file type shows that the node still refers to the
    // same device.
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    for (int k = 1; k <= 4; ++k)
        EXPECT_FALSE(fileExists(dev + "." + std::to_string(k))) << k;
}

TEST_F(NmTraceFile, MaxLinesBelowTwoIsRaisedToTwo)
{
    // With a limit of one, the starting line alone would fill a file and leave no room for a
    // caller's line. Two is the smallest limit that lets a file carry one.
    for (int max : {1, 0, -3}) {
        SCOPED_TRACE(max);
        // Adding 10 gives each limit its own file name without a minus sign: 11, 10 and 7.
        const std::string p = ufraPath("/var/ufra/qorn/NmTrace.Small" + std::to_string(max + 10));
        {
            NmTrace t(p, max);
            writeLines(t, 1, 3);
        }
        // Each line fills a file with its starting line.
        EXPECT_EQ(callerLines(p + ".3"), std::vector<int>{1});
        EXPECT_EQ(callerLines(p + ".2"), std::vector<int>{2});
        EXPECT_EQ(callerLines(p + ".1"), std::vector<int>{3});
        EXPECT_EQ(callerLines(p), std::vector<int>{});
    }
}

TEST_F(NmTraceFile, UnusableDirectoryDropsLinesUntilItExists)
{
    const std::string base = ufraPath("/var/ufra/qorn");
    // spoil makes the directory unusable before the writer is built, and mend repairs it while
    // that same writer is still alive. Both are plain function pointers, so the lambdas can't
    // capture and get the directory as an argument.
    struct Row {
        const char* what;
        std::string dir;
        bool needs_non_root;
        void (*spoil)(const std::string&);
        void (*mend)(const std::string&);
    };
    const std::vector<Row> rows = {
        {"missing directory", base + "/missing", false, [](const std::string&) {},
         [](const std::string& d) { std::filesystem::create_directory(d); }},
        {"a file in the directory's place", base + "/blocker", false,
         [](const std::string& d) { writeFile(d, "not a directory\n"); },
         [](const std::string& d) {
             std::filesystem::remove(d);
             std::filesystem::create_directory(d);
         }},
        {"read-only directory", base + "/readonly", true,
         [](const std::string& d) {
             std::filesystem::create_directory(d);
             chmod(d.c_str(), 0555);
         },
         [](const std::string& d) { chmod(d.c_str(), 0755); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Permission bits don't stop root, so the file would be created and the row would fail.
        // continue leaves the other rows in force, whereas a skip would end the whole test.
        if (r.needs_non_root && geteuid() == 0)
            continue; // root writes anywhere
        r.spoil(r.dir);
        const std::string p = r.dir + "/NmTrace.Test";
        NmTrace t(p, 10);
        // The calls cover each way of writing, a refused dump length and the line from
        // setUseLock(), since none of them may throw or create the file when it can't be opened.
        EXPECT_NO_THROW({
            writeLines(t, 1, 12);
            t.dumpBytes("Qornd", "int main()", "x.cpp", 1, "1.0", "EYE", "ABC", 3);
            t.dumpBytes("Qornd", "int main()", "x.cpp", 1, "1.0", "EYE", "ABC", -1);
            t.setUseLock(true);
        });
        EXPECT_FALSE(fileExists(p));
        r.mend(r.dir);
        writeLines(t, 13, 13);
        EXPECT_EQ(callerLines(p), std::vector<int>{13});
    }
}

int openDescriptors()
{
    int n = 0;
    // The listing has a descriptor of its own open and counts it too. That adds the same amount to
    // each call, so differences between calls are right even though the absolute number is not.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(NmTraceFile, DestructorClosesTheFile)
{
    const int before = openDescriptors();
    {
        NmTrace t(path);
        writeLines(t, 1, 1);
        // Measured after a write, because the file isn't opened until then. The writer may hold
        // one descriptor and no more.
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(NmTraceFile, SetUseLockWritesItsLine)
{
    NmTrace t(path);
    // This is the first write to the file, so the message about the lock also brings the starting
    // line with it.
    t.setUseLock(false);
    t.setUseLock(true);
    const std::vector<std::string> l = fileLines(path);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(matchWriterLine(l[1], "NmTrace setUseLock NmTrace.cpp:",
                              " 1.5:  Locking disabled, NmTrace is no longer multi-thread safe."),
              "00:13:20.000042")
        << l[1];
    EXPECT_EQ(matchWriterLine(l[2], "NmTrace setUseLock NmTrace.cpp:",
                              " 1.5:  Locking enabled, NmTrace is now multi-thread safe."),
              "00:13:20.000042")
        << l[2];
}

// A dump written while its thread ends, from an object of the thread that
// outlives the writer's own buffers of that thread, is written whole.
struct DumpAtThreadEnd {
    // Stays null in threads that don't set it, so the destructor does nothing there, the main
    // thread included.
    NmTrace* t = nullptr;
    ~DumpAtThreadEnd()
    {
        if (t != nullptr)
            t->dumpBytes("Qornd", "int main()", "x.cpp", 2, "1.0", "LATE", "ABCDEFGHIJKLMNOPQRSTUVWXY", 25);
    }
};
thread_local DumpAtThreadEnd dump_at_thread_end;

TEST_F(NmTraceFile, DumpWhileTheThreadEndsIsWritten)
{
    NmTrace t(path);
    std::thread th([&t] {
        dump_at_thread_end.t = &t; // made before the writer's buffers: destroyed after them
        t.dumpBytes("Qornd", "int main()", "x.cpp", 1, "1.0", "EARLY", "ABCDEFGHIJKLMNOPQRSTUVWXY", 25);
    });
    // The late dump is written by a destructor while the thread ends, so the file may be read only
    // after the join.
    th.join();
    const std::vector<std::string> l = fileLines(path);
    // The starting line and two dumps of three lines each, since 25 bytes take a head line and
    // rows of 20 and 5. The late dump's head line is therefore at index 4.
    ASSERT_EQ(l.size(), 7u) << readFile(path);
    EXPECT_TRUE(startsWith(l[4], "00:13:20.000042 Qornd main x.cpp:2 1.0:  LATE Dumping 25 bytes,")) << l[4];
    EXPECT_EQ(l[6], "         LATE (00020-00024)  55565758 59" + std::string(34, ' ') + "    \"UVWX Y\"");
}

// A writer thread cancelled while it traces: its lines and dumps are whole,
// the lock is free for the others, and the cancellation takes effect at the
// thread's own cancellation point, never inside the writer.
struct CancelledWriter {
    NmTrace* t;
    // Atomic because the main thread polls it while the worker is still counting.
    std::atomic<int> calls{0};
};

void* traceUntilCancelled(void* arg)
{
    auto* w = static_cast<CancelledWriter*>(arg);
    // Forty characters, which make exactly two full rows; the ending zero is not dumped.
    static const char bytes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    for (int i = 0;; ++i) {
        w->t->trace("Worker", "void Worker::run()", "w.cpp", 1, "1.0", "line %d", i);
        w->t->dumpBytes("Worker", "void Worker::run()", "w.cpp", 2, "1.0", "EYE", bytes, 40,
                        "dump %d", i);
        w->calls.fetch_add(1);
        // The intended place for the cancellation to act. By this point the trace line and the
        // dump of this round are complete, so each round leaves either all of its lines or none.
        pthread_testcancel();
    }
    return nullptr;
}

TEST_F(NmTraceFile, CancelledWriterThreadLeavesWholeLinesAndTheLockFree)
{
    NmTrace t(path);
    CancelledWriter w{&t};
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, traceUntilCancelled, &w), 0);
    // Waits until enough rounds are done for the cancel to arrive in the middle of steady writing.
    // The limit of 10000 sleeps keeps a stuck worker from hanging the test; the line count further
    // down then fails.
    for (int i = 0; i < 10000 && w.calls.load() < 300; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pthread_cancel(th), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(th, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    // Would block if the cancelled thread had kept the writer's lock, so getting past this call is
    // part of the test.
    t.trace("Qornd", "int main()", "x.cpp", 3, "1.0", "after the cancel");

    // Per call: its line, the dump's text, the head line and two rows.
    const std::vector<std::string> l = fileLines(path);
    ASSERT_GE(l.size(), 2u + 5u * 300u);
    EXPECT_EQ(l.back(), "00:13:20.000042 Qornd main x.cpp:3 1.0:  after the cancel");
    // The two lines left out are the starting line and the one after the cancel. The number of
    // rounds comes from the file because the worker may go on past 300 before it is cancelled.
    // Division drops a remainder: 1504 lines give 300 rounds, and the next check fails because 300
    // rounds need 1502.
    const int calls = static_cast<int>((l.size() - 2) / 5);
    ASSERT_EQ(l.size(), 2u + 5u * static_cast<size_t>(calls)) << "a call was cut short";
    const std::string p = "00:13:20.000042 Worker run w.cpp:";
    for (int i = 0; i < calls; ++i) {
        // Round i starts behind the starting line and i blocks of five, so round 2 starts at index
        // 11.
        const size_t k = 1 + 5 * static_cast<size_t>(i);
        ASSERT_EQ(l[k], p + "1 1.0:  line " + std::to_string(i));
        ASSERT_EQ(l[k + 1], p + "2 1.0:  dump " + std::to_string(i));
        ASSERT_TRUE(startsWith(l[k + 2], p + "2 1.0:  EYE Dumping 40 bytes,")) << l[k + 2];
        ASSERT_TRUE(startsWith(l[k + 3], "         EYE (00000-00019)  ")) << l[k + 3];
        ASSERT_EQ(l[k + 4], "         EYE (00020-00039)  55565758 595A6162 63646566 6768696A 6B6C6D6E     "
                            "\"UVWX YZab cdef ghij klmn\"");
    }
}

} // namespace
