// The watchdog and the trap listener, one cycle at a time under a fake
// clock: what the watchdog reports; the listener's waits, its retries when it cannot listen, and the traps it
// queues once it can.

#include "qornsmd_test_util.h"

#include "FakeClock.h"
#include "Netns.h"
#include "Proc.h"
#include "snmp/Session.h"
#include "traps/SwQueue.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace smdtest;
using namespace std::chrono_literals;
using qorntest::runInNetns;

namespace {

// Turns whole seconds into the fake clock's microseconds, so that one comparison with pauses()
// checks the number, length and order of the pauses together.
std::vector<std::chrono::microseconds> secs(std::initializer_list<long> s)
{
    std::vector<std::chrono::microseconds> v;
    for (long x : s)
        v.push_back(std::chrono::seconds(x));
    return v;
}

// A fake clock that runs a step at the pause of the given length.
class StepClock : public qorntest::ScopedFakeClock {
public:
    // Runs on whichever thread pauses, so in the listener test it can be called from the
    // listener's own thread. Left empty, the clock only does its base work.
    std::function<void(std::chrono::microseconds)> at_pause;
    void sleepFor(std::chrono::microseconds d) override
    {
        // The base call comes first: the fake clock has taken the pause before the step changes
        // the daemon's state.
        ScopedFakeClock::sleepFor(d);
        if (at_pause)
            at_pause(d);
    }
};

} // namespace

TEST(Watchdog, ReportsTheSilentSwitchesInDeviceIdOrder)
{
    EXPECT_TRUE(runInNetns([&] {
        SeamsReset reset;
        qorntest::ScopedFakeClock clock;
        Daemon t;
        t->my_source_id = 3;
        // Set in the order 5, 3, 2 while the polls are expected as 2, 3, 5, so insertion order
        // cannot pass for device id order.
        A::setRecord(*t, DevMap(10005, "10.0.0.5", DevMap::SEQ_EMPTY));
        A::setRecord(*t, DevMap(10003, "10.0.0.3", DevMap::SEQ_EMPTY));
        A::setRecord(*t, DevMap(10002, "10.0.0.2", DevMap::SEQ_EMPTY));
        std::vector<std::string> polled;
        bool silent_3 = false;
        qornsmdSeams().poll_sw = [&](const std::string& ip) {
            polled.push_back(ip);
            return ip == "10.0.0.3" && !silent_3;
        };
        ASSERT_TRUE(A::watchDogCycle(*t));
        EXPECT_EQ(polled, (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.5"}));
        std::vector<NmMsg> out = t.out();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].getCommand(), NM_ASYNC);
        EXPECT_EQ(out[0].getSubCommand(), SWITCH_DOWN);
        EXPECT_EQ(out[0].getSourceId(), 3);
        EXPECT_EQ(out[0].getDestination(), 0);
        EXPECT_EQ(out[0].getDestinationState(), SEND);
        // Each silent address is followed by a space and the list ends in a NUL: 9 + 9 + 1 = 19
        // bytes. The length is given because a string built from the bare literal would stop
        // before that NUL.
        EXPECT_EQ(out[0].getPayload(), std::string("10.0.0.2 10.0.0.5 \0", 19));
        EXPECT_TRUE(t.has("Failed to poll sw =10.0.0.2.")) << t.trace();
        EXPECT_TRUE(t.has("switch_down msg to out_nm_queue. list of down sws 10.0.0.2 10.0.0.5 ")) << t.trace();

        // Remembers nothing: the next cycle reports them again; all answering
        // gives nothing; a pause of 180 s after every cycle.
        ASSERT_TRUE(A::watchDogCycle(*t));
        // out() keeps the earlier messages, so the count goes 1, 2, and then stays at 2 after the
        // cycle in which every switch answers.
        EXPECT_EQ(t.out().size(), 2u);
        qornsmdSeams().poll_sw = [](const std::string&) { return true; };
        ASSERT_TRUE(A::watchDogCycle(*t));
        EXPECT_EQ(t.out().size(), 2u);
        EXPECT_EQ(clock.pauses(), secs({180, 180, 180}));
    }));
}

// No poll function is put in here, so the poll goes to the simulated switches. Both are in the map
// but only one is silenced; the other must be absent from the payload, which is 11 characters and
// a NUL.
TEST(Watchdog, SilentSimulatedSwitchIsReportedDown)
{
    EXPECT_TRUE(runInNetns([&] {
        qorntest::ScopedFakeClock clock;
        Daemon t;
        qorntest::SwitchRig rig(QORN_SOURCE_DIR, QORN_BINARY_DIR, t.root.path(), qorntest::sampleFabric());
        ASSERT_TRUE(rig.ok()) << rig.error();
        ASSERT_TRUE(rig.fault("sw2", "silent"));
        t->my_source_id = 1;
        A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
        A::setRecord(*t, DevMap(10006, "127.0.0.12", DevMap::SEQ_EMPTY));
        ASSERT_TRUE(A::watchDogCycle(*t));
        const std::vector<NmMsg> out = t.out();
        ASSERT_EQ(out.size(), 1u) << t.trace();
        EXPECT_EQ(out[0].getSubCommand(), SWITCH_DOWN);
        EXPECT_EQ(out[0].getPayload(), std::string("127.0.0.12 \0", 12));
        EXPECT_TRUE(rig.fault("sw2", "resume"));
    }));
}

