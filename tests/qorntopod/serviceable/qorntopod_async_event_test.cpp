// Serviceable events of the topology daemon, in the test's process: event
// payloads built byte for byte, a small fabric of two switches and a server,
// the assembly tests' event table, the stand-in event log read back and the
// stand-in snapshot script with its argument log.

#include "qorntopod_test_util.h"

#include "FdCapture.h"
#include "Netns.h"
#include "PayloadBuilder.h"
#include "QorntopodEventsTestAccess.h"
#include "SwitchSnapshot.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"
#include "TorvelLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;
using EA = QorntopodEventsTestAccess;
using topotest::A;
using topotest::message;

const std::string TABLE = std::string(QORN_FIXTURE_DIR) + "/ela/assembly.ElaTopoEvents";
const std::string SCRIPT = std::string(QORN_SOURCE_DIR) + "/platform/vorpex/vorpex.snap";

// The switch that sends the traps (a "120"), the switch at the far end of
// its port 5 of slot 3 (a "270"), a switch of unrecognised model, a switch
// of another machine type and a server.
const std::string SW_BOX = "U6193.120.AB12C1";
const std::string FAR = "U6193.270.AB12C2";
const std::string ODD = "U6193.999.AB12C5";
const std::string OTHER = "U5183.QT2.AB12C3";
const std::string CEC = "U1234.AB1.0000001";
const int SW_ID = 10003;
const int FAR_ID = 10004;
const int ODD_ID = 10005;
const int OTHER_ID = 10006;
const int CEC_ID = 10001;
const std::string SW_IP = "127.0.0.12";

const std::string G_SW = "02:00:1A:00:00:03:00:03";
const std::string G_FAR = "02:00:1A:00:00:04:00:02";
const std::string G_ODD = "02:00:1A:00:00:05:00:01";
const std::string G_HCA = "02:00:1A:00:00:01:00:08";

const std::string PORT = SW_BOX + "-P1-C3-T5";
const std::string FAR_PORT = FAR + "-P1-C2-T7";

// The console's only address faces the switches' loopback network.
int fakeHostname(char* buf, size_t len)
{
    std::snprintf(buf, len, "kelm-test");
    return 0;
}
int fakeResolve(const char*, std::vector<std::string>& out)
{
    out = {"127.0.0.1"};
    return 0;
}

PortTopo port(const std::string& guid, const std::string& node_loc, uint16_t index,
              const std::string& nbr_guid, uint16_t nbr_index, const std::string& nbr_code = "")
{
    PortTopo p;
    p.node_guid = guid;
    p.port_guid = guid;
    p.index = index;
    p.port_location_code = node_loc + "-T" + std::to_string(index);
    p.node_location_code = node_loc;
    p.port_state = ACTIVE;
    p.port_physical_state = LINKUP;
    p.nbr_node_guid = nbr_guid;
    p.nbr_port_guid = nbr_guid;
    p.nbr_port_index = nbr_index;
    p.nbr_node_type = PSW;
    p.nbr_location_code = nbr_code;
    return p;
}

NodeTopo node(const std::string& guid, const std::string& loc, eNodeType type = PSW)
{
    NodeTopo n;
    n.node_guid = guid;
    n.node_type = type;
    n.node_state = FUNCTIONAL;
    n.location_code = loc;
    return n;
}

TopoDevice box(const std::string& code, int id, const std::string& type, const std::string& model,
               uint16_t frame)
{
    TopoDevice b;
    b.box_loc_code = code;
    b.dev_id = id;
    b.box_type = type;
    b.box_model = model;
    b.box_name = "\"box-" + code.substr(code.size() - 2) + "\"";
    b.exp_state = COMPLETE;
    b.box_state = BOX_POWER_FUNCTIONAL;
    b.ela_frame = frame;
    b.box_cage = 1;
    b.backplane_fru_num = "12R34" + std::to_string(frame) + "0";
    b.backplane_sn = "BP0000" + std::to_string(frame);
    return b;
}

