// The device-event reader: payloads as the switch and service-processor
// daemons write them, read into the event values; quoted values and groups;
// and hostile payloads, which end in traces and result 0 (run under ASan and
// UBSan, a read past the payload's end fails the test).

#include "qorntopod_test_util.h"

#include "PayloadBuilder.h"
#include "TopoTestUtil.h"
#include "QorntopodEventsTestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace topotest;
using B = qorntest::PayloadBuilder;
using K = payload::Key;
using G = payload::Group;
using EA = QorntopodEventsTestAccess;

namespace {

// The device id that update() uses when a test gives none; the events are handled as coming from a
// switch.
const int SWITCH = 10005;
const std::string GUID = "02:00:1A:00:00:0A:00:01";

// The n lowest bytes of v, lowest first, as number values stand in a payload: le(5, 2) gives 05
// 00, and le(0xCB10F002) gives 02 F0 10 CB. A count below the key's width makes a cut number for
// the bad payloads. n must not exceed 4, since a shift by 32 or more is undefined for a 32-bit
// value.
std::string le(uint32_t v, unsigned n = 4)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A daemon with two ways in: read() parses a payload and returns its values, while update() runs
// the whole event, with its group parse, dispatch and traces.
struct Rig {
    Daemon t;
    DevAsyncValues read(const std::string& p) { return EA::read(*t, p); }
    int update(const std::string& p, int dev_id = SWITCH)
    {
        return qorntest::quietly([&] { return EA::update(*t, dev_id, p); });
    }
    std::vector<std::string> texts() { return qorntest::traceTexts(t.trace()); }
    bool has(const std::string& text) { return qorntest::hasTraceText(t.trace(), text); }
    // The all-values line of the last event.
    std::string values()
    {
        // The trace keeps growing over the rig's life, so the last match wins. The text must start
        // at position 0, because the dispatch traces hold "event-type=" in the middle of a line.
        std::string last;
        for (const std::string& s : texts())
            if (s.compare(0, 11, "event-type=") == 0)
                last = s;
        return last;
    }
};

} // namespace

