// The hub's list payloads: which devices and consoles exist and who serves
// them. Written by the hub, read by the plug-in daemons.

#include "NmMsg.h"

#include "NmTrace.h"
#include "WireCodec.h"

#include <cstdio>
#include <iostream>

namespace {

// Four 32-bit words: kind, device count, console count and console offset. Records start right
// behind them.
const size_t LIST_HEADER_BYTES = 16;

struct ListHeader {
    int32_t kind;
    uint32_t device_count;
    uint32_t console_count;
    // Counted from the end of the header, not from the start of the payload, so 0 means the
    // consoles begin at byte 16.
    uint32_t console_offset;
};

// A payload too short for the header reads as all zeros (no list kind).
ListHeader readHeader(const std::string& payload)
{
    ListHeader h{0, 0, 0, 0};
    if (payload.size() < LIST_HEADER_BYTES)
        return h;
    const char* p = payload.data();
    h.kind = wire::getI32le(p);
    h.device_count = wire::get32le(p + 4);
    h.console_count = wire::get32le(p + 8);
    h.console_offset = wire::get32le(p + 12);
    return h;
}

// Overwrites the first 16 bytes in place, so the payload must already be at least that long.
void writeHeader(std::string& payload, int32_t kind, uint32_t devices, uint32_t consoles,
                 uint32_t offset)
{
    char* p = &payload[0];
    wire::putI32le(p, kind);
    wire::put32le(p + 4, devices);
    wire::put32le(p + 8, consoles);
    wire::put32le(p + 12, offset);
}

} // namespace

// Works only inside NmMsg members, as it uses their pnm_trace and appl_name. The arguments are not
// evaluated when no trace is attached, so they must not have side effects the code relies on. The
// do/while form makes it one statement, which the unbraced if in getDeviceList needs.
#define LIST_TRACE(...)                                                                    \
    do {                                                                                   \
        if (pnm_trace != nullptr)                                                          \
            pnm_trace->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,   \
                             NMMSG_REVISION, __VA_ARGS__);                                 \
    } while (0)

// Dumps the payload as it stands at that moment, so it belongs after writeHeader.
#define LIST_DUMP(...)                                                                     \
    do {                                                                                   \
        if (pnm_trace != nullptr)                                                          \
            pnm_trace->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__,         \
                                 __LINE__, NMMSG_REVISION, "", payload.data(),             \
                                 static_cast<int>(payload.size()), __VA_ARGS__);           \
    } while (0)

// Lays out the header, all device records, then all console records. If the device records take
// 100 bytes, the offset is 100 and the consoles start at byte 116.
void NmMsg::setDeviceList(const std::map<int, NmDevice>& devices,
                          const std::map<int, KelmInfo>& consoles)
{
    payload.clear();
    // Holds the header's place with zeros, since the offset is known only once the device records
    // have been appended.
    payload.resize(LIST_HEADER_BYTES);
    for (const auto& d : devices)
        payload.append(d.second.getDevice());
    // Must be measured between the two loops, while the payload holds device records only.
    uint32_t offset = static_cast<uint32_t>(payload.size() - LIST_HEADER_BYTES);
    for (const auto& k : consoles) {
        // Records made by the constructors all carry id -1 and the reader
        // keys by id, so the console goes out under its map key.
        KelmInfo record(k.second);
        record.setId(k.first);
        payload.append(record.getPeerKelm());
    }
    uint32_t ndev = static_cast<uint32_t>(devices.size());
    uint32_t nkelm = static_cast<uint32_t>(consoles.size());
    writeHeader(payload, DEVICE_LIST_AND_KELM_LIST, ndev, nkelm, offset);
    LIST_DUMP("dev_list size=%u.", ndev);
    std::cout << "NmMsg::setDeviceList: type=" << static_cast<int>(DEVICE_LIST_AND_KELM_LIST)
              << ", num-devs=" << ndev << ", num-kelms=" << nkelm << ", kelm-offset=" << offset
              << std::endl;
}

