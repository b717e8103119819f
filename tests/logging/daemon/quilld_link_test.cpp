// The trace-logging daemon's link to the hardware server, with the daemon
// in a forked child beside the simulator: the registration and its answer,
// the framing of what the server pushes, and how the link ends the daemon.

#include "HardwareLink.h"
#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"
#include "QuilldChild.h"
#include "RecordClient.h"
#include "ScratchRoot.h"
#include "quilld_link_rig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using quilldlink::events;
using quilldlink::push;
using quilldlink::registered;
using quilldlink::waitEvents;

TEST(QuilldLink, RegistersWithItsMaskAndServesItsClients)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(quilldlink::startRegistered(d)) << d.debugLog();
        const auto recv = d.sim().logLines("RECV ");
        ASSERT_EQ(recv.size(), 1u);
        EXPECT_NE(recv[0].find(quilldlink::REGISTRATION_LINE), std::string::npos) << recv[0];
        // The bytes: bop, 0x20 0x40, length 16; 22 zero bytes; the address
        // and the time zero; the mask.
        EXPECT_NE(recv[0].find(" payload=" + std::string(24, '0') + "00000200"), std::string::npos)
            << recv[0];
        EXPECT_EQ(d.debugCount("ERROR"), 0u) << d.debugLog();
        // The answer (46 bytes) was taken as the answer, not as a push.
        const std::string log = d.debugLog();
        EXPECT_EQ(log.find("cmd is"), std::string::npos) << log;
        EXPECT_TRUE(events().empty());
    });
}

TEST(QuilldLink, RegistrationAnswerLateOrRefused)
{
    struct Case {
        const char* what;
        const char* fault;
        const char* error; // "" for none
    };
    const Case cases[] = {
        {"answer 2 s late", "stall mjr=0x20 mnr=0x40 ms=2000", ""},
        {"refused (minor 0x42)", "fail mjr=0x20 mnr=0x40",
         "ERROR. ConnectToHardwareServer - registration refused by pold_svr: minor 0x42"},
    };
    for (const Case& c : cases) {
        runInNetnsResolving([&] {
            ScratchRoot root;
            QuilldChild d(root);
            ASSERT_TRUE(d.startSim());
            ASSERT_EQ(d.sim().control(c.fault), "ok") << c.what;
            ASSERT_TRUE(d.start());
            ASSERT_TRUE(registered(d)) << c.what << "\n" << d.debugLog();
            const std::string log = d.debugLog();
            if (*c.error != '\0')
                EXPECT_NE(log.find(c.error), std::string::npos) << c.what << "\n" << log;
            else
                EXPECT_EQ(log.find("ERROR"), std::string::npos) << c.what << "\n" << log;
            // Never taken for a push: no record, no "short" line.
            EXPECT_EQ(log.find("cmd is"), std::string::npos) << c.what;
            EXPECT_EQ(log.find("shorter than"), std::string::npos) << c.what;
            // It goes on serving its clients.
            const int fd = qorntest::connectFrom(nullptr);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(qorntest::sendRecord(fd, qorntest::traceRecordBytes("qornd", 8, c.what)));
            close(fd);
            EXPECT_TRUE(d.waitTraceMsg(c.what)) << c.what << "\n" << d.debugLog();
            // A registration the server took: its pushes are recorded.
            if (*c.error == '\0') {
                ASSERT_TRUE(push(d, "errlog whichLog=2 loc=U1 event=AFTER"));
                EXPECT_TRUE(waitEvents(1)) << c.what << "\n" << d.debugLog();
            }
        });
    }
}

TEST(QuilldLink, FramingOfPushes)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(quilldlink::startRegistered(d)) << d.debugLog();

        // Split over three writes 200 ms apart: handled once.
        ASSERT_EQ(d.sim().control("split bytes=900 gap-ms=200"), "ok");
        ASSERT_TRUE(push(d, "errlog whichLog=2 loc=U1 event=SPLIT"));
        ASSERT_TRUE(waitEvents(1)) << d.debugLog();
        ASSERT_EQ(d.sim().control("clear"), "ok");
        // Two pushes in one write: both handled.
        ASSERT_TRUE(push(d, "errlog whichLog=2 loc=U1 event=TWICE copies=2"));
        ASSERT_TRUE(waitEvents(3)) << d.debugLog();
        // Bytes before a header that are not a bop: skipped, counted.
        ASSERT_EQ(d.sim().control("raw 0102030405"), "ok sent=1");
        ASSERT_TRUE(push(d, "errlog whichLog=2 loc=U1 event=AFTERJUNK"));
        ASSERT_TRUE(waitEvents(4)) << d.debugLog();
        EXPECT_TRUE(d.waitDebug("ERROR. hardware-server link: 5 bytes before a header skipped"))
            << d.debugLog();
        const auto ev = events();
        ASSERT_EQ(ev.size(), 4u);
        const char* names[] = {"SPLIT", "TWICE", "TWICE", "AFTERJUNK"};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(ev[i].get("eventName"), std::string(names[i]) +
                                                  std::string(12 - std::strlen(names[i]), '\0'));

        // SET_FILENAME from the server: later records go to the new file;
        // a name outside the allowed places changes nothing.
        ASSERT_TRUE(push(d, "setfilename name=/var/ufra/log/fromserver.txt"));
        ASSERT_TRUE(push(d, "setfilename name=/etc/passwd"));
        ASSERT_TRUE(d.waitDebug("ERROR. trace file name refused: /etc/passwd")) << d.debugLog();
        const int fd = qorntest::connectFrom(nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(qorntest::sendRecord(fd, qorntest::traceRecordBytes("qornd", 8, "to the new file")));
        close(fd);
        EXPECT_TRUE(d.waitTraceMsg("to the new file", "fromserver.txt")) << d.debugLog();
        // The receiver writes nothing to the trace file.
        EXPECT_EQ(d.trace().find("AFTERJUNK"), std::string::npos);
    });
}

