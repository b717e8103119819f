#ifndef QORNSMD_SNMP_SETTINGS_H
#define QORNSMD_SNMP_SETTINGS_H

// The switch daemon's SNMP settings: the switches' read and write
// communities, the time-out and the retries of every session. Read once at
// start-up from SNMP_SETTINGS_FILE (under $UFRA_ROOT), lines of
//   read_community=TEXT
//   write_community=TEXT
//   timeout_ms=N        (1 to 86400000; default 60000)
//   retries=N           (0 to 20; default 3)
// with '#' comments and blank lines. There are no built-in communities: one
// left unset makes every exchange that needs it refused (Session). The
// communities are secrets: no message names them. Mode 0600 is expected.

#include <string>
#include <vector>

const char SNMP_SETTINGS_FILE[] = "/opt/ufra/data/qorn/SmdSnmp.conf";

struct SnmpSettings {
    static constexpr long DEFAULT_TIMEOUT_US = 60000000L;
    static constexpr int DEFAULT_RETRIES = 3;

    std::string read_community;  // empty: unset
    std::string write_community; // empty: unset
    long timeout_us = DEFAULT_TIMEOUT_US;
    int retries = DEFAULT_RETRIES;
};

// Reads the settings file at path into out (which starts from the defaults)
// and returns what to report, one line each, in file order:
//   "ERROR: SNMP settings file=PATH line=N: REASON." for a line that is not
//      key=value, an unknown key or a bad number (that key keeps its value;
//      the other lines count), and for a file that exists but cannot be
//      read (line 0);
//   "WARNING: SNMP settings file=PATH mode=0644: readable by group or others.";
//   "ERROR: SNMP settings file=PATH: no read community." (and write) for a
//      community missing, empty or in a file that is not there.
std::vector<std::string> readSnmpSettings(const std::string& path, SnmpSettings& out);

// The settings every Session of the process starts from. Set once at
// start-up, before any thread makes a Session; the defaults (no
// communities) until then.
const SnmpSettings& processSnmpSettings();
void setProcessSnmpSettings(const SnmpSettings& settings);

// readSnmpSettings of ufraPath(SNMP_SETTINGS_FILE), stored as the process's
// settings; returns the report lines.
std::vector<std::string> loadProcessSnmpSettings();

#endif
