#ifndef QORNSMD_SESSION_H
#define QORNSMD_SESSION_H

#include "NmTrace.h"
#include "Statistics.h"
#include "explore/SessionResult.h"
#include "snmp/NetSnmp.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The response PDUs of one or more walks: the rows a walk returns point into
// them, so they live as long as this owner and are freed with it (or by
// clear), after the rows have been parsed.
class WalkResponses {
public:
    WalkResponses() = default;
    ~WalkResponses() { clear(); }
    WalkResponses(const WalkResponses&) = delete;
    WalkResponses& operator=(const WalkResponses&) = delete;
    WalkResponses(WalkResponses&& other) noexcept : pdus(std::move(other.pdus)) { other.pdus.clear(); }
    WalkResponses& operator=(WalkResponses&& other) noexcept;

    void add(netsnmp_pdu* response) { pdus.push_back(response); }
    void clear();
    size_t size() const { return pdus.size(); }
    bool empty() const { return pdus.empty(); }
    // The last response received, or null.
    netsnmp_pdu* last() const { return pdus.empty() ? nullptr : pdus.back(); }

private:
    std::vector<netsnmp_pdu*> pdus;
};

// One SNMP v2c single session of net-snmp with one switch agent: how the
// switch daemon speaks SNMP. Each thread that talks to a switch builds its
// own Session and drops it at the end; nothing in it is locked. Operations
// report failures by result code (0, SESSION_NOT_OPENNED -34,
// ERR_SNMP_PKT_UNKNOWN_REASON -35, SNMP_STAT_TIMEOUT -36, SNMP_STAT_ERROR
// -37, ERR_SNMP_ADD_VAR -38) and never throw. The library must be set up
// (setUpSnmpLibrary) and the process's SNMP settings loaded before the first
// Session is built.
//
// Object identifiers are arrays of the library's oid (8 bytes on this host);
// the forms that take a length take it in bytes, count times sizeof(oid),
// the others a vector. A length of 0, one that is not whole sub-identifiers
// or one over MAX_OID_LEN (128) sub-identifiers sends nothing.
class Session {
public:
    // Copied from the process's settings at construction; an empty one is
    // unset, and an open with it is refused.
    const std::string SNMP_PUBLIC_COMMUNITY;   // read community: the poll only
    const std::string SNMP_PRIVATE_COMMUNITY;  // write community: every other use
    static const int REGISTER_MAX_TYPES = 128;
    static const int REGISTER_MAX_VALUES = 128;

    Session(NmTrace& trace, const std::string& appl_name);
    Session(const std::string& switch_address, NmTrace& trace, const std::string& appl_name);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The switch's IPv4 address, the peer of the next openSession (no port:
    // the standard agent port).
    void setDevIp(const std::string& devIp);
    // Time-out and retries of the next open session and poll (from the
    // settings by default).
    void setTimeout(long timeout_us, int retries);

    // 0, or -1 with the session closed: the library refused it, or the
    // community is unset (nothing sent). A session already open is closed
    // first.
    int openSession(const std::string& requested_community);
    // Closes the session when one is open; later calls do nothing.
    void closeSession();

    // The most ports a switch can have: the ifIndex of a port carries its
    // card in 5 bits and its port in 6.
    static constexpr size_t MAX_SWITCH_PORTS = 32 * 64;
    // The most rows one walk collects: every table of the largest fabric
    // (the subnet manager's node and port tables of a master reach across
    // it) holds far fewer.
    static constexpr size_t MAX_WALK_ROWS = 64 * MAX_SWITCH_PORTS;