TEST(QuilldLink, LinkEndsTheDaemon)
{
    struct Case {
        const char* what;
        std::function<bool(QuilldChild&)> before; // the simulator runs
        std::function<bool(QuilldChild&)> then;
        const char* line;
        bool resolving;
        double min_seam_s;
    };
    const Case cases[] = {
        {"the simulator closes the link", nullptr,
         [](QuilldChild& d) {
             if (!registered(d))
                 return false;
             d.sim().proc().signal(SIGTERM);
             return true;
         },
         "trace_exit: exitcode: -2\n", true, 20.0},
        {"no simulator", [](QuilldChild& d) { return d.sim().control("refuse on") == "ok"; }, nullptr,
         "ERROR. ConnectToHardwareServer - connect() failed, errno 111 - Connection refused Exiting\n",
         true, 20.0 + 10 * 5.0},
        {"the host name does not resolve", nullptr, nullptr,
         "ERROR. no link to the hardware server (-8). Exiting\n", false, 20.0},
    };
    for (const Case& c : cases) {
        auto body = [&] {
            ScratchRoot root;
            if (!c.resolving) {
                ASSERT_TRUE(qorntest::filesOnlyHostLookups(root.path())) << c.what;
            }
            QuilldChild d(root);
            ASSERT_TRUE(d.startSim()) << c.what;
            if (c.before) {
                ASSERT_TRUE(c.before(d)) << c.what;
            }
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(d.start()) << c.what;
            if (c.then) {
                ASSERT_TRUE(c.then(d)) << c.what << "\n" << d.debugLog();
            }
            int status = 0;
            ASSERT_TRUE(d.proc().wait(status, 60000)) << c.what << "\n" << d.debugLog();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 254)
                << c.what << ": " << qorntest::describeStatus(status) << "\n" << d.debugLog();
            const double real_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_GE(real_s, c.min_seam_s / qorntest::QUILLD_CLOCK) << c.what;
            const std::string log = d.debugLog();
            EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
            EXPECT_NE(log.find("trace_exit: exitcode: -2\n"), std::string::npos) << c.what;
        };
        if (c.resolving)
            runInNetnsResolving(body);
        else
            qorntest::runInNetnsAs("qorntest-nowhere", "127.0.0.1 localhost\n", body);
    }
}

// The link's requests may follow one another closely: none may wait for the
// server's delayed acknowledgement of the one before.
TEST(QuilldLink, TheLinkSendsSmallFramesAtOnce)
{
    runInNetnsResolving([] {
        const int lfd = qorntest::listenTcp(HARDWARE_SERVER_PORT, true);
        ASSERT_GE(lfd, 0);
        std::thread server([lfd] {
            const int c = accept(lfd, nullptr, nullptr);
            if (c < 0)
                return;
            // The registration (46 bytes), then its answer: header of length 16 and 16 bytes.
            char reg[46];
            size_t got = 0;
            while (got < sizeof reg) {
                const ssize_t r = read(c, reg + got, sizeof reg - got);
                if (r <= 0)
                    break;
                got += static_cast<size_t>(r);
            }
            std::string answer = "\xAB\xAB\xAB\xAB\x20\x41";
            answer += std::string("\x10\0", 2) + std::string(22 + 16, '\0');
            (void)send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            char b;
            while (read(c, &b, 1) > 0) {
            }
            close(c);
        });
        HardwareLink link;
        ASSERT_EQ(link.connect(0), 0);
        EXPECT_TRUE(qorntest::noDelayOn(link.fd()));
        link.close();
        server.join();
        close(lfd);
    });
}
