#ifndef GORR_TEST_H
#define GORR_TEST_H

// GorrTest: the test tool's one connection object, over its data
// (GorrData.h): the two connections to the hardware server (the command
// connection, which carries every request, and the vport-list connection,
// which is only read), the request operations, the reassembly of what
// arrives (GorrReassembly.h) and the printing of every reply and notice.
//
// Sources by concern: GorrConnect.cpp (construction, connections, byte
// order), GorrSend.cpp (the send path of every request), GorrRequests.cpp
// (the requests whose body the hardware server defines),
// GorrPassThrough.cpp (the pass-through transports and the CEC service
// processors' commands), GorrBpa.cpp (the power controllers' commands, JTAG,
// DCA acknowledgements, the bad header), GorrSocketAttack.cpp (the socket
// stress test), GorrReassembly.cpp (what arrives, cut into messages),
// GorrParse.cpp (each message printed, decoded, DCA notices acknowledged),
// GorrDump.h/.cpp (the printed forms of payloads and records).

#include "GorrData.h"
#include "GorrReassembly.h"
#include "TeskHeader.h"
#include "VoskMessage.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class GorrTest : public GorrData {
public:
    // Server port of the program.
    static constexpr int GORR_PORT = 8877;
    // Own address the program gives the constructor.
    static constexpr uint32_t GORR_OWN_ADDRESS = 0xDEADBEEF;
    // How long the send path waits in all for a socket that takes only part
    // of a request.
    static constexpr int SEND_COMPLETION_MS = 5000;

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

    // ---- Service-processor pass-through (GorrPassThrough.cpp). Bodies are
    // sent from the caller's bytes; each transport prints its line and the
    // body in hex ("Sending CSP Command: 80 0 0 0 0 1 1 2 ") before the
    // write. A negative length is refused ("Invalid command length: N.").

    // The four transports: older CEC (0x40/0x57), newer CEC (0x50/0x60),
    // older BPA (0x80/0x54, cage 255) and newer BPA (0x50/0x73, two parts).
    void sendDavCecDebug(uint32_t vport, const unsigned char* buffer, int32_t length);
    void sendPrkCecDebug(uint32_t vport, const unsigned char* buffer, int32_t length);
    void sendDavBpaDebug(uint32_t vport, const unsigned char* buffer, int32_t length);
    void sendPrkBpaTeskDebug(uint32_t vport, const unsigned char* tesk_header, int32_t tesk_header_len,
                             const unsigned char* buffer, int32_t buf_length);
    // Raw BPA command bytes behind a TeskHeader of target 0x1A, opcode 0x8010.
    void sendPrkBpaDebug(uint32_t vport, const unsigned char* buffer, int32_t length);

    // Dispatching operations: the older form for an older-server vport, else
    // the newer one (isFennowVport).
    void sendGetCecName(uint32_t vport);
    void sendGetCecMtms(uint32_t vport);
    void sendCecSetFrame(uint32_t vport, uint16_t frame);
    void sendCecGetFrame(uint32_t vport);
    void sendCecGetCage(uint32_t vport);
    void sendCecDebug(uint32_t vport, const unsigned char* buffer, int32_t length);
    void sendCecReadScratchPad(uint32_t vport);
    void sendCecClearScratchPad(uint32_t vport);
    void sendScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                         uint64_t data, uint64_t mask);

    // Older-server forms: the 8-byte command head 80 00 00 00 00 and three
    // command bytes, big-endian fields behind it.
    void sendDavGetCecName(uint32_t vport);
    void sendDavGetCecMtms(uint32_t vport);
    void sendDavCecSetFrame(uint32_t vport, uint16_t frame);
    void sendDavCecGetFrame(uint32_t vport);
    void sendDavCecGetCage(uint32_t vport);
    void sendDavCecReadScratchPad(uint32_t vport);
    void sendDavCecClearScratchPad(uint32_t vport);
    // SMA numbers 0 to 7 only.
    void sendDavScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                            uint64_t data, uint64_t mask);
    // Older servers only ("Not supported for Prasks." for any other vport).
    void sendCspDumpTrace(uint32_t vport);
    void sendCspOpenUpdateWindow(uint32_t vport, uint16_t seconds);
    void sendCspCloseUpdateWindow(uint32_t vport);
    void sendCspOpenReadTable(uint32_t vport, uint32_t file_id, uint32_t file_size);
    void sendCspOpenWriteTable(uint32_t vport, uint32_t file_id, uint32_t file_offset, uint32_t data_size,
                               bool write_to_storage, bool write_to_hardware, bool initialize_with_zeros,
                               bool force_open);
    void sendCspReadTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset, uint32_t read_size);
    // At most CSP_WRITE_TABLE_MAX data bytes.
    void sendCspWriteTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset, uint32_t write_size,
                           const unsigned char* data);
    void sendCspCloseWriteTable(uint32_t vport, uint32_t file_id, bool commit);
    void sendCspCloseReadTable(uint32_t vport, uint32_t file_id);

    // Newer-server forms: a TeskHeader and its data.
    void sendPrkGetCecName(uint32_t vport);
    void sendPrkCecSetFrame(uint32_t vport, uint16_t frame);  // refuses: "Not supported for Prasks."
    void sendPrkCecGetFrame(uint32_t vport);
    void sendPrkCecGetCage(uint32_t vport);  // the get-frame command: its answer holds the cage
    void sendPrkCecReadScratchPad(uint32_t vport);
    void sendPrkCecClearScratchPad(uint32_t vport);
    void sendPrkScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                            uint64_t data, uint64_t mask);
    void sendPrkGetRegMask(uint32_t vport);
    void sendPrkSetRegMask(uint32_t vport, uint32_t tesk_mask);
    void sendPrkCecOpenTable(bool read, uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                             uint32_t write_offset, uint32_t write_length, bool force_open);
    void sendPrkCecOpenReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id);
    void sendPrkCecOpenWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t write_offset,
                                  uint32_t write_length, bool force_open);
    void sendPrkCecCloseTable(bool read, uint32_t vport, uint16_t file_id, uint32_t file_sub_id, bool commit);
    void sendPrkCecCloseReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id);
    void sendPrkCecCloseWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, bool commit);
    void sendPrkCecReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t offset,
                             uint32_t length);
    // At most PRK_WRITE_TABLE_MAX data bytes.
    void sendPrkCecWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t offset,
                              uint32_t length, const unsigned char* data);
    // The first four characters of component, upper-cased; a shorter one is
    // filled up with zero bytes.
    void sendPrkCecDumpTrace(uint32_t vport, std::string component, uint32_t size);
    void sendPrkGetAdapterTopologyStateInfo(uint32_t vport);
    // connection_type PRK_CEC_TESK goes out as a CEC command, any other as a
    // BPA command (header and rest as its two parts). The two passwords
    // together hold at most PASSWORDS_MAX characters.
    void sendChangeTeskPassword(uint32_t vport, uint32_t password_to_update, std::string old_password,
                                std::string new_password, uint32_t connection_type);

    // ---- Power controllers, JTAG, DCA acknowledgements, bad header (GorrBpa.cpp)

    // Dispatching operations, as above.
    void sendBpaNop(uint32_t vport);
    void sendBpaGetFrame(uint32_t vport);
    void sendBpaGetMtms(uint32_t vport);
    // The MTMS padded with "0" to 15 characters, or cut to 15; no count, no
    // terminator.
    void sendBpaSetMtms(uint32_t vport, std::string mtms);
    void sendBpaDebug(uint32_t vport, const unsigned char* buffer, int32_t length);
    void sendJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                         uint16_t jtag_address, uint32_t data);
    // Acknowledges a DCA notice with its sequence bytes, vport and cage:
    // plain writes on the command connection, no dump, out_timestamp kept.
    void sendDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage);

    // Older-server forms (0x80/0x54, cage 255).
    void sendDavBpaNop(uint32_t vport);
    void sendDavBpaGetFrame(uint32_t vport);
    void sendDavBpaSetFrame(uint32_t vport, uint16_t frame);  // older-server vports only
    void sendDavBpaGetMtms(uint32_t vport);
    void sendDavBpaSetMtms(uint32_t vport, std::string mtms);
    void sendDavJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                            uint16_t jtag_address, uint32_t data);
    void sendDavDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage);

    // Newer-server forms (0x50/0x73).
    void sendPrkBpaNop(uint32_t vport);
    void sendPrkBpaGetFrame(uint32_t vport);
    void sendPrkBpaSetFrame(uint32_t vport, uint16_t frame, uint8_t version);  // newer-server vports only
    void sendPrkBpaGetMtms(uint32_t vport);
    void sendPrkBpaSetMtms(uint32_t vport, std::string mtms);
    void sendPrkJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                            uint16_t jtag_address, uint32_t data);
    void sendPrkDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage);
    void sendPrkGetBpaRegMask(uint32_t vport);
    void sendPrkSetBpaRegMask(uint32_t vport, uint32_t tesk_mask);

    // Switches automatic acknowledgement of DCA notices on; nothing switches
    // it off.
    void autoAckDcaAsyncs();
    // Writes the four bytes AB AB AB AC (a wrong begin-of-packet mark) in one
    // write and stamps out_timestamp.
    void sendBadBop();

    // ---- What arrives (GorrReassembly.cpp). Reads what the connection holds
    // until a read would block and cuts it into messages (the 30-byte header,
    // then the payload its length names, up to 65535 bytes); each complete
    // one is appended to in_queue, in_timestamp stamped. Each connection has
    // its own partial message, so what the server sends unasked on the
    // vport-list connection never joins a reply half read on the command
    // connection. A call stops early once QUEUE_LIMIT messages wait (the
    // connection stays readable, so the wait loop comes back): every queued
    // message holds a buffer of 64 KiB. A read interrupted by a signal is
    // repeated.
    static constexpr size_t QUEUE_LIMIT = 64;
    PackageResult packageMessages();
    PackageResult packageMessagesForVportList();
    // The reassembly of fd_vp when from_fd is it, else of the command
    // connection.
    PackageResult packageMessages_Fd(int from_fd);
    // Takes the oldest message of in_queue and returns it (an empty message
    // when none waits).
    VoskMessage getResponse();

    // ---- Printing (GorrParse.cpp). Each takes the oldest message of
    // in_queue (none: nothing happens). parseResponse prints a message of
    // the command connection in full (header, payload in hex and in
    // characters), decodes the replies and notices it knows, acknowledges a
    // decoded DCA notice while auto_ack_dca is set, and prints the trip time
    // from out_timestamp to in_timestamp. Every read of the payload is
    // bounded by payload_len: a decoder row matches only when the bytes it
    // tests exist, and a record cut short ends with "PAYLOAD END   : record
    // truncated". parseResponseForVportList keeps vport_list_fennow and
    // prints only the failures.
    void parseResponse();
    void parseResponseForVportList();

    // The dumps, each to standard output over the available bytes at bytes
    // (GorrDump.h has them as text, with what each prints); false when the
    // record was cut short. dumpDavScomData does not use its length.
    static void dumpBytes(const unsigned char* bytes, int count);
    static bool dumpScomDataRecord(const unsigned char* bytes, size_t available, const std::string& title);
    static bool dumpDavScomData(const unsigned char* bytes, size_t available, int length);
    static bool dumpPrkScomData(const unsigned char* bytes, size_t available);
    static bool dumpAdapterTopologyStateInfo(const unsigned char* bytes, size_t available);
    // The record's size (its bytes 0-1); 0 when it was cut short.
    static uint16_t dumpAdapterTopologyStateInfoRecord(const unsigned char* bytes, size_t available);
    static bool dumpJtagData(const unsigned char* bytes, size_t available);

    // ---- Socket stress test (GorrSocketAttack.cpp). Opens ATTACK_CONNECTIONS
    // connections to localhost:8877, each with an object of its own, sends
    // one message on each (by index mod 4: local BPA query, local CSP query,
    // bad header, BPA no-op to vport 0), then closes all but the last, whose
    // object is kept in attack_kept.
    static constexpr int ATTACK_CONNECTIONS = 35;
    void socketAttack();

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

    // ---- Working state that tests set or look at
    // Bound of the send path's completion wait (SEND_COMPLETION_MS; tests
    // shorten it).
    int send_completion_ms = SEND_COMPLETION_MS;
    // The last connection of each socket stress test, with its object; never
    // closed (the process's end closes it).
    std::vector<std::unique_ptr<GorrTest>> attack_kept;

    // Limits of the command buffers: 20 command bytes and the data in 2048
    // bytes; 34 command bytes and both passwords in 100; the newer table
    // write takes at most 256 data bytes.
    static constexpr uint32_t CSP_WRITE_TABLE_MAX = 2028;
    static constexpr size_t PASSWORDS_MAX = 66;
    static constexpr uint32_t PRK_WRITE_TABLE_MAX = 256;

