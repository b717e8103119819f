// The I/O daemon's graphical clients as its poll loop meets them: the answer
// to every command word, clients of no kind, a peer that is not local, a
// client that stays silent or does not read its answer, the statistics
// locations with their GET_DEVICE_ID requests, the statistics gate, and the
// rule by which a closed statistics client takes its location with it.
//
// A daemon object in the test's process, registered with the fake hub, its
// loop turned here; the clients are real loopback connections to port 9295.

#include "HostNs.h"
#include "QorniodSeams.h"
#include "qorniod_client_rig.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using iodtest::linesWith;
using iodtest::traceTexts;
using qorntest::GuiTestClient;
using qorntest::runInNetnsResolving;
using A = QorniodTestAccess;

namespace {

using steady = std::chrono::steady_clock;

const std::string LOC_X = "U1234.AB1.0000001-P1-C3-T1";
const std::string LOC_Y = "U1234.AB1.0000001-P1-C3-T2";

double secondsSince(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

using Rig = iodtest::ClientRig;

const std::vector<std::string> REGISTRATION = {"REGISTER_TOPOLOGY", "REGISTER_MANAGEMENT",
                                               "REGISTER_EVENT_LOG", "REGISTER_STATISTICS"};
const std::vector<std::string> NO_KIND = {
    "REFRESH_TOPOLOGY", "REFRESH_MANAGEMENT", "REFRESH_EVENT_LOG", "READ_STATISTICS",
    "DIAGNOSE", "IDENTIFY", "ADMINISTRATE", "POWER", "CREATE_SW_PARTITION",
    "REMOVE_SW_PARTITION", "ASSIGN_SW_PARTITION", "DROP_SW_PARTITION", "CHANGE_SM_PRIORTY",
    "NAME_SW", "SYNCHRONIZE_TIME", "INSTALL_SW", "NM"};

// The first socket the seam sees takes nothing, ever; the others are real.
int stuck_fd = -1;
ssize_t firstSocketStuck(int fd, const void* buf, size_t len, int flags)
{
    if (stuck_fd < 0)
        stuck_fd = fd;
    if (fd == stuck_fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a full socket waits
        errno = EAGAIN;
        return -1;
    }
    return ::send(fd, buf, len, flags);
}

} // namespace

// ---- The command words ------------------------------------------------------------

TEST(QorniodClientWords, EveryWordIsAnsweredAndSorted)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        std::vector<std::unique_ptr<GuiTestClient>> kept;
        std::vector<int> no_kind_fds;
        for (const auto& w : REGISTRATION) {
            kept.emplace_back(new GuiTestClient);
            EXPECT_GE(r.reg(*kept.back(), w == "REGISTER_STATISTICS" ? w + " " + LOC_X : w), 0) << w;
        }
        for (const auto& w : NO_KIND) {
            kept.emplace_back(new GuiTestClient);
            const int fd = r.reg(*kept.back(), w);
            EXPECT_GE(fd, 0) << w;
            no_kind_fds.push_back(fd);
        }
        // Refused: "fail 1" and the close, for the five words used by
        // nothing, a word in another case and an empty word.
        for (const std::string& w : {std::string("ok"), std::string("fail"),
                                     std::string("SW_PARTITON"), std::string("ASSIGN_MASTER"),
                                     std::string("SYNC_TIME"), std::string("register_topology"),
                                     std::string(" REGISTER_TOPOLOGY")}) {
            GuiTestClient c;
            ASSERT_TRUE(c.registerAs(w));
            std::string got;
            ASSERT_TRUE(r.answer(c, got)) << w;
            EXPECT_EQ(got, "fail 1") << w;
            EXPECT_TRUE(c.closedWithin(5000)) << w;
        }
        EXPECT_EQ(linesWith(r.trace(), "Qorniod::main: 2 ack=fail"), 7u);

        const auto all = A::clients(r.d);
        for (auto t : {IoClient::TYPE_TOPOLOGY, IoClient::TYPE_MANAGEMENT, IoClient::TYPE_EVENT_LOG,
                       IoClient::TYPE_STATISTICS}) {
            ASSERT_EQ(all.count(t), 1u);
            EXPECT_EQ(all.at(t).size(), 1u);
        }
        ASSERT_EQ(all.count(IoClient::TYPE_NONE), 1u);
        EXPECT_EQ(all.at(IoClient::TYPE_NONE).size(), NO_KIND.size());
        // Registered sockets are polled after the listening and hub sockets.
        EXPECT_EQ(A::pollFds(r.d).size(), 2 + REGISTRATION.size() + NO_KIND.size());

