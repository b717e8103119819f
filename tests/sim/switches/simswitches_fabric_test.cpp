// The switch side of the fabric files and what the generator makes of it:
// the checks of each new keyword, the sample's switch side, the agreement of
// the generated tables and facts with each other and with the servers' side,
// the synthetic fabric, and fabric_gen's command line.

#include "Fabric.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "ServerFacts.h"
#include "SwitchRig.h"
#include "SwitchTables.h"
#include "Synth.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using poldsim::Fabric;
using simswitches::MibObject;
using simswitches::Oid;
using simswitches::SwitchFiles;

// Read straight from the source tree, while the program under test comes from the build tree. The
// tests below index its boxes by position and compare whole lines of text, so reordering or
// renaming anything in the sample breaks them.
const std::string SAMPLE = std::string(QORN_SOURCE_DIR) + "/sim/fabrics/sample.fabric";

// A server with a logical switch, and one switch with one chip.
const std::string BASE = "server name=s1 mtms=\"1234-AB1*0000001\"\n"
                         "hca server=s1 drc=0x21010001 loc=\"U1234.AB1.0000001-P1-C8\"\n"
                         "lsw server=s1 drc=0x21010001 prefix=0xFE80000000000001 guid=0x0200AA0001010080\n"
                         "  port num=1 nbr=0x0005AD0000000B01 nbrnum=1\n"
                         "switch name=sw1 ip=127.0.0.11 subnet=0xFE80000000000001 sm=master\n"
                         "chip switch=sw1 slot=1 ports=24\n"; // lines 1 to 6

