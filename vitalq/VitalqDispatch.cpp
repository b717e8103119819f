#include "VitalqDispatch.h"

#include "LocCode.h"
#include "SwitchList.h"
#include "VitalqSettings.h"
#include "VpdFields.h"
#include "VpdLines.h"
#include "VpdStanzas.h"
#include "XmlExport.h"
#include "vpdDB.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <vector>

namespace {

const int NONE = VitalqSettings::NOT_GIVEN;
// The network rules read a frame's BPA record at this cage only.
const unsigned BPA_CAGE = 255;
// Location-id type and chip of the unit code the physical query builds
// when the chip, type and port are not all given.
const unsigned UNIT_TYPE = 15, UNIT_CHIP = 15;
const int BPA_STANZAS_PER_SIDE = 3;

bool given(int v) { return v != NONE; }

// A record's FRU as a part-number line: the stanza cut field by field
// first, then each text whole up to its end.
void writePartNumber(const mtms& unit, const fru_stanza& raw)
{
    const fru_stanza f = cutFru(raw);
    outputpnsn(unit, fieldText(f.pn, sizeof f.pn - 1), fieldText(f.sn, sizeof f.sn - 1),
               fieldText(f.cc, sizeof f.cc - 1));
}

// The -m text: the type-model is its first 8 characters, the serial the 7
// from the tenth on (the ninth separates them); a shorter text gives
// shorter or empty fields.
mtms mtmsFromText(const std::string& text)
{
    mtms m;
    const std::string tm = text.substr(0, 8);
    const std::string se = text.size() > 9 ? text.substr(9, 7) : std::string();
    std::memcpy(m.tm, tm.data(), tm.size());
    std::memcpy(m.se, se.data(), se.size());
    return m;
}

// Later entries of a frame already listed become frame 0 (the cage stays).
void keepFirstEntryPerFrame(std::vector<int>& frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == 0)
            continue;
        for (std::size_t j = i + 1; j < frames.size(); ++j)
            if (frames[j] == frames[i])
                frames[j] = 0;
    }
}

class Dispatch {
public:
    Dispatch(vpdDB& db, VitalqSettings& s) : db(db), s(s) {}

    // Runs the first rule that applies; false when that was the XML export,
    // which leaves its own status.
    bool run();
    // The last result; -1 when no rule made a call.
    int rc = -1;

private:
    unsigned frame() const { return static_cast<unsigned>(s.frame); }
    unsigned cage() const { return static_cast<unsigned>(s.cage); }

    void physical();
    void indexedFru();
    void bpaStanzaAt(int index);
    void switchAdapter(int index);
    void cecAdapter(int index);
    void fruOfKind();
    void unitAt();
    void changeCheck();
    void frameSwitches();
    void byMtms();
    void network();
    void networkBpas(std::vector<int>& frames);
    void networkSwitches(const std::vector<int>& frames, const std::vector<int>& cages);
    void networkVpd(std::vector<int>& frames, const std::vector<int>& cages);
    void dumpAll();

    // One entry of a network rule: the status becomes 0 once an entry's
    // text is written, and a writer that wrote nothing leaves it as it was.
    template <class Writer>
    void writeEntry(Writer write)
    {
        const int before = s.prc;
        s.prc = 0;
        rc = write();
        if (s.prc != 0)
            s.prc = before;
    }

    chassisVPD chassisAt(unsigned f, unsigned c)
    {
        // A fresh buffer per lookup: one that finds nothing stays zero, so
        // the writers print nothing for it.
        chassisVPD r;
        rc = db.getSwitchvpd(f, c, r);
        return r;
    }
    bpaVPD bpaAt(unsigned f, unsigned c)
    {
        bpaVPD r;
        rc = db.getBPAvpd(f, c, r);
        return r;
    }

    vpdDB& db;
    VitalqSettings& s;
};

