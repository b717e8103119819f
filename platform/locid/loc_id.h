#ifndef LOC_ID_H
#define LOC_ID_H

// Packed location identifier, shared by the trace client and the VPD
// database: network (bits 31-28), type (27-24), frame (23-12), cage (11-4)
// and chip (3-0) in one host-order 32-bit value, and a version byte
// (0 the fennow form, 1 the prask form). Files and records carry only the
// 32-bit value; each reader converts its byte order itself.

#include <cstdint>

struct loc_id_t {
    uint32_t value;
    uint8_t version;

    loc_id_t() : value(0), version(0) {}
    explicit loc_id_t(uint32_t v) : value(v), version(0) {}
    // Also what brace-initialised callers of the trace client use.
    loc_id_t(uint32_t v, uint8_t ver) : value(v), version(ver) {}
    loc_id_t(unsigned network, unsigned type, unsigned frame, unsigned cage, unsigned chip,
             uint8_t ver = 0)
        : value(pack(network, type, frame, cage, chip)), version(ver)
    {
    }

    unsigned getNetwork() const { return value >> NETWORK_SHIFT; }
    unsigned getType() const { return (value >> TYPE_SHIFT) & TYPE_MASK; }
    unsigned getFrame() const { return (value >> FRAME_SHIFT) & FRAME_MASK; }
    unsigned getCage() const { return (value >> CAGE_SHIFT) & CAGE_MASK; }
    unsigned getChip() const { return value & CHIP_MASK; }
    uint8_t getVersion() const { return version; }

    // Each setter cuts its field to the field's bit width.
    void setNetwork(unsigned n) { setField(n, NETWORK_SHIFT, NETWORK_MASK); }
    void setType(unsigned t) { setField(t, TYPE_SHIFT, TYPE_MASK); }
    void setFrame(unsigned f) { setField(f, FRAME_SHIFT, FRAME_MASK); }
    void setCage(unsigned c) { setField(c, CAGE_SHIFT, CAGE_MASK); }
    void setChip(unsigned c) { setField(c, 0, CHIP_MASK); }
    void setVersion(uint8_t v) { version = v; }

    bool operator==(const loc_id_t& o) const { return value == o.value && version == o.version; }
    bool operator!=(const loc_id_t& o) const { return !(*this == o); }

    static constexpr unsigned NETWORK_SHIFT = 28, TYPE_SHIFT = 24, FRAME_SHIFT = 12, CAGE_SHIFT = 4;
    static constexpr uint32_t NETWORK_MASK = 0xF, TYPE_MASK = 0xF, FRAME_MASK = 0xFFF,
                              CAGE_MASK = 0xFF, CHIP_MASK = 0xF;

    static uint32_t pack(unsigned network, unsigned type, unsigned frame, unsigned cage,
                         unsigned chip)
    {
        return ((network & NETWORK_MASK) << NETWORK_SHIFT) | ((type & TYPE_MASK) << TYPE_SHIFT) |
               ((frame & FRAME_MASK) << FRAME_SHIFT) | ((cage & CAGE_MASK) << CAGE_SHIFT) |
               (chip & CHIP_MASK);
    }

private:
    void setField(unsigned v, unsigned shift, uint32_t mask)
    {
        value = (value & ~(mask << shift)) | ((v & mask) << shift);
    }
};

#endif
