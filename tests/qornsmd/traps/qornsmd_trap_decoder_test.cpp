// The trap decoder on PDUs built in-process: the classification and the
// payload of every kind, byte for byte, with the switch queries of the fan
// and sensor kinds answered by scripted agents; the vendor event trap and its
// information items; and the binding parsers and text conversions. Every
// payload is also read back, as a device event, by the shared payload reader.

#include "qornsmd_session_rig.h"

#include "HubRig.h"

#include "TaggedPayloadReader.h"
#include "hexbytes.h"
#include "Netns.h"
#include "traps/decoder/TsTrap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using sessionrig::oidOf;

namespace {

// With retries=0 an unanswered query is sent once and costs one time-out of a second, so the
// number of requests an agent has seen equals the number of queries made.
const char SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=1000\nretries=0\n";
// Agents: a 6193-270 with sensor thresholds, a "TS120", an unknown product,
// one that answers nothing; and an address with no agent at all.
const char SW_270[] = "127.0.0.21";
const char SW_120[] = "127.0.0.22";
const char SW_UNKNOWN[] = "127.0.0.23";
const char SW_MUTE[] = "127.0.0.25";
const char SW_NONE[] = "127.0.0.24";

// Takes a signed value, as the decoder's numbers are, and shifts it as unsigned, so that negative
// values give their two's complement bytes.
std::string le32(int32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    return s;
}
// Two bytes, low byte first. Only the INDEX key of the link traps is this short; the other numbers
// in the expected payloads take four bytes.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
// A key, a blank, the four raw bytes and a closing blank. The closing blank belongs to the
// expected payload, so the key that follows is joined on without another one.
std::string n4(const char* key, int32_t v) { return std::string(key) + " " + le32(v) + " "; }
std::string txt(const char* key, const std::string& v) { return std::string(key) + " " + v + " "; }
// The whole payload: EVENTTYPE, then the keys after one blank.
std::string event(int32_t type, const std::string& rest = "")
{
    return "EVENTTYPE " + le32(type) + (rest.empty() ? "" : " " + rest);
}

// The type is the letter that snmp_add_var takes: i for an integer, s for a string, o for an
// object identifier and t for time ticks. The value is given as text for all of them.
struct Binding {
    std::string name;
    char type;
    std::string value;
};

// An SNMPv2 trap: uptime, the trap OID (when given), then the bindings.
class Trap {
public:
    // The order is that of SNMPv2 notifications: uptime first, the trap OID second. With with_oid
    // false the bindings of the caller follow uptime directly, and with none given the PDU holds a
    // single binding.
    Trap(const std::string& trap_oid, const std::vector<Binding>& more, bool with_oid = true)
        : pdu(snmp_pdu_create(SNMP_MSG_TRAP2))
    {
        add({"1.3.6.1.2.1.1.3.0", 't', "12345"});
        if (with_oid)
            add({"1.3.6.1.6.3.1.1.4.1.0", 'o', trap_oid});
        for (const Binding& b : more)
            add(b);
    }
    ~Trap() { snmp_free_pdu(pdu); }
    // The destructor frees the PDU, so a copy would free it a second time.
    Trap(const Trap&) = delete;
    Trap& operator=(const Trap&) = delete;
    netsnmp_pdu* get() const { return pdu; }
    // The list from the second binding on, which is the trap OID unless it was left out. It is
    // null when uptime stands alone. The uptime binding that the constructor adds makes the first
    // step valid.
    const variable_list* second() const { return pdu->variables->next_variable; }

private:
    void add(const Binding& b)
    {
        const std::vector<oid> n = oidOf(b.name);
        // A binding that cannot be built fails the test under its name, instead of leaving a
        // shorter PDU for the decoder.
        EXPECT_EQ(snmp_add_var(pdu, n.data(), n.size(), b.type, b.value.c_str()), 0) << b.name;
    }
    netsnmp_pdu* pdu;
};

// The starting values are the presets the decoder is called with. What it does not set comes back
// as type 0, subtype 0 and "NA_DST", which several cases below expect.
struct Decoded {
    std::string payload, trap_oid, temp = "NA_DST";
    int type = 0, subtype = 0;
};

Decoded decode(const Trap& t, const std::string& ip)
{
    Decoded d;
    TsTrap decoder;
    d.payload = decoder.parseTrap(t.get(), ip, d.trap_oid, d.type, d.subtype, d.temp);
    return d;
}

// What the topology daemon's readers get: the whole device event read item
// by item; the keys in order, and the event id.
std::vector<std::string> readBack(const std::string& ip, const std::string& payload, uint32_t& event_id)
{
    // Completes the payload to a device event the way the worker does, with the address in front
    // and an event id behind. The id stands last, so a value read with the wrong length or a text
    // split at a blank would disturb it, and finding 0xCAFE0042 shows that the reader stayed in
    // step.
    const std::string ev = "IP " + ip + " " + payload + " EVENTID " + le32(static_cast<int32_t>(0xCAFE0042u));
    payload::PayloadReader r(ev);
    payload::Item item;
    std::vector<std::string> keys;
    // Zero stands for an event in which no EVENTID key was found, so a stale id from an earlier
    // call cannot pass.
    event_id = 0;
    while (r.next(item)) {
        keys.push_back(payload::keyName(item.key));
        if (item.key == payload::Key::EVENTID)
            event_id = static_cast<uint32_t>(item.number);
    }
    // The loop ends when the reader has no further item. The kind END tells that it reached the
    // end of the text rather than stopping elsewhere.
    EXPECT_EQ(item.kind, payload::Item::Kind::END) << hexbytes::toSpacedHex(ev);
    return keys;
}

struct Agents {
    qorntest::ScriptAgent a270, a120, unknown, mute;
    // The 270 holds an alarm threshold of 60 and a shutdown threshold of 75, both for card 1 and
    // sensor 2, the indexes the sensor traps below carry. The mute agent knows a valid model too,
    // but drops requests from the first on, so it behaves like a switch that is there and stays
    // silent.
    Agents(const sessionrig::Rig& rig)
        : a270(QORN_BINARY_DIR,
               rig.mib("sw270", "1.3.6.1.4.1.6203.1.2.4.1.1.6.1.2 integer 60\n"
                                "1.3.6.1.4.1.6203.1.2.4.1.1.7.1.2 integer 75\n"
                                "1.3.6.1.4.1.6203.1.2.13.1.0 string \"6193-270\"\n"),
               SW_270, rig.agentLog("sw270")),
          a120(QORN_BINARY_DIR, rig.mib("sw120", "1.3.6.1.4.1.6203.1.2.13.1.0 string \"SwitchTS120 chassis\"\n"),
               SW_120, rig.agentLog("sw120")),
          unknown(QORN_BINARY_DIR, rig.mib("swx", "1.3.6.1.4.1.6203.1.2.13.1.0 string \"9999-XYZ\"\n"), SW_UNKNOWN,
                  rig.agentLog("swx")),
          mute(QORN_BINARY_DIR, rig.mib("mute", "1.3.6.1.4.1.6203.1.2.13.1.0 string \"6193-270\"\n"), SW_MUTE,
               rig.agentLog("mute"), {"drop-after 0"})
    {
    }
    bool ok() const { return a270.ok() && a120.ok() && unknown.ok() && mute.ok(); }
};

// The decoder traces through the daemon's trace while it is set.
struct TraceSet {
    // Sets a global pointer to a trace owned by the caller. An object of this type must be
    // declared after the rig: it is then destroyed first and the pointer is cleared before the
    // trace goes away.
    explicit TraceSet(NmTrace& t) { qornsmd_nm_tr_ptr = &t; }
    ~TraceSet() { qornsmd_nm_tr_ptr = nullptr; }
};

// One trap and what must come out of it. The three last members have defaults, so a case names
// them only when the trap changes them.
struct KindCase {
    const char* name;
    std::string trap_oid;
    std::vector<Binding> bindings;
    const char* ip;
    std::string payload;
    std::string out_oid = ""; // empty: the printed trap OID
    int subtype = 0;
    std::string temp = "NA_DST";
};

// The last number is the row. The cases use this one name for other slots as well, such as 4 or 5,
// because the slot is taken from the value of the binding.
const std::string CARD_SLOT = "1.3.6.1.4.1.6203.1.2.5.1.1.1.3";
const std::string IF_INDEX = "1.3.6.1.2.1.2.2.1.1.197";

} // namespace

