// The service-processor daemon as a program beside the real hub and the
// simulated hardware server with the sample fabric: its registrations on
// both sides, its server map from the hub's list and from a later device-map
// notice, the event table, and its end on SIGTERM.

#include "HostNs.h"
#include "HubRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HubProcess;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using qorntest::SimProcess;
using qorntest::TeskdProcess;

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

struct Server {
    int id;
    unsigned vport;
};

// The servers' primary service processors of the fabric, with the device ids
// the hub gives them: ids count from 10000 over every service processor in
// file order, and the hub drops the backups.
std::vector<Server> fabricServers()
{
    std::vector<Server> out;
    int index = 0;
    for (const auto& line : qorntest::fileLines(SAMPLE)) {
        if (line.compare(0, 3, "sp ") != 0)
            continue;
        const size_t v = line.find("vport=");
        const unsigned vport =
            static_cast<unsigned>(std::strtoul(line.c_str() + v + 6, nullptr, 0));
        const bool backup = line.find(" role=2") != std::string::npos;
        if (!backup)
            out.push_back(Server{10000 + index, vport});
        ++index;
    }
    return out;
}

std::string hex8(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

bool hasTextStarting(const std::string& trace, const std::string& prefix)
{
    for (const auto& t : qorntest::traceTexts(trace)) {
        if (t.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST(TeskdEndToEnd, RegistersMapsServersAndEndsOnSigterm)
{
    runInNetnsResolving(
        [] {
            const std::vector<Server> servers = fabricServers();
            ASSERT_GE(servers.size(), 2u);
            ScratchRoot root;
            ASSERT_TRUE(qorntest::writeFile(
                root.at("/opt/ufra/data/qorn/ElaCecEvents"),
                qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents")));
            SimProcess sim;
            ASSERT_TRUE(sim.start(BIN, root.path(), SAMPLE));
            HubProcess hub;
            ASSERT_TRUE(hub.start(BIN, root.path()));
            ASSERT_TRUE(hub.waitTrace("QORND_STATE_POLD_STEADY", 20000)) << hub.trace();
            TeskdProcess teskd;
            ASSERT_TRUE(teskd.start(BIN, root.path()));
            ASSERT_TRUE(teskd.waitTrace("Successfully registered with Hardware Server.", 20000))
                << teskd.trace();

            const std::string t = teskd.trace();
            EXPECT_TRUE(hasTextStarting(t, "Registered to qornd socket ")) << t;
            EXPECT_NE(t.find(", my source ID = "), std::string::npos);
            for (const Server& s : servers) {
                EXPECT_TRUE(qorntest::hasTraceText(t, "Device ID = " + std::to_string(s.id) +
                                           ", vport = " + hex8(s.vport)))
                    << s.id;
                EXPECT_TRUE(qorntest::hasTraceText(t, "Device ID " + std::to_string(s.id) +
                                           " now points to vport " + hex8(s.vport) + "."))
                    << s.id;
            }
            EXPECT_TRUE(hasTextStarting(t, "Registered to pold socket "));
            EXPECT_TRUE(qorntest::hasTraceText(t, "Reading ElaCecEvents configuration file."));

            // On the daemon's connection (the one asking for its notice mask):
            // exactly one register request, and its answer.
            std::string conn;
            size_t requests = 0;
            for (const auto& l : sim.logLines("RECV ")) {
                if (l.find("mjr=0x20 mnr=0x40") == std::string::npos ||
                    l.find("mask=0x00100000") == std::string::npos)
                    continue;
                ++requests;
                EXPECT_NE(l.find("mjr=0x20 mnr=0x40 len=16 vport=0x00000000 "), std::string::npos);
                EXPECT_NE(l.find(" seq=111111 dev=0 "), std::string::npos);
                conn = l.substr(5, l.find(' ', 5) - 5);
            }
            EXPECT_EQ(requests, 1u);
            ASSERT_FALSE(conn.empty());
            size_t answers = 0;
            for (const auto& l : sim.logLines("SEND " + conn + " "))
                answers += l.find("mjr=0x20 mnr=0x41") != std::string::npos ? 1 : 0;
            EXPECT_EQ(answers, 1u);

            // The hub took it as the service-processor daemon and gave it the servers.
            const std::string ht = hub.trace();
            long long client = -1;
            const size_t reg = ht.find("Got REGISTER client-id=");
            ASSERT_NE(reg, std::string::npos);
            ASSERT_TRUE(qorntest::intAfter(ht, "Got REGISTER client-id=", client, reg));
            EXPECT_NE(ht.find("Got REGISTER client-id=" + std::to_string(client) + ", type=3"),
                      std::string::npos);
            for (const Server& s : servers)
                EXPECT_NE(ht.find("Device-id=" + std::to_string(s.id) + " up for client-id=" +
                                  std::to_string(client)),
                          std::string::npos)
                    << s.id;

            // A server's service processor goes: the hub's notice reaches the map.
            const Server gone = servers.back();
            EXPECT_EQ(
                sim.control("notify vport=" + hex8(gone.vport) + " sp-down").compare(0, 2, "ok"),
                0);
            ASSERT_TRUE(teskd.waitTrace("Device ID " + std::to_string(gone.id) +
                                            " was removed from list.",
                                        20000))
                << teskd.trace();

            teskd.proc().signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(teskd.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << qorntest::describeStatus(status);
            const auto all = qorntest::traceTexts(teskd.trace());
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.back(), "SIGTERM received!! qornteskd shutting down.");
        },
        90);
}
