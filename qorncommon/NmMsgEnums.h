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

// Power state of a server (a box), as the service-processor daemon reports it
// in tagged payloads.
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

// Name tables indexed by the enumeration value; each text is the enumerator's
// own name. Constant-initialised, so they are ready before main() runs.
extern const char* const NM_MSG_COMMAND_STRINGS[12];
extern const char* const NM_MSG_SUB_COMMAND_STRINGS[39];

#endif