// Writes a list of kind DEVICE_LIST with the matching devices and no console section. The header
// carries the number of matches, not the map's size: 2 matches among 5 devices give a count of 2,
// which is what the reader's loop runs to.
void NmMsg::setDeviceList(const std::map<int, NmDevice>& devices, eDeviceType type)
{
    payload.clear();
    payload.resize(LIST_HEADER_BYTES);
    uint32_t count = 0;
    for (const auto& d : devices) {
        if (!d.second.matchByType(type))
            continue;
        payload.append(d.second.getDevice());
        ++count;
    }
    writeHeader(payload, DEVICE_LIST, count, 0, 0);
    LIST_DUMP("dev_list size=%u.", static_cast<unsigned>(devices.size()));
}

// Tolerant reader: a damaged record ends the loop, but the devices read before it are still
// returned. Use getCheckedLists where a partial list must not pass for a full one.
std::map<int, NmDevice> NmMsg::getDeviceList() const
{
    std::map<int, NmDevice> devs;
    ListHeader h = readHeader(payload);
    if (h.kind != DEVICE_LIST && h.kind != DEVICE_LIST_AND_KELM_LIST) {
        std::cout << "NmMsg::getDeviceList: no DEVICE_LIST type in acknowledge." << std::endl;
        return devs;
    }
    const size_t len = payload.size();
    // Device records never run into the console section of a kind 3 list.
    size_t section_end = len;
    // The subtraction cannot wrap, because a payload shorter than the header reads as kind 0 and
    // has already returned. With 216 bytes, an offset of 100 ends the devices at byte 116, while
    // an offset of 300 exceeds 200 and leaves the end at 216.
    if (h.kind == DEVICE_LIST_AND_KELM_LIST && h.console_offset <= len - LIST_HEADER_BYTES)
        section_end = LIST_HEADER_BYTES + h.console_offset;

    size_t pos = LIST_HEADER_BYTES;
    uint32_t read = 0;
    // The count comes from the peer, so the section's end bounds the loop as well.
    while (read < h.device_count && pos < section_end) {
        NmDevice dev(appl_name, pnm_trace);
        int used = dev.setDevice(payload.data() + pos, section_end - pos);
        // Zero is refused along with negative results, since pos would not move past such a
        // record.
        if (used <= 0) {
            LIST_TRACE("ERROR: device record cut off at offset=%u, payload len=%u. %d of %u read.",
                       static_cast<unsigned>(pos), static_cast<unsigned>(len),
                       static_cast<int>(read), h.device_count);
            break;
        }
        pos += static_cast<size_t>(used);
        ++read;
        int id = dev.getDeviceId();
        // emplace keeps the first record when an id repeats. The repeat still counts as read, so
        // the map can end up smaller than the header's count.
        devs.emplace(id, dev);
        LIST_TRACE("insert device id=%u to %d devs: type=%d, loc-code=%s, ip-adr=%s(=%#x), "
                   "up/down=%d",
                   static_cast<unsigned>(id), static_cast<int>(devs.size()),
                   static_cast<int>(dev.getDeviceType()), dev.getLocationCode().c_str(),
                   dev.getIpAddr().c_str(), static_cast<unsigned>(dev.getVportIpAddr()),
                   dev.isUp() ? 1 : 0);
    }
    if (h.device_count == 0)
        LIST_TRACE("no devs. number of devices in list=%d.", static_cast<int>(devs.size()));
    return devs;
}

