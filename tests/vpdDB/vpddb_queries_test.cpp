// VPD database reader: every query over one small database, empty and
// partial files, opening and the file time.

#include "ScratchRoot.h"
#include "VpdFixture.h"
#include "vpdDB.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

using namespace qorntest;

namespace {

// Builds small VPD databases record by record, runs the vpdDB queries over them and checks the
// return code, the records returned and trace_msg together. The record builders feed sampleFiles,
// and the answers are turned into short strings, so one comparison covers both content and order.
// The table from queryCases goes through runCases twice per database, once with plain scans and
// once with held tables, which must answer alike. The other tests cover empty and cut-off files,
// failed opens, the read-only side and the file time. Each test writes its files under a fresh
// ScratchRoot before it opens a vpdDB.
std::string smaRec(unsigned network, unsigned frame, unsigned cage, unsigned chip, const char* se)
{
    VpdSma r;
    r.loc = vpdLocId(network, SMA, frame, cage, chip);
    r.cec = {"1234-AB1", se};
    // The part number follows the chip, so chip 5 gets 00AB105.
    r.fru.pn = "00AB" + std::to_string(100 + chip);
    return vpdRecord(r);
}

std::string chassisRec(unsigned network, unsigned frame, unsigned cage, const char* tm, const char* se)
{
    VpdChassis r;
    r.loc = vpdLocId(network, CHASSIS, frame, cage, 0);
    r.sw = {tm, se};
    return vpdRecord(r);
}

std::string bpaRec(unsigned network, unsigned frame, unsigned cage, unsigned chip, const char* se)
{
    VpdBpa r;
    r.loc = vpdLocId(network, BPA, frame, cage, chip);
    r.frame = {"1234-AB1", se};
    return vpdRecord(r);
}

// SMA: A (3,2) chip 0, B (4,1) chip 2, C (3,2) chip 5, then (3,2) chips 2, 7, 9.
// Chassis: two at (3,2), one at (3,3), one at (5,1). BPA: one at (1,255),
// two at (2,255).
VpdFiles sampleFiles()
{
    VpdFiles f;
    // The five records at (3,2) are spread around B and include one of network 2, so a query by
    // position has to scan the whole file and disregard the network. Chip 9 belongs to neither
    // adapter 1 nor adapter 2.
    f.sma = smaRec(1, 3, 2, 0, "000000A") + smaRec(1, 4, 1, 2, "000000B") +
            smaRec(2, 3, 2, 5, "000000C") + smaRec(1, 3, 2, 2, "000000D") +
            smaRec(1, 3, 2, 7, "000000E") + smaRec(1, 3, 2, 9, "000000F");
    // The two records at one position differ only in their serial, which shows whether a lookup
    // takes the first and whether a list keeps both.
    f.chassis = chassisRec(1, 3, 2, "6193-120", "AB12CD1") + chassisRec(1, 3, 2, "6193-120", "AB12CD2") +
                chassisRec(2, 3, 3, "6193-120", "AB12CD3") + chassisRec(2, 5, 1, "5183-QT2", "0000001");
    f.bpa = bpaRec(1, 1, 255, 0, "0000001") + bpaRec(2, 2, 255, 3, "0000002") +
            bpaRec(2, 2, 255, 5, "0000003");
    return f;
}

std::string key(const loc_id_t& id)
{
    // The network is left out: 3/2/5 stands for the record of network 2 just as 3/2/0 does for one
    // of network 1.
    return std::to_string(id.getFrame()) + "/" + std::to_string(id.getCage()) + "/" +
           std::to_string(id.getChip());
}

std::string text(const mtms& m)
{
    // An MTMS that was never filled in prints as a lone asterisk, which is what the cases for a
    // missing record expect.
    std::ostringstream os;
    os << m;
    return os.str();
}

mtms mtmsOf(const std::string& tm, const std::string& se)
{
    mtms m;
    // Text longer than the field is cut to its size and no terminator is added, so a key can fill
    // the field to its last byte. The cases with overlong keys depend on that.
    std::memcpy(m.tm, tm.data(), std::min(tm.size(), sizeof m.tm));
    std::memcpy(m.se, se.data(), std::min(se.size(), sizeof m.se));
    return m;
}

// The records a query returned, one word each, in order.
template <class List, class F>
std::string words(const List& l, F f)
{
    std::string s;
    // A space goes before each word but the first, so an empty list gives an empty string and a
    // single record has no trailing blank.
    for (const auto& v : l)
        s += (s.empty() ? "" : " ") + f(v);
    return s;
}

std::string smaWords(const std::list<smaVPD>& l)
{
    // Position and MTMS are both shown, since several sample records share one of the two.
    return words(l, [](const smaVPD& r) { return key(r.getLocid()) + ":" + text(r.cec_mtms); });
}

std::string chassisWords(const std::list<chassisVPD>& l)
{
    return words(l, [](const chassisVPD& r) { return key(r.getLocid()) + ":" + text(r.sw_mtms); });
}

std::string bpaWords(const std::list<bpaVPD>& l)
{
    return words(l, [](const bpaVPD& r) { return key(r.getLocid()) + ":" + text(r.frame_mtms); });
}

// Put into trace_msg before each query. A case that expects it back requires the query to succeed
// without writing any message.
const char* const UNTOUCHED = "untouched";

using Run = std::function<int(vpdDB&, std::string& got)>;

// One query and all it must yield. The result is compared as text, so one table can hold queries
// with different record types.
struct QueryCase {
    const char* name;
    Run run; // runs the query, describing what it returned in got
    int rc;
    std::string got;
    std::string msg; // trace_msg afterwards
};

// A list query: the list starts empty.
template <class T, class Call>
Run listQuery(Call call, std::string (*describe)(const std::list<T>&))
{
    // Both parameters are captured by value because the returned function outlives this call. T is
    // deduced from describe, which in turn gives the generic lambda in the table its list type.
    return [call, describe](vpdDB& db, std::string& got) {
        std::list<T> l;
        int rc = call(db, l);
        got = describe(l);
        return rc;
    };
}

// A single-record query: the record starts at 8/8/8, so one left unassigned
// shows.
template <class T, class Call>
Run recordQuery(Call call, std::string (*describe)(const std::list<T>&))
{
    return [call, describe](vpdDB& db, std::string& got) {
        T r;
        // No sample record lies at 8/8/8, so a query that finds nothing must come back as
        // "8/8/8:*", the asterisk being the empty MTMS.
        r.setLocid(loc_id_t(0, 5, 8, 8, 8));
        int rc = call(db, r);
        // Wrapping the record in a list of one lets the list describers serve here too.
        got = describe({r});
        return rc;
    };
}

std::string mtmsWords(const std::list<mtms>& l) { return words(l, text); }

// The cases shared by the scanning and the held-table tests. A hit returns 0 and leaves trace_msg
// alone; a miss returns 4 with a message naming what was looked for. At (3,2), adapter 1 yields
// chips 0 and 5 and adapter 2 yields chips 2 and 7, in file order.
std::vector<QueryCase> queryCases()
{
    // The expected strings follow from sampleFiles, so a change to its records or their order has
    // to be carried over here. In the MTMS cases a surplus last byte in the key is ignored, so
    // AB12CD3X finds AB12CD3, whereas the shorter AB12CD finds nothing.
    return {
        {"getCECmtms dedupes by frame and cage",
         [](vpdDB& db, std::string& got) {
             std::list<loc_id_t> ids;
             std::list<mtms> m;
             // Six SMA records shrink to two entries: the five at (3,2) are represented by the
             // first, chip 0 with serial 000000A, followed by B at (4,1). The two lists run in
             // step.
             int rc = db.getCECmtms(ids, m);
             got = words(ids, key) + " | " + words(m, text);
             return rc;
         },
         0, "3/2/0 4/1/2 | 1234-AB1*000000A 1234-AB1*000000B", UNTOUCHED},
        {"getSMAvpd adapter 1",
         listQuery([](vpdDB& db, auto& l) { return db.getSMAvpd(3, 2, 1, l); }, smaWords), 0,
         "3/2/0:1234-AB1*000000A 3/2/5:1234-AB1*000000C", UNTOUCHED},
        {"getSMAvpd adapter 2",
         listQuery([](vpdDB& db, auto& l) { return db.getSMAvpd(3, 2, 2, l); }, smaWords), 0,
         "3/2/2:1234-AB1*000000D 3/2/7:1234-AB1*000000E", UNTOUCHED},
        {"getSMAvpd adapter 3 at an existing cage",
         listQuery([](vpdDB& db, auto& l) { return db.getSMAvpd(3, 2, 3, l); }, smaWords), 4, "",
         "The specified frame 3, cage 2 is not in the smaTbl"},
        {"getSMAvpd cage without the adapter's chips",
         listQuery([](vpdDB& db, auto& l) { return db.getSMAvpd(4, 1, 1, l); }, smaWords), 4, "",
         "The specified frame 4, cage 1 is not in the smaTbl"},
        {"getSwitchvpd by position takes the first",
         recordQuery([](vpdDB& db, auto& r) { return db.getSwitchvpd(3, 2, r); }, chassisWords), 0,
         "3/2/0:6193-120*AB12CD1", UNTOUCHED},
        {"getSwitchvpd by position, none: the record is left as it was",
         recordQuery([](vpdDB& db, auto& r) { return db.getSwitchvpd(3, 9, r); }, chassisWords), 4,
         "8/8/8:*", "The specified frame 3, cage 9 is not find in the chassisTable"},
        {"getSwitchvpd by frame",
         listQuery([](vpdDB& db, auto& l) { return db.getSwitchvpd(3, l); }, chassisWords), 0,
         "3/2/0:6193-120*AB12CD1 3/2/0:6193-120*AB12CD2 3/3/0:6193-120*AB12CD3", UNTOUCHED},
        {"getSwitchvpd by frame, none",
         listQuery([](vpdDB& db, auto& l) { return db.getSwitchvpd(7, l); }, chassisWords), 4, "",
         "The specified frame 7 is not find in the chassisTable"},
        {"getSwitchvpdNW",
         listQuery([](vpdDB& db, auto& l) { return db.getSwitchvpdNW(2, l); }, chassisWords), 0,
         "3/3/0:6193-120*AB12CD3 5/1/0:5183-QT2*0000001", UNTOUCHED},
        {"getSwitchvpdNW, none",
         listQuery([](vpdDB& db, auto& l) { return db.getSwitchvpdNW(9, l); }, chassisWords), 4, "",
         "The specified network 9 is not find in the chassisTable"},
        {"getSwitchmtms",
         listQuery([](vpdDB& db, auto& l) { return db.getSwitchmtms(3, l); }, mtmsWords), 0,
         "6193-120*AB12CD1 6193-120*AB12CD2 6193-120*AB12CD3", UNTOUCHED},
        {"getSwitchmtms, none",
         listQuery([](vpdDB& db, auto& l) { return db.getSwitchmtms(4, l); }, mtmsWords), 4, "",
         "The specified frame 4 is not in the chassis table"},
        {"getSwitchvpd by MTMS, 9 type-model and 8 serial bytes in the key",
         recordQuery([](vpdDB& db, auto& r) { return db.getSwitchvpd(mtmsOf("6193-120Z", "AB12CD3X"), r); },
                     chassisWords),
         0, "3/3/0:6193-120*AB12CD3", UNTOUCHED},
        {"getSwitchvpd by MTMS, a shorter serial does not match",
         recordQuery([](vpdDB& db, auto& r) { return db.getSwitchvpd(mtmsOf("6193-120", "AB12CD"), r); },
                     chassisWords),
         4, "8/8/8:*", "The specified switch mtms not find in the chassisTable"},
        {"getBPAvpdNW", listQuery([](vpdDB& db, auto& l) { return db.getBPAvpdNW(2, l); }, bpaWords), 0,
         "2/255/3:1234-AB1*0000002 2/255/5:1234-AB1*0000003", UNTOUCHED},
        {"getBPAvpdNW, none",
         listQuery([](vpdDB& db, auto& l) { return db.getBPAvpdNW(7, l); }, bpaWords), 4, "",
         "The specified network 7 is not find in the bpaTbl"},
        {"getBPAvpd by position takes the first",
         recordQuery([](vpdDB& db, auto& r) { return db.getBPAvpd(2, 255, r); }, bpaWords), 0,
         "2/255/3:1234-AB1*0000002", UNTOUCHED},
        {"getBPAvpd by position, none",
         recordQuery([](vpdDB& db, auto& r) { return db.getBPAvpd(1, 1, r); }, bpaWords), 4, "8/8/8:*",
         "The specified frame 1, cage 1 is not find in the bpaTbl"},
        {"getBPAvpd by MTMS, 8 serial bytes in the key",
         recordQuery([](vpdDB& db, auto& r) { return db.getBPAvpd(mtmsOf("1234-AB1", "00000038"), r); },
                     bpaWords),
         0, "2/255/5:1234-AB1*0000003", UNTOUCHED},
        {"getBPAvpd by MTMS, none",
         recordQuery([](vpdDB& db, auto& r) { return db.getBPAvpd(mtmsOf("1234-AB2", "0000003"), r); },
                     bpaWords),
         4, "8/8/8:*", "The specified mtms is not find in the bpaTbl"},
    };
}

void runCases(vpdDB& db, const std::vector<QueryCase>& cases)
{
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // trace_msg is shared by all queries, so without this a message left by the previous case
        // could pass for this one.
        std::strcpy(trace_msg, UNTOUCHED);
        std::string got;
        // The query has to run in a statement of its own, before got is compared, because it is
        // what fills got.
        EXPECT_EQ(c.run(db, got), c.rc);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(std::string(trace_msg), c.msg);
    }
}

