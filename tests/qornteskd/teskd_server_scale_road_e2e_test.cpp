// The server road at scale: the sample fabric (switches, and the main job's
// own servers cabled to them) plus 50 generated servers of 4 HCAs and 8
// partitions each, through the real hub, switch daemon, service-processor
// daemon and topology daemon. Every server must be in the topology
// database, item by item as the fabric generator's facts say, within one
// explore window, with no explore timed out, and the main job's own check
// of its servers must still pass.

#include "HostNs.h"
#include "HubRig.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SwitchRig.h"
#include "TopoDbReader.h"
#include "TopoDbServers.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const std::string BIN = QORN_BINARY_DIR;
const std::string SRC = QORN_SOURCE_DIR;
const char SETTINGS[] = "read_community=public\nwrite_community=private\n";
const std::string TOPODB = "/opt/ufra/data/qorn/TopoDB";
// The service-processor daemon's time-out of one exploration.
const int EXPLORE_WINDOW_MS = 240000;
const std::vector<std::string> GENERATED = {"--generate-sps", "50", "--generate-hcas", "4", "--generate-lpars", "8"};

std::string joined(const std::vector<std::string>& v, size_t at_most = 40)
{
    std::string s;
    for (size_t i = 0; i < v.size() && i < at_most; ++i)
        s += v[i] + "\n";
    if (v.size() > at_most)
        s += "... " + std::to_string(v.size() - at_most) + " more\n";
    return s;
}

// The trace file and the ones it rotated into (NAME.1, NAME.2, ...).
std::string allTraces(const std::string& path)
{
    std::string text;
    const std::string dir = path.substr(0, path.rfind('/')), base = path.substr(path.rfind('/') + 1);
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).compare(0, base.size(), base) == 0)
                text += qorntest::readFile(dir + "/" + e->d_name);
        closedir(d);
    }
    return text;
}

} // namespace

TEST(ServerRoadAtScale, FiftyGeneratedServersAreExploredWithinOneWindowAndTheSamplesServersStayAsTheyWere)
{
    const qorntest::ProgramRun gen = qorntest::runProgram(
        [] {
            std::vector<std::string> argv = {BIN + "/sim/fabric_gen", "servers", qorntest::sampleFabric()};
            argv.insert(argv.end(), GENERATED.begin(), GENERATED.end());
            return argv;
        }());
    ASSERT_EQ(gen.exitCode(), 0) << gen.err;
    const std::vector<qorntest::FactLine> facts = qorntest::readServerFacts(gen.out);
    size_t servers = 0, lhcas = 0;
    for (const qorntest::FactLine& f : facts) {
        servers += f.at("kind") == "server";
        lhcas += f.at("kind") == "lhca";
    }
    // The sample's 3 and the 50 generated; 4 logical HCAs of the sample's
    // partitions and 50 x 4 x 8 generated ones.
    ASSERT_EQ(servers, 53u);
    ASSERT_EQ(lhcas, 4u + 50 * 4 * 8);

    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            qorntest::ScratchRoot root;
            const std::string fabric = qorntest::sampleFabric();
            qorntest::SwitchRig rig(SRC, BIN, root.path(), fabric);
            ASSERT_TRUE(rig.ok()) << rig.error();
            qorntest::ServerRoad road;
            qorntest::ServerRoad::Options options;
            options.sim_extra = GENERATED;
            std::string why;
            ASSERT_TRUE(road.start(BIN, root.path(), fabric, SETTINGS, why, options)) << why;

            // Every EXPLORE goes out at the registration: all of them must
            // be answered before the first could time out.
            const auto t0 = std::chrono::steady_clock::now();
            const std::string path = root.at(TOPODB);
            std::vector<std::string> bad{"no database yet"};
            qorntest::waitUntil(
                [&] {
                    bad = qorntest::serverMismatches(qorntest::readFile(path), facts);
                    return bad.empty();
                },
                EXPLORE_WINDOW_MS);
            const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ASSERT_TRUE(bad.empty()) << bad.size() << " differences after " << took_s << " s:\n" << joined(bad);

            // An explore times out 240 s after it went out at the latest,
            // so all of them were answered in time; the topology daemon's
            // trace (what its rotations kept) says no other.
            const std::string topod_trace = allTraces(road.topod.tracePath());
            EXPECT_EQ(qorntest::countOccurrences(topod_trace, "DEV_TIMED_OUT"), 0u);
            EXPECT_EQ(qorntest::countOccurrences(topod_trace, "Explore msg timed out"), 0u);
            size_t cec = 0;
            for (const std::string& l : qorntest::TopoDbReader(qorntest::readFile(path)).section("Chassis"))
                cec += qorntest::TopoDbReader::value(l, "Type") == "CEC";
            EXPECT_EQ(cec, 53u) << "one CEC box per server, no other";

            // The main job's own check of its servers, as the job runs it.
            const qorntest::ProgramRun job =
                qorntest::runProgram({"/usr/bin/python3", SRC + "/scripts/topodb_servers.py", path, fabric, "--quiet"});
            EXPECT_EQ(job.exitCode(), 0) << job.out << job.err;
        },
        300));
}
