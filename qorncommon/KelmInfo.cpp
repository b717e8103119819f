/*
 * Turns one console's data into the packed peer-console record and back. getPeerKelm writes the
 * fields in a fixed order and setPeerKelm reads them in the same order, so a change to one needs
 * the same change in the other. The longer constructor instead takes its values from the caller
 * and finds the host name itself, by a lookup that can block. Both record methods print their
 * fields through one shared macro, and also trace them when a trace writer was given.
 */
#include "KelmInfo.h"

#include "WireCodec.h"
#include "NmTrace.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

const char* const SOURCE_REVISION = "1.1";
// With glibc, gethostname fails for a name that does not fit in these bytes with its terminator,
// and the console then keeps the name "-".
const size_t LOCAL_HOST_NAME_BYTES = 50;

// The length goes first, so zero bytes inside a text survive the trip. An empty text still costs 4
// bytes, which is why five texts raise the 22 fixed bytes to the 42 of RECORD_MIN_BYTES.
void appendCounted(std::string& out, const std::string& text)
{
    wire::append32le(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Reads a 4-byte length and that many bytes from [p, end). The length is
// compared with what remains, so no length can point past the end.
bool readCounted(const char*& p, const char* end, std::string& text)
{
    if (static_cast<size_t>(end - p) < 4)
        return false;
    uint32_t n = wire::get32le(p);
    p += 4;
    // On this failure p has already moved past the length. That does no harm, because setPeerKelm
    // then returns 0 and drops its local pointer.
    if (n > static_cast<size_t>(end - p))
        return false;
    text.assign(p, n);
    p += n;
    return true;
}

} // namespace

// One line for both directions, in the trace and on standard output.
#define KELM_FIELDS_FMT                                                                    \
    "id=%u, time=%u:%u, master=%u, ip_addr=%u, ip_addr_r=%u, pold_con_stt=%u, mtms=%s, "   \
    "kelm_ver=%s, ela_ver=%s, qorn_ver=%s."
// The arguments must stay in the order of KELM_FIELDS_FMT. They are bare member names, so the
// macro works only inside KelmInfo's methods. The casts print an unset id of -1 as 4294967295.
#define KELM_FIELDS_ARGS                                                                   \
    static_cast<unsigned>(id), static_cast<unsigned>(up_time.tv_sec),                      \
        static_cast<unsigned>(up_time.tv_usec), master ? 1u : 0u, ip_addr, ip_addr_reserved, \
        static_cast<unsigned>(pold_connection_status), mtms.c_str(), kelm_version.c_str(),   \
        ela_version.c_str(), qorn_version.c_str()

// The label must be a string literal, since it is joined to the format at compile time. The flush
// makes the line appear at once even when standard output goes to a file.
#define KELM_TRACE_FIELDS(label)                                                           \
    do {                                                                                   \
        if (pnm_trace != nullptr)                                                          \
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,   \
                             SOURCE_REVISION, KELM_FIELDS_FMT, KELM_FIELDS_ARGS);          \
        printf("KelmInfo::" label ": " KELM_FIELDS_FMT "\n", KELM_FIELDS_ARGS);            \
        fflush(stdout);                                                                    \
    } while (0)

// Here name stays empty; the "-" placeholder is set only by the longer constructor.
KelmInfo::KelmInfo(const std::string& appl, NmTrace* trace)
    : id(-1), ip_addr(0), ip_addr_reserved(0), up_time{0, 0}, pold_connection_status(0),
      master(true), appl_name(appl), pnm_trace(trace)
{
}

