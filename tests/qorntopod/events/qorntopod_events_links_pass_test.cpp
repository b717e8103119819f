// Device events over a generated model, with the neighbour pass over the
// changed box only and the link index kept from pass to pass, against the
// pass over the whole model with an index built for every pass: for a table
// of event sequences (adapter and port changes of a server, link-down traps
// of switch and server links, repeated and interleaved) both leave the same
// database and the same model. And the in worker's run of queued events:
// every event applied and recorded, one rewrite and one notice for the run,
// the database the same as after one rewrite per event.

#include "qorntopod_test_util.h"

#include "PayloadBuilder.h"
#include "QorntopodEventsTestAccess.h"
#include "ServiceableLog.h"
#include "TopoDbRig.h"
#include "TopoEquality.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace topotest;
using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;
using EA = QorntopodEventsTestAccess;
using qorntest::TopoFixture;

namespace {

const int ME = 5;
const int SW1 = 10000;
const int CEC = 10002;
const std::string CEC_BOX = "U1234.AB1.0000001";
const std::string HEAD = "02:00:2B:01:00:01:";
const std::string ADAPTER = CEC_BOX + "-P1-C1";

B spd() { return B(B::Style::BLANK_BEFORE); }

// An adapter topology of server 1 as the service-processor daemon writes
// it: adapter h's two logical switches, its logical HCA of a partition
// named lpar on its first port, faced by the switch port nbr_index.
std::string hcaTopology(int type, int h, const std::string& lpar, int nbr_index)
{
    const std::string hh = "0" + std::to_string(h);
    const std::string lhca = HEAD + hh + ":0A";
    const std::string lsw1 = HEAD + hh + ":80";
    const std::string lsw2 = HEAD + hh + ":81";
    const std::string adapter = CEC_BOX + "-P1-C" + std::to_string(h);
    B b = spd();
    b.text(K::BOXLOCCODE, CEC_BOX);
    b.open(G::NODE).num(K::NUMLHCAS, 1).num(K::TYPE, PHCA).num(K::P1CONNSTATE, 2)
        .num(K::P2CONNSTATE, 1).text(K::LOCCODE, adapter).close();
    b.num(K::EVENTTYPE, static_cast<uint32_t>(type));
    b.open(G::NODE).num(K::LPARID, 10).text(K::LOCCODE, adapter).num(K::TYPE, LHCA)
        .text(K::NODEGUID, lhca).close();
    b.open(G::NODE).text(K::LOCCODE, adapter).num(K::TYPE, PHCA).text(K::P1NODEGUID, lsw1).close();
    b.open(G::PORT).text(K::NODEGUID, lhca).text(K::PORTGUID, HEAD + hh + ":2A")
        .text(K::PORTPREFIX, "FE:80:00:00:00:00:00:00").text(K::NBRPORTGUID, lsw1)
        .num(K::INDEX, 1).text(K::LOCCODE, adapter + "-T1").num(K::NBRINDEX, 2)
        .num(K::PHYSSTATE, LINKUP).num(K::PORTSTATE, ACTIVE).close();
    for (const std::string& sw : {lsw1, lsw2})
        b.open(G::NODE).text(K::NODEPREFIX, "FE:80:00:00:00:00:00:00").text(K::LOCCODE, adapter)
            .num(K::TYPE, LSW).text(K::NODEGUID, sw).close();
    b.open(G::PORT).text(K::NODEGUID, lsw1).text(K::NBRPORTGUID, HEAD + hh + ":2A").num(K::INDEX, 2)
        .num(K::PHYSSTATE, LINKUP).num(K::PORTSTATE, ACTIVE).num(K::NBRINDEX, 1).close();
    b.open(G::PORT).text(K::NODEGUID, lsw2).num(K::INDEX, 1).num(K::NBRINDEX,
                                                                  static_cast<uint32_t>(nbr_index))
        .num(K::PHYSSTATE, LINKUP).num(K::PORTSTATE, ACTIVE).close();
    b.open(G::NODE).text(K::LHCALPAR, lpar).text(K::NODEGUID, lhca).num(K::TYPE, LHCA).close();
    return b;
}

// A link-down trap as the switch daemon's event leaves it once the
// location code is built: the port's whole code.
std::string linkDown(const std::string& port_code)
{
    return B().num(K::EVENTTYPE, SYSTEM).num(K::TRAPNAME, static_cast<uint32_t>(TRAP_LINK_DOWN))
        .text(K::LOCCODE, port_code).num(K::EVENTID, 0xCB10F002u);
}

struct Rig {
    qorntest::ScopedFakeClock clock{timeval{qorntest::TOPO_GOLDEN_TIME, 0}};
    Daemon t;
    ServiceableStandIn log{nullptr, "TEST"};
    int seq = 1;
    explicit Rig(bool whole)
    {
        qorntest::TopoGenParams p;
        p.switches = 3;
        p.ports_per_switch = 12;
        p.servers = 2;
        p.hcas_per_server = 2;
        p.lpars_per_hca = 2;
        p.cabled_slots = 2;
        TopoFixture::generate(*t, p);
        t->my_source_id = ME;
        t->setServiceableLog(&log);
        for (auto& d : t->dev_list)
            d.second.explored();
        t->scoped_neighbour_pass = !whole;
        t->keep_link_index = !whole;
        // Both sides of every link, as an exploration leaves them.
        qorntest::quietly([&] { return t->updateSubnetAndNeighbor(); });
    }
    int update(int dev_id, const std::string& payload)
    {
        return qorntest::quietly([&] { return EA::update(*t, dev_id, payload); });
    }
    std::string db() const { return qorntest::readFile(t.root.at(TopoModel::TOPO_DB_FILE)); }
    // Port location codes of the model's switch ports that have a link.
    std::vector<std::string> linkedSwitchPorts()
    {
        std::vector<std::string> out;
        for (const auto& b : t->topo_devices)
            if (b.second.box_type == "SW")
                for (const auto& n : b.second.box_nodes)
                    for (const auto& p : n.second.ports)
                        if (!p.second.nbr_location_code.empty() && p.second.nbr_location_code != "-")
                            out.push_back(p.second.port_location_code);
        return out;
    }
};

// One step of a sequence: a server event, or a link down of the k-th
// linked switch port (as the model stands before the sequence).
struct Step {
    int type; // PORT_STATE_CHANGE, HCA_STATE_CHANGE or TRAP_LINK_DOWN
    int hca;
    std::string lpar;
    int nbr_index;
};

// The database after the steps, without its time line, and the model.
std::string run(bool whole, const std::vector<Step>& steps, std::unique_ptr<qorntest::ModelSnapshot>& model,
                size_t& links_made)
{
    Rig r(whole);
    const std::vector<std::string> linked = r.linkedSwitchPorts();
    for (const Step& s : steps) {
        if (s.type == TRAP_LINK_DOWN)
            EXPECT_EQ(r.update(SW1, linkDown(linked.at(static_cast<size_t>(s.hca) % linked.size()))), 0);
        else
            EXPECT_EQ(r.update(CEC, hcaTopology(s.type, s.hca, s.lpar, s.nbr_index)), 0);
    }
    model.reset(new qorntest::ModelSnapshot(*r.t));
    links_made += r.t.count("found neighbor port. its index=");
    return qorntest::withoutTimeLine(r.db());
}

} // namespace

