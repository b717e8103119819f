// FRU call-out lists (buildFruList). Most cases run on the "callout" model,
// explored from the payloads in tests/fixtures/frulist/ through the real
// explore path: a "120" switch S, a "270" switch M and a server C whose
// adapters' ports are cabled to both. Hand-built models cover what
// exploration cannot make: boxes of every model under one code, two nodes
// holding ports of one code, neighbour codes that begin other codes, and
// physical HCA nodes in a box.
//
// To rewrite the golden file after an intended change of the lists:
//   QORN_UPDATE_GOLDEN=1 build/tests/qorntopod_fru_list_test

#include "ExploredFixture.h"
#include "LocCuts.h"
#include "TopoDbRig.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include "HubRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qorntest::calloutCode;
using qorntest::quietly;
using Codes = std::vector<std::string>;

const std::string S = qorntest::CalloutBoxes::S;
const std::string M = qorntest::CalloutBoxes::M;
const std::string C = qorntest::CalloutBoxes::C;
const std::string GOLDEN = std::string(QORN_FIXTURE_DIR) + "/frulist/callout.golden";

// The fields of each entry of a list; every entry must have five.
std::vector<std::vector<std::string>> entries(const std::string& list)
{
    std::vector<std::vector<std::string>> out;
    if (list.empty())
        return out;
    EXPECT_EQ(list.front(), '(') << list;
    EXPECT_EQ(list.back(), ')') << list;
    const std::string body = list.substr(1, list.size() - 2);
    size_t b = 0;
    for (;;) {
        const size_t e = body.find("),(", b);
        const std::string entry = body.substr(b, e == std::string::npos ? e : e - b);
        std::vector<std::string> fields;
        size_t fb = 0;
        for (;;) {
            const size_t fe = entry.find(',', fb);
            fields.push_back(entry.substr(fb, fe == std::string::npos ? fe : fe - fb));
            if (fe == std::string::npos)
                break;
            fb = fe + 1;
        }
        EXPECT_EQ(fields.size(), 5u) << entry;
        out.push_back(fields);
        if (e == std::string::npos)
            break;
        b = e + 3;
    }
    return out;
}

// The location codes of a list's entries.
Codes codes(const std::string& list)
{
    Codes out;
    for (const auto& f : entries(list))
        out.push_back(f.size() > 1 ? f[1] : std::string());
    return out;
}

// Codes written with the box letters S, M, C.
Codes expand(const Codes& short_codes)
{
    Codes out;
    for (const std::string& c : short_codes)
        out.push_back(calloutCode(c));
    return out;
}

struct Rig : qorntest::TopoDbRig {
    std::string list(const std::string& code, const std::string& tmpl)
    {
        return quietly([&] { return m.buildFruList(code, tmpl); });
    }
    std::vector<std::string> texts() const { return qorntest::traceTexts(traceText()); }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& t : texts())
            n += t == text ? 1 : 0;
        return n;
    }
};

// The explored "callout" model.
struct Explored : Rig {
    Explored()
    {
        std::string error;
        ok = qorntest::exploreFixture(m, std::string(QORN_FIXTURE_DIR) +
                                             "/frulist/callout.explore", error);
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(m.topo_devices.size(), 3u);
    }
    // code may use the box letters.
    std::string at(const std::string& code, const std::string& tmpl)
    {
        return list(calloutCode(code), tmpl);
    }
    bool ok = false;
};

// A code (box letters allowed), a template and the codes of its list.
struct ListCase {
    const char* code;
    const char* tmpl;
    Codes want;
};

void expectCodes(Explored& r, const std::vector<ListCase>& cases)
{
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.tmpl);
        EXPECT_EQ(codes(r.at(c.code, c.tmpl)), expand(c.want));
    }
}

// A port of a hand-built node.
PortTopo port(const std::string& guid, uint16_t index, const std::string& loc,
              const std::string& nbr)
{
    PortTopo p;
    p.node_guid = guid;
    p.index = index;
    p.port_location_code = loc;
    p.nbr_location_code = nbr;
    return p;
}

NodeTopo node(const std::string& guid, eNodeType type, const std::string& loc,
              const std::vector<PortTopo>& ports)
{
    NodeTopo n;
    n.node_guid = guid;
    n.node_type = type;
    n.location_code = loc;
    for (const PortTopo& p : ports)
        n.ports[p.index] = p;
    return n;
}

TopoDevice box(const std::string& loc, const std::string& type, const std::string& model)
{
    TopoDevice b;
    b.box_loc_code = loc;
    b.box_type = type;
    b.box_model = model;
    return b;
}

} // namespace

