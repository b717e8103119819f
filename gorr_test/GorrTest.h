#ifndef GORR_TEST_H
#define GORR_TEST_H

// GorrTest: the test tool's one connection object. It holds the two
// connections to the hardware server (the command connection, which carries
// every request, and the vport-list connection, which is only read), the
// reassembly state of what arrives, and the request operations.
//
// Sources by concern: GorrConnect.cpp (construction, connections, byte
// order), GorrSend.cpp (the send path of every request), GorrRequests.cpp
// (the requests whose body the hardware server defines).

#include "VoskMessage.h"

#include <sys/time.h>
#include <sys/uio.h>

#include <cstddef>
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

class GorrTest {
public:
    enum State_t {
        START_UP = 0,
        WAITING_FOR_BPA_QUERY_RESPONSE = 1,
        WAITING_FOR_CSP_QUERY_RESPONSE = 2,
        WAITING_FOR_REGISTRATION_RESPONSE = 3,
    };
    enum Mode_t { GORR_HEADER = 0, GORR_PAYLOAD = 1 };

    // Server port of the program.
    static const int GORR_PORT = 8877;
    // Own address the program gives the constructor.
    static const uint32_t GORR_OWN_ADDRESS = 0xDEADBEEF;
    // How long the send path waits in all for a socket that takes only part
    // of a request.
    static const int SEND_COMPLETION_MS = 5000;

    GorrTest(const std::string& host, int server_port, uint32_t own_address);

    // ---- Connections (GorrConnect.cpp)
    // The descriptor (non-blocking), -1 when the host name cannot be
    // resolved, -2 when the connection fails; on failure fd (fd_vp) is -1
    // and no descriptor is left open.
    int openSocket();
    int openSocketForVportList();
    void setHostName(const std::string& host);
    // Whether a vport belongs to an older-model server: never, so every
    // request that has an older and a newer form goes out in the newer one.
    bool isFennowVport(uint32_t vport);

    // ---- Byte order: host order to the wire's little-endian order and back
    static uint32_t hostToLittle_UL(uint32_t v);
    static uint32_t littleToHost_UL(uint32_t v);
    static uint16_t hostToLittle_US(uint16_t v);
    static uint16_t littleToHost_US(uint16_t v);
    // bop, length and vport in place; the other fields are single bytes or
    // opaque.
    static void hostToLittle_Header(VoskHeader* h);
    static void littleToHost_Header(VoskHeader* h);
    // The host-order value at from into 2 or 4 bytes at to, most
    // significant byte first.
    static void conv_us(const void* from, void* to);
    static void conv_ul(const void* from, void* to);

    // ---- Requests (GorrRequests.cpp). Each builds one message, writes it to
    // the command connection at once and returns; nothing is queued or
    // matched. A request whose payload would exceed VOSK_MAX_REQUEST_PAYLOAD
    // is refused ("Request too long: payload over 8192 bytes.").

    // Queries (major 0x10).
    void sendLocalBpaQuery();
    void sendLocalCspQuery();
    void sendGlobalCspQuery();
    void sendGlobalBpaQuery();
    void sendLocalLparCecQuery();
    void sendLocalNetCecQuery();
    void sendPrkCecDataQuery(uint32_t vport);
    void sendGlobalIPQuery();
    void sendRemoteCspQuery(uint32_t ip_address);
    void sendRemoteBpaQuery(uint32_t ip_address);
    void sendKelmMtmsQuery(uint32_t ip_address);
    void sendLocalLparBpaQuery();
    void sendLocalNetBpaQuery();
    void sendPrkBpaDataQuery(uint32_t vport);
    void sendIBswitchQuery();

    // InfiniBand switches (major 0x60).
    void addIBswitch(uint32_t ip_address);
    void rmIBswitch(uint32_t ip_address);

    // Registrations (major 0x20).
    void sendGorrRegistrationRequest(uint32_t ip_address, uint64_t time_stamp);
    void sendElRegistrationRequest(uint32_t ip_address, uint64_t time_stamp);
    void sendRegistrationMaskRequest(uint32_t ip_address, uint64_t time_stamp, uint32_t reg_mask);
    void sendPrkCecAsyncRegistration(uint32_t vport);
    void sendBrontelRpcRegistration(uint32_t vport);
    void sendVoskCimClientDaemonRegistration();
    void sendPrkBpaAsyncRegistration(uint32_t vport);

