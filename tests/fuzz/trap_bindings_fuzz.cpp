// A trap comes over UDP from any sender: decoding its bindings must stay
// inside them whatever names, types and values they carry, and the payload
// it makes must be one the topology daemon's reader takes whole, item by
// item to its end: nothing a sender writes may cut it, open a group in it
// or add a key of its own. The binding parsers, the administrative-down text readers and the
// text conversions take the same bindings and texts.
//
// Input: the trap's bindings as binding fixture lines ("OID TYPE VALUE",
// tests/support/snmp/BindingFixture.h), the first the uptime and the second
// the trap OID as a switch sends them; the lines up to the first bad one are
// used. The seeds are the traps of the decoder's tests. No settings are
// loaded, so the switch queries of the fan and sensor kinds send nothing.

#include "BindingFixture.h"
#include "SnmpLibraryForTests.h"
#include "TaggedPayloadReader.h"
#include "traps/decoder/TsTrap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The device event the topology daemon receives for the payload, read whole.
void readsWhole(const std::string& payload)
{
    const std::string ev = "IP 127.0.0.21 " + payload + " EVENTID " + std::string("\x42\x00\xFE\xCA", 4);
    payload::PayloadReader r(ev);
    payload::Item item;
    bool event_id = false;
    while (r.next(item)) {
        // A trap's payload is flat: a group there came from a sender's text.
        check(item.kind != payload::Item::Kind::OPEN && item.kind != payload::Item::Kind::CLOSE);
        event_id = item.key == payload::Key::EVENTID;
    }
    check(item.kind == payload::Item::Kind::END && event_id);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    check(qorntest::setUpSnmpLibraryOnce() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    qorntest::ScratchBindings bindings;
    std::string error;
    qorntest::readBindingLines(text, bindings, error);
    std::vector<variable_list> vars = bindings.vars();
    for (size_t i = 0; i + 1 < vars.size(); ++i)
        vars[i].next_variable = &vars[i + 1];
    if (!vars.empty())
        vars.back().next_variable = nullptr;
    netsnmp_pdu pdu;
    std::memset(&pdu, 0, sizeof pdu);
    pdu.command = SNMP_MSG_TRAP2;
    pdu.variables = vars.empty() ? nullptr : &vars[0];

    TsTrap decoder;
    std::string trap_oid;
    int type = -7, subtype = -7;
    std::string temp = "NA_DST";
    const std::string payload = decoder.parseTrap(&pdu, "127.0.0.21", trap_oid, type, subtype, temp);
    check(payload.compare(0, 10, "EVENTTYPE ") == 0 && payload.size() >= 14);
    check(payload.size() == 14 || payload[14] == ' ');
    readsWhole(payload);

    // The parsers and conversions over the same bindings.
    const variable_list* first = pdu.variables;
    int a = -1, b = -1, c = -1, d = -1, e = -1, f = -1, g = -1;
    std::string s1, s2, s3;
    decoder.parseCardVars(first, a, b, c, s1, s2, s3, d, e, f, g);
    decoder.parseTsCardVars(first, a, b, c, d);
    decoder.parsePwrSupplyVars(first, a, b);
    decoder.parseFanVars(first, a, b);
    decoder.parseCardInsertVars(first, a, b);
    decoder.parseSensorVars(first, a, b, c, d);
    for (const variable_list* v = first; v != nullptr; v = v->next_variable) {
        const std::string value = TsTrap::printValue(v);
        (void)TsTrap::printName(v);
        (void)TsTrap::getSnmpInteger(value);
        check(TsTrap::getSnmpString(value).size() <= value.size());
        check(decoder.toUppercase(value).size() == value.size());
        decoder.parseCardAdminDown(value, a);
        decoder.parsePortAdminDown(value, a, b);
        check(a >= 0 && b >= 0);
    }
    decoder.parsePortAdminDown(decoder.event_info, a, b);
    return 0;
}
