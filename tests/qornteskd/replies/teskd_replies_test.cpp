// The service-processor daemon's reply handling and reply thread: what each
// hardware-server answer makes of the statistics, diagnostics and explore
// requests, how answers find their hub message, the register reply, notices
// and late answers, and answers the daemon cannot read.

#include "teskd_exchange_util.h"

#include <ctime>

using namespace teskdtest;

namespace {

// The first four bytes of a failed answer, in the spaced form hex() gives. Read as a little-endian
// signed number, E1 FF FF FF is 0xFFFFFFE1, that is -31; the next two are -30 and -29.
const std::string E1 = "E1 FF FF FF"; // UNEXPECTED_MSG_PACKET
const std::string E2 = "E2 FF FF FF"; // BAD_RESP_OR_TIMEOUT
const std::string E3 = "E3 FF FF FF"; // UNEXPECTED_COMMAND

std::string textHex(const std::string& s) { return hex(s); }

// The tests run one exchange at a time: sendOut() puts a request through the daemon, reply() feeds
// it a hardware-server answer, and takeAnswer() collects what goes back to the hub. Both helpers
// clear what they looked at, so a later check sees only what came after.
class TeskdRepliesTest : public TeskdExchangeTest {
protected:
    // The request dispatched as the hub-request thread would; its sequence.
    NmMsg sendOut(const NmMsg& req)
    {
        // Queueing alone sends nothing; pass() has to run before an answer can find the request
        // waiting in nm_in_queue.
        add(req);
        EXPECT_EQ(pass(), 0);
        clearSent();
        return req;
    }
    // The one answer on nm_out_queue, and the queue cleared.
    NmMsg takeAnswer()
    {
        // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
        // With no answer the caller gets a default NmMsg, so its own checks fail instead of an
        // index running past the end.
        const std::vector<NmMsg> a = out();
        EXPECT_EQ(a.size(), 1u);
        clearOut();
        return a.empty() ? NmMsg() : a[0];
    }
};

// One request and the single answer fed to it. The major and minor go into the answer's header,
// while the payload starts with the return code.
struct StatsCase {
    const char* name;
    eNmMsgSubCommand scmd;
    unsigned char major, minor;
    std::string payload;
    std::string want_hex; // whole answer payload, as hex
};

// Feeds each answer to a fresh request and compares the whole reply. A success starts with four
// zero bytes, to which the diagnostics requests add the mode as a fifth; a failure is a four-byte
// code followed by the request's name and "failed".
TEST_F(TeskdRepliesTest, StatisticsAndDiagnosticsAnswersBecomeTheirReplies)
{
    auto op = [](eNmMsgSubCommand s) -> uint16_t {
        return s == RESET_STATISTICS ? 0x8C09
               : s == READ_STATISTICS ? 0x0C08
               : s == SET_DIAGNOSTICS_MODE ? 0x8C0A
                                          : 0x0C0A;
    };
    // Byte 24 is the last of the 25 and carries the mode, so the 3 written here has to come back
    // as the fifth byte of the reply.
    std::string get_diag = passThru(25, 0x0C0A);
    get_diag[24] = 3;
    // Joins code and text with a space because hex() separates bytes that way; the result compares
    // directly with the hex of the whole payload.
    auto failed = [](const std::string& code, const char* name) {
        return code + " " + textHex(std::string(name) + " failed");
    };
    const std::string read_fail = "READ_STATISTICS failed";
    // A wrong major gives E1 and a wrong operation E3; the other failures give E2. Major 0xB0 is
    // the exception to the first rule: it is the hardware server's own error reply, so it ends as
    // E2 although it is not 0x50.
    const std::vector<StatsCase> cases = {
        {"RESET success", RESET_STATISTICS, 0x50, 0x61, passThru(24, 0x8C09), "00 00 00 00"},
        {"SET_DIAGNOSTICS_MODE success: mode 0", SET_DIAGNOSTICS_MODE, 0x50, 0x61,
         passThru(24, 0x8C0A), "00 00 00 00 00"},
        {"GET_DIAGNOSTICS_MODE success: the mode read", GET_DIAGNOSTICS_MODE, 0x50, 0x61, get_diag,
         "00 00 00 00 03"},
        {"major other than 0x50", READ_STATISTICS, 0x51, 0x61, passThru(80, 0x0C08),
         failed(E1, "READ_STATISTICS")},
        {"wrong operation", READ_STATISTICS, 0x50, 0x61, passThru(80, 0x0C0A),
         failed(E3, "READ_STATISTICS")},
        {"minor 0x62", READ_STATISTICS, 0x50, 0x62, passThru(80, 0x0C08),
         failed(E2, "READ_STATISTICS")},
        {"other minor", GET_DIAGNOSTICS_MODE, 0x50, 0x63, get_diag,
         failed(E2, "GET_DIAGNOSTICS_MODE")},
        {"hardware-server error reply", READ_STATISTICS, 0xB0, 0x00, le32(1004),
         failed(E2, "READ_STATISTICS")},
        {"return code 1004", RESET_STATISTICS, 0x50, 0x61, le32(1004),
         failed(E2, "RESET_STATISTICS")},
        {"return code 1500", SET_DIAGNOSTICS_MODE, 0x50, 0x61, le32(1500),
         failed(E2, "SET_DIAGNOSTICS_MODE")},
        {"non-zero status", READ_STATISTICS, 0x50, 0x61, passThru(80, 0x0C08, 0xFFFF),
         failed(E2, "READ_STATISTICS")},
        {"payload too short for an operation", READ_STATISTICS, 0x50, 0x61, passThru(20, 0),
         failed(E2, "READ_STATISTICS")},
        {"return code 999: no operation to read", READ_STATISTICS, 0x50, 0x61, le32(999),
         failed(E2, "READ_STATISTICS")},
    };
    (void)op;
    (void)read_fail;
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp() for the test, so each case first tears that down and
        // builds anew. The last SetUp() is matched by gtest's own TearDown(), and no queue entry
        // or reset time passes from one case to the next.
        TearDown();
        SetUp();
        const NmMsg req = sendOut(stats(c.scmd, 10000, PORT1, "1"));
        ASSERT_EQ(reply(answer(c.major, c.minor, 0x101, req.getSequence(), 10000, c.payload)), 0);
        const NmMsg a = takeAnswer();
        EXPECT_EQ(a.getCommand(), DEV_REPLY);
        EXPECT_EQ(a.getDestinationState(), REPLY);
        EXPECT_EQ(a.getSequence(), req.getSequence());
        EXPECT_EQ(a.getSourceId(), req.getSourceId());
        EXPECT_EQ(a.getDestination(), 10000);
        EXPECT_EQ(hex(a.getPayload()), c.want_hex);
        // Error answers to an explore add an EXPSTATE item to its payload. The same errors on a
        // statistics or diagnostics request must not, since its reply has a fixed layout.
        EXPECT_EQ(a.getPayload().find("EXPSTATE"), std::string::npos);
        EXPECT_TRUE(in().empty()) << "the queued request leaves nm_in_queue";
        EXPECT_EQ(q().exchanges.size(), 0u);
    }
}

