// The switch event worker and its two tables: a queued trap of a switch of
// the map becomes one DEV_ASYNC with the event id of the first matching
// record and one event record; traps of other senders become nothing. The
// switch event table's format, and the FRU translation table's actions.

#include "qornsmd_test_util.h"

#include "Netns.h"
#include "TraceRecordSink.h"
#include "hexbytes.h"
#include "traps/SwQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace smdtest;
using qorntest::runInNetns;

namespace {

// Gives the four bytes low byte first, whatever the byte order of the host: 0x12345678 becomes 78
// 56 34 12. The number stands raw in a payload, so an expected text may hold zero bytes and must
// be compared by length, not as a C string.
std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}

std::string tablePath(Daemon& t) { return t.root.path() + "/opt/ufra/data/qorn/ElaSwEvents"; }

// The byte count is taken from the payload itself, so raw numbers with zero bytes in them keep
// their full length.
SwMsg trap(const std::string& ip, const std::string& oid, int type, int subtype, const std::string& temp,
           const std::string& payload)
{
    return SwMsg(SwMsg::TRAP, ip, oid, type, subtype, temp, static_cast<int>(payload.size()), payload);
}

// Seven of these lines become records. The two comment lines, the empty line, the line led by a
// blank and the line of three blanks do not. Order matters, because the first matching record
// wins: 0x12345678 hides 0x99999999, and the "critical" record must stand before the general one
// for 6203.1.41.9. Ids are read as hexadecimal with or without 0x, so "10" is 0x10, and words
// after the id are ignored.
const char TABLE[] =
    "# switch events: OID TYPE SUBTYPE TEMP ID\n"
    "#no-blank-after-the-first-word\n"
    "\n"
    " 1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0xBAD00000\n"
    "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0x12345678\n"
    "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0x99999999\n"
    "enterprises.6203.1.41.8 18 NA_ET NA_DST 10\n"
    "iso.3.6.1.4.1.6203.1.41.8 25 16 NA_DST 0x00000025\n"
    "6203.1.41.9 NA_ET 3 critical 0x0000C417\n"
    "6203.1.41.9 NA_ET NA_ET NA_DST 0x0000AAAA\n"
    "three blanks in it\n"
    "6203.1.41.1 NA_ET NA_ET NA_DST 0xCAFE0001 trailing words\n";

} // namespace

TEST(SwitchEvents, EventTableLookups)
{
    struct Case {
        const char* name;
        std::string oid;
        int type, subtype;
        const char* temp;
        uint32_t id;
    };
    // A first field of 300 characters checks that a long line is stored whole and that the line
    // after it is still read as a record of its own.
    const std::string long_field(300, '7');
    // A record matches when its OID occurs anywhere in the trap OID and its type, subtype and
    // state are equal or wildcards. So the record 6203.1.41.1 also answers for 6203.1.41.12, while
    // 6203.1.41.77 contains no OID of the table and gives 0. Type 19 for 6203.1.41.8 gives 0 as
    // well, since the two records of that OID ask for 18 and 25.
    const Case cases[] = {
        {"the first of three matching records", "1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST", 0x12345678},
        {"an OID found inside the trap OID", "OID: iso.3.6.1.4.1.6203.1.41.8", 18, 0, "NA_DST", 0x10},
        {"a type that differs", "OID: iso.3.6.1.4.1.6203.1.41.8", 19, 0, "NA_DST", 0},
        {"type and subtype both given", "OID: iso.3.6.1.4.1.6203.1.41.8", 25, 16, "NA_DST", 0x25},
        {"the state must match", "OID: iso.3.6.1.4.1.6203.1.41.9", 0, 3, "critical", 0xC417},
        {"NA_ET and NA_DST match anything", "OID: iso.3.6.1.4.1.6203.1.41.9", 7, 1, "warning", 0xAAAA},
        {"after a line of three blanks", "OID: iso.3.6.1.4.1.6203.1.41.12", 0, 0, "NA_DST", 0xCAFE0001},
        {"after a 300-character field", long_field, 0, 0, "NA_DST", 0x300},
        {"no record", "OID: iso.3.6.1.4.1.6203.1.41.77", 0, 0, "NA_DST", 0},
    };
    EXPECT_TRUE(runInNetns([&] {
        Daemon t;
        ASSERT_TRUE(qorntest::writeFile(tablePath(t), std::string(TABLE) + long_field +
                                                          " NA_ET NA_ET NA_DST 0x300\n" + "last 1 2 x 0x1"));
        EXPECT_EQ(t->getElaSwEventData(), 0);
        // Seven records from TABLE, the one with the long field and "last" make nine. A skipped
        // line that was stored after all would raise the count and also shift index 3 below.
        EXPECT_EQ(t->ela_sw_events.size(), 9u);
        // Index 3 is the record written as iso.3.6.1.4.1.6203.1.41.8. Dropping what stands before
        // 6203 lets records written with "iso" or "enterprises" match the same trap OID.
        EXPECT_EQ(t->ela_sw_events[3].trap_oid, "6203.1.41.8") << "the part from 6203 on";
        EXPECT_EQ(t->ela_sw_events.back().trap_oid, "last") << "the last line needs no line end";
        for (const Case& c : cases)
            EXPECT_EQ(t->getEventId(c.oid, c.type, c.subtype, c.temp), c.id) << c.name;
        EXPECT_TRUE(t.has("found event-id=0x12345678.")) << t.trace();
        EXPECT_TRUE(t.has("did not find event_id in cfg file. event_id=0")) << t.trace();
        EXPECT_TRUE(qorntest::hasTraceText(t.trace(), "look in config-file for: trap_oid=1.3.6.1.6.3.1.1.5.3, "
                                                      "event_type=0, event_subtype=0, dev_sensor_temp=NA_DST"));
    }));
}

