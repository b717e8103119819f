#ifndef QORNSMD_EXPLORE_MEMORY_H
#define QORNSMD_EXPLORE_MEMORY_H

// Keeps the C library's allocator handing large freed blocks back to the
// system. A master's walk of a large fabric builds rows and a reply of many
// megabytes on the explore worker; left to itself the allocator raises its
// thresholds at the first such block freed, serves every later one from a
// heap it never shrinks, and the daemon stays near its peak size between
// explores. Call once, before any thread starts.
void holdAllocatorThresholds();

#endif
