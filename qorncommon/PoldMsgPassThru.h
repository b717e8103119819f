#ifndef POLD_MSG_PASS_THRU_H
#define POLD_MSG_PASS_THRU_H

// Constants and walk results of the pass-through traffic that PoldMsg carries
// to and from the service processors and the hypervisor.
//
// A pass-through payload starts with a 24-byte inner header, big-endian:
//   0  u32 eyecatcher         DE CA FF 00
//   4  u32 total_length       the whole inner command, header included
//   8  i32 correlation_token  0 in requests; the token of a hypervisor notice
//  12  u16 target             function code
//  14  u8  flags
//  15  u8  pad_length         hypervisor form: zero bytes after the data
//  16  u32 reserved           hypervisor form: the data length
//  20  u16 opcode             in a notice, the notice type
//  22  i16 status
// and the data follow from payload byte 24. Record readers take "data
// offsets", counted from that byte.

#include <cstdint>
#include <string>
#include <vector>

// ---- Outer header -------------------------------------------------------------

// The pass-through minors (TESK_PASSTHROUGH_REQUEST and its reply codes).
#include "VoskCodes.h"

// ---- Inner header ---------------------------------------------------------------

const uint32_t MARV_EYE_CATCHER_AND_VER = 0xDECAFF00u;
const unsigned int MARV_HEADER_LEN = 24;
const unsigned int MARV_EVENT_SUBSCRIPTION_MASK_HEADER_LEN = 32;
const unsigned int MARV_HEADER_LEN_PLUS_16 = 40;
const int32_t MARV_CALLER_ID = 0;
const uint16_t MARV_FUNC_KELMX = 5;
const uint16_t MARV_FUNC_CHIC = 6;
const uint16_t MARV_FUNC_ZALT_LPAR_CFG = 0x8001;
const uint8_t MARV_FLAG = 0x08;      // service-processor form
const uint8_t MARV_ZALT_FLAG = 0x80; // hypervisor request
const uint8_t ZALT_FLAG = 0x40;      // hypervisor acknowledgement
const uint8_t MARV_PAD = 0;
const uint32_t MARV_RESERVED = 0;
const uint64_t MARV_ZALT_RESERVED = 0;
const int16_t MARV_STATUS_OK = 0;

const uint32_t EVENT_SUBSCRIPTION_MASK_LENGTH = 4;
const uint32_t EVENT_SUBSCRIPTION_MASK = 0x30401000u;

// ---- Operation codes and notice types ---------------------------------------------

const uint16_t MARV_OP_GET_EVENT_SUBSCRIPTION_MASK = 0x0102;
const uint16_t MARV_OP_SET_EVENT_SUBSCRIPTION_MASK = 0x0103;
const uint16_t MARV_OP_ACK_PENDING_EVENTS = 0x0107;
const uint16_t MARV_OP_GET_CEC_NAME = 0x1104;
const uint16_t MARV_OP_GET_CEC_FRAME_CAGE = 0x0F0B;
const uint16_t MARV_OP_GET_CEC_STATE = 0x110C;
const uint16_t MARV_OP_GET_CEC_HCA_INFO = 0x8F0F;
const uint16_t MARV_OP_GET_CEC_HCA_VPD = 0x0F0E;
const uint16_t MARV_OP_GET_ZALT_HCA_INFO = 0x0C03;
const uint16_t MARV_OP_GET_HCA_TOPOLOGY = 0x0C04;
const uint16_t MARV_OP_GET_LPAR_NAME = 0x0203;
const uint16_t MARV_OP_RESET_STATISTICS = 0x8C09;
const uint16_t MARV_OP_READ_STATISTICS = 0x0C08;
const uint16_t MARV_OP_SET_DIAGNOSTICS_MODE = 0x8C0A;
const uint16_t MARV_OP_GET_DIAGNOSTICS_MODE = 0x0C0A;

const uint16_t MARV_OP_CEC_CHANGE_ASYNC = 1;
const uint16_t MARV_OP_LPAR_CHANGE_ASYNC = 3; // also the hypervisor acknowledgement
const uint16_t MARV_OP_HCA_CHANGE_ASYNC = 4;

// The major and minor codes of the register-mask request, as the reply
// carries them at payload byte 4.
const uint16_t POLD_OP_REGISTER_MASK = 0x2040;

// ---- Payload offsets --------------------------------------------------------------

const unsigned int POLD_OP_OFFSET = 4;
const unsigned int MARV_CORRELATOR_OFFSET = 8;
const unsigned int MARV_OP_OFFSET = 20;
const unsigned int MARV_ASYNC_OFFSET = 20;
const unsigned int ZALT_ASYNC_OFFSET = 20;
const unsigned int MARV_STATUS_OFFSET = 22;
const unsigned int MARV_EVENT_MASK_OFFSET = 28;

const unsigned int MARV_HCA_READ_STATISTICS_OFFSET = 40;
const unsigned int MARV_HCA_READ_STATISTICS_END = 80; // end of the counter block
const unsigned int MARV_HCA_GET_DIAGNOSTICS_OFFSET = 24;

