// The trap road in the real program: the switch daemon registers the
// console as trap receiver on the simulated switches, listens, and turns a
// switch's trap into a device event for the hub and one event record; traps
// from other senders, non-notification PDUs and garbage change nothing, an
// inform is answered once, and the write community never reaches the trace.

#include "FakeHub.h"
#include "HubRig.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "HostNs.h"
#include "Netns.h"
#include "Proc.h"
#include "ScratchRoot.h"
#include "SnmpLibraryForTests.h"
#include "SwitchRig.h"
#include "TraceRecordSink.h"
#include "hexbytes.h"
#include "snmp/NetSnmp.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string BIN = QORN_BINARY_DIR;
const char WRITE_COMMUNITY[] = "Wr1te-c0mmunity";
const int DEV_ASYNC_CMD = 9;
const int ASYNC_SCMD = 27;
const int STATE_REPLY = 3;

// The 77 bytes of the link-down trap of switch sw1 (ifIndex 197: slot 3,
// port 5) with the event id of the table below.
std::string linkDownEvent()
{
    return std::string("IP 127.0.0.11 EVENTTYPE \x06\x00\x00\x00 TRAPNAME \x06\x00\x00\x00 INDEX \x05\x00"
                       " CARDNUM \x03\x00\x00\x00 EVENTID \x78\x56\x34\x12",
                       77);
}

std::string ackPayload()
{
    std::map<int, NmDevice> devs;
    for (const auto& d : {std::make_pair(10005, "127.0.0.11"), std::make_pair(10006, "127.0.0.12")}) {
        NmDevice dev("TEST", nullptr, d.first, 1, DEV_IB_SW, 0);
        dev.setIpAddr(d.second);
        devs.emplace(d.first, dev);
    }
    NmMsg m;
    m.setDeviceList(devs, DEV_IB_SW);
    return m.getPayload();
}

std::vector<qorntest::HubFrame> devAsyncs(const qorntest::FakeHub& hub)
{
    std::vector<qorntest::HubFrame> out;
    for (const qorntest::HubFrame& f : hub.received(0))
        if (f.command == DEV_ASYNC_CMD)
            out.push_back(f);
    return out;
}

const char ASYNC_RECEIVED[] = "Qornsmd::process_in_sw_queue_thr: Async received.";

