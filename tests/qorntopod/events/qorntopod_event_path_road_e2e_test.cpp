// The whole event path with the real programs, set up as the main job sets
// it up: the sample fabric's simulated switches (real snmpd agents), the
// simulated hardware server, the hub, the switch daemon with its switch
// event table, the topology daemon with the sample topology event table and
// the stand-in snapshot script, and a recording plug-in as the I/O daemon.
// Traps are sent with snmptrap; the entries are read back from the event
// log.

#include "qorntopod_trap_road_util.h"

#include "HostNs.h"
#include "TopoDbReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using qorntest::TopoDbReader;

namespace {

const char SW_EVENTS[] = "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0xCB10E006\n"
                         "1.3.6.1.4.1.6203.1.41.8 19 NA_ET NA_DST 0xCB10E0D1\n";

bool copySample(const std::string& path)
{
    return qorntest::writeFile(path, qorntest::readFile(qorntest::sampleFabric()));
}

std::string portLine(const std::string& db, const std::string& code)
{
    for (const std::string& l : TopoDbReader(db).section("Ports"))
        if (TopoDbReader::value(l, "LocationCode") == code)
            return l;
    return std::string();
}

struct Road : traproad::Road {
    Road() : traproad::Road("sample.fabric", copySample)
    {
        tables_ok = qorntest::writeFile(root.at("/opt/ufra/data/qorn/ElaSwEvents"), SW_EVENTS);
        const std::string script = root.at("/opt/ufra/bin/vorpex.snap");
        std::filesystem::create_directories(std::filesystem::path(script).parent_path());
        std::error_code ec;
        std::filesystem::copy_file(std::string(QORN_SOURCE_DIR) + "/platform/vorpex/vorpex.snap",
                                   script, ec);
        tables_ok = tables_ok && !ec && chmod(script.c_str(), 0755) == 0;
    }
    bool tables_ok = false;

    std::vector<TorvelRecord> events() const { return topotest::serviceableEvents(root); }
    bool eventsReach(size_t n) const
    {
        return topotest::waitFor([&] { return events().size() >= n; }, 20000);
    }

    // The first cabled port of sw1 (by the generator's facts) whose line in
    // the database names its neighbour: its code, its ifIndex and the
    // neighbour's code.
    struct Port {
        std::string code, ifindex, far;
    };
    Port cabledPort() const
    {
        std::map<std::string, std::string> slots;
        for (const auto& chip : qorntest::switchFacts(rig, "sw1", "chip"))
            slots[chip.at("guid")] = chip.at("slot");
        const std::string box = qorntest::switchFacts(rig, "sw1", "box").front().at("loccode");
        const std::string text = db();
        for (const auto& p : qorntest::switchFacts(rig, "sw1", "port")) {
            if (p.at("linked") != "yes")
                continue;
            const std::string code = box + "-P1-C" + slots[p.at("guid")] + "-T" + p.at("port");
            const std::string far = TopoDbReader::value(portLine(text, code), "NbrLocationCode");
            if (!far.empty() && far != "-")
                return Port{code, p.at("ifindex"), far};
        }
        return Port{};
    }
};

} // namespace