TEST(VpdQueries, SampleDatabase)
{
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), sampleFiles()));
    // Opened only after the files are in place; the constructor throws when one is missing.
    vpdDB db(1);
    auto cases = queryCases();
    runCases(db, cases);
    // Every scan starts from the beginning again: a second round answers alike.
    runCases(db, cases);
}

// Held tables answer every query as the scans do, the position queries
// through their index; empty tables and a trailing partial record alike.
TEST(VpdQueries, HeldTablesAnswerAlike)
{
    ScratchRoot root;
    VpdFiles files = sampleFiles();
    // A partial record after the last whole one is never used.
    files.chassis += chassisRec(1, 3, 9, "6193-120", "AB12CD9").substr(0, 100);
    // The file now ends inside a record for (4,1), and the query there for adapter 1 must still
    // miss.
    files.sma += smaRec(1, 4, 1, 1, "000000G").substr(0, 50);
    ASSERT_TRUE(writeVpdFiles(root.path(), files));
    vpdDB db(1);
    // Everything before this line matches the scanning test, apart from the cut-off records; from
    // here the same cases are answered out of the held tables.
    db.holdTables();
    auto cases = queryCases();
    // The cut-off chassis record is for (3,9). Using it would replace the 8/8/8 starting value and
    // return 0.
    cases.push_back({"getSwitchvpd at the partial record",
                     recordQuery([](vpdDB& d, auto& r) { return d.getSwitchvpd(3, 9, r); }, chassisWords), 4,
                     "8/8/8:*", "The specified frame 3, cage 9 is not find in the chassisTable"});
    cases.push_back({"getSMAvpd at the partial record",
                     listQuery([](vpdDB& d, auto& l) { return d.getSMAvpd(4, 1, 1, l); }, smaWords), 4, "",
                     "The specified frame 4, cage 1 is not in the smaTbl"});
    runCases(db, cases);
    runCases(db, cases);

    ScratchRoot empty;
    // The three files exist but hold nothing, so the open succeeds where missing files would make
    // it throw.
    ASSERT_TRUE(writeVpdFiles(empty.path(), {}));
    vpdDB none(1);
    // Holding empty tables must not turn the empty-table message into the one for a position that
    // was not found.
    none.holdTables();
    std::list<smaVPD> sl;
    chassisVPD c;
    bpaVPD b;
    EXPECT_EQ(none.getSMAvpd(3, 2, 1, sl), 4);
    EXPECT_STREQ(trace_msg, "The sma table is empty");
    EXPECT_EQ(none.getBPAvpd(1, 255, b), 4);
    EXPECT_STREQ(trace_msg, "The bpa table is empty");
    EXPECT_EQ(none.getSwitchvpd(3, 2, c), 4);
    EXPECT_STREQ(trace_msg, "The switch chassis table is empty");
}

