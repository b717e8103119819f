// Server explorations as programs: the simulated hardware server with the
// sample and the odd-servers fabrics, the real hub, the service-processor
// daemon and a scripted topology daemon. Each explore reply is compared
// byte for byte with a golden payload written by hand, the simulator's log
// shows the requests in order, and the topology side reads every reply
// whole: the shared tagged-payload reader and payload2model, which runs it
// through the topology model. The simulator's faults (malformed answers, a
// held answer, set fields, paged hypervisor answers) drive the rest.

#include "teskd_readback.h"
#include "teskd_sim_rig.h"

#include "HostNs.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace teskdsim;
using teskdtest::ReadBack;
using teskdtest::readBack;
using qorntest::RecordedFrame;

namespace {

const int DEV_REPLY_CMD = 7;

std::string hex(const std::string& s) { return hexbytes::toSpacedHex(s); }
std::string le32(uint32_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
std::string expstate(uint32_t s) { return " EXPSTATE " + le32(s); }

// A reply every topology reader can take: read to its end, no key with an
// empty value, exactly one exploration state.
void expectReadable(const std::string& p, uint32_t state)
{
    const ReadBack r = readBack(p);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.empty_texts, 0);
    EXPECT_EQ(r.states, std::vector<uint32_t>{state});
}

// payload2model's box section for one reply of device dev.
std::string boxReport(const Rig& rig, int dev, const std::string& payload)
{
    const std::string file = rig.root.path() + "/reply-" + std::to_string(dev) + ".bin";
    if (!qorntest::writeFile(file, payload))
        return "cannot write " + file;
    const qorntest::ProgramRun run =
        qorntest::runProgram({BIN + "/tests/tools/payload2model", std::to_string(dev), file});
    if (run.exitCode() != 0)
        return "payload2model failed: " + run.err;
    return run.out;
}

std::string lineAfter(const std::string& text, const std::string& heading)
{
    const size_t at = text.find(heading);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + heading.size();
    return text.substr(from, text.find('\n', from) - from);
}

struct Golden {
    int dev;
    const char* fixture;
    std::vector<std::string> ops;
    // payload2model: the box line, the [FRU] groups and physical HCAs read
    std::string box;
    int fru_groups;
    int phys_hcas;
};

void exploreAll(Rig& rig, const std::vector<Golden>& goldens)
{
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.fixture);
        const int seq = rig.sendExplore(g.dev);
        ASSERT_GT(seq, 0);
        RecordedFrame f;
        ASSERT_TRUE(rig.replyOf(seq, f)) << rig.teskd.trace();
        EXPECT_EQ(f.cmd, DEV_REPLY_CMD);
        EXPECT_EQ(f.dest, g.dev);
        EXPECT_EQ(hex(f.payload), hex(hexbytes::fixture(std::string("teskd/") + g.fixture)));
        EXPECT_EQ(opsSent(rig.sim, seq, g.dev), g.ops);
        expectReadable(f.payload, 3);
        const std::string model = boxReport(rig, g.dev, f.payload);
        EXPECT_EQ(lineAfter(model, "== box (1)\n"), g.box) << model;
        EXPECT_EQ(lineAfter(model, "fru groups="), std::to_string(g.fru_groups));
        EXPECT_EQ(lineAfter(model, "== phys_hcas ("), std::to_string(g.phys_hcas) + ")");
    }
}

const std::vector<std::string> FIRST4 = {"0x0103", "0x0107", "0x1104", "0x110c"};
const std::vector<std::string> FIRST5 = {"0x0103", "0x0107", "0x1104", "0x0f0b", "0x110c"};

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs body on a rig of the fabric (sample or odd servers) that is up, in a
// network namespace of its own.
void onRig(const std::string& fabric, const std::function<void(Rig&)>& body)
{
    qorntest::runInNetnsResolving(
        [&] {
            Rig rig;
            const std::string last = fabric == SAMPLE
                                         ? "Device ID 10003 now points to vport 0x00000104."
                                         : "Device ID 10003 now points to vport 0x00000304.";
            ASSERT_TRUE(rig.start(fabric, last)) << rig.teskd.trace();
            body(rig);
        },
        120);
}

