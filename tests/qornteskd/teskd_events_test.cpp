// The server event table: the reader over file fixtures (sections, comments,
// number forms, line ends, over-long fields, a missing file) and the two
// lookups.

#include "HubRig.h"
#include "QornteskdTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qorntest::ScratchRoot;

// Row comparisons and forms for the expectations (found by argument lookup,
// so in the rows' own namespace).
static bool operator==(const cecState& a, const cecState& b)
{
    return a.summaryState == b.summaryState && a.powerState == b.powerState &&
           a.runState == b.runState && a.stateString == b.stateString && a.eventID == b.eventID;
}

static bool operator==(const hcaInfo& a, const hcaInfo& b)
{
    return a.hcaState == b.hcaState && a.hcaStateString == b.hcaStateString &&
           a.connectionState == b.connectionState &&
           a.connectionStateString == b.connectionStateString && a.eventID == b.eventID;
}

static std::ostream& operator<<(std::ostream& os, const cecState& r)
{
    return os << std::hex << "{" << r.summaryState << " " << unsigned(r.powerState) << " "
              << unsigned(r.runState) << " \"" << r.stateString << "\" " << r.eventID << "}"
              << std::dec;
}

static std::ostream& operator<<(std::ostream& os, const hcaInfo& r)
{
    return os << std::hex << "{" << unsigned(r.hcaState) << " \"" << r.hcaStateString << "\" "
              << unsigned(r.connectionState) << " \"" << r.connectionStateString << "\" "
              << r.eventID << "}" << std::dec;
}

namespace {

const std::string FIXTURES = std::string(QORN_FIXTURE_DIR) + "/elacec/";

// Installs a fixture as the daemon's table and reads it.
int loadFixture(Qornteskd& q, const ScratchRoot& root, const std::string& name)
{
    const std::string text = qorntest::readFile(FIXTURES + name);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_TRUE(qorntest::writeFile(root.at(Qornteskd::ELA_CEC_EVENTS_FILE), text));
    return q.getELAEventData();
}

} // namespace

