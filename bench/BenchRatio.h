#ifndef QORN_BENCH_RATIO_H
#define QORN_BENCH_RATIO_H

// For the plain bench programs that time a part beside a system-call
// baseline and print the ratio: best-of timing, the report line, a raw
// read(2) baseline and the "[--quick]" command line.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qornbench {

// The best of `runs` timings of f, in seconds.
inline double bestSeconds(int runs, const std::function<void()>& f)
{
    double t = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return t;
}

// The p-quantile (0..1) of the samples, nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// "  what   T ms   R x baseline (B ms)".
inline void reportRatio(std::ostream& out, const char* what, double t, double base)
{
    char line[160];
    std::snprintf(line, sizeof line, "  %-48s %10.3f ms  %8.2f x baseline (%.3f ms)\n", what, t * 1e3,
                  t / base, base * 1e3);
    out << line;
}

// Reads the whole file with read(2) in 64 KiB blocks (the baseline of a scan).
inline void rawRead(const std::string& path)
{
    static std::vector<char> buf(64 * 1024);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// The command line "[--quick]": -1 to go on (quick set), else 2 after a
// message naming the program.
inline int quickOption(int argc, char** argv, const char* name, bool& quick)
{
    quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 2 || (argc == 2 && !quick)) {
        std::fprintf(stderr, "%s: unknown argument (see --help)\n", name);
        return 2;
    }
    return -1;
}

} // namespace qornbench

#endif
