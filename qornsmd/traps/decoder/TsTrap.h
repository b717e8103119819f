#ifndef QORNSMD_TS_TRAP_H
#define QORNSMD_TS_TRAP_H

// The switch trap decoder: one notification PDU from a switch becomes a trap
// OID text, an event type and subtype, a sensor-temperature state and the
// tagged payload of a device event for the topology daemon. One decoder
// serves one trap on the trap listener's thread; nothing in it is locked.
//
// The decoder works on the library's printed forms of names and values
// ("iso.3.6.1.4.1.6203...", "INTEGER: 5"), as pinned by setUpSnmpLibrary.
// Printed texts go into growing buffers, so nothing is cut; numbers read from
// trap texts saturate at the 32-bit range. Two kinds ask the sending switch
// over SNMP with the write community (the caller has checked that the sender
// is a switch of the map).

#include "NmMsgEnums.h"
#include "snmp/NetSnmp.h"

#include <atomic>
#include <string>
#include <vector>

class NmTrace;

// The switch daemon's trace once its start-up has set it; null before. The
// decoder traces through it only while it is set.
extern std::atomic<NmTrace*> qornsmd_nm_tr_ptr;

class TsTrap {
public:
    static constexpr const char* COLD_START_OID_STR = "1.3.6.1.6.3.1.1.5.1";
    static constexpr const char* COLD_START_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.1";
    static constexpr const char* WARM_START_OID_STR = "1.3.6.1.6.3.1.1.5.2";
    static constexpr const char* WARM_START_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.2";
    static constexpr const char* COMPLETE_LINK_DOWN_OID_STR = "1.3.6.1.6.3.1.1.5.3";
    static constexpr const char* LINK_DOWN_OID_STR = "IF-MIB::linkDown";
    static constexpr const char* LINK_DOWN_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.3";
    static constexpr const char* COMPLETE_LINK_UP_OID_STR = "1.3.6.1.6.3.1.1.5.4";
    static constexpr const char* LINK_UP_OID_STR = "IF-MIB::linkUp";
    static constexpr const char* LINK_UP_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.4";
    static constexpr const char* AUTHENTICATION_FAILURE_OID_STR = "1.3.6.1.6.3.1.1.5.5";
    static constexpr const char* AUTHENTICATION_FAILURE_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.5";
    static constexpr const char* TS_CARD_DOWN_OID_STR = "6203.1.41.1";
    static constexpr const char* TS_CARD_UP_OID_STR = "6203.1.41.2";
    static constexpr const char* TS_POWER_SUPPLY_DOWN_OID_STR = "6203.1.41.3";
    static constexpr const char* TS_FAN_DOWN_OID_STR = "6203.1.41.4";
    static constexpr const char* TS_TEMPERATURE_OID_STR = "6203.1.41.5";
    static constexpr const char* TS_CARD_INSERT_OID_STR = "6203.1.41.6";
    static constexpr const char* TS_CARD_REMOVE_OID_STR = "6203.1.41.7";
    static constexpr const char* TS_EVENT_OID_STR = "6203.1.41.8";
    static constexpr const char* TS_SENSOR_OID_STR = "6203.1.41.9";
    static constexpr const char* TS_EVENTS_CATEGORY_OID_STR = "6203.1.42.2";
    static constexpr const char* TS_EVENTS_TYPE_OID_STR = "6203.1.42.3";
    static constexpr const char* TS_EVENTS_INFO_OID_STR = "6203.1.42.4";
    static constexpr const char* TS_EVENTS_SUB_TYPE_OID_STR = "6203.1.42.5";
    static constexpr const char* SWEVENTS_CONFIG = "/opt/ufra/data/qorn/ElaSwEvents";

    TsTrap();
    ~TsTrap();
    TsTrap(const TsTrap&) = delete;
    TsTrap& operator=(const TsTrap&) = delete;

    void clean();

    // Decodes pdu from the switch at trap_generator_ip: the payload
    // ("EVENTTYPE " and 4 bytes, then " " and the kind's keys when it has
    // any). The four outputs keep the caller's presets where the kind does
    // not write them.
    std::string parseTrap(const netsnmp_pdu* pdu, std::string trap_generator_ip, std::string& trap_oid,
                          int& event_type, int& event_subtype, std::string& dev_sensor_temp);

    // ---- Binding parsers: from vars to the end of the list -----------------------------
    void parseCardVars(const variable_list* vars, int& slot_id, int& admin_type, int& oper_type,
                       std::string& card_guid, std::string& product_name, std::string& product_serial_num,
                       int& fru_num, int& boot_status, int& power_slot, int& fan_slot);
    void parseTsCardVars(const variable_list* vars, int& card_slot_id, int& card_admin_status,
                         int& card_oper_status, int& card_oper_type);
    void parsePwrSupplyVars(const variable_list* vars, int& power_supply_id, int& power_supply_oper_status);
    void parseFanVars(const variable_list* vars, int& fan_id, int& fan_oper_status);
    void parseCardInsertVars(const variable_list* vars, int& slot_id, int& oper_type);
    void parseSensorVars(const variable_list* vars, int& slot_id, int& sensor_id, int& sensor_temp,
                         int& sensor_oper_code);

    // The numbers of the vendor's administrative-down texts; 0 when missing.
    void parseCardAdminDown(std::string event_info, int& card_number);
    void parsePortAdminDown(std::string event_info, int& card_number, int& port_number);

    // The switch's three-character model from its product name ("###" when
    // it cannot be told).
    void querySwModel(std::string trap_generator_ip, std::string& model);

    static int getSnmpInteger(const std::string& value);
    static std::string getSnmpString(const std::string& value);
    std::string toUppercase(const std::string& value);

    // The library's printed forms, whole.
    static std::string printValue(const variable_list* v);
    static std::string printName(const variable_list* v);

    int event_category = NONE; // eNotificationType
    std::string event_info;
    std::string appl_name;

private:
    struct Column;
    // Each binding traced "TRAP_NAME trap: variable name=... value=...".
    void parseColumns(const variable_list* vars, const char* trap_name, const Column* columns, size_t n);
    void trace(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    void dump(const char* title, const std::string& bytes, const char* fmt, int value);

    // The kinds; each appends its keys to out.
    void cardKind(const variable_list* vars, int kind_row, std::string& out);
    void linkKind(const variable_list* vars, std::string& trap_oid, std::string& out);
    void powerKind(const variable_list* vars, std::string& out);
    void fanKind(const variable_list* vars, const std::string& ip, std::string& out);
    void sensorKind(const variable_list* vars, const std::string& ip, int& event_subtype,
                    std::string& dev_sensor_temp, std::string& out);
    void vendorKind(const variable_list* vars, int& event_type, int& event_subtype, std::string& out);
};

#endif