bool Dispatch::run()
{
    const bool no_xml = s.xml == NONE;
    if (s.type == TYPE_PHYSICAL)
        physical();
    else if (no_xml && given(s.frame) && given(s.cage) && given(s.fruid) && given(s.partnum))
        indexedFru();
    else if (no_xml && given(s.frame) && given(s.cage) && given(s.fruid))
        fruOfKind();
    else if (no_xml && given(s.frame) && given(s.cage))
        unitAt();
    else if (no_xml && given(s.mtime))
        changeCheck();
    else if (no_xml && given(s.frame))
        frameSwitches();
    else if (no_xml && s.mtmsid)
        byMtms();
    else if (no_xml && given(s.network))
        network();
    else if (no_xml && s.type == TYPE_ALL)
        dumpAll();
    else if (s.xml == XML_CLUSTER || s.xml == XML_NETWORK) {
        s.prc = generateXml(s.xml, s.network);
        return false;
    }
    return true;
}

void Dispatch::physical()
{
    if (!given(s.frame) || !given(s.cage)) {
        s.prc = 1;
        return;
    }
    loc_id_t id;
    if (given(s.chip) && given(s.devtype) && given(s.port))
        id = loc_id_t(0, s.devtype, frame(), cage(), s.chip);
    else
        id = loc_id_t(0, UNIT_TYPE, frame(), cage(), UNIT_CHIP);
    std::cout << createLocCode(id, s.port, LOC_FRAME_FORM) << '\n';
    rc = 0;
}

void Dispatch::indexedFru()
{
    const int index = s.partnum;
    const bool side = s.bpanum == 1 || s.bpanum == 2;
    if (s.type == TYPE_BPA && side && (s.fruid == FRU_BPD || s.fruid == FRU_BPR || s.fruid == FRU_IBF)) {
        bpaStanzaAt(index);
    } else if (s.type == TYPE_SWITCH && s.fruid == FRU_ADAPTER) {
        switchAdapter(index);
    } else if (s.type == TYPE_SWITCH && (s.fruid == FRU_DCA || s.fruid == FRU_RISER)) {
        const chassisVPD c = chassisAt(frame(), cage());
        if (s.fruid == FRU_DCA) {
            if (index == 1)
                writePartNumber(c.sw_mtms, c.dca1_fru);
            else if (index == 2)
                writePartNumber(c.sw_mtms, c.dca2_fru);
        } else if (static_cast<unsigned>(index) >= chassisVPD::RISERS) {
            s.prc = 1;
        } else {
            loc_id_t nbr1, nbr2;
            int port1 = 0, port2 = 0;
            fru_stanza fru;
            c.getRiserVPD(nbr1, port1, nbr2, port2, fru, index);
            writePartNumber(c.sw_mtms, fru);
        }
    } else if (s.type == TYPE_CEC && s.fruid == FRU_ADAPTER) {
        cecAdapter(index);
    }
}

void Dispatch::bpaStanzaAt(int index)
{
    const bpaVPD b = bpaAt(frame(), cage());
    if (s.fruid == FRU_IBF)
        return;
    // Each side holds three regulators and three distributors: any other
    // index names none of them.
    if (static_cast<unsigned>(index) >= BPA_STANZAS_PER_SIDE) {
        s.prc = 1;
        return;
    }
    const bool side1 = s.bpanum == 1;
    const fru_stanza* f = s.fruid == FRU_BPD ? (side1 ? b.bpd1_fru : b.bpd2_fru)
                                             : (side1 ? b.bpr1_fru : b.bpr2_fru);
    writePartNumber(b.frame_mtms, f[index]);
    rc = 0;
}

// The switch chassis cabled to the server's adapter: the MTMS line of each
// SMA record's neighbour.
void Dispatch::switchAdapter(int index)
{
    std::list<smaVPD> smas;
    rc = db.getSMAvpd(frame(), cage(), static_cast<unsigned>(index), smas);
    if (smas.empty()) {
        s.prc = 1;
        return;
    }
    for (const smaVPD& sma : smas) {
        const loc_id_t n = sma.getNeighborid();
        const chassisVPD c = chassisAt(n.getFrame(), n.getCage());
        outputmtms(c.sw_mtms, c.getLocid());
        rc = 0;
    }
}

