// The sender to the master console, which only tests start
// (startSenderThreads): the master configuration and its switching, and,
// with the daemon in a forked child beside the simulator, the error logs
// and files it sends as send-to-client requests.

#include "HostNs.h"
#include "MasterConfig.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "Scribo.h"
#include "ScratchRoot.h"
#include "hexbytes.h"
#include "quilld_fixture.h"
#include "quilld_link_rig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using quilldlink::registered;

namespace {

// The value has its octets in memory in the order written, the form in which MasterAddresses is
// compared below.
uint32_t addr(const char* dotted) { return inet_addr(dotted); }

// Makes each leading part of rel under the root in turn: "/var/opt" gives "/var", then "/var/opt".
// The search starts at 1 to pass over the leading slash. The result of mkdir is not looked at, so
// directories that already exist do no harm.
void mkdirs(const ScratchRoot& root, const std::string& rel)
{
    std::string at;
    std::size_t from = 1;
    while (from <= rel.size()) {
        const std::size_t slash = rel.find('/', from);
        at = rel.substr(0, slash);
        mkdir(root.at(at).c_str(), 0755);
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
}

// The tests call this before they start the daemon, so the configuration is in place when the
// sender starts. The directories have to be made first.
void writeMasterConfig(const ScratchRoot& root, const std::string& text)
{
    mkdirs(root, "/var/opt/bexa/sornmgr/data");
    ASSERT_TRUE(qorntest::writeFile(root.at(QuilldSender::MASTER_CONFIG), text));
}

// The daemon with its sender running.
bool startWithSender(QuilldChild& d)
{
    // The order matters: the simulator must be up before the daemon tries to register. The
    // callback installs a hook that calls startSenderThreads, and registered then waits for the
    // link. The chain stops at the first step that fails and returns false.
    return d.startSim() &&
           d.start([] { quilldSeams().on_threads_started = [] { Quilld::instance()->startSenderThreads(); }; }) &&
           registered(d);
}

// The payloads (hex) of the send-to-client requests the simulator received.
std::vector<std::string> sendRequests(QuilldChild& d)
{
    std::vector<std::string> out;
    for (const std::string& l : d.sim().logLines("RECV ")) {
        // The spaces on both sides make this match whole fields. It leaves out other traffic such
        // as the registration, whose minor is 0x40.
        if (l.find(" mjr=0x20 mnr=0x4c ") == std::string::npos)
            continue;
        const std::size_t p = l.find(" payload=");
        // 9 is the length of " payload=". If the payload is the last field, find returns npos and
        // substr takes the rest of the line.
        const std::size_t e = l.find(' ', p + 9);
        out.push_back(l.substr(p + 9, e - p - 9));
    }
    return out;
}

// Reads the log again at each poll and is content with more than n requests, so tests that need an
// exact number check the size afterwards.
bool waitRequests(QuilldChild& d, std::size_t n)
{
    return qorntest::waitUntil([&] { return sendRequests(d).size() >= n; }, 20000);
}

// Uses a connection of its own for the record. True means the record was sent, not that the daemon
// has handled it, so callers wait for a request or a debug line next.
bool sendClient(const trace_rec_bytes_t& r)
{
    const int fd = qorntest::connectFrom(nullptr);
    if (fd < 0)
        return false;
    const bool ok = qorntest::sendRecord(fd, r);
    close(fd);
    return ok;
}

// Bytes 1, 8, 15 and so on, reduced to eight bits: index 37 gives 260, stored as 4. The content
// depends on n alone, so a test can build the expected file again instead of keeping it.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 1) & 0xFF);
    return s;
}

// The SEND_FILE record of the client library for local and remote.
trace_rec_bytes_t sendFileRecord(const char* local, const char* remote)
{
    trace_rec_t r = makeTraceRecord();
    // The library call is expected to succeed even for paths the daemon goes on to refuse, so
    // those refusals are the daemon's own.
    EXPECT_EQ(Scribo().localSendFile(local, remote, &r), 0);
    return encodeErrlogRecord(r);
}

} // namespace

