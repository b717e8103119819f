// Every daemon reads hub messages off its socket with the resumable reader,
// in whatever chunks the stream gives: the header's count must be refused
// out of its range before anything is allocated, a message must come whole
// (the payload exactly the bytes after its header), a message cut by the
// peer's close must end with a throw, and the payload readers the daemons
// run on a received message must stay inside it.
//
// Input: the stream's bytes; the first byte also says in what chunks they
// arrive. The seeds are the messages of tests/fixtures/nmmsg_builders.golden,
// one frame or two each.

#include "KelmInfo.h"
#include "NmDevice.h"
#include "NmMsg.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int32_t le32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void readPayload(const NmMsg& m)
{
    std::string location, port, guid, prefix, stats;
    unsigned char mode = 0;
    int id = 0, rc = 0;
    (void)m.getClientType();
    m.getStatsInfo(location, port, guid, prefix);
    m.getSetDiagInfo(mode, location, port, guid, prefix);
    m.getDeviceId(location, port, guid, prefix);
    m.getStats(id, stats);
    m.isZero(rc);
    (void)m.getDeviceList();
    (void)m.getPeerKelmList();
    std::map<int, NmDevice> devices;
    std::map<int, KelmInfo> consoles;
    NmMsg::ListCheck lc;
    if (m.getCheckedLists(devices, consoles, lc))
        check(static_cast<int>(devices.size()) <= lc.devices_read &&
              static_cast<int>(consoles.size()) <= lc.consoles_read);
    (void)m.getCommandStr();
    (void)m.getSubCommandStr();
    (void)m.getHeaderFieldsStr();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader prints its progress on standard output.
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const size_t step = size > 0 ? 1 + data[0] % 64 * 7u : 1;
    int fds[2];
    check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);

    NmMsg m;
    size_t fed = 0;  // bytes written into the stream
    size_t whole = 0; // bytes of the messages read whole
    bool thrown = false;
    while (!thrown) {
        if (fed < size) {
            const size_t n = size - fed < step ? size - fed : step;
            check(write(fds[1], data + fed, n) == static_cast<ssize_t>(n));
            fed += n;
            if (fed == size)
                shutdown(fds[1], SHUT_WR);
        } else if (size == 0) {
            shutdown(fds[1], SHUT_WR);
        }
        try {
            while (m.readMsg(fds[0])) {
                // The message is the next bytes of the stream, whole.
                check(whole + NmMsg::headerByteSize() <= fed);
                const int32_t count = le32(data + whole + 24);
                check(count >= 0 && count <= NmMsg::MAX_NM_PAYLOAD && count == m.getPayloadBytes());
                check(std::memcmp(m.getPayloadPtr(), data + whole + NmMsg::headerByteSize(),
                                  static_cast<size_t>(count)) == 0);
                whole += static_cast<size_t>(NmMsg::headerByteSize()) + static_cast<size_t>(count);
                check(whole <= fed);
                readPayload(m);
            }
        } catch (int) {
            thrown = true;
        }
        if (fed == size && !thrown)
            check(false); // a closed stream ends every read with a throw
    }
    // Only a close or a refused count ends the reading.
    const size_t rest = size - whole;
    if (rest >= static_cast<size_t>(NmMsg::headerByteSize())) {
        const int32_t count = le32(data + whole + 24);
        check(count < 0 || count > NmMsg::MAX_NM_PAYLOAD ||
              rest < static_cast<size_t>(NmMsg::headerByteSize()) + static_cast<size_t>(count));
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
