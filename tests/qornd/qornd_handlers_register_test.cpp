// Plug-in registration on the hub: the acknowledgement and its device list,
// the devices an owner takes over, the re-explore notice to the topology
// daemon, and the version query.

#include "QorndHandlerTestAccess.h"

#include "HostNs.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HandlerRig;
using qorntest::le32Bytes;
using qorntest::makeNmMsg;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

namespace {

// Drives the hub in-process through a rig: a case fills the device and client maps, dispatches one
// message, then reads back the queued replies, the hub's own maps and the trace. A client is added
// with no known type and registers through a message, so its type has to come from that message's
// payload. The trace mark is taken just before the dispatch, which keeps setup lines out of the
// counts. Cases that expect a device list first put the hub in its steady state; the others set an
// earlier state or leave the lists unchecked.
const int CEC = 10000;
const int BPC = 10001;
const int SWITCH = 10002;

// The devices and consoles every list case starts from: a server's service
// processor, a bulk-power one and a switch that is down, two peer consoles.
void fillMap(HandlerRig& r)
{
    // The third argument is the owning client's id, and -1 means nobody owns the device yet. The
    // takeover checks later compare against this starting value.
    r.addDevice(CEC, DEV_CEC_TESK, -1, true, 0x100);
    r.addDevice(BPC, DEV_BPC_TESK, -1, true, 0x200);
    NmDevice& sw = r.addDevice(SWITCH, DEV_IB_SW, -1, false, 0x0A010101);
    sw.setIpAddr("10.1.1.1");
    timeval up{1000, 5};
    r.addConsole(10003, KelmInfo("", nullptr, "4567-GH4*1234", up, true, 0x7F000001, 0, 1, "V1",
                                 "ela-1", "qorn-1"));
    r.addConsole(10004, KelmInfo("", nullptr, "4567-GH4*5678", up, false, 0x7F000002, 0, 2, "V1",
                                 "ela-2", "qorn-2"));
}

// Looks the device up with at(), so a missing id throws instead of quietly inserting a default
// device into the hub's map.
std::string deviceRecord(HandlerRig& r, int id) { return A::devices(r.q()).at(id).getDevice(); }

// Builds the expected record from a copy of the console, so setting the id leaves the hub's own
// entry alone. The id has to be set because the record sent to the topology daemon carries the map
// key, for example 10003, which the consoles added by fillMap were not given.
std::string consoleRecord(HandlerRig& r, int key)
{
    KelmInfo k = QorndHandlerTestAccess::consoles(r.q()).at(key);
    k.setId(key);
    return k.getPeerKelm();
}

// The one acknowledgement queued for client id, checked for its header.
NmMsg theAck(HandlerRig& r, int id, int seq)
{
    const std::vector<NmMsg> out = r.out(id);
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a message. The check below therefore has to stop an empty queue from
    // being indexed.
    EXPECT_EQ(out.size(), 1u) << "client " << id;
    if (out.empty())
        return NmMsg();
    const NmMsg& ack = out[0];
    EXPECT_EQ(ack.getCommand(), NM_REPLY);
    EXPECT_EQ(ack.getSubCommand(), REGISTER);
    EXPECT_EQ(ack.getSequence(), seq);
    EXPECT_EQ(ack.getSourceId(), id);
    EXPECT_EQ(ack.getDestination(), id);
    // A queued acknowledgement is still in state REPLY; the end-to-end tests see REPLIED in the
    // frame that reaches the plug-in.
    EXPECT_EQ(ack.getDestinationState(), REPLY);
    return ack;
}

// Adds the client before dispatching, since a REGISTER for an id without a record gets no
// acknowledgement. The id is given twice, as the message's source and as the connection it arrives
// on.
void registerClient(HandlerRig& r, int id, const std::string& payload, int seq = 77)
{
    r.addClient(id, QORN_UNDEFINED);
    r.dispatch(makeNmMsg(NEW_PLUGIN, REGISTER, seq, id, 0, SEND, payload), id);
}

} // namespace

