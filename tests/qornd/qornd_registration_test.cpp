// Registration on the hub: client ids, out queues, reconnects, what counts as
// a registration, registrations in pieces, unregistered senders and the end
// of the id range. A hub object in the test's process, turned pass by pass,
// with real loopback clients in a private network namespace.

#include "FakeHub.h"
#include "HubRig.h"
#include "Netns.h"
#include "QorndTestAccess.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using qorntest::countOccurrences;
using qorntest::HubFrame;
using qorntest::HubHarness;
using qorntest::le32;
using qorntest::runInNetns;
using qorntest::ScratchRoot;
using A = QorndTestAccess;

// Ids are handed out in order of registration, starting at 1, and a client's out queue is named by
// that id together with the hub's descriptor for the connection.
TEST(QorndRegistration, NewSocketsGetIdsFromOneWithQueuesNamedByIdAndSocket)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        std::vector<int> fds;
        for (int i = 0; i < 3; ++i) {
            fds.push_back(h.connect());
            ASSERT_GE(fds.back(), 0);
            // Each client completes its registration before the next one connects, so the expected
            // id is simply i + 1.
            EXPECT_EQ(h.registerAs(fds.back(), QORN_EIO), i + 1);
        }
        const std::string trace = h.traceSince(0);
        for (int i = 0; i < 3; ++i) {
            // The hub's end of the connection has its own descriptor, different from the one the
            // test holds. The hub's records and trace lines use the hub's number, so it has to be
            // looked up.
            const int hub_fd = h.hubFd(fds[i]);
            const std::string id = std::to_string(i + 1);
            // The queue's own lines carry its name.
            EXPECT_NE(trace.find("q-name=nm_out client-id=" + id + " fd=" + std::to_string(hub_fd) +
                                 ":"),
                      std::string::npos)
                << id;
            EXPECT_EQ(A::clients(h.q()).at(i + 1).getSocket(), hub_fd);
            EXPECT_EQ(A::clients(h.q()).at(i + 1).getClientType(), QORN_EIO);
            // The handler saw the new id as the message's source.
            EXPECT_NE(trace.find("Processing NmMsg: cmd=2 NEW_PLUGIN scmd=2 REGISTER seq=5 src=" + id +
                                 " "),
                      std::string::npos);
        }
        EXPECT_EQ(A::outQueues(h.q()).size(), 3u);
    });
}

// A claimed id counts as a reconnect only if the hub has a record with that id and the client type
// agrees. In the other cases the claim is ignored and the client is treated as new.
TEST(QorndRegistration, ClaimedIdsThatDoNotReconnectGetNewIds)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        const int first = h.connect();
        ASSERT_EQ(h.registerAs(first, QORN_SMD), 1);

        struct Case {
            const char* what;
            int claimed;
            int type;
        };
        // The third case is the delicate one: id 1 exists but belongs to a QORN_SMD client, so a
        // QORN_TOPO client claiming it must not take the record over.
        const std::vector<Case> cases = {
            {"source -1", -1, QORN_SMD},
            {"unknown id", 42, QORN_SMD},
            {"existing id, other type", 1, QORN_TOPO},
            {"source 0", 0, QORN_SMD},
        };
        // Id 1 is taken by the first client, so the four cases get 2, 3, 4 and 5, which also makes
        // the five records counted at the end.
        int expected = 2;
        for (const auto& c : cases) {
            const int fd = h.connect();
            EXPECT_EQ(h.registerAs(fd, c.type, c.claimed), expected) << c.what;
            ++expected;
        }
        // The first client kept its record and socket.
        EXPECT_EQ(A::clients(h.q()).at(1).getSocket(), h.hubFd(first));
        EXPECT_EQ(A::clients(h.q()).size(), 5u);
    });
}

