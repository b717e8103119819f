#ifndef NM_MSG_ENUMS_H
#define NM_MSG_ENUMS_H

// Enumerations of the hub message. Their values are the hub protocol: every
// deliverable shares them, and each travels on the wire as a 32-bit integer.
// The underlying type is fixed to int32_t so that any value a peer sends is a
// valid value of the type, and so that the size never depends on the compiler.

#include <cstdint>

enum eNmMsgCommand : int32_t {
    NM_CMD_MIN = 0,
    CMD_UNDEFINED = 1,
    NEW_PLUGIN = 2,
    APPL_QUERY = 3,
    NM_REPLY = 4,
    APPL_REPLY = 5,
    COM_REPLY = 6,
    DEV_REPLY = 7,
    NM_ASYNC = 8,
    DEV_ASYNC = 9,
    APPL_CMD = 10,
    NM_CMD_MAX = 11
};

enum eNmMsgSubCommand : int32_t {
    NM_SUB_CMD_MIN = 0,
    SCMD_UNDEFINED = 1,
    REGISTER = 2,
    QUERY_RPM = 3,
    EXPLORE = 4,
    GET_VPD = 5,
    UPDATE_DEV_MAP = 6,
    REGISTER_FOR_EVENTS = 7,
    QUERY_KELMS = 8,
    VPD = 9,
    IO_DIAGNOSE = 10,
    IO_ADMIN = 11,
    IO_IDENTIFY = 12,
    IO_POWER = 13,
    IO_SW_PARTITION = 14,
    IO_ASSIGN_MASTER = 15,
    IO_CHANGE_SM_PRIORTY = 16, // spelled so on purpose: peers and tools know this name
    IO_NAME_SW = 17,
    IO_SYNC_TIME = 18,
    IO_SET_PORT_WIDTH = 19,
    IO_GET_PRODUCTNAME_SERIAL = 20,
    IO_IDENTIFY_CHASSIS = 21,
    IO_INSTALL_SW = 22,
    IO_NM = 23,
    REFRESH_TOPO = 24,
    REFRESH_MNG = 25,
    REFRESH_EVENT = 26,
    ASYNC = 27,
    RESET_STATISTICS = 28,
    READ_STATISTICS = 29,
    GET_DEVICE_ID = 30,
    SWITCH_DOWN = 31,
    SET_DIAGNOSTICS_MODE = 32,
    GET_DIAGNOSTICS_MODE = 33,
    SET_LOOPBACK_MODE = 34,
    CHECK_LOOPBACK_ADAPTER = 35,
    REPORT_DEVICE_ERROR = 36,
    REEXPLORE_DEVICES = 37,
    NM_SUB_CMD_MAX = 38
};

// Delivery state, header word 5. A message to be written (SEND, REPLY,
// COM_TIMED_OUT, DEV_TIMED_OUT) becomes its written counterpart when it goes
// out. NM_BUSY, COM_UNAVAILABLE and DEV_UNAVAILABLE have no counterpart.
enum eNmMsgDestinationState : int32_t {
    SEND = 1,
    SENT = 2,
    REPLY = 3,
    REPLIED = 4,
    NM_BUSY = 5,
    COM_UNAVAILABLE = 6,
    DEV_UNAVAILABLE = 7,
    COM_TIMED_OUT = 8,
    COM_TIMED_REPLIED = 9,
    DEV_TIMED_OUT = 10,
    DEV_TIMED_REPLIED = 11
};

// The kind of process that registers with the hub: the 4-byte payload of
// NEW_PLUGIN/REGISTER.
enum eNmMsgPlugInType : int32_t {
    QORN_UNDEFINED = 1,
    QORN_SMD = 2,
    QORN_TESKD = 3,
    QORN_IP_KELMD = 4,
    QORN_EIOD = 5,
    QORN_EIO = 6,
    QORN_TOPO = 7,
    QORN_CTL = 8,
    QORN_DIAG = 9,
    QORN_VPD = 10,
    QORN_IOD = 11,
    QORN_BPCD = 12
};

// The kind of a hub list payload (first word of the list header).
enum eNmMsgRegistrationAckType : int32_t {
    DEVICE_LIST = 1,
    KELM_LIST = 2,
    DEVICE_LIST_AND_KELM_LIST = 3,
    SW_IP_ADDRESS_LIST = 4, // reserved; no message carries it
    CEC_VPORT_LIST = 5,     // reserved; no message carries it
    APPL_LIST = 6           // reserved; no message carries it
};

