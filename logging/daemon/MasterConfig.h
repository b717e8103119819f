#ifndef QUILLD_MASTER_CONFIG_H
#define QUILLD_MASTER_CONFIG_H

// The master configuration of the sender: a text file whose first line is
// the master console's IPv4 address (dotted) or "none", whose second line
// is the backup's, and in which a line "VerifyMode=Yes" or "VerifyMode=No"
// turns verify mode on or off. Paths are given resolved.

#include <cstdint>
#include <string>

namespace quilld {

struct MasterAddresses {
    uint32_t master = 0; // as inet_aton stores it; 0: none
    uint32_t backup = 0;
};

// Reads the file into out (both 0 when it cannot be read) and writes its
// first line to snap_path (writeSnapMaster). 1 when verify mode is on, else 0.
int readMasterConfig(const std::string& path, const std::string& snap_path, MasterAddresses& out);

// Exchanges the first two lines (unchanged when the second begins with
// "none"), whole lines, through a temporary file beside it that is renamed
// over it. 0, or -1 when the file cannot be read or written.
int switchMasterBackup(const std::string& path);

// Creates or empties path and writes exactly 15 bytes: text (cut to 15),
// then zero bytes. False (with an "ERROR" line) when it cannot be written.
bool writeSnapMaster(const std::string& path, const std::string& text);

} // namespace quilld

#endif
