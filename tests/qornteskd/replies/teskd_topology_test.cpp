// The service-processor daemon's HCA-topology and partition-name writers,
// in-process with hand-written hypervisor answers: the exact text of a
// topology reply (records passed over, ports, states, switch ports), the
// follow-up requests and their counts, an HCA missing from the map, answers
// cut short, the event forms with their event-log record, and partition
// names from outside that must not steer the topology reader.

#include "teskd_exchange_util.h"
#include "teskd_readback.h"

#include "Netns.h"
#include "TraceRecordSink.h"

#include <chrono>

using namespace teskdtest;

namespace {

std::string be16(unsigned v)
{
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

struct LPort {
    uint64_t guid, prefix, nbr;
    uint16_t num, nbrnum;
    unsigned char phys, state;
};
struct LHca {
    uint16_t lpar;
    uint16_t nports; // as announced
    uint64_t guid;
    std::vector<LPort> ports;
};
struct SPort {
    uint64_t nbr;
    uint16_t num;
    unsigned char phys, state;
    uint16_t nbrnum;
};
struct LSw {
    uint64_t prefix, guid;
    std::vector<SPort> ports;
};

std::string lportBytes(const LPort& p)
{
    return be64(p.guid) + be64(p.prefix) + be64(p.nbr) + be16(p.num) + be16(p.nbrnum) +
           std::string{static_cast<char>(p.phys), static_cast<char>(p.state)} + be16(0);
}

// A topology answer: counts and token at data offsets 0, 2 and 4, records
// from 8; a no-partition record is 80 bytes whatever its port count says.
std::string topoBody(const std::vector<LHca>& lhcas, const std::vector<LSw>& lsws,
                     unsigned token = 0, int n_lhca = -1, int n_lsw = -1)
{
    std::string p = passThru(24, 0x0C04);
    p += be16(n_lhca < 0 ? static_cast<unsigned>(lhcas.size()) : static_cast<unsigned>(n_lhca));
    p += be16(n_lsw < 0 ? static_cast<unsigned>(lsws.size()) : static_cast<unsigned>(n_lsw));
    p += be16(token) + be16(0);
    for (const LHca& l : lhcas) {
        p += be16(l.lpar) + be16(l.nports) + be32(0x21010001) + be64(l.guid);
        if (l.lpar == 0xFFFF)
            p += std::string(64, '\x5A');
        for (const LPort& q : l.ports)
            p += lportBytes(q);
    }
    for (const LSw& s : lsws) {
        p += be64(s.prefix) + be64(s.guid) + be16(static_cast<unsigned>(s.ports.size())) +
             std::string(6, '\0');
        for (const SPort& q : s.ports)
            p += be64(q.nbr) + be16(q.num) +
                 std::string{static_cast<char>(q.phys), static_cast<char>(q.state)} +
                 be16(q.nbrnum) + be16(0);
    }
    return p;
}

std::string nameBody(const std::string& name)
{
    std::string p = passThru(24, 0x0203);
    return p + be16(static_cast<unsigned>(name.size() + 1)) + name + std::string(1, '\0');
}

// The 8 correlator bytes after the sequence and device id.
PoldMsg withCorrelator(PoldMsg m, const std::string& eight)
{
    std::string h = m.getHeader();
    h.replace(22, 8, eight);
    PoldMsg out(h, m.getPayload());
    out.msgReceived();
    return out;
}
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

const uint64_t P1 = 0xFE80000000000001ull, P2 = 0xFE80000000000002ull;
const uint64_t LHCA_A = 0x0200AA0001010100ull, LHCA_B = 0x0200AA0001010200ull;
const uint64_t SW = 0x0200AA0001010080ull;

std::string g(uint64_t v) { return Qornteskd::convertLongLongGUIDToString(v); }

// The pieces of the text, as the reply rules give them.
std::string lhcaNode(uint16_t lpar, const std::string& loc, uint64_t guid)
{
    return " [NODE] LPARID " + le16(lpar) + (loc.empty() ? "" : " LOCCODE " + loc) + " TYPE " +
           le32(8) + " NODEGUID " + g(guid) + " [/NODE] ";
}
std::string physNode(const std::string& loc, bool first, uint64_t nbr)
{
    return " [NODE]" + (loc.empty() ? std::string() : " LOCCODE " + loc) + " TYPE " + le32(5) +
           (first ? " P1NODEGUID " : " P2NODEGUID ") + g(nbr) + " [/NODE] ";
}
std::string lhcaPort(uint64_t node, const LPort& p, const std::string& loc, uint32_t ps,
                     uint32_t ls)
{
    return " [PORT] NODEGUID " + g(node) + " PORTGUID " + g(p.guid) + " PORTPREFIX " +
           g(p.prefix) + " NBRPORTGUID " + g(p.nbr) + " INDEX " + le16(p.num) +
           (loc.empty() ? "" : " LOCCODE " + loc) + " NBRINDEX " + le16(p.nbrnum) +
           " PHYSSTATE " + le32(ps) + " PORTSTATE " + le32(ls) + " [/PORT] ";
}
std::string lswNode(uint64_t prefix, const std::string& loc, uint64_t guid)
{
    return " [NODE] NODEPREFIX " + g(prefix) + (loc.empty() ? "" : " LOCCODE " + loc) +
           " TYPE " + le32(7) + " NODEGUID " + g(guid) + " [/NODE] ";
}
std::string lswPort(uint64_t node, uint64_t nbr, uint16_t num, uint32_t ps, uint32_t ls,
                    int nbrindex)
{
    return " [PORT] NODEGUID " + g(node) + (nbr ? " NBRPORTGUID " + g(nbr) : std::string()) +
           " INDEX " + le16(num) + " PHYSSTATE " + le32(ps) + " PORTSTATE " + le32(ls) +
           (nbrindex >= 0 ? " NBRINDEX " + le16(static_cast<unsigned>(nbrindex)) : "") +
           " [/PORT] ";
}
std::string expstate(int s) { return " EXPSTATE " + le32(static_cast<uint32_t>(s)); }
std::string eventtype(int t) { return " EVENTTYPE " + le32(static_cast<uint32_t>(t)); }

// One reply of every kind of record: a no-partition record announcing 4
// ports, a zero-port logical HCA, one whose ports are numbered 1 and 0 with
// states beyond their enumerations, and a switch whose second unconnected
// port is passed over.
const LPort PA1 = {0x0200AA0001010201ull, P1, SW + 2, 1, 0x0102, 9, 200};
const LPort PA0 = {0x0200AA0001010202ull, P2, SW + 3, 0, 3, 7, 5};
const std::vector<LHca> LHCAS = {{0xFFFF, 4, 0x1111111111111111ull, {}},
                                 {1, 0, LHCA_A, {}},
                                 {2, 2, LHCA_B, {PA1, PA0}}};
const std::vector<LSw> LSWS = {{P1, SW,
                                {{0, 1, 5, 4, 0x00FF},
                                 {0, 2, 5, 4, 7},
                                 {0x0200BB0000000B0Bull, 3, 6, 6, 0x01FF},
                                 {0x0200AA0001010201ull, 4, 5, 4, 1}}}};

std::string expectedText(const std::string& loc)
{
    const std::string t1 = loc.empty() ? "" : loc + "-T1";
    const std::string t2 = loc.empty() ? "" : loc + "-T2";
    return lhcaNode(1, loc, LHCA_A) + lhcaNode(2, loc, LHCA_B) + physNode(loc, true, PA1.nbr) +
           physNode(loc, false, PA0.nbr) + lhcaPort(LHCA_B, PA1, t1, 7, 6) +
           lhcaPort(LHCA_B, PA0, t2, 7, 5) + lswNode(P1, loc, SW) +
           lswPort(SW, 0, 1, 5, 4, -1) + lswPort(SW, 0x0200BB0000000B0Bull, 3, 6, 6, 0x01FF) +
           lswPort(SW, 0x0200AA0001010201ull, 4, 5, 4, 1);
}

class TeskdTopologyTest : public TeskdExchangeTest {
protected:
    static NmMsg event(int devid)
    {
        NmMsg m;
        m.msgDevAsync(devid, std::string());
        return m;
    }
    PoldMsg topo(const NmMsg& nm, int dev, const std::string& body, uint32_t drc = HCA_DRC)
    {
        return withCorrelator(answer(0x50, 0x61, 0x101, nm.getSequence(), dev, body),
                              le32(drc) + std::string(4, '\0'));
    }
    PoldMsg lparName(const NmMsg& nm, int dev, const std::string& name, const std::string& corr)
    {
        return withCorrelator(answer(0x50, 0x61, 0x101, nm.getSequence(), dev, nameBody(name)),
                              corr);
    }
};

TEST(TeskdGuidText, SixteenUpperCaseDigitsInPairs)
{
    struct Case {
        unsigned long long v;
        const char* want;
    } cases[] = {{0, "00:00:00:00:00:00:00:00"},
                 {0x0002C90300001A2Bull, "00:02:C9:03:00:00:1A:2B"},
                 {0xFFFFFFFFFFFFFFFFull, "FF:FF:FF:FF:FF:FF:FF:FF"},
                 {0xabcdefull, "00:00:00:00:00:AB:CD:EF"}};
    for (const Case& c : cases)
        EXPECT_EQ(Qornteskd::convertLongLongGUIDToString(c.v), c.want);
    // Any value: eight upper-case pairs that read back as the value.
    unsigned long long v = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 1000; ++i) {
        v = v * 6364136223846793005ull + 1442695040888963407ull;
        const std::string s = Qornteskd::convertLongLongGUIDToString(v);
        ASSERT_EQ(s.size(), 23u) << std::hex << v;
        std::string digits;
        for (size_t k = 0; k < s.size(); ++k) {
            if (k % 3 == 2) {
                ASSERT_EQ(s[k], ':') << s;
                continue;
            }
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(s[k])) || (s[k] >= 'A' && s[k] <= 'F')) << s;
            digits += s[k];
        }
        EXPECT_EQ(std::stoull(digits, nullptr, 16), v) << s;
    }
}

