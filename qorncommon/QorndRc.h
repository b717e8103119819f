#ifndef QORND_RC_H
#define QORND_RC_H

// Result codes shared by every deliverable that links the message library.
// 0 is success; 10..28 are set-up and connection failures (they may become a
// daemon's exit status); -11..-38 are command results carried as the 4-byte
// result of reply payloads, in host byte order. Codes no operation produces
// keep their names and values all the same.

const int NM_SUCCESS = 0;

const int NM_FAIL_THREAD_CREATE = 10;
const int NM_FAIL_LISTEN_SOC_BIND = 11;
const int NM_FAIL_OPEN_LISTEN_SOC = 12;
const int NM_FAIL_GET_HOST_NAME = 13;
const int NM_FAIL_OPEN_CLIENT_SOC = 14;
const int NM_FAIL_MEM_COPY = 15;
const int NM_FAIL_CONNECT_CLIENT = 16;
const int NM_FAIL_FCNTL_CLIENT = 17;
const int NM_FAIL_WRITE_CLIENT = 18;
const int NM_FAIL_READ_CLIENT = 19;
const int NM_FAIL_NOT_SAME_KELM = 20;
const int NM_FAIL_READN = 21;
const int NM_FAIL_SOCKET_CLOSED = 22;
const int NM_FAIL_BAD_DEVICE_TYPE = 23;
const int NM_FAIL_DEVICE_NOT_FOUND = 24;
const int NM_FAIL_IO_REQ_DENIED = 25;
const int NM_FAIL_POLD_SEND = 26;
const int NM_FAIL_POLD_RECEIVE = 27;
const int NM_FAIL_POLD_CLOSED = 28;

const int QUERY_FAILED_AFTER_CMD = -11;
const int CMD_RESULT_NOT_EXPECTED = -12;
const int CMD_FAILED = -13;
const int NO_SUCH_DEVICE_IN_TOPODB = -14;
const int MASTER_SM_NOT_FOUND = -15;
const int CMD_NOT_SUPPORTED = -16;
const int PORT_INDEX_NOT_FOUND = -17;
const int PORT_SUBNET_NOT_FOUND = -18;
const int NODE_NOT_FOUND = -19;
const int IO_USAGE_ERROR = -20;
const int IO_CONNECTION_FAILED = -21;
const int IO_SEND_FAILED = -22;
const int IO_RECEIVE_FAILED = -23;
const int SNMP_SYNC_RESP_ERR_1 = -24;
const int SNMP_SYNC_RESP_ERR_2 = -25;
const int SNMP_SYNC_RESP_ERR_TO = -26;
const int ADD_QUEUE_ERROR = -27;
const int MODIFIY_QUEUE_ERROR = -28;
const int UNEXPECTED_COMMAND = -29;
const int BAD_RESP_OR_TIMEOUT = -30;
const int UNEXPECTED_MSG_PACKET = -31;
const int SLOT_ID_NOT_FOUND = -32;
const int INTERFACE_NUM_NOT_FOUND = -33;
const int SESSION_NOT_OPENNED = -34;
const int ERR_SNMP_PKT_UNKNOWN_REASON = -35;
const int SNMP_STAT_TIMEOUT = -36;
const int SNMP_STAT_ERROR = -37;
const int ERR_SNMP_ADD_VAR = -38;

#endif
