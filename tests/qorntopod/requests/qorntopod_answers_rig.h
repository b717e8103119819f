#ifndef QORNTOPOD_ANSWERS_RIG_H
#define QORNTOPOD_ANSWERS_RIG_H

// A daemon object in the test's process holding a generated model fitted
// for the operator requests answered from the model and for partitions:
// switch ports in subnets whose master is a known box, has an empty
// location, is no box, or whose subnet is unknown; ports cabled switch to
// switch; a server whose logical switches sit at "-T1"/"-T2" locations and
// whose logical HCAs carry port GUIDs with subnet-manager copies. Requests
// go through the in queue and the in worker's walk; each handle() returns
// what the walk put on the out queue.

#include "qorntopod_test_util.h"

#include "ServiceableLog.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace answers {

using topotest::A;

const int ME = 5;        // the daemon's client id
const int REQUESTER = 3; // the I/O client's id
const int SW1 = 10000;   // master of subnet 1
const int SW2 = 10001;   // master of subnet 2
const int CEC = 10002;
const std::string SW1_LOC = "U6193.120.AB0001";
const std::string SW2_LOC = "U6193.120.AB0002";
const std::string CEC_LOC = "U1234.AB1.0000001";
// The PSW nodes of slot 1 of each switch.
const std::string SW1_C1_GUID = "02:00:1A:01:00:01:01:00";
const std::string SW2_C1_GUID = "02:00:1A:01:00:02:01:00";
// Slot 1 ports of switch 1: T1 to T4 in subnet 1, T5 in subnet 3 (empty
// master location), T6 in subnet 4 (unknown), T7 in subnet 5 (master is no
// box), T8 cabled to a port no box holds. Slot 2 ports are cabled to the
// same port of switch 2's slot 2. Switch 2's slot 1 is subnet 2.
const std::string PREFIX_1 = "fe80:0000:0000:0000";
const std::string PREFIX_2 = "fe80:0000:0000:0002";
const std::string PREFIX_3 = "fe80:0000:0000:0003";
const std::string PREFIX_5 = "fe80:0000:0000:0005";
// The server's logical switch and logical HCAs (one per partition).
const std::string LSW_GUID = "02:00:2B:01:00:01:01:80";
const std::string LHCA1_GUID = "02:00:2B:01:00:01:01:01";
const std::string LHCA1_PORT_GUID = "02:00:2B:01:00:01:01:21";
const std::string LHCA2_GUID = "02:00:2B:01:00:01:01:02";
const std::string LHCA2_PORT_GUID = "02:00:2B:01:00:01:01:22";
// Logical switches added to the server box: one at "-C10" answering for
// T2, one without "-C", one in a box no model holds.
const std::string LSW_C10_LOC = CEC_LOC + "-C10-T2";
const std::string LSW_NO_C_LOC = CEC_LOC + "-T1";
const std::string LSW_NO_BOX_LOC = "U5555.AB1.0000009-C2-T1";

inline std::string sw1(int slot, int port)
{
    return SW1_LOC + "-P1-C" + std::to_string(slot) + "-T" + std::to_string(port);
}
inline std::string sw2(int slot, int port)
{
    return SW2_LOC + "-P1-C" + std::to_string(slot) + "-T" + std::to_string(port);
}

using qorntest::le32;
inline std::string z(const std::string& text) { return text + std::string(1, '\0'); }

struct Rig {
    qorntest::ScopedFakeClock clock;
    topotest::Daemon t;
    ServiceableStandIn log{nullptr, "TEST"};
    int seq = 3000;

