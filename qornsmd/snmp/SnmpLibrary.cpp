/*
 * Configures the net-snmp library once for the process and keeps the outcome for later callers.
 * The public function runs setUp under a once flag; setUp sets the options that init_snmp depends
 * on, makes the persistent directory, initialises the library and then fixes the output formats. A
 * directory that cannot be made does not stop the set-up: its return code and errno are carried
 * past the library calls to the caller.
 */
#include "snmp/SnmpLibrary.h"

#include "UfraPath.h"
#include "snmp/NetSnmp.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

const char PERSISTENT_DIR[] = "/var/ufra/qorn/snmp";
const int HEX_BYTES_PER_LINE = 16;

// mkdir -p: the parents with 0755, the directory itself 0700 (also when it
// was there already).
int makePrivateDir(const std::string& path)
{
    // The search starts at index 1 so that the leading slash gives no empty parent.
    // "/var/ufra/qorn/snmp" gives "/var", "/var/ufra" and "/var/ufra/qorn".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    // EEXIST is also what mkdir reports for a plain file of that name, so the type is checked
    // here.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return -1;
    return 0;
}

int setUp()
{
    // These options come before init_snmp because that call is what loads MIBs and reads
    // configuration files.
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    const std::string dir = ufraPath(PERSISTENT_DIR);
    const int rc = makePrivateDir(dir);
    // The library calls below may change errno, so the directory's error is kept here and put back
    // at the end.
    const int saved_errno = errno;
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, dir.c_str());

    init_snmp("qornsmd");

    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_MODULE);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICKE_PRINT, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_NUMERIC_ENUM, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NUMERIC_TIMETICKS, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_BARE_VALUE, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_HEX_OUTPUT_LENGTH, HEX_BYTES_PER_LINE);
    // Also the library's own defaults, held here with the rest: printable
    // octet strings as STRING, the others as hexadecimal pairs alone.
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_STRING_OUTPUT_FORMAT, NETSNMP_STRING_OUTPUT_GUESS);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_HEX_TEXT, 0);

    errno = saved_errno;
    return rc;
}

} // namespace

int setUpSnmpLibrary()
{
    static std::once_flag once;
    static int result = 0;
    static int result_errno = 0;
    std::call_once(once, [] {
        result = setUp();
        result_errno = errno;
    });
    // errno belongs to the calling thread, so later callers on other threads need the stored value
    // put back too.
    errno = result_errno;
    return result;
}
