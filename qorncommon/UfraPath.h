#ifndef UFRA_PATH_H
#define UFRA_PATH_H

#include <string>

// Every fixed path of the system ("/opt/ufra/...", "/var/ufra/...") is resolved
// through this helper, so that a whole installation can live under a scratch
// directory named by UFRA_ROOT. The variable is read on every call: tests change
// it between cases. Unset or empty means no prefix.
std::string ufraPath(const std::string& path);

#endif
