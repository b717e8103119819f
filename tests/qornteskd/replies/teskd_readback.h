#ifndef TESKD_READBACK_H
#define TESKD_READBACK_H

// An explore reply or device event of the service-processor daemon as the
// topology side's shared tagged-payload reader takes it apart: its items,
// its exploration states (as tokens, never as substrings), whether it was
// read to its end, and how many keys had an empty text.

#include "TaggedPayloadReader.h"

#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

namespace teskdtest {

struct ReadBack {
    std::vector<std::string> items; // a fault, when one stopped the reading, last
    std::vector<uint32_t> states;   // the EXPSTATE values, in order
    int expstates = 0;
    bool whole = true;
    int empty_texts = 0;
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& i : items)
            n += i.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

inline ReadBack readBack(const std::string& p)
{
    ReadBack r;
    payload::PayloadReader rd(p);
    payload::Item it;
    while (rd.next(it)) {
        r.items.push_back(payload::describeItem(it));
        if (it.kind == payload::Item::Kind::NUMBER && it.key == payload::Key::EXPSTATE)
            r.states.push_back(static_cast<uint32_t>(it.number));
        if (it.kind == payload::Item::Kind::TEXT && it.text.empty())
            ++r.empty_texts;
    }
    r.expstates = static_cast<int>(r.states.size());
    r.whole = it.kind == payload::Item::Kind::END;
    if (!r.whole)
        r.items.push_back(payload::describeItem(it));
    return r;
}

// The reply's groups (and top-level items) as texts, sorted: two replies
// that hold the same records in another order compare equal.
inline std::vector<std::string> sortedGroups(const std::string& p)
{
    std::vector<std::string> out;
    std::string group;
    bool open = false;
    for (const std::string& i : readBack(p).items) {
        if (!open && i.compare(0, 1, "[") == 0 && i.compare(0, 2, "[/") != 0) {
            open = true;
            group = i;
        } else if (open) {
            group += "|" + i;
            if (i.compare(0, 2, "[/") == 0) {
                open = false;
                out.push_back(group);
            }
        } else {
            out.push_back(i);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace teskdtest

#endif
