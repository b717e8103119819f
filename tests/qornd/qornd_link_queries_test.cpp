// The device map the hub builds from the hardware server's query replies:
// vport lists, data replies (backup role, short replies, unknown ids), the
// request and failure minors, data replies in the steady state, the byte
// order of lists and the console records, and the duplicate rule. Replies are
// built with the simulated server's encoder and fed to a hub in the test's
// process.

#include "qornd_link_rig.h"

#include "Answers.h"
#include "HostNs.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace linktest;

namespace {

void withRig(const std::function<void(LinkRig&)>& body)
{
    qorntest::runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        LinkRig rig;
        // Registered and waiting: the state machine runs after each message
        // but queues nothing of its own.
        rig.state() = Qornd::QORND_STATE_POLD_SYNC;
        body(rig);
    });
}

Bytes vports(std::initializer_list<uint32_t> list)
{
    Bytes b;
    for (uint32_t v : list)
        poldsim::putLe32(b, v);
    return b;
}

// A peer-console record of the list reply, fields as the server writes them.
Bytes consoleRecord(uint8_t status, uint32_t ip, uint32_t reserved, const std::string& mtms,
                    const std::string& version, const std::string& ela, const std::string& qorn)
{
    Bytes r(100, '\0');
    r[0] = static_cast<char>(status);
    Bytes w;
    poldsim::putLe32(w, ip);
    poldsim::putLe32(w, reserved);
    r.replace(1, 8, w);
    r.replace(9, std::min<size_t>(mtms.size(), 20), mtms.substr(0, 20));
    r.replace(29, std::min<size_t>(version.size(), 30), version.substr(0, 30));
    r.replace(59, std::min<size_t>(ela.size(), 12), ela.substr(0, 12));
    r.replace(71, std::min<size_t>(qorn.size(), 12), qorn.substr(0, 12));
    return r;
}

PoldMsg query(uint8_t minor, uint32_t vport = 0, int dev = 0)
{
    PoldMsg q;
    q.msgQuery(minor, vport, dev);
    return q;
}

} // namespace

// Vport lists: one record per unknown vport, one data query per entry.
TEST(QorndLinkQueries, VportListsCreateRecordsAndQueueDataQueries)
{
    struct Case {
        const char* what;
        uint8_t minor;            // 0x21 servers, 0x36 bulk power
        std::vector<uint32_t> known; // records already in the map
        Bytes payload;
        size_t new_records;
        std::vector<uint32_t> queried; // vports of the data queries, in order
    };
    const std::vector<Case> cases = {
        {"three unknown", 0x21, {}, vports({0x101, 0x102, 0x103}), 3, {0x101, 0x102, 0x103}},
        {"one known", 0x21, {0x102}, vports({0x101, 0x102}), 1, {0x101, 0x102}},
        {"remainder of 1", 0x21, {}, Bytes(1, '\x01'), 0, {}},
        {"remainder of 3", 0x21, {}, vports({0x101}) + Bytes(3, '\x07'), 1, {0x101}},
        {"empty", 0x21, {}, Bytes(), 0, {}},
        {"bulk power", 0x36, {}, vports({0x201, 0x202}), 2, {0x201, 0x202}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withRig([&](LinkRig& rig) {
            const eDeviceType type = c.minor == 0x21 ? DEV_CEC_TESK : DEV_BPC_TESK;
            std::map<uint32_t, int> id_of;
            for (uint32_t v : c.known)
                id_of[v] = rig.addDevice(type, v, false, "MTMS-KNOWN");
            const size_t before = rig.devs().size();
            const int first_new = QorndLinkTestAccess::nextDeviceId(rig.q());

            PoldMsg list_query = query(c.minor - 1);
            rig.addSent(list_query);
            rig.feed(answer(list_query, c.minor, c.payload));

            ASSERT_EQ(rig.devs().size(), before + c.new_records);
            // New records take consecutive ids in list order, and are down.
            int next = first_new;
            for (size_t i = 0; i + 4 <= c.payload.size(); i += 4) {
                uint32_t v = 0;
                poldsim::getLe32(c.payload, i, v);
                if (id_of.count(v) == 0)
                    id_of[v] = next++;
                const NmDevice& d = rig.devs().at(id_of[v]);
                EXPECT_EQ(d.getDeviceType(), type);
                EXPECT_EQ(static_cast<uint32_t>(d.getVportIpAddr()), v);
                EXPECT_FALSE(d.isUp());
                EXPECT_EQ(d.getClientId(), -1);
            }
            const auto out = rig.poldOut();
            ASSERT_EQ(out.size(), c.queried.size());
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(out[i].getMajor(), 0x10);
                EXPECT_EQ(out[i].getMinor(), c.minor == 0x21 ? 0x23 : 0x38);
                EXPECT_EQ(out[i].getVport(), c.queried[i]);
                EXPECT_EQ(out[i].getCorrelatorDevId(), id_of[c.queried[i]]);
            }
            EXPECT_TRUE(rig.poldSent().empty()); // the list query was answered
        });
    }
}

