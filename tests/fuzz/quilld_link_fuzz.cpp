// What arrives on the hardware-server link comes from a peer: reassembling
// it into messages and converting pushes into records must stay inside the
// bytes given whatever they hold, and must account for every byte (each is
// in a message, skipped, or still held).
//
// Input: the link's bytes; the first byte also says in what pieces they are
// fed. The seeds are the push fixtures of tests/fixtures/quilld.

#include "PushedMessage.h"
#include "trace_rec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::size_t step = size > 0 ? 1 + data[0] * 37u : 1;
    LinkFramer f;
    std::size_t in_messages = 0;
    std::size_t skipped = 0;
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t n = size - at < step ? size - at : step;
        f.feed(data + at, n);
        LinkMessage m;
        while (f.next(m)) {
            in_messages += LINK_HEADER_SIZE + m.length;
            if (m.kind == LinkMessage::Kind::Push) {
                if (m.length < PUSH_MIN_LENGTH)
                    std::abort();
                const trace_rec_bytes_t b = encodeErrlogRecord(m.record);
                (void)b;
                if (chunkTargetPath(m.record.errlogrec).size() > PRIMARY_DATA_SIZE)
                    std::abort();
            } else if (m.kind == LinkMessage::Kind::ShortPush && m.length >= PUSH_MIN_LENGTH) {
                std::abort();
            }
        }
        skipped += f.takeSkipped();
    }
    if (in_messages + skipped + f.buffered() != size)
        std::abort();
    return 0;
}
