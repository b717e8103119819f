#ifndef NM_DEVICE_H
#define NM_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class NmTrace;

// Kind of managed device, shared by every deliverable. 32-bit like the record
// field it travels in, so any value a peer sends is a valid value.
enum eDeviceType : int32_t {
    DEV_UNDEFINED = 1,
    DEV_IP_KELM = 2,
    DEV_CEC_TESK = 3,
    DEV_BPC_TESK = 4,
    DEV_IB_SW = 5
};

// Where a device stands in the topology daemon's exploration.
enum eExploreProcess : int32_t {
    NOT_EXPLORED = 1,
    EXPLORING = 2,
    EXPLORED_EMPTY = 3,   // to be explored again once explore_every has passed
    EXPLORED_IGNORE = 4,
    EXPLORED = 5
};

// One managed device (service processor, peer console or switch) as the hub
// knows it. A value type: maps hold copies; the trace writer is shared, not
// owned, and a null writer means no trace lines.
//
// Binary form (the device record of the hub's list payloads), integers
// little-endian, no padding, X/Y/Z the text lengths without terminator:
//   0 device_id, 4 client_id, 8 type, 12 vport_ipaddr,
//   16 mtms\0, location_code\0, ip_address\0,
//   then on_off, off_since (low 32 bits), tesk_major_version (zero-extended),
//   31 + X + Y + Z bytes in all.
class NmDevice {
public:
    static const int DEFAULT_EXPLORE_EVERY = 120;
    static const size_t RECORD_FIXED_BYTES = 31;

    // An empty record, to be filled by setDevice.
    NmDevice(const std::string& appl_name, NmTrace* trace);
    // A known device: starts up, with empty texts.
    NmDevice(const std::string& appl_name, NmTrace* trace, int device_id, int client_id,
             eDeviceType type, int vport_ipaddr);

    // The device record as bytes.
    std::string getDevice() const;
    // Fills the record from the device record at ptr, of which at most len
    // bytes may be read. Returns the bytes used, or 0 (record unchanged) when
    // no whole record fits in len. Leaves the exploration state alone.
    int setDevice(const char* ptr, size_t len);

    void deviceUp(int client_id);
    void deviceDown();
    bool isUp() const { return on_off; }
    // False while up; when down, true once more than seconds have passed
    // since the device went down (either way round the clock).
    bool isExpired(time_t seconds) const;

    void exploring() { device_explored = EXPLORING; }
    void explored() { device_explored = EXPLORED; }
    void exploredIgnore() { device_explored = EXPLORED_IGNORE; }
    void needsReExplore() { device_explored = EXPLORED_EMPTY; }
    // Restarts the re-exploration timer now with the given interval.
    void setExploreTimer(time_t seconds);
    // True when an EXPLORE is due now; never changes the state.
    bool isNeedExplore() const;
    eExploreProcess getExploreState() const { return device_explored; }
    time_t getExploreEvery() const { return explore_every; }
    time_t getOffSince() const { return off_since; }

    int getDeviceId() const { return device_id; }
    int getClientId() const { return client_id; }
    eDeviceType getDeviceType() const { return type; }
    bool matchByType(eDeviceType t) const { return type == t; }
    std::string getMtms() const { return mtms; }
    void setMtms(const std::string& text) { mtms = text; }
    bool matchByMtms(const std::string& text) const { return mtms == text; }
    std::string getLocationCode() const { return location_code; }
    void setLocationCode(const std::string& text) { location_code = text; }
    std::string getIpAddr() const { return ip_address; }
    void setIpAddr(const std::string& text) { ip_address = text; }
    int getVportIpAddr() const { return vport_ipaddr; }
    uint16_t getTeskMajorVersion() const { return tesk_major_version; }
    void setTeskMajorVersion(uint16_t version) { tesk_major_version = version; }

    // Dotted text to number: part i (0..3) read as decimal and added shifted
    // left by 8*i, so the first part lands in the lowest byte. Missing parts
    // read 0, a part reads its leading digits, larger parts carry over.
    static uint32_t convertIpAddr(const std::string& text);
    // The inverse: byte i (lowest first) in decimal, joined by ".".
    static std::string convertIpAddr(uint32_t number);

private:
    int32_t device_id;
    int32_t client_id;
    eDeviceType type;
    std::string mtms;
    std::string location_code;
    std::string ip_address;
    int32_t vport_ipaddr;
    bool on_off;
    time_t off_since;
    uint16_t tesk_major_version;
    time_t explore_every;
    eExploreProcess device_explored;
    std::string appl_name;
    NmTrace* pnm_trace;
};

#endif