TEST(FruList, LocationCodeCuts)
{
    struct Case {
        std::string code;
        const char* marker;
        bool inside;
        std::string cut;
    } cases[] = {
        {"X-P1-C5-T3", "-C", true, "X-P1"},
        {"X-P1-C5-T3", "-T", true, "X-P1-C5"},
        {"X-P1-C5-T3", "-A", false, "X-P1-C5-T3"},
        // A marker at the start is no segment, but a cut stops there.
        {"-C5-T3", "-C", false, ""},
        {"-T", "-T", false, ""},
        {"", "-P", false, ""},
        // The first occurrence counts.
        {"X-P1-C5-C6", "-C", true, "X-P1"},
        {"X-P1-C-T", "-T", true, "X-P1-C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " " + c.marker);
        EXPECT_EQ(loccut::inside(c.code, c.marker), c.inside);
        EXPECT_EQ(loccut::cutBefore(c.code, c.marker), c.cut);
    }
    const struct {
        const char* code;
        bool ends;
    } planar[] = {{"X-P1", true},     {"X-P12", true}, {"X-P123", false}, {"X-P", false},
                  {"X-P1-C5", false}, {"-P1", false},  {"X", false}};
    for (const auto& p : planar)
        EXPECT_EQ(loccut::endsAtPlanar(p.code), p.ends) << p.code;
}

// The lists of the explored model for a table of codes and templates, byte
// for byte against the golden file.
TEST(FruList, GoldenLists)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    const struct {
        const char* code;
        const char* tmpl;
    } cases[] = {
        {"S-P1-C3-T5", "\"SWITCH_PORT OTHER_PORT\""},
        {"S-P1-C3-T5", "SWITCH_CHASSIS SWITCH_PLANAR SWITCH_CARD SWITCH_PORT"},
        {"S-P1-C3-T5", "SWITCH_CONTROLLER SWITCH_POWERS SWITCH_FANS SWITCH_BATTERY"},
        {"S-P1-C3-T5", "SVC_NETWORK"},
        {"S-P1-C3-T5", "OTHER_CHASSIS OTHER_PLANAR OTHER_CARD"},
        {"S-P1-C3-T5", "OTHER_SIDE FRU_CARD"},
        {"S-P1-C3-T1", "OTHER_CHASSIS OTHER_PORT FRU_CARD CEC"},
        {"S-P1-E2", "SWITCH_FAN SWITCH_POWER"},
        {"S-P1-A1", "SWITCH_POWERS SWITCH_CONTROLLER"},
        {"M-P1-C2-T3", "SWITCH_PORT SWITCH_CARD SWITCH_CONTROLLER SWITCH_FANS"},
        {"M-P1-C2-T3", "SVC_NETWORK THIS_PORT"},
        {"M-P1-C2-T3", "OTHER_PORT OTHER_CARD"},
        {"C-P1-C3-T1", "CEC_NEIGHBORS"},
        {"C-P1-C3-T1", "OTHER_PORT CEC_NEIGHBORS"},
        {"C-P1-C3-T2", "OTHER_SIDE OTHER_CHASSIS ADAPTER"},
        {"C-P1-C4-T2", "OTHER_PORT FRU_CARD CEC"},
        {"C-P1-C3", "ADAPTER_NEIGHBORS ADAPTER_CARD ADAPTER_PORT ADAPTER CEC"},
        {"C", "CEC_NEIGHBORS SWITCH_CHASSIS NA_RE NA_EP"},
    };
    std::string got;
    for (const auto& c : cases) {
        got += std::string(c.code) + " | " + c.tmpl + "\n";
        got += "= " + r.at(c.code, c.tmpl) + "\n";
    }
    if (std::getenv("QORN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(GOLDEN, std::ios::binary) << got;
        GTEST_SKIP() << "golden file rewritten: " << GOLDEN;
    }
    const std::string want = qorntest::readFile(GOLDEN);
    ASSERT_FALSE(want.empty()) << "cannot read " << GOLDEN;
    const std::vector<std::string> g = qorntest::splitLines(got);
    const std::vector<std::string> w = qorntest::splitLines(want);
    for (size_t i = 0; i < std::max(g.size(), w.size()); ++i)
        EXPECT_EQ(i < g.size() ? g[i] : "<missing>", i < w.size() ? w[i] : "<missing>")
            << "line " << i + 1;
    EXPECT_EQ(got, want);
}

// The tool prints what buildFruList makes on the same model.
TEST(FruList, ToolPrintsTheList)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    const std::string cmd = std::string(QORN_BINARY_DIR) +
                            "/tests/tools/fru_list --fixture callout S-P1-C3-T5 "
                            "'\"SWITCH_PORT OTHER_PORT\"' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    const std::string want = r.at("S-P1-C3-T5", "SWITCH_PORT OTHER_PORT");
    EXPECT_EQ(out, want + "\n");
    // The switch port with its card's VPD, then the server port at the far end.
    EXPECT_EQ(want, "(0000001020303005," + S + "-P1-C3-T5,45Q2103,LC0000013,28e1),(0000003000203001," + C +
                        "-P1-C3-T1,12R3458,YL10AB000301,2b5a)");

    // Usage and fixture errors.
    for (const char* args : {"", "--fixture callout S", "--fixture nosuch S SWITCH_PORT",
                             "--fixture ../x S SWITCH_PORT"}) {
        const std::string c =
            std::string(QORN_BINARY_DIR) + "/tests/tools/fru_list " + args + " >/dev/null 2>&1";
        const int rc = std::system(c.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << args;
    }
}

TEST(FruList, Frame)
{
    Rig r;
    qorntest::TopoFixture::callouts(r.m);
    const std::string X = qorntest::TopoFixture::CO_X;
    const std::string E = X + "-P1-C5-T3";
    const struct {
        std::string tmpl;
        Codes want;
    } cases[] = {
        {"SWITCH_CHASSIS SWITCH_PLANAR SWITCH_CARD SWITCH_PORT",
         {X, X + "-P1", X + "-P1-C5", X + "-P1-C5"}},
        {"SWITCH_PORT SWITCH_CARD", {E, X + "-P1-C5"}},
        {"SWITCH_PORT SWITCH_PORT", {E, E}},
        {"SWITCH_CARD SWITCH_CARD", {X + "-P1-C5", X + "-P1-C5"}},
        {"\t SWITCH_PORT \n\n SWITCH_CARD  ", {E, X + "-P1-C5"}},
        {"NO_KEYWORD switch_port Switch_Port", {}},
        {"   ", {}},
        {"", {}},
        // Quotes around the whole template go; one alone leaves its keyword unmatched.
        {"\"SWITCH_PORT SWITCH_CARD\"", {E, X + "-P1-C5"}},
        {"\"SWITCH_PORT SWITCH_CARD", {X + "-P1-C5"}},
        {"SWITCH_PORT SWITCH_CARD\"", {E}},
        {"\"", {}},
        {"\"\"", {}},
        {"\"SWITCH_PORT \"SWITCH_CARD\"", {E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.tmpl + "]");
        EXPECT_EQ(codes(r.list(E, c.tmpl)), c.want);
    }
    EXPECT_EQ(r.list(E, "\"SWITCH_PORT SWITCH_CARD\""), r.list(E, "SWITCH_PORT SWITCH_CARD"));

    // One entry, exactly.
    EXPECT_EQ(r.list(E, "SWITCH_PORT"), "(0000001020305003," + E + ",45Q2105,LC0000005,28e1)");
    // The planar's identifier is the event unit's, its VPD the planar's.
    EXPECT_EQ(r.list(E, "SWITCH_PLANAR"),
              "(" + r.m.buildFruLocationID(E, "SWITCH_PLANAR") + "," + X + "-P1," +
                  r.m.getVpdInfo(X + "-P1", "SWITCH_PLANAR") + ")");
    EXPECT_EQ(r.list(E, "SWITCH_PLANAR"), "(0000001020305003," + X + "-P1,NA,NA,NA)");
    // Two entries meet as "),(".
    EXPECT_EQ(r.list(E, "SWITCH_PORT SWITCH_PORT"),
              "(0000001020305003," + E + ",45Q2105,LC0000005,28e1),(0000001020305003," + E +
                  ",45Q2105,LC0000005,28e1)");

    // The traces of the frame: both parameters, the template as read, each
    // token and the final empty one, and the entry's code.
    r.list(E, "\"SWITCH_PORT BOGUS\"");
    const std::vector<std::string> want = {
        "Entering with physLocCode=" + E + " - refCodeExt_str=\"SWITCH_PORT BOGUS\".",
        "physLocCode=" + E + " - refCodeExt_str=SWITCH_PORT BOGUS.",
        "processing dev keyword=SWITCH_PORT.",
        "Model=120 , keyword = SWITCH_PORT, process for tmp_physLocCode=" + E + " .",
        "processing dev keyword=BOGUS.",
        "processing dev keyword=.",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(r.texts(), want), "");
}

// The switch keywords and "SVC_NETWORK" over every model. A code names its
// box by the text before "-P" when a segment follows the planar, else by the
// whole code, so the hand-built model keeps a box under each of X, X-P1 and
// X-P123.
TEST(FruList, SwitchKeywordsByModel)
{
    const std::string X = "U6193.120.AB12C7";
    const std::vector<std::string> models = {"120", "270", "999", "<none>"};
    struct Case {
        const char* suffix;
        const char* keyword;
        Codes by_model[4]; // suffixes of X, by models[]
    };
    const Codes none;
    const Codes c5 = {"-P1-C5"}, e12 = {"-P1-E1", "-P1-E2"}, a12 = {"-P1-A1", "-P1-A2"},
                c1112 = {"-P1-C11", "-P1-C12"}, svc270 = {"-P1-C15-T1", "-P1-C16-T1"};
    const Case cases[] = {
        {"-P1-C5-T3", "SWITCH_CONTROLLER", {c5, c1112, none, none}},
        {"-P1-C5-T3", "SWITCH_POWERS", {e12, e12, e12, e12}},
        {"-P1-C5-T3", "SWITCH_FANS", {e12, a12, none, none}},
        {"-P1-C5-T3", "SWITCH_FAN", {e12, a12, none, none}},
        {"-P1-C5-T3",
         "SWITCH_BATTERY",
         {{"-P1-C5-E1"}, {"-P1-C5-E1"}, {"-P1-C5-E1"}, {"-P1-C5-E1"}}},
        {"-P1-C5-T3",
         "SWITCH_CABLE",
         {{"-P1-C5-T3"}, {"-P1-C5-T3"}, {"-P1-C5-T3"}, {"-P1-C5-T3"}}},
        {"-P1-C5", "SWITCH_CONTROLLER", {c5, c1112, none, none}},
        {"-P1-C5",
         "SWITCH_BATTERY",
         {{"-P1-C5-E1"}, {"-P1-C5-E1"}, {"-P1-C5-E1"}, {"-P1-C5-E1"}}},
        {"-P1-A1", "SWITCH_POWERS", {a12, a12, a12, a12}},
        {"-P1-A1", "SWITCH_CONTROLLER", {{"-P1-C1"}, c1112, none, none}},
        {"-P1-A1", "SWITCH_FANS", {e12, a12, none, none}},
        {"-P1-E2", "SWITCH_FAN", {{"-P1-E2"}, e12, none, none}},
        {"-P1-E2", "SWITCH_FANS", {e12, e12, none, none}},
        {"-P1-E2", "SWITCH_CONTROLLER", {{"-P1-C1"}, c1112, none, none}},
        {"-P1-E2", "SWITCH_POWER", {{"-P1-E2"}, {"-P1-E2"}, {"-P1-E2"}, {"-P1-E2"}}},
        {"-P1", "SWITCH_CHASSIS", {{""}, {""}, {""}, {""}}},
        {"-P1", "SWITCH_CONTROLLER", {{"-P1-C1"}, c1112, none, none}},
        {"-P1", "SWITCH_POWERS", {e12, e12, e12, e12}},
        {"-P1", "SWITCH_FAN", {e12, a12, none, none}},
        // No planar ending: the two-entry keywords add nothing.
        {"-P123", "SWITCH_POWERS", {none, none, none, none}},
        {"-P123", "SWITCH_CONTROLLER", {{"-P123"}, none, none, none}},
        {"-P123", "SWITCH_FANS", {none, none, none, none}},
        {"-P1-T3", "SWITCH_PLANAR", {{"-P1-T3"}, {"-P1-T3"}, {"-P1-T3"}, {"-P1-T3"}}},
        {"-P1-E2", "SWITCH_PLANAR", {{"-P1"}, {"-P1"}, {"-P1"}, {"-P1"}}},
        // The service network: port 2 of the planar on a "120", cards 15 and
        // 16 on a "270", nothing on other models.
        {"-P1-C3-T5", "SVC_NETWORK", {{"-P1-T2"}, svc270, none, none}},
        {"-P1-C3", "SVC_NETWORK", {{"-P1-T2"}, svc270, none, none}},
        {"-P1-E2", "SVC_NETWORK", {{"-P1-T2"}, svc270, none, none}},
        {"-P1-A1", "SVC_NETWORK", {{"-P1-T2"}, svc270, none, none}},
        {"-P1", "SVC_NETWORK", {{"-P1-T2"}, svc270, none, none}},
        {"-P1-T3", "SVC_NETWORK", {{"-P1-T3"}, none, none, none}},
    };
    for (size_t mi = 0; mi < models.size(); ++mi) {
        Rig r;
        if (models[mi] != "<none>")
            for (const std::string& key : {X, X + "-P1", X + "-P123"})
                r.m.topo_devices[key] = box(key, "SW", models[mi]);
        for (const Case& c : cases) {
            SCOPED_TRACE(models[mi] + " " + X + c.suffix + " " + c.keyword);
            Codes want;
            for (const std::string& s : c.by_model[mi])
                want.push_back(X + s);
            EXPECT_EQ(codes(r.list(X + c.suffix, c.keyword)), want);
        }
    }
}

// The keywords that name the working code or the event's own location.
TEST(FruList, WorkingCodeKeywords)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    expectCodes(r, {
        {"S-P1-C3-T5", "FRU_CARD", {"S-P1-C3-T5"}},
        {"S-P1-C3-T5", "SWITCH_CARD FRU_CARD THIS_PORT ADAPTER",
         {"S-P1-C3", "S-P1-C3", "S-P1-C3", "S-P1-C3"}},
        {"S-P1-C3-T5", "SWITCH_CHASSIS CEC FRU_CARD", {"S", "S-P1-C3-T5", "S-P1-C3-T5"}},
        {"M-P1-C2-T3", "SVC_NETWORK CEC THIS_PORT",
         {"M-P1-C15-T1", "M-P1-C16-T1", "M-P1-C2-T3", "M-P1-C2-T3"}},
        {"S-P1-C3-T5", "SVC_NETWORK ADAPTER", {"S-P1-T2", "S-P1-T2"}},
        // These four add nothing and leave the working code.
        {"S-P1-C3-T5", "SWITCH_CARD ADAPTER_CARD ADAPTER_PORT NA_RE NA_EP FRU_CARD",
         {"S-P1-C3", "S-P1-C3"}},
    });
    // Each entry carries its own keyword's identifier and VPD.
    const std::string e = S + "-P1-C3";
    const auto f = entries(r.at("S-P1-C3-T5", "SWITCH_CARD FRU_CARD ADAPTER"));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1][0], r.m.buildFruLocationID(e, "FRU_CARD"));
    EXPECT_EQ(f[2][0], r.m.buildFruLocationID(e, "ADAPTER"));
    EXPECT_NE(f[1][0], f[2][0]);
}