// Accepts a list of consoles alone or the combined kind, and finds the section through the
// header's offset in both. Like getDeviceList, it returns what it could read before a damaged
// record.
std::map<int, KelmInfo> NmMsg::getPeerKelmList() const
{
    std::map<int, KelmInfo> kelms;
    ListHeader h = readHeader(payload);
    if (h.kind != KELM_LIST && h.kind != DEVICE_LIST_AND_KELM_LIST) {
        LIST_TRACE("no KELM_LIST type in acknowledge.");
        return kelms;
    }
    const size_t len = payload.size();
    // An offset that reaches exactly the payload's end is allowed and means an empty section.
    if (h.console_offset > len - LIST_HEADER_BYTES) {
        LIST_TRACE("ERROR: kelm offset=%u beyond payload len=%u.", h.console_offset,
                   static_cast<unsigned>(len));
        return kelms;
    }
    size_t pos = LIST_HEADER_BYTES + h.console_offset;
    uint32_t read = 0;
    while (read < h.console_count && pos < len) {
        KelmInfo kelm(appl_name, pnm_trace);
        int used = kelm.setPeerKelm(payload.data() + pos, len - pos);
        if (used <= 0) {
            LIST_TRACE("ERROR: kelm record cut off at offset=%u, payload len=%u. %d of %u read.",
                       static_cast<unsigned>(pos), static_cast<unsigned>(len),
                       static_cast<int>(read), h.console_count);
            break;
        }
        pos += static_cast<size_t>(used);
        ++read;
        kelms.emplace(kelm.getId(), kelm);
        LIST_TRACE("insert kelm id=%u. entry-size=%d of len=%d. num-devs=%d.",
                   static_cast<unsigned>(kelm.getId()), used, static_cast<int>(len),
                   static_cast<int>(kelms.size()));
    }
    LIST_TRACE("number of kelms=%d.", static_cast<int>(kelms.size()));
    return kelms;
}

// All-or-nothing reader for the combined list: it returns true only if as many records were read
// as the header counts in both sections. On failure both maps are empty, and check tells how far
// the reading came.
bool NmMsg::getCheckedLists(std::map<int, NmDevice>& devices, std::map<int, KelmInfo>& consoles,
                            ListCheck& check) const
{
    // Cleared ahead of the first return, so a refused payload never leaves the caller with entries
    // from an earlier list.
    devices.clear();
    consoles.clear();
    check = ListCheck{};
    const size_t len = payload.size();
    check.payload_bytes = static_cast<int>(len);
    if (len < LIST_HEADER_BYTES)
        return false;
    const ListHeader h = readHeader(payload);
    check.kind = h.kind;
    check.devices_counted = static_cast<int>(h.device_count);
    check.consoles_counted = static_cast<int>(h.console_count);
    // Here an offset beyond the payload refuses the whole list, while getDeviceList would go on
    // reading devices.
    if (h.kind != DEVICE_LIST_AND_KELM_LIST || h.console_offset > len - LIST_HEADER_BYTES)
        return false;

    const size_t section_end = LIST_HEADER_BYTES + h.console_offset;
    size_t pos = LIST_HEADER_BYTES;
    while (static_cast<uint32_t>(check.devices_read) < h.device_count && pos < section_end) {
        NmDevice dev(appl_name, pnm_trace);
        const int used = dev.setDevice(payload.data() + pos, section_end - pos);
        if (used <= 0)
            break;
        pos += static_cast<size_t>(used);
        ++check.devices_read;
        devices.emplace(dev.getDeviceId(), dev);
    }
    // Consoles are read from the header's offset, not from where the last device ended, so bytes
    // left over between them are skipped.
    pos = section_end;
    while (static_cast<uint32_t>(check.consoles_read) < h.console_count && pos < len) {
        KelmInfo kelm(appl_name, pnm_trace);
        const int used = kelm.setPeerKelm(payload.data() + pos, len - pos);
        if (used <= 0)
            break;
        pos += static_cast<size_t>(used);
        ++check.consoles_read;
        consoles.emplace(kelm.getId(), kelm);
    }
    // Compares records read, not map sizes, so repeated ids do not cause a refusal. A header
    // counting 3 devices with only 2 readable ones does.
    if (static_cast<uint32_t>(check.devices_read) != h.device_count ||
        static_cast<uint32_t>(check.consoles_read) != h.console_count) {
        devices.clear();
        consoles.clear();
        return false;
    }
    return true;
}