struct Rig {
    topotest::Daemon t;
    qorntest::ScopedFakeClock clock{timeval{1767000000, 0}};
    serviceable::SnapshotSeams saved_seams = serviceable::snapshotSeams();
    std::string snap_log;
    size_t mark = 0;

    Rig()
    {
        using qorntest::TopoFixture;
        t->dev_list.emplace(SW_ID, TopoFixture::device(SW_ID, DEV_IB_SW, SW_BOX, SW_IP, "6193-120*AB12C1"));
        t->dev_list.emplace(FAR_ID, TopoFixture::device(FAR_ID, DEV_IB_SW, FAR, "127.0.0.11", "6193-270*AB12C2"));
        t->dev_list.emplace(ODD_ID, TopoFixture::device(ODD_ID, DEV_IB_SW, ODD, "127.0.0.13", "6193-999*AB12C5"));
        t->dev_list.emplace(OTHER_ID, TopoFixture::device(OTHER_ID, DEV_IB_SW, OTHER, "127.0.0.14", "5183-QT2*AB12C3"));
        t->dev_list.emplace(CEC_ID, TopoFixture::device(CEC_ID, DEV_CEC_TESK, CEC, "", "1234-AB1*0000001"));

        TopoDevice b = box(SW_BOX, SW_ID, "SW", "120", 1);
        b.box_frus[SW_BOX + "-P1-C3"] = qorntest::TopoFixture::fru(SW_BOX + "-P1-C3", "45Q2103", "YL1000000303", 0x28E1);
        NodeTopo n = node(G_SW, SW_BOX + "-P1-C3");
        n.ports[5] = port(G_SW, SW_BOX + "-P1-C3", 5, G_FAR, 7, FAR_PORT);
        n.ports[6] = port(G_SW, SW_BOX + "-P1-C3", 6, "", 0);
        b.box_nodes[G_SW] = n;
        t->topo_devices[SW_BOX] = b;

        b = box(FAR, FAR_ID, "SW", "270", 2);
        b.box_frus[FAR + "-P1-C2"] = qorntest::TopoFixture::fru(FAR + "-P1-C2", "45Q2702", "YL1000000402", 0x28E2);
        n = node(G_FAR, FAR + "-P1-C2");
        n.ports[7] = port(G_FAR, FAR + "-P1-C2", 7, G_SW, 5, PORT);
        b.box_nodes[G_FAR] = n;
        t->topo_devices[FAR] = b;

        b = box(ODD, ODD_ID, "SW", "###", 3);
        n = node(G_ODD, ODD + "-P1-C1");
        n.ports[1] = port(G_ODD, ODD + "-P1-C1", 1, "", 0);
        b.box_nodes[G_ODD] = n;
        t->topo_devices[ODD] = b;

        t->topo_devices[OTHER] = box(OTHER, OTHER_ID, "SW", "###", 4);

        b = box(CEC, CEC_ID, "CEC", "AB1", 5);
        b.box_frus[CEC + "-P1-C8"] = qorntest::TopoFixture::fru(CEC + "-P1-C8", "12R3458", "YL10AB000308", 0x2B5A);
        b.box_nodes[G_HCA] = node(G_HCA, CEC + "-P1-C8", PHCA);
        t->topo_devices[CEC] = b;

        EXPECT_TRUE(qorntest::quietly([&] { return t->loadElaEvent(TABLE); }));

        const std::string script = t.root.at(serviceable::VORPEX_SCRIPT);
        std::filesystem::create_directories(std::filesystem::path(script).parent_path());
        std::filesystem::copy_file(SCRIPT, script);
        chmod(script.c_str(), 0755);
        std::filesystem::create_directories(t.root.at("/var/ufra/qorn"));
        snap_log = t.root.at("/snap.log");
        setenv("VORPEX_SNAP_LOG", snap_log.c_str(), 1);
        setenv("VORPEX_SNAP_WALK", "0", 1);
        unsetenv("VORPEX_SNAP_DELAY");
        unsetenv("VORPEX_SNAP_EXIT");
        serviceable::snapshotSeams().gethostname_call = fakeHostname;
        serviceable::snapshotSeams().resolve_call = fakeResolve;
    }
    ~Rig()
    {
        serviceable::snapshotSeams() = saved_seams;
        unsetenv("VORPEX_SNAP_LOG");
        unsetenv("VORPEX_SNAP_WALK");
    }

