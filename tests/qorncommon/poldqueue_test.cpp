// The queue of hardware-server messages: matching by header fields, the copy
// rules at the queue's edges, the wait, both reporting forms and lock
// failures.

#include "PoldQueue.h"

#include "Netns.h"
#include "NmTrace.h"
#include "QueueLock.h"
#include "Scribo.h"
#include "ScratchRoot.h"
#include "TraceRecordSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// A 30-byte header with these fields and a payload of `payload_len` bytes.
PoldMsg message(unsigned char major, unsigned char minor, uint32_t vport, int seq, int dev,
                size_t payload_len = 4)
{
    // Field offsets in the result are marker 0-3, major 4, minor 5, payload length 6-7, vport
    // 8-11, sequence 14-17 and device id 18-21, with zero bytes at 12-13 and 22-29. That adds up
    // to 30 bytes; a shorter header would lose its keys and match on defaults instead.
    std::string h;
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<char>(0xAB));
    h.push_back(static_cast<char>(major));
    h.push_back(static_cast<char>(minor));
    h.push_back(static_cast<char>(payload_len & 0xFF));
    // Low byte first, so a length of 60 gives 3C 00. The field is two bytes wide, so payload_len
    // has to stay below 65536 for the header to agree with the payload.
    h.push_back(static_cast<char>(payload_len >> 8));
    // Shifting by 8 * i writes the low byte first: vport 0xA1B2 becomes B2 A1 00 00.
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<char>(vport >> (8 * i)));
    h += std::string(2, '\0');
    // The cast to unsigned comes before the shift, so a negative sequence would go out as its
    // plain 32-bit pattern.
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<char>(static_cast<uint32_t>(seq) >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<char>(static_cast<uint32_t>(dev) >> (8 * i)));
    h += std::string(8, '\0');
    return PoldMsg(h, std::string(payload_len, 'p'));
}

// Takes the message by value, so the caller's object keeps its direction and the marked copy is
// returned. The direction can't be given to message() because it is no part of the header bytes;
// it is set through the message's own state calls.
PoldMsg withDirection(PoldMsg m, PoldMsg::ePoldMsgDirect d)
{
    switch (d) {
    case PoldMsg::MSG_DIRECT_KELM_TO_TESK_SEND:
        m.msgSend();
        break;
    case PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT:
        m.msgSent();
        break;
    case PoldMsg::MSG_DIRECT_TESK_TO_KELM_REPLIED:
        m.msgReceived();
        break;
    // MSG_DIRECT_NEW lands here and needs no call, since a message built from a header and a
    // payload starts with that direction.
    default:
        break;
    }
    return m;
}

// The queue's entries, in order, as packets with their minor codes.
std::vector<std::string> contents(PoldQueue& q, NmTrace& tr)
{
    // Size and entries are fetched by separate queue calls, so the snapshot is consistent only
    // while no other thread changes the queue. A failed getQueue is reported and adds an empty
    // packet, which keeps the later positions right.
    std::vector<std::string> out;
    const int n = q.sizeQueue(tr, "T");
    for (int i = 0; i < n; ++i) {
        PoldMsg m;
        EXPECT_EQ(q.getQueue(m, i, tr, "T"), 0);
        out.push_back(m.getPacket());
    }
    return out;
}

// Gives a test an empty named queue, a trace in a scratch tree and standard output under capture
// from SetUp to TearDown. Tests that want to see the output go through out(), because the capture
// is already running.
struct PoldQueueOps : ::testing::Test {
    // Declared before tr, whose path is made from it; members are built in this order and
    // destroyed in reverse, so the trace goes away before its directory tree.
    qorntest::ScratchRoot root;
    NmTrace tr{root.at("/var/ufra/qorn/NmTrace.PoldQueue")};
    PoldQueue q;
    void SetUp() override
    {
        // The name becomes part of the reported lines, and the output and lock tests compare it
        // literally.
        q.nameQueue("pold_sent_msg_queue");
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // Ends the capture begun in SetUp or restarted by out(). googletest allows one stdout
        // capture at a time, so leaving it open would abort the next test that starts one.
        testing::internal::GetCapturedStdout();
        // Armed lock failures are not part of the fixture object, so they are dropped here to keep
        // them from reaching the next test. LockFailures ends with one still armed.
        queuelock::clearFailures();
    }
    // Returns what was printed since the last call and starts a new capture at once, so that
    // TearDown still finds one to end. Calling it and ignoring the result discards earlier output.
    std::string out()
    {
        const std::string s = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return s;
    }
};

} // namespace