        // Notices reach the kinds, never the clients of no kind.
        for (auto t : {REFRESH_TOPO, REFRESH_MNG, REFRESH_EVENT})
            EXPECT_EQ(A::multicast(r.d, t, 70, 0, ""), 0);
        std::string got;
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(kept[i]->readLine(got, 2000));
            EXPECT_EQ(got.substr(got.find(' ')), " 71");
        }
        for (size_t i = REGISTRATION.size(); i < kept.size(); ++i)
            EXPECT_FALSE(iodtest::readableWithin(kept[i]->fd(), 100)) << NO_KIND[i - 4];

        // Any byte from a client of no kind closes it.
        const size_t before = r.kind(IoClient::TYPE_NONE).size();
        ASSERT_TRUE(kept[4]->sendBytes("x"));
        ASSERT_TRUE(r.turnUntil([&] { return r.kind(IoClient::TYPE_NONE).size() == before - 1; }));
        EXPECT_TRUE(kept[4]->closedWithin(5000));
        EXPECT_TRUE(r.traced("Qorniod::main: lost client socket=" + std::to_string(no_kind_fds[0])));
    });
}

TEST(QorniodClientWords, RestOfTheLineIsDataOrTheLocation)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        GuiTestClient topo, stats, nm;
        EXPECT_GE(r.reg(topo, "REGISTER_TOPOLOGY more text"), 0);
        EXPECT_TRUE(r.traced("IoCmd::receive: read size=18 com=REGISTER_TOPOLOGY, loc=, "
                             "data=more text"));
        EXPECT_EQ(r.kind(IoClient::TYPE_TOPOLOGY).size(), 1u);
        EXPECT_GE(r.reg(nm, "NM  x"), 0);
        EXPECT_TRUE(r.traced("IoCmd::receive: read size=3 com=NM, loc=, data= x"));

        const std::string spaced = LOC_X + "  T1 x";
        const int fd = r.reg(stats, "REGISTER_STATISTICS " + spaced);
        ASSERT_GE(fd, 0);
        const auto list = r.kind(IoClient::TYPE_STATISTICS);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].getLocation(), spaced);
        EXPECT_EQ(list[0].getSocket(), fd);
        EXPECT_EQ(A::statisticalDevs(r.d).count(spaced), 1u);
        const auto out = A::entries(r.d, A::outQueue(r.d));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(out[0].getPayload() == spaced);
    });
}

// Only the local host: the peer's address must be the accepted socket's
// local one.
TEST(QorniodClientWords, PeerFromAnotherAddressIsClosedUnanswered)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const size_t lines = r.trace().size();
        GuiTestClient c;
        ASSERT_TRUE(c.connect(9295, "127.0.0.2"));
        ASSERT_TRUE(c.sendBytes(std::string("REGISTER_TOPOLOGY\0", 18)));
        ASSERT_TRUE(r.turnUntil([&] { return r.trace().size() > lines; }));
        EXPECT_TRUE(c.closedWithin(5000));
        const auto texts = r.trace();
        ASSERT_EQ(texts.size(), lines + 1) << texts.back();
        EXPECT_EQ(texts.back(), "Qorniod::main: New client on listen_socket " +
                                    std::to_string(A::listenFd(r.d)) + ".");
        EXPECT_TRUE(r.kind(IoClient::TYPE_TOPOLOGY).empty());
    });
}

// ---- A registration holds the loop for at most 10 s each way ---------------------

TEST(QorniodClientWaits, SilentClientIsRefusedAtTheBoundAndTheNextOneServed)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        GuiTestClient silent, next;
        ASSERT_TRUE(silent.connect());
        const auto t0 = steady::now();
        ASSERT_TRUE(next.registerAs("REGISTER_MANAGEMENT"));
        std::string got;
        ASSERT_TRUE(r.answer(silent, got));
        const double refused_at = secondsSince(t0);
        EXPECT_EQ(got, "fail 1");
        EXPECT_GE(refused_at, 9.9);
        EXPECT_LT(refused_at, 13.0);
        EXPECT_TRUE(silent.closedWithin(5000));
        ASSERT_TRUE(r.answer(next, got));
        EXPECT_EQ(got, "ok 1");
        EXPECT_LT(secondsSince(t0), 13.0);
    });
}