// Reads the statistics before and after a reset: the first reply must say that no reset was done,
// the second must end with the time at which the reset was answered.
TEST_F(TeskdRepliesTest, ReadAfterResetReportsTheResetTime)
{
    const NmMsg read0 = sendOut(stats(READ_STATISTICS, 10000, PORT1, "1"));
    std::string counters = passThru(80, 0x0C08);
    // Byte 41 is the low-order one: 0 and 5 here are reported as SEC 0x00000005.
    counters[40] = 0;
    counters[41] = 5; // SEC
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, read0.getSequence(), 10000, counters)), 0);
    std::string p = takeAnswer().getPayload();
    // A zero return code, then the device id: 10000 is 0x2710, which little-endian is 10 27 00 00.
    EXPECT_EQ(hex(p.substr(0, 8)), "00 00 00 00 10 27 00 00");
    EXPECT_NE(p.find("SEC 0x00000005 "), std::string::npos) << p;
    EXPECT_NE(p.find("\"No Reset Done\""), std::string::npos) << p;

    const NmMsg reset = sendOut(stats(RESET_STATISTICS, 10000, PORT1, "1"));
    const time_t at = ufra::timeOfDay().tv_sec;
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, reset.getSequence(), 10000, passThru(24, 0x8C09))),
              0);
    EXPECT_EQ(hex(takeAnswer().getPayload()), "00 00 00 00");

    // Moves on from the reset, so a reply that reported the time of the read would differ from the
    // expected text by 30 seconds.
    advance(30);
    const NmMsg read1 = sendOut(stats(READ_STATISTICS, 10000, PORT1, "1"));
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, read1.getSequence(), 10000, counters)), 0);
    p = takeAnswer().getPayload();
    // ctime_r needs room for at least 26 characters and ends its text with a newline, which
    // pop_back() removes before the comparison.
    char buf[64];
    ASSERT_NE(ctime_r(&at, buf), nullptr);
    std::string when(buf);
    when.pop_back();
    // The text without its newline has 24 characters and the quotes add two, so the last 26
    // characters of the payload must be exactly the quoted time, with nothing behind it.
    EXPECT_EQ(p.substr(p.size() - when.size() - 2), "\"" + when + "\"");
}

