/*
 * Converts the 24-byte command header between host-order fields and big-endian bytes at fixed
 * offsets, which encode and decode must keep identical for a header to survive the round trip.
 */
#include "TeskHeader.h"

#include "WireCodec.h"

TeskHeader TeskHeader::request(uint16_t target, uint16_t opcode, size_t data_bytes)
{
    TeskHeader h;
    // Counts the header too: 8 data bytes give 32, which encode writes as 00 00 00 20.
    h.total_length = static_cast<uint32_t>(TESK_HEADER_SIZE + data_bytes);
    h.target = target;
    h.opcode = opcode;
    return h;
}

void TeskHeader::encode(unsigned char* out) const
{
    wire::put32be(out, eyecatcher);
    wire::put32be(out + 4, total_length);
    wire::put32be(out + 8, correlation_token);
    wire::put16be(out + 12, target);
    out[14] = flags;
    out[15] = pad_length;
    wire::put32be(out + 16, reserved);
    wire::put16be(out + 20, opcode);
    wire::put16be(out + 22, status);
}

bool TeskHeader::decode(const unsigned char* in, size_t available, TeskHeader& h)
{
    // Only presence and size are tested; eyecatcher, total_length and status are handed over as
    // read.
    if (in == nullptr || available < TESK_HEADER_SIZE)
        return false;
    h.eyecatcher = wire::get32be(in);
    h.total_length = wire::get32be(in + 4);
    h.correlation_token = wire::get32be(in + 8);
    h.target = wire::get16be(in + 12);
    h.flags = in[14];
    h.pad_length = in[15];
    h.reserved = wire::get32be(in + 16);
    h.opcode = wire::get16be(in + 20);
    h.status = wire::get16be(in + 22);
    return true;
}
