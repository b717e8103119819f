// The hardware server pushes files and error logs while SIGUSR1 flaps: the
// main thread sets and removes GORR_SET_TRACE_DEBUG at each signal, and no
// other thread of the daemon reads the environment meanwhile (every path
// the receiver uses was resolved before the threads started). A getenv of
// this program's own stands in for the C library's and reports each read
// made off the main thread into the debug log; under TSan a race ends the
// daemon with the sanitizer's status. Every file arrives whole, every error
// log is recorded, and SIGTERM ends the daemon by SIGINT.

#include "HostNs.h"
#include "QuilldChild.h"
#include "ScratchRoot.h"
#include "../quilld_link_rig.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using quilldlink::push;

extern char** environ;

namespace {

// Set in the daemon's child only.
std::atomic<bool> watching{false};
pthread_t main_thread;
std::atomic<int> reported{0};

void watchEnvironment()
{
    main_thread = pthread_self();
    watching.store(true);
}

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

} // namespace

// What the program's own calls of getenv reach (the C library's internal
// reads do not come here).
extern "C" char* getenv(const char* name)
{
    if (watching.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), main_thread) == 0 &&
        reported.fetch_add(1) < 8) {
        const char head[] = "test: getenv off the main thread: ";
        ssize_t w = write(1, head, sizeof head - 1);
        w = write(1, name, std::strlen(name));
        w = write(1, "\n", 1);
        (void)w;
    }
    const std::size_t n = std::strlen(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=')
            return *e + n + 1;
    return nullptr;
}

TEST(QuilldEnvRace, PushesWhileSigusr1Flaps)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        QuilldChild d(root);
        ASSERT_TRUE(d.startSim());
        ASSERT_TRUE(d.start(watchEnvironment));
        ASSERT_TRUE(quilldlink::registered(d)) << d.debugLog();

        std::atomic<bool> flapping{true};
        std::thread signaller([&] {
            while (flapping.load()) {
                d.proc().signal(SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const int files = 200;
        bool pushed = true;
        for (int i = 0; i < files && pushed; ++i) {
            pushed = push(d, "file path=/opt/ufra/data/f" + std::to_string(i) + ".bin size=5000") &&
                     push(d, "errlog whichLog=" + std::to_string(i % 3) + " loc=U1 event=EV" + std::to_string(i));
        }
        const bool recorded = quilldlink::waitEvents(files, 60000);
        flapping = false;
        signaller.join();
        ASSERT_TRUE(pushed);
        ASSERT_TRUE(recorded) << d.debugLog();
        // The receiver handles one push after the other: once the last error
        // log is recorded, every file before it is written.
        for (int i = 0; i < files; ++i)
            EXPECT_EQ(qorntest::readFile(root.at("/opt/ufra/data/f" + std::to_string(i) + ".bin")), pattern(5000))
                << i;

        d.proc().signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(d.proc().wait(status, 30000)) << "no end after SIGTERM";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << qorntest::describeStatus(status);
        const std::string log = d.debugLog() + qorntest::readWholeFile(d.debugLogPath() + ".old");
        EXPECT_EQ(log.find("test: getenv off the main thread"), std::string::npos) << log;
        EXPECT_NE(log.find("handler_dump_state_routine: debug level 2\n"), std::string::npos);
    });
}
