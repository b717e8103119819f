#ifndef QORN_STUB_OPTIONS_H
#define QORN_STUB_OPTIONS_H

// The command line of the client: the command word, then options with their
// values and the flags -verbose, -h and -help, in any order.

#include <string>

namespace qornstub {

// What the option scan keeps. Numbers start at the values the commands'
// checks test against; a text from which no number can be read leaves the
// number as it was.
struct StubOptions {
    std::string location;    // -l
    int test_type = -1;      // -i
    int fru_type = -1;       // -t
    bool state_set = false;  // -s: an on/enable/off/disable word was given
    bool state = false;
    std::string request;     // -r
    std::string subnet_text; // -n, sent as typed
    int subnet = -1;
    std::string pkey_text;   // -p, sent as typed
    unsigned pkey = 0;       // read as hexadecimal
    std::string guid;        // -g
    std::string master_of;   // -m
    std::string kelm_name;   // ASSIGN_MASTER's -h NAME
    std::string priority_text; // -c
    int priority = -1;
    bool priority_readable = false; // the last -c text was "-" or began with a number
    std::string user_name;   // -u
    int width = -1;          // -w
    std::string ip_addr;     // -a
    std::string version;     // -v
    std::string selector;    // -k
    int fail = 0;            // -fail
    bool verbose = false;    // -verbose
    // A value option was the last word, with no value after it.
    bool value_missing = false;
};

struct ScanResult {
    StubOptions opt;
    bool help = false;  // -h or -help after the command word
    std::string echo;   // the command word and the echo of each option understood
};

// Scans argv[2..argc-1] for the command word argv[1] (argc >= 2).
ScanResult scanOptions(int argc, char** argv);

// A decimal integer read as a stream extraction would: leading white space
// skipped, reading stops at the first character that cannot continue the
// number. False, and value untouched, when no number can be read or it does
// not fit.
bool readDecimal(const std::string& text, int& value);
// The same for an unsigned hexadecimal number (an "0x" prefix is allowed).
bool readHex(const std::string& text, unsigned& value);

} // namespace qornstub

#endif
