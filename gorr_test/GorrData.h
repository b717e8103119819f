#ifndef GORR_DATA_H
#define GORR_DATA_H

// The test tool's data: the members of its connection object in the order
// of the tool's data model, with the value types they hold. GorrTest
// (GorrTest.h) adds the operations and keeps its working state private.
// The command connection's reassembly state (message_buffer, packet_mode,
// bytes_remaining, buffer_index) comes from GorrReassembly.

#include "GorrReassembly.h"
#include "VoskMessage.h"

#include <sys/time.h>
#include <sys/uio.h>

#include <cstdint>
#include <list>
#include <string>

// A vport and its kind; nothing fills the list that holds these.
struct vport_struct {
    uint32_t number;
    std::string type;
};

// A JTAG command to a bulk power assembly's DCA, 127 bytes of single bytes.
struct jtag_cmd {
    uint8_t bpc_cmd;
    uint8_t bpc_seq;
    uint8_t bpc_cageID;
    uint8_t src_id;
    uint8_t seq_num;
    uint8_t cmd_major;
    uint8_t cmd_minor;
    uint8_t ring_select;
    uint8_t chip_select;
    uint8_t word_count;
    uint8_t reg_count;
    uint8_t DCA_return_code[4];
    uint8_t data[112];
};
static_assert(sizeof(jtag_cmd) == 127, "jtag_cmd is 127 bytes");

struct GorrData : GorrReassembly {
    enum State_t {
        START_UP = 0,
        WAITING_FOR_BPA_QUERY_RESPONSE = 1,
        WAITING_FOR_CSP_QUERY_RESPONSE = 2,
        WAITING_FOR_REGISTRATION_RESPONSE = 3,
    };

    // The host name, the server port and the own address; the prebuilt
    // acknowledgement and the gather list are the connection object's to set.
    GorrData(const std::string& host, int server_port, uint32_t own_address)
        : hostname(host), port(server_port), my_ip(own_address)
    {
    }

    std::list<vport_struct> vport_list;      // created empty; nothing fills it
    std::list<uint32_t> vport_list_fennow;   // vports of older-model servers
    State_t state = START_UP;                // never changed
    int fd = 0;                              // command connection
    int fd_vp = -1;                          // vport-list connection
    std::string hostname;
    int port;
    uint32_t seq_num = 0;                    // not used
    uint32_t my_ip;                          // nothing reads it
    uint32_t component = 0;                  // not used
    // Complete received messages, oldest first. In an AddressSanitizer build
    // the payload bytes beyond payload_len are poisoned while a message
    // waits here: read them through getResponse's copy.
    std::list<VoskMessage> in_queue;
    std::list<VoskMessage> out_queue;        // not used
    // (message_buffer, packet_mode, bytes_remaining, buffer_index: the base)
    timeval out_timestamp{0, 0};             // when the last request was written
    timeval in_timestamp{0, 0};              // when the last message was completed
    bool auto_ack_dca = false;
    VoskHeader dca_async_ack_header;         // prebuilt DCA acknowledgement header
    jtag_cmd dca_async_ack_payload;          // prebuilt DCA acknowledgement body
    iovec outgoing_packet[3];                // gather list of the last request
    unsigned char outgoing_payload[2400];    // not used
    uint32_t eop = 0;                        // not used
};

#endif
