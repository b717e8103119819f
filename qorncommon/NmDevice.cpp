/*
 * Keeps one device's state, converts it to and from the hub's device record, and answers whether
 * the device has been down too long or is due for exploration. getDevice and setDevice must agree
 * on field order and widths. The time in off_since serves two timers: isExpired measures the down
 * time from it, and isNeedExplore the wait before another exploration. Methods that set it
 * therefore affect both answers.
 */
#include "NmDevice.h"

#include "Clock.h"
#include "WireCodec.h"
#include "NmTrace.h"
#include "StringTokenizer.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

const char* const SOURCE_REVISION = "1.1";

// Time comes from the process clock and not from time(), so a fake clock installed by a test also
// drives the timers here.
time_t nowSeconds() { return ufra::timeOfDay().tv_sec; }

// A text goes out up to its first zero byte, then one zero byte. A text that
// already ends in its terminator therefore gets no second one, and a text
// padded with zeros cannot shift the fields after it.
void appendText(std::string& out, const std::string& text)
{
    size_t n = text.find('\0');
    out.append(text, 0, n == std::string::npos ? text.size() : n);
    out.push_back('\0');
}

// Reads a zero-terminated text from [p, end); false when no zero byte lies
// inside the range.
bool readText(const char*& p, const char* end, std::string& text)
{
    // With p at end the search covers no bytes and finds nothing, so a record that stops before a
    // text is refused.
    const void* z = std::memchr(p, '\0', static_cast<size_t>(end - p));
    if (z == nullptr)
        return false;
    const char* zero = static_cast<const char*>(z);
    text.assign(p, static_cast<size_t>(zero - p));
    p = zero + 1;
    return true;
}

// Reads one part of a dotted address the way atoi reads it (leading sign and
// digits, nothing else), but in unsigned arithmetic so that no input can
// overflow.
uint32_t readPart(const std::string& s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    uint32_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(s[i] - '0');
    // Negative values wrap: "-1" gives 0xFFFFFFFF. "12ab" gives 12 and an empty part gives 0.
    return negative ? 0u - v : v;
}

} // namespace

// The arguments are evaluated only when there is a writer, so they must not have side effects the
// code relies on.
#define DEV_TRACE(...)                                                                     \
    do {                                                                                   \
        if (pnm_trace != nullptr)                                                          \
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,   \
                             SOURCE_REVISION, __VA_ARGS__);                                \
    } while (0)

// An empty record counts as down since time 0, so with a normal clock isExpired is true for it at
// any ordinary limit until setDevice or deviceUp changes it.
NmDevice::NmDevice(const std::string& appl, NmTrace* trace)
    : device_id(-1), client_id(-1), type(DEV_UNDEFINED), vport_ipaddr(-1), on_off(false),
      off_since(0), tesk_major_version(0), explore_every(DEFAULT_EXPLORE_EVERY),
      device_explored(NOT_EXPLORED), appl_name(appl), pnm_trace(trace)
{
}

NmDevice::NmDevice(const std::string& appl, NmTrace* trace, int dev_id, int clnt_id,
                   eDeviceType dev_type, int vport)
    : device_id(dev_id), client_id(clnt_id), type(dev_type), vport_ipaddr(vport), on_off(true),
      off_since(0), tesk_major_version(0), explore_every(DEFAULT_EXPLORE_EVERY),
      device_explored(NOT_EXPLORED), appl_name(appl), pnm_trace(trace)
{
}

std::string NmDevice::getDevice() const
{
    DEV_TRACE("Begin. dev-id=%u, client-id=%u.", static_cast<unsigned>(device_id),
              static_cast<unsigned>(client_id));
    std::string out;
    // The 31 fixed bytes are 16 for the leading integers, 3 terminators and 12 for the trailing
    // integers. An mtms of "AB" with the other texts empty makes 33.
    out.reserve(RECORD_FIXED_BYTES + mtms.size() + location_code.size() + ip_address.size());
    wire::append32le(out, static_cast<uint32_t>(device_id));
    wire::append32le(out, static_cast<uint32_t>(client_id));
    wire::append32le(out, static_cast<uint32_t>(type));
    wire::append32le(out, static_cast<uint32_t>(vport_ipaddr));
    appendText(out, mtms);
    appendText(out, location_code);
    appendText(out, ip_address);
    wire::append32le(out, on_off ? 1u : 0u);
    // The record holds 32-bit times; only the low half of off_since travels.
    wire::append32le(out, static_cast<uint32_t>(static_cast<uint64_t>(off_since)));
    wire::append32le(out, tesk_major_version);
    return out;
}

