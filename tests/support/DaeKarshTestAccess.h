#ifndef QORN_TEST_DAE_KARSH_TEST_ACCESS_H
#define QORN_TEST_DAE_KARSH_TEST_ACCESS_H

// Inside the daemon start-up library's resource-controller mode, in the
// test's own process: the library set up as the daemon of a queue-method
// controller without dae_init, an output opened for a fake request, a
// request served straight from bytes. Only tests that link the library
// include it. What the replies carried is read back from the reply log of
// the controller library's stand-in (KarshRig.h), under a ScratchRoot.

#include "dae.h"
#include "dae_karsh_internal.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qorntest {

// The process becomes the library's daemon with these callbacks (the
// method's descriptor stays -1: nothing is read).
inline void daeKarshBecomeDaemon(const dae_req_msq_t& cb)
{
    dae_prof__INTERNAL__ = dae_prof{};
    dae_pid__INTERNAL__ = 0;
    dae_init_KARSH_msq(nullptr, 0, 1, &cb, 0);
    dae_pid__INTERNAL__ = static_cast<int>(getpid());
    KARSH_d = -1;
    dae_reqbuf_alloc__INTERNAL__();
    dae_output_alloc__INTERNAL__();
}

// Back to a process that is no daemon, every buffer freed.
inline void daeKarshForget()
{
    dae_output_free__INTERNAL__();
    std::free(KARSH_reqbuf);
    KARSH_reqbuf = nullptr;
    dae_prof__INTERNAL__ = dae_prof{};
    dae_pid__INTERNAL__ = 0;
}

// A request's 118-byte controller header as the fake controller makes it.
inline std::vector<char> karshHeader(uint32_t seq)
{
    std::vector<char> h(KARSH_HDR_SIZE, 0);
    std::memcpy(h.data(), "KRSH", 4);
    std::memcpy(h.data() + 4, &seq, sizeof seq);
    return h;
}

// Opens the output as for request seq (replies are logged under that number).
inline void daeKarshOpen(uint32_t seq, bool with_status)
{
    const std::vector<char> h = karshHeader(seq);
    dae_output_open__INTERNAL__(karshrrqs(h.data()), with_status ? 1 : 0);
}

// Closes it: the error text ("" when none).
inline std::string daeKarshClose()
{
    const char* e = dae_output_close__INTERNAL__();
    return e != nullptr ? e : "";
}

// Serves the bytes as one received request (cut to what the buffer takes).
inline void daeKarshServe(const std::vector<char>& request)
{
    const size_t n = request.size() < static_cast<size_t>(KARSH_req_max)
                         ? request.size()
                         : static_cast<size_t>(KARSH_req_max);
    if (n > 0)
        std::memcpy(KARSH_reqbuf + DAE_REQBUF_TYPE, request.data(), n);
    dae_karsh_serve__INTERNAL__(static_cast<int>(n));
}

} // namespace qorntest

#endif
