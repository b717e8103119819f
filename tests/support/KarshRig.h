#ifndef QORN_TEST_KARSH_RIG_H
#define QORN_TEST_KARSH_RIG_H

// The resource controller in tests: the reply log the controller library's
// stand-in writes (platform/karsh), and the fake controller
// tests/tools/karshmstr with a daemon under it.

#include "DaeRig.h"
#include "Proc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qorntest {

// $UFRA_ROOT/var/ufra/log/karsh.replies.
std::string karshRepliesPath();

// One reply packet: a line of the reply log (seq, hdr, cont, len, rc, obj,
// name, msg or entries, hex) and its bytes.
struct KarshPacket {
    ProbeLine line;
    std::vector<uint8_t> bytes;

    long seq() const { return line.num("seq"); }
    long cont() const { return line.num("cont"); }
    long len() const { return line.num("len"); }
    long rc() const { return line.num("rc"); }
    long obj() const { return line.num("obj"); }
    std::string name() const { return line.str("name"); }
    // The message with the log's escapes undone.
    std::string msg() const;
};

// A 100-byte status entry of a continuation-2 packet.
struct KarshEntry {
    int16_t first = 0, second = 0;
    std::string text, margin;
};
std::vector<KarshEntry> statusEntries(const KarshPacket& p);

std::vector<KarshPacket> readKarshReplies(const std::string& path = karshRepliesPath());
// The packets of request seq, in order.
std::vector<KarshPacket> repliesOf(long seq, const std::string& path = karshRepliesPath());
// Waits for the final reply (continuation 0) of request seq; out holds
// every packet of that request.
bool waitFinalReply(long seq, std::vector<KarshPacket>& out, int timeout_ms = 10000,
                    const std::string& path = karshRepliesPath());

// The fake controller with one command under it, its reports in a file:
// method "" (signals), "msq KEY TYPE" or "sock". Requests go in through its
// standard input.
class KarshController {
public:
    KarshController(const std::string& karshmstr, const std::string& reports_path,
                    const std::vector<std::string>& method, const std::vector<std::string>& command,
                    const std::vector<std::string>& env = {});

    bool started() const { return started_; }
    // A line for the controller ("req ..." or "sig N"); for a request, the
    // number it is sent under.
    long request(const std::string& fields);
    bool signal(int signo);
    // Waits for the report "sent seq=N".
    bool waitSent(long seq, int timeout_ms = 10000);
    // The command's process id (from the report "child PID"), -1 when unknown.
    pid_t childPid(int timeout_ms = 10000);
    std::string reports() const;
    // The controller's end: its exit status is the command's.
    bool wait(int& status, int timeout_ms = 20000) { return proc_.wait(status, timeout_ms); }
    Proc& proc() { return proc_; }

private:
    Proc proc_;
    std::string reports_;
    bool started_ = false;
    long next_seq_ = 0;
};

#ifdef QORN_BINARY_DIR
// Paths of the built tools (test programs only).
inline std::string karshmstrPath() { return QORN_BINARY_DIR "/tests/tools/karshmstr"; }
inline std::string karshDaemonPath() { return QORN_BINARY_DIR "/tests/tools/karsh_daemon"; }
#endif

} // namespace qorntest

#endif