// Adapter indexes 0, 1, 4, 5 are chips of adapter 1 and 2, 3, 6, 7 of
// adapter 2; the index less the adjustment is the position in the
// adapter's list.
void Dispatch::cecAdapter(int index)
{
    unsigned adapter = 0;
    int adjust = 0;
    switch (index) {
    case 0:
    case 1:
        adapter = 1;
        break;
    case 2:
    case 3:
        adapter = 2;
        adjust = 2;
        break;
    case 4:
    case 5:
        adapter = 1;
        adjust = 2;
        break;
    case 6:
    case 7:
        adapter = 2;
        adjust = 4;
        break;
    default:
        s.prc = 1;
        return;
    }
    std::list<smaVPD> smas;
    rc = db.getSMAvpd(frame(), cage(), adapter, smas);
    const std::size_t position = static_cast<std::size_t>(index - adjust);
    if (position >= smas.size()) {
        s.prc = 1;
        return;
    }
    const smaVPD& sma = *std::next(smas.begin(), static_cast<long>(position));
    writePartNumber(sma.cec_mtms, sma.sma_fru);
}

void Dispatch::fruOfKind()
{
    const bool side = s.bpanum == 1 || s.bpanum == 2;
    if (s.type == TYPE_BPA && side && (s.fruid == FRU_BPC || s.fruid == FRU_EPO_SW)) {
        const bpaVPD b = bpaAt(frame(), cage());
        if (s.fruid == FRU_BPC) {
            writePartNumber(b.frame_mtms, s.bpanum == 1 ? b.bpc1_fru : b.bpc2_fru);
            rc = 0;
        }
    } else if (s.type == TYPE_SWITCH && s.fruid == FRU_PLANAR) {
        const chassisVPD c = chassisAt(frame(), cage());
        writePartNumber(c.sw_mtms, c.sw_fru);
        rc = 0;
    }
}

void Dispatch::unitAt()
{
    if (s.type == TYPE_BPA) {
        const bpaVPD b = bpaAt(frame(), cage());
        rc = outputmtms(b.frame_mtms, b.getLocid());
    } else if (s.type == TYPE_SWITCH) {
        const chassisVPD c = chassisAt(frame(), cage());
        rc = outputmtms(c.sw_mtms, c.getLocid());
    } else if (s.type == TYPE_CEC) {
        // A position without SMA records writes nothing, and that is no
        // failure: the status stays 0.
        std::list<smaVPD> smas;
        rc = db.getSMAvpd(frame(), cage(), 1, smas);
        if (rc == 0)
            rc = outputmtms(smas.front().cec_mtms, smas.front().getLocid());
    }
}

void Dispatch::changeCheck()
{
    if (s.type != TYPE_CEC)
        return;
    long cec_time = 0;
    if (db.getCECtimestamp(cec_time) != 0)
        return;
    // The console's time values are 32-bit.
    const int32_t changed = static_cast<int32_t>(cec_time);
    rc = 0;
    if (changed <= s.mtime) {
        std::cout << "NoChange\n";
        return;
    }
    std::cout << changed << '\n';
    std::list<loc_id_t> ids;
    std::list<mtms> units;
    rc = db.getCECmtms(ids, units);
    if (ids.empty()) {
        s.prc = 1;
        return;
    }
    auto unit = units.begin();
    for (const loc_id_t& id : ids)
        rc = outputmtms(*unit++, id);
}

void Dispatch::frameSwitches()
{
    if (s.type != TYPE_SWITCH)
        return;
    std::list<chassisVPD> found;
    rc = db.getSwitchvpd(frame(), found);
    if (found.empty())
        s.prc = 1;
    for (const chassisVPD& c : found)
        outputmtms(c.sw_mtms, c.getLocid());
}

