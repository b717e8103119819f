/*
 * Carries out one request and reply with the hub and reduces the outcome to a single result code.
 * runCommand connects, stamps the request with the id it was given, sends it and waits. A step
 * that fails sets its own code and returns, and a reply that arrives is handed to replyResult. The
 * caller's message is both input and output: after a reply it holds the reply.
 */
#include "QornStubExchange.h"

#include "HexText.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "QorndRc.h"
#include "WireCodec.h"

#include <ostream>

namespace qornstub {

const char* const APPL = "QORN_STUB";
const char* const REVISION = "1.6";

std::string hexBytes(const std::string& bytes)
{
    std::string out;
    appendHexBytes(out, bytes.data(), bytes.size());
    return out;
}

int replyResult(const NmMsg& reply, const std::string& sent_payload, bool verbose,
                std::ostream& out)
{
    const std::string rcv = reply.getPayload();
    size_t from = 0;
    switch (reply.getSubCommand()) {
    case GET_DEVICE_ID:
    case RESET_STATISTICS:
    case READ_STATISTICS:
        break;
    default:
        if (rcv.size() > sent_payload.size()) {
            from = sent_payload.size();
            if (verbose)
                out << "QornStub::runCommand: rcv_payload=" << hexBytes(rcv.substr(from)) << ".\n";
        }
        break;
    }
    // from never exceeds the reply's size, so the subtraction cannot wrap. For a 20-byte request,
    // a 24-byte reply leaves 4 bytes and is read at offset 20, while a 22-byte reply leaves 2 and
    // fails.
    if (rcv.size() - from < 4)
        return IO_RECEIVE_FAILED;
    return wire::getI32le(rcv.data() + from);
}

void runCommand(NmMsg& nm_cmd, bool verbose, int /*fail*/, int& result, const std::string& appl,
                NmTrace& trace, std::ostream& out)
{
    if (verbose)
        out << "QornStub::runCommand: start running.\n";

    // The socket is never closed here: it ends with the process.
    int fd = -1;
    // Registration uses a message of its own, so the request already built in nm_cmd is left
    // alone.
    NmMsg nm_connect(appl, &trace);
    const int connect_rc = nm_connect.clientConnect(fd, QORN_EIO, true, CONNECT_ATTEMPTS);
    if (verbose)
        out << "QornStub::runCommand: nm_connect.clientConnect rc=" << connect_rc << "\n";
    if (connect_rc != NM_SUCCESS) {
        result = IO_CONNECTION_FAILED;
        return;
    }

    // The id is known only after the connection is registered, so id and sequence are set here and
    // not by the builder.
    const int my_id = nm_connect.getSourceId();
    nm_cmd.setSourceId(my_id);
    nm_cmd.setSequence(NmMsg::sourceSequence(my_id));
    if (verbose)
        out << "QornStub::runCommand: connected. Current-source-id=" << my_id
            << " send sequence=" << nm_cmd.getSequence() << "\n";

    // Copied before receiveMsg replaces the payload. replyResult needs its length to find where an
    // echoed request ends.
    const std::string send_payload = nm_cmd.getPayload();
    if (verbose)
        out << "QornStub::runCommand: nm_cmd.send_payload=0x" << hexBytes(send_payload) << ".\n";

    const int send_rc = nm_cmd.sendMsg(fd);
    if (verbose)
        out << "QornStub::runCommand: nm_cmd.sendMsg rc=" << send_rc << "\n";
    if (send_rc != 0) {
        result = IO_SEND_FAILED;
        return;
    }

    const int receive_rc = nm_cmd.receiveMsg(fd, REPLY_WAIT_S);
    if (verbose)
        out << "QornStub::runCommand: nm_cmd.receiveMsg rc=" << receive_rc << "\n";
    if (receive_rc != 0) {
        result = IO_RECEIVE_FAILED;
        return;
    }

    const std::string rcv_payload = nm_cmd.getPayload();
    if (verbose)
        out << "QornStub::runCommand: rcv_payload size=" << rcv_payload.size()
            << " send_payload size=" << send_payload.size() << " data=0x" << hexBytes(rcv_payload)
            << "\n";

    result = replyResult(nm_cmd, send_payload, verbose, out);
    if (verbose)
        out << "QornStub::runCommand: nm_cmd.payload rc=" << result << "\n";
}

} // namespace qornstub