KelmInfo::KelmInfo(const std::string& appl, NmTrace* trace, const std::string& mtms_in,
                   timeval up, bool is_master, uint32_t ip, uint32_t ip_reserved,
                   uint8_t connection_status, const std::string& kelm_ver,
                   const std::string& ela_ver, const std::string& qorn_ver)
    : id(-1), mtms(mtms_in), name("-"), ip_addr(ip), ip_addr_reserved(ip_reserved),
      up_time(up), pold_connection_status(connection_status), kelm_version(kelm_ver),
      ela_version(ela_ver), qorn_version(qorn_ver), master(is_master), appl_name(appl),
      pnm_trace(trace)
{
    char dotted[16];
    snprintf(dotted, sizeof(dotted), "%u.%u.%u.%u", (ip_addr >> 24) & 0xFFu,
             (ip_addr >> 16) & 0xFFu, (ip_addr >> 8) & 0xFFu, ip_addr & 0xFFu);
    int err = 0;
    if (std::strcmp(dotted, "127.0.0.1") == 0) {
        char host[LOCAL_HOST_NAME_BYTES];
        if (gethostname(host, sizeof(host)) == 0) {
            host[sizeof(host) - 1] = '\0';
            name = host;
        } else {
            err = errno;
        }
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ip_addr);
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes the call fail when there is no name. Without it the numeric address
        // would come back as the host name and replace "-".
        err = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host,
                          sizeof(host), nullptr, 0, NI_NAMEREQD);
        if (err == 0)
            name = host;
    }
    // The printed rc is an errno value after gethostname but a getaddrinfo-style EAI code after
    // getnameinfo.
    printf("KelmInfo::KelmInfo: ip_addr=%s, lookup rc=%d, name=%s\n", dotted, err, name.c_str());
    fflush(stdout);
}

std::string KelmInfo::getPeerKelm() const
{
    KELM_TRACE_FIELDS("getPeerKelm");
    std::string out;
    out.reserve(RECORD_MIN_BYTES + mtms.size() + name.size() + kelm_version.size() +
                ela_version.size() + qorn_version.size());
    // 32-bit times on the wire: the low halves travel.
    wire::append32le(out, static_cast<uint32_t>(static_cast<uint64_t>(up_time.tv_sec)));
    wire::append32le(out, static_cast<uint32_t>(static_cast<int64_t>(up_time.tv_usec)));
    out.push_back(master ? 1 : 0);
    // The id is written signed, so a console that was never given one travels as -1.
    wire::appendI32le(out, id);
    wire::append32le(out, ip_addr);
    wire::append32le(out, ip_addr_reserved);
    out.push_back(static_cast<char>(pold_connection_status));
    appendCounted(out, mtms);
    appendCounted(out, name);
    appendCounted(out, kelm_version);
    appendCounted(out, ela_version);
    appendCounted(out, qorn_version);
    return out;
}

int KelmInfo::setPeerKelm(const char* ptr, size_t len)
{
    // Peer input: read everything into locals first, take it over only when
    // the whole record lies inside the given bytes.
    if (ptr == nullptr || len < RECORD_MIN_BYTES)
        return 0;
    const char* p = ptr;
    const char* end = ptr + len;
    // The length check above covers these fixed offsets, which end at byte 21, so they need no
    // checks of their own.
    int32_t secs = wire::getI32le(p);
    int32_t usecs = wire::getI32le(p + 4);
    uint8_t is_master = static_cast<uint8_t>(*(p + 8));
    int32_t new_id = wire::getI32le(p + 9);
    uint32_t ip = wire::get32le(p + 13);
    uint32_t ip_reserved = wire::get32le(p + 17);
    uint8_t status = static_cast<uint8_t>(*(p + 21));
    p += RECORD_FIXED_BYTES;
    std::string new_mtms, new_name, new_kelm, new_ela, new_qorn;
    if (!readCounted(p, end, new_mtms) || !readCounted(p, end, new_name) ||
        !readCounted(p, end, new_kelm) || !readCounted(p, end, new_ela) ||
        !readCounted(p, end, new_qorn))
        return 0;

    up_time.tv_sec = static_cast<time_t>(secs);
    up_time.tv_usec = static_cast<suseconds_t>(usecs);
    master = is_master != 0;
    id = new_id;
    ip_addr = ip;
    ip_addr_reserved = ip_reserved;
    pold_connection_status = status;
    // Swapping strings does not throw, so once the fields start to change the record cannot be
    // left half old and half new.
    mtms.swap(new_mtms);
    name.swap(new_name);
    kelm_version.swap(new_kelm);
    ela_version.swap(new_ela);
    qorn_version.swap(new_qorn);
    KELM_TRACE_FIELDS("setPeerKelm");
    // The count lets a caller step to the next record; five empty texts give 42.
    return static_cast<int>(p - ptr);
}
