// What arrives on the two connections, cut into messages: a 30-byte header,
// then as many payload bytes as its length names. A message is queued only
// with its last byte; a partial header or payload stays in its connection's
// buffer until a later call completes it.

#include "GorrReassembly.h"

#include "GorrTest.h"

#include "Clock.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// Bytes one read takes at most.
const size_t READ_CHUNK = 65536;

// In an AddressSanitizer build the payload bytes of a queued message beyond
// payload_len are poisoned while it waits: a parser that reads past what
// arrived faults at once instead of reading zeros.
void guardUnused(VoskMessage& m)
{
    const size_t used = static_cast<size_t>(m.payload_len);
    ASAN_POISON_MEMORY_REGION(m.payload + used, VOSK_PAYLOAD_CAPACITY - used);
}

void releaseUnused(VoskMessage& m)
{
    ASAN_UNPOISON_MEMORY_REGION(m.payload, VOSK_PAYLOAD_CAPACITY);
}

} // namespace

PackageResult GorrTest::packageMessages()
{
    return packageMessages_Fd(fd);
}

PackageResult GorrTest::packageMessagesForVportList()
{
    return packageMessages_Fd(fd_vp);
}

PackageResult GorrTest::packageMessages_Fd(int from_fd)
{
    GorrReassembly& r = from_fd == fd_vp && from_fd != fd ? vp_reassembly : static_cast<GorrReassembly&>(*this);
    if (read_chunk.size() < READ_CHUNK)
        read_chunk.resize(READ_CHUNK);
    for (;;) {
        const size_t waiting = in_queue.size();
        if (waiting >= QUEUE_LIMIT)
            return PackageResult::waiting(static_cast<int>(waiting));
        // A read completes at most the message in progress and one more for
        // each further 30 bytes: so the queue stays near its limit.
        size_t want = std::max(static_cast<size_t>(r.bytes_remaining), (QUEUE_LIMIT - waiting) * VOSK_HEADER_SIZE);
        want = std::min(want, READ_CHUNK);
        const ssize_t n = read(from_fd, read_chunk.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return PackageResult::waiting(static_cast<int>(in_queue.size()));
            return PackageResult::readError(errno);
        }
        if (n == 0)
            return PackageResult::closed();
        takeBytes(r, read_chunk.data(), static_cast<size_t>(n));
    }
}

void GorrTest::takeBytes(GorrReassembly& r, const unsigned char* p, size_t n)
{
    size_t at = 0;
    while (at < n) {
        unsigned char* into = r.packet_mode == GORR_HEADER ? r.message_buffer.header : r.message_buffer.payload;
        const size_t k = std::min(n - at, static_cast<size_t>(r.bytes_remaining));
        std::memcpy(into + r.buffer_index, p + at, k);
        r.buffer_index += static_cast<int>(k);
        r.bytes_remaining -= static_cast<int>(k);
        at += k;
        if (r.bytes_remaining > 0)
            continue;
        if (r.packet_mode == GORR_HEADER) {
            VoskHeader* h = r.message_buffer.voskGetHdrPtr();
            littleToHost_Header(h);
            r.message_buffer.header_len = static_cast<int>(VOSK_HEADER_SIZE);
            // Every 16-bit length fits the buffer (VOSK_PAYLOAD_CAPACITY).
            r.message_buffer.payload_len = h->length;
            r.packet_mode = GORR_PAYLOAD;
            r.buffer_index = 0;
            r.bytes_remaining = h->length;
            if (r.bytes_remaining > 0)
                continue;
        }
        queueMessage(r);
    }
}

void GorrTest::queueMessage(GorrReassembly& r)
{
    in_timestamp = ufra::timeOfDay();
    if (spare_messages.empty())
        in_queue.emplace_back();
    else
        in_queue.splice(in_queue.end(), spare_messages, spare_messages.begin());
    // The copy carries the header and the payload bytes in use; the rest of
    // a spare message's payload is zero already.
    VoskMessage& q = in_queue.back();
    const VoskMessage& m = r.message_buffer;
    std::memcpy(q.header, m.header, sizeof q.header);
    std::memcpy(q.payload, m.payload, static_cast<size_t>(m.payload_len));
    std::memcpy(q.trailer, m.trailer, sizeof q.trailer);
    q.header_len = m.header_len;
    q.payload_len = m.payload_len;
    q.trailer_len = m.trailer_len;
    q.message_type = m.message_type;
    q.source_client = m.source_client;
    q.target_client = m.target_client;
    q.reg_class = m.reg_class;
    guardUnused(q);

    r.packet_mode = GORR_HEADER;
    r.buffer_index = 0;
    r.bytes_remaining = static_cast<int>(VOSK_HEADER_SIZE);
}

void GorrTest::recycleOldest()
{
    if (in_queue.empty())
        return;
    VoskMessage& m = in_queue.front();
    releaseUnused(m);
    const size_t used = static_cast<size_t>(std::max(0, std::min(m.payload_len, static_cast<int>(VOSK_PAYLOAD_CAPACITY))));
    std::memset(m.header, 0, sizeof m.header);
    std::memset(m.payload, 0, used);
    std::memset(m.trailer, 0, sizeof m.trailer);
    m.header_len = m.payload_len = m.trailer_len = 0;
    m.message_type = 0;
    m.source_client = m.target_client = 0;
    m.reg_class = 0;
    // More spares than the queue ever holds would only keep memory.
    if (spare_messages.size() > QUEUE_LIMIT)
        in_queue.pop_front();
    else
        spare_messages.splice(spare_messages.begin(), in_queue, in_queue.begin());
}

VoskMessage GorrTest::getResponse()
{
    if (in_queue.empty())
        return VoskMessage();
    releaseUnused(in_queue.front());
    VoskMessage m = in_queue.front();
    recycleOldest();
    return m;
}
