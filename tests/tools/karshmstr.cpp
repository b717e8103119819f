// Stands in for the resource controller's master process: its name, its own
// session and no terminal are what daemons check for. Started as process 2
// under a PID namespace's process 1, it is a master "adopted by process 1".
//
//   karshmstr [--msq KEY TYPE | --sock] [--] COMMAND [ARG...]
//
// Starts the command (standard input on /dev/null; with --sock one end of a
// datagram socket pair on descriptor 0) and reads lines on its own standard
// input while the command runs:
//
//   req obj=17 action=2 p1=1 p2=0 name=NAME [data=HEX] [len=N]
//       one request: with --msq a message of type TYPE on the queue of KEY
//       (made when there is none, removed at the end when made here), with
//       --sock one datagram. Its 118-byte header holds "KRSH" and the
//       request's number (1, 2, ...; 32-bit host order at byte 4); then
//       object code, action, both parameters (16-bit host order), the
//       30-byte name field (a name of 30 characters has no zero) and the
//       data from byte 156. len sends that many bytes instead of 156 plus
//       the data (zeros added, or cut).
//   sig N
//       signal N to the command.
//
// What it does goes to standard error: "karshmstr: child PID", "karshmstr:
// sent seq=N len=L", "karshmstr: signal N sent", errors. It ends when the
// command ends, with its exit status (128 plus the signal number when a
// signal ended it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const size_t HDR_SIZE = 118;
const size_t REQ_MIN = 156;
const size_t REQ_MAX = 2000;
const size_t NAME_SIZE = 30;

enum class Method { None, Msq, Sock };

struct Master {
    Method method = Method::None;
    long key = 0;
    long type = 1;
    int qid = -1;
    bool made_queue = false;
    int sock = -1; // our end of the pair
    pid_t child = -1;
    uint32_t seq = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: karshmstr [--msq KEY TYPE | --sock] [--] COMMAND [ARG...]\n");
    return 2;
}

void report(const std::string& text)
{
    const std::string line = "karshmstr: " + text + "\n";
    const ssize_t w = write(2, line.data(), line.size());
    (void)w;
}

bool parseLong(const std::string& text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

bool parseHex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        long v = 0;
        if (!parseLong("0x" + text.substr(i, 2), v))
            return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

void putI16(std::vector<char>& buf, size_t off, long v)
{
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(buf.data() + off, &s, sizeof s);
}

bool sendRequest(Master& m, const std::map<std::string, std::string>& f)
{
    if (m.method == Method::None) {
        report("no request method (--msq or --sock)");
        return false;
    }
    long obj = 17, action = 0, p1 = 0, p2 = 0, len = -1;
    auto number = [&](const char* key, long& v) {
        auto it = f.find(key);
        return it == f.end() || parseLong(it->second, v);
    };
    std::vector<unsigned char> data;
    if (!number("obj", obj) || !number("action", action) || !number("p1", p1) ||
        !number("p2", p2) || !number("len", len) ||
        (f.count("data") != 0 && !parseHex(f.at("data"), data))) {
        report("bad request fields");
        return false;
    }
    std::vector<char> buf(REQ_MAX, 0);
    const uint32_t seq = ++m.seq;
    std::memcpy(buf.data(), "KRSH", 4);
    std::memcpy(buf.data() + 4, &seq, sizeof seq);
    putI16(buf, HDR_SIZE, obj);
    putI16(buf, HDR_SIZE + 2, action);
    putI16(buf, HDR_SIZE + 4, p1);
    putI16(buf, HDR_SIZE + 6, p2);
    const std::string name = f.count("name") != 0 ? f.at("name") : "";
    std::memcpy(buf.data() + HDR_SIZE + 8, name.data(), std::min(name.size(), NAME_SIZE));
    const size_t room = REQ_MAX - REQ_MIN;
    if (!data.empty())
        std::memcpy(buf.data() + REQ_MIN, data.data(), std::min(data.size(), room));
    size_t n = len >= 0 ? static_cast<size_t>(len) : REQ_MIN + data.size();
    if (n > REQ_MAX)
        n = REQ_MAX;

    int rc;
    if (m.method == Method::Msq) {
        std::vector<char> msg(sizeof(long) + REQ_MAX, 0);
        const long type = m.type;
        std::memcpy(msg.data(), &type, sizeof type);
        std::memcpy(msg.data() + sizeof(long), buf.data(), n);
        rc = msgsnd(m.qid, msg.data(), n, IPC_NOWAIT);
    } else {
        rc = send(m.sock, buf.data(), n, 0) == static_cast<ssize_t>(n) ? 0 : -1;
    }
    if (rc != 0) {
        report("send of request " + std::to_string(seq) + " failed: " + std::strerror(errno));
        return false;
    }
    report("sent seq=" + std::to_string(seq) + " len=" + std::to_string(n));
    return true;
}

void commandLine(Master& m, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "req") {
        std::map<std::string, std::string> f;
        std::string kv;
        while (in >> kv) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) {
                report("bad line: " + line);
                return;
            }
            f[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        sendRequest(m, f);
    } else if (word == "sig") {
        long sig = 0;
        std::string n;
        in >> n;
        if (!parseLong(n, sig) || kill(m.child, static_cast<int>(sig)) != 0) {
            report("bad line: " + line);
            return;
        }
        report("signal " + std::to_string(sig) + " sent");
    } else if (!word.empty()) {
        report("bad line: " + line);
    }
}