// Each case is put after BASE and parsed alone, so a case may clash on purpose with what BASE
// already holds: the name sw1, the chip in slot 1, its 24 ports, or that chip's default GUID.
// Changing BASE can therefore change what a case proves.
TEST(SwitchFabric, EachBadLineNamesItsPlace)
{
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"switch ip=127.0.0.12 sm=boss", "bad sm=boss (master, standby or none)"},
        {"switch name=a/b ip=127.0.0.12", "bad switch name \"a/b\" (letters, digits, '.', '_' and '-')"},
        {"switch name=sw1 ip=127.0.0.12", "duplicate switch name \"sw1\""},
        {"switch ip=127.0.0.12 objid=1.x.3", "bad objid=1.x.3"},
        {"switch ip=127.0.0.12 mac=02:00:7f", "bad mac=02:00:7f (six hexadecimal pairs joined by ':')"},
        {"switch ip=127.0.0.12 sm-priority=16", "bad number sm-priority=\"16\" (at most 15)"},
        {"chip switch=nosuch slot=1 ports=2", "unknown switch \"nosuch\" (declare it with switch first)"},
        {"chip switch=sw1 slot=32 ports=2", "slot must be 1 to 31"},
        {"chip switch=sw1 slot=2 ports=64", "ports must be 1 to 63"},
        {"chip switch=sw1 slot=1 ports=8", "duplicate chip in slot 1 of sw1"},
        {"chip switch=127.0.0.11 slot=2 ports=8 guid=0x0005AD0000000B01", "duplicate chip guid=0x0005ad0000000b01"},
        {"link a=sw1/1/25 b=0x0200AA0001010080/1", "link end \"sw1/1/25\": the chip has 24 ports"},
        {"link a=sw1/3/1 b=0x0200AA0001010080/1", "link end \"sw1/3/1\": no chip there (declare it with chip first)"},
        {"link a=0x0200AA0001010080/1 b=sw1/1/1", "link end a= must be a switch port (SW/SLOT/PORT)"},
        {"link a=sw1/1/1 b=0x0200AA0001010080/2",
         "link end \"0x0200AA0001010080/2\": no such port on the servers' side (declare it with lsw or lhca first)"},
        {"link a=sw1/1/1 b=sw1/1/1", "link from a port to itself"},
        {"link a=sw1/1/1 b=sw1/1/x", "bad link end \"sw1/1/x\" (SW/SLOT/PORT or GUID/PORT)"},
        {"partition subnet=0xFE80000000000001 key=0x7fff members=0x1/1/3",
         "bad member \"0x1/1/3\" (GUID/PORT/TYPE, type 1 or 2)"},
        {"partition subnet=0xFE80000000000001 key=0x1ffff", "bad number key=\"0x1ffff\" (at most 65535)"},
        {"mib switch=sw1 oid=1.3.6.1.4.1.6203.99.1 type=float value=1",
         "unknown type=float (integer, gauge, counter, counter64, timeticks, objectid, string, octet)"},
        {"mib switch=sw1 oid=1.3.6.1.4.1.6203.99.1 type=integer value=2147483648",
         "bad value for type=integer: 2147483648"},
        {"mib switch=sw1 oid=1.3.6.1.4.1.6203.99.1 type=octet value=\"fe 8\"", "bad value for type=octet: fe 8"},
        {"mib switch=sw1 oid=1.3..6 type=integer value=1", "bad oid=1.3..6"},
        {"card switch=sw1 slot=1 colour=red", "unknown key \"colour\""},
        {"psu switch=sw1 id=1\npsu switch=sw1 id=1", "duplicate psu id=1"},
        {"sensor switch=sw1 slot=1 id=1 temp=1001", "bad number temp=\"1001\" (at most 1000)"},
        {"fan switch=sw1", "missing key \"id\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = BASE + c.line + "\n";
        const int line = 6 + static_cast<int>(std::count(text.begin() + static_cast<long>(BASE.size()), text.end(), '\n'));
        // A new Fabric for each case, so that whatever a failed parse leaves behind cannot cause
        // the next case's error.
        Fabric fab;
        std::string err;
        EXPECT_FALSE(poldsim::parseFabric("t.fabric", text, fab, err));
        // The whole message is compared, file name and line number included, so any rewording in
        // the parser has to be matched in the table.
        EXPECT_EQ(err, "t.fabric:" + std::to_string(line) + ": " + c.reason);
    }
    Fabric fab;
    std::string err;
    // The counterpart of the failures above: BASE with a correct link parses, which shows that
    // each refusal came from the added line and not from BASE.
    EXPECT_TRUE(poldsim::parseFabric("t.fabric", BASE + "link a=sw1/1/1 b=0x0200AA0001010080/1\n", fab, err)) << err;
    // The defaults of a switch line.
    const poldsim::SwitchBox& b = fab.switch_side.boxes.at(0);
    // BASE gives its switch only a name, address, subnet and role, so these values can come from
    // nowhere but the defaults. The serial 0000011 matches the address ending in 11, and the
    // system name repeats the switch's name.
    EXPECT_EQ(b.product, "6193-270");
    EXPECT_EQ(b.objid, ".1.3.6.1.4.1.6203.6.1");
    EXPECT_EQ(b.serial, "0000011");
    EXPECT_EQ(b.sysname, "sw1");
    // The chip line gives no GUID either. The default ends in 0x0B and 0x01, matching the
    // address's last number, 11, and slot 1; the duplicate GUID case above relies on exactly this
    // value.
    EXPECT_EQ(fab.switch_side.chips.at(0).guid, 0x0005AD0000000B01ull);
}

// The objects of one switch by identifier text.
std::map<std::string, MibObject> byOid(const SwitchFiles& f)
{
    // Keyed by text with a leading dot, for lookup only: the map's order is that of strings, where
    // .10 comes before .2, not the numeric order of an SNMP walk. If an identifier occurs twice,
    // the later object replaces the earlier.
    std::map<std::string, MibObject> m;
    for (const MibObject& o : f.objects)
        m[simswitches::oidText(o.oid)] = o;
    return m;
}

// Spells a GUID the way the tables hold octet values: lower-case pairs parted by blanks, with the
// quotes as part of the value. 0x0005AD0000000B02 becomes "00 05 ad 00 00 00 0b 02".
std::string octetValue(uint64_t guid)
{
    std::string t = simswitches::guidText(guid);
    // The cast to unsigned char comes first because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : t)
        c = c == ':' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "\"" + t + "\"";
}