// Both requests are pending when their server disappears from the device map. They are still
// answered, but the reset time has no record to go into, so the read that follows the reset still
// reports none.
TEST_F(TeskdRepliesTest, StatisticsAnswerAfterTheServerLeftTheMap)
{
    const NmMsg reset = sendOut(stats(RESET_STATISTICS, 10000, PORT1, "1"));
    const NmMsg read = sendOut(stats(READ_STATISTICS, 10000, PORT1, "1"));
    // An empty map takes the server away after the requests went out and before their answers
    // arrive; the order matters, as both must already be waiting.
    q().processUpdateDevMap({});
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, reset.getSequence(), 10000, passThru(24, 0x8C09))),
              0);
    EXPECT_EQ(hex(takeAnswer().getPayload()), "00 00 00 00");
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, read.getSequence(), 10000, passThru(80, 0x0C08))),
              0);
    const std::string p = takeAnswer().getPayload();
    EXPECT_NE(p.find("\"No Reset Done\""), std::string::npos);
    EXPECT_EQ(q().pold_devs.size(), 0u) << "no record is created";
}

TEST_F(TeskdRepliesTest, AnswersMatchOnSequenceAndDevice)
{
    // Two clients' requests with one sequence, to different servers.
    const NmMsg a = sendOut(stats(READ_STATISTICS, 10000, PORT1, "1"));
    NmMsg b = stats(GET_DIAGNOSTICS_MODE, 10001, PORT1, "1");
    // Gives both entries the same sequence, so only the device can tell them apart.
    b.setSequence(a.getSequence());
    sendOut(b);
    ASSERT_EQ(in().size(), 2u);

    std::string diag = passThru(25, 0x0C0A);
    diag[24] = 1;
    // The second request is answered first. A search on the sequence alone could take the entry
    // for 10000, which is why the next checks look at what remains in the queue.
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x102, a.getSequence(), 10001, diag)), 0);
    NmMsg got = takeAnswer();
    EXPECT_EQ(got.getDestination(), 10001);
    EXPECT_EQ(hex(got.getPayload()), "00 00 00 00 01");
    ASSERT_EQ(in().size(), 1u);
    EXPECT_EQ(in()[0].getDestination(), 10000);

    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, a.getSequence(), 10000, passThru(80, 0x0C08))), 0);
    got = takeAnswer();
    EXPECT_EQ(got.getDestination(), 10000);
    EXPECT_EQ(hex(got.getPayload().substr(0, 8)), "00 00 00 00 10 27 00 00");
    EXPECT_TRUE(in().empty());
}

// Two queue entries agree in sequence and device and differ only in their payload, which shows
// afterwards which of them the answer was given to.
TEST_F(TeskdRepliesTest, TheLaterOfTwoEqualEntriesTakesTheAnswer)
{
    NmMsg first = explore(10000);
    first.addPayload("first");
    NmMsg second = first;
    NmMsgTestAccess::setPayload(second, "second", true);
    // One awaited answer each, so the single answer below completes the entry it finds and its
    // payload can be read from nm_out_queue.
    first.expectSubReply(1);
    second.expectSubReply(1);
    ASSERT_EQ(q().nm_in_queue.addQueue(first, q().nm_trace, "TEST"), 0);
    ASSERT_EQ(q().nm_in_queue.addQueue(second, q().nm_trace, "TEST"), 0);
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, first.getSequence(), 10000, passThru(24, 0x1104))),
              0);
    // The name answer adds its piece to the entry it found.
    const std::string p = takeAnswer().getPayload();
    EXPECT_EQ(p.substr(0, 6), "second");
    EXPECT_EQ(p.find("first"), std::string::npos);
}