TEST(FruList, FarEndKeywords)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    expectCodes(r, {
        // The server port's neighbour is S-P1-C3-T5.
        {"C-P1-C3-T1", "OTHER_CARD", {"S-P1-C3"}},
        {"C-P1-C3-T1", "OTHER_PLANAR", {"S-P1"}},
        {"C-P1-C3-T1", "OTHER_CHASSIS", {"S"}},
        {"C-P1-C3-T1", "OTHER_CHASSIS OTHER_CARD FRU_CARD", {"S", "S-P1-C3", "S-P1-C3"}},
        // No known neighbour: the code the previous keyword left.
        {"S-P1-C3-T1", "OTHER_CHASSIS", {"S-P1-C3-T1"}},
        {"S-P1-C3-T1", "SWITCH_CARD OTHER_CARD", {"S-P1-C3", "S-P1-C3"}},
        // The port at the far end, which later keywords then name.
        {"S-P1-C3-T5", "OTHER_PORT", {"C-P1-C3-T1"}},
        {"S-P1-C3-T5", "OTHER_PORT FRU_CARD", {"C-P1-C3-T1", "C-P1-C3-T1"}},
        {"M-P1-C2-T3", "OTHER_SIDE THIS_PORT", {"C-P1-C3-T2", "C-P1-C3-T2"}},
        // Without "-T" in the code: nothing, and the code stays.
        {"S-P1-C3", "OTHER_PORT FRU_CARD", {"S-P1-C3"}},
        {"S", "OTHER_SIDE ADAPTER", {"S"}},
        // A port without known neighbour empties the working code: the
        // keywords naming it add nothing until one sets it again.
        {"S-P1-C3-T1", "OTHER_SIDE FRU_CARD", {}},
        {"S-P1-C3-T1", "OTHER_PORT THIS_PORT ADAPTER OTHER_CHASSIS", {}},
        {"S-P1-C3-T1", "OTHER_SIDE FRU_CARD CEC FRU_CARD", {"S-P1-C3-T1", "S-P1-C3-T1"}},
        // Only the three keywords naming the working code are guarded.
        {"C-P1-C4-T2", "OTHER_PORT SWITCH_PORT", {""}},
    });

    // The second entry is FRU_CARD's own.
    const std::string far = C + "-P1-C3-T1";
    EXPECT_EQ(r.at("S-P1-C3-T5", "OTHER_PORT FRU_CARD"),
              "(" + r.m.buildFruLocationID(far, "OTHER_PORT") + "," + far + "," +
                  r.m.getVpdInfo(far, "OTHER_PORT") + "),(" +
                  r.m.buildFruLocationID(far, "FRU_CARD") + "," + far + "," +
                  r.m.getVpdInfo(far, "FRU_CARD") + ")");
    EXPECT_EQ(r.count("Model=120 , keyword = FRU_CARD, no location code. Skip."), 2u);
    EXPECT_EQ(r.count("Model=120 , keyword = THIS_PORT, no location code. Skip."), 1u);
    EXPECT_EQ(r.count("local loccode=" + S + "-P1-C3-T1, neighbor port not found."), 3u);
    const std::vector<std::string> want = {
        "trying to find box_location=" + S + " node_loc_code=" + S + "-P1-C3 for this port " + S +
            "-P1-C3-T5.",
        "found box_location=" + S + " for this port " + S + "-P1-C3-T5 in topo_devices.",
        "found node_loc_code=" + S + "-P1-C3-T5 for this port " + S + "-P1-C3-T5 in topo_devices.",
        "found neighbor nbr_physLocCode=" + far + "  for this port " + S + "-P1-C3-T5.",
        "Model=120 , keyword = OTHER_PORT, found neighbor nbr_physLocCode=" + far + " .",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(r.texts(), want), "");
}

