#ifndef VITALQ_LOC_CODE_H
#define VITALQ_LOC_CODE_H

// Physical location codes of the VPD tool: "U", a unit (the frame form
// "3.5" or the MTMS form "5183.QT2.0000001"), then "-P1" and the card and
// port positions ("-C5-T1" on a switch board, "-H1-Q2" on an SMA adapter).
// Each call that reads the database opens its own read-only vpdDB and
// releases it; when it cannot be opened the process exits with status 3
// and no message.

#include "VpdText.h"
#include "loc_id.h"

#include <string>

// Unit forms of createLocCode; any other value leaves the unit empty.
constexpr int LOC_FRAME_FORM = 100;
constexpr int LOC_MTMS_FORM = 101;

// The code of a switch-board chip (types NSB, ISB) and port (0 to 3), of an
// SMA adapter chip, or of a unit (other types, only as the physical query
// builds them: frame and cage settings given, chip and type settings not,
// port -1; otherwise "error"). A switch not in the database gives
// "U####.###.#######-P1-C#-T#"; a switch id at frame 0 and cage 0 the empty
// text.
std::string createLocCode(loc_id_t locid, int port, int format);
// The same code, appended to out.
void appendLocCode(vpd::TextBuffer& out, loc_id_t locid, int port, int format);

// The physical cage of a logical one in a frame of model 5186-22K or
// 5186-J57 (by the frame's BPA record at cage 255); -1 for any other model
// or cage. Always returns 0.
int cageTranslation(int frame, int logicalcage, int& physicalcage);

// num in decimal for 1 to 16, else the empty text.
std::string riseritoa(int num);
// The same digits, appended to out.
void appendRiser(vpd::TextBuffer& out, int num);

// While one lives, createLocCode and cageTranslation share one read-only
// database, opened at their first call (status 3 when it cannot be) and read
// once, instead of opening their own per call: for a run that builds many
// codes while nothing changes the files. Not nested.
class vpdDB;
class SharedLocDatabase {
public:
    SharedLocDatabase();
    // Shares db, which the caller keeps open for the lifetime of this one
    // (its tables held), instead of opening another.
    explicit SharedLocDatabase(vpdDB& db);
    ~SharedLocDatabase();
    SharedLocDatabase(const SharedLocDatabase&) = delete;
    SharedLocDatabase& operator=(const SharedLocDatabase&) = delete;
};

#endif