TEST_F(TeskdTopologyTest, ExploreReplyIsWrittenPieceByPieceAndAsksForEachName)
{
    NmMsg nm = explore(10000);
    add(nm);
    const int before = NmMsgTestAccess::expectedSubCmds(nm);
    PoldMsg m = topo(nm, 10000, topoBody(LHCAS, LSWS));
    bool done = true;
    const std::string text = q().getHcaTopology(m, nm, done);
    EXPECT_EQ(hex(text), hex(expectedText(HCA_LOC) + expstate(3)));
    EXPECT_FALSE(done);
    // One name request per logical HCA (none for the no-partition record):
    // the node GUID in the correlator, the partition id in the data.
    const std::deque<PoldMsg> s = sent();
    ASSERT_EQ(s.size(), 2u);
    const std::pair<uint64_t, std::string> want[] = {{LHCA_A, be16(1)}, {LHCA_B, be16(2)}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(opOf(s[i]), 0x0203);
        EXPECT_EQ(static_cast<uint64_t>(s[i].getCorrelatorNodeGuid()), want[i].first);
        EXPECT_EQ(hex(s[i].getPayload().substr(24, 2)), hex(want[i].second));
    }
    EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(nm) - before, 2);
    const ReadBack r = readBack(text);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.empty_texts, 0);

    // A reply with nothing in it and token 0 only ends the chain; a state
    // already written is not repeated, and done keeps its value.
    clearSent();
    done = true;
    EXPECT_EQ(hex(q().getHcaTopology(m = topo(nm, 10000, topoBody({}, {})), nm, done)), "");
    EXPECT_TRUE(done);
    EXPECT_TRUE(sent().empty());
}

