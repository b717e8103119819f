// Packet dumps: through the trace client with the packet attached, or into a
// trace file as one line and two hex dumps.

#include "PoldMsg.h"

#include "NmTrace.h"
#include "Scribo.h"

#include <cstdio>

namespace {

// Writes out a message's state, main header fields and raw bytes without changing the message. One
// overload sends a record with the packet attached through its own Scribo, then prints the same
// fields and two hex dumps to standard output. The other sends the fields and both byte blocks to
// the caller's NmTrace. The blocking send and receive choose between them by whether their report
// has a trace.
const char* const POLD_FILE = "PoldMsg";
const char* const POLD_REV = "1.1";

// Each byte becomes two lower-case digits and a space, so 0x4f 0x0a gives "4f 0a " and the output
// is three times the input's size.
std::string hexBytes(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 3);
    // Taken as unsigned so that bytes from 0x80 up cannot give a negative index into digits.
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
        out.push_back(' ');
    }
    return out;
}

} // namespace

void PoldMsg::dumpPacket(const std::string& name) const
{
    const std::string packet = getPacket();
    {
        // The inner block ends the report and its client before the printing starts.
        Scribo client;
        Report rep(client, name, __PRETTY_FUNCTION__);
        rep.say(1, __LINE__, &packet,
                "PoldMsg::dumpPacket: direction=%d, state=%d, mjr=0x%x, mnr=0x%x, vport=%#08x, "
                "bytes=%d, corr:seq=%#x, devid=%d.",
                static_cast<int>(msg_direction), static_cast<int>(msg_state),
                static_cast<unsigned int>(getMajor()), static_cast<unsigned int>(getMinor()),
                getVport(), static_cast<int>(getPayloadBytes()),
                static_cast<unsigned int>(getCorrelatorSeq()), getCorrelatorDevId());
    }
    // The vport looks different here: 0x%08x prints 1 as 0x00000001, while %#08x in the record
    // counts the prefix in its width and gives 0x000001.
    std::printf("PoldMsg::dumpPacket(%s): direction=%d, state=%d, mjr=0x%x, mnr=0x%x, "
                "vport=0x%08x, bytes=%u, corr:seq=%x, corr:devid=%x.\n",
                name.c_str(), static_cast<int>(msg_direction), static_cast<int>(msg_state),
                static_cast<unsigned int>(getMajor()), static_cast<unsigned int>(getMinor()),
                getVport(), getPayloadBytes(), static_cast<unsigned int>(getCorrelatorSeq()),
                static_cast<unsigned int>(getCorrelatorDevId()));
    // Size is the number of bytes actually held, so after a short read the payload Size can be
    // below the bytes value above.
    std::printf(" \t Header: Size=%zu Data=0x%s\n", header.size(), hexBytes(header).c_str());
    std::printf(" \t Payload: Size=%zu Data=0x%s\n", payload.size(), hexBytes(payload).c_str());
}

void PoldMsg::dumpPacket(const std::string& name, NmTrace& trace) const
{
    trace.trace(name.c_str(), __PRETTY_FUNCTION__, POLD_FILE, __LINE__, POLD_REV,
                "PoldMsg::dumpPacket: direction=%d, state=%d, mjr=%#04x, mnr=%#04x, vport=%#08x, "
                "bytes=%d, corr:seq=%#x, devid=%d.",
                static_cast<int>(msg_direction), static_cast<int>(msg_state),
                static_cast<unsigned int>(getMajor()), static_cast<unsigned int>(getMinor()),
                getVport(), static_cast<int>(getPayloadBytes()),
                static_cast<unsigned int>(getCorrelatorSeq()), getCorrelatorDevId());
    // Pointer and length are passed together because the data may contain zero bytes.
    trace.dumpBytes(name.c_str(), __PRETTY_FUNCTION__, POLD_FILE, __LINE__, POLD_REV,
                    "POLD Header :", header.data(), static_cast<int>(header.size()));
    trace.dumpBytes(name.c_str(), __PRETTY_FUNCTION__, POLD_FILE, __LINE__, POLD_REV,
                    "POLD Payload:", payload.data(), static_cast<int>(payload.size()));
}
