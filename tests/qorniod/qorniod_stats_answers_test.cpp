// The I/O daemon's statistics answers as its hub-message worker takes them:
// the topology daemon's device ids (to every client of the location; a
// failure to the last one only; short answers such as the hub's refusal),
// a device's counters and errors (to the clients of the port asked about,
// not to every client of the device), reset results, a device out of reach,
// and answers whose requests are gone.
//
// A daemon object in the test's process with real statistics clients
// registered through its loop; answers go straight into nm_in_queue, and a
// worker pass is a call here. The requests are the daemon's own: those the
// registrations and the polling pass queued.

#include "HostNs.h"
#include "qorniod_stats_rig.h"

#include "NmMsgEnums.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using iodtest::deviceIdPayload;
using iodtest::GUID;
using iodtest::le32;
using iodtest::LOC_X;
using iodtest::LOC_Y;
using iodtest::missingInOrder;
using iodtest::PORT;
using iodtest::PREFIX;
using iodtest::SWITCH_DEV;
using qorntest::runInNetnsResolving;
using A = QorniodTestAccess;

namespace {

using Rig = iodtest::StatsRig;

const std::string GOT_ANSWER = "Qorniod::process_qornd_thr: request ";

std::string statsLine(const std::string& text, int seq)
{
    return "READ_STATISTICS " + text + " " + std::to_string(seq + 1);
}

const IoClient* clientOf(const std::vector<IoClient>& list, int fd)
{
    for (const IoClient& c : list)
        if (c.getSocket() == fd)
            return &c;
    return nullptr;
}

// A counter answer of a device: result 0, the device id, the text.
std::string countersPayload(int device, const std::string& text)
{
    return le32(0) + le32(device) + text;
}

} // namespace

// ---- Device-id answers ---------------------------------------------------------------

TEST(QorniodDeviceIdAnswer, SuccessFillsEveryClientOfTheLocationAndItsEntry)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int a = r.stats(LOC_X), b = r.stats(LOC_X), c = r.stats(LOC_Y);
        ASSERT_GE(c, 0);
        const int seq = r.awaitedSeq(GET_DEVICE_ID, LOC_X);
        ASSERT_GT(seq, 0);
        r.deliver(NM_REPLY, GET_DEVICE_ID, seq, 1, deviceIdPayload(0, SWITCH_DEV, LOC_X));
        ASSERT_EQ(r.tick(), 0);

        const auto stats = r.kind(IoClient::TYPE_STATISTICS);
        for (int i : {a, b}) {
            const IoClient* cl = clientOf(stats, r.fds[i]);
            ASSERT_NE(cl, nullptr);
            EXPECT_EQ(cl->getDeviceId(), SWITCH_DEV);
            EXPECT_EQ(cl->getPortIndex(), PORT);
            EXPECT_EQ(cl->getNodeGuid(), GUID);
            EXPECT_EQ(cl->getSubnetPrefix(), PREFIX);
        }
        EXPECT_EQ(clientOf(stats, r.fds[c])->getDeviceId(), -1);
        const auto devs = A::statisticalDevs(r.d);
        const IoClient& x = devs.at(LOC_X);
        EXPECT_EQ(x.getDeviceId(), SWITCH_DEV);
        EXPECT_EQ(x.getLocation(), LOC_X);
        EXPECT_EQ(x.getPortIndex(), PORT);
        EXPECT_EQ(x.getNodeGuid(), GUID);
        EXPECT_EQ(x.getSubnetPrefix(), PREFIX);
        EXPECT_EQ(x.getSocket(), -1);
        EXPECT_EQ(x.getType(), IoClient::TYPE_NONE);
        EXPECT_EQ(devs.at(LOC_Y).getDeviceId(), -1);
        EXPECT_EQ(r.count("new statistical_devs pair loc=" + LOC_X + " dev_id=10005 port=3 guid=" +
                          GUID + " prefix=" + PREFIX),
                  2u);
        EXPECT_TRUE(r.awaited(GET_DEVICE_ID, LOC_X).empty());
        EXPECT_EQ(r.awaited(GET_DEVICE_ID, LOC_Y).size(), 1u);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0);
        for (int i : {a, b, c})
            EXPECT_EQ(r.next(i), "") << i;

        // The hub's form of the answer is taken as well.
        r.deliver(APPL_REPLY, GET_DEVICE_ID, r.awaitedSeq(GET_DEVICE_ID, LOC_Y), 1,
                  deviceIdPayload(0, 10006, LOC_Y));
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(A::statisticalDevs(r.d).at(LOC_Y).getDeviceId(), 10006);
    });
}

