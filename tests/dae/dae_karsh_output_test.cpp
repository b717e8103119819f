// The output channels a controller request's callback writes through: the
// status entries (margins, widths, "%" doubled, 80 entries a packet), the
// informational replies, the error text; in this process, with the replies
// read back from the controller library stand-in's log.
#include "DaeKarshTestAccess.h"
#include "KarshRig.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

using namespace qorntest;

namespace {

// Checks what the status, margin, informational and error output functions return, and which reply
// packets or error text come of it. Each table case is one request: runCase opens it, lets the
// case write, reads the replies logged under its sequence number, closes it and reads them again,
// and the case then judges the Outcome. The daemon state lives in this process, so each test calls
// daeKarshBecomeDaemon before its first daeKarshOpen and daeKarshForget at its end.
void noStatus() {}

// The long-status callback is set but has nothing to do: the tests write their output themselves
// between daeKarshOpen and daeKarshClose.
dae_req_msq_t withStatus()
{
    dae_req_msq_t cb{};
    cb.dae_long_status = noStatus;
    return cb;
}

// Since during is read before the close and packets after it, whatever packets holds beyond during
// was sent by the close.
struct Outcome {
    std::vector<int> rcs;                // what each output call returned
    std::vector<KarshPacket> during;     // packets sent before the close
    std::vector<KarshPacket> packets;    // every packet, after the close
    std::string errors;                  // the error text handed back
    // Joins the entries of all status packets in sending order, so an index runs on across
    // packets. Informational packets, with cont() 1, are passed over.
    std::vector<KarshEntry> entries() const
    {
        std::vector<KarshEntry> all;
        for (const KarshPacket& p : packets)
            if (p.cont() == 2)
                for (const KarshEntry& e : statusEntries(p))
                    all.push_back(e);
        return all;
    }
};

// The write step appends each return code to the vector it is given, which becomes rcs; the check
// step runs after the request is closed.
struct ChannelCase {
    const char* name;
    bool with_status;
    std::function<void(std::vector<int>&)> write;
    std::function<void(const Outcome&)> check;
};

// The sequence number must differ from case to case, because repliesOf picks the replies by it and
// would otherwise return those of an earlier case too.
Outcome runCase(uint32_t seq, const ChannelCase& c)
{
    Outcome o;
    daeKarshOpen(seq, c.with_status);
    c.write(o.rcs);
    // Has to be read before the close, which sends whatever is still pending.
    o.during = repliesOf(seq);
    o.errors = daeKarshClose();
    o.packets = repliesOf(seq);
    return o;
}

const std::string line100(100, 'i');

} // namespace