private:
    // The vport-list connection's partial message (the command
    // connection's is the data's own).
    GorrReassembly vp_reassembly;
    // Handled messages, their used bytes zeroed again, for the next ones to
    // be queued in: a queued copy then costs the bytes in use, not the
    // whole 64 KiB buffer.
    std::list<VoskMessage> spare_messages;
    // What one read takes from a connection before it is cut into messages.
    std::vector<unsigned char> read_chunk;

    // Cuts n read bytes into the message of r, queueing each complete one.
    void takeBytes(GorrReassembly& r, const unsigned char* p, size_t n);
    void queueMessage(GorrReassembly& r);
    // Takes the oldest message off in_queue into spare_messages.
    void recycleOldest();
    // The decoder rows of parseResponse; out is what is printed so far.
    void decodeReply(std::string& out, const VoskMessage& m);
    void decodeDcaNotice(std::string& out, const VoskMessage& m);

    int openConnection(int& which, const char* fail_text, const char* open_text);
    // dump, when not empty, is printed after out_timestamp is stamped and
    // before the write.
    void sendParts(int to_fd, VoskMessage& msg, const iovec* parts, int nparts, const std::string& dump = "");
    void writeCompletely(int to_fd, int nparts);
    // Writes the parts, completing a write the non-blocking socket takes in
    // part within send_completion_ms; plain makes the first call a write(2)
    // of the single part. Returns the bytes written.
    size_t writeAll(int to_fd, const iovec* parts, int nparts, bool plain);
    // One plain write of n bytes, completed as above; reports a cut write.
    void writePlain(int to_fd, const void* data, size_t n);
    // The transports' common path: refuses a negative length, builds the
    // dump line of text and the parts, and sends.
    bool lengthOk(int32_t length);
    void sendPassThrough(VoskMessage& msg, const char* text, const unsigned char* first, size_t first_len,
                         const unsigned char* second, size_t second_len);
    // The newer CEC and BPA commands: header and data as one body.
    void sendPrkCecCommand(uint32_t vport, uint16_t target, uint16_t opcode, const unsigned char* data,
                           size_t data_len);
    void sendPrkBpaCommand(uint32_t vport, uint16_t target, uint16_t opcode, const unsigned char* data,
                           size_t data_len);
};

#endif
