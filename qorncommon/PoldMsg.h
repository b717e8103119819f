#ifndef POLD_MSG_H
#define POLD_MSG_H

// One message of the protocol spoken with the console's hardware server (the
// Pold): a request this system sends, or a reply or notice the server sends.
// The message is kept as its exact wire bytes, a 30-byte header and a payload,
// so what is read is stored unchanged and what is built is written unchanged.
//
// Wire header (integers little-endian):
//   0  u32 bop      0xABABABAB
//   4  u8  major
//   5  u8  minor
//   6  u16 length   payload bytes that follow the header
//   8  u32 vport
//  12  u16 cmd_timeout, or the pair cage_id / has_trailer
//  14  16  correlator: i32 sequence, i32 device id, 8 bytes (a DRC index and
//          4 zero bytes, a node GUID, or an LPAR id and 6 zero bytes)
//
// The members are spread over several sources by topic: PoldMsg.cpp (object,
// correlator, header access, bookkeeping), PoldMsgIo.cpp (resumable socket
// reading and writing), PoldMsgConnect.cpp (connecting and the blocking
// transfer), PoldMsgRequests.cpp (queries, registration, switch removal),
// PoldMsgDump.cpp (packet dumps). Further request builders and reply readers
// go into sources of their own next to these.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "VoskCodes.h"

// ==== Pass-through requests, reply tests and reply records: constants ====
#include "PoldMsgPassThru.h"
#include "Statistics.h"
// ==== end of pass-through constants ====

class NmTrace;
class Scribo;

// ---- Protocol constants ------------------------------------------------------

// VOSK_BOP, VOSK_HEADER_SIZE and the major, minor and notice codes are in
// VoskCodes.h.
const unsigned int VOSK_CORRELATOR_OFFSET = 14;
const unsigned short POLD_TIMEOUT = 300;       // cmd_timeout of pass-through requests
const unsigned short POLD_CLIENTS_PORT = 8877; // the server's client port

// Payload of every query, and the notice-mask bits of the registration.
const uint32_t GORR_MANAGEMENT_PARM = 1;
const uint32_t VOSK_QORN_LISTEN = 0x00040000;
const uint32_t VOSK_QORN_VPORTS = 0x00080000;
const uint32_t VOSK_IB_ADAPTER = 0x00100000;
// The trace-logging daemon's: error logs and files pushed to it.
const uint32_t VOSK_ERRLOG_LISTEN = 0x00020000;
// Of a send-to-client request that resends an error log or carries a file chunk.
const uint32_t VOSK_SEND_TO_CLIENT_AGAIN = 0x00000200;

// Correlator sequence of the registration, deregistration and switch removal.
const int POLD_FIXED_CORR_SEQ = 111111;

// ---- The message ---------------------------------------------------------------

class PoldMsg {
public:
    enum ePoldMsgState {
        MSG_STATE_EMPTY = 1,   // nothing held, or a read failed
        MSG_STATE_READING = 2, // a read is under way
        MSG_STATE_FULL = 3,    // a complete message is held
        MSG_STATE_WRITING = 4  // a write is under way
    };
    enum ePoldMsgDirect {
        MSG_DIRECT_NEW = 1,
        MSG_DIRECT_KELM_TO_TESK_SEND = 2,   // built, to be sent
        MSG_DIRECT_KELM_TO_TESK_SENT = 3,   // sent, reply awaited
        MSG_DIRECT_TESK_TO_KELM_REPLIED = 4 // received from the server
    };

    static constexpr time_t DEFAULT_SEND_TIMEOUT = 360;
    static constexpr const char* DEFAULT_PRINT_NAME = "DRAVISM-DEF";

    // ---- Construction, copying, clearing

    PoldMsg();
    // FULL when the header has 30 bytes or more.
    PoldMsg(const std::string& header, const std::string& payload);
    // A packet of 30 bytes or more is split into header and payload (FULL).
    explicit PoldMsg(const std::string& packet);
    // Copies the bytes, the name, the direction and the times; the copy is FULL
    // exactly when the header has 30 bytes, and starts with no read or write
    // under way. This is how a built request becomes writable in a queue.
    PoldMsg(const PoldMsg& other);
    // Copies every field, write progress included.
    PoldMsg& operator=(const PoldMsg& other);
    ~PoldMsg();

    void clear();

    // ---- Correlator and header access

    // 16 correlator bytes; each call advances the process-wide sequence.
    static std::string createCorrelator(int seq, int dev_id, uint32_t DRCindex);
    static std::string createCorrelator(int seq, int dev_id, uint64_t guid);
    static std::string createCorrelator(int seq, int dev_id, uint16_t lparId);

