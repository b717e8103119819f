// The two hardware error-log classes of the event-log stand-in: each form
// builds the fields of one entry and appends it (Torvel.cpp).

#include "TorvelHw.h"

#include "Torvel.h"
#include "WireCodec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The largest primary data block an entry keeps.
const uint32_t PRIMARY_MAX = 256;
// Walking a list stops here whatever its count says.
const int32_t BLOCKS_MAX = 64;
const std::size_t LIST_MAX = 65536;

const char HEX[] = "0123456789ABCDEF";

// Two digits per byte, high half first: the bytes 0x0A 0xFF give "0AFF". With n of 0 the pointer
// is not read, so the result is empty.
std::string hex(const uint8_t* p, std::size_t n)
{
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += HEX[p[i] >> 4];
        out += HEX[p[i] & 0xF];
    }
    return out;
}

uint32_t le32(const uint8_t* p) { return wire::get32le(p); }

// Carries one entry's arguments from a constructor to record. The pointers are borrowed and
// copying an Entry does not copy what they point to, so the caller's data must stay alive until
// record returns. The has_ flags separate a value of 0 from a form that lacks the argument.
struct Entry {
    const char* location = nullptr; // null: the form without one
    bool has_src = false;
    int32_t src = 0;
    uint8_t logType = 0;
    uint16_t errorId = 0;
    uint32_t logOption = 0;
    uint64_t refcodeExt = 0;
    const char* eventName = nullptr;
    const uint8_t* primaryData = nullptr;
    uint32_t primaryDataLen = 0;
    bool has_blocks = false;
    int32_t blockCount = 0;
    const char* blockList = nullptr;
};

// The list by its count: size, ",", id, ",", data, "," per block. The
// caller's list carries no length, so the walk trusts the sizes it reads,
// as the console's library does, bounded only by LIST_MAX.
void addBlocks(const Entry& e, torvel::Fields& f)
{
    // The count goes in as the caller gave it, even when it is negative or above BLOCKS_MAX, so it
    // can differ from the number of block fields that follow.
    f.emplace_back("blocks", std::to_string(e.blockCount));
    if (e.blockList == nullptr) {
        f.emplace_back("blockError", "no list");
        return;
    }
    // Read as unsigned bytes, because hex uses their halves as table indexes and a negative char
    // would index outside the table.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e.blockList);
    std::size_t off = 0;
    // A count of 0 or less walks nothing and leaves blockList empty. Passing BLOCKS_MAX ends the
    // walk without a blockError.
    for (int32_t i = 0; i < e.blockCount && i < BLOCKS_MAX; ++i) {
        if (off + 10 > LIST_MAX || p[off + 4] != ',' || p[off + 9] != ',') {
            // Blocks are numbered from 1 in both the messages and the keys, so the first one is
            // block1.
            f.emplace_back("blockError", "block " + std::to_string(i + 1) + " is not size,id,");
            break;
        }
        const uint32_t size = le32(p + off);
        const uint32_t id = le32(p + off + 5);
        if (size > LIST_MAX - off - 11 || p[off + 10 + size] != ',') {
            f.emplace_back("blockError", "block " + std::to_string(i + 1) + " data is not followed by ,");
            break;
        }
        char idtext[16];
        // Padded to eight digits: an id of 0x1A2B is written as 00001A2B.
        std::snprintf(idtext, sizeof idtext, "%08X", id);
        f.emplace_back("block" + std::to_string(i + 1), std::string(idtext) + ":" + hex(p + off + 10, size));
        // Eleven bytes surround the data: 4 of size, 4 of id and three commas. With size 3 at off
        // 0, the commas are at 4, 9 and 13, the data is at 10 to 12, and the next block starts at
        // 14.
        off += 11 + size;
    }
    // off moves only after a block has been accepted, so when the walk breaks off this holds the
    // complete blocks before the bad one and none of its bytes.
    f.emplace_back("blockList", hex(p, off));
}

// Turns an Entry into fields, in the order they appear in the log line, and appends them. A null
// eventName or primaryData gives an empty value, not a missing field.
void record(const char* cls, const Entry& e)
{
    try {
        torvel::Fields f;
        // Only a null drops the field; an empty location is still written. At most 1024 bytes are
        // looked at, so a longer text is cut there.
        if (e.location != nullptr)
            f.emplace_back("location", std::string(e.location, strnlen(e.location, 1024)));
        char type[8];
        std::snprintf(type, sizeof type, "0x%02X", static_cast<unsigned>(e.logType));
        f.emplace_back("logType", type);
        f.emplace_back("errorId", std::to_string(e.errorId));
        f.emplace_back("logOption", std::to_string(e.logOption));
        if (e.has_src)
            f.emplace_back("src", std::to_string(e.src));
        f.emplace_back("refcodeExt", std::to_string(e.refcodeExt));
        // Takes exactly 12 bytes and does not stop at a zero, so the caller must supply 12
        // readable ones. Zero bytes survive and are later escaped as \x00.
        f.emplace_back("eventName", e.eventName != nullptr ? std::string(e.eventName, 12) : "");
        // With a length of 300, 256 bytes are kept, which makes 512 hex digits.
        const uint32_t n = e.primaryDataLen < PRIMARY_MAX ? e.primaryDataLen : PRIMARY_MAX;
        f.emplace_back("primaryData", e.primaryData != nullptr ? hex(e.primaryData, n) : "");
        // The length as given, not the shortened one, so a reader can tell that data was cut.
        f.emplace_back("primaryDataLen", std::to_string(e.primaryDataLen));
        if (e.has_blocks)
            addBlocks(e, f);
        // The result is dropped because a constructor has no way to return it; failedRecords()
        // still counts the loss.
        torvel::appendRecord(cls, f);
    } catch (...) {
        // appendRecord reports its own failures; only building the fields
        // (out of memory) gets here, and the caller must never see it.
    }
}

