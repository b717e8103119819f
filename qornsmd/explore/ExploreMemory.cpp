// The allocator's thresholds of the switch daemon (ExploreMemory.h).

#include "explore/ExploreMemory.h"

#include <malloc.h>

namespace {

// The allocator's own starting values. Setting them fixes them: blocks of
// this size and more are mapped alone and unmapped when freed, and a heap
// whose free top passes it is shrunk.
const int MMAP_THRESHOLD_BYTES = 128 * 1024;
const int TRIM_THRESHOLD_BYTES = 128 * 1024;

} // namespace

void holdAllocatorThresholds()
{
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES);
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD_BYTES);
}