// Each case gets a fresh hub, so devices taken over by one plug-in type cannot change the list
// expected for the next.
TEST(QorndRegister, AcknowledgementListsByPluginType)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving([] {
        ScratchRoot root;
        struct Case {
            const char* what;
            std::string payload;
            eNmMsgPlugInType stored;
            const char* line; // traced once
        };
        // The type is accepted only from a payload of exactly four bytes. The 5-byte case starts
        // with a valid topology type and is still stored as undefined. Bulk power shows the other
        // path: type 12 is stored as sent, yet the code that builds the acknowledgement has no
        // list for it. The 3-byte string needs its explicit length because it contains zero bytes.
        const std::vector<Case> cases = {
            {"topology", le32Bytes(QORN_TOPO), QORN_TOPO, "TOPOD-register-ack"},
            {"switch", le32Bytes(QORN_SMD), QORN_SMD,
             "SMD- qornd finished exploring. reply with switch device list."},
            {"service processor", le32Bytes(QORN_TESKD), QORN_TESKD, "TESKD-register-ack"},
            {"io daemon", le32Bytes(QORN_EIOD), QORN_EIOD, "EIO- nothing in ack payload."},
            {"io client", le32Bytes(QORN_EIO), QORN_EIO, "EIO- nothing in ack payload."},
            {"bulk power", le32Bytes(QORN_BPCD), QORN_BPCD, "ERROR unknown client-type=12"},
            {"empty", "", QORN_UNDEFINED, "ERROR unknown client-type=1"},
            {"3 bytes", std::string("\x07\x00\x00", 3), QORN_UNDEFINED,
             "ERROR unknown client-type=1"},
            {"5 bytes", le32Bytes(QORN_TOPO) + "x", QORN_UNDEFINED, "ERROR unknown client-type=1"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            HandlerRig r;
            fillMap(r);
            // Without this step the hub would treat its map as incomplete and acknowledge with an
            // empty payload, as the next test shows.
            r.steady();
            const size_t mark = r.traceMark();
            registerClient(r, 3, c.payload);
            const std::string t = r.traceSince(mark);
            EXPECT_EQ(A::clients(r.q()).at(3).getClientType(), c.stored);
            EXPECT_EQ(countOccurrences(t, c.line), 1u) << t;
            EXPECT_EQ(countOccurrences(t, "qornd hasn't finished exploring."), 0u);
            const NmMsg ack = theAck(r, 3, 77);

            // Stays empty for the I/O, bulk-power and undefined types, so those cases also prove
            // that the acknowledgement carries no payload.
            std::string want;
            if (c.stored == QORN_TOPO) {
                // Every device, down ones too, then every console.
                const std::string devs =
                    deviceRecord(r, CEC) + deviceRecord(r, BPC) + deviceRecord(r, SWITCH);
                // The second word counts the listed devices and the third the consoles, here 3 and
                // 2 in little-endian. The fourth is the byte length of the device records, which
                // tells the reader where the console records start.
                want = hexbytes::fromHex("03000000 03000000 02000000") +
                       le32Bytes(static_cast<int32_t>(devs.size())) + devs +
                       consoleRecord(r, 10003) + consoleRecord(r, 10004);
            } else if (c.stored == QORN_SMD) {
                // The record is read after the dispatch, so the list has to match the switch as it
                // stands once the registration has been handled, with its new owner.
                want = hexbytes::fromHex("01000000 01000000 00000000 00000000") +
                       deviceRecord(r, SWITCH);
            } else if (c.stored == QORN_TESKD) {
                // The bulk-power service processor is owned but not listed.
                want = hexbytes::fromHex("01000000 01000000 00000000 00000000") +
                       deviceRecord(r, CEC);
            }
            EXPECT_EQ(hexbytes::toHex(ack.getPayload()), hexbytes::toHex(want));
            // A type that owns nothing takes no device over.
            if (c.stored != QORN_SMD && c.stored != QORN_TESKD) {
                EXPECT_EQ(A::devices(r.q()).at(SWITCH).getClientId(), -1);
                EXPECT_FALSE(A::devices(r.q()).at(SWITCH).isUp());
            }
        }
    }));
}