TEST(TrapDecoder, KindsAndPayloads)
{
    // The interface index holds card and port together: 197 = 3 * 64 + 5 gives card 3 and index 5,
    // and the 70 of the linkUp case gives card 1 and index 6. These two keys end without a closing
    // blank.
    const std::string link_197 = n4("TRAPNAME", 6) + "INDEX " + le16(5) + " CARDNUM " + le32(3);
    // EVENTTYPE is 6 for a trap the decoder could place and 1 for another trap, and also for a
    // power supply, fan or sensor trap without its id. TRAPNAME keeps the kind even then. A
    // missing slot or a switch that does not answer merely leaves the key out. For sensors the
    // temperature is compared with the thresholds asked from the switch: 75 gives subtype 3 and
    // "critical", 60 gives 1 and "warning", none gives 2 and "normal".
    const KindCase cases[] = {
        {"card down for slot 3", "1.3.6.1.4.1.6203.1.41.1", {{CARD_SLOT, 'i', "3"}}, SW_270,
         event(6, n4("TRAPNAME", 8) + n4("CARDNUM", 3))},
        {"card down without a slot", "1.3.6.1.4.1.6203.1.41.1", {}, SW_270, event(6, n4("TRAPNAME", 8))},
        {"6203.1.41.12 is card down", "1.3.6.1.4.1.6203.1.41.12", {{CARD_SLOT, 'i', "3"}}, SW_270,
         event(6, n4("TRAPNAME", 8) + n4("CARDNUM", 3))},
        {"card up", "1.3.6.1.4.1.6203.1.41.2", {{CARD_SLOT, 'i', "4"}}, SW_270,
         event(6, n4("TRAPNAME", 9) + n4("CARDNUM", 4))},
        {"card insert", "1.3.6.1.4.1.6203.1.41.6", {{CARD_SLOT, 'i', "2"}}, SW_270,
         event(6, n4("TRAPNAME", 13) + n4("CARDNUM", 2))},
        {"card remove", "1.3.6.1.4.1.6203.1.41.7", {{CARD_SLOT, 'i', "2"}}, SW_270,
         event(6, n4("TRAPNAME", 14) + n4("CARDNUM", 2))},
        {"linkDown with ifIndex 197", "1.3.6.1.6.3.1.1.5.3", {{IF_INDEX, 'i', "197"}}, SW_270, event(6, link_197),
         "1.3.6.1.6.3.1.1.5.3"},
        {"linkDown without ifIndex", "1.3.6.1.6.3.1.1.5.3", {{CARD_SLOT, 'i', "3"}}, SW_270,
         event(6, n4("TRAPNAME", 6)), "1.3.6.1.6.3.1.1.5.3"},
        {"linkUp, a later ifIndex wins", "1.3.6.1.6.3.1.1.5.4",
         {{"1.3.6.1.2.1.2.2.1.1.1", 'i', "1"}, {"1.3.6.1.2.1.2.2.1.1.70", 'i', "70"}}, SW_270,
         event(6, n4("TRAPNAME", 5) + "INDEX " + le16(6) + " CARDNUM " + le32(1)), "1.3.6.1.6.3.1.1.5.4"},
        {"a bare cold start", "1.3.6.1.6.3.1.1.5.1", {}, SW_270, event(6, n4("TRAPNAME", 3))},
        {"warm start with a slot", "1.3.6.1.6.3.1.1.5.2", {{CARD_SLOT, 'i', "5"}}, SW_270,
         event(6, n4("TRAPNAME", 4) + n4("CARDNUM", 5))},
        {"authentication failure", "1.3.6.1.6.3.1.1.5.5", {}, SW_270, event(6, n4("TRAPNAME", 7))},
        {"a temperature trap is another trap", "1.3.6.1.4.1.6203.1.41.5", {}, SW_270,
         event(1, n4("TRAPNAME", 15))},
        {"another trap with a slot", "1.3.6.1.4.1.6203.1.41.5", {{CARD_SLOT, 'i', "3"}}, SW_270,
         event(1, n4("TRAPNAME", 15) + n4("CARDNUM", 3))},
        {"power supply 2", "1.3.6.1.4.1.6203.1.41.3", {{"1.3.6.1.4.1.6203.1.2.3.1.1.1.2", 'i', "2"}}, SW_270,
         event(6, n4("TRAPNAME", 10) + txt("LOCCODE", "-E2"))},
        {"power supply without an id", "1.3.6.1.4.1.6203.1.41.3", {}, SW_270, event(1, n4("TRAPNAME", 10))},
        {"fan 3 on a 270", "1.3.6.1.4.1.6203.1.41.4", {{"1.3.6.1.4.1.6203.1.2.2.1.1.1.3", 'i', "3"}}, SW_270,
         event(6, n4("TRAPNAME", 11) + txt("LOCCODE", "-A2"))},
        {"fan 5 on a 120", "1.3.6.1.4.1.6203.1.41.4", {{"1.3.6.1.4.1.6203.1.2.2.1.1.1.5", 'i', "5"}}, SW_120,
         event(6, n4("TRAPNAME", 11) + txt("LOCCODE", "-E-1"))},
        {"fan on an unknown model: no LOCCODE key", "1.3.6.1.4.1.6203.1.41.4",
         {{"1.3.6.1.4.1.6203.1.2.2.1.1.1.1", 'i', "1"}}, SW_UNKNOWN, event(6, n4("TRAPNAME", 11))},
        {"fan of a switch that does not answer", "1.3.6.1.4.1.6203.1.41.4",
         {{"1.3.6.1.4.1.6203.1.2.2.1.1.1.1", 'i', "1"}}, SW_NONE, event(6, n4("TRAPNAME", 11))},
        {"fan without an id", "1.3.6.1.4.1.6203.1.41.4", {}, SW_270, event(1, n4("TRAPNAME", 11))},
        {"sensor at the shutdown threshold", "1.3.6.1.4.1.6203.1.41.9",
         {{"1.3.6.1.4.1.6203.1.2.4.1.1.1.1.2", 'i', "1"},
          {"1.3.6.1.4.1.6203.1.2.4.1.1.2.1.2", 'i', "2"},
          {"1.3.6.1.4.1.6203.1.2.4.1.1.4.1.2", 'i', "75"}},
         SW_270, event(6, n4("TRAPNAME", 2) + n4("CARDNUM", 1) + n4("SENSORID", 2)), "", 3, "critical"},
        {"sensor at the alarm threshold", "1.3.6.1.4.1.6203.1.41.9",
         {{"1.3.6.1.4.1.6203.1.2.4.1.1.1.1.2", 'i', "1"},
          {"1.3.6.1.4.1.6203.1.2.4.1.1.2.1.2", 'i', "2"},
          {"1.3.6.1.4.1.6203.1.2.4.1.1.4.1.2", 'i', "60"}},
         SW_270, event(6, n4("TRAPNAME", 2) + n4("CARDNUM", 1) + n4("SENSORID", 2)), "", 1, "warning"},
        {"sensor without a temperature", "1.3.6.1.4.1.6203.1.41.9",
         {{"1.3.6.1.4.1.6203.1.2.4.1.1.1.1.2", 'i', "1"}, {"1.3.6.1.4.1.6203.1.2.4.1.1.2.1.2", 'i', "2"}},
         SW_270, event(6, n4("TRAPNAME", 2) + n4("CARDNUM", 1) + n4("SENSORID", 2)), "", 2, "normal"},
        {"sensor of a switch without thresholds keeps the presets", "1.3.6.1.4.1.6203.1.41.9",
         {{"1.3.6.1.4.1.6203.1.2.4.1.1.1.1.2", 'i', "1"}, {"1.3.6.1.4.1.6203.1.2.4.1.1.2.1.2", 'i', "2"}},
         SW_UNKNOWN, event(6, n4("TRAPNAME", 2) + n4("CARDNUM", 1) + n4("SENSORID", 2))},
        {"sensor without a sensor id", "1.3.6.1.4.1.6203.1.41.9",
         {{"1.3.6.1.4.1.6203.1.2.4.1.1.1.1.2", 'i', "1"}}, SW_270, event(1, n4("TRAPNAME", 2))},
    };
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        Agents agents(rig);
        ASSERT_TRUE(agents.ok());
        // Tracing has to be on before the first trap is decoded, since the checks after the loop
        // look for lines of nearly all kinds.
        TraceSet traced(rig.trace);
        for (const KindCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Taken before decoding, so that the sensor trap without a sensor id can be shown to
            // send no query at all.
            const int gets_before = agents.a270.requests();
            Trap t(c.trap_oid, c.bindings);
            const Decoded d = decode(t, c.ip);
            EXPECT_EQ(hexbytes::toSpacedHex(d.payload), hexbytes::toSpacedHex(c.payload));
            // The expected trap OID is the printed form, in which the leading 1 reads "iso":
            // 1.3.6.1.4.1.6203.1.41.1 becomes "OID: iso.3.6.1.4.1.6203.1.41.1". The linkDown and
            // linkUp cases expect plain numbers instead and name them in out_oid.
            const std::string printed = "OID: iso" + c.trap_oid.substr(1);
            EXPECT_EQ(d.trap_oid, c.out_oid.empty() ? printed : c.out_oid);
            // The type stays at its preset for these kinds; the vendor event trap is the one
            // tested for setting it.
            EXPECT_EQ(d.type, 0);
            EXPECT_EQ(d.subtype, c.subtype);
            EXPECT_EQ(d.temp, c.temp);
            uint32_t id = 0;
            const std::vector<std::string> keys = readBack(c.ip, d.payload, id);
            EXPECT_EQ(id, 0xCAFE0042u);
            // The keys added around the payload must come out first and last. A payload that
            // swallowed the following key or broke off early would change one of them.
            EXPECT_EQ(keys.front(), "IP");
            EXPECT_EQ(keys.back(), "EVENTID");
            if (std::string(c.name) == "sensor without a sensor id") {
                EXPECT_EQ(agents.a270.requests(), gets_before) << "no GET";
            }
        }
        EXPECT_TRUE(sessionrig::contains(rig.traceText(), "got fanDown trap - sw model = 270."));
        // The three hash signs are the model reported when the product text holds no known one or
        // the switch gave no answer.
        EXPECT_TRUE(sessionrig::contains(rig.traceText(), "got fanDown trap - sw model = ###."));
        EXPECT_TRUE(sessionrig::contains(rig.traceText(), "TS_SENSOR_TRAP: error retrieving the shutdown temp"));
        // Each kind's dump line and each parser's binding line.
        const std::string tr = rig.traceText();
        for (const char* line : {"cardDown: trap_name=8", "cardUp: trap_name=9", "cardInsert: trap_name=13",
                                 "cardRemove: trap_name=14", "coldStart: trap_name=3", "warmStart: trap_name=4",
                                 "authenticationFailure: trap_name=7", "some other trap: trap_name=15",
                                 "linkDown or linkUp: trap_name=6", "powerSupplyDown: trap_name=10",
                                 "fanDown: trap_name=11",
                                 "powerSupplyDown trap: variable name=.1.3.6.1.4.1.6203.1.2.3.1.1.1.2 value=INTEGER: 2",
                                 "fanDown trap: variable name=.1.3.6.1.4.1.6203.1.2.2.1.1.1.3 value=INTEGER: 3",
                                 "tsSensor trap: variable name=.1.3.6.1.4.1.6203.1.2.4.1.1.4.1.2 value=INTEGER: 75"})
            EXPECT_TRUE(qorntest::hasTraceText(tr, line)) << line;
    }));
}

