// The explore walk of one switch: Session::exploreParse.

#include "QorndRc.h"
#include "explore/ExploreOids.h"
#include "snmp/Session.h"

#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

using namespace exploreoids;

namespace {

// Gives one dumpInfo() text per row, in row order, for the banner in exploreParse to trace line by
// line. An empty table gives an empty vector, so the trace then shows just the opening and closing
// banner lines.
template <class Row>
std::vector<std::string> dumps(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const Row& r : rows)
        out.push_back(r.dumpInfo());
    return out;
}

// The counterpart of dumps for results kept as a single record, such as chassis or sysInfo. It
// wraps the one text in a vector so that banner takes both kinds, and it yields one line even when
// the walk brought no rows.
template <class Row>
std::vector<std::string> dumpOne(const Row& row)
{
    return {row.dumpInfo()};
}

// The four diagnostic texts that say the chassis identify is on, in the
// order they are compared.
bool identifyOn(const std::string& module_type, const std::string& test, const std::string& action,
                const std::string& result)
{
    // The texts must match whole, type prefix included: "INTEGER: 5", "INTEGER: 2", "INTEGER: 1",
    // "INTEGER: 2" gives true, while a bare "5" would not. An empty text, as a skipped request
    // leaves, matches none of them and so gives false.
    return module_type == "INTEGER: 5" && test == "INTEGER: 2" && action == "INTEGER: 1" && result == "INTEGER: 2";
}

} // namespace

// Drops everything the last explore collected and hands the freed heap back to the system where
// possible. Records, and pointers or references into result, must not be used after this call.
void Session::releaseResult()
{
    {
        // Swapping with a fresh SessionResult moves the old contents into the local, whose
        // destructor frees them at the closing brace. Clearing the vectors one by one would keep
        // their capacity allocated.
        SessionResult empty;
        std::swap(result, empty);
    }
    // This has to stay outside the inner block: only after the old contents are destroyed is there
    // freed memory for malloc_trim to release.
    malloc_trim(0);
}

