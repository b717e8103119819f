/*
 * Talks SNMP version 2c to one switch at a time: it opens a session, walks tables with GETBULK,
 * reads single objects with GET and probes whether an address is a supported switch. openSession
 * must succeed before either explore method can send anything, whereas pollSw opens and closes a
 * session of its own. Requests pass through exchange, which keeps the counters and the last
 * status. A walk hands its response PDUs to a WalkResponses, which owns the memory its rows point
 * into.
 */
#include "snmp/Session.h"

#include "QorndRc.h"
#include "records/Bindings.h"
#include "snmp/SnmpSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Revision of every trace line of a Session.
#define SESSION_REVISION "1.6"
// A macro rather than a function, so that the function name and line number are those of the
// caller. It uses nm_trace and appl_name, so it works only inside Session's members.
#define SESSION_TRACE(...) \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, SESSION_REVISION, __VA_ARGS__)

namespace {

const size_t VALUE_BUFFER = 256;
// The standard sysObjectID object; the final 0 selects the single instance of a scalar.
const oid SYS_OBJECT_ID_OID[] = {1, 3, 6, 1, 2, 1, 1, 2, 0};

// The value as the library prints it, cut to 255 characters; len is the
// printer's result (below 1 when it did not fit or failed).
std::string printedValue(const variable_list* v, int& len)
{
    char buf[VALUE_BUFFER];
    // The zero fill makes the result an empty string, not leftover stack bytes, when the printer
    // writes nothing.
    std::memset(buf, 0, sizeof buf);
    len = snprint_value(buf, sizeof buf, v->name, v->name_length, v);
    return std::string(buf, strnlen(buf, sizeof buf - 1));
}

// Finds a binding by SNMP's error index, which counts from 1: index 3 takes two steps along the
// list. An index past the end gives null. Index 0 would give the first binding, so callers rule
// out 0, which means no particular binding, beforehand.
variable_list* bindingAt(netsnmp_pdu* pdu, long index)
{
    variable_list* v = pdu->variables;
    for (long i = 1; v != nullptr && i < index; ++i)
        v = v->next_variable;
    return v;
}

// Names a community for the trace without revealing its value. It compares addresses, not text, so
// a copy of the read community is reported as "requested".
const char* communityName(const Session& s, const std::string& community)
{
    if (&community == &s.SNMP_PUBLIC_COMMUNITY)
        return "read";
    if (&community == &s.SNMP_PRIVATE_COMMUNITY)
        return "write";
    return "requested";
}

} // namespace

WalkResponses& WalkResponses::operator=(WalkResponses&& other) noexcept
{
    // Without this test a self-assignment would free the PDUs it is meant to keep.
    if (this != &other) {
        clear();
        pdus = std::move(other.pdus);
        // A moved-from vector has no promised content; emptying it makes sure the two objects
        // never free the same PDU.
        other.pdus.clear();
    }
    return *this;
}

// Freeing the PDUs also ends the life of the names and values that rows returned by exploreTable
// point to, so use or copy those rows first.
void WalkResponses::clear()
{
    for (netsnmp_pdu* p : pdus)
        snmp_free_pdu(p);
    pdus.clear();
}

bool isSwitchProduct(const std::string& printed_value)
{
    // The printer may show the enterprise branch by name or in digits, hence two forms per
    // product. "OID: SNMPv2-SMI::enterprises.6203.5" matches the first and "OID:
    // .1.3.6.1.4.1.6203.5" the third; searching anywhere in the text skips the leading labels.
    static const char* const PRODUCTS[] = {"enterprises.6203.5", "enterprises.6203.6", "1.6203.5", "1.6203.6"};
    for (const char* p : PRODUCTS)
        if (printed_value.find(p) != std::string::npos)
            return true;
    return false;
}

// Takes communities, timeout and retries from the process settings and sends nothing; the network
// is first touched by openSession or pollSw.
Session::Session(NmTrace& trace, const std::string& appl)
    : SNMP_PUBLIC_COMMUNITY(processSnmpSettings().read_community),
      SNMP_PRIVATE_COMMUNITY(processSnmpSettings().write_community),
      nm_trace(trace),
      appl_name(appl),
      timeout_us(processSnmpSettings().timeout_us),
      retries(processSnmpSettings().retries)
{
}

