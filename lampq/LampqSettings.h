#ifndef LAMPQ_SETTINGS_H
#define LAMPQ_SETTINGS_H

// What the LED tool's command line says, and the result of its one library
// call.

#include <string>

// The location code is handed to the library as 30 one-character strings.
constexpr int LOC_CODE_ELEMENTS = 30;
// Element 0 holds this until -L names a code (and again when a code starts
// with it).
const char* const LOC_CODE_UNSET = "%";

// The status of every usage error (what exit(-1) gives).
constexpr int LAMPQ_USAGE_STATUS = 255;

struct LampqSettings {
    int command = -1;       // index into the LED command table; -1 no -C
    unsigned long port = 0; // -p, hexadecimal
    int cage = -1;          // -c, 0 to 37
    int state = -1;         // -S: 1 on, 0 off, -1 not given
    int ring = -1;          // -R, -1 not given
    bool type = false;      // -t: true prasks, false fennow
    std::string loc_code[LOC_CODE_ELEMENTS];
    int prc = 0; // the library's result, the exit status

    LampqSettings() { loc_code[0] = LOC_CODE_UNSET; }

    bool stateGiven() const { return state != -1; }
    bool ringGiven() const { return ring != -1; }
    bool locCodeGiven() const { return loc_code[0] != LOC_CODE_UNSET; }
};

#endif