// Explores "Alpha one" with the simulator's answers paged ("set pages"
// pages); its reply, and per request of operation op its DRC index and the
// 4 hex digits of its data from at (the offset asked for).
bool pagedExplore(Rig& rig, const std::string& pages, const std::string& op, size_t at,
                  RecordedFrame& f, std::vector<std::string>& asked)
{
    if (rig.sim.control("set pages " + pages).compare(0, 2, "ok") != 0)
        return false;
    const int seq = rig.sendExplore(10000);
    if (!rig.replyOf(seq, f)) {
        ADD_FAILURE() << rig.teskd.trace();
        return false;
    }
    EXPECT_EQ(f.cmd, DEV_REPLY_CMD);
    for (const SentRequest& r : requestsSent(rig.sim, seq, 10000))
        if (r.op == op)
            asked.push_back(r.drc + "/" + r.data.substr(at, 4));
    return true;
}

} // namespace

TEST(TeskdExploreSim, SampleServersExploreToTheirGoldenReplies)
{
    onRig(SAMPLE, [](Rig& rig) {
        exploreAll(
            rig,
            {{10003, "explore-gamma.hex", FIRST4,
              "dev-id=10003 type=CEC name=\"Gamma\" state=0 exp_state=3 loccode=\"Gamma\" "
              "frame=0 cage=0 numnodes=0",
              0, 0},
             {10000, "explore-alpha-one.hex",
              cat(FIRST4, {"0x8f0f", "0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0c04", "0x0203",
                           "0x0203", "0x0203"}),
              "dev-id=10000 type=CEC name=\"Alpha one\" state=4 exp_state=3 "
              "loccode=U1234.AB1.0000001 frame=0 cage=0 numnodes=2",
              4, 2},
             {10001, "explore-beta.hex",
              cat(FIRST4, {"0x8f0f", "0x0f0e", "0x0c03", "0x0c04", "0x0203"}),
              "dev-id=10001 type=CEC name=\"Beta\" state=4 exp_state=3 "
              "loccode=U1234.AB1.0000002 frame=0 cage=0 numnodes=1",
              2, 1}});

        // The follow-ups of "Alpha one" carry their HCA: the VPD
        // requests its handle, the topology requests its DRC index, in
        // the correlator (little-endian), all with the explore's sequence.
        const int seq = rig.sendExplore(10000);
        RecordedFrame f;
        ASSERT_TRUE(rig.replyOf(seq, f));
        std::vector<std::string> fields;
        for (const SentRequest& r : requestsSent(rig.sim, seq, 10000))
            if (r.op == "0x0f0e" || r.op == "0x0c04")
                fields.push_back(r.op + "/" + r.drc);
        EXPECT_EQ(fields, (std::vector<std::string>{"0x0f0e/01000100", "0x0f0e/02000100",
                                                    "0x0c04/01000121", "0x0c04/02000121"}));
        const std::string model = boxReport(rig, 10000, f.payload);
        EXPECT_NE(model.find("== box frus (2)\nU1234.AB1.0000001-P1-C8 ccin=0xAB12 "
                             "fru_num=12A3456 fru_pn= fru_sn=AB12CD000001\n"
                             "U1234.AB1.0000001-P1-C9 ccin=0xAB12 fru_num=12A3456 fru_pn= "
                             "fru_sn=AB12CD000002\n"),
                  std::string::npos)
            << model;
    });
}

