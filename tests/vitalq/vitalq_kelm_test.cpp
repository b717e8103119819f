// The console list from the stand-in hardware-server client and bulk-power
// command library, each answering from its script file: the list it builds,
// the "*V1" line it adds to the switch stanza, construction failures, and
// replies shorter than the fields read from them.

#include "KelmList.h"
#include "VpdStanzas.h"
#include "vitalq_rig.h"
#include "vpdDB.h"

#include <cstdlib>
#include <sstream>
#include <string>

using namespace vitalqrig;

namespace {

class VitalqKelm : public ::testing::Test {
protected:
    void SetUp() override { kelm.clear(); }
    void TearDown() override
    {
        unsetenv("QUIBCOMM_SCRIPT");
        unsetenv("PLENKCMD_SCRIPT");
        kelm.clear();
    }

    void script(const char* var, const std::string& name, const std::string& text)
    {
        const std::string path = fx.root.at("/" + name);
        ASSERT_TRUE(qorntest::writeFile(path, text));
        setenv(var, path.c_str(), 1);
    }
    void hardwareServer(const std::string& text) { script("QUIBCOMM_SCRIPT", "quibcomm.script", text); }
    void bulkPower(const std::string& text) { script("PLENKCMD_SCRIPT", "plenkcmd.script", text); }

    FixtureRoot fx;
};

// One console at 10.0.0.1 (4567-GH4*0000005) reaching BPA ports 257 and 258.
const char* const ONE_CONSOLE = "# console addresses\n"
                                "26 27 28 = 0A000001\n"
                                "2C 2D 2E 0A000001 = 01010000 02010000\n"
                                "2F 30 31 0A000001 = 34353637 474834 FF 30303030303035\n";
const char* const TWO_FRAMES = "257 5186-22K*0000001\n"
                               "258 5186-J57*0000007\n";

std::string describe()
{
    std::ostringstream os;
    for (const kelm_info_t& k : kelm) {
        os << int(k.ip[0]) << '.' << int(k.ip[1]) << '.' << int(k.ip[2]) << '.' << int(k.ip[3]) << ' '
           << k.kelmmtms;
        for (const bpa_info_t& b : k.bpa)
            os << " [" << b.vport << ' ' << b.bpamtms << ']';
        os << '\n';
    }
    return os.str();
}

// The golden stanza with a line inserted after its "*N2" line.
std::string withLineAfterN2(const std::string& golden_text, const std::string& line)
{
    std::size_t at = golden_text.find("*N2 ");
    at = golden_text.find('\n', at) + 1;
    return golden_text.substr(0, at) + line + "\n" + golden_text.substr(at);
}

TEST_F(VitalqKelm, ConsoleWithTheFramesBpaAddsAV1Line)
{
    hardwareServer(ONE_CONSOLE);
    bulkPower(TWO_FRAMES);
    EXPECT_EQ(getkelmmtms(), 0);
    EXPECT_EQ(describe(), "10.0.0.1 4567-GH4*0000005 [257 5186-22K*0000001] [258 5186-J57*0000007]\n");

    const char* const v1 = "*V1 \"4567-GH4\" \"0000005\"";
    vpdDB db(1);
    for (unsigned frame : {3u, 7u}) {
        chassisVPD c;
        bpaVPD b;
        ASSERT_EQ(db.getSwitchvpd(frame, 2, c), 0);
        ASSERT_EQ(db.getBPAvpd(frame, 255, b), 0);
        const std::string name = "netvpd_sw_" + std::to_string(frame) + "_2.golden";
        EXPECT_EQ(coutOf([&] { outputnetvpdSW(c, b); }), withLineAfterN2(golden(name), v1)) << name;
    }
    // A frame no BPA of the console belongs to: no line.
    chassisVPD c;
    bpaVPD other;
    ASSERT_EQ(db.getSwitchvpd(3, 2, c), 0);
    ASSERT_EQ(db.getBPAvpd(5, 255, other), 0);
    EXPECT_EQ(coutOf([&] { outputnetvpdSW(c, other); }).find("*V1"), std::string::npos);

    // The text tool: -K fills the list first; without it, as in the tool, no line.
    ToolRun filled = vpdText("-K netvpd-sw 3 2");
    EXPECT_EQ(filled.out, withLineAfterN2(golden("netvpd_sw_3_2.golden"), v1));
    EXPECT_EQ(vpdText("netvpd-sw 3 2").out, golden("netvpd_sw_3_2.golden"));
}

TEST_F(VitalqKelm, ObjectsThatCannotBeMadeThrow)
{
    const struct {
        const char *what, *server, *bulk;
        int thrown;
    } cases[] = {
        {"client refused", "fail\n", TWO_FRAMES, 3548},
        {"client script unreadable", nullptr, TWO_FRAMES, 3548},
        {"client script unparsable", "26 27 = zz\n", TWO_FRAMES, 3548},
        {"command object refused", ONE_CONSOLE, "fail\n", 3549},
        {"command script unparsable", ONE_CONSOLE, "port 5186-22K*0000001\n", 3549},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.server != nullptr)
            hardwareServer(c.server);
        else
            setenv("QUIBCOMM_SCRIPT", fx.root.at("/no-such-script").c_str(), 1);
        bulkPower(c.bulk);
        EXPECT_EQ(qorntest::intThrownBy([] { getkelmmtms(); }), c.thrown);
        EXPECT_TRUE(kelm.empty());
    }
    hardwareServer("fail\n");
    ToolRun r = vpdText("kelm");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "vpd_text: getkelmmtms threw 3548\n");
}

// Every field is read only as far as its reply or text goes.
TEST_F(VitalqKelm, ShortRepliesLeaveFieldsAsFarAsTheyGo)
{
    hardwareServer("26 27 28 = 0A000001 0A000002 0A00\n"       // two addresses and a remainder
                   "2C 2D 2E 0A000001 = 01010000 02010000 03\n" // two ports and a remainder
                   "2F 30 31 0A000001 = 343536\n"               // part of the type-model
                   "2F 30 31 0A000002 = 34353637 4748 \n"       // no serial
                   "2C 2D 2E 0A000002 = 030100\n");             // less than one port
    bulkPower("257 5186-22\n"
              "258 5186-22K*00\n");
    EXPECT_EQ(getkelmmtms(), 0);
    EXPECT_EQ(describe(), "10.0.0.1 456* [257 5186-22*] [258 5186-22K*00]\n"
                          "10.0.0.2 4567-GH*\n");

    // No replies at all, and BPA texts the library does not know.
    kelm.clear();
    hardwareServer("26 27 28 = 0A000003\n"
                   "2C 2D 2E 0A000003 = 09000000\n");
    bulkPower("");
    EXPECT_EQ(getkelmmtms(), 0);
    EXPECT_EQ(describe(), "10.0.0.3 * [9 *]\n");

    kelm.clear();
    hardwareServer("");
    EXPECT_EQ(getkelmmtms(), 0);
    EXPECT_TRUE(kelm.empty());
}

} // namespace
