// The switch map: its rebuild from device lists (which switches enter,
// change, stay or leave, and which are registered for traps, with the map
// free), the console address on a switch's network from the local
// interfaces, and the trap registration without one.

#include "qornsmd_test_util.h"

#include "Netns.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include "NmTrace.h"
#include "SwitchAccess.h"

#include <atomic>
#include <map>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

using namespace smdtest;
using qorntest::runInNetns;

namespace {

// The four values of a switch record that the rebuild cases compare, kept as a plain aggregate so
// that the table can write records as brace lists and gtest can compare and print them.
struct Rec {
    int id;
    std::string ip;
    int seq;
    time_t reset;
};

// One rebuild: before is seeded into a new daemon, list goes to buildSwIpMap, and the remaining
// fields are what must come out. after and registered are compared whole and in order, while
// traced names texts that must appear and lets further trace lines pass.
struct RebuildCase {
    const char* name;
    std::vector<Rec> before;
    std::vector<NmDevice> list;
    std::vector<Rec> after;
    std::vector<std::string> registered;
    std::vector<std::string> traced;
};

// The id is taken from the map's key and not from the record, so a record filed under a wrong key
// fails the comparison.
std::vector<Rec> snapshot(Qornsmd& d)
{
    std::vector<Rec> out;
    for (const auto& e : A::records(d))
        out.push_back({e.first, e.second.getIpAddress(), e.second.getNmSequence(),
                       e.second.getResetTime()});
    return out;
}

bool operator==(const Rec& a, const Rec& b)
{
    return a.id == b.id && a.ip == b.ip && a.seq == b.seq && a.reset == b.reset;
}

std::ostream& operator<<(std::ostream& o, const Rec& r)
{
    return o << "{" << r.id << " " << r.ip << " seq=" << r.seq << " reset=" << r.reset << "}";
}

// Sequence number of a record that no request holds. A number such as 77 in the table marks a held
// record.
const int FREE = DevMap::SEQ_EMPTY;

} // namespace

TEST(SwitchMapTest, RebuildTable)
{
    const RebuildCase cases[] = {
        {"a new up switch is added and registered", {}, {sw(10005, "10.0.0.11")},
         {{10005, "10.0.0.11", FREE, 0}}, {"10.0.0.11"},
         {"new device ip_addr=10.0.0.11. register for traps.", "device ip_list size=1.",
          "dev=10005, ip-addr=10.0.0.11."}},
        {"a changed address gives a fresh record and registers again",
         {{10005, "10.0.0.11", 77, 1234}}, {sw(10005, "10.0.0.12")},
         {{10005, "10.0.0.12", FREE, 0}}, {"10.0.0.12"},
         {"modify device old ip_addr=10.0.0.11 new ip=10.0.0.12. register for traps."}},
        {"the same address changes nothing and sends nothing", {{10005, "10.0.0.11", 77, 1234}},
         {sw(10005, "10.0.0.11")}, {{10005, "10.0.0.11", 77, 1234}}, {}, {}},
        {"a listed but down switch keeps its record", {{10005, "10.0.0.11", 77, 1234}},
         {sw(10005, "10.0.0.99", false)}, {{10005, "10.0.0.11", 77, 1234}}, {}, {}},
        {"a listed but down switch without a record gets none", {}, {sw(10006, "10.0.0.12", false)},
         {}, {}, {"device ip_list size=0."}},
        {"missing switches leave, a held one too",
         {{10005, "10.0.0.11", 5, 0}, {10006, "10.0.0.12", FREE, 0}, {10007, "10.0.0.13", 9, 9}},
         {sw(10006, "10.0.0.12")}, {{10006, "10.0.0.12", FREE, 0}}, {}, {"device ip_list size=1."}},
        {"an empty list empties the map", {{10005, "10.0.0.11", FREE, 0}}, {}, {}, {},
         {"device ip_list size=0."}},
        {"a record with a vport and an IP address keeps the IP text", {},
         {sw(10005, "127.0.0.11", true, 0x7f00000b)}, {{10005, "127.0.0.11", FREE, 0}},
         {"127.0.0.11"}, {"vport_addr=0x7f00000b ip_addr=127.0.0.11."}},
        {"registrations in device-id order", {},
         {sw(10009, "10.0.0.19"), sw(10002, "10.0.0.12"), sw(10005, "10.0.0.15")},
         {{10002, "10.0.0.12", FREE, 0}, {10005, "10.0.0.15", FREE, 0}, {10009, "10.0.0.19", FREE, 0}},
         {"10.0.0.12", "10.0.0.15", "10.0.0.19"}, {"device ip_list size=3."}},
    };
    EXPECT_TRUE(runInNetns([&] {
        // The callback installed in the loop captures loop locals by reference, so the default
        // seams must be back before a later test runs.
        SeamsReset reset;
        for (const RebuildCase& c : cases) {
            Daemon t;
            for (const Rec& r : c.before) {
                // The constructor takes no reset time, so it is set separately before the record
                // goes into the map.
                DevMap rec(r.id, r.ip, r.seq);
                rec.setResetTime(r.reset);
                A::setRecord(*t, rec);
            }
            std::vector<std::string> registered;
            bool map_free = true;
            // Stands in for the SNMP registration: it notes the address and reports success. The
            // trylock fails at once if the map is held, even by this same thread, so a rebuild
            // that registers under the lock fails the test instead of hanging it.
            qornsmdSeams().register_for_traps = [&](const std::string& ip) {
                registered.push_back(ip);
                // The map is not held across the SNMP exchange.
                if (pthread_mutex_trylock(&t->sw_ip_map_mutex) == 0)
                    pthread_mutex_unlock(&t->sw_ip_map_mutex);
                else
                    map_free = false;
                return 0;
            };
            EXPECT_EQ(t->buildSwIpMap(list(c.list)), 0) << c.name;
            EXPECT_EQ(snapshot(*t), c.after) << c.name;
            EXPECT_EQ(registered, c.registered) << c.name;
            EXPECT_TRUE(map_free) << c.name;
            for (const std::string& text : c.traced)
                EXPECT_TRUE(t.has(text)) << c.name << ": " << text << "\n" << t.trace();

            // The same list again: nothing changes, nothing is sent.
            registered.clear();
            // The rebuild must be idempotent: a switch added by the first pass now has the listed
            // address, so it counts as unchanged and is not registered again.
            const std::vector<Rec> first = snapshot(*t);
            EXPECT_EQ(t->buildSwIpMap(list(c.list)), 0) << c.name;
            EXPECT_EQ(snapshot(*t), first) << c.name << " (second time)";
            EXPECT_TRUE(registered.empty()) << c.name << " (second time)";
        }
    }));
}