// The servers' side neighbour of a port of a logical switch or HCA: "GUID/PORT".
std::string serverNeighbour(const Fabric& fab, const std::string& end)
{
    // The end must contain a slash and a decimal port, or stoi gets the wrong text. The GUID stays
    // text and is compared with guidText's spelling, so another letter case or a 0x form would
    // match nothing. For BASE, 02:00:AA:00:01:01:00:80/1 gives 00:05:AD:00:00:00:0B:01/1.
    const size_t slash = end.find('/');
    const std::string guid = end.substr(0, slash);
    const int port = std::stoi(end.substr(slash + 1));
    // Logical switches and logical HCAs are both searched under every HCA, since either kind of
    // port may stand at the servers' end of a link. The first match is returned.
    for (const poldsim::Server& s : fab.servers)
        for (const poldsim::Hca& h : s.hcas) {
            for (const poldsim::Lsw& l : h.lsws)
                for (const poldsim::LswPort& p : l.ports)
                    if (simswitches::guidText(l.guid) == guid && p.num == port)
                        return simswitches::guidText(p.nbr) + "/" + std::to_string(p.nbrnum);
            for (const poldsim::Lhca& l : h.lhcas)
                for (const poldsim::LhcaPort& p : l.ports)
                    if (simswitches::guidText(l.guid) == guid && p.num == port)
                        return simswitches::guidText(p.nbr) + "/" + std::to_string(p.nbrnum);
        }
    // No GUID/PORT text can equal this, so an unknown port fails the caller's comparison with a
    // readable message.
    return "not listed";
}

// What one switch's files must agree on, with each other and with the
// servers' side of the fabric.
void checkSwitchFiles(const Fabric& fab, size_t b)
{
    const SwitchFiles f = simswitches::buildSwitchFiles(fab, b);
    const std::map<std::string, MibObject> objects = byOid(f);
    // The rows of the if-to-port map: a column number and then the ifIndex are added to this
    // prefix, column 2 holding the chip's GUID and column 3 the port number.
    const std::string map = ".1.3.6.1.4.1.6203.1.4.6.1.";
    std::set<std::string> nodes;
    int ports = 0, links = 0;
    // Node GUIDs are gathered in a pass of their own, so the link check below does not depend on
    // node facts coming before link facts.
    for (const std::string& line : f.facts) {
        std::map<std::string, std::string> w = qorntest::factWords(line);
        if (w["kind"] == "node")
            nodes.insert(w["guid"]);
    }
    for (const std::string& line : f.facts) {
        std::map<std::string, std::string> w = qorntest::factWords(line);
        if (w["kind"] == "port") {
            ++ports;
            // The port is in the if-to-port map under its ifIndex = slot x 64 + port.
            const std::string x = w["ifindex"];
            // A missing row makes at() throw, which fails the test instead of comparing with an
            // empty value. The port in slot 2 numbered 3 has ifIndex 131, so its rows end in 2.131
            // and 3.131. As a chip has at most 63 ports, the indexes of two slots cannot meet:
            // slot 1 ends at 127 and slot 2 starts at 129.
            const MibObject& guid = objects.at(map + "2." + x);
            const MibObject& port = objects.at(map + "3." + x);
            std::string expected = w["guid"];
            // Facts write GUIDs with colons and the tables with blanks in lower case, so the fact
            // is brought to the table's form. octetValue cannot serve here, as it takes a number
            // and only text is at hand.
            for (char& c : expected)
                c = c == ':' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(guid.value, "\"" + expected + "\"") << line;
            EXPECT_EQ(port.value, w["port"]) << line;
            // Column 7 of the standard interface table is ifAdminStatus: each port in the map must
            // also be an interface there, under the same index.
            EXPECT_EQ(objects.count(".1.3.6.1.2.1.2.2.1.7." + x), 1u) << line;
        } else if (w["kind"] == "link") {
            ++links;
            // Cut before the slash, each end is a GUID, and it must belong to a node fact of this
            // same switch's files; a link to a node that is never described fails here.
            for (const char* end : {"a", "b"})
                EXPECT_EQ(nodes.count(w[end].substr(0, w[end].find('/'))), 1u) << line;
            // The word is optional, so it is tested with count: reading it with [] would insert an
            // empty entry and make it look present. Where it is given, it must repeat the
            // neighbour that the servers' side declares for end b.
            if (w.count("hw-nbr") != 0) {
                EXPECT_EQ(serverNeighbour(fab, w["b"]), w["hw-nbr"]) << line;
            }
        }
    }
    // Without this, files holding no port facts would pass, because the checks in the loop would
    // never run.
    EXPECT_GT(ports, 0);
    // The management interface has no map entry.
    EXPECT_EQ(objects.count(".1.3.6.1.2.1.2.2.1.1.1"), 1u);
    // Interface 1 cannot be mistaken for a chip port, whose lowest index is 1 x 64 + 1 = 65.
    EXPECT_EQ(objects.count(map + "1.1"), 0u);
    // Node and link facts come from a master alone; a standby must have neither, though it still
    // lists its ports. It follows that every master passed to this function needs at least one
    // link in its fabric.
    const bool master = fab.switch_side.boxes[b].sm == poldsim::SmRole::MASTER;
    EXPECT_EQ(!nodes.empty(), master);
    EXPECT_EQ(links > 0, master);
    // Every type word is one the data script and the fixture reader know.
    for (const MibObject& o : f.objects)
        EXPECT_TRUE(o.type == "integer" || o.type == "gauge" || o.type == "counter" || o.type == "counter64" ||
                    o.type == "string" || o.type == "octet" || o.type == "objectid" || o.type == "timeticks")
            << simswitches::mibLine(o);
}

