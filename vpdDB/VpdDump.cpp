// showVPD: one table of the VPD database as text on standard output.

#include "vpdDB.h"

#include "VpdScan.h"

#include <iostream>
#include <sstream>

namespace {

struct Loc {
    loc_id_t id;
};

std::ostream& operator<<(std::ostream& os, const Loc& l)
{
    const loc_id_t& id = l.id;
    os << " nwk " << id.getNetwork() << " type " << id.getType() << " frame " << id.getFrame()
       << " cage " << id.getCage() << " chip " << id.getChip() << " version "
       << static_cast<int>(id.getVersion()) << " ";
    if (id.getVersion() == 0)
        os << "(F) ";
    else if (id.getVersion() == 1)
        os << "(P) ";
    return os;
}

struct Stamp {
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const Stamp& s)
{
    return os.write(s.text, static_cast<std::streamsize>(printableLength(s.text, 28)));
}

void dumpSma(std::ostream& os, const smaVPD& r)
{
    os << "location id: " << Loc{r.getLocid()} << '\n'
       << "sma fru:     " << r.sma_fru << '\n'
       << "CEC_mtms:    " << r.cec_mtms << '\n'
       << "neighbor_id: " << Loc{r.getNeighborid()} << '\n'
       << "timestamp: " << Stamp{r.timestamp} << '\n';
}

void dumpChassis(std::ostream& os, const chassisVPD& r)
{
    os << "location id: " << Loc{r.getLocid()} << '\n'
       << "switch mtms:\n " << r.sw_mtms << '\n'
       << "switch fru: \n " << r.sw_fru << '\n'
       << "dca1 fru: \n " << r.dca1_fru << '\n'
       << "dca2 fru: \n " << r.dca2_fru << '\n'
       << "riser card data include neighbor info:  " << '\n';
    for (int i = 0; i < chassisVPD::RISERS; ++i) {
        loc_id_t nbr1, nbr2;
        int port1 = 0, port2 = 0;
        fru_stanza fru;
        r.getRiserVPD(nbr1, port1, nbr2, port2, fru, i);
        os << "\nneighbor1: " << Loc{nbr1} << " port " << port1 << "\nneighbor2: " << Loc{nbr2}
           << " port " << port2 << "\nriser fru: " << fru << '\n';
    }
    os << Stamp{r.timestamp} << '\n';
}

void dumpBpa(std::ostream& os, const bpaVPD& r)
{
    os << "location id:   " << Loc{r.getLocid()} << '\n'
       << "frame mtms:    " << r.frame_mtms << '\n'
       << "bpa1: " << " \n"
       << "bpc fru:       " << r.bpc1_fru << '\n';
    for (const fru_stanza& f : r.bpr1_fru)
        os << "bpr fru:       " << f << " \n";
    for (const fru_stanza& f : r.bpd1_fru)
        os << "bpd fru:       " << f << " \n";
    os << "bpa2: " << '\n' << "bpc fru:      " << r.bpc2_fru << '\n';
    for (const fru_stanza& f : r.bpr2_fru)
        os << "bpr fru:       " << f << " \n";
    for (const fru_stanza& f : r.bpd2_fru)
        os << "bpd fru:       " << f << " \n";
    os << Stamp{r.timestamp} << '\n';
}

// Title, then one block per whole record; on an empty file only the title.
template <class T>
void dumpTable(std::fstream& f, const char* title, const char* empty_msg,
               void (*dump)(std::ostream&, const T&))
{
    std::cout << title << '\n' << std::flush;
    // Each block is composed apart and written in one piece.
    std::ostringstream block;
    T rec;
    long n = vpd::scanRecords(f, sizeof(T), [&](const unsigned char* image) {
        rec.loadImage(image);
        block.str(std::string());
        dump(block, rec);
        std::cout << block.str() << std::flush;
        return false;
    });
    if (n == 0)
        vpd::trace("%s", empty_msg);
}

} // namespace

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
