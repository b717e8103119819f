// Writing without stalling: clients that send half a message or stop
// reading hold up nobody, the hub does not spin meanwhile, and a backed-up
// client later gets everything intact and in order. Requests to a slowly
// reading hardware server arrive whole and in order and move to the sent
// queue once written.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using qorntest::FakePlugin;
using qorntest::HubHarness;
using qorntest::HubProcess;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;
using A = QorndTestAccess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

} // namespace

TEST(QorndStall, SilentAndNonReadingClientsHoldUpNobody)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        SimProcess sim;
        HubProcess hub;
        ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
        ASSERT_TRUE(hub.start(BIN, root.path()));
        ASSERT_TRUE(hub.waitRunning(10000));
        // With the map complete, the clients' lists come with their
        // acknowledgements and no device-map push is mixed in below.
        ASSERT_TRUE(hub.waitTrace("QORND_STATE_POLD_STEADY", 10000));
        auto rec = [&](const char* n) { return root.path() + "/" + n + ".rec"; };

        // A: ten bytes of a header, then silence.
        FakePlugin a, b, c, d;
        ASSERT_TRUE(a.start(BIN, {}, rec("a")));
        const std::string reg = "02000000" "02000000" "05000000" "00000000" "00000000" "01000000"
                                "04000000" "06000000";
        ASSERT_EQ(a.cmd("raw " + reg.substr(0, 20)), "ok bytes=10");
        // B registers and stops reading.
        ASSERT_TRUE(b.start(BIN, {"--type", "QORN_SMD"}, rec("b")));
        ASSERT_EQ(b.cmd("stop-reading"), "ok");
        ASSERT_TRUE(c.start(BIN, {"--type", "QORN_TOPO"}, rec("c")));
        ASSERT_TRUE(d.start(BIN, {"--type", "QORN_TESKD"}, rec("d")));

        // 30 messages of 100 KB for B pile up in the hub.
        const int N = 30;
        const size_t SIZE = 100 * 1024;
        const std::string sent = c.cmd("send cmd=APPL_QUERY scmd=EXPLORE dest=" +
                                       std::to_string(b.id()) + " size=" + std::to_string(SIZE) +
                                       " seed=1 count=" + std::to_string(N));
        ASSERT_EQ(sent.substr(0, 11), "ok sent=30 ") << sent;
        // Meanwhile C's request to D goes through; the hub first reads (and
        // traces) C's 3 MB ahead of it, hence the generous bound. A hub that
        // waited on B would never deliver it.
        ASSERT_EQ(c.cmd("send cmd=APPL_QUERY scmd=GET_DEVICE_ID dest=" + std::to_string(d.id()) +
                        " seq=4242 hex=01020304")
                      .substr(0, 9),
                  "ok sent=1");
        ASSERT_TRUE(d.waitFrames(2, 20000)) << "the request to D was held up";
        const auto dframes = d.frames();
        ASSERT_EQ(dframes.size(), 2u);
        EXPECT_EQ(dframes[1].seq, 4242);
        EXPECT_EQ(dframes[1].payload, std::string("\x01\x02\x03\x04", 4));

        // While B and A stall, the hub waits instead of spinning.
        const pid_t pid = hub.proc().pid();
        const long long before = qorntest::cpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long long used = qorntest::cpuTicks(pid) - before;
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "hub used " << used << " ticks in 2 s";

        // B reads again and gets every message, intact and in order.
        ASSERT_EQ(b.cmd("resume-reading"), "ok");
        ASSERT_TRUE(b.waitFrames(1 + N, 60000)) << b.cmd("frames");
        const auto frames = b.frames();
        ASSERT_EQ(frames.size(), static_cast<size_t>(1 + N));
        int last_seq = 0;
        for (int i = 0; i < N; ++i) {
            const auto& f = frames[1 + i];
            EXPECT_EQ(f.cmd, APPL_QUERY) << i;
            EXPECT_EQ(f.src, c.id()) << i;
            EXPECT_EQ(f.dest, b.id()) << i;
            EXPECT_EQ(f.len, SIZE) << i;
            EXPECT_EQ(f.fnv, qorntest::fnv1a(qorntest::patternPayload(1 + i, SIZE))) << i;
            if (i > 0) {
                EXPECT_GT(f.seq, last_seq) << i;
            }
            last_seq = f.seq;
        }

        // A finishes its REGISTER and is served like anyone else.
        ASSERT_EQ(a.cmd("raw " + reg.substr(20)), "ok bytes=22");
        ASSERT_TRUE(a.waitFrames(1, 5000));
        EXPECT_EQ(a.frames()[0].cmd, NM_REPLY);
        EXPECT_EQ(a.frames()[0].src, 4);
    });
}