bool setUp(Master& m)
{
    if (m.method == Method::Msq) {
        m.qid = msgget(static_cast<key_t>(m.key), IPC_CREAT | IPC_EXCL | 0660);
        if (m.qid >= 0)
            m.made_queue = true;
        else if (errno == EEXIST)
            m.qid = msgget(static_cast<key_t>(m.key), 0);
        if (m.qid < 0) {
            report(std::string("msgget failed: ") + std::strerror(errno));
            return false;
        }
        report("queue " + std::to_string(m.qid));
    } else if (m.method == Method::Sock) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) {
            report(std::string("socketpair failed: ") + std::strerror(errno));
            return false;
        }
        m.sock = sv[0];
        // The child's end goes to its descriptor 0 (dup2 drops close-on-exec).
        if (dup2(sv[1], 0) < 0)
            return false;
        close(sv[1]);
    }
    return true;
}

// The command's end: its status as an exit code.
int childStatus(const char* name, int status)
{
    if (WIFEXITED(status)) {
        report(std::string(name) + " exited " + std::to_string(WEXITSTATUS(status)));
        return WEXITSTATUS(status);
    }
    report(std::string(name) + " ended by signal " + std::to_string(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
}

int run(Master& m, char** command)
{
    // Our standard input carries the commands; the child's is /dev/null or
    // the socket.
    const int commands = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (commands < 0) {
        report(std::string("cannot keep standard input: ") + std::strerror(errno));
        return 1;
    }
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull < 0 || dup2(devnull, 0) < 0)
        return 1;
    close(devnull);
    if (!setUp(m))
        return 1;

    std::fflush(nullptr);
    m.child = fork();
    if (m.child < 0) {
        report(std::string("fork failed: ") + std::strerror(errno));
        return 1;
    }
    if (m.child == 0) {
        execvp(command[0], command);
        report(std::string("cannot run ") + command[0] + ": " + std::strerror(errno));
        _exit(127);
    }
    report("child " + std::to_string(m.child));
    if (m.method == Method::Sock) {
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) {
            dup2(null_in, 0);
            close(null_in);
        }
    }

    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m.child, 0));
    bool input_open = true;
    std::string pending;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(m.child, &status, WNOHANG);
        if (r == m.child)
            break;
        if (r < 0 && errno != EINTR) {
            report(std::string("waitpid failed: ") + std::strerror(errno));
            return 1;
        }
        pollfd p[2];
        nfds_t n = 0;
        if (pidfd >= 0)
            p[n++] = pollfd{pidfd, POLLIN, 0};
        if (input_open)
            p[n++] = pollfd{commands, POLLIN, 0};
        // Without a process descriptor the child's end is looked for now and then.
        const int wait_ms = pidfd >= 0 ? -1 : 20;
        if (poll(p, n, wait_ms) < 0 && errno != EINTR)
            return 1;
        if (!input_open)
            continue;
        const pollfd& in = p[n - 1];
        if ((in.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buf[4096];
        const ssize_t got = read(commands, buf, sizeof buf);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            input_open = false;
            continue;
        }
        pending.append(buf, static_cast<size_t>(got));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            commandLine(m, pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    if (m.made_queue)
        msgctl(m.qid, IPC_RMID, nullptr);
    return childStatus(command[0], status);
}

} // namespace

int main(int argc, char** argv)
{
    Master m;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string a = argv[first];
        if (a == "--msq" && first + 2 < argc) {
            m.method = Method::Msq;
            if (!parseLong(argv[first + 1], m.key) || !parseLong(argv[first + 2], m.type) ||
                m.type <= 0)
                return usage();
            first += 2;
        } else if (a == "--sock") {
            m.method = Method::Sock;
        } else {
            break;
        }
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc)
        return usage();
    // A master runs in a session of its own, without a terminal.
    if (setsid() < 0) {
        report(std::string("setsid failed: ") + std::strerror(errno));
        return 1;
    }
    return run(m, argv + first);
}