Session::Session(const std::string& switch_address, NmTrace& trace, const std::string& appl)
    : Session(trace, appl)
{
    // A delegating constructor can't initialize members in its own list, so the address is
    // assigned here.
    dev_ip_addr = switch_address;
}

Session::~Session()
{
    closeSession();
}

// Has no effect on a session already open: the address is read at the next openSession.
void Session::setDevIp(const std::string& devIp)
{
    dev_ip_addr = devIp;
}

// The timeout is in microseconds, so 2000000 is two seconds. Like the address, both values apply
// from the next open.
void Session::setTimeout(long timeout, int retry_count)
{
    timeout_us = timeout;
    retries = retry_count;
}

int Session::openSession(const std::string& requested_community)
{
    // Closing first lets a Session be reopened, for instance with the other community, without
    // leaking the earlier handle.
    closeSession();
    if (requested_community.empty()) {
        SESSION_TRACE("ERROR: no %s community set, ip-addr=%s. Nothing sent.",
                      communityName(*this, requested_community), dev_ip_addr.c_str());
        return -1;
    }
    netsnmp_session session;
    snmp_sess_init(&session);
    // The library copies the peer name and the community at the open.
    std::string peer = dev_ip_addr;
    // Going through c_str ends the community at its first zero byte, so community_len counts only
    // the characters before it.
    std::string community = requested_community.c_str();
    // The library's fields are non-const pointers, so they are given local, writable strings that
    // live until the open returns.
    session.peername = &peer[0];
    SESSION_TRACE("after snmp_sess_init of=%s", session.peername);
    session.timeout = timeout_us;
    session.retries = retries;
    session.version = SNMP_VERSION_2c;
    session.community = reinterpret_cast<u_char*>(&community[0]);
    session.community_len = community.size();

    int rc = 0;
    sessp = snmp_sess_open(&session);
    if (sessp == nullptr) {
        rc = -1;
        SESSION_TRACE("Error snmp_sess_open() rc=-1.");
        snmp_perror("snmp_sess_open");
        snmp_log(LOG_ERR, "Session::openSession something horrible happened!!!\n");
    } else {
        session_openned = true;
    }
    SESSION_TRACE("done. rc=%d", rc);
    return rc;
}

void Session::closeSession()
{
    // The null test makes repeated calls harmless, including the destructor's after an explicit
    // close. The null handle left behind is what makes the explore methods refuse to send.
    if (sessp != nullptr) {
        snmp_sess_close(sessp);
        sessp = nullptr;
        session_openned = false;
    }
}

// Sends one request and waits for its reply. The library takes over the request, so callers must
// not free it, but a non-null response is theirs to free or hand on.
int Session::exchange(netsnmp_pdu* request, netsnmp_pdu** response)
{
    *response = nullptr;
    ++requests_sent;
    const int status = snmp_sess_synch_response(sessp, request, response);
    if (*response != nullptr)
        ++responses_received;
    // A success without a response is recorded as a timeout. The returned status stays as the
    // library gave it, which is why callers test the response pointer as well.
    last_status = status == STAT_SUCCESS && *response == nullptr ? STAT_TIMEOUT : status;
    return status;
}

bool Session::usableOid(const oid* name, uint32_t len_bytes)
{
    // Lengths are in bytes. With eight-byte sub-identifiers, 72 bytes make nine of them, while 76
    // is refused as a broken multiple. The upper limit keeps the copies into MAX_OID_LEN arrays
    // within bounds.
    return name != nullptr && len_bytes > 0 && len_bytes % sizeof(oid) == 0 && len_bytes / sizeof(oid) <= MAX_OID_LEN;
}

std::string Session::openError(netsnmp_session& description)
{
    // The handle is null: the error lives in the local description.
    int liberr = 0, syserr = 0;
    char* errstr = nullptr;
    snmp_error(&description, &liberr, &syserr, &errstr);
    std::string text = errstr != nullptr ? errstr : "";
    // The library allocates the message and leaves it to the caller to free, so it is copied into
    // a string first.
    std::free(errstr);
    return text;
}

