// Reads a fixture of SNMP bindings, one "OID TYPE VALUE" line each (the form
// of the simulated switches' data files; tests/support/snmp/BindingFixture.h),
// turns it into real net-snmp bindings and fills a SessionResult with them as
// the explore walk does. Then it prints, table by table, each record's dump
// line (dumpInfo), then the getters the explore reply writer uses, one
// record per line; text values stand between [ and ], so blanks show.
// Usage: records_dump FIXTURE
// Exit status: 0, or 2 on a usage, file or fixture error.

#include "BindingFixture.h"
#include "ExploreFill.h"
#include "SnmpLibraryForTests.h"
#include "explore/SessionResult.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Prints one filled SessionResult twice, first through each record's own dumpInfo and then through
// its getters, so the two views can be compared. main reads the fixture into bindings, sets up the
// SNMP library, fills the result and passes it to dumpRecords and then dumpGetters, which only
// read it. In the second view each row is a temporary Line that gathers getter=value pairs,
// formatted by t, and prints itself when it is destroyed. Both views go to std::cout in a fixed
// order of tables, while usage and fixture errors go to stderr.
int usage()
{
    std::fprintf(stderr, "usage: records_dump FIXTURE\n");
    return 2;
}

// One getter's value: numbers as they are, texts between brackets.
std::string t(const std::string& s) { return "[" + s + "]"; }
// For a std::string both overloads fit equally well and the language prefers the plain function,
// so text gets brackets and numbers come here: the text 7 prints as [7], the number 7 as 7. A
// getter that returned a const char* would also land here and fail to compile in std::to_string.
template <class N>
std::string t(N n)
{
    return std::to_string(n);
}

// Builds one output row by chained calls: Line("fans[0]")("getFanId", 3) prints "fans[0]
// getFanId=3". The rows are unnamed temporaries, so each one is printed at the end of its own
// statement; a named Line would print only when its scope ends, after later rows.
class Line {
public:
    explicit Line(const std::string& what) : out(what) {}
    template <class V>
    Line& operator()(const char* getter, const V& value)
    {
        // The space goes in front of each pair, so the row has no trailing blank whatever the
        // number of getters.
        out += " " + std::string(getter) + "=" + t(value);
        return *this;
    }
    // This is the only place where a row is written. A copied Line would print its text a second
    // time, which is why the call operator returns a reference.
    ~Line() { std::cout << out << '\n'; }

private:
    std::string out;
};

std::string at(const char* table, size_t i) { return std::string(table) + "[" + std::to_string(i) + "]"; }

// The dump lines of one table, under a heading with its row count.
template <class Record>
void dumpTable(const char* heading, const std::vector<Record>& rows)
{
    // The heading is printed for an empty table too, as in "== fans 0", so a table without rows
    // still shows in the output.
    std::cout << "== " << heading << " " << rows.size() << '\n';
    for (const Record& r : rows) {
        // Adds a line break only if dumpInfo did not end with one, so records neither run together
        // nor get blank lines between them. An empty dump still takes up one line, which keeps the
        // number of rows visible.
        const std::string line = r.dumpInfo();
        std::cout << line;
        if (line.empty() || line.back() != '\n')
            std::cout << '\n';
    }
}

// Wraps a copy of the record in a one-element vector, so that single records share the format of
// the tables. The heading therefore shows 1 in every case and does not tell whether the fixture
// held bindings for that record.
template <class Record>
void dumpOne(const char* heading, const Record& r)
{
    dumpTable(heading, std::vector<Record>{r});
}

void dumpRecords(const SessionResult& r)
{
    dumpTable("sms", r.sms);
    dumpTable("interfaces", r.interfaces);
    dumpTable("if_to_port_map", r.if_to_port_map);
    dumpTable("nodeguid_to_slot_map", r.nodeguid_to_slot_map);
    dumpTable("cards", r.cards);
    dumpOne("chassis", r.chassis);
    dumpOne("localTime", r.localTime);
    dumpOne("sysInfo", r.sysInfo);
    dumpOne("bootConfigInfo", r.bootConfigInfo);
    dumpTable("powers", r.powers);
    dumpTable("fans", r.fans);
    dumpTable("sensors", r.sensors);
    dumpTable("links", r.links);
    dumpTable("nodes", r.nodes);
    dumpTable("partitions", r.partitions);
    dumpTable("ports", r.ports);
}