// The OTHER_* units are those of the far end OTHER_SIDE names, on every
// cabled port of the explored model: the server's second adapter port too,
// whose node port index names another node's port.
TEST(FruList, FarEndUnitsFollowTheFarEndPort)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    expectCodes(r, {
        {"C-P1-C3-T2", "OTHER_SIDE", {"M-P1-C2-T3"}},
        {"C-P1-C3-T2", "OTHER_CARD", {"M-P1-C2"}},
        {"C-P1-C3-T2", "OTHER_PLANAR", {"M-P1"}},
        {"C-P1-C3-T2", "OTHER_CHASSIS", {"M"}},
        {"C-P1-C3-T2", "OTHER_CHASSIS OTHER_CARD OTHER_SIDE", {"M", "M-P1-C2", "M-P1-C2-T3"}},
        {"C-P1-C3-T2", "OTHER_SIDE OTHER_CHASSIS ADAPTER", {"M-P1-C2-T3", "M", "M"}},
    });
    size_t cabled = 0;
    for (const auto& b : r.m.topo_devices)
        for (const auto& n : b.second.box_nodes)
            for (const auto& p : n.second.ports) {
                const std::string& code = p.second.port_location_code;
                const std::string far = r.at(code, "OTHER_SIDE");
                if (far.empty())
                    continue;
                ++cabled;
                const std::string nbr = codes(far).at(0);
                SCOPED_TRACE(code + " -> " + nbr);
                EXPECT_EQ(codes(r.at(code, "OTHER_CARD")), Codes{loccut::cutBefore(nbr, "-T")});
                EXPECT_EQ(codes(r.at(code, "OTHER_PLANAR")), Codes{loccut::cutBefore(nbr, "-C")});
                EXPECT_EQ(codes(r.at(code, "OTHER_CHASSIS")), Codes{loccut::cutBefore(nbr, "-P")});
            }
    EXPECT_GE(cabled, 6u);
}