// Reads the error of the open session, so it needs a live sessp; openError serves the case where
// the open itself failed.
std::string Session::libraryError()
{
    int liberr = 0, syserr = 0;
    char* errstr = nullptr;
    snmp_sess_error(sessp, &liberr, &syserr, &errstr);
    std::string text = errstr != nullptr ? errstr : "";
    std::free(errstr);
    return text;
}

// Walks one subtree by asking repeatedly for the successors of the last name received. The
// returned rows are shallow copies whose pointers lead into the PDUs held by responses, so
// responses must outlive them. A walk that breaks off returns the rows gathered so far.
std::vector<variable_list> Session::exploreTable(WalkResponses& responses, int& exitval, const oid* TBL_OID,
                                                 uint32_t TBL_OID_LEN, int errindex)
{
    std::vector<variable_list> rows;
    exitval = NM_SUCCESS;
    if (!usableOid(TBL_OID, TBL_OID_LEN)) {
        SESSION_TRACE("ERROR: OID length=%u bytes is not 1 to %d sub-identifiers. Nothing sent.", TBL_OID_LEN,
                      MAX_OID_LEN);
        return rows;
    }
    const size_t root_len = TBL_OID_LEN / sizeof(oid);
    oid root[MAX_OID_LEN];
    oid name[MAX_OID_LEN];
    std::memcpy(root, TBL_OID, TBL_OID_LEN);
    // root stays fixed as the test for leaving the table, while name moves forward with each
    // response.
    std::memcpy(name, TBL_OID, TBL_OID_LEN);
    size_t name_len = root_len;

    // The loop flag of this walk alone: walks on other threads do not share it.
    bool running = true;
    while (running) {
        // Tested before the request is created, so nothing is left to free when there is no
        // session.
        if (sessp == nullptr)
            break;
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETBULK);
        request->non_repeaters = 0;
        // Here errindex is the number of successors asked for per request, not an error position:
        // with 20, one response can carry up to 20 bindings.
        request->max_repetitions = errindex;
        snmp_add_null_var(request, name, name_len);

        netsnmp_pdu* response = nullptr;
        const int status = exchange(request, &response);
        // Handed over before it is examined, so error responses are released with the others and
        // no branch below has to free one.
        if (response != nullptr)
            responses.add(response);

        if (status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR) {
            if (response->variables == nullptr)
                running = false;
            const oid* last_kept = nullptr;
            size_t last_kept_len = 0;
            for (variable_list* v = response->variables; v != nullptr; v = v->next_variable) {
                // The length test comes first so that memcmp never reads past a shorter name. For
                // a root ending in 15, a name with 16 in that place is outside and makes this
                // response the last.
                if (v->name_length < root_len || std::memcmp(root, v->name, root_len * sizeof(oid)) != 0) {
                    running = false;
                    continue;
                }
                // Kept before the exception test, so the caller also receives the binding that
                // ended the walk and must be ready for it.
                rows.push_back(*v);
                if (bindings::isException(*v))
                    running = false;
                // Bounds memory and time when an agent keeps producing ever higher names. It
                // applies only while the walk would go on; one already ending just finishes its
                // response.
                if (running && rows.size() >= MAX_WALK_ROWS) {
                    char root_text[MAX_OID_LEN * 12] = "";
                    snprint_objid(root_text, sizeof root_text, root, root_len);
                    SESSION_TRACE("ERROR: walk of %s stopped at %u rows: the table does not end.",
                                  root_text, static_cast<unsigned>(rows.size()));
                    running = false;
                    break;
                }
                // The next request may continue only from the response's final binding; starting
                // from an earlier one would fetch the later rows again.
                if (v->next_variable == nullptr) {
                    last_kept = v->name;
                    last_kept_len = v->name_length;
                }
            }
            if (running && last_kept != nullptr) {
                // An agent that repeats or lowers the identifier would hold
                // the walk for good.
                if (snmp_oid_compare(last_kept, last_kept_len, name, name_len) <= 0) {
                    SESSION_TRACE("OID not increasing, walk stopped.");
                    running = false;
                } else {
                    std::memcpy(name, last_kept, last_kept_len * sizeof(oid));
                    name_len = last_kept_len;
                }
            }
        } else if (status == STAT_SUCCESS && response != nullptr) {
            // An error status ends the walk without retrying; NOSUCHNAME is only traced, while
            // other errors also go to stderr.
            running = false;
            const char* reason = snmp_errstring(response->errstat);
            if (response->errstat == SNMP_ERR_NOSUCHNAME) {
                SESSION_TRACE("SNMP_ERR_NOSUCHNAME. Reason=%s", reason);
            } else {
                SESSION_TRACE("Error in packet. Reason=%s", reason);
                std::fprintf(stderr, "Session::exploreTable: Error in packet. Reason: %s\n", reason);
                if (response->errindex != 0) {
                    SESSION_TRACE("Failed object.");
                    std::fprintf(stderr, "Session::exploreTable: Failed object \n");
                    if (variable_list* v = bindingAt(response, response->errindex))
                        fprint_objid(stderr, v->name, v->name_length);
                    std::fprintf(stderr, "\n");
                }
            }
        } else if (status == STAT_TIMEOUT || response == nullptr) {
            SESSION_TRACE("STAT_TIMEOUT.");
            std::fprintf(stderr, "Session::exploreTable: Timeout. No Response. \n");
            running = false;
        } else {
            SESSION_TRACE("STAT_ERROR - errstr = %s.", libraryError().c_str());
            running = false;
        }
    }
    // Timeouts and errors report success too, so the outcome of the last exchange has to be read
    // from last_status.
    exitval = NM_SUCCESS;
    return rows;
}

