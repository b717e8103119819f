// vpd_dump [sma|chassis|bpa|all]
//
// Opens the VPD database read-only under the current UFRA_ROOT and writes
// the named table (all three, chassis then SMA then BPA, by default) with
// showVPD. When the database cannot be opened it prints the database's own
// message and exits 1; an unknown argument exits 2.

#include "vpdDB.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    const char* which = argc > 1 ? argv[1] : "all";
    std::vector<table_t> tables;
    if (std::strcmp(which, "sma") == 0) {
        tables = {SMA_TABLE};
    } else if (std::strcmp(which, "chassis") == 0) {
        tables = {CHASSIS_TABLE};
    } else if (std::strcmp(which, "bpa") == 0) {
        tables = {BPA_TABLE};
    } else if (std::strcmp(which, "all") == 0) {
        tables = {CHASSIS_TABLE, SMA_TABLE, BPA_TABLE};
    } else {
        std::fprintf(stderr, "usage: vpd_dump [sma|chassis|bpa|all]\n");
        return 2;
    }
    try {
        vpdDB db(1);
        for (table_t t : tables)
            db.showVPD(t);
    } catch (int) {
        std::printf("%s\n", trace_msg);
        return 1;
    }
    return 0;
}
