#ifndef VPD_RECORDS_H
#define VPD_RECORDS_H

// The records of the three VPD database files. Each value type's memory
// image is one record exactly as stored: the 32-bit little-endian layout
// with natural alignment, padding bytes declared, every offset fixed by a
// static_assert below. Location ids and port numbers stay in the record's
// big-endian byte order in memory; the accessors that return host values
// convert them.

#include "loc_id.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <type_traits>

enum dev_type_t { NSB = 0, SMA = 1, ISB = 2, JSB = 3, BPA = 4, CHASSIS = 5 };

// Reverses the four bytes of in: the swap between a record's big-endian id
// and the host value on the little-endian console.
unsigned EndianConvert(unsigned in);

// The location id stored at p (4 bytes, most significant first), version 0.
loc_id_t storedLocId(const void* p);
void storeLocId(void* p, const loc_id_t& id);
int32_t storedPort(const void* p);
void storePort(void* p, int32_t port);

// Copies at most width - 1 bytes of src into dst, stopping at the first zero
// byte and zero-filling the rest of those width - 1 bytes; dst's last byte
// keeps its value.
void boundedTextCopy(char* dst, const char* src, std::size_t width);

// How many characters of text, from its first, are printable (0x20 to 0x7E,
// the default locale's isprint), at most max.
std::size_t printableLength(const char* text, std::size_t max);

// Machine type-model and serial.
struct mtms {
    char tm[9]; // type-model, up to 8 characters
    char se[8]; // serial, up to 7 characters

    mtms() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    mtms(const mtms&) = default;
    mtms& operator=(const mtms& o);
};

// True when the first 8 type-model and the first 7 serial bytes of the MTMS
// stored at `stored` (a record's bytes, laid out as mtms) and of key are equal
// as zero-terminated texts. Inline: the queries test every record with it.
inline bool sameMtms(const unsigned char* stored, const mtms& key)
{
    const char* s = reinterpret_cast<const char*>(stored);
    return std::strncmp(s, key.tm, 8) == 0 && std::strncmp(s + sizeof key.tm, key.se, 7) == 0;
}

inline bool sameMtms(const mtms& a, const mtms& b)
{
    return sameMtms(reinterpret_cast<const unsigned char*>(&a), b);
}

// The VPD keywords of one field-replaceable unit.
struct fru_stanza {
    char ds[31]; // description
    char pn[13]; // part number
    char ec[13]; // engineering change level
    char fn[13]; // FRU number
    char sn[13]; // serial number
    char cc[5];  // card code
    char yl[31]; // location code

    fru_stanza() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    fru_stanza(const fru_stanza&) = default;
    fru_stanza& operator=(const fru_stanza& o);
};

// The same layout as a plain record, for the send records below.
struct fru_data {
    char ds[31];
    char pn[13];
    char ec[13];
    char fn[13];
    char sn[13];
    char cc[5];
    char yl[31];
};

struct riser_vpd_t {
    uint32_t nbr1; // location id, big-endian
    int32_t port1; // big-endian
    uint32_t nbr2;
    int32_t port2;
    fru_stanza riser_fru;
    char pad[1];
};

// Send records: the same data with a record header. Only riser_fru_data is
// used (by chassisVPD::getRiser); their own byte order is not fixed.
#pragma pack(push, 1)
struct riser_fru_data {
    uint32_t nbr1;
    int32_t port1;
    uint32_t nbr2;
    int32_t port2;
    char ds[31];
    char pad1[1];
    char pn[13];
    char pad2[3];
    char ec[13];
    char pad3[3];
    char fn[13];
    char pad4[3];
    char sn[13];
    char pad5[3];
    char cc[5];
    char pad6[3];
    char yl[31];
};

struct chassis_rec {
    int32_t record_size;
    uint32_t record_type;
    uint32_t loc;
    char timestamp[28];
    char mtms_tm[9];
    char mtms_se[8];
    fru_data sw_fru;
    fru_data dca1_fru;
    fru_data dca2_fru;
    char padding[3];
    riser_fru_data risers[16];
};

