// Costs of the daemon start-up library (run as root, so the open-files limit
// can be raised):
//
//   build/bench/dae_bench [--reps N]
//
// 1. Closing step. With the open-files limit raised to 1,048,576 (or the hard
//    limit when that cannot be had), the time dae_init's closing step takes
//    to close every descriptor from 3 up, beside a baseline measured in the
//    same run: a plain loop of close() over the same range. Each runs in a
//    fresh child holding a few open descriptors; the ratio is baseline / step.
// 2. A whole dae_init for "any other parent" (fork and migration included) at
//    the default limit: from before the fork to the return in the daemon.
//    This process is the children's subreaper, so it reaps the daemons.
#include "BenchProgram.h"
#include "dae.h"
#include "dae_internal.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Shared with the children: what they measured.
struct Shared {
    std::atomic<long long> value;
    std::atomic<int> done;
};

Shared* shared = nullptr;

void openSome(int limit)
{
    for (int fd : {3, 4, 100, limit / 2, limit - 1})
        dup2(0, fd);
}

void closeLoop(int first)
{
    const int limit = dae_open_limit__INTERNAL__();
    for (int fd = first; fd < limit; ++fd)
        close(fd);
}

// Runs body in a fresh child; the nanoseconds it took.
long long timeInChild(void (*body)(int), int limit)
{
    shared->value = -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        openSome(limit);
        const long long t0 = nowNs();
        body(3);
        shared->value = nowNs() - t0;
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return shared->value;
}

void printStats(const char* what, std::vector<long long> ns)
{
    std::sort(ns.begin(), ns.end());
    std::printf("  %-34s min %10.3f ms  median %10.3f ms  max %10.3f ms\n", what, ns.front() / 1e6,
                ns[ns.size() / 2] / 1e6, ns.back() / 1e6);
}

long long median(std::vector<long long> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool raiseLimit(rlimit& old)
{
    if (getrlimit(RLIMIT_NOFILE, &old) != 0)
        return false;
    rlimit want{1048576, 1048576};
    if (setrlimit(RLIMIT_NOFILE, &want) == 0)
        return true;
    std::printf("open-files limit 1048576 refused: the hard limit %llu is used\n",
                static_cast<unsigned long long>(old.rlim_max));
    want.rlim_cur = want.rlim_max = old.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &want) == 0;
}

// One kind-2 dae_init: the daemon notes when dae_init returned in it.
long long wholeInit()
{
    shared->done = 0;
    std::fflush(nullptr);
    const long long t0 = nowNs();
    pid_t pid = fork();
    if (pid == 0) {
        dae_parent_t mask = DAE_P_OTHER;
        int rc = dae_init(&mask, nullptr);
        shared->value = rc == 0 ? nowNs() - t0 : -1;
        shared->done = 1;
        _exit(0);
    }
    // The first process, then the daemon (adopted by this subreaper).
    for (int reaped = 0; reaped < 2;) {
        if (waitpid(-1, nullptr, 0) > 0)
            ++reaped;
    }
    return shared->done ? shared->value.load() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: dae_bench [--reps N]\n\n"
                    "Time of dae_init's closing step at an open-files limit of 1048576 (or the hard\n"
                    "limit) beside a plain loop of close() over the same range, and of a whole\n"
                    "dae_init for any other parent at the default limit (root).\n\n"
                    "  --reps N  repetitions of each measurement (default 15)\n");
        return 0;
    }
    int reps = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            reps = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "dae_bench: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                     -1, 0);
    if (mem == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    shared = new (mem) Shared{};

    rlimit old{};
    if (!raiseLimit(old)) {
        std::fprintf(stderr, "dae_bench: cannot raise the open-files limit (needs root)\n");
        return 1;
    }
    const int limit = dae_open_limit__INTERNAL__();
    std::printf("closing step, descriptors 3 to %d (%d reps):\n", limit - 1, reps);
    std::vector<long long> step;
    std::vector<long long> loop;
    for (int i = 0; i < reps; ++i) {
        step.push_back(timeInChild(dae_close_files__INTERNAL__, limit));
        loop.push_back(timeInChild(closeLoop, limit));
    }
    printStats("dae_init closing step", step);
    printStats("baseline: loop of close()", loop);
    std::printf("  ratio baseline / step (medians): %.1f\n",
                static_cast<double>(median(loop)) / std::max(1LL, median(step)));

    setrlimit(RLIMIT_NOFILE, &old);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::printf("whole dae_init, any other parent, limit %d (%d reps):\n",
                dae_open_limit__INTERNAL__(), reps);
    std::vector<long long> whole;
    for (int i = 0; i < reps; ++i) {
        long long ns = wholeInit();
        if (ns < 0) {
            std::fprintf(stderr, "dae_bench: dae_init failed in the child\n");
            return 1;
        }
        whole.push_back(ns);
    }
    printStats("fork to return in the daemon", whole);
    return 0;
}