TEST(QorniodDeviceIdAnswer, FailureIsToldToTheLastClientOfTheLocationOnly)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int a = r.stats(LOC_X), b = r.stats(LOC_X), c = r.stats(LOC_Y);
        ASSERT_GE(c, 0);
        const int seq = r.awaitedSeq(GET_DEVICE_ID, LOC_X);
        // The topology daemon's answer for a location it does not know: the
        // location twice, no GUID and no prefix.
        r.deliver(NM_REPLY, GET_DEVICE_ID, seq, 1,
                  deviceIdPayload(NO_SUCH_DEVICE_IN_TOPODB, -1, LOC_X, LOC_X, "", ""));
        ASSERT_EQ(r.tick(), 0);

        EXPECT_EQ(r.next(b, 2000), statsLine("Error in GET_DEVICE_ID -14", seq));
        EXPECT_EQ(r.next(a), "");
        EXPECT_EQ(r.next(c), "");
        for (const IoClient& cl : r.kind(IoClient::TYPE_STATISTICS))
            EXPECT_EQ(cl.getDeviceId(), -1);
        EXPECT_EQ(A::statisticalDevs(r.d).at(LOC_X).getDeviceId(), -1);
        EXPECT_EQ(missingInOrder(r.trace(), {"Qorniod::process_qornd_thr: GET_DEVICE_ID error.",
                                             "Handling GET_DEVICE_ID error.",
                                             GOT_ANSWER + "GET_DEVICE_ID removed from queue."}),
                  "");
        EXPECT_EQ(r.count("new statistical_devs pair"), 0u);
        EXPECT_TRUE(r.awaited(GET_DEVICE_ID, LOC_X).empty());
        // Not asked for: the location stays without a device.
        r.poll();
        EXPECT_TRUE(r.queuedOut(READ_STATISTICS).empty());
    });
}

// Answers too short to name a device, the hub's own refusal among them:
// the location is the one the request asked about, the result what the
// answer's first bytes say (a failure in any case), and nothing past the
// payload is read.
TEST(QorniodDeviceIdAnswer, ShortAnswersFailForTheLocationOfTheirRequest)
{
    struct Case {
        const char* name;
        std::string payload;
        int told; // the result the client is told
    };
    const std::vector<Case> cases = {
        {"the hub's refusal", le32(NM_FAIL_IO_REQ_DENIED), 25},
        {"a result and half a device id", le32(-15) + std::string("\x10\x27", 2), -15},
        {"success without a device", le32(0), CMD_FAILED},
        {"two bytes", std::string("\x19\x00", 2), CMD_FAILED},
        {"empty", std::string(), CMD_FAILED},
    };
    runInNetnsResolving([&] {
        Rig r;
        ASSERT_TRUE(r.start());
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const std::string loc = LOC_X + std::to_string(i);
            const int first = r.stats(loc), last = r.stats(loc);
            ASSERT_GE(last, 0);
            const int seq = r.awaitedSeq(GET_DEVICE_ID, loc);
            r.deliver(NM_REPLY, GET_DEVICE_ID, seq, 1, c.payload);
            ASSERT_EQ(r.tick(), 0) << c.name;
            EXPECT_EQ(r.next(last, 2000),
                      statsLine("Error in GET_DEVICE_ID " + std::to_string(c.told), seq))
                << c.name;
            EXPECT_EQ(r.next(first), "") << c.name;
            EXPECT_EQ(A::statisticalDevs(r.d).at(loc).getDeviceId(), -1) << c.name;
            EXPECT_TRUE(r.awaited(GET_DEVICE_ID, loc).empty()) << c.name;
        }
        // With no request to say which location it is about, nobody is told.
        const size_t missed = r.count("didn't find GET_DEVICE_ID");
        r.deliver(NM_REPLY, GET_DEVICE_ID, 4242, 1, le32(NM_FAIL_IO_REQ_DENIED));
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(r.count("didn't find GET_DEVICE_ID"), missed + 1);
        for (size_t i = 0; i < r.clients.size(); ++i)
            EXPECT_EQ(r.next(static_cast<int>(i), 20), "") << i;
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0);
    });
}

