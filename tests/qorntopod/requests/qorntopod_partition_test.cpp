// Partition requests in the topology daemon: forwarded to the subnet's
// master device (with the node GUID and port index of a port request) and
// parked, or answered at once with the request and the result; the device's
// reply read into the model's partition lists, the database and one
// refresh notice; and the option-text readers.

#include "qorntopod_answers_rig.h"

#include "Netns.h"
#include "QorndRc.h"
#include "QueueLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace answers;

namespace {

// The three texts common to the four requests, each closed by a zero byte. For assign and drop the
// callers append a fourth, the port GUID, in the same form.
std::string partitionRequest(const std::string& word, const std::string& subnet,
                             const std::string& key)
{
    return z(word) + z(subnet) + z(key);
}

// A device's answer: the forwarded payload and the 4-byte result.
std::string deviceReply(const std::string& forwarded, int32_t rc) { return forwarded + le32(rc); }

// The source is the daemon's own id and the destination the device, the same way round as in the
// forwarded query. These messages go straight to applyPartitionReply, so no parked request has to
// match the sequence 7001.
NmMsg reply(int dev, const std::string& payload, eNmMsgDestinationState state = REPLIED)
{
    return topotest::message(DEV_REPLY, IO_SW_PARTITION, 7001, ME, dev, state, payload);
}

std::vector<int> refreshKinds(const std::vector<NmMsg>& out)
{
    std::vector<int> kinds;
    for (const NmMsg& m : out)
        if (m.getCommand() == NM_ASYNC)
            kinds.push_back(m.getSubCommand());
    return kinds;
}

} // namespace

TEST(QorntopodPartition, RequestsAreForwardedToTheSubnetMasterAndParked)
{
    qorntest::runInNetns([] {
        Rig r;
        // Create and remove go out as they came, with the key text unchanged (8001 or 80:01).
        // Assign and drop gain the GUID of the node that owns the port and the port's index there,
        // which the requester does not send.
        struct Row {
            const char* what;
            std::string payload;
            int master;
            std::string forwarded;
        } rows[] = {
            {"create", partitionRequest("create", "1", "8001"), SW1,
             partitionRequest("create", "1", "8001")},
            {"remove on subnet 2", partitionRequest("remove", "2", "80:01"), SW2,
             partitionRequest("remove", "2", "80:01")},
            {"assign a logical HCA port", partitionRequest("assign", "1", "8001") + z(LHCA1_PORT_GUID),
             SW1, partitionRequest("assign", "1", "8001") + z(LHCA1_PORT_GUID) + z(LHCA1_GUID) + le32(1)},
            {"drop", partitionRequest("drop", "1", "8001") + z(LHCA2_PORT_GUID), SW1,
             partitionRequest("drop", "1", "8001") + z(LHCA2_PORT_GUID) + z(LHCA2_GUID) + le32(1)},
        };
        size_t parked = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            const NmMsg req = r.request(IO_SW_PARTITION, row.payload);
            const std::vector<NmMsg> out = r.handle(req);
            ASSERT_EQ(out.size(), 1u);
            const NmMsg& fwd = out[0];
            EXPECT_EQ(fwd.getCommand(), APPL_QUERY);
            EXPECT_EQ(fwd.getSubCommand(), IO_SW_PARTITION);
            // The sequence is carried over unchanged, as it is what ties the device's reply to the
            // parked request.
            EXPECT_EQ(fwd.getSequence(), req.getSequence());
            EXPECT_EQ(fwd.getSourceId(), ME);
            EXPECT_EQ(fwd.getDestination(), row.master);
            EXPECT_EQ(fwd.getDestinationState(), SEND);
            EXPECT_EQ(hexbytes::toHex(fwd.getPayload()), hexbytes::toHex(row.forwarded));

            const std::vector<NmMsg> pending = r.t.pending();
            ASSERT_EQ(pending.size(), ++parked);
            const NmMsg& p = pending.back();
            EXPECT_EQ(p.getSequence(), req.getSequence());
            // The parked copy keeps the requester as its source, while the forwarded one names the
            // daemon; the relay needs the former to know whom to answer.
            EXPECT_EQ(p.getSourceId(), REQUESTER);
            EXPECT_EQ(p.getDestinationState(), SENT);
            // Parked without the node GUID and index added for the device: the later answer is
            // built from this payload.
            EXPECT_EQ(p.getPayload(), row.payload);
        }
        EXPECT_EQ(r.t.count("IO_SW_PARTITION: done when device found."), parked);
    });
}

