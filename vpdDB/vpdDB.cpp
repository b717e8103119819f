// The read side of the VPD database: opening, the queries and the file time.

#include "vpdDB.h"

#include "VpdScan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <unordered_set>

namespace {

// A 64 KiB read buffer per file: a full scan costs one system call per
// 64 KiB, not one per record.
constexpr std::size_t STREAM_BUFFER = 64 * 1024;

constexpr std::size_t SMA_SIZE = sizeof(smaVPD);
constexpr std::size_t CHASSIS_SIZE = sizeof(chassisVPD);
constexpr std::size_t BPA_SIZE = sizeof(bpaVPD);

// Offsets of the fields the queries compare, straight in the record bytes.
constexpr std::size_t SMA_MTMS_AT = offsetof(smaVPD, cec_mtms);
constexpr std::size_t CHASSIS_MTMS_AT = offsetof(chassisVPD, sw_mtms);
constexpr std::size_t BPA_MTMS_AT = offsetof(bpaVPD, frame_mtms);

loc_id_t idOf(const unsigned char* rec) { return storedLocId(rec); }

bool atFrameCage(const unsigned char* rec, unsigned frame, unsigned cage)
{
    loc_id_t id = idOf(rec);
    return id.getFrame() == frame && id.getCage() == cage;
}

// Both type-models (8 bytes) and both serials (7 bytes) equal as
// zero-terminated texts.
bool sameMtms(const unsigned char* stored, const mtms& key)
{
    const char* s = reinterpret_cast<const char*>(stored);
    return std::strncmp(s, key.tm, 8) == 0 && std::strncmp(s + sizeof key.tm, key.se, 7) == 0;
}

mtms mtmsAt(const unsigned char* p)
{
    mtms m;
    std::memcpy(static_cast<void*>(&m), p, sizeof m);
    return m;
}

bool inAdapter(unsigned chip, unsigned adapter)
{
    switch (adapter) {
    case 1:
        return chip == 0 || chip == 1 || chip == 4 || chip == 5;
    case 2:
        return chip == 2 || chip == 3 || chip == 6 || chip == 7;
    default:
        return false;
    }
}

template <class T>
T recordOf(const unsigned char* rec)
{
    T v;
    v.loadImage(rec);
    return v;
}

} // namespace

vpdDB::Table::Table() : buffer(new char[STREAM_BUFFER])
{
    stream.rdbuf()->pubsetbuf(buffer.get(), STREAM_BUFFER);
}

void vpdDB::Table::reopen()
{
    stream.close();
    stream.clear();
    stream.rdbuf()->pubsetbuf(buffer.get(), STREAM_BUFFER);
    stream.open(path, (mode & ~std::ios::trunc) | std::ios::binary);
}

void vpdDB::openTable(Table& t, const std::string& path, std::ios::openmode mode, const char* name)
{
    t.path = path;
    t.mode = mode;
    t.stream.open(path, mode | std::ios::binary);
    if (!t.stream.is_open()) {
        vpd::trace("Failed to open the %s", name);
        throw 1;
    }
}

vpdDB::vpdDB(int)
{
    // A throw closes what was opened before: the members are complete.
    openTable(chassisTbl, vpd::chassisPath(), std::ios::in, "chassisTbl");
    openTable(bpaTbl, vpd::bpaPath(), std::ios::in, "bpaTbl");
    openTable(smaTbl, vpd::smaPath(), std::ios::in, "smaTbl");
}

vpdDB::~vpdDB()
{
    chassisTbl.stream.close();
    bpaTbl.stream.close();
    smaTbl.stream.close();
    if (vpd_trace_on) {
        // Standard output is the trace file the create constructor opened.
        std::cout.flush();
        std::fflush(stdout);
        ::close(STDOUT_FILENO);
    }
}

int vpdDB::getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list)
{
    // The positions already listed, the caller's entries included.
    auto position = [](const loc_id_t& id) { return (id.getFrame() << 8) | id.getCage(); };
    std::unordered_set<unsigned> seen;
    for (const loc_id_t& id : id_list)
        seen.insert(position(id));
    long n = vpd::scanRecords(smaTbl.stream, SMA_SIZE, [&](const unsigned char* rec) {
        loc_id_t id = idOf(rec);
        if (seen.insert(position(id)).second) {
            id_list.push_back(id);
            mtms_list.push_back(mtmsAt(rec + SMA_MTMS_AT));
        }
        return false;
    });
    if (n == 0) {
        vpd::trace("The sma table is empty");
        return 4;
    }
    return 0;
}

int vpdDB::getSMAvpd(unsigned frame, unsigned cage, unsigned adapter, std::list<smaVPD>& vpd_list)
{
    bool found = false;
    long n = vpd::scanRecords(smaTbl.stream, SMA_SIZE, [&](const unsigned char* rec) {
        if (atFrameCage(rec, frame, cage) && inAdapter(idOf(rec).getChip(), adapter)) {
            vpd_list.push_back(recordOf<smaVPD>(rec));
            found = true;
        }
        return false;
    });
    if (n == 0) {
        vpd::trace("The sma table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified frame %d, cage %d is not in the smaTbl", static_cast<int>(frame),
                   static_cast<int>(cage));
        return 4;
    }
    return 0;
}