TEST(TrapDecoder, SilentSwitchCostsOneTimeOutPerSensorTrap)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        Agents agents(rig);
        ASSERT_TRUE(agents.ok());
        // The trap is complete, with card 1 and sensor 2, so the decoder has reason to ask for the
        // thresholds. It gives up after the first unanswered query.
        Trap t("1.3.6.1.4.1.6203.1.41.9", {{"1.3.6.1.4.1.6203.1.2.4.1.1.1.1.2", 'i', "1"},
                                           {"1.3.6.1.4.1.6203.1.2.4.1.1.2.1.2", 'i', "2"}});
        const Decoded d = decode(t, SW_MUTE);
        EXPECT_EQ(agents.mute.requests(), 1) << "the shutdown threshold was asked after a time-out";
        // Without thresholds the state is not judged, and subtype and state keep their presets,
        // while card and sensor still reach the payload.
        EXPECT_EQ(d.subtype, 0);
        EXPECT_EQ(d.temp, "NA_DST");
        EXPECT_EQ(hexbytes::toSpacedHex(d.payload),
                  hexbytes::toSpacedHex(event(6, n4("TRAPNAME", 2) + n4("CARDNUM", 1) + n4("SENSORID", 2))));
    }));
}

TEST(TrapDecoder, PduWithoutATrapOidIsAnotherTrap)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        // First a PDU without any binding, then one with uptime alone. It is built by hand because
        // the Trap class adds uptime in any case.
        for (bool with_uptime : {false, true}) {
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
            if (with_uptime) {
                const std::vector<oid> n = oidOf("1.3.6.1.2.1.1.3.0");
                snmp_add_var(pdu, n.data(), n.size(), 't', "1");
            }
            TsTrap decoder;
            // Filled in advance, so that the empty result below shows that the decoder cleared it.
            std::string trap_oid = "preset";
            int type = 0, subtype = 0;
            std::string temp = "NA_DST";
            const std::string p = decoder.parseTrap(pdu, SW_270, trap_oid, type, subtype, temp);
            EXPECT_EQ(hexbytes::toSpacedHex(p), hexbytes::toSpacedHex(event(1, n4("TRAPNAME", 15))));
            EXPECT_EQ(trap_oid, "");
            // The PDU still belongs to the caller after decoding and is freed here, once in each
            // round.
            snmp_free_pdu(pdu);
        }
    }));
}