namespace {

// Holds UDP port 162 of 127.0.0.1 with socat until stopped.
struct PortHolder {
    qorntest::Proc p;
    bool start()
    {
        if (!p.start({"/usr/bin/socat", "-u", "UDP-RECV:162,bind=127.0.0.1", "/dev/null"}))
            return false;
        // A started socat has not necessarily bound its port yet. Without this wait the listener
        // could take port 162 first, and the expected failure would not happen.
        return qorntest::waitUntil(
            [] { return qorntest::runProgram({"/bin/sh", "-c", "ss -uln | grep -q 127.0.0.1:162"}).exitCode() == 0; },
            5000);
    }
    // Waits for the process to end, not just for the signal to be sent, since the port must be
    // free before the next cycle tries to bind it.
    void stop()
    {
        p.signal(SIGTERM);
        int status = 0;
        p.wait(status, 5000);
    }
};

int queued(Qornsmd& d) { return in_sw_queue.sizeQueue(d.nm_trace, "TEST"); }

} // namespace

TEST(TrapListener, WaitsForASwitchAndRetriesWhenItCannotListen)
{
    EXPECT_TRUE(runInNetns([&] {
        StepClock clock;
        Daemon t;
        // An empty map at first: looked at every 15 s until a switch comes.
        int checks = 0;
        clock.at_pause = [&](std::chrono::microseconds d) {
            // The first 15 s pause changes nothing and the second adds the switch; one more 15 s
            // pause follows before the 5 s one. The count passes 2 only once, so later pauses add
            // nothing.
            if (d == 15s && ++checks == 2)
                A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
        };
        PortHolder holder;
        ASSERT_TRUE(holder.start());
        ASSERT_TRUE(A::listenCycle(*t)) << "a listen that cannot start must not end the thread";
        EXPECT_EQ(clock.pauses(), secs({15, 15, 15, 5, 30}));
        EXPECT_TRUE(t.has("wait until there are devices in list.")) << t.trace();
        EXPECT_TRUE(t.has("before listening for traps on host addr=127.0.0.1.")) << t.trace();
        EXPECT_TRUE(t.has("Failed to open session ex")) << t.trace();
        EXPECT_TRUE(t.has("Error listenTrapCallbackForever rc=3.")) << t.trace();

        // The port freed: the next cycle listens, and a switch's trap is
        // queued; a stop ends the session and the cycle starts over.
        holder.stop();
        // The queue is a global, not part of this daemon object; anything left in it would spoil
        // the count of 1 awaited below.
        in_sw_queue.clearQueue(t->nm_trace, "TEST");
        // The cycle does not return while it listens, so it needs its own thread; this one sends
        // the trap and then stops it.
        std::thread listener([&] { EXPECT_TRUE(A::listenCycle(*t)); });
        // Kept in a variable and asserted only after the join: a fatal assertion here would leave
        // the lambda with a joinable thread, and its destructor would end the whole program.
        const bool listening =
            qorntest::waitUntil([&] { return t.count("okay to open session") == 1; }, 10000);
        if (listening) {
            qorntest::ProgramRun r = qorntest::runProgram(
                {"/usr/bin/snmptrap", "-v", "2c", "-c", "public", "--clientaddr=127.0.0.11", "127.0.0.1:162", "",
                 "1.3.6.1.6.3.1.1.5.1"},
                {"MIBS=", "SNMPCONFPATH=" + t.root.path(), "SNMP_PERSISTENT_DIR=" + t.root.path() + "/persist"});
            // A v2c trap is not acknowledged, so exit code 0 says only that it was sent; its
            // arrival is seen by waiting on the queue.
            EXPECT_EQ(r.exitCode(), 0) << r.err;
            EXPECT_TRUE(qorntest::waitUntil([&] { return queued(*t) == 1; }, 10000)) << t.trace();
        }
        t->stopTrapListener();
        listener.join();
        ASSERT_TRUE(listening) << t.trace();
        EXPECT_TRUE(t.has("listenTrapCallbackForever done.")) << t.trace();
        SwMsg m;
        ASSERT_EQ(in_sw_queue.getQueue(m, 0, t->nm_trace, "TEST"), 0);
        EXPECT_EQ(m.getSourceIp(), "127.0.0.11");
        EXPECT_EQ(m.getTrapOid(), "OID: iso.3.6.1.6.3.1.1.5.1");
        // Only the 24 characters of text at the front are compared: 3 + 10 + 1 for the address
        // part and 10 for the next label.
        EXPECT_EQ(m.getPayload().substr(0, 24), "IP 127.0.0.11 EVENTTYPE ");
        EXPECT_EQ(m.getPayloadBytes(), static_cast<int>(m.getPayload().size()));
        // The second cycle adds just 15 and 5: the map already holds a switch, and a session ended
        // by a stop is not followed by the 30 s pause of a failed listen.
        EXPECT_EQ(clock.pauses(), secs({15, 15, 15, 5, 30, 15, 5}));
    }));
}

TEST(TrapListener, MapEmptiedBeforeTheCopyWaitsAndRetries)
{
    EXPECT_TRUE(runInNetns([&] {
        StepClock clock;
        Daemon t;
        A::setRecord(*t, DevMap(10005, "127.0.0.11", DevMap::SEQ_EMPTY));
        clock.at_pause = [&](std::chrono::microseconds d) {
            // The switch is there for the first check and gone by the end of the 5 s pause, so the
            // cycle finds no address to take. It then pauses 30 s, as after a failed listen, and
            // still returns true.
            if (d == 5s)
                t->buildSwIpMap({});
        };
        ASSERT_TRUE(A::listenCycle(*t));
        EXPECT_EQ(clock.pauses(), secs({15, 5, 30}));
        EXPECT_TRUE(t.has("Failed no first sw ip-addr.")) << t.trace();
        EXPECT_FALSE(t.has("before listening for traps on host addr=127.0.0.1.")) << t.trace();
    }));
}