struct bpa_rec {
    int32_t record_size;
    uint32_t record_type;
    uint32_t loc;
    char timestamp[28];
    char mtms_tm[9];
    char mtms_se[8];
    fru_data bpc1_fru;
    fru_data bpr1_fru[3];
    fru_data bpd1_fru[3];
    fru_data bpc2_fru;
    fru_data bpr2_fru[3];
    fru_data bpd2_fru[3];
    char padding[3];
};

struct sma_rec {
    int32_t record_size;
    uint32_t record_type;
    uint32_t loc;
    uint32_t neighbor_id;
    char timestamp[28];
    char mtms_tm[9];
    char mtms_se[8];
    fru_data sma_fru;
    char padding[3];
};
#pragma pack(pop)

// Whole-image access shared by the three record types.
template <class T>
struct VpdImage {
    static constexpr std::size_t SIZE = sizeof(T);
    const unsigned char* image() const { return reinterpret_cast<const unsigned char*>(self()); }
    void loadImage(const void* src) { std::memcpy(static_cast<void*>(self()), src, SIZE); }

private:
    T* self() { return static_cast<T*>(this); }
    const T* self() const { return static_cast<const T*>(this); }
};

// One SMA adapter chip.
struct smaVPD : VpdImage<smaVPD> {
    uint32_t loc_id; // big-endian
    fru_stanza sma_fru;
    mtms cec_mtms;
    uint32_t neighbor_id; // big-endian
    char timestamp[28];

    smaVPD() : loc_id(0), neighbor_id(0) { std::memset(timestamp, 0, sizeof timestamp); }

    loc_id_t getLocid() const { return storedLocId(&loc_id); }
    void setLocid(const loc_id_t& id) { storeLocId(&loc_id, id); }
    loc_id_t getNeighborid() const { return storedLocId(&neighbor_id); }
    void setNeighborid(const loc_id_t& id) { storeLocId(&neighbor_id, id); }
    const fru_stanza& getSMAfru() const { return sma_fru; }
    void setSMAfru(const fru_stanza& f) { sma_fru = f; }
    const mtms& getCECmtms() const { return cec_mtms; }
    void setCECmtms(const mtms& m) { cec_mtms = m; }
    const char* getTimestamp() const { return timestamp; }
    void setTimestamp(const char* ts);
};

// One switch chassis with its 16 riser entries.
struct chassisVPD : VpdImage<chassisVPD> {
    static constexpr int RISERS = 16;

    uint32_t loc_id; // big-endian
    mtms sw_mtms;
    fru_stanza sw_fru;
    fru_stanza dca1_fru;
    fru_stanza dca2_fru;
    char pad[2];
    riser_vpd_t riser[RISERS];
    char timestamp[28];

    chassisVPD();
    chassisVPD(const chassisVPD&) = default;
    chassisVPD& operator=(const chassisVPD& o);

    loc_id_t getLocid() const { return storedLocId(&loc_id); }
    void setLocid(const loc_id_t& id) { storeLocId(&loc_id, id); }
    const mtms& getSWmtms() const { return sw_mtms; }
    void setSWmtms(const mtms& m) { sw_mtms = m; }
    const fru_stanza& getSWfru() const { return sw_fru; }
    void setSWfru(const fru_stanza& f) { sw_fru = f; }
    const fru_stanza& getDCA1fru() const { return dca1_fru; }
    void setDCA1fru(const fru_stanza& f) { dca1_fru = f; }
    const fru_stanza& getDCA2fru() const { return dca2_fru; }
    void setDCA2fru(const fru_stanza& f) { dca2_fru = f; }
    const char* getTimestamp() const { return timestamp; }
    void setTimestamp(const char* ts);

    // Riser i (0 to 15; the caller keeps to that range) with its ids and
    // ports in host form; the FRU text arrives by the bounded copy.
    void getRiserVPD(loc_id_t& nbr1, int& port1, loc_id_t& nbr2, int& port2, fru_stanza& riser_fru,
                     int i) const;
    void setRiserVPD(const loc_id_t& nbr1, int port1, const loc_id_t& nbr2, int port2,
                     const fru_stanza& riser_fru, int i);
    // Riser i as a send record: ids and ports still big-endian, each text
    // cut to its width - 1 and zero-filled; the pad bytes are not written.
    void getRiser(riser_fru_data& f, int i) const;
};