// Fills result table by table, then returns the rc of the last parse that ran. No step's rc ends
// the walk early: a failed step is traced and the next one still runs. The subnet manager table
// comes first because its rows decide whether the subnet-wide steps at the end run at all.
int Session::exploreParse()
{
    // Taken here once because WALK_TRACE is also used inside the lambdas below, where
    // __PRETTY_FUNCTION__ would name the lambda's call operator instead of this method.
    const char* const method = __PRETTY_FUNCTION__;
// A macro rather than a function, so that __LINE__ is the line of the trace call. Within STEP that
// is the line where the step is invoked.
#define WALK_TRACE(...) nm_trace.trace(appl_name.c_str(), method, __FILE__, __LINE__, "1.6", __VA_ARGS__)
    int rc = NM_SUCCESS;
    bool hasMasterSM = false;
    const char* const ip = dev_ip_addr.c_str();

    // A switch that leaves one request unanswered would cost every later
    // request of this explore its whole time-out and retries: those are not
    // sent, and their steps run on nothing.
    bool skipping = false;
    // last_status counts only if requests_sent has grown since the step began; otherwise it could
    // be a status left over from an earlier request. Once skipping is set nothing in this explore
    // clears it, so the trace line appears once.
    auto noteSilence = [&](long sent_before) {
        if (!skipping && requests_sent > sent_before && last_status == STAT_TIMEOUT) {
            skipping = true;
            WALK_TRACE("ip-addr=%s - no answer, remaining requests skipped.", ip);
        }
    };
    // The caller must pass sizeof of the OID array itself, because root is a plain pointer here
    // and its own size would say nothing about the array. When skipping, rc is set to NM_SUCCESS
    // and the parse that follows gets an empty list.
    auto walk = [&](WalkResponses& response, const oid* root, size_t root_bytes, int max_repetitions) {
        if (skipping) {
            rc = NM_SUCCESS;
            return std::vector<variable_list>();
        }
        const long before = requests_sent;
        // Copying a variable_list copies its pointers and not the data behind them, so response
        // has to outlive the returned rows.
        std::vector<variable_list> rows =
            exploreTable(response, rc, root, static_cast<uint32_t>(root_bytes), max_repetitions);
        noteSilence(before);
        return rows;
    };
    // Reads a single variable as text. Unlike walk, a skipped request leaves rc at
    // SNMP_STAT_TIMEOUT; the empty string is what the callers below go by, as they do not look at
    // rc.
    auto get = [&](const oid* name, size_t name_bytes) {
        if (skipping) {
            rc = SNMP_STAT_TIMEOUT;
            return std::string();
        }
        const long before = requests_sent;
        std::string text = exploreVariable(rc, name, static_cast<uint32_t>(name_bytes));
        noteSilence(before);
        return text;
    };
    // The texts go through "%s" and are never used as the format, so a percent sign in data from
    // the switch is printed as it stands.
    auto banner = [&](const char* text, const std::vector<std::string>& lines) {
        WALK_TRACE("%s", text);
        for (const std::string& l : lines)
            WALK_TRACE("%s", l.c_str());
        WALK_TRACE("%s", text);
    };
    // One table step: the walk, its status line, the parse on the rows, the
    // banner with the records; the responses live until all that is done.
#define STEP(ROOT, MAXREP, LINE, PARSE, BANNER, DUMP)                                                            \
    do {                                                                                                         \
        WalkResponses response;                                                                                  \
        std::vector<variable_list> explore_reply_vars = walk(response, ROOT, sizeof ROOT, MAXREP);               \
        WALK_TRACE(LINE, ip, rc);                                                                                \
        rc = result.PARSE(explore_reply_vars);                                                                   \
        const SessionResult& r = result;                                                                         \
        banner(BANNER, DUMP);                                                                                    \
        response.clear();                                                                                        \
    } while (0)

    // LINE must hold one %s and one %d, for ip and rc. The rc it shows is the walk's, although the
    // text names the parse; the parse then overwrites it. DUMP is pasted in after the parse, where
    // r is the filled result, which is why these arguments can name r although it is not declared
    // here.
    STEP(SM_CONFIG_TBL_OID, 14, "ip-addr=%s - parseSmConfigInfo rc=%d", parseSmConfigInfo,
         "******** SM CONFIG INFO ************", dumps(r.sms));
    // One row in the MASTER state is enough. With no rows, or only rows in other states, the flag
    // stays false and the method returns after the sensor step.
    for (const smConfigInfo& sm : result.sms) {
        if (sm.smConfigOperStatus == MASTER) {
            hasMasterSM = true;
            break;
        }
    }
    STEP(IF_TBL_OID, 220, "ip-addr=%s - parseInterfaceInfo rc=%d", parseInterfaceInfo,
         "******** INTERFACE INFO ************", dumps(r.interfaces));

    // Nine separate requests, each able to start the skipping. If the third one times out, for
    // example, the remaining six return empty texts without being sent.
    const std::string diag_chassis_module_type = get(tsDiagChassisModuleType_oid, sizeof tsDiagChassisModuleType_oid);
    const std::string diag_chassis_module_number =
        get(tsDiagChassisModuleNumber_oid, sizeof tsDiagChassisModuleNumber_oid);
    const std::string diag_chassis_test = get(tsDiagChassisTest_oid, sizeof tsDiagChassisTest_oid);
    const std::string diag_chassis_iterations = get(tsDiagChassisIterations_oid, sizeof tsDiagChassisIterations_oid);
    const std::string diag_chassis_action_type = get(tsDiagChassisAction_oid, sizeof tsDiagChassisAction_oid);
    const std::string diag_chassis_result = get(tsDiagChassisResult_oid, sizeof tsDiagChassisResult_oid);
    const std::string diag_chassis_percentage_completed =
        get(tsDiagChassisPercentageCompleted_oid, sizeof tsDiagChassisPercentageCompleted_oid);
    const std::string diag_chassis_result_str =
        get(tsDiagChassisResultString_oid, sizeof tsDiagChassisResultString_oid);
    const std::string diag_chassis_option = get(tsDiagChassisOption_oid, sizeof tsDiagChassisOption_oid);

    // Only four of the nine texts decide the LED state; the others are just traced. Any one of the
    // four missing or different, say a result of "INTEGER: 3", gives LED_NON_FLASHING.
    result.led_state = identifyOn(diag_chassis_module_type, diag_chassis_test, diag_chassis_action_type,
                                  diag_chassis_result)
                           ? LED_FLASHING
                           : LED_NON_FLASHING;
    WALK_TRACE("diag_chassis_module_type=%s,diag_chassis_module_number=%s,diag_chassis_test=%s,"
               "diag_chassis_iterations=%s,diag_chassis_action_type=%s,diag_chassis_result=%s,"
               "diag_chassis_percentage_completed=%s,diag_chassis_result_str=%s,diag_chassis_option=%s",
               diag_chassis_module_type.c_str(), diag_chassis_module_number.c_str(), diag_chassis_test.c_str(),
               diag_chassis_iterations.c_str(), diag_chassis_action_type.c_str(), diag_chassis_result.c_str(),
               diag_chassis_percentage_completed.c_str(), diag_chassis_result_str.c_str(),
               diag_chassis_option.c_str());

    STEP(IF_INDEX_TO_DEV_PORT_MAP_TBL_OID, 30, "ip-addr=%s - parseIfIndexToDevMapInfo rc=%d",
         parseIfIndexToDevMapInfo, "******** IFINDEXTODEVPORTMAP INFO ************", dumps(r.if_to_port_map));
    STEP(NODEGUID_TO_SLOTID_MAP_TBL_OID, 30, "ip-addr=%s - parseNodeGuidToSlotMap rc=%d", parseNodeGuidToSlotMap,
         "******** NODEGUID_TO_SLOT_MAP INFO ************", dumps(r.nodeguid_to_slot_map));
    STEP(CARD_TBL_OID, 100, "ip-addr=%s - parseCardInfo rc=%d", parseCardInfo, "******** CARD INFO ************",
         dumps(r.cards));
    // From here to the boot configuration each step fills one record instead of a list, hence
    // dumpOne.
    STEP(BACK_PLANE_TBL_OID, 8, "ip-addr=%s - parseBackPlaneInfo rc=%d", parseBackPlaneInfo,
         "******** BACKPLANE INFO ************", dumpOne(r.chassis));
    STEP(TS_NTP_OID, 5, "ip-addr=%s -  parseTimeInfo rc=%d", parseTimeInfo, "******** TS_TIME INFO ************",
         dumpOne(r.localTime));
    STEP(TS_SYS_INFO_OID, 7, "ip-addr=%s -  parseSysInfo rc=%d", parseSysInfo, "******** TS_SYS INFO ************",
         dumpOne(r.sysInfo));
    STEP(TS_BOOTCONFIG_INFO_OID, 8, "ip-addr=%s - parseBootConfigInfo rc=%d", parseBootConfigInfo,
         "******** BOOT_CONFIG INFO ************", dumpOne(r.bootConfigInfo));
    STEP(POWER_SUPPLY_TBL_OID, 30, "ip-addr=%s - parsePowerSupplyInfo rc=%d", parsePowerSupplyInfo,
         "******** POWER_SUPPLY INFO ************", dumps(r.powers));
    STEP(FAN_TBL_OID, 52, "ip-addr=%s - parseFanInfo rc=%d", parseFanInfo, "******** FAN INFO ************",
         dumps(r.fans));
    STEP(SENSOR_TBL_OID, 28, "ip-addr==%s - parseSensorInfo rc=%d.", parseSensorInfo,
         "******** SENSOR INFO ************", dumps(r.sensors));

    // Without a master subnet manager on this switch the walk ends here, so links, nodes,
    // partitions and ports are not requested. The rc returned is that of parseSensorInfo.
    if (!hasMasterSM) {
        WALK_TRACE("return rc=%d", rc);
        return rc;
    }

    STEP(LINK_TBL_OID, 270, "ip-addr=%s - parseLinkInfo rc=%d", parseLinkInfo, "******** LINK INFO ************",
         dumps(r.links));
    // The traced size is in bytes, not in OID elements: with an 8-byte oid, an array of ten
    // elements shows as 80.
    WALK_TRACE("size of NODE_TBL_OID=%d", static_cast<int>(sizeof NODE_TBL_OID));
    STEP(NODE_TBL_OID, 420, "ip-addr=%s - parseNodeInfo rc=%d", parseNodeInfo, "******** NODE INFO ************",
         dumps(r.nodes));
    STEP(NETPARTITION_TBL_OID, 7, "ip-addr=%s - parsePartitionInfo rc=%d", parsePartitionInfo,
         "******** PARTITION INFO ************", dumps(r.partitions));
#undef STEP

    // The port step: seven column walks, every response kept until the
    // port records are parsed from them.
    {
        // STEP does not fit here because parsePortInfo needs all seven columns at once. Each walk
        // has its own response, declared before the row lists, so the lists are destroyed first
        // and never outlast the data they point to.
        WalkResponses response_guid, response_ifindex, response_linkwidth_enabled, response_linkwidth_active,
            response_linkwidth_supported, response_port_state, response_port_phy_state;
        const std::vector<variable_list> explore_reply_vars =
            walk(response_guid, PORT_GUID_OID, sizeof PORT_GUID_OID, 250);
        const std::vector<variable_list> port_ifindex_vars =
            walk(response_ifindex, PORT_IFINDEX_OID, sizeof PORT_IFINDEX_OID, 250);
        const std::vector<variable_list> port_linkwidth_enabled_vars =
            walk(response_linkwidth_enabled, PORT_LINKWIDTH_ENABLED_OID, sizeof PORT_LINKWIDTH_ENABLED_OID, 250);
        const std::vector<variable_list> port_linkwidth_active_vars =
            walk(response_linkwidth_active, PORT_LINKWIDTH_ACTIVE_OID, sizeof PORT_LINKWIDTH_ACTIVE_OID, 250);
        const std::vector<variable_list> port_linkwidth_supported_vars = walk(
            response_linkwidth_supported, PORT_LINKWIDTH_SUPPORTED_OID, sizeof PORT_LINKWIDTH_SUPPORTED_OID, 250);
        const std::vector<variable_list> port_state_vars =
            walk(response_port_state, PORT_STATE_OID, sizeof PORT_STATE_OID, 250);
        const std::vector<variable_list> port_phy_state_vars =
            walk(response_port_phy_state, PORT_PHY_STATE_OID, sizeof PORT_PHY_STATE_OID, 250);
        // The lists can differ in length: when one column goes unanswered, the walks after it
        // return no rows while the earlier ones keep theirs. The sizes show where that happened.
        WALK_TRACE("port_guid size=%d, port_ifindex size=%d, port_linkwidth_enabled size=%d, "
                   "port_linkwidth_active size=%d, port_linkwidth_supported size=%d, port_state size=%d, "
                   "port_phy_state size=%d",
                   static_cast<int>(explore_reply_vars.size()), static_cast<int>(port_ifindex_vars.size()),
                   static_cast<int>(port_linkwidth_enabled_vars.size()),
                   static_cast<int>(port_linkwidth_active_vars.size()),
                   static_cast<int>(port_linkwidth_supported_vars.size()), static_cast<int>(port_state_vars.size()),
                   static_cast<int>(port_phy_state_vars.size()));
        // Each walk overwrites rc, so this line shows only the status of the last one, the
        // physical state column.
        WALK_TRACE("ip-addr=%s - parsePortInfo rc=%d", ip, rc);
        rc = result.parsePortInfo(explore_reply_vars, port_ifindex_vars, port_linkwidth_enabled_vars,
                                  port_linkwidth_active_vars, port_linkwidth_supported_vars, port_state_vars,
                                  port_phy_state_vars);
        banner("******** PORT INFO ************", dumps(result.ports));
    }

    WALK_TRACE("return rc=%d", rc);
    return rc;
#undef WALK_TRACE
}
