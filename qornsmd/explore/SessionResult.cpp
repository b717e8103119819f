/*
 * Turns the variable bindings of one switch's SNMP walks into typed records. Most tables go
 * through dispatchRows, which groups bindings by row index and appends to the member vector, so a
 * second call on the same object adds rows instead of replacing them. Ports arrive as separate
 * columns and are joined on their index here, while scalar groups go whole to a single record.
 * Each method fills one member of its own, so the parse calls do not depend on each other's order.
 */
#include "explore/SessionResult.h"

#include "explore/RowDispatch.h"
#include "records/Bindings.h"

#include <string>
#include <unordered_map>

int SessionResult::parseSmConfigInfo(const std::vector<variable_list>& vars) { return dispatchRows(sms, vars); }

int SessionResult::parseNodeInfo(const std::vector<variable_list>& vars) { return dispatchRows(nodes, vars); }

int SessionResult::parsePartitionInfo(const std::vector<variable_list>& vars)
{
    const int rc = dispatchRows(partitions, vars);
    // Members are built once the rows have their columns, and also when dispatchRows stopped
    // early; its result is returned unchanged afterwards.
    for (smNetPartition& p : partitions)
        p.buildMembers();
    return rc;
}

int SessionResult::parseInterfaceInfo(const std::vector<variable_list>& vars)
{
    return dispatchRows(interfaces, vars);
}

int SessionResult::parseIfIndexToDevMapInfo(const std::vector<variable_list>& vars)
{
    return dispatchRows(if_to_port_map, vars);
}

int SessionResult::parseLinkInfo(const std::vector<variable_list>& vars) { return dispatchRows(links, vars); }

int SessionResult::parseNodeGuidToSlotMap(const std::vector<variable_list>& vars)
{
    return dispatchRows(nodeguid_to_slot_map, vars);
}

int SessionResult::parseCardInfo(const std::vector<variable_list>& vars) { return dispatchRows(cards, vars); }

int SessionResult::parsePowerSupplyInfo(const std::vector<variable_list>& vars)
{
    return dispatchRows(powers, vars);
}

int SessionResult::parseFanInfo(const std::vector<variable_list>& vars) { return dispatchRows(fans, vars); }

int SessionResult::parseSensorInfo(const std::vector<variable_list>& vars) { return dispatchRows(sensors, vars); }

int SessionResult::parseTsDiag(const std::vector<variable_list>& vars) { return dispatchRows(diags, vars); }

int SessionResult::parsePortInfo(const std::vector<variable_list>& port_node_guid_vars,
                                 const std::vector<variable_list>& port_ifindex_vars,
                                 const std::vector<variable_list>& port_linkwidth_enabled_vars,
                                 const std::vector<variable_list>& port_linkwidth_active_vars,
                                 const std::vector<variable_list>& port_linkwidth_supported_vars,
                                 const std::vector<variable_list>& port_state_vars,
                                 const std::vector<variable_list>& port_phy_state_vars)
{
    // Only the GUID column creates rows, so without it the other six are not read and ports keeps
    // what it held.
    if (port_node_guid_vars.empty())
        return 0;
    std::vector<PortInfo> rows;
    std::unordered_map<std::string, size_t> row_of;
    std::string index;
    for (const variable_list& v : port_node_guid_vars) {
        // rowIndex checks the identifier's length but not its column, so inColumn has to reject
        // bindings of other columns, whose index could look the same.
        if (bindings::isException(v) || !PortInfo::inColumn(v, PortInfo::NODE_GUID_COLUMN) ||
            !bindings::rowIndex(v, PortInfo::COLUMN_OID_LEN, index))
            continue;
        // rows.size() is the position the new row is about to take. GUID bindings with indexes 4,
        // 9, 4 give row 0 for 4 and row 1 for 9, and the last one is skipped.
        if (!row_of.emplace(index, rows.size()).second)
            continue; // a second GUID for one index: the first stays
        rows.emplace_back();
        rows.back().parseNodeGuid(v);
    }

    struct Column {
        const std::vector<variable_list>& vars;
        oid column;
        void (PortInfo::*store)(const variable_list&);
    };
    // Ties each remaining walk to its column number and the PortInfo method that stores it; a
    // further column needs its entry here.
    const Column columns[] = {
        {port_ifindex_vars, PortInfo::IF_INDEX_COLUMN, &PortInfo::parseIfIndex},
        {port_linkwidth_enabled_vars, PortInfo::LINK_WIDTH_ENABLED_COLUMN, &PortInfo::parseLinkwidthEnabled},
        {port_linkwidth_active_vars, PortInfo::LINK_WIDTH_ACTIVE_COLUMN, &PortInfo::parseLinkwidthActive},
        {port_linkwidth_supported_vars, PortInfo::LINK_WIDTH_SUPPORTED_COLUMN,
         &PortInfo::parseLinkwidthSupported},
        {port_state_vars, PortInfo::STATE_COLUMN, &PortInfo::parsePortState},
        {port_phy_state_vars, PortInfo::PHY_STATE_COLUMN, &PortInfo::parsePortPhyState},
    };
    for (const Column& c : columns) {
        // Starts afresh for each column, so that the first value per row and column stays. With
        // rows for indexes 4 and 9, a state for 9 goes to row 1 and one for 12 is dropped.
        std::vector<bool> stored(rows.size(), false);
        for (const variable_list& v : c.vars) {
            if (bindings::isException(v) || !PortInfo::inColumn(v, c.column) ||
                !bindings::rowIndex(v, PortInfo::COLUMN_OID_LEN, index))
                continue;
            auto it = row_of.find(index);
            if (it == row_of.end() || stored[it->second])
                continue;
            stored[it->second] = true;
            (rows[it->second].*c.store)(v);
        }
    }
    // Replaces the earlier ports as a whole; if no GUID binding was usable, ports ends up empty.
    ports = std::move(rows);
    return 0;
}

int SessionResult::parseBackPlaneInfo(const std::vector<variable_list>& vars)
{
    // The filtered vector is a temporary that lives until the call returns, and its copied
    // bindings still point at the walk's data, so the record must not keep them.
    return chassis.parseExploreReply(bindings::withoutExceptions(vars));
}

int SessionResult::parseTimeInfo(const std::vector<variable_list>& vars)
{
    return localTime.parseExploreReply(bindings::withoutExceptions(vars));
}

int SessionResult::parseSysInfo(const std::vector<variable_list>& vars)
{
    return sysInfo.parseExploreReply(bindings::withoutExceptions(vars));
}

int SessionResult::parseBootConfigInfo(const std::vector<variable_list>& vars)
{
    // The record's own result is passed on, so it need not follow the row protocol of the table
    // methods.
    return bootConfigInfo.parseExploreReply(bindings::withoutExceptions(vars));
}
