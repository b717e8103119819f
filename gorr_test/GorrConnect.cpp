/*
 * Builds the connection object with its prebuilt DCA acknowledgement, opens its two TCP
 * connections and converts values between host and wire byte order. Both open methods go through
 * openConnection, which takes the descriptor member by reference, so after a call fd or fd_vp
 * holds either a connected non-blocking socket or -1. The host name is resolved anew at each open,
 * so setHostName has to come before the opens it is meant for.
 */
#include "GorrTest.h"

#include "GorrOutput.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

GorrTest::GorrTest(const std::string& host, int server_port, uint32_t own_address)
    : GorrData(host, server_port, own_address)
{
    std::memset(&dca_async_ack_header, 0, sizeof dca_async_ack_header);
    dca_async_ack_header.bop = VOSK_BOP;
    dca_async_ack_header.major = VOSK_BPA_PASS_THROUGH;
    dca_async_ack_header.minor = BPA_NO_DATA_REQUEST;
    dca_async_ack_header.length = 17;
    dca_async_ack_header.vport = 0;
    dca_async_ack_header.cage_id = 0;

    std::memset(&dca_async_ack_payload, 0, sizeof dca_async_ack_payload);
    dca_async_ack_payload.bpc_cmd = 0x71;
    dca_async_ack_payload.cmd_major = 2;
    dca_async_ack_payload.cmd_minor = 0x41;
    dca_async_ack_payload.word_count = 1;

    std::memset(outgoing_packet, 0, sizeof outgoing_packet);
    std::memset(outgoing_payload, 0, sizeof outgoing_payload);
}

void GorrTest::setHostName(const std::string& host)
{
    hostname = host;
}

bool GorrTest::isFennowVport(uint32_t)
{
    return false;
}

// Returns the descriptor, -1 when the name does not resolve or -2 when no connection comes about;
// in both failures which is -1. Only the first address found is tried.
int GorrTest::openConnection(int& which, const char* fail_text, const char* open_text)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostname.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        which = -1;
        gorrPrint("error : unable to resolve hostname");
        return -1;
    }
    sockaddr_in addr{};
    // The address is copied out before freeaddrinfo, which releases the list it lives in. The
    // AF_INET hint is what makes it a sockaddr_in.
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    // getaddrinfo was given no service, so the port has to be filled in here, in network order.
    addr.sin_port = htons(static_cast<uint16_t>(port));

    which = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (which < 0 || connect(which, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The socket is closed here: repeated failures must not use up
        // descriptors.
        if (which >= 0)
            close(which);
        which = -1;
        gorrPrint(fail_text);
        return -2;
    }
    // Non-blocking mode is set only after connect, which can thus wait and report its real result.
    // A failed F_GETFL gives -1, which has every bit set, so 0 stands in for it.
    int flags = fcntl(which, F_GETFL, 0);
    fcntl(which, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    gorrPrint(open_text);
    return which;
}

int GorrTest::openSocket()
{
    return openConnection(fd, "Failed to connect to socket", "Socket Open.");
}

int GorrTest::openSocketForVportList()
{
    return openConnection(fd_vp, "Failed to connect to socket for Vport list", "Socket Open for Vport list.");
}

// ---- Byte order ---------------------------------------------------------------------
// Real conversions through the wire codec: the identity on a little-endian
// host, a swap on a big-endian one.

uint32_t GorrTest::hostToLittle_UL(uint32_t v)
{
    // For 0x11223344 the codec stores 44 33 22 11; read back as a host integer that is the same
    // value on a little-endian host and 0x44332211 on a big-endian one.
    unsigned char b[4];
    wire::put32le(b, v);
    uint32_t r;
    std::memcpy(&r, b, sizeof r);
    return r;
}

uint32_t GorrTest::littleToHost_UL(uint32_t v)
{
    unsigned char b[4];
    std::memcpy(b, &v, sizeof b);
    return wire::get32le(b);
}

uint16_t GorrTest::hostToLittle_US(uint16_t v)
{
    unsigned char b[2];
    wire::put16le(b, v);
    uint16_t r;
    std::memcpy(&r, b, sizeof r);
    return r;
}

uint16_t GorrTest::littleToHost_US(uint16_t v)
{
    unsigned char b[2];
    std::memcpy(b, &v, sizeof b);
    return wire::get16le(b);
}

// Works in place, so on a big-endian host a second call would undo the first.
void GorrTest::hostToLittle_Header(VoskHeader* h)
{
    h->bop = hostToLittle_UL(h->bop);
    h->length = hostToLittle_US(h->length);
    h->vport = hostToLittle_UL(h->vport);
}

void GorrTest::littleToHost_Header(VoskHeader* h)
{
    h->bop = littleToHost_UL(h->bop);
    h->length = littleToHost_US(h->length);
    h->vport = littleToHost_UL(h->vport);
}

// The value is copied to a local first, so from needs no alignment and may be the same buffer as
// to.
void GorrTest::conv_us(const void* from, void* to)
{
    uint16_t v;
    std::memcpy(&v, from, sizeof v);
    wire::put16be(to, v);
}

void GorrTest::conv_ul(const void* from, void* to)
{
    uint32_t v;
    std::memcpy(&v, from, sizeof v);
    wire::put32be(to, v);
}