TEST(TeskdExploreSim, OddServersExploreToTheirGoldenReplies)
{
    onRig(SERVERS, [](Rig& rig) {
        // Version-4 service processors (24-inch frames) get five first
        // requests, the version-3 one four. The loop-string HCA of Delta
        // gets no topology request; Echo's HCA missing from the
        // hypervisor list gets none either.
        exploreAll(
            rig,
            {{10000, "explore-delta.hex",
              cat(FIRST5, {"0x8f0f", "0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0203", "0x0203"}),
              "dev-id=10000 type=CEC name=\"Delta 'north' one\" state=4 exp_state=3 "
              "loccode=U1234.AB1.0000011 frame=3 cage=0 numnodes=2",
              4, 2},
             {10001, "explore-echo.hex",
              cat(FIRST5,
                  {"0x8f0f", "0x0f0e", "0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0c04"}),
              // No BOXLOCCODE: the box goes by its name.
              "dev-id=10001 type=CEC name=\"Echo\" state=4 exp_state=3 loccode=\"Echo\" "
              "frame=5 cage=2 numnodes=3",
              6, 3},
             {10002, "explore-foxtrot.hex", FIRST5,
              "dev-id=10002 type=CEC name=\"Foxtrot\" state=2 exp_state=3 "
              "loccode=\"Foxtrot\" frame=0 cage=0 numnodes=0",
              0, 0},
             {10003, "explore-golf.hex", FIRST4,
              "dev-id=10003 type=CEC name=\"Golf\" state=1 exp_state=3 loccode=\"Golf\" "
              "frame=0 cage=0 numnodes=0",
              0, 0}});
    });
}

TEST(TeskdExploreSim, ServerNamesFromOutsideCannotSteerTheReader)
{
    onRig(SAMPLE, [](Rig& rig) {
        // Each case renames the server of the one before.
        struct Case {
            const char* quoted; // as the control command takes it
            std::string name_piece;
        } cases[] = {
            {"EXPSTATE", " BOXNAME \"EXPSTATE\" BOXTYPE CEC "},
            {"\"a\\\" b\"", " BOXNAME \"a' b\" BOXTYPE CEC "},
            // White space after the opening quote is dropped by the
            // shared writer: the value's first word starts with it. No
            // bracket stays in a value, so no word of it is a tag.
            {"\"  EVENTTYPE  [NODE] \"", " BOXNAME \"EVENTTYPE  (NODE) \" BOXTYPE CEC "},
        };
        std::string previous = "Gamma";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.quoted);
            const std::string a =
                rig.sim.control("set server=" + previous + " name=" + c.quoted);
            ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
            previous = c.quoted;
            const int seq = rig.sendExplore(10003);
            RecordedFrame f;
            ASSERT_TRUE(rig.replyOf(seq, f));
            EXPECT_EQ(hex(f.payload),
                      hex(c.name_piece + " BOXSTATE " + le32(0) + expstate(3)));
            expectReadable(f.payload, 3);
            const std::string model = boxReport(rig, 10003, f.payload);
            EXPECT_NE(lineAfter(model, "== box (1)\n").find(" state=0 exp_state=3 "),
                      std::string::npos)
                << model;
        }
    });
}

