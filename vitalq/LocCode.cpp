#include "LocCode.h"

#include "VitalqSettings.h"
#include "VpdFields.h"
#include "vpdDB.h"

#include <cstdlib>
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
// The codes built while sharing: the same id, port and form give the same
// code while the files stay as they are, and the cables of a network name
// the same positions again and again.
struct CodeKey {
    unsigned type, frame, cage, chip;
    int port, format;
    bool operator==(const CodeKey& o) const
    {
        return type == o.type && frame == o.frame && cage == o.cage && chip == o.chip && port == o.port &&
               format == o.format;
    }
};
struct CodeKeyHash {
    std::size_t operator()(const CodeKey& k) const
    {
        unsigned long long h = 0;
        for (unsigned long long v : {static_cast<unsigned long long>(k.type), static_cast<unsigned long long>(k.frame),
                                     static_cast<unsigned long long>(k.cage), static_cast<unsigned long long>(k.chip),
                                     static_cast<unsigned long long>(static_cast<unsigned>(k.port)),
                                     static_cast<unsigned long long>(static_cast<unsigned>(k.format))}) {
            // A 64-bit mix per field, so that nearby positions spread.
            h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            h ^= h >> 31;
            h *= 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 29;
        }
        return static_cast<std::size_t>(h);
    }
};
std::unordered_map<CodeKey, std::string, CodeKeyHash> built;

// The database for one call: the shared one, or one of the call's own in
// own (released when the call ends).
vpdDB& databaseFor(std::unique_ptr<vpdDB>& own)
{
    if (!sharing) {
        own = databaseOrExit();
        return *own;
    }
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

std::string switchBoardCode(vpdDB& db, const loc_id_t& id, int port, int format)
{
    const unsigned frame = id.getFrame(), cage = id.getCage(), chip = id.getChip();
    chassisVPD chassis;
    db.getSwitchvpd(frame, cage, chassis);
    const MtmsText sw = mtmsText(chassis.sw_mtms);
    if (sw.tm.size() < 3)
        return NO_SWITCH;
    if (frame == 0 && cage == 0)
        return std::string();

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

    std::string code = "U";
    if (format == LOC_FRAME_FORM)
        code += frameForm(frame, cage);
    else if (format == LOC_MTMS_FORM)
        code += dottedTypeModel(sw.tm) + "." + sw.se;
    return code + "-P1-C" + riseritoa(riser + 1) + "-T" + riseritoa(jack);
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

std::string smaCode(vpdDB& db, const loc_id_t& id, int format)
{
    const unsigned frame = id.getFrame(), cage = id.getCage(), chip = id.getChip();
    std::list<smaVPD> found;
    db.getSMAvpd(frame, cage, 1, found);
    const MtmsText unit = found.empty() ? MtmsText{} : mtmsText(found.front().cec_mtms);

    std::string code = "U";
    if (format == LOC_FRAME_FORM)
        code += frameForm(frame, cage);
    else if (format == LOC_MTMS_FORM)
        code += unit.tm + "." + unit.se; // the server's dash is kept
    return code + "-P1-H" + smaSlot(chip) + "-Q" + smaPort(frameTypeModel(db, frame), chip);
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

void appendLocCode(std::string& out, loc_id_t locid, int port, int format)
{
    const unsigned type = locid.getType();
    if (type != NSB && type != ISB && type != SMA) {
        out += unitCode(locid, port, format);
        return;
    }
    const CodeKey key{type, locid.getFrame(), locid.getCage(), locid.getChip(), port, format};
    if (sharing) {
        const auto it = built.find(key);
        if (it != built.end()) {
            out += it->second;
            return;
        }
    }
    std::unique_ptr<vpdDB> own;
    vpdDB& db = databaseFor(own);
    const std::string code = type == SMA ? smaCode(db, locid, format) : switchBoardCode(db, locid, port, format);
    if (sharing)
        built.emplace(key, code);
    out += code;
}

std::string createLocCode(loc_id_t locid, int port, int format)
{
    std::string code;
    appendLocCode(code, locid, port, format);
    return code;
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

SharedLocDatabase::SharedLocDatabase() { sharing = true; }

SharedLocDatabase::~SharedLocDatabase()
{
    sharing = false;
    shared.reset();
    built.clear();
}