TEST(QorniodClientWaits, ClientThatTakesNoAnswerHoldsTheLoopAtMostTheBound)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        stuck_fd = -1;
        qorniodSeams().client_send = firstSocketStuck;
        GuiTestClient stuck, next;
        ASSERT_TRUE(stuck.registerAs("REGISTER_TOPOLOGY"));
        const auto t0 = steady::now();
        ASSERT_TRUE(next.registerAs("REGISTER_TOPOLOGY"));
        std::string got;
        ASSERT_TRUE(r.answer(next, got));
        qorniodSeams().client_send = nullptr;
        EXPECT_EQ(got, "ok 1");
        const double took = secondsSince(t0);
        EXPECT_GE(took, 9.5);
        EXPECT_LT(took, 13.0);
        // The one that took nothing stays registered.
        EXPECT_EQ(r.kind(IoClient::TYPE_TOPOLOGY).size(), 2u);
        EXPECT_FALSE(r.traced("line cut after"));
    });
}

// ---- Statistics locations and the gate ---------------------------------------------

TEST(QorniodClientStatistics, OneRequestPerLocationAndKnownDevicesTaken)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int me = A::mySourceId(r.d);
        GuiTestClient a, b, c, y;
        const int fa = r.reg(a, "REGISTER_STATISTICS " + LOC_X);
        const int fb = r.reg(b, "REGISTER_STATISTICS " + LOC_X);
        ASSERT_GE(fa, 0);
        ASSERT_GE(fb, 0);

        // One GET_DEVICE_ID, and one copy awaiting its answer.
        const auto out = A::entries(r.d, A::outQueue(r.d));
        const auto sent = A::entries(r.d, A::sentQueue(r.d));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(sent.size(), 1u);
        for (const NmMsg& m : {out[0], sent[0]}) {
            EXPECT_EQ(m.getCommand(), APPL_QUERY);
            EXPECT_EQ(m.getSubCommand(), GET_DEVICE_ID);
            EXPECT_EQ(m.getSubCommand(), 30);
            EXPECT_EQ(m.getDestination(), 0);
            EXPECT_EQ(m.getSourceId(), me);
            EXPECT_TRUE(m.getPayload() == LOC_X); // no zero byte
            EXPECT_EQ(m.getSequence(), out[0].getSequence());
        }
        EXPECT_EQ(out[0].getSequence() / 1000, me);
        for (const IoClient& s : r.kind(IoClient::TYPE_STATISTICS))
            EXPECT_EQ(s.getDeviceId(), -1);
        auto devs = A::statisticalDevs(r.d);
        ASSERT_EQ(devs.size(), 1u);
        EXPECT_EQ(devs.at(LOC_X).getDeviceId(), -1);
        EXPECT_EQ(devs.at(LOC_X).getSocket(), -1);
        EXPECT_EQ(devs.at(LOC_X).getType(), IoClient::TYPE_NONE);

        // Once the location's device is known, a new client takes it and
        // asks nothing.
        A::setDeviceOf(r.d, fa, 10007);
        const int fc = r.reg(c, "REGISTER_STATISTICS " + LOC_X);
        ASSERT_GE(fc, 0);
        EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 1);
        EXPECT_EQ(A::queued(r.d, A::sentQueue(r.d)), 1);
        for (const IoClient& s : r.kind(IoClient::TYPE_STATISTICS)) {
            if (s.getSocket() == fc) {
                EXPECT_EQ(s.getDeviceId(), 10007);
            }
        }
        // Another location asks again.
        ASSERT_GE(r.reg(y, "REGISTER_STATISTICS " + LOC_Y), 0);
        EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 2);
        EXPECT_TRUE(A::entries(r.d, A::outQueue(r.d))[1].getPayload() == LOC_Y);
    });
}