TEST_F(TeskdTopologyTest, AnHcaMissingFromTheMapWritesNoEmptyLocationCodes)
{
    NmMsg nm = explore(10000);
    add(nm);
    PoldMsg m = topo(nm, 10000, topoBody(LHCAS, LSWS), 0x2101FFFF);
    bool done = true;
    const std::string text = q().getHcaTopology(m, nm, done);
    EXPECT_EQ(hex(text), hex(expectedText("") + expstate(3)));
    EXPECT_EQ(text.find("LOCCODE"), std::string::npos);
    EXPECT_EQ(text.find("-T1"), std::string::npos);
    const ReadBack r = readBack(text);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.count("TYPE 8"), 2u) << "the node types are read as written";
}

TEST_F(TeskdTopologyTest, ATokenAsksForTheRestCountedOnceInAnExploreTwiceInAnEvent)
{
    for (bool in_event : {false, true}) {
        SCOPED_TRACE(in_event ? "event" : "explore");
        TearDown();
        SetUp();
        NmMsg nm = in_event ? event(10000) : explore(10000);
        add(nm);
        const int before = NmMsgTestAccess::expectedSubCmds(nm);
        PoldMsg m = topo(nm, in_event ? 0 : 10000, topoBody({LHCAS[1]}, {}, 0x0123));
        bool done = true;
        const std::string text = q().getHcaTopology(m, nm, done);
        EXPECT_FALSE(done);
        EXPECT_EQ(text.find("EXPSTATE"), std::string::npos);
        const std::deque<PoldMsg> s = sent();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(opOf(s[0]), 0x0203);
        EXPECT_EQ(opOf(s[1]), 0x0C04);
        EXPECT_EQ(static_cast<unsigned>(s[1].getCorrelatorDRCindex()),
                  static_cast<unsigned>(HCA_DRC));
        EXPECT_EQ(hex(s[1].getPayload().substr(24, 6)), hex(be32(HCA_DRC) + be16(0x0123)));
        EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(nm) - before, in_event ? 4 : 2);
    }
}