TEST(QuilldMasterConfig, ReadSwitchAndSnapshot)
{
    struct Case {
        const char* what;
        std::string text;
        uint32_t master, backup;
        int verify;
        std::string after_switch; // the file after switchMasterBackup
        std::string snap;         // the first line as masterKELM.txt holds it
    };
    // The verify result is 1 for VerifyMode=Yes and 0 when the line is missing or says anything
    // else; "none" reads as address 0. The switch exchanges the first two lines unless the second
    // is "none", so a master is never replaced by nothing, while "none" in first place does move
    // down. Later lines and a missing final newline are kept.
    const Case cases[] = {
        {"an address and none", "10.0.0.1\nnone\n", addr("10.0.0.1"), 0, 0, "10.0.0.1\nnone\n", "10.0.0.1"},
        {"two addresses", "10.0.0.1\n10.0.0.2\nVerifyMode=Yes\n", addr("10.0.0.1"), addr("10.0.0.2"), 1,
         "10.0.0.2\n10.0.0.1\nVerifyMode=Yes\n", "10.0.0.1"},
        {"a fifteen-character address survives", "192.168.100.200\n192.168.100.201\nVerifyMode=No\nx\ny\nz\n",
         addr("192.168.100.200"), addr("192.168.100.201"), 0,
         "192.168.100.201\n192.168.100.200\nVerifyMode=No\nx\ny\nz\n", "192.168.100.200"},
        {"none first", "none\n10.0.0.9", 0, addr("10.0.0.9"), 0, "10.0.0.9\nnone", "none"},
        {"a verify value neither Yes nor No", "10.0.0.1\nnone\nVerifyMode=maybe\n", addr("10.0.0.1"), 0, 0,
         "10.0.0.1\nnone\nVerifyMode=maybe\n", "10.0.0.1"},
    };
    for (const Case& c : cases) {
        ScratchRoot root;
        const std::string path = root.at("/var/ufra/log/elaMasterConfig");
        const std::string snap = root.at("/opt/ufra/data/masterKELM.txt");
        ASSERT_TRUE(qorntest::writeFile(path, c.text));
        quilld::MasterAddresses a;
        EXPECT_EQ(quilld::readMasterConfig(path, snap, a), c.verify) << c.what;
        EXPECT_EQ(a.master, c.master) << c.what;
        EXPECT_EQ(a.backup, c.backup) << c.what;
        const std::string s = qorntest::readFile(snap);
        EXPECT_EQ(s.size(), 15u) << c.what;
        EXPECT_EQ(s, c.snap + std::string(15 - c.snap.size(), '\0')) << c.what;
        // 0 is returned even when there was no backup to switch to and the text stays as it was.
        EXPECT_EQ(quilld::switchMasterBackup(path), 0) << c.what;
        EXPECT_EQ(qorntest::readFile(path), c.after_switch) << c.what;
        // Nothing is left beside it.
        EXPECT_EQ(qorntest::treeMtimes(root.at("/var/ufra/log")).size(), 1u) << c.what;
    }
    ScratchRoot root;
    quilld::MasterAddresses a;
    // A non-zero start value shows that reading a missing file clears the address rather than
    // leaving an old one. Reading reports 0, as for verify mode off, but switching reports -1.
    a.master = 1;
    EXPECT_EQ(quilld::readMasterConfig(root.at("/nothing"), root.at("/opt/ufra/data/masterKELM.txt"), a), 0);
    EXPECT_EQ(a.master, 0u);
    EXPECT_EQ(quilld::switchMasterBackup(root.at("/nothing")), -1);
}

