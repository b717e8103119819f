#ifndef QORN_BENCH_TRAPS_H
#define QORN_BENCH_TRAPS_H

// v2c link-down traps sent with net-snmp's own snmp_sess_send, one session
// per source address, each bound to it (the switch daemon takes a trap's
// switch from its source). net-snmp must be set up (setUpSnmpBench).

#include "snmp/NetSnmp.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qornbench {

class TrapSenders {
public:
    TrapSenders(const std::vector<std::string>& sources, int port)
    {
        for (const std::string& src : sources) {
            netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, src.c_str());
            netsnmp_session s;
            snmp_sess_init(&s);
            std::string peer = "127.0.0.1:" + std::to_string(port);
            std::string community = "public";
            s.peername = &peer[0];
            s.version = SNMP_VERSION_2c;
            s.community = reinterpret_cast<u_char*>(&community[0]);
            s.community_len = community.size();
            sessions.push_back(snmp_sess_open(&s));
        }
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, nullptr);
    }
    ~TrapSenders()
    {
        for (void* s : sessions)
            if (s != nullptr)
                snmp_sess_close(s);
    }
    TrapSenders(const TrapSenders&) = delete;
    TrapSenders& operator=(const TrapSenders&) = delete;

    bool ok() const
    {
        for (void* s : sessions)
            if (s == nullptr)
                return false;
        return !sessions.empty();
    }
    size_t count() const { return sessions.size(); }

    // A link-down trap of interface if_index from source number source;
    // false when it could not be sent.
    bool linkDown(size_t source, long if_index)
    {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
        const oid uptime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
        const oid trap_oid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
        const oid link_down[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 3};
        const oid if_oid[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1, static_cast<oid>(if_index)};
        long ticks = 0;
        snmp_pdu_add_variable(pdu, uptime, 9, ASN_TIMETICKS, &ticks, sizeof ticks);
        snmp_pdu_add_variable(pdu, trap_oid, 11, ASN_OBJECT_ID, link_down, sizeof link_down);
        snmp_pdu_add_variable(pdu, if_oid, 11, ASN_INTEGER, &if_index, sizeof if_index);
        if (snmp_sess_send(sessions[source % sessions.size()], pdu) != 0)
            return true;
        snmp_free_pdu(pdu);
        return false;
    }

private:
    std::vector<void*> sessions;
};

} // namespace qornbench

#endif