namespace {

const std::string CATEGORY = "1.3.6.1.4.1.6203.1.42.2.0";
const std::string TYPE = "1.3.6.1.4.1.6203.1.42.3.0";
const std::string SUBTYPE = "1.3.6.1.4.1.6203.1.42.5.0";
const std::string INFO = "1.3.6.1.4.1.6203.1.42.4.0";
const std::string VENDOR_OID = "1.3.6.1.4.1.6203.1.41.8";

struct VendorCase {
    const char* name;
    std::vector<Binding> bindings;
    std::string payload;
    int type;
    int subtype;
};

// Puts category and type first, then the subtype when it is not negative, then the information
// text when it is not empty. Leaving a binding out is thus a case of its own, different from a
// subtype of 0.
std::vector<Binding> vendor(int category, int type, const std::string& info, int subtype = -1)
{
    std::vector<Binding> b{{CATEGORY, 'i', std::to_string(category)}, {TYPE, 'i', std::to_string(type)}};
    if (subtype >= 0)
        b.push_back({SUBTYPE, 'i', std::to_string(subtype)});
    if (!info.empty())
        b.push_back({INFO, 's', info});
    return b;
}

// Nineteen items with names the decoder does not know, other0 to other18, and a known one in the
// twentieth place. SWITCHID appears in the payload only if the whole list is read.
std::string twentyItems()
{
    std::string s;
    for (int i = 0; i < 19; ++i)
        s += "other" + std::to_string(i) + "=x,";
    return s + "switch-id=7";
}

} // namespace

