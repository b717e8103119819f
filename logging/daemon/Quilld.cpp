// The daemon object: construction, accessors, the debug log's size check and
// the client connection to its own port.

#include "Quilld.h"

#include "DebugLog.h"
#include "QuilldLoop.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

using quilld::DebugLine;
using quilld::errnoText;

namespace {

// The single object, made on first use. No lock guards the pointer, so the first instance() call
// must be over before other threads make theirs.
Quilld* my_quilld = nullptr;

} // namespace

Quilld* Quilld::instance()
{
    if (my_quilld == nullptr)
        my_quilld = new Quilld;
    return my_quilld;
}

// Safe to repeat, as deleting a null pointer does nothing. Pointers fetched earlier are invalid
// afterwards, and a later instance() builds a new object.
void Quilld::destroyInstance()
{
    delete my_quilld;
    my_quilld = nullptr;
}

// Creates the link object but does not connect it; that waits for ConnectToHardwareServer(). A bad
// environment setting does not stop construction: the default limit stays and a message is kept in
// setting_errors.
Quilld::Quilld()
    : debug_log_path(ufraPath(DEBUG_LOG)), config_path(ufraPath(QuilldConfig::PATH)),
      chunk_dirs(quilld::resolveDirs(quilld::CHUNK_TARGET_DIRS)),
      send_dirs(quilld::resolveDirs(quilld::SEND_SOURCE_DIRS)),
      hw_link(makeHardwareLink())
{
    setTraceFileName(ufraPath(DEFAULT_TRACE_FILE));
    const char* fz = std::getenv("QUILLD_SET_DEBUG_FZ");
    if (fz != nullptr) {
        // Only a positive decimal number: a limit of 0 (what strtol makes
        // of "abc") would move the debug log aside at every pass.
        char* end = nullptr;
        // strtol() sets errno only on failure, so an older value has to be cleared first.
        errno = 0;
        const long v = std::strtol(fz, &end, 10);
        // The tests reject, in turn, text without digits, trailing text as in "12k", a value too
        // large for long, zero and negative numbers, and a value that does not fit the int it is
        // stored in.
        if (end != fz && *end == '\0' && errno == 0 && v > 0 && v <= INT_MAX)
            debugFileByte_limit = static_cast<int>(v);
        else
            setting_errors.push_back("ERROR. QUILLD_SET_DEBUG_FZ \"" + std::string(fz) +
                                     "\" is not a positive number: the debug log limit stays " +
                                     std::to_string(DEFAULT_DEBUG_FILE_SIZE));
    }
}

Quilld::~Quilld()
{
    if (hw_link)
        hw_link->close();
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// value.
std::string Quilld::getFilteredAppl()
{
    std::lock_guard<std::mutex> g(mutex);
    return filtered_appl;
}

void Quilld::setFilteredAppl(const std::string& appl)
{
    std::lock_guard<std::mutex> g(mutex);
    filtered_appl = appl;
}

int Quilld::getFilteredLevel()
{
    std::lock_guard<std::mutex> g(mutex);
    return filtered_level;
}

void Quilld::setFilteredLevel(int level)
{
    std::lock_guard<std::mutex> g(mutex);
    filtered_level = level;
}

void Quilld::setTraceFileName(const std::string& name)
{
    std::lock_guard<std::mutex> g(name_mutex);
    quilldfilename = name;
}

std::string Quilld::getTraceFileName()
{
    // The name is copied under name_mutex and logged after its release, so the lock is not held
    // during output.
    std::string name;
    {
        std::lock_guard<std::mutex> g(name_mutex);
        name = quilldfilename;
    }
    if (srvTraceDebug >= 2)
        DebugLine() << "inside getTraceFileName - quilldfilename " << name;
    return name;
}

int Quilld::ConnectToHardwareServer() { return hw_link->connect(getMasterKELM()); }

// Returns 0 when the log is below the limit or was moved aside without error, and -1 when a step
// failed.
int Quilld::checkDebugLog()
{
    errno = 0;
    const bool debug = srvTraceDebug >= 2;
    if (debug)
        DebugLine() << "** inside checkDebugLog - file = " << debug_log_path;
    struct stat st {};
    off_t size = 0;
    if (stat(debug_log_path.c_str(), &st) == 0) {
        // A log that does not exist yet is no error: size stays 0, which is below a positive
        // limit.
        size = st.st_size;
    } else if (errno != ENOENT) {
        DebugLine() << "ERROR. stat(" << debug_log_path << ") failed, errno: " << errnoText(errno);
        return -1;
    }
    // Read once, so the logged limit is the one compared.
    const int limit = debugFileByte_limit;
    if (debug)
        DebugLine() << "\n buf.st_size = " << size << " debugFileByte_limit = " << limit;
    // Reaching the limit is enough: with a limit of 1000, 999 bytes stay and 1000 are moved aside.
    if (size < static_cast<off_t>(limit))
        return 0;

    // The outcome of each step is reported separately, so one call can log several errors and
    // still returns a single -1.
    const quilld::DebugLogRotation r = quilld::rotateDebugLog(debug_log_path);
    int rc = 0;
    if (r.rename_errno != 0) {
        DebugLine() << "ERROR. rename(" << debug_log_path << ") to .old failed, errno: "
                    << errnoText(r.rename_errno);
        rc = -1;
    }
    if (r.open_errno != 0) {
        DebugLine() << "ERROR freopen() " << debug_log_path << ", errno: " << errnoText(r.open_errno);
        rc = -1;
    }
    if (r.chmod_errno != 0) {
        DebugLine() << "ERROR. chmod(" << debug_log_path << ") failed, errno: "
                    << errnoText(r.chmod_errno);
        rc = -1;
    }
    return rc;
}

// One lock covers both values, so a reader holding the same mutex cannot see a new master with an
// old backup. The mutex is not recursive, so the two setters must not lock it themselves.
void Quilld::setMasterAndBackupKELM(uint32_t master_address, uint32_t backup_address)
{
    std::lock_guard<std::mutex> g(mutex);
    setMasterKELM(master_address);
    setBackupKELM(backup_address);
}

int Quilld::ConnectToQuilld()
{
    if (srvTraceDebug >= 2)
        DebugLine() << "Quilld::ConnectToQuilld() - inside  - listenfd " << listenfd;
    // As unsigned, -1 becomes 4294967295 and leads on to a new connection, while a descriptor from
    // 0 to 100 counts as already connected.
    if (static_cast<unsigned>(listenfd) <= 100)
        return 0;
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "localhost");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr)
        return -8;
    // Copied whole before the list is freed; the lookup named no service, so the port is filled in
    // afterwards.
    sockaddr_in to = *reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    to.sin_port = htons(QUILLD_PORT);
    listenfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenfd < 0) {
        DebugLine() << "ERROR. ConnectToQuilld - socket() failed, errno " << errnoText(errno);
        return -2;
    }
    // As delivered: the result of connect is not looked at.
    (void)::connect(listenfd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int flags = fcntl(listenfd, F_GETFL);
    // On failure the hardware link is closed as well as this socket. Setting listenfd back to -1
    // lets the next call try again, since the test at the top then passes.
    if (flags < 0 || fcntl(listenfd, F_SETFL, flags | O_NONBLOCK) != 0) {
        DebugLine() << "ERROR. ConnectToQuilld - fcntl() failed, errno " << errnoText(errno);
        close(listenfd);
        listenfd = -1;
        hw_link->close();
        return -11;
    }
    signal(SIGPIPE, SIG_IGN);
    return 0;
}
