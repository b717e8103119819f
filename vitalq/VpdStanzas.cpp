// The keyword stanzas of the network VPD export.

#include "KelmList.h"
#include "LocCode.h"
#include "VpdFields.h"
#include "VpdStanzas.h"

#include <iostream>

namespace {

// Limits of the fields as written: one less than their widths.
constexpr std::size_t DS = 30, PN = 12, EC = 12, FN = 12, SN = 12, CC = 4, YL = 30;

bool hasPartAndFruNumber(const fru_stanza& f) { return f.pn[0] != '\0' && f.fn[0] != '\0'; }

std::string switchDescription(const fru_stanza& f)
{
    if (fieldText(f.cc, CC) == "ZH37")
        return "Dist Conv Asm SORN";
    return printablePrefix(f.ds, DS);
}

std::string bpaDescription(const fru_stanza& f)
{
    const std::string cc = fieldText(f.cc, CC);
    if (cc == "KVT1")
        return "Bulk Pwr Cont 0e";
    if (cc == "KVT2")
        return "Bulk Pwr Dist 1e";
    if (cc == "WX81")
        return "Bulk Pwr Reg  2e";
    return printablePrefix(f.ds, DS);
}

mtms cut(const mtms& m)
{
    mtms c;
    c = m; // the bounded copy: 8 and 7 characters
    return c;
}

// A console that lists a BPA of this frame.
void writeConsoles(std::ostream& os, const mtms& frame)
{
    for (const kelm_info_t& k : kelm)
        for (const bpa_info_t& b : k.bpa)
            if (sameMtms(b.bpamtms, frame))
                os << "*V1 \"" << printablePrefix(k.kelmmtms.tm, 8) << "\" \""
                   << printablePrefix(k.kelmmtms.se, 7) << "\"\n";
}

} // namespace

// Each stanza is composed whole and written at once: a network's
// export writes hundreds of thousands of lines.
static void writeOut(const std::string& text) { std::cout.write(text.data(), static_cast<std::streamsize>(text.size())); }

int outputfruSW(fru_stanza fru, mtms framemtms)
{
    if (!hasPartAndFruNumber(fru))
        return 1;
    std::string out;
    out.reserve(256);
    out += "*FC N/A\n*DS ";
    out += switchDescription(fru);
    out += "\n*PN ";
    out += blankFreePrefix(fru.pn, PN);
    out += "\n*EC ";
    out += blankFreePrefix(fru.ec, EC);
    out += "\n*FN ";
    out += blankFreePrefix(fru.fn, FN);
    out += "\n*SN ";
    out += blankFreePrefix(fru.sn, SN);
    out += "\n*YL ";
    out += unitMtms(framemtms);
    out += '-';
    out += blankFreePrefix(fru.yl, YL);
    out += "\n*CC ";
    out += blankFreePrefix(fru.cc, CC);
    out += '\n';
    writeOut(out);
    return 0;
}

void outputfruBPA(fru_stanza fru, mtms)
{
    if (!hasPartAndFruNumber(fru))
        return;
    std::string out;
    out.reserve(192);
    out += "*FC N/A\n*DS ";
    out += bpaDescription(fru);
    out += "\n*YL ";
    out += blankFreePrefix(fru.yl, YL);
    out += "\n*SN ";
    out += blankFreePrefix(fru.sn, SN);
    out += "\n*CC ";
    out += blankFreePrefix(fru.cc, CC);
    out += "\n*FN ";
    out += blankFreePrefix(fru.fn, FN);
    out += "\n*VK TQ5Z\n";
    writeOut(out);
}

int outputnetvpdSW(const chassisVPD& switchdata, const bpaVPD& bpadata)
{
    const mtms sw = cut(switchdata.sw_mtms);
    const mtms frame = cut(bpadata.frame_mtms);
    std::cout << "*FC N/A\n"
              << "*DS 4 GB Switch\n"
              << "*YL " << unitMtms(sw) << '\n'
              << "*SE " << printablePrefix(sw.se, 7) << '\n'
              << "*TM " << printablePrefix(sw.tm, 8) << '\n'
              << "*MN NORV\n"
              << "*N2 " << printablePrefix(switchdata.timestamp, sizeof switchdata.timestamp) << '\n';
    writeConsoles(std::cout, frame);
    std::cout << "*RD " << frame << '\n';
    outputfruSW(cutFru(switchdata.sw_fru), sw);
    outputfruSW(cutFru(switchdata.dca1_fru), sw);
    outputfruSW(cutFru(switchdata.dca2_fru), sw);
    for (int i = 0; i < chassisVPD::RISERS; ++i) {
        loc_id_t nbr1, nbr2;
        int port1 = 0, port2 = 0;
        fru_stanza fru;
        switchdata.getRiserVPD(nbr1, port1, nbr2, port2, fru, i);
        if (outputfruSW(cutFru(fru), sw) != 0)
            continue;
        outputCBinfo(sw, nbr1, port1, i, 1);
        outputCBinfo(sw, nbr2, port2, i, 2);
    }
    return 0;
}

int outputnetvpdBPA(const bpaVPD& bpadata)
{
    const mtms frame = cut(bpadata.frame_mtms);
    std::cout << "*FC N/A\n"
              << "*VC 5.0\n"
              << "*DS MT/M Serial VPD\n"
              << "*YK BPA\n"
              << "*YL U" << printablePrefix(frame.se, 7) << '.'
              << dottedTypeModel(printablePrefix(frame.tm, 8)) << '\n'
              << "*SE " << printablePrefix(frame.se, 7) << '\n'
              << "*TM " << printablePrefix(frame.tm, 8) << '\n'
              << "*VK TQ5Z\n";
    const fru_stanza* const order[] = {
        &bpadata.bpc1_fru,    &bpadata.bpr1_fru[0], &bpadata.bpr1_fru[1], &bpadata.bpr1_fru[2],
        &bpadata.bpd1_fru[0], &bpadata.bpd1_fru[1], &bpadata.bpd1_fru[2], &bpadata.bpc2_fru,
        &bpadata.bpr2_fru[0], &bpadata.bpr2_fru[1], &bpadata.bpr2_fru[2], &bpadata.bpd2_fru[0],
        &bpadata.bpd2_fru[1], &bpadata.bpd2_fru[2]};
    for (const fru_stanza* f : order)
        outputfruBPA(cutFru(*f), frame);
    return 0;
}

int outputCBinfo(mtms framemtms, loc_id_t locid, int port, int fromriser, int fromjack)
{
    // The near end takes the unit's characters as they stand, the type-model's
    // fifth shown as a point.
    const MtmsText unit = mtmsText(framemtms);
    std::string line = "*CB \"U";
    line.reserve(96);
    const std::size_t tm_at = line.size();
    line += unit.tm;
    if (unit.tm.size() >= 5)
        line[tm_at + 4] = '.';
    line += '.';
    line += unit.se;
    line += "-P1-C";
    line += riseritoa(fromriser + 1);
    line += "-T";
    line += riseritoa(fromjack);
    line += "\" \"";
    appendLocCode(line, locid, port, LOC_MTMS_FORM);
    line += "\"\n";
    writeOut(line);
    return 0;
}