int NmDevice::setDevice(const char* ptr, size_t len)
{
    // The record comes from a peer: every field is checked against the bytes
    // that remain before anything is taken over.
    if (ptr == nullptr || len < RECORD_FIXED_BYTES)
        return 0;
    const char* p = ptr;
    const char* end = ptr + len;
    int32_t dev_id = wire::getI32le(p);
    int32_t clnt_id = wire::getI32le(p + 4);
    int32_t dev_type = wire::getI32le(p + 8);
    int32_t vport = wire::getI32le(p + 12);
    p += 16;
    std::string new_mtms, new_loc, new_ip;
    if (!readText(p, end, new_mtms) || !readText(p, end, new_loc) ||
        !readText(p, end, new_ip))
        return 0;
    // The first length check is not enough, since the texts may use up bytes it counted. In 31
    // bytes with a two-character mtms and two empty texts, 16 + 5 are used and only 10 remain, so
    // the record is refused.
    if (static_cast<size_t>(end - p) < 12)
        return 0;
    uint32_t up = wire::get32le(p);
    int32_t since = wire::getI32le(p + 4);
    uint32_t version = wire::get32le(p + 8);
    p += 12;

    device_id = dev_id;
    client_id = clnt_id;
    type = static_cast<eDeviceType>(dev_type);
    vport_ipaddr = vport;
    mtms.swap(new_mtms);
    location_code.swap(new_loc);
    ip_address.swap(new_ip);
    on_off = up != 0;
    // The 32-bit time is read as signed, so a value with its top bit set becomes a negative time.
    off_since = static_cast<time_t>(since);
    // The field is 32 bits wide in the record but 16 here, and the upper half is dropped: 0x10008
    // becomes 8.
    tesk_major_version = static_cast<uint16_t>(version & 0xFFFFu);

    DEV_TRACE("device_id=%d, client_id=%d, type=%d, vport_ipaddr=%#x", device_id, client_id,
              static_cast<int>(type), static_cast<unsigned>(vport_ipaddr));
    std::cout << "NmDevice::setDevice: device_id=" << device_id << ", client_id=" << client_id
              << ", type=" << static_cast<int>(type) << ", vport_ipaddr=" << vport_ipaddr
              << std::endl;
    return static_cast<int>(p - ptr);
}

// The exploration state stays as it was. For a device in EXPLORED_EMPTY the zero in off_since
// makes the wait look long past, so isNeedExplore is true at once.
void NmDevice::deviceUp(int clnt_id)
{
    client_id = clnt_id;
    on_off = true;
    off_since = 0;
    explore_every = DEFAULT_EXPLORE_EVERY;
    DEV_TRACE("dev-id=%u, client-id=%d.", static_cast<unsigned>(device_id), client_id);
}

// This also starts the exploration wait anew: a device in EXPLORED_EMPTY becomes due only after
// the default interval, counted from now.
void NmDevice::deviceDown()
{
    on_off = false;
    off_since = nowSeconds();
    explore_every = DEFAULT_EXPLORE_EVERY;
    DEV_TRACE("dev-id=%u, client-id=%d. since=%d.", static_cast<unsigned>(device_id), client_id,
              static_cast<int>(off_since));
}

bool NmDevice::isExpired(time_t seconds) const
{
    if (on_off)
        return false;
    time_t diff = nowSeconds() - off_since;
    // The clock may have been set back since the device went down. With a limit of 60 and a device
    // down since 1000, the result is false at 1060 and true at 1061, and also true at 939.
    if (diff < 0)
        diff = -diff;
    return diff > seconds;
}

// On a device that is down this also moves the start of the time isExpired measures, so its expiry
// is put off.
void NmDevice::setExploreTimer(time_t seconds)
{
    off_since = nowSeconds();
    explore_every = seconds;
}

bool NmDevice::isNeedExplore() const
{
    switch (device_explored) {
    case NOT_EXPLORED:
        DEV_TRACE("device=%d start EXPLORE now.", device_id);
        return true;
    case EXPLORED_EMPTY:
        // The comparison is strict: an interval of 120 started at 1000 is due from 1121. There is
        // no sign change as in isExpired, so a clock set back lengthens the wait.
        if (nowSeconds() - off_since > explore_every) {
            DEV_TRACE("device=%d start EXPLORE again after 2 min wait.", device_id);
            return true;
        }
        return false;
    // EXPLORING falls here too, so a second exploration is not asked for while one is marked as
    // running.
    default:
        return false;
    }
}

uint32_t NmDevice::convertIpAddr(const std::string& text)
{
    StringTokenizer tok(text, '.');
    uint32_t addr = 0;
    for (unsigned i = 0; i < 4; ++i)
        addr += readPart(tok.getToken()) << (8u * i);
    return addr;
}

// The lowest byte is printed first, the reverse of KelmInfo's addresses, so a number from there
// would come out with its parts in the opposite order.
std::string NmDevice::convertIpAddr(uint32_t number)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "%u.%u.%u.%u", number & 0xFFu, (number >> 8) & 0xFFu,
             (number >> 16) & 0xFFu, (number >> 24) & 0xFFu);
    return buf;
}
