// Whatever the hardware server sends, folding it into a pending hub message
// must end without reading past the message, and leave a message the
// requester can read: a statistics or diagnostics request gets a result code
// first (0 or one of the error codes) and never an exploration state, and no
// payload holds a second exploration state.
//
// Input: byte 0 picks the pending message's kind, byte 1 its count of
// expected answers; the rest is the hardware-server message (a packet of 30
// bytes or more is split into header and payload).

#include "Qornteskd.h"

#include "NmMsg.h"
#include "PoldMsg.h"
#include "QorndRc.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Qornteskd* daemon_under_test = nullptr;
std::string scratch;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The daemon's trace files go with the scratch tree.
void removeScratch()
{
    if (!scratch.empty())
        nftw(scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const eNmMsgSubCommand KINDS[] = {EXPLORE,          GET_VPD,         REGISTER_FOR_EVENTS,
                                  IO_DIAGNOSE,      RESET_STATISTICS, READ_STATISTICS,
                                  SET_DIAGNOSTICS_MODE, GET_DIAGNOSTICS_MODE, ASYNC};

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/teskd-reply-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        std::abort();
    const std::string root = dir;
    scratch = root;
    std::atexit(removeScratch);
    for (const char* sub : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log"})
        mkdir((root + sub).c_str(), 0755);
    setenv("UFRA_ROOT", dir, 1);
    daemon_under_test = new Qornteskd();
    daemon_under_test->pold_devs.withMap([](std::map<int, PoldDevice>& devs) {
        PoldDevice d(10000);
        d.setVport(0x101);
        devs.emplace(10000, d);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Qornteskd& q = *daemon_under_test;
    const eNmMsgSubCommand kind = KINDS[data[0] % (sizeof KINDS / sizeof KINDS[0])];
    const std::string packet(reinterpret_cast<const char*>(data + 2), size - 2);
    PoldMsg answer = packet.size() >= 30 ? PoldMsg(packet) : PoldMsg(packet, std::string());

    NmMsg pending;
    if (kind == ASYNC)
        pending.msgDevAsync(10000, std::string());
    else
        pending.msgReadStatistics(7, "U1234.AB1.0000001-P1-C8-T1", 10000, "1", "", "");
    pending.expectSubReply(1 + data[1] % 6);
    pending.msgSent(60);
    // The kind itself, set as a received message gets it: from its header.
    unsigned char image[28];
    pending.encodeHeader(image);
    const int32_t sc = static_cast<int32_t>(kind);
    std::memcpy(image + 4, &sc, 4);
    pending.decodeHeader(image);

    int rc = 0;
    bool use_saved = false;
    const bool done = q.updateCommandWithResponse(answer, pending, rc, use_saved);
    (void)done;

    const std::string p = pending.getPayload();
    if (count(p, "EXPSTATE") > 1)
        std::abort();
    const bool stats = kind == RESET_STATISTICS || kind == READ_STATISTICS ||
                       kind == SET_DIAGNOSTICS_MODE || kind == GET_DIAGNOSTICS_MODE;
    if (stats) {
        // Every answer to these four makes the request its reply.
        if (pending.getCommand() == APPL_QUERY)
            std::abort();
        if (p.size() < 4 || count(p, "EXPSTATE") != 0)
            std::abort();
        int32_t code = 0;
        std::memcpy(&code, p.data(), 4);
        if (code != 0 && code != UNEXPECTED_COMMAND && code != BAD_RESP_OR_TIMEOUT &&
            code != UNEXPECTED_MSG_PACKET)
            std::abort();
        if (!use_saved)
            std::abort();
    }
    return 0;
}
