// The topology event table: what the reader stores of each line (one
// fixture of one case a line, and lines too long for the line buffer), the
// lookups and the load's life cycle at the installed path, the sample table
// the project ships, and the tool that prints a table.

#include "TopoDbRig.h"
#include "TopoEventTable.h"
#include "TopoTestUtil.h"

#include "HubRig.h"
#include "Proc.h"
#include "UfraPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

const std::string FIXTURES = std::string(QORN_FIXTURE_DIR) + "/ela/";
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/qorntopod/data/ElaTopoEvents";

// A record's 19 texts from the id and the fields written after it.
Texts record(const std::string& id, Texts fields)
{
    fields.insert(fields.begin(), id);
    fields.resize(ELA_RECORD_TEXTS);
    return fields;
}

// The 18 fields of the fixture's ordinary lines, with their name and their
// two templates.
Texts fields(const std::string& name, const std::string& short_name,
             const std::string& fru = "\"FRU_CARD\"", const std::string& ep = "NA_EP")
{
    return {"r1", "r2",    "r3", name, short_name, "r6",  "r7",  "r8",  "r9",
            "r10", "TRUE", "FALSE", fru, ep,       "TRUE", "TRUE", "FALSE", "TRUE"};
}

struct Rig : qorntest::TopoDbRig {
    std::string table() const { return ufraPath(TopoModel::TOPO_EVENTS_CONFIG); }
    // The trace's texts after its opening line.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> t = qorntest::traceTexts(traceText());
        if (!t.empty() && t.front().compare(0, 17, "Starting NmTrace ") == 0)
            t.erase(t.begin());
        return t;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& t : texts())
            n += t == text ? 1 : 0;
        return n;
    }
};

} // namespace

TEST(EventTable, LinesOfTheFixture)
{
    Rig r;
    ASSERT_TRUE(r.m.loadElaEvent(FIXTURES + "lookups.ElaTopoEvents"));
    struct Case {
        const char* name;
        std::string id;
        Texts want; // empty: not found
    } const cases[] = {
            {"the upper-case key is not the lower-case id's", "0xCB10FF10",
         record("0xCB10FF10", fields("FULL_RECORD", "FullRecord"))},
        {"a record under a lower-case id is never found", "0xCB00000D", {}},
        {"five words: the rest empty", "0xCB000005",
         record("0xCB000005", {"w1", "w2", "w3", "w4", "w5"})},
        {"the first record of an id wins", "0xCB000002",
         record("0xCB000002", fields("FIRST_OF_TWO", "FirstOfTwo"))},
        {"a quoted field is one text with single blanks", "0xCB000003",
         record("0xCB000003",
                fields("QUOTED", "Quoted", "\"SWITCH_CARD SWITCH_PORT\"", "\"THIS_PORT\""))},
        {"a blank-led line is a comment", "0xCB000004", {}},
        {"a tab-led record is read", "0xCB000006", record("0xCB000006", fields("TAB_LED", "TabLed"))},
        {"no 0x: ignored", "CB000007", {}},
        {"0X: ignored", "0XCB000008", {}},
        {"an unclosed quote ends at the line end", "0xCB000009",
         record("0xCB000009", {"r1", "r2", "r3", "UNCLOSED", "Unclosed", "r6", "r7", "r8", "r9",
                               "r10", "TRUE", "FALSE", "\"SWITCH_CARD SWITCH_PORT"})},
        {"a lone quote and a quoted word are fields by themselves", "0xCB00000A",
         record("0xCB00000A", fields("LONE_QUOTE", "LoneQuote", "\"", "\"X\""))},
        {"words after the 18th dropped", "0xCB00000B",
         record("0xCB00000B", fields("TOO_MANY", "TooMany"))},
        {"the line after an empty one", "0xCB00000C", record("0xCB00000C", fields("LAST", "Last"))},
        {"an id the file lacks", "0xCB00FFFF", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.m.getElaEvent(c.id), c.want);
    }
    // Every stored record has 19 texts; the lower-case ids are stored too.
    EXPECT_EQ(r.m.elaEvents().size(), 11u);
    EXPECT_EQ(r.m.elaEvents().count("0xcb10ff10"), 1u);
    EXPECT_EQ(r.m.elaEvents().count("0xcb00000d"), 1u);
    for (const auto& e : r.m.elaEvents())
        EXPECT_EQ(e.second.size(), ELA_RECORD_TEXTS) << e.first;
    // Each record of the duplicate id was traced as read.
    EXPECT_EQ(r.count("reading event_id=0xCB000002"), 2u);
    EXPECT_EQ(r.count("reading event_id=0xCB000004"), 0u);
}