TEST(QorniodClientStatistics, GateOpensForTheFirstAndClosesAfterTheLast)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        ASSERT_EQ(A::closeGateAsInit(r.d), 0);
        GuiTestClient topo, s1, s2;
        const int ft = r.reg(topo, "REGISTER_TOPOLOGY");
        EXPECT_TRUE(A::gate(r.d).isClosed());
        const int f1 = r.reg(s1, "REGISTER_STATISTICS " + LOC_X);
        EXPECT_FALSE(A::gate(r.d).isClosed());
        EXPECT_FALSE(A::mainHoldsGate(r.d));
        const int f2 = r.reg(s2, "REGISTER_STATISTICS " + LOC_Y);
        ASSERT_GE(f2, 0);
        ASSERT_TRUE(r.closeClient(s1, f1));
        EXPECT_FALSE(A::gate(r.d).isClosed());

        // The last one closes while a statistics pass runs: the close waits
        // for the pass to end.
        ASSERT_EQ(A::gate(r.d).enterPass(), 0);
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            s2.close();
            r.turnUntil([&] {
                return r.traced("Qorniod::main: close client socket=" + std::to_string(f2));
            });
            closed = true;
        });
        // Nothing to wait for but time: the close must not finish meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(closed.load());
        ASSERT_EQ(A::gate(r.d).leavePass(), 0);
        closer.join();
        EXPECT_TRUE(closed.load());
        EXPECT_TRUE(A::gate(r.d).isClosed());
        EXPECT_TRUE(A::mainHoldsGate(r.d));

        // A topology client that goes leaves its kind's list, empty.
        ASSERT_TRUE(r.closeClient(topo, ft));
        const auto all = A::clients(r.d);
        ASSERT_EQ(all.count(IoClient::TYPE_TOPOLOGY), 1u);
        EXPECT_TRUE(all.at(IoClient::TYPE_TOPOLOGY).empty());
        ASSERT_EQ(all.count(IoClient::TYPE_STATISTICS), 1u);
        EXPECT_TRUE(all.at(IoClient::TYPE_STATISTICS).empty());
        EXPECT_TRUE(A::statisticalDevs(r.d).empty());
    });
}

// A closed statistics client takes its location along unless another
// client of the same location, whose device is known, remains.
TEST(QorniodClientStatistics, ClosingEraseRule)
{
    struct Client {
        const std::string* location;
        int device; // -1: not known yet
    };
    struct Case {
        const char* name;
        std::vector<Client> clients; // the first one closes
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"X and Y on one device", {{&LOC_X, 10007}, {&LOC_Y, 10007}}, {LOC_Y}},
        {"two of X, device known", {{&LOC_X, 10007}, {&LOC_X, 10007}}, {LOC_X}},
        {"two of X, device not known", {{&LOC_X, -1}, {&LOC_X, -1}}, {}},
        {"the only client of X", {{&LOC_X, 10007}}, {}},
        {"X closes, Y waits for its device", {{&LOC_X, 10007}, {&LOC_Y, -1}}, {LOC_Y}},
    };
    for (const Case& c : cases) {
        runInNetnsResolving([&] {
            Rig r;
            ASSERT_TRUE(r.start());
            std::vector<std::unique_ptr<GuiTestClient>> clients;
            std::vector<int> fds;
            for (const Client& cl : c.clients) {
                clients.emplace_back(new GuiTestClient);
                fds.push_back(r.reg(*clients.back(), "REGISTER_STATISTICS " + *cl.location));
                ASSERT_GE(fds.back(), 0);
            }
            for (size_t i = 0; i < c.clients.size(); ++i) {
                if (c.clients[i].device != -1)
                    A::setDeviceOf(r.d, fds[i], c.clients[i].device);
            }
            ASSERT_TRUE(r.closeClient(*clients[0], fds[0]));
            std::vector<std::string> kept;
            for (const auto& e : A::statisticalDevs(r.d))
                kept.push_back(e.first);
            EXPECT_EQ(kept, c.kept) << c.name;
            EXPECT_EQ(r.kind(IoClient::TYPE_STATISTICS).size(), c.clients.size() - 1) << c.name;
        });
    }
}

// A location erased while its device was still unknown is asked for again
// by its next registration.
TEST(QorniodClientStatistics, ErasedLocationIsAskedForAgain)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        GuiTestClient a, b, c;
        const int fa = r.reg(a, "REGISTER_STATISTICS " + LOC_X);
        ASSERT_GE(r.reg(b, "REGISTER_STATISTICS " + LOC_X), 0);
        ASSERT_TRUE(r.closeClient(a, fa));
        EXPECT_TRUE(A::statisticalDevs(r.d).empty());
        ASSERT_GE(r.reg(c, "REGISTER_STATISTICS " + LOC_X), 0);
        EXPECT_EQ(A::statisticalDevs(r.d).count(LOC_X), 1u);
        EXPECT_EQ(A::queued(r.d, A::outQueue(r.d)), 2);
        EXPECT_EQ(A::queued(r.d, A::sentQueue(r.d)), 2);
    });
}