TEST_F(TeskdRepliesTest, RegisterReplyNeverTouchesAPendingRequest)
{
    // A hub sequence S*1000 + counter can equal the register request's.
    NmMsg req = stats(READ_STATISTICS, 10000, PORT1, "1");
    // 111111 fits the hub's scheme as 111 * 1000 + 111, and it is also the sequence used for the
    // register replies below.
    req.setSequence(111111);
    sendOut(req);
    // With device 10000 the register reply agrees with the pending request in both sequence and
    // device, so only its kind keeps it from being taken as the answer.
    for (int devid : {0, 10000}) {
        ASSERT_EQ(reply(answer(0x20, 0x41, 0, 111111, devid, le16(0x2040) + le16(0))), 0);
        ASSERT_EQ(in().size(), 1u);
        EXPECT_EQ(in()[0].getSequence(), 111111);
        EXPECT_TRUE(out().empty());
    }
    // Once for each of the two replies, which shows that both were handled as register replies and
    // not just ignored.
    EXPECT_EQ(traced("Successfully registered with Hardware Server."), 2u);
}

TEST_F(TeskdRepliesTest, NoticesAndLateAnswersBecomeDeviceEvents)
{
    // Limits the counts below to trace text written from here on.
    const size_t mark = h->traceMark();
    // From an unknown vport, and vport 0 without a pending message: dropped.
    ASSERT_EQ(reply(answer(0xA0, 0x83, 0x999, 5, 0, passThru(24, 1))), 0);
    ASSERT_EQ(reply(answer(0x50, 0x61, 0, 5, 10000, passThru(24, 0x1104))), 0);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(in().empty());
    const std::string t = h->traceSince(mark);
    EXPECT_EQ(qorntest::countOccurrences(t, "Device ID invalid. Dropping async."), 1u);
    EXPECT_EQ(qorntest::countOccurrences(t, "Vport 0000000000 invalid. Dropping async."), 1u);

    // A notice of a type the daemon does not handle (it sends nothing, so
    // its event completes at once), and an answer whose device event is gone.
    for (const PoldMsg& m : {answer(0xA0, 0x83, 0x101, 0, 0, passThru(32, 2)),
                             answer(0x50, 0x61, 0x102, 424242, 0, passThru(24, 0x110C))}) {
        PoldMsg copy = m;
        ASSERT_EQ(reply(copy), 0);
        const NmMsg e = takeAnswer();
        // Vport 0x101 belongs to device 10000 and 0x102 to 10001; the event has to name the device
        // as its source, found from the vport because the correlator here is 0.
        const int dev = m.getVport() == 0x101 ? 10000 : 10001;
        EXPECT_EQ(e.getCommand(), DEV_ASYNC);
        EXPECT_EQ(e.getSubCommand(), ASYNC);
        EXPECT_EQ(e.getDestinationState(), REPLY);
        EXPECT_EQ(e.getSourceId(), dev);
        EXPECT_EQ(e.getDestination(), 0);
        // An event's sequence is the device id times 1000 plus a counter, so the integer division
        // drops the counter: 10001007 / 1000 is 10001.
        EXPECT_EQ(e.getSequence() / 1000, dev);
        // A state answer too short for its bytes leaves only a PARTIAL mark.
        EXPECT_EQ(e.getPayload(), m.getVport() == 0x101 ? std::string()
                                                        : std::string(" EXPSTATE ") + le32(2));
        EXPECT_TRUE(in().empty());
    }
    EXPECT_EQ(q().exchanges.size(), 0u);
}

