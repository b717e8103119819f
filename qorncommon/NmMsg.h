#ifndef NM_MSG_H
#define NM_MSG_H

// The hub message: the one message the hub, every plug-in daemon and the
// command-line client exchange on the hub port. On the wire it is a header of
// seven little-endian 32-bit words (command, sub-command, sequence, source id,
// destination device id, destination state, payload byte count) followed by
// exactly that many payload bytes. Beside the header the object keeps the
// bookkeeping of the resumable socket transfer, the send time-out, the count
// of awaited sub-replies and where it traces.
//
// A message object is used by one thread at a time; threads hand messages to
// each other as copies through the locked queues. Only the sequence counter is
// shared by every thread of the process.

#include "NmMsgEnums.h"
#include "Statistics.h"

// --- hub list payloads (NmMsgLists.cpp) ------------------------------------
#include "KelmInfo.h"
#include "NmDevice.h"

#include <map>
// --- end of hub list payloads ------------------------------------------------

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class NmTrace;

class NmMsg {
public:
    static const int NEW_PLUGIN_PORT = 9294; // the hub's TCP port
    static const int MAX_H_NAME = 64;        // host-name buffer of the hub connection
    static const int HEADER_BYTES = 28;      // seven 32-bit words

    // Both set an empty SEND message of CMD_UNDEFINED/SCMD_UNDEFINED with
    // sequence 0, and advance the process's sequence counter by one without
    // numbering the new message (a builder numbers it).
    NmMsg();
    NmMsg(const std::string& appl_name, NmTrace* pnm_trace);
    // Copies keep every member, the sequence included, and do not advance the
    // counter. The trace writer is shared, never owned.
    NmMsg(const NmMsg&) = default;
    NmMsg& operator=(const NmMsg&) = default;
    ~NmMsg() = default;

    // --- header image -----------------------------------------------------
    static int headerByteSize() { return HEADER_BYTES; }
    // Writes the seven header members as little-endian int32 at offsets 0, 4,
    // ..., 24 of image (HEADER_BYTES bytes), payload_bytes as it stands.
    void encodeHeader(unsigned char* image) const;
    // Sets exactly the seven header members from HEADER_BYTES bytes at image.
    void decodeHeader(const unsigned char* image);

    // --- accessors ----------------------------------------------------------
    eNmMsgCommand getCommand() const { return command; }
    void setCommand(eNmMsgCommand c) { command = c; }
    eNmMsgSubCommand getSubCommand() const { return sub_command; }
    int getSequence() const { return sequence; }
    void setSequence(int seq) { sequence = seq; }
    int getSourceId() const { return source_id; }
    void setSourceId(int id) { source_id = id; }
    int getDestination() const { return destination_device_id; }
    void setDestination(int id) { destination_device_id = id; }
    int getDestinationDeviceId() const { return destination_device_id; }
    eNmMsgDestinationState getDestinationState() const { return destination_state; }
    void setDestinationState(eNmMsgDestinationState s) { destination_state = s; }

    // The queues hand out copies under the caller's application name.
    const std::string& getApplName() const { return appl_name; }
    void setApplName(const std::string& name) { appl_name = name; }

    // The queue entry this message is a copy of: NmQueue numbers each entry it
    // stores (never on the wire, 0 for a message never queued), so that a copy
    // written back or removed finds its own entry among look-alikes.
    uint64_t getQueueEntry() const { return queue_entry; }
    void setQueueEntry(uint64_t id) { queue_entry = id; }

    std::string getPayload() const { return payload; }
    const char* getPayloadPtr() const { return payload.data(); }
    // The payload's real length; the payload_bytes member may lag it.
    int getPayloadBytes() const { return static_cast<int>(payload.size()); }
    // Appends bytes and leaves payload_bytes alone (set when written).
    void addPayload(const std::string& text) { payload.append(text); }

    // --- sequence numbers -------------------------------------------------
    // src_id * 1000 + the counter, then the counter advances, in one atomic
    // step. Computed in unsigned 32-bit, so the result wraps rather than
    // overflows. Not reduced modulo 1000: numbers of different sources can
    // coincide once the counter passes 999.
    static int sourceSequence(int src_id);