// A reconnect keeps the client id and its record, but replaces the socket and the queue. It also
// marks up again the devices that this type of client owns.
TEST(QorndRegistration, ReconnectMovesTheRecordGetsAFreshQueueAndMarksDevicesUp)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        // A switch and a server service processor the hub knows, both down.
        A::devices(q).emplace(10000, NmDevice("", &q.nm_trace, 10000, -1, DEV_IB_SW, 0x0A000001));
        A::devices(q).emplace(10001, NmDevice("", &q.nm_trace, 10001, -1, DEV_CEC_TESK, 0x101));
        A::devices(q).at(10000).deviceDown();
        A::devices(q).at(10001).deviceDown();

        const int old_fd = h.connect();
        ASSERT_EQ(h.registerAs(old_fd, QORN_SMD), 1);
        // Put down again after the first registration, so that finding the switch up at the end
        // can only be the work of the reconnect.
        A::devices(q).at(10000).deviceDown();

        // The switch daemon comes back on a new connection with its id.
        const int new_fd = h.connect();
        const size_t mark = h.traceMark();
        // Both the source id 1 and the type QORN_SMD match the existing record, which is what
        // makes this a reconnect. The sequence 77 must come back in the acknowledgement.
        HubFrame reg = HubFrame::make(NEW_PLUGIN, REGISTER, 77, 1, 0, SEND, le32(QORN_SMD));
        ASSERT_TRUE(h.send(new_fd, reg));
        HubFrame ack;
        ASSERT_TRUE(h.readFrame(new_fd, ack)) << h.traceSince(mark);
        EXPECT_EQ(ack.command, NM_REPLY);
        EXPECT_EQ(ack.sub_command, REGISTER);
        EXPECT_EQ(ack.sequence, 77);
        EXPECT_EQ(ack.source_id, 1);
        EXPECT_EQ(ack.destination_device_id, 1);
        EXPECT_EQ(ack.destination_state, REPLIED);

        const std::string trace = h.traceSince(mark);
        EXPECT_NE(trace.find("Got REGISTER reconnect from client fd=" +
                             std::to_string(h.hubFd(new_fd)) + ",  client-id=1 client-type=2"),
                  std::string::npos);
        EXPECT_EQ(trace.find("Add new client-id="), std::string::npos);
        EXPECT_EQ(A::clients(q).size(), 1u);
        EXPECT_EQ(A::clients(q).at(1).getSocket(), h.hubFd(new_fd));
        // Still 2, the value after the first registration: the reconnect used up no id.
        EXPECT_EQ(A::nextClientId(q), 2);
        EXPECT_NE(trace.find("q-name=nm_out client-id=1 fd=" + std::to_string(h.hubFd(new_fd))),
                  std::string::npos);
        // Its switch is up and its own again; the server's processor is not
        // a switch daemon's.
        EXPECT_TRUE(A::devices(q).at(10000).isUp());
        EXPECT_EQ(A::devices(q).at(10000).getClientId(), 1);
        EXPECT_FALSE(A::devices(q).at(10001).isUp());
        EXPECT_EQ(A::devices(q).at(10001).getClientId(), -1);
        // Nothing went to the old connection.
        EXPECT_TRUE(h.silentFor(old_fd, 100));
    });
}

// It is the sub-command that decides. REGISTER and QUERY_RPM both register an unknown socket,
// whatever command they come with.
TEST(QorndRegistration, AnyCommandWithARegistrationSubCommandRegisters)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        struct Case {
            int cmd;
            int scmd;
        };
        const std::vector<Case> cases = {
            {APPL_QUERY, REGISTER}, {NM_ASYNC, QUERY_RPM}, {CMD_UNDEFINED, REGISTER},
            {NEW_PLUGIN, QUERY_RPM}, {99, REGISTER},
        };
        int id = 1;
        for (const auto& c : cases) {
            const int fd = h.connect();
            const int hub_fd = h.hubFd(fd);
            ASSERT_TRUE(h.send(fd, HubFrame::make(c.cmd, c.scmd, 9, 0, 0, SEND)));
            // Waits for the id counter and not for a reply, since the counter moves in each of
            // these cases. For the first one it goes from 1 to 2, which is greater than id.
            ASSERT_TRUE(h.pumpUntil([&] { return A::nextClientId(q) > id; }))
                << c.cmd << "/" << c.scmd;
            if (c.cmd == NEW_PLUGIN && c.scmd == QUERY_RPM) {
                // The version query is answered at once and its record erased.
                EXPECT_EQ(A::clients(q).count(id), 0u);
            } else {
                ASSERT_EQ(A::clients(q).count(id), 1u) << c.cmd << "/" << c.scmd;
                EXPECT_EQ(A::clients(q).at(id).getSocket(), hub_fd);
            }
            // The out queue is found by the hub's descriptor and is there in every case, even for
            // the version query whose client record has already been erased.
            EXPECT_EQ(A::outQueues(q).count(hub_fd), 1u);
            // Advances for the version query too, because its id stays used although the record is
            // gone.
            ++id;
        }
    });
}