TEST(QorntopodPartition, RequestsNoMasterOrPortServesAreAnsweredAtOnce)
{
    qorntest::runInNetns([] {
        Rig r;
        // A device entry without a location must not serve an empty master.
        r.t->dev_list.emplace(10009, topotest::device(10009, DEV_IB_SW, 0x7F00000D, true, ""));
        // A port that cannot be found gives PORT_INDEX_NOT_FOUND; a missing subnet or master gives
        // MASTER_SM_NOT_FOUND. The row for subnet 3 is the one the entry above could match, since
        // both locations are empty.
        struct Row {
            const char* what;
            std::string payload;
            int32_t rc;
        } rows[] = {
            {"unknown port GUID", partitionRequest("assign", "1", "8001") + z("02:00:2B:00:00:00:00:99"),
             PORT_INDEX_NOT_FOUND},
            {"no fourth text: empty port GUID", partitionRequest("drop", "1", "8001"),
             PORT_INDEX_NOT_FOUND},
            {"subnet not known", partitionRequest("create", "9", "8001"), MASTER_SM_NOT_FOUND},
            {"subnet text not a number", partitionRequest("create", "x1", "8001"), MASTER_SM_NOT_FOUND},
            {"subnet text beyond 32 bits", partitionRequest("create", "4294967297", "8001"),
             MASTER_SM_NOT_FOUND},
            {"master's box in no device entry", partitionRequest("create", "5", "8001"),
             MASTER_SM_NOT_FOUND},
            {"master location empty", partitionRequest("create", "3", "8001"), MASTER_SM_NOT_FOUND},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(hexbytes::toHex(r.answer(IO_SW_PARTITION, row.payload)),
                      hexbytes::toHex(row.payload + le32(row.rc)));
            EXPECT_TRUE(r.t.pending().empty());
        }
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1, a subnet that has a master, and
        // the request would be forwarded there; read as 0 it finds none.
        EXPECT_EQ(r.t.count("IO_SW_PARTITION: subnet=4294967297 too large - read as 0."), 1u);
        EXPECT_EQ(r.t.count("request=drop subnet=1 p_key=8001 portguid=."), 1u);
    });
}