    // One call as the in worker makes it, under the model lock.
    void log(int source_id, const std::string& payload)
    {
        mark = qorntest::traceTexts(t.trace()).size();
        qorntest::quietly([&] {
            ModelGuard g(t->devs_map_mutex);
            t->logAsyncEvent(source_id, payload);
            // An entry with a snapshot is finished off the in worker.
            t->settleEntries();
            return 0;
        });
    }
    std::vector<TorvelRecord> records() const { return TorvelLog::read(TorvelLog::defaultPath()); }
    // The trace texts of the last call.
    std::vector<std::string> traces() const
    {
        const std::vector<std::string> all = qorntest::traceTexts(t.trace());
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                        all.end());
    }
    size_t traced(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& s : traces())
            n += s == text ? 1 : 0;
        return n;
    }
    std::string firstBeginning(const std::string& head) const
    {
        for (const std::string& s : traces())
            if (s.compare(0, head.size(), head) == 0)
                return s;
        return std::string();
    }
    std::vector<std::string> snapshotRuns() const
    {
        return qorntest::splitLines(qorntest::readFile(snap_log));
    }
};

// A switch trap of the sending switch for slot 3, port 5, as the switch
// daemon writes it.
B portTrap(uint32_t event_id)
{
    B b;
    b.num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, TRAP_LINK_DOWN).num(K::EVENTID, event_id)
        .text(K::IP, SW_IP).num(K::CARDNUM, 3).num(K::INDEX, 5);
    return b;
}

// A [NODE] group naming two port event ids (0: left out).
B& portIds(B& b, uint32_t p1, uint32_t p2)
{
    b.open(G::NODE).text(K::NODEGUID, G_HCA).text(K::LOCCODE, CEC + "-P1-C8");
    if (p1 != 0)
        b.num(K::P1EVENTID, p1);
    if (p2 != 0)
        b.num(K::P2EVENTID, p2);
    return b.close();
}

std::string hex16(const std::string& s)
{
    if (s.size() != 16)
        return "";
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return "";
    return s;
}

} // namespace