// A socket enters the pending list with its first bytes and stays there as a single entry until
// its registration is complete, however many pieces it takes.
TEST(QorndRegistration, RegistrationInPiecesEntersThePendingListOnce)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        // The same encoded frame serves both clients. One sends it as 10 bytes, 10 bytes and the
        // rest, the other as 3, 20 and the rest.
        const std::string reg = HubFrame::make(NEW_PLUGIN, REGISTER, 5, 0, 0, SEND, le32(QORN_TOPO))
                                    .encode();
        const int a = h.connect();
        const int b = h.connect();
        const int ha = h.hubFd(a);
        const int hb = h.hubFd(b);
        // Lists compare element by element in order, so this checks the order of arrival as well
        // as the absence of a duplicate entry.
        auto pendingIs = [&](std::list<int> want) { return A::pending(q) == want; };

        ASSERT_TRUE(h.sendRaw(a, reg.substr(0, 10)));
        ASSERT_TRUE(h.pumpUntil([&] { return pendingIs({ha}); }));
        ASSERT_TRUE(h.sendRaw(a, reg.substr(10, 10)));
        // Nothing should change here, so there is no condition to wait for. The hub just gets time
        // to read the second piece and, if it were wrong, to add the socket twice.
        h.pumpFor(50);
        EXPECT_TRUE(pendingIs({ha}));

        ASSERT_TRUE(h.sendRaw(b, reg.substr(0, 3)));
        ASSERT_TRUE(h.pumpUntil([&] { return pendingIs({ha, hb}); }));
        ASSERT_TRUE(h.sendRaw(b, reg.substr(3, 20)));
        h.pumpFor(50);
        EXPECT_TRUE(pendingIs({ha, hb}));

        // The second completes first: only its entry goes.
        const size_t mark = h.traceMark();
        ASSERT_TRUE(h.sendRaw(b, reg.substr(23)));
        HubFrame ack;
        ASSERT_TRUE(h.readFrame(b, ack));
        // Ids follow the order in which registrations complete, not the order of connecting: the
        // second socket finishes first and gets 1, the first one gets 2.
        EXPECT_EQ(ack.source_id, 1);
        EXPECT_TRUE(pendingIs({ha}));
        EXPECT_NE(h.traceSince(mark).find("Remove fd=" + std::to_string(hb) + " from new_clnts_fd."),
                  std::string::npos);

        ASSERT_TRUE(h.sendRaw(a, reg.substr(20)));
        ASSERT_TRUE(h.readFrame(a, ack));
        EXPECT_EQ(ack.source_id, 2);
        EXPECT_TRUE(A::pending(q).empty());
    });
}

// Messages from a socket without a registration are dropped before they reach the handler, with a
// trace line naming the command and sub-command, but the connection is kept.
TEST(QorndRegistration, OnlyARegistrationIsTakenFromAnUnregisteredSocket)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        const int peer = h.connect();
        ASSERT_EQ(h.registerAs(peer, QORN_SMD), 1);

        const int stranger = h.connect();
        const int hub_fd = h.hubFd(stranger);
        const size_t mark = h.traceMark();
        // A request to a registered client, and a reply claiming to be one.
        ASSERT_TRUE(h.send(stranger, HubFrame::make(APPL_QUERY, IO_IDENTIFY, 31, 0, 1, SEND, "x")));
        // Source id 1 belongs to the registered peer. The hub goes by the socket the message came
        // in on, so claiming that id does not help.
        ASSERT_TRUE(h.send(stranger, HubFrame::make(DEV_REPLY, EXPLORE, 32, 1, 0, REPLY)));
        h.pumpFor(100);
        const std::string trace = h.traceSince(mark);
        EXPECT_NE(trace.find("ERROR: Message from unregistered socket fd=" + std::to_string(hub_fd) +
                             " dropped, cmd=3, sub-cmd=12."),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("dropped, cmd=7, sub-cmd=4."), std::string::npos);
        EXPECT_EQ(trace.find("Processing NmMsg"), std::string::npos);
        // The first message was addressed to this client, so its silence shows that nothing was
        // forwarded.
        EXPECT_TRUE(h.silentFor(peer, 100));

        // The connection stays and may still register.
        EXPECT_EQ(h.registerAs(stranger, QORN_EIO), 2);
        EXPECT_EQ(A::clients(q).at(2).getSocket(), hub_fd);
    });
}

TEST(QorndRegistration, TheRegistrationThatWouldGetId9999EndsTheHub)
{
    runInNetns([] {
        ScratchRoot root;
        HubHarness h;
        ASSERT_TRUE(h.listen());
        Qornd& q = h.q();
        // The counter is set directly, to reach the end of the range without thousands of
        // registrations. Client ids must stay below 10000, where device ids begin.
        A::nextClientId(q) = 9998;
        const int last = h.connect();
        // The last registration that succeeds: it takes 9998 and leaves the counter at 9999.
        EXPECT_EQ(h.registerAs(last, QORN_EIO), 9998);

        const int one_more = h.connect();
        // The statement runs in a child process, so the hub's exit does not end the test. If the
        // hub survived the registration, the child would reach _exit(0) and the expected code 20
        // would not be met.
        EXPECT_EXIT(
            {
                h.send(one_more, HubFrame::make(NEW_PLUGIN, REGISTER, 5, 0, 0, SEND, le32(QORN_EIO)));
                h.pumpFor(2000);
                _exit(0);
            },
            ::testing::ExitedWithCode(20), "");
        const std::string trace = h.traceSince(0);
        // Handing out 9999 would move the counter to 10000, the first device id, and that is the
        // value the fatal line reports.
        EXPECT_EQ(countOccurrences(trace, "FATAL ERROR: next_client_id=10000  overflowed into "
                                          "MIN_DEVICE_ID=10000, exit(20)"),
                  1u);
        // The message was not handled: no record for 9999.
        EXPECT_EQ(trace.find("Add new client-id=9999"), std::string::npos);
    });
}