void Dispatch::byMtms()
{
    const mtms key = mtmsFromText(*s.mtmsid);
    if (s.type == TYPE_BPA) {
        bpaVPD b;
        db.getBPAvpd(key, b);
        rc = outputmtms(b.frame_mtms, b.getLocid());
    } else if (s.type == TYPE_SWITCH) {
        chassisVPD c;
        db.getSwitchvpd(key, c);
        rc = outputmtms(c.sw_mtms, c.getLocid());
    }
}

void Dispatch::network()
{
    if (s.type != TYPE_BPA && s.type != TYPE_SWITCH && s.type != TYPE_NETVPD)
        return;
    std::vector<int> frames(SWITCH_LIST_SIZE), cages(SWITCH_LIST_SIZE);
    getSwitchList(s.network, frames.data(), cages.data());
    // A network's entries look up every chassis, frame and cabled position
    // of the list: the tables are read once and looked up by position. A
    // network without entries looks up nothing.
    const bool any = std::any_of(frames.begin(), frames.end(), [](int f) { return f != 0; });
    if (any)
        db.holdTables();
    const SharedLocDatabase codes(db);
    // Status 1 unless an entry is written; an empty list leaves rc at -1.
    s.prc = 1;
    if (s.type == TYPE_BPA)
        networkBpas(frames);
    else if (s.type == TYPE_SWITCH)
        networkSwitches(frames, cages);
    else
        networkVpd(frames, cages);
}

void Dispatch::networkBpas(std::vector<int>& frames)
{
    keepFirstEntryPerFrame(frames);
    for (int f : frames) {
        if (f == 0)
            continue;
        const bpaVPD b = bpaAt(static_cast<unsigned>(f), BPA_CAGE);
        writeEntry([&] { return outputmtms(b.frame_mtms, b.getLocid()); });
    }
}

void Dispatch::networkSwitches(const std::vector<int>& frames, const std::vector<int>& cages)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == 0 || cages[i] == 0)
            continue;
        const chassisVPD c = chassisAt(static_cast<unsigned>(frames[i]), static_cast<unsigned>(cages[i]));
        writeEntry([&] { return outputmtms(c.sw_mtms, c.getLocid()); });
    }
}

void Dispatch::networkVpd(std::vector<int>& frames, const std::vector<int>& cages)
{
    // Nothing else is written while the stanzas are.
    const StanzaBatch stanzas;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == 0 || cages[i] == 0)
            continue;
        const unsigned f = static_cast<unsigned>(frames[i]);
        const chassisVPD c = chassisAt(f, static_cast<unsigned>(cages[i]));
        const bpaVPD b = bpaAt(f, BPA_CAGE);
        writeEntry([&] { return outputnetvpdSW(c, b); });
    }
    keepFirstEntryPerFrame(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == 0 || cages[i] == 0)
            continue;
        const bpaVPD b = bpaAt(static_cast<unsigned>(frames[i]), BPA_CAGE);
        writeEntry([&] { return outputnetvpdBPA(b); });
    }
}

void Dispatch::dumpAll()
{
    db.showVPD(CHASSIS_TABLE);
    db.showVPD(SMA_TABLE);
    db.showVPD(BPA_TABLE);
    rc = 0;
}

} // namespace

int processFlags()
{
    VitalqSettings& s = vitalqSettings();
    std::unique_ptr<vpdDB> db = vpdDB::openForReading();
    if (!db) {
        // A directory or FIFO in a table's place is named before the answer.
        const std::string odd = vpdDB::notRegularFile();
        if (!odd.empty())
            std::cerr << "vitalq: " << odd << " is not a regular file" << std::endl;
    }
    if (s.database == 1 && db) {
        std::cout << "Database files exist\n";
        s.prc = 0;
        return 0;
    }
    if (!db) {
        std::cout << "Database files do not exist\n";
        s.prc = 3;
        return 0;
    }
    Dispatch d(*db, s);
    if (d.run() && d.rc == -1)
        s.prc = 2;
    return 0;
}