    // The hardware server's connections to service processors (major 0x50).
    void sendAddTesk(std::string tesk_address, std::string tesk_password, uint32_t connection_manager,
                     uint32_t connection_type);
    void resetPrkCecTeskConnection(uint32_t vport, uint8_t type);
    void sendChangePoldTeskPassword(uint32_t vport, std::string tesk_password, uint32_t connection_type);
    void resetPrkBpaTeskConnection(uint32_t vport, uint8_t type);

    // Virtual serial connections (major 0x90).
    void sendListVirtualSerialConnections(uint32_t vport);
    void sendOpenVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                         uint16_t protocol);
    void sendCloseVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                          bool force_close);
    void sendWriteVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                          uint16_t data_length, const unsigned char* data);

    // The building blocks of the rows above.
    void sendVportQuery(uint8_t minor);
    void sendVportQuery_Fd(int to_fd, uint8_t minor);
    void sendRemoteQuery(uint8_t minor, uint32_t ip_address);
    void sendPrasksVportQuery(uint8_t minor, uint32_t connection_manager);
    void sendPrkDataQuery(uint8_t minor, uint32_t vport);
    void sendIBswitch(uint8_t minor, uint32_t ip_address);
    void sendRegistrationMaskRequest_Fd(int to_fd, uint32_t ip_address, uint64_t time_stamp, uint32_t reg_mask);
    void sendPrkAsyncRegistration(uint8_t minor, uint32_t vport);
    void resetPrkTeskConnection(uint8_t minor, uint32_t vport, uint8_t type);

    // ---- Send path (GorrSend.cpp), used by every request of the tool.
    // Puts msg's header into wire order, fills outgoing_packet with the
    // header and the payload parts, stamps out_timestamp and writes
    // everything with one gather write to to_fd. A write the socket takes
    // only in part is completed within SEND_COMPLETION_MS; what still
    // cannot be written is reported ("Request not sent completely: N of M
    // bytes."). The payload parts are msg's own payload (the first form),
    // or caller-held bytes (data), or a fixed part and data (three-part
    // requests).
    void sendMessage_Fd(int to_fd, VoskMessage& msg);
    void sendMessage_Fd(int to_fd, VoskMessage& msg, const void* data, size_t data_len);
    void sendMessage_Fd(int to_fd, VoskMessage& msg, const void* fixed, size_t fixed_len, const void* data,
                        size_t data_len);
    // false, after printing the refusal, when a payload of n bytes is
    // beyond what a request may carry.
    static bool requestFits(size_t n);

    // ---- Data, in the order of the tool's data model
    std::list<vport_struct> vport_list;      // created empty; nothing fills it
    std::list<uint32_t> vport_list_fennow;   // vports of older-model servers
    State_t state;                           // START_UP, never changed
    int fd;                                  // command connection
    int fd_vp;                               // vport-list connection
    std::string hostname;
    int port;
    uint32_t seq_num;                        // not used
    uint32_t my_ip;                          // nothing reads it
    uint32_t component;                      // not used
    std::list<VoskMessage> in_queue;         // complete received messages, oldest first
    std::list<VoskMessage> out_queue;        // not used
    VoskMessage message_buffer;              // the message being reassembled
    Mode_t packet_mode;
    int bytes_remaining;
    int buffer_index;
    timeval out_timestamp;                   // when the last request was written
    timeval in_timestamp;                    // when the last message was completed
    bool auto_ack_dca;
    VoskHeader dca_async_ack_header;         // prebuilt DCA acknowledgement header
    jtag_cmd dca_async_ack_payload;          // prebuilt DCA acknowledgement body
    iovec outgoing_packet[3];                // gather list of the last request
    unsigned char outgoing_payload[2400];    // not used
    uint32_t eop;                            // not used
    // Bound of the send path's completion wait (SEND_COMPLETION_MS; tests
    // shorten it).
    int send_completion_ms;

private:
    int openConnection(int& which, const char* fail_text, const char* open_text);
    void sendParts(int to_fd, VoskMessage& msg, const iovec* parts, int nparts);
    void writeCompletely(int to_fd, int nparts);
};

#endif
