// vpd_text [OPTIONS] COMMAND ARGS...
//
// Runs one routine of the VPD tool's text library over the VPD database
// under the current UFRA_ROOT and prints its output:
//
//   loc NETWORK TYPE FRAME CAGE CHIP PORT FORMAT   createLocCode of that id
//   cage FRAME LOGICAL         cageTranslation: the physical cage
//   riser NUM                  riseritoa
//   switchlist NETWORK         getSwitchList: "INDEX FRAME CAGE" up to the
//                              last entry that is not (0, 0)
//   mtms switch|bpa FRAME CAGE outputmtms of the chassis or BPA record there
//   pnsn FRAME CAGE FRU        outputpnsn of a chassis FRU: planar, dca1,
//                              dca2 or riserN (N 0 to 15)
//   netvpd-sw FRAME CAGE       outputnetvpdSW of the chassis there, with its
//                              frame's BPA record at cage 255
//   netvpd-bpa FRAME           outputnetvpdBPA of the frame's BPA at cage 255
//   kelm                       getkelmmtms, then one line per console and BPA
//
// Options set the tool's settings first: -f FRAME, -c CAGE, -i CHIP,
// -d DEVTYPE, -p PORT; -K fills the console list (getkelmmtms) before the
// command. The exit status is the settings' prc; 2 for a bad command line;
// 3 when the database cannot be opened (the routines that open it
// themselves exit 3 silently, and getSwitchList exits 4 when the listing
// cannot be started); 1 when getkelmmtms throws (the int on standard error).

#include "KelmList.h"
#include "LocCode.h"
#include "SwitchList.h"
#include "VitalqSettings.h"
#include "VpdFields.h"
#include "VpdLines.h"
#include "VpdStanzas.h"
#include "vpdDB.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: vpd_text [-f N] [-c N] [-i N] [-d N] [-p N] [-K] COMMAND ARGS...\n"
                 "  loc NETWORK TYPE FRAME CAGE CHIP PORT FORMAT | cage FRAME LOGICAL | riser NUM |\n"
                 "  switchlist NETWORK | mtms switch|bpa FRAME CAGE | pnsn FRAME CAGE FRU |\n"
                 "  netvpd-sw FRAME CAGE | netvpd-bpa FRAME | kelm\n");
    return 2;
}

bool number(const char* s, int& v)
{
    char* end = nullptr;
    long l = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || l < -1000000 || l > 1000000)
        return false;
    v = static_cast<int>(l);
    return true;
}

// The database for reading, or its message on standard error and status 3.
std::unique_ptr<vpdDB> databaseOrExit()
{
    std::unique_ptr<vpdDB> db = vpdDB::openForReading();
    if (db)
        return db;
    std::fprintf(stderr, "vpd_text: %s\n", trace_msg);
    std::exit(3);
}

// The chassis FRU named planar, dca1, dca2 or riserN; false for another name.
bool chassisFru(const chassisVPD& c, const std::string& name, fru_stanza& fru)
{
    if (name == "planar")
        fru = cutFru(c.sw_fru);
    else if (name == "dca1")
        fru = cutFru(c.dca1_fru);
    else if (name == "dca2")
        fru = cutFru(c.dca2_fru);
    else if (name.compare(0, 5, "riser") == 0) {
        int i = 0;
        if (!number(name.c_str() + 5, i) || i < 0 || i >= chassisVPD::RISERS)
            return false;
        loc_id_t n1, n2;
        int p1 = 0, p2 = 0;
        fru_stanza raw;
        c.getRiserVPD(n1, p1, n2, p2, raw, i);
        fru = cutFru(raw);
    } else {
        return false;
    }
    return true;
}

