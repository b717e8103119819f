#ifndef QORNIOD_CLIENT_RIG_H
#define QORNIOD_CLIENT_RIG_H

// The rig of the I/O daemon's client tests: a daemon object in the test's
// process, registered with the fake hub and listening on 9295, its loop
// turned by the test; graphical clients as real loopback connections. Build
// it inside runInNetnsResolving.

#include "FakeHub.h"
#include "GuiTestClient.h"
#include "QorniodTestAccess.h"
#include "ScratchRoot.h"
#include "qorniod_test_util.h"

#include "QorndRc.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace iodtest {

struct ClientRig {
    qorntest::FakeHub hub;
    qorntest::ScratchRoot root;
    Qorniod d;

    bool start()
    {
        return hub.start() && d.registerQorn() == NM_SUCCESS && d.listenClients() == NM_SUCCESS &&
               QorniodTestAccess::startLoop(d) == 0;
    }
    std::vector<std::string> trace() { return traceTexts(QorniodTestAccess::tracePath(d)); }
    size_t count(const std::string& part) { return linesWith(trace(), part); }
    bool traced(const std::string& part) { return count(part) > 0; }

    // Turns the loop until pred holds; false when it did not within
    // timeout_ms or the loop ended.
    bool turnUntil(const std::function<bool()>& pred, int timeout_ms = 15000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline || QorniodTestAccess::pollOnce(d) < 0)
                return false;
        }
        return true;
    }
    // Turns the loop until the client has its first line.
    bool answer(qorntest::GuiTestClient& c, std::string& line)
    {
        return turnUntil([&] { return c.readLine(line, 5); });
    }
    // Registers c with line: the daemon's socket of the new client, or -1
    // when the answer was not "ok 1".
    int reg(qorntest::GuiTestClient& c, const std::string& line = "REGISTER_TOPOLOGY")
    {
        std::string got;
        if (!c.registerAs(line) || !answer(c, got) || got != "ok 1")
            return -1;
        return QorniodTestAccess::pollFds(d).back();
    }
    // The client closes its end; the loop closes the daemon's. Counted, as
    // an earlier client may have had the same socket number.
    bool closeClient(qorntest::GuiTestClient& c, int daemon_fd)
    {
        const std::string closed = "Qorniod::main: close client socket=" +
                                   std::to_string(daemon_fd) + ", and remove it from poll";
        const size_t before = count(closed);
        c.close();
        return turnUntil([&] { return count(closed) > before; });
    }
    std::vector<IoClient> kind(IoClient::e_client_type t)
    {
        const auto all = QorniodTestAccess::clients(d);
        const auto it = all.find(t);
        return it == all.end() ? std::vector<IoClient>() : it->second;
    }
    std::vector<int> sockets(IoClient::e_client_type t)
    {
        std::vector<int> fds;
        for (const IoClient& c : kind(t))
            fds.push_back(c.getSocket());
        return fds;
    }
};

} // namespace iodtest

#endif
