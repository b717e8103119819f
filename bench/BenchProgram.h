#ifndef QORN_BENCH_PROGRAM_H
#define QORN_BENCH_PROGRAM_H

// What every benchmark program shares:
// - --help (or -h) prints the program's options and exits 0 before anything
//   is created;
// - the report is written to standard output as the shell opened it, never
//   reopened, so `prog >> file` appends; colour codes go to a terminal only;
// - scratch directories are removed with their contents on every way out:
//   return from main, exit(), SIGINT, SIGTERM, SIGHUP and SIGQUIT.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace qornbench {

namespace detail {

const int MAX_SCRATCH = 16;
const size_t SCRATCH_PATH_MAX = 256;

// Fixed storage, so that the signal handler reads no heap memory.
inline char scratch_paths[MAX_SCRATCH][SCRATCH_PATH_MAX];
inline pid_t scratch_owner = 0;
inline std::string colour_flag = "auto";

// Removes what the directory holds; only system calls, so a signal handler
// may run it. Entries removed while the directory is read can make
// getdents64 skip others: passes repeat until one removes nothing.
inline void removeContents(int dirfd, int depth)
{
    if (depth > 16)
        return;
    for (int pass = 0; pass < 16; ++pass) {
        if (lseek(dirfd, 0, SEEK_SET) != 0)
            return;
        bool removed = false;
        alignas(8) char buf[4096];
        for (;;) {
            const ssize_t n = getdents64(dirfd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                if (unlinkat(dirfd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR)
                    continue;
                const int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    removeContents(sub, depth + 1);
                    close(sub);
                }
                if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0)
                    removed = true;
            }
        }
        if (!removed)
            return;
    }
}

inline void removeTree(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        removeContents(fd, 0);
        close(fd);
    }
    rmdir(path);
}

inline void removeSlot(int slot)
{
    // Forked children inherit the handlers and the table; only the process
    // that made the directories removes them.
    if (getpid() != scratch_owner || scratch_paths[slot][0] == '\0')
        return;
    removeTree(scratch_paths[slot]);
    scratch_paths[slot][0] = '\0';
}

inline void removeAll()
{
    for (int i = 0; i < MAX_SCRATCH; ++i)
        removeSlot(i);
}

inline void onSignal(int sig)
{
    removeAll();
    signal(sig, SIG_DFL);
    raise(sig);
}

inline void installCleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    scratch_owner = getpid();
    std::atexit(removeAll);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
}

inline bool truthy(const std::string& v)
{
    for (const char* t : {"1", "t", "true", "y", "yes", "on", "T", "TRUE", "Y", "YES", "ON"})
        if (v == t)
            return true;
    return false;
}

} // namespace detail

// ---- Command line ---------------------------------------------------------------------

inline bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// The command line with defaults added: each "--name=value" of defaults
// whose --name the command line does not give goes after the program name.
// args() and count() stand in for argv and argc from then on.
class ArgsWithDefaults {
public:
    ArgsWithDefaults(int argc, char** argv, const std::vector<std::string>& defaults)
    {
        for (int i = 0; i < argc; ++i)
            store.push_back(argv[i]);
        for (const std::string& d : defaults) {
            const std::string name = d.substr(0, d.find('=') + 1);
            bool given = false;
            for (int i = 1; i < argc; ++i)
                given = given || std::strncmp(argv[i], name.c_str(), name.size()) == 0;
            if (!given)
                store.insert(store.begin() + 1, d);
        }
        for (std::string& a : store)
            ptrs.push_back(&a[0]);
        ptrs.push_back(nullptr);
        n = static_cast<int>(store.size());
    }
    ArgsWithDefaults(const ArgsWithDefaults&) = delete;
    ArgsWithDefaults& operator=(const ArgsWithDefaults&) = delete;

    int* count() { return &n; }
    char** args() { return ptrs.data(); }

private:
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    int n = 0;
};

// For the Google Benchmark programs. On --help prints "usage", the about text
// and the library's options, and returns 0; on an argument neither the
// library nor the program knows, a message and 2; otherwise -1: go on.
inline int initBenchmark(int* argc, char** argv, const char* name, const char* about)
{
    if (wantsHelp(*argc, argv)) {
        std::printf("usage: %s [options]\n\n%s\nOptions (Google Benchmark):\n", name, about);
        std::fflush(stdout);
        benchmark::PrintDefaultHelp();
        std::fflush(stdout);
        return 0;
    }
    // The library applies --benchmark_color to its own reporter only; the
    // programs' reporters read it through consoleOptions().
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0)
            detail::colour_flag = argv[i] + 18;
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return 2;
    return -1;
}

