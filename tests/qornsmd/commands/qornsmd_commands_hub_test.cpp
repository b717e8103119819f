// Operator requests from the hub to the switch daemon and back, over the hub
// link: the daemon registers with a scripted hub that lists the simulated
// switch 127.0.0.11 as device 10005 and sends IO_ADMIN, IO_SYNC_TIME and
// READ_STATISTICS to it; the hub records the daemon's replies.

#include "qornsmd_commands_rig.h"

#include "HostNs.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace cmdtest;
using qorntest::FakeHub;
using qorntest::HubFrame;

bool isDateTime(const std::string& t) // MM/DD/YY:HH:MM:SS
{
    const std::string shape = "99/99/99:99:99:99";
    if (t.size() != shape.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
            return false;
    return true;
}

TEST(CommandsThroughHub, RequestsOfTheHubAreSetOnTheSwitchAndAnswered)
{
    EXPECT_TRUE(qorntest::runInNetnsResolving([] {
        smdtest::SeamsReset seams;
        qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
        Rig rig;
        ASSERT_TRUE(rig.sw.ok()) << rig.sw.error();
        const std::string admin = z("U6193.120.SN1-P1-C3-T7") + "\x01";
        const std::string sync = z(LOC);
        const std::string read = stats("3");
        FakeHub hub;
        hub.addPlan({FakeHub::readFrame(),
                     FakeHub::ack(4, smdtest::listPayload(smdtest::list({smdtest::sw(DEV, "127.0.0.11")}))),
                     FakeHub::send(HubFrame::make(APPL_QUERY, IO_ADMIN, 901, 2, DEV, SEND, admin)),
                     FakeHub::send(HubFrame::make(APPL_QUERY, IO_SYNC_TIME, 902, 2, DEV, SEND, sync)),
                     FakeHub::send(HubFrame::make(APPL_QUERY, READ_STATISTICS, 903, 2, DEV, SEND, read)),
                     FakeHub::hold()});
        ASSERT_TRUE(hub.start());
        smdtest::A::startLoop(*rig.d);
        int ret = 0;
        for (int i = 0; i < 50 && smdtest::A::size(*rig.d, rig.d->in_nm_queue) < 3; ++i)
            ASSERT_TRUE(smdtest::A::mainPass(*rig.d, ret));
        ASSERT_EQ(smdtest::A::size(*rig.d, rig.d->in_nm_queue), 3);
        const size_t gets0 = rig.gets().size();
        ASSERT_TRUE(smdtest::A::inPass(*rig.d));
        ASSERT_TRUE(smdtest::A::outPass(*rig.d));
        ASSERT_TRUE(hub.waitReceived(0, 4, 10000));
        const std::vector<HubFrame> got = hub.received(0);
        ASSERT_EQ(got.size(), 4u);

        // IO_ADMIN: the interface set up, the request's payload and 0.
        const std::vector<std::string> sets = rig.sets();
        ASSERT_EQ(sets.size(), 3u);
        EXPECT_EQ(sets[0], "SET .1.3.6.1.2.1.2.2.1.7.199 integer 1");
        const HubFrame& a = got[1];
        EXPECT_EQ(a.command, DEV_REPLY);
        EXPECT_EQ(a.destination_state, REPLY);
        EXPECT_EQ(a.sub_command, IO_ADMIN);
        EXPECT_EQ(a.sequence, 901);
        EXPECT_EQ(a.source_id, 2);
        EXPECT_EQ(a.destination_device_id, DEV);
        EXPECT_EQ(a.payload, admin + i32(0));

        // IO_SYNC_TIME: the request, 0, the time set and a zero byte; date and
        // time are the two string bindings of the SET.
        const HubFrame& s = got[2];
        EXPECT_EQ(s.command, DEV_REPLY);
        ASSERT_EQ(s.payload.size(), sync.size() + 4 + 18);
        EXPECT_EQ(s.payload.substr(0, sync.size() + 4), sync + i32(0));
        const std::string when = s.payload.substr(sync.size() + 4, 17);
        EXPECT_TRUE(isDateTime(when)) << when;
        EXPECT_EQ(s.payload.back(), '\0');
        EXPECT_EQ(sets[1], "SET .1.3.6.1.4.1.6203.1.1.4.1.0 string \"" + when.substr(0, 8) + "\"");
        EXPECT_EQ(sets[2], "SET .1.3.6.1.4.1.6203.1.1.4.2.0 string \"" + when.substr(9) + "\"");

        // READ_STATISTICS: 0, the device id, the counters; 16 GETs.
        const HubFrame& r = got[3];
        EXPECT_EQ(r.command, DEV_REPLY);
        EXPECT_EQ(r.sequence, 903);
        ASSERT_GT(r.payload.size(), 8u);
        EXPECT_EQ(r.payload.substr(0, 8), i32(0) + std::string("\x15\x27\x00\x00", 4));
        const std::string end = "\"No Reset Done\"";
        EXPECT_EQ(r.payload.substr(r.payload.size() - end.size()), end);
        // The agent also reads each SET's instance first: count the counters.
        size_t counter_gets = 0;
        const std::vector<std::string> gets = rig.gets();
        for (size_t i = gets0; i < gets.size(); ++i)
            counter_gets += gets[i].find(".6203.1.17.1.2.1.") != std::string::npos ? 1 : 0;
        EXPECT_EQ(counter_gets, 16u);
        EXPECT_EQ(smdtest::A::size(*rig.d, rig.d->in_nm_queue), 0);
    }));
}

} // namespace