// A line that does not fit the 600-byte line buffer is skipped whole, with
// one trace, and reading goes on with the next line; one that fits is read.
TEST(EventTable, LongLines)
{
    const auto line = [](const std::string& id, size_t length) {
        std::string l = id + " r1 r2 r3 LONG Long ";
        l += std::string(length - l.size(), 'x');
        return l;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> ids;   // read, in id order
        std::vector<std::string> skips; // traces
    } const cases[] = {
        {"599, 600 and 100,000 characters",
         line("0xCB000001", 599) + "\n" + line("0xCB000002", 600) + "\n" +
             line("0xCB000003", 100000) + "\n0xCB000004 next\n",
         {"0xCB000001", "0xCB000004"},
         {"ElaTopoEvents line of 600 characters skipped",
          "ElaTopoEvents line of 100000 characters skipped"}},
        {"an over-long last line without line end", "0xCB000001 a\n" + line("0xCB000002", 5000),
         {"0xCB000001"},
         {"ElaTopoEvents line of 5000 characters skipped"}},
        {"599 characters without line end", line("0xCB000001", 599), {"0xCB000001"}, {}},
        {"a carriage return before the line feed", "0xCB000001 a b\r\n0xCB000002 c\r\n",
         {"0xCB000001", "0xCB000002"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        std::istringstream in(c.text);
        ElaEventMap table;
        readElaEvents(in, table, &r.trace, "TEST");
        std::vector<std::string> ids;
        for (const auto& e : table)
            ids.push_back(e.first);
        EXPECT_EQ(ids, c.ids);
        std::vector<std::string> skips;
        for (const std::string& t : r.texts())
            if (t.find(" characters skipped") != std::string::npos)
                skips.push_back(t);
        EXPECT_EQ(skips, c.skips);
        EXPECT_TRUE(in.eof());
    }
    // The line ends are not part of a field.
    std::istringstream in("0xCB000001 a b\r\n");
    ElaEventMap table;
    readElaEvents(in, table, nullptr, "TEST");
    EXPECT_EQ(table.at("0xCB000001"), record("0xCB000001", {"a", "b"}));
}

TEST(EventTable, FirstLookupLoadsTheInstalledTable)
{
    Rig r;
    ASSERT_TRUE(qorntest::writeFile(r.table(), "0xCB10F001 a b\n"));
    EXPECT_EQ(r.m.getElaEvent("0xCB10F001"), record("0xCB10F001", {"a", "b"}));
    // The path is the one under UFRA_ROOT.
    EXPECT_EQ(r.table(), r.root.path() + "/opt/ufra/data/qorn/ElaTopoEvents");
    const std::vector<std::string> want = {
        "begin search for event_id=0xCB10F001",
        "ela_events had not been loaded",
        "Ela config file: " + r.table() + " is successfully opened",
        "reading event_id=0xCB10F001",
        "load ElaTopoEvents successfull",
        "begin search for event_id=0xCB10F001",
        "found event_id=0xCB10F001 in cfg file.",
    };
    EXPECT_EQ(r.texts(), want);

    // Later lookups do not read the file again, whatever it holds now.
    ASSERT_TRUE(qorntest::writeFile(r.table(), "0xCB10F001 changed\n0xCB10F002 new\n"));
    EXPECT_EQ(r.m.getElaEvent("0xCB10F001"), record("0xCB10F001", {"a", "b"}));
    EXPECT_TRUE(r.m.getElaEvent("0xCB10F002").empty());
    EXPECT_EQ(r.count("did not find event_id=0xCB10F002 in ela_events map."), 1u);
    EXPECT_EQ(r.count("ela_events had not been loaded"), 1u);
    EXPECT_EQ(r.count("reading event_id=0xCB10F001"), 1u);
}

// A table without records is read again at every lookup, through the
// stream opened the first time; once a record is in the file it is found.
TEST(EventTable, ATableWithoutRecordsIsReadAgain)
{
    Rig r;
    ASSERT_TRUE(qorntest::writeFile(r.table(),
                                    qorntest::readFile(FIXTURES + "comments_only.ElaTopoEvents")));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(r.m.getElaEvent("0xCB000001").empty());
    EXPECT_EQ(r.count("Ela config file: " + r.table() + " is successfully opened"), 1u);
    EXPECT_EQ(r.count("Ela config file: " + r.table() + " already opened"), 2u);
    EXPECT_EQ(r.count("failed to load ElaTopoEvents. return"), 3u);
    EXPECT_EQ(r.count("did not find event_id=0xCB000001 in ela_events map."), 0u);

    // Rewritten in place: the open stream reads the new text.
    ASSERT_TRUE(qorntest::writeFile(r.table(), "# now with one\n0xCB000001 a\n"));
    EXPECT_EQ(r.m.getElaEvent("0xCB000001"), record("0xCB000001", {"a"}));
    EXPECT_EQ(r.count("load ElaTopoEvents successfull"), 1u);
}

TEST(EventTable, AMissingTableIsOpenedOnceItExists)
{
    Rig r;
    EXPECT_TRUE(r.m.getElaEvent("0xCB10F001").empty());
    EXPECT_TRUE(r.m.getElaEvent("0xCB10F001").empty());
    EXPECT_EQ(r.count("Failed opening topo ela config file: " + r.table()), 2u);
    EXPECT_EQ(r.count("failed to load ElaTopoEvents. return"), 2u);
    EXPECT_FALSE(r.m.elaTableOpen());

    ASSERT_TRUE(qorntest::writeFile(r.table(), "0xCB10F001 a\n"));
    EXPECT_EQ(r.m.getElaEvent("0xCB10F001"), record("0xCB10F001", {"a"}));
    EXPECT_EQ(r.count("Ela config file: " + r.table() + " is successfully opened"), 1u);
}

// A directory where the table should be: every lookup is empty, nothing
// hangs.
TEST(EventTable, ADirectoryInPlaceOfTheTable)
{
    Rig r;
    ASSERT_EQ(mkdir(r.table().c_str(), 0755), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(r.m.getElaEvent("0xCB10F001").empty());
    EXPECT_TRUE(r.m.elaEvents().empty());
}

// The table the project installs: every record has its 19 texts, the FRU
// template quoted, the end-point template quoted or NA_EP, and the logging
// and snapshot flags TRUE or FALSE.
TEST(EventTable, TheSampleTable)
{
    Rig r;
    ASSERT_TRUE(r.m.loadElaEvent(SAMPLE));
    std::vector<std::string> ids;
    for (const auto& e : r.m.elaEvents())
        ids.push_back(e.first);
    const std::vector<std::string> want = {"0x3C5E0021", "0x3C5E0024", "0xCB10E006", "0xCB10E0D1",
                                           "0xCB10F001", "0xCB10FF10", "0xCBFF0000",
                                           "0xCBFF0001", "0xCBFF0002", "0xCBFF00FF"};
    EXPECT_EQ(ids, want);
    const auto quoted = [](const std::string& s) {
        return s.size() >= 2 && s.front() == '"' && s.back() == '"';
    };
    const auto flag = [](const std::string& s) { return s == "TRUE" || s == "FALSE"; };
    for (const auto& e : r.m.elaEvents()) {
        SCOPED_TRACE(e.first);
        const Texts& t = e.second;
        ASSERT_EQ(t.size(), ELA_RECORD_TEXTS);
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_FALSE(t[i].empty()) << "field " << i;
        EXPECT_TRUE(quoted(t[13])) << t[13];
        EXPECT_TRUE(quoted(t[14]) || t[14] == "NA_EP") << t[14];
        EXPECT_TRUE(flag(t[16])) << t[16];
        EXPECT_TRUE(flag(t[18])) << t[18];
    }
    // The lines are within the line buffer: nothing was skipped.
    for (const std::string& t : r.texts())
        EXPECT_EQ(t.find(" characters skipped"), std::string::npos) << t;
}

TEST(EventTable, TheTool)
{
    const std::string tool = std::string(QORN_BINARY_DIR) + "/tests/tools/ela_table";
    const std::string lookups = FIXTURES + "lookups.ElaTopoEvents";
    qorntest::ProgramRun run = qorntest::runProgram({tool, lookups});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    const std::vector<std::string> lines = qorntest::splitLines(run.out);
    ASSERT_EQ(lines.size(), 11u);
    for (const std::string& l : lines)
        EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 18) << l;
    EXPECT_EQ(lines.front(),
              "0xCB000002\tr1\tr2\tr3\tFIRST_OF_TWO\tFirstOfTwo\tr6\tr7\tr8\tr9\tr10\tTRUE\tFALSE"
              "\t\"FRU_CARD\"\tNA_EP\tTRUE\tTRUE\tFALSE\tTRUE");

    run = qorntest::runProgram({tool, lookups, "0xCB000005", "0xCB00000D"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "0xCB000005\tw1\tw2\tw3\tw4\tw5" + std::string(13, '\t') + "\nnot found\n");

    run = qorntest::runProgram({tool, FIXTURES + "comments_only.ElaTopoEvents", "0xCB000001"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "not found\n");

    run = qorntest::runProgram({tool, FIXTURES + "no such table"});
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
    EXPECT_EQ(qorntest::runProgram({tool}).exitCode(), 2);
}