// ---- The topology model -------------------------------------------------
// Values carried in the tagged explore and event payloads and printed in the
// topology database file. 32-bit like the payload fields they come from.

enum eNodeType : int32_t {
    UNKNOWN = 0,
    HCA = 1,
    SW = 2,
    ROUTER = 3,
    ERR = 4,
    PHCA = 5, // a server's physical host channel adapter
    PSW = 6,  // a switch node of a switch chassis
    LSW = 7,  // the logical switch inside a physical HCA
    LHCA = 8  // a logical HCA of one partition
};

enum eNodeState : int32_t { NOT_PRESENT = 0, GUARDED = 1, FUNCTIONAL = 2 };

enum eConnectionState : int32_t {
    NOT_CONNECTED = 1,
    CONNECTED_TO_IB_SWITCH = 2,
    CONNECTED_TO_LOOP_STRING = 3,
    PORT_LOOPBACK = 4,
    PORT_TO_PORT = 5,
    UNDETERMINED_CONNECTION = 6
};

enum eInterfaceType : int32_t { CABLE = 1, FIBER = 2 };

enum ePortPhysicalState : int32_t {
    NO_PHYSICAL_STATE_CHANGE = 0,
    SLEEP = 1,
    POLLING = 2,
    DISABLED = 3,
    PORT_CONFIGURATION_TRAINING = 4,
    LINKUP = 5,
    LINK_ERROR_RECOVERY = 6,
    RESERVED_PHYSICAL_STATE = 7
};

enum ePortState : int32_t {
    NO_PORT_STATE_CHANGE = 0,
    DOWN = 1,
    INITIALIZED = 2,
    ARMED = 3,
    ACTIVE = 4,
    ACTIVE_DEFER = 5,
    RESERVED_PORT_STATE = 6
};

enum ePortAdminStatus : int32_t {
    NO_PORT_ADMIN_STATE_CHANGE = 0,
    ADMIN_UP = 1,
    ADMIN_DOWN = 2,
    ADMIN_TESTING = 3
};

enum eFruType : int32_t {
    UNKNOWN_TYPE = 0,
    POWER_CARD = 1,
    FAN_CARD = 2,
    DEVICE_SW_CARD = 3,
    OTHER_CARD = 4
};

enum eEnvPostStatus : int32_t {
    ENV_POST_STATUS_UNKNOWN = 0,
    ENV_POST_STATUS_PASSED = 1,
    ENV_POST_STATUS_FAILED = 2
};

enum eEnvType : int32_t { ENV_TYPE_POWER = 1, ENV_TYPE_FAN = 2, ENV_TYPE_SENSOR = 3 };

enum eEnvStatus : int32_t {
    ENV_STATUS_UNKNOWN = 1,
    ENV_STATUS_UP = 2,
    ENV_STATUS_DOWN = 3,
    ENV_STATUS_FAILURE = 4,
    ENV_STATUS_NORMAL = 5,
    ENV_STATUS_CRITICAL_TEMP = 6,
    ENV_STATUS_WARNING_TEMP = 7,
    ENV_STATUS_VOLT_ALERT = 8,
    ENV_STATUS_CUR_ALERT = 9
};

// Outcome of one explore reply; BUSY declines a request that repeats one
// already waiting.
enum eExploreState : int32_t { NO_EXP = 0, IGNORE = 1, PARTIAL = 2, COMPLETE = 3, BUSY = 4 };

enum eBoxPower : int32_t {
    BOX_POWER_OFF = 0,
    BOX_POWER_TRANSITION = 1,
    BOX_POWER_STANDBY = 2,
    BOX_POWER_IPL_TRANSITION = 3,
    BOX_POWER_FUNCTIONAL = 4,
    BOX_POWER_DUMP = 5,
    BOX_POWER_TERMINATION = 6,
    BOX_POWER_UNKNOWN = 7
};

enum eSmMode : int32_t { NOT_ACTIVE = 0, DISCOVERING = 1, STANDBY = 2, MASTER = 3, RESERVED = 4 };