TEST(TeskdExploreSim, MalformedAnswersStopAtThePayloadEndAndMarkPartialOnce)
{
    onRig(SAMPLE, [](Rig& rig) {
        // Each topology answer asks for its partitions' names; the two of
        // "Alpha one" add 16 node groups with the three name groups.
        const std::vector<std::string> all = {"0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0c04",
                                              "0x0203", "0x0203", "0x0203"};
        const std::vector<std::string> names3 = {"0x0203", "0x0203", "0x0203"};
        struct Case {
            const char* fault; // of the next matching answer to "Alpha one"
            std::vector<std::string> follow_ups; // after the HCA-list request
            uint32_t state;
            size_t nodes, frus; // groups in the reply
            size_t stops;       // trace lines of a walk cut short
        } cases[] = {
            // Server HCA list: what was whole is kept, nothing is asked
            // for the rest; once PARTIAL, the VPD answers add nothing.
            {"op=0x8f0f kind=count", all, 2, 20, 2, 1},
            {"op=0x8f0f kind=size0", cat({"0x0c03", "0x0c04", "0x0c04"}, names3), 2, 18, 0, 1},
            {"op=0x8f0f kind=past-end", cat({"0x0c03", "0x0c04", "0x0c04"}, names3), 2, 18, 0, 1},
            {"op=0x8f0f cut=70", cat({"0x0f0e", "0x0c03", "0x0c04", "0x0c04"}, names3), 2, 19, 1, 1},
            // Hypervisor list.
            {"op=0x0c03 kind=count", all, 2, 20, 4, 1},
            {"op=0x0c03 kind=past-end", {"0x0f0e", "0x0f0e", "0x0c03"}, 2, 2, 4, 1},
            {"op=0x0c03 cut=60", {"0x0f0e", "0x0f0e", "0x0c03"}, 2, 2, 4, 1},
            // A location code of length 0: the next record starts inside
            // the first one's text, which cannot hold it whole.
            {"op=0x0c03 kind=size0",
             {"0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0203", "0x0203"}, 2, 13, 4, 1},
            // VPD: a length past the end keeps nothing of it; a VPD of
            // no bytes gives no group and is no failure.
            {"op=0x0f0e kind=past-end", all, 2, 20, 2, 0},
            {"op=0x0f0e cut=40", all, 2, 20, 2, 0},
            {"op=0x0f0e kind=size0", all, 3, 20, 3, 0},
            // Topology of C8 cut inside its first record: nothing of it,
            // no name asked for it; C9's records and name still come.
            {"op=0x0c04 cut=60", {"0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0c04", "0x0203"}, 2, 10, 4, 1},
            // C8's first port count past the end: the same.
            {"op=0x0c04 kind=past-end", {"0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0c04", "0x0203"}, 2, 10, 4, 1},
            // C8's record counts 0x7FFF: its two logical switches, whole,
            // are taken for two logical HCAs of no ports (the counts are
            // all that says where a record kind ends), each asked its
            // name; then the walk stops once at the payload end.
            {"op=0x0c04 kind=count",
             cat({"0x0f0e", "0x0f0e", "0x0c03", "0x0c04", "0x0c04"}, cat(names3, {"0x0203", "0x0203"})), 2, 20, 4, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fault);
            const size_t trace_from = rig.teskd.trace().size();
            const std::string a =
                rig.sim.control(std::string("malformed mjr=0x50 mnr=0x60 dev=10000 ") + c.fault);
            ASSERT_EQ(a.compare(0, 2, "ok"), 0) << a;
            const int seq = rig.sendExplore(10000);
            RecordedFrame f;
            ASSERT_TRUE(rig.replyOf(seq, f)) << rig.teskd.trace().substr(trace_from);
            EXPECT_EQ(f.cmd, DEV_REPLY_CMD);
            EXPECT_EQ(opsSent(rig.sim, seq, 10000), cat(cat(FIRST4, {"0x8f0f"}), c.follow_ups));
            expectReadable(f.payload, c.state);
            const ReadBack r = readBack(f.payload);
            EXPECT_EQ(r.count("[NODE]"), c.nodes);
            EXPECT_EQ(r.count("[FRU]"), c.frus);
            // The explore's own parts are all there before the state.
            const std::string head = " BOXNAME \"Alpha one\" BOXTYPE CEC  BOXSTATE " + le32(4);
            EXPECT_EQ(hex(f.payload.substr(0, head.size())), hex(head));
            const std::string trace = rig.teskd.trace().substr(trace_from);
            EXPECT_EQ(qorntest::countOccurrences(trace, " walk: "), c.stops) << trace;
            EXPECT_EQ(qorntest::countOccurrences(trace, "Explore State = PARTIAL."), c.state == 2 ? 1u : 0u);
            const std::string model = boxReport(rig, 10000, f.payload);
            EXPECT_NE(lineAfter(model, "== box (1)\n")
                          .find(" state=4 exp_state=" + std::to_string(c.state) + " "),
                      std::string::npos)
                << model;
        }
    });
}