TEST(QorntopodEventPathRoad, TrapsBecomeServiceableEvents)
{
    qorntest::runInNetnsResolving(
        [] {
            setenv("VORPEX_SNAP_WALK", "0", 1);
            Road road;
            ASSERT_TRUE(road.tables_ok);
            topotest::installSampleTopoEvents(road.root);
            ASSERT_EQ(road.start(), "");
            ASSERT_TRUE(road.refreshPerRewrite()) << road.refreshes() << " of " << road.writes();
            // The explores recorded the sample's failed power supply of sw2.
            const size_t before = road.events().size();
            const Road::Port port = road.cabledPort();
            ASSERT_FALSE(port.code.empty()) << road.db();
            const std::string card = port.code.substr(0, port.code.rfind("-T"));
            const std::string box = port.code.substr(0, port.code.find("-P"));
            const std::string card_line = [&] {
                for (const std::string& l : TopoDbReader(road.db()).frusOf(box))
                    if (TopoDbReader::value(l, "FruLocationCode") == card)
                        return l;
                return std::string();
            }();
            ASSERT_FALSE(card_line.empty());
            const size_t refreshes = road.refreshes();

            // A link-down of the cabled port from sw1 itself.
            qorntest::ProgramRun trap = road.snmptrap(
                "127.0.0.11", {"1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1." + port.ifindex, "i",
                               port.ifindex});
            ASSERT_EQ(trap.exitCode(), 0) << trap.err;
            ASSERT_TRUE(road.eventsReach(before + 1)) << road.topod.trace();
            ASSERT_TRUE(road.topod.waitTrace("updateDbWithAsync rc=0", 20000)) << road.topod.trace();
            std::vector<TorvelRecord> all = road.events();
            ASSERT_EQ(all.size(), before + 1);
            const TorvelRecord& rec = all.back();
            EXPECT_EQ(rec.get("logType"), "0x10");
            EXPECT_EQ(rec.get("errorID"), "-8186");
            EXPECT_EQ(rec.get("logOption"), "256");
            EXPECT_EQ(rec.get("eventName"), "SwPortDown");
            const std::string vpd = TopoDbReader::value(card_line, "FruNumber") + "," +
                                    TopoDbReader::value(card_line, "FruSerialNum") + ",";
            const std::string fru = rec.get("refCodeExt");
            const size_t mid = fru.find("),(");
            ASSERT_NE(mid, std::string::npos) << fru;
            EXPECT_EQ(fru.substr(17, port.code.size() + vpd.size() + 2), "," + port.code + "," + vpd) << fru;
            EXPECT_EQ(fru.substr(mid + 19, card.size() + vpd.size() + 2), "," + card + "," + vpd) << fru;
            const std::string primary = rec.get("primary");
            EXPECT_NE(primary.find("refcodeExt_endptDevs=("), std::string::npos) << primary;
            EXPECT_NE(primary.find("," + port.far + ","), std::string::npos) << primary;
            const std::string mtms = box.substr(1);
            EXPECT_NE(primary.find("\npowerControllingMTMS=" + mtms + ",\nenclosureMTMS=" + mtms + ",\n"),
                      std::string::npos)
                << primary;
            const size_t eed = primary.find("EEDlocation=");
            ASSERT_NE(eed, std::string::npos);
            const std::string snap = primary.substr(eed + 12, primary.find(",\n", eed) - eed - 12);
            const std::string snap_prefix = road.root.path() + "/var/ufra/qorn/vorpex.127.0.0.11.";
            EXPECT_EQ(snap.compare(0, snap_prefix.size(), snap_prefix), 0) << snap;
            EXPECT_TRUE(qorntest::fileExists(snap)) << snap;
            EXPECT_EQ(rec.get("secondary"), "");
            // The database: the port down, without neighbour; one rewrite,
            // one notice.
            const std::string line = portLine(road.db(), port.code);
            EXPECT_EQ(TopoDbReader::value(line, "PortState"), "1") << line;
            EXPECT_EQ(TopoDbReader::value(line, "NbrLocationCode"), "-") << line;
            EXPECT_EQ(TopoDbReader::value(line, "NbrNodeGuid"), "-") << line;
            EXPECT_TRUE(topotest::waitFor([&] { return road.refreshes() > refreshes; }, 20000));
            EXPECT_EQ(road.refreshes(), refreshes + 1);

            // The same trap from a sender outside the switch map: dropped by
            // the switch daemon, nothing recorded.
            trap = road.snmptrap("127.0.0.250", {"1.3.6.1.6.3.1.1.5.3",
                                                  "1.3.6.1.2.1.2.2.1.1." + port.ifindex, "i",
                                                  port.ifindex});
            ASSERT_EQ(trap.exitCode(), 0) << trap.err;
            ASSERT_TRUE(road.smd.waitTrace("Trap from ip=127.0.0.250 not in switch map, dropped.", 20000))
                << road.smd.trace();

            // A vendor event whose description holds a quote, blanks and a
            // key word of the payload: one entry, with the event's own id.
            const size_t asyncs = qorntest::countOccurrences(road.topod.trace(), "************ asyn id: ");
            trap = road.snmptrap("127.0.0.11",
                                 {"1.3.6.1.4.1.6203.1.41.8", "1.3.6.1.4.1.6203.1.42.2.0", "i", "6",
                                  "1.3.6.1.4.1.6203.1.42.3.0", "i", "19", "1.3.6.1.4.1.6203.1.42.5.0",
                                  "i", "0", "1.3.6.1.4.1.6203.1.42.4.0", "s",
                                  "descr=sync \"off\" EVENTTYPE  x"});
            ASSERT_EQ(trap.exitCode(), 0) << trap.err;
            ASSERT_TRUE(road.eventsReach(before + 2)) << road.topod.trace();
            ASSERT_TRUE(road.topod.waitTrace("updateDbWithAsync rc=0", 20000, 2)) << road.topod.trace();
            all = road.events();
            ASSERT_EQ(all.size(), before + 2) << road.topod.trace();
            EXPECT_EQ(all.back().get("errorID"), "-7983");
            EXPECT_EQ(all.back().get("eventName"), "SmDbSyncOff");
            EXPECT_EQ(qorntest::countOccurrences(road.topod.trace(), "************ asyn id: "), asyncs + 1);
            // The dropped trap left no entry behind it either.
            EXPECT_EQ(qorntest::countOccurrences(road.topod.trace(), "************ asyn id: "), asyncs + 1);

            topotest::expectTermExit(road.topod);
        },
        240);
}

