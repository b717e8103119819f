// The VPD database's three record files are read as whatever bytes they
// hold (another program writes them; a file may be cut, padded or made by
// hand): every query and every table dump must stay inside the records read
// and give 0 or 4, whatever the files hold.
//
// Input: two 16-bit little-endian lengths (chassis file, BPA file), three
// bytes that pick the frame, cage and adapter or network asked for, then the
// chassis, BPA and SMA files' bytes, the SMA file taking the rest. The seeds
// are the database of tests/fixtures/vpddb.

#include "vpdDB.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

namespace {

std::string root;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void removeRoot()
{
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void put(const char* name, const uint8_t* bytes, size_t n)
{
    std::ofstream f(root + "/opt/ufra/data/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    check(f.good());
}

bool found(int rc)
{
    check(rc == 0 || rc == 4);
    return rc == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/qorn-vpd-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    root = tmpl;
    std::filesystem::create_directories(root + "/opt/ufra/data");
    setenv("UFRA_ROOT", root.c_str(), 1);
    std::atexit(removeRoot);
    // The dumps go to standard output.
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    size_t chassis_len = static_cast<size_t>(data[0] | data[1] << 8);
    size_t bpa_len = static_cast<size_t>(data[2] | data[3] << 8);
    const unsigned frame = data[4], cage = data[5], which = data[6];
    const uint8_t* files = data + 7;
    size_t left = size - 7;
    chassis_len = chassis_len < left ? chassis_len : left;
    left -= chassis_len;
    bpa_len = bpa_len < left ? bpa_len : left;
    left -= bpa_len;
    put("chassis_vpd.db", files, chassis_len);
    put("bpa_vpd.db", files + chassis_len, bpa_len);
    put("sma_vpd.db", files + chassis_len + bpa_len, left);

    // A name asked for: the first 17 bytes of the input's files.
    mtms asked;
    std::memcpy(static_cast<void*>(&asked), files, size - 7 < sizeof asked ? size - 7 : sizeof asked);

    try {
        vpdDB db(1);
        std::list<loc_id_t> ids;
        std::list<mtms> names;
        if (found(db.getCECmtms(ids, names)))
            check(!ids.empty() && ids.size() == names.size());
        std::list<smaVPD> smas;
        if (found(db.getSMAvpd(frame, cage, which % 3, smas)))
            check(!smas.empty() && left >= smaVPD::SIZE * smas.size());
        std::list<bpaVPD> bpas;
        if (found(db.getBPAvpdNW(which, bpas)))
            check(!bpas.empty() && bpa_len >= bpaVPD::SIZE * bpas.size());
        bpaVPD bpa;
        found(db.getBPAvpd(frame, cage, bpa));
        found(db.getBPAvpd(asked, bpa));
        chassisVPD sw;
        found(db.getSwitchvpd(frame, cage, sw));
        std::list<chassisVPD> sws;
        if (found(db.getSwitchvpd(frame, sws)))
            check(!sws.empty() && chassis_len >= chassisVPD::SIZE * sws.size());
        sws.clear();
        found(db.getSwitchvpdNW(which, sws));
        found(db.getSwitchvpd(asked, sw));
        names.clear();
        found(db.getSwitchmtms(frame, names));
        long when = 0;
        check(db.getCECtimestamp(when) == 0);
        check(db.showVPD(SMA_TABLE) == 0 && db.showVPD(CHASSIS_TABLE) == 0 && db.showVPD(BPA_TABLE) == 0);
        // 0 lies outside the tables yet inside what the type can hold.
        check(db.showVPD(static_cast<table_t>(which & 3)) == 0);
    } catch (int) {
        check(false); // the three files exist: the read-only open cannot fail
    }
    return 0;
}
