// Calls dae_init with the options its command line names and appends one
// line to a result file describing the process it finds itself in afterwards.
//
//   dae_probe --out PATH [--mask N] [--exclusive PATH:BYTE] [--keep-files-open]
//             [--prevent-zombies] [--term-sig] [--psalloc MODE]
//             [--hold-fd N] [--close-fd N] [--fork-child] [--again] [--no-detail]
//
// --out        absolute path of the result file (after dae_init the standard
//              descriptors may lead to /dev/null)
// --mask       accepted parent kinds (default 4)
// --exclusive  exclusive lock; an empty PATH passes a null path
// --term-sig   SIGTERM handler through dae_init_term_sig; SIGTERM then ends
//              the probe normally (exit handlers run) after a "term=15" line
// --hold-fd    /dev/zero open on descriptor N before dae_init
// --close-fd   descriptor N closed before dae_init
// --fork-child after dae_init, one child that exits at once through exit()
// --again      a second dae_init, reported as again_rc and again_text
// --no-detail  dae_init gets a null detail pointer
//
// The result line holds tab-separated KEY=VALUE fields. After a successful
// dae_init the probe waits for SIGTERM (at most 120 s); after a failure it
// exits 1 once the line is written.
#include "dae.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t got_term = 0;

void onTerm(int signo) { got_term = signo; }

struct Options {
    std::string out;
    int mask = DAE_P_OTHER;
    bool exclusive = false;
    std::string excl_path;
    unsigned char excl_project = 0;
    bool keep_open = false;
    bool zombies = false;
    bool term_sig = false;
    bool psalloc = false;
    int psalloc_mode = 0;
    int hold_fd = -1;
    int close_fd = -1;
    bool fork_child = false;
    bool again = false;
    bool detail = true;
};

bool parseInt(const char* text, long lo, long hi, int& value)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool parseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--out" && has_value) {
            o.out = argv[++i];
        } else if (a == "--mask" && has_value) {
            if (!parseInt(argv[++i], INT_MIN, INT_MAX, o.mask))
                return false;
        } else if (a == "--exclusive" && has_value) {
            const std::string v = argv[++i];
            const auto colon = v.rfind(':');
            int project = 0;
            if (colon == std::string::npos || !parseInt(v.c_str() + colon + 1, 0, 255, project))
                return false;
            o.exclusive = true;
            o.excl_path = v.substr(0, colon);
            o.excl_project = static_cast<unsigned char>(project);
        } else if (a == "--keep-files-open") {
            o.keep_open = true;
        } else if (a == "--prevent-zombies") {
            o.zombies = true;
        } else if (a == "--term-sig") {
            o.term_sig = true;
        } else if (a == "--psalloc" && has_value) {
            o.psalloc = true;
            if (!parseInt(argv[++i], INT_MIN, INT_MAX, o.psalloc_mode))
                return false;
        } else if (a == "--hold-fd" && has_value) {
            if (!parseInt(argv[++i], 3, 1000, o.hold_fd))
                return false;
        } else if (a == "--close-fd" && has_value) {
            if (!parseInt(argv[++i], 0, 1000, o.close_fd))
                return false;
        } else if (a == "--fork-child") {
            o.fork_child = true;
        } else if (a == "--again") {
            o.again = true;
        } else if (a == "--no-detail") {
            o.detail = false;
        } else {
            return false;
        }
    }
    return !o.out.empty() && o.out.front() == '/';
}

std::string fdTarget(int fd)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return "closed";
    return std::string(buf, static_cast<size_t>(n));
}

std::string openFds(int except)
{
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return "?";
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = std::atoi(e->d_name);
        if (fd != own && fd != except)
            fds.push_back(fd);
    }
    closedir(d);
    std::string list;
    for (size_t i = 0; i < fds.size(); ++i)
        list += (i ? "," : "") + std::to_string(fds[i]);
    return list;
}

bool hasCtty()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno != ENXIO;
}

std::string currentDir()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "?";
}

void field(std::string& line, const char* key, const std::string& value)
{
    if (!line.empty())
        line += '\t';
    line += key;
    line += '=';
    line += value;
}

