// showVPD: one table of the VPD database as text on standard output.

#include "vpdDB.h"

#include "VpdScan.h"
#include "VpdText.h"

#include <iostream>

namespace {

using vpd::TextBuffer;

// Writes the id as labelled fields with no line end. The tag depends on the version: 0 gives (F),
// 1 gives (P), another value none. The ids passed in here come from storedLocId, which builds them
// with version 0.
void putLoc(TextBuffer& out, const loc_id_t& id)
{
    out.lit(" nwk ");
    out.num(id.getNetwork());
    out.lit(" type ");
    out.num(id.getType());
    out.lit(" frame ");
    out.num(id.getFrame());
    out.lit(" cage ");
    out.num(id.getCage());
    out.lit(" chip ");
    out.num(id.getChip());
    out.lit(" version ");
    out.num(id.getVersion());
    out.put(' ');
    if (id.getVersion() == 0)
        out.lit("(F) ");
    else if (id.getVersion() == 1)
        out.lit("(P) ");
}

// The width goes along because a timestamp may fill all 28 bytes with no zero byte behind it.
void putStamp(TextBuffer& out, const char* text) { out.printable(text, 28); }

void dumpSma(TextBuffer& out, const smaVPD& r)
{
    out.lit("location id: ");
    putLoc(out, r.getLocid());
    out.lit("\nsma fru:     ");
    out.put(r.sma_fru);
    out.lit("\nCEC_mtms:    ");
    out.put(r.cec_mtms);
    out.lit("\nneighbor_id: ");
    putLoc(out, r.getNeighborid());
    out.lit("\ntimestamp: ");
    putStamp(out, r.timestamp);
    out.put('\n');
}

// Prints the fixed units first, then all 16 riser entries in index order; an unused entry is
// printed like the others.
void dumpChassis(TextBuffer& out, const chassisVPD& r)
{
    out.lit("location id: ");
    putLoc(out, r.getLocid());
    out.lit("\nswitch mtms:\n ");
    out.put(r.sw_mtms);
    out.lit("\nswitch fru: \n ");
    out.put(r.sw_fru);
    out.lit("\ndca1 fru: \n ");
    out.put(r.dca1_fru);
    out.lit("\ndca2 fru: \n ");
    out.put(r.dca2_fru);
    out.lit("\nriser card data include neighbor info:  \n");
    // The riser's own fields: the FRU text stops at a field's last byte and
    // its first zero byte, as its bounded copy would.
    for (const riser_vpd_t& riser : r.riser) {
        out.lit("\nneighbor1: ");
        // Ids and ports lie in the record in big-endian order, so they are decoded, not read
        // directly: port 1 is stored as 00 00 00 01, which a little-endian host would read as
        // 16777216.
        putLoc(out, storedLocId(&riser.nbr1));
        out.lit(" port ");
        out.num(storedPort(&riser.port1));
        out.lit("\nneighbor2: ");
        putLoc(out, storedLocId(&riser.nbr2));
        out.lit(" port ");
        out.num(storedPort(&riser.port2));
        out.lit("\nriser fru: ");
        out.put(riser.riser_fru);
        out.put('\n');
    }
    putStamp(out, r.timestamp);
    out.put('\n');
}

// Prints the two halves one after the other, each as its bpc, three bpr and three bpd units. The
// literals fix the output down to its blanks: the second bpc label has one fewer than the first.
void dumpBpa(TextBuffer& out, const bpaVPD& r)
{
    out.lit("location id:   ");
    putLoc(out, r.getLocid());
    out.lit("\nframe mtms:    ");
    out.put(r.frame_mtms);
    out.lit("\nbpa1:  \nbpc fru:       ");
    out.put(r.bpc1_fru);
    out.put('\n');
    for (const fru_stanza& f : r.bpr1_fru) {
        out.lit("bpr fru:       ");
        out.put(f);
        out.lit(" \n");
    }
    for (const fru_stanza& f : r.bpd1_fru) {
        out.lit("bpd fru:       ");
        out.put(f);
        out.lit(" \n");
    }
    out.lit("bpa2: \nbpc fru:      ");
    out.put(r.bpc2_fru);
    out.put('\n');
    for (const fru_stanza& f : r.bpr2_fru) {
        out.lit("bpr fru:       ");
        out.put(f);
        out.lit(" \n");
    }
    for (const fru_stanza& f : r.bpd2_fru) {
        out.lit("bpd fru:       ");
        out.put(f);
        out.lit(" \n");
    }
    putStamp(out, r.timestamp);
    out.put('\n');
}

// Title, then one block per whole record; on an empty file only the title.
// Blocks are composed in memory and written whole, many at a time: a large
// table's dump runs to megabytes, and its reader takes it in large pieces.
template <class T>
void dumpTable(std::fstream& f, const char* title, const char* empty_msg,
               void (*dump)(TextBuffer&, const T&))
{
    // Flushed before the scan, so the title is out ahead of the record blocks and the empty-table
    // message.
    std::cout << title << '\n' << std::flush;
    TextBuffer out(TextBuffer::SPILL + 8192);
    T rec;
    long n = vpd::scanRecords(f, sizeof(T), [&](const unsigned char* image) {
        // One rec serves the whole scan: loadImage overwrites all sizeof(T) bytes, so nothing of
        // the previous record remains.
        rec.loadImage(image);
        dump(out, rec);
        out.spill(std::cout);
        return false;
    });
    // Writes what the buffer still holds after the last record.
    out.writeTo(std::cout);
    std::cout.flush();
    if (n == 0)
        vpd::trace("%s", empty_msg);
}

} // namespace

// Gives 0 in every case, also for an empty table or an unknown name, so the result does not tell
// these apart.
int vpdDB::showVPD(table_t table_name)
{
    switch (table_name) {
    case SMA_TABLE:
        dumpTable<smaVPD>(smaTbl.stream, "show SMA table:", "The sma table is empty ", dumpSma);
        break;
    case CHASSIS_TABLE:
        dumpTable<chassisVPD>(chassisTbl.stream, "show chassis table:",
                              "The switch chassis table is empty ", dumpChassis);
        break;
    case BPA_TABLE:
        dumpTable<bpaVPD>(bpaTbl.stream, "show BPA table:", "The bpa table is empty ", dumpBpa);
        break;
    default:
        vpd::trace("unknown table name %d", static_cast<int>(table_name));
        break;
    }
    return 0;
}
