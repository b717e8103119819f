/*
 * Builds binary database records as zero-filled strings and writes them to the three files under a
 * root directory. Each vpdRecord() allocates the full record first, then the put helpers overwrite
 * fields at fixed offsets, so bytes that no field covers stay zero.
 */
#include "VpdFixture.h"

#include <filesystem>
#include <fstream>

namespace qorntest {

namespace {

// Replaces as many bytes as it copies, so the record keeps its length and later offsets stay
// right. "KVT1" in a 5-byte field leaves one zero behind it.
void putText(std::string& rec, std::size_t at, std::size_t width, const std::string& text)
{
    rec.replace(at, std::min(width, text.size()), text, 0, std::min(width, text.size()));
}

// Shifting makes the order big-endian on any host: 0x11003042 is stored as 11 00 30 42.
void putBe32(std::string& rec, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        rec[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// FRU stanza, 119 bytes: ds 31, pn 13, ec 13, fn 13, sn 13, cc 5, yl 31.
void putFru(std::string& rec, std::size_t at, const VpdFru& f)
{
    putText(rec, at + 0, 31, f.ds);
    putText(rec, at + 31, 13, f.pn);
    putText(rec, at + 44, 13, f.ec);
    putText(rec, at + 57, 13, f.fn);
    putText(rec, at + 70, 13, f.sn);
    putText(rec, at + 83, 5, f.cc);
    putText(rec, at + 88, 31, f.yl);
}

// MTMS, 17 bytes: type-model 9, serial 8.
void putMtms(std::string& rec, std::size_t at, const VpdMtms& m)
{
    putText(rec, at, 9, m.tm);
    putText(rec, at + 9, 8, m.se);
}

bool writeOne(const std::string& path, const std::string& bytes)
{
    // Opening an ofstream does not create missing directories.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

// From the top: 4 bits network, 4 type, 12 frame, 8 cage, 4 chip. Network 1, type 1, frame 3, cage
// 4, chip 2 gives 0x11003042.
uint32_t vpdLocId(unsigned network, unsigned type, unsigned frame, unsigned cage, unsigned chip)
{
    return ((network & 0xFu) << 28) | ((type & 0xFu) << 24) | ((frame & 0xFFFu) << 12) |
           ((cage & 0xFFu) << 4) | (chip & 0xFu);
}

std::string vpdRecord(const VpdSma& r)
{
    std::string rec(172, '\0');
    putBe32(rec, 0, r.loc);
    putFru(rec, 4, r.fru);
    putMtms(rec, 123, r.cec);
    putBe32(rec, 140, r.neighbor);
    putText(rec, 144, 28, r.timestamp);
    return rec;
}

std::string vpdRecord(const VpdChassis& r)
{
    std::string rec(2584, '\0');
    putBe32(rec, 0, r.loc);
    putMtms(rec, 4, r.sw);
    putFru(rec, 21, r.sw_fru);
    putFru(rec, 140, r.dca1);
    putFru(rec, 259, r.dca2);
    for (std::size_t i = 0; i < r.risers.size(); ++i) {
        const VpdRiser& s = r.risers[i];
        // The second DCA ends at 378, so two zero bytes precede the risers. Each takes 136 bytes:
        // 16 of numbers, 119 of FRU and one of padding. Riser 1 starts at 516, and the sixteenth
        // ends at 2556, where the timestamp begins.
        std::size_t at = 380 + 136 * i;
        putBe32(rec, at, s.nbr1);
        putBe32(rec, at + 4, static_cast<uint32_t>(s.port1));
        putBe32(rec, at + 8, s.nbr2);
        putBe32(rec, at + 12, static_cast<uint32_t>(s.port2));
        putFru(rec, at + 16, s.fru);
    }
    putText(rec, 2556, 28, r.timestamp);
    return rec;
}

std::string vpdRecord(const VpdBpa& r)
{
    std::string rec(1716, '\0');
    putBe32(rec, 0, r.loc);
    putText(rec, 4, 28, r.timestamp);
    putMtms(rec, 32, r.frame);
    putFru(rec, 49, r.bpc1);
    // Each group of three FRUs takes 357 bytes: bpr1 runs from 168 to 525 and bpd1 from there to
    // 882, where bpc2 sits. The last group ends at 1715, leaving one padding byte.
    for (std::size_t k = 0; k < 3; ++k) {
        putFru(rec, 168 + 119 * k, r.bpr1[k]);
        putFru(rec, 525 + 119 * k, r.bpd1[k]);
        putFru(rec, 1001 + 119 * k, r.bpr2[k]);
        putFru(rec, 1358 + 119 * k, r.bpd2[k]);
    }
    putFru(rec, 882, r.bpc2);
    return rec;
}

std::string vpdChassisFile(const std::string& root) { return root + "/opt/ufra/data/chassis_vpd.db"; }
std::string vpdBpaFile(const std::string& root) { return root + "/opt/ufra/data/bpa_vpd.db"; }
std::string vpdSmaFile(const std::string& root) { return root + "/opt/ufra/data/sma_vpd.db"; }

bool writeVpdFiles(const std::string& root, const VpdFiles& files)
{
    // Stops at the first failure; files written before it stay in place.
    return writeOne(vpdChassisFile(root), files.chassis) && writeOne(vpdBpaFile(root), files.bpa) &&
           writeOne(vpdSmaFile(root), files.sma);
}

// Exceptions of other types pass through to the caller, and a thrown 0 looks the same as no throw.
int intThrownBy(const std::function<void()>& f)
{
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

} // namespace qorntest
