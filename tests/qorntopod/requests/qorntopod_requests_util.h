#ifndef QORNTOPOD_REQUESTS_UTIL_H
#define QORNTOPOD_REQUESTS_UTIL_H

// What the operator-request tests share: a daemon in the test's process on
// a generated model (two switch boxes and a server), requests as the hub
// hands them over, the forward written to the hub, payloads as devices
// answer, and the database read back by its labels.

#include "qorntopod_test_util.h"

#include "QorndRc.h"
#include "TopoDbReader.h"
#include "TopoFixture.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"
#include "WireCodec.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace reqtest {

using namespace topotest;
using qorntest::le32;

const int ME = 5;         // the daemon's client id
const int REQUESTER = 3;  // a command-line client
const int SW1 = 10000;    // switch boxes of the generated fabric
const int SW2 = 10001;
const int CEC = 10002;
const std::string SW1_LOC = "U6193.120.AB0001";
const std::string SW2_LOC = "U6193.120.AB0002";
const std::string CEC_LOC = "U1234.AB1.0000001";
// A port of each switch (subnet 1, whose master is SW1's box).
const std::string SW1_PORT = SW1_LOC + "-P1-C1-T3";
const std::string SW2_PORT = SW2_LOC + "-P1-C2-T4";

inline std::string scmdName(eNmMsgSubCommand scmd)
{
    return NM_MSG_SUB_COMMAND_STRINGS[static_cast<int>(scmd)];
}

// Payload fields: a text with its zero byte, one byte, a 32-bit integer.
inline std::string z(const std::string& text) { return text + std::string(1, '\0'); }
inline std::string b(unsigned char v) { return std::string(1, static_cast<char>(v)); }
inline std::string w(int32_t v) { return le32(v); }

// The request payload of each forwarded sub-command for box (or port) loc.
inline std::string requestPayload(eNmMsgSubCommand scmd, const std::string& loc)
{
    switch (scmd) {
    case IO_ADMIN:
        return z(loc) + b(1);
    case IO_IDENTIFY:
        return z(loc) + b(1);
    case IO_CHANGE_SM_PRIORTY:
        return z(loc) + w(7);
    case IO_NAME_SW:
        return z(loc) + z("core-1");
    case IO_SYNC_TIME:
        return z(loc);
    default:
        return z(loc);
    }
}

// The device's reply payload to it with result rc, as the switch daemon
// builds it (the time text after the result for IO_SYNC_TIME).
inline std::string replyPayload(eNmMsgSubCommand scmd, const std::string& request, int32_t rc)
{
    if (scmd == IO_SYNC_TIME)
        return request + w(rc) + (rc == 0 ? z("12/21/26:04:05:09") : std::string());
    return request + w(rc);
}

struct Rig {
    qorntest::ScopedFakeClock clock;
    Daemon t;
    int next_seq = 3000;
    Rig()
    {
        qorntest::TopoGenParams p;
        p.switches = 2;
        p.servers = 1;
        qorntest::TopoFixture::generate(*t, p);
        t->my_source_id = ME;
        for (auto& d : t->dev_list)
            d.second.explored(); // out of the exploration passes' way
    }
    // One walk of the in worker over m.
    void handle(const NmMsg& m)
    {
        A::add(*t, t->in_nm_queue, m);
        ASSERT_TRUE(A::inPass(*t));
        EXPECT_TRUE(t.in().empty());
    }
    NmMsg request(eNmMsgSubCommand scmd, const std::string& payload, int seq = -1,
                  int src = REQUESTER)
    {
        return message(APPL_QUERY, scmd, seq < 0 ? ++next_seq : seq, src, ME, SEND, payload);
    }
    // The out worker's part: every queued message written and moved to the
    // sent queue, where the forward waits for its reply.
    void written()
    {
        for (NmMsg& m : t.out()) {
            m.msgSent(Qorntopod::SENT_TIMEOUT_S);
            A::add(*t, t->sent_nm_queue, m);
            t->out_nm_queue.rmQueue(m, t->nm_trace, "TEST");
        }
    }
    // A request forwarded and written: only its forward waits, in the sent
    // queue, and the request itself in the pending queue.
    void forwarded(const NmMsg& req)
    {
        handle(req);
        ASSERT_EQ(t.out().size(), 1u);
        written();
    }
    NmMsg reply(const NmMsg& req, int dev_id, eNmMsgDestinationState state,
                const std::string& payload)
    {
        return message(DEV_REPLY, req.getSubCommand(), req.getSequence(), ME, dev_id, state,
                       payload);
    }
    void clearOut() { t->out_nm_queue.clearQueue(t->nm_trace, "TEST"); }
    std::string dbText() const { return qorntest::readFile(ufraPath(Qorntopod::TOPO_DB_FILE)); }
    bool dbWritten() const { return qorntest::fileExists(ufraPath(Qorntopod::TOPO_DB_FILE)); }
    // The database line of a box, or of a port by its location code.
    std::string boxLine(const std::string& loc) const
    {
        return qorntest::TopoDbReader(dbText()).boxLine(loc);
    }
    std::string portLine(const std::string& loc) const
    {
        for (const std::string& l : qorntest::TopoDbReader(dbText()).section("Ports"))
            if (l.find(" LocationCode: " + loc + " ") != std::string::npos)
                return l;
        return std::string();
    }
};

// The commands and sub-commands of the out queue, in order.
inline std::vector<std::pair<int, int>> heads(const std::vector<NmMsg>& q)
{
    std::vector<std::pair<int, int>> v;
    for (const NmMsg& m : q)
        v.emplace_back(static_cast<int>(m.getCommand()), static_cast<int>(m.getSubCommand()));
    return v;
}

} // namespace reqtest

#endif