// Fills what all the forms share. src and the blocks keep their "absent" defaults until withSrc or
// recordWithList sets them.
Entry base(const char* loc, uint8_t logType, uint16_t errorId, uint32_t logOption,
           uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
           uint32_t primaryDataLen)
{
    Entry e;
    e.location = loc;
    e.logType = logType;
    e.errorId = errorId;
    e.logOption = logOption;
    e.refcodeExt = refcodeExt;
    e.eventName = eventName;
    e.primaryData = primaryData;
    e.primaryDataLen = primaryDataLen;
    return e;
}

// The forms with blocks: the list is the first variadic argument.
void recordWithList(const char* cls, Entry e, int32_t count, va_list ap)
{
    e.has_blocks = true;
    e.blockCount = count;
    // The argument must really be a pointer: a plain 0 is passed as an int, and reading it as
    // const char* is undefined. A null pointer is accepted and noted by addBlocks.
    e.blockList = va_arg(ap, const char*);
    record(cls, e);
}

Entry withSrc(Entry e, int32_t src)
{
    e.has_src = true;
    e.src = src;
    return e;
}

} // namespace

// A null loc becomes "", since null in an Entry means the form without a location; the field is
// therefore present but empty.
TorvelHw::TorvelHw(const char* loc, uint8_t logType, uint16_t errorId, uint32_t logOption,
                   int32_t src, uint64_t refcodeExt, const char* eventName,
                   const uint8_t* primaryData, uint32_t primaryDataLen)
{
    record("TorvelHw", withSrc(base(loc != nullptr ? loc : "", logType, errorId, logOption, refcodeExt,
                                    eventName, primaryData, primaryDataLen),
                               src));
}

TorvelHw::TorvelHw(const char* loc, uint8_t logType, uint16_t errorId, uint32_t logOption,
                   int32_t src, uint64_t refcodeExt, const char* eventName,
                   const uint8_t* primaryData, uint32_t primaryDataLen, int32_t blockCount, ...)
{
    va_list ap;
    // Has to be done in the variadic constructor itself and name its last fixed parameter; the
    // started list is then handed on.
    va_start(ap, blockCount);
    recordWithList("TorvelHw",
                   withSrc(base(loc != nullptr ? loc : "", logType, errorId, logOption, refcodeExt,
                                eventName, primaryData, primaryDataLen),
                           src),
                   blockCount, ap);
    // recordWithList has already read from ap, so its value is indeterminate here and va_end is
    // the only thing left to do with it.
    va_end(ap);
}

// Passes null to base, which leaves the location field out altogether.
TorvelHw::TorvelHw(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
                   uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                   uint32_t primaryDataLen)
{
    record("TorvelHw", withSrc(base(nullptr, logType, errorId, logOption, refcodeExt, eventName,
                                    primaryData, primaryDataLen),
                               src));
}

TorvelHw::TorvelHw(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
                   uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                   uint32_t primaryDataLen, int32_t blockCount, ...)
{
    va_list ap;
    va_start(ap, blockCount);
    recordWithList("TorvelHw",
                   withSrc(base(nullptr, logType, errorId, logOption, refcodeExt, eventName, primaryData,
                                primaryDataLen),
                           src),
                   blockCount, ap);
    va_end(ap);
}

// No withSrc here, so entries of this class carry no src field.
TorvelSwHw::TorvelSwHw(const char* loc, uint8_t logType, uint16_t errorId, uint32_t logOption,
                       uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                       uint32_t primaryDataLen)
{
    record("TorvelSwHw", base(loc != nullptr ? loc : "", logType, errorId, logOption, refcodeExt,
                              eventName, primaryData, primaryDataLen));
}

TorvelSwHw::TorvelSwHw(const char* loc, uint8_t logType, uint16_t errorId, uint32_t logOption,
                       uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                       uint32_t primaryDataLen, int32_t blockCount, ...)
{
    va_list ap;
    va_start(ap, blockCount);
    recordWithList("TorvelSwHw",
                   base(loc != nullptr ? loc : "", logType, errorId, logOption, refcodeExt, eventName,
                        primaryData, primaryDataLen),
                   blockCount, ap);
    va_end(ap);
}

TorvelSwHw::TorvelSwHw(uint8_t logType, uint16_t errorId, uint32_t logOption, uint64_t refcodeExt,
                       const char* eventName, const uint8_t* primaryData, uint32_t primaryDataLen)
{
    record("TorvelSwHw", base(nullptr, logType, errorId, logOption, refcodeExt, eventName,
                              primaryData, primaryDataLen));
}

// Neither location nor src is recorded, but the block list is read just as in the other variadic
// forms.
TorvelSwHw::TorvelSwHw(uint8_t logType, uint16_t errorId, uint32_t logOption, uint64_t refcodeExt,
                       const char* eventName, const uint8_t* primaryData, uint32_t primaryDataLen,
                       int32_t blockCount, ...)
{
    va_list ap;
    va_start(ap, blockCount);
    recordWithList("TorvelSwHw",
                   base(nullptr, logType, errorId, logOption, refcodeExt, eventName, primaryData,
                        primaryDataLen),
                   blockCount, ap);
    va_end(ap);
}