TEST(TrapDecoder, VendorEvents)
{
    // TRAPNAME is the type plus 16: type 2 gives 18, type 25 gives 41. The categories 2 and 6 are
    // passed on as EVENTTYPE, while 0, 9 and a missing category give 1. The keys follow an order
    // of their own, not that of the items: port-num comes first in the text of type 14 and last in
    // its payload. For a hardware error of subtype 16 the FRU type chooses the letter before the
    // slot: fan 2 gives -A2, power supply 2 gives -E2, card 2 gives -C2, and a disk gets no
    // LOCCODE.
    const VendorCase cases[] = {
        {"category 6 type 2", vendor(6, 2, ""), event(6, n4("TRAPNAME", 18)), 2, 0},
        {"category 0", vendor(0, 2, ""), event(1, n4("TRAPNAME", 18)), 2, 0},
        {"category 9", vendor(9, 2, ""), event(1, n4("TRAPNAME", 18)), 2, 0},
        {"type 14 with five items",
         vendor(2, 14, "port-num=3,ptype=full,pkey=0x7fff,node-guid=00:05:ad:00:00:00:0b:01,subnet-prefix=fe80::1"),
         event(2, n4("TRAPNAME", 30) + txt("TRAPPREFIX", "FE80::1") + txt("NODEGUID", "00:05:AD:00:00:00:0B:01") +
                      txt("PARTITIONS", "0x7fff") + txt("PARTITIONTYPE", "full") + n4("PORTNUM", 3)),
         14, 0},
        {"port-num and ext-port-num", vendor(2, 6, "port-num=1,ext-port-num=5"),
         event(2, n4("TRAPNAME", 22) + n4("PORTNUM", 1)), 6, 0},
        {"type 18 port 3/7 down", vendor(6, 18, "port 3/7 down"),
         event(6, n4("TRAPNAME", 34) + n4("CARDNUM", 3) + txt("LOCCODE", "-T7")), 18, 0},
        {"type 18 with slot-id=3", vendor(6, 18, "port 3/7 down,slot-id=3"),
         event(6, n4("TRAPNAME", 34) + n4("CARDNUM", 3) + txt("LOCCODE", "-T7") + txt("LOCCODE", "-C3")), 18, 0},
        {"type 17 card 12 down", vendor(6, 17, "card 12 admin down"),
         event(6, n4("TRAPNAME", 33) + n4("CARDNUM", 12)), 17, 0},
        {"hardware error of a fan", vendor(6, 25, "slot-id=2,fru-type=fan", 16),
         event(6, n4("TRAPNAME", 41) + txt("FRUTYPE", "fan") + txt("LOCCODE", "-A2")), 25, 16},
        {"hardware error of a power supply", vendor(6, 25, "slot-id=2,fru-type=power-supply", 16),
         event(6, n4("TRAPNAME", 41) + txt("FRUTYPE", "power-supply") + txt("LOCCODE", "-E2")), 25, 16},
        {"hardware error of a card", vendor(6, 25, "slot-id=2,fru-type=card", 16),
         event(6, n4("TRAPNAME", 41) + txt("FRUTYPE", "card") + txt("LOCCODE", "-C2")), 25, 16},
        {"hardware error of a disk: no LOCCODE key", vendor(6, 25, "slot-id=2,fru-type=disk", 16),
         event(6, n4("TRAPNAME", 41) + txt("FRUTYPE", "disk")), 25, 16},
        {"hardware error, another subtype", vendor(6, 25, "slot-id=2,fru-type=disk", 3),
         event(6, n4("TRAPNAME", 41) + txt("FRUTYPE", "disk") + txt("LOCCODE", "-C2")), 25, 3},
        {"descr=a=b", vendor(6, 2, "descr=a=b"), event(6, n4("TRAPNAME", 18) + txt("DESCRIPTION", "a=b")), 2, 0},
        {",,a=1, is one item of no row", vendor(6, 2, ",,a=1,"), event(6, n4("TRAPNAME", 18)), 2, 0},
        {"twenty items, all read", vendor(6, 2, twentyItems()),
         event(6, n4("TRAPNAME", 18) + n4("SWITCHID", 7)), 2, 0},
        {"information of one character",
         {{CATEGORY, 'i', "6"}, {TYPE, 'i', "2"}, {INFO, 'i', "5"}}, event(6, n4("TRAPNAME", 18)), 2, 0},
        {"a description with blanks is quoted", vendor(6, 2, "descr=link down on port 3"),
         event(6, n4("TRAPNAME", 18) + txt("DESCRIPTION", "\"link down on port 3\"")), 2, 0},
        {"a quoted cause loses its quotes once", vendor(6, 2, "cause='fan failed'"),
         event(6, n4("TRAPNAME", 18) + txt("CAUSE", "\"fan failed\"")), 2, 0},
        {"a GUID with a blank stays one word", vendor(6, 6, "node-guid=00:05 ad"),
         event(6, n4("TRAPNAME", 22) + txt("NODEGUID", "00:05_AD")), 6, 0},
        {"two type bindings, two TRAPNAMEs", {{TYPE, 'i', "2"}, {TYPE, 'i', "3"}},
         event(1, n4("TRAPNAME", 18) + n4("TRAPNAME", 19)), 3, 0},
        {"a 15-digit number saturates", vendor(6, 2, "slot-id=123456789012345"),
         event(6, n4("TRAPNAME", 18) + txt("LOCCODE", "-C2147483647")), 2, 0},
        {"chassis GUID, mgid and port GID upper-cased", vendor(2, 8, "mgid=ff12::1,port-gid=fe80::2,chassis-guid=0a0b"),
         event(2, n4("TRAPNAME", 24) + txt("MULTICASTGID", "FF12::1") + txt("PORTGID", "FE80::2") +
                      txt("CHASSISGUID", "0A0B")),
         8, 0},
    };
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        TraceSet traced(rig.trace);
        for (const VendorCase& c : cases) {
            SCOPED_TRACE(c.name);
            Trap t(VENDOR_OID, c.bindings);
            const Decoded d = decode(t, SW_270);
            EXPECT_EQ(hexbytes::toSpacedHex(d.payload), hexbytes::toSpacedHex(c.payload));
            // Unlike the kinds above, this trap sets type and subtype from its bindings. Of two
            // type bindings the later one stays, 3 in that case.
            EXPECT_EQ(d.type, c.type);
            EXPECT_EQ(d.subtype, c.subtype);
            EXPECT_EQ(d.temp, "NA_DST");
            EXPECT_EQ(d.trap_oid, "OID: iso.3.6.1.4.1.6203.1.41.8");
            uint32_t id = 0;
            readBack(SW_270, d.payload, id);
            // Shows that the texts quoted or joined by the decoder can be read back without losing
            // the id behind them.
            EXPECT_EQ(id, 0xCAFE0042u);
        }
        // The text ",,a=1," has empty items at both ends and in the middle. They are passed over,
        // and a=1 is handled one time.
        EXPECT_EQ(sessionrig::count(rig.traceText(), "tsEventTrap: event_info tokens=a=1"), 1);
        // The found line of each item read and the line of each text key added.
        const std::string tr = rig.traceText();
        // The lines show the values as the switch sent them: the GUIDs are still in lower case and
        // the cause still has its single quotes, although the payload carries them upper-cased and
        // in double quotes.
        for (const char* line : {"tsEventTrap: found port_num=3", "tsEventTrap: found ptype=full",
                                 "tsEventTrap: found pkey=0x7fff", "tsEventTrap: found slot-id=2",
                                 "tsEventTrap: found ext_port_num=5", "tsEventTrap: found fru_type=fan",
                                 "tsEventTrap: found description=a=b", "tsEventTrap: found mgid=ff12::1",
                                 " add TRAPPREFIX subnet_prefix=fe80::1",
                                 " add NODEGUID node_guid=00:05:ad:00:00:00:0b:01", " add PARTITIONS pkey=0x7fff",
                                 " add PARTITIONTYPE (partition membership type) ptype=full",
                                 " add MULTICASTGID (multicast gid) mgid=ff12::1", " add PORTGID port_gid=fe80::2",
                                 " add CHASSISGUID chassis_guid=0a0b", " add FRUTYPE fru_type=fan",
                                 " add DESCRIPTION description=a=b", " add CAUSE cause='fan failed'"})
            EXPECT_TRUE(qorntest::hasTraceText(tr, line)) << line;
    }));
}

