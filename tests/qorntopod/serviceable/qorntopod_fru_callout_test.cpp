// What a FRU call-out entry is made of: the location identifier of the unit
// and its VPD, on the "callouts" fixture: the switch X (model "120",
// error-log frame 1, cage 2) with its cards, a "270" switch, a switch of
// another machine type, and a server.

#include "TopoDbRig.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include "HubRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using F = qorntest::TopoFixture;

const std::string X = F::CO_X;
const std::string SW270 = F::CO_SW270;
const std::string OTHER = F::CO_OTHER_MT;
const std::string CEC = F::CO_CEC;
const std::string NOBOX = "U6193.120.AB12C9";

struct Rig : qorntest::TopoDbRig {
    Rig() { F::callouts(m); }
    std::vector<std::string> texts() const { return qorntest::traceTexts(traceText()); }
};

struct Case {
    std::string code;
    const char* keyword;
    std::string want;
};

} // namespace

TEST(FruCallout, LocationIdentifiers)
{
    Rig r;
    const Case cases[] = {
        // The worked examples.
        {X + "-P1-C5-T3", "SWITCH_PORT", "0000001020305003"},
        {X + "-P1-C12", "SWITCH_CARD", "000000102030C000"},
        {X + "-P1-E2", "FRU_CARD", "0000001020502000"},
        {X, "SWITCH_CHASSIS", "0000001020700000"},
        {X + "-P1", "SWITCH_PLANAR", "0000000000300000"},
        {X + "-P1-C3-T1", "ADAPTER_PORT", "0000001021203001"},
        // Widths are minimums.
        {X + "-P1-C255", "SWITCH_CARD", "00000010203FF000"},
        {X + "-P1-C256", "SWITCH_CARD", "00000010203100000"},
        {X + "-P1-C5-T10", "SWITCH_PORT", "000000102030500A"},
        // A port right after the planar is read as the card.
        {X + "-P1-T3", "SWITCH_PORT", "0000001020303000"},
        // The service network's port on a "120" sits on card 1; not on a "270".
        {X + "-P1-C2-T5", "SVC_NETWORK", "0000001020A01000"},
        {SW270 + "-P1-C2-T5", "SVC_NETWORK", "0000002010A02005"},
        {X + "-P1-C5-T3", "OTHER_SIDE", "0000001020005003"},
        // FRU_CARD by the code's power, fan or card segment.
        {X + "-P1-A1", "FRU_CARD", "0000001020601000"},
        {X + "-P1-C4", "FRU_CARD", "0000001020304000"},
        {X, "FRU_CARD", "0000001020000000"},
        // OTHER_CARD by the box type.
        {CEC + "-P1-C3", "OTHER_CARD", "0000004000203000"},
        {X + "-P1-C3", "OTHER_CARD", "0000001020303000"},
        {NOBOX + "-P1-C3", "OTHER_CARD", "0000000000003000"},
        // Cage type 1: a found box and a keyword holding "ADAPTER_" or "CEC".
        {X + "-P1-C3", "CEC_NEIGHBORS", "0000001021303000"},
        {CEC, "CEC", "0000004001200000"},
        {X, "ADAPTER", "0000001020200000"},
        {NOBOX + "-P1-C3-T1", "ADAPTER_PORT", "0000000000203001"},
        // A dash that ends the code opens no segment.
        {X + "-P1-", "SWITCH_CARD", "0000001020300000"},
        {X + "-P1-C5-", "SWITCH_PORT", "0000001020305000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " " + c.keyword);
        EXPECT_EQ(r.m.buildFruLocationID(c.code, c.keyword), c.want);
    }

    // A frame number above FFF is written in full.
    r.m.topo_devices.at(X).ela_frame = 0x1000;
    EXPECT_EQ(r.m.buildFruLocationID(X, "SWITCH_CHASSIS"), "00001000020700000");
}

TEST(FruCallout, LocationIdentifierTraces)
{
    Rig r;
    EXPECT_EQ(r.m.buildFruLocationID(X + "-P1-C5-T3", "SWITCH_PORT"), "0000001020305003");
    EXPECT_EQ(r.m.buildFruLocationID(NOBOX, "SWITCH_CHASSIS"), "0000000000700000");
    const std::vector<std::string> want = {
        "start with physLocCode=" + X + "-P1-C5-T3 keyword=SWITCH_PORT.",
        "found box_loc_code=" + X + ", node_loc_code=" + X +
            "-P1-C5, cardnum_str=5, portnum_str=3",
        "trying to find the chassis that matches box_location_code=" + X + " in topod_devices",
        "found box_loc_code=" + X +
            " in topo_devices. box_model=120 -- frame=001 -- cage=02 -- cagetype=0.",
        "cardnum=5-->05 portnum=3-->03.",
        "reserved=0 network=000 ela-frame=001 cage=02 cagetype=0 devtype=3 cardnum=05 chipnum=0 "
        "portnum=03 --> fruLocID=0000001020305003.",
        "could not find chassis box_location_code=" + NOBOX +
            " in topod_devices. box_model= -- frame=000 -- cage=00 -- cagetype=0.",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(r.texts(), want), "");
}

TEST(FruCallout, Vpd)
{
    Rig r;
    const Case cases[] = {
        {X, "SWITCH_CHASSIS", "12R3456,NA,NA"},
        {X, "SWITCH_PLANAR", "12R3456,NA,NA"},
        {X + "-P1", "SWITCH_PLANAR", "NA,NA,NA"},
        // A port's VPD is its card's; a card's its own.
        {X + "-P1-C5-T3", "SWITCH_PORT", "45Q2105,LC0000005,28e1"},
        {X + "-P1-C5", "SWITCH_CARD", "45Q2105,LC0000005,28e1"},
        {X + "-P1-C3-T1", "SWITCH_PORT", "45Q2103,NA,NA"},
        {X + "-P1-C9-T1", "SWITCH_PORT", "NA,NA,NA"},
        // Another machine type gives only the card code, but its backplane.
        {OTHER + "-P1-C5-T3", "SWITCH_PORT", "NA,NA,28e1"},
        {OTHER, "SWITCH_CHASSIS", "45Q3000,BP0000007,NA"},
        {X, "SWITCH_CARD", "NA,NA,NA"},
        {NOBOX + "-P1-C5-T3", "SWITCH_PORT", "NA,NA,NA"},
        // A server's FRU, whatever the machine type.
        {CEC + "-P1-C3", "ADAPTER_CARD", "12R3458,YL10AB000301,2b5a"},
        {CEC + "-P1-C3-T1", "ADAPTER_PORT", "12R3458,YL10AB000301,2b5a"},
        // A dash that ends the code names no FRU.
        {X + "-P1-", "SWITCH_CARD", "NA,NA,NA"},
        {X + "-P1-C5-", "SWITCH_PORT", "NA,NA,NA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " " + c.keyword);
        EXPECT_EQ(r.m.getVpdInfo(c.code, c.keyword), c.want);
    }
    const std::vector<std::string> want = {
        "entering with keyword=SWITCH_CHASSIS , physLocCode=" + X + ".",
        "found box_loc_code=" + X + " node_loc_code= in physLocCode=" + X + ".",
        "keyword=SWITCH_CHASSIS , returning chassis vpd_info=12R3456,NA,NA.",
        "node_loc_code=" + X + "-P1-C5 found -> part_number=45Q2105, serial_number=LC0000005, "
                               "ccin=28e1",
        "node_loc_code=" + X + "-P1-C9 not found in topoDB",
        "no node_loc_code found in physLocCode=" + X + ". Return",
    };
    EXPECT_EQ(qorntest::firstMissingInOrder(r.texts(), want), "");
}

// Malformed codes give a full identifier and a VPD text, and read nothing
// past their end (the sanitizer builds check that).
TEST(FruCallout, MalformedCodes)
{
    Rig r;
    const std::string codes[] = {"", "-", "-P", "X-P", "-P1-C3", X + "-P", X + "-P1-C",
                                 X + "-P1-C-T", X + "-P-C3", X + "-P1-C99999999999-T3"};
    const char* const keywords[] = {"SWITCH_PORT", "SWITCH_CHASSIS", "SVC_NETWORK", "FRU_CARD",
                                    "OTHER_PORT"};
    for (const std::string& code : codes) {
        for (const char* k : keywords) {
            SCOPED_TRACE(code + " " + k);
            EXPECT_EQ(r.m.buildFruLocationID(code, k).size(), 16u);
            const std::string vpd = r.m.getVpdInfo(code, k);
            EXPECT_EQ(std::count(vpd.begin(), vpd.end(), ','), 2) << vpd;
        }
    }
    // The card number too large to read counts as none; the port is read.
    EXPECT_EQ(r.m.buildFruLocationID(X + "-P1-C99999999999-T3", "SWITCH_PORT"),
              "0000001020300003");
    EXPECT_EQ(r.m.buildFruLocationID(X + "-P1-C", "SWITCH_CARD"), "0000001020300000");
}
