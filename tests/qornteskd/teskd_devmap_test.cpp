// The service-processor daemon's server map: reconciliation with the hub's
// device lists (what is added, refreshed and erased, the frame flag, the
// traces) and the record lookups.

#include "HubRig.h"
#include "QornteskdTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using qorntest::ScratchRoot;
using qorntest::traceLines;

namespace {

// These tests feed device lists to processUpdateDevMap() and compare the resulting pold_devs map
// and its trace with expected values. For the table of cases, hold() presets the map from Held
// rows, listOf() turns Listed rows into the hub's list, and held() reads the map back in the form
// it was set. Trace lines are cut out with textsSince() and checked by inOrder() and countText().
// Two further tests cover what Held leaves out: the HCA tables and other record fields across a
// refresh, and the lookups of a single PoldDevice.
struct Listed {
    int id;
    int vport;
    bool up;
    uint16_t version;
};

// A record reduced to the values the reconciliation sets, so that a whole map can be written as a
// literal and compared in one step.
struct Held {
    int id;
    int vport;
    bool frame24;
    // Needed for comparing whole vectors of records with EXPECT_EQ.
    bool operator==(const Held& o) const
    {
        return id == o.id && vport == o.vport && frame24 == o.frame24;
    }
};

std::ostream& operator<<(std::ostream& os, const Held& h)
{
    // The stream goes back to decimal after the vport; otherwise the IDs of the records printed
    // next would come out in hex.
    return os << "{" << h.id << ", 0x" << std::hex << h.vport << std::dec << ", "
              << (h.frame24 ? "24" : "19") << "}";
}

std::map<int, NmDevice> listOf(const std::vector<Listed>& devices)
{
    std::map<int, NmDevice> list;
    for (const Listed& l : devices) {
        NmDevice d("TEST", nullptr, l.id, 1, DEV_CEC_TESK, l.vport);
        d.setIpAddr("127.0.0." + std::to_string(l.id % 100));
        d.setTeskMajorVersion(l.version);
        // A device that is down stays in the list. That is a different input from a device missing
        // from it, and the two are traced differently.
        if (!l.up)
            d.deviceDown();
        list.emplace(l.id, d);
    }
    return list;
}

void hold(Qornteskd& q, const std::vector<Held>& records)
{
    // Replaces the whole map, so nothing of an earlier case survives, including HCA tables.
    q.pold_devs.withMap([&](std::map<int, PoldDevice>& devs) {
        devs.clear();
        for (const Held& h : records) {
            PoldDevice d(h.id);
            d.setVport(h.vport);
            d.setFrame24(h.frame24);
            devs.emplace(h.id, d);
        }
    });
}

std::vector<Held> held(Qornteskd& q)
{
    std::vector<Held> out;
    for (const auto& d : q.pold_devs.snapshot()) {
        // The map's key and the ID inside the record must agree; this is checked on every read
        // because Held keeps only the key.
        EXPECT_EQ(d.first, d.second.getDeviceId());
        out.push_back(Held{d.first, d.second.getVport(), d.second.isFrame24()});
    }
    return out;
}

// The message texts of the trace lines written since mark.
std::vector<std::string> textsSince(qorntest::TeskdHarness& h, size_t mark)
{
    std::vector<std::string> out;
    for (const auto& l : traceLines(h.traceSince(mark))) {
        if (l.file != "NmTrace.cpp") // the writer's own line at opening
            out.push_back(l.text);
    }
    return out;
}

// want appears in texts in this order (other lines may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& want)
{
    // The position only moves forward, and each matched line is used up. A text listed twice, such
    // as "pold_devs size = 0." in the case of a new device that is down, therefore needs two
    // separate lines.
    size_t at = 0;
    for (const std::string& w : want) {
        // Whole texts are compared, so a line that merely contains the wanted text is passed over.
        while (at < texts.size() && texts[at] != w)
            ++at;
        if (at == texts.size())
            return ::testing::AssertionFailure() << "missing or out of order: \"" << w << "\"";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

size_t countText(const std::vector<std::string>& texts, const std::string& prefix)
{
    // Counts by prefix, because the rest of these lines varies with device and vport.
    size_t n = 0;
    for (const auto& t : texts)
        n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

} // namespace

TEST(TeskdDevMap, ReconcilesTheMapWithEachList)
{
    struct Case {
        const char* name;
        std::vector<Held> before;
        std::vector<Listed> list;
        std::vector<Held> after;
        std::vector<std::string> lines; // in this order
        // Counted separately because inOrder() accepts extra lines and would miss an unwanted
        // removal. A listed device that is down is erased with another text, "was removed from
        // list", and so counts 0 here.
        size_t removals;                // "Removing Device ID" lines
    };
    // The map has to follow the list by ID, not by size: with two records before and two in the
    // list, 10001 still goes and 10002 comes. In the shorter list, four records lose 10000 and
    // 10002 and gain 10004, which leaves three. The frame flag is set anew each time, so 10001,
    // held with the flag, loses it when listed with version 3.
    const std::vector<Case> cases = {
        {"new device up is added with vport and frame flag",
         {},
         {{10000, 0x101, true, 4}},
         {{10000, 0x101, true}},
         {"map_dev_id_to_vport size = 1.",
          "1. Device ID = 10000, vport = 0x00000101, IP address = 127.0.0.0 is up",
          "   in a 24\" frame. Major Version = 0x0004.", "pold_devs size = 0.",
          "Device ID 10000 now points to vport 0x00000101.", "pold_devs size = 1.",
          "1. Device ID = 10000, vport = 0x00000101."},
         0},
        {"new device down is not added",
         {},
         {{10001, 0x102, false, 7}},
         {},
         {"1. Device ID = 10001, vport = 0x00000102, IP address = 127.0.0.1 is down",
          "pold_devs size = 0.", "pold_devs size = 0."},
         0},
        {"known device down is erased",
         {{10000, 0x101, false}, {10001, 0x102, false}},
         {{10000, 0x101, true, 7}, {10001, 0x102, false, 7}},
         {{10000, 0x101, false}},
         {"Device ID 10000 found.", "Device ID 10001 found.",
          "Device ID 10001 was removed from list."},
         0},
        {"known device up gets its vport, also when unchanged",
         {{10000, 0x101, false}, {10001, 0x102, true}},
         {{10000, 0x1F1, true, 7}, {10001, 0x102, true, 3}},
         {{10000, 0x1F1, false}, {10001, 0x102, false}},
         {"Device ID 10000 found.", "Device ID 10000's vport changed to 0x000001f1.",
          "Device ID 10001 found.", "Device ID 10001's vport changed to 0x00000102."},
         0},
        {"only major version 4 sets the 24-inch flag; 3 traces a 19-inch frame",
         {{10001, 0x102, false}},
         {{10000, 0x101, true, 3}, {10001, 0x102, true, 4}, {10002, 0x103, true, 5}},
         {{10000, 0x101, false}, {10001, 0x102, true}, {10002, 0x103, false}},
         {"   in a 19\" frame. Major Version = 0x0003.",
          "   in a 24\" frame. Major Version = 0x0004.",
          "   in a 24\" frame. Major Version = 0x0005."},
         0},
        {"a shorter list lacking two records erases both, and still adds and refreshes",
         {{10000, 0x101, false},
          {10001, 0x102, false},
          {10002, 0x103, false},
          {10003, 0x104, false}},
         {{10001, 0x1F2, true, 7}, {10003, 0x104, true, 4}, {10004, 0x105, true, 7}},
         {{10001, 0x1F2, false}, {10003, 0x104, true}, {10004, 0x105, false}},
         {"Removing Device ID = 10000, vport = 0x00000101.",
          "Removing Device ID = 10002, vport = 0x00000103.",
          "Device ID 10001's vport changed to 0x000001f2.",
          "Device ID 10004 now points to vport 0x00000105."},
         2},
        {"a same-size list with another server swaps the records",
         {{10000, 0x101, false}, {10001, 0x102, false}},
         {{10000, 0x101, true, 7}, {10002, 0x103, true, 7}},
         {{10000, 0x101, false}, {10002, 0x103, false}},
         {"Removing Device ID = 10001, vport = 0x00000102.",
          "Device ID 10002 now points to vport 0x00000103."},
         1},
        {"an empty list empties the map",
         {{10000, 0x101, false}, {10005, 0x106, true}},
         {},
         {},
         {"map_dev_id_to_vport size = 0.", "pold_devs size = 2.",
          "Removing Device ID = 10000, vport = 0x00000101.",
          "Removing Device ID = 10005, vport = 0x00000106.", "pold_devs size = 0."},
         2},
    };

    ScratchRoot root;
    // One daemon serves all cases; hold() resets its map and the mark separates its traces.
    qorntest::TeskdHarness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold(h.q(), c.before);
        const size_t mark = h.traceMark();
        h.q().processUpdateDevMap(listOf(c.list));
        EXPECT_EQ(held(h.q()), c.after);
        const std::vector<std::string> texts = textsSince(h, mark);
        // Stops before front() and back() are called on an empty vector, and requires an opening
        // and a closing line.
        ASSERT_GE(texts.size(), 2u);
        // The update frames its trace with a line of 46 asterisks at the start and another at the
        // end.
        EXPECT_EQ(texts.front(), std::string(46, '*'));
        EXPECT_EQ(texts.back(), std::string(46, '*'));
        EXPECT_TRUE(inOrder(texts, c.lines));
        EXPECT_EQ(countText(texts, "Removing Device ID"), c.removals);
    }
}

// A refresh has to change the existing record in place. If it erased and re-added the server, the
// HCA handle and the reset time stored between the two updates would be lost.
TEST(TeskdDevMap, RecordsKeepTheirTablesAcrossRefreshes)
{
    ScratchRoot root;
    qorntest::TeskdHarness h;
    h.q().processUpdateDevMap(listOf({{10000, 0x101, true, 7}}));
    ASSERT_TRUE(h.q().pold_devs.addTeskHca(10000, "U1234.AB1.0000001-P1-C3", 7));
    ASSERT_TRUE(h.q().pold_devs.setResetTime(10000, 1234));
    // Adding an HCA for an unknown device is refused with false and creates no record.
    EXPECT_FALSE(h.q().pold_devs.addZaltHca(10009, "U1234.AB1.0000001-P1-C3", 1));

    h.q().processUpdateDevMap(listOf({{10000, 0x1F1, true, 4}}));
    // The ID 0 is only a placeholder; copyDevice() fills the object with the stored record.
    PoldDevice d(0);
    ASSERT_TRUE(h.q().pold_devs.copyDevice(10000, d));
    EXPECT_EQ(d.getVport(), 0x1F1);
    EXPECT_TRUE(d.isFrame24());
    EXPECT_EQ(d.mapTeskHcaHandle("U1234.AB1.0000001-P1-C3"), 7);
    EXPECT_EQ(d.getResetTime(), 1234);
    EXPECT_EQ(d.getLockedSeq(), -1);
    EXPECT_EQ(d.getMtms(), "");
    // The reverse lookup must follow the new vport at once, and the old one must no longer lead to
    // the device.
    EXPECT_EQ(h.q().pold_devs.deviceIdByVport(0x1F1), 10000);
    EXPECT_EQ(h.q().pold_devs.deviceIdByVport(0x101), -1);
}

TEST(PoldDevice, LookupsOfTheHcaTables)
{
    PoldDevice d(10000);
    EXPECT_EQ(d.getVport(), -1);
    EXPECT_FALSE(d.isFrame24());
    // Added in the order C9, C3, so that getting C3 back for handle 0x11 shows the sort order
    // deciding and not the order of insertion.
    d.addTeskHca("U1234.AB1.0000001-P1-C9", 0x11);
    d.addTeskHca("U1234.AB1.0000001-P1-C3", 0x11);
    d.addTeskHca("U1234.AB1.0000001-P1-C5", 0x22);
    d.addZaltHca("U1234.AB1.0000001-P1-C5", 0x21010002);
    d.addZaltHca("U1234.AB1.0000001-P1-C3", 0x21010002);
    d.addTeskHca("U1234.AB1.0000001-P1-C5", 0x23); // overwritten

    // A handle stored under two codes gives the code that sorts first.
    EXPECT_EQ(d.mapTeskHcaLocCode(0x11), "U1234.AB1.0000001-P1-C3");
    EXPECT_EQ(d.mapZaltLocCode(0x21010002), "U1234.AB1.0000001-P1-C3");
    // The handle 0x22 was replaced by 0x23 under the same code, so nothing maps back from it any
    // more.
    EXPECT_EQ(d.mapTeskHcaLocCode(0x22), "");
    EXPECT_EQ(d.mapTeskHcaLocCode(0x99), "");
    EXPECT_EQ(d.mapZaltLocCode(0x99), "");
    EXPECT_EQ(d.mapTeskHcaHandle("U1234.AB1.0000001-P1-C5"), 0x23);
    // A miss gives -1 when looking up by code and an empty string when looking up by handle or
    // index.
    EXPECT_EQ(d.mapTeskHcaHandle("U1234.AB1.0000001-P1-C7"), -1);
    EXPECT_EQ(d.mapZaltDrcIndex("U1234.AB1.0000001-P1-C7"), -1);
    EXPECT_EQ(d.mapZaltDrcIndex(""), -1);

    // Releasing a sequence on a record that holds no lock changes nothing; it still reports -1.
    d.releaseLock(5);
    EXPECT_EQ(d.getLockedSeq(), -1);
}