int run(const std::vector<std::string>& a)
{
    const std::string& cmd = a[0];
    std::vector<int> n;
    for (std::size_t i = 1; i < a.size(); ++i) {
        int v = 0;
        n.push_back(number(a[i].c_str(), v) ? v : 0);
    }
    auto args = [&](std::size_t count) { return a.size() == count + 1; };

    if (cmd == "loc" && args(7)) {
        loc_id_t id(n[0], n[1], n[2], n[3], n[4]);
        std::cout << createLocCode(id, n[5], n[6]) << '\n';
    } else if (cmd == "cage" && args(2)) {
        int physical = 0;
        cageTranslation(n[0], n[1], physical);
        std::cout << physical << '\n';
    } else if (cmd == "riser" && args(1)) {
        std::cout << riseritoa(n[0]) << '\n';
    } else if (cmd == "switchlist" && args(1)) {
        std::vector<int> frames(SWITCH_LIST_SIZE), cages(SWITCH_LIST_SIZE);
        getSwitchList(n[0], frames.data(), cages.data());
        int last = SWITCH_LIST_SIZE - 1;
        while (last >= 0 && frames[last] == 0 && cages[last] == 0)
            --last;
        for (int i = 0; i <= last; ++i)
            std::cout << i << ' ' << frames[i] << ' ' << cages[i] << '\n';
    } else if (cmd == "mtms" && args(3) && (a[1] == "switch" || a[1] == "bpa")) {
        std::unique_ptr<vpdDB> db = databaseOrExit();
        const unsigned frame = static_cast<unsigned>(n[1]), cage = static_cast<unsigned>(n[2]);
        if (a[1] == "switch") {
            chassisVPD c;
            db->getSwitchvpd(frame, cage, c);
            outputmtms(c.sw_mtms, c.getLocid());
        } else {
            bpaVPD b;
            db->getBPAvpd(frame, cage, b);
            outputmtms(b.frame_mtms, b.getLocid());
        }
    } else if (cmd == "pnsn" && args(3)) {
        std::unique_ptr<vpdDB> db = databaseOrExit();
        chassisVPD c;
        db->getSwitchvpd(static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]), c);
        fru_stanza fru;
        if (!chassisFru(c, a[3], fru))
            return usage();
        outputpnsn(c.sw_mtms, fru.pn, fru.sn, fru.cc);
    } else if (cmd == "netvpd-sw" && args(2)) {
        std::unique_ptr<vpdDB> db = databaseOrExit();
        chassisVPD c;
        bpaVPD b;
        db->getSwitchvpd(static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]), c);
        db->getBPAvpd(static_cast<unsigned>(n[0]), 255, b);
        outputnetvpdSW(c, b);
    } else if (cmd == "netvpd-bpa" && args(1)) {
        std::unique_ptr<vpdDB> db = databaseOrExit();
        bpaVPD b;
        db->getBPAvpd(static_cast<unsigned>(n[0]), 255, b);
        outputnetvpdBPA(b);
    } else if (cmd == "kelm" && args(0)) {
        for (const kelm_info_t& k : kelm) {
            std::cout << "console " << int(k.ip[0]) << '.' << int(k.ip[1]) << '.' << int(k.ip[2]) << '.'
                      << int(k.ip[3]) << ' ' << k.kelmmtms << '\n';
            for (const bpa_info_t& b : k.bpa)
                std::cout << "  bpa " << b.vport << ' ' << b.bpamtms << '\n';
        }
    } else {
        return usage();
    }
    return vitalqSettings().prc;
}

} // namespace

int main(int argc, char** argv)
{
    VitalqSettings& s = vitalqSettings();
    bool fill_kelm = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0'; ++i) {
        char opt = argv[i][1];
        if (opt == 'K') {
            fill_kelm = true;
            continue;
        }
        int* target = opt == 'f' ? &s.frame
                      : opt == 'c' ? &s.cage
                      : opt == 'i' ? &s.chip
                      : opt == 'd' ? &s.devtype
                      : opt == 'p' ? &s.port
                                   : nullptr;
        if (target == nullptr || i + 1 >= argc || !number(argv[i + 1], *target))
            return usage();
        ++i;
    }
    if (i >= argc)
        return usage();
    // The kelm command shows the list getkelmmtms fills.
    if (fill_kelm || std::strcmp(argv[i], "kelm") == 0) {
        try {
            getkelmmtms();
        } catch (int e) {
            std::fprintf(stderr, "vpd_text: getkelmmtms threw %d\n", e);
            return 1;
        }
    }
    int rc = run(std::vector<std::string>(argv + i, argv + argc));
    std::cout.flush();
    return rc;
}
