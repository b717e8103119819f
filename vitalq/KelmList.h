#ifndef VITALQ_KELM_LIST_H
#define VITALQ_KELM_LIST_H

// The console list the switch stanza consults for its "*V1" lines: each
// management console with the BPAs it reaches. It starts empty and only
// getkelmmtms fills it, which the tool never calls.

#include "VpdRecords.h"

#include <vector>

struct bpa_info_t {
    unsigned long vport = 0; // the BPA's port on the hardware server
    mtms bpamtms;            // the MTMS of that BPA's frame
};

struct kelm_info_t {
    unsigned char ip[4] = {}; // the console's IPv4 address, as received
    mtms kelmmtms;
    std::vector<bpa_info_t> bpa;
};

extern std::vector<kelm_info_t> kelm;

// Appends every console the hardware server knows, with its MTMS and its
// BPAs and their frames' MTMS, and returns 0. Throws the int 3548 when the
// hardware-server client cannot be made, 3549 when the bulk-power command
// object cannot. Replies shorter than a field leave it as far as they go.
int getkelmmtms();

#endif
