// The least a query of the VPD tool pays: start a program, open the three
// database files read-only through the database class and read each of them
// once, whole, into the index its lookups use. Nothing is written. The VPD
// tool's benchmark times it as the baseline of its ratios.
//   vpd_read_once     status 0, or 3 when the database cannot be opened

#include "vpdDB.h"

int main()
{
    std::unique_ptr<vpdDB> db = vpdDB::openForReading();
    if (!db)
        return 3;
    db->holdTables();
    return 0;
}