TEST(QorniodDeviceIdAnswer, AnswerForALocationNobodyHoldsChangesNothing)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int gone = r.stats(LOC_X), stays = r.stats(LOC_Y);
        ASSERT_GE(stays, 0);
        const int seq = r.awaitedSeq(GET_DEVICE_ID, LOC_X);
        ASSERT_TRUE(r.closeClient(r.client(gone), r.fds[gone]));
        ASSERT_EQ(A::statisticalDevs(r.d).count(LOC_X), 0u);

        for (int result : {0, NO_SUCH_DEVICE_IN_TOPODB}) {
            r.deliver(NM_REPLY, GET_DEVICE_ID, seq, 1, deviceIdPayload(result, SWITCH_DEV, LOC_X));
            ASSERT_EQ(r.tick(), 0);
        }
        EXPECT_EQ(A::statisticalDevs(r.d).count(LOC_X), 0u);
        EXPECT_EQ(A::statisticalDevs(r.d).at(LOC_Y).getDeviceId(), -1);
        EXPECT_EQ(r.kind(IoClient::TYPE_STATISTICS).at(0).getDeviceId(), -1);
        EXPECT_EQ(r.next(stays), "");
        EXPECT_EQ(r.count("new statistical_devs pair"), 0u);
        EXPECT_EQ(r.count("Handling GET_DEVICE_ID error."), 0u);
        EXPECT_TRUE(r.awaited(GET_DEVICE_ID, LOC_X).empty());
        EXPECT_EQ(r.count(GOT_ANSWER + "GET_DEVICE_ID removed from queue."), 2u);
        EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0);
    });
}

// An answer whose request is no longer awaited: the two lines of its
// removal, and the answer is still handled.
TEST(QorniodDeviceIdAnswer, AnswerWhoseRequestIsGoneIsStillHandled)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int a = r.stats(LOC_X);
        ASSERT_GE(a, 0);
        r.deliver(NM_REPLY, GET_DEVICE_ID, 4242, 1, deviceIdPayload(0, SWITCH_DEV, LOC_X));
        ASSERT_EQ(r.tick(), 0);
        EXPECT_EQ(missingInOrder(r.trace(),
                                 {"Qorniod::process_qornd_thr: Warning nm_send_queue.findQueueBySeq "
                                  "didn't find GET_DEVICE_ID",
                                  GOT_ANSWER + "GET_DEVICE_ID removed from queue."}),
                  "");
        EXPECT_EQ(A::statisticalDevs(r.d).at(LOC_X).getDeviceId(), SWITCH_DEV);
        // The request that was not answered still waits.
        EXPECT_EQ(r.awaited(GET_DEVICE_ID, LOC_X).size(), 1u);
    });
}

// ---- Counter and reset answers ----------------------------------------------------------

// Two ports whose subnet's master runs on one switch: each port's counters
// reach only the clients of that port.
TEST(QorniodStatisticsAnswer, CountersReachOnlyTheClientsOfTheirPort)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int a = r.stats(LOC_X), b = r.stats(LOC_X), c = r.stats(LOC_Y);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(r.nameDevice(LOC_X));
        ASSERT_TRUE(r.nameDevice(LOC_Y));
        r.poll();
        const int sx = r.awaitedSeq(READ_STATISTICS, LOC_X);
        const int sy = r.awaitedSeq(READ_STATISTICS, LOC_Y);
        ASSERT_GT(sx, 0);
        ASSERT_GT(sy, 0);
        const std::string tx = "SEC 0x00000001 PRP 0x0000000a \"No Reset Done\"";
        const std::string ty = "SEC 0x00000002 PRP 0x0000000b \"No Reset Done\"";
        r.deliver(DEV_REPLY, READ_STATISTICS, sy, SWITCH_DEV, countersPayload(SWITCH_DEV, ty));
        r.deliver(DEV_REPLY, READ_STATISTICS, sx, SWITCH_DEV, countersPayload(SWITCH_DEV, tx));
        ASSERT_EQ(r.tick(), 0);

        for (int i : {a, b}) {
            EXPECT_EQ(r.next(i, 2000), statsLine(tx, sx)) << i;
            EXPECT_EQ(r.next(i), "") << i;
        }
        EXPECT_EQ(r.next(c, 2000), statsLine(ty, sy));
        EXPECT_EQ(r.next(c), "");
        EXPECT_TRUE(r.awaited(READ_STATISTICS).empty());
        EXPECT_EQ(r.count("Qorniod::process_qornd_thr: multicast type=29, seq=" + std::to_string(sx) +
                          ". rc=0"),
                  1u);
        EXPECT_EQ(r.count(GOT_ANSWER + "READ_STATISTICS removed from queue."), 2u);
    });
}