// Takes the tables in the same order as dumpRecords, and the index in a label is the row's
// position in its vector: fans[2] is the third line under the fans heading. An empty table prints
// nothing here, while the four single records have their lines in any case.
void dumpGetters(const SessionResult& r)
{
    std::cout << "== getters\n";
    for (size_t i = 0; i < r.sms.size(); ++i) {
        const smConfigInfo& s = r.sms[i];
        Line(at("sms", i))("getSubnetPrefix", s.getSubnetPrefix())("getGuid", s.getGuid())(
            "getSmOperStatus", s.getSmOperStatus())("getSmAdminStatus", s.getSmAdminStatus())(
            "getControlPriority", s.getControlPriority());
    }
    for (size_t i = 0; i < r.interfaces.size(); ++i) {
        const InterfaceInfo& f = r.interfaces[i];
        Line(at("interfaces", i))("getIfIndex", f.getIfIndex())("getAdminStatus", f.getAdminStatus());
    }
    for (size_t i = 0; i < r.if_to_port_map.size(); ++i) {
        const IfToPortMap& m = r.if_to_port_map[i];
        Line(at("if_to_port_map", i))("getGuid", m.getGuid())("getIfIndex", m.getIfIndex())("getPortId",
                                                                                          m.getPortId());
    }
    for (size_t i = 0; i < r.nodeguid_to_slot_map.size(); ++i) {
        const NodeGuidToSlotMap& m = r.nodeguid_to_slot_map[i];
        Line(at("nodeguid_to_slot_map", i))("getNodeGuid", m.getNodeGuid())("getSlotId", m.getSlotId())(
            "getType", m.getType());
    }
    for (size_t i = 0; i < r.cards.size(); ++i) {
        const tsCardInfo& c = r.cards[i];
        Line(at("cards", i))("getSlotId", c.getSlotId())("getFruNum", c.getFruNum())(
            "getProductSerialNum", c.getProductSerialNum())("getPostErrorCodes", c.getPostErrorCodes())(
            "getFruError", c.getFruError())("getPostStatus", c.getPostStatus());
    }
    // The four single records carry a plain label without an index, since there is one of each in
    // the result.
    const tsSwBoard& b = r.chassis;
    Line("chassis")("getProductName", b.getProductName())("getSerialNum", b.getSerialNum())(
        "getPcaSerialNum", b.getPcaSerialNum())("getPcaAssemblyNum", b.getPcaAssemblyNum())(
        "getFruNum", b.getFruNum())("getChassisId", b.getChassisId())("getBaseMacAddr", b.getBaseMacAddr());
    Line("localTime")("getNtpDate", r.localTime.getNtpDate())("getNtpTime", r.localTime.getNtpTime());
    Line("sysInfo")("getSysName", r.sysInfo.getSysName())("getSysUpTime", r.sysInfo.getSysUpTime());
    Line("bootConfigInfo")("getBootConfigSwVer", r.bootConfigInfo.getBootConfigSwVer())(
        "getBootConfigLastImageSource", r.bootConfigInfo.getBootConfigLastImageSource());
    for (size_t i = 0; i < r.powers.size(); ++i) {
        const tsPowerSupply& p = r.powers[i];
        Line(at("powers", i))("getPowerSupplyId", p.getPowerSupplyId())("getPowerSupplyVoltage",
                                                                        p.getPowerSupplyVoltage())(
            "getPowerSupplyOperStatus", p.getPowerSupplyOperStatus())("getPowerSupplyType",
                                                                      p.getPowerSupplyType())(
            "getFruNum", p.getFruNum())("getProductSerialNum", p.getProductSerialNum())(
            "getPostErrorCodes", p.getPostErrorCodes())("getFruError", p.getFruError())("getPostStatus",
                                                                                        p.getPostStatus());
    }
    for (size_t i = 0; i < r.fans.size(); ++i) {
        const TsFan& f = r.fans[i];
        Line(at("fans", i))("getFanId", f.getFanId())("getFanSpeed", f.getFanSpeed())("getOperStatus",
                                                                                      f.getOperStatus())(
            "getFruNum", f.getFruNum())("getProductSerialNum", f.getProductSerialNum())(
            "getPostErrorCodes", f.getPostErrorCodes())("getFruError", f.getFruError())("getPostStatus",
                                                                                        f.getPostStatus());
    }
    for (size_t i = 0; i < r.sensors.size(); ++i) {
        const TsSensor& s = r.sensors[i];
        Line(at("sensors", i))("getSensorId", s.getSensorId())("getSlotId", s.getSlotId())(
            "getTemperature", s.getTemperature())("getOperStatus", s.getOperStatus());
    }
    for (size_t i = 0; i < r.links.size(); ++i) {
        const LinkInfo& l = r.links[i];
        Line(at("links", i))("getLocalNodeGuid", l.getLocalNodeGuid())("getLocalPortId", l.getLocalPortId())(
            "getRemoteNodeGuid", l.getRemoteNodeGuid())("getRemotePortId", l.getRemotePortId());
    }
    for (size_t i = 0; i < r.nodes.size(); ++i) {
        const NodeInfo& n = r.nodes[i];
        Line(at("nodes", i))("getGuid", n.getGuid())("getSubnetPrefix", n.getSubnetPrefix())(
            "getSystemImageGuid", n.getSystemImageGuid())("getNodeType", n.getNodeType())(
            "getNodeNumPorts", n.getNodeNumPorts());
    }
    for (size_t i = 0; i < r.partitions.size(); ++i) {
        const smNetPartition& p = r.partitions[i];
        // Held in a local so that the count and the member lines below come from the same list.
        const std::vector<partitionMember> members = p.getMembers();
        Line(at("partitions", i))("getPartitionKey", p.getPartitionKey())("members", members.size());
        // Members get rows of their own under a nested label, such as partitions[0].members[1]. A
        // partition without members has just its own row, with members=0.
        for (size_t k = 0; k < members.size(); ++k)
            Line(at("partitions", i) + ".members[" + std::to_string(k) + "]")("getGuid", members[k].getGuid())(
                "getPortNum", members[k].getPortNum())("getMemberType", members[k].getMemberType());
    }
    for (size_t i = 0; i < r.ports.size(); ++i) {
        const PortInfo& p = r.ports[i];
        Line(at("ports", i))("getGuid", p.getGuid())("getPortIfIndex", p.getPortIfIndex())(
            "getPortState", p.getPortState())("getPortPhyState", p.getPortPhyState())(
            "getLinkWidthEnabled", p.getLinkWidthEnabled())("getLinkWidthActive", p.getLinkWidthActive())(
            "getLinkWidthSupported", p.getLinkWidthSupported());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // An argument that starts with a dash leads to the usage line, so "-" does not stand for
    // standard input here.
    if (argc != 2 || argv[1][0] == '-')
        return usage();
    // The fixture is read first: building bindings needs no set-up, and a
    // bad fixture then ends with its error alone.
    qorntest::ScratchBindings pdu;
    std::string error;
    if (!qorntest::readBindingFile(argv[1], pdu, error)) {
        std::fprintf(stderr, "records_dump: %s\n", error.c_str());
        return 2;
    }
    qorntest::setUpSnmpLibraryOnce();
    SessionResult result;
    // pdu lives until main returns, so the bindings stay in place during the whole fill.
    qorntest::fillSessionResult(result, pdu.vars());
    dumpRecords(result);
    dumpGetters(result);
    return 0;
}
