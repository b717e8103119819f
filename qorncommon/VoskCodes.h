/*
 * Gives names to the numbers of a binary request protocol and holds no logic. The major code picks
 * a group and a minor code has its meaning only inside that group, so a handler has to look at the
 * major first. The return code of an answer is split at VOSK_RC_LAST_GOOD: 999 is still good, 1000
 * is an error, and the time-out 1004 falls on the error side. Constants at this level have
 * internal linkage in C++, so several source files can include the table without duplicate
 * definitions.
 */
#ifndef VOSK_CODES_H
#define VOSK_CODES_H

// The codes of the hardware-server protocol: the header's begin-of-packet
// mark and sizes, the major codes, the minor codes of every request with its
// response and failure, the return codes and the notice codes. Shared by this system's own
// message layer (PoldMsg) and by the test tool (gorr_test), so that both
// speak from one table.
//
// Where the two name one code differently, both names stand: the message
// layer's name is the definition, the test tool's an alias of it.

#include <cstdint>

// ---- Header ----------------------------------------------------------------------

const uint32_t VOSK_BOP = 0xABABABABu;
// 30 is no multiple of four, so an unpacked struct that holds the four-byte mark would normally be
// padded to 32. Take the length from here, not from sizeof.
const unsigned int VOSK_HEADER_SIZE = 30;
const unsigned int VOSK_CORRELATOR_SIZE = 16;

// ---- Major codes -----------------------------------------------------------------

const unsigned char VOSK_QUERY = 0x10;
// Majors and minors have the same type and overlap in value: 0x20 is VOSK_REGISTER as a major and
// QUERY_TESKS_REQUEST as a minor. Swapped arguments would therefore compile without complaint.
const unsigned char VOSK_REGISTER = 0x20;
const unsigned char VOSK_CSP_PASS_THROUGH = 0x40;
const unsigned char VOSK_TESK_MAJOR = 0x50;
const unsigned char VOSK_IB_MAJOR = 0x60;
// From 0x80 up a code does not fit a signed char. Read through a plain char that is signed, this
// byte becomes -128 and does not compare equal to the constant, so take received bytes as unsigned
// char.
const unsigned char VOSK_BPA_PASS_THROUGH = 0x80;
const unsigned char VOSK_VSERIAL = 0x90;
const unsigned char VOSK_ASYNC = 0xA0;
const unsigned char VOSK_ERROR = 0xB0;

// ---- Minor codes: request r, response r + 1, failure r + 2 -------------------------