// An answer to a hub request (its correlator names the request's server)
// that comes after the request has gone is dropped: it is no news of the
// server, and as a device event a late state answer would read as a power
// change nobody made.
TEST_F(TeskdRepliesTest, LateAnswersOfHubRequestsAreDropped)
{
    // All of these carry correlator 10000 and a sequence no request has. The zero correlator in
    // the previous test makes a late answer a device event; a server's id makes it a dropped one,
    // whether it is good or an error.
    const struct {
        const char* name;
        unsigned char major, minor;
        std::string payload;
    } cases[] = {
        {"server state", 0x50, 0x61, passThru(32, 0x110C)},
        {"server name", 0x50, 0x61, passThru(32, 0x1104)},
        {"error answer", 0x50, 0x62, passThru(32, 0x110C)},
        {"hardware-server error reply", 0xB0, 0x00, le32(1000)},
        {"return code 1004", 0x50, 0x61, le32(1004)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one daemon, so each takes its own mark; otherwise the count would grow
        // with every case.
        const size_t mark = h->traceMark();
        ASSERT_EQ(reply(answer(c.major, c.minor, 0x101, 424242, 10000, c.payload)), 0);
        EXPECT_TRUE(out().empty());
        EXPECT_TRUE(in().empty());
        EXPECT_EQ(q().exchanges.size(), 0u);
        EXPECT_EQ(qorntest::countOccurrences(
                      h->traceSince(mark),
                      "Answer seq = 424242 for device 10000 has no request any more. Dropped."),
                  1u);
    }
}

TEST_F(TeskdRepliesTest, ExploreCompletesOnlyWithItsLastAnswer)
{
    const NmMsg req = sendOut(explore(10000));
    // An explore awaits five answers, one per operation. The loop checks before each that nothing
    // has gone to the hub yet, so only the fifth may release the reply.
    const uint16_t ops[] = {0x0103, 0x0107, 0x1104, 0x0F0B, 0x110C};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(out().empty()) << "answer " << i;
        ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, req.getSequence(), 10000, passThru(32, ops[i]))),
                  0);
    }
    const NmMsg a = takeAnswer();
    EXPECT_EQ(a.getCommand(), DEV_REPLY);
    EXPECT_EQ(a.getSequence(), req.getSequence());
    EXPECT_EQ(a.getSourceId(), req.getSourceId());
    EXPECT_EQ(a.getDestination(), 10000);
    EXPECT_TRUE(in().empty());
    EXPECT_EQ(q().exchanges.size(), 0u);
}

// One unusable answer to a fresh explore, and what it leaves behind in the entry that is still
// waiting.
struct BadCase {
    const char* name;
    unsigned char major;
    std::string payload;
    // Answers still awaited: an explore starts with five, so 4 means the bad answer was counted
    // exactly once.
    int count_after;
    // True when the answer adds an EXPSTATE item with the value 2 (PARTIAL) to the payload.
    bool partial;
};

TEST_F(TeskdRepliesTest, BadAnswersToAnExploreAreTracedAndCounted)
{
    // An unusable answer always counts, or the explore would wait for it in vain, but only the
    // error return codes and the hardware server's error reply mark the explore PARTIAL at once.
    // The 20-byte payload is one byte below the 21 needed.
    const std::vector<BadCase> cases = {
        {"return code 999: nothing but the count", 0x50, le32(999), 4, false},
        {"return code 1004 counts once", 0x50, le32(1004), 4, true},
        {"return code 1500", 0x50, le32(1500), 4, true},
        {"hardware-server error reply", 0xB0, le32(1004), 4, true},
        {"payload shorter than 21 bytes", 0x50, std::string(20, '\x01'), 4, false},
        {"non-zero status while answers are awaited", 0x50, passThru(24, 0x1104, 3), 4, false},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const NmMsg req = sendOut(explore(10000));
        ASSERT_EQ(reply(answer(c.major, 0x61, 0x101, req.getSequence(), 10000, c.payload)), 0);
        ASSERT_EQ(in().size(), 1u);
        EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(in()[0]), c.count_after);
        const std::string p = in()[0].getPayload();
        EXPECT_EQ(p, c.partial ? std::string(" EXPSTATE ") + le32(2) : std::string());
        EXPECT_TRUE(out().empty());
    }
}

