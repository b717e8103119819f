#ifndef QORN_TEST_QORND_TEST_ACCESS_H
#define QORN_TEST_QORND_TEST_ACCESS_H

// Test access to a hub object in the test's own process, and a harness that
// runs its poll loop one pass at a time against real loopback sockets.
// Header-only: only the hub's tests (which link the hub library) include it.
// Construct the hub after a ScratchRoot, inside runInNetns(Resolving), and
// never call init here: it changes the working directory, the umask and the
// standard streams of the whole process (use a forked child for that).

#include "FakeHub.h"
#include "Qornd.h"
#include "ScratchRoot.h"

#include "NmTrace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct QorndTestAccess {
    static int& listenFd(Qornd& q) { return q.listen_fd; }
    static int& poldFd(Qornd& q) { return q.pold_fd; }
    static int& maxFd(Qornd& q) { return q.max_fd; }
    static pollfd& pollEntry(Qornd& q, int i) { return q.p_poll_fds[i]; }
    static std::list<int>& pending(Qornd& q) { return q.new_clnts_fd; }
    static std::map<int, NmMsg>& inputBuffers(Qornd& q) { return q.incomplete_nm_in_msg; }
    static std::map<int, NmDevice>& devices(Qornd& q) { return q.devs; }
    static std::map<int, NmClient>& clients(Qornd& q) { return q.clnts; }
    static int& nextClientId(Qornd& q) { return q.next_client_id; }
    static std::map<int, NmQueue>& outQueues(Qornd& q) { return q.nm_out_queues; }
    static NmQueue& sentQueue(Qornd& q) { return q.nm_sent_msg_queue; }
    static PoldQueue& poldOut(Qornd& q) { return q.pold_out_msg_queue; }
    static PoldQueue& poldSent(Qornd& q) { return q.pold_sent_msg_queue; }
    static Qornd::eQorndStateMachine_t& state(Qornd& q) { return q.qornd_state; }
    static int pollOnce(Qornd& q, int timeout_ms) { return q.pollOnce(timeout_ms); }
    static void chmodStubTrace(Qornd& q) { q.chmodStubTrace(); }
    // What init does for the fatal signals, without the rest of init.
    static void armFatalSignals(Qornd& q)
    {
        qorndPrepareSignalTrace(q.nm_trace.getTraceFileName());
        qornd_nm_trace_ptr = &q.nm_trace;
        q.installFatalSignalHandlers();
    }
    static void nameQueues(Qornd& q)
    {
        q.nm_sent_msg_queue.nameQueue("nm_sent_msg_queue");
        q.pold_out_msg_queue.nameQueue("pold_out_msg_queue");
        q.pold_sent_msg_queue.nameQueue("pold_sent_msg_queue");
    }
    // The out queue of fd as a list of messages (empty when there is none).
    static std::vector<NmMsg> outQueue(Qornd& q, int fd)
    {
        std::vector<NmMsg> msgs;
        auto it = q.nm_out_queues.find(fd);
        if (it == q.nm_out_queues.end())
            return msgs;
        for (int i = 0;; ++i) {
            NmMsg m;
            if (it->second.getQueue(m, i, q.nm_trace, q.appl_name) != 0)
                break;
            msgs.push_back(m);
        }
        return msgs;
    }
    static std::vector<PoldMsg> poldQueue(Qornd& q, PoldQueue& queue)
    {
        std::vector<PoldMsg> msgs;
        for (int i = 0;; ++i) {
            PoldMsg m;
            if (queue.getQueue(m, i, q.nm_trace, q.appl_name) != 0)
                break;
            msgs.push_back(m);
        }
        return msgs;
    }
    static int sentSize(Qornd& q) { return q.nm_sent_msg_queue.sizeQueue(q.nm_trace, q.appl_name); }
    static size_t sentEntries(Qornd& q) { return q.nm_sent_entries.size(); }
};

namespace qorntest {

// A hub in the test's process, listening on the hub port, whose poll loop the
// test turns. Clients are plain sockets of the test; while a test waits for
// something to arrive it keeps the loop turning.
class HubHarness {
public:
    HubHarness() : hub(new Qornd()) { QorndTestAccess::nameQueues(*hub); }
    ~HubHarness()
    {
        for (auto& c : buffers)
            close(c.first);
    }

    Qornd& q() { return *hub; }

