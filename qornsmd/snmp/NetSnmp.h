#ifndef QORNSMD_NET_SNMP_H
#define QORNSMD_NET_SNMP_H

// The net-snmp library, included in the one order its headers need.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#endif