TEST(QorndStall, StalledHardwareServerGetsEveryRequestWholeAndInOrderLater)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        SimProcess sim;
        ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
        // The server reads (almost) nothing for now, and answers no query.
        ASSERT_EQ(sim.control("slow-read bytes=1 gap-ms=3000").substr(0, 2), "ok");
        ASSERT_EQ(sim.control("drop mjr=0x10 mnr=0x20 count=100000").substr(0, 2), "ok");

        HubHarness h;
        Qornd& q = h.q();
        int& pold = A::poldFd(q);
        ASSERT_EQ(PoldMsg::clientConnect(pold, "", false, 1), 0);
        const int small = 4096;
        ASSERT_EQ(setsockopt(pold, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        // Requests coalesce into full segments here: sent one segment each
        // (TCP_NODELAY, as the connect helper leaves it), the stalled
        // server's kernel compacts its receive queue now and then and takes
        // a few more, so the socket would never stay full.
        const int coalesce = 0;
        ASSERT_EQ(setsockopt(pold, IPPROTO_TCP, TCP_NODELAY, &coalesce, sizeof coalesce), 0);
        q.addPollFdToList(pold);
        // Registered already, as far as the link state goes.
        A::state(q) = Qornd::QORND_STATE_POLD_SYNC;

        // More than the socket buffers on both sides hold.
        const int N = 8000;
        std::vector<int> seqs;
        for (int i = 0; i < N; ++i) {
            PoldMsg m;
            m.msgQueryCecs();
            seqs.push_back(m.getCorrelatorSeq());
            ASSERT_EQ(q.enqueuePoldOut(m), 0);
        }
        auto outSize = [&] { return A::poldOut(q).sizeQueue(q.nm_trace, ""); };
        // Until the socket takes no more: the queue stops shrinking and the
        // hub waits for writability.
        int stuck = -1;
        for (int round = 0; round < 100; ++round) {
            h.pumpFor(200);
            const int now = outSize();
            if (now == stuck)
                break;
            stuck = now;
        }
        ASSERT_GT(stuck, 0) << "the buffers took everything; the test needs more requests";
        EXPECT_TRUE(A::pollEntry(q, pold).events & POLLOUT);
        h.pumpFor(300);
        EXPECT_EQ(outSize(), stuck);

        // The server reads at full speed again (still answering nothing).
        ASSERT_EQ(sim.control("slow-read bytes=65536 gap-ms=0").substr(0, 2), "ok");
        ASSERT_TRUE(h.pumpUntil([&] { return outSize() == 0; }, 60000));
        ASSERT_TRUE(sim.waitLog("RECV ", N, 20000));

        // Whole and in order at the server.
        const auto recv = sim.logLines("RECV ");
        ASSERT_EQ(recv.size(), static_cast<size_t>(N));
        for (int i = 0; i < N; ++i) {
            ASSERT_NE(recv[i].find(" mjr=0x10 mnr=0x20 len=4 "), std::string::npos) << recv[i];
            long long seq = 0;
            ASSERT_TRUE(qorntest::intAfter(recv[i], " seq=", seq)) << recv[i];
            ASSERT_EQ(seq, seqs[i]) << i;
        }
        EXPECT_TRUE(sim.logLines("CLOSE ").empty());
        EXPECT_TRUE(sim.logLines("BADBOP ").empty());

        // Written completely: in the sent queue, marked sent, in order.
        const std::vector<PoldMsg> sent = A::poldQueue(q, A::poldSent(q));
        ASSERT_EQ(sent.size(), static_cast<size_t>(N));
        for (int i = 0; i < N; ++i) {
            EXPECT_EQ(sent[i].getCorrelatorSeq(), seqs[i]) << i;
            EXPECT_EQ(sent[i].getMsgDirection(), PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT) << i;
        }
        EXPECT_NE(h.traceAll().find("writeMsg complete=false."), std::string::npos);
        // Write interest ends with the queue.
        EXPECT_FALSE(A::pollEntry(q, pold).events & POLLOUT);
    });
}
