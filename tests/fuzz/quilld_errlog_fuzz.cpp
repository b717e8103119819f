// Error logs, file chunks and SET_FILENAME records come from the hardware
// server and from any local client: reading the error-log alternative and
// its secondary data blocks must stay inside the record whatever it holds.
// Beyond the sanitizers this checks that writing the decoded record gives
// back every field byte (the alignment and free bytes zero), and that the
// blocks the reader yields account for exactly the bytes it walked.
//
// Input: a record; shorter input is padded with zeros, and is also read as
// a bare block payload of its own length. The seeds are the bytes of the
// fixtures in tests/fixtures/quilld.

#include "SecondaryBlocks.h"
#include "trace_rec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isFieldByte(std::size_t off)
{
    if (off >= EL_END)
        return false;
    return !(off == EL_OFF_LOG_TYPE + 1 ||
             (off > EL_OFF_HAS_SECONDARY_DATA_BLK && off < EL_OFF_TESTINT) ||
             (off >= EL_OFF_LOCATION_CODE + LOCATION_CODE_SIZE && off < EL_OFF_SRC));
}

void checkBlocks(const uint8_t* data, std::size_t len)
{
    std::vector<SecondaryBlock> blocks;
    std::string error;
    const bool ok = readSecondaryBlocks(data, len, blocks, error);
    if (ok != error.empty())
        std::abort();
    std::size_t used = 4;
    for (const SecondaryBlock& b : blocks)
        used += 8 + b.data.size();
    if (ok && (len < 4 || used > len))
        std::abort();
    if (ok && blocks.size() != (static_cast<uint32_t>(data[0]) | data[1] << 8 |
                                static_cast<uint32_t>(data[2]) << 16 |
                                static_cast<uint32_t>(data[3]) << 24))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    trace_rec_bytes_t in{};
    if (size > 0)
        std::memcpy(in.data(), data, size < in.size() ? size : in.size());

    const trace_rec_t r = decodeErrlogRecord(in);
    const trace_rec_bytes_t out = encodeErrlogRecord(r);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != (isFieldByte(i) ? in[i] : 0))
            std::abort();

    if (newTraceFileName(r.errlogrec).size() > PRIMARY_DATA_SIZE ||
        chunkTargetPath(r.errlogrec).size() > PRIMARY_DATA_SIZE)
        std::abort();
    (void)chunkLength(r.errlogrec);
    checkBlocks(r.errlogrec.errorlog_payload, ERRORLOG_PAYLOAD_SIZE);
    if (size < TRACE_REC_SIZE)
        checkBlocks(data, size);
    return 0;
}