TEST(DaeKarshOutput, Channels)
{
    ScratchRoot scratch;
    daeKarshBecomeDaemon(withStatus());
    const std::vector<ChannelCase> cases = {
        {"a percent sign in a status line is stored doubled", true,
         [](std::vector<int>& r) {
             r.push_back(dae_status_puts("50%\n"));
             r.push_back(dae_status_printf("%d%%\n", 75));
         },
         [](const Outcome& o) {
             // The return value counts the caller's characters with the line feed, not the stored
             // ones: "50%\n" gives 4 although the entry holds "50%%".
             EXPECT_EQ(o.rcs, (std::vector<int>{4, 4}));
             ASSERT_EQ(o.entries().size(), 2u);
             EXPECT_EQ(o.entries()[0].text, "50%%");
             EXPECT_EQ(o.entries()[1].text, "75%%");
             EXPECT_EQ(o.entries()[0].first, 0);
             EXPECT_EQ(o.entries()[0].second, 0);
         }},
        {"margin text holding a percent sign is refused, nothing written", true,
         [](std::vector<int>& r) { r.push_back(dae_margin_puts(5, "a%b")); },
         [](const Outcome& o) {
             // The text would fit the width of 5, so it is the percent sign that gets it refused,
             // and the "a" before it is not kept either.
             EXPECT_EQ(o.rcs, (std::vector<int>{-1}));
             EXPECT_TRUE(o.packets.empty());
         }},
        {"a margin of 40 is cut to 29; status text starts after it", true,
         [](std::vector<int>& r) {
             r.push_back(dae_margin_puts(40, "quilld"));
             r.push_back(dae_status_puts("active\n"));
         },
         [](const Outcome& o) {
             EXPECT_EQ(o.rcs, (std::vector<int>{6, 7}));
             ASSERT_EQ(o.entries().size(), 1u);
             // The 6 letters are padded with 23 spaces to the full 29, and the status text goes to
             // a field of its own.
             EXPECT_EQ(o.entries()[0].margin, "quilld" + std::string(23, ' '));
             EXPECT_EQ(o.entries()[0].text, "active");
         }},
        {"a margin of 0 takes only line feeds", true,
         [](std::vector<int>& r) {
             r.push_back(dae_margin_puts(0, "x"));
             r.push_back(dae_margin_puts(0, "\n"));
         },
         [](const Outcome& o) { EXPECT_EQ(o.rcs, (std::vector<int>{-1, 1})); }},
        {"90 status lines: 80 entries during the callback, 10 at the close", true,
         [](std::vector<int>& r) {
             for (int i = 1; i <= 90; ++i)
                 r.push_back(dae_status_printf("line %d\n", i));
         },
         [](const Outcome& o) {
             // The 80th entry fills the packet, which goes out while the case is still writing;
             // the other 10 wait for the close.
             ASSERT_EQ(o.during.size(), 1u);
             EXPECT_EQ(o.during[0].cont(), 2);
             // 80 entries add 8000 bytes to a fixed 118, so an entry takes 100 bytes whatever the
             // length of its text. The second packet follows the same sum with 10 entries.
             EXPECT_EQ(o.during[0].len(), 118 + 8000);
             ASSERT_EQ(o.packets.size(), 2u);
             EXPECT_EQ(o.packets[1].cont(), 2);
             EXPECT_EQ(o.packets[1].len(), 118 + 1000);
             const auto e = o.entries();
             ASSERT_EQ(e.size(), 90u);
             EXPECT_EQ(e[0].text, "line 1");
             EXPECT_EQ(e[79].text, "line 80");
             EXPECT_EQ(e[89].text, "line 90");
         }},
        {"a status line longer than 64 goes on in the next entry", true,
         [](std::vector<int>& r) { r.push_back(dae_status_puts((std::string(70, 'x') + "\n").c_str())); },
         [](const Outcome& o) {
             // 70 characters split into 64 and 6. The line feed ends the second entry and does not
             // produce an empty third one.
             ASSERT_EQ(o.entries().size(), 2u);
             EXPECT_EQ(o.entries()[0].text, std::string(64, 'x'));
             EXPECT_EQ(o.entries()[1].text, std::string(6, 'x'));
         }},
        {"a percent sign that would end a full line moves to the next", true,
         [](std::vector<int>& r) { r.push_back(dae_status_puts((std::string(63, 'x') + "%\n").c_str())); },
         [](const Outcome& o) {
             ASSERT_EQ(o.entries().size(), 2u);
             // The doubled sign needs two places and only one is left after 63 characters, so the
             // pair moves on whole instead of being split between entries.
             EXPECT_EQ(o.entries()[0].text, std::string(63, 'x'));
             EXPECT_EQ(o.entries()[1].text, "%%");
         }},
        {"informational lines of 100 characters go one per packet", false,
         [](std::vector<int>& r) {
             r.push_back(dae_inform_puts((line100 + "\n").c_str()));
             r.push_back(dae_inform_puts((line100 + "\n").c_str()));
         },
         [](const Outcome& o) {
             // 100 characters and the line feed, which is counted here but is missing from the
             // message and from its length.
             EXPECT_EQ(o.rcs, (std::vector<int>{101, 101}));
             ASSERT_EQ(o.packets.size(), 2u);
             for (const KarshPacket& p : o.packets) {
                 EXPECT_EQ(p.cont(), 1);
                 EXPECT_EQ(p.len(), 219 + 100);
                 EXPECT_EQ(p.msg(), line100);
             }
         }},
        {"short informational lines share a packet; % is written once", false,
         [](std::vector<int>& r) {
             r.push_back(dae_inform_puts("one 5%\n"));
             r.push_back(dae_inform_printf("%s\n", "two"));
         },
         [](const Outcome& o) {
             ASSERT_EQ(o.packets.size(), 1u);
             // The line feed between the lines stays and the last one is dropped: 6 + 1 + 3 makes
             // the 10 characters of the length below. The percent sign stays single here, unlike
             // in status and error text.
             EXPECT_EQ(o.packets[0].msg(), "one 5%\ntwo");
             EXPECT_EQ(o.packets[0].len(), 219 + 10);
         }},
        {"error text stops at 136 characters", false,
         [](std::vector<int>& r) {
             r.push_back(dae_error_puts(std::string(200, 'e').c_str()));
             r.push_back(dae_error_puts("dropped\n"));
         },
         [](const Outcome& o) {
             // Both calls report their full length although 64 characters of the first and all of
             // the second are lost, so a caller cannot tell from the return value that the text
             // was cut.
             EXPECT_EQ(o.rcs, (std::vector<int>{200, 8}));
             // The closing line feed comes on top of the 136 characters.
             EXPECT_EQ(o.errors, std::string(136, 'e') + "\n");
             EXPECT_TRUE(o.packets.empty());
         }},
        {"error text keeps its lines, a percent sign doubled", false,
         [](std::vector<int>& r) {
             r.push_back(dae_error_printf("disk %d%% full\n", 99));
             r.push_back(dae_error_puts("no room"));
         },
         [](const Outcome& o) { EXPECT_EQ(o.errors, "disk 99%% full\nno room\n"); }},
        {"the status forms refuse outside a long-status request", false,
         [](std::vector<int>& r) {
             r.push_back(dae_status_puts("x\n"));
             r.push_back(dae_margin_puts(5, "x"));
             r.push_back(dae_status_flush());
             r.push_back(dae_status_short());
             r.push_back(dae_inform_puts("still\n"));
         },
         [](const Outcome& o) {
             // The four status calls give -1, while the informational channel works in any open
             // request: "still\n" returns 6.
             EXPECT_EQ(o.rcs, (std::vector<int>{-1, -1, -1, -1, 6}));
             ASSERT_EQ(o.packets.size(), 1u);
             EXPECT_EQ(o.packets[0].msg(), "still");
         }},
        {"the flush functions send what is pending at once", true,
         [](std::vector<int>& r) {
             r.push_back(dae_status_puts("pending"));
             r.push_back(dae_status_flush());
             r.push_back(dae_inform_puts("half a line"));
             r.push_back(dae_inform_flush());
         },
         [](const Outcome& o) {
             // Neither text ends in a line feed, so without the flush calls both would have waited
             // for the close. That packets also has just 2 shows the close found nothing left to
             // send.
             ASSERT_EQ(o.during.size(), 2u);
             EXPECT_EQ(statusEntries(o.during[0]).at(0).text, "pending");
             EXPECT_EQ(o.during[1].msg(), "half a line");
             EXPECT_EQ(o.packets.size(), 2u);
         }},
        {"a printf form keeps at most 4095 characters", false,
         [](std::vector<int>& r) { r.push_back(dae_inform_printf("%5000s", "")); },
         [](const Outcome& o) { EXPECT_EQ(o.rcs, (std::vector<int>{4095})); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Counting from i + 1 gives each case its own sequence number, starting at 1.
        cases[i].check(runCase(static_cast<uint32_t>(i + 1), cases[i]));
    }
    // Drops the daemon state, so that the next test in this process can become the daemon afresh.
    daeKarshForget();
}

TEST(DaeKarshOutput, EveryFunctionRefusesOutsideARequestAndKeepsErrno)
{
    ScratchRoot scratch;
    daeKarshBecomeDaemon(withStatus());
    // The lambdas bring functions with different parameters to one signature, so a single loop can
    // check them all.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"status_printf", [] { return dae_status_printf("%s", "x"); }},
        {"status_puts", [] { return dae_status_puts("x"); }},
        {"margin_printf", [] { return dae_margin_printf(3, "%s", "x"); }},
        {"margin_puts", [] { return dae_margin_puts(3, "x"); }},
        {"inform_printf", [] { return dae_inform_printf("%s", "x"); }},
        {"inform_puts", [] { return dae_inform_puts("x"); }},
        {"error_printf", [] { return dae_error_printf("%s", "x"); }},
        {"error_puts", [] { return dae_error_puts("x"); }},
        {"status_flush", [] { return dae_status_flush(); }},
        {"inform_flush", [] { return dae_inform_flush(); }},
        {"status_short", [] { return dae_status_short(); }},
    };
    // Before any request, and after one was closed.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : calls) {
            SCOPED_TRACE(c.first);
            // A value no call sets by itself, set again before each call so that one function's
            // change cannot be blamed on the next.
            errno = 4242;
            EXPECT_EQ(c.second(), -1);
            EXPECT_EQ(errno, 4242);
        }
        // This request lies between the two rounds, so the second round meets a request that was
        // opened and closed, not one that never existed.
        daeKarshOpen(1, true);
        errno = 4343;
        // A call that succeeds must keep errno as well, hence a second marker value.
        EXPECT_EQ(dae_status_puts("x\n"), 2);
        EXPECT_EQ(errno, 4343);
        daeKarshClose();
    }
    daeKarshForget();
}

