// What the hardware server sends the test tool is peer input: the tool's
// reassembly and both parsers must stay inside every message whatever its
// counts, offsets, sizes and texts say, and must not hang. Input: one byte of
// flags (bit 0: the vport-list connection, bit 1: automatic acknowledgement
// on), then the bytes as they arrive, in any number of messages. In a
// sanitizer build the unused part of each queued payload is poisoned, so a
// read past payload_len is caught.

#include "GorrTest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace {

class NullBuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never destroyed: standard output is flushed at exit, after every
    // static object is gone.
    static NullBuf* const null = new NullBuf;
    std::cout.rdbuf(null);
    // Acknowledgements go to a peer that is gone.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool vport_list = (data[0] & 1) != 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // The input waits in the connection (as much as it holds), then its end.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t done = 1;
    while (done < size) {
        const ssize_t w = write(fds[1], data + done, size - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);

    GorrTest t("localhost", 8877, 0xDEADBEEF);
    t.fd = fds[0];
    t.fd_vp = vport_list ? fds[0] : -1;
    if (vport_list)
        t.fd = -1;
    if ((data[0] & 2) != 0)
        t.autoAckDcaAsyncs();
    size_t messages = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        const PackageResult r = vport_list ? t.packageMessagesForVportList() : t.packageMessages();
        // At the end the call reports the end alone; what it completed is
        // printed all the same here.
        const size_t queued = t.in_queue.size();
        check(r.kind != PackageResult::Messages || static_cast<size_t>(r.messages) == queued);
        check(queued <= GorrTest::QUEUE_LIMIT + 1);
        for (size_t i = 0; i < queued; ++i) {
            check(t.in_queue.front().payload_len == t.in_queue.front().voskGetHdrPtr()->length);
            if (vport_list)
                t.parseResponseForVportList();
            else
                t.parseResponse();
        }
        messages += queued;
        check(t.in_queue.empty());
        if (r.kind != PackageResult::Messages)
            break;
    }
    // Whole messages are at least a header each.
    check(messages * VOSK_HEADER_SIZE <= done);
    close(fds[0]);
    return 0;
}
