// A storm of notices through the service-processor daemon's three threads:
// the simulated hardware server with 20 generated servers sends 200 server,
// partition and HCA notices at once, and the test, speaking for the hub,
// reads what the daemon sends. Every notice must give one event with its own
// server's data (and its acknowledgement one empty event): none lost, none
// twice, none holding another server's names or location codes, and the HCA
// event ids only on the HCA the notice named.

#include "HostNs.h"
#include "HubRig.h"
#include "QornteskdTestAccess.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using qorntest::HubFrame;
using qorntest::TeskdLoopRig;
using A = QornteskdTestAccess;

namespace {

const int SERVERS = 20;
const int NOTICES = 200;
const int FIRST_DEV = 20001;
const uint32_t GEN_VPORT = 0x00100000;

std::string seven(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "%07d", i);
    return b;
}
// Texts only server i's data holds.
std::string locOf(int i) { return "U9999.GEN." + seven(i) + "-P1-C"; }
std::string lparOf(int i) { return "g" + std::to_string(i) + "-lpar"; }

enum Kind { STATE_NOTICE, LPAR_NOTICE, HCA_NOTICE };

} // namespace

TEST(TeskdEventStorm, EveryNoticeGivesOneEventWithItsOwnServersData)
{
    qorntest::runInNetnsResolving(
        [] {
            TeskdLoopRig rig;
            rig.sim_args = {"--generate-sps", std::to_string(SERVERS), "--generate-hcas", "2",
                            "--generate-lpars", "2"};
            ASSERT_TRUE(rig.start(true));
            Qornteskd& q = rig.h.q();
            ASSERT_TRUE(qorntest::writeFile(
                rig.root.at(Qornteskd::ELA_CEC_EVENTS_FILE),
                qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents")));
            ASSERT_EQ(q.getELAEventData(), 0);
            std::map<int, NmDevice> list;
            for (int i = 1; i <= SERVERS; ++i) {
                NmDevice d("TEST", nullptr, FIRST_DEV + i - 1, 1, DEV_CEC_TESK, GEN_VPORT + i);
                d.setTeskMajorVersion(7);
                list.emplace(FIRST_DEV + i - 1, d);
            }
            q.processUpdateDevMap(list);
            q.nm_in_queue.signalQueue();
            q.pold_in_queue.signalQueue();
            ASSERT_TRUE(A::startWorker(q, c_processNmThr));
            ASSERT_TRUE(A::startWorker(q, c_processPoldThr));

            // Round r sends one kind to every server: state, partition, HCA.
            std::map<int, std::map<Kind, int>> want; // device -> kind -> notices
            for (int k = 0; k < NOTICES; ++k) {
                const int i = k % SERVERS + 1;
                const Kind kind = static_cast<Kind>((k / SERVERS) % 3);
                char vport[16];
                std::snprintf(vport, sizeof vport, "%#010x", GEN_VPORT + i);
                char drc[16];
                std::snprintf(drc, sizeof drc, "%#010x", 0x22000000u + i * 0x100u + 1u);
                const std::string cmd =
                    kind == STATE_NOTICE ? std::string("notify vport=") + vport + " cec-change mask=0x20000000"
                    : kind == LPAR_NOTICE ? std::string("notify vport=") + vport + " lpar-change ids=1"
                                   : std::string("notify vport=") + vport + " hca-change topo=" + drc;
                const std::string answer = rig.sim.control(cmd);
                ASSERT_EQ(answer, "ok sent=1") << cmd;
                ++want[FIRST_DEV + i - 1][kind];
            }

            std::vector<HubFrame> got;
            const int passes = rig.h.passUntilWithin(
                [&] { return !rig.drainHub(got) || got.size() >= 2u * NOTICES; },
                60000);
            ASSERT_GE(passes, 0);
            ASSERT_EQ(got.size(), 2u * NOTICES);

            // A device's events never repeat a sequence (another device's may
            // meet one once the counter has moved on by 1000).
            std::set<std::pair<int, int>> seqs;
            std::map<int, std::map<Kind, int>> seen;
            size_t empty = 0;
            for (const HubFrame& f : got) {
                EXPECT_EQ(f.command, DEV_ASYNC);
                EXPECT_EQ(f.destination_device_id, 0);
                EXPECT_TRUE(seqs.insert({f.source_id, f.sequence}).second)
                    << "sequence twice: " << f.sequence;
                const int i = f.source_id - FIRST_DEV + 1;
                ASSERT_GE(i, 1);
                ASSERT_LE(i, SERVERS);
                const std::string& p = f.payload;
                if (p.empty()) {
                    ++empty;
                    continue;
                }
                for (int j = 1; j <= SERVERS; ++j) {
                    if (j == i)
                        continue;
                    EXPECT_EQ(p.find(locOf(j)), std::string::npos) << i << " holds " << j;
                    EXPECT_EQ(p.find(lparOf(j) + " "), std::string::npos) << i << " holds " << j;
                }
                if (p.find("BOXSTATE") != std::string::npos) {
                    ++seen[f.source_id][STATE_NOTICE];
                } else if (p.find(" LPARID ") != std::string::npos &&
                           p.find("LHCALPAR " + lparOf(i) + "1 LPARID") != std::string::npos &&
                           p.find("NODEGUID") == std::string::npos) {
                    ++seen[f.source_id][LPAR_NOTICE];
                } else {
                    ++seen[f.source_id][HCA_NOTICE];
                    // The ids sit in the group of the HCA the notice named.
                    EXPECT_EQ(qorntest::countOccurrences(p, "P1EVENTID"), 1u) << p;
                    const size_t at = p.find("P2EVENTID");
                    ASSERT_NE(at, std::string::npos);
                    EXPECT_EQ(p.compare(at + 14, 9 + locOf(i).size() + 1,
                                        " LOCCODE " + locOf(i) + "1"),
                              0)
                        << p;
                    // Both HCAs' topology and their partitions' names.
                    EXPECT_EQ(qorntest::countOccurrences(p, "LHCALPAR " + lparOf(i)), 4u) << p;
                }
            }
            EXPECT_EQ(empty, static_cast<size_t>(NOTICES)) << "one per acknowledgement";
            EXPECT_EQ(seen, want);
            EXPECT_TRUE(rig.h.nmIn().empty());
        },
        300);
}