TEST(AsyncEvent, EventIdSelection)
{
    struct Case {
        const char* name;
        uint32_t event_id, p1, p2;
        std::vector<std::string> want; // errorIDs of the records, in order
    };
    const uint32_t E = 0xCB10E006u, P1 = 0x3C5E0021u, P2 = 0x3C5E0023u;
    const std::vector<Case> cases = {
        {"EVENTID, P1 and P2: EVENTID then P2", E, P1, P2, {"-8186", "35"}},
        {"P1 only", 0, P1, 0, {"33"}},
        {"P2 only", 0, 0, P2, {"35"}},
        {"P1 and P2, no EVENTID", 0, P1, P2, {"33", "35"}},
        {"none", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        B b;
        b.num(K::EVENTTYPE, HCA_STATE_CHANGE);
        if (c.event_id != 0)
            b.num(K::EVENTID, c.event_id);
        b.text(K::LOCCODE, CEC);
        portIds(b, c.p1, c.p2);
        r.log(CEC_ID, b);
        std::vector<std::string> got;
        for (const TorvelRecord& rec : r.records())
            got.push_back(rec.get("errorID"));
        EXPECT_EQ(got, c.want);
        if (c.want.empty()) {
            EXPECT_EQ(r.traced("success. no event-id, no log."), 1u);
            EXPECT_EQ(r.traced(" done."), 0u);
        } else {
            EXPECT_EQ(r.traced(" done."), 1u);
            // Every entry of a server port event stands at the server's code.
            for (const TorvelRecord& rec : r.records())
                EXPECT_NE(rec.get("refCodeExt").find("," + CEC + ","), std::string::npos)
                    << rec.get("refCodeExt");
        }
    }
}

TEST(AsyncEvent, FoundTraceNamesTheTableFields)
{
    Rig r;
    r.log(SW_ID, portTrap(0xCB10E006u));
    EXPECT_EQ(r.firstBeginning("found eventID="),
              "found eventID=CB10E006 in ElaTopoEvents: eventID=0xCB10E006 logTypeStr=10 "
              "logType=16 errorIDStr=E006 errorID_short=-8186 "
              "refCodeExt_str=\"SWITCH_PORT SWITCH_CARD\" refCodeExtEP_str=\"OTHER_PORT\" "
              "eventName=SWITCH_PORT_DOWN eventName_shortname=SwPortDown callHome=TRUE "
              "customerNotify=TRUE trace=TRUE LogIt_str=TRUE UpdateDevDB_str=FALSE snapshot=TRUE");
    EXPECT_EQ(qorntest::firstMissingInOrder(
                  r.traces(), {"************ asyn id: 10003", "EVENTTYPE=6", "EVENTID=0xCB10E006",
                               "IP=127.0.0.12", "CARDNUM=3", "INDEX=5",
                               "physLocCode=" + PORT + ".",
                               "found physLocCode=" + PORT +
                                   " with valid box_model=120 in topo_devices",
                               "event-id=0xCB10E006", "run vorpex.snap for switch ip=127.0.0.12",
                               "complete calling Torvel for event-id=0xcb10e006.", " done."}),
              "");
}

// The record of a link-down trap: the port and its card called out, the
// far end named in the primary block with the snapshot, which exists.
TEST(AsyncEvent, SwitchPortTrapRecord)
{
    Rig r;
    r.log(SW_ID, portTrap(0xCB10E006u));
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 1u);
    const TorvelRecord& rec = recs[0];
    EXPECT_EQ(rec.get("logType"), "0x10");
    EXPECT_EQ(rec.get("errorID"), "-8186");
    EXPECT_EQ(rec.get("logOption"), "256");
    EXPECT_EQ(rec.get("eventName"), "SwPortDown");
    const std::string fru = rec.get("refCodeExt");
    const size_t mid = fru.find("),(");
    ASSERT_NE(mid, std::string::npos) << fru;
    EXPECT_EQ(hex16(fru.substr(1, 16)), fru.substr(1, 16)) << fru;
    EXPECT_EQ(fru.substr(17, mid + 1 - 17), "," + PORT + ",45Q2103,YL1000000303,28e1)") << fru;
    EXPECT_EQ(fru.substr(mid + 19), "," + SW_BOX + "-P1-C3,45Q2103,YL1000000303,28e1)") << fru;

    ASSERT_EQ(r.snapshotRuns().size(), 1u);
    const std::string primary = rec.get("primary");
    const size_t eed = primary.find("EEDlocation=");
    ASSERT_NE(eed, std::string::npos);
    const std::string snap = primary.substr(eed + 12, primary.find(",\n", eed) - eed - 12);
    EXPECT_NE(snap.find("/var/ufra/qorn/vorpex.127.0.0.12."), std::string::npos) << snap;
    EXPECT_TRUE(std::filesystem::exists(snap)) << snap;
    const std::string endpts = primary.substr(0, primary.find(",\npowerControllingMTMS="));
    EXPECT_NE(endpts.find("," + FAR_PORT + ",45Q2702,YL1000000402,28e2)"), std::string::npos)
        << endpts;
    EXPECT_NE(primary.find("\npowerControllingMTMS=6193.120.AB12C1,\nenclosureMTMS=6193.120.AB12C1,\n"),
              std::string::npos)
        << primary;
    EXPECT_NE(primary.find(",\ncallHome=TRUE\ncustomerNotify=TRUE"), std::string::npos) << primary;
    EXPECT_EQ(rec.get("secondary"), "");
}