TEST_F(PoldQueueOps, ANewQueue)
{
    PoldMsg m;
    EXPECT_EQ(q.sizeQueue(tr, "T"), 0);
    EXPECT_EQ(q.getQueue(m, 0, tr, "T"), 2);
    // Removing a key that isn't there counts as success: rmQueue gives 0 both for a removal and
    // for no match, so tests tell the two apart by the queue's size.
    EXPECT_EQ(q.rmQueue(message(0x10, 0x3B, 0, 1, 0), tr, "T"), 0);
    EXPECT_FALSE(q.findQueueToSend(m, tr, "T"));
    // Signalling has not been switched on for this queue, so the wait returns although the queue
    // is empty.
    EXPECT_EQ(q.waitQueue(tr, "T"), 0);
    EXPECT_EQ(q.dumpQueue("f", tr, "T"), 0);
    EXPECT_EQ(q.sizeQueue(tr, "T"), 0);
}

// An error reply carries the request's vport and correlator but major 0xB0.
TEST_F(PoldQueueOps, AnErrorReplyIsFoundByCorrelatorOnly)
{
    // Marked as sent so that the lookup below can show that the stored direction comes back with
    // the entry, not just its bytes.
    const PoldMsg request = withDirection(message(0x10, 0x23, 0xA1B2, 9, 10001),
                                          PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT);
    ASSERT_EQ(q.addQueue(request, tr, "T"), 0);
    const PoldMsg error_reply = message(0xB0, 0x23, 0xA1B2, 9, 10001);

    PoldMsg found;
    EXPECT_TRUE(q.findQueueByCorrelator(found, error_reply, tr, "T"));
    EXPECT_EQ(found.getPacket(), request.getPacket());
    EXPECT_EQ(found.getMsgDirection(), PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT);
    PoldMsg none;
    EXPECT_FALSE(q.findQueueByHeader(none, error_reply, tr, "T"));
    // A failed lookup leaves the caller's message as it was, here still without a header.
    EXPECT_TRUE(none.getHeader().empty());
    // Removal goes by the full header key, major included, so 0xB0 does not match the stored 0x10.
    // The result is 0 all the same, and the size of 1 shows that the request stayed.
    EXPECT_EQ(q.rmQueue(error_reply, tr, "T"), 0);
    EXPECT_EQ(q.sizeQueue(tr, "T"), 1);

    // The proper reply (same major) finds and removes it; so would any minor.
    const PoldMsg reply = message(0x10, 0x24, 0xA1B2, 9, 10001, 60);
    EXPECT_TRUE(q.findQueueByHeader(found, reply, tr, "T"));
    EXPECT_EQ(q.rmQueue(reply, tr, "T"), 0);
    EXPECT_EQ(q.sizeQueue(tr, "T"), 0);
}