// A failed read leaves lookups usable: with no records loaded the answer is id 0, the same as for
// a trap that matches nothing.
TEST(SwitchEvents, MissingTableGivesIdZero)
{
    EXPECT_TRUE(runInNetns([&] {
        Daemon t;
        EXPECT_EQ(t->getElaSwEventData(), -1);
        EXPECT_TRUE(t.has("can not open config file=" + tablePath(t))) << t.trace();
        EXPECT_EQ(t->getEventId("1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST"), 0u);
    }));
}

TEST(SwitchEvents, WorkerSendsDeviceEventsOfKnownSwitchesOnly)
{
    EXPECT_TRUE(runInNetns([&] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        Daemon t;
        ASSERT_TRUE(qorntest::writeFile(tablePath(t), TABLE));
        ASSERT_EQ(t->getElaSwEventData(), 0);
        A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
        A::setRecord(*t, DevMap(10006, "127.0.0.12", DevMap::SEQ_EMPTY));

        // The two numbers put zero bytes in the middle of the payload, so a worker that handled it
        // as a C string would lose the rest of it and fail the comparison below.
        const std::string link = "IP 127.0.0.12 EVENTTYPE " + le32(6) + " TRAPNAME " + le32(6);
        // Known, unknown (the exact text: no prefix match), no match in the
        // table, an empty payload, another type.
        in_sw_queue.addQueue(trap("127.0.0.12", "1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST", link));
        in_sw_queue.addQueue(trap("127.0.0.1", "1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST", link));
        in_sw_queue.addQueue(trap("127.0.0.111", "1.3.6.1.6.3.1.1.5.3", 0, 0, "NA_DST", link));
        in_sw_queue.addQueue(trap("127.0.0.11", "OID: iso.3.6.1.4.1.6203.1.41.77", 0, 0, "NA_DST", "X"));
        in_sw_queue.addQueue(trap("127.0.0.11", "OID: iso.3.6.1.4.1.6203.1.41.77", 0, 0, "NA_DST", ""));
        // A message of a type other than TRAP from a known switch must be taken off the queue,
        // traced and dropped without an event.
        SwMsg query = trap("127.0.0.11", "", 0, 0, "NA_DST", "Q");
        query.setMsgType(SwMsg::QUERY);
        in_sw_queue.addQueue(query);

        // The count equals the six messages queued above, and the empty queue afterwards shows
        // that the dropped ones were consumed too.
        ASSERT_TRUE(A::inSwPass(*t, 6));
        EXPECT_EQ(in_sw_queue.sizeQueue(t->nm_trace, "TEST"), 0);
        const std::vector<NmMsg> out = t.out();
        ASSERT_EQ(out.size(), 3u);
        // The worker appends " EVENTID " and the raw id to the payload. A trap without a matching
        // record is still sent, with id 0, and an empty payload leaves the text starting with the
        // blank.
        const std::string want[] = {link + " EVENTID " + le32(0x12345678), "X EVENTID " + le32(0),
                                    " EVENTID " + le32(0)};
        const int src[] = {10006, 10005, 10005};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out[i].getCommand(), DEV_ASYNC);
            EXPECT_EQ(out[i].getSubCommand(), ASYNC);
            EXPECT_EQ(out[i].getSourceId(), src[i]);
            EXPECT_EQ(out[i].getDestination(), 0);
            EXPECT_EQ(out[i].getDestinationState(), REPLY);
            EXPECT_EQ(hexbytes::toSpacedHex(out[i].getPayload()), hexbytes::toSpacedHex(want[i]));
        }
        EXPECT_EQ(t.count("dev_id not found, continue."), 2u) << t.trace();
        EXPECT_TRUE(t.has("got unsupported msg type=2.")) << t.trace();
        EXPECT_TRUE(t.has("dev_id=10005, addr=127.0.0.11.")) << t.trace();

        ASSERT_TRUE(sink.waitForRecords(3, std::chrono::milliseconds(5000)));
        // Give a fourth record (there must be none) a moment by a last known trap.
        in_sw_queue.addQueue(trap("127.0.0.11", "x", 0, 0, "NA_DST", "Z"));
        ASSERT_TRUE(A::inSwPass(*t, 1));
        ASSERT_TRUE(sink.waitForRecords(4, std::chrono::milliseconds(5000)));
        const std::vector<trace_rec_t> recs = sink.records();
        // Three events and the last trap make exactly four. A record sent for one of the dropped
        // messages would make the count five or displace one of the first three compared below.
        ASSERT_EQ(recs.size(), 4u);
        for (size_t i = 0; i < 3; ++i) {
            const trace_record& r = recs[i].tracerec;
            EXPECT_EQ(r.detail_level, SOFTWARE_ERR);
            EXPECT_STREQ(r.trace_msg, "Qornsmd::process_in_sw_queue_thr: Async received.");
            // The record's data is rebuilt from its length, because the raw numbers hold zero
            // bytes at which a C string would end.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.data_len), want[i]);
        }
    }));
}