namespace {

// Runs the ip tool for the addresses in the order given and stops at the first failure, leaving
// the earlier ones in place. Call it inside the test's network namespace, or it changes the host's
// loopback.
bool addLoopbackAddresses(const std::vector<std::string>& cidrs)
{
    for (const std::string& a : cidrs) {
        const std::string cmd = "ip addr add " + a + " dev lo";
        if (std::system(cmd.c_str()) != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(SwitchMapTest, ConsoleAddressFollowsTheFirstNumberInInterfaceOrder)
{
    EXPECT_TRUE(runInNetns([&] {
        ASSERT_TRUE(addLoopbackAddresses({"192.168.0.5/24", "100.1.1.1/24", "10.9.9.9/24"}));
        Daemon t;
        std::string addr;
        EXPECT_EQ(t->fillMyHostAddrBySw("10.1.2.3", addr), 0);
        EXPECT_EQ(addr, "10.9.9.9");
        EXPECT_TRUE(t.has("switch ethernet: ip=10.1.2.3, network=10.")) << t.trace();
        EXPECT_TRUE(t.has("Using KELM ethernet ip-addr=10.9.9.9.")) << t.trace();

        // The first number is text: 100.x is not on the network of 10.x or 1.x.
        addr.clear();
        EXPECT_EQ(t->fillMyHostAddrBySw("1.2.3.4", addr), 2);
        EXPECT_EQ(addr, "");
        // A switch address without a '.' is its own network.
        addr = "as passed";
        EXPECT_EQ(t->fillMyHostAddrBySw("192", addr), 0);
        EXPECT_EQ(addr, "192.168.0.5");
    }));
}

TEST(SwitchMapTest, ConsoleAddressBeyondTheEighthInterfaceAndWithoutAHubSocket)
{
    EXPECT_TRUE(runInNetns([&] {
        std::vector<std::string> extra;
        for (int i = 0; i < 11; ++i)
            extra.push_back(std::to_string(20 + i) + ".0.0.1/24");
        extra.push_back("44.1.1.1/24"); // the twelfth
        ASSERT_TRUE(addLoopbackAddresses(extra));
        Daemon t;
        for (int fd : {-1, 0, 12345}) {
            t->qornd_fd = fd; // closed, a number another file holds, or nothing
            std::string addr;
            EXPECT_EQ(t->fillMyHostAddrBySw("44.9.9.9", addr), 0) << "qornd_fd=" << fd;
            EXPECT_EQ(addr, "44.1.1.1") << "qornd_fd=" << fd;
        }
        // Puts the closed value back before the daemon is destroyed, so that its teardown does not
        // meet a descriptor number it never opened.
        t->qornd_fd = -1;
    }));
}

TEST(SwitchMapTest, NoConsoleAddressOpensNoSession)
{
    EXPECT_TRUE(runInNetns([&] {
        Daemon t;
        std::string addr = "kept";
        EXPECT_EQ(t->fillMyHostAddrBySw("55.1.1.1", addr), 2);
        EXPECT_EQ(addr, "kept");
        // This line is traced although the search failed, and it shows the caller's untouched
        // string. Only the return value tells that no address was found.
        EXPECT_TRUE(t.has("Using KELM ethernet ip-addr=kept.")) << t.trace();

        // The answer is 0 here and also below, where the SET fails, so the two outcomes can be
        // told apart only in the trace.
        EXPECT_EQ(t->registerForTraps("55.1.1.1"), 0);
        EXPECT_TRUE(t.has("ERROR: ip_addr=55.1.1.1 no console address on the switch network, not "
                          "registered for traps."))
            << t.trace();
        // These absence checks have to come before the second registration, which writes the same
        // kinds of line to the same trace.
        const std::string tr = t.trace();
        EXPECT_EQ(tr.find("sw_ip_addr=55.1.1.1."), std::string::npos) << tr;
        EXPECT_EQ(tr.find("after snmp_sess_init"), std::string::npos) << "a session was opened";
        EXPECT_EQ(tr.find("my host address="), std::string::npos) << tr;

        // On loopback the console has an address: the session is opened
        // and the SET sent, which no agent answers here.
        EXPECT_EQ(t->registerForTraps("127.0.0.11"), 0);
        EXPECT_TRUE(t.has("sw_ip_addr=127.0.0.11.")) << t.trace();
        EXPECT_TRUE(t.has("my host address=127.0.0.1")) << t.trace();
        EXPECT_TRUE(t.has("ip_addr=127.0.0.11 Error registerAsTrapReceiver. rc=-36.")) << t.trace();
    }));
}

// A switch is taken for one request at a time, through the map the workers
// share: of requests racing for a free switch one becomes its holder and the
// others leave it so (they are not refused); freeing it lets the next one
// take it; the other switches and switches not in the map are left alone.
TEST(SwitchMapTest, SwitchRecordLock)
{
    std::map<int, DevMap> map;
    map.emplace(10005, DevMap(10005, "10.0.0.11", DevMap::SEQ_EMPTY));
    map.emplace(10006, DevMap(10006, "10.0.0.12", DevMap::SEQ_EMPTY));
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    NmTrace quiet(""); // a trace that cannot open its file writes nothing
    SwitchAccess access(map, mutex, quiet, "TEST");

    // Repeated because a race may not show in one run. Each round needs the switch free at its
    // start, which the unlock at the end of the round before provides.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> racers;
        std::atomic<int> zero{0};
        // seq is captured by value because the loop changes it while the threads run. The sequence
        // numbers are 100 to 107.
        for (int seq = 100; seq < 108; ++seq)
            racers.emplace_back([&, seq] { zero += access.devIdLock(10005, seq) == 0 ? 1 : 0; });
        for (std::thread& r : racers)
            r.join();
        // An answer of 0 says that the switch is known, not that the caller holds it. Who holds it
        // is read from the record's sequence number.
        EXPECT_EQ(zero.load(), 8) << "a held switch is never refused";
        int status = -1;
        const int holder = access.devCopy(10005, &status).getNmSequence();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(holder >= 100 && holder < 108) << holder;
        // 200 lies outside the racers' range, so a late request that wrongly took over would be
        // seen in the next check.
        EXPECT_EQ(access.devIdLock(10005, 200), 0);
        EXPECT_EQ(access.devCopy(10005, &status).getNmSequence(), holder) << "the first holder keeps it";
        EXPECT_EQ(access.devCopy(10006, &status).getNmSequence(), DevMap::SEQ_EMPTY);
        ASSERT_EQ(access.devIdUnlock(10005), 0);
        EXPECT_EQ(access.devCopy(10005, &status).getNmSequence(), DevMap::SEQ_EMPTY);
    }
    EXPECT_EQ(access.devIdLock(10005, 300), 0);
    // Read straight from the map without the mutex, which is fine because the racers have been
    // joined.
    EXPECT_EQ(map.at(10005).getNmSequence(), 300) << "the next request takes the freed switch";
    EXPECT_EQ(access.devIdLock(424242, 1), -1);
    EXPECT_EQ(access.devIdUnlock(424242), -1);
    // Starts at 0 so that the -1 below is known to have been written by devCopy. The copy returned
    // for an unknown switch has device id 0.
    int status = 0;
    EXPECT_EQ(access.devCopy(424242, &status).getKeyDevId(), 0);
    EXPECT_EQ(status, -1);
    // Guards against a lookup that inserts, as operator[] on a std::map does for a missing key.
    EXPECT_EQ(map.size(), 2u) << "no record is made for an unknown switch";
}
