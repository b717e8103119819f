#ifndef QUILLD_SAFE_PATH_H
#define QUILLD_SAFE_PATH_H

// Paths the daemon, running as root, writes or reads for a peer: a file the
// hardware server pushes, a local file a client asks to send on. A path is
// taken only when, after ufraPath(), it lies under one of the allowed
// directories, has no "." or ".." part, has no symbolic link on its way
// (every directory below the allowed one opened without following links,
// the last part opened with O_NOFOLLOW), and names a regular file with one
// link when it exists.

#include <string>
#include <vector>

namespace quilld {

// The directories, before ufraPath().
extern const std::vector<std::string> CHUNK_TARGET_DIRS; // "/opt/ufra/data", "/var/ufra"
extern const std::vector<std::string> SEND_SOURCE_DIRS;  // "/var/opt/bexa/sornmgr/data", "/var/ufra"

// An allowed directory by its fixed name and as ufraPath() resolved it.
struct ResolvedDir {
    std::string name;
    std::string resolved;
};
using ResolvedDirs = std::vector<ResolvedDir>;

// The directories resolved through ufraPath(), once: the threads that use
// them then read no environment (the main thread changes it).
ResolvedDirs resolveDirs(const std::vector<std::string>& dirs);

// Opens name for writing, created with mode 0644 when missing, emptied when
// it exists: a descriptor, or -1 with the reason in why.
int openTargetForWrite(const std::string& name, const ResolvedDirs& dirs, std::string& why);

// Removes name, reached as openTargetForWrite reaches it: false (with the
// reason in why) when it could not.
bool removeTarget(const std::string& name, const ResolvedDirs& dirs, std::string& why);

// Opens name for reading: a descriptor, or -1 with the reason in why.
int openSourceForRead(const std::string& name, const ResolvedDirs& dirs, std::string& why);

} // namespace quilld

#endif
