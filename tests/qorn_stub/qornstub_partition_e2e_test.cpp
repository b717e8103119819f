// Partition requests of the command-line client through the real daemons:
// simulated switches (real snmpd agents), the simulated hardware server, the
// hub, the switch daemon and the topology daemon. The switch daemon echoes
// the forwarded payload and appends its result; the client reads that
// result, and the topology database shows the partition list as changed,
// also for a create or remove that carries a GUID as a fourth text.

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
const std::string MASTER_BOX = "U6193.270.AB12C1";

std::string firstLine(const std::string& out)
{
    std::istringstream in(out);
    std::string l;
    std::getline(in, l);
    return l;
}

} // namespace

TEST(QornStubPartitionE2e, CreateAndRemoveReportTheSwitchsResultAndChangeTheDatabase)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [] {
            qorntest::ScratchRoot root;
            SwitchRoad road(root, qorntest::sampleFabric());
            ASSERT_EQ(road.start(), "");
            qorntest::TopodProcess& topod = road.topod;

            // The subnet whose master runs on sw1: its index and its keys.
            const auto subnet = [&](std::string& index) {
                const TopoDbReader db(qorntest::readFile(root.at(TOPODB)));
                for (const std::string& l : db.section("ClusterNetwork"))
                    if (TopoDbReader::value(l, "SmLocationCode") == MASTER_BOX) {
                        index = TopoDbReader::value(l, "Index");
                        return TopoDbReader::value(l, "Pkeys");
                    }
                return std::string("(no subnet)");
            };
            std::string index;
            const std::string keys0 = subnet(index);
            ASSERT_FALSE(index.empty()) << qorntest::readFile(root.at(TOPODB));
            ASSERT_EQ(keys0.find("80:02"), std::string::npos) << keys0;

            struct Case {
                std::vector<std::string> args;
                std::string keys; // the subnet's Pkeys afterwards
            } const cases[] = {
                {{"-r", "create", "-n", index, "-p", "8002", "-g", "0x0002c9030000abcd"}, keys0 + ",80:02"},
                {{"-r", "create", "-n", index, "-p", "8003"}, keys0 + ",80:02,80:03"},
                {{"-r", "remove", "-n", index, "-p", "8002", "-g", "0x0002c9030000abcd"}, keys0 + ",80:03"},
            };
            for (const Case& c : cases) {
                std::vector<std::string> args{"SW_PARTITION"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                std::string shown;
                for (const std::string& a : args)
                    shown += (shown.empty() ? "" : " ") + a;
                SCOPED_TRACE(shown);
                const size_t written = qorntest::countOccurrences(topod.trace(), "IO_SW_PARTITION: writeTopoDB rc=0.");
                const qorntest::ProgramRun r = runStub(root, args);
                EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
                EXPECT_EQ(firstLine(r.out), shown + " -return 0") << r.out << topod.trace();
                ASSERT_TRUE(topod.waitTrace("IO_SW_PARTITION: writeTopoDB rc=0.", 20000, written + 1))
                    << topod.trace();
                std::string i;
                EXPECT_EQ(subnet(i), c.keys);
            }
        },
        110));
}
