// How the set-up command ends when its register request cannot be sent: the
// connection to the hardware server is made, the send fails; the command
// ends with the send's code and the one trace line "Failed sendMsg. rc = %d."
// and waits for no reply. With -d the deregister request is never sent.

#include "setqorn_rig.h"

#include "io_fail_shim.h"

#include "SetQorn.h"

#include "HostNs.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// A listener on the hardware server's port that never answers: the kernel
// completes the connection.
int listenOnServerPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8877);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace

TEST(SetQornFatalPaths, ARequestThatCannotBeSentEndsWithTheSendsCode)
{
    for (const bool deregister : {false, true}) {
        SCOPED_TRACE(deregister ? "-d" : "register only");
        setqorntest::inConsole([&](qorntest::ScratchRoot& root) {
            const int l = listenOnServerPort();
            ASSERT_GE(l, 0);
            char prog[] = "set_qorn";
            char opt[] = "-d";
            char* argv[] = {prog, deregister ? opt : nullptr, nullptr};
            const auto t0 = std::chrono::steady_clock::now();
            iofail::armSend(iofail::SEND_NEXT);
            const int rc = runSetQorn(deregister ? 2 : 1, argv);
            iofail::disarm();
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(iofail::failed_sends.load(), 1);
            // No 20 s wait for a reply.
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
            std::vector<qorntest::TraceLine> lines = setqorntest::traceOf(root);
            if (!lines.empty() && lines[0].text.rfind("Starting NmTrace on DATE: ", 0) == 0)
                lines.erase(lines.begin());
            ASSERT_EQ(lines.size(), 1u) << qorntest::readWholeFile(root.at(setqorntest::traceFile()));
            EXPECT_EQ(lines[0].text, "Failed sendMsg. rc = -1.");
            EXPECT_EQ(lines[0].appl, "SETQORN");
            close(l);
        });
    }
}
