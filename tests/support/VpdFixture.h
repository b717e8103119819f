#ifndef QORN_TEST_VPD_FIXTURE_H
#define QORN_TEST_VPD_FIXTURE_H

// VPD database files for tests, written from plain field values at the
// byte offsets of the record layout by code of their own (not with the
// database's record types), so a layout mistake in those types shows.
// Texts are copied byte for byte, cut to their field's full width: a text
// of the full width leaves the field without a terminator.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace qorntest {

// The packed location id; each field is cut to its bit width.
uint32_t vpdLocId(unsigned network, unsigned type, unsigned frame, unsigned cage, unsigned chip);

struct VpdFru {
    std::string ds, pn, ec, fn, sn, cc, yl;
};

struct VpdMtms {
    std::string tm, se;
};

struct VpdSma {
    uint32_t loc = 0;
    VpdFru fru;
    VpdMtms cec;
    uint32_t neighbor = 0;
    std::string timestamp;
};

struct VpdRiser {
    uint32_t nbr1 = 0;
    int32_t port1 = 0;
    uint32_t nbr2 = 0;
    int32_t port2 = 0;
    VpdFru fru;
};

struct VpdChassis {
    uint32_t loc = 0;
    VpdMtms sw;
    VpdFru sw_fru, dca1, dca2;
    std::array<VpdRiser, 16> risers;
    std::string timestamp;
};

struct VpdBpa {
    uint32_t loc = 0;
    std::string timestamp;
    VpdMtms frame;
    VpdFru bpc1;
    std::array<VpdFru, 3> bpr1, bpd1;
    VpdFru bpc2;
    std::array<VpdFru, 3> bpr2, bpd2;
};

// One record image: 172, 2584 or 1716 bytes, padding zero.
std::string vpdRecord(const VpdSma& r);
std::string vpdRecord(const VpdChassis& r);
std::string vpdRecord(const VpdBpa& r);

// The three database files under root (a ScratchRoot's path): each is the
// concatenation of its records (or any bytes a test wants there).
struct VpdFiles {
    std::string chassis, bpa, sma;
};
std::string vpdChassisFile(const std::string& root);
std::string vpdBpaFile(const std::string& root);
std::string vpdSmaFile(const std::string& root);
// Writes the three files; false when one cannot be written.
bool writeVpdFiles(const std::string& root, const VpdFiles& files);

// The int that f throws (the database's constructors throw 1), 0 when none.
int intThrownBy(const std::function<void()>& f);

} // namespace qorntest

#endif
