// The VPD tool's text output: the one-line answers and their empty-record
// status, the switch and BPA FRU stanzas, the text pieces they are built
// from, and the network VPD stanzas of the fixture database against their
// golden files.

#include "VpdFields.h"
#include "VpdLines.h"
#include "VpdStanzas.h"
#include "vitalq_rig.h"

#include <cstring>
#include <string>

using namespace vitalqrig;

namespace {

// Copies at most a field's width and adds no terminator, so a text as long as its field fills it
// to the last byte. The bytes after a shorter text stay as a fresh mtms holds them.
mtms mtmsOf(const std::string& tm, const std::string& se)
{
    mtms m;
    std::memcpy(m.tm, tm.data(), std::min(tm.size(), sizeof m.tm));
    std::memcpy(m.se, se.data(), std::min(se.size(), sizeof m.se));
    return m;
}

// The array reference lets the compiler deduce W, so the copy is bounded by the field's own width.
// Neither a terminator nor padding is written: putting a shorter text over a longer one leaves the
// old tail, and putting an empty text changes nothing.
template <std::size_t W>
void put(char (&field)[W], const std::string& text)
{
    std::memcpy(field, text.data(), std::min(text.size(), W));
}

// All seven arguments are strings, so a swapped pair still compiles; the order is description,
// part number, EC, FRU number, serial, card code, location. It is not the order in which the
// stanzas print them.
fru_stanza fruOf(const std::string& ds, const std::string& pn, const std::string& ec, const std::string& fn,
                 const std::string& sn, const std::string& cc, const std::string& yl)
{
    fru_stanza f;
    put(f.ds, ds);
    put(f.pn, pn);
    put(f.ec, ec);
    put(f.fn, fn);
    put(f.sn, sn);
    put(f.cc, cc);
    put(f.yl, yl);
    return f;
}

// At namespace scope, so the capture-less lambdas passed to coutOf can use it.
const mtms SWITCH = mtmsOf("5183-QT2", "0000001");

// The status in the settings is shared by the whole process, so the test resets it before and
// after its own calls.
TEST(VitalqText, MtmsLine)
{
    resetVitalqSettings();
    EXPECT_EQ(coutOf([] { outputmtms(SWITCH, loc_id_t(1, CHASSIS, 3, 2, 0)); }), "3 2 5183-QT2*0000001\n");
    EXPECT_EQ(vitalqSettings().prc, 0);
    // A zero frame alone does not make the record empty; with cage 2 the line is still printed.
    EXPECT_EQ(coutOf([] { outputmtms(SWITCH, loc_id_t(1, CHASSIS, 0, 2, 0)); }), "0 2 5183-QT2*0000001\n");
    // Only the printable characters of the MTMS.
    EXPECT_EQ(coutOf([] { outputmtms(mtmsOf("5183\x01QT2", "00\n1"), loc_id_t(1, BPA, 3, 255, 0)); }),
              "3 255 5183*00\n");
    EXPECT_EQ(vitalqSettings().prc, 0);

    // Frame and cage both 0 mean no record, even though the MTMS is filled and the last location
    // argument is 4. The return value stays 0; only prc tells of the empty answer.
    EXPECT_EQ(coutOf([] { EXPECT_EQ(outputmtms(SWITCH, loc_id_t(1, CHASSIS, 0, 0, 4)), 0); }), "");
    EXPECT_EQ(vitalqSettings().prc, 1);
    resetVitalqSettings();
}

TEST(VitalqText, PartNumberLine)
{
    // An empty field keeps its separators, so a missing part number shows as two blanks in a row,
    // and blanks inside a number are kept. The last row has neither part nor serial number: its
    // card code alone is not enough for a line, and prc becomes 1.
    const struct {
        const char *pn, *sn, *cc, *line;
        int prc;
    } cases[] = {
        {"00XY100", "YL10XY000100", "24B1", "5183-QT2*0000001 00XY100 YL10XY000100 24B1\n", 0},
        {"", "SN1", "2B4C", "5183-QT2*0000001  SN1 2B4C\n", 0},
        {"00XY100", "", "", "5183-QT2*0000001 00XY100  \n", 0},
        {"00XY 305", "SN 2", "2B4C", "5183-QT2*0000001 00XY 305 SN 2 2B4C\n", 0},
        {"", "", "2B4C", "", 1},
    };
    for (const auto& c : cases) {
        // Reset for each row, so that a status of 1 can come only from the row being checked.
        resetVitalqSettings();
        EXPECT_EQ(coutOf([&] { EXPECT_EQ(outputpnsn(SWITCH, c.pn, c.sn, c.cc), 0); }), c.line) << c.pn;
        EXPECT_EQ(vitalqSettings().prc, c.prc) << c.pn;
    }
    resetVitalqSettings();
}

TEST(VitalqText, TextPieces)
{
    auto printable = [](const char* s, std::size_t max) {
        vpd::TextBuffer b;
        b.printable(s, max);
        return b.str();
    };
    auto blankFree = [](const char* s, std::size_t max) {
        vpd::TextBuffer b;
        b.blankFree(s, max);
        return b.str();
    };
    auto unitMtms = [](const mtms& m) {
        vpd::TextBuffer b;
        putUnitMtms(b, m);
        return b.str();
    };
    // A blank counts as printable, but the tab ends the text, so the D after it is lost.
    EXPECT_EQ(printable("AB C\tD", 10), "AB C");
    EXPECT_EQ(printable("ABCDEFGH", 3), "ABC");
    // Blanks are skipped while the 0x7f ends the text. The literal is split because D is a hex
    // digit and would otherwise be read as part of the escape.
    EXPECT_EQ(blankFree(" A B  C\x7f" "D", 20), "ABC");
    // The limit counts characters read, not characters kept: the first four are "A B ", which
    // leaves "AB".
    EXPECT_EQ(blankFree("A B C D", 4), "AB");
    // Unlike printable, fieldText keeps control characters and stops only at the NUL or the width.
    EXPECT_EQ(fieldText("A\x01" "B\0C", 8), "A\x01" "B");
    EXPECT_EQ(dottedTypeModel("5183-QT2"), "5183.QT2");
    EXPECT_EQ(dottedTypeModel("5183"), "5183");
    EXPECT_EQ(unitMtms(SWITCH), "U5183.QT2.0000001");
    EXPECT_EQ(unitMtms(mtmsOf("518", "01")), "U518.01");
    // The "U" and the dot before the serial are written even when both parts are empty.
    EXPECT_EQ(unitMtms(mtmsOf("", "")), "U.");
    // Full-width texts without a terminator are cut to the limits.
    EXPECT_EQ(unitMtms(mtmsOf("5183-QT29", "00000019")), "U5183.QT2.0000001");
    // Only the first 8 characters of the type-model and the first 7 of the serial are compared, so
    // the trailing X and Y make no difference.
    EXPECT_TRUE(sameMtms(SWITCH, mtmsOf("5183-QT2X", "0000001Y")));
    EXPECT_FALSE(sameMtms(SWITCH, mtmsOf("5183-QT2", "0000002")));

    // Description, part number and card code are each one character over their limits of 30, 12
    // and 4. The cut copy must also be terminated, since it is read back below as C strings.
    fru_stanza full = fruOf(std::string(31, 'D'), std::string(13, 'P'), "", "", "", "ABCDE", "");
    fru_stanza cut = cutFru(full);
    EXPECT_EQ(std::string(cut.ds), std::string(30, 'D'));
    EXPECT_EQ(std::string(cut.pn), std::string(12, 'P'));
    EXPECT_EQ(std::string(cut.cc), "ABCD");
}

// Blanks sit in the part number, EC, serial and location to show that the stanza drops them there,
// while the description keeps its own.
const fru_stanza RISER =
    fruOf("RISER CARD", "00XY 305", "EC 01", "00XZ305", "YL10 XY0305", "24B3", "P1 -C6");

TEST(VitalqText, SwitchFruStanza)
{
    // The *YL line joins the unit's MTMS and the record's location with a dash: "P1 -C6" becomes
    // "-P1-C6" after U5183.QT2.0000001.
    EXPECT_EQ(coutOf([] { EXPECT_EQ(outputfruSW(RISER, SWITCH), 0); }),
              "*FC N/A\n*DS RISER CARD\n*PN 00XY305\n*EC EC01\n*FN 00XZ305\n*SN YL10XY0305\n"
              "*YL U5183.QT2.0000001-P1-C6\n*CC 24B3\n");

    fru_stanza dca = RISER;
    // Replaces "24B3" with a code of the same length, so nothing of the old one remains.
    put(dca.cc, "ZH37");
    EXPECT_EQ(coutOf([&] { outputfruSW(dca, mtmsOf("5186-22K", "0000001")); }),
              "*FC N/A\n*DS Dist Conv Asm SORN\n*PN 00XY305\n*EC EC01\n*FN 00XZ305\n*SN YL10XY0305\n"
              "*YL U5186.22K.0000001-P1-C6\n*CC ZH37\n");
    // Only ZH37 itself: a longer card code is cut to four characters first.
    fru_stanza near = cutFru(fruOf("DC CONVERTER", "00XY200", "", "00XZ200", "", "ZH3", ""));
    EXPECT_NE(coutOf([&] { outputfruSW(near, SWITCH); }).find("*DS DC CONVERTER\n"), std::string::npos);

    fru_stanza no_pn = RISER, no_fn = RISER;
    // Cleared through the first byte, because put with an empty text would leave the field as it
    // was.
    no_pn.pn[0] = '\0';
    no_fn.fn[0] = '\0';
    // Part number and FRU number are both required: without either one nothing is printed and the
    // return value is 1.
    EXPECT_EQ(coutOf([&] { EXPECT_EQ(outputfruSW(no_pn, SWITCH), 1); }), "");
    EXPECT_EQ(coutOf([&] { EXPECT_EQ(outputfruSW(no_fn, SWITCH), 1); }), "");
}

TEST(VitalqText, BpaFruStanza)
{
    // Three card codes replace the record's description with a fixed one; the last row's code has
    // no such text, so its own description stays.
    const struct {
        const char *cc, *ds;
    } cases[] = {
        {"KVT1", "Bulk Pwr Cont 0e"},
        {"KVT2", "Bulk Pwr Dist 1e"},
        {"WX81", "Bulk Pwr Reg  2e"},
        {"2B4C", "BULK POWER PART"},
    };
    for (const auto& c : cases) {
        // Here the location already carries its unit, so *YL must show U5186.22K.0000001 and not
        // the MTMS of the SWITCH argument. The EC number is set but has no line in this stanza.
        fru_stanza f = fruOf("BULK POWER PART", "00AB 400", "EC0201", "00AB 401", "YL10AB000401", c.cc,
                             "U5186.22K.0000001 -P1-C1");
        EXPECT_EQ(coutOf([&] { outputfruBPA(f, SWITCH); }),
                  std::string("*FC N/A\n*DS ") + c.ds +
                      "\n*YL U5186.22K.0000001-P1-C1\n*SN YL10AB000401\n*CC " + c.cc +
                      "\n*FN 00AB401\n*VK TQ5Z\n")
            << c.cc;
    }
    fru_stanza no_fn = fruOf("BULK POWER PART", "00AB400", "", "", "SN", "KVT1", "");
    fru_stanza no_pn = fruOf("BULK POWER PART", "", "", "00AB401", "SN", "KVT1", "");
    EXPECT_EQ(coutOf([&] { outputfruBPA(no_fn, SWITCH); }), "");
    EXPECT_EQ(coutOf([&] { outputfruBPA(no_pn, SWITCH); }), "");
}

// The network VPD stanzas of the fixture, through the text tool.
TEST(VitalqText, NetworkStanzasMatchGoldenFiles)
{
    // Built before the first vpdText call, because it writes the database that the child process
    // reads.
    FixtureRoot fx;
    const struct {
        const char *args, *golden;
    } cases[] = {
        {"netvpd-sw 3 2", "netvpd_sw_3_2.golden"},
        {"netvpd-sw 7 2", "netvpd_sw_7_2.golden"},
        {"netvpd-bpa 3", "netvpd_bpa_3.golden"},
        {"netvpd-bpa 7", "netvpd_bpa_7.golden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = vpdText(c.args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, golden(c.golden));
    }
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A line shorter than the prefix compares unequal instead of throwing, since position 0 is
    // valid even in an empty line.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// What the golden files hold, stated as the rules they follow.
TEST(VitalqText, SwitchStanzaShape)
{
    FixtureRoot fx;
    std::string full = vpdText("netvpd-sw 3 2").out;
    // Planar, dca1 (no dca2), 16 risers; two cable lines a riser.
    EXPECT_EQ(linesStarting(full, "*FC ").size(), 1u + 2u + 16u);
    std::vector<std::string> cables = linesStarting(full, "*CB ");
    // An assertion that ends the test, because the loop and the checks below index up to 31.
    ASSERT_EQ(cables.size(), 32u);
    for (int i = 0; i < 16; ++i)
        for (int jack = 1; jack <= 2; ++jack) {
            // Ends with the opening quote of the far end, so only the near end is compared. Riser
            // i and a jack give entry 2 * i + jack - 1: i = 14 with jack 1 is entry 28, port
            // C15-T1.
            const std::string near = "*CB \"U5183.QT2.0000001-P1-C" + std::to_string(i + 1) + "-T" +
                                     std::to_string(jack) + "\" \"";
            EXPECT_EQ(cables[2 * i + jack - 1].compare(0, near.size(), near), 0) << cables[2 * i + jack - 1];
        }
    // The far end has a location but an empty MTMS, hence the bare "U."; the next entry shows the
    // placeholder for a far end that is not known.
    EXPECT_EQ(cables[28], "*CB \"U5183.QT2.0000001-P1-C15-T1\" \"U.-P1-H4-Q3\"");
    EXPECT_EQ(cables[29], "*CB \"U5183.QT2.0000001-P1-C15-T2\" \"U####.###.#######-P1-C#-T#\"");
    EXPECT_TRUE(linesStarting(full, "*V1").empty());

    // Risers 4 (no part number) and 5 (no FRU number) get neither stanza nor cables.
    std::string partial = vpdText("netvpd-sw 7 2").out;
    // Four risers are left, and at two cable lines each they give the eight below.
    EXPECT_EQ(linesStarting(partial, "*FC ").size(), 1u + 2u + 4u);
    EXPECT_EQ(linesStarting(partial, "*CB ").size(), 8u);

    // The BPA stanza: serial first in *YL, then at most fourteen FRUs.
    std::string bpa = vpdText("netvpd-bpa 7").out;
    EXPECT_EQ(linesStarting(bpa, "*YL U0000007").front(), "*YL U0000007.5186.J57");
    EXPECT_EQ(linesStarting(bpa, "*FC ").size(), 1u + 14u);
    EXPECT_EQ(linesStarting(vpdText("netvpd-bpa 3").out, "*FC ").size(), 1u + 8u);
}

// Records the tool did not find are all zero: the one-line writers then
// write nothing and the status becomes 1.
TEST(VitalqText, TextToolOneLineAnswers)
{
    FixtureRoot fx;
    // The exit status follows prc: 1 for a position or part that is not found. Riser 4 of frame 7
    // has no part number but does have a serial, so it still gets a line, with two blanks, and
    // status 0.
    const struct {
        const char *args, *out;
        int rc;
    } cases[] = {
        {"mtms switch 3 2", "3 2 5183-QT2*0000001\n", 0},
        {"mtms bpa 7 255", "7 255 5186-J57*0000007\n", 0},
        {"mtms switch 0 0", "", 1},
        {"mtms switch 4 4", "", 1},
        {"pnsn 3 2 riser5", "5183-QT2*0000001 00XY 305 YL10XY000305 24B3\n", 0},
        {"pnsn 3 2 dca2", "", 1},
        {"pnsn 7 2 riser4", "5183-QT2*0000002  YL10XY000404 24B3\n", 0},
    };
    for (const auto& c : cases) {
        ToolRun r = vpdText(c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.rc, c.rc) << c.args;
    }
}

// Without a database every command that reads one ends with status 3 and
// the database's own message, and prints nothing.
TEST(VitalqText, TextToolWithoutADatabase)
{
    // Left without any database files, unlike FixtureRoot.
    qorntest::ScratchRoot root;
    resetVitalqSettings();
    for (const char* args : {"mtms switch 3 2", "mtms bpa 7 255", "pnsn 3 2 planar", "netvpd-sw 3 2", "netvpd-bpa 7"}) {
        ToolRun r = vpdText(args);
        EXPECT_EQ(r.rc, 3) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err.compare(0, 10, "vpd_text: "), 0) << args << ": " << r.err;
        // The prefix takes 10 characters and the newline one, so more than 11 means that there is
        // message text between them.
        EXPECT_GT(r.err.size(), 11u) << args;
        EXPECT_EQ(r.err.back(), '\n') << args;
    }
}

} // namespace
