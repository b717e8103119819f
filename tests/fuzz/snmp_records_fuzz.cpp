// What an agent answers to the explore walk comes from the switch: filling
// the MIB records from those bindings, whatever names, types and values they
// carry, must stay inside them; the records' dumps and getters must work on
// whatever was stored; and the explore reply written from the records must
// be one the topology daemon's reader takes whole, item by item to its end,
// whatever texts the switch gave.
//
// Input: the bindings as binding fixture lines ("OID TYPE VALUE",
// tests/support/snmp/BindingFixture.h) in walk order; the lines up to the
// first bad one are used. The seeds are tests/fixtures/records/switch3.txt
// and its tables one by one.

#include "BindingFixture.h"
#include "ExploreFill.h"
#include "NmTrace.h"
#include "SnmpLibraryForTests.h"
#include "TaggedPayloadReader.h"
#include "explore/ExploreReply.h"
#include "explore/SessionResult.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

NmTrace* trace = nullptr;

template <class Record>
void dumpAll(const std::vector<Record>& rows)
{
    for (const Record& r : rows)
        (void)r.dumpInfo();
}

void readRecords(const SessionResult& r)
{
    dumpAll(r.sms);
    dumpAll(r.interfaces);
    dumpAll(r.if_to_port_map);
    dumpAll(r.nodeguid_to_slot_map);
    dumpAll(r.cards);
    (void)r.chassis.dumpInfo();
    (void)r.localTime.dumpInfo();
    (void)r.sysInfo.dumpInfo();
    (void)r.bootConfigInfo.dumpInfo();
    dumpAll(r.powers);
    dumpAll(r.fans);
    dumpAll(r.sensors);
    dumpAll(r.links);
    dumpAll(r.nodes);
    dumpAll(r.partitions);
    dumpAll(r.ports);
    for (const smConfigInfo& s : r.sms)
        (void)(s.getSubnetPrefix() + s.getGuid());
    for (const tsCardInfo& c : r.cards)
        (void)(c.getProductSerialNum() + c.getPostErrorCodes() + c.getFruError());
    for (const LinkInfo& l : r.links)
        (void)(l.getLocalNodeGuid() + l.getRemoteNodeGuid());
    for (const NodeInfo& n : r.nodes)
        (void)(n.getGuid() + n.getSubnetPrefix() + n.getSystemImageGuid());
    for (const smNetPartition& p : r.partitions)
        for (const partitionMember& m : p.getMembers())
            (void)m.getGuid();
    for (const PortInfo& p : r.ports)
        (void)p.getGuid();
    (void)(r.chassis.getProductName() + r.chassis.getSerialNum() + r.chassis.getBaseMacAddr());
    (void)(r.localTime.getNtpDate() + r.localTime.getNtpTime());
    (void)(r.sysInfo.getSysName() + r.bootConfigInfo.getBootConfigSwVer());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    check(qorntest::setUpSnmpLibraryOnce() == 0);
    // A trace that cannot open its file writes nothing.
    trace = new NmTrace("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 32768)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    qorntest::ScratchBindings bindings;
    std::string error;
    qorntest::readBindingLines(text, bindings, error);

    SessionResult result;
    qorntest::fillSessionResult(result, bindings.vars());
    readRecords(result);

    const std::string appl = "FUZZ";
    const std::string ip = "127.0.0.21";
    const std::string reply = buildExploreReply(result, FruTranslation(), ExploreReplyTrace{*trace, appl, ip});
    payload::PayloadReader r(reply, payload::PayloadReader::Mode::ALL);
    payload::Item item;
    while (r.next(item)) {
    }
    check(item.kind == payload::Item::Kind::END);
    return 0;
}
