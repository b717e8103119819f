#ifndef STATISTICS_H
#define STATISTICS_H

#include <cstdint>

// The port counters of one InfiniBand port, as a statistics answer carries
// them. A host record: it is filled field by field from whatever reply
// delivered the counters and is never copied to or from the wire as a block.
struct read_statistics_results {
    uint32_t SEC = 0;   // symbol errors
    uint32_t LERC = 0;  // link error recoveries
    uint32_t LDC = 0;   // link downed
    uint32_t PRE = 0;   // receive errors
    uint32_t PRPE = 0;  // receive remote physical errors
    uint32_t PRSRE = 0; // receive switch relay errors
    uint32_t PTD = 0;   // transmit discards
    uint32_t PTCE = 0;  // transmit constraint errors
    uint32_t PRCE = 0;  // receive constraint errors
    uint32_t LLIE = 0;  // local link integrity errors
    uint32_t EBOE = 0;  // excessive buffer overrun errors
    uint32_t VL15D = 0; // VL15 dropped
    uint64_t PTDA = 0;  // transmit data
    uint64_t PRDA = 0;  // receive data
    uint32_t PTP = 0;   // transmit packets
    uint32_t PRP = 0;   // receive packets
};

#endif