// The event records among the sink's records (the daemon sends others too).
std::vector<trace_record> eventRecords(const qorntest::TraceRecordSink& sink)
{
    std::vector<trace_record> out;
    for (const trace_rec_t& r : sink.records())
        if (std::strcmp(r.tracerec.trace_msg, ASYNC_RECEIVED) == 0)
            out.push_back(r.tracerec);
    return out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

struct Stack {
    qorntest::ScratchRoot root;
    qorntest::SwitchRig rig{QORN_SOURCE_DIR, BIN, root.path(), qorntest::sampleFabric(),
                            std::string("public,") + WRITE_COMMUNITY};
    qorntest::FakeHub hub;
    qorntest::TraceRecordSink sink;
    qorntest::SmdProcess smd;

    bool start(std::string& why)
    {
        if (!rig.ok()) {
            why = rig.error();
            return false;
        }
        if (!sink.ok()) {
            why = sink.error();
            return false;
        }
        const std::string table = root.path() + "/opt/ufra/data/qorn/ElaSwEvents";
        if (!qorntest::writeFile(table, "1.3.6.1.6.3.1.1.5.3 NA_ET NA_ET NA_DST 0x12345678\n")) {
            why = "cannot write " + table;
            return false;
        }
        hub.addPlan({qorntest::FakeHub::readFrame(), qorntest::FakeHub::ack(0, ackPayload()),
                     qorntest::FakeHub::hold()});
        if (!hub.start()) {
            why = "fake hub did not start";
            return false;
        }
        if (!smd.start(BIN, root.path())) {
            why = "qornsmd did not start";
            return false;
        }
        return true;
    }

    qorntest::ProgramRun tool(std::vector<std::string> argv) const
    {
        argv[0] = "/usr/bin/" + argv[0];
        return qorntest::runProgram(argv, rig.toolEnv(), std::string(), 20000);
    }

    // A link-down trap (interface 197), sent from address from.
    qorntest::ProgramRun linkDown(const std::string& from, const char* tool_name = "snmptrap",
                                  const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> argv{tool_name, "-v", "2c", "-c", "public"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const char* a : {"127.0.0.1:162", "", "1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.197", "i", "197"})
            argv.push_back(a);
        argv.insert(argv.begin() + 5, "--clientaddr=" + from);
        return tool(argv);
    }
};

// A PDU of the given type from from to the trap port, through the library.
bool sendPdu(int command, const std::string& from)
{
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, from.c_str());
    netsnmp_session s;
    snmp_sess_init(&s);
    std::string peer = "127.0.0.1:162";
    std::string community = "public";
    s.peername = &peer[0];
    s.version = SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(&community[0]);
    s.community_len = community.size();
    void* h = snmp_sess_open(&s);
    if (h == nullptr)
        return false;
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    const oid name[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    snmp_add_null_var(pdu, name, sizeof name / sizeof name[0]);
    // A request would wait for an answer; a lone send is all that is needed.
    const bool sent = snmp_sess_send(h, pdu) != 0;
    if (!sent)
        snmp_free_pdu(pdu);
    snmp_sess_close(h);
    return sent;
}

TEST(TrapsDaemon, RegistrationListeningAndOneTrapBecomeADeviceEvent)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving(
        [&] {
            qorntest::setUpSnmpLibraryOnce();
            Stack st;
            std::string why;
            ASSERT_TRUE(st.start(why)) << why;

            // Registration: one SET per switch, the row status first.
            for (const char* sw : {"sw1", "sw2"}) {
                const std::string sets = st.rig.switchDir(sw) + "/sets.log";
                ASSERT_TRUE(qorntest::waitUntil(
                    [&] { return lines(qorntest::readFile(sets)).size() >= 2; }, 20000))
                    << sw << "\n" << st.smd.trace();
                EXPECT_EQ(lines(qorntest::readFile(sets)),
                          (std::vector<std::string>{"SET .1.3.6.1.4.1.6203.1.1.3.1.1.5.127.0.0.1 integer 4",
                                                    "SET .1.3.6.1.4.1.6203.1.1.3.1.1.6.127.0.0.1 integer 1"}))
                    << sw;
            }
            EXPECT_TRUE(st.smd.waitTrace("ip_addr=127.0.0.12 registered as trap receiver.", 5000)) << st.smd.trace();

            // Listening, after the listener's 15 s and 5 s.
            ASSERT_TRUE(st.smd.waitTrace("before listening for traps on host addr=127.0.0.1.", 40000))
                << st.smd.trace();
            ASSERT_TRUE(st.smd.waitTrace("okay to open session", 5000)) << st.smd.trace();

            // One trap of sw1: one device event and one record.
            qorntest::ProgramRun r = st.linkDown("127.0.0.11");
            ASSERT_EQ(r.exitCode(), 0) << r.err;
            ASSERT_TRUE(qorntest::waitUntil([&] { return devAsyncs(st.hub).size() >= 1; }, 10000))
                << st.smd.trace();
            std::vector<qorntest::HubFrame> events = devAsyncs(st.hub);
            ASSERT_EQ(events.size(), 1u);
            const qorntest::HubFrame& f = events[0];
            EXPECT_EQ(f.sub_command, ASYNC_SCMD);
            EXPECT_EQ(f.source_id, 10005);
            EXPECT_EQ(f.destination_device_id, 0);
            EXPECT_EQ(f.destination_state, STATE_REPLY);
            EXPECT_EQ(hexbytes::toSpacedHex(f.payload), hexbytes::toSpacedHex(linkDownEvent()));

            ASSERT_TRUE(qorntest::waitUntil([&] { return !eventRecords(st.sink).empty(); }, 10000));
            std::vector<trace_record> recs = eventRecords(st.sink);
            ASSERT_EQ(recs.size(), 1u);
            const trace_record& rec = recs[0];
            EXPECT_EQ(rec.detail_level, SOFTWARE_ERR);
            EXPECT_EQ(hexbytes::toSpacedHex(std::string(reinterpret_cast<const char*>(rec.data), rec.data_len)),
                      hexbytes::toSpacedHex(linkDownEvent()));

            // A stranger's trap and sensor trap: nothing, and nothing sent
            // back to it (its agent port counts datagrams).
            qorntest::Proc counter;
            const std::string counted = st.root.path() + "/stranger.dgrams";
            ASSERT_TRUE(counter.start({"/usr/bin/socat", "-u", "UDP-RECV:161,bind=127.0.0.200",
                                       "OPEN:" + counted + ",creat,append"}));
            ASSERT_TRUE(qorntest::waitUntil(
                [&] {
                    return qorntest::runProgram({"/bin/sh", "-c", "ss -uln | grep -q 127.0.0.200:161"})
                               .exitCode() == 0;
                },
                5000));
            EXPECT_EQ(st.linkDown("127.0.0.200").exitCode(), 0);
            EXPECT_EQ(st.tool({"snmptrap", "-v", "2c", "-c", "public", "--clientaddr=127.0.0.200",
                               "127.0.0.1:162", "", "1.3.6.1.4.1.6203.1.41.9", "1.3.6.1.4.1.6203.1.2.4.1.1.1.1.1",
                               "i", "1", "1.3.6.1.4.1.6203.1.2.4.1.1.2.1.1", "i", "1"})
                          .exitCode(),
                      0);
            ASSERT_TRUE(st.smd.waitTrace("Trap from ip=127.0.0.200 not in switch map, dropped.", 10000))
                << st.smd.trace();

            // GetRequest and Response PDUs of a switch, then garbage: ignored,
            // and the listener goes on.
            EXPECT_TRUE(sendPdu(SNMP_MSG_GET, "127.0.0.11"));
            EXPECT_TRUE(sendPdu(SNMP_MSG_RESPONSE, "127.0.0.11"));
            EXPECT_EQ(qorntest::runProgram({"/bin/sh", "-c",
                                            "printf 'not snmp at all' | socat -u - "
                                            "UDP-SENDTO:127.0.0.1:162,bind=127.0.0.11"})
                          .exitCode(),
                      0);

            // An inform of sw1, with retries: answered, so one event only.
            r = st.linkDown("127.0.0.11", "snmpinform", {"-r", "3", "-t", "2"});
            EXPECT_EQ(r.exitCode(), 0) << r.err;
            ASSERT_TRUE(qorntest::waitUntil([&] { return devAsyncs(st.hub).size() >= 2; }, 10000))
                << st.smd.trace();
            // A last trap marks the end: what came before it is all in.
            EXPECT_EQ(st.linkDown("127.0.0.11").exitCode(), 0);
            ASSERT_TRUE(qorntest::waitUntil([&] { return devAsyncs(st.hub).size() >= 3; }, 10000));
            events = devAsyncs(st.hub);
            EXPECT_EQ(events.size(), 3u) << "the inform counted once, the stranger and the rest not at all";
            for (const qorntest::HubFrame& e : events)
                EXPECT_EQ(e.source_id, 10005);
            EXPECT_TRUE(qorntest::waitUntil([&] { return eventRecords(st.sink).size() >= 3; }, 10000));
            EXPECT_EQ(eventRecords(st.sink).size(), 3u);
            counter.signal(SIGTERM);
            int status = 0;
            counter.wait(status, 5000);
            EXPECT_EQ(qorntest::readFile(counted), "") << "the stranger got an answer";

            const std::string tr = st.smd.trace();
            EXPECT_EQ(tr.find(WRITE_COMMUNITY), std::string::npos) << "the write community is in the trace";
            EXPECT_EQ(qorntest::countOccurrences(tr, "okay to open session"), 1u) << "the listener restarted";

            st.smd.proc().signal(SIGTERM);
            ASSERT_TRUE(st.smd.proc().wait(status, 10000));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qorntest::describeStatus(status);
        },
        120));
}

} // namespace
