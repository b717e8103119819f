// A resource controller's request is outside input to the daemon: reading
// its fields, the data and the object name, and writing the callbacks' text
// through the output channels must stay inside the buffers whatever the
// bytes. Beyond the sanitizers this checks the packets sent: none for a
// request shorter than 156 bytes, else one final reply last, every packet
// of a length its layout allows.
//
// Input: one flags byte (bit 0: a subsystem-defined request callback, so
// the big request buffer; bit 1: a long-status callback; bit 2: a UTF-8
// locale), then the request as received. Every callback writes the
// request's bytes (zero-terminated) to each channel. The seeds are requests
// of each action.

#include "DaeKarshTestAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string text; // the request's bytes up to a zero, for the callbacks
std::string log_path;

void writeAll()
{
    const char* t = text.c_str();
    dae_status_puts(t);
    dae_margin_puts(text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 40, t);
    dae_status_printf("%s\n", t);
    dae_status_short();
    dae_inform_puts(t);
    dae_inform_printf("%s%%\n", t);
    dae_error_puts(t);
    dae_error_printf("%s\n", t);
}

void stop() {}
void cancel(int) {}
void traceBegin(int) { writeAll(); }
int other(short, short, short, char* data, int length)
{
    if (data != nullptr && data[length] != '\0')
        std::abort();
    writeAll();
    return length % 2;
}

std::string root_dir;

void removeRoot()
{
    unlink(log_path.c_str());
    for (const char* d : {"/var/ufra/log", "/var/ufra", "/var", ""})
        rmdir((root_dir + d).c_str());
}

void fail(const char* why)
{
    std::fprintf(stderr, "dae_karsh_req_fuzz: %s\n", why);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/dae_karsh_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    setenv("UFRA_ROOT", dir, 1);
    root_dir = dir;
    for (const char* d : {"/var", "/var/ufra", "/var/ufra/log"})
        mkdir((root_dir + d).c_str(), 0755);
    log_path = root_dir + "/var/ufra/log/karsh.replies";
    std::atexit(removeRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::vector<char> request(data + 1, data + size);
    text.assign(request.begin(), request.end());
    text = text.c_str();

    dae_req_msq_t cb{};
    cb.dae_stop_normal = stop;
    cb.dae_stop_forced = stop;
    cb.dae_stop_cancel = cancel;
    cb.dae_trace_begin = traceBegin;
    cb.dae_trace_end = writeAll;
    cb.dae_refresh = writeAll;
    if (flags & 2)
        cb.dae_long_status = writeAll;
    if (flags & 1)
        cb.dae_other_req = other;
    std::setlocale(LC_ALL, (flags & 4) ? "C.UTF-8" : "C");
    qorntest::daeKarshBecomeDaemon(cb);
    unlink(log_path.c_str());
    qorntest::daeKarshServe(request);

    std::ifstream in(log_path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    const size_t served = request.size() < static_cast<size_t>(KARSH_req_max)
                              ? request.size()
                              : static_cast<size_t>(KARSH_req_max);
    if (served < 156) {
        if (!lines.empty())
            fail("a short request was answered");
    } else {
        if (lines.empty() || lines.back().find("\tcont=0\t") == std::string::npos)
            fail("no final reply last");
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const size_t at = l.find("\tlen=");
            const long len = at == std::string::npos ? -1 : std::atol(l.c_str() + at + 5);
            if (l.find("\tcont=2\t") != std::string::npos) {
                if (len < 218 || len > 8118 || (len - 118) % 100 != 0)
                    fail("bad status packet length");
            } else if (len < 219 || len > 474) {
                fail("bad reply length");
            }
            if (i + 1 < lines.size() && l.find("\tcont=0\t") != std::string::npos)
                fail("a final reply before the last packet");
        }
    }
    qorntest::daeKarshForget();
    std::setlocale(LC_ALL, "C");
    return 0;
}