// The five payload shapes of the callers: where each entry stands and the
// three numbers it is recorded with.
TEST(AsyncEvent, LocationCodeAndArguments)
{
    struct Case {
        const char* name;
        int source_id;
        std::string payload;
        std::string type, error_id; // "" when nothing is recorded
        std::string at;             // a location code the FRU list names
        std::string trace;          // a trace text of the call
    };
    const auto withLoc = [](uint32_t id, const std::string& loc, uint32_t type) {
        return B().num(K::EVENTID, id).text(K::LOCCODE, loc).num(K::EVENTTYPE, type).bytes();
    };
    const std::vector<Case> cases = {
        // Not rebuilt: the box code as received names the chassis.
        {"switch down", -1, withLoc(0xCB10F001u, SW_BOX, SYSTEM), "0x10", "-4095", "," + SW_BOX + ",",
         "physLocCode=" + SW_BOX + "."},
        {"switch trap without LOCCODE", SW_ID,
         B().num(K::EVENTTYPE, SYSTEM).num(K::EVENTID, 0xCB10E006u).num(K::CARDNUM, 3)
             .num(K::INDEX, 5),
         "0x10", "-8186", "," + PORT + ",", "physLocCode=" + PORT + "."},
        {"operator report on a complete code", -1, withLoc(0xCBFF0002u, PORT, GUI_REPORTED_EVENT),
         "0xFF", "2", "," + PORT + ",", "physLocCode=" + PORT + "."},
        {"operator report without a dash", -1, withLoc(0xCBFF0002u, "U9999", GUI_REPORTED_EVENT),
         "", "", "",
         "no location-code found for devid=-1. skip logging into Kelm System Errorlog."},
        {"POST failure", SW_ID,
         B().num(K::EVENTID, 0xCB10FF10u).num(K::EVENTTYPE, SYSTEM).text(K::LOCCODE, SW_BOX + "-P1-C3")
             .raw(" "),
         "0x10", "-240", "," + SW_BOX + "-P1-C3,45Q2103,", "physLocCode=" + SW_BOX + "-P1-C3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.log(c.source_id, c.payload);
        const auto recs = r.records();
        EXPECT_EQ(r.traced(c.trace), 1u);
        if (c.type.empty()) {
            EXPECT_TRUE(recs.empty());
            continue;
        }
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].get("logType"), c.type);
        EXPECT_EQ(recs[0].get("errorID"), c.error_id);
        EXPECT_EQ(recs[0].get("logOption"), "256");
        EXPECT_NE(recs[0].get("refCodeExt").find(c.at), std::string::npos)
            << recs[0].get("refCodeExt");
    }
}

// A switch under the switch machine type whose model has no layout is
// recorded as the unrecognised-model event, naming the original one.
TEST(AsyncEvent, UnrecognisedSwitchModel)
{
    struct Case {
        const char* name;
        std::string code; // the box the event names
        std::string model;
        uint32_t id;
        std::string error_id;
        std::string secondary;
    };
    const std::string ORIG = "Original EventID=0xCB10E006\n,Original refcodeExt=\"SWITCH_PORT "
                             "SWITCH_CARD\"\n,Original refcodeExtEP\"OTHER_PORT\"";
    const std::vector<Case> cases = {
        {"model ###", ODD, "###", 0xCB10E006u, "255", ORIG},
        {"empty model", ODD, "", 0xCB10E006u, "255", ORIG},
        {"original id not in the table", ODD, "###", 0xCB10E0AAu, "255",
         "Original EventID=0xCB10E0AA\n,Original refcodeExt=\n,Original refcodeExtEP"},
        {"model 120", ODD, "120", 0xCB10E006u, "-8186", ""},
        {"model 270", ODD, "270", 0xCB10E006u, "-8186", ""},
        {"another machine type", OTHER, "###", 0xCB10E006u, "-8186", ""},
        {"a server", CEC, "###", 0xCBFF0002u, "2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.t->topo_devices.at(c.code).box_model = c.model;
        r.log(-1, B().num(K::EVENTID, c.id).text(K::LOCCODE, c.code + "-P1-C1-T1")
                      .num(K::EVENTTYPE, SYSTEM));
        const auto recs = r.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].get("errorID"), c.error_id);
        EXPECT_EQ(recs[0].get("secondary"), c.secondary);
        if (c.error_id == "255") {
            EXPECT_EQ(recs[0].get("logType"), "0xFF");
            // Everything else comes from the unrecognised-model row.
            EXPECT_EQ(recs[0].get("eventName"), "UnknownModel");
            EXPECT_NE(recs[0].get("primary").find("callHome=FALSE"), std::string::npos);
            EXPECT_EQ(r.snapshotRuns().size(), 0u);
            char from[16];
            std::snprintf(from, sizeof from, "0x%08X", c.id);
            EXPECT_EQ(r.traced(std::string("converting original eventID=") + from +
                               " to the 'unrecognized model' eventID=0xCBFF00FF"),
                      1u);
        }
    }
}

