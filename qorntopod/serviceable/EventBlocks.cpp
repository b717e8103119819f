/*
 * Composes the text blocks of an entry and derives type-model-serial values from a location code.
 * buildPrimaryBlock works on its own copy of the inputs and recomposes the whole text through
 * composePrimaryBlock after each cut, so the size tested is that of the text returned. The
 * shortened end-point list goes back with the block, which keeps the two consistent for the
 * caller. The trace argument affects no result.
 */
#include "EventBlocks.h"

#include <cstdio>

namespace serviceable {

namespace {

bool beginsWith(const std::string& s, const char* prefix)
{
    // compare() clips the count to the length of s, so a code shorter than the prefix is just
    // unequal: "U61" does not begin with "U6193".
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The characters after the enclosure's "U" up to, not including, the first
// "-P" at p (empty when the code begins with "-P").
std::string beforePlanar(const std::string& loc, size_t p)
{
    // With p == 0, p - 1 would wrap around and take the rest of the code. For "U6193.ABC-P1", p is
    // 9 and the result is "6193.ABC".
    return p >= 1 ? loc.substr(1, p - 1) : std::string();
}

} // namespace

std::string composePrimaryBlock(const PrimaryBlockInputs& in)
{
    std::string b;
    b.reserve(120 + in.endpoints.size() + in.eed_location.size());
    b += "refcodeExt_endptDevs=";
    b += in.endpoints;
    b += ",\n";
    b += "powerControllingMTMS=";
    b += in.power_controlling_mtms;
    b += ",\n";
    b += "enclosureMTMS=";
    b += in.enclosure_mtms;
    b += ",\n";
    b += "EEDlocation=";
    b += in.eed_location;
    b += ",\n";
    b += "callHome=";
    b += in.call_home;
    // No comma here, unlike after the four items above; the last item ends without a newline.
    b += "\n";
    b += "customerNotify=";
    b += in.customer_notify;
    return b;
}

PrimaryBlock buildPrimaryBlock(const PrimaryBlockInputs& in, const EventTrace& t)
{
    PrimaryBlockInputs cur = in;
    std::string block = composePrimaryBlock(cur);
    // A block of exactly 1280 bytes is already too long; 1279 passes. Each round removes at least
    // the ",(" of one entry, so the loop ends.
    while (block.size() >= PRIMARY_BLOCK_LIMIT) {
        EVENT_TRACE(t,
                    "primaryDataBlks string=%s with size=%d exceeded limit of 1280 bytes. Reducing "
                    "its size by removing last FRU",
                    block.c_str(), static_cast<int>(block.size()));
        const size_t cut = cur.endpoints.rfind("),(");
        if (cut == std::string::npos || cut == 0)
            break;
        EVENT_TRACE(t, "before removing last FRU, refcodeExt_endptDevs string=%s ",
                    cur.endpoints.c_str());
        // Keeps the ")" that closes the entry before: in "(a),(b),(c)" cut is 6, and erasing from
        // 7 leaves "(a),(b)".
        cur.endpoints.erase(cut + 1);
        EVENT_TRACE(t, "after removing last FRU, refcodeExt_endptDevs string=%s ",
                    cur.endpoints.c_str());
        block = composePrimaryBlock(cur);
        EVENT_TRACE(t,
                    "After removing last FRU in refcodeExt_endptDevs=%s with size=%d. "
                    "primaryDataBlks string=%s with size=%d. ",
                    cur.endpoints.c_str(), static_cast<int>(cur.endpoints.size()), block.c_str(),
                    static_cast<int>(block.size()));
    }
    // An end-point list that cannot be cut further goes before the
    // call-home settings do.
    if (block.size() >= PRIMARY_BLOCK_LIMIT && !cur.endpoints.empty()) {
        EVENT_TRACE(t,
                    "primaryDataBlks with size=%d still exceeds limit 1280 and refcodeExt_endptDevs "
                    "has no FRU left to remove. Set refcodeExt_endptDevs=%s to empty. ",
                    static_cast<int>(block.size()), cur.endpoints.c_str());
        // A list of one entry has no "),(" to cut at, so a single oversized entry ends up here.
        cur.endpoints.clear();
        block = composePrimaryBlock(cur);
        EVENT_TRACE(t, "Without refcodeExt_endptDevs, primaryDataBlks string=%s with size=%d. ",
                    block.c_str(), static_cast<int>(block.size()));
    }
    if (block.size() >= PRIMARY_BLOCK_LIMIT) {
        EVENT_TRACE(t,
                    "primaryDataBlks string=%s with size=%d still exceeds limit 1280. Set it to "
                    "empty. ",
                    block.c_str(), static_cast<int>(block.size()));
        // Reached only when the other five items fill the limit by themselves; the end-point list
        // is empty by now, so both returned strings are empty.
        block.clear();
    }
    EVENT_TRACE(t, "primaryDataBlks=%s", block.c_str());
    return PrimaryBlock{block, cur.endpoints};
}

std::string buildSecondaryBlock(uint32_t event_id, const std::string& orig_event_id,
                                const std::string& orig_ref_code_ext,
                                const std::string& orig_ref_code_ext_ep, const EventTrace& t)
{
    char id[16];
    // Eight digits with leading zeros, so 0x1A2B is traced as "00001A2B".
    std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(event_id));
    EVENT_TRACE(t, "building secondaryDataBlks for eventID=%s", id);
    std::string b = "Original EventID=" + orig_event_id + "\n," + "Original refcodeExt=" +
                    orig_ref_code_ext + "\n," + "Original refcodeExtEP" + orig_ref_code_ext_ep;
    EVENT_TRACE(t, "secondaryDataBlks=%s", b.c_str());
    return b;
}

MtmsValues machineTypeModelSerial(const std::string& box_type, const std::string& loc_code,
                                  const MtmsValues& previous, const EventTrace& t)
{
    const size_t p = loc_code.find("-P");
    if (box_type == "SW" && beginsWith(loc_code, "U6193")) {
        // Without a planar segment the whole code after the "U" serves as the value.
        if (p == std::string::npos)
            return MtmsValues{loc_code.substr(1), loc_code.substr(1)};
        const std::string v = beforePlanar(loc_code, p);
        EVENT_TRACE(t, "box_type=%s Lorvane switch: powerControllingMTMS=%s, enclosureMTMS=%s",
                    box_type.c_str(), v.c_str(), v.c_str());
        return MtmsValues{v, v};
    }
    if (box_type == "CEC") {
        if (p != std::string::npos) {
            // Any "U935E" code matches, but "U935F" only with ".001": "U935F.002.X-P1" goes on to
            // give "935F.002.X". Both values come back empty here, not as previous.
            if (beginsWith(loc_code, "U935E") || beginsWith(loc_code, "U935F.001")) {
                EVENT_TRACE(t,
                            "box_type=%s server without its own enclosure MTMS: "
                            "powerControllingMTMS=%s, enclosureMTMS=%s",
                            box_type.c_str(), "", "");
                return MtmsValues{};
            }
            const std::string v = beforePlanar(loc_code, p);
            EVENT_TRACE(t, "box_type=%s server: powerControllingMTMS=%s, enclosureMTMS=%s",
                        box_type.c_str(), v.c_str(), v.c_str());
            return MtmsValues{v, v};
        }
        if (beginsWith(loc_code, "U") && loc_code.size() > 2)
            return MtmsValues{loc_code.substr(1), loc_code.substr(1)};
    }
    // Reached by other box types, by switches not starting with "U6193", and by a "CEC" code
    // without "-P" that lacks the "U" or has fewer than three characters.
    return previous;
}

} // namespace serviceable
