// The hardware server's notices: service processors up and down, switches
// added and removed, unexpected minors and cut payloads, in every link state.
// Notices are built with the simulated server's encoder and handed to a hub
// in the test's process.

#include "qornd_link_rig.h"

#include "HostNs.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace linktest;

namespace {

const std::vector<Qornd::eQorndStateMachine_t> ALL_STATES = {
    Qornd::QORND_STATE_POLD_REGISTER, Qornd::QORND_STATE_POLD_SYNC,
    Qornd::QORND_STATE_POLD_EXPLORE, Qornd::QORND_STATE_POLD_EXPLORING,
    Qornd::QORND_STATE_POLD_STEADY};

void withRig(const std::function<void(LinkRig&)>& body)
{
    qorntest::runInNetnsResolving([&] {
        qorntest::ScratchRoot root;
        LinkRig rig;
        body(rig);
    });
}

// The notice handler alone, so the state machine that the dispatcher runs
// afterwards cannot move the state the case is about.
int handle(LinkRig& rig, PoldMsg m)
{
    PoldMsg* none = nullptr;
    return rig.q().processVoskAsync(m, none);
}

// Who received what: per client index, the list kinds and types pushed.
struct Push {
    int kind;
    eDeviceType type; // DEV_UNDEFINED for a full list
};

std::vector<Push> pushesTo(LinkRig& rig, int client_id)
{
    std::vector<Push> out;
    for (const NmMsg& m : rig.queued(client_id)) {
        EXPECT_EQ(m.getCommand(), NM_ASYNC);
        EXPECT_EQ(m.getSubCommand(), UPDATE_DEV_MAP);
        EXPECT_EQ(m.getDestination(), client_id);
        EXPECT_EQ(m.getSourceId(), 0);
        const ListView v = view(m);
        eDeviceType t = DEV_UNDEFINED;
        if (v.kind == DEVICE_LIST && !v.devices.empty())
            t = v.devices.begin()->second.getDeviceType();
        out.push_back(Push{v.kind, t});
    }
    return out;
}

} // namespace

// A service processor comes up: a down record of its kind, owned by the
// newest service-processor daemon (for bulk power too), and one data query;
// a repeat makes only another query. Nothing is pushed.
TEST(QorndLinkNotices, ServiceProcessorUp)
{
    struct Case {
        const char* what;
        uint8_t minor;
        bool with_teskd;
        eDeviceType type;
        uint8_t query_minor;
    };
    const std::vector<Case> cases = {
        {"server, daemon registered", 0x87, true, DEV_CEC_TESK, 0x23},
        {"server, no daemon", 0x87, false, DEV_CEC_TESK, 0x23},
        {"bulk power, daemons registered", 0x85, true, DEV_BPC_TESK, 0x38},
        {"bulk power, no service-processor daemon", 0x85, false, DEV_BPC_TESK, 0x38},
    };
    for (const auto& c : cases) {
        for (auto state : ALL_STATES) {
            SCOPED_TRACE(std::string(c.what) + ", state " + std::to_string(state));
            withRig([&](LinkRig& rig) {
                int teskd = -1;
                if (c.with_teskd) {
                    rig.addClient(QORN_TESKD);
                    teskd = rig.addClient(QORN_TESKD);
                }
                const int bpcd = rig.addClient(QORN_BPCD);
                const int topo = rig.addClient(QORN_TOPO);
                rig.addDevice(c.type == DEV_CEC_TESK ? DEV_BPC_TESK : DEV_CEC_TESK, 0x301, false);
                rig.state() = state;

                EXPECT_EQ(handle(rig, notice(c.minor, 0x301)), 0);
                ASSERT_EQ(rig.devs().size(), 2u);
                const int id = rig.devs().rbegin()->first;
                const NmDevice& d = rig.devs().at(id);
                EXPECT_EQ(d.getDeviceType(), c.type);
                EXPECT_EQ(static_cast<uint32_t>(d.getVportIpAddr()), 0x301u);
                EXPECT_FALSE(d.isUp());
                EXPECT_EQ(d.getClientId(), teskd);
                EXPECT_NE(d.getClientId(), bpcd);

                EXPECT_EQ(handle(rig, notice(c.minor, 0x301)), 0);
                EXPECT_EQ(rig.devs().size(), 2u);
                const auto out = rig.poldOut();
                ASSERT_EQ(out.size(), 2u);
                for (const auto& q : out) {
                    EXPECT_EQ(q.getMajor(), 0x10);
                    EXPECT_EQ(q.getMinor(), c.query_minor);
                    EXPECT_EQ(q.getVport(), 0x301u);
                    EXPECT_EQ(q.getCorrelatorDevId(), id);
                }
                EXPECT_TRUE(rig.queued(topo).empty());
                EXPECT_EQ(rig.state(), state);
            });
        }
    }
}