TEST(AsyncEvent, Drops)
{
    {
        SCOPED_TRACE("port in diagnose mode");
        Rig r;
        r.t->topo_devices.at(SW_BOX).box_nodes.at(G_SW).ports.at(5).setToDiagnoseMode();
        r.log(SW_ID, portTrap(0xCB10E006u));
        EXPECT_TRUE(r.records().empty());
        EXPECT_EQ(r.traced("physLocCode=" + PORT +
                           " - port currently going under diagnose - drop report."),
                  1u);
        EXPECT_TRUE(r.snapshotRuns().empty());
    }
    {
        SCOPED_TRACE("id not in the table");
        Rig r;
        r.log(SW_ID, portTrap(0xCB10E0AAu));
        EXPECT_TRUE(r.records().empty());
        EXPECT_EQ(r.traced("event-id=0xCB10E0AA not found or missing data in ElaTopoEvents. skip "
                           "logging"),
                  1u);
    }
    {
        SCOPED_TRACE("not logged, snapshot taken");
        Rig r;
        r.log(SW_ID, portTrap(0xCB100010u));
        EXPECT_TRUE(r.records().empty());
        EXPECT_EQ(r.traced("LogIt_str for this event is FALSE.  No log"), 1u);
        const std::vector<std::string> runs = r.snapshotRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NE(runs[0].find("--switch_ip 127.0.0.12 --out_file_name "), std::string::npos)
            << runs[0];
        EXPECT_EQ(r.traced(" done."), 0u);
    }
    {
        // A step that ends the call ends it for the port entry too.
        SCOPED_TRACE("first entry not in the table");
        Rig r;
        B b;
        b.num(K::EVENTID, 0xCB10E0AAu).text(K::LOCCODE, CEC);
        portIds(b, 0x3C5E0021u, 0x3C5E0023u);
        r.log(CEC_ID, b);
        EXPECT_TRUE(r.records().empty());
    }
}

// Fault: the second entry of a call once inherited the first entry's FRU
// list, end points, snapshot file and MTMS values.
TEST(AsyncEvent, EachEntryHasItsOwnValues)
{
    Rig r;
    B b;
    b.num(K::EVENTID, 0xCB10E006u).text(K::IP, SW_IP).text(K::LOCCODE, PORT);
    b.open(G::NODE).text(K::NODEGUID, G_SW).text(K::LOCCODE, SW_BOX + "-P1-C3")
        .num(K::P1EVENTID, 0xCB100021u).num(K::P2EVENTID, 0xCB100020u).close();
    r.log(SW_ID, b);
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].get("errorID"), "-8186");
    EXPECT_NE(recs[0].get("refCodeExt"), "");
    EXPECT_EQ(r.snapshotRuns().size(), 1u);
    EXPECT_EQ(recs[0].get("primary").find("\nEEDlocation=,"), std::string::npos);

    // The second entry: NA_RE, NA_EP, no snapshot; its MTMS values from the
    // location code, which is the first entry's.
    EXPECT_EQ(recs[1].get("errorID"), "32");
    EXPECT_EQ(recs[1].get("eventName"), "PortBare");
    EXPECT_EQ(recs[1].get("refCodeExt"), "");
    EXPECT_EQ(recs[1].get("primary"),
              "refcodeExt_endptDevs=,\npowerControllingMTMS=6193.120.AB12C1,\n"
              "enclosureMTMS=6193.120.AB12C1,\nEEDlocation=,\ncallHome=FALSE\ncustomerNotify=FALSE");
    EXPECT_EQ(recs[1].get("secondary"), "");
    EXPECT_EQ(r.traced("physLocCode=" + PORT + "."), 2u);
}

