#include "GorrFrame.h"

#include "GorrInput.h"
#include "GorrOutput.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

GorrProcessState& gorrProcess()
{
    static GorrProcessState state;
    return state;
}

// ---- Standard input -----------------------------------------------------------------------

FdInputBuf::int_type FdInputBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    char buf[4096];
    ssize_t n;
    for (;;) {
        n = read(in_fd, buf, sizeof buf);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        if (errno != EINTR) {
            // Input inherited in non-blocking mode: wait for it as a blocking read would.
            pollfd p{in_fd, POLLIN, 0};
            poll(&p, 1, -1);
        }
    }
    if (n <= 0)
        return traits_type::eof();
    data.assign(buf, static_cast<size_t>(n));
    setg(&data[0], &data[0], &data[0] + data.size());
    return traits_type::to_int_type(*gptr());
}

FdInputBuf::int_type FdInputBuf::pbackfail(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        if (gptr() == eback())
            return traits_type::eof();
        gbump(-1);
        return traits_type::not_eof(c);
    }
    if (gptr() > eback()) {
        // Our own buffer: the character before may be overwritten.
        gbump(-1);
        *gptr() = traits_type::to_char_type(c);
        return c;
    }
    std::string rest(gptr(), egptr());
    data.assign(1, traits_type::to_char_type(c));
    data += rest;
    setg(&data[0], &data[0], &data[0] + data.size());
    return c;
}

// ---- The process ----------------------------------------------------------------------------

namespace {

const int EXIT_NOT_CONNECTED = 1;
const int EXIT_NO_FILE = 255;
const int EXIT_CONNECTION_LOST = 137;
// Standard output has failed (its reader has gone while SIGPIPE is ignored):
// the status a shell shows for a process ended by SIGPIPE.
const int EXIT_OUTPUT_FAILED = 128 + SIGPIPE;

// The tool talks only through its standard output; once that has failed,
// nothing it does can be seen, and it ends. (A write to a closed connection
// fails without SIGPIPE: the sends use MSG_NOSIGNAL, and the wait loop's
// next read reports the end.)
bool outputFailed() { return !gorrOut(); }

// Both connections are always tried; a failure ends the process with a
// status that tells a script nothing was sent.
bool openConnections(GorrTest& test, const std::string& host)
{
    test.setHostName(host);
    const int a = test.openSocket();
    const int b = test.openSocketForVportList();
    if (a < 0 || b < 0) {
        gorrPrint("Socket Open failed.");
        return false;
    }
    return true;
}

// Hands a stream to the command reader until it is at its end.
int readCommands(std::istream& in, GorrHooks& hooks, GorrTest& test)
{
    while (in.good()) {
        const int status = hooks.parseIstream(in, gorrProcess().messages_outstanding, test);
        if (status != GorrHooks::KEEP_RUNNING)
            return status;
        if (outputFailed())
            return EXIT_OUTPUT_FAILED;
    }
    return GorrHooks::KEEP_RUNNING;
}

// What one readable connection brought: every complete message goes to its
// parser and takes one from the count; the end of the connection or a read
// error ends the process.
int takeMessages(const PackageResult& r, GorrHooks& hooks, GorrTest& test, bool vport_list)
{
    if (r.kind == PackageResult::ReadError) {
        gorrPrint("Error on the socket - errno: " + std::to_string(r.error));
        return EXIT_CONNECTION_LOST;
    }
    if (r.kind == PackageResult::Closed) {
        gorrPrint("Server closed our socket");
        return EXIT_CONNECTION_LOST;
    }
    for (int i = 0; i < r.messages; ++i) {
        if (vport_list)
            hooks.parseResponseForVportList(test);
        else
            hooks.parseResponse(test);
        --gorrProcess().messages_outstanding;
    }
    return GorrHooks::KEEP_RUNNING;
}

int waitLoop(GorrTest& test, GorrHooks& hooks, FdInputBuf& input, GorrInputBuf& held, std::istream& in)
{
    const short ready_socket = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    for (;;) {
        if (outputFailed())
            return EXIT_OUTPUT_FAILED;
        GorrProcessState& st = gorrProcess();
        if (st.command_line_invocation && st.messages_outstanding == 0)
            return 0;

        pollfd p[3] = {{input.descriptor(), POLLIN, 0}, {test.fd, POLLIN, 0}, {test.fd_vp, POLLIN, 0}};
        // A command already held (the rest of a line typed at once) is
        // readable input without a wait; the line end the last command left
        // is not, or a reply would wait for the operator's next line.
        const bool buffered = held.holdsCommand();
        const int r = poll(p, 3, buffered ? 0 : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            gorrPrint("Error waiting for input - errno: " + std::to_string(errno));
            return EXIT_NOT_CONNECTED;
        }

        if (buffered || (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            if (in.peek() == std::char_traits<char>::eof()) {
                gorrPrint("Reached EOF.");
                return 0;
            }
            const int status = hooks.parseIstream(in, st.messages_outstanding, test);
            if (status != GorrHooks::KEEP_RUNNING)
                return status;
        }
        if (p[1].revents & ready_socket) {
            const int status = takeMessages(hooks.packageMessages(test), hooks, test, false);
            if (status != GorrHooks::KEEP_RUNNING)
                return status;
        }
        if (p[2].revents & ready_socket) {
            const int status = takeMessages(hooks.packageMessagesForVportList(test), hooks, test, true);
            if (status != GorrHooks::KEEP_RUNNING)
                return status;
        }
    }
}

} // namespace

int gorrRun(const std::vector<std::string>& args, GorrHooks& hooks, int input_fd)
{
    GorrTest test("localhost", GorrTest::GORR_PORT, GorrTest::GORR_OWN_ADDRESS);
    hooks.buildCommandList();
    // Every command stream reads through a buffer that takes back the rest
    // of a command line.
    FdInputBuf input(input_fd);
    GorrInputBuf held(&input);
    std::istream in(&held);

    // Options are whole arguments; an option with nothing after it is
    // skipped; the first -f or -s ends the scan, so -dest counts only before.
    std::string host = "localhost";
    std::ifstream file;
    std::stringbuf text;
    std::unique_ptr<GorrInputBuf> commands_buf;
    std::unique_ptr<std::istream> commands;  // of -f or -s
    for (size_t i = 1; i + 1 < args.size() && commands == nullptr; ++i) {
        const std::string& a = args[i];
        if (a == "-dest") {
            host = args[++i];
            gorrPrint("Connecting to:" + host);
        } else if (a == "-f") {
            file.open(args[i + 1]);
            if (!file) {
                gorrPrint("Could not open " + args[i + 1]);
                return EXIT_NO_FILE;
            }
            commands_buf = std::make_unique<GorrInputBuf>(file.rdbuf());
            commands = std::make_unique<std::istream>(commands_buf.get());
        } else if (a == "-s") {
            text.str(args[i + 1]);
            commands_buf = std::make_unique<GorrInputBuf>(&text);
            commands = std::make_unique<std::istream>(commands_buf.get());
        }
    }
    if (commands != nullptr)
        gorrProcess().command_line_invocation = true;
    // Before the first command of a file or text is read: none is read when a
    // connection is missing.
    if (!openConnections(test, host))
        return EXIT_NOT_CONNECTED;
    if (commands != nullptr) {
        const int status = readCommands(*commands, hooks, test);
        if (status != GorrHooks::KEEP_RUNNING)
            return status;
        file.close();
    }
    return waitLoop(test, hooks, input, held, in);
}