TEST(FruTable, ActionsAndPairs)
{
    struct Case {
        const char* name;
        const char* file;
        const char* num_in;
        const char* num_out;
        const char* serial_in;
        const char* serial_out;
    };
    // Left keeps the beginning and pads behind, Right keeps the end and pads in front, both with
    // zeros. The length is capped at 10: Right 12 turns 123456789012 into its last ten characters,
    // 3456789012. Without an action for a value it passes unchanged.
    const Case cases[] = {
        {"Left 8 pads a short value", "FruNumAction: Left 8\nFruSerialAction: Left 8\n", "12345", "12345000",
         "1234567890", "12345678"},
        {"Right 8 pads in front and keeps the end", "FruNumAction: Right 8\nFruSerialAction: Right 8\n", "12345",
         "00012345", "1234567890", "34567890"},
        {"12 acts as 10", "FruNumAction: Left 12\nFruSerialAction: Right 12\n", "12345", "1234500000",
         "123456789012", "3456789012"},
        {"Left with no length gives nothing", "FruNumAction: Left\n", "12345", "", "AB12CD", "AB12CD"},
        {"Exact uses the first pair",
         "FruNumAction: Exact\nFruNum: 12345 77AA\nFruNum: 12345 88BB\nFruNum: other x\n", "12345", "77AA",
         "12345", "12345"},
        {"Exact without a pair keeps the value", "FruNumAction: Exact\nFruNum: 1 2\n", "9", "9", "9", "9"},
        {"a later action wins", "FruNumAction: PassThrough\nFruNumAction: Left 2\n", "12345", "12", "x", "x"},
        {"a tab-led line is read, a blank-led one skipped",
         "\tFruNumAction: Right 3\n FruSerialAction: Left 3\n", "12345", "345", "12345", "12345"},
        {"the two actions are independent",
         "FruNumAction: Exact\nFruSerialAction: PassThrough\nFruNum: P1 Q1\nFruSerial: S1 T1\n", "P1", "Q1", "S1",
         "S1"},
        {"an unknown action and comments change nothing", "# FruNumAction: Left 2\nFruNumAction: Shuffle\n",
         "12345", "12345", "", ""},
        {"an empty value is padded too", "FruNumAction: Left 3\n", "", "000", "", ""},
    };
    EXPECT_TRUE(runInNetns([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The actions and pairs live in the daemon object, so a fresh one keeps the settings
            // of one case out of the next.
            Daemon t;
            // A pair with a 300-character name stands in front of the lines of the case, which
            // must still be read correctly after it.
            ASSERT_TRUE(qorntest::writeFile(t.root.path() + "/opt/ufra/data/qorn/ElaSwFrusTrans",
                                            "FruNum: " + std::string(300, 'L') + " long\n" + c.file));
            EXPECT_EQ(t->readFrusTransConfig(), 0);
            EXPECT_EQ(t->getNorvFruNum(c.num_in), c.num_out);
            EXPECT_EQ(t->getNorvFruSerial(c.serial_in), c.serial_out);
        }
    }));
}

TEST(FruTable, MissingFileChangesNothing)
{
    EXPECT_TRUE(runInNetns([&] {
        Daemon t;
        // The action is set by hand so that a failed read can be told from a reset: "Left 2" still
        // cuts 12345 to 12 afterwards.
        t->fru_num_trans_action = "Left 2";
        EXPECT_EQ(t->readFrusTransConfig(), -1);
        EXPECT_EQ(t->getNorvFruNum("12345"), "12");
        EXPECT_EQ(t->getNorvFruSerial("12345"), "12345");
        EXPECT_TRUE(t.has("can not open config file: " + t.root.path() + "/opt/ufra/data/qorn/ElaSwFrusTrans"))
            << t.trace();
    }));
}