TEST_F(TeskdTopologyTest, CutRepliesKeepTheWholeRecordsAndMarkPartialOnce)
{
    const std::string whole = topoBody(LHCAS, LSWS);
    struct Case {
        const char* what;
        std::string body;
        std::string text; // before the state
        size_t names;
    } cases[] = {
        // Cut inside the second port of the last logical HCA: the first
        // two records are whole, the third is neither written nor named.
        {"cut in a logical HCA", whole.substr(0, 32 + 80 + 16 + 16 + 40),
         lhcaNode(1, HCA_LOC, LHCA_A), 1},
        // Counts that overrun: every record there is written, the switch
        // count runs past the end.
        {"switch count overruns", topoBody(LHCAS, LSWS, 0, 3, 5), expectedText(HCA_LOC), 2},
        {"no counts", passThru(26, 0x0C04), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        NmMsg nm = explore(10000);
        add(nm);
        const size_t partial_before = traced("Explore State = PARTIAL.");
        PoldMsg m = topo(nm, 10000, c.body);
        bool done = true;
        const std::string text = q().getHcaTopology(m, nm, done);
        EXPECT_EQ(hex(text), hex(c.text + expstate(2)));
        EXPECT_EQ(sent().size(), c.names);
        EXPECT_EQ(traced("Explore State = PARTIAL.") - partial_before, 1u);
        // A later answer of the same explore writes no second state.
        PoldMsg again = topo(nm, 10000, topoBody({}, {}));
        EXPECT_EQ(hex(q().getHcaTopology(again, nm, done)), "");
    }
}

TEST_F(TeskdTopologyTest, EventRepliesCarryOnePortStateChangeAndAnEventLogRecordEach)
{
    ASSERT_TRUE(qorntest::runInNetns([this] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        NmMsg nm = event(10000);
        add(nm);
        // The DRC index its HCA notice left in the event's record.
        q().exchanges.open(nm.getSequence(), nm.getDestination(), 0);
        q().exchanges.change(nm.getSequence(), nm.getDestination(),
                             [&](ExchangeRecord& r) { r.event_drc_index = 0x21010001u; });
        PoldMsg m = topo(nm, 0, topoBody({LHCAS[1]}, {}));
        bool done = true;
        EXPECT_EQ(hex(q().getHcaTopology(m, nm, done)),
                  hex(eventtype(12) + lhcaNode(1, HCA_LOC, LHCA_A)));
        // The second reply of the event: no second EVENTTYPE, a record all
        // the same.
        PoldMsg m2 = topo(nm, 0, topoBody({}, {}));
        EXPECT_EQ(hex(q().getHcaTopology(m2, nm, done)), "");
        ASSERT_TRUE(sink.waitForRecords(2, std::chrono::seconds(5)));
        for (const trace_rec_t& rec : sink.records()) {
            EXPECT_EQ(rec.tracerec.detail_level, 64u);
            EXPECT_STREQ(rec.tracerec.appl_name, "POLD_QORNTESKD");
            EXPECT_STREQ(rec.tracerec.file_version, "1.8.1.48");
            EXPECT_STREQ(rec.tracerec.trace_msg,
                         "Qornteskd::updateCommandWithResponse: Processed a Port State change. "
                         "DRC Index = 0x21010001");
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink.records()[0].tracerec.data),
                              sink.records()[0].tracerec.data_len),
                  m.getPacket());

        // The name of that logical HCA then takes the node-GUID form.
        PoldMsg n = lparName(nm, 0, "web", le64(LHCA_A));
        EXPECT_EQ(hex(q().getLparName(n, nm)),
                  hex(" [NODE] LHCALPAR web NODEGUID " + g(LHCA_A) + " TYPE " + le32(8) +
                      " [/NODE] "));
    }));
}