// The pass over the changed box gives the database (and the model) the pass
// over the whole model gives, event sequence after event sequence.
TEST(EventNeighbourPass, TheOneBoxPassGivesTheWholePassDatabase)
{
    const int PSC = PORT_STATE_CHANGE;
    const int HSC = HCA_STATE_CHANGE;
    const int LD = TRAP_LINK_DOWN;
    const std::vector<std::vector<Step>> table = {
        {{PSC, 1, "web", 3}},
        {{HSC, 2, "db", 5}},
        {{PSC, 1, "web", 3}, {PSC, 1, "web", 3}},
        {{PSC, 1, "web", 3}, {PSC, 2, "db", 4}, {PSC, 1, "app", 6}},
        {{LD, 0, "", 0}, {PSC, 1, "web", 3}},
        {{PSC, 1, "web", 3}, {LD, 1, "", 0}, {LD, 1, "", 0}, {HSC, 2, "db", 3}},
        {{LD, 2, "", 0}, {LD, 5, "", 0}, {PSC, 2, "db", 7}, {LD, 7, "", 0}, {PSC, 1, "web", 7}},
        {{PSC, 1, "web", 2}, {PSC, 2, "web", 2}, {HSC, 1, "web", 2}, {LD, 3, "", 0}, {PSC, 2, "x", 9}},
    };
    size_t links_made = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("sequence " + std::to_string(i));
        std::unique_ptr<qorntest::ModelSnapshot> models[2];
        size_t whole_links = 0;
        const std::string scoped = run(false, table[i], models[0], links_made);
        const std::string whole = run(true, table[i], models[1], whole_links);
        EXPECT_FALSE(scoped.empty());
        EXPECT_EQ(scoped, whole);
        EXPECT_EQ(qorntest::diffModel(*models[0], *models[1]), "");
    }
    // The events' ports are linked by the passes: the comparison is not
    // between two untouched models.
    EXPECT_GT(links_made, table.size());
}