// Each query over empty files: 4 and the table's own empty message.
TEST(VpdQueries, EmptyTables)
{
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), {}));
    vpdDB db(1);
    // These lists and records are shared by all the cases, so the check after the loop shows that
    // no query added anything to a list.
    std::list<loc_id_t> ids;
    std::list<mtms> ml;
    std::list<smaVPD> sl;
    std::list<chassisVPD> cl;
    std::list<bpaVPD> bl;
    chassisVPD c;
    bpaVPD b;
    // The messages are compared exactly, and two of the queries end theirs with a space, which is
    // why a blank is appended in those cases.
    const std::string SMA_EMPTY = "The sma table is empty", BPA_EMPTY = "The bpa table is empty",
                      SW_EMPTY = "The switch chassis table is empty";
    struct {
        std::function<int()> call;
        std::string msg;
    } cases[] = {
        {[&] { return db.getCECmtms(ids, ml); }, SMA_EMPTY},
        {[&] { return db.getSMAvpd(3, 2, 1, sl); }, SMA_EMPTY},
        {[&] { return db.getBPAvpdNW(1, bl); }, BPA_EMPTY + " "},
        {[&] { return db.getBPAvpd(1, 255, b); }, BPA_EMPTY},
        {[&] { return db.getBPAvpd(mtms(), b); }, BPA_EMPTY},
        {[&] { return db.getSwitchvpd(3, 2, c); }, SW_EMPTY},
        {[&] { return db.getSwitchvpd(3, cl); }, SW_EMPTY},
        {[&] { return db.getSwitchvpdNW(1, cl); }, SW_EMPTY},
        {[&] { return db.getSwitchvpd(mtms(), c); }, SW_EMPTY + " "},
        {[&] { return db.getSwitchmtms(3, ml); }, SW_EMPTY},
    };
    for (auto& q : cases) {
        // Neighbouring cases expect the same text, so an old message must not be able to satisfy
        // the next one.
        std::strcpy(trace_msg, UNTOUCHED);
        EXPECT_EQ(q.call(), 4) << q.msg;
        EXPECT_EQ(std::string(trace_msg), q.msg);
    }
    EXPECT_TRUE(ids.empty() && ml.empty() && sl.empty() && cl.empty() && bl.empty());
}