TEST(SwitchFabric, SampleSwitchSideAgreesWithItsServers)
{
    Fabric fab;
    std::string err;
    ASSERT_TRUE(poldsim::loadFabric(SAMPLE, fab, err)) << err;
    ASSERT_EQ(fab.switches.size(), 2u);
    const poldsim::SwitchSide& side = fab.switch_side;
    // Asserted rather than expected, because the lines below index the boxes and would read past
    // the end if one were missing.
    ASSERT_EQ(side.boxes.size(), 2u);
    EXPECT_EQ(side.boxes[0].sm, poldsim::SmRole::MASTER);
    EXPECT_EQ(side.boxes[1].product, "6193-120");
    EXPECT_EQ(side.chips.size(), 3u);
    EXPECT_EQ(side.links.size(), 7u);
    ASSERT_EQ(side.partitions.size(), 2u);
    // A member vector past 16 bytes: the printer breaks its line.
    EXPECT_GT(side.partitions[0].members.size() * 10, 16u);
    for (size_t b = 0; b < side.boxes.size(); ++b) {
        SCOPED_TRACE(side.boxes[b].name);
        checkSwitchFiles(fab, b);
    }
    const std::map<std::string, MibObject> sw1 = byOid(simswitches::buildSwitchFiles(fab, 0));
    // The index spells the subnet 0xFE80000000000001 as eight numbers, then the key 0x7FFF as
    // 127.255, then a 1. The value is three members of ten bytes each: eight of GUID, one of port
    // and one of type, so the last member, ending in 01 02, is port 1 with type 2.
    EXPECT_EQ(sw1.at(".1.3.6.1.3.117.1.15.1.1.4.254.128.0.0.0.0.0.1.127.255.1").value,
              "\"02 00 aa 00 01 01 00 80 01 01 02 00 aa 00 01 02 00 80 01 01 02 00 aa 00 02 01 00 80 01 02\"");
    // Data counters past 2^32.
    EXPECT_EQ(sw1.at(".1.3.6.1.4.1.6203.1.17.1.2.1.17.254.128.0.0.0.0.0.1.0.5.173.0.0.0.11.1.11").type, "counter64");
    // The index is the subnet, the chip's GUID byte by byte (0.5.173.0.0.0.11.1 is
    // 00:05:AD:00:00:00:0B:01) and port 11. A value above 4294967296 does not fit a 32-bit
    // counter, hence the counter64 type checked just before.
    EXPECT_GT(std::stoull(sw1.at(".1.3.6.1.4.1.6203.1.17.1.2.1.18.254.128.0.0.0.0.0.1.0.5.173.0.0.0.11.1.11").value),
              1ull << 32);
    EXPECT_EQ(sw1.at(".1.3.6.1.4.1.6203.1.4.4.1.1.2").value, octetValue(0x0005AD0000000B02ull));
}

