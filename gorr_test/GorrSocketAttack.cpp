// The socket stress test: 35 short-lived clients of the hardware server at
// once, each with one message, closed again without reading; the last one is
// left open. The tool's own connections are not used.

#include "GorrTest.h"

#include <unistd.h>

void GorrTest::socketAttack()
{
    std::vector<std::unique_ptr<GorrTest>> clients;
    int fds[ATTACK_CONNECTIONS];
    for (int i = 0; i < ATTACK_CONNECTIONS; ++i) {
        // Always the local host: a host named with -dest does not apply.
        clients.push_back(std::make_unique<GorrTest>("localhost", GORR_PORT, GORR_OWN_ADDRESS));
        GorrTest& client = *clients.back();
        fds[i] = client.openSocket();
        if (fds[i] < 0)
            continue;
        switch (i % 4) {
        case 0:
            client.sendLocalBpaQuery();
            break;
        case 1:
            client.sendLocalCspQuery();
            break;
        case 2:
            client.sendBadBop();
            break;
        default:
            client.sendBpaNop(0);
            break;
        }
    }
    // The destructor closes nothing: each descriptor is closed here once.
    for (int j = 0; j < ATTACK_CONNECTIONS - 1; ++j) {
        if (fds[j] >= 0)
            close(fds[j]);
        clients[j].reset();
    }
    attack_kept.push_back(std::move(clients.back()));
}
