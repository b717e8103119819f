#ifndef GORR_FRAME_H
#define GORR_FRAME_H

// The test tool's process: the command line, the opening of the two
// connections, the wait loop over standard input and both connections, and
// every way the process ends. The command reader, the reassembly of what
// arrives and the two parsers are reached through GorrHooks, so the frame
// knows no command and no reply.

#include "GorrTest.h"

#include <istream>
#include <streambuf>
#include <string>
#include <vector>

// Process-wide values of the tool. messages_outstanding: requests sent
// minus messages handed to a parser (it may go below 0).
// command_line_invocation: set by -f and -s; the wait loop then ends once
// messages_outstanding is exactly 0.
struct GorrProcessState {
    int messages_outstanding = 0;
    bool command_line_invocation = false;

    void reset() { *this = GorrProcessState(); }
};
GorrProcessState& gorrProcess();

// The command reader, the reassembly and the parsers. The reassembly and the
// parsers are GorrTest's own unless a subclass replaces them.
class GorrHooks {
public:
    // parseIstream's answer when the process goes on.
    static constexpr int KEEP_RUNNING = -1;

    virtual ~GorrHooks() = default;
    // Builds the command phrase list, once, before any command is read.
    virtual void buildCommandList() {}
    // Reads and runs one command from in, adding one to messages_outstanding
    // for each request sent. KEEP_RUNNING, or the exit status when the
    // command ends the process.
    virtual int parseIstream(std::istream& in, int& messages_outstanding, GorrTest& test) = 0;
    // Reassembly on the command connection and on the vport-list connection.
    virtual PackageResult packageMessages(GorrTest& test) { return test.packageMessages(); }
    virtual PackageResult packageMessagesForVportList(GorrTest& test) { return test.packageMessagesForVportList(); }
    // Each takes the oldest message of in_queue and handles it.
    virtual void parseResponse(GorrTest& test) { test.parseResponse(); }
    virtual void parseResponseForVportList(GorrTest& test) { test.parseResponseForVportList(); }
};

// Standard input as a stream the wait loop can ask whether characters are
// already buffered (the descriptor then polls empty although a command
// waits). Characters of any value can be put back, ahead of all that is
// unread.
class FdInputBuf : public std::streambuf {
public:
    explicit FdInputBuf(int fd) : in_fd(fd) {}
    int descriptor() const { return in_fd; }
    bool buffered() const { return gptr() < egptr(); }

protected:
    int_type underflow() override;
    int_type pbackfail(int_type c) override;

private:
    int in_fd;
    std::string data;  // unread characters are data[gptr - eback, end)
};

// Runs the tool with its command line (args[0] the program name) and
// standard input on input_fd; returns the exit status, which the caller
// exits with.
int gorrRun(const std::vector<std::string>& args, GorrHooks& hooks, int input_fd = 0);

#endif