// Data replies: the backup role erases, a reply too short for a role counts
// as a primary, an unknown id changes nothing.
TEST(QorndLinkQueries, DataRepliesUpdateOrEraseTheirRecord)
{
    const Bytes full = poldsim::dataReply(7, "127.0.0.21", "1234-AB1*0000001", 1);
    const Bytes backup = poldsim::dataReply(7, "127.0.0.23", "1234-AB1*0000002", 2);
    // Cut inside the role: the texts are still there.
    const Bytes no_role = full.substr(0, full.size() - 1);
    struct Case {
        const char* what;
        uint8_t minor;
        Bytes payload;
        bool unknown_id;
        bool erased;
        const char* ip;
        const char* mtms;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"primary", 0x24, full, false, false, "127.0.0.21", "1234-AB1*0000001",
         "tesk_major_version=7, tesk_role=1"},
        {"backup", 0x24, backup, false, true, "", "",
         "DEV_CEC_TESK vport=0x103, device-id=10000 is a backup, removing it."},
        {"too short for a role", 0x24, no_role, false, false, "127.0.0.21", "1234-AB1*0000001",
         "tesk_role=48879"},
        {"empty payload", 0x24, Bytes(), false, false, "", "", "tesk_role=48879"},
        {"unknown id", 0x24, full, true, false, "", "",
         "ERROR: Could not find device-id=10042 in device list."},
        {"bulk power, role 2 ignored", 0x39, backup, false, false, "127.0.0.23",
         "1234-AB1*0000002", "tesk_major_version=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withRig([&](LinkRig& rig) {
            const eDeviceType type = c.minor == 0x24 ? DEV_CEC_TESK : DEV_BPC_TESK;
            const int id = rig.addDevice(type, 0x103, false);
            const int asked = c.unknown_id ? 10042 : id;
            PoldMsg q = query(c.minor - 1, 0x103, asked);
            rig.addSent(q);
            const size_t mark = rig.traceMark();
            rig.feed(answer(q, c.minor, c.payload));
            const std::string t = rig.traceSince(mark);

            EXPECT_NE(t.find(c.line), std::string::npos) << t;
            EXPECT_TRUE(rig.poldSent().empty());
            if (c.erased) {
                EXPECT_EQ(rig.devs().count(id), 0u);
                return;
            }
            ASSERT_EQ(rig.devs().count(id), 1u);
            const NmDevice& d = rig.devs().at(id);
            EXPECT_EQ(d.getIpAddr(), c.ip);
            EXPECT_EQ(d.getMtms(), c.mtms);
            // Not in the steady state: filled in, not marked up.
            EXPECT_FALSE(d.isUp());
        });
    }
}