TEST_F(TeskdRepliesTest, TimedOutAnswerToAnExploreWaitingForThree)
{
    NmMsg req = explore(10000);
    // Queued by hand instead of through sendOut(), so that the number of awaited answers is the
    // test's own: it goes from 3 to 2 with the timeout, to 1 with the name answer and to 0 with
    // the error reply.
    req.expectSubReply(3);
    req.msgSent(240);
    ASSERT_EQ(q().nm_in_queue.addQueue(req, q().nm_trace, "TEST"), 0);
    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, req.getSequence(), 10000, le32(1004))), 0);
    ASSERT_EQ(in().size(), 1u);
    // The timed-out request is one answer: the two others still count.
    EXPECT_EQ(NmMsgTestAccess::expectedSubCmds(in()[0]), 2);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(traced("Command to POLD timed out."), 1u);

    ASSERT_EQ(reply(answer(0x50, 0x61, 0x101, req.getSequence(), 10000, passThru(32, 0x1104))),
              0);
    EXPECT_TRUE(out().empty()) << "one answer still awaited";
    // The answer that completes it adds no second exploration state.
    ASSERT_EQ(reply(answer(0xB0, 0x00, 0x101, req.getSequence(), 10000, le32(1500))), 0);
    const std::string p = takeAnswer().getPayload();
    // The whole payload is compared, so a second EXPSTATE from the closing error reply would fail
    // here.
    EXPECT_EQ(p, std::string(" EXPSTATE ") + le32(2));
    EXPECT_TRUE(in().empty());
}

// The last answer of an explore that the daemon cannot read leaves the
// explore PARTIAL: the server's parts it should have carried are missing.
TEST_F(TeskdRepliesTest, UnreadableLastAnswerEndsTheExplorePartial)
{
    const struct {
        const char* name;
        unsigned char major, minor;
        std::string payload;
        // The EXPSTATE value expected at the end: 2 is PARTIAL, 3 is COMPLETE.
        uint32_t state;
    } cases[] = {
        {"cut to 10 bytes", 0x50, 0x61, passThru(10, 0x110C), 2},
        {"cut to 20 bytes", 0x50, 0x61, passThru(20, 0x110C), 2},
        {"neither a good nor an error answer", 0x50, 0x63, passThru(32, 0x110C), 2},
        {"not a pass-through answer", 0x51, 0x61, passThru(32, 0x110C), 2},
        // A readable event-subscription answer ends it COMPLETE.
        {"readable", 0x50, 0x61, passThru(32, 0x0103), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        NmMsg req = explore(10000);
        // Data gathered by earlier answers, which has to survive the bad one. It ends with a space
        // and the EXPSTATE item begins with one, hence the two spaces in the expected text.
        req.addPayload(" BOXNAME \"Gamma\" BOXTYPE CEC ");
        // Makes the answer below the last one. While others are awaited, a short payload is only
        // counted; as the last answer it must also mark the explore PARTIAL.
        req.expectSubReply(1);
        req.msgSent(240);
        ASSERT_EQ(q().nm_in_queue.addQueue(req, q().nm_trace, "TEST"), 0);
        const size_t mark = h->traceMark();
        ASSERT_EQ(reply(answer(c.major, c.minor, 0x101, req.getSequence(), 10000, c.payload)), 0);
        const NmMsg a = takeAnswer();
        EXPECT_EQ(a.getCommand(), DEV_REPLY);
        EXPECT_EQ(hex(a.getPayload()),
                  hex(" BOXNAME \"Gamma\" BOXTYPE CEC  EXPSTATE " + le32(c.state)));
        EXPECT_EQ(qorntest::countOccurrences(h->traceSince(mark), c.state == 2
                                                                      ? "Explore State = PARTIAL."
                                                                      : "Explore State = COMPLETE."),
                  1u);
        EXPECT_TRUE(in().empty());
    }
}

TEST_F(TeskdRepliesTest, ShortHeaderIsDropped)
{
    // Six header bytes: four of filler, then major 0x50 and minor 0x61, with nothing after them.
    // The vport is then taken as 0, as the trace text shows, and the message is dropped while
    // reply() still returns 0.
    PoldMsg shorty(std::string("\xAB\xAB\xAB\xAB\x50\x61", 6), std::string());
    ASSERT_EQ(reply(shorty), 0);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(traced("Vport 0000000000 invalid. Dropping async."), 1u);
}

} // namespace
