/*
 * Splits an error-log payload into its secondary blocks, checking every count, header and size
 * against the bytes left before using it. The overload for errlog_record passes the whole payload
 * field to the general reader, which clears both outputs first, so error stays empty on success.
 */
#include "SecondaryBlocks.h"

namespace {

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const std::size_t BLOCK_HEADER = 8; // size, id

} // namespace

bool readSecondaryBlocks(const uint8_t* payload, std::size_t len,
                         std::vector<SecondaryBlock>& blocks, std::string& error)
{
    blocks.clear();
    error.clear();
    const std::string where = " runs past the " + std::to_string(len) + "-byte payload";
    if (payload == nullptr || len < 4) {
        error = "secondary block count" + where;
        return false;
    }
    const uint32_t count = le32(payload);
    std::size_t off = 4;
    // Every block needs its header at least: a count that cannot fit is
    // refused before anything is read or allocated for it.
    if (count > (len - off) / BLOCK_HEADER) {
        // For the 2048-byte payload the limit is 2044 / 8 = 255 blocks.
        error = "secondary block count " + std::to_string(count) + where;
        return false;
    }
    blocks.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string which = "secondary block " + std::to_string(i + 1) + " of " +
                                  std::to_string(count);
        // Data of earlier blocks can use up the room the count test allowed for: with 20 bytes, a
        // count of 2 and a first size of 8, off is 20 and no second header fits.
        if (len - off < BLOCK_HEADER) {
            error = which + " (header at byte " + std::to_string(off) + ")" + where;
            return false;
        }
        const uint32_t size = le32(payload + off);
        const uint32_t id = le32(payload + off + 4);
        off += BLOCK_HEADER;
        // off never exceeds len, so the subtraction cannot wrap, whereas off + size could where
        // size_t has 32 bits. A size of zero is accepted and gives an empty block.
        if (size > len - off) {
            error = which + " (size " + std::to_string(size) + " at byte " +
                    std::to_string(off) + ")" + where;
            return false;
        }
        SecondaryBlock b;
        b.id = id;
        b.data.assign(payload + off, payload + off + size);
        blocks.push_back(std::move(b));
        off += size;
    }
    return true;
}

bool readSecondaryBlocks(const errlog_record& e, std::vector<SecondaryBlock>& blocks,
                         std::string& error)
{
    return readSecondaryBlocks(e.errorlog_payload, sizeof e.errorlog_payload, blocks, error);
}
