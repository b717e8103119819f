// The topology database text: the empty and full models byte for byte
// against their goldens (tests/fixtures/topodb/, written by
// `UFRA_ROOT=... TZ=UTC unshare -u sh -c 'hostname qcon.lab.example;
// build/tests/tools/topodb_fixture --fixture full --at 1152018309'`), the
// host-name block, and names from outside that must stay inside their line.
#include "HostNs.h"
#include "TopoDbRig.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using qorntest::splitLines;
using qorntest::TopoDbRig;
using qorntest::TopoFixture;

std::string fake_host;

int fakeGethostname(char* buf, size_t len)
{
    std::strncpy(buf, fake_host.c_str(), len);
    return 0;
}

int failingGethostname(char*, size_t)
{
    errno = EFAULT;
    return -1;
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from << " stands more than once";
    text.replace(at, from.size(), to);
}

// The record lines of one section: the text between its header line and the
// empty line that ends it.
std::string section(const std::string& text, const std::string& header)
{
    const size_t h = text.find("\n" + header + "\n");
    if (h == std::string::npos)
        return "<no section " + header + ">";
    const size_t b = h + header.size() + 2;
    const size_t e = text.find("\n\n", b - 1);
    return text.substr(b, e + 1 - b);
}

struct Section {
    const char* header;
    const char* first_label;
    const char* trace_label; // the count's label in the section's trace line
};

const std::vector<Section> SECTIONS = {
    {"ClusterNetwork:", "Index: ", "lines"},  {"KELMs:", "Name: ", "lines"},
    {"Chassis:", "Type: ", "lines"},          {"Frus:", "FruLocationCode: ", "dev-lines"},
    {"LPAR:", "Name: ", "dev-lines"},         {"Nodes:", "NodeGuid: ", "lines"},
    {"Ports:", "NodeGuid: ", "lines"},
};

TEST(TopoDbGolden, EmptyAndFullModels)
{
    qorntest::runInNetnsAs(qorntest::TOPO_GOLDEN_HOST, qorntest::TOPO_GOLDEN_HOSTS, [] {
        for (const char* name : {"empty", "full"}) {
            TopoDbRig r;
            ASSERT_TRUE(TopoFixture::build(r.m, name));
            ASSERT_EQ(r.write(TopoModel::TABLE_CHASSIS), 0) << name;
            const std::string text = r.dbText();
            EXPECT_EQ(text, TopoDbRig::golden(name)) << name;
            EXPECT_EQ(text.find('\n'), TopoModel::TIME_LINE_LENGTH);

            const std::string t = r.traceText();
            EXPECT_NE(t.find("target table=Chassis.\n"), std::string::npos);
            EXPECT_NE(t.find(std::string(76, '*') + "\n"), std::string::npos);
            EXPECT_NE(t.find("ServiceNetwork: Suffix=lab.example\n"), std::string::npos);
            EXPECT_NE(t.find("KELM Time: 13:05:09:07/04/2006 \n"), std::string::npos);
            EXPECT_NE(t.find("move file=" + r.tmp() + " to=" + r.db() +
                             " (try=0). rc=0 errno=0 errstr=-\n"),
                      std::string::npos);
        }
    });
}

// Every section's trace line carries its count and the section's own text.
TEST(TopoDbFile, SectionTraces)
{
    TopoDbRig r;
    TopoFixture::full(r.m);
    fake_host = qorntest::TOPO_GOLDEN_HOST;
    TopoModelTestAccess::setGethostname(r.m, fakeGethostname);
    ASSERT_EQ(r.write(), 0);
    const std::string text = r.dbText();
    EXPECT_EQ(text, TopoDbRig::golden("full"));
    const std::string t = r.traceText();
    // Subnets, consoles, device-list entries, boxes twice, nodes plus PHCA
    // lines, ports.
    const std::vector<int> counts = {2, 2, 4, 4, 4, 10, 8};
    for (size_t i = 0; i < SECTIONS.size(); ++i) {
        const Section& s = SECTIONS[i];
        const std::string head = std::string(s.header).substr(0, std::strlen(s.header) - 1);
        const std::string line = head + ": " + s.trace_label + "=" + std::to_string(counts[i]) +
                                 "  " + section(text, s.header) + "\n";
        EXPECT_NE(t.find(line), std::string::npos) << line;
    }
}

