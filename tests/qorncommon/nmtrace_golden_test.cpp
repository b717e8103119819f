// The trace writer's files, byte for byte, for a fixed list of calls: lines,
// dumps of every size class, the warning lines, odd names and eye-catchers,
// and rotation at the line limit. The golden file was written by the writer
// as it stood before its write path was rebuilt; any change of a byte of
// output shows here.
//
// Only the writer's own source line numbers (the "Starting NmTrace" and
// setUseLock lines name NmTrace.cpp:LINE) are masked: they move with every
// edit of that file. The time comes from the fake clock, the zone is fixed,
// and the dumped buffer sits at a fixed address, so nothing else varies.
//
// To rewrite the golden file after an intended change of the output:
//   QORN_UPDATE_GOLDEN=1 build/tests/nmtrace_golden_test

#include "NmTrace.h"

#include "FakeClock.h"
#include "HubRig.h"
#include "ScratchRoot.h"
#include "TimeZone.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using qorntest::fileExists;
using qorntest::readFile;
using qorntest::writeFile;

const char* const GOLDEN = QORN_FIXTURE_DIR "/nmtrace/calls.golden";

// Where the dumped bytes live: a fixed address shows the head line whole.
const uintptr_t BUF_ADDR = 0x12340000;
const size_t BUF_SIZE = 0x20000;

class FixedBuffer {
public:
    FixedBuffer()
    {
        void* want = reinterpret_cast<void*>(BUF_ADDR);
        void* p = mmap(want, BUF_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == want) {
            mem = static_cast<unsigned char*>(p);
            mapped = true;
        } else {
            // The address is taken: the printed addresses are put right
            // before comparing (see fixAddresses).
            if (p != MAP_FAILED)
                munmap(p, BUF_SIZE);
            fallback.assign(BUF_SIZE, 0);
            mem = fallback.data();
        }
        for (size_t i = 0; i < BUF_SIZE; ++i)
            mem[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
        for (int i = 0; i < 256; ++i)
            mem[i] = static_cast<unsigned char>(i);
    }
    ~FixedBuffer()
    {
        if (mapped)
            munmap(mem, BUF_SIZE);
    }
    unsigned char* at(size_t off) { return mem + off; }
    // The head lines as they would read with the buffer at BUF_ADDR.
    std::string fixAddresses(std::string s) const
    {
        if (mapped)
            return s;
        for (size_t off : {size_t(0), size_t(1), size_t(256)}) {
            const std::string from = addrText(reinterpret_cast<uintptr_t>(mem) + off);
            const std::string to = addrText(BUF_ADDR + off);
            for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
                s.replace(p, from.size(), to);
        }
        return s;
    }

private:
    static std::string addrText(uintptr_t a)
    {
        char b[40];
        std::snprintf(b, sizeof b, "starting at addr 0x%08" PRIXPTR "\n", a);
        return b;
    }
    unsigned char* mem = nullptr;
    bool mapped = false;
    std::vector<unsigned char> fallback;
};

// " NmTrace.cpp:123 " -> " NmTrace.cpp:# ".
std::string maskWriterLines(std::string s)
{
    const std::string key = " NmTrace.cpp:";
    for (size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + 1)) {
        size_t d = p + key.size();
        size_t e = d;
        while (e < s.size() && s[e] >= '0' && s[e] <= '9')
            ++e;
        if (e > d && e < s.size() && s[e] == ' ')
            s.replace(d, e - d, "#");
    }
    return s;
}