// Under VOSK_QUERY.
const unsigned char QUERY_BPAS_REQUEST = 0x11;
// The triples under this major run without a gap from 0x11 to 0x3D, so (minor - 0x11) % 3 tells
// the kind: 0 request, 1 response, 2 failure. For 0x1E that is 13 % 3 = 1, the response of the
// version query.
const unsigned char QUERY_BPAS_RESPONSE = 0x12;
const unsigned char QUERY_BPAS_FAILURE = 0x13;
const unsigned char QUERY_CSPS_REQUEST = 0x14;
const unsigned char QUERY_CSPS_RESPONSE = 0x15;
const unsigned char QUERY_CSPS_FAILURE = 0x16;
const unsigned char QUERY_GLOBAL_CSPS_REQUEST = 0x17;
const unsigned char QUERY_GLOBAL_CSPS_RESPONSE = 0x18;
const unsigned char QUERY_GLOBAL_CSPS_FAILURE = 0x19;
const unsigned char QUERY_GLOBAL_BPAS_REQUEST = 0x1A;
const unsigned char QUERY_GLOBAL_BPAS_RESPONSE = 0x1B;
const unsigned char QUERY_GLOBAL_BPAS_FAILURE = 0x1C;
const unsigned char QUERY_VERSION_REQUEST = 0x1D;
const unsigned char QUERY_VERSION_RESPONSE = 0x1E;
const unsigned char QUERY_VERSION_FAILURE = 0x1F;
const unsigned char QUERY_TESKS_REQUEST = 0x20;
const unsigned char QUERY_TESKS_RESPONSE = 0x21;
const unsigned char QUERY_TESKS_FAILURE = 0x22;
const unsigned char QUERY_TESK_DATA_REQUEST = 0x23;
const unsigned char QUERY_TESK_DATA_RESPONSE = 0x24;
const unsigned char QUERY_TESK_DATA_FAILURE = 0x25;
const unsigned char QUERY_GLOBAL_IPS_REQUEST = 0x26;
const unsigned char QUERY_GLOBAL_IPS_RESPONSE = 0x27;
const unsigned char QUERY_GLOBAL_IPS_FAILURE = 0x28;
const unsigned char QUERY_REMOTE_CSPS_REQUEST = 0x29;
const unsigned char QUERY_REMOTE_CSPS_RESPONSE = 0x2A;
const unsigned char QUERY_REMOTE_CSPS_FAILURE = 0x2B;
const unsigned char QUERY_REMOTE_BPAS_REQUEST = 0x2C;
const unsigned char QUERY_REMOTE_BPAS_RESPONSE = 0x2D;
const unsigned char QUERY_REMOTE_BPAS_FAILURE = 0x2E;
const unsigned char QUERY_KELM_MTMS_REQUEST = 0x2F;
const unsigned char QUERY_KELM_MTMS_RESPONSE = 0x30;
// The same value is REG_GORR_REQUEST under VOSK_REGISTER; from 0x31 to 0x3D both majors use every
// value.
const unsigned char QUERY_KELM_MTMS_FAILURE = 0x31;
const unsigned char QUERY_VSLIPD_REQUEST = 0x32;
const unsigned char QUERY_VSLIPD_RESPONSE = 0x33;
const unsigned char QUERY_VSLIPD_FAILURE = 0x34;
const unsigned char QUERY_PRK_BPAS_REQUEST = 0x35;
const unsigned char QUERY_PRK_BPAS_RESPONSE = 0x36;
const unsigned char QUERY_PRK_BPAS_FAILURE = 0x37;
const unsigned char QUERY_PRK_BPA_DATA_REQUEST = 0x38;
const unsigned char QUERY_PRK_BPA_DATA_RESPONSE = 0x39;
const unsigned char QUERY_PRK_BPA_DATA_FAILURE = 0x3A;
const unsigned char QUERY_IB_SWITCHES_REQUEST = 0x3B;
const unsigned char QUERY_IB_SWITCHES_RESPONSE = 0x3C;
const unsigned char QUERY_IB_SWITCHES_FAILURE = 0x3D;
// The test tool's names of the last two.
const unsigned char QUERY_BPA_DATA_REQUEST = QUERY_PRK_BPA_DATA_REQUEST;
// An alias follows its definition when that changes. Both names in one switch would be duplicate
// case labels, which do not compile.
const unsigned char QUERY_BPA_DATA_RESPONSE = QUERY_PRK_BPA_DATA_RESPONSE;
const unsigned char QUERY_BPA_DATA_FAILURE = QUERY_PRK_BPA_DATA_FAILURE;
const unsigned char QUERY_IB_REQUEST = QUERY_IB_SWITCHES_REQUEST;
const unsigned char QUERY_IB_RESPONSE = QUERY_IB_SWITCHES_RESPONSE;
const unsigned char QUERY_IB_FAILURE = QUERY_IB_SWITCHES_FAILURE;

// Under VOSK_REGISTER.
const unsigned char REG_GORR_REQUEST = 0x31;
// These triples have no gap either, from 0x31 to 0x4E. With 0x31 as the base, 0x41 gives 16 % 3 =
// 1, which is REG_MASK_RESPONSE.
const unsigned char REG_GORR_RESPONSE = 0x32;
const unsigned char REG_GORR_FAILURE = 0x33;
const unsigned char REG_POLD_SVR_REQUEST = 0x34;
const unsigned char REG_POLD_SVR_RESPONSE = 0x35;
const unsigned char REG_POLD_SVR_FAILURE = 0x36;
const unsigned char REG_EL_REQUEST = 0x37;
const unsigned char REG_EL_RESPONSE = 0x38;
const unsigned char REG_EL_FAILURE = 0x39;
// Not to be confused with the notice TESK_ASYNC, which is 0x7A under VOSK_ASYNC.
const unsigned char REG_TESK_ASYNC_REQUEST = 0x3A;
const unsigned char REG_TESK_ASYNC_RESPONSE = 0x3B;
const unsigned char REG_TESK_ASYNC_FAILURE = 0x3C;
const unsigned char REG_MASK_DEL_REQUEST = 0x3D;
const unsigned char REG_MASK_DEL_RESPONSE = 0x3E;
const unsigned char REG_MASK_DEL_FAILURE = 0x3F;
const unsigned char REG_MASK_REQUEST = 0x40;
const unsigned char REG_MASK_RESPONSE = 0x41;
const unsigned char REG_MASK_FAILURE = 0x42;
const unsigned char REG_RPC_OUT_REQUEST = 0x43;
const unsigned char REG_RPC_OUT_RESPONSE = 0x44;
const unsigned char REG_RPC_OUT_FAILURE = 0x45;
const unsigned char REG_CIM_CLIENTD_REQUEST = 0x46;
const unsigned char REG_CIM_CLIENTD_RESPONSE = 0x47;
const unsigned char REG_CIM_CLIENTD_FAILURE = 0x48;
const unsigned char REG_BPA_ASYNC_REQUEST = 0x49;
const unsigned char REG_BPA_ASYNC_RESPONSE = 0x4A;
const unsigned char REG_BPA_ASYNC_FAILURE = 0x4B;
const unsigned char REG_SEND_TO_CLIENT_REQUEST = 0x4C;
const unsigned char REG_SEND_TO_CLIENT_RESPONSE = 0x4D;
const unsigned char REG_SEND_TO_CLIENT_FAILURE = 0x4E;