// Only whole records count: a file of 1.5 records holds one, of 0.5 none.
TEST(VpdQueries, TrailingPartialRecordIsNeverRead)
{
    ScratchRoot root;
    std::string a = smaRec(1, 3, 2, 0, "000000A"), b = smaRec(1, 4, 1, 2, "000000B");
    std::string c = chassisRec(1, 3, 2, "6193-120", "AB12CD1");
    std::string p = bpaRec(1, 1, 255, 0, "0000001");
    // In the order chassis, bpa, sma: one and a half records, half a record, one and a half
    // records.
    ASSERT_TRUE(writeVpdFiles(root.path(), {c + c.substr(0, c.size() / 2), p.substr(0, p.size() / 2),
                                            a + b.substr(0, b.size() / 2)}));
    vpdDB db(1);

    std::list<loc_id_t> ids;
    std::list<mtms> ml;
    EXPECT_EQ(db.getCECmtms(ids, ml), 0);
    // The half record belongs to (4,1) and starts with its location, so a reader that accepted it
    // would list 4/1/2 as well.
    EXPECT_EQ(words(ids, key), "3/2/0");
    std::list<smaVPD> sl;
    EXPECT_EQ(db.getSMAvpd(4, 1, 2, sl), 4);
    // One whole record remains in the file, so this is a miss by position and not an empty table.
    EXPECT_STREQ(trace_msg, "The specified frame 4, cage 1 is not in the smaTbl");

    std::list<chassisVPD> cl;
    EXPECT_EQ(db.getSwitchvpd(3, cl), 0);
    // The half record repeats the first one and so has the same frame; counting it would give 2.
    EXPECT_EQ(cl.size(), 1u);

    bpaVPD r;
    EXPECT_EQ(db.getBPAvpd(1, 255, r), 4);
    // With no whole record at all the table is treated as empty, even though the file has bytes in
    // it.
    EXPECT_STREQ(trace_msg, "The bpa table is empty");
}