// The bulk power assembly of one frame.
struct bpaVPD : VpdImage<bpaVPD> {
    uint32_t loc_id; // big-endian
    char timestamp[28];
    mtms frame_mtms;
    fru_stanza bpc1_fru;
    fru_stanza bpr1_fru[3];
    fru_stanza bpd1_fru[3];
    fru_stanza bpc2_fru;
    fru_stanza bpr2_fru[3];
    fru_stanza bpd2_fru[3];
    char pad[1];

    bpaVPD();
    bpaVPD(const bpaVPD&) = default;
    bpaVPD& operator=(const bpaVPD& o);

    loc_id_t getLocid() const { return storedLocId(&loc_id); }
    void setLocid(const loc_id_t& id) { storeLocId(&loc_id, id); }
    const char* getTimestamp() const { return timestamp; }
    void setTimestamp(const char* ts);
    const mtms& getFramemtms() const { return frame_mtms; }
    void setFramemtms(const mtms& m) { frame_mtms = m; }
    const fru_stanza& getBpc1() const { return bpc1_fru; }
    void setBpc1(const fru_stanza& f) { bpc1_fru = f; }
    const fru_stanza& getBpc2() const { return bpc2_fru; }
    void setBpc2(const fru_stanza& f) { bpc2_fru = f; }
    // k is 0, 1 or 2; the caller keeps to that range.
    const fru_stanza& getBpr1(int k) const { return bpr1_fru[k]; }
    void setBpr1(const fru_stanza& f, int k) { bpr1_fru[k] = f; }
    const fru_stanza& getBpd1(int k) const { return bpd1_fru[k]; }
    void setBpd1(const fru_stanza& f, int k) { bpd1_fru[k] = f; }
    const fru_stanza& getBpr2(int k) const { return bpr2_fru[k]; }
    void setBpr2(const fru_stanza& f, int k) { bpr2_fru[k] = f; }
    const fru_stanza& getBpd2(int k) const { return bpd2_fru[k]; }
    void setBpd2(const fru_stanza& f, int k) { bpd2_fru[k] = f; }
};

// The printable characters of each text, at most its width - 1.
std::ostream& operator<<(std::ostream& os, const mtms& m);
std::ostream& operator<<(std::ostream& os, const fru_stanza& f);

// --- the record layout -----------------------------------------------------

static_assert(sizeof(mtms) == 17 && offsetof(mtms, se) == 9, "mtms layout");

// fru_stanza and fru_data share one layout.
template <class F>
constexpr bool fruLayout()
{
    return sizeof(F) == 119 && offsetof(F, ds) == 0 && offsetof(F, pn) == 31 && offsetof(F, ec) == 44 &&
           offsetof(F, fn) == 57 && offsetof(F, sn) == 70 && offsetof(F, cc) == 83 &&
           offsetof(F, yl) == 88;
}
static_assert(fruLayout<fru_stanza>(), "fru_stanza layout");
static_assert(fruLayout<fru_data>(), "fru_data layout");

static_assert(sizeof(riser_vpd_t) == 136, "riser entry size");
static_assert(offsetof(riser_vpd_t, nbr1) == 0 && offsetof(riser_vpd_t, port1) == 4 &&
                  offsetof(riser_vpd_t, nbr2) == 8 && offsetof(riser_vpd_t, port2) == 12 &&
                  offsetof(riser_vpd_t, riser_fru) == 16 && offsetof(riser_vpd_t, pad) == 135,
              "riser entry layout");

static_assert(sizeof(smaVPD) == 172, "SMA record size");
static_assert(offsetof(smaVPD, loc_id) == 0 && offsetof(smaVPD, sma_fru) == 4 &&
                  offsetof(smaVPD, cec_mtms) == 123 && offsetof(smaVPD, neighbor_id) == 140 &&
                  offsetof(smaVPD, timestamp) == 144,
              "SMA record layout");

static_assert(sizeof(chassisVPD) == 2584, "chassis record size");
static_assert(offsetof(chassisVPD, loc_id) == 0 && offsetof(chassisVPD, sw_mtms) == 4 &&
                  offsetof(chassisVPD, sw_fru) == 21 && offsetof(chassisVPD, dca1_fru) == 140 &&
                  offsetof(chassisVPD, dca2_fru) == 259 && offsetof(chassisVPD, pad) == 378 &&
                  offsetof(chassisVPD, riser) == 380 && offsetof(chassisVPD, timestamp) == 2556,
              "chassis record layout");