// The same for the values a box outside the MTMS table keeps and for the
// secondary block: an unrecognised-model port entry followed by one of a
// box without MTMS rules passes nothing on.
TEST(AsyncEvent, NoBlockOrMtmsLeaksIntoTheSecondEntry)
{
    Rig r;
    r.t->topo_devices.at(ODD).box_model = "###";
    B b;
    // The first entry is converted; the second (P2) is the server port
    // event, built from the converted entry's location code.
    b.num(K::EVENTID, 0xCB10E006u).text(K::LOCCODE, ODD + "-P1-C1-T1");
    b.open(G::NODE).text(K::NODEGUID, G_ODD).text(K::LOCCODE, ODD + "-P1-C1")
        .num(K::P1EVENTID, 0x3C5E0021u).num(K::P2EVENTID, 0x3C5E0023u).close();
    r.log(ODD_ID, b);
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].get("errorID"), "255");
    EXPECT_NE(recs[0].get("secondary"), "");
    // Converted again, as the location is the same: its own block again.
    EXPECT_EQ(recs[1].get("errorID"), "255");
    EXPECT_EQ(recs[1].get("secondary"),
              "Original EventID=0x3C5E0023\n,Original refcodeExt=\"CEC\"\n,Original refcodeExtEPNA_EP");
}

TEST(AsyncEvent, EmptyTemplatesAndSnapshotWithoutAddress)
{
    Rig r;
    // Empty templates, snapshot flag on, no IP key.
    r.log(SW_ID, B().num(K::EVENTID, 0xCB100021u).num(K::CARDNUM, 3).num(K::INDEX, 5));
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].get("refCodeExt"), "");
    EXPECT_EQ(recs[0].get("primary").compare(0, 23, "refcodeExt_endptDevs=,\n"), 0);
    EXPECT_NE(recs[0].get("primary").find("\nEEDlocation=,\n"), std::string::npos);
    EXPECT_TRUE(r.snapshotRuns().empty());
    EXPECT_EQ(r.traced("no vorpex.snap: snapshot flag=TRUE ip="), 1u);
}

// The in worker records the event before the model takes it in: a warm
// start's card call-out carries the card's FRU number, and the box the
// trap names is emptied only afterwards, FRU records included.
TEST(AsyncEvent, WarmStartCallsOutWhatTheModelHeldBefore)
{
    Rig r;
    const auto warmStart = [&](int card, int seq) {
        B b;
        b.num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, TRAP_WARM_START).num(K::EVENTID, 0xCB100004u);
        if (card >= 0)
            b.num(K::CARDNUM, static_cast<uint32_t>(card));
        const std::string p = b;
        r.mark = qorntest::traceTexts(r.t.trace()).size();
        A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, seq, SW_ID, 0, REPLY, p));
        ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t); }));
    };
    // Naming the card.
    warmStart(3, 1);
    auto recs = r.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].get("refCodeExt").find("," + SW_BOX + "-P1-C3,45Q2103,YL1000000303,28e1)"),
              std::string::npos)
        << recs[0].get("refCodeExt");
    EXPECT_EQ(qorntest::firstMissingInOrder(
                  r.traces(), {"complete calling Torvel for event-id=0xcb100004.",
                               "SYSTEM-TRAP_WARM_START: trap-name=4, dev_id=10003, loc-code=" +
                                   SW_BOX + "-P1-C3."}),
              "");

    // Naming the box: the handler empties it after the record was made
    // with the chassis values, which the box keeps.
    warmStart(-1, 2);
    recs = r.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].get("refCodeExt").find("(" ), 0u);
    EXPECT_NE(recs[1].get("refCodeExt").find("," + SW_BOX + ",12R3410,BP00001,NA)"), std::string::npos)
        << recs[1].get("refCodeExt");
    EXPECT_TRUE(r.t->topo_devices.at(SW_BOX).box_frus.empty());
    EXPECT_TRUE(r.t->topo_devices.at(SW_BOX).box_nodes.empty());
    // What the first record called out is no longer in the model.
    const std::string after = qorntest::quietly([&] {
        ModelGuard g(r.t->devs_map_mutex);
        return r.t->getVpdInfo(SW_BOX + "-P1-C3", "SWITCH_CARD");
    });
    EXPECT_EQ(after, "NA,NA,NA");
}