TEST(TeskdEventTable, FixturesGiveTheirRows)
{
    struct Case {
        const char* file;
        std::vector<cecState> cec;
        std::vector<hcaInfo> hca;
    };
    const cecState catch_all{0xFF00, 0, 0, "Catch-all", 0x5A000001};
    const std::vector<Case> cases = {
        {"sections.elacec",
         {{0xFF00, 0, 0, "Catch-all on the status", 0x5A000001},
          {0xFF01, 2, 0, "Catch-all on status and power", 0x5A000002},
          {0, 1, 0xF, "Functional", 0x5A000003},
          {0, 1, 0, "Standby", 0},
          {0, 1, 0xF, "Functional again", 0x5A000004},
          {0xFFFF, 0, 0, "Status of all ones", 0x5A000006}},
         {{0, "HCA not functional", 0, "Any connection", 0x5A000010},
          {1, "HCA functional", 2, "Connected to a switch", 0x5A000011},
          {1, "HCA functional", 1, "Not connected", 0x5A000012},
          {1, "HCA functional", 2, "Connected to a switch, again", 0x5A000013}}},
        // Without a comment line every row is a server-state row.
        {"no_comment.elacec", {catch_all, {0, 0, 0, "Power off", 0x5A000005}}, {}},
        // A comment right after the preamble: HCA rows only.
        {"comment_first.elacec",
         {},
         {{0, "HCA not functional", 4, "Loopback", 0x5A000020},
          {1, "HCA functional", 6, "Undetermined", 0}}},
        {"trailing_blank.elacec",
         {catch_all},
         {{0, "HCA not functional", 3, "Loop string", 0x5A000030}}},
        // What follows the last line end is no row.
        {"no_final_newline.elacec", {catch_all}, {}},
        // Over-long fields skip their rows; the rows around them stay.
        {"overlong.elacec",
         {{0xFF00, 0, 0, "First", 0x5A000001},
          {0xFF01, 2, 0, "Second", 0x5A000002},
          {0, 1, 0xF, "Third", 0x5A000003},
          {0, 0, 0, "Fourth", 0x5A000004}},
         {{1, "HCA functional", 2, "Connected to a switch", 0x5A000011}}},
        // An empty HCA description ends the table.
        {"empty_hca_text.elacec", {}, {{1, "HCA functional", 1, "Not connected", 0x5A000012}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchRoot root;
        qorntest::TeskdHarness h;
        EXPECT_EQ(loadFixture(h.q(), root, c.file), 0);
        EXPECT_EQ(h.q().cecStateChangeTable, c.cec);
        EXPECT_EQ(h.q().hcaInfoChangeTable, c.hca);
        EXPECT_NE(h.trace().find("Reading ElaCecEvents configuration file."), std::string::npos);
    }
}

TEST(TeskdEventTable, OverLongFieldsAreTracedAsSkipped)
{
    ScratchRoot root;
    qorntest::TeskdHarness h;
    ASSERT_EQ(loadFixture(h.q(), root, "overlong.elacec"), 0);
    const std::string trace = h.trace();
    for (const char* what : {"First field", "State description", "Event id", "Power state",
                             "HCA state description"})
        EXPECT_NE(trace.find(std::string("ERROR: ") + what + " too long, row skipped."),
                  std::string::npos)
            << what;
}

TEST(TeskdEventTable, LookupsFollowTheRowRules)
{
    ScratchRoot root;
    qorntest::TeskdHarness h;
    ASSERT_EQ(loadFixture(h.q(), root, "sections.elacec"), 0);
    struct CecCase {
        int status;
        unsigned char pwr, run;
        int rc;
        unsigned int id;
    };
    const std::vector<CecCase> cec = {
        {0xFF00, 9, 9, 0, 0x5A000001},  // row 0: the status alone
        {0xFF01, 2, 7, 0, 0x5A000002},  // row 1: status and power
        {0xFF01, 3, 0, -1, 0},          // row 1's power differs, no later row fits
        {0, 1, 0xF, 0, 0x5A000003},     // all keys; the earlier of two equal rows
        {0, 1, 0, 0, 0},                // a row that reports no event
        {0, 1, 5, -1, 0},
        {-1, 0, 0, -1, 0},              // negative: never the row of status ffff
        {0xFFFF, 0, 0, 0, 0x5A000006},
    };
    for (const CecCase& c : cec) {
        unsigned int id = 0xDEAD;
        EXPECT_EQ(h.q().getEventID(c.status, c.pwr, c.run, id), c.rc) << c.status;
        EXPECT_EQ(id, c.id) << c.status << " " << unsigned(c.pwr) << " " << unsigned(c.run);
    }
    struct HcaCase {
        unsigned char hca, conn;
        int rc;
        unsigned int id;
    };
    const std::vector<HcaCase> hca = {
        {0, 5, 0, 0x5A000010}, // row 0: the HCA state alone
        {1, 2, 0, 0x5A000011}, // the earlier of two equal rows
        {1, 1, 0, 0x5A000012},
        {1, 3, -1, 0},
        {2, 2, -1, 0},
    };
    for (const HcaCase& c : hca) {
        unsigned int id = 0xDEAD;
        EXPECT_EQ(h.q().getEventID(c.hca, c.conn, id), c.rc);
        EXPECT_EQ(id, c.id) << unsigned(c.hca) << " " << unsigned(c.conn);
    }
    const std::string trace = h.trace();
    EXPECT_NE(trace.find("status = 0xff01, pwr_state = 0x2, run_state = 0x7."), std::string::npos);
    EXPECT_NE(trace.find("CEC state = Functional."), std::string::npos);
    EXPECT_NE(trace.find("\thcaState = 0x1, connState = 0x2."), std::string::npos);
    EXPECT_NE(trace.find("HCA state = HCA functional. Connection state = Connected to a switch."),
              std::string::npos);
}

TEST(TeskdEventTable, AMissingFileLeavesEveryLookupWithout)
{
    ScratchRoot root;
    qorntest::TeskdHarness h;
    EXPECT_EQ(h.q().getELAEventData(), -1);
    EXPECT_NE(h.trace().find("Cannot open configuration file."), std::string::npos);
    EXPECT_TRUE(h.q().cecStateChangeTable.empty());
    EXPECT_TRUE(h.q().hcaInfoChangeTable.empty());
    unsigned int id = 0xDEAD;
    EXPECT_EQ(h.q().getEventID(0, 0, 0, id), -1);
    EXPECT_EQ(id, 0u);
    id = 0xDEAD;
    EXPECT_EQ(h.q().getEventID(0, 0, id), -1);
    EXPECT_EQ(id, 0u);
}

TEST(TeskdEventTable, TheSampleTableHasItsRowsAndCatchAlls)
{
    // The installed sample: catch-all rows of their own statuses, so the
    // status 0 that callers pass reaches the rows of each state.
    ScratchRoot root;
    qorntest::TeskdHarness h;
    const std::string text =
        qorntest::readFile(std::string(QORN_SOURCE_DIR) + "/qornteskd/data/ElaCecEvents");
    ASSERT_TRUE(qorntest::writeFile(root.at(Qornteskd::ELA_CEC_EVENTS_FILE), text));
    ASSERT_EQ(h.q().getELAEventData(), 0);
    const auto& cec = h.q().cecStateChangeTable;
    const auto& hca = h.q().hcaInfoChangeTable;
    ASSERT_GE(cec.size(), 6u);
    EXPECT_NE(cec[0].summaryState, 0);
    EXPECT_NE(cec[1].summaryState, 0);
    struct State {
        unsigned char pwr, run;
    };
    // Off, transition, standby and functional, as the server-state writer
    // reads them: power 0, power 2, power 1 with run 0, power 1 with run 15.
    for (const State s : {State{0, 0}, State{2, 0}, State{1, 0}, State{1, 15}}) {
        unsigned int id = 0;
        EXPECT_EQ(h.q().getEventID(0, s.pwr, s.run, id), 0)
            << unsigned(s.pwr) << "/" << unsigned(s.run);
    }
    for (unsigned char conn = 1; conn <= 6; ++conn) {
        unsigned int id = 0;
        EXPECT_EQ(h.q().getEventID(1, conn, id), 0) << unsigned(conn);
    }
    bool any_na = false;
    for (const auto& r : cec)
        any_na = any_na || r.eventID == 0;
    for (const auto& r : hca)
        any_na = any_na || r.eventID == 0;
    EXPECT_TRUE(any_na);
}