static_assert(sizeof(bpaVPD) == 1716, "BPA record size");
static_assert(offsetof(bpaVPD, loc_id) == 0 && offsetof(bpaVPD, timestamp) == 4 &&
                  offsetof(bpaVPD, frame_mtms) == 32 && offsetof(bpaVPD, bpc1_fru) == 49 &&
                  offsetof(bpaVPD, bpr1_fru) == 168 && offsetof(bpaVPD, bpd1_fru) == 525 &&
                  offsetof(bpaVPD, bpc2_fru) == 882 && offsetof(bpaVPD, bpr2_fru) == 1001 &&
                  offsetof(bpaVPD, bpd2_fru) == 1358 && offsetof(bpaVPD, pad) == 1715,
              "BPA record layout");

static_assert(sizeof(riser_fru_data) == 151, "riser send record size");
static_assert(offsetof(riser_fru_data, port1) == 4 && offsetof(riser_fru_data, nbr2) == 8 &&
                  offsetof(riser_fru_data, port2) == 12 && offsetof(riser_fru_data, ds) == 16 &&
                  offsetof(riser_fru_data, pad1) == 47 && offsetof(riser_fru_data, pn) == 48 &&
                  offsetof(riser_fru_data, pad2) == 61 && offsetof(riser_fru_data, ec) == 64 &&
                  offsetof(riser_fru_data, pad3) == 77 && offsetof(riser_fru_data, fn) == 80 &&
                  offsetof(riser_fru_data, pad4) == 93 && offsetof(riser_fru_data, sn) == 96 &&
                  offsetof(riser_fru_data, pad5) == 109 && offsetof(riser_fru_data, cc) == 112 &&
                  offsetof(riser_fru_data, pad6) == 117 && offsetof(riser_fru_data, yl) == 120,
              "riser send record layout");

static_assert(sizeof(chassis_rec) == 2833, "chassis send record size");
static_assert(offsetof(chassis_rec, record_type) == 4 && offsetof(chassis_rec, loc) == 8 &&
                  offsetof(chassis_rec, timestamp) == 12 && offsetof(chassis_rec, mtms_tm) == 40 &&
                  offsetof(chassis_rec, mtms_se) == 49 && offsetof(chassis_rec, sw_fru) == 57 &&
                  offsetof(chassis_rec, dca1_fru) == 176 && offsetof(chassis_rec, dca2_fru) == 295 &&
                  offsetof(chassis_rec, padding) == 414 && offsetof(chassis_rec, risers) == 417,
              "chassis send record layout");

static_assert(sizeof(bpa_rec) == 1726, "BPA send record size");
static_assert(offsetof(bpa_rec, loc) == 8 && offsetof(bpa_rec, timestamp) == 12 &&
                  offsetof(bpa_rec, mtms_tm) == 40 && offsetof(bpa_rec, mtms_se) == 49 &&
                  offsetof(bpa_rec, bpc1_fru) == 57 && offsetof(bpa_rec, bpr1_fru) == 176 &&
                  offsetof(bpa_rec, bpd1_fru) == 533 && offsetof(bpa_rec, bpc2_fru) == 890 &&
                  offsetof(bpa_rec, bpr2_fru) == 1009 && offsetof(bpa_rec, bpd2_fru) == 1366 &&
                  offsetof(bpa_rec, padding) == 1723,
              "BPA send record layout");

static_assert(sizeof(sma_rec) == 183, "SMA send record size");
static_assert(offsetof(sma_rec, loc) == 8 && offsetof(sma_rec, neighbor_id) == 12 &&
                  offsetof(sma_rec, timestamp) == 16 && offsetof(sma_rec, mtms_tm) == 44 &&
                  offsetof(sma_rec, mtms_se) == 53 && offsetof(sma_rec, sma_fru) == 61 &&
                  offsetof(sma_rec, padding) == 180,
              "SMA send record layout");

static_assert(std::is_standard_layout<smaVPD>::value && std::is_standard_layout<chassisVPD>::value &&
                  std::is_standard_layout<bpaVPD>::value,
              "record images need a fixed layout");

#endif