TEST(SwitchFabric, SyntheticFabricsLoadAndAgree)
{
    simswitches::SynthOptions o;
    o.switches = 3;
    o.chips = 2;
    o.ports = 10;
    o.servers = 20;
    o.seed = 7;
    std::string text, again, err;
    ASSERT_TRUE(simswitches::synthFabric(o, text, err)) << err;
    ASSERT_TRUE(simswitches::synthFabric(o, again, err));
    // The same options and seed must give the same text to the byte, and another seed a different
    // one, so a run can be repeated from its options alone.
    EXPECT_EQ(text, again);
    o.seed = 8;
    ASSERT_TRUE(simswitches::synthFabric(o, again, err));
    EXPECT_NE(text, again);
    Fabric fab;
    ASSERT_TRUE(poldsim::parseFabric("synth", text, fab, err)) << err;
    EXPECT_EQ(fab.servers.size(), 20u);
    // One link for each of the 20 servers, and two more that go with having three switches; the
    // single switch further down spends no port on such links.
    EXPECT_EQ(fab.switch_side.links.size(), 2u + 20u);
    for (size_t b = 0; b < fab.switch_side.boxes.size(); ++b)
        checkSwitchFiles(fab, b);

    // A 400-port master, as the benchmark walks it.
    o = simswitches::SynthOptions();
    // The options were reset just before, so the three switches and seed 8 do not carry over. 16
    // chips of 25 ports make the 400 ports counted below.
    o.chips = 16;
    o.ports = 25;
    o.servers = 200;
    ASSERT_TRUE(simswitches::synthFabric(o, text, err)) << err;
    // fab still holds the first synthetic fabric, whose switches have 20 ports each, so the count
    // of 400 also shows that parsing replaces the old contents.
    ASSERT_TRUE(poldsim::parseFabric("synth", text, fab, err)) << err;
    int ports = 0;
    // The blank after the word keeps out any other kind of fact that merely begins with "port";
    // each match adds true, that is 1.
    for (const std::string& line : simswitches::buildSwitchFiles(fab, 0).facts)
        ports += line.compare(0, 5, "port ") == 0;
    EXPECT_EQ(ports, 400);

    // One more server than there are ports. The message says 400 are free, so all 16 x 25 ports
    // are open to servers.
    o.servers = 401;
    EXPECT_FALSE(simswitches::synthFabric(o, text, err));
    EXPECT_EQ(err, "--servers 401: only 400 switch ports are free");
}