// Failures and odd answers to a request about X, with Y on the same switch.
TEST(QorniodStatisticsAnswer, FailuresReachTheClientsOfTheirPort)
{
    struct Case {
        const char* name;
        eNmMsgCommand cmd;
        eNmMsgDestinationState state;
        std::string payload; // empty: a copy of the request's
        bool requested;      // the answer's request is awaited
        std::string to_x, to_y; // the text each port's client receives
    };
    const std::string fallback = "SEC 0x00000003";
    const std::vector<Case> cases = {
        {"failed at the switch", NM_REPLY, REPLIED, le32(-30) + "READ_STATISTICS failed at switch",
         true, "Error in READ_STATISTICS -30", ""},
        {"switch out of reach", COM_REPLY, DEV_TIMED_OUT, "", true, "Error in READ_STATISTICS 10",
         ""},
        {"device id 0", DEV_REPLY, REPLIED, countersPayload(0, "SEC 0x00000001"), true, "", ""},
        // A late answer names no port: nobody is told.
        {"request no longer awaited: dropped", DEV_REPLY, REPLIED,
         countersPayload(SWITCH_DEV, fallback), false, "", ""},
    };
    runInNetnsResolving([&] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int x = r.stats(LOC_X), y = r.stats(LOC_Y);
        ASSERT_GE(y, 0);
        ASSERT_TRUE(r.nameDevice(LOC_X));
        ASSERT_TRUE(r.nameDevice(LOC_Y));
        for (const Case& c : cases) {
            r.poll();
            const auto req = r.awaited(READ_STATISTICS, LOC_X);
            ASSERT_FALSE(req.empty());
            const int seq = c.requested ? req.back().getSequence() : 4242;
            const size_t awaited = r.awaited(READ_STATISTICS).size();
            const size_t bad_id = r.count("multicast failed bad dev id");
            r.deliver(c.cmd, READ_STATISTICS, seq, SWITCH_DEV,
                      c.payload.empty() ? req.back().getPayload() : c.payload, c.state);
            ASSERT_EQ(r.tick(), 0) << c.name;
            EXPECT_EQ(r.next(x, c.to_x.empty() ? 100 : 2000),
                      c.to_x.empty() ? "" : statsLine(c.to_x, seq))
                << c.name;
            EXPECT_EQ(r.next(y, c.to_y.empty() ? 100 : 2000),
                      c.to_y.empty() ? "" : statsLine(c.to_y, seq))
                << c.name;
            EXPECT_EQ(r.awaited(READ_STATISTICS).size(), awaited - (c.requested ? 1 : 0)) << c.name;
            EXPECT_EQ(r.count("multicast failed bad dev id"),
                      bad_id + (c.to_x.empty() && c.requested ? 1 : 0))
                << c.name;
            EXPECT_EQ(r.count("answer seq=" + std::to_string(seq) + " of dev=" +
                              std::to_string(SWITCH_DEV) + " is no longer awaited. Dropped."),
                      c.requested ? 0u : 1u)
                << c.name;
            EXPECT_EQ(A::queued(r.d, A::inQueue(r.d)), 0) << c.name;
        }
        EXPECT_EQ(r.count("Qorniod::process_qornd_thr: READ_STATISTICS error."), 2u);
    });
}

