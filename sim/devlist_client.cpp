// devlist_client: a small plug-in that registers with the hub and prints the
// first device list it receives, then exits.
//
// Usage: devlist_client [--type T] [--addr A.B.C.D] [--port N] [--timeout S]
//
//   --type T     plug-in type to register as (default 7, the topology daemon)
//   --addr, --port  the hub (default 127.0.0.1:9294)
//   --timeout S  how long to wait for the list, in seconds (default 30)
//
// The list comes with the registration acknowledgement once the hub's device
// map is complete; a client that registers earlier gets an empty
// acknowledgement and its list with the hub's first UPDATE_DEV_MAP notice.
//
// Output, one line each:
//   registered client-id=N
//   list from=ack|update kind=K devices=N consoles=M
//   device id=N type=NAME owner=N up|down vport=0x...|addr=0x... ip=TEXT mtms=TEXT
//   console id=N addr=A.B.C.D reserved=A.B.C.D mtms=TEXT version=TEXT ela=TEXT qorn=TEXT
// Exit status: 0 when a list was printed, 1 when none came (reason on
// standard error), 2 on a bad command line.

#include "KelmInfo.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string addr = "127.0.0.1";
    int port = NmMsg::NEW_PLUGIN_PORT;
    int type = QORN_TOPO;
    int timeout_s = 30;
};

bool parseInt(const char* text, long& v)
{
    errno = 0;
    char* end = nullptr;
    v = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

const char* deviceTypeName(eDeviceType t)
{
    switch (t) {
    case DEV_IP_KELM:
        return "DEV_IP_KELM";
    case DEV_CEC_TESK:
        return "DEV_CEC_TESK";
    case DEV_BPC_TESK:
        return "DEV_BPC_TESK";
    case DEV_IB_SW:
        return "DEV_IB_SW";
    default:
        return "DEV_UNDEFINED";
    }
}

// First octet most significant.
std::string dotted(uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu,
                  a & 0xFFu);
    return buf;
}

void printList(FILE* out, const NmMsg& msg, const char* from)
{
    const std::string p = msg.getPayload();
    int32_t kind = 0;
    int32_t n_devices = 0;
    int32_t n_consoles = 0;
    if (p.size() >= 16) {
        kind = wire::getI32le(p.data());
        n_devices = wire::getI32le(p.data() + 4);
        n_consoles = wire::getI32le(p.data() + 8);
    }
    std::fprintf(out, "list from=%s kind=%d devices=%d consoles=%d\n", from, kind, n_devices,
                 n_consoles);
    for (const auto& d : msg.getDeviceList()) {
        const NmDevice& dev = d.second;
        const bool sw = dev.getDeviceType() == DEV_IB_SW;
        std::fprintf(out, "device id=%d type=%s owner=%d %s %s=0x%08X ip=%s mtms=%s\n",
                     dev.getDeviceId(), deviceTypeName(dev.getDeviceType()), dev.getClientId(),
                     dev.isUp() ? "up" : "down", sw ? "addr" : "vport",
                     static_cast<unsigned>(dev.getVportIpAddr()), dev.getIpAddr().c_str(),
                     dev.getMtms().c_str());
    }
    for (const auto& k : msg.getPeerKelmList()) {
        const KelmInfo& c = k.second;
        std::fprintf(out, "console id=%d addr=%s reserved=%s mtms=%s version=%s ela=%s qorn=%s\n",
                     c.getId(), dotted(c.getIpAddr()).c_str(), dotted(c.getIpAddrReserved()).c_str(),
                     c.getMtms().c_str(), c.getKelmVersion().c_str(), c.getElaVersion().c_str(),
                     c.getQornVersion().c_str());
    }
}

int connectHub(const Options& o)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.addr.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: devlist_client [--type T] [--addr A.B.C.D] [--port N] [--timeout S]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        long v = 0;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "devlist_client: %s needs a value\n", a.c_str());
            return 2;
        }
        const char* value = argv[++i];
        if (a == "--addr") {
            opt.addr = value;
        } else if (a == "--port" && parseInt(value, v) && v > 0 && v < 65536) {
            opt.port = static_cast<int>(v);
        } else if (a == "--type" && parseInt(value, v) && v >= 0 && v < 1000) {
            opt.type = static_cast<int>(v);
        } else if (a == "--timeout" && parseInt(value, v) && v > 0 && v <= 3600) {
            opt.timeout_s = static_cast<int>(v);
        } else {
            std::fprintf(stderr, "devlist_client: bad option %s %s\n", a.c_str(), value);
            usage();
            return 2;
        }
    }

    // The message library prints diagnostic lines on standard output; the
    // list must stand alone there.
    std::fflush(stdout);
    const int answers = dup(STDOUT_FILENO);
    if (answers < 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;
    FILE* out = fdopen(answers, "w");
    if (out == nullptr)
        return 2;

    const int fd = connectHub(opt);
    if (fd < 0) {
        std::fprintf(stderr, "devlist_client: cannot connect to %s:%d: %s\n", opt.addr.c_str(),
                     opt.port, std::strerror(errno));
        return 1;
    }
    NmMsg reg;
    reg.msgRegister(static_cast<eNmMsgPlugInType>(opt.type));
    if (reg.sendMsg(fd) != 0) {
        std::fprintf(stderr, "devlist_client: REGISTER could not be sent\n");
        close(fd);
        return 1;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_s);
    bool registered = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            std::fprintf(stderr, "devlist_client: no %s within %d s\n",
                         registered ? "device list" : "acknowledgement", opt.timeout_s);
            close(fd);
            return 1;
        }
        NmMsg in;
        const int rc = in.receiveMsg(fd, static_cast<int>(left));
        if (rc == 2)
            continue;
        if (rc != 0) {
            std::fprintf(stderr, "devlist_client: the hub closed the connection\n");
            close(fd);
            return 1;
        }
        if (!registered) {
            if (in.getCommand() != NM_REPLY || in.getSubCommand() != REGISTER)
                continue;
            registered = true;
            std::fprintf(out, "registered client-id=%d\n", in.getSourceId());
            if (in.getPayloadBytes() > 0) {
                printList(out, in, "ack");
                break;
            }
            continue;
        }
        if (in.getCommand() == NM_ASYNC && in.getSubCommand() == UPDATE_DEV_MAP &&
            in.getPayloadBytes() > 0) {
            printList(out, in, "update");
            break;
        }
    }
    std::fflush(out);
    close(fd);
    return 0;
}