TEST(QorntopodPartition, SuccessfulRepliesChangeThePartitionListsAndNotifyOnce)
{
    qorntest::runInNetns([] {
        Rig r;
        Qorntopod& m = *r.t;
        m.sm_subnets[1].partitions = "80:01,80:02,80:03";
        const std::string assign = "assign";
        // The rows share one model, so their order matters: a list is the outcome of the rows
        // before it. Keys are read as hex with the colons dropped and written back as two pairs:
        // 8:1 is 0x81, giving 00:81; 12345 keeps its first four digits, 12:34; 1:2345:6789 has
        // nine digits, more than 32 bits hold, and is read as 0, giving 00:00.
        struct Row {
            const char* what;
            std::string payload;
            int32_t subnet;
            std::string list;  // the subnet's list after the reply
            const char* table; // in the database writer's trace, or null: nothing written
            int refresh;
        } rows[] = {
            {"create with key text 8:1", deviceReply(partitionRequest("create", "2", "8:1"), 0), 2,
             "00:81", "ClusterNetwork", REFRESH_MNG},
            {"create again", deviceReply(partitionRequest("create", "2", "81"), 0), 2, "00:81",
             "ClusterNetwork", REFRESH_MNG},
            {"create of a key above 16 bits", deviceReply(partitionRequest("create", "2", "12345"), 0),
             2, "00:81,12:34", "ClusterNetwork", REFRESH_MNG},
            {"create of a key text beyond 32 bits",
             deviceReply(partitionRequest("create", "2", "1:2345:6789"), 0), 2, "00:81,12:34,00:00",
             "ClusterNetwork", REFRESH_MNG},
            {"remove the middle", deviceReply(partitionRequest("remove", "1", "8002"), 0), 1,
             "80:01,80:03", "ClusterNetwork", REFRESH_MNG},
            {"remove an absent key", deviceReply(partitionRequest("remove", "1", "8002"), 0), 1,
             "80:01,80:03", "ClusterNetwork", REFRESH_MNG},
            {"a failed create", deviceReply(partitionRequest("create", "1", "8004"), CMD_FAILED), 1,
             "80:01,80:03", nullptr, 0},
            {"create on an unknown subnet", deviceReply(partitionRequest("create", "8", "8004"), 0), 1,
             "80:01,80:03", nullptr, 0},
            {"cut before its result", partitionRequest("create", "1", "8004") + std::string("\0\0", 2),
             1, "80:01,80:03", nullptr, 0},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            const size_t writes = r.t.count("target table=");
            const std::string written =
                std::string("target table=") + (row.table != nullptr ? row.table : "") + ".";
            const size_t tables = r.t.count(written);
            int32_t reply_rc = 99;
            // The return value tells whether the reply was handled, not what the device said: a
            // refused or cut reply also returns 0, and the device's result comes out through
            // reply_rc.
            EXPECT_EQ(m.applyPartitionReply(reply(SW1, row.payload), reply_rc), 0);
            // at() throws for a missing subnet, where [] would add an empty one to the model. The
            // row for the unknown subnet 8 therefore looks at subnet 1, which must stay as it was.
            EXPECT_EQ(m.sm_subnets.at(row.subnet).partitions, row.list);
            std::vector<NmMsg> out = r.t.out();
            m.out_nm_queue.clearQueue(m.nm_trace, "TEST");
            if (row.table == nullptr) {
                EXPECT_EQ(r.t.count("target table="), writes);
                EXPECT_TRUE(out.empty());
            } else {
                // A success is written and announced even when the list did not change, as for a
                // key created twice or one removed that was absent. The two counts together show
                // one write, and that it went to the expected table.
                EXPECT_EQ(r.t.count(written), tables + 1);
                EXPECT_EQ(r.t.count("target table="), writes + 1);
                EXPECT_EQ(refreshKinds(out), std::vector<int>{row.refresh});
                EXPECT_EQ(reply_rc, 0);
            }
        }
        EXPECT_EQ(r.t.count("IO_SW_PARTITION: p-key=123456789 too large - read as 0."), 1u);
        int32_t rc = 0;
        // A device's own error code is passed on as it is; the next reply, with one byte where
        // four are due, gives CMD_FAILED instead.
        m.applyPartitionReply(reply(SW1, deviceReply(partitionRequest("create", "1", "1"), -35)), rc);
        EXPECT_EQ(rc, -35);
        m.applyPartitionReply(reply(SW1, partitionRequest("create", "1", "1") + "\x01"), rc);
        EXPECT_EQ(rc, CMD_FAILED);

        // The only entry removed: an empty list.
        m.sm_subnets[2].partitions = "80:01";
        m.applyPartitionReply(reply(SW2, deviceReply(partitionRequest("remove", "2", "8001"), 0)), rc);
        EXPECT_EQ(m.sm_subnets[2].partitions, "");
        m.out_nm_queue.clearQueue(m.nm_trace, "TEST");

        // A port: its list and its subnet manager's copy, the Ports table, REFRESH_TOPO.
        const std::string port_reply =
            deviceReply(partitionRequest(assign, "1", "8001") + z(LHCA1_PORT_GUID) + z(LHCA1_GUID) +
                            le32(1),
                        0);
        EXPECT_EQ(m.applyPartitionReply(reply(SW1, port_reply), rc), 0);
        // The entry 0x7fff, written in another form than the keys added here, stays as it is and
        // the new key goes behind it.
        EXPECT_EQ(r.port(CEC_LOC, LHCA1_GUID, 1).partitions, "0x7fff,80:01");
        EXPECT_EQ(m.subnet_sm_nodes.at(1).at(LHCA1_GUID).ports.at(1).partitions, "0x7fff,80:01");
        EXPECT_EQ(r.t.count("target table=Ports."), 1u);
        EXPECT_EQ(refreshKinds(r.t.out()), std::vector<int>{REFRESH_TOPO});
        m.out_nm_queue.clearQueue(m.nm_trace, "TEST");
        const std::string drop_reply =
            deviceReply(partitionRequest("drop", "1", "8001") + z(LHCA1_PORT_GUID) + z(LHCA1_GUID) +
                            le32(1),
                        0);
        EXPECT_EQ(m.applyPartitionReply(reply(SW1, drop_reply), rc), 0);
        EXPECT_EQ(r.port(CEC_LOC, LHCA1_GUID, 1).partitions, "0x7fff");
        EXPECT_EQ(m.subnet_sm_nodes.at(1).at(LHCA1_GUID).ports.at(1).partitions, "0x7fff");
        EXPECT_EQ(refreshKinds(r.t.out()), std::vector<int>{REFRESH_TOPO});
        m.out_nm_queue.clearQueue(m.nm_trace, "TEST");
        // Port requests leave the subnet's own list alone: this is still the outcome of the rows
        // above.
        EXPECT_TRUE(r.t->sm_subnets.at(1).partitions == "80:01,80:03");
    });
}