TEST(TrapDecoder, SwitchTextsNeverSplitOrForgeKeys)
{
    // What a switch writes into a description or cause stays one value,
    // whatever quotes, blanks and key words it holds.
    const std::vector<std::string> descriptions = {
        "say \"hi\" EVENTID now", "\"quoted whole\"", "\"", "tab\there", "a b\" EVENTID x \"c", "  "};
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        for (const std::string& descr : descriptions) {
            SCOPED_TRACE(descr);
            // The same text is used for two neighbouring keys and a plain number follows. An open
            // quote in the first would run into the second, and one in the second would swallow
            // switch-id.
            Trap t(VENDOR_OID, vendor(6, 2, "descr=" + descr + ",cause=" + descr + ",switch-id=4"));
            const Decoded d = decode(t, SW_270);
            uint32_t id = 0;
            const std::vector<std::string> keys = readBack(SW_270, d.payload, id);
            EXPECT_EQ(id, 0xCAFE0042u) << hexbytes::toSpacedHex(d.payload);
            // The full list is compared, so a key word inside a text that was read as a key would
            // appear as an extra entry, and a swallowed key would be missing.
            EXPECT_EQ(keys, (std::vector<std::string>{"IP", "EVENTTYPE", "TRAPNAME", "DESCRIPTION", "CAUSE",
                                                      "SWITCHID", "EVENTID"}))
                << hexbytes::toSpacedHex(d.payload);
        }
    }));
}