    // --- request builders -------------------------------------------------
    // Each empties the payload, numbers the message afresh, sets the source,
    // command, sub-command, destination and state SEND, writes the payload and
    // sets payload_bytes to its length. Texts are taken unchanged: a text
    // holding a zero byte ends its field for every reader.
    void msgRegister(eNmMsgPlugInType type);
    void msgQueryRpm(int dest_id);
    void msgExplore(int src_id, int dest_id);
    void msgQueryKelms(int src_id, int dest_id);
    void msgDiagnose(int src_id, const std::string& location_code, int test_type);
    void msgChangeSmPriority(int src_id, const std::string& location_code, int control_priority);
    void msgIdentify(int src_id, const std::string& location_code, bool state);
    void msgAdministrate(int src_id, const std::string& location_code, bool state);
    void msgPower(int src_id, const std::string& location_code, bool state);
    void msgSwitchPartition(int src_id, const std::string& request, const std::string& subnet_index,
                            const std::string& p_key, const std::string& port_guid);
    void msgAssignMaster(int src_id, const std::string& master_of, const std::string& kelm_name);
    void msgNameSwitch(int src_id, const std::string& location_code, const std::string& user_name);
    void msgSynchronizeTime(int src_id, const std::string& location_code);
    void msgSetPortWidth(int src_id, const std::string& location_code, const std::string& port_guid,
                         int port_width);
    void msgGetProductNameSerial(int src_id, const std::string& ip_addr);
    void msgGetDeviceId(int src_id, const std::string& location_code);
    void msgSetLoopbackMode(int src_id, bool mode, const std::string& location_code);
    void msgCheckLoopbackAdapter(int src_id, const std::string& location_code);
    void msgReportDeviceError(int src_id, int type, const std::string& location_code);
    void msgResetStatistics(int src_id, const std::string& location_code, int device_id,
                            const std::string& port_index, const std::string& node_guid,
                            const std::string& subnet_prefix);
    void msgReadStatistics(int src_id, const std::string& location_code, int device_id,
                           const std::string& port_index, const std::string& node_guid,
                           const std::string& subnet_prefix);
    void msgSetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                               const std::string& port_index, const std::string& node_guid,
                               const std::string& subnet_prefix, unsigned char mode);
    void msgGetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                               const std::string& port_index, const std::string& node_guid,
                               const std::string& subnet_prefix);
    void msgRefreshGui(int src_id, eNmMsgSubCommand refresh_type);
    void msgAsync(int src_id, int dest_id);
    void msgUpdateDeviceMap(int src_id);
    void msgSwitchDown(int src_id, const std::string& list_of_ips);
    void msgReexploreDevices(int src_id, int dest_id, const std::vector<uint32_t>& device_vector);

    // --- reply and forward forms ------------------------------------------
    // Each turns this message into its answer in place; sequence, sub-command,
    // source and destination stay unless stated.
    void msgNmReply(const std::string& text);
    void msgNmReplyRc(int rc, const std::string& text);
    void msgNmBusy();
    void msgComUnAvailable();
    void msgDevUnAvailable();
    void msgComTimedout();
    void msgDevTimedout(); // a COM_REPLY in DEV_TIMED_OUT
    void msgDevReplyOnly();
    // Returns the new payload length.
    int msgDevReply(const std::string& text);
    // State SEND, destination dest; the source is replaced only when src > 0.
    void msgNmForward(int dest, int src);
    // Notices in reply state: a new sequence for src_id, destination 0.
    void msgNmAsync(int src_id, const std::string& text);
    void msgDevAsync(int dev_id, const std::string& text);

    // Empties the payload (payload_bytes 0) and puts the transfer back to its
    // start: nothing read or written, no send time-out, idle. The count of
    // awaited sub-replies stays.
    void releasePayload();

    // --- sub-replies --------------------------------------------------------
    void expectSubReply(int n) { num_expected_sub_cmds += n; }
    // Counts one sub-reply; true when none is awaited any more.
    bool gotSubReply() { return --num_expected_sub_cmds <= 0; }

    // True when both carry the same sequence; nothing else is compared.
    bool isMatch(const NmMsg& other) const { return sequence == other.sequence; }

    // --- answer forms -------------------------------------------------------
    void setResetStats();
    void setStats(int device_id, const read_statistics_results& stats, time_t reset_time);
    void setDiagMode(unsigned char mode);
    void setDeviceId(int device_id, const std::string& location);

    // --- payload readers ----------------------------------------------------
    // Readers stay inside the payload's real length: a field the payload is
    // too short to hold reads as 0, a text runs to its zero byte or to the end
    // of the payload, and texts with nothing left for them are empty.
    eNmMsgPlugInType getClientType() const;
    int getStatsInfo(std::string& location, std::string& port_index, std::string& node_guid,
                     std::string& subnet_prefix) const;
    int getSetDiagInfo(unsigned char& mode, std::string& location, std::string& port_index,
                       std::string& node_guid, std::string& subnet_prefix) const;
    int getDeviceId(std::string& location, std::string& port_index, std::string& node_guid,
                    std::string& subnet_prefix) const;
    void getStats(int& device_id, std::string& stats) const;
    bool isZero(int& rc) const;

    // --- hub list payloads (NmMsgLists.cpp) ----------------------------------
    // A list is a 16-byte header (kind, device count, console count, byte
    // length of the device records), the device records in ascending id, then
    // the console records in ascending key. The writers replace the payload
    // and leave payload_bytes to the writer of the message.
    //
    // Kind DEVICE_LIST_AND_KELM_LIST: every device, then every console; each
    // console record carries its map key as id (the caller's map is left as
    // it is).
    void setDeviceList(const std::map<int, NmDevice>& devices,
                       const std::map<int, KelmInfo>& consoles);
    // Kind DEVICE_LIST: the devices of the given type.
    void setDeviceList(const std::map<int, NmDevice>& devices, eDeviceType type);
    // Readers of a received list. They never read past the payload (nor, in a
    // kind 3 list, device records past the device section): a record cut off
    // ends the list, the records before it are kept. Other kinds and payloads
    // shorter than the header give empty maps. The first of equal ids stays.
    std::map<int, NmDevice> getDeviceList() const;
    std::map<int, KelmInfo> getPeerKelmList() const;
    // What a checked read of a kind 3 list met: its kind, the payload's size,
    // and the records read beside those the header counts.
    struct ListCheck {
        int kind = 0;
        int payload_bytes = 0;
        int devices_read = 0;
        int devices_counted = 0;
        int consoles_read = 0;
        int consoles_counted = 0;
    };
    // Both maps of a kind 3 list, or false (maps empty) when the payload is
    // not one whole such list: another kind, shorter than its header, or
    // holding fewer records than its header counts.
    bool getCheckedLists(std::map<int, NmDevice>& devices, std::map<int, KelmInfo>& consoles,
                         ListCheck& check) const;
    // --- end of hub list payloads ---------------------------------------------

    // --- text and trace forms -----------------------------------------------
    const char* getCommandStr() const;
    const char* getSubCommandStr() const;
    std::string getHeaderFieldsStr() const;
    // Traces the header and dumps the payload (with a trace writer), and
    // prints the header and payload on standard output (always).
    void dumpPacket(const std::string& title) const;
    // Dumps the payload under a header line (with a trace writer only).
    void trace() const;
    // Prints the local time of tv as month/day/year hour:minute:second.
    static void timeStamp(const timeval& tv);

    // ===== socket transfer (NmMsgTransfer.cpp) ===============================
    // Largest payload count accepted from a peer's header; a larger or negative
    // one is refused before anything is allocated, and the caller closes the
    // connection, since the stream cannot be resynchronised.
    static constexpr int MAX_NM_PAYLOAD = 16 * 1024 * 1024;

    // Connects to the hub port of the local host and registers as plugin_type:
    // NM_SUCCESS with client_fd connected and this message holding the
    // acknowledgement, NM_FAIL_GET_HOST_NAME or NM_FAIL_CONNECT_CLIENT with
    // client_fd -1. retry: attempts, -1 for no limit; 60 s pause after every
    // failed attempt. The connected socket sends small frames at once
    // (TCP_NODELAY).
    int clientConnect(int& client_fd, eNmMsgPlugInType plugin_type, bool blocking, int retry);
    // The hub's listening socket on the hub port: 0, or NM_FAIL_OPEN_LISTEN_SOC
    // once socket creation failed retry + 1 times. Binds for as long as the
    // port is taken.
    static int listenConnect(int& listen_fd, int sock_q_deep, NmTrace& nm_trace,
                             const std::string& appl_name, int retry);

    // Blocking transfer of one whole message, each part within its bound:
    // 0, 2 (time-out) or -1 (closed peer, socket error, refused length).
    // sendMsg changes nothing in the message and sends its state as it stands.
    int sendMsg(int socket);
    int receiveMsg(int socket, int rcv_timeout);

    // Resumable transfer for poll loops: true when the whole message has moved,
    // false when the socket takes or gives no more for now (call again); throws
    // -1 (busy message, a peer that closed before anything could be read, a
    // write that took nothing, refused length) or the errno value (EPIPE or
    // ECONNRESET for a peer gone during a write). After a throw the message is
    // idle. Neither call ever blocks.
    bool readMsg(int socket);
    bool writeMsg(int socket);
    // Puts a message that is part-way through a write back to its first byte,
    // payload and header kept, in its delivery state from before the write:
    // for a queued message whose connection was replaced, since the rest of
    // an old frame would begin the new stream in the middle of a message. A
    // read in progress is left alone.
    void restartWrite();

    // Delivery states: msgSent marks the message written (SEND -> SENT,
    // REPLY -> REPLIED, the time-out states to their replied forms) and records
    // a send time-out of timeout seconds from now; the latest call decides.
    bool msgSent(int timeout);
    void msgReSend();
    bool isFirstSend() const;
    bool expectReply() const;
    // Bytes of the latest write that have gone out, also after a write that
    // threw; 0 before the first write.
    int writtenBytes() const { return already_len_write; }
    // A recorded send time-out has passed.
    bool isMsgTimeout() const;
    // A send time-out is recorded (running or passed); writes nothing.
    bool hasMsgTimeout() const { return send_timeout != -1; }
    // While a recorded time-out runs: the time since sending (0.5 s within the
    // same second), true.
    bool getMsgSentDelta(timespec& delta) const;
    // While a recorded time-out runs: the time left until it falls due, true.
    bool getMsgTimeLeft(timespec& delta) const;
    // ===== end of socket transfer ===========================================