// Counts this process's open descriptors from /proc. The descriptor of the directory being read is
// included in every count, so two results can still be compared with each other.
int openFds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// A missing file: the first such file's message, the int 1, nothing left
// open and nothing created.
TEST(VpdOpen, MissingFileThrowsAndClosesWhatWasOpened)
{
    // Unused places are null and skipped. In the last case all three files are gone and the
    // message names chassis, although the list starts with sma: what decides is the order of
    // opening.
    struct {
        const char* missing[3];
        const char* msg;
    } cases[] = {
        {{"bpa", nullptr, nullptr}, "Failed to open the bpaTbl"},
        {{"chassis", nullptr, nullptr}, "Failed to open the chassisTbl"},
        {{"sma", nullptr, nullptr}, "Failed to open the smaTbl"},
        {{"sma", "bpa", "chassis"}, "Failed to open the chassisTbl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        ScratchRoot root;
        ASSERT_TRUE(writeVpdFiles(root.path(), sampleFiles()));
        for (const char* m : c.missing) {
            if (m != nullptr) {
                ASSERT_EQ(unlink((root.path() + "/opt/ufra/data/" + m + "_vpd.db").c_str()), 0);
            }
        }
        // Counted after the files are written and before the open, so an equal count afterwards
        // means the failed constructor closed whatever it had already opened.
        int before = openFds();
        // The constructor reports failure by throwing an int, so there is no object whose
        // destructor could tidy up.
        EXPECT_EQ(intThrownBy([] { vpdDB db(1); }), 1);
        EXPECT_STREQ(trace_msg, c.msg);
        EXPECT_EQ(openFds(), before);
        for (const char* m : c.missing) {
            if (m != nullptr) {
                // An open that creates its file would leave an empty table behind, and the next
                // open would then succeed.
                EXPECT_FALSE(fileExists(root.path() + "/opt/ufra/data/" + m + "_vpd.db"));
            }
        }
    }
}

// A name that holds a directory, a FIFO or a link to a directory is no
// table: the open fails as for a missing file, without waiting on the FIFO.
TEST(VpdOpen, FileThatIsNotRegularThrows)
{
    struct {
        const char* table;
        int kind; // 0 directory, 1 FIFO, 2 link to a directory
        const char* msg;
    } cases[] = {
        {"bpa", 0, "Failed to open the bpaTbl"},
        {"chassis", 1, "Failed to open the chassisTbl"},
        {"sma", 2, "Failed to open the smaTbl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        ScratchRoot root;
        ASSERT_TRUE(writeVpdFiles(root.path(), sampleFiles()));
        const std::string path = root.path() + "/opt/ufra/data/" + c.table + "_vpd.db";
        // The regular file has to go first, as none of the three calls below replaces an existing
        // name.
        ASSERT_EQ(unlink(path.c_str()), 0);
        if (c.kind == 0) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else if (c.kind == 1) {
            // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever
            // and hang the test.
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        } else {
            // The link leads to the scratch root itself, so following it ends at a directory.
            ASSERT_EQ(symlink(root.path().c_str(), path.c_str()), 0);
        }
        int before = openFds();
        EXPECT_EQ(intThrownBy([] { vpdDB db(1); }), 1);
        EXPECT_STREQ(trace_msg, c.msg);
        EXPECT_EQ(openFds(), before);
        // Besides the general message, the full path of the offending name can be asked for.
        EXPECT_EQ(vpdDB::notRegularFile(), path);
    }
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), sampleFiles()));
    // No database is opened under this root, so the empty answer comes from looking at its three
    // regular files and not from the failed opens above.
    EXPECT_EQ(vpdDB::notRegularFile(), "");
}

