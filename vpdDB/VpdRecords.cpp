/*
 * Converts and copies the fields of the stored VPD records while keeping their byte layout. Ids
 * and ports pass through the big-endian helpers when a host value goes in or out, but move raw
 * from record to record. Texts go through boundedTextCopy, which leaves a field's last byte alone;
 * the constructors zero that byte, so it ends the text unless loadImage brings in another value.
 * Timestamps are the exception and may use their full width.
 */
#include "VpdRecords.h"

#include "VpdText.h"
#include "WireCodec.h"

#include <utility>

// 0x01020304 becomes 0x04030201; a second call restores the value.
unsigned EndianConvert(unsigned in)
{
    return ((in & 0xFFu) << 24) | ((in & 0xFF00u) << 8) | ((in >> 8) & 0xFF00u) | (in >> 24);
}

loc_id_t storedLocId(const void* p) { return loc_id_t(wire::get32be(p), 0); }

// Only the 32-bit value is stored, so a version other than 0 is lost when the id is read back.
void storeLocId(void* p, const loc_id_t& id) { wire::put32be(p, id.value); }

int32_t storedPort(const void* p) { return static_cast<int32_t>(wire::get32be(p)); }

void storePort(void* p, int32_t port) { wire::put32be(p, static_cast<uint32_t>(port)); }

// With width 9 and an 8-character source, 8 bytes are copied and dst[8] stays as it was. At most
// width - 1 bytes of src are read, so it needs no zero byte within them. width must be at least 1,
// or width - 1 wraps round.
void boundedTextCopy(char* dst, const char* src, std::size_t width)
{
    std::size_t n = width - 1;
    std::size_t len = 0;
    while (len < n && src[len] != '\0')
        ++len;
    std::memcpy(dst, src, len);
    std::memset(dst + len, 0, n - len);
}

std::size_t printableLength(const char* text, std::size_t max)
{
    std::size_t n = 0;
    while (n < max) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        if (c < 0x20 || c > 0x7E)
            break;
        ++n;
    }
    return n;
}

namespace {

template <std::size_t W>
void copyText(char (&dst)[W], const char (&src)[W])
{
    boundedTextCopy(dst, src, W);
}


// Unlike boundedTextCopy this may fill the whole field: a text of 28 or more characters is cut to
// 28 with no zero byte, so readers must stop at the width.
void setTimestampText(char (&dst)[28], const char* ts)
{
    std::size_t len = 0;
    while (len < sizeof dst && ts[len] != '\0')
        ++len;
    std::memcpy(dst, ts, len);
    std::memset(dst + len, 0, sizeof dst - len);
}

} // namespace

// Each field's last byte keeps its old value and bytes behind the first zero byte become zero, so
// two images can differ although their texts are equal. The defaulted copy constructor copies
// every byte instead.
mtms& mtms::operator=(const mtms& o)
{
    if (this != &o) {
        copyText(tm, o.tm);
        copyText(se, o.se);
    }
    return *this;
}

fru_stanza& fru_stanza::operator=(const fru_stanza& o)
{
    if (this != &o) {
        copyText(ds, o.ds);
        copyText(pn, o.pn);
        copyText(ec, o.ec);
        copyText(fn, o.fn);
        copyText(sn, o.sn);
        copyText(cc, o.cc);
        copyText(yl, o.yl);
    }
    return *this;
}

void smaVPD::setTimestamp(const char* ts) { setTimestampText(timestamp, ts); }

// Clears the whole object, so the pad bytes of the image have a defined value too.
chassisVPD::chassisVPD() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