// Request and failure minors only trace; the original still leaves the sent
// queue, and the map does not change.
TEST(QorndLinkQueries, RequestAndFailureMinorsOnlyTrace)
{
    struct Case {
        uint8_t minor;
        const char* line;
    };
    const std::vector<Case> cases = {
        {0x20, "ERROR: Received a QUERY_TESKS_REQUEST."},
        {0x22, "ERROR: Received a QUERY_TESKS_FAILURE."},
        {0x23, "ERROR: Received a QUERY_TESK_DATA_REQUEST."},
        {0x25, "ERROR: Received a QUERY_TESK_DATA_FAILURE."},
        {0x26, "ERROR: Received a QUERY_GLOBAL_IPS_REQUEST."},
        {0x28, "ERROR: Received a QUERY_GLOBAL_IPS_FAILURE."},
        {0x35, "ERROR: Received a QUERY_PRK_BPAS_REQUEST."},
        {0x37, "ERROR: Received a QUERY_PRK_BPAS_FAILURE."},
        {0x38, "ERROR: Received a QUERY_PRK_BPA_DATA_REQUEST."},
        {0x3A, "ERROR: Received a QUERY_PRK_BPA_DATA_FAILURE."},
        {0x3B, "ERROR: Received a QUERY_IB_SWITCHES_REQUEST."},
        {0x3D, "ERROR: Received a QUERY_IB_SWITCHES_FAILURE."},
        {0x29, "ERROR: Unrecognized minor=0x29."},
    };
    withRig([&](LinkRig& rig) {
        const int id = rig.addDevice(DEV_CEC_TESK, 0x101, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            PoldMsg q = query(0x23, 0x101, id);
            rig.addSent(q);
            const size_t mark = rig.traceMark();
            // A failure carries [rc][00 00]; the payload plays no part.
            rig.feed(answer(q, c.minor, poldsim::rcPayload(1000)));
            const std::string t = rig.traceSince(mark);
            EXPECT_EQ(count(t, c.line), 1u) << t;
            EXPECT_NE(t.find("Removed original request from pold_sent_msg_queue, rc=0"),
                      std::string::npos);
            if (c.minor == 0x29) {
                EXPECT_NE(t.find("processVoskQueries dumpPacket"), std::string::npos);
            }
            EXPECT_TRUE(rig.poldSent().empty());
            ASSERT_EQ(rig.devs().size(), 1u);
            EXPECT_EQ(rig.devs().at(id).getMtms(), "");
            EXPECT_TRUE(rig.poldOut().empty());
        }
    });
}