    Rig()
    {
        qorntest::TopoGenParams p;
        p.switches = 2;
        p.ports_per_switch = 24;
        p.servers = 1;
        p.hcas_per_server = 1;
        p.lpars_per_hca = 2;
        qorntest::TopoFixture::generate(*t, p);
        t->my_source_id = ME;
        t->setServiceableLog(&log);
        for (auto& d : t->dev_list)
            d.second.explored();

        for (auto& pp : node(SW2_LOC, SW2_C1_GUID).ports)
            pp.second.subnet_index = 2;
        port(SW1_LOC, SW1_C1_GUID, 5).subnet_index = 3;
        port(SW1_LOC, SW1_C1_GUID, 6).subnet_index = 4;
        port(SW1_LOC, SW1_C1_GUID, 7).subnet_index = 5;
        port(SW1_LOC, SW1_C1_GUID, 8).nbr_location_code = "U6193.120.AB0009-P1-C1-T1";
        subnet(2, SW2_LOC, PREFIX_2);
        subnet(3, "", PREFIX_3);
        subnet(5, "U9999.999.0000009", PREFIX_5);

        addLsw("02:00:2B:01:00:01:0A:80", CEC_LOC + "-C10", 2, LSW_C10_LOC);
        addLsw("02:00:2B:01:00:01:0B:80", CEC_LOC, 1, LSW_NO_C_LOC);
        addLsw("02:00:2B:01:00:01:0C:80", "U5555.AB1.0000009-C2", 1, LSW_NO_BOX_LOC);
    }

    NodeTopo& node(const std::string& box, const std::string& guid)
    {
        return t->topo_devices.at(box).box_nodes.at(guid);
    }
    PortTopo& port(const std::string& box, const std::string& guid, int index)
    {
        return node(box, guid).ports.at(index);
    }
    void subnet(int index, const std::string& master, const std::string& prefix)
    {
        SmSubnet s;
        s.subnet_index = index;
        s.master_loc_code = master;
        s.subnet_prefix = prefix;
        t->sm_subnets[index] = s;
    }
    // A logical switch node of the server box whose one port answers for
    // the port number of loc (1: the node's port 1, 2: its port 2).
    void addLsw(const std::string& guid, const std::string& node_loc, int port_id,
                const std::string& loc)
    {
        NodeTopo n;
        n.node_guid = guid;
        n.node_type = LSW;
        n.location_code = node_loc;
        (port_id == 1 ? n.p1_replacedby_nodeguid : n.p2_replacedby_nodeguid) = guid;
        PortTopo pt;
        pt.node_guid = guid;
        pt.port_location_code = loc;
        pt.index = static_cast<uint16_t>(port_id);
        pt.port_guid = guid.substr(0, guid.size() - 2) + "8" + std::to_string(port_id);
        pt.subnet_index = 1;
        n.ports[port_id] = pt;
        t->topo_devices.at(CEC_LOC).box_nodes[guid] = n;
    }

    NmMsg request(eNmMsgSubCommand scmd, const std::string& payload)
    {
        return topotest::message(APPL_QUERY, scmd, ++seq, REQUESTER, ME, SEND, payload);
    }
    // One walk of the in worker over m; the out queue's entries, taken off.
    std::vector<NmMsg> handle(const NmMsg& m)
    {
        A::add(*t, t->in_nm_queue, m);
        EXPECT_TRUE(A::inPass(*t));
        EXPECT_TRUE(t.in().empty());
        std::vector<NmMsg> out = t.out();
        t->out_nm_queue.clearQueue(t->nm_trace, "TEST");
        return out;
    }
    // The one NM_REPLY a request is answered with: its payload ("" and a
    // test failure when the walk queued anything else).
    std::string answer(eNmMsgSubCommand scmd, const std::string& payload)
    {
        const NmMsg req = request(scmd, payload);
        const std::vector<NmMsg> out = handle(req);
        if (out.size() != 1u) {
            ADD_FAILURE() << "out queue holds " << out.size() << " messages";
            return std::string();
        }
        const NmMsg& r = out[0];
        EXPECT_EQ(r.getCommand(), NM_REPLY);
        EXPECT_EQ(r.getSubCommand(), scmd);
        EXPECT_EQ(r.getSequence(), req.getSequence());
        EXPECT_EQ(r.getSourceId(), REQUESTER);
        EXPECT_EQ(r.getDestinationState(), REPLY);
        return r.getPayload();
    }
    const std::vector<ServiceableStandIn::Recorded>& events() const { return log.recorded(); }
    bool dbWritten() const { return qorntest::fileExists(ufraPath(Qorntopod::TOPO_DB_FILE)); }
};

} // namespace answers

#endif