TEST(QorniodStatisticsAnswer, ResetAnswers)
{
    struct Case {
        const char* name;
        eNmMsgCommand cmd;
        eNmMsgDestinationState state;
        int result;
        bool requested;
        std::string to_x, to_y;
    };
    const std::vector<Case> cases = {
        {"done", DEV_REPLY, REPLIED, 0, true, "", ""},
        {"failed at the switch", NM_REPLY, REPLIED, -11, true, "Error in RESET_STATISTICS -11", ""},
        {"switch out of reach", COM_REPLY, DEV_TIMED_OUT, 0, true, "Error in RESET_STATISTICS 10",
         ""},
        {"request no longer awaited: dropped", NM_REPLY, REPLIED, -11, false, "", ""},
    };
    runInNetnsResolving([&] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int x = r.stats(LOC_X), y = r.stats(LOC_Y);
        ASSERT_GE(y, 0);
        ASSERT_TRUE(r.nameDevice(LOC_X));
        ASSERT_TRUE(r.nameDevice(LOC_Y));
        int seq = 0;
        for (const Case& c : cases) {
            NmMsg req;
            req.msgResetStatistics(A::mySourceId(r.d), LOC_X, SWITCH_DEV, PORT, GUID, PREFIX);
            seq = req.getSequence();
            if (c.requested)
                A::sentQueue(r.d).addQueue(req, r.d.nm_trace, "TEST");
            const std::string payload = c.cmd == COM_REPLY
                                            ? req.getPayload()
                                            : le32(c.result) + "RESET_STATISTICS failed at switch";
            r.deliver(c.cmd, RESET_STATISTICS, seq, SWITCH_DEV, payload, c.state);
            ASSERT_EQ(r.tick(), 0) << c.name;
            EXPECT_EQ(r.next(x, c.to_x.empty() ? 100 : 2000),
                      c.to_x.empty() ? "" : statsLine(c.to_x, seq))
                << c.name;
            EXPECT_EQ(r.next(y, c.to_y.empty() ? 100 : 2000),
                      c.to_y.empty() ? "" : statsLine(c.to_y, seq))
                << c.name;
            EXPECT_TRUE(r.awaited(RESET_STATISTICS).empty()) << c.name;
        }
        EXPECT_EQ(r.count("Qorniod::process_qornd_thr: got RESET_STATISTICS."), cases.size());
        EXPECT_EQ(r.count("Handling RESET_STATISTICS error."), cases.size() - 1);
        EXPECT_EQ(r.count(GOT_ANSWER + "RESET_STATISTICS removed from queue."), cases.size());
    });
}

// The switch daemon's counter text, and one with runs of blanks and quotes,
// reach the client byte for byte.
TEST(QorniodStatisticsAnswer, CounterTextArrivesByteForByte)
{
    runInNetnsResolving([] {
        Rig r;
        ASSERT_TRUE(r.start());
        const int x = r.stats(LOC_X);
        ASSERT_GE(x, 0);
        ASSERT_TRUE(r.nameDevice(LOC_X));

        read_statistics_results counters{};
        counters.SEC = 0x1;
        counters.PTDA = 0x123456789abcdefULL;
        counters.PRP = 0xffffffffu;
        NmMsg answer;
        answer.setStats(SWITCH_DEV, counters, 0);
        const std::vector<std::string> texts = {
            answer.getPayload().substr(8),
            "  SEC  0x0 \"a  b\" 'c'\t~ \"\" ",
        };
        ASSERT_NE(texts[0].find("PTDA 0x0123456789abcdef"), std::string::npos);
        ASSERT_EQ(texts[0].substr(texts[0].size() - 15), "\"No Reset Done\"");
        for (const std::string& text : texts) {
            r.poll();
            const int seq = r.awaitedSeq(READ_STATISTICS, LOC_X);
            r.deliver(DEV_REPLY, READ_STATISTICS, seq, SWITCH_DEV, countersPayload(SWITCH_DEV, text));
            ASSERT_EQ(r.tick(), 0);
            EXPECT_EQ(r.next(x, 2000), statsLine(text, seq));
            EXPECT_TRUE(r.client(x).partial().empty());
        }
    });
}
