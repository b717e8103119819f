#ifndef QORN_TEST_SNMP_BINDINGS_H
#define QORN_TEST_SNMP_BINDINGS_H

// Variable bindings built in-process as a walk's response PDU holds them:
// added to a scratch PDU with net-snmp's own calls, handed out as the shallow
// copies the parse operations take, and freed with the PDU. Header-only, for
// the switch daemon's tests and benchmarks (which link net-snmp through
// qornsmd_core).

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorntest {

class ScratchBindings {
public:
    ScratchBindings() : pdu(snmp_pdu_create(SNMP_MSG_RESPONSE))
    {
        if (pdu == nullptr)
            throw std::runtime_error("snmp_pdu_create failed");
        tail = &pdu->variables;
    }
    ~ScratchBindings() { snmp_free_pdu(pdu); }
    ScratchBindings(const ScratchBindings&) = delete;
    ScratchBindings& operator=(const ScratchBindings&) = delete;

    // An identifier: a prefix followed by more sub-identifiers.
    static std::vector<oid> name(const std::vector<oid>& prefix, std::initializer_list<oid> more)
    {
        std::vector<oid> n = prefix;
        n.insert(n.end(), more.begin(), more.end());
        return n;
    }

    void addInt(const std::vector<oid>& n, long value, u_char type = ASN_INTEGER)
    {
        add(n, type, &value, sizeof value);
    }
    void addString(const std::vector<oid>& n, const std::string& value)
    {
        add(n, ASN_OCTET_STR, value.data(), value.size());
    }
    // noSuchObject, noSuchInstance or endOfMibView: no value.
    void addException(const std::vector<oid>& n, u_char type) { add(n, type, nullptr, 0); }

    // Any type, its value as net-snmp takes it (a long for the integer
    // types, a struct counter64, oids, octets).
    void add(const std::vector<oid>& n, u_char type, const void* value, size_t len)
    {
        // Appended at the tail, which net-snmp then need not walk to: large
        // tables build in linear time.
        variable_list* v = snmp_varlist_add_variable(tail, n.data(), n.size(), type, value, len);
        if (v == nullptr)
            throw std::runtime_error("snmp_varlist_add_variable failed");
        tail = &v->next_variable;
    }

    // Shallow copies of every binding, in the order added; valid while this
    // object lives.
    std::vector<variable_list> vars() const
    {
        std::vector<variable_list> out;
        for (variable_list* v = pdu->variables; v != nullptr; v = v->next_variable)
            out.push_back(*v);
        return out;
    }

private:
    netsnmp_pdu* pdu;
    variable_list** tail;
};

} // namespace qorntest

#endif