enum eSmAdmin : int32_t { SM_ADMIN_NOT_SET = 0, SM_ADMIN_ENABLE = 1, SM_ADMIN_DISABLE = 2 };

enum eChassisLedState : int32_t {
    LED_STATE_UNAVAILABLE = 0,
    LED_FLASHING = 1,
    LED_NON_FLASHING = 2
};

// Kind of a device event, and the trap a switch event names: the values of
// EVENTTYPE and TRAPNAME in the tagged payload.
enum eNotificationType : int32_t {
    NONE = 1,
    IBSM = 2,
    IBSMA = 3,
    FC = 4,
    ETHERNET = 5,
    SYSTEM = 6,
    IBPM = 7,
    CEC_NAME_CHANGE = 8,
    CEC_STATE_CHANGE = 9,
    LPAR_NAME_CHANGE = 10,
    HCA_STATE_CHANGE = 11,
    PORT_STATE_CHANGE = 12,
    GUI_REPORTED_EVENT = 13
};

// 17 to 48 of eTrapName are 16 plus the event type a switch sends with an event trap.
enum eTrapName : int32_t {
    TRAP_NAME_UNKNOWN = 1,
    TRAP_SENSOR = 2,
    TRAP_COLD_START = 3,
    TRAP_WARM_START = 4,
    TRAP_LINK_UP = 5,
    TRAP_LINK_DOWN = 6,
    TRAP_AUTHENTICATION_FAILURE = 7,
    TRAP_CARD_DOWN = 8,
    TRAP_CARD_UP = 9,
    TRAP_POWER_SUPPLY_DOWN = 10,
    TRAP_FAN_DOWN = 11,
    TRAP_TEMPERATURE = 12,
    TRAP_CARD_INSERT = 13,
    TRAP_CARD_REMOVE = 14,
    TRAP_OTHER = 15,
    TRAP_TS_EVENTS = 16,
    TRAP_TS_EVENTS_NONE = 17,
    TRAP_TS_EVENTS_SM_STARTED = 18,
    TRAP_TS_EVENTS_SM_TERMINATED = 19,
    TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER = 20,
    TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE = 21,
    TRAP_TS_EVENTS_SM_NODE_ADDED = 22,
    TRAP_TS_EVENTS_SM_NODE_DELETED = 23,
    TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED = 24,
    TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED = 25,
    TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED = 26,
    TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED = 27,
    TRAP_TS_EVENTS_SM_PARTITION_ADDED = 28,
    TRAP_TS_EVENTS_SM_PARTITION_DELETED = 29,
    TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED = 30,
    TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED = 31,
    TRAP_TS_EVENTS_CARD_REMOVED = 32,
    TRAP_TS_EVENTS_CARD_ADMIN_DOWN = 33,
    TRAP_TS_EVENTS_PORT_ADMIN_DOWN = 34,
    TRAP_TS_EVENTS_SM_DB_SYNC_NOT_SUPPORTED = 35,
    TRAP_TS_EVENTS_SM_DB_SYNC_NOT_ENABLED = 36,
    TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY = 37,
    TRAP_TS_EVENTS_SM_DB_SYNC_DB_VERSION_MISMATCH = 38,
    TRAP_TS_EVENTS_SM_DB_SYNC_COLD_SYNC_TIMEOUT = 39,
    TRAP_TS_EVENTS_SM_DB_SYNC_SESSION_TIMEOUT = 40,
    TRAP_TS_EVENTS_HARDWARE_ERROR = 41,
    TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT = 42,
    TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT = 43,
    TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT = 44,
    TRAP_TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_ERROR_CHANGE = 45, // spelled as peers know it
    TRAP_TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_UTIL_CHANGE = 46,
    TRAP_TS_EVENTS_IB_PM_CONNECTION_MONITOR_ERROR_CHANGE = 47,
    TRAP_TS_EVENTS_IB_PM_CONNECTION_MONITOR_UTIL_CHANGE = 48,
    TRAP_VOLTAGE_CURRENT_ALERT = 49
};

// Name tables indexed by the enumeration value; each text is the enumerator's
// own name. Constant-initialised, so they are ready before main() runs.
extern const char* const NM_MSG_COMMAND_STRINGS[12];
extern const char* const NM_MSG_SUB_COMMAND_STRINGS[39];

#endif
