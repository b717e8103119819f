// What the trace-logging daemon does with what the hardware server pushes,
// the daemon in a forked child beside the simulator: error logs become
// event-log entries (the eight forms), file chunks become files, and
// hostile pushes are refused with an "ERROR" line while the next one is
// still handled.

#include "HostNs.h"
#include "QuilldChild.h"
#include "ScratchRoot.h"
#include "quilld_link_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using quilldlink::events;
using quilldlink::push;
using quilldlink::pushMarker;
using quilldlink::registered;

namespace {

const char* const LOC = "U1234.AB1.0000001-P1-C3";
const char* const FIELDS = "logtype=0x5A errorid=0x1234 logoption=0x89ABCDEF refcode=0x0102030405060708 "
                           "event=EVT123456789 primary=DEADBEEF src=0x00000000B1234567";
const char* const BLOCKS = "blocks=0x11:AABBCC,0x22:0102030405";
// size, ",", id, ",", data, "," per block (sizes and ids little-endian).
const char* const BLOCK_LIST = "030000002C110000002CAABBCC2C"
                               "050000002C220000002C01020304052C";

// The bytes of the simulator's file of n bytes: byte i is i mod 251.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

} // namespace

TEST(QuilldErrlog, TheEightFormsOfAnErrorLog)
{
    struct Case {
        int which;
        const char* loc;     // nullptr: " " (none); "" a first byte of zero
        bool blocks;
    };
    const Case cases[] = {
        {2, LOC, false}, {2, LOC, true}, {2, nullptr, false}, {2, nullptr, true},
        {0, LOC, false}, {0, LOC, true}, {0, nullptr, false}, {0, nullptr, true},
        {2, "", false},  {7, "", true},
    };
    runInNetnsResolving([&] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(quilldlink::startRegistered(d)) << d.debugLog();
        for (const Case& c : cases) {
            std::string args = "errlog whichLog=" + std::to_string(c.which) + " " + FIELDS;
            args += c.loc == nullptr ? " loc=\" \"" : std::string(" loc=\"") + c.loc + "\"";
            if (c.blocks)
                args += std::string(" ") + BLOCKS;
            ASSERT_TRUE(push(d, args));
        }
        ASSERT_TRUE(quilldlink::waitEvents(std::size(cases))) << d.debugLog();
        const auto ev = events();
        ASSERT_EQ(ev.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const TorvelRecord& r = ev[i];
            SCOPED_TRACE("case " + std::to_string(i) + ": " + r.line);
            EXPECT_TRUE(r.whole);
            EXPECT_EQ(r.get("class"), c.which == 2 ? "TorvelHw" : "TorvelSwHw");
            EXPECT_EQ(r.has("location"), c.loc != nullptr);
            if (c.loc != nullptr) {
                EXPECT_EQ(r.get("location"), c.loc);
            }
            EXPECT_EQ(r.has("src"), c.which == 2);
            if (c.which == 2) {
                EXPECT_EQ(r.get("src"), std::to_string(static_cast<int32_t>(0xB1234567u)));
            }
            EXPECT_EQ(r.get("logType"), "0x5A");
            EXPECT_EQ(r.get("errorId"), "4660");
            EXPECT_EQ(r.get("logOption"), "2309737967");
            EXPECT_EQ(r.get("refcodeExt"), "72623859790382856");
            EXPECT_EQ(r.get("eventName"), "EVT123456789");
            EXPECT_EQ(r.get("primaryData"), "DEADBEEF");
            EXPECT_EQ(r.get("primaryDataLen"), "4");
            EXPECT_EQ(r.has("blocks"), c.blocks);
            if (c.blocks) {
                EXPECT_EQ(r.get("blocks"), "2");
                EXPECT_EQ(r.get("block1"), "00000011:AABBCC");
                EXPECT_EQ(r.get("block2"), "00000022:0102030405");
                EXPECT_EQ(r.get("blockList"), BLOCK_LIST);
                EXPECT_FALSE(r.has("blockError"));
            }
        }
        // Each one's line in the debug log; none in the trace file.
        EXPECT_EQ(d.debugCount("  - errorId: 0x5a1234 eventName: EVT123456789\n"), std::size(cases))
            << d.debugLog();
        EXPECT_EQ(qorntest::countStamped(d.debugLines(), " cmd is SEND_ERRLOG"), std::size(cases));
        EXPECT_EQ(d.debugCount("ERROR"), 0u) << d.debugLog();
        EXPECT_EQ(d.trace().find("EVT123456789"), std::string::npos);
    });
}