TEST(DaeKarshOutput, MultibyteCharactersAreCutWholeAndInvalidOnesRefused)
{
    // The output functions split text by the characters of the current locale, so the first half
    // needs a UTF-8 one; without it the test is skipped.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no UTF-8 locale";
    ScratchRoot scratch;
    daeKarshBecomeDaemon(withStatus());
    daeKarshOpen(1, true);
    // 63 bytes and a two-byte character: the character does not fit in 64.
    const std::string e_acute = "\xc3\xa9";
    // The return value counts bytes: 63 + 2 + 1 = 66.
    EXPECT_EQ(dae_status_puts((std::string(63, 'x') + e_acute + "\n").c_str()), 66);
    // The byte ff occurs nowhere in UTF-8, and one invalid byte refuses the whole text, including
    // the valid part before it.
    EXPECT_EQ(dae_status_puts("bad \xff byte\n"), -1);
    // c3 opens a two-byte character, but a line feed follows in place of its second byte.
    EXPECT_EQ(dae_status_puts("cut \xc3\n"), -1);
    // A margin of 1 can never hold a two-byte character.
    EXPECT_EQ(dae_margin_puts(1, e_acute.c_str()), -1);
    daeKarshClose();
    std::vector<KarshEntry> e;
    for (const KarshPacket& p : repliesOf(1))
        for (const KarshEntry& k : statusEntries(p))
            e.push_back(k);
    // Both entries come from the first line; the two refused texts left nothing behind.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, std::string(63, 'x'));
    EXPECT_EQ(e[1].text, e_acute);
    // Set before the next request is opened, so that all of its text is measured in the C locale.
    std::setlocale(LC_ALL, "C");

    // In the C locale every byte is a character: the same text is cut at 64.
    daeKarshOpen(2, true);
    EXPECT_EQ(dae_status_puts((std::string(63, 'x') + e_acute + "\n").c_str()), 66);
    // The byte refused under UTF-8 is an ordinary character here, and the 12 characters include
    // the line feed.
    EXPECT_EQ(dae_status_puts("high \xff byte\n"), 12);
    daeKarshClose();
    e.clear();
    for (const KarshPacket& p : repliesOf(2))
        for (const KarshEntry& k : statusEntries(p))
            e.push_back(k);
    // Two entries from the split line and one from the line with the high byte.
    ASSERT_EQ(e.size(), 3u);
    // 63 characters and the first byte of the pair make 64, so the cut falls inside what UTF-8
    // would treat as one character.
    EXPECT_EQ(e[0].text, std::string(63, 'x') + "\xc3");
    EXPECT_EQ(e[1].text, "\xa9");
    daeKarshForget();
}
