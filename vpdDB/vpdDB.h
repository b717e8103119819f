#ifndef VPD_DB_H
#define VPD_DB_H

// The VPD database: the chassis, BPA and SMA record files, each held open as
// a file stream and scanned from its start by every query. The read-only
// constructor serves the VPD tool; the create constructor and putVPD serve
// a program that fills the database. Nothing locks the files.
//
// Every failure message is composed into trace_msg (256 bytes, the most
// recent message); it reaches standard output as a time-stamped trace line
// only while vpd_trace_on is true, which only the create constructor sets.
// One object must not be used from two threads at once.

#include "VpdRecords.h"

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

extern bool vpd_trace_on;
extern char trace_msg[256];

enum table_t { SMA_TABLE = 1, CHASSIS_TABLE = 2, BPA_TABLE = 3 };

class vpdDB {
public:
    // Read-only: opens the three existing files for reading. Throws the int 1
    // (message in trace_msg) when one cannot be opened.
    explicit vpdDB(int);
    // The same, null instead of the throw (message in trace_msg): each reader
    // decides what a missing database means for it.
    static std::unique_ptr<vpdDB> openForReading();
    // Create: keeps the previous files as ".old" files, starts the trace file
    // when VPD_TRACE_ON is set, and opens three new empty files. Throws the
    // int 1 when a rename or an open fails; nothing is truncated after a
    // failed rename.
    vpdDB();
    ~vpdDB();
    vpdDB(const vpdDB&) = delete;
    vpdDB& operator=(const vpdDB&) = delete;

    // Queries: 0 when found, 4 when the table is empty or nothing matched.
    // Lists are appended to; single records are assigned only on success.
    int getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list);
    int getSMAvpd(unsigned frame, unsigned cage, unsigned adapter, std::list<smaVPD>& vpd_list);
    int getBPAvpdNW(unsigned network, std::list<bpaVPD>& bpa_list);
    int getBPAvpd(unsigned frame, unsigned cage, bpaVPD& bpa_vpd);
    int getBPAvpd(mtms frame_mtms, bpaVPD& bpa_vpd);
    int getSwitchvpd(unsigned frame, unsigned cage, chassisVPD& switch_vpd);
    int getSwitchvpd(unsigned frame, std::list<chassisVPD>& vpd_list);
    int getSwitchvpdNW(unsigned network, std::list<chassisVPD>& vpd_list);
    int getSwitchvpd(mtms sw_mtms, chassisVPD& switch_vpd);
    int getSwitchmtms(unsigned frame, std::list<mtms>& switch_mtms);

    // Modification time of the SMA file, taken by path: 0, or -1 when the
    // file status is not available.
    int getCECtimestamp(long& cec_time);

    // Writes one table to standard output; 0 in every case.
    int showVPD(table_t table_name);

    // Reads each table once, whole, and from then on answers the queries by
    // frame and cage (getSwitchvpd, getBPAvpd, getSMAvpd) from that copy,
    // through an index, with the same results and messages. For a reader
    // that asks many of them while nothing changes the files.
    void holdTables();

    // Stores one record image (172, 1716 or 2584 bytes by the type of
    // loc_id, ids and ports already big-endian): replaces the record with the
    // same key, else appends. 0 when written and flushed, 1 when the scan,
    // the write or the flush failed; an unknown type writes nothing and
    // gives 0.
    int putVPD(loc_id_t loc_id, void* vpd_data);

    // The first database name (chassis, BPA, SMA) that holds something
    // other than a regular file, such as a directory or a FIFO; empty when
    // none does. Such a name is no table: opening it fails as for a missing
    // file.
    static std::string notRegularFile();

private:
    // One file stream with a read buffer of its own, so a scan reads many
    // records per system call.
    // A table's whole records as read once, and where each frame and cage
    // has records (their numbers, in file order).
    struct Held {
        std::unique_ptr<char[]> records;
        std::size_t size = 0;  // of one record
        std::size_t count = 0; // whole records
        // (position key, record number) of every record, in key order and,
        // within a key, in file order.
        std::vector<std::pair<unsigned long long, std::size_t>> at;
        const unsigned char* record(std::size_t i) const
        {
            return reinterpret_cast<const unsigned char*>(records.get()) + i * size;
        }
        // The index entries of the records at frame and cage, in file
        // order: [first, last), empty when there are none.
        std::pair<const std::pair<unsigned long long, std::size_t>*,
                  const std::pair<unsigned long long, std::size_t>*>
        atPosition(unsigned frame, unsigned cage) const;
    };

    struct Table {
        std::unique_ptr<char[]> buffer;
        std::fstream stream;
        std::string path;
        std::ios::openmode mode = std::ios::in;
        std::unique_ptr<Held> held; // after holdTables
        Table();
        void hold(std::size_t record_size);
        // Closes and opens the file again (never truncating): drops output
        // that a failed write left pending, which would otherwise reach the
        // file later at another position.
        void reopen();
    };

    // False when the file exists, can be read, and could not be renamed.
    static bool renameFiles(const std::string& table_name);
    static void openTable(Table& t, const std::string& path, std::ios::openmode mode,
                          const char* name);

    Table chassisTbl;
    Table bpaTbl;
    Table smaTbl;
};

#endif