    // Walks the subtree under TBL_OID with GETBULK requests (non-repeaters
    // 0, max-repetitions errindex) and returns a copy of every binding inside
    // it, in the order received; an exception binding (noSuchObject,
    // noSuchInstance, endOfMibView) is kept and ends the walk. Every response
    // goes to responses, which the rows point into. exitval is 0 however the
    // walk ended: a time-out, an error status, a library error or an agent
    // whose identifiers do not increase end it with the rows received so
    // far, and only the trace tells. So does an agent that never stops
    // returning larger identifiers: the walk ends at MAX_WALK_ROWS rows.
    std::vector<variable_list> exploreTable(WalkResponses& responses, int& exitval, const oid* TBL_OID,
                                            uint32_t TBL_OID_LEN, int errindex);
    std::vector<variable_list> exploreTable(WalkResponses& responses, int& exitval, const std::vector<oid>& TBL_OID,
                                            int errindex);

    // One GET: the value as the library prints it ("INTEGER: 5"; at most 255
    // characters), or "". exitval 0 (also for noSuchName and a missing
    // object, whose printed text is returned), -34, -35 (with the echoed
    // value), -36, -37 or -38.
    std::string exploreVariable(int& exitval, const oid* TBL_OID, uint32_t TBL_OID_LEN);
    std::string exploreVariable(int& exitval, const std::vector<oid>& TBL_OID);

    // The liveness test of the switch at ip: its own session with the read
    // community, a GET of sysObjectID.0; true when the value names one of the
    // vendor's product subtrees (isSwitchProduct). No session is open on
    // return.
    bool pollSw(std::string ip);

    // ---- Trap receiver (snmp/TrapReceiver.cpp) ---------------------------------------
    // One SET on the open session: the row of the console address
    // my_sw_kelm_addr in the switch's trap-receiver table (createAndGo,
    // receive events). 0, -34, -35, -36, -37, or -38 for an address that is
    // not dotted-decimal IPv4 (nothing sent).
    int registerAsTrapReceiver(const std::string& my_sw_kelm_addr);