namespace {

// The numbers start at -1, which no binding below carries as a value, so a column that was not
// found can be told from one that was read.
struct CardOut {
    int slot = -1, admin = -1, oper = -1, fru = -1, boot = -1, power = -1, fan = -1;
    std::string guid, product, serial;
};

// Starts at the trap OID binding, not behind it, so the parser has to pass over a binding that
// belongs to no column.
CardOut cardVars(const Trap& t)
{
    CardOut o;
    TsTrap d;
    d.parseCardVars(t.second(), o.slot, o.admin, o.oper, o.guid, o.product, o.serial, o.fru, o.boot, o.power,
                    o.fan);
    return o;
}

} // namespace

TEST(TrapDecoder, BindingParsers)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        TraceSet traced(rig.trace);
        const std::string card = "1.3.6.1.4.1.6203.1.2.5.1.1.";
        // Columns 10, 11, 14 and 16 never reach the slot column.
        Trap t1("1.3.6.1.4.1.6203.1.41.7", {{card + "10.3", 's', "TS-CARD 2"},
                                            {card + "11.3", 's', "AB12CD"},
                                            {card + "14.3", 'i', "14"},
                                            {card + "16.3", 'i', "16"},
                                            {card + "9.3", 's', std::string(600, 'g')}});
        CardOut o = cardVars(t1);
        // As plain text, the names of columns 10, 11, 14 and 16 begin with the name of column 1. A
        // comparison of prefixes without the following dot would store one of their values as the
        // slot.
        EXPECT_EQ(o.slot, -1);
        // The quotes are part of the printed form of a string and are kept.
        EXPECT_EQ(o.product, "\"TS-CARD 2\"");
        EXPECT_EQ(o.serial, "\"AB12CD\"");
        EXPECT_EQ(o.fru, 14);
        EXPECT_EQ(o.boot, 16);
        EXPECT_EQ(o.guid, "\"" + std::string(600, 'g') + "\"") << "a long value is taken whole";

        // A later binding wins; a text printed where a number is wanted
        // gives -1; the power and fan columns.
        Trap t2("1.3.6.1.4.1.6203.1.41.7", {{card + "1.3", 'i', "3"},
                                            {card + "1.4", 'i', "4"},
                                            {card + "2.4", 's', "up"},
                                            {"1.3.6.1.4.1.6203.1.2.3.1.1.1.2", 'i', "2"},
                                            {"1.3.6.1.4.1.6203.1.2.2.1.1.1.5", 'i', "5"}});
        o = cardVars(t2);
        // Rows 3 and 4 both carry a slot. The row number is not compared, and the binding that
        // comes last decides.
        EXPECT_EQ(o.slot, 4);
        // The binding of this column was found, but its value prints as a string. The -1 here is
        // the conversion's answer for text that is no integer.
        EXPECT_EQ(o.admin, -1);
        EXPECT_EQ(o.power, 2);
        EXPECT_EQ(o.fan, 5);

        // Null bindings, and one binding only: the presets stay.
        TsTrap d;
        // Four different values, so that a parser that exchanged or reset its arguments would be
        // seen.
        int a = 7, b = 8, c = 9, e = 10;
        d.parseSensorVars(nullptr, a, b, c, e);
        EXPECT_EQ(std::vector<int>({a, b, c, e}), std::vector<int>({7, 8, 9, 10}));
        // With the trap OID left out and nothing added, the list given to the parser is the uptime
        // binding alone.
        Trap one("", {}, false);
        d.parseTsCardVars(one.get()->variables, a, b, c, e);
        EXPECT_EQ(std::vector<int>({a, b, c, e}), std::vector<int>({7, 8, 9, 10}));
        // The summary line is written for a null list as well and shows the presets unchanged.
        EXPECT_TRUE(sessionrig::contains(rig.traceText(), "slot-id=7, sensor-id=8, sensor_temp=9, sensor_oper_code=10."));

        // Card slot and admin status, with their found lines.
        Trap t3("1.3.6.1.4.1.6203.1.41.1", {{card + "1.2", 'i', "2"}, {card + "4.2", 'i', "1"}});
        // Uses the same variables again: the slot 2 replaces the 7 and the admin status 1 replaces
        // the 8.
        d.parseTsCardVars(t3.second(), a, b, c, e);
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 1);
        EXPECT_TRUE(sessionrig::contains(rig.traceText(), "found card-slot-id oid"));
        EXPECT_TRUE(sessionrig::contains(rig.traceText(), "found card_admin_status oid"));
        EXPECT_TRUE(qorntest::hasTraceText(rig.traceText(),
                                           "cardAdd/Remove trap: variable name=.1.3.6.1.4.1.6203.1.2.5.1.1.4.2 "
                                           "value=INTEGER: 1"));
        // This line was written while the first trap of this test was parsed. The two card parsers
        // put different words in front of their binding lines, "cardRemove" and "cardAdd/Remove".
        EXPECT_TRUE(qorntest::hasTraceText(rig.traceText(),
                                           "cardRemove trap: variable name=.1.3.6.1.4.1.6203.1.2.5.1.1.14.3 "
                                           "value=INTEGER: 14"));
    }));
}