// Runs every pairing of four early states and six types, 24 hubs in all. Type 42 stands for a
// number outside the named plug-in types and must be acknowledged the same way.
TEST(QorndRegister, BeforeTheMapIsCompleteEveryAcknowledgementIsEmpty)
{
    ScratchRoot root;
    const std::vector<Qornd::eQorndStateMachine_t> states = {
        Qornd::QORND_STATE_POLD_REGISTER, Qornd::QORND_STATE_POLD_SYNC,
        Qornd::QORND_STATE_POLD_EXPLORE, Qornd::QORND_STATE_POLD_EXPLORING};
    const std::vector<int> types = {QORN_TOPO, QORN_SMD, QORN_TESKD, QORN_EIOD, QORN_EIO, 42};
    for (auto state : states) {
        for (int type : types) {
            SCOPED_TRACE("state " + std::to_string(state) + " type " + std::to_string(type));
            HandlerRig r;
            r.addDevice(CEC, DEV_CEC_TESK, -1, false);
            r.addDevice(SWITCH, DEV_IB_SW, -1, false);
            // A topology daemon is present so that a re-explore notice would have somewhere to go;
            // its empty queue below then shows that none was sent.
            r.addClient(2, QORN_TOPO);
            // Sets the state directly in place of the steady() call used by the other tests, and
            // does so before the registration is dispatched.
            A::state(r.q()) = state;
            const size_t mark = r.traceMark();
            registerClient(r, 3, le32Bytes(type));
            const std::string t = r.traceSince(mark);
            EXPECT_EQ(countOccurrences(
                          t, "qornd hasn't finished exploring. No devices available for reply."),
                      1u);
            EXPECT_EQ(theAck(r, 3, 77).getPayloadBytes(), 0);
            // Owned devices are still taken over, but nobody is told yet.
            if (type == QORN_SMD) {
                // The takeover does not wait for the map: the switch was added down and without an
                // owner, and is now up and owned by client 3.
                EXPECT_TRUE(A::devices(r.q()).at(SWITCH).isUp());
                EXPECT_EQ(A::devices(r.q()).at(SWITCH).getClientId(), 3);
            }
            EXPECT_TRUE(r.out(2).empty());
            EXPECT_EQ(countOccurrences(t, "REEXPLORE_DEVICES"), 0u);
        }
    }
}