chassisVPD& chassisVPD::operator=(const chassisVPD& o)
{
    if (this == &o)
        return *this;
    loc_id = o.loc_id;
    sw_mtms = o.sw_mtms;
    sw_fru = o.sw_fru;
    dca1_fru = o.dca1_fru;
    dca2_fru = o.dca2_fru;
    for (int i = 0; i < RISERS; ++i) {
        riser_vpd_t& r = riser[i];
        const riser_vpd_t& s = o.riser[i];
        // Both sides hold big-endian values, so ids and ports are copied unconverted.
        r.nbr1 = s.nbr1;
        r.port1 = s.port1;
        r.nbr2 = s.nbr2;
        r.port2 = s.port2;
        r.riser_fru = s.riser_fru;
    }
    std::memcpy(timestamp, o.timestamp, sizeof timestamp);
    return *this;
}

void chassisVPD::setTimestamp(const char* ts) { setTimestampText(timestamp, ts); }

void chassisVPD::getRiserVPD(loc_id_t& nbr1, int& port1, loc_id_t& nbr2, int& port2,
                             fru_stanza& riser_fru, int i) const
{
    const riser_vpd_t& r = riser[i];
    nbr1 = storedLocId(&r.nbr1);
    port1 = storedPort(&r.port1);
    nbr2 = storedLocId(&r.nbr2);
    port2 = storedPort(&r.port2);
    riser_fru = r.riser_fru;
}

void chassisVPD::setRiserVPD(const loc_id_t& nbr1, int port1, const loc_id_t& nbr2, int port2,
                             const fru_stanza& riser_fru, int i)
{
    riser_vpd_t& r = riser[i];
    storeLocId(&r.nbr1, nbr1);
    storePort(&r.port1, port1);
    storeLocId(&r.nbr2, nbr2);
    storePort(&r.port2, port2);
    r.riser_fru = riser_fru;
}

void chassisVPD::getRiser(riser_fru_data& f, int i) const
{
    const riser_vpd_t& r = riser[i];
    const fru_stanza& s = r.riser_fru;
    f.nbr1 = r.nbr1;
    f.port1 = r.port1;
    f.nbr2 = r.nbr2;
    f.port2 = r.port2;
    // Each field of the send record is zero-filled to its full width.
    auto put = [](char* dst, const char* src, std::size_t width) {
        boundedTextCopy(dst, src, width);
        // boundedTextCopy does not touch this byte, and f may arrive uninitialised, so the
        // terminator is set here.
        dst[width - 1] = '\0';
    };
    put(f.ds, s.ds, sizeof f.ds);
    put(f.pn, s.pn, sizeof f.pn);
    put(f.ec, s.ec, sizeof f.ec);
    put(f.fn, s.fn, sizeof f.fn);
    put(f.sn, s.sn, sizeof f.sn);
    put(f.cc, s.cc, sizeof f.cc);
    put(f.yl, s.yl, sizeof f.yl);
}

bpaVPD::bpaVPD() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

bpaVPD& bpaVPD::operator=(const bpaVPD& o)
{
    if (this == &o)
        return *this;
    loc_id = o.loc_id;
    std::memcpy(timestamp, o.timestamp, sizeof timestamp);
    frame_mtms = o.frame_mtms;
    bpc1_fru = o.bpc1_fru;
    bpc2_fru = o.bpc2_fru;
    for (int k = 0; k < 3; ++k) {
        bpr1_fru[k] = o.bpr1_fru[k];
        bpd1_fru[k] = o.bpd1_fru[k];
        bpr2_fru[k] = o.bpr2_fru[k];
        bpd2_fru[k] = o.bpd2_fru[k];
    }
    return *this;
}

void bpaVPD::setTimestamp(const char* ts) { setTimestampText(timestamp, ts); }

namespace {

// The forms the table dump composes in memory, written to a stream.
template <class T>
std::ostream& writeForm(std::ostream& os, const T& v)
{
    vpd::TextBuffer text(256);
    text.put(v);
    // write is unformatted output, so a field width or fill set on the stream does not affect this
    // text.
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

std::ostream& operator<<(std::ostream& os, const mtms& m) { return writeForm(os, m); }

std::ostream& operator<<(std::ostream& os, const fru_stanza& f) { return writeForm(os, f); }
