#ifndef QORN_TEST_TOPO_TEST_UTIL_H
#define QORN_TEST_TOPO_TEST_UTIL_H

// Small helpers of the topology model's tests.

#include "TopoModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// Test seam of TopoModel: the file-system calls of the database writer.
struct TopoModelTestAccess {
    static void setRename(TopoModel& m, int (*f)(const char*, const char*)) { m.rename_call = f; }
    static void setGethostname(TopoModel& m, int (*f)(char*, size_t)) { m.gethostname_call = f; }
};

namespace qorntest {

// The time of day the golden files carry: 2006-07-04 13:05:09 UTC.
constexpr time_t TOPO_GOLDEN_TIME = 1152018309;
constexpr const char* TOPO_GOLDEN_HOST = "qcon.lab.example";
constexpr const char* TOPO_GOLDEN_HOSTS = "127.0.0.1 localhost\n127.0.0.1 qcon.lab.example qcon\n";

// Standard output to /dev/null for the scope: the model prints a debug line
// per node and port, as the daemon (whose output goes there) expects. Keep
// test assertions out of the scope: their messages would be lost.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

    // The standard output of before, -1 when it could not be kept.
    int savedFd() const { return saved; }

private:
    int saved = -1;
};

// f() with standard output quiet. Test failures print to standard output
// too: check the result outside.
template <typename F>
auto quietly(F&& f) -> decltype(f())
{
    QuietStdout q;
    return f();
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos)
            e = text.size();
        out.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// The database line of the box with this location code, empty when the
// database text holds none.
inline std::string dbBoxLine(const std::string& db, const std::string& code)
{
    for (const std::string& l : splitLines(db))
        if (l.compare(0, 6, "Type: ") == 0 &&
            l.find(" LocationCode: " + code + " ") != std::string::npos)
            return l;
    return std::string();
}

// The first of want that does not stand in all after the one before it
// (each matched whole, in order), or empty when every one does.
inline std::string firstMissingInOrder(const std::vector<std::string>& all,
                                       const std::vector<std::string>& want)
{
    size_t at = 0;
    for (const std::string& w : want) {
        while (at < all.size() && all[at] != w)
            ++at;
        if (at == all.size())
            return w;
        ++at;
    }
    return std::string();
}

// The first of want that is not found in text after the one before it
// (each as a part of the text, in order), or empty when every one is.
inline std::string firstMissingTextInOrder(const std::string& text,
                                           const std::vector<std::string>& want)
{
    size_t at = 0;
    for (const std::string& w : want) {
        const size_t p = text.find(w, at);
        if (p == std::string::npos)
            return w;
        at = p + w.size();
    }
    return std::string();
}

} // namespace qorntest

#endif