TEST(QuilldErrlog, FileChunks)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(quilldlink::startRegistered(d)) << d.debugLog();
        std::size_t marks = 0;
        auto mark = [&] { return pushMarker(d, ++marks); };
        const std::string one = root.at("/opt/ufra/data/one.bin");

        // 2048 + 2048 + 100 naming one file: one file of 4196 bytes, closed,
        // so the next chunk of that name starts it again from empty.
        for (const char* size : {"2048", "2048", "100"})
            ASSERT_TRUE(push(d, std::string("file path=/opt/ufra/data/one.bin chunk=1 size=") + size));
        ASSERT_TRUE(mark());
        EXPECT_EQ(qorntest::fileSize(one), 4196);
        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/one.bin chunk=1 size=10"));
        ASSERT_TRUE(mark());
        EXPECT_EQ(qorntest::readFile(one), pattern(10));
        struct stat st {};
        ASSERT_EQ(stat(one.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        // A last chunk of exactly 2048 leaves the file open: the next chunk
        // adds to it; after a chunk of 0 bytes the next one starts afresh.
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/two.bin chunk=1 size=2048"));
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/two.bin chunk=1 size=100"));
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/three.bin chunk=1 size=2048"));
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/three.bin chunk=1 size=0"));
        ASSERT_TRUE(mark());
        EXPECT_EQ(qorntest::fileSize(root.at("/var/ufra/log/two.bin")), 2148);
        EXPECT_EQ(qorntest::fileSize(root.at("/var/ufra/log/three.bin")), 2048);
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/three.bin chunk=1 size=5"));
        ASSERT_TRUE(mark());
        EXPECT_EQ(qorntest::fileSize(root.at("/var/ufra/log/three.bin")), 5);

        // "x.log" while "x.log.1" is open is another file.
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/x.log.1 chunk=1 size=2048"));
        ASSERT_TRUE(push(d, "file path=/var/ufra/log/x.log chunk=1 size=10"));
        ASSERT_TRUE(mark());
        EXPECT_EQ(qorntest::fileSize(root.at("/var/ufra/log/x.log.1")), 2048);
        EXPECT_EQ(qorntest::readFile(root.at("/var/ufra/log/x.log")), pattern(10));

        // A whole file as the server cuts it; commands 3 and 5 are chunks too.
        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/demo.bin size=5000"));
        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/cmd3.bin size=7 cmd=3"));
        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/cmd5.bin size=8 cmd=5"));
        ASSERT_TRUE(mark());
        EXPECT_EQ(qorntest::readFile(root.at("/opt/ufra/data/demo.bin")), pattern(5000));
        EXPECT_EQ(qorntest::fileSize(root.at("/opt/ufra/data/cmd3.bin")), 7);
        EXPECT_EQ(qorntest::fileSize(root.at("/opt/ufra/data/cmd5.bin")), 8);

        // A target that cannot be created: an "ERROR" line, and on.
        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/nodir/x chunk=1 size=3"));
        ASSERT_TRUE(mark());
        EXPECT_TRUE(d.waitDebug("ERROR. remote_receiver_thr - cannot write /opt/ufra/data/nodir/x"))
            << d.debugLog();
        EXPECT_NE(d.debugLog().find("remote_receiver_thr = filename /opt/ufra/data/one.bin  Size: 2048\n"),
                  std::string::npos);
    });
}

