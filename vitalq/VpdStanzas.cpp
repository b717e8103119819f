// The keyword stanzas of the network VPD export.

#include "KelmList.h"
#include "LocCode.h"
#include "VpdFields.h"
#include "VpdStanzas.h"
#include "VpdText.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace {

using vpd::TextBuffer;

// Limits of the fields as written: one less than their widths.
constexpr std::size_t DS = 30, PN = 12, EC = 12, FN = 12, SN = 12, CC = 4, YL = 30;

bool hasPartAndFruNumber(const fru_stanza& f) { return f.pn[0] != '\0' && f.fn[0] != '\0'; }

// The card code up to its zero byte (at most 4 characters) is code, one of
// 4 characters.
bool cardCodeIs(const fru_stanza& f, const char* code)
{
    return std::strncmp(f.cc, code, CC) == 0;
}

mtms cut(const mtms& m)
{
    mtms c;
    c = m; // the bounded copy: 8 and 7 characters
    return c;
}

bool fruSW(TextBuffer& out, const fru_stanza& fru, const mtms& framemtms)
{
    if (!hasPartAndFruNumber(fru))
        return false;
    out.lit("*FC N/A\n*DS ");
    if (cardCodeIs(fru, "ZH37"))
        out.lit("Dist Conv Asm SORN");
    else
        out.printable(fru.ds, DS);
    out.lit("\n*PN ");
    out.blankFree(fru.pn, PN);
    out.lit("\n*EC ");
    out.blankFree(fru.ec, EC);
    out.lit("\n*FN ");
    out.blankFree(fru.fn, FN);
    out.lit("\n*SN ");
    out.blankFree(fru.sn, SN);
    out.lit("\n*YL ");
    putUnitMtms(out, framemtms);
    out.put('-');
    out.blankFree(fru.yl, YL);
    out.lit("\n*CC ");
    out.blankFree(fru.cc, CC);
    out.put('\n');
    return true;
}

void fruBPA(TextBuffer& out, const fru_stanza& fru)
{
    if (!hasPartAndFruNumber(fru))
        return;
    out.lit("*FC N/A\n*DS ");
    if (cardCodeIs(fru, "KVT1"))
        out.lit("Bulk Pwr Cont 0e");
    else if (cardCodeIs(fru, "KVT2"))
        out.lit("Bulk Pwr Dist 1e");
    else if (cardCodeIs(fru, "WX81"))
        out.lit("Bulk Pwr Reg  2e");
    else
        out.printable(fru.ds, DS);
    out.lit("\n*YL ");
    out.blankFree(fru.yl, YL);
    out.lit("\n*SN ");
    out.blankFree(fru.sn, SN);
    out.lit("\n*CC ");
    out.blankFree(fru.cc, CC);
    out.lit("\n*FN ");
    out.blankFree(fru.fn, FN);
    out.lit("\n*VK TQ5Z\n");
}

void cbInfo(TextBuffer& out, const mtms& framemtms, loc_id_t locid, int port, int fromriser, int fromjack)
{
    // The near end takes the unit's characters as they stand, the type-model's
    // fifth shown as a point.
    out.lit("*CB \"U");
    putDotted(out, framemtms.tm, strnlen(framemtms.tm, 8));
    out.put('.');
    out.put(framemtms.se, strnlen(framemtms.se, 7));
    out.lit("-P1-C");
    appendRiser(out, fromriser + 1);
    out.lit("-T");
    appendRiser(out, fromjack);
    out.lit("\" \"");
    appendLocCode(out, locid, port, LOC_MTMS_FORM);
    out.lit("\"\n");
}

// A console that lists a BPA of this frame.
void putConsoles(TextBuffer& out, const mtms& frame)
{
    for (const kelm_info_t& k : kelm)
        for (const bpa_info_t& b : k.bpa)
            if (sameMtms(b.bpamtms, frame)) {
                out.lit("*V1 \"");
                out.printable(k.kelmmtms.tm, 8);
                out.lit("\" \"");
                out.printable(k.kelmmtms.se, 7);
                out.lit("\"\n");
            }
}

// The stanzas of a batch, while one lives.
std::unique_ptr<TextBuffer> batch;