int vpdDB::getBPAvpdNW(unsigned network, std::list<bpaVPD>& bpa_list)
{
    bool found = false;
    long n = vpd::scanRecords(bpaTbl.stream, BPA_SIZE, [&](const unsigned char* rec) {
        if (idOf(rec).getNetwork() == network) {
            bpa_list.push_back(recordOf<bpaVPD>(rec));
            found = true;
        }
        return false;
    });
    if (n == 0) {
        vpd::trace("The bpa table is empty ");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified network %d is not find in the bpaTbl", static_cast<int>(network));
        return 4;
    }
    return 0;
}

int vpdDB::getBPAvpd(unsigned frame, unsigned cage, bpaVPD& bpa_vpd)
{
    bpaVPD hit;
    bool found = false;
    long n = vpd::scanRecords(bpaTbl.stream, BPA_SIZE, [&](const unsigned char* rec) {
        if (!atFrameCage(rec, frame, cage))
            return false;
        hit.loadImage(rec);
        return found = true;
    });
    if (n == 0) {
        vpd::trace("The bpa table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified frame %d, cage %d is not find in the bpaTbl",
                   static_cast<int>(frame), static_cast<int>(cage));
        return 4;
    }
    bpa_vpd = hit;
    return 0;
}

int vpdDB::getBPAvpd(mtms frame_mtms, bpaVPD& bpa_vpd)
{
    bpaVPD hit;
    bool found = false;
    long n = vpd::scanRecords(bpaTbl.stream, BPA_SIZE, [&](const unsigned char* rec) {
        if (!sameMtms(rec + BPA_MTMS_AT, frame_mtms))
            return false;
        hit.loadImage(rec);
        return found = true;
    });
    if (n == 0) {
        vpd::trace("The bpa table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified mtms is not find in the bpaTbl");
        return 4;
    }
    bpa_vpd = hit;
    return 0;
}

int vpdDB::getSwitchvpd(unsigned frame, unsigned cage, chassisVPD& switch_vpd)
{
    chassisVPD hit;
    bool found = false;
    long n = vpd::scanRecords(chassisTbl.stream, CHASSIS_SIZE, [&](const unsigned char* rec) {
        if (!atFrameCage(rec, frame, cage))
            return false;
        hit.loadImage(rec);
        return found = true;
    });
    if (n == 0) {
        vpd::trace("The switch chassis table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified frame %d, cage %d is not find in the chassisTable",
                   static_cast<int>(frame), static_cast<int>(cage));
        return 4;
    }
    switch_vpd = hit;
    return 0;
}

int vpdDB::getSwitchvpd(unsigned frame, std::list<chassisVPD>& vpd_list)
{
    bool found = false;
    long n = vpd::scanRecords(chassisTbl.stream, CHASSIS_SIZE, [&](const unsigned char* rec) {
        if (idOf(rec).getFrame() == frame) {
            vpd_list.push_back(recordOf<chassisVPD>(rec));
            found = true;
        }
        return false;
    });
    if (n == 0) {
        vpd::trace("The switch chassis table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified frame %d is not find in the chassisTable", static_cast<int>(frame));
        return 4;
    }
    return 0;
}

int vpdDB::getSwitchvpdNW(unsigned network, std::list<chassisVPD>& vpd_list)
{
    bool found = false;
    long n = vpd::scanRecords(chassisTbl.stream, CHASSIS_SIZE, [&](const unsigned char* rec) {
        if (idOf(rec).getNetwork() == network) {
            vpd_list.push_back(recordOf<chassisVPD>(rec));
            found = true;
        }
        return false;
    });
    if (n == 0) {
        vpd::trace("The switch chassis table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified network %d is not find in the chassisTable",
                   static_cast<int>(network));
        return 4;
    }
    return 0;
}

int vpdDB::getSwitchvpd(mtms sw_mtms, chassisVPD& switch_vpd)
{
    chassisVPD hit;
    bool found = false;
    long n = vpd::scanRecords(chassisTbl.stream, CHASSIS_SIZE, [&](const unsigned char* rec) {
        if (!sameMtms(rec + CHASSIS_MTMS_AT, sw_mtms))
            return false;
        hit.loadImage(rec);
        return found = true;
    });
    if (n == 0) {
        vpd::trace("The switch chassis table is empty ");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified switch mtms not find in the chassisTable");
        return 4;
    }
    switch_vpd = hit;
    return 0;
}

int vpdDB::getSwitchmtms(unsigned frame, std::list<mtms>& switch_mtms)
{
    bool found = false;
    long n = vpd::scanRecords(chassisTbl.stream, CHASSIS_SIZE, [&](const unsigned char* rec) {
        if (idOf(rec).getFrame() == frame) {
            switch_mtms.push_back(mtmsAt(rec + CHASSIS_MTMS_AT));
            found = true;
        }
        return false;
    });
    if (n == 0) {
        vpd::trace("The switch chassis table is empty");
        return 4;
    }
    if (!found) {
        vpd::trace("The specified frame %d is not in the chassis table", static_cast<int>(frame));
        return 4;
    }
    return 0;
}

int vpdDB::getCECtimestamp(long& cec_time)
{
    struct stat st {};
    if (::stat(vpd::smaPath().c_str(), &st) != 0) {
        vpd::trace("the file status is not available");
        return -1;
    }
    cec_time = static_cast<long>(st.st_mtime);
    return 0;
}