TEST(QuilldErrlog, HostilePushes)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchRoot&)> prepare;
        std::string push;       // "raw ..." for a control command of its own
        const char* error;
        std::function<void(const ScratchRoot&, const TorvelRecord*)> check;
    };
    auto absent = [](const char* rel) {
        return [rel](const ScratchRoot& r, const TorvelRecord*) {
            EXPECT_FALSE(qorntest::fileExists(r.at(rel))) << rel;
        };
    };
    std::string eleven = "errlog whichLog=2 loc=U1 event=ELEVEN blocks=";
    for (int i = 1; i <= 11; ++i)
        eleven += std::to_string(i) + ":AA" + (i < 11 ? "," : "");
    std::string noend(252, 'a');
    noend = "/var/ufra/log/" + noend.substr(14);
    const Case cases[] = {
        {"a message shorter than a push", nullptr,
         "raw ABABABAB204C1000" + std::string(44, '0') + std::string(32, '0'),
         "ERROR. hardware-server link: a message of length 16", nullptr},
        {"chunk length 3000", nullptr, "file path=/opt/ufra/data/h1.bin chunk=1 size=100 chunk-len=3000",
         "ERROR. remote_receiver_thr - chunk length 3000 over 2048 bytes: refused",
         absent("/opt/ufra/data/h1.bin")},
        {"11 secondary blocks", nullptr, eleven,
         "ERROR. remote_receiver_thr - 11 secondary blocks, more than 10",
         [](const ScratchRoot&, const TorvelRecord* r) {
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(r->get("eventName").substr(0, 6), "ELEVEN");
             EXPECT_FALSE(r->has("blocks"));
         }},
        {"a block past the payload", nullptr,
         // count 1, size 5000, id 1
         "errlog whichLog=0 loc=U1 event=PAST payload=01000000881300000100000041",
         "ERROR. remote_receiver_thr - secondary block 1 of 1",
         [](const ScratchRoot&, const TorvelRecord* r) {
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(r->get("eventName").substr(0, 4), "PAST");
             EXPECT_FALSE(r->has("blocks"));
         }},
        {"primaryDataLen 1000", nullptr, "errlog whichLog=2 loc=U1 event=LONG primary=0102 primarylen=1000",
         "ERROR. remote_receiver_thr - primaryDataLen 1000 over 256: taken as 256",
         [](const ScratchRoot&, const TorvelRecord* r) {
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(r->get("primaryDataLen"), "256");
             EXPECT_EQ(r->get("primaryData"), "0102" + std::string(508, '0'));
         }},
        {"a target with no zero in its first 252 bytes", nullptr, "file chunk=1 size=3 path=" + noend,
         "ERROR. remote_receiver_thr - the target name has no end within 252 bytes", nullptr},
        {"/etc/x", nullptr, "file path=/etc/x chunk=1 size=3",
         "ERROR. remote_receiver_thr - cannot write /etc/x: outside the allowed directories",
         absent("/etc/x")},
        {"/var/ufra/../etc/x", [](const ScratchRoot& r) { mkdir(r.at("/etc").c_str(), 0755); },
         "file path=/var/ufra/../etc/x chunk=1 size=3",
         "ERROR. remote_receiver_thr - cannot write /var/ufra/../etc/x: a \".\" or \"..\" part",
         absent("/etc/x")},
        {"a symbolic link on the way",
         [](const ScratchRoot& r) {
             mkdir(r.at("/elsewhere").c_str(), 0755);
             ASSERT_EQ(symlink(r.at("/elsewhere").c_str(), r.at("/var/ufra/lnk").c_str()), 0);
         },
         "file path=/var/ufra/lnk/x chunk=1 size=3",
         "ERROR. remote_receiver_thr - cannot write /var/ufra/lnk/x: directory lnk: a symbolic link",
         absent("/elsewhere/x")},
        {"a symbolic link at the end",
         [](const ScratchRoot& r) {
             ASSERT_TRUE(qorntest::writeFile(r.at("/kept"), "kept"));
             ASSERT_EQ(symlink(r.at("/kept").c_str(), r.at("/var/ufra/log/final").c_str()), 0);
         },
         "file path=/var/ufra/log/final chunk=1 size=3",
         "ERROR. remote_receiver_thr - cannot write /var/ufra/log/final: a symbolic link",
         [](const ScratchRoot& r, const TorvelRecord*) { EXPECT_EQ(qorntest::readFile(r.at("/kept")), "kept"); }},
        {"a FIFO", [](const ScratchRoot& r) { ASSERT_EQ(mkfifo(r.at("/var/ufra/log/fifo").c_str(), 0644), 0); },
         "file path=/var/ufra/log/fifo chunk=1 size=3", "ERROR. remote_receiver_thr - cannot write /var/ufra/log/fifo",
         nullptr},
        {"a file with a second hard link",
         [](const ScratchRoot& r) {
             ASSERT_TRUE(qorntest::writeFile(r.at("/var/ufra/log/a"), "original"));
             ASSERT_EQ(link(r.at("/var/ufra/log/a").c_str(), r.at("/var/ufra/log/b").c_str()), 0);
         },
         "file path=/var/ufra/log/b chunk=1 size=3",
         "ERROR. remote_receiver_thr - cannot write /var/ufra/log/b: a file with more than one link",
         [](const ScratchRoot& r, const TorvelRecord*) {
             EXPECT_EQ(qorntest::readFile(r.at("/var/ufra/log/a")), "original");
         }},
    };
    runInNetnsResolving([&] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(quilldlink::startRegistered(d)) << d.debugLog();
        std::size_t entries = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.prepare)
                c.prepare(root);
            const bool errlog = c.push.compare(0, 7, "errlog ") == 0;
            if (c.push.compare(0, 4, "raw ") == 0) {
                ASSERT_EQ(d.sim().control(c.push), "ok sent=1");
            } else {
                ASSERT_TRUE(push(d, c.push));
            }
            entries += errlog ? 1 : 0;
            // The next valid push is still handled.
            ASSERT_TRUE(pushMarker(d, ++entries)) << d.debugLog();
            EXPECT_TRUE(d.waitDebug(c.error)) << d.debugLog();
            const auto ev = events();
            ASSERT_EQ(ev.size(), entries);
            if (c.check)
                c.check(root, errlog ? &ev[ev.size() - 2] : nullptr);
        }
    });
}
