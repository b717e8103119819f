// The hardware-server link shared by threads as the daemon shares it: one
// reader (the main loop) taking pushes and answers off the socket, and
// writers of send-to-client requests that wait for the answers the reader
// hands them. A small server over loopback checks that every request
// arrives whole (writes hold one lock) and answers each, with a push after
// every answer.

#include "HardwareLink.h"
#include "HostNs.h"
#include "Netns.h"
#include "SendRequest.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const int WRITERS = 4;
const int REQUESTS_EACH = 25;

// A stream read may return fewer bytes than asked, so this loops until n have arrived. End of
// stream or an error before that gives false, and out then keeps its full size with zeros after
// the bytes received.
bool readFull(int fd, std::string& out, std::size_t n)
{
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, &out[got], n - got);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// A short send counts as failure, not as something to resume. MSG_NOSIGNAL turns a closed peer
// into an error return, where SIGPIPE would end the test process.
bool writeFull(int fd, const std::string& b)
{
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// Gives 30 bytes: four of 0xAB, 0x20, the minor, the length low byte first, then 22 zeros. A
// length of 2417 (0x0971) goes out as 0x71 0x09.
std::string header(uint8_t minor, uint16_t length)
{
    std::string h = "\xAB\xAB\xAB\xAB";
    h += '\x20';
    h += static_cast<char>(minor);
    h += static_cast<char>(length & 0xFF);
    h += static_cast<char>(length >> 8);
    return h + std::string(22, '\0');
}

} // namespace

TEST(QuilldLinkThreads, OneReaderHandsAnswersToWritersWhoseRequestsStayWhole)
{
    qorntest::runInNetnsResolving([] {
        const int lfd = qorntest::listenTcp(8877, true);
        ASSERT_GE(lfd, 0);
        std::atomic<int> whole{0}, broken{0};
        std::thread server([&] {
            const int c = accept(lfd, nullptr, nullptr);
            std::string reg;
            if (c < 0 || !readFull(c, reg, 46)) {
                ++broken;
                return;
            }
            writeFull(c, header(0x41, 16) + std::string(16, '\0'));
            for (int i = 0; i < WRITERS * REQUESTS_EACH; ++i) {
                std::string h, rest;
                if (!readFull(c, h, 30) || !readFull(c, rest, 2417)) {
                    ++broken;
                    break;
                }
                // Only the first 8 header bytes and the first 4 of the body are compared. The body
                // starts with 0x00020000, low byte first. Bytes of another writer mixed into a
                // request would shift what is read here or in a later round. The explicit length 4
                // keeps the zeros in the string.
                if (h.compare(0, 8, header(0x4C, 2417), 0, 8) != 0 || rest.compare(0, 4, std::string("\0\0\2\0", 4)) != 0)
                    ++broken;
                else
                    ++whole;
                // The answer, then a push behind it in the same stream.
                std::string push = header(0x4C, 2417) + std::string(2417, '\0');
                push[30 + 8 + 4] = 4; // remote_cmd SET_FILENAME
                writeFull(c, header(0x4D, 2417) + rest + push);
            }
            // After the 100th answer this close is what lets the reader's loop end.
            close(c);
        });

        HardwareLink link;
        ASSERT_EQ(link.connect(0), 0);
        std::atomic<int> pushes{0};
        std::thread reader([&] {
            for (;;) {
                pollfd p{link.fd(), POLLIN, 0};
                poll(&p, 1, 1000);
                std::vector<trace_rec_t> out;
                const bool open = link.readPushed(out);
                // Counted before the open check, so that records delivered along with the end of
                // the stream are not lost.
                pushes += static_cast<int>(out.size());
                if (!open)
                    return;
            }
        });
        std::atomic<int> answered{0}, missing{0};
        std::vector<std::thread> writers;
        const trace_rec_t rec = makeTraceRecord();
        for (int w = 0; w < WRITERS; ++w)
            writers.emplace_back([&] {
                const std::vector<uint8_t> req =
                    quilld::buildSendToClient(rec, 0x00020000, 0x0100000A, quilld::SendBody::ErrorLog);
                for (int i = 0; i < REQUESTS_EACH; ++i) {
                    // The header and the body go in as two pieces, which must reach the socket
                    // with no other writer's bytes between them.
                    ASSERT_TRUE(link.writeRequest(req.data(), 30, req.data() + 30, req.size() - 30));
                    if (link.waitSendReply(10000) == 0x4D)
                        ++answered;
                    else
                        ++missing;
                }
            });
        for (std::thread& t : writers)
            t.join();
        // The reader is joined last, since it returns only once the server has closed its end.
        server.join();
        reader.join();
        EXPECT_EQ(broken.load(), 0);
        EXPECT_EQ(whole.load(), WRITERS * REQUESTS_EACH);
        EXPECT_EQ(answered.load(), WRITERS * REQUESTS_EACH);
        EXPECT_EQ(missing.load(), 0);
        EXPECT_EQ(pushes.load(), WRITERS * REQUESTS_EACH);
        close(lfd);
    });
}
