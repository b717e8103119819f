#ifndef QORNSMD_EXPLORE_OIDS_H
#define QORNSMD_EXPLORE_OIDS_H

// The subtrees and scalars the explore reads, one constant array each; a
// walk or GET takes the array and sizeof of it (the length in bytes), so no
// length is written out by hand.

#include "snmp/NetSnmp.h"

namespace exploreoids {

// Table walks, in the explore's step order.
const oid SM_CONFIG_TBL_OID[] = {1, 3, 6, 1, 3, 117, 1, 1, 1};
const oid IF_TBL_OID[] = {1, 3, 6, 1, 2, 1, 2, 2};
const oid IF_INDEX_TO_DEV_PORT_MAP_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6};
const oid NODEGUID_TO_SLOTID_MAP_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4};
const oid CARD_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5};
const oid BACK_PLANE_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13};
const oid TS_NTP_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4};
const oid TS_SYS_INFO_OID[] = {1, 3, 6, 1, 2, 1, 1};
const oid TS_BOOTCONFIG_INFO_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 3};
const oid POWER_SUPPLY_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3};
const oid FAN_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2};
const oid SENSOR_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4};
// The master's subnet.
const oid LINK_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7};
const oid NODE_TBL_OID[] = {1, 3, 6, 1, 3, 117, 1, 2};
const oid NETPARTITION_TBL_OID[] = {1, 3, 6, 1, 3, 117, 1, 15};
// The port table's columns, walked one by one (active width before
// supported width).
const oid PORT_GUID_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 2};
const oid PORT_IFINDEX_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 3};
const oid PORT_LINKWIDTH_ENABLED_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 11};
const oid PORT_LINKWIDTH_ACTIVE_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 13};
const oid PORT_LINKWIDTH_SUPPORTED_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 12};
const oid PORT_STATE_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 15};
const oid PORT_PHY_STATE_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 16};

// The chassis diagnostics, read one GET each; the percentage lives outside
// the group of the others.
const oid tsDiagChassisModuleType_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 1, 0};
const oid tsDiagChassisModuleNumber_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 2, 0};
const oid tsDiagChassisTest_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 3, 0};
const oid tsDiagChassisIterations_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 4, 0};
const oid tsDiagChassisAction_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 5, 0};
const oid tsDiagChassisResult_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 6, 0};
const oid tsDiagChassisPercentageCompleted_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 7, 3, 4, 0};
const oid tsDiagChassisResultString_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 8, 0};
const oid tsDiagChassisOption_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 9, 0};

} // namespace exploreoids

#endif