// One registration has three effects to check: the owned devices change hands, the new owner is
// acknowledged, and the topology daemon with the highest id is told which devices to explore
// again.
TEST(QorndRegister, OwnersTakeOverTheirDevicesAndTheTopologyDaemonReexploresThem)
{
    ScratchRoot root;
    struct Case {
        const char* what;
        int type;
        std::vector<int> topology_ids; // registered topology daemons
        std::vector<int> owned;
        // Each device is its id as a little-endian word followed by a space, byte 20. Id 10000 is
        // 0x2710 and so becomes 10270000, and 10002 becomes 12270000.
        std::string notice; // payload to the newest topology daemon; empty: none
        // Covers the first two words only. The second counts listed devices, so the
        // service-processor case has 1 although two devices change hands: the bulk-power one is
        // owned but left out of the list.
        std::string ack_list;
    };
    // Devices: switches 10000 and 10002, a server's service processor 10001,
    // a bulk-power one 10003, a peer console 10004.
    const std::vector<Case> cases = {
        {"switch daemon", QORN_SMD, {2}, {10000, 10002}, "10270000 20 12270000 20",
         "01000000 02000000"},
        {"service processors", QORN_TESKD, {2}, {10001, 10003}, "11270000 20 13270000 20",
         "01000000 01000000"},
        {"newest topology daemon", QORN_SMD, {2, 6}, {10000, 10002}, "10270000 20 12270000 20",
         "01000000 02000000"},
        {"no topology daemon", QORN_SMD, {}, {10000, 10002}, "", "01000000 02000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandlerRig r;
        r.addDevice(10000, DEV_IB_SW, -1, false);
        r.addDevice(10001, DEV_CEC_TESK, -1, false);
        // Starts with owner 9, for which no client exists, to show that a new owner replaces an
        // older id and does not only fill in -1.
        r.addDevice(10002, DEV_IB_SW, 9, false);
        // Already up before the registration, yet it must still be handed over and traced like a
        // device that was down.
        r.addDevice(10003, DEV_BPC_TESK, -1, true);
        r.addDevice(10004, DEV_IP_KELM, -1, false);
        for (int id : c.topology_ids)
            r.addClient(id, QORN_TOPO);
        r.steady();
        const size_t mark = r.traceMark();
        registerClient(r, 4, le32Bytes(c.type));
        const std::string t = r.traceSince(mark);

        for (int id : c.owned) {
            EXPECT_EQ(countOccurrences(t, "Device-id=" + std::to_string(id) +
                                              " up for client-id=4"),
                      1u)
                << t;
            EXPECT_TRUE(A::devices(r.q()).at(id).isUp());
            EXPECT_EQ(A::devices(r.q()).at(id).getClientId(), 4);
        }
        // The loop above finds each expected device once; this total rules out an extra one, such
        // as the peer console.
        EXPECT_EQ(countOccurrences(t, " up for client-id=4"), c.owned.size());
        EXPECT_FALSE(A::devices(r.q()).at(10004).isUp());
        EXPECT_EQ(hexbytes::toHex(theAck(r, 4, 77).getPayload().substr(0, 8)),
                  hexbytes::toHex(hexbytes::fromHex(c.ack_list)));

        if (c.notice.empty()) {
            EXPECT_EQ(countOccurrences(
                          t, "Could not find TOPOD id. Discarding REEXPLORE_DEVICES async."),
                      1u);
            // Counts messages over all client queues, so a notice queued for the wrong client
            // would show up here as well.
            EXPECT_EQ(r.queuedForClients(), 1u); // the acknowledgement alone
            continue;
        }
        // Reached only with at least one topology daemon, because the case without any has
        // continued above; back() on an empty vector is undefined.
        const int newest = c.topology_ids.back();
        for (int id : c.topology_ids) {
            if (id != newest) {
                EXPECT_TRUE(r.out(id).empty()) << id;
            }
        }
        const std::vector<NmMsg> out = r.out(newest);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), NM_ASYNC);
        EXPECT_EQ(out[0].getSubCommand(), REEXPLORE_DEVICES);
        // Source 0 is the hub's own id, the same number that clients use as destination to address
        // the hub.
        EXPECT_EQ(out[0].getSourceId(), 0);
        EXPECT_EQ(out[0].getDestination(), newest);
        EXPECT_EQ(out[0].getDestinationState(), SEND);
        EXPECT_EQ(hexbytes::toHex(out[0].getPayload()),
                  hexbytes::toHex(hexbytes::fromHex(c.notice)));
        // Rebuilds the traced list, for example "10000, 10002". The newline added to the searched
        // text makes the match fail if further ids follow.
        std::string ids;
        for (int id : c.owned)
            ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        EXPECT_EQ(countOccurrences(t, "Sending REEXPLORE_DEVICES async to TOPOD for devices: " +
                                          ids + "\n"),
                  1u)
            << t;
    }
}

TEST(QorndRegister, UnknownClientsAndLostAcknowledgements)
{
    ScratchRoot root;
    HandlerRig r;
    r.addDevice(SWITCH, DEV_IB_SW, -1, false);
    r.addClient(2, QORN_TOPO);
    r.steady();

    // No record for the id: nothing is sent.
    size_t mark = r.traceMark();
    // Client 5 was never added, so the hub has nobody to acknowledge and must leave every queue
    // empty.
    r.dispatch(makeNmMsg(NEW_PLUGIN, REGISTER, 1, 5, 0, SEND, le32Bytes(QORN_SMD)));
    EXPECT_EQ(countOccurrences(r.traceSince(mark), "ERROR: Client not found client-id=5"), 1u);
    EXPECT_EQ(r.queuedForClients(), 0u);

    // The acknowledgement cannot be queued: the hub goes on, and the topology
    // daemon hears nothing of devices whose owner never learnt its id.
    r.addClient(4, QORN_UNDEFINED, false);
    mark = r.traceMark();
    // The false passed to addClient makes queueing for client 4 fail. The error is passed up and
    // traced at both levels, and the handler stops before the notice to the topology daemon.
    r.dispatch(makeNmMsg(NEW_PLUGIN, REGISTER, 2, 4, 0, SEND, le32Bytes(QORN_SMD)), 4);
    const std::string t = r.traceSince(mark);
    EXPECT_EQ(countOccurrences(t, "FATAL ERROR: Could not add message to queue rc=-11"), 1u);
    EXPECT_EQ(countOccurrences(t, "ERROR: reqNewPlugin returned rc=-11"), 1u);
    EXPECT_TRUE(r.out(2).empty());
    // A failed acknowledgement does not remove the client's record.
    EXPECT_EQ(A::clients(r.q()).count(4), 1u);
}