const unsigned int TESK_DATA_VERSION_OFFSET = 6;
const unsigned int TESK_DATA_IPADDR_LEN_OFFSET = 22;
const unsigned int TESK_DATA_IPADDR_OFFSET = 24;
const unsigned int TESK_DATA_ROLE_GAP = 32; // bytes between the MTMS text and the role

const unsigned int MARV_NAMELEN_OFFSET = 24;
const unsigned int MARV_NAME_OFFSET = 26;
const unsigned int MARV_FRAME_OFFSET = 24;
const unsigned int MARV_CAGE_OFFSET = 26;
const unsigned int MARV_POWER_STATE_OFFSET = 26;
const unsigned int MARV_RUN_STATE_OFFSET = 28;
const unsigned int MARV_HCA_VPD_OFFSET = 24;
const unsigned int MARV_HCA_VPD_DATA_OFFSET = 28;
const unsigned int MARV_HCA_INFO_NUM_RECORDS_OFFSET = 26;
const unsigned int MARV_HCA_INFO_FIRST_RECORD = 4; // data offset
const unsigned int MARV_HCA_RECORD_FIXED_LEN = 16; // up to the location code

const unsigned int ZALT_HCA_INFO_OFFSET = 24;
const unsigned int ZALT_HCA_INFO_NUM_HCAS_OFFSET = 26;
const unsigned int ZALT_HCA_INFO_NEXT_TOKEN_OFFSET = 28;
const unsigned int ZALT_HCA_INFO_FIRST_RECORD = 8; // data offset
const unsigned int ZALT_HCA_RECORD_FIXED_LEN = 16; // up to the location code

const unsigned int ZALT_HCA_TOPOLOGY_OFFSET = 24;
const unsigned int ZALT_HCA_TOPOLOGY_NUM_LSW_OFFSET = 26;
const unsigned int ZALT_HCA_TOPOLOGY_NEXT_TOKEN_OFFSET = 28;
const unsigned int ZALT_HCA_TOPOLOGY_FIRST_RECORD = 8; // data offset
const unsigned int ZALT_LHCA_FIXED_LEN = 16;
const unsigned int ZALT_LHCA_PORT_LEN = 32;
const unsigned int ZALT_LHCA_SKIP_LEN = 80;  // a record of no partition, whatever it says
const uint16_t ZALT_NO_LPAR = 0xFFFF;
const unsigned int ZALT_LSW_FIXED_LEN = 24;
const unsigned int ZALT_LSW_PORT_LEN = 16;

const unsigned int MARV_LPAR_NAME_OFFSET = 26;
const unsigned int ZALT_LPAR_ASYNC_NUM_LPARS_OFFSET = 28;
const unsigned int ZALT_LPAR_ASYNC_LPAR_IDS_OFFSET = 30;

const unsigned int ZALT_NUM_SMA_BYTES_OFFSET = 24;
const unsigned int ZALT_DRC_INDEX_OFFSET = 26;
const unsigned int ZALT_SMA_RECORD_LEN = 6;
const unsigned int ZALT_ASSIGN_RECORD_LEN = 6;
const unsigned int ZALT_TOPO_CHANGE_RECORD_LEN = 4;

// ---- Walk results ---------------------------------------------------------------------
// A walk yields, in order, the data offsets of the records that lie wholly
// inside the payload. It stops at the count the reply announces, at the
// payload end, or at a record whose size cannot hold its fixed part; on such
// an early stop `complete` is false and `error` holds the "ERROR: " line that
// was traced.

struct PoldRecordWalk {
    uint32_t announced = 0;         // the count the reply gives
    std::vector<uint32_t> records;  // data offsets of the records found
    bool complete = false;
    std::string error;
};

struct PoldTopoRecord {
    enum Kind { LHCA, SKIPPED, LSW };
    Kind kind = LHCA;
    uint32_t offset = 0;           // data offset of the record
    std::vector<uint32_t> ports;   // data offsets of its port blocks
};

struct PoldTopologyWalk {
    uint32_t lhcas_announced = 0;
    uint32_t lsws_announced = 0;
    std::vector<PoldTopoRecord> records; // logical HCAs (skipped ones too), then switches
    bool complete = false;
    std::string error;
};

struct PoldHcaChangeWalk {
    uint32_t sma_bytes = 0;                   // S; the section holds S / 6 records
    std::vector<uint32_t> sma;                // 6-byte records: DRC index, change flags
    uint32_t assignments_announced = 0;
    std::vector<uint32_t> assignments;        // 6-byte records: DRC index, LPAR id
    bool has_adapter = false;
    uint32_t adapter = 0;                     // data offset of the adapter-change field
    uint32_t topology_announced = 0;
    std::vector<uint32_t> topology;           // 4-byte records: DRC index
    bool complete = false;
    std::string error;
};

#endif
