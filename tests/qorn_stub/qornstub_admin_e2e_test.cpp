// The port administration of the command-line client through the real
// daemons, on a subnet of two switches: sw1 runs the master subnet manager,
// sw2 is its standby in the same subnet (a cable between them). A port of
// sw2 is enabled or disabled on sw2's own interfaces table; sw1's interface
// of the same slot and port number stays as it was.

#include "qornstub_switch_road.h"

#include "SwitchRig.h"
#include "TopoDbReader.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using qorntest::TopoDbReader;
using qornstubtest::SwitchRoad;
using qornstubtest::binDir;
using qornstubtest::runStub;

const std::string TOPODB = SwitchRoad::TOPODB;
const std::string BOX1 = "U6193.270.AB12C1"; // sw1, 127.0.0.11, the master
const std::string BOX2 = "U6193.120.AB12C2"; // sw2, 127.0.0.12, the standby
// Slot 1 port 11: interface 1 * 64 + 11 on either switch.
const std::string PORT_SUFFIX = "-P1-C1-T11";
const std::string ADMIN_STATUS = "1.3.6.1.2.1.2.2.1.7.75";

// The sample fabric with sw2 a standby in sw1's subnet, cabled to sw1.
bool writeFabric(const std::string& path)
{
    std::string text = qorntest::readFile(qorntest::sampleFabric());
    const std::string from = "subnet=0xFE80000000000002";
    const size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), "subnet=0xFE80000000000001");
    return qorntest::writeFile(path, text + "link a=sw1/2/23 b=sw2/1/23\n");
}

std::string firstLine(const std::string& out)
{
    std::istringstream in(out);
    std::string l;
    std::getline(in, l);
    return l;
}

bool hasPort(const std::string& db_text, const std::string& code)
{
    for (const std::string& l : TopoDbReader(db_text).section("Ports"))
        if (TopoDbReader::value(l, "LocationCode") == code)
            return true;
    return false;
}

} // namespace

TEST(QornStubAdminE2e, PortOfTheStandbySwitchIsSetOnThatSwitchNotOnTheMaster)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            const std::string fabric = root.path() + "/standby.fabric";
            ASSERT_TRUE(writeFabric(fabric));
            SwitchRoad road(root, fabric);
            ASSERT_EQ(road.start(), "");
            qorntest::SwitchRig& rig = road.rig;
            qorntest::TopodProcess& topod = road.topod;
            const std::string db = qorntest::readFile(root.at(TOPODB));
            ASSERT_TRUE(hasPort(db, BOX2 + PORT_SUFFIX)) << db;

            auto admin = [&](const char* ip) {
                return qorntest::runProgram({"/usr/bin/snmpget", "-v2c", "-c", "public", "-Oqv", ip, ADMIN_STATUS},
                                            rig.toolEnv())
                    .out;
            };
            ASSERT_EQ(admin("127.0.0.11"), "1\n");
            ASSERT_EQ(admin("127.0.0.12"), "1\n");

            // Each request and what both switches show afterwards.
            struct Case {
                std::string box;
                const char* state;
                const char* sw1;
                const char* sw2;
            } const cases[] = {
                {BOX2, "disable", "1\n", "2\n"},
                {BOX2, "enable", "1\n", "1\n"},
                // The master's own port still goes to the master.
                {BOX1, "disable", "2\n", "1\n"},
                {BOX1, "enable", "1\n", "1\n"},
            };
            for (const Case& c : cases) {
                const std::string port = c.box + PORT_SUFFIX;
                SCOPED_TRACE(port + " " + c.state);
                const qorntest::ProgramRun r = runStub(root, {"ADMINISTRATE", "-l", port, "-s", c.state});
                EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
                EXPECT_EQ(firstLine(r.out), "ADMINISTRATE -l " + port + " -s " + c.state + " -return 0")
                    << r.out << topod.trace();
                EXPECT_EQ(admin("127.0.0.11"), c.sw1);
                EXPECT_EQ(admin("127.0.0.12"), c.sw2);
            }
        },
        110));
}