// Under VOSK_CSP_PASS_THROUGH.
const unsigned char CSP_REQUEST = 0x57;
const unsigned char CSP_RESPONSE = 0x58;
const unsigned char CSP_FAILURE = 0x59;

// Under VOSK_TESK_MAJOR.
const unsigned char TESK_PASSTHROUGH_REQUEST = 0x60;
const unsigned char TESK_PASSTHROUGH_RESPONSE = 0x61;
const unsigned char TESK_PASSTHROUGH_FAILURE = 0x62;
const unsigned char TESK_ADD_CONNECTION_REQUEST = 0x63;
const unsigned char TESK_ADD_CONNECTION_RESPONSE = 0x64;
const unsigned char TESK_ADD_CONNECTION_FAILURE = 0x65;
const unsigned char TESK_CHANGE_PASSWORD_REQUEST = 0x66;
const unsigned char TESK_CHANGE_PASSWORD_RESPONSE = 0x67;
const unsigned char TESK_CHANGE_PASSWORD_FAILURE = 0x68;
const unsigned char TESK_RESET_CONNECTION_REQUEST = 0x69;
const unsigned char TESK_RESET_CONNECTION_RESPONSE = 0x6A;
const unsigned char TESK_RESET_CONNECTION_FAILURE = 0x6B;
const unsigned char TESK_SET_PLATFORM_PWD_REQUEST = 0x6C;
const unsigned char TESK_SET_PLATFORM_PWD_RESPONSE = 0x6D;
const unsigned char TESK_SET_PLATFORM_PWD_FAILURE = 0x6E;
// 0x6F is left out, so the triples from here on do not line up with those from 0x60: (0x70 - 0x60)
// % 3 is 1, though this is a request. Count from 0x70 instead.
const unsigned char TESK_TEMP_DISCONNECT_ALL_TESKS_REQUEST = 0x70;
const unsigned char TESK_TEMP_DISCONNECT_ALL_TESKS_RESPONSE = 0x71;
const unsigned char TESK_TEMP_DISCONNECT_ALL_TESKS_FAILURE = 0x72;
// The BPA codes from here to the end of the list belong to VOSK_TESK_MAJOR. Under
// VOSK_BPA_PASS_THROUGH, whose minors are 0x51 to 0x56, they match nothing.
const unsigned char PRK_BPA_PASSTHROUGH_REQUEST = 0x73;
const unsigned char PRK_BPA_PASSTHROUGH_RESPONSE = 0x74;
const unsigned char PRK_BPA_PASSTHROUGH_FAILURE = 0x75;
const unsigned char PRK_BPA_ADD_CONNECTION_REQUEST = 0x76;
const unsigned char PRK_BPA_ADD_CONNECTION_RESPONSE = 0x77;
const unsigned char PRK_BPA_ADD_CONNECTION_FAILURE = 0x78;
// 0x79 to 0x7B are unused. That is one whole triple, so counting from 0x70 still works across the
// gap: 12 % 3 = 0, a request.
const unsigned char BPA_RESET_CONNECTION_REQUEST = 0x7C;
const unsigned char BPA_RESET_CONNECTION_RESPONSE = 0x7D;
const unsigned char BPA_RESET_CONNECTION_FAILURE = 0x7E;
const unsigned char PRK_BPA_SET_PLATFORM_PWD_REQUEST = 0x7F;
// This triple crosses 0x80: the request still fits a signed char, the response and the failure do
// not.
const unsigned char PRK_BPA_SET_PLATFORM_PWD_RESPONSE = 0x80;
const unsigned char PRK_BPA_SET_PLATFORM_PWD_FAILURE = 0x81;

// Under VOSK_IB_MAJOR.
const unsigned char IB_ADD_SWITCH_REQUEST = 0x01;
// 0x01 to 0x06 are used again under VOSK_VSERIAL, where 0x04 opens a session code triple instead
// of a switch removal.
const unsigned char IB_ADD_SWITCH_RESPONSE = 0x02;
const unsigned char IB_AD_SWITCH_FAILURE = 0x03;
const unsigned char IB_REMOVE_SWITCH_REQUEST = 0x04;
const unsigned char IB_REMOVE_SWITCH_RESPONSE = 0x05;
const unsigned char IB_REMOVE_SWITCH_FAILURE = 0x06;
// The test tool's names of the removal.
const unsigned char IB_RM_SWITCH_REQUEST = IB_REMOVE_SWITCH_REQUEST;
const unsigned char IB_RM_SWITCH_RESPONSE = IB_REMOVE_SWITCH_RESPONSE;
const unsigned char IB_RM_SWITCH_FAILURE = IB_REMOVE_SWITCH_FAILURE;