TEST(QuilldSender, AnErrorLogBecomesOneRequestAndTheLinkStaysFramed)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        // With VerifyMode=No the watcher does not queue the configuration file, so the error log
        // is the one request to expect.
        writeMasterConfig(root, "192.168.100.200\nnone\nVerifyMode=No\n");
        QuilldChild d(root);
        ASSERT_TRUE(startWithSender(d)) << d.debugLog();
        ASSERT_TRUE(sendClient(quilldfixture::recordBytes("errlog_two_blocks.hex")));
        ASSERT_TRUE(waitRequests(d, 1)) << d.debugLog();
        const std::string want = hexbytes::fixture("quilld/send_errlog_request.hex");
        // The fixture holds the whole request, but the simulator logs the payload without the
        // 30-byte header.
        EXPECT_EQ(sendRequests(d)[0], hexbytes::toPlainHex(want.substr(30)));
        // Framed whole by the simulator (its header length is little-endian)
        // and answered; the next push on the link is still handled.
        EXPECT_EQ(d.sim().logLines("WARN ").size(), 0u);
        EXPECT_EQ(d.sim().logLines("CLOSE ").size(), 0u);
        ASSERT_TRUE(quilldlink::push(d, "errlog whichLog=2 loc=U1 event=NEXT"));
        EXPECT_TRUE(quilldlink::waitEvents(1)) << d.debugLog();
        EXPECT_EQ(d.debugCount("ERROR"), 0u) << d.debugLog();
    });
}

TEST(QuilldSender, RefusalsResendThenSwitchMasterAndBackup)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        writeMasterConfig(root, "10.0.0.1\n10.0.0.2\n");
        QuilldChild d(root);
        ASSERT_TRUE(startWithSender(d)) << d.debugLog();
        // The count of 10 exceeds the four requests made here, so none of them is accepted.
        ASSERT_EQ(d.sim().control("fail mjr=0x20 mnr=0x4c count=10"), "ok");
        ASSERT_TRUE(sendClient(quilldfixture::recordBytes("errlog_two_blocks.hex")));
        // This line follows the last attempt, so the number of requests can be checked exactly
        // after it.
        ASSERT_TRUE(d.waitDebug("remote_send_handler_thr - rc2.minor: 0x4e loop: 2")) << d.debugLog();
        const auto reqs = sendRequests(d);
        ASSERT_EQ(reqs.size(), 4u) << d.debugLog();
        // mask, then the address least significant byte first.
        const std::string want[] = {"000002000100000a", "000002000100000a", "000200000200000a",
                                    "000200000100000a"};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(reqs[i].substr(0, 16), want[i]) << i;
        EXPECT_EQ(d.debugCount("ERROR. remote_send_handler_thr - Bad return code from pold_svr. Resending."), 1u);
        // Two switches: the file is back as it was.
        EXPECT_EQ(qorntest::readFile(root.at(QuilldSender::MASTER_CONFIG)), "10.0.0.1\n10.0.0.2\n");
    });
}