TEST(TopoEventReader, PayloadsToEventValues)
{
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> traced; // each present, in this order
        // Looks at the parsed values. The traces are checked apart from it, since a number may be
        // traced in another form than it is stored in.
        std::function<void(const DevAsyncValues&)> check;
    };
    // In these payloads a number is raw bytes after its key and one blank, so the reader has to
    // step over it by width and not by looking for the next blank. LOCCODE and BOXLOCCODE fill the
    // same value, which is why their order decides the result.
    const Case cases[] = {
        {"number bytes that look like white space are read raw after one blank",
         B().num(K::CARDNUM, 0x20).num(K::SWITCHID, 0x00000900).num(K::TRAPNAME, 0x09)
             .num(K::EVENTTYPE, 0x2020),
         {"CARDNUM=32", "TRAPNAME=9", "EVENTTYPE=8224"},
         [](const DevAsyncValues& v) {
             // 0x20 is stored as 20 00 00 00, so its first byte equals the blank between key and
             // value. A reader that skipped a run of blanks would eat it and take the wrong four
             // bytes; 0x900 and 0x09 try the same with a tab byte.
             EXPECT_EQ(v.box_slot, 32);
             EXPECT_EQ(v.switch_id, 0x900);
             EXPECT_EQ(v.trap_name, 9);
             EXPECT_EQ(v.event_type, 0x2020);
         }},
        {"a zero first byte is a number byte, not an end",
         B().num(K::PORTNUM, 0x00010000).num(K::EVENTTYPE, 6),
         {"PORTNUM=65536", "EVENTTYPE=6"},
         [](const DevAsyncValues& v) { EXPECT_EQ(v.port_num, 65536); }},
        {"LOCCODE then BOXLOCCODE: the later wins",
         B().text(K::LOCCODE, "-C5").text(K::BOXLOCCODE, "U6193.120.AB12C1"), {},
         [](const DevAsyncValues& v) { EXPECT_EQ(v.box_loccode, "U6193.120.AB12C1"); }},
        {"two LOCCODEs: the later wins",
         B().text(K::LOCCODE, "-E1").text(K::LOCCODE, "-A2"), {},
         [](const DevAsyncValues& v) { EXPECT_EQ(v.box_loccode, "-A2"); }},
        {"an event id with its high bit set", B().num(K::EVENTID, 0xCB10F001u),
         {"EVENTID=0xcb10f001"},
         [](const DevAsyncValues& v) {
             // The text form has eight upper-case digits, while the trace prints the same id in
             // lower case and without padding. Code that searches for one form will not find the
             // other.
             EXPECT_EQ(v.eventID_str, "0xCB10F001");
             // The id is kept in a signed field, so one with the high bit set is negative there
             // and must be cast before it is compared with the unsigned constant.
             EXPECT_EQ(static_cast<uint32_t>(v.event_id), 0xCB10F001u);
         }},
        {"a small event id is zero-filled", B().num(K::EVENTID, 1), {"EVENTID=0x1"},
         [](const DevAsyncValues& v) {
             EXPECT_EQ(v.eventID_str, "0x00000001");
             EXPECT_EQ(v.event_id, 1);
         }},
        {"event id 0 traces as 0", B().num(K::EVENTID, 0), {"EVENTID=0"},
         [](const DevAsyncValues& v) { EXPECT_EQ(v.eventID_str, "0x00000000"); }},
        {"all ones", B().num(K::EVENTID, 0xFFFFFFFFu), {"EVENTID=0xffffffff"},
         [](const DevAsyncValues& v) {
             EXPECT_EQ(v.eventID_str, "0xFFFFFFFF");
             // All ones is a real event id that reads as -1, so -1 cannot serve as a mark for "no
             // event id".
             EXPECT_EQ(v.event_id, -1);
         }},
        {"INDEX and LPARID are 2 bytes unsigned, PORTNUM 4 at the top",
         B().num(K::INDEX, 0xFFFF).num(K::LPARID, 0xFFFF).num(K::PORTNUM, 0xFFFFFFFFu)
             .num(K::BOXSTATE, 4).num(K::SENSORID, 0x80000000u),
         {"INDEX=65535", "PORTNUM=-1"},
         [](const DevAsyncValues& v) {
             // Two bytes FF FF widen without a sign to 65535. The four-byte PORTNUM below keeps
             // its bits in a signed field, so FF FF FF FF becomes -1.
             EXPECT_EQ(v.box_port, 65535);
             EXPECT_EQ(v.lpar_id, 65535);
             EXPECT_EQ(v.port_num, -1);
             EXPECT_EQ(v.cec_state, 4);
             // The flag tells that a state came with the event, apart from its value. The name
             // flag stays false because the payload has no BOXNAME.
             EXPECT_TRUE(v.state_new_val);
             EXPECT_FALSE(v.name_new_val);
             EXPECT_EQ(v.sensor_id, INT32_MIN);
         }},
        {"the switch daemon's link-down event: IP first, no blank after the card bytes",
         "EVENTTYPE " + le(6) + " IP 10.0.0.15 TRAPNAME " + le(6) + " INDEX " + le(5, 2) +
             " CARDNUM " + le(3) + " EVENTID " + le(0xCB10F002u),
         {"EVENTTYPE=6", "TRAPNAME=6", "INDEX=5", "CARDNUM=3", "EVENTID=0xcb10f002"},
         [](const DevAsyncValues& v) {
             EXPECT_EQ(v.box_ip_addr, "10.0.0.15");
             // CARDNUM is followed directly by EVENTID's leading blank, so reading the card one
             // byte too far would lose the key after it. The event id below proves that the reader
             // is still in step.
             EXPECT_EQ(v.box_slot, 3);
             EXPECT_EQ(v.box_port, 5);
             EXPECT_EQ(v.eventID_str, "0xCB10F002");
         }},
        {"the service-processor form: a blank before every key, unknown keys read on",
         B(B::Style::BLANK_BEFORE).num(K::EVENTTYPE, 9).text(K::BOXNAME, "Server 7")
             .text(K::BOXTYPE, "CEC").num(K::EXPSTATE, 0x00434543).num(K::BOXSTATE, 2)
             .text(K::BOXLOCCODE, "U1234.AB1.0000001").num(K::EVENTID, 0xCB200009u),
         {"EVENTTYPE=9", "unknown tag=BOXTYPE", "unknown tag=CEC", "unknown tag=EXPSTATE",
          "unknown tag=CEC", "EVENTID=0xcb200009"},
         [](const DevAsyncValues& v) {
             // The quotes stay in the name. After it come two keys the reader does not know: the
             // value of BOXTYPE is then read as a tag of its own, and so are the bytes of
             // EXPSTATE, since 0x00434543 is stored as 43 45 43 00, the letters CEC and a zero.
             EXPECT_EQ(v.cec_name, "\"Server 7\"");
             EXPECT_TRUE(v.name_new_val);
             // The state is read correctly after those unknown tags, so an unknown key costs its
             // own value and not the keys behind it.
             EXPECT_EQ(v.cec_state, 2);
             EXPECT_EQ(v.box_loccode, "U1234.AB1.0000001");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new daemon for each case, so the traces searched below come from this payload alone.
        Rig r;
        const DevAsyncValues v = r.read(c.payload);
        c.check(v);
        const std::vector<std::string> all = r.texts();
        // An empty result means that all expected texts were found in order; other traces may
        // stand between them. A case with an empty list checks its values only.
        EXPECT_EQ(qorntest::firstMissingInOrder(all, c.traced), "");
    }
}

TEST(TopoEventReader, EveryValueReachesTheAllValuesLine)
{
    Rig r;
    // The payload's order is not the order of the printed line: FRUTYPE comes long after IP here,
    // and NODEGUID after INDEX, yet each lands under its own label.
    const std::string p =
        B().num(K::EVENTTYPE, 4).text(K::LOCCODE, "-C2").text(K::IP, "10.0.0.15")
            .num(K::CARDNUM, 2).num(K::INDEX, 7).text(K::NODEGUID, GUID)
            .text(K::TRAPPREFIX, "FE:80").text(K::PORTGID, "G1").text(K::MULTICASTGID, "M1")
            .text(K::PARTITIONS, "7FFF,8001").num(K::SWITCHID, 12).text(K::FRUTYPE, "FAN")
            .raw("CAUSE 'two words' DESCRIPTION \"a b c\" ").text(K::CHASSISGUID, "C1")
            .text(K::BOXNAME, "n1").num(K::BOXSTATE, 5).text(K::LHCALPAR, "lp1")
            .num(K::LPARID, 3).num(K::SENSORID, 9).num(K::TRAPNAME, 12);
    EXPECT_EQ(r.update(p), 0);
    // The full line is compared, so a new field or a changed label has to be added here. The event
    // id is not part of this line; the dispatch trace of a system event shows it.
    EXPECT_EQ(r.values(),
              "event-type=4 loc-code=-C2 box-ip-addr=10.0.0.15 slot=2 port=7 node-guid=" + GUID +
                  " subnet-prefix=FE:80 port-gid=G1 multicast-gid=M1 port-pkeys=7FFF,8001 "
                  "switch-id=12 fru-type=FAN cause='two words' description=\"a b c\" "
                  "chassis-guid=C1 cec-new-name=\"n1\" cec-new-state=5 lpar-name=lp1 lpar-id=3 "
                  "sensor_id=9 trap-name=12");
}

TEST(TopoEventReader, QuotedValuesAndGroups)
{
    struct Case {
        const char* name;
        std::string payload;
        std::function<void(const DevAsyncValues&)> check;
    };
    const Case cases[] = {
        {"a double-quoted description over three tokens",
         "DESCRIPTION \"a b c\" TRAPNAME " + le(4),
         [](const DevAsyncValues& v) {
             // The quotes are kept as part of the value. That TRAPNAME is read afterwards shows
             // that the reader goes on right behind the closing quote.
             EXPECT_EQ(v.description, "\"a b c\"");
             EXPECT_EQ(v.trap_name, 4);
         }},
        {"an apostrophe-quoted cause", "CAUSE 'x y' CARDNUM " + le(2),
         [](const DevAsyncValues& v) {
             EXPECT_EQ(v.cause, "'x y'");
             EXPECT_EQ(v.box_slot, 2);
         }},
        {"a one-word description is taken unchanged", "DESCRIPTION plain CARDNUM " + le(2),
         [](const DevAsyncValues& v) {
             EXPECT_EQ(v.description, "plain");
             EXPECT_EQ(v.box_slot, 2);
         }},
        {"a lone quote is a complete value", "DESCRIPTION \" CARDNUM " + le(2),
         [](const DevAsyncValues& v) {
             // A token that is just one quote both opens and closes the value. Taken as an opening
             // quote, it would swallow CARDNUM and the slot would keep its default.
             EXPECT_EQ(v.description, "\"");
             EXPECT_EQ(v.box_slot, 2);
         }},
        {"a box name over two tokens", "BOXNAME \"Rack 4\" BOXSTATE " + le(0),
         [](const DevAsyncValues& v) {
             EXPECT_EQ(v.cec_name, "\"Rack 4\"");
             EXPECT_TRUE(v.name_new_val);
             // 0 is a state like the others, while the default is 7, so code that needs to know
             // whether a state was sent must ask the flag and not the value.
             EXPECT_EQ(v.cec_state, 0);
             EXPECT_TRUE(v.state_new_val);
         }},
        {"an unterminated quote takes the rest of the payload",
         "CARDNUM " + le(1) + " DESCRIPTION \"never   closed TRAPNAME x",
         [](const DevAsyncValues& v) {
             // The value is put together again from its tokens with single blanks, so the three
             // blanks after "never" become one. Runs of blanks in a quoted text do not survive.
             EXPECT_EQ(v.description, "\"never closed TRAPNAME x");
             // TRAPNAME was taken into the description, so the trap name keeps its default of 1,
             // while CARDNUM, which came before the quote, was read.
             EXPECT_EQ(v.trap_name, 1);
             EXPECT_EQ(v.box_slot, 1);
         }},
        {"keys inside a node group are not read here",
         B().open(G::NODE).text(K::NODEGUID, GUID).text(K::LHCALPAR, "lp9").num(K::LPARID, 4)
             .raw("TRAPNAME " + le(8) + " ").close().num(K::CARDNUM, 6),
         [](const DevAsyncValues& v) {
             // The group holds TRAPNAME 8, but 1, the default, remains. Keys in a group describe
             // the node and must not overwrite the event's own values; CARDNUM after the closing
             // tag is read as usual.
             EXPECT_EQ(v.trap_name, 1);
             EXPECT_EQ(v.lpar_name, "");
             EXPECT_EQ(v.lpar_id, 0);
             EXPECT_EQ(v.node_guid, "");
             EXPECT_EQ(v.box_slot, 6);
         }},
        {"a port group is skipped up to its closing tag",
         B().open(G::PORT).num(K::INDEX, 9).close().num(K::INDEX, 2),
         [](const DevAsyncValues& v) { EXPECT_EQ(v.box_port, 2); }},
        {"a node group never closed consumes the rest",
         "[NODE] NODEGUID " + GUID + " CARDNUM " + le(4) + " EVENTTYPE " + le(6),
         [](const DevAsyncValues& v) {
             // Without a closing tag the skip runs to the end of the payload, so CARDNUM 4 and
             // EVENTTYPE 6 are lost and both values keep their defaults, -1 and 1.
             EXPECT_EQ(v.box_slot, -1);
             EXPECT_EQ(v.event_type, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.check(r.read(c.payload));
    }

    // With the quote never closed the handlers still run and the event ends.
    Rig r;
    EXPECT_EQ(r.update("EVENTTYPE " + le(6) + " DESCRIPTION \"open to the end"), 0);
    // The event type was read before the open quote, so the dispatch still reaches the system
    // handler. The trap name and event id it prints are the defaults.
    EXPECT_TRUE(r.has("***SYSTEM*** Switch event-type=6->SYSTEM, trap-name=1, event-id=0x0."));
    EXPECT_TRUE(r.has("************************* ASYNC DONE"));
}

TEST(TopoEventReader, GroupParseRunsForEveryEventType)
{
    // A type the dispatch does not know: the groups are still parsed, and a
    // node's known box is kept (the scratch box has no location code).
    Rig r;
    {
        // The guard lives in its own block, so the mutex is free again before update() runs the
        // event.
        ModelGuard g(r.t->devs_map_mutex);
        r.t->node_location[GUID] = "U6193.120.AB12C1";
    }
    // Type 1 is also the default event type. The node's LOCCODE names another box than the one
    // stored above, but the payload has no BOXLOCCODE, and the node's code does not stand in for
    // it.
    const std::string p = B().num(K::EVENTTYPE, 1).open(G::NODE).text(K::NODEGUID, GUID)
                              .num(K::TYPE, PSW).text(K::LOCCODE, "U1234.AB1.0000001-P1-C8")
                              .close();
    EXPECT_EQ(r.update(p), 0);
    EXPECT_TRUE(r.has("node guid=" + GUID + " without box location. location kept."));
    EXPECT_TRUE(r.has("default: unrecognized event type = 1"));
    ModelGuard g(r.t->devs_map_mutex);
    // The earlier location must not be replaced by an empty one: that would lose the way from the
    // node's GUID to its box.
    EXPECT_EQ(r.t->node_location.at(GUID), "U6193.120.AB12C1");
    // The scratch box is not entered in the model either; a box without a location code would have
    // no key to be found by.
    EXPECT_TRUE(r.t->topo_devices.empty());
}

TEST(TopoEventReader, BadPayloadsEndInTracesAndResultZero)
{
    // A fixed seed, and a generator whose sequence the C++ standard defines, so a failure on the
    // random payload can be repeated with the same bytes.
    std::mt19937 rng(7);
    std::string random(64 * 1024, '\0');
    for (char& c : random)
        c = static_cast<char>(rng() & 0xFF);
    std::string repeated;
    for (int i = 0; i < 10000; ++i)
        repeated += "CARDNUM " + le(static_cast<uint32_t>(i)) + " ";
    // Used twice in one quoted value, with a blank between, so the reader has to join two tokens
    // of 1 MiB and still find the closing quote and the EVENTTYPE after it.
    const std::string big(1024 * 1024, 'x');

    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> traced;
    };
    // The empty payload lists the default of each value on the all-values line. In the cut-number
    // cases the trace gives the bytes found and the bytes needed, and the event goes on with the
    // default, as in "one byte of four", which ends at event type 1.
    const Case cases[] = {
        {"empty", "", {"event-type=1 loc-code= box-ip-addr= slot=-1 port=-1 node-guid= "
                       "subnet-prefix= port-gid= multicast-gid= port-pkeys= switch-id=-1 "
                       "fru-type= cause= description= chassis-guid= cec-new-name= "
                       "cec-new-state=7 lpar-name= lpar-id=0 sensor_id=0 trap-name=1",
                       "default: unrecognized event type = 1"}},
        {"only blanks", std::string(50, ' '), {"default: unrecognized event type = 1"}},
        {"only zero bytes", std::string(50, '\0'), {"unknown tag="}},
        {"a number key at the end without bytes", "CARDNUM " + le(3) + " EVENTTYPE",
         {"CARDNUM=3", "short value for key=EVENTTYPE: 0 of 4 bytes"}},
        {"one byte of four", "EVENTTYPE " + le(6, 1), {"short value for key=EVENTTYPE: 1 of 4 bytes",
                                                       "default: unrecognized event type = 1"}},
        {"two bytes of four", "EVENTID " + le(0xFFFF, 2), {"short value for key=EVENTID: 2 of 4 bytes"}},
        {"three bytes of four", "EVENTTYPE " + le(6, 3), {"short value for key=EVENTTYPE: 3 of 4 bytes"}},
        {"one byte of two", "INDEX " + le(5, 1), {"short value for key=INDEX: 1 of 2 bytes"}},
        {"64 KiB of random bytes", random, {"************************* ASYNC DONE"}},
        {"a key repeated 10,000 times", repeated, {"CARDNUM=9999"}},
        {"a quoted value of 1 MiB", "DESCRIPTION \"" + big + " " + big + "\" EVENTTYPE " + le(3),
         {"EVENTTYPE=3", "***IBSMA*** Switch event-type=3->IBSMA, trap-name=1, event-id=0x0. Do Nothing."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // Bad input is not an error to the caller: the result is 0 and the problem shows in the
        // traces alone.
        EXPECT_EQ(r.update(c.payload), 0);
        for (const std::string& want : c.traced)
            EXPECT_TRUE(r.has(want)) << want;
        EXPECT_TRUE(r.has("************************* ASYNC DONE"));
        // None of these payloads may cause a message to be sent, not even those that are partly
        // readable.
        EXPECT_TRUE(EA::out(*r.t).empty());
    }

    // A cut number leaves the key at its default.
    Rig r;
    // The text stays empty, which differs from the "0x00000000" of an event id that was sent as 0:
    // the cut bytes are not filled up with zeros.
    EXPECT_EQ(r.read("CARDNUM " + le(3) + " EVENTID " + le(0xCB, 3)).eventID_str, "");
    // The two bytes 06 00 would give 6 if they were used. The value stays 1, so a cut number is
    // dropped whole, and nothing is left over from the read before it on the same rig.
    EXPECT_EQ(r.read("EVENTTYPE " + le(6, 2)).event_type, 1);
}