// Under VOSK_BPA_PASS_THROUGH.
const unsigned char BPA_NO_DATA_REQUEST = 0x51;
const unsigned char BPA_NO_DATA_RESPONSE = 0x52;
const unsigned char BPA_NO_DATA_FAILURE = 0x53;
const unsigned char BPA_DATA_REQUEST = 0x54;
const unsigned char BPA_DATA_RESPONSE = 0x55;
const unsigned char BPA_DATA_FAILURE = 0x56;

// Under VOSK_VSERIAL.
const unsigned char VSERIAL_LIST_REQUEST = 0x01;
const unsigned char VSERIAL_LIST_RESPONSE = 0x02;
const unsigned char VSERIAL_LIST_FAILURE = 0x03;
const unsigned char VSERIAL_OPEN_REQUEST = 0x04;
const unsigned char VSERIAL_OPEN_RESPONSE = 0x05;
const unsigned char VSERIAL_OPEN_FAILURE = 0x06;
const unsigned char VSERIAL_CLOSE_REQUEST = 0x07;
const unsigned char VSERIAL_CLOSE_RESPONSE = 0x08;
const unsigned char VSERIAL_CLOSE_FAILURE = 0x09;
const unsigned char VSERIAL_WRITE_REQUEST = 0x0A;
const unsigned char VSERIAL_WRITE_RESPONSE = 0x0B;
const unsigned char VSERIAL_WRITE_FAILURE = 0x0C;
// Stands alone, with no response or failure code after it. Counting in threes from 0x01 would
// wrongly make it the request of a further triple.
const unsigned char VSERIAL_INBOUND = 0x0D;

// ---- Return codes ------------------------------------------------------------------

// The first two bytes (little-endian) of a four-byte answer. Up to
// VOSK_RC_LAST_GOOD a code reports no failure; above it, an error.
const unsigned short VOSK_RC_LAST_GOOD = 999;
// The request passed on was not answered in the hardware server's time.
const unsigned short VOSK_RC_TIMED_OUT = 1004;

// ---- Notices under VOSK_ASYNC (single codes) --------------------------------------

const unsigned char CSP_ASYNC = 0x70;
// Notices do not follow the request, response, failure pattern: 0x71 is a notice of its own, not
// the response to 0x70. Under VOSK_TESK_MAJOR the same value is
// TESK_TEMP_DISCONNECT_ALL_TESKS_RESPONSE.
const unsigned char BPA_ASYNC = 0x71;
const unsigned char BPA_UP_ASYNC = 0x72;
const unsigned char BPA_DOWN_ASYNC = 0x73;
const unsigned char CSP_UP_ASYNC = 0x74;
const unsigned char CSP_DOWN_ASYNC = 0x75;
const unsigned char GORR_LIST_ASYNC = 0x76;
const unsigned char EL_LIST_ASYNC = 0x77;
// Starts with REG_ like the minors of VOSK_REGISTER, but stands under VOSK_ASYNC.
const unsigned char REG_UP_ASYNC = 0x78;
const unsigned char REG_DOWN_ASYNC = 0x79;
const unsigned char TESK_ASYNC = 0x7A;
const unsigned char TESK_STATE_CHANGE_ASYNC = 0x7B;
// Has no matching up notice, just as CONNECTION_UP_ASYNC has no matching down notice. Where both
// exist, down is up plus one, as with 0x74 and 0x75.
const unsigned char VSERIAL_DOWN_ASYNC = 0x7C;
// 0x7D to 0x7F are unused, and so are 0x89 to 0x8F, so a range check from the first notice to the
// last would let through values that name nothing.
const unsigned char KELM_MTMS_ASYNC = 0x80;
const unsigned char CONFIG_MISMATCH_ASYNC = 0x81;
const unsigned char CONNECTION_UP_ASYNC = 0x82;
const unsigned char PRK_TESK_ASYNC = 0x83;
const unsigned char PRK_BPA_ASYNC = 0x84;
const unsigned char PRK_BPA_UP_ASYNC = 0x85;
const unsigned char PRK_BPA_DOWN_ASYNC = 0x86;
const unsigned char PRK_TESK_UP_ASYNC = 0x87;
const unsigned char PRK_TESK_DOWN_ASYNC = 0x88;
const unsigned char IB_SWITCH_ADDED_ASYNC = 0x90;
const unsigned char IB_SWITCH_REMOVED_ASYNC = 0x91;
// The test tool's names of the last two.
const unsigned char IB_ADD_SWITCH_ASYNC = IB_SWITCH_ADDED_ASYNC;
const unsigned char IB_RM_SWITCH_ASYNC = IB_SWITCH_REMOVED_ASYNC;

#endif