// In the steady state a data reply marks its device up under the newest
// daemon of its kind and pushes to that daemon and the topology daemon.
TEST(QorndLinkQueries, DataRepliesInSteadyStatePushToTheNewestClients)
{
    struct Case {
        const char* what;
        uint8_t minor;
        std::vector<eNmMsgPlugInType> clients;
        int owner_index;    // index into clients of the expected owner, -1 for none
        int server_index;   // who gets the list of its kind, -1 for nobody
        eDeviceType listed; // that list's type
        int topo_index;     // who gets the full list, -1 for nobody
    };
    const std::vector<Case> cases = {
        {"server, both daemons, two service-processor daemons", 0x24,
         {QORN_TESKD, QORN_TOPO, QORN_TESKD, QORN_SMD}, 2, 2, DEV_CEC_TESK, 1},
        {"server, no service-processor daemon", 0x24, {QORN_TOPO, QORN_BPCD}, -1, -1,
         DEV_CEC_TESK, 0},
        {"server, neither", 0x24, {QORN_SMD, QORN_EIOD}, -1, -1, DEV_CEC_TESK, -1},
        {"bulk power, bulk-power daemon", 0x39, {QORN_TESKD, QORN_BPCD, QORN_TOPO}, 1, 1,
         DEV_BPC_TESK, 2},
        {"bulk power, service-processor daemon only", 0x39, {QORN_TESKD}, -1, -1, DEV_BPC_TESK,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withRig([&](LinkRig& rig) {
            std::vector<int> ids;
            for (auto t : c.clients)
                ids.push_back(rig.addClient(t));
            const eDeviceType type = c.minor == 0x24 ? DEV_CEC_TESK : DEV_BPC_TESK;
            const int id = rig.addDevice(type, 0x105, false);
            rig.addDevice(DEV_IB_SW, 0x7F00000B, true);
            rig.state() = Qornd::QORND_STATE_POLD_STEADY;

            PoldMsg q = query(c.minor - 1, 0x105, id);
            rig.addSent(q);
            rig.feed(answer(q, c.minor, poldsim::dataReply(3, "10.1.1.5", "MTMS-105", 1)));

            const NmDevice& d = rig.devs().at(id);
            EXPECT_TRUE(d.isUp());
            EXPECT_EQ(d.getClientId(), c.owner_index < 0 ? -1 : ids[c.owner_index]);
            for (size_t i = 0; i < ids.size(); ++i) {
                const auto got = rig.queued(ids[i]);
                const bool server = static_cast<int>(i) == c.server_index;
                const bool topo = static_cast<int>(i) == c.topo_index;
                if (!server && !topo) {
                    EXPECT_TRUE(got.empty()) << "client " << ids[i];
                    continue;
                }
                ASSERT_EQ(got.size(), 1u) << "client " << ids[i];
                EXPECT_EQ(got[0].getCommand(), NM_ASYNC);
                EXPECT_EQ(got[0].getSubCommand(), UPDATE_DEV_MAP);
                EXPECT_EQ(got[0].getDestination(), ids[i]);
                EXPECT_EQ(got[0].getSourceId(), 0);
                const ListView v = view(got[0]);
                if (topo) {
                    EXPECT_EQ(v.kind, DEVICE_LIST_AND_KELM_LIST);
                    EXPECT_EQ(v.devices.size(), 2u);
                } else {
                    EXPECT_EQ(v.kind, DEVICE_LIST);
                    ASSERT_EQ(v.devices.size(), 1u);
                    EXPECT_EQ(v.devices.begin()->second.getDeviceType(), c.listed);
                    EXPECT_TRUE(v.devices.begin()->second.isUp());
                }
            }
        });
    }
}

// Byte order of the lists, and the console records.
TEST(QorndLinkQueries, ListBytesAndConsoleRecords)
{
    withRig([&](LinkRig& rig) {
        // A switch list entry, bytes as they travel.
        PoldMsg sw = query(0x3B);
        rig.addSent(sw);
        rig.feed(answer(sw, 0x3C, Bytes("\x02\x01\x00\x0A", 4)));
        ASSERT_EQ(rig.devs().size(), 1u);
        const NmDevice& d = rig.devs().begin()->second;
        EXPECT_EQ(d.getIpAddr(), "10.0.1.2");
        EXPECT_EQ(static_cast<uint32_t>(d.getVportIpAddr()), 0x0A000102u);
        EXPECT_TRUE(d.isUp());
        EXPECT_EQ(d.getClientId(), -1);

        // Two whole records and 50 bytes: two consoles. The first fills
        // every text field to its end, without a zero byte.
        const std::string mtms20(20, 'M'), ver30(30, 'V'), ela12(12, 'E'), qorn12(12, 'Q');
        Bytes list = consoleRecord(1, 0x7F000029, 0x7F00002A, mtms20, ver30, ela12, qorn12) +
                     consoleRecord(0, 0x7F00002B, 0, "4567-GH4*0000006", "V1R2", "ELA 1.2", "QORN") +
                     Bytes(50, '\x55');
        ASSERT_EQ(list.size(), 250u);
        PoldMsg kq = query(0x26);
        rig.addSent(kq);
        rig.feed(answer(kq, 0x27, list));
        ASSERT_EQ(rig.kelms().size(), 2u);
        const KelmInfo& a = rig.kelms().begin()->second;
        const KelmInfo& b = std::next(rig.kelms().begin())->second;
        EXPECT_EQ(a.getMtms(), mtms20);
        EXPECT_EQ(a.getKelmVersion(), ver30);
        EXPECT_EQ(a.getElaVersion(), ela12);
        EXPECT_EQ(a.getQornVersion(), qorn12);
        EXPECT_EQ(a.getIpAddr(), 0x7F000029u);
        EXPECT_EQ(a.getIpAddrReserved(), 0x7F00002Au);
        EXPECT_EQ(a.getPoldConnectionStatus(), 1);
        EXPECT_FALSE(a.isMaster());
        EXPECT_EQ(b.getMtms(), "4567-GH4*0000006");
        EXPECT_EQ(b.getQornVersion(), "QORN");

        // Each console carries its own id, and a reader of the topology list
        // finds both.
        EXPECT_EQ(a.getId(), rig.kelms().begin()->first);
        EXPECT_EQ(b.getId(), std::next(rig.kelms().begin())->first);
        EXPECT_NE(a.getId(), b.getId());
        NmMsg m;
        rig.q().setDeviceListFor(m, QORN_TOPO);
        const ListView v = view(m);
        EXPECT_EQ(v.n_consoles, 2);
        ASSERT_EQ(v.consoles.size(), 2u);
        EXPECT_EQ(v.consoles.count(a.getId()), 1u);
        EXPECT_EQ(v.consoles.count(b.getId()), 1u);

        // Devices and consoles share one counter.
        EXPECT_EQ(a.getId(), d.getDeviceId() + 1);
    });
}

// A second exploration lists the same switches and consoles again: the
// records are reused, with their ids; new addresses still get new ids.
TEST(QorndLinkQueries, RepeatedListsReuseTheirRecords)
{
    withRig([&](LinkRig& rig) {
        const Bytes sw_list = vports({0x7F00000B, 0x7F00000C});
        const Bytes consoles = consoleRecord(1, 0x7F000029, 0, "A", "1", "1", "1") +
                               consoleRecord(1, 0x7F00002B, 0, "B", "1", "1", "1");
        rig.feed(answer(query(0x3B), 0x3C, sw_list));
        rig.feed(answer(query(0x26), 0x27, consoles));
        const auto devs1 = rig.devs();
        const std::map<int, KelmInfo> kelms1 = rig.kelms();
        ASSERT_EQ(devs1.size(), 2u);
        ASSERT_EQ(kelms1.size(), 2u);

        // One switch removed meanwhile (down) comes back up when listed.
        const int removed = devs1.begin()->first;
        rig.devs().at(removed).deviceDown();

        rig.feed(answer(query(0x3B), 0x3C, sw_list + vports({0x7F00000D})));
        rig.feed(answer(query(0x26), 0x27,
                        consoles + consoleRecord(1, 0x7F00002D, 0, "C", "2", "2", "2")));
        ASSERT_EQ(rig.devs().size(), 3u);
        for (const auto& d : devs1) {
            ASSERT_EQ(rig.devs().count(d.first), 1u);
            EXPECT_EQ(rig.devs().at(d.first).getVportIpAddr(), d.second.getVportIpAddr());
            EXPECT_TRUE(rig.devs().at(d.first).isUp());
        }
        ASSERT_EQ(rig.kelms().size(), 3u);
        for (const auto& k : kelms1)
            EXPECT_EQ(rig.kelms().at(k.first).getIpAddr(), k.second.getIpAddr());
        // The new switch and console take fresh ids, after every old one.
        EXPECT_EQ(rig.devs().rbegin()->first, kelms1.rbegin()->first + 1);
        EXPECT_EQ(rig.kelms().rbegin()->first, kelms1.rbegin()->first + 2);
        EXPECT_EQ(rig.kelms().rbegin()->second.getId(), rig.kelms().rbegin()->first);
    });
}

// The duplicate rule: of two service-processor records of one machine the
// down one goes; two up ones stay with an error line; an MTMS not known yet
// names no machine.
TEST(QorndLinkQueries, RemoveStaleVports)
{
    struct Rec {
        eDeviceType type;
        uint32_t vport;
        bool up;
        const char* mtms;
    };
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        std::vector<size_t> kept; // indexes into recs
        const char* line;
    };
    const std::vector<Case> cases = {
        {"older down", {{DEV_CEC_TESK, 0x101, false, "M1"}, {DEV_CEC_TESK, 0x102, true, "M1"}},
         {1}, "Removing stale vport for device device-id=10000, mtms=M1, vport=0x101."},
        {"newer down", {{DEV_CEC_TESK, 0x101, true, "M1"}, {DEV_CEC_TESK, 0x102, false, "M1"}},
         {0}, "Removing stale vport for device device-id=10001, mtms=M1, vport=0x102."},
        {"both up", {{DEV_CEC_TESK, 0x101, true, "M1"}, {DEV_CEC_TESK, 0x102, true, "M1"}},
         {0, 1},
         "ERROR: Two paths up to device mtms=M1, device-id=10000, vport=0x101 and "
         "device-id=10001, vport=0x102."},
        {"both down: the older goes",
         {{DEV_BPC_TESK, 0x201, false, "B1"}, {DEV_BPC_TESK, 0x202, false, "B1"}}, {1},
         "Removing stale vport for device device-id=10000"},
        {"three of one machine",
         {{DEV_CEC_TESK, 0x101, false, "M1"},
          {DEV_CEC_TESK, 0x102, false, "M1"},
          {DEV_CEC_TESK, 0x103, true, "M1"}},
         {2}, "Removing stale vport for device device-id=10001"},
        {"empty MTMS against switches",
         {{DEV_CEC_TESK, 0x101, false, ""}, {DEV_IB_SW, 0x7F00000B, true, ""},
          {DEV_CEC_TESK, 0x102, false, ""}},
         {0, 1, 2}, ""},
        {"different machines",
         {{DEV_CEC_TESK, 0x101, false, "M1"}, {DEV_CEC_TESK, 0x102, false, "M2"}}, {0, 1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withRig([&](LinkRig& rig) {
            std::vector<int> ids;
            for (const auto& r : c.recs)
                ids.push_back(rig.addDevice(r.type, r.vport, r.up, r.mtms));
            const size_t mark = rig.traceMark();
            rig.q().removeStaleVports();
            const std::string t = rig.traceSince(mark);
            EXPECT_EQ(rig.devs().size(), c.kept.size());
            for (size_t k : c.kept)
                EXPECT_EQ(rig.devs().count(ids[k]), 1u) << "record " << k;
            if (*c.line != '\0')
                EXPECT_NE(t.find(c.line), std::string::npos) << t;
            else
                EXPECT_EQ(t.find("Removing stale vport"), std::string::npos) << t;
        });
    }
}

// Fault cases of the duplicate rule seen from the outside: a service
// processor whose data query failed survives the steady-state entry, and a
// record made by an up notice survives an unrelated data reply.
TEST(QorndLinkQueries, RecordsWithoutDataSurvive)
{
    withRig([&](LinkRig& rig) {
        const int failed = rig.addDevice(DEV_CEC_TESK, 0x101, false);
        rig.addDevice(DEV_IB_SW, 0x7F00000B, true);
        rig.addDevice(DEV_IB_SW, 0x7F00000C, true);
        rig.state() = Qornd::QORND_STATE_POLD_EXPLORING;
        EXPECT_EQ(rig.q().checkQorndPoldState(), 0);
        EXPECT_EQ(rig.state(), Qornd::QORND_STATE_POLD_STEADY);
        EXPECT_EQ(rig.devs().count(failed), 1u);
        EXPECT_EQ(rig.devs().size(), 3u);

        // In the steady state: a notice makes a record, then the data reply
        // of another service processor comes in.
        const int other = rig.addDevice(DEV_CEC_TESK, 0x102, false);
        rig.feed(notice(0x87, 0x103));
        ASSERT_EQ(rig.devs().size(), 5u);
        const int noticed = rig.devs().rbegin()->first;
        PoldMsg q = query(0x23, 0x102, other);
        rig.addSent(q);
        rig.feed(answer(q, 0x24, poldsim::dataReply(1, "10.0.0.2", "MTMS-2", 1)));
        EXPECT_EQ(rig.devs().count(noticed), 1u);
        EXPECT_EQ(rig.devs().count(failed), 1u);

        // And its own reply then finds it.
        const auto out = rig.poldOut();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().getCorrelatorDevId(), noticed);
        const size_t mark = rig.traceMark();
        rig.addSent(out.back());
        rig.feed(answer(out.back(), 0x24, poldsim::dataReply(1, "10.0.0.3", "MTMS-3", 1)));
        EXPECT_EQ(rig.traceSince(mark).find("Could not find device-id"), std::string::npos);
        EXPECT_EQ(rig.devs().at(noticed).getMtms(), "MTMS-3");
        EXPECT_TRUE(rig.devs().at(noticed).isUp());
    });
}