std::vector<variable_list> Session::exploreTable(WalkResponses& responses, int& exitval,
                                                 const std::vector<oid>& TBL_OID, int errindex)
{
    // Turns the count of sub-identifiers into the byte length the other overload expects. An empty
    // vector gives length 0, which is refused there.
    return exploreTable(responses, exitval, TBL_OID.data(), static_cast<uint32_t>(TBL_OID.size() * sizeof(oid)),
                        errindex);
}

// Reads one object and returns its value as printed text, cut to the buffer. Errors are told
// through exitval, because an empty string may also be a genuine value.
std::string Session::exploreVariable(int& exitval, const oid* TBL_OID, uint32_t TBL_OID_LEN)
{
    exitval = NM_SUCCESS;
    const size_t name_len = TBL_OID_LEN / sizeof(oid);
    SESSION_TRACE("name_len=%d", static_cast<int>(name_len));
    if (!usableOid(TBL_OID, TBL_OID_LEN)) {
        SESSION_TRACE("ERROR: OID length=%u bytes is not 1 to %d sub-identifiers. Nothing sent.", TBL_OID_LEN,
                      MAX_OID_LEN);
        exitval = ERR_SNMP_ADD_VAR;
        return std::string();
    }
    if (sessp == nullptr) {
        exitval = SESSION_NOT_OPENNED;
        return std::string();
    }
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(request, TBL_OID, name_len);
    netsnmp_pdu* response = nullptr;
    const int status = exchange(request, &response);

    if (status == STAT_SUCCESS && response != nullptr) {
        // NOSUCHNAME is let through without an error code, so exitval remains NM_SUCCESS for it.
        if (response->errstat != SNMP_ERR_NOERROR && response->errstat != SNMP_ERR_NOSUCHNAME) {
            const char* reason = snmp_errstring(response->errstat);
            SESSION_TRACE("Error in packet. Reason=%s", reason);
            std::fprintf(stderr, "Session::exploreVariable: Error in packet. Reason: %s\n", reason);
            if (response->errindex != 0) {
                SESSION_TRACE("Failed object");
                std::fprintf(stderr, "Session::exploreVariable: Failed object \n\n");
            }
            exitval = ERR_SNMP_PKT_UNKNOWN_REASON;
        }
    } else if (status == STAT_TIMEOUT || response == nullptr) {
        SESSION_TRACE("Timeout. No Response.");
        exitval = SNMP_STAT_TIMEOUT;
    } else {
        SESSION_TRACE("STAT_ERROR.");
        SESSION_TRACE("STAT_ERROR - errstr = %s.", libraryError().c_str());
        exitval = SNMP_STAT_ERROR;
    }

    std::string text;
    // Runs after an error status too, so text can be non-empty while exitval reports a failure;
    // judge by exitval first.
    if (response != nullptr && response->variables != nullptr) {
        int len = 0;
        text = printedValue(response->variables, len);
        if (len < 1) {
            // Saved at once, before the tracing can change it.
            const int e = errno;
            SESSION_TRACE("len=%d, errno = %d, strerror(errno) = %s", len, e, std::strerror(e));
        }
    }
    if (response != nullptr)
        snmp_free_pdu(response);
    return text;
}