// Options of a console reporter writing to fd: tabular counters, colour only
// on a terminal (or as --benchmark_color says).
inline benchmark::ConsoleReporter::OutputOptions consoleOptions(int fd)
{
    bool colour;
    if (detail::colour_flag == "auto") {
        const char* term = std::getenv("TERM");
        colour = isatty(fd) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    } else {
        colour = detail::truthy(detail::colour_flag);
    }
    return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// ---- Scratch directories --------------------------------------------------------------

// A directory made from a mkdtemp template ("/tmp/name-XXXXXX"), removed with
// its contents by the destructor, at exit() and on a terminating signal.
// keep() leaves it where it is (for a path the program has printed).
class ScratchDir {
public:
    ScratchDir() = default;
    explicit ScratchDir(const std::string& tmpl) { create(tmpl); }

    // false (errno set) when the directory cannot be made.
    bool create(const std::string& tmpl)
    {
        remove();
        detail::installCleanup();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (buf.size() > detail::SCRATCH_PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (mkdtemp(buf.data()) == nullptr)
            return false;
        for (int i = 0; i < detail::MAX_SCRATCH; ++i)
            if (detail::scratch_paths[i][0] == '\0') {
                std::memcpy(detail::scratch_paths[i], buf.data(), buf.size());
                slot_ = i;
                break;
            }
        if (slot_ < 0) {
            rmdir(buf.data());
            errno = EMFILE;
            return false;
        }
        path_ = buf.data();
        return true;
    }
    ~ScratchDir() { remove(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    void keep()
    {
        if (slot_ >= 0)
            detail::scratch_paths[slot_][0] = '\0';
        slot_ = -1;
    }
    void remove()
    {
        if (slot_ >= 0)
            detail::removeSlot(slot_);
        slot_ = -1;
    }

private:
    std::string path_;
    int slot_ = -1;
};

// initBenchmark, then the program's scratch directory from tmpl; -1 to go
// on, else the exit status.
inline int initBenchmark(int* argc, char** argv, const char* name, const char* about, ScratchDir& dir,
                         const std::string& tmpl)
{
    const int rc = initBenchmark(argc, argv, name, about);
    if (rc >= 0)
        return rc;
    if (!dir.create(tmpl)) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", name, tmpl.c_str(), std::strerror(errno));
        return 1;
    }
    return -1;
}

// ---- The report -----------------------------------------------------------------------

// An output stream over a descriptor as it stands.
class FdOstream : public std::ostream {
public:
    explicit FdOstream(int fd) : std::ostream(&buf_), buf_(fd) {}
    ~FdOstream() override { flush(); }

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }

    protected:
        int overflow(int c) override
        {
            if (!drain())
                return traits_type::eof();
            if (c != traits_type::eof()) {
                *pptr() = static_cast<char>(c);
                pbump(1);
            }
            return traits_type::not_eof(c);
        }
        int sync() override { return drain() ? 0 : -1; }

    private:
        bool drain()
        {
            const char* p = pbase();
            while (p < pptr()) {
                const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                p += n;
            }
            setp(data_, data_ + sizeof data_);
            return true;
        }
        int fd_;
        char data_[8192];
    };
    Buf buf_;
};

// For programs whose library calls print on standard output: from here on
// standard output goes to /dev/null, and report() writes to where it went
// before, through a copy of that very descriptor.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        fd_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ok_ = fd_ >= 0 && null >= 0 && dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
        if (null >= 0)
            close(null);
        out_.reset(new FdOstream(fd_ >= 0 ? fd_ : STDERR_FILENO));
    }
    ~QuietStdout()
    {
        out_.reset();
        if (fd_ >= 0)
            close(fd_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    std::ostream& report() { return *out_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::unique_ptr<FdOstream> out_;
};

// The report of a program that quiets standard output: say() prints into it
// (set it to QuietStdout::report()), flushed at once.
inline std::ostream* report_stream = nullptr;

inline void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *report_stream << buf << std::flush;
}

} // namespace qornbench

#endif
