/*
 * Plays the server side of a framed TCP protocol for tests. An accept thread gives each connection
 * the next queued plan and a worker thread, which runs the plan's actions in order on that socket.
 * The workers record frames, ids and handed-over sockets in tables under one mutex, where the
 * test's thread polls for them. A byte written to a pipe tells the accept thread and the workers
 * to stop. The same hub can also run in a forked child, which reports through another pipe whether
 * it is listening.
 */
#include "FakeHub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qorntest {
namespace {

const int32_t NM_REPLY_CMD = 4;
const int32_t REPLIED_STATE = 4;
// Applied separately to the wait for a frame's first byte, to its header and to its payload, so
// one frame can take up to three times this.
const int FRAME_WAIT_MS = 10000;

using steady = std::chrono::steady_clock;

// Rounds down and stops at 0, since poll takes a negative timeout as no limit. With 0.4 ms left it
// returns 0, which readExact treats as timed out.
int msUntil(steady::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for fd to be readable or for the wake pipe; false when woken or timed out.
bool waitReadable(int fd, int wake_fd, int timeout_ms)
{
    pollfd p[2]{};
    p[0].fd = fd;
    p[0].events = POLLIN;
    p[1].fd = wake_fd;
    p[1].events = POLLIN;
    // readExact passes -1 and so leaves the pipe out: stop() does not cut short a read under way.
    int n = wake_fd >= 0 ? 2 : 1;
    for (;;) {
        int r = poll(p, static_cast<nfds_t>(n), timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // The wake pipe wins when both are ready. A hang-up or error on fd counts as readable, and
        // the next recv reports it.
        if (n == 2 && p[1].revents != 0)
            return false;
        return true;
    }
}

} // namespace

// Shifting makes the result independent of the host's byte order: 28 gives 1C 00 00 00, and -1
// gives four FF bytes.
std::string le32(int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

// Takes the highest byte first, so 00 01 00 00 gives 256. The unsigned char cast keeps a byte such
// as FF from extending its sign.
int32_t getLe32(const char* p)
{
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<int32_t>(u);
}

void decodeHeader(const char* hdr, HubFrame& f)
{
    f.command = getLe32(hdr);
    f.sub_command = getLe32(hdr + 4);
    f.sequence = getLe32(hdr + 8);
    f.source_id = getLe32(hdr + 12);
    f.destination_device_id = getLe32(hdr + 16);
    f.destination_state = getLe32(hdr + 20);
    f.payload_bytes = getLe32(hdr + 24);
}

HubFrame HubFrame::make(int32_t cmd, int32_t scmd, int32_t seq, int32_t src, int32_t dest,
                        int32_t state, const std::string& payload)
{
    HubFrame f;
    f.command = cmd;
    f.sub_command = scmd;
    f.sequence = seq;
    f.source_id = src;
    f.destination_device_id = dest;
    f.destination_state = state;
    f.payload_bytes = static_cast<int32_t>(payload.size());
    f.payload = payload;
    return f;
}

// The order must match the offsets in decodeHeader. The last word comes from the field, not from
// the payload's size, so a test can send a wrong count.
std::string HubFrame::header() const
{
    return le32(command) + le32(sub_command) + le32(sequence) + le32(source_id) +
           le32(destination_device_id) + le32(destination_state) + le32(payload_bytes);
}

std::string HubFrame::encode() const { return header() + payload; }

// One deadline covers the whole count, however many pieces arrive. If poll reported data that recv
// then does not find, MSG_DONTWAIT gives EAGAIN and the loop waits again instead of blocking.
size_t readExact(int fd, char* buf, size_t n, int timeout_ms)
{
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    while (got < n) {
        int left = msUntil(deadline);
        if (left == 0 || !waitReadable(fd, -1, left))
            break;
        ssize_t r = recv(fd, buf + got, n - got, MSG_DONTWAIT);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r == 0)
            break;
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    return got;
}

// send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL makes a closed
// peer an error result, where SIGPIPE would by default end the process.
bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r > 0)
            done += static_cast<size_t>(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

bool readFrame(int fd, HubFrame& f, int timeout_ms, int32_t max_payload)
{
    char hdr[28];
    if (readExact(fd, hdr, sizeof hdr, timeout_ms) != sizeof hdr)
        return false;
    decodeHeader(hdr, f);
    // The count comes from the peer, so it is checked before it sizes the buffer; a negative one
    // would become a huge size_t.
    if (f.payload_bytes < 0 || f.payload_bytes > max_payload)
        return false;
    f.payload.assign(static_cast<size_t>(f.payload_bytes), '\0');
    return readExact(fd, &f.payload[0], f.payload.size(), timeout_ms) == f.payload.size();
}

// The port is left 0, so the kernel picks a free one and getsockname puts it into a for the
// connect. The backlog lets connect finish before accept, so one thread can do both.
bool tcpPair(int& client, int& server)
{
    client = server = -1;
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
              getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (ok) {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (ok) {
        server = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ok = server >= 0;
    }
    ::close(l);
    if (!ok) {
        if (client >= 0)
            ::close(client);
        client = server = -1;
    }
    return ok;
}

int connectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void setSocketBuffers(int fd, int sndbuf, int rcvbuf)
{
    if (sndbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
}

void setNonBlocking(int fd, bool on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

FakeHub::Action FakeHub::readFrame()
{
    Action a;
    a.kind = Action::READ_FRAME;
    return a;
}

FakeHub::Action FakeHub::send(const HubFrame& f)
{
    Action a;
    a.kind = Action::SEND_FRAME;
    a.frame = f;
    return a;
}

FakeHub::Action FakeHub::sendRaw(const std::string& bytes)
{
    Action a;
    a.kind = Action::SEND_RAW;
    a.raw = bytes;
    return a;
}

// serve() builds the reply when it gets to this action, because the sequence and sub-command come
// from the last frame READ_FRAME got.
FakeHub::Action FakeHub::ack(int32_t source_id, const std::string& payload)
{
    Action a;
    a.kind = Action::ACK_REGISTER;
    a.source_id = source_id;
    a.raw = payload;
    return a;
}

FakeHub::Action FakeHub::close()
{
    Action a;
    a.kind = Action::CLOSE;
    return a;
}

FakeHub::Action FakeHub::reset()
{
    Action a;
    a.kind = Action::RESET;
    return a;
}

FakeHub::Action FakeHub::hold()
{
    Action a;
    a.kind = Action::HOLD;
    return a;
}

FakeHub::Action FakeHub::silent()
{
    Action a;
    a.kind = Action::SILENT;
    return a;
}

FakeHub::Action FakeHub::handOver()
{
    Action a;
    a.kind = Action::HAND_OVER;
    return a;
}

FakeHub::Action FakeHub::urgent(char byte)
{
    Action a;
    a.kind = Action::SEND_OOB;
    a.raw = std::string(1, byte);
    return a;
}

FakeHub::Action FakeHub::pause(int ms)
{
    Action a;
    a.kind = Action::PAUSE;
    a.pause_ms = ms;
    return a;
}

FakeHub::FakeHub(uint16_t port) : listen_port(port) {}

FakeHub::~FakeHub() { stop(); }

void FakeHub::addPlan(const Plan& plan)
{
    std::lock_guard<std::mutex> g(m);
    plans.push_back(plan);
}

bool FakeHub::start()
{
    if (pipe2(wake_pipe, O_CLOEXEC) != 0)
        return false;
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0)
        return false;
    int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listen_port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd, 16) != 0) {
        ::close(listen_fd);
        listen_fd = -1;
        return false;
    }
    acceptor = std::thread(&FakeHub::acceptLoop, this);
    return true;
}

// The order matters: raise the flag and wake the threads, join the accept thread before collecting
// the workers it adds, and close the shared descriptors only when no hub thread can use them. The
// flag stays set, so a stopped hub cannot serve again.
void FakeHub::stop()
{
    {
        std::lock_guard<std::mutex> g(m);
        if (stop_flag)
            return;
        stop_flag = true;
    }
    // One byte is enough for all the threads: none of them reads it, so the pipe stays readable.
    if (wake_pipe[1] >= 0) {
        char c = 'x';
        while (write(wake_pipe[1], &c, 1) < 0 && errno == EINTR) {
        }
    }
    if (acceptor.joinable())
        acceptor.join();
    // The workers lock m themselves, in stopping() for one, so joining them while holding it would
    // deadlock.
    std::vector<std::thread> ws;
    {
        std::lock_guard<std::mutex> g(m);
        ws.swap(workers);
    }
    for (auto& t : ws)
        t.join();
    for (int& fd : handed) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (listen_fd >= 0)
        ::close(listen_fd);
    listen_fd = -1;
    for (int& fd : wake_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool FakeHub::stopping() const
{
    std::lock_guard<std::mutex> g(m);
    return stop_flag;
}

void FakeHub::acceptLoop()
{
    for (;;) {
        if (!waitReadable(listen_fd, wake_pipe[0], -1))
            return;
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard<std::mutex> g(m);
        if (stop_flag) {
            ::close(fd);
            return;
        }
        Plan plan;
        if (!plans.empty()) {
            plan = plans.front();
            plans.pop_front();
        } else {
            plan = {readFrame(), ack(), hold()};
        }
        // frames and handed grow together under m, so index is valid in both before the worker
        // starts. The worker gets no reference, as later connections can make the vectors
        // reallocate.
        size_t index = frames.size();
        frames.emplace_back();
        handed.push_back(-1);
        workers.emplace_back(&FakeHub::serve, this, index, fd, plan);
    }
}

// A break in the switch ends only the current action. Clearing open ends the plan, and the socket
// is then closed at the bottom; HAND_OVER returns before that and leaves it open.
void FakeHub::serve(size_t index, int fd, Plan plan)
{
    HubFrame last;
    bool open = true;
    for (const Action& a : plan) {
        if (!open || stopping())
            break;
        switch (a.kind) {
        case Action::READ_FRAME: {
            HubFrame f;
            if (!waitReadable(fd, wake_pipe[0], FRAME_WAIT_MS) ||
                !qorntest::readFrame(fd, f, FRAME_WAIT_MS)) {
                open = false;
                break;
            }
            last = f;
            std::lock_guard<std::mutex> g(m);
            frames[index].push_back(f);
            break;
        }
        case Action::SEND_FRAME:
            open = writeAll(fd, a.frame.encode());
            break;
        case Action::SEND_RAW:
            open = writeAll(fd, a.raw);
            break;
        case Action::ACK_REGISTER: {
            // The id is recorded before the reply goes out, so a client that has the reply can
            // count on acknowledged() listing it. Ids given by the plan do not move the counter.
            int32_t id = a.source_id;
            {
                std::lock_guard<std::mutex> g(m);
                if (id == 0)
                    id = next_client_id++;
                acks.push_back(id);
            }
            HubFrame r = HubFrame::make(NM_REPLY_CMD, last.sub_command, last.sequence, id,
                                        last.destination_device_id, REPLIED_STATE, a.raw);
            open = writeAll(fd, r.encode());
            break;
        }
        case Action::CLOSE:
            open = false;
            break;
        case Action::RESET: {
            linger l{};
            l.l_onoff = 1;
            l.l_linger = 0;
            // With linger on and a time of 0, the close at the bottom sends a reset instead of an
            // orderly end.
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            open = false;
            break;
        }
        case Action::HOLD:
            for (;;) {
                // A peer that closes also makes fd readable; readFrame then gets no bytes and ends
                // the loop.
                if (!waitReadable(fd, wake_pipe[0], -1))
                    break;
                HubFrame f;
                if (!qorntest::readFrame(fd, f, FRAME_WAIT_MS))
                    break;
                std::lock_guard<std::mutex> g(m);
                frames[index].push_back(f);
            }
            open = false;
            break;
        case Action::HAND_OVER: {
            std::lock_guard<std::mutex> g(m);
            // From here the socket belongs to the caller of takeSocket(), or to stop() if nobody
            // takes it.
            handed[index] = fd;
            return;
        }
        case Action::SEND_OOB: {
            ssize_t r;
            do {
                r = ::send(fd, a.raw.data(), 1, MSG_OOB | MSG_NOSIGNAL);
            } while (r < 0 && errno == EINTR);
            open = r == 1;
            break;
        }
        case Action::PAUSE: {
            pollfd p{};
            p.fd = wake_pipe[0];
            p.events = POLLIN;
            auto deadline = steady::now() + std::chrono::milliseconds(a.pause_ms);
            // Counts against a fixed deadline, so a signal does not stretch the pause: interrupted
            // 20 ms into 50, it polls again for at most 30.
            for (int left = a.pause_ms; left > 0; left = msUntil(deadline)) {
                int r = poll(&p, 1, left);
                if (r > 0)
                    break;
                if (r < 0 && errno != EINTR)
                    break;
            }
            break;
        }
        case Action::SILENT:
            // fd is not polled, so a client that closes goes unnoticed until stop(). After a
            // signal the flag is checked again.
            while (!stopping()) {
                pollfd p{};
                p.fd = wake_pipe[0];
                p.events = POLLIN;
                if (poll(&p, 1, -1) > 0)
                    break;
            }
            open = false;
            break;
        }
    }
    ::close(fd);
}

int FakeHub::connections() const
{
    std::lock_guard<std::mutex> g(m);
    return static_cast<int>(frames.size());
}

std::vector<HubFrame> FakeHub::received(size_t i) const
{
    std::lock_guard<std::mutex> g(m);
    return i < frames.size() ? frames[i] : std::vector<HubFrame>();
}

// Looks before it checks the deadline, so a timeout of 0 still gets one look.
bool FakeHub::waitReceived(size_t i, size_t n, int timeout_ms) const
{
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m);
            if (i < frames.size() && frames[i].size() >= n)
                return true;
        }
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Setting the slot to -1 passes ownership on: stop() no longer closes the socket, and a second
// call for it times out.
int FakeHub::takeSocket(size_t i, int timeout_ms)
{
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m);
            if (i < handed.size() && handed[i] >= 0) {
                const int fd = handed[i];
                handed[i] = -1;
                return fd;
            }
        }
        if (steady::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<int32_t> FakeHub::acknowledged() const
{
    std::lock_guard<std::mutex> g(m);
    return acks;
}

// ---- FakeHubProcess ----------------------------------------------------------------

FakeHubProcess::~FakeHubProcess()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool FakeHubProcess::start(const std::vector<FakeHub::Plan>& plans)
{
    if (pid > 0)
        return false;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        // Gone with the test's process, also when that one is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, no signal would come; the changed parent id reveals
        // that case.
        if (getppid() != parent)
            _exit(1);
        FakeHub hub(hub_port);
        for (const FakeHub::Plan& p : plans)
            hub.addPlan(p);
        const char ok = hub.start() ? 'y' : 'n';
        while (write(ready[1], &ok, 1) < 0 && errno == EINTR) {
        }
        for (;;)
            pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    ssize_t n = -1;
    if (pid > 0) {
        // Waits until the child's hub is listening or has failed to. If the child dies first, read
        // returns 0, which it can do only because the parent closed its own write end.
        while ((n = read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
        }
    }
    ::close(ready[0]);
    return n == 1 && ok == 'y';
}

} // namespace qorntest