TEST(VpdOpen, ReadOnlyChangesNoFile)
{
    ScratchRoot root;
    VpdFiles files = sampleFiles();
    ASSERT_TRUE(writeVpdFiles(root.path(), files));
    const std::string paths[] = {vpdChassisFile(root.path()), vpdBpaFile(root.path()),
                                 vpdSmaFile(root.path())};
    // Access and modification time are both set far in the past, so a later write would show as a
    // newer time even if the contents stayed the same.
    timespec old_times[2] = {{1500000000, 0}, {1500000000, 0}};
    for (const std::string& p : paths)
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old_times, 0), 0);
    {
        // The inner block closes the database before the files are compared, so anything written
        // on closing would be noticed too.
        vpdDB db(1);
        std::list<loc_id_t> ids;
        std::list<mtms> ml;
        EXPECT_EQ(db.getCECmtms(ids, ml), 0);
        // The read side cannot store: the write fails and says so.
        std::string rec = smaRec(1, 9, 9, 0, "0000009");
        // The id makes this an SMA record, hence the table named in the message. The failed store
        // returns 1, not the 4 of a query that finds nothing.
        EXPECT_EQ(db.putVPD(loc_id_t(1, SMA, 9, 9, 0), &rec[0]), 1);
        EXPECT_STREQ(trace_msg, "Failed to write to the smaTbl");
    }
    EXPECT_EQ(readFile(paths[0]), files.chassis);
    EXPECT_EQ(readFile(paths[1]), files.bpa);
    EXPECT_EQ(readFile(paths[2]), files.sma);
    for (const std::string& p : paths) {
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1500000000) << p;
    }
}

TEST(VpdOpen, FileTimeOfTheSmaTable)
{
    ScratchRoot root;
    ASSERT_TRUE(writeVpdFiles(root.path(), sampleFiles()));
    // The first entry is the access time and the second the modification time. They differ, so the
    // value expected below can only be the modification time.
    timespec times[2] = {{1600000000, 0}, {1700000123, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, vpdSmaFile(root.path()).c_str(), times, 0), 0);
    vpdDB db(1);
    long t = 0;
    EXPECT_EQ(db.getCECtimestamp(t), 0);
    EXPECT_EQ(t, 1700000123L);

    // Taken by path: once the file is gone the open stream does not help.
    ASSERT_EQ(unlink(vpdSmaFile(root.path()).c_str()), 0);
    // A recognisable value, to show that a failed call leaves the caller's variable as it was.
    t = 42;
    std::strcpy(trace_msg, UNTOUCHED);
    EXPECT_EQ(db.getCECtimestamp(t), -1);
    EXPECT_EQ(t, 42);
    EXPECT_STREQ(trace_msg, "the file status is not available");
}

} // namespace
