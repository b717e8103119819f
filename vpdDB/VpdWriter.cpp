// The write side of the VPD database: a fresh set of files, and putVPD.

#include "vpdDB.h"

#include "VpdScan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool sameKey(const loc_id_t& a, const loc_id_t& b, bool with_chip)
{
    return a.getFrame() == b.getFrame() && a.getCage() == b.getCage() &&
           (!with_chip || a.getChip() == b.getChip());
}

} // namespace

bool vpdDB::renameFiles(const std::string& table_name)
{
    int fd = ::open(table_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true; // nothing to keep
    ::close(fd);
    std::string old_name = table_name + ".old";
    return std::rename(table_name.c_str(), old_name.c_str()) == 0;
}

vpdDB::vpdDB()
{
    // Every rename happens before any file is truncated: a rename that fails
    // leaves the only copy of that file where it was.
    static const struct {
        std::string (*path)();
        const char* name;
    } tables[] = {{vpd::chassisPath, "chassisTbl"}, {vpd::bpaPath, "bpaTbl"}, {vpd::smaPath, "smaTbl"}};
    for (const auto& t : tables) {
        if (!renameFiles(t.path())) {
            vpd::trace("Failed to rename the %s", t.name);
            throw 1;
        }
    }

    if (std::getenv("VPD_TRACE_ON") != nullptr && vpd::startTraceFile())
        vpd_trace_on = true;

    const std::ios::openmode create = std::ios::in | std::ios::out | std::ios::trunc;
    openTable(chassisTbl, vpd::chassisPath(), create, "chassisTbl");
    openTable(bpaTbl, vpd::bpaPath(), create, "bpaTbl");
    openTable(smaTbl, vpd::smaPath(), create, "smaTbl");
}

int vpdDB::putVPD(loc_id_t loc_id, void* vpd_data)
{
    // The file, record size and key of the record's kind.
    struct Kind {
        Table* table;
        std::size_t size;
        bool key_has_chip;
        const char* name;
    } kind;
    switch (loc_id.getType()) {
    case SMA:
        kind = {&smaTbl, sizeof(smaVPD), true, "smaTbl"};
        break;
    case BPA:
        kind = {&bpaTbl, sizeof(bpaVPD), false, "bpaTbl"};
        break;
    case CHASSIS:
        kind = {&chassisTbl, sizeof(chassisVPD), false, "chassisTbl"};
        break;
    default:
        vpd::trace("unknow type, %d\n", static_cast<int>(loc_id.getType()));
        return 0;
    }
    std::fstream& f = kind.table->stream;

    bool matched = false;
    long records = vpd::scanRecords(f, kind.size, [&](const unsigned char* rec) {
        return matched = sameKey(storedLocId(rec), loc_id, kind.key_has_chip);
    });
    int rc = 0;
    if (f.bad()) {
        vpd::trace("Failed to read the %s", kind.name);
        rc = 1;
    }

    // A match is replaced in place. Otherwise the record goes after the last
    // whole record of the file, over a partial one that a failed write may
    // have left, so every record stays at a multiple of the record size.
    const std::streamoff size = static_cast<std::streamoff>(kind.size);
    f.clear();
    if (matched) {
        f.seekp((records - 1) * size);
    } else {
        f.seekp(0, std::ios::end);
        std::streamoff end = f.tellp();
        f.seekp(end < 0 ? 0 : end - end % size);
    }
    f.write(static_cast<const char*>(vpd_data), static_cast<std::streamsize>(kind.size));
    bool written = f.good();
    f.flush();
    if (!written || !f.good()) {
        vpd::trace("Failed to write to the %s", kind.name);
        kind.table->reopen();
        rc = 1;
    }
    return rc;
}
