// Requests to the hardware server that are not pass-throughs: the queries of
// its device tables, the registration and deregistration of a notice mask,
// and the removal of an InfiniBand switch.

#include "PoldMsg.h"

#include "Clock.h"
#include "NmTrace.h"
#include "WireCodec.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Upper bound of the interface-list buffer (some 400 000 records), so a
// kernel that keeps filling every buffer cannot make the search endless.
const size_t MAX_IFCONF_BYTES = size_t(1) << 24;

// The host's own IPv4 address, as the four bytes of a socket address: that of
// the last IPv4 record of the kernel's interface list, or zero when there is
// none or the list cannot be read. The buffer grows until the kernel leaves
// part of it unused, so no record is missed however many there are.
void ownAddress(int fd, unsigned char out[4])
{
    std::memset(out, 0, 4);
    size_t cap = sizeof(ifreq) * 8;
    std::vector<char> buf;
    ifconf ifc{};
    for (;;) {
        buf.assign(cap, 0);
        ifc.ifc_len = static_cast<int>(cap);
        ifc.ifc_buf = buf.data();
        if (ioctl(fd, SIOCGIFCONF, &ifc) != 0 || ifc.ifc_len < 0)
            return;
        if (static_cast<size_t>(ifc.ifc_len) < cap || cap >= MAX_IFCONF_BYTES)
            break;
        cap *= 2;
    }

    const size_t used = std::min(static_cast<size_t>(ifc.ifc_len), cap);
    // The kernel's records are struct ifreq in size, whatever the platform.
    for (size_t off = 0; off + sizeof(ifreq) <= used; off += sizeof(ifreq)) {
        ifreq rec;
        std::memcpy(&rec, buf.data() + off, sizeof rec);
        if (rec.ifr_addr.sa_family != AF_INET)
            continue;
        sockaddr_in sin;
        std::memcpy(&sin, &rec.ifr_addr, sizeof sin);
        std::memcpy(out, &sin.sin_addr, 4);
    }
}

} // namespace

void PoldMsg::msgQuery(unsigned char minor, unsigned int vport, int dev_id)
{
    header.clear();
    payload.clear();
    msg_direction = MSG_DIRECT_KELM_TO_TESK_SEND;

    wire::append32le(payload, GORR_MANAGEMENT_PARM);
    const unsigned char rest[8] = {};
    // The sequence is the counter's value at this very step.
    const std::string corr = makeCorrelator(true, 0, dev_id, rest, sizeof rest);
    setHeaderFields(VOSK_QUERY, minor, vport, 0, corr);
}

void PoldMsg::msgRegister(int vosk_fd, bool monitor_or_comm)
{
    buildMaskRequest(vosk_fd, monitor_or_comm, REG_MASK_REQUEST, "msgRegister", nullptr);
}

void PoldMsg::msgRegister(int vosk_fd, bool monitor_or_comm, NmTrace& tr)
{
    buildMaskRequest(vosk_fd, monitor_or_comm, REG_MASK_REQUEST, "msgRegister", &tr);
}

void PoldMsg::msgDeregister(int vosk_fd, bool monitor_or_comm)
{
    buildMaskRequest(vosk_fd, monitor_or_comm, REG_MASK_DEL_REQUEST, "msgDeregister", nullptr);
}

void PoldMsg::msgDeregister(int vosk_fd, bool monitor_or_comm, NmTrace& tr)
{
    buildMaskRequest(vosk_fd, monitor_or_comm, REG_MASK_DEL_REQUEST, "msgDeregister", &tr);
}

void PoldMsg::buildMaskRequest(int vosk_fd, bool monitor_or_comm, unsigned char minor,
                               const char* label, NmTrace* tr)
{
    header.clear();
    payload.clear();
    msg_direction = MSG_DIRECT_KELM_TO_TESK_SEND;

    // Address in network order, as it stands in a socket address.
    unsigned char addr[4];
    ownAddress(vosk_fd, addr);
    payload.append(reinterpret_cast<const char*>(addr), sizeof addr);
    const uint32_t addr_value = wire::get32le(addr);
    std::printf("PoldMsg::%s: ip_addr=%u=0x%x. payload size=%zu\n", label, addr_value, addr_value,
                payload.size());

    const timeval now = ufra::timeOfDay();
    const int32_t sec = static_cast<int32_t>(now.tv_sec);
    const int32_t usec = static_cast<int32_t>(now.tv_usec);
    wire::appendI32le(payload, sec);
    wire::appendI32le(payload, usec);
    std::printf("PoldMsg::%s: tv_sec=%d, tv_usec=%d. payload size=%zu\n", label, sec, usec,
                payload.size());

    const uint32_t mask = monitor_or_comm ? (VOSK_QORN_LISTEN | VOSK_QORN_VPORTS) : VOSK_IB_ADAPTER;
    wire::append32le(payload, mask);
    std::printf("PoldMsg::%s: registration_mask=%u=0x%x. payload size=%zu\n", label, mask, mask,
                payload.size());

    const unsigned char rest[8] = {};
    const std::string corr = makeCorrelator(false, POLD_FIXED_CORR_SEQ, 0, rest, sizeof rest);
    setHeaderFields(VOSK_REGISTER, minor, 0, 0, corr);

    if (tr != nullptr)
        dumpPacket(label, *tr);
    else
        dumpPacket(label);
}

void PoldMsg::msgRemoveIbSwitch(unsigned int ip_addr) { buildRemoveSwitch(ip_addr, nullptr); }

void PoldMsg::msgRemoveIbSwitch(unsigned int ip_addr, NmTrace& tr)
{
    buildRemoveSwitch(ip_addr, &tr);
}

void PoldMsg::buildRemoveSwitch(unsigned int ip_addr, NmTrace* tr)
{
    header.clear();
    payload.clear();
    msg_direction = MSG_DIRECT_KELM_TO_TESK_SEND;

    // A little-endian number whose most significant byte is the first octet:
    // 10.0.0.5 travels as 05 00 00 0A.
    wire::append32le(payload, ip_addr);
    const unsigned char rest[8] = {};
    const std::string corr = makeCorrelator(false, POLD_FIXED_CORR_SEQ, 0, rest, sizeof rest);
    setHeaderFields(VOSK_IB_MAJOR, IB_REMOVE_SWITCH_REQUEST, 0, 0, corr);

    if (tr != nullptr)
        dumpPacket("msgRemoveIbSwitch", *tr);
    else
        dumpPacket("msgRemoveIbSwitch");
}
