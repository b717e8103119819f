/*
 * Sets up the SNMP library once per process and hands later callers the stored result. Unless
 * UFRA_ROOT names a root, set-up runs against a temporary directory, which is removed when the
 * process exits normally.
 */
#include "SnmpLibraryForTests.h"

#include "snmp/SnmpLibrary.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qorntest {

namespace {

void removeTree(const std::string& path)
{
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const std::string child = path + "/" + e->d_name;
            struct stat st;
            // lstat does not follow links, so a link to a directory is unlinked and its target
            // left alone. Children go first because rmdir needs an empty directory.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

class ScratchLibraryRoot {
public:
    int setUp()
    {
        const char* root = std::getenv("UFRA_ROOT");
        if (root != nullptr && root[0] != '\0')
            return setUpSnmpLibrary();
        char tmpl[] = "/tmp/qorn-snmp-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return setUpSnmpLibrary();
        // Remembered only once the directory exists; the destructor deletes nothing while path is
        // empty.
        path = tmpl;
        setenv("UFRA_ROOT", path.c_str(), 1);
        const int rc = setUpSnmpLibrary();
        unsetenv("UFRA_ROOT");
        return rc;
    }
    ~ScratchLibraryRoot()
    {
        if (!path.empty())
            removeTree(path);
    }

private:
    std::string path;
};

} // namespace

int setUpSnmpLibraryOnce()
{
    // Static, so the directory lasts until exit. A failed set-up is not tried again.
    static ScratchLibraryRoot root;
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] { rc = root.setUp(); });
    return rc;
}

} // namespace qorntest