TEST_F(TeskdTopologyTest, PartitionNamesInExploresAndEvents)
{
    const std::string guid_corr = le64(LHCA_A);
    auto guidForm = [&](const std::string& name) {
        return " [NODE] LHCALPAR " + name + " NODEGUID " + g(LHCA_A) + " TYPE " + le32(8) +
               " [/NODE] ";
    };
    struct Case {
        const char* name;
        std::string want;
    } names[] = {
        {"web server", guidForm("web")},
        {"db1", guidForm("db1")},
        // Names from outside cannot open a quote or split into items.
        {"\"quoted", guidForm("_quoted")},
        {"'north", guidForm("_north")},
        {"tab\there", guidForm("tab")},
        {"", expstate(2)},
    };
    for (const Case& c : names) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        NmMsg nm = explore(10000);
        add(nm);
        PoldMsg m = lparName(nm, 10000, c.name, guid_corr);
        const std::string text = q().getLparName(m, nm);
        EXPECT_EQ(hex(text), hex(c.want));
        // The name never takes what follows it.
        const ReadBack r = readBack(text + lhcaNode(1, HCA_LOC, LHCA_A));
        EXPECT_TRUE(r.whole);
        EXPECT_EQ(r.count("[NODE]"), std::string(c.name).empty() ? 1u : 2u);
        // An empty name marks PARTIAL once; with a state written, nothing.
        const bool empty = std::string(c.name).empty();
        EXPECT_EQ(hex(q().getLparName(m = lparName(nm, 10000, "", guid_corr), nm)),
                  empty ? "" : hex(expstate(2)));
    }

    // Events: an empty name adds nothing; replies to requests sent by
    // partition id take that form, with one EVENTTYPE 10 for the event.
    TearDown();
    SetUp();
    NmMsg ev = event(10000);
    add(ev);
    PoldMsg empty = lparName(ev, 0, "", le16(3) + std::string(6, '\0'));
    EXPECT_EQ(hex(q().getLparName(empty, ev)), "");
    q().noteLparIdRequest(ev, 3);
    q().noteLparIdRequest(ev, 4);
    PoldMsg a = lparName(ev, 0, "web server", le16(3) + std::string(6, '\0'));
    PoldMsg b = lparName(ev, 0, "db1", le16(4) + std::string(6, '\0'));
    EXPECT_EQ(hex(q().getLparName(a, ev)),
              hex(" [NODE] LHCALPAR web LPARID " + le16(3) + " [/NODE] " + eventtype(10)));
    EXPECT_EQ(hex(q().getLparName(b, ev)),
              hex(" [NODE] LHCALPAR db1 LPARID " + le16(4) + " [/NODE] "));
}

} // namespace