// The reply is the text up to the first whitespace or zero byte, with leading blanks skipped. A
// missing, empty or blank file gives an empty reply, not an error.
TEST(QorndVersionQuery, ReplyCarriesTheFirstWordOfTheVersionFile)
{
    ScratchRoot root;
    HandlerRig r;
    const std::string file = root.at("/opt/ufra/data/QORN_RPM");
    struct Case {
        bool exists;
        std::string content;
        std::string word;
    };
    // One hub for all: the file is read anew for every query.
    const std::vector<Case> cases = {
        {true, "qorn-1.2.3 build7\n", "qorn-1.2.3"},
        {false, "", ""},
        {true, "", ""},
        {true, " \n\t \n", ""},
        {true, "\n  qorn-2.0\tbuild8\nqorn-9", "qorn-2.0"},
        {true, "qorn-3.1", "qorn-3.1"},
        {true, std::string("qorn-4\0tail", 11), "qorn-4"},
    };
    // Raised before use, so the cases run as clients 11 to 17 with sequences 911 to 917. Each
    // needs its own id because the hub drops the client's record after answering.
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ++id;
        // Removes what the previous case wrote; otherwise the case without a file would read the
        // old version. A failure is ignored, as there may be nothing to remove.
        unlink(file.c_str());
        if (c.exists) {
            ASSERT_TRUE(qorntest::writeFile(file, c.content));
        }
        r.addClient(id, QORN_UNDEFINED);
        const size_t mark = r.traceMark();
        r.dispatch(makeNmMsg(NEW_PLUGIN, QUERY_RPM, 900 + id, id, 0, SEND), id);
        EXPECT_EQ(countOccurrences(r.traceSince(mark),
                                   "Got QUERY_RPM client-id=" + std::to_string(id) + ", type=1"),
                  1u);

        // The reply stays queued on the asking connection, though the
        // client's record is gone.
        const std::vector<NmMsg> out = r.out(id);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), NM_REPLY);
        EXPECT_EQ(out[0].getSubCommand(), QUERY_RPM);
        EXPECT_EQ(out[0].getSequence(), 900 + id);
        EXPECT_EQ(out[0].getSourceId(), id);
        EXPECT_EQ(out[0].getDestination(), id);
        EXPECT_EQ(out[0].getDestinationState(), REPLY);
        EXPECT_EQ(out[0].getPayload(), c.word);
        EXPECT_EQ(A::clients(r.q()).count(id), 0u);
    }

    // A later message for that id is addressed to an unknown client.
    const size_t mark = r.traceMark();
    r.addClient(3, QORN_TOPO);
    // The id still holds the last case's value, 17, whose record is gone. Replies are routed by
    // their source field, so this one looks for client 17, although it arrives on client 3's
    // connection.
    r.dispatch(makeNmMsg(DEV_REPLY, EXPLORE, 5, id, 0, REPLY), 3);
    const std::string t = r.traceSince(mark);
    EXPECT_EQ(countOccurrences(t, "ERROR: Could not find client-id=" + std::to_string(id) + "."),
              1u);
    EXPECT_EQ(countOccurrences(t, "ERROR: getClientSock returned rc=-1, message dropped"), 1u);
    // Still only the version reply from the loop: the late message was dropped and not added to
    // the old connection's queue.
    EXPECT_EQ(r.out(id).size(), 1u);

    // A reply that cannot be queued leaves the record in place.
    r.addClient(40, QORN_UNDEFINED, false);
    const size_t mark2 = r.traceMark();
    r.dispatch(makeNmMsg(NEW_PLUGIN, QUERY_RPM, 6, 40, 0, SEND), 40);
    EXPECT_EQ(countOccurrences(r.traceSince(mark2),
                               "FATAL ERROR: Could not add message to queue rc=-11"),
              1u);
    // The record is dropped only once the reply has been queued, so the failure here keeps client
    // 40 known to the hub.
    EXPECT_EQ(A::clients(r.q()).count(40), 1u);
}