// Each stanza is composed whole and written at once, or added to the
// batch, which goes out in large pieces: a network's export writes
// hundreds of thousands of lines.
void writeOut(TextBuffer& out)
{
    if (!batch) {
        out.writeTo(std::cout);
        return;
    }
    batch->put(out.data(), out.size());
    out.clear();
    batch->spill(std::cout);
}

} // namespace

int outputfruSW(fru_stanza fru, mtms framemtms)
{
    TextBuffer out;
    const bool written = fruSW(out, fru, framemtms);
    writeOut(out);
    return written ? 0 : 1;
}

void outputfruBPA(fru_stanza fru, mtms)
{
    TextBuffer out;
    fruBPA(out, fru);
    writeOut(out);
}

int outputnetvpdSW(const chassisVPD& switchdata, const bpaVPD& bpadata)
{
    const mtms sw = cut(switchdata.sw_mtms);
    const mtms frame = cut(bpadata.frame_mtms);
    TextBuffer out;
    out.lit("*FC N/A\n*DS 4 GB Switch\n*YL ");
    putUnitMtms(out, sw);
    out.lit("\n*SE ");
    out.printable(sw.se, 7);
    out.lit("\n*TM ");
    out.printable(sw.tm, 8);
    out.lit("\n*MN NORV\n*N2 ");
    out.printable(switchdata.timestamp, sizeof switchdata.timestamp);
    out.put('\n');
    putConsoles(out, frame);
    out.lit("*RD ");
    out.put(frame);
    out.put('\n');
    // The stanzas read each field only up to one less than its width, and
    // only up to its first zero byte: the record's own fields give the text
    // their cut copies would.
    fruSW(out, switchdata.sw_fru, sw);
    fruSW(out, switchdata.dca1_fru, sw);
    fruSW(out, switchdata.dca2_fru, sw);
    for (int i = 0; i < chassisVPD::RISERS; ++i) {
        const riser_vpd_t& r = switchdata.riser[i];
        if (!fruSW(out, r.riser_fru, sw))
            continue;
        cbInfo(out, sw, storedLocId(&r.nbr1), storedPort(&r.port1), i, 1);
        cbInfo(out, sw, storedLocId(&r.nbr2), storedPort(&r.port2), i, 2);
    }
    writeOut(out);
    return 0;
}

int outputnetvpdBPA(const bpaVPD& bpadata)
{
    const mtms frame = cut(bpadata.frame_mtms);
    TextBuffer out;
    out.lit("*FC N/A\n*VC 5.0\n*DS MT/M Serial VPD\n*YK BPA\n*YL U");
    out.printable(frame.se, 7);
    out.put('.');
    putDotted(out, frame.tm, printableLength(frame.tm, 8));
    out.lit("\n*SE ");
    out.printable(frame.se, 7);
    out.lit("\n*TM ");
    out.printable(frame.tm, 8);
    out.lit("\n*VK TQ5Z\n");
    const fru_stanza* const order[] = {
        &bpadata.bpc1_fru,    &bpadata.bpr1_fru[0], &bpadata.bpr1_fru[1], &bpadata.bpr1_fru[2],
        &bpadata.bpd1_fru[0], &bpadata.bpd1_fru[1], &bpadata.bpd1_fru[2], &bpadata.bpc2_fru,
        &bpadata.bpr2_fru[0], &bpadata.bpr2_fru[1], &bpadata.bpr2_fru[2], &bpadata.bpd2_fru[0],
        &bpadata.bpd2_fru[1], &bpadata.bpd2_fru[2]};
    for (const fru_stanza* f : order)
        fruBPA(out, *f);
    writeOut(out);
    return 0;
}

int outputCBinfo(mtms framemtms, loc_id_t locid, int port, int fromriser, int fromjack)
{
    TextBuffer out;
    cbInfo(out, framemtms, locid, port, fromriser, fromjack);
    writeOut(out);
    return 0;
}

StanzaBatch::StanzaBatch() { batch.reset(new TextBuffer(TextBuffer::SPILL + 16384)); }

StanzaBatch::~StanzaBatch()
{
    batch->writeTo(std::cout);
    batch.reset();
}