TEST(TopoDbFile, HostNameForms)
{
    const std::string full = TopoDbRig::golden("full");
    const std::string block = "ServiceNetwork:\nSuffix: lab.example\n\n";
    struct Case {
        std::string host;
        std::string block; // what stands in the file instead of the golden's
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"qcon.lab.example", block, "ServiceNetwork: Suffix=lab.example\n"},
        {"qcon", "ServiceNetwork:\nSuffix: qcon\n\n", "ServiceNetwork: Suffix=qcon\n"},
        {"qcon.", "ServiceNetwork:\nSuffix: \n\n", "ServiceNetwork: Suffix=\n"},
        {"a.b.c.d", "ServiceNetwork:\nSuffix: b.c.d\n\n", "ServiceNetwork: Suffix=b.c.d\n"},
    };
    for (const Case& c : cases) {
        TopoDbRig r;
        TopoFixture::full(r.m);
        fake_host = c.host;
        TopoModelTestAccess::setGethostname(r.m, fakeGethostname);
        ASSERT_EQ(r.write(), 0) << c.host;
        std::string expected = full;
        replaceOnce(expected, block, c.block);
        EXPECT_EQ(r.dbText(), expected) << c.host;
        EXPECT_NE(r.traceText().find(c.trace), std::string::npos) << c.host;
    }

    // No host name: no block, everything else as usual.
    TopoDbRig r;
    TopoFixture::full(r.m);
    TopoModelTestAccess::setGethostname(r.m, failingGethostname);
    ASSERT_EQ(r.write(), 0);
    std::string expected = full;
    replaceOnce(expected, block, "");
    EXPECT_EQ(r.dbText(), expected);
    const std::string t = r.traceText();
    EXPECT_NE(t.find("Failed gethostname. rc=-1\n"), std::string::npos);
    EXPECT_EQ(t.find("ServiceNetwork: Suffix="), std::string::npos);
}

// A logical HCA outside a server box stands on its own node line with its
// partition's name and number (a "-" for no name), where every other node
// says NA; the Nodes trace line carries both lines as the file does.
TEST(TopoDbFile, LogicalHcaLinesOutsideAServer)
{
    TopoDbRig r;
    TopoFixture::full(r.m);
    fake_host = qorntest::TOPO_GOLDEN_HOST;
    TopoModelTestAccess::setGethostname(r.m, fakeGethostname);
    TopoDevice& s = r.m.topo_devices.at("U6193.120.AB12C2");
    for (const auto& c : {std::make_pair("02:00:1A:00:00:20:00:07", std::string("lpar-\nnine")),
                          std::make_pair("02:00:1A:00:00:20:00:08", std::string())}) {
        NodeTopo n;
        n.node_guid = c.first;
        n.node_type = LHCA;
        n.node_state = FUNCTIONAL;
        n.location_code = "U6193.120.AB12C2-P1-C1";
        n.p1_replacedby_nodeguid = "02:00:1A:00:00:20:00:09";
        n.lpar_name = c.second;
        n.lpar_id = c.second.empty() ? 0 : 9;
        s.box_nodes.emplace(n.node_guid, n);
    }
    ASSERT_EQ(r.write(), 0);
    std::string expected = TopoDbRig::golden("full");
    const std::string after = "NodeGuid: 02:00:1A:00:00:20:00:00 Type: PSW LocationCode: "
                              "U6193.120.AB12C2-P1-C1 State: 2 Port1ReplaceByNodeGuid: NA "
                              "Port2ReplaceByNodeGuid: NA LparName: NA LparID: NA\n";
    const std::string added =
        "NodeGuid: 02:00:1A:00:00:20:00:07 Type: LHCA LocationCode: U6193.120.AB12C2-P1-C1 "
        "State: 2 Port1ReplaceByNodeGuid: 02:00:1A:00:00:20:00:09 Port2ReplaceByNodeGuid: NA "
        "LparName: lpar- nine LparID: 9\n"
        "NodeGuid: 02:00:1A:00:00:20:00:08 Type: LHCA LocationCode: U6193.120.AB12C2-P1-C1 "
        "State: 2 Port1ReplaceByNodeGuid: 02:00:1A:00:00:20:00:09 Port2ReplaceByNodeGuid: NA "
        "LparName: - LparID: 0\n";
    replaceOnce(expected, after, after + added);
    replaceOnce(expected, "NumNodes: 1 Frame: NA ElaFrame: 0 Cage: 0 State:  7",
                "NumNodes: 3 Frame: NA ElaFrame: 0 Cage: 0 State:  7");
    const std::string text = r.dbText();
    EXPECT_EQ(text, expected);
    EXPECT_NE(r.traceText().find("Nodes: lines=12  " + section(text, "Nodes:") + "\n"),
              std::string::npos);
}

// Every control byte turns into a blank wherever it stands in a value of
// several words' length, and every other byte (a blank, 0x7E, 0x80 and up)
// stands as it is, in the record lines of the file.
TEST(TopoDbFile, ControlBytesAnywhereInALongValue)
{
    const std::vector<std::string> bases = {
        "U6193.120.AB12C1-P1-C3-T1-L",
        std::string("\x20\x7E\x80\xA0\xFF\x21\x7E\x9F\xDF\xE0\x20\x7E\x80\xA0\xFF\x21\x7E\x9F"
                    "\xDF\xE0\x20\x7E\x80"),
        std::string(17, '\xFF'),
    };
    for (const std::string& base : bases) {
        for (size_t at = 0; at <= base.size(); ++at) {
            for (const char c : {'\0', '\x01', '\n', '\x1F', '\x7F', 'A'}) {
                std::string raw = base;
                std::string shown = base;
                if (at < base.size()) {
                    raw[at] = c;
                    shown[at] = c == 'A' ? 'A' : ' ';
                }
                FruInfo f;
                f.loc_code = raw;
                f.fru_num = raw;
                f.fru_sn = "";
                f.ccin = 7;
                EXPECT_EQ(f.show(), "FruLocationCode: " + shown + " FruNumber: " + shown +
                                        " FruCCIN: 7 FruSerialNum: -\n")
                    << at << " " << static_cast<int>(c);
                PortTopo p;
                p.node_guid = raw;
                p.port_location_code = raw;
                const std::string line = p.show();
                EXPECT_EQ(line.substr(0, 46 + 2 * shown.size()),
                          "NodeGuid: " + shown + " LocationCode: " + shown + " Port: - PortGuid: - ")
                    << at << " " << static_cast<int>(c);
            }
        }
    }
}