private:
    friend struct NmMsgTestAccess; // test seam: reads bookkeeping, sets the counter

    // The revision text of this class's trace lines.
    static constexpr const char* NMMSG_REVISION = "1.0";

    // Common first steps of the builders.
    void beginRequest(int src_id, eNmMsgCommand cmd, eNmMsgSubCommand scmd, int dest_id);
    void endRequest() { payload_bytes = static_cast<int32_t>(payload.size()); }
    void setReplyPayload(const std::string& text);

    // Header, in wire order.
    eNmMsgCommand command;
    eNmMsgSubCommand sub_command;
    int32_t sequence;
    int32_t source_id;
    int32_t destination_device_id;
    eNmMsgDestinationState destination_state;
    int32_t payload_bytes;
    std::string payload; // raw bytes, zero bytes allowed

    // Resumable transfer bookkeeping.
    bool read_first_time;                 // the next read starts a new message
    int32_t already_len_read;             // bytes of this message read, header included
    int32_t already_len_write;            // bytes of this message written, header included
    unsigned char hdr_buf[HEADER_BYTES];  // header image being read or written
    std::string read_buf;                 // payload being read, sized from the header
    int32_t msg_state;                    // 0 idle, 1 reading, 2 writing

    int32_t num_expected_sub_cmds; // sub-replies still awaited
    time_t send_timeout;           // seconds; -1 = none recorded
    time_t send_start;             // when the time-out was recorded

    std::string appl_name; // application name of this message's trace lines
    NmTrace* pnm_trace;    // where this message traces; null = no trace
    uint64_t queue_entry = 0; // the NmQueue entry copied; 0 = none

    static std::atomic<int32_t> my_sequence; // process-wide sequence counter
};

#endif