TEST_F(PoldQueueOps, KeysAndTheFirstMatch)
{
    // One lookup key with the answer expected from each of the two searches. The header search
    // compares major, vport and correlator; the correlator search leaves out major, so by_header
    // can't be true where by_correlator is false.
    struct Row {
        const char* what;
        PoldMsg key;
        bool by_correlator;
        bool by_header;
    };
    // Queued: the request; another with another vport; another with another
    // device id in its correlator.
    const PoldMsg request = message(0x10, 0x23, 5, 9, 10001);
    ASSERT_EQ(q.addQueue(request, tr, "T"), 0);
    ASSERT_EQ(q.addQueue(message(0x10, 0x23, 6, 9, 10001), tr, "T"), 0);
    ASSERT_EQ(q.addQueue(message(0x10, 0x23, 5, 9, 10002), tr, "T"), 0);
    // The two extra entries differ from the request in one key field each. A search that ignored
    // vport or device id could still return the request, as it is first in the queue; the negative
    // rows are what show that vport and sequence count.
    const Row rows[] = {
        {"same key, other minor and payload", message(0x10, 0x24, 5, 9, 10001, 0), true, true},
        {"other major", message(0x20, 0x23, 5, 9, 10001), true, false},
        {"other vport", message(0x10, 0x23, 7, 9, 10001), false, false},
        {"other sequence", message(0x10, 0x23, 5, 8, 10001), false, false},
        {"a short header", PoldMsg(std::string(29, '\0'), ""), false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PoldMsg found;
        EXPECT_EQ(q.findQueueByCorrelator(found, r.key, tr, "T"), r.by_correlator);
        if (r.by_correlator) {
            EXPECT_EQ(found.getPacket(), request.getPacket());
        }
        // The message found by the correlator search is reused here, so its content after this
        // call says nothing about a failed header search; only the returned flag is checked.
        EXPECT_EQ(q.findQueueByHeader(found, r.key, tr, "T"), r.by_header);
    }

    // Two entries with the same key: the earlier one is the one acted on.
    PoldQueue dup;
    // The payload lengths 1, 2 and 3 are no part of the key and serve to tell the messages apart
    // afterwards.
    const PoldMsg early = message(0x10, 0x23, 5, 9, 10001, 1);
    const PoldMsg late = message(0x10, 0x23, 5, 9, 10001, 2);
    ASSERT_EQ(dup.addQueue(early, tr, "T"), 0);
    ASSERT_EQ(dup.addQueue(late, tr, "T"), 0);
    PoldMsg found;
    // The argument is equal to the second entry, yet the first one comes back, with payload size
    // 1: the argument is used for its key fields, not compared as a whole.
    EXPECT_TRUE(dup.findQueueByHeader(found, late, tr, "T"));
    EXPECT_EQ(found.getPayload().size(), 1u);
    const PoldMsg replacement = message(0x10, 0x23, 5, 9, 10001, 3);
    EXPECT_EQ(dup.modifyQueue(replacement, tr, "T"), 0);
    EXPECT_EQ(contents(dup, tr), (std::vector<std::string>{replacement.getPacket(),
                                                           late.getPacket()}));
    // One entry goes per call, and it is the first with the key. The queue holds replacement,
    // late; passing late removes replacement and leaves late itself.
    EXPECT_EQ(dup.rmQueue(late, tr, "T"), 0);
    EXPECT_EQ(contents(dup, tr), std::vector<std::string>{late.getPacket()});

    // Short headers have major 0, vport 0 and an empty correlator: they match
    // each other.
    PoldQueue shorts;
    // The 10 and 29 byte headers differ in length and content, so a match can come only from the
    // defaults used below 30 bytes. The default-built message passed to rmQueue has no header and
    // gets the same defaults.
    ASSERT_EQ(shorts.addQueue(PoldMsg(std::string(10, 'a'), "x"), tr, "T"), 0);
    EXPECT_TRUE(shorts.findQueueByHeader(found, PoldMsg(std::string(29, 'b'), ""), tr, "T"));
    EXPECT_EQ(found.getPayload(), "x");
    EXPECT_EQ(shorts.rmQueue(PoldMsg(), tr, "T"), 0);
    EXPECT_EQ(shorts.sizeQueue(tr, "T"), 0);
}

TEST_F(PoldQueueOps, GetQueueOutsideTheEntriesGivesTwo)
{
    ASSERT_EQ(q.addQueue(message(0x10, 0x3B, 0, 1, 0), tr, "T"), 0);
    const PoldMsg before = message(0x60, 0x04, 0, 111111, 0);
    // With one entry, index 0 is the sole valid one. The list takes the values next to it on both
    // sides, one far beyond, and the smallest int, written as a subtraction because 2147483648
    // does not fit an int.
    for (int index : {-1, 1, 1000, -2147483647 - 1}) {
        PoldMsg m = before;
        EXPECT_EQ(q.getQueue(m, index, tr, "T"), 2) << index;
        // The message was filled beforehand so that clearing or overwriting it on a bad index
        // would show.
        EXPECT_EQ(m.getPacket(), before.getPacket()) << index;
    }
}

TEST_F(PoldQueueOps, FindToSendSkipsEveryOtherDirection)
{
    // The direction's value also serves as the sequence number, which gives the three entries
    // different keys.
    for (PoldMsg::ePoldMsgDirect d :
         {PoldMsg::MSG_DIRECT_NEW, PoldMsg::MSG_DIRECT_KELM_TO_TESK_SENT,
          PoldMsg::MSG_DIRECT_TESK_TO_KELM_REPLIED})
        ASSERT_EQ(q.addQueue(withDirection(message(0x10, 0x20, 0, d, 0), d), tr, "T"), 0);
    PoldMsg found;
    EXPECT_FALSE(q.findQueueToSend(found, tr, "T"));

    const PoldMsg first = withDirection(message(0x10, 0x35, 0, 7, 0),
                                        PoldMsg::MSG_DIRECT_KELM_TO_TESK_SEND);
    ASSERT_EQ(q.addQueue(first, tr, "T"), 0);
    // A second sendable entry behind the first: the search has to return the earlier one, so
    // messages go out in the order they were queued.
    ASSERT_EQ(q.addQueue(withDirection(message(0x10, 0x3B, 0, 8, 0),
                                       PoldMsg::MSG_DIRECT_KELM_TO_TESK_SEND),
                         tr, "T"),
              0);
    EXPECT_TRUE(q.findQueueToSend(found, tr, "T"));
    EXPECT_EQ(found.getPacket(), first.getPacket());
}

namespace {

// A message with a write under way (the socket -1 leaves it so).
PoldMsg beingWritten(const PoldMsg& m)
{
    // Works on a copy, so the message passed in keeps its state. writeMsg marks the message as
    // being written before it rejects the socket, and the exception it throws is an int, caught
    // here because the state is what matters.
    PoldMsg w(m);
    try {
        w.writeMsg(-1);
    } catch (int) {
    }
    EXPECT_EQ(w.getMsgState(), PoldMsg::MSG_STATE_WRITING);
    return w;
}

} // namespace

// Entries go in by copy construction and come out by assignment: a built
// request becomes writable, an appended message starts afresh, and a
// replacement keeps the state of the caller's message.
TEST_F(PoldQueueOps, CopyRulesAtTheEdges)
{
    PoldMsg built;
    // The builder fills in the header and marks the message for sending but leaves its state
    // EMPTY, and writeMsg sends nothing for an EMPTY message. The copy made by addQueue is what
    // turns it FULL.
    built.msgQueryIbSws();
    ASSERT_EQ(built.getMsgState(), PoldMsg::MSG_STATE_EMPTY);
    ASSERT_EQ(q.addQueue(built, tr, "T"), 0);
    PoldMsg head;
    ASSERT_EQ(q.getQueue(head, 0, tr, "T"), 0);
    EXPECT_EQ(head.getMsgState(), PoldMsg::MSG_STATE_FULL);
    EXPECT_TRUE(head.isMsgToSend());

    // No match: appended as a copy, whose state follows the header alone.
    const PoldMsg other = beingWritten(message(0x60, 0x04, 0, 111111, 0));
    EXPECT_EQ(q.modifyQueue(other, tr, "T"), 0);
    // A 12 byte header is too short to count as a message, so its copy is EMPTY where the one
    // before became FULL. Neither key matches a queued entry, so both calls append, at positions 1
    // and 2.
    EXPECT_EQ(q.modifyQueue(PoldMsg(std::string(12, 'a'), ""), tr, "T"), 0);
    ASSERT_EQ(q.sizeQueue(tr, "T"), 3);
    PoldMsg appended;
    ASSERT_EQ(q.getQueue(appended, 1, tr, "T"), 0);
    EXPECT_EQ(appended.getMsgState(), PoldMsg::MSG_STATE_FULL);
    ASSERT_EQ(q.getQueue(appended, 2, tr, "T"), 0);
    EXPECT_EQ(appended.getMsgState(), PoldMsg::MSG_STATE_EMPTY);

    // A match: assigned over the entry, state included, in its place.
    const PoldMsg progress = beingWritten(head);
    EXPECT_EQ(q.modifyQueue(progress, tr, "T"), 0);
    PoldMsg back;
    // Reading the entry back is an assignment too, so the WRITING state survives both the way in
    // and the way out. A copy construction on either side would show FULL here.
    ASSERT_EQ(q.getQueue(back, 0, tr, "T"), 0);
    EXPECT_EQ(back.getMsgState(), PoldMsg::MSG_STATE_WRITING);
    EXPECT_EQ(back.getPacket(), head.getPacket());
    EXPECT_EQ(q.sizeQueue(tr, "T"), 3);
}

TEST_F(PoldQueueOps, WaitReturnsAtOnceWhenOffOrNotEmpty)
{
    EXPECT_EQ(q.waitQueue(tr, "T"), 0); // signalling off, empty
    // From here on an empty queue would make waitQueue wait, and this test has no second thread to
    // signal it. The entry has to be added before the wait.
    q.signalQueue();
    ASSERT_EQ(q.addQueue(message(0x10, 0x3B, 0, 1, 0), tr, "T"), 0);
    // Drops the output of the steps so far, so that the check below sees just what waitQueue
    // prints.
    out();
    EXPECT_EQ(q.waitQueue(tr, "T"), 0);
    EXPECT_EQ(out().find("wait for pold signal"), std::string::npos);
}

TEST_F(PoldQueueOps, StandardOutputLines)
{
    const PoldMsg m = message(0x10, 0x23, 0xA1B2, 9, 10001);
    // Has to precede addQueue, whose signal line is the first one expected below.
    q.signalQueue();
    ASSERT_EQ(q.addQueue(m, tr, "QORND"), 0);
    PoldMsg found;
    ASSERT_TRUE(q.findQueueByHeader(found, m, tr, "QORND"));
    ASSERT_TRUE(q.findQueueByCorrelator(found, m, tr, "QORND"));
    ASSERT_EQ(q.modifyQueue(m, tr, "QORND"), 0);
    // This key is not queued, so the message is appended behind the first entry, which gives the
    // "New size=2" in the expected text.
    ASSERT_EQ(q.modifyQueue(message(0x10, 0x23, 1, 1, 1), tr, "QORND"), 0);
    ASSERT_EQ(q.clearQueue(tr, "QORND"), 0);
    const std::string text = out();
    const char* const expected[] = {
        "PoldQueue::addQueue:pold_sent_msg_queue: signal pold thread.\n",
        "PoldQueue::findQueueByHeader:pold_sent_msg_queue:QORND: find major=0x10, vport=0xa1b2, "
        "corr-seq=9, corr-dev-id=10001\n",
        "PoldQueue::findQueueByHeader:pold_sent_msg_queue: found pold_msg.\n",
        "PoldQueue::findQueueByCorrelator:pold_sent_msg_queue:QORND: find vport=0xa1b2, "
        "corr-seq=9, corr-dev-id=10001\n",
        "PoldQueue::findQueueByCorrelator:pold_sent_msg_queue:QORND: found pold_msg.\n",
        "PoldQueue::modifyQueue:pold_sent_msg_queue:QORND: found pold_msg to replace.\n",
        "PoldQueue::modifyQueue:pold_sent_msg_queue:QORND: pold_msg to replace not found - add it "
        "to queue. New size=2\n",
        "PoldQueue::clearQueue:pold_sent_msg_queue:QORND: lock pold_queue\n",
        "PoldQueue::clearQueue:pold_sent_msg_queue:QORND: unlock pold_queue\n",
    };
    // Each search starts where the previous line was found, which checks the order as well as the
    // presence; other output may stand in between. After a miss the position stays put, so the
    // remaining lines are still checked.
    size_t at = 0;
    for (const char* line : expected) {
        const size_t p = text.find(line, at);
        EXPECT_NE(p, std::string::npos) << "missing in order: " << line << "\nin:\n" << text;
        if (p != std::string::npos)
            at = p;
    }
}

// ---- Both forms ---------------------------------------------------------------------

namespace {

// One scripted sequence of every operation; the results and the contents
// after each step, as text.
template <class Tr>
std::string script(PoldQueue& q, Tr& tr, NmTrace& peek)
{
    // Runs against either reporting type, as the queue calls read the same for both. Since the log
    // holds results and contents but no reported text, the two logs can be compared directly.
    std::string log;
    auto note = [&](const std::string& what, long v) {
        log += what + "=" + std::to_string(v) + " [";
        // Each entry is logged as packet size and minor code, the byte at offset 5; a 4 byte
        // payload with minor 0x20 gives 34:32. Entries need at least six bytes for this. Reading
        // goes through peek, which keeps these extra calls out of the trace under test.
        for (const std::string& p : contents(q, peek))
            log += std::to_string(p.size()) + ":" + std::to_string(static_cast<unsigned char>(p[5])) +
                   " ";
        log += "]\n";
    };
    const PoldMsg a = withDirection(message(0x10, 0x20, 0, 1, 0), PoldMsg::MSG_DIRECT_KELM_TO_TESK_SEND);
    const PoldMsg b = message(0x10, 0x3B, 0, 2, 0, 0);
    const PoldMsg c = message(0x20, 0x40, 0, 111111, 0, 16);
    PoldMsg found;
    note("add a", q.addQueue(a, tr, "APP"));
    note("add b", q.addQueue(b, tr, "APP"));
    note("add c", q.addQueue(c, tr, "APP"));
    note("size", q.sizeQueue(tr, "APP"));
    // The minor and payload differ from b, but major 0x10 and sequence 2 agree, so b is found.
    note("find hdr", q.findQueueByHeader(found, message(0x10, 0x3C, 0, 2, 0, 8), tr, "APP"));
    note("find corr", q.findQueueByCorrelator(found, message(0xB0, 0x40, 0, 111111, 0), tr, "APP"));
    note("find send", q.findQueueToSend(found, tr, "APP"));
    note("get 1", q.getQueue(found, 1, tr, "APP"));
    // Three entries are queued, so 3 is the first index past the end and gives 2.
    note("get 3", q.getQueue(found, 3, tr, "APP"));
    note("modify", q.modifyQueue(message(0x10, 0x3B, 0, 2, 0, 12), tr, "APP"));
    // Shares its vport and correlator with c but has major 0x60, so it matches nothing by header
    // and becomes the fourth entry.
    note("modify new", q.modifyQueue(message(0x60, 0x04, 0, 111111, 0), tr, "APP"));
    // Matches c in spite of the other minor, at zero-based position 2 of 4. What remains is a, the
    // replaced b and the appended message.
    note("rm", q.rmQueue(message(0x20, 0x41, 0, 111111, 0), tr, "APP"));
    note("rm none", q.rmQueue(message(0x20, 0x41, 0, 5, 0), tr, "APP"));
    note("wait", q.waitQueue(tr, "APP"));
    note("dump", q.dumpQueue("F", tr, "APP"));
    note("clear", q.clearQueue(tr, "APP"));
    return log;
}

} // namespace

TEST(PoldQueueForms, BothFormsGiveTheSameResultsAndContents)
{
    qorntest::runInNetns([] {
        qorntest::TraceRecordSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        qorntest::ScratchRoot root;
        const std::string path = root.at("/var/ufra/qorn/NmTrace.Forms");
        std::string file_log, client_log, file_out;
        {
            NmTrace tr(path);
            // A separate file for the reads made by the script's log, so that they add no lines to
            // the trace examined below.
            NmTrace peek(root.at("/var/ufra/qorn/NmTrace.Peek"));
            PoldQueue qf, qc;
            // Passed to a printf-style call as a format, %n would write through a missing argument
            // and %s would read one; as text, both come out unchanged.
            qf.nameQueue("q%n%s");
            qc.nameQueue("q%n%s");
            testing::internal::CaptureStdout();
            file_log = script(qf, tr, peek);
            file_out = testing::internal::GetCapturedStdout();
            Scribo client;
            testing::internal::CaptureStdout();
            client_log = script(qc, client, peek);
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(file_log, client_log);
        EXPECT_NE(file_log.find("find hdr=1"), std::string::npos) << file_log;
        // The three entries left after the removal: a is 30 + 4 bytes with minor 0x20, b has its
        // replacement's 12 byte payload and minor 0x3B, and the last has minor 0x04.
        EXPECT_NE(file_log.find("rm=0 [34:32 42:59 34:4 ]"), std::string::npos) << file_log;

        // The queue name is text, never a format.
        EXPECT_NE(file_out.find("PoldQueue::clearQueue:q%n%s:APP: lock pold_queue"),
                  std::string::npos);
        const std::string trace = qorntest::readFile(path);
        EXPECT_NE(trace.find("PoldQueue::rmQueue:q%n%s: Q-pos=2/4. mjr=0x20 mnr=0x40 "
                             "corr:seq=111111, devid=0 vport=0000000000"),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("PoldQueue::rmQueue:q%n%s: itr-pos=2/4."), std::string::npos);
        EXPECT_NE(trace.find(" APP rmQueue PoldQueue:"), std::string::npos) << trace;
        EXPECT_NE(trace.find("PoldQueue::dumpQueue:q%n%s: F-i=0/3) mjr=0x10 mnr=0x20"),
                  std::string::npos)
            << trace;

        // The trace-client form: level-1 records with the message attached.
        ASSERT_TRUE(sink.waitForRecords(12, std::chrono::seconds(5)));
        // The records are searched for one exact text, so the flag is needed to fail the test if
        // it never turns up.
        bool saw_q_pos = false;
        for (const trace_rec_t& r : sink.records()) {
            const std::string msg = r.tracerec.trace_msg;
            if (msg == "PoldQueue::rmQueue:q%n%s: Q-pos=2/4. mjr=0x20 mnr=0x40 "
                       "corr:seq=111111,devid=0 vport=0x0") {
                saw_q_pos = true;
                EXPECT_EQ(r.tracerec.detail_level, 1u);
                EXPECT_STREQ(r.tracerec.appl_name, "APP");
                EXPECT_STREQ(r.tracerec.file_version, "1.7");
                // 30 header bytes plus c's 16 payload bytes: the attached data is the removed
                // entry. The message passed to rmQueue would have given 34.
                EXPECT_EQ(r.tracerec.data_len, 46u);
            }
        }
        EXPECT_TRUE(saw_q_pos);
    });
}

// ---- Lock failures -----------------------------------------------------------------------

TEST_F(PoldQueueOps, LockFailures)
{
    const PoldMsg m = message(0x10, 0x3B, 0, 1, 0);
    ASSERT_EQ(q.addQueue(m, tr, "T"), 0);
    PoldMsg found;

    // One operation with the lock or the unlock made to fail. Results are widened to long so that
    // status codes, sizes and found flags fit one table.
    struct Row {
        const char* what;
        bool fail_lock; // else the unlock fails
        std::function<long()> op;
        long want;
    };
    // A failed lock gives 1 from the calls that return a status, but 0 from size, the searches and
    // dump, the same as for nothing there. A failed unlock gives -1, even in place of the 2 for a
    // bad index, while a search still reports its find. The row that adds an entry comes last, so
    // the others run on a queue of one.
    const Row rows[] = {
        {"add, lock", true, [&] { return long(q.addQueue(m, tr, "T")); }, 1},
        {"rm, lock", true, [&] { return long(q.rmQueue(m, tr, "T")); }, 1},
        {"clear, lock", true, [&] { return long(q.clearQueue(tr, "T")); }, 1},
        {"size, lock", true, [&] { return long(q.sizeQueue(tr, "T")); }, 0},
        {"get, lock", true, [&] { return long(q.getQueue(found, 0, tr, "T")); }, 1},
        {"modify, lock", true, [&] { return long(q.modifyQueue(m, tr, "T")); }, 1},
        {"find header, lock", true, [&] { return long(q.findQueueByHeader(found, m, tr, "T")); }, 0},
        {"find send, lock", true, [&] { return long(q.findQueueToSend(found, tr, "T")); }, 0},
        {"dump, lock", true, [&] { return long(q.dumpQueue("f", tr, "T")); }, 0},
        {"size, unlock", false, [&] { return long(q.sizeQueue(tr, "T")); }, -1},
        {"get bad index, unlock", false, [&] { return long(q.getQueue(found, 5, tr, "T")); }, -1},
        {"find header, unlock", false, [&] { return long(q.findQueueByHeader(found, m, tr, "T")); }, 1},
        {"dump, unlock", false, [&] { return long(q.dumpQueue("f", tr, "T")); }, -1},
        {"add, unlock", false, [&] { return long(q.addQueue(m, tr, "T")); }, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.fail_lock)
            queuelock::failNextLocks(22);
        else
            queuelock::failNextUnlocks(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.op(), r.want);
        const std::string err = testing::internal::GetCapturedStderr();
        // Disarmed before the next row and before the size check after the loop, which needs a
        // working lock.
        queuelock::clearFailures();
        if (!r.fail_lock) {
            EXPECT_NE(err.find("failed to unlock pold_queue_mutex. rc=1"), std::string::npos) << err;
        }
    }
    // The failed additions added nothing; the one whose unlock failed did.
    EXPECT_EQ(q.sizeQueue(tr, "T"), 2);

    queuelock::failNextLocks(22);
    testing::internal::CaptureStderr();
    EXPECT_EQ(q.addQueue(m, tr, "T"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PoldQueue::addQueue:pold_sent_msg_queue: failed to lock pold_queue_mutex. rc=22. "
              "Exit 1.\n");
    // The failure is reported twice, to standard error and to the trace, and the two texts end
    // differently: "Exit 1." there, "exit." here.
    const std::string trace = qorntest::readFile(root.at("/var/ufra/qorn/NmTrace.PoldQueue"));
    EXPECT_NE(trace.find("PoldQueue::addQueue:pold_sent_msg_queue: failed to lock "
                         "pold_queue_mutex. rc=22. exit."),
              std::string::npos);
}
