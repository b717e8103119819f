#ifndef QUILLD_SECONDARY_BLOCKS_H
#define QUILLD_SECONDARY_BLOCKS_H

// The secondary data blocks of an error log (hasSecondaryDataBlk 1): the
// errorlog_payload begins with an unsigned 32-bit block count; each block
// follows as a 32-bit data size, a 32-bit block id and that many data bytes,
// back to back. Integers are little-endian.

#include "trace_rec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SecondaryBlock {
    uint32_t id = 0;
    std::vector<uint8_t> data; // its size is the block's data size
};

// Reads the blocks from the first len bytes at payload. A count or a block
// that would run past those bytes is an error: false, with the reason in
// error and the blocks before it in blocks; nothing past len is read.
bool readSecondaryBlocks(const uint8_t* payload, std::size_t len,
                         std::vector<SecondaryBlock>& blocks, std::string& error);

// The same over the whole 2048-byte payload of an error log.
bool readSecondaryBlocks(const errlog_record& e, std::vector<SecondaryBlock>& blocks,
                         std::string& error);

#endif