// A server's HCA notice through the real service-processor daemon: its two
// port event ids become two entries at the server's box code, port 1's
// first.
TEST(QorntopodEventPathRoad, HcaNoticeGivesBothPortEntries)
{
    qorntest::runInNetnsResolving(
        [] {
            Road road;
            ASSERT_TRUE(road.tables_ok);
            topotest::installSampleTopoEvents(road.root);
            ASSERT_TRUE(qorntest::writeFile(
                road.root.at("/opt/ufra/data/qorn/ElaCecEvents"),
                qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents")));
            // The service-processor daemon first, so the topology daemon
            // explores the servers through it.
            qorntest::TeskdProcess teskd;
            ASSERT_EQ(road.start([&]() -> std::string {
                if (!teskd.start(traproad::BIN, road.root.path()) ||
                    !teskd.waitTrace("Successfully registered with Hardware Server.", 20000) ||
                    !teskd.waitTrace("3. Device ID = 10003, vport = 0x00000104.", 20000))
                    return "the service-processor daemon did not come up:\n" + teskd.trace();
                return std::string();
            }),
                      "");
            const std::string box = "U1234.AB1.0000001";
            ASSERT_TRUE(topotest::waitFor(
                [&] { return !TopoDbReader(road.db()).boxLine(box).empty(); }, 30000))
                << road.db();
            const size_t before = road.events().size();

            // Port 1 not connected, port 2 in loopback.
            ASSERT_EQ(road.sim.control("set hca server=\"Alpha one\" drc=0x21010001 p1=1 p2=4 notify"),
                      "ok changed=p1,p2 sent=1");
            ASSERT_TRUE(road.eventsReach(before + 2)) << road.topod.trace() << teskd.trace();
            ASSERT_TRUE(road.topod.waitTrace(" done.", 20000)) << road.topod.trace();
            const std::vector<TorvelRecord> all = road.events();
            ASSERT_EQ(all.size(), before + 2);
            EXPECT_EQ(all[before].get("errorID"), "33");
            EXPECT_EQ(all[before].get("eventName"), "HcaPortOpen");
            EXPECT_EQ(all[before + 1].get("errorID"), "36");
            EXPECT_EQ(all[before + 1].get("eventName"), "HcaPortLoop");
            for (size_t i = before; i < all.size(); ++i) {
                EXPECT_EQ(all[i].get("logType"), "0x5E");
                EXPECT_NE(all[i].get("primary").find("\nenclosureMTMS=" + box.substr(1) + ",\n"),
                          std::string::npos)
                    << all[i].get("primary");
            }
            size_t at_box = 0;
            for (const std::string& t : qorntest::traceTexts(road.topod.trace()))
                at_box += t == "physLocCode=" + box + "." ? 1 : 0;
            EXPECT_EQ(at_box, 2u);

            teskd.proc().signal(SIGTERM);
            int status = 0;
            EXPECT_TRUE(teskd.proc().wait(status, 10000));
            topotest::expectTermExit(road.topod);
        },
        240);
}

// The same link down twice: the first takes the port's neighbour away, so
// the second entry's end-point list calls out no far end at all, rather
// than the "-" left where the neighbour was.
TEST(QorntopodEventPathRoad, SecondLinkDownCallsOutNoDashedFarEnd)
{
    qorntest::runInNetnsResolving(
        [] {
            setenv("VORPEX_SNAP_WALK", "0", 1);
            Road road;
            ASSERT_TRUE(road.tables_ok);
            topotest::installSampleTopoEvents(road.root);
            ASSERT_EQ(road.start(), "");
            const size_t before = road.events().size();
            const Road::Port port = road.cabledPort();
            ASSERT_FALSE(port.code.empty()) << road.db();
            for (size_t n = 1; n <= 2; ++n) {
                const qorntest::ProgramRun trap = road.snmptrap(
                    "127.0.0.11", {"1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1." + port.ifindex,
                                   "i", port.ifindex});
                ASSERT_EQ(trap.exitCode(), 0) << trap.err;
                ASSERT_TRUE(road.eventsReach(before + n)) << road.topod.trace();
                ASSERT_TRUE(road.topod.waitTrace("SYSTEM-TRAP_LINK_DOWN: auto refresh and done.",
                                                 20000, n))
                    << road.topod.trace();
            }
            const std::vector<TorvelRecord> all = road.events();
            ASSERT_EQ(all.size(), before + 2);
            const std::string first = all[before].get("primary");
            const std::string second = all[before + 1].get("primary");
            EXPECT_NE(first.find("refcodeExt_endptDevs=("), std::string::npos) << first;
            EXPECT_NE(first.find("," + port.far + ","), std::string::npos) << first;
            EXPECT_EQ(second.compare(0, 23, "refcodeExt_endptDevs=,\n"), 0) << second;
            EXPECT_EQ(second.find(",-,"), std::string::npos) << second;
            // The port's own call-out stays the same.
            EXPECT_EQ(all[before + 1].get("refCodeExt"), all[before].get("refCodeExt"));
            EXPECT_EQ(TopoDbReader::value(portLine(road.db(), port.code), "NbrLocationCode"), "-");
            topotest::expectTermExit(road.topod);
        },
        240);
}
