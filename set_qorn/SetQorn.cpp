#include "SetQorn.h"

#include "NmTrace.h"
#include "PoldMsg.h"
#include "QorndRc.h"
#include "SockStream.h"
#include "UfraPath.h"
#include "VoskCodes.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const char* const APPL = "SETQORN";
const char* const TRACE_FILE = "/var/ufra/qorn/NmTrace.SetQorn";
const char* const REVISION = "1.6";
const int CONNECT_ATTEMPTS = 4;
const int REPLY_WAIT_S = 20;
// The server answered a request with its failure or error reply.
const int SETQORN_REFUSED = 1;

#define SETQORN_TRACE(tr, ...) \
    (tr).trace(APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, REVISION, __VA_ARGS__)

// One request of the run and the replies that settle it.
struct Exchange {
    bool deregister;
    unsigned char success; // minor of the success reply
    unsigned char failure; // minor of the failure reply
    const char* prefix;    // of its trace lines
    const char* what;
};

const Exchange REGISTER{false, REG_MASK_RESPONSE, REG_MASK_FAILURE, "", "register"};
const Exchange DEREGISTER{true, REG_MASK_DEL_RESPONSE, REG_MASK_DEL_FAILURE, "Deactivate: ",
                          "deregister"};

// Whole seconds left until deadline, rounded up; 0 when it has passed.
int secondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto whole = std::chrono::ceil<std::chrono::seconds>(left);
    return static_cast<int>(whole.count());
}

// Reads until the reply to the request of ex arrives, within one bound of
// 20 s. A notice or any other message the server sends meanwhile is passed
// over: only the request's own reply says whether the console is registered.
int awaitReply(int fd, const Exchange& ex, NmTrace& tr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(REPLY_WAIT_S);
    for (;;) {
        const int wait_s = secondsLeft(deadline);
        int rc = SockStream::SOCKSTREAM_TIMEOUT;
        PoldMsg reply;
        if (wait_s > 0)
            rc = reply.receiveMsg(fd, wait_s);
        if (rc != 0) {
            SETQORN_TRACE(tr, "%sFailed receiveMsg. rc = %d.", ex.prefix, rc);
            return rc;
        }
        const unsigned char major = reply.getMajor();
        const unsigned char minor = reply.getMinor();
        if (major == VOSK_REGISTER && minor == ex.success)
            return NM_SUCCESS;
        if (major == VOSK_ERROR || (major == VOSK_REGISTER && minor == ex.failure)) {
            SETQORN_TRACE(tr, "%sFailed %s. reply mjr=0x%02x mnr=0x%02x.", ex.prefix, ex.what,
                          static_cast<unsigned int>(major), static_cast<unsigned int>(minor));
            return SETQORN_REFUSED;
        }
    }
}

// Sends the request of ex on fd and waits for its reply.
int exchange(int fd, const Exchange& ex, NmTrace& tr)
{
    PoldMsg request;
    if (ex.deregister)
        request.msgDeregister(fd, false);
    else
        request.msgRegister(fd, false);
    const int rc = request.sendMsg(fd);
    if (rc != 0) {
        SETQORN_TRACE(tr, "%sFailed sendMsg. rc = %d.", ex.prefix, rc);
        return rc;
    }
    return awaitReply(fd, ex, tr);
}

// Exit status of a command line the command does not understand.
const int SETQORN_USAGE = 2;

void printUsage()
{
    std::fputs("usage: set_qorn [-d]\n"
               "  registers the console with the hardware server for adapter notices;\n"
               "  -d  withdraws the registration again on the same connection\n",
               stderr);
}

} // namespace

int runSetQorn(int argc, char** argv)
{
    // The file is opened at the first line, so a run that succeeds leaves none.
    NmTrace tr(ufraPath(TRACE_FILE));

    // -d is the only option. Anything else (-h and --help too) gets the
    // usage and ends the run before it connects: a command line that was
    // misread must not register the console.
    bool deregister = false;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--") == 0)
                break;
            if (std::strcmp(argv[i], "--help") == 0) {
                printUsage();
                return SETQORN_USAGE;
            }
        }
        optind = 0; // glibc: 0 restarts the scan from scratch, for repeated calls
        opterr = 0;
        int c;
        while ((c = getopt(argc, argv, "d")) != -1) {
            if (c != 'd') {
                if (optopt != 'h')
                    std::fprintf(stderr, "set_qorn: invalid option -- '%c'\n", optopt);
                printUsage();
                return SETQORN_USAGE;
            }
            deregister = true;
        }
    }

    // The socket is left to close when the process ends.
    int fd = -1;
    int rc = PoldMsg::clientConnect(fd, APPL, false, CONNECT_ATTEMPTS);
    if (rc != NM_SUCCESS) {
        SETQORN_TRACE(tr, "Failed clientConnect. rc = %d.", rc);
        return rc;
    }
    rc = exchange(fd, REGISTER, tr);
    if (rc != NM_SUCCESS || !deregister)
        return rc;
    return exchange(fd, DEREGISTER, tr);
}
