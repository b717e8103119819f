// The switch daemon's hub link under churn, for the tests that watch its
// system calls (strace): the daemon registers with the hub on 9294, its
// sender writes a stream of marked messages, the main loop registers again
// every time the hub closes the connection, and a third thread keeps
// opening and closing /dev/null, so freed descriptor numbers are taken at
// once by something that is not the hub.
//
//   smd_sender_probe CONNECTIONS
//
// Runs until it has registered CONNECTIONS times; prints "done N" (N
// messages queued) and exits 0. UFRA_ROOT must name a scratch tree.

#include "Qornsmd.h"
#include "QornsmdTestAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// The hub link's marker: bytes that no trace line holds as they are.
static const char MARKER[] = "\x01\x02\x03\xfe\xfd";

int main(int argc, char** argv)
{
    const int connections = argc > 1 ? std::atoi(argv[1]) : 0;
    if (connections <= 0) {
        std::fprintf(stderr, "usage: smd_sender_probe CONNECTIONS\n");
        return 2;
    }
    Qornsmd d;
    qornsmdSeams().register_for_traps = [](const std::string&) { return 0; };
    if (QornsmdTestAccess::startWorkers(d) != 0)
        return 1;
    QornsmdTestAccess::startLoop(d);

    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::thread producer([&] {
        for (int seq = 1; !stop; ++seq) {
            NmMsg m(d.out_nm_appl_name, &d.nm_trace);
            unsigned char hdr[NmMsg::HEADER_BYTES] = {};
            const int32_t words[7] = {DEV_REPLY, EXPLORE, seq, 3, 10005, 3, 0};
            std::memcpy(hdr, words, sizeof hdr);
            m.decodeHeader(hdr);
            m.addPayload(std::string(MARKER, sizeof MARKER - 1) + std::string(2000, 'x'));
            QornsmdTestAccess::add(d, d.out_nm_queue, m);
            ++queued;
            if (QornsmdTestAccess::size(d, d.out_nm_queue) > 50)
                usleep(200);
        }
    });
    std::thread churn([&] {
        while (!stop) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
    });

    int registered = 1;
    int last_id = d.my_source_id;
    int ret = 0;
    while (registered < connections && QornsmdTestAccess::mainPass(d, ret)) {
        if (d.my_source_id != last_id) {
            last_id = d.my_source_id;
            ++registered;
        }
    }
    stop = true;
    producer.join();
    churn.join();
    std::printf("done %d\n", queued.load());
    std::fflush(stdout);
    // The workers are cancelled by the process end.
    _exit(registered == connections ? 0 : 1);
}
