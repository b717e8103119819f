#ifndef QORN_STUB_EXCHANGE_H
#define QORN_STUB_EXCHANGE_H

// One request exchanged with the hub over a connection of its own, and the
// result code read from its reply.

#include <iosfwd>
#include <string>

class NmMsg;
class NmTrace;

namespace qornstub {

extern const char* const APPL;     // application name of every message and trace line
extern const char* const REVISION; // revision text of the client's own trace lines

const int REPLY_WAIT_S = 20;
const int CONNECT_ATTEMPTS = 3;

// The result a reply carries, for a request whose payload was sent_payload.
// GET_DEVICE_ID, RESET_STATISTICS and READ_STATISTICS replies carry it in
// their first four bytes. Other replies longer than the request begin with
// the request's payload, which is skipped; the result is the four bytes after
// it, or the first four of a reply no longer than the request. Fewer than four
// bytes left to read it from give IO_RECEIVE_FAILED: no valid reply came.
// With verbose set, the bytes after a skipped echo are written to out.
int replyResult(const NmMsg& reply, const std::string& sent_payload, bool verbose,
                std::ostream& out);

// Connects and registers (three attempts), sends nm_cmd with this client's
// id and a new sequence, and waits 20 s for one reply, which replaces the
// request in nm_cmd. result: IO_CONNECTION_FAILED, IO_SEND_FAILED,
// IO_RECEIVE_FAILED, or the result the reply carries. The connection is left
// open; it ends with the process. fail has no effect on the exchange.
void runCommand(NmMsg& nm_cmd, bool verbose, int fail, int& result, const std::string& appl,
                NmTrace& trace, std::ostream& out);

// "xx " for each byte: the byte lists of the verbose lines.
std::string hexBytes(const std::string& bytes);

} // namespace qornstub

#endif