void field(std::string& line, const char* key, long value) { field(line, key, std::to_string(value)); }

bool appendLine(int fd, std::string line)
{
    line += '\n';
    return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(stderr, "dae_probe: bad command line (see the source for its options)\n");
        return 2;
    }

    if (o.hold_fd >= 0) {
        int fd = open("/dev/zero", O_RDONLY);
        if (fd < 0 || (fd != o.hold_fd && dup2(fd, o.hold_fd) < 0))
            return 2;
        if (fd != o.hold_fd)
            close(fd);
    }
    if (o.close_fd >= 0)
        close(o.close_fd);

    if (o.psalloc)
        dae_init_psalloc(DAE_P_KARSH | DAE_P_INETD | DAE_P_OTHER,
                         static_cast<dae_psalloc_t>(o.psalloc_mode), 0, 0);
    if (o.exclusive)
        dae_init_exclusive(DAE_P_KARSH | DAE_P_INETD | DAE_P_OTHER,
                           o.excl_path.empty() ? nullptr : o.excl_path.c_str(), o.excl_project);
    if (o.keep_open)
        dae_init_keep_files_open(DAE_P_KARSH | DAE_P_INETD | DAE_P_OTHER);
    if (o.zombies)
        dae_init_prevent_zombies(DAE_P_KARSH | DAE_P_INETD | DAE_P_OTHER, 1);
    if (o.term_sig)
        dae_init_term_sig(onTerm, 0);

    // A mask other than 0 and 022 shows that dae_init sets its own.
    umask(027);
    const bool ctty_before = hasCtty();

    dae_parent_t mask = o.mask;
    dae_error_detail_t detail;
    std::memset(&detail, 'x', sizeof detail);
    const int errno_before = 4242;
    errno = errno_before;
    const int rc = dae_init(&mask, o.detail ? &detail : nullptr);
    const bool errno_kept = errno == errno_before;

    int again_rc = -1;
    dae_error_detail_t again_detail{};
    if (o.again) {
        dae_parent_t again_mask = o.mask;
        again_rc = dae_init(&again_mask, &again_detail);
    }

    long child = 0;
    if (o.fork_child) {
        pid_t c = fork();
        if (c == 0)
            std::exit(0);
        child = c;
    }

    const int out = open(o.out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0)
        return 3;

    const mode_t mask_now = umask(0);
    umask(mask_now);
    char umask_text[16];
    std::snprintf(umask_text, sizeof umask_text, "%o", static_cast<unsigned>(mask_now));

    std::string line;
    field(line, "rc", rc);
    field(line, "mask", mask);
    if (o.detail) {
        field(line, "routine", detail.dae_routine);
        field(line, "text", detail.dae_error_string);
        field(line, "file", detail.dae_filename);
        field(line, "rev", detail.dae_fileversion);
        field(line, "line", detail.dae_fileline);
    }
    field(line, "pid", getpid());
    field(line, "ppid", getppid());
    field(line, "sid", getsid(0));
    field(line, "pgrp", getpgrp());
    field(line, "ctty_before", ctty_before ? 1 : 0);
    field(line, "ctty", hasCtty() ? 1 : 0);
    field(line, "fd0", fdTarget(0));
    field(line, "fd1", fdTarget(1));
    field(line, "fd2", fdTarget(2));
    field(line, "fds", openFds(out));
    field(line, "cwd", currentDir());
    field(line, "umask", umask_text);
    field(line, "daemon", dae_process_is_the_daemon());
    field(line, "errno_kept", errno_kept ? 1 : 0);
    if (o.fork_child)
        field(line, "child", child);
    if (o.again) {
        field(line, "again_rc", again_rc);
        field(line, "again_text", again_detail.dae_error_string);
    }
    if (!appendLine(out, line))
        return 3;
    if (rc != 0)
        return 1;

    // Wait for SIGTERM without missing one that comes before the wait.
    sigset_t term;
    sigset_t old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    sigdelset(&old, SIGTERM);
    alarm(120);
    while (!got_term)
        sigsuspend(&old);
    appendLine(out, "term=" + std::to_string(got_term));
    return 0;
}