// A service processor goes down: its records are marked down (and stay),
// and the kind's daemon and the topology daemon get their lists whether or
// not a record matched.
TEST(QorndLinkNotices, ServiceProcessorDown)
{
    struct Case {
        const char* what;
        uint8_t minor;
        uint32_t vport;
        bool known;
        std::vector<eNmMsgPlugInType> clients;
        eDeviceType type;
        eNmMsgPlugInType receiver;
        const char* missing_line; // when the receiver is not registered
    };
    const std::vector<Case> cases = {
        {"server, known", 0x88, 0x101, true, {QORN_TESKD, QORN_TOPO}, DEV_CEC_TESK, QORN_TESKD,
         nullptr},
        {"server, unknown vport", 0x88, 0x999, false, {QORN_TESKD, QORN_TOPO}, DEV_CEC_TESK,
         QORN_TESKD, nullptr},
        {"server, no service-processor daemon", 0x88, 0x101, true, {QORN_TOPO}, DEV_CEC_TESK,
         QORN_TESKD, "ERROR: Could not find TESKD in the client list."},
        {"bulk power, known", 0x86, 0x201, true, {QORN_TESKD, QORN_BPCD, QORN_TOPO}, DEV_BPC_TESK,
         QORN_BPCD, nullptr},
        {"bulk power, no bulk-power daemon", 0x86, 0x201, true, {QORN_TESKD, QORN_TOPO},
         DEV_BPC_TESK, QORN_BPCD, "ERROR: Could not find BPCD in the client list."},
        {"server, nobody", 0x88, 0x101, true, {}, DEV_CEC_TESK, QORN_TESKD,
         "ERROR: Could not find TOPOD in the client list."},
    };
    for (const auto& c : cases) {
        for (auto state : ALL_STATES) {
            SCOPED_TRACE(std::string(c.what) + ", state " + std::to_string(state));
            withRig([&](LinkRig& rig) {
                std::map<eNmMsgPlugInType, int> id_of;
                for (auto t : c.clients)
                    id_of[t] = rig.addClient(t);
                const int cec = rig.addDevice(DEV_CEC_TESK, 0x101, true, "M1");
                const int bpc = rig.addDevice(DEV_BPC_TESK, 0x201, true, "B1");
                rig.state() = state;
                const auto before = rig.devs();

                const size_t mark = rig.traceMark();
                EXPECT_EQ(handle(rig, notice(c.minor, c.vport)), 0);
                const std::string t = rig.traceSince(mark);

                ASSERT_EQ(rig.devs().size(), 2u);
                const int target = c.type == DEV_CEC_TESK ? cec : bpc;
                EXPECT_EQ(rig.devs().at(target).isUp(), !c.known);
                EXPECT_TRUE(rig.devs().at(target == cec ? bpc : cec).isUp());

                for (const auto& cl : id_of) {
                    const auto got = pushesTo(rig, cl.second);
                    if (cl.first == c.receiver) {
                        ASSERT_EQ(got.size(), 1u);
                        EXPECT_EQ(got[0].kind, DEVICE_LIST);
                        EXPECT_EQ(got[0].type, c.type);
                    } else if (cl.first == QORN_TOPO) {
                        ASSERT_EQ(got.size(), 1u);
                        EXPECT_EQ(got[0].kind, DEVICE_LIST_AND_KELM_LIST);
                    } else {
                        EXPECT_TRUE(got.empty());
                    }
                }
                if (c.missing_line != nullptr) {
                    EXPECT_NE(t.find(c.missing_line), std::string::npos) << t;
                }
                EXPECT_TRUE(rig.poldOut().empty());
                EXPECT_EQ(rig.state(), state);
            });
        }
    }
}

