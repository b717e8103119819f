// The trace convention of the VPD database and the trace file.

#include "VpdScan.h"
#include "vpdDB.h"

#include "Clock.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iostream>

bool vpd_trace_on = false;
char trace_msg[256];

namespace vpd {

std::string chassisPath() { return ufraPath("/opt/ufra/data/chassis_vpd.db"); }
std::string bpaPath() { return ufraPath("/opt/ufra/data/bpa_vpd.db"); }
std::string smaPath() { return ufraPath("/opt/ufra/data/sma_vpd.db"); }
std::string traceFilePath() { return ufraPath("/tmp/vpdDB.out"); }

void trace(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(trace_msg, sizeof trace_msg, format, ap);
    va_end(ap);
    if (!vpd_trace_on)
        return;
    time_t secs = ufra::timeOfDay().tv_sec;
    struct tm lt {};
    localtime_r(&secs, &lt);
    // Every field is two digits: the year is taken modulo 100.
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    char stamp[20];
    std::snprintf(stamp, sizeof stamp, "%02u/%02u/%02u %02u:%02u:%02u ", two(lt.tm_mon + 1),
                  two(lt.tm_mday), two(lt.tm_year), two(lt.tm_hour), two(lt.tm_min), two(lt.tm_sec));
    std::cout << stamp << trace_msg << '\n' << std::flush;
}

bool startTraceFile()
{
    // The name is fixed and its directory writable by anyone: never follow a
    // link there, never wait on a FIFO, and take nothing but a regular file.
    int fd = ::open(traceFilePath().c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::cout.flush();
    std::fflush(stdout);
    if (fd != STDOUT_FILENO) {
        if (::dup2(fd, STDOUT_FILENO) < 0) {
            ::close(fd);
            return false;
        }
        ::close(fd);
    } else {
        ::fcntl(fd, F_SETFD, 0);
    }
    return true;
}

bool readRecord(std::fstream& f, char* buf, std::size_t size)
{
    f.read(buf, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(f.gcount()) == size;
}

} // namespace vpd