std::string Session::exploreVariable(int& exitval, const std::vector<oid>& TBL_OID)
{
    return exploreVariable(exitval, TBL_OID.data(), static_cast<uint32_t>(TBL_OID.size() * sizeof(oid)));
}

// Asks the address for its sysObjectID and reports whether it names a supported product. It uses
// the ip argument and leaves dev_ip_addr alone, but closes any session already open. The argument
// is taken by value to give the library a writable peer name.
bool Session::pollSw(std::string ip)
{
    closeSession();
    bool is_VA120_or_DU270 = false;
    int exitval = 0;
    if (SNMP_PUBLIC_COMMUNITY.empty()) {
        SESSION_TRACE("ERROR: no read community set, ip-addr=%s. Nothing sent.", ip.c_str());
        return false;
    }
    netsnmp_session session;
    snmp_sess_init(&session);
    std::string community = SNMP_PUBLIC_COMMUNITY;
    session.peername = &ip[0];
    session.version = SNMP_VERSION_2c;
    session.community = reinterpret_cast<u_char*>(&community[0]);
    session.community_len = community.size();
    session.timeout = timeout_us;
    session.retries = retries;

    sessp = snmp_sess_open(&session);
    if (sessp == nullptr) {
        // With no handle to query, the reason has to come from the local session description.
        SESSION_TRACE("STAT_ERROR - errstr = %s.", openError(session).c_str());
        snmp_log(LOG_ERR, "something horrible happened!!!\n");
        return false;
    }
    session_openned = true;

    oid name[MAX_OID_LEN];
    const size_t name_len = sizeof SYS_OBJECT_ID_OID / sizeof(oid);
    std::memcpy(name, SYS_OBJECT_ID_OID, sizeof SYS_OBJECT_ID_OID);
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(request, name, name_len);
    netsnmp_pdu* response = nullptr;
    const int status = exchange(request, &response);

    if (status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR) {
        if (response->variables == nullptr)
            SESSION_TRACE("no bindings in response from device=%s.", ip.c_str());
        for (variable_list* v = response->variables; v != nullptr; v = v->next_variable) {
            // A value past the buffer is judged by the part that fitted.
            int len = 0;
            // One matching binding settles the answer, so the rest are not looked at.
            if (isSwitchProduct(printedValue(v, len))) {
                is_VA120_or_DU270 = true;
                break;
            }
        }
    } else if (status == STAT_SUCCESS && response != nullptr) {
        std::fprintf(stderr, "Error in packet\nReason: %s\n", snmp_errstring(response->errstat));
        if (response->errindex != 0) {
            char failed[VALUE_BUFFER] = "";
            if (variable_list* v = bindingAt(response, response->errindex))
                snprint_objid(failed, sizeof failed, v->name, v->name_length);
            std::fprintf(stderr, "Failed object: %s\n", failed);
        }
        exitval = ERR_SNMP_PKT_UNKNOWN_REASON;
    } else if (status == STAT_TIMEOUT || response == nullptr) {
        std::fprintf(stderr, "Timeout: No Response from %s.\n", ip.c_str());
        exitval = SNMP_STAT_TIMEOUT;
    } else {
        SESSION_TRACE("STAT_ERROR - errstr = %s.", libraryError().c_str());
        exitval = SNMP_STAT_ERROR;
    }
    // Also reached when a device answered but is another product; exitval is then still 0, which
    // tells that case from a timeout or an error.
    if (!is_VA120_or_DU270)
        SESSION_TRACE("no response from device=%s. return=%d", ip.c_str(), exitval);
    if (response != nullptr)
        snmp_free_pdu(response);
    snmp_sess_close(sessp);
    sessp = nullptr;
    return is_VA120_or_DU270;
}