// Switches added and removed: the record of the address is marked up (under
// the newest switch daemon) or down, or made; switch and topology daemons get
// their lists.
TEST(QorndLinkNotices, SwitchAddedAndRemoved)
{
    for (auto state : ALL_STATES) {
        SCOPED_TRACE("state " + std::to_string(state));
        withRig([&](LinkRig& rig) {
            rig.addClient(QORN_SMD);
            const int smd = rig.addClient(QORN_SMD);
            const int topo = rig.addClient(QORN_TOPO);
            rig.state() = state;

            // 10.0.0.5, first octet most significant, as it travels.
            const Bytes addr("\x05\x00\x00\x0A", 4);
            EXPECT_EQ(handle(rig, notice(0x90, 0, addr)), 0);
            ASSERT_EQ(rig.devs().size(), 1u);
            const int id = rig.devs().begin()->first;
            {
                const NmDevice& d = rig.devs().at(id);
                EXPECT_EQ(d.getDeviceType(), DEV_IB_SW);
                EXPECT_EQ(d.getIpAddr(), "10.0.0.5");
                EXPECT_EQ(static_cast<uint32_t>(d.getVportIpAddr()), 0x0A000005u);
                EXPECT_TRUE(d.isUp());
                EXPECT_EQ(d.getClientId(), smd);
            }
            EXPECT_EQ(handle(rig, notice(0x91, 0, addr)), 0);
            EXPECT_FALSE(rig.devs().at(id).isUp());
            EXPECT_EQ(handle(rig, notice(0x90, 0, addr)), 0);
            ASSERT_EQ(rig.devs().size(), 1u);
            EXPECT_EQ(rig.devs().begin()->first, id);
            EXPECT_TRUE(rig.devs().at(id).isUp());

            // Three pushes each, the switch list to the switch daemon, the
            // last one showing the switch up again.
            const auto to_smd = pushesTo(rig, smd);
            ASSERT_EQ(to_smd.size(), 3u);
            for (const auto& p : to_smd) {
                EXPECT_EQ(p.kind, DEVICE_LIST);
                EXPECT_EQ(p.type, DEV_IB_SW);
            }
            const auto msgs = rig.queued(smd);
            EXPECT_FALSE(view(msgs[1]).devices.at(id).isUp());
            EXPECT_TRUE(view(msgs[2]).devices.at(id).isUp());
            // Every push has its own sequence.
            EXPECT_NE(msgs[0].getSequence(), msgs[1].getSequence());
            EXPECT_NE(msgs[1].getSequence(), msgs[2].getSequence());
            const auto to_topo = pushesTo(rig, topo);
            ASSERT_EQ(to_topo.size(), 3u);
            EXPECT_EQ(to_topo[0].kind, DEVICE_LIST_AND_KELM_LIST);
            EXPECT_EQ(rig.state(), state);
        });
    }
}

TEST(QorndLinkNotices, SwitchAddedWithoutSwitchDaemon)
{
    withRig([&](LinkRig& rig) {
        const int topo = rig.addClient(QORN_TOPO);
        rig.state() = Qornd::QORND_STATE_POLD_STEADY;
        const size_t mark = rig.traceMark();
        handle(rig, notice(0x90, 0, le32(0x0A000005)));
        const std::string t = rig.traceSince(mark);
        ASSERT_EQ(rig.devs().size(), 1u);
        EXPECT_EQ(rig.devs().begin()->second.getClientId(), -1);
        EXPECT_NE(t.find("ERROR: Could not find SMD in the client list."), std::string::npos);
        EXPECT_NE(t.find("Add IB_SW device-id=10000, ip-addr=0xA000005, ip-addr=10.0.0.5."),
                  std::string::npos)
            << t;
        const auto got = pushesTo(rig, topo);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, DEVICE_LIST_AND_KELM_LIST);
    });
}

// Notices that change nothing: unexpected minors, and switch notices too
// short to name an address (never read past).
TEST(QorndLinkNotices, NoticesThatChangeNothing)
{
    struct Case {
        uint8_t minor;
        Bytes payload;
        const char* line;
    };
    const std::vector<Case> cases = {
        {0x83, Bytes(), "ERROR: Received unexpected async from POLD."},
        {0x89, le32(1), "ERROR: Received unexpected async from POLD."},
        {0x7A, Bytes(), "ERROR: Received unexpected TESK_ASYNC."},
        {0x7B, Bytes(), "ERROR: Received unexpected TESK_STATE_CHANGE_ASYNC."},
        {0x90, Bytes(), "ERROR: Switch notice minor=0x90 has 0 payload bytes, ignored."},
        {0x90, Bytes("\x05\x00\x00", 3), "ERROR: Switch notice minor=0x90 has 3 payload bytes, ignored."},
        {0x91, Bytes("\x0B", 1), "ERROR: Switch notice minor=0x91 has 1 payload bytes, ignored."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        withRig([&](LinkRig& rig) {
            const int smd = rig.addClient(QORN_SMD);
            const int topo = rig.addClient(QORN_TOPO);
            const int sw = rig.addDevice(DEV_IB_SW, 0x7F00000B, true);
            rig.state() = Qornd::QORND_STATE_POLD_STEADY;
            // The payload alone, in a buffer of its own size, so that a read
            // past it is caught.
            const size_t mark = rig.traceMark();
            rig.feed(notice(c.minor, 0x101, c.payload));
            const std::string t = rig.traceSince(mark);
            EXPECT_EQ(count(t, c.line), 1u) << t;
            // Every notice answers no request.
            EXPECT_NE(t.find("ERROR: Couldn't find the original POLD request for seq=0"),
                      std::string::npos);
            ASSERT_EQ(rig.devs().size(), 1u);
            EXPECT_TRUE(rig.devs().at(sw).isUp());
            EXPECT_TRUE(rig.queued(smd).empty());
            EXPECT_TRUE(rig.queued(topo).empty());
            EXPECT_TRUE(rig.poldOut().empty());
        });
    }
}