TEST(SwitchFabric, GeneratorCommandLine)
{
    qorntest::ScratchRoot root;
    const std::string gen = std::string(QORN_BINARY_DIR) + "/sim/fabric_gen";
    const std::string bad = root.path() + "/bad.fabric";
    // BASE is six lines long, so the bad chip line is the seventh, as the expected message says.
    ASSERT_TRUE(qorntest::writeFile(bad, BASE + "chip switch=sw1 slot=40 ports=2\n"));
    const std::string out = root.path() + "/out";
    qorntest::ProgramRun r = qorntest::runProgram({gen, "tables", bad, out});
    EXPECT_EQ(r.exitCode(), 2);
    EXPECT_EQ(r.err, "fabric_gen: " + bad + ":7: slot must be 1 to 31\n");
    struct stat st;
    // A fabric that fails to parse must leave no output directory behind, not even an empty one.
    EXPECT_NE(stat(out.c_str(), &st), 0);

    r = qorntest::runProgram({gen, "tables", SAMPLE, out, "--communities", "rd,wr"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    for (const char* sw : {"sw1", "sw2"}) {
        const std::string dir = out + "/" + sw;
        // Asserted because the next line reads st, which a failed stat would leave without this
        // file's mode.
        ASSERT_EQ(stat((dir + "/snmpd.conf").c_str(), &st), 0);
        // The mask drops the file type bits from st_mode. Only the owner may read or write the
        // file, because it holds the community strings, which work as passwords in SNMP.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string conf = qorntest::readFile(dir + "/snmpd.conf");
        EXPECT_NE(conf.find("rocommunity rd 127.0.0.0/8\nrwcommunity wr 127.0.0.0/8\n"), std::string::npos);
        // Net-SNMP makes sysName read-only once snmpd.conf sets it, so such a line would refuse
        // writes made with the read-write community.
        EXPECT_EQ(conf.find("sysName"), std::string::npos);
        // In Net-SNMP, -1 lifts the limit on how many responses a bulk request may get for one
        // variable.
        EXPECT_NE(conf.find("maxGetbulkResponses -1\n"), std::string::npos);
        // The text stops after "6193-" so that one check fits both switches, whose product numbers
        // differ in the last part.
        EXPECT_NE(qorntest::readFile(dir + "/mib.txt").find(".1.3.6.1.4.1.6203.1.2.13.1.0 string \"6193-"),
                  std::string::npos);
        EXPECT_NE(qorntest::readFile(dir + "/facts.txt").find("box name=" + std::string(sw)), std::string::npos);
    }
    // The servers' facts beside the switches' are those `servers` prints.
    r = qorntest::runProgram({gen, "servers", SAMPLE});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(qorntest::readFile(out + "/servers.txt"), r.out);
    // sysname_hex is the name's ASCII bytes in hexadecimal: 73 77 31 is sw1. The entries keep the
    // order of the fabric file, and dir repeats the output path as it was given.
    EXPECT_EQ(qorntest::readFile(out + "/switches.json"),
              "[\n  {\"name\": \"sw1\", \"ip\": \"127.0.0.11\", \"sysname_hex\": \"737731\", \"dir\": \"" + out +
                  "/sw1\"},\n  {\"name\": \"sw2\", \"ip\": \"127.0.0.12\", \"sysname_hex\": \"737732\", \"dir\": \"" +
                  out + "/sw2\"}\n]\n");

    // Besides missing or malformed arguments, the list covers options that depend on each other:
    // --generate-hcas is refused without --generate-sps, and --generate-lpars without
    // --generate-hcas.
    const struct {
        std::vector<std::string> args;
    } usage_errors[] = {{{"tables", SAMPLE}},
                        {{"tables", SAMPLE, out, "--communities", "only-one"}},
                        {{"tables", SAMPLE, out, "--communities", "a b,c"}},
                        {{"tables", SAMPLE, "relative/out"}},
                        {{"synth", "--switches", "2"}},
                        {{"synth", "--switches", "300", "--chips", "1", "--ports", "1", "--servers", "0"}},
                        {{"servers"}},
                        {{"servers", SAMPLE, "--generate-hcas", "2"}},
                        {{"servers", SAMPLE, "--generate-sps", "2", "--generate-lpars", "2"}},
                        {{"servers", SAMPLE, "--generate-sps", "2", "--generate-hcas", "0"}},
                        {{"servers", SAMPLE, "--generate-sps", "x"}},
                        {{"frobnicate"}}};
    for (const auto& u : usage_errors) {
        std::vector<std::string> argv = {gen};
        argv.insert(argv.end(), u.args.begin(), u.args.end());
        // Only the exit status is checked here, and a failure prints just the subcommand, so each
        // entry needs at least one argument.
        EXPECT_EQ(qorntest::runProgram(argv).exitCode(), 2) << u.args[0];
    }
}

// The servers' facts: what the database must show of each server, with the
// generated ones built as the hardware server builds them.
TEST(SwitchFabric, ServerFactsFollowTheServersAndTheirCabling)
{
    Fabric fab;
    std::string err;
    ASSERT_TRUE(poldsim::loadFabric(SAMPLE, fab, err)) << err;
    const std::vector<std::string> facts = simswitches::buildServerFacts(fab);
    // Looks for a complete line, so every word, quote and blank must match; where the line stands
    // among the facts does not matter.
    const auto has = [&](const std::string& line) {
        return std::find(facts.begin(), facts.end(), line) != facts.end();
    };
    // A server that is off is a box named by its name, and nothing else.
    EXPECT_EQ(facts.back(), "server name=\"Gamma\" state=0 box=\"\\\"Gamma\\\"\" nodes=0");
    // The box is the part that opens the server's location codes: U1234.AB1.0000001-P1-C8 without
    // its tail.
    EXPECT_TRUE(has("server name=\"Alpha one\" state=4 box=\"U1234.AB1.0000001\" nodes=2"));
    // The partition's name as far as its first blank.
    EXPECT_TRUE(has("lpar server=\"Alpha one\" id=1 name=\"web\""));
    // Cabled to the master's subnet: both ends name each other; to the
    // standby's, whose subnet no master reports: the neighbour's port GUID.
    EXPECT_TRUE(has("lsw-port node=02:00:AA:00:01:01:00:80 port=1 hca=\"U1234.AB1.0000001-P1-C8\" switch=sw1 "
                    "nbr=00:05:AD:00:00:00:0B:01 nbr-port=11 nbr-loc=\"U6193.270.AB12C1-P1-C1-T11\" seen=yes"));
    EXPECT_TRUE(has("lsw-port node=02:00:AA:00:01:01:00:81 port=1 hca=\"U1234.AB1.0000001-P1-C8\" switch=sw2 "
                    "nbr=02:00:BB:00:00:00:0C:0B nbr-port=11 seen=no"));
    // A logical switch's inner port names the logical HCA, not its port.
    EXPECT_TRUE(has("lsw-port node=02:00:AA:00:01:01:00:80 port=3 hca=\"U1234.AB1.0000001-P1-C8\" "
                    "nbr=02:00:AA:00:01:01:02:00 nbr-port=1"));
    // The records of no partition are no facts.
    size_t lhcas = 0;
    // The blank after the word keeps the lhca-port facts out of the count.
    for (const std::string& f : facts)
        lhcas += f.compare(0, 5, "lhca ") == 0;
    EXPECT_EQ(lhcas, 4u);

    // Two rules show here: the name ends at its first blank, and a quote of either kind at its
    // start becomes an underscore. 'x y needs both and gives _x; an empty name stays empty.
    const struct {
        const char* name;
        const char* db;
    } names[] = {{"web server", "web"}, {"\"quoted", "_quoted"}, {"'x y", "_x"}, {"", ""}, {"db1", "db1"}};
    for (const auto& n : names)
        EXPECT_EQ(simswitches::lparNameInDatabase(n.name), n.db) << n.name;

    // One generated server of one HCA and one partition, whole.
    ASSERT_TRUE(poldsim::generateServiceProcessors(fab, 1, err)) << err;
    // The server made by the call before now gets one HCA and one partition, so the order of the
    // two calls matters.
    ASSERT_TRUE(poldsim::generateServerHcas(fab, 1, 1, err)) << err;
    const std::vector<std::string> all = simswitches::buildServerFacts(fab);
    // Generated servers come after those of the file, so whatever lies beyond the earlier number
    // of facts belongs to gen-1.
    const std::vector<std::string> gen(all.begin() + static_cast<long>(facts.size()), all.end());
    // Order counts, as the two vectors are compared whole. The HCA has two logical switches,
    // ending in 80 and 81; port 2 of each leads to port 1 or 2 of the partition's logical HCA, and
    // both sides name each other. Port 1 is the outer port, and as nothing is cabled to it, its
    // neighbour is written as dashes.
    const std::vector<std::string> want = {
        "server name=\"gen-1\" state=4 box=\"U9999.GEN.0000001\" nodes=1",
        "phca server=\"gen-1\" loc=\"U9999.GEN.0000001-P1-C1\"",
        "lpar server=\"gen-1\" id=1 name=\"g1-lpar1\"",
        "lhca server=\"gen-1\" guid=02:00:DD:00:01:01:01:00 lpar=1 hca=\"U9999.GEN.0000001-P1-C1\" ports=2",
        "lhca-port node=02:00:DD:00:01:01:01:00 port=1 guid=02:00:DD:00:01:01:01:01 "
        "loc=\"U9999.GEN.0000001-P1-C1-T1\" nbr=02:00:DD:00:01:01:00:80 nbr-port=2",
        "lhca-port node=02:00:DD:00:01:01:01:00 port=2 guid=02:00:DD:00:01:01:01:02 "
        "loc=\"U9999.GEN.0000001-P1-C1-T2\" nbr=02:00:DD:00:01:01:00:81 nbr-port=2",
        "lsw server=\"gen-1\" guid=02:00:DD:00:01:01:00:80 hca=\"U9999.GEN.0000001-P1-C1\" ports=2",
        "lsw-port node=02:00:DD:00:01:01:00:80 port=1 hca=\"U9999.GEN.0000001-P1-C1\" nbr=- nbr-port=- cabled=no",
        "lsw-port node=02:00:DD:00:01:01:00:80 port=2 hca=\"U9999.GEN.0000001-P1-C1\" nbr=02:00:DD:00:01:01:01:00 "
        "nbr-port=1",
        "lsw server=\"gen-1\" guid=02:00:DD:00:01:01:00:81 hca=\"U9999.GEN.0000001-P1-C1\" ports=2",
        "lsw-port node=02:00:DD:00:01:01:00:81 port=1 hca=\"U9999.GEN.0000001-P1-C1\" nbr=- nbr-port=- cabled=no",
        "lsw-port node=02:00:DD:00:01:01:00:81 port=2 hca=\"U9999.GEN.0000001-P1-C1\" nbr=02:00:DD:00:01:01:01:00 "
        "nbr-port=2",
    };
    EXPECT_EQ(gen, want);
}

} // namespace
