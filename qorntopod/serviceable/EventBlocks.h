#ifndef EVENT_BLOCKS_H
#define EVENT_BLOCKS_H

// The two text blocks of a serviceable-event entry, besides its FRU call-out
// list, and the machine type-model-serial values the primary block names.
// Pure functions of their inputs: nothing is kept from one call to the next;
// the caller decides what each entry passes.

#include "EventTrace.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace serviceable {

// The primary block must stay below this many bytes.
constexpr size_t PRIMARY_BLOCK_LIMIT = 1280;

struct PrimaryBlockInputs {
    std::string endpoints;              // end-point call-out list, entries meeting at "),("
    std::string power_controlling_mtms;
    std::string enclosure_mtms;
    std::string eed_location;           // the switch log snapshot file, or empty
    std::string call_home;              // event-table field 11
    std::string customer_notify;        // event-table field 12
};

// The six items, with no size limit.
std::string composePrimaryBlock(const PrimaryBlockInputs& in);

struct PrimaryBlock {
    std::string block;     // below PRIMARY_BLOCK_LIMIT bytes, or empty
    std::string endpoints; // the end-point list the block was composed from
};

// The primary block under its limit: end-point entries are dropped from the
// end, one per round, while the block is too long; when no entry boundary
// is left and it is still too long, the end-point list is emptied (so the
// call-home settings survive); only a block that is too long even then is
// emptied. Every step is traced.
PrimaryBlock buildPrimaryBlock(const PrimaryBlockInputs& in, const EventTrace& t);

// The secondary block of an entry whose event was converted to the
// "unrecognised model" event: the original id text and its event-table
// fields 13 and 14. event_id (the converted entry's) is only traced.
std::string buildSecondaryBlock(uint32_t event_id, const std::string& orig_event_id,
                                const std::string& orig_ref_code_ext,
                                const std::string& orig_ref_code_ext_ep, const EventTrace& t);

struct MtmsValues {
    std::string power_controlling;
    std::string enclosure;
};

// The machine type-model-serial values of the box a location code names;
// previous comes back unchanged for a box the table does not cover.
MtmsValues machineTypeModelSerial(const std::string& box_type, const std::string& loc_code,
                                  const MtmsValues& previous, const EventTrace& t);

} // namespace serviceable

#endif