// Switch names, partition names, FRU codes, versions and console names come
// from switches, operators and reverse look-ups. Control bytes in them turn
// into blanks in the file and its traces, so no value can end its record or
// start another; the model keeps the raw text.
TEST(TopoDbFile, OutsideNamesStayInTheirLine)
{
    const std::string golden = TopoDbRig::golden("full");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sw\nbeta", "sw beta"},
        {"sw\rbeta", "sw beta"},
        {"sw\r\nbeta", "sw  beta"},
        {std::string("sw\0beta", 7), "sw beta"},
        {"sw\x1B[2Jbeta", "sw [2Jbeta"},
        {"\t\x7F\x01", "   "},
        {"x\nChassis:\nType: SW Name: forged LocationCode: U6193.120.AB12C7 Ip: 192.0.2.99",
         "x Chassis: Type: SW Name: forged LocationCode: U6193.120.AB12C7 Ip: 192.0.2.99"},
        {"x\nNodeGuid: 02:00:1A:00:00:66:00:00 Type: PSW\n",
         "x NodeGuid: 02:00:1A:00:00:66:00:00 Type: PSW "},
        // Blanks and bytes from 0x80 up stand as they are.
        {"sw beta \xC3\xA9\x80\xFF", "sw beta \xC3\xA9\x80\xFF"},
    };
    const std::string sw = "U6193.120.AB12C1";
    const std::string cec = "U1234.AB1.0000001";
    for (const auto& c : cases) {
        const std::string& raw = c.first;
        const std::string& shown = c.second;
        TopoDbRig r;
        TopoFixture::full(r.m);
        fake_host = qorntest::TOPO_GOLDEN_HOST;
        TopoModelTestAccess::setGethostname(r.m, fakeGethostname);
        TopoDevice& s = r.m.topo_devices.at(sw);
        s.box_name = raw;
        s.box_sw_cur_version = raw;
        s.box_frus.at(sw + "-E1").loc_code = raw;
        for (auto& n : r.m.topo_devices.at(cec).box_nodes)
            if (n.second.node_type == LHCA)
                n.second.lpar_name = raw;
        r.m.sibling_kelms.erase(2);
        r.m.sibling_kelms.emplace(
            2, TopoFixture::kelm(2, raw, 0, 0, 0, false, "", "", "5183-QT2*0000102"));
        ASSERT_EQ(r.write(), 0);

        std::string expected = golden;
        replaceOnce(expected, "Name: \"sw-alpha\"", "Name: " + shown);
        replaceOnce(expected, "SwCurVersion: 4.1.0-17", "SwCurVersion: " + shown);
        replaceOnce(expected, "FruLocationCode: " + sw + "-E1 ", "FruLocationCode: " + shown + " ");
        replaceOnce(expected, "Name: lpar-alpha", "Name: " + shown);
        replaceOnce(expected, "Name: qcon-b.lab.example", "Name: " + shown);
        const std::string text = r.dbText();
        EXPECT_EQ(text, expected) << shown;

        const std::vector<std::string> lines = splitLines(text);
        EXPECT_EQ(lines.size(), splitLines(golden).size()) << shown;
        const Section* in = nullptr;
        for (size_t i = 5; i < lines.size(); ++i) {
            if (lines[i].empty()) {
                in = nullptr;
                continue;
            }
            if (in == nullptr) {
                for (const Section& sec : SECTIONS)
                    if (lines[i] == sec.header)
                        in = &sec;
                EXPECT_NE(in, nullptr) << "line " << i << " starts no section: " << lines[i];
                continue;
            }
            EXPECT_EQ(lines[i].rfind(in->first_label, 0), 0u)
                << in->header << " line " << i << ": " << lines[i];
        }

        const std::string t = r.traceText();
        EXPECT_NE(t.find("Chassis: lines=4  " + section(text, "Chassis:")), std::string::npos)
            << shown;
        EXPECT_NE(t.find("KELMs: lines=2  " + section(text, "KELMs:")), std::string::npos)
            << shown;
        if (raw != shown) {
            EXPECT_EQ(t.find(raw), std::string::npos) << "raw text in the trace: " << shown;
        }
        EXPECT_EQ(s.box_name, raw) << "the model keeps the raw text";
    }
}

} // namespace