// A port whose link went down keeps "-" as its neighbour: every keyword
// makes of it what it makes of an uncabled port, and no entry names "-".
TEST(FruList, DashedNeighbourIsNoNeighbour)
{
    // The server's first adapter port and the "120" port cabled to it lose
    // their link, once with dashes (link down), once emptied (card down).
    auto cut = [](Explored& r, const std::string& text) {
        for (auto& b : r.m.topo_devices)
            for (auto& n : b.second.box_nodes)
                for (auto& p : n.second.ports)
                    if (p.second.port_location_code == calloutCode("C-P1-C3-T1") ||
                        p.second.port_location_code == calloutCode("S-P1-C3-T5"))
                        p.second.nbr_location_code = text;
    };
    Explored dashed, empty;
    ASSERT_TRUE(dashed.ok && empty.ok);
    cut(dashed, "-");
    cut(empty, "");
    const struct {
        const char* code;
        const char* tmpl;
        Codes want;
    } cases[] = {
        {"C-P1-C3-T1", "OTHER_SIDE", {}},
        {"C-P1-C3-T1", "OTHER_PORT FRU_CARD", {}},
        {"S-P1-C3-T5", "OTHER_SIDE THIS_PORT", {}},
        {"S-P1-C3-T5", "SWITCH_PORT OTHER_SIDE", {"S-P1-C3-T5"}},
        // Without a neighbour the unit keywords name the working code.
        {"C-P1-C3-T1", "OTHER_CHASSIS", {"C-P1-C3-T1"}},
        {"S-P1-C3-T5", "SWITCH_CARD OTHER_CARD OTHER_PLANAR", {"S-P1-C3", "S-P1-C3", "S-P1-C3"}},
        {"C-P1-C3-T1", "CEC_NEIGHBORS", {"M-P1-C2-T3", "S-P1-C4-T2"}},
        {"S", "CEC_NEIGHBORS", {"C-P1-C4-T1"}},
        {"C-P1-C3-T1", "OTHER_SIDE CEC_NEIGHBORS", {"M-P1-C2-T3", "S-P1-C4-T2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.tmpl);
        const std::string got = dashed.at(c.code, c.tmpl);
        EXPECT_EQ(got, empty.at(c.code, c.tmpl));
        EXPECT_EQ(codes(got), expand(c.want));
        EXPECT_EQ(got.find(",-,"), std::string::npos) << got;
    }
    for (const std::string& t : dashed.texts())
        EXPECT_EQ(t.find("nbr_physLocCode=- "), std::string::npos) << t;

    // A physical adapter's dashed port adds nothing either.
    const std::string H = "U1234.AB1.0000009";
    const std::string g = "02:00:AA:00:09:03:00:00";
    Rig r;
    TopoDevice b = box(H, "CEC", "");
    b.box_nodes[g] = node(g, PHCA, H + "-P1-C4",
                          {port(g, 1, H + "-P1-C4-T1", "-"),
                           port(g, 2, H + "-P1-C4-T2", "U6193.120.AB12CA-P1-C4-T1")});
    r.m.topo_devices[H] = b;
    EXPECT_EQ(codes(r.list(H + "-P1-C4-T1", "ADAPTER_NEIGHBORS")),
              Codes{"U6193.120.AB12CA-P1-C4-T1"});
    EXPECT_EQ(codes(r.list(H + "-P1-C4-T1", "OTHER_SIDE")), Codes{});
    EXPECT_EQ(codes(r.list(H + "-P1-C4-T1", "OTHER_CARD")), Codes{H + "-P1-C4-T1"});
}

// Two nodes holding ports of one code: the last node with one decides, by
// its first such port with a known neighbour, else its last such port.
TEST(FruList, FarEndPortOfSeveralNodes)
{
    const std::string B = "U6193.120.AB12C8";
    const std::string E = B + "-P1-C2-T4";
    const struct {
        std::vector<std::vector<std::string>> nbrs; // per node, per port with code E
        Codes want;
    } cases[] = {
        {{{"A-P1-C1-T1"}, {"B-P1-C1-T2"}}, {"B-P1-C1-T2"}},
        {{{"A-P1-C1-T1"}, {""}}, {}},
        {{{""}, {"", "B-P1-C1-T2", "B-P1-C1-T3"}}, {"B-P1-C1-T2"}},
        {{{"A-P1-C1-T1"}, {}}, {"A-P1-C1-T1"}},
    };
    for (const auto& c : cases) {
        Rig r;
        TopoDevice b = box(B, "SW", "120");
        for (size_t n = 0; n < c.nbrs.size(); ++n) {
            const std::string guid = "02:00:1A:00:00:C8:0" + std::to_string(n) + ":00";
            std::vector<PortTopo> ports = {port(guid, 1, B + "-P1-C2-T9", "Z-P1-C9-T9")};
            for (size_t i = 0; i < c.nbrs[n].size(); ++i)
                ports.push_back(port(guid, static_cast<uint16_t>(i + 2), E, c.nbrs[n][i]));
            b.box_nodes[guid] = node(guid, PSW, B + "-P1-C2", ports);
        }
        r.m.topo_devices[B] = b;
        EXPECT_EQ(codes(r.list(E, "OTHER_PORT")), c.want);
    }
}

TEST(FruList, NeighbourLists)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    expectCodes(r, {
        // Every link partner of the box, in node and port order.
        {"C-P1-C3-T1", "CEC_NEIGHBORS", {"S-P1-C3-T5", "M-P1-C2-T3", "S-P1-C4-T2"}},
        {"C", "CEC_NEIGHBORS", {"S-P1-C3-T5", "M-P1-C2-T3", "S-P1-C4-T2"}},
        {"S-P1-E1", "CEC_NEIGHBORS", {"C-P1-C3-T1", "C-P1-C4-T1"}},
        // Not twice, also when an earlier keyword added it; the other
        // keywords repeat freely.
        {"C-P1-C3-T1", "CEC_NEIGHBORS CEC_NEIGHBORS", {"S-P1-C3-T5", "M-P1-C2-T3", "S-P1-C4-T2"}},
        {"C-P1-C3-T1", "OTHER_PORT CEC_NEIGHBORS OTHER_PORT",
         {"S-P1-C3-T5", "M-P1-C2-T3", "S-P1-C4-T2", "S-P1-C3-T5"}},
        // A box the model does not hold.
        {"U6193.120.AB12C9-P1-C3-T1", "CEC_NEIGHBORS", {}},
        // Exploration keeps physical HCA nodes out of every box.
        {"C-P1-C3-T1", "ADAPTER_NEIGHBORS", {}},
        {"C-P1-C3", "ADAPTER_NEIGHBORS", {}},
    });
    const std::string first = S + "-P1-C3-T5";
    const std::vector<std::string> want = {
        "found box_loccode=" + C + " .",
        "found port loccode=" + C + "-P1-C3-T1 and  node_guid=02:00:AA:00:03:01:00:80 .",
        "found neighbor nbr_physLocCode=" + first + "  for this local port " + C + "-P1-C3-T1.",
        "Processing nbr_physLocCode=" + first + " .",
        "neighbor nbr_physLocCode=" + first + "  is already in fruList=(" +
            r.m.buildFruLocationID(first, "OTHER_PORT") + "," + first + "," +
            r.m.getVpdInfo(first, "OTHER_PORT") + "). Ignore",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(r.texts(), want), "");
}

// A neighbour code is compared whole with the codes listed: one that begins
// a listed code, or stands inside another field, is still called out.
TEST(FruList, NeighbourCodesWithinCodes)
{
    const std::string H = "U1234.AB1.0000009";
    const std::string W = "U6193.120.AB12CA";
    Rig r;
    TopoDevice b = box(H, "CEC", "");
    const std::string g1 = "02:00:AA:00:09:01:00:80", g2 = "02:00:AA:00:09:01:00:81",
                      g3 = "02:00:AA:00:09:02:00:00";
    b.box_nodes[g1] = node(g1, LSW, H + "-P1-C2",
                           {port(g1, 1, H + "-P1-C2-T1", W + "-P1-C2-T12"),
                            port(g1, 2, H + "-P1-C2-T1", W + "-P1-C2-T1")});
    b.box_nodes[g2] = node(g2, LSW, H + "-P1-C2",
                           {port(g2, 1, H + "-P1-C2-T2", W + "-P1-C2-T12"),
                            port(g2, 2, H + "-P1-C2-T2", W + "-P1-C3-T1")});
    // Physical HCA nodes stand only in hand-built boxes.
    b.box_nodes[g3] = node(g3, PHCA, H + "-P1-C4",
                           {port(g3, 1, H + "-P1-C4-T1", W + "-P1-C4-T11"),
                            port(g3, 2, H + "-P1-C4-T2", W + "-P1-C4-T1"),
                            port(g3, 3, H + "-P1-C4-T3", W + "-P1-C4-T1"),
                            port(g3, 4, H + "-P1-C4-T4", "")});
    r.m.topo_devices[H] = b;

    EXPECT_EQ(codes(r.list(H + "-P1-C2-T1", "CEC_NEIGHBORS")),
              (Codes{W + "-P1-C2-T12", W + "-P1-C2-T1", W + "-P1-C3-T1", W + "-P1-C4-T11",
                     W + "-P1-C4-T1"}));
    EXPECT_EQ(r.count("neighbor nbr_physLocCode=" + W + "-P1-C2-T12  is already in fruList=(" +
                      r.m.buildFruLocationID(W + "-P1-C2-T12", "CEC_NEIGHBORS") + "," + W +
                      "-P1-C2-T12,NA,NA,NA),(" +
                      r.m.buildFruLocationID(W + "-P1-C2-T1", "CEC_NEIGHBORS") + "," + W +
                      "-P1-C2-T1,NA,NA,NA). Ignore"),
              1u);
    // The adapter's own link partners, whatever port of it the code names.
    const Codes adapter = {W + "-P1-C4-T11", W + "-P1-C4-T1"};
    EXPECT_EQ(codes(r.list(H + "-P1-C4-T2", "ADAPTER_NEIGHBORS")), adapter);
    EXPECT_EQ(r.count("neighbor nbr_physLocCode=" + W + "-P1-C4-T1  is arleady in fruList=(" +
                      r.m.buildFruLocationID(W + "-P1-C4-T11", "ADAPTER_NEIGHBORS") + "," + W +
                      "-P1-C4-T11,NA,NA,NA),(" +
                      r.m.buildFruLocationID(W + "-P1-C4-T1", "ADAPTER_NEIGHBORS") + "," + W +
                      "-P1-C4-T1,NA,NA,NA). Ignore"),
              1u);
    EXPECT_EQ(r.count("found neighbor nbr_physLocCode=" + W + "-P1-C4-T11  for this local port " +
                      H + "-P1-C4-T2."),
              1u);
    EXPECT_EQ(codes(r.list(H + "-P1-C4", "ADAPTER_NEIGHBORS ADAPTER_NEIGHBORS")), adapter);
    EXPECT_EQ(codes(r.list(H + "-P1-C2", "ADAPTER_NEIGHBORS")), Codes{});
    EXPECT_EQ(codes(r.list(H, "ADAPTER_NEIGHBORS")), Codes{});
    EXPECT_EQ(r.count("found neighbor nbr_physLocCode=" + W + "-P1-C4-T11  for this local port ."),
              2u);
}

// Hostile codes and templates: every keyword on malformed codes, a template
// of 10,000 keywords, a 1 MiB template. The sanitizer builds run these too.
TEST(FruList, BadInput)
{
    Explored r;
    ASSERT_TRUE(r.ok);
    const std::string all =
        "SWITCH_CHASSIS SWITCH_PLANAR SWITCH_CARD SWITCH_PORT SWITCH_CONTROLLER SWITCH_CABLE "
        "SWITCH_POWERS SWITCH_POWER SWITCH_FANS SWITCH_FAN SWITCH_BATTERY SVC_NETWORK FRU_CARD "
        "OTHER_CHASSIS OTHER_PLANAR OTHER_CARD OTHER_PORT OTHER_SIDE THIS_PORT CEC_NEIGHBORS "
        "ADAPTER_NEIGHBORS ADAPTER_CARD ADAPTER_PORT NA_RE NA_EP ADAPTER CEC";
    for (const std::string& code :
         {std::string(), std::string("-"), std::string("-T"), std::string("X-P1-C-T"),
          std::string("-P-C-T-A-E"), S + "-P1-C-T", S + "-P1-C3-T", S + "-P1-C3-T99999999999",
          std::string("\"") , std::string(1, '\0') + "-T1", C + "-P1-C3-T1-T2-C9"}) {
        SCOPED_TRACE("[" + code + "]");
        for (const auto& f : entries(r.list(code, all)))
            EXPECT_EQ(f.size(), 5u);
    }

    // Long templates, on the same model without a trace.
    TopoModel quiet(nullptr);
    std::string error;
    ASSERT_TRUE(qorntest::exploreFixture(
        quiet, std::string(QORN_FIXTURE_DIR) + "/frulist/callout.explore", error));
    const std::string port = S + "-P1-C3-T5";
    std::string many;
    for (int i = 0; i < 10000 / 27 + 1; ++i)
        many += all + " ";
    const std::string many_list = quietly([&] { return quiet.buildFruList(port, many); });
    const auto many_entries = entries(many_list);
    EXPECT_GT(many_entries.size(), 5000u);
    for (const auto& f : many_entries)
        ASSERT_EQ(f.size(), 5u);

    std::string big = "SWITCH_PORT ";
    while (big.size() < (1u << 20))
        big += "xx ";
    big += "SWITCH_CARD";
    EXPECT_EQ(codes(quietly([&] { return quiet.buildFruList(port, "\"" + big + "\""); })),
              (Codes{port, S + "-P1-C3"}));
    const std::string word(1u << 20, 'W');
    EXPECT_EQ(quietly([&] { return quiet.buildFruList(port, word); }), "");
}