TEST(QorntopodPartition, PortRequestsChangeTheFirstMatchingPortOfEveryLogicalHca)
{
    qorntest::runInNetns([] {
        Rig r;
        Qorntopod& m = *r.t;
        // The second logical HCA's port carries the same GUID; the first
        // node has a second entry that also answers for index 1.
        r.port(CEC_LOC, LHCA2_GUID, 1).port_guid = LHCA1_PORT_GUID;
        // A copy of port 1 with its GUID and index, stored under key 2. It is a second match
        // within the same node, and the change must stop at the first one.
        PortTopo twin = r.port(CEC_LOC, LHCA1_GUID, 1);
        r.node(CEC_LOC, LHCA1_GUID).ports[2] = twin;
        // A switch port with that GUID and index is not a logical HCA's.
        r.port(SW1_LOC, SW1_C1_GUID, 1).port_guid = LHCA1_PORT_GUID;

        std::string table;
        EXPECT_TRUE(m.updateDbPartition("assign", 1, 0x8001, LHCA1_PORT_GUID, 1, table));
        EXPECT_EQ(table, "Ports");
        EXPECT_EQ(r.port(CEC_LOC, LHCA1_GUID, 1).partitions, "0x7fff,80:01");
        EXPECT_EQ(r.port(CEC_LOC, LHCA1_GUID, 2).partitions, "0x7fff");
        // The search goes on to the next logical HCA after a match: stopping at the first match
        // applies within a node.
        EXPECT_EQ(r.port(CEC_LOC, LHCA2_GUID, 1).partitions, "0x7fff,80:01");
        EXPECT_EQ(m.subnet_sm_nodes.at(1).at(LHCA2_GUID).ports.at(1).partitions, "0x7fff,80:01");
        EXPECT_EQ(r.port(SW1_LOC, SW1_C1_GUID, 1).partitions, "0x7fff");

        // Nothing matches, or the word is none of the four: false, table untouched.
        table = "untouched";
        // Three ways to find nothing: an index that no port with this GUID has, an unknown word,
        // and a subnet that is not in the model. The caller can rely on table keeping its old
        // value when the result is false.
        EXPECT_FALSE(m.updateDbPartition("assign", 1, 0x8001, LHCA1_PORT_GUID, 3, table));
        EXPECT_FALSE(m.updateDbPartition("rename", 1, 0x8001, LHCA1_PORT_GUID, 1, table));
        EXPECT_FALSE(m.updateDbPartition("create", 42, 0x8001, "", 0, table));
        EXPECT_EQ(table, "untouched");
        EXPECT_TRUE(m.updateDbPartition("create", 1, 0x8001, "", 0, table));
        EXPECT_EQ(m.sm_subnets.at(1).partitions, "0x7fff,80:01");
        EXPECT_EQ(table, "ClusterNetwork");
    });
}