TEST(AsyncEvent, SwitchDownNamesTheEmptiedChassis)
{
    qorntest::runInNetns([] {
        Rig r;
        r.t->my_source_id = 5;
        for (auto& d : r.t->dev_list)
            d.second.explored();
        std::map<int, NmDevice> hub = r.t->dev_list;
        hub.at(SW_ID).deviceDown();
        A::add(*r.t, r.t->in_nm_queue,
               message(NM_ASYNC, UPDATE_DEV_MAP, 1, 0, 5, SEND, topotest::listPayload(hub)));
        ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t); }));
        EXPECT_TRUE(r.t->topo_devices.at(SW_BOX).box_nodes.empty());
        const auto recs = r.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].get("errorID"), "-4095");
        EXPECT_NE(recs[0].get("refCodeExt").find("," + SW_BOX + ",12R3410,BP00001,NA)"),
                  std::string::npos)
            << recs[0].get("refCodeExt");
    });
}

// The in worker's two device-event paths record the same payload alike.
TEST(AsyncEvent, DeviceEventAndNoticeEachGiveOneRecord)
{
    Rig r;
    const std::string p = B().num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, TRAP_LINK_DOWN)
                              .num(K::EVENTID, 0xCB10E006u).num(K::CARDNUM, 3).num(K::INDEX, 5);
    A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, 1, SW_ID, 0, REPLY, p));
    A::add(*r.t, r.t->in_nm_queue, message(NM_ASYNC, ASYNC, 2, SW_ID, 0, SEND, p));
    ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t); }));
    if (!r.t.in().empty()) {
        ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t); }));
    }
    const auto recs = r.records();
    ASSERT_EQ(recs.size(), 2u);
    for (const TorvelRecord& rec : recs) {
        EXPECT_EQ(rec.get("errorID"), "-8186");
        EXPECT_EQ(rec.get("refCodeExt").find("(0"), 0u);
        EXPECT_NE(rec.get("refCodeExt").find("," + PORT + ","), std::string::npos);
    }
}

// The caller does not wait for a snapshot: the entry is recorded once the
// script has ended, and an entry without a snapshot that follows it waits
// its turn, so the log keeps the order of the events.
TEST(AsyncEvent, ASnapshotRunsOffTheCallerAndTheLogKeepsTheOrder)
{
    Rig r;
    setenv("VORPEX_SNAP_DELAY", "3", 1);
    {
        ModelGuard g(r.t->devs_map_mutex);
        qorntest::quietly([&] {
            r.t->logAsyncEvent(SW_ID, portTrap(0xCB10E006u));
            return 0;
        });
        EXPECT_TRUE(r.records().empty()) << "the caller waited for the script";
        B b;
        b.num(K::EVENTTYPE, HCA_STATE_CHANGE).text(K::LOCCODE, CEC);
        portIds(b, 0x3C5E0021u, 0);
        qorntest::quietly([&] {
            r.t->logAsyncEvent(CEC_ID, b);
            return 0;
        });
        EXPECT_TRUE(r.records().empty()) << "the later entry went first";
    }
    r.t->settleEntries();
    unsetenv("VORPEX_SNAP_DELAY");
    std::vector<std::string> got;
    for (const TorvelRecord& rec : r.records())
        got.push_back(rec.get("errorID"));
    EXPECT_EQ(got, (std::vector<std::string>{"-8186", "33"}));
    EXPECT_EQ(r.snapshotRuns().size(), 1u);
}