std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> out;
    size_t b = 0;
    while (b < s.size()) {
        size_t e = s.find('\n', b);
        if (e == std::string::npos)
            e = s.size();
        out.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// The current file and its saved files of one writer, oldest first, each
// under a heading with its name.
std::string filesOf(const std::string& path, int saved)
{
    std::string out;
    const std::string base = path.substr(path.rfind('/') + 1);
    for (int k = saved + 1; k >= 0; --k) {
        const std::string p = k == 0 ? path : path + "." + std::to_string(k);
        if (!fileExists(p))
            continue;
        out += "==== " + base + (k == 0 ? "" : "." + std::to_string(k)) + " ====\n";
        out += readFile(p);
    }
    return out;
}

// Caller names used throughout.
const char* const APPL = "Qornd";
const char* const FUNC = "int NmMsg::sendMsg(int, bool)";
const char* const FILE_NAME = "/src/qorncommon/NmMsg.cpp";
const char* const REV = "1.3";

class NmTraceGolden : public ::testing::Test {
protected:
    qorntest::ScopedTimeZone tz{"QRN-2"};
    qorntest::ScratchRoot root;
    // 2023-11-15 00:13:20.000042 local.
    qorntest::ScopedFakeClock clk{timeval{1700000000, 42}};
    FixedBuffer buf;

    std::string at(const char* name) { return ufraPath(std::string("/var/ufra/qorn/") + name); }
    void tick(long us) { clk.advance(std::chrono::microseconds(us)); }

    void dump(NmTrace& t, const char* eye, size_t off, int length)
    {
        t.dumpBytes(APPL, FUNC, FILE_NAME, 77, REV, eye, buf.at(off), length);
        tick(1);
    }

    // Lines, names and dumps on a writer with the default limits.
    std::string lines()
    {
        const std::string p = at("NmTrace.Lines");
        NmTrace t(p);
        t.trace(APPL, "bool NmMsg::readMsg(int)", "/build/qorncommon/NmMsg.cpp", 321, "1.42",
                "read %d bytes from %s", 12, "peer");
        tick(1);
        // Method and file name forms.
        const char* const funcs[] = {"int main(int, char**)",
                                     "std::string NmMsg::getPayload()",
                                     "std::map<int, std::string> NmQueue::table() const",
                                     "void helper(std::string)",
                                     "NmTrace::NmTrace(const string&)",
                                     "::f()",
                                     "helper",
                                     "static void helper",
                                     "helper(int)",
                                     "",
                                     nullptr};
        int n = 0;
        for (const char* f : funcs) {
            ++n;
            t.trace(APPL, f, "QorndMain.cpp", n, "1.1", "method form %d", n);
            tick(10);
        }
        for (const char* f : {"/a/b/c.cpp", "c.cpp", "dir/", "", static_cast<const char*>(nullptr)}) {
            ++n;
            t.trace(APPL, "int main()", f, n, "1.1", "file form %d", n);
            tick(100);
        }
        // Empty and missing fields, outside text, a long line.
        t.trace("", "void Qornd::init()", "Qornd.cpp", 1, "1.0", "empty application name");
        t.trace(nullptr, "void Qornd::init()", "Qornd.cpp", 2, nullptr, "no application, no revision");
        t.trace("%n%s", "void %x::%n(%s)", "/%s/%n.cpp", 3, "%x%n", "payload %s end", "%s%n%x");
        t.trace(APPL, "int main()", "m.cpp", 4, "1.0", "%s", "");
        // A text the caller made, passed as "%s": null, with conversions of
        // its own, longer than any line buffer.
        const char* no_text = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
        t.trace(APPL, "int main()", "m.cpp", 4, "1.0", "%s", no_text);
#pragma GCC diagnostic pop
        t.trace(APPL, "int main()", "m.cpp", 4, "1.0", "%s", "100%s %d%% done");
        const std::string made(5000, 'm');
        t.trace(APPL, "int main()", "m.cpp", 4, "1.0", "%s", made.c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
        t.trace(APPL, "int main()", "m.cpp", 5, "1.0", "");
        const char* no_format = nullptr;
        t.trace(APPL, "int main()", "m.cpp", 6, "1.0", no_format);
#pragma GCC diagnostic pop
        t.trace(APPL, "int main()", "m.cpp", 7, "1.0", "tab\there, cr\rthere, high \xC3\xA9");
        t.trace(APPL, "int main()", "m.cpp", 8, "1.0", "%d %i %u %x %X %o %c %5.2f %-6s| %lld %zu %p %%",
                -12, 34, 56u, 0xabcu, 0xABCu, 8u, 'q', 3.14159, "ab", -1234567890123LL,
                static_cast<size_t>(99), static_cast<void*>(nullptr));
        std::string longText(6000, 'L');
        for (size_t i = 0; i < longText.size(); i += 97)
            longText[i] = static_cast<char>('a' + i % 26);
        t.trace(APPL, "int main()", "m.cpp", 9, "1.0", "long %s end", longText.c_str());

        // Times: within a second, across seconds, minutes, hours and midnight,
        // and a clock set back.
        for (long step : {1L, 999957L, 1L, 59000000L, 3540000000L, 999999L, 85000000000L}) {
            tick(step);
            t.trace(APPL, "int main()", "m.cpp", 10, "1.0", "after %ld us", step);
        }
        clk.set(timeval{1700035509, 7});
        t.trace(APPL, "int main()", "m.cpp", 11, "1.0", "later");
        clk.set(timeval{1699999999, 999999});
        t.trace(APPL, "int main()", "m.cpp", 12, "1.0", "set back");
        // Odd clock readings: microseconds out of range, a time before 1970,
        // one local time cannot express, and a dump stamped with each.
        const timeval odd[] = {{1700000000, 1000000}, {1700000000, -1}, {-86399, 5},
                               {static_cast<time_t>(1) << 60, 0}, {1700000001, 123456}};
        for (const timeval& tv : odd) {
            clk.set(tv);
            t.trace(APPL, "int main()", "m.cpp", 13, "1.0", "odd clock %ld %ld",
                    static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
            t.dumpBytes(APPL, FUNC, FILE_NAME, 14, REV, "ODD", buf.at(0), 3);
        }
        clk.set(timeval{1700000100, 0});

        // Dumps: sizes around the row and group widths, the bounds, and the
        // cut.
        for (int len : {0, 1, 3, 4, 5, 15, 16, 17, 19, 20, 21, 39, 40, 41, 256, 1000})
            dump(t, "SND_NmMsg", 0, len);
        dump(t, "SND_NmMsg", 1, 23); // an odd address
        dump(t, "SND_NmMsg", 0, 1001);
        dump(t, "SND_NmMsg", 0, 100000);
        dump(t, "SND_NmMsg", 0, 100001);
        dump(t, "SND_NmMsg", 0, -1);
        dump(t, "SND_NmMsg", 0, -2147483647 - 1);
        t.dumpBytes(APPL, FUNC, FILE_NAME, 78, REV, "SND_NmMsg", nullptr, 6);
        t.dumpBytes(APPL, FUNC, FILE_NAME, 79, REV, "SND_NmMsg", nullptr, 2000);
        t.dumpBytes(APPL, FUNC, FILE_NAME, 80, REV, "SND_NmMsg", nullptr, -1);
        t.setMaxDumpBytes(5000);
        dump(t, "SND_NmMsg", 0, 1001);
        t.setMaxDumpBytes(20);
        dump(t, "CUT20", 0, 21);
        t.setMaxDumpBytes(0);
        dump(t, "CUT0", 0, 5);
        t.setMaxDumpBytes(-5);
        dump(t, "CUTNEG", 0, 6);
        t.setMaxDumpBytes(1000);

        // Eye-catcher forms, in rows, head lines and both warning lines.
        const std::string longEye(60, 'E');
        t.setMaxDumpBytes(30);
        for (const char* eye : {"", "WR_NmMsg", "Qornd::main:pold_read", "%s%n%x", "two words",
                                longEye.c_str(), static_cast<const char*>(nullptr)}) {
            dump(t, eye, 256, 25);
            dump(t, eye, 0, -1);
            dump(t, eye, 0, 31);
        }
        t.setMaxDumpBytes(1000);

        // With a text first; an empty text writes no line of its own.
        t.dumpBytes(APPL, FUNC, FILE_NAME, 81, REV, "SND_NmMsg", buf.at(0), 6,
                    "sending %s to client %d", "REGISTER", 4);
        t.dumpBytes(APPL, FUNC, FILE_NAME, 82, REV, "", buf.at(0), 0, "%s: cmd=%d", "title", 3);
        t.dumpBytes(APPL, FUNC, FILE_NAME, 83, REV, "RD_NmMsg", buf.at(0), 100001, "bad %d", 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
        t.dumpBytes(APPL, FUNC, FILE_NAME, 84, REV, "SND_NmMsg", buf.at(0), 3, "");
#pragma GCC diagnostic pop

        t.setUseLock(false);
        t.trace(APPL, "int main()", "m.cpp", 13, "1.0", "without the lock");
        dump(t, "NOLOCK", 0, 30);
        t.setUseLock(true);
        t.trace(APPL, "int main()", "m.cpp", 14, "1.0", "with the lock again");
        return filesOf(p, 4);
    }

    // Rotation at a limit of ten lines; enough saved files to keep them all.
    std::string rotation()
    {
        const std::string p = at("NmTrace.Rotate");
        NmTrace t(p, 10, 8);
        for (int i = 1; i <= 8; ++i) {
            t.trace(APPL, "int main()", "r.cpp", i, "1.0", "line %d", i);
            tick(3);
        }
        // The 10th line (a warning) ends the file; the dump goes to the next.
        t.setMaxDumpBytes(10);
        dump(t, "EYE", 0, 11);
        t.setMaxDumpBytes(1000);
        t.trace(APPL, "int main()", "r.cpp", 20, "1.0", "after the cut dump");
        // A dump that runs past the limit is never split.
        for (int i = 0; i < 5; ++i)
            t.trace(APPL, "int main()", "r.cpp", 21, "1.0", "fill %d", i);
        dump(t, "EYE", 0, 200);
        // An invalid-length line as the 10th.
        for (int i = 0; i < 8; ++i)
            t.trace(APPL, "int main()", "r.cpp", 22, "1.0", "fill %d", i);
        dump(t, "EYE", 0, -7);
        // A dump with its text as the 10th line.
        for (int i = 0; i < 8; ++i)
            t.trace(APPL, "int main()", "r.cpp", 23, "1.0", "fill %d", i);
        t.dumpBytes(APPL, FUNC, FILE_NAME, 24, REV, "EYE", buf.at(0), 5, "text of the dump");
        // setUseLock's line as the 10th.
        for (int i = 0; i < 6; ++i)
            t.trace(APPL, "int main()", "r.cpp", 25, "1.0", "fill %d", i);
        t.setUseLock(true);
        t.trace(APPL, "int main()", "r.cpp", 26, "1.0", "last");
        return filesOf(p, 8);
    }

    // Existing files: below the limit (appended, count estimated), one
    // byte short (the starting line fills it), at the limit (moved aside).
    std::string existing()
    {
        std::string out;
        struct Row { const char* name; int size; };
        for (const Row& r : {Row{"NmTrace.Below", 600}, Row{"NmTrace.Short", 999},
                             Row{"NmTrace.Full", 1000}}) {
            const std::string p = at(r.name);
            std::string old(static_cast<size_t>(r.size), 'x');
            for (int i = 99; i < r.size; i += 100)
                old[static_cast<size_t>(i)] = '\n';
            old.back() = '\n';
            writeFile(p, old);
            writeFile(p + ".1", "saved one\n");
            writeFile(p + ".2", "saved two\n");
            {
                NmTrace t(p, 10, 3);
                for (int i = 1; i <= 4; ++i)
                    t.trace(APPL, "int main()", "e.cpp", i, "1.0", "%s line %d", r.name, i);
            }
            out += filesOf(p, 3);
        }
        return out;
    }

    // A dump of 100000 bytes printed whole: its size, line count and digest,
    // with its first and last lines.
    std::string bigDump()
    {
        const std::string p = at("NmTrace.Big");
        {
            NmTrace t(p);
            t.setMaxDumpBytes(100000);
            dump(t, "BIG", 0, 100000);
        }
        const std::string all = maskWriterLines(buf.fixAddresses(readFile(p)));
        const std::vector<std::string> l = splitLines(all);
        char head[160];
        std::snprintf(head, sizeof head, "==== NmTrace.Big: %zu lines, %zu bytes, fnv1a %08" PRIx32
                                         ", first 3 and last 2 lines ====\n",
                      l.size(), all.size(), qorntest::fnv1a(all));
        std::string out = head;
        for (size_t i = 0; i < l.size(); ++i)
            if (i < 3 || i + 2 >= l.size())
                out += l[i] + "\n";
        return out;
    }
};

TEST_F(NmTraceGolden, FilesMatchTheGoldenFileByteForByte)
{
    // In this order: the clock runs on from one part to the next.
    std::string got = lines();
    got += rotation();
    got += existing();
    got = maskWriterLines(buf.fixAddresses(got));
    got += bigDump();

    if (std::getenv("QORN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(GOLDEN, std::ios::binary) << got;
        GTEST_SKIP() << "golden file rewritten: " << GOLDEN;
    }
    const std::string want = readFile(GOLDEN);
    ASSERT_FALSE(want.empty()) << "cannot read " << GOLDEN;
    if (got == want)
        return;
    // The first lines that differ, and the whole output beside the golden.
    const std::vector<std::string> g = splitLines(got);
    const std::vector<std::string> w = splitLines(want);
    int shown = 0;
    for (size_t i = 0; i < std::max(g.size(), w.size()) && shown < 5; ++i) {
        const std::string gl = i < g.size() ? g[i] : "<missing>";
        const std::string wl = i < w.size() ? w[i] : "<missing>";
        if (gl != wl) {
            ++shown;
            ADD_FAILURE() << "line " << i + 1 << "\n  want: [" << wl << "]\n  got:  [" << gl << "]";
        }
    }
    const std::string actual = root.path() + "/calls.actual";
    std::ofstream(actual, std::ios::binary) << got;
    ADD_FAILURE() << "output differs from " << GOLDEN << " (" << got.size() << " bytes against "
                  << want.size() << "); written to " << actual;
}

} // namespace