TEST(QorntopodPartition, TheRequesterHearsItsOwnPayloadAndTheDevicesResult)
{
    qorntest::runInNetns([] {
        Rig r;
        // What the requester sent, without the node GUID and index that the forwarded copy adds.
        // The relay must go out with this shorter payload.
        const std::string assign = partitionRequest("assign", "1", "8001") + z(LHCA1_PORT_GUID);
        const std::string forwarded = assign + z(LHCA1_GUID) + le32(1);
        const std::string cut = forwarded + std::string("\0\0", 2);
        // A reply in state DEV_TIMED_REPLIED carries no result, so the state itself is relayed in
        // its place. A reply cut inside its result is relayed as CMD_FAILED.
        struct Row {
            const char* what;
            eNmMsgDestinationState state;
            std::string device_payload;
            int32_t rc; // relayed after the request's own payload
            std::string partitions;
            std::vector<int> refreshes;
        } rows[] = {
            {"accepted", REPLIED, deviceReply(forwarded, 0), 0, "0x7fff,80:01", {REFRESH_TOPO}},
            {"refused", REPLIED, deviceReply(forwarded, -35), -35, "0x7fff", {}},
            {"not replied", DEV_TIMED_REPLIED, forwarded, DEV_TIMED_REPLIED, "0x7fff", {}},
            {"cut before its result", REPLIED, cut, CMD_FAILED, "0x7fff", {}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // The accepted row adds a key, so the list is put back before each row; otherwise the
            // failing rows would start with 80:01 in it.
            r.port(CEC_LOC, LHCA1_GUID, 1).partitions = "0x7fff";
            const NmMsg req = r.request(IO_SW_PARTITION, assign);
            ASSERT_EQ(r.handle(req).size(), 1u);
            const std::vector<NmMsg> out = r.handle(topotest::message(
                DEV_REPLY, IO_SW_PARTITION, req.getSequence(), ME, SW1, row.state, row.device_payload));
            ASSERT_EQ(out.size(), row.refreshes.size() + 1);
            EXPECT_EQ(refreshKinds(out), row.refreshes);
            const NmMsg& relay = out.back();
            EXPECT_EQ(relay.getCommand(), DEV_REPLY);
            EXPECT_EQ(relay.getSequence(), req.getSequence());
            EXPECT_EQ(relay.getSourceId(), REQUESTER);
            EXPECT_EQ(hexbytes::toHex(relay.getPayload()), hexbytes::toHex(assign + le32(row.rc)));
            EXPECT_EQ(r.port(CEC_LOC, LHCA1_GUID, 1).partitions, row.partitions);
            // The parked request is gone in each outcome, also when the device refused or did not
            // reply, so it is not left waiting for another answer.
            EXPECT_TRUE(r.t.pending().empty());
        }
        EXPECT_EQ(r.t.count("IO_SW_PARTITION: command sucessful."), 1u);
    });
}

TEST(QorntopodPartition, AFailedNoticeEndsTheReplysHandling)
{
    qorntest::runInNetns([] {
        Rig r;
        int32_t rc = 99;
        queuelock::failNextUnlocks(EPERM);
        EXPECT_EQ(r.t->applyPartitionReply(
                      reply(SW2, deviceReply(partitionRequest("create", "2", "8001"), 0)), rc),
                  -1);
        queuelock::clearFailures();
        // The result was read and the list changed before the notice failed, and neither is taken
        // back when the call returns -1.
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.t->sm_subnets.at(2).partitions, "80:01");
        EXPECT_EQ(r.t.count("IO_SW_PARTITION: Failed unlock out_nm_queue. rc=-1"), 1u);
    });
}

TEST(QorntopodPartition, OptionReadersTakeTheWordAfterTheirOption)
{
    const std::string line = "-r create -n 1f -p 8001 -g 02:00:2B:00:00:00:00:01";
    // Subnet numbers are read as hex: 1f is 1 * 16 + 15 = 31.
    EXPECT_EQ(Qorntopod::parseCmdSubnet(line), 31);
    EXPECT_EQ(Qorntopod::parseCmdRequest(line), "create");
    EXPECT_EQ(Qorntopod::parseCmdPortGuid(line), "02:00:2B:00:00:00:00:01");
    // Tabs, newlines and leading blanks part words just as single blanks do.
    EXPECT_EQ(Qorntopod::parseCmdSubnet("  -n\t2\n"), 2);
    // The option is absent, or stands last with no word after it. Both readers then return their
    // value for none, -1 or an empty text, instead of reading past the end.
    for (const std::string& bad : {std::string(), std::string("-r create"), std::string("-n"),
                                   std::string("-r -g")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Qorntopod::parseCmdSubnet(bad), -1);
        EXPECT_EQ(Qorntopod::parseCmdPortGuid(bad), "");
    }
    EXPECT_EQ(Qorntopod::parseCmdRequest("-n 1 -r"), "");
}
