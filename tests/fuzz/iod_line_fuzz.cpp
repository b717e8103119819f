// A graphical client's registration line comes from anyone who can reach the
// I/O daemon's port: reading it must stay inside the line bound, split it
// into word and rest exactly at the first blank, read nothing past its zero
// byte, and take only the accepted words. The answer or a statistics line
// written from what was read stays one whole line within its bound.
//
// Input: the bytes the client sends before it closes its end. The seeds are
// the registration and notice lines of the I/O daemon's line tests.

#include "IoClient.h"
#include "IoCmd.h"
#include "NmTrace.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

NmTrace* trace = nullptr;

// What is left in the socket after the read.
size_t drain(int fd)
{
    size_t n = 0;
    char buf[4096];
    for (;;) {
        const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r <= 0)
            return n;
        n += static_cast<size_t>(r);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A trace that cannot open its file writes nothing.
    trace = new NmTrace("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string in(reinterpret_cast<const char*>(data), size);
    int fds[2];
    check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    check(write(fds[1], in.data(), in.size()) == static_cast<ssize_t>(in.size()));
    shutdown(fds[1], SHUT_WR);

    IoCmd cmd;
    const int rc = cmd.receive(fds[0], *trace);
    const size_t left = drain(fds[0]);

    const size_t bound = static_cast<size_t>(IoCmd::MAX_RECEIVED_BYTES);
    const size_t zero = in.find('\0');
    if (zero != std::string::npos && zero <= bound) {
        const std::string line = in.substr(0, zero);
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        check(cmd.getCommand() == word);
        if (word == IoCmd::CMD_REGISTER_STATISTICS)
            check(cmd.getLocation() == rest && cmd.getData().empty());
        else
            check(cmd.getData() == rest && cmd.getLocation().empty());
        check((rc == 0) == IoCmd::isAccepted(word));
        check(left == size - zero - 1);
    } else {
        check(rc == -1);
        check(left == (size > bound ? size - bound - 1 : 0));
    }
    IoClient client(fds[0]);
    client.setType(cmd.getCommand());

    // The answer, and a statistics line carrying what was read.
    cmd.acknowledge(rc == 0 ? IoCmd::CMD_ACK_OK : IoCmd::CMD_ACK_FAILED);
    check(cmd.send(fds[1], *trace) == 1); // the client's end is shut for writing
    IoCmd stats(IoCmd::CMD_NM_READ_STATISTICS, 7);
    stats.setData(cmd.getData() + cmd.getLocation());
    check(stats.send(fds[0], *trace) == 0);
    shutdown(fds[0], SHUT_WR);
    std::string out;
    char buf[512];
    for (ssize_t r; (r = recv(fds[1], buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<size_t>(r));
    check(!out.empty() && out.size() <= static_cast<size_t>(IoCmd::MAX_LINE_BYTES));
    check(out.find('\0') == out.size() - 1);
    check(out.compare(0, IoCmd::CMD_NM_READ_STATISTICS.size() + 1, IoCmd::CMD_NM_READ_STATISTICS + " ") == 0);
    close(fds[0]);
    close(fds[1]);
    return 0;
}