    std::string getCorrelator() const; // empty when the header is short
    int getCorrelatorSeq() const;      // -1 when short
    int getCorrelatorDevId() const;    // -1 when short
    int getCorrelatorDRCindex() const; // -1 when short
    int64_t getCorrelatorNodeGuid() const;
    int16_t getCorrelatorLparId() const;
    unsigned char getMajor() const;    // 0 when short
    unsigned char getMinor() const;    // 0 when short
    uint32_t getVport() const;         // 0 when short
    uint32_t getPayloadBytes() const;  // the header's length field; 0 when short

    const std::string& getHeader() const { return header; }
    const std::string& getPayload() const { return payload; }
    // Header followed by payload.
    std::string getPacket() const;

    ePoldMsgState getMsgState() const { return msg_state; }
    ePoldMsgDirect getMsgDirection() const { return msg_direction; }
    time_t getSendTime() const { return send_time; }
    time_t getSendTimeout() const { return send_timeout; }
    uint32_t getAlreadyLenRead() const { return already_len_read; }
    uint32_t getAlreadyLenWrite() const { return already_len_write; }
    const std::string& getPrintName() const { return print_nm; }

    // ---- Exchange bookkeeping

    void msgSend();
    void msgSent();
    void msgReceived();
    bool isMsgToSend() const;
    bool isMsgReplied() const;
    bool isMsgTimedOut() const;
    // Equal correlators; major, vport and payload play no part.
    bool isMatch(const PoldMsg& other) const;

    // ---- Resumable transfer on a non-blocking socket
    // true when the whole message has gone through, false to call again when
    // the socket is ready; failures are thrown as an int (-1 or errno).
    // The first forms send records through the trace client, the second
    // write them as lines of tr under tr_appl_nm.