TEST(QuilldSender, FilesGoInChunksFromAllowedPlacesOnly)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        writeMasterConfig(root, "10.0.0.1\nnone\nVerifyMode=No\n");
        ASSERT_TRUE(qorntest::writeFile(root.at("/var/ufra/log/send.bin"), pattern(5000)));
        // The link points to a file that may itself be sent, so its refusal can come only from its
        // being a link.
        ASSERT_EQ(symlink(root.at("/var/ufra/log/send.bin").c_str(), root.at("/var/ufra/log/link.bin").c_str()), 0);
        QuilldChild d(root);
        ASSERT_TRUE(startWithSender(d)) << d.debugLog();

        // Refused first (outside, a link), then the file.
        ASSERT_TRUE(sendClient(sendFileRecord("/etc/passwd", "/opt/ufra/data/p")));
        ASSERT_TRUE(sendClient(sendFileRecord("/var/ufra/log/link.bin", "/opt/ufra/data/l")));
        ASSERT_TRUE(sendClient(sendFileRecord("/var/ufra/log/send.bin", "/opt/ufra/data/copy.bin")));
        ASSERT_TRUE(waitRequests(d, 3)) << d.debugLog();
        // The closing line gives the final number of sends, so no further chunk of this file can
        // arrive after the requests are read.
        ASSERT_TRUE(d.waitDebug(" sendFileToKelm. closing: /var/ufra/log/send.bin sends: 3")) << d.debugLog();
        EXPECT_NE(d.debugLog().find("ERROR. sendFileToKelm - /etc/passwd refused: outside the allowed directories"),
                  std::string::npos);
        EXPECT_NE(d.debugLog().find("ERROR. sendFileToKelm - /var/ufra/log/link.bin refused: a symbolic link"),
                  std::string::npos);
        const auto reqs = sendRequests(d);
        // Three requests in all means the two refused files sent nothing, since they were asked
        // for before this one.
        ASSERT_EQ(reqs.size(), 3u);
        const std::string file = pattern(5000);
        // 5000 bytes make two full chunks of 2048 and a rest of 904, which is 0x388.
        const std::size_t sizes[] = {2048, 2048, 904};
        const char* lengths[] = {"00000800", "00000800", "00000388"};
        std::size_t at = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string r = hexbytes::fromHex(reqs[i]);
            // 8 bytes of mask and address, then a body of 2409.
            ASSERT_EQ(r.size(), 8u + 2409u);
            EXPECT_EQ(hexbytes::toPlainHex(r.substr(0, 8)), "000200000100000a");
            const std::string body = r.substr(8);
            EXPECT_EQ(hexbytes::toPlainHex(body.substr(0, 8)), "0000000800000001");
            // The chunk, and zeros after it.
            EXPECT_EQ(body.substr(8, sizes[i]), file.substr(at, sizes[i])) << i;
            // For the last chunk this covers 2048 - 904 = 1144 zeros; for a full chunk both sides
            // are empty.
            EXPECT_EQ(body.substr(8 + sizes[i], 2048 - sizes[i]), std::string(2048 - sizes[i], '\0')) << i;
            // The 256-byte primary data starts at body offset 2083. It opens with the target path
            // and its terminating zero and ends, at 252, with the chunk length, most significant
            // byte first.
            const std::string primary = body.substr(2083, 256);
            EXPECT_EQ(primary.substr(0, 24), std::string("/opt/ufra/data/copy.bin") + '\0');
            EXPECT_EQ(hexbytes::toPlainHex(primary.substr(252, 4)), lengths[i]) << i;
            at += sizes[i];
        }
    });
}

TEST(QuilldSender, TheWatcherQueuesTheConfigurationInVerifyModeOnly)
{
    for (const bool verify : {true, false}) {
        runInNetnsResolving([&] {
            ScratchRoot root;
            writeMasterConfig(root, std::string("10.0.0.1\nnone\nVerifyMode=") + (verify ? "Yes" : "No") + "\n");
            QuilldChild d(root);
            ASSERT_TRUE(startWithSender(d)) << d.debugLog();
            // The watcher reports the file in both modes; the mode decides just whether it is
            // queued. Waiting here puts the error log sent next behind the watcher's work.
            ASSERT_TRUE(d.waitDebug("/var/opt/bexa/sornmgr/data/elaMasterConfig changed.")) << d.debugLog();
            // A later error log marks the queue: what the watcher queued is before it.
            ASSERT_TRUE(sendClient(quilldfixture::recordBytes("errlog_two_blocks.hex")));
            ASSERT_TRUE(waitRequests(d, verify ? 2 : 1)) << d.debugLog();
            const auto reqs = sendRequests(d);
            ASSERT_EQ(reqs.size(), verify ? 2u : 1u) << verify;
            if (verify) {
                // The configuration travels as an ordinary file chunk, so the body has the same
                // layout as in the chunk test: text at 8, target path at 2083. Dropping 8 bytes
                // removes the mask and address.
                const std::string body = hexbytes::fromHex(reqs[0]).substr(8);
                EXPECT_EQ(hexbytes::toPlainHex(body.substr(0, 8)), "0000000800000001");
                EXPECT_EQ(body.substr(8, 14), "10.0.0.1\nnone\n");
                EXPECT_EQ(body.substr(2083, 31), std::string("/opt/ufra/data/elaMasterConfig") + '\0');
            }
            // The snapshot is written whether or not verify mode is on, again padded to 15 bytes.
            EXPECT_EQ(qorntest::readFile(root.at(QuilldSender::MASTER_SNAP)), std::string("10.0.0.1") + std::string(7, '\0'));
        });
    }
}
