#ifndef KELM_INFO_H
#define KELM_INFO_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

class NmTrace;

// One management console of the group (this one or a peer) as the hardware
// server reports it. A value type; the trace writer is shared, not owned.
//
// Binary form (the peer-console record of the hub's list payloads), packed,
// integers little-endian, texts counted (no terminator):
//   0 up_time seconds, 4 up_time microseconds, 8 master (1 byte), 9 id,
//   13 ip_addr, 17 ip_addr_reserved, 21 pold_connection_status (1 byte),
//   22 then five texts, each a 4-byte length and its bytes: mtms, name,
//   kelm_version, ela_version, qorn_version. 42 bytes plus the texts.
//
// ip_addr and ip_addr_reserved hold the first part of the dotted address in
// their most significant byte (unlike NmDevice::convertIpAddr).
class KelmInfo {
public:
    static const size_t RECORD_FIXED_BYTES = 22;
    static const size_t RECORD_MIN_BYTES = 42;

    // An empty record (id -1, master), to be filled by setPeerKelm.
    KelmInfo(const std::string& appl_name, NmTrace* trace);
    // A record from the hardware server's console data. The host name comes
    // from a reverse lookup of ip_addr, which blocks the calling thread; it is
    // "-" when nothing is found, and the local host name for 127.0.0.1.
    KelmInfo(const std::string& appl_name, NmTrace* trace, const std::string& mtms,
             timeval up_time, bool master, uint32_t ip_addr, uint32_t ip_addr_reserved,
             uint8_t pold_connection_status, const std::string& kelm_version,
             const std::string& ela_version, const std::string& qorn_version);

    // The peer-console record as bytes.
    std::string getPeerKelm() const;
    // Fills the record from the peer-console record at the start of the len
    // bytes at ptr (more records may follow). Returns the bytes used, or 0
    // (record unchanged) when no whole record fits in len.
    int setPeerKelm(const char* ptr, size_t len);
    int setPeerKelm(const std::string& bytes) { return setPeerKelm(bytes.data(), bytes.size()); }

    // The hub gives each console its map key as id, so that consoles stay
    // apart in the lists it sends.
    void setId(int new_id) { id = new_id; }

    int getId() const { return id; }
    std::string getMtms() const { return mtms; }
    std::string getName() const { return name; }
    uint32_t getIpAddr() const { return ip_addr; }
    uint32_t getIpAddrReserved() const { return ip_addr_reserved; }
    timeval getUpTime() const { return up_time; }
    uint8_t getPoldConnectionStatus() const { return pold_connection_status; }
    std::string getKelmVersion() const { return kelm_version; }
    std::string getElaVersion() const { return ela_version; }
    std::string getQornVersion() const { return qorn_version; }
    bool isMaster() const { return master; }

private:
    void traceFields(const char* func) const;

    int32_t id;
    std::string mtms;
    std::string name;
    uint32_t ip_addr;
    uint32_t ip_addr_reserved;
    timeval up_time;
    uint8_t pold_connection_status;
    std::string kelm_version;
    std::string ela_version;
    std::string qorn_version;
    bool master;
    std::string appl_name;
    NmTrace* pnm_trace;
};

#endif