TEST(TeskdExploreSim, TwoServersExploredAtOnceEachKeepTheirOwnState)
{
    onRig(SAMPLE, [](Rig& rig) {
        // "Gamma" in standby; the HCA list of "Alpha one" held until the
        // standby server's explore has finished.
        ASSERT_EQ(rig.sim.control("set server=Gamma power=1 run=0").compare(0, 2, "ok"), 0);
        const std::string held =
            rig.sim.control("delay mjr=0x50 mnr=0x60 dev=10000 op=0x8f0f ms=60000");
        ASSERT_EQ(held.compare(0, 2, "ok"), 0) << held;
        const int alpha = rig.sendExplore(10000);
        const int gamma = rig.sendExplore(10003);
        RecordedFrame g, a;
        ASSERT_TRUE(rig.replyOf(gamma, g)) << rig.teskd.trace();
        EXPECT_TRUE(rig.topo.frames().size() > 0);
        for (const RecordedFrame& f : rig.topo.frames())
            EXPECT_NE(f.seq, alpha) << "the functional server's explore waits for its HCAs";
        ASSERT_EQ(rig.sim.control("resume").compare(0, 2, "ok"), 0);
        ASSERT_TRUE(rig.replyOf(alpha, a)) << rig.teskd.trace();

        EXPECT_EQ(hex(g.payload), hex(" BOXNAME \"Gamma\" BOXTYPE CEC  BOXSTATE " + le32(2) +
                                      expstate(3)));
        // Both VPD groups and both hypervisor groups: not cut short by
        // the other server's state.
        EXPECT_EQ(hex(a.payload), hex(hexbytes::fixture("teskd/explore-alpha-one.hex")));
        expectReadable(a.payload, 3);
        expectReadable(g.payload, 3);
    });
}

TEST(TeskdExploreSim, PagedHypervisorAnswersAreFetchedOnceEach)
{
    onRig(SAMPLE, [](Rig& rig) {
        RecordedFrame f;
        std::vector<std::string> hca_info;
        // Counted once: the explore finishes as soon as the last answer
        // is in, not at its time-out.
        ASSERT_TRUE(pagedExplore(rig, "hca-info=1", "0x0c03", 0, f, hca_info));
        // The first from offset 0; the next for all HCAs (handle
        // 0xFFFFFFFF) from the token, record 1.
        EXPECT_EQ(hca_info, (std::vector<std::string>{"00000000/0000", "ffffffff/0001"}));
        // Every HCA once, and the records of an unpaged reply (the topology
        // and name answers interleave with the second page).
        EXPECT_EQ(teskdtest::sortedGroups(f.payload),
                  teskdtest::sortedGroups(hexbytes::fixture("teskd/explore-alpha-one.hex")));
        expectReadable(f.payload, 3);
    });
}

TEST(TeskdExploreSim, PagedTopologyIsFollowedFromEachTokenAndEveryRecordComesOnce)
{
    onRig(SAMPLE, [](Rig& rig) {
        RecordedFrame f;
        std::vector<std::string> topo;
        ASSERT_TRUE(pagedExplore(rig, "topology=2", "0x0c04", 8, f, topo));
        // HCA C8 holds 5 records (2 + the no-partition one + 2 switches),
        // C9 4: pages of 2 give tokens 2 and 4, and 2 for C9.
        EXPECT_EQ(topo, (std::vector<std::string>{"01000121/0000", "02000121/0000",
                                                  "01000121/0002", "02000121/0002",
                                                  "01000121/0004"}))
            << rig.teskd.trace();
        EXPECT_EQ(teskdtest::sortedGroups(f.payload),
                  teskdtest::sortedGroups(hexbytes::fixture("teskd/explore-alpha-one.hex")));
        // The first chain's end writes the state, once.
        expectReadable(f.payload, 3);
        EXPECT_EQ(qorntest::countOccurrences(rig.teskd.trace(), "Getting more Topology info."), 3u);
    });
}