// A run of device events queued together: each applied, recorded and
// traced, one rewrite and one REFRESH_TOPO for the run, and the database
// the one-rewrite-per-event worker leaves. Counted, never timed.
TEST(EventNeighbourPass, AQueuedRunOfEventsLosesNoneAndRewritesOnce)
{
    const int EVENTS = 400;
    std::string dbs[2];
    for (int batched = 0; batched < 2; ++batched) {
        SCOPED_TRACE(batched != 0 ? "batched" : "one rewrite per event");
        Rig r(false);
        r.t->batch_queued_events = batched != 0;
        const std::vector<std::string> linked = r.linkedSwitchPorts();
        ASSERT_FALSE(linked.empty());
        for (int k = 0; k < EVENTS; ++k) {
            const std::string p = k % 50 == 7 ? hcaTopology(PORT_STATE_CHANGE, 1 + k % 2, "web", 3)
                                              : linkDown(linked[static_cast<size_t>(k * 7) % linked.size()]);
            A::add(*r.t, r.t->in_nm_queue,
                   message(DEV_ASYNC, ASYNC, r.seq++, k % 50 == 7 ? CEC : SW1, ME, SEND, p));
        }
        ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t) ? 0 : 1; }) == 0);
        EXPECT_TRUE(r.t.in().empty());
        EXPECT_EQ(r.t.count("processDevAsync rc="), static_cast<size_t>(EVENTS));
        EXPECT_EQ(r.t.count("************************* ASYNC DONE"), static_cast<size_t>(EVENTS));
        EXPECT_EQ(r.log.recorded().size(), static_cast<size_t>(EVENTS));
        const size_t rewrites = r.t.count("target table=");
        size_t refreshes = 0;
        for (const NmMsg& m : r.t.out())
            refreshes += m.getCommand() == NM_ASYNC && m.getSubCommand() == REFRESH_TOPO ? 1 : 0;
        EXPECT_EQ(refreshes, rewrites);
        if (batched != 0) {
            EXPECT_EQ(rewrites, 1u);
            EXPECT_EQ(r.t.count("auto refresh and done."), 1u);
        } else {
            EXPECT_EQ(rewrites, static_cast<size_t>(EVENTS));
        }
        dbs[batched] = qorntest::withoutTimeLine(r.db());
    }
    EXPECT_EQ(dbs[0], dbs[1]);

    // Another message in the run gets the database the events before it
    // left: the owed rewrite comes first.
    Rig r(false);
    const std::vector<std::string> linked = r.linkedSwitchPorts();
    A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, r.seq++, SW1, ME, SEND, linkDown(linked[0])));
    A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, r.seq++, SW1, ME, SEND, linkDown(linked[1])));
    A::add(*r.t, r.t->in_nm_queue, message(NM_ASYNC, REEXPLORE_DEVICES, r.seq++, 0, ME, SEND, ""));
    A::add(*r.t, r.t->in_nm_queue, message(DEV_ASYNC, ASYNC, r.seq++, SW1, ME, SEND, linkDown(linked[2])));
    ASSERT_TRUE(qorntest::quietly([&] { return A::inPass(*r.t) ? 0 : 1; }) == 0);
    EXPECT_EQ(r.t.count("target table="), 2u);
    EXPECT_EQ(qorntest::firstMissingTextInOrder(
                  r.t.trace(), {"found port_location_code=" + linked[1], "target table=Chassis.",
                                "got processNmAsync", "found port_location_code=" + linked[2],
                                "target table=Chassis."}),
              "");
}
