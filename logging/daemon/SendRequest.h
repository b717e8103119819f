#ifndef QUILLD_SEND_REQUEST_H
#define QUILLD_SEND_REQUEST_H

// The send-to-client request (major 0x20, minor 0x4C) that carries one error
// log or one file chunk to a console through the hardware server:
//
//   header (30)  bop, 0x20, 0x4C, length = 8 + 2409 (u16 little-endian, as
//                every header of the link), vport, two bytes and the
//                correlator zero
//   mask (4)     little-endian
//   address (4)  the console's IPv4 address, least significant byte first
//                (the reverse of network byte order)
//   body (2409)  the error-log body laid out as a push (PushedMessage.h):
//                for an error log every integer most significant byte
//                first; for a file chunk trace_type and remote_cmd most
//                significant byte first and the other integers in host
//                (little-endian) order. The secondary-block field is its
//                flag byte and three zero bytes.

#include "trace_rec.h"

#include <cstdint>
#include <vector>

namespace quilld {

constexpr std::size_t SEND_REQUEST_SIZE = 30 + 8 + 2409;

enum class SendBody { ErrorLog, FileChunk };

// address: as inet_aton stores it (network byte order in memory).
std::vector<uint8_t> buildSendToClient(const trace_rec_t& record, uint32_t mask,
                                       uint32_t address, SendBody body);

} // namespace quilld

#endif