    // Which senders the trap session serves: true for a switch of the map.
    // Without one every sender is dropped.
    using SenderFilter = std::function<bool(const std::string& sender_ip)>;
    void setTrapSenderFilter(SenderFilter filter) { sender_filter = std::move(filter); }
    // Opens a trap session on my_sw_kelm_addr:162 and reads notifications
    // into in_sw_queue until the library has nothing to listen on, select
    // fails or stopListening is called: then 0. 3 when the trap session
    // cannot be opened. Expects no session open.
    int listenTrapCallbackForever(const std::string& my_sw_kelm_addr);
    // The listener's look-up of the library's descriptors and its select
    // (the library's and the system's by default): tests make them fail.
    static int (*trap_select_info)(void*, int*, fd_set*, struct timeval*, int*);
    static int (*trap_select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    // From any thread: ends a running listenTrapCallbackForever (it returns
    // 0); before one starts, the next one returns at once.
    void stopListening();
    // The trap session's callback: queues each SNMPv2-Trap and InformRequest
    // from a known sender (an inform is acknowledged first); always 1.
    // The decoding is left to the sender's lane (TrapLanes.h).
    static int snmpTrapInput(int op, netsnmp_session* session, int req_id, netsnmp_pdu* pdu, void* magic);
    // One trap of generator_ip decoded and queued on in_sw_queue.
    static void decodeAndQueue(netsnmp_pdu* pdu, const std::string& generator_ip);

    // ---- Operations that change the switch (snmp/SessionSet.cpp) -------------------
    // Each sends one SET on the open session and returns 0 or the exchange's
    // failure (-34 with no session, -35 rejected, -36 no answer, -37 library
    // error, -38 a binding that cannot be added: nothing sent).
    int changeSMPriority(int newPriority);
    int nameSw(std::string swName);
    int administrate(int ifinterface, bool state);
    int actionOnSwPartition(int configAction, std::string pkey, std::string subnetPrefix);
    int actionHcaToPartition(int configAction, std::string pkey, std::string subnetPrefix,
                             std::string portNodeGuid, int portId);
    // "MM/DD/YY:HH:MM:SS" as set on the switch, or "" on any failure.
    std::string syncTime();
    // Always sends 255 (every width the port supports); port_width is not
    // used. -38 (nothing sent) when the prefix or GUID is not 16 hex digits.
    int setPortWidth(std::string subnet_prefix, std::string port_guid, int port_id, int port_width);
    int identifyChassis(bool led_state);

    // ---- Port statistics (snmp/SessionStats.cpp) -------------------------------------
    // The counter-clearing SET: 0, -13 (a binding, or index texts refused:
    // nothing sent), -24, -25, -26 or -34.
    int resetStatistics(std::string location, std::string port_index, std::string node_guid,
                        std::string subnet_prefix);
    // Sixteen GETs, one per counter: 0 when each gave a number, else -30.
    // After a GET that timed out the call's remaining GETs are not sent.
    int getReadStatistics(std::string location, std::string port_index, std::string node_guid,
                          std::string subnet_prefix, read_statistics_results& results);
    // One sub-identifier per group of the index text (see SessionStats.cpp),
    // at most room of them; returns how many were written.
    static size_t setOidVals(oid* oid_ar, std::string vals, size_t room);
    // The digits after the first blank of a printed counter, wrapping at 2^32.
    static uint32_t convCounter(std::string counter);

    SessionResult* getResultPtr() { return &result; }
    // Drops the explore's rows (and their storage) once its reply is built,
    // and hands the freed memory back to the system: a large master's walk
    // would otherwise keep the daemon at its peak size.
    void releaseResult();
    SessionResult getSessionResult() const { return result; }

    const std::string& getDevIp() const { return dev_ip_addr; }
    bool isOpen() const { return sessp != nullptr; }
    // Exchanges on this object: requests sent, responses received.
    long requestsSent() const { return requests_sent; }
    long responsesReceived() const { return responses_received; }

    // The explore of one switch (explore/ExploreWalk.cpp): the walks and
    // GETs of the switch's tables into result, and the chassis LED state.
    // Returns the last parse operation's result. Once a request gets no
    // response, the explore's later requests are not sent: their steps run
    // on no rows and empty texts.
    int exploreParse();

    // The library's status of the last exchange on this object
    // (STAT_SUCCESS, STAT_ERROR or STAT_TIMEOUT; STAT_TIMEOUT also when no
    // response came), or -1 before the first.
    int lastStatus() const { return last_status; }

private:
    // One synchronous exchange on sessp, counted; the library takes over
    // request. Returns the library's status.
    int exchange(netsnmp_pdu* request, netsnmp_pdu** response);
    // Checks an identifier of len_bytes bytes; false (traced) when it cannot be sent.
    static bool usableOid(const oid* name, uint32_t len_bytes);
    std::string libraryError();
    // The library's text for a refused snmp_sess_open of description.
    static std::string openError(netsnmp_session& description);
    // The one SET exchange of every operation above (SessionSet.cpp).
    struct SetBinding;
    struct SetTexts;
    int setExchange(const SetTexts& texts, const std::vector<SetBinding>& bindings);

    void* sessp = nullptr;
    SessionResult result;
    // The trap listener's: the filter, the wake-up of stopListening.
    struct TrapContext;
    SenderFilter sender_filter;
    std::mutex wake_m;
    int wake_fds[2] = {-1, -1};
    bool stop_requested = false;
    std::atomic<bool> trap_running{false};
    std::string dev_ip_addr;
    bool session_openned = false;
    NmTrace& nm_trace;
    std::string appl_name;
    long timeout_us;
    int retries;
    long requests_sent = 0;
    long responses_received = 0;
    int last_status = -1;
};

// True when the printed value of a sysObjectID contains one of the vendor's
// product subtrees, symbolic ("enterprises.6203.5", "enterprises.6203.6") or
// numeric ("1.6203.5", "1.6203.6"): a substring test, so 6203.55 passes too.
bool isSwitchProduct(const std::string& printed_value);

#endif