    bool readMsg(int socket);
    bool readMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr);
    bool writeMsg(int socket);
    bool writeMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr);

    // ---- Connection and blocking transfer

    // 0 with the connected socket in pold_fd; 13 when the local host name does
    // not resolve; 16 when the attempts ran out (pold_fd -1 in both).
    // retry: number of attempts, -1 for no limit; each failed attempt is
    // followed by a 60 s pause. The connected socket sends small frames at
    // once (TCP_NODELAY).
    static int clientConnect(int& pold_fd, const std::string& tr_appl_nm, bool blocking,
                             int retry);
    static int clientConnect(int& pold_fd, const std::string& tr_appl_nm, NmTrace& tr,
                             bool blocking, int retry);

    // 0, or the socket stream's code (2 time-out, -1 failure).
    int sendMsg(int socket);
    int sendMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr);
    int receiveMsg(int socket, int rcv_timeout);
    int receiveMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr, int rcv_timeout);

    // ---- Queries, registration and switch removal
    // The builders replace header and payload and mark the message for sending;
    // they leave the buffer state alone.

    void msgQuery(unsigned char minor, unsigned int vport, int dev_id);
    void msgQueryCecs() { msgQuery(QUERY_TESKS_REQUEST, 0, 0); }
    void msgQueryCecsData(unsigned int vport, int dev_id)
    {
        msgQuery(QUERY_TESK_DATA_REQUEST, vport, dev_id);
    }
    void msgQueryBpcs() { msgQuery(QUERY_PRK_BPAS_REQUEST, 0, 0); }
    void msgQueryBpcsData(unsigned int vport, int dev_id)
    {
        msgQuery(QUERY_PRK_BPA_DATA_REQUEST, vport, dev_id);
    }
    void msgQueryKelms() { msgQuery(QUERY_GLOBAL_IPS_REQUEST, 0, 0); }
    void msgQueryIbSws() { msgQuery(QUERY_IB_SWITCHES_REQUEST, 0, 0); }

    // vosk_fd serves only to read the host's interface list.
    void msgRegister(int vosk_fd, bool monitor_or_comm);
    void msgRegister(int vosk_fd, bool monitor_or_comm, NmTrace& tr);
    void msgDeregister(int vosk_fd, bool monitor_or_comm);
    void msgDeregister(int vosk_fd, bool monitor_or_comm, NmTrace& tr);
    // ip_addr: the dotted address as a number, first octet most significant.
    void msgRemoveIbSwitch(unsigned int ip_addr);
    void msgRemoveIbSwitch(unsigned int ip_addr, NmTrace& tr);

    // ---- Packet dumps

    // A level-1 record under the application name `name`, with the packet
    // attached, and three lines on standard output.
    void dumpPacket(const std::string& name) const;
    // One line and two hex dumps in `trace`, under `name`.
    void dumpPacket(const std::string& name, NmTrace& trace) const;

    // ==== Pass-through requests, reply tests and reply records ====
    // Sources: PoldMsgPassThru.cpp (requests, byte order, statistics and
    // diagnostics readers), PoldMsgReplies.cpp (reply and notice tests),
    // PoldMsgRecords.cpp (record readers and bounded walks). Every field of
    // the inner command is big-endian; every reader gives 0, false, an empty
    // text or its failure value for a field that is not wholly inside the
    // payload, and never reads past it.

    // ---- Pass-through requests
    // Each builder replaces the payload by the inner command, marks the
    // message for sending, writes the outer header and leaves the message
    // FULL. seq and dev_id go into the correlator, vport into the header.

    void setPassThroughHeader(int seq, uint16_t payload_len, uint32_t vport, int dev_id,
                              uint32_t DRCindex);
    void setPassThroughHeader(int seq, uint16_t payload_len, uint32_t vport, int dev_id,
                              uint64_t guid);
    void setPassThroughHeader(int seq, uint16_t payload_len, uint32_t vport, int dev_id,
                              uint16_t lparID);

    void msgAckPendingTeskEvents(int seq, unsigned int vport, int dev_id);
    void msgGetCecEventMask(int seq, unsigned int vport, int dev_id);
    void msgRegisterForTeskAsyncs(int seq, unsigned int vport, int dev_id);
    void msgGetCecName(int seq, unsigned int vport, int dev_id);
    void msgGetCecFrameCage(int seq, unsigned int vport, int dev_id);
    void msgGetCecState(int seq, unsigned int vport, int dev_id);
    void msgGetCecHcaInfo(int seq, unsigned int vport, int dev_id);
    void msgGetCecVpd(int seq, unsigned int vport, int dev_id, unsigned int handle);
    void msgAckPendingZaltEvents(int seq, unsigned int vport, int dev_id, int correlator);
    void msgGetZaltHcaInfo(int seq, unsigned int vport, int dev_id, unsigned short offset,
                           unsigned int handle);
    void msgGetHcaTopology(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                           unsigned short offset);
    void msgGetLparName(int seq, unsigned int vport, int dev_id, unsigned short lparID);
    void msgGetLparName(int seq, unsigned int vport, int dev_id, unsigned short lparID,
                        unsigned long long guid);
    void msgResetStatistics(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                            unsigned short port);
    void msgReadStatistics(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                           unsigned short port);
    void msgSetDiagnosticsMode(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                               unsigned short port, unsigned char mode);
    void msgGetDiagnosticsMode(int seq, unsigned int vport, int dev_id, unsigned int DRCindex,
                               unsigned short port);

    // The len bytes at ptr in reverse order, for len 1, 2, 4 or 8; empty for
    // any other len. The two are the same: a reversal is its own inverse.
    std::string littleToBigEndian(const void* ptr, int len) const;
    std::string bigToLittleEndian(const void* ptr, int len) const;

    // The port counters of a read-statistics reply; all zero when the
    // payload does not hold the whole counter block (80 bytes).
    read_statistics_results getReadStatistics() const;
    // The mode byte of a get-diagnostics-mode reply; 0 under 25 bytes.
    unsigned char getDiagnosticsMode() const;

    // ---- Reply and notice tests

    // The first two payload bytes, little-endian; 0 when they are missing.
    unsigned short getPoldReturnCode() const;
    // Major code VOSK_ERROR.
    bool isPoldFailed() const;
    unsigned short getTeskOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    short getTeskStatus(NmTrace& tr, const std::string& tr_appl_nm) const;
    int getTeskCorrelator(NmTrace& tr, const std::string& tr_appl_nm) const;
    unsigned short getRegisterMask(NmTrace& tr, const std::string& tr_appl_nm) const;
    unsigned int getCecEventMask(NmTrace& tr, const std::string& tr_appl_nm) const;

    // Each test compares one big-endian 16-bit field. The traced form traces
    // its sentence on a match; the plain form writes it to standard output.
    bool isPoldRegisterMaskOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isPoldRegisterMaskOperation() const;
    bool isCecEventMaskOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecEventMaskOperation() const;
    bool isCecRegisterAsyncOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecRegisterAsyncOperation() const;
    bool isCecNameOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecNameOperation() const;
    bool isCecFrameCageOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecFrameCageOperation() const;
    bool isCecStateOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecStateOperation() const;
    bool isCecHcaInfoOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecHcaInfoOperation() const;
    bool isCecVpdOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecVpdOperation() const;
    bool isCecChangeAsync(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isCecChangeAsync() const;
    bool isZaltLparChangeAsync(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isZaltLparChangeAsync() const;
    bool isZaltHcaChangeAsync(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isZaltHcaChangeAsync() const;
    bool isZaltHcaInfoOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isZaltHcaInfoOperation() const;
    bool isZaltHcaTopologyOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isZaltHcaTopologyOperation() const;
    bool isZaltLparNameOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isZaltLparNameOperation() const;
    bool isAckAsyncOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isAckAsyncOperation() const;
    // These four also write an extra text to standard output on a match, in
    // both forms; the plain form writes only that text.
    bool isResetStatisticsOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isResetStatisticsOperation() const;
    bool isReadStatisticsOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isReadStatisticsOperation() const;
    bool isSetDiagnosticsModeOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isSetDiagnosticsModeOperation() const;
    bool isGetDiagnosticsModeOperation(NmTrace& tr, const std::string& tr_appl_nm) const;
    bool isGetDiagnosticsModeOperation() const;

    // ---- Data reply about a service processor or bulk-power controller
    // (little-endian, the server's own query data)

    std::string getTeskDataIpAddr() const;
    std::string getTeskDataIpAddr(NmTrace& tr) const;
    std::string getTeskDataMtms() const;
    std::string getTeskDataMtms(NmTrace& tr) const;
    // 0 when the payload holds fewer than 8 bytes.
    unsigned short getTeskDataTeskMajorVersion(NmTrace& tr) const;
    // 0xBEEF when the payload does not reach the role.
    unsigned short getTeskDataTeskRole(NmTrace& tr) const;

    // ---- Guarded readers of pass-through data: their trace line and their
    // failure value when the payload does not hold the field.

    std::string getCecName(NmTrace& tr, const std::string& tr_appl_nm) const;
    short getCecFrame(NmTrace& tr, const std::string& tr_appl_nm) const;
    signed char getCecCage(NmTrace& tr, const std::string& tr_appl_nm) const;
    signed char getCecPowerState(NmTrace& tr, const std::string& tr_appl_nm) const;
    signed char getCecRunState(NmTrace& tr, const std::string& tr_appl_nm) const;
    short getNumCecHCAs(NmTrace& tr, const std::string& tr_appl_nm) const;
    std::string getCecVPD(NmTrace& tr, const std::string& tr_appl_nm) const;
    short getNumZaltHCAs(NmTrace& tr, const std::string& tr_appl_nm) const;
    // The first word of the text at payload byte 26 + offset (callers pass
    // a record's data offset + 14), or 24 + offset.
    std::string getHcaLocCode(unsigned int offset, NmTrace& tr,
                              const std::string& tr_appl_nm) const;
    std::string getZaltHcaLocCode(unsigned int offset, NmTrace& tr,
                                  const std::string& tr_appl_nm) const;
    std::string getLparName(NmTrace& tr, const std::string& tr_appl_nm) const;

    // ---- Record accessors: the field at payload byte 24 + offset (or the
    // fixed byte named), big-endian; 0 when it is not wholly inside.

    unsigned short getHcaRecordSize(unsigned int offset) const;
    unsigned int getHcaHandle(unsigned int offset) const;
    unsigned int getHcaStatus(unsigned int offset) const;
    unsigned short getHcaCCIN(unsigned int offset) const;
    unsigned short getNumZaltHCAsInPacket() const;
    unsigned short getZaltNextOffsetToken() const;
    unsigned char getZaltHcaInterface(unsigned int offset) const;
    unsigned char getZaltHcaConnState(unsigned int offset) const;
    unsigned char getZaltHcaKelmAllocation(unsigned int offset) const;
    unsigned char getZaltHcaState(unsigned int offset) const;
    unsigned int getZaltHcaDrcIndex(unsigned int offset) const;
    unsigned short getZaltHcaLocCodeSize(unsigned int offset) const;
    unsigned short getNumLHCAsInPacket() const;
    unsigned short getNumLSWsInPacket() const;
    unsigned short getLparID(unsigned int offset) const;
    unsigned short getNumPorts(unsigned int offset) const;
    unsigned long long getGUID(unsigned int offset) const;
    unsigned long long getSubnetPrefix(unsigned int offset) const;
    unsigned short getPortNumber(unsigned int offset) const;
    unsigned char getPortState(unsigned int offset) const;
    unsigned short getNumLPARs() const;
    unsigned short getLparIdFromAsync() const;
    unsigned short getNumBytesOfSmaChanges() const;
    unsigned int getZaltAsyncDrcIndex(unsigned int offset) const;
    unsigned short getLparChangeFlags(unsigned int offset) const;
    unsigned short getNumHcaChanges(unsigned int offset) const;
    unsigned short getZaltAsyncLparID(unsigned int offset) const;
    unsigned char getHcaChange(unsigned int offset) const;
    unsigned short getNumTopologyChanges(unsigned int offset) const;

    // ---- Bounded walks over the records of a reply or notice (see
    // PoldMsgPassThru.h); an early stop is traced as an "ERROR: " line.

    PoldRecordWalk walkCecHcaInfo(NmTrace& tr, const std::string& tr_appl_nm) const;
    PoldRecordWalk walkZaltHcaInfo(NmTrace& tr, const std::string& tr_appl_nm) const;
    PoldTopologyWalk walkHcaTopology(NmTrace& tr, const std::string& tr_appl_nm) const;
    PoldRecordWalk walkLparChange(NmTrace& tr, const std::string& tr_appl_nm) const;
    PoldHcaChangeWalk walkHcaChange(NmTrace& tr, const std::string& tr_appl_nm) const;

    // ==== end of pass-through requests, reply tests and reply records ====

private:
    // Where an operation reports: records through the trace client under an
    // application name, or lines of an NmTrace. The texts are the same.
    class Report {
    public:
        // func: the public operation, the method of the lines.
        Report(Scribo& client, const std::string& appl, const char* func);
        Report(NmTrace& trace, const std::string& appl, const char* func);
        // data, when not null, is attached to a record (lines do not carry it).
        void say(unsigned int level, int line, const std::string* data, const char* fmt, ...)
            __attribute__((format(printf, 5, 6)));
        NmTrace* trace() const { return tr; }
        const std::string& application() const { return appl; }

    private:
        Scribo* client;
        NmTrace* tr;
        std::string appl;
        const char* func;
    };

    bool readMsgWith(int socket, Report& rep);
    bool writeMsgWith(int socket, Report& rep);
    static int clientConnectWith(int& pold_fd, Report& rep, bool blocking, int retry);
    int sendMsgWith(int socket, Report& rep);
    int receiveMsgWith(int socket, Report& rep, int rcv_timeout);
    void buildMaskRequest(int vosk_fd, bool monitor_or_comm, unsigned char minor,
                          const char* label, NmTrace* tr);
    void buildRemoveSwitch(unsigned int ip_addr, NmTrace* tr);

    // The 16 correlator bytes: seq, dev_id, then rest_len bytes of rest and
    // zero padding. Takes one step of my_seq; with seq_from_counter the
    // sequence is the value that step returned.
    static std::string makeCorrelator(bool seq_from_counter, int seq, int dev_id,
                                      const void* rest, size_t rest_len);

    // Replaces the header by one with these fields and the payload's current
    // length (a request's payload is built first).
    void setHeaderFields(unsigned char major, unsigned char minor, uint32_t vport, uint16_t u,
                         const std::string& corr);

    // A little-endian field of the header; 0 when the header does not hold it.
    uint32_t headerU32(size_t off) const;

    // ==== Pass-through helpers ====
    // Replaces the payload by an inner command with this header and data; in
    // the hypervisor form the data are padded with zero bytes to 16.
    void buildPassThrough(uint16_t target, uint8_t flags, int32_t token, uint16_t opcode,
                          const std::string& data);
    // One reply test: the big-endian 16-bit field at payload byte off equals
    // value. tr null: the plain form.
    bool opTest(unsigned int off, uint16_t value, const char* sentence, const char* extra,
                NmTrace* tr, const std::string* appl, const char* func, int line) const;
    std::string dataReplyIpAddr(NmTrace* tr) const;
    std::string dataReplyMtms(NmTrace* tr) const;
    // ==== end of pass-through helpers ====

    // Process-wide correlator counter, starting at 1, shared by all threads.
    static std::atomic<uint32_t> my_seq;

    uint32_t already_len_read;
    uint32_t already_len_write;
    std::string print_nm;
    ePoldMsgState msg_state;
    ePoldMsgDirect msg_direction;
    time_t send_time;
    time_t send_timeout;
    std::string header;
    std::string payload;
};

#endif
