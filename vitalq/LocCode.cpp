#include "LocCode.h"

#include "VitalqSettings.h"
#include "VpdFields.h"
#include "vpdDB.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <unordered_map>
#include <memory>

namespace {

const char* const NO_SWITCH = "U####.###.#######-P1-C#-T#";
const char* const MODEL_22K = "5186-22K";
const char* const MODEL_J57 = "5186-J57";

// The riser slot (from 0) of switch-board chips 0 to 7.
const int chip_riser_map[8] = {8, 4, 12, 0, 14, 2, 10, 6};

const int cage_22k[10] = {18, 9, 5, 1, 13, 1, 5, 9, 13, 19};
const int cage_j57[32] = {-1, 1,  1,  5,  6,  9,  10, 13, 14, 19, 20, 23, 24, 27, 28, 31,
                          32, 1,  -1, 5,  -1, 9,  -1, 13, -1, 19, -1, 23, -1, 27, -1, 3};

// A location code cannot be built without the database: the tool ends with
// status 3, the status of a query that finds no database files.
std::unique_ptr<vpdDB> databaseOrExit()
{
    std::unique_ptr<vpdDB> db = vpdDB::openForReading();
    if (!db)
        std::exit(3);
    return db;
}

// The shared database while a SharedLocDatabase lives: `sharing` set, and
// `shared` once a call has opened it.
bool sharing = false;
std::unique_ptr<vpdDB> shared;
// A database the creator of the SharedLocDatabase lent instead.
vpdDB* lent = nullptr;
// What the codes of one position need from the database, found once
// while sharing: the cables of a network name the same chassis and servers
// again and again, each with its own chip and port.
struct PositionKey {
    bool sma;
    unsigned frame, cage;
    int format;
    bool operator==(const PositionKey& o) const
    {
        return sma == o.sma && frame == o.frame && cage == o.cage && format == o.format;
    }
};
struct PositionKeyHash {
    std::size_t operator()(const PositionKey& k) const
    {
        unsigned long long h = (static_cast<unsigned long long>(k.frame) << 40) ^
                               (static_cast<unsigned long long>(k.cage) << 24) ^
                               (static_cast<unsigned long long>(static_cast<unsigned>(k.format)) << 1) ^
                               (k.sma ? 1u : 0u);
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
};
// The unit of a position: for a switch board whether its chassis is
// there, and the text between "U" and "-P1"; for an SMA adapter also the
// frame's type-model, which names the port digit.
struct PositionUnit {
    bool switch_known = false;
    std::string unit;
    std::string frame_model;
};
std::unordered_map<PositionKey, PositionUnit, PositionKeyHash> units;

// The database for one call: the shared one, or one of the call's own in
// own (released when the call ends).
vpdDB& databaseFor(std::unique_ptr<vpdDB>& own)
{
    if (!sharing) {
        own = databaseOrExit();
        return *own;
    }
    if (lent != nullptr)
        return *lent;
    if (!shared) {
        shared = databaseOrExit();
        shared->holdTables();
    }
    return *shared;
}

// The type-model of the frame's MTMS, from its BPA record at cage 255; empty
// when there is none.
std::string frameTypeModel(vpdDB& db, unsigned frame)
{
    bpaVPD bpa;
    db.getBPAvpd(frame, 255, bpa);
    return mtmsText(bpa.frame_mtms).tm;
}

std::string frameForm(unsigned frame, unsigned cage)
{
    int physical = -1;
    cageTranslation(static_cast<int>(frame), static_cast<int>(cage), physical);
    return std::to_string(frame) + "." + std::to_string(physical);
}


PositionUnit switchBoardUnit(vpdDB& db, unsigned frame, unsigned cage, int format)
{
    PositionUnit u;
    chassisVPD chassis;
    db.getSwitchvpd(frame, cage, chassis);
    const MtmsText sw = mtmsText(chassis.sw_mtms);
    u.switch_known = sw.tm.size() >= 3;
    // Frame 0, cage 0 has no code even with a chassis there.
    if (!u.switch_known || (frame == 0 && cage == 0))
        return u;
    if (format == LOC_FRAME_FORM)
        u.unit = frameForm(frame, cage);
    else if (format == LOC_MTMS_FORM)
        u.unit = dottedTypeModel(sw.tm) + "." + sw.se;
    return u;
}

void appendSwitchBoardCode(vpd::TextBuffer& code, const PositionUnit& u, const loc_id_t& id, int port)
{
    const unsigned frame = id.getFrame(), cage = id.getCage(), chip = id.getChip();
    if (!u.switch_known) {
        code.put(NO_SWITCH, std::strlen(NO_SWITCH));
        return;
    }
    if (frame == 0 && cage == 0)
        return;

    // Chips past the map have no known riser: its position stays empty,
    // whatever the port.
    const bool known = chip < sizeof chip_riser_map / sizeof chip_riser_map[0];
    int riser = known ? chip_riser_map[chip] : -1;
    int jack = 0;
    switch (port) {
    case 0:
        jack = 1;
        break;
    case 1:
        jack = 2;
        break;
    case 2:
    case 3:
        jack = port == 2 ? 1 : 2;
        if (known)
            ++riser;
        break;
    default:
        break;
    }

    code.put('U');
    code.put(u.unit);
    code.lit("-P1-C");
    appendRiser(code, riser + 1);
    code.lit("-T");
    appendRiser(code, jack);
}

const char* smaSlot(unsigned chip)
{
    switch (chip) {
    case 0: case 1: case 4: case 5:
        return "1";
    case 2: case 3: case 6: case 7:
        return "4";
    default:
        return "";
    }
}

const char* smaPort(const std::string& frame_model, unsigned chip)
{
    if (frame_model == MODEL_22K) {
        static const char* const digit[8] = {"3", "4", "3", "4", "1", "2", "1", "2"};
        return chip < 8 ? digit[chip] : "";
    }
    if (frame_model == MODEL_J57)
        return chip == 0 ? "1" : chip == 1 ? "2" : "";
    return "";
}

PositionUnit smaUnit(vpdDB& db, unsigned frame, unsigned cage, int format)
{
    PositionUnit u;
    std::list<smaVPD> found;
    db.getSMAvpd(frame, cage, 1, found);
    const MtmsText unit = found.empty() ? MtmsText{} : mtmsText(found.front().cec_mtms);
    if (format == LOC_FRAME_FORM)
        u.unit = frameForm(frame, cage);
    else if (format == LOC_MTMS_FORM)
        u.unit = unit.tm + "." + unit.se; // the server's dash is kept
    u.frame_model = frameTypeModel(db, frame);
    return u;
}

void appendSmaCode(vpd::TextBuffer& code, const PositionUnit& u, const loc_id_t& id)
{
    const unsigned chip = id.getChip();
    code.put('U');
    code.put(u.unit);
    code.lit("-P1-H");
    const char* slot = smaSlot(chip);
    code.put(slot, std::strlen(slot));
    code.lit("-Q");
    const char* digit = smaPort(u.frame_model, chip);
    code.put(digit, std::strlen(digit));
}

// Other types are unit codes, and only as the physical query builds them.
// There is no unit MTMS for them: the MTMS form leaves the unit empty.
std::string unitCode(const loc_id_t& id, int port, int format)
{
    const VitalqSettings& s = vitalqSettings();
    const int none = VitalqSettings::NOT_GIVEN;
    if (s.frame == none || s.cage == none || s.chip != none || s.devtype != none || port != none)
        return "error";
    std::string code = "U";
    if (format == LOC_FRAME_FORM)
        code += frameForm(id.getFrame(), id.getCage());
    return code;
}

} // namespace

void appendLocCode(vpd::TextBuffer& out, loc_id_t locid, int port, int format)
{
    const unsigned type = locid.getType();
    if (type != NSB && type != ISB && type != SMA) {
        out.put(unitCode(locid, port, format));
        return;
    }
    const bool sma = type == SMA;
    const unsigned frame = locid.getFrame(), cage = locid.getCage();
    auto unitOf = [&](vpdDB& db) {
        return sma ? smaUnit(db, frame, cage, format) : switchBoardUnit(db, frame, cage, format);
    };
    const PositionUnit* u = nullptr;
    PositionUnit own_unit;
    if (sharing) {
        const PositionKey key{sma, frame, cage, format};
        auto it = units.find(key);
        if (it == units.end()) {
            std::unique_ptr<vpdDB> unused;
            it = units.emplace(key, unitOf(databaseFor(unused))).first;
        }
        u = &it->second;
    } else {
        std::unique_ptr<vpdDB> own;
        own_unit = unitOf(databaseFor(own));
        u = &own_unit;
    }
    if (sma)
        appendSmaCode(out, *u, locid);
    else
        appendSwitchBoardCode(out, *u, locid, port);
}

std::string createLocCode(loc_id_t locid, int port, int format)
{
    vpd::TextBuffer code(128);
    appendLocCode(code, locid, port, format);
    return code.str();
}

int cageTranslation(int frame, int logicalcage, int& physicalcage)
{
    physicalcage = -1;
    std::string model;
    {
        std::unique_ptr<vpdDB> own;
        model = frameTypeModel(databaseFor(own), static_cast<unsigned>(frame));
    }
    const unsigned logical = static_cast<unsigned>(logicalcage);
    if (model == MODEL_22K && logical < sizeof cage_22k / sizeof cage_22k[0])
        physicalcage = cage_22k[logical];
    else if (model == MODEL_J57 && logical < sizeof cage_j57 / sizeof cage_j57[0])
        physicalcage = cage_j57[logical];
    return 0;
}

std::string riseritoa(int num)
{
    if (num < 1 || num > 16)
        return std::string();
    return std::to_string(num);
}

void appendRiser(vpd::TextBuffer& out, int num)
{
    if (num >= 1 && num <= 16)
        out.num(num);
}

SharedLocDatabase::SharedLocDatabase() { sharing = true; }

SharedLocDatabase::SharedLocDatabase(vpdDB& db)
{
    sharing = true;
    lent = &db;
}

SharedLocDatabase::~SharedLocDatabase()
{
    sharing = false;
    lent = nullptr;
    shared.reset();
    units.clear();
}