TEST(TrapDecoder, TextConversions)
{
    struct IntCase {
        const char* value;
        int want;
    };
    // Text without "INTEGER: " gives -1. Behind it the number is read up to the first character
    // that does not fit, so "12x" gives 12 and "up(1)" gives 0, not 1. Values out of range stop at
    // the limits of int. The lowest one is written as a difference because 2147483648 does not fit
    // an int.
    const IntCase ints[] = {{"INTEGER: 42", 42},      {"INTEGER: -7", -7},        {"INTEGER: up(1)", 0},
                            {"Gauge32: 5", -1},       {"", -1},                   {"INTEGER:   12x", 12},
                            {"INTEGER: 99999999999", 2147483647}, {"INTEGER: -99999999999", -2147483647 - 1}};
    for (const IntCase& c : ints)
        EXPECT_EQ(TsTrap::getSnmpInteger(c.value), c.want) << c.value;
    EXPECT_EQ(TsTrap::getSnmpString("STRING: \"6193-270\""), "\"6193-270\"");
    // The first "STRING: " wherever it stands.
    EXPECT_EQ(TsTrap::getSnmpString("Hex-STRING: 00 01"), "00 01");
    EXPECT_EQ(TsTrap::getSnmpString("INTEGER: 3"), "");

    TsTrap d;
    // Letters change; digits, colons, the dash and the dot stay as they are.
    EXPECT_EQ(d.toUppercase("fe80:00:0a:bc-x.9"), "FE80:00:0A:BC-X.9");

    struct AdminCase {
        const char* text;
        int card, port;
    };
    // The card is the first number in the text. The port is the number directly behind the slash,
    // wherever that stands: "3 down, see 4/5" gives card 3 and port 5, and "port 3 / 7" gives port
    // 0 because a blank follows the slash. What is not found is 0, and a number that is too long
    // stops at 2147483647.
    const AdminCase admin[] = {
        {"card 12", 12, 0},          {"port 12/34", 12, 34},        {"port 3 / 7", 3, 0},
        {"3 down, see 4/5", 3, 5},  {"no numbers", 0, 0},          {"port 7", 7, 0},
        {"", 0, 0},                   {"slot123456789012345/9", 2147483647, 9}};
    for (const AdminCase& c : admin) {
        // Starting from -1 shows that a result of 0 was really written. Both parsers must find the
        // same card in a text.
        int card = -1, port = -1;
        d.parseCardAdminDown(c.text, card);
        EXPECT_EQ(card, c.card) << c.text;
        card = port = -1;
        d.parsePortAdminDown(c.text, card, port);
        EXPECT_EQ(card, c.card) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(TrapDecoder, SwitchModelQuery)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        sessionrig::Rig rig(SETTINGS);
        Agents agents(rig);
        ASSERT_TRUE(agents.ok());
        struct Case {
            const char* ip;
            const char* model;
        };
        // The product text is searched for the model, so "SwitchTS120 chassis" gives 120. An
        // unknown product and an address without an agent give the same answer.
        for (const Case& c : {Case{SW_270, "270"}, Case{SW_120, "120"}, Case{SW_UNKNOWN, "###"},
                              Case{SW_NONE, "###"}}) {
            TsTrap d;
            // Filled in advance to show that a failed query also replaces the value and does not
            // leave the old one.
            std::string model = "preset";
            d.querySwModel(c.ip, model);
            EXPECT_EQ(model, c.model) << c.ip;
        }
    }));
}

TEST(TrapDecoder, NoWriteCommunityAsksNothing)
{
    EXPECT_TRUE(qorntest::runInNetns([&] {
        // The read community is there and only the write community is missing. That alone keeps
        // the decoder from sending a query, although the agent is running and would answer.
        sessionrig::Rig rig("read_community=public\ntimeout_ms=1000\nretries=0\n");
        Agents agents(rig);
        ASSERT_TRUE(agents.ok());
        Trap t("1.3.6.1.4.1.6203.1.41.4", {{"1.3.6.1.4.1.6203.1.2.2.1.1.1.3", 'i', "3"}});
        const Decoded d = decode(t, SW_270);
        EXPECT_EQ(agents.a270.requests(), 0);
        // The result is that of a fan on an unknown model: the trap is still recognised, but has
        // no LOCCODE key.
        EXPECT_EQ(hexbytes::toSpacedHex(d.payload), hexbytes::toSpacedHex(event(6, n4("TRAPNAME", 11))));
    }));
}

TEST(TrapDecoder, HostSnmpConfigurationChangesNoPayload)
{
    // A host snmp.conf that prints numeric identifiers with every MIB loaded
    // is not read: the printed forms the decoder parses stay the same.
    EXPECT_TRUE(qorntest::runInNetns([&] {
        qorntest::ScratchRoot conf;
        ASSERT_TRUE(qorntest::writeFile(conf.path() + "/snmp.conf", "printNumericOids yes\nmibs +ALL\n"));
        // Both variables are read by net-snmp when it starts up, so they are set before the rig
        // and the first decoding.
        setenv("SNMPCONFPATH", conf.path().c_str(), 1);
        setenv("MIBS", "+ALL", 1);
        sessionrig::Rig rig(SETTINGS);
        // The link trap depends on the printed name of its ifIndex binding. If that name changed
        // its form, INDEX and CARDNUM would be missing.
        Trap link("1.3.6.1.6.3.1.1.5.3", {{IF_INDEX, 'i', "197"}});
        EXPECT_EQ(hexbytes::toSpacedHex(decode(link, SW_270).payload),
                  hexbytes::toSpacedHex(event(6, n4("TRAPNAME", 6) + "INDEX " + le16(5) + " CARDNUM " + le32(3))));
        Trap card("1.3.6.1.4.1.6203.1.41.1", {{CARD_SLOT, 'i', "3"}});
        const Decoded d = decode(card, SW_270);
        // With numeric printing in force this text would hold ".1.3.6" in place of "iso.3.6", and
        // the table of switch events is matched against it later.
        EXPECT_EQ(d.trap_oid, "OID: iso.3.6.1.4.1.6203.1.41.1");
        EXPECT_EQ(hexbytes::toSpacedHex(d.payload),
                  hexbytes::toSpacedHex(event(6, n4("TRAPNAME", 8) + n4("CARDNUM", 3))));
    }));
}
