#include "KelmList.h"

#include "PlenkCmd.h"
#include "Quibcomm.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

std::vector<kelm_info_t> kelm;

namespace {

// Request codes of the hardware server's three console queries.
const unsigned char CONSOLE_ADDRESSES[3] = {0x26, 0x27, 0x28};
const unsigned char CONSOLE_BPAS[3] = {0x2C, 0x2D, 0x2E};
const unsigned char CONSOLE_MTMS[3] = {0x2F, 0x30, 0x31};

struct Reply {
    const unsigned char* bytes;
    std::size_t size;

    // Bytes from..to-1 as far as the reply holds them.
    std::string text(std::size_t from, std::size_t to) const
    {
        if (from >= size)
            return std::string();
        return std::string(reinterpret_cast<const char*>(bytes) + from, std::min(to, size) - from);
    }
};

// The reply is read where the client holds it, never past its byte count.
Reply query(Quibcomm& q, const unsigned char (&codes)[3], const unsigned char* ip)
{
    unsigned char payload[4] = {};
    if (ip != nullptr)
        std::memcpy(payload, ip, sizeof payload);
    int rc = 0;
    unsigned char* r = q.retriveVOSKQuery(&rc, codes[0], codes[1], codes[2],
                                          ip != nullptr ? payload : nullptr, ip != nullptr ? 4 : 0);
    if (r == nullptr)
        return {nullptr, 0};
    return {r, q.payload_length};
}

void setMtms(mtms& m, const std::string& tm, const std::string& se)
{
    mtms fresh;
    std::memcpy(fresh.tm, tm.data(), std::min(tm.size(), std::size_t(8)));
    std::memcpy(fresh.se, se.data(), std::min(se.size(), std::size_t(7)));
    m = fresh; // ends each text at a zero byte it may hold
}

// The outside object, or the int failure when it cannot be made.
template <class T>
std::unique_ptr<T> make(int failure)
{
    try {
        return std::make_unique<T>();
    } catch (...) {
        throw failure;
    }
}

} // namespace

int getkelmmtms()
{
    std::unique_ptr<Quibcomm> client = make<Quibcomm>(3548);
    std::unique_ptr<PlenkCmd> command = make<PlenkCmd>(3549);

    Reply addresses = query(*client, CONSOLE_ADDRESSES, nullptr);
    for (std::size_t at = 0; at + 4 <= addresses.size; at += 4) {
        kelm_info_t k;
        std::memcpy(k.ip, addresses.bytes + at, 4);
        kelm.push_back(k);
    }

    for (kelm_info_t& k : kelm) {
        Reply ports = query(*client, CONSOLE_BPAS, k.ip);
        for (std::size_t at = 0; at + 4 <= ports.size; at += 4) {
            uint32_t vport = 0;
            std::memcpy(&vport, ports.bytes + at, 4);
            bpa_info_t b;
            b.vport = vport;
            k.bpa.push_back(b);
        }
    }

    // Type-model: bytes 0 to 3, a dash, bytes 4 to 6; serial: bytes 8 to 14.
    for (kelm_info_t& k : kelm) {
        Reply r = query(*client, CONSOLE_MTMS, k.ip);
        std::string tm = r.text(0, 4);
        if (r.size > 4)
            tm += "-" + r.text(4, 7);
        setMtms(k.kelmmtms, tm, r.text(8, 15));
    }

    // The BPA's text: the type-model in characters 1 to 8, the serial in 10 to 16.
    for (kelm_info_t& k : kelm)
        for (bpa_info_t& b : k.bpa) {
            std::string text;
            command->getBpaMtms(b.vport, text, true);
            setMtms(b.bpamtms, text.substr(0, 8), text.size() > 9 ? text.substr(9, 7) : std::string());
        }
    return 0;
}
