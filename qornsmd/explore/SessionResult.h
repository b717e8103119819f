#ifndef QORNSMD_SESSION_RESULT_H
#define QORNSMD_SESSION_RESULT_H

#include "NmMsgEnums.h"
#include "records/IfToPortMap.h"
#include "records/InterfaceInfo.h"
#include "records/LinkInfo.h"
#include "records/NodeGuidToSlotMap.h"
#include "records/NodeInfo.h"
#include "records/PortInfo.h"
#include "records/TsBootConfigInfo.h"
#include "records/TsDiag.h"
#include "records/TsFan.h"
#include "records/TsSensor.h"
#include "records/TsSysInfo.h"
#include "records/TsTimeInfo.h"
#include "records/smConfigInfo.h"
#include "records/smNetPartition.h"
#include "records/tsCardInfo.h"
#include "records/tsPowerSupply.h"
#include "records/tsSwBoard.h"
#include "snmp/NetSnmp.h"

#include <vector>

// Everything one explore reads from one switch: filled once by the explore
// walk, one parse operation per walked table, then read by the reply writer.
// The bindings handed to a parse operation point into the walk's response
// PDUs, which must outlive the call; no binding is kept after it.
class SessionResult {
public:
    SessionResult() = default;

    tsSwBoard chassis;
    eChassisLedState led_state; // set by the walk before anything reads it
    std::vector<NodeInfo> nodes;
    std::vector<InterfaceInfo> interfaces;
    std::vector<IfToPortMap> if_to_port_map;
    std::vector<LinkInfo> links;
    std::vector<smConfigInfo> sms;
    std::vector<tsCardInfo> cards;
    std::vector<tsPowerSupply> powers;
    std::vector<smNetPartition> partitions;
    std::vector<PortInfo> ports;
    std::vector<TsFan> fans;
    std::vector<TsSensor> sensors;
    std::vector<TsDiag> diags; // no explore fills it
    std::vector<NodeGuidToSlotMap> nodeguid_to_slot_map;
    TsTimeInfo localTime;
    TsSysInfo sysInfo;
    TsBootConfigInfo bootConfigInfo;

    // Table walks, cut into rows by index (explore/RowDispatch.h). Each
    // returns 0.
    int parseSmConfigInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseNodeInfo(const std::vector<variable_list>& explore_reply_vars);
    // Then buildMembers() on every partition row.
    int parsePartitionInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseInterfaceInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseIfIndexToDevMapInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseLinkInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseNodeGuidToSlotMap(const std::vector<variable_list>& explore_reply_vars);
    int parseCardInfo(const std::vector<variable_list>& explore_reply_vars);
    int parsePowerSupplyInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseFanInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseSensorInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseTsDiag(const std::vector<variable_list>& explore_reply_vars);

    // The port table, walked column by column: one row per index of the
    // node-GUID column, in the order the column gives them; every other
    // column fills the rows of its indexes. A binding whose index has no
    // GUID row is dropped; an empty GUID column leaves ports empty, any other
    // empty column leaves its field unset in every row. Returns 0.
    int parsePortInfo(const std::vector<variable_list>& port_node_guid_vars,
                      const std::vector<variable_list>& port_ifindex_vars,
                      const std::vector<variable_list>& port_linkwidth_enabled_vars,
                      const std::vector<variable_list>& port_linkwidth_active_vars,
                      const std::vector<variable_list>& port_linkwidth_supported_vars,
                      const std::vector<variable_list>& port_state_vars,
                      const std::vector<variable_list>& port_phy_state_vars);

    // Scalar groups: the record reads the whole list, exception bindings
    // left out, and its result is returned.
    int parseBackPlaneInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseTimeInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseSysInfo(const std::vector<variable_list>& explore_reply_vars);
    int parseBootConfigInfo(const std::vector<variable_list>& explore_reply_vars);
};

#endif