    bool listen()
    {
        int& fd = QorndTestAccess::listenFd(*hub);
        if (NmMsg::listenConnect(fd, 15, hub->nm_trace, hub->appl_name, 10) != 0)
            return false;
        hub->addPollFdToList(fd);
        return true;
    }

    // One poll pass at most timeout_ms long.
    void pass(int timeout_ms = 5) { QorndTestAccess::pollOnce(*hub, timeout_ms); }

    bool pumpUntil(const std::function<bool()>& pred, int timeout_ms = 5000)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            pass(5);
        }
        return true;
    }

    void pumpFor(int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline)
            pass(5);
    }

    // A client connection, accepted by the hub (it has an input buffer).
    int connect(const char* from = nullptr)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close(fd);
                return -1;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(NmMsg::NEW_PLUGIN_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        std::map<int, bool> before;
        for (const auto& b : QorndTestAccess::inputBuffers(*hub))
            before[b.first] = true;
        buffers[fd];
        auto accepted = [&]() {
            for (const auto& b : QorndTestAccess::inputBuffers(*hub)) {
                if (before.count(b.first) == 0) {
                    hub_side[fd] = b.first;
                    return true;
                }
            }
            return false;
        };
        if (from == nullptr)
            pumpUntil(accepted);
        else
            pumpFor(50);
        return fd;
    }

    // The hub's descriptor of a connection made by connect, or -1.
    int hubFd(int client_fd) const
    {
        auto it = hub_side.find(client_fd);
        return it == hub_side.end() ? -1 : it->second;
    }

    void disconnect(int fd)
    {
        buffers.erase(fd);
        hub_side.erase(fd);
        close(fd);
    }

    bool sendRaw(int fd, const std::string& bytes) { return writeAll(fd, bytes); }
    bool send(int fd, const HubFrame& f) { return writeAll(fd, f.encode()); }

    // The next frame the hub writes to fd, turning the loop while waiting.
    bool readFrame(int fd, HubFrame& f, int timeout_ms = 5000)
    {
        std::string& buf = buffers[fd];
        auto have = [&]() {
            char tmp[65536];
            for (;;) {
                ssize_t n = recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                buf.append(tmp, static_cast<size_t>(n));
            }
            if (buf.size() < 28)
                return false;
            decodeHeader(buf.data(), f);
            return f.payload_bytes >= 0 && buf.size() >= 28 + static_cast<size_t>(f.payload_bytes);
        };
        if (!pumpUntil(have, timeout_ms))
            return false;
        f.payload = buf.substr(28, static_cast<size_t>(f.payload_bytes));
        buf.erase(0, 28 + static_cast<size_t>(f.payload_bytes));
        return true;
    }

    // Nothing arrives on fd for ms (the loop turning meanwhile).
    bool silentFor(int fd, int ms)
    {
        HubFrame f;
        return !readFrame(fd, f, ms);
    }

    // REGISTER as type with source id src; the acknowledged client id, or -1.
    int registerAs(int fd, int type, int src = 0, int cmd = NEW_PLUGIN, int scmd = REGISTER)
    {
        HubFrame reg = HubFrame::make(cmd, scmd, 5, src, 0, SEND, le32(type));
        if (!send(fd, reg))
            return -1;
        HubFrame ack;
        if (!readFrame(fd, ack))
            return -1;
        return ack.source_id;
    }

    // Trace text written from a mark on.
    size_t traceMark() { return readFile(tracePath()).size(); }
    std::string traceSince(size_t mark)
    {
        std::string t = readFile(tracePath());
        return mark < t.size() ? t.substr(mark) : std::string();
    }
    std::string tracePath() { return hub->nm_trace.getTraceFileName(); }
    // The saved (rotated) trace files, oldest first, then the current one.
    std::string traceAll()
    {
        std::string all;
        for (int n = 9; n >= 1; --n)
            all += readFile(tracePath() + "." + std::to_string(n));
        return all + readFile(tracePath());
    }

private:
    std::unique_ptr<Qornd> hub;
    std::map<int, std::string> buffers;
    std::map<int, int> hub_side;
};

// A frame read off a hub socket as the library's message.
inline NmMsg msgOf(const HubFrame& f)
{
    NmMsg m;
    m.decodeHeader(reinterpret_cast<const unsigned char*>(f.header().data()));
    m.addPayload(f.payload);
    return m;
}

} // namespace qorntest

#endif
