// A small daemon of the resource controller for the tests: it chooses the
// request method from its command line, sets every callback, calls dae_init
// and serves dae_KARSH_req whenever a request is waiting. Each callback call
// (and what it wrote through the output functions) is one line of its log.
//
//   karsh_daemon [--log PATH] [--mask N]
//                (--msq KEY TYPE | --sock [--want N] [--block] | --sig NORMAL FORCED HANDLERS)
//                [--without CALLBACK]... [--no-callbacks] [--on CALLBACK SCRIPT]...
//                [--keep-files-open] [--hold-fd N]
//
// --log        absolute path of the log (default $UFRA_ROOT/var/ufra/log/karsh.calls)
// --want       the wanted socket descriptor (default: any)
// --sig        the signal method; HANDLERS is three letters for the normal,
//              forced and cancel handlers: a or b (two different handlers)
//              or - (none)
// --without    leaves one callback unset: stop_normal, stop_forced,
//              stop_cancel, trace_begin, trace_end, refresh, long_status, other
// --on         what a callback writes (trace_begin, trace_end, refresh,
//              long_status, other): actions separated by "|":
//                status=TEXT  margin=W:TEXT  inform=TEXT  error=TEXT
//                lines=N (status lines "line I")  short (dae_status_short)
//                name (dae_subsysname)  rc=N (the result of other)
//              where "\n" in TEXT stands for a line feed. A subsystem-defined
//              request whose data begins with "run:" runs the rest as well.
// --hold-fd    /dev/zero open on descriptor N before dae_init
//
// Log lines are tab-separated KEY=VALUE fields: "init rc=..." after dae_init
// (with text, fd, nonblock, cloexec, fd0), "call=NAME ..." per callback,
// "out=ACTION rc=R" per action. The stop callbacks end the daemon (status
// 3 normal, 4 forced), the cancel callback too (status 5); after a refused
// dae_init it exits 1.
#include "UfraPath.h"
#include "dae.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

char log_path[PATH_MAX];
std::map<std::string, std::string> scripts;
int other_rc = 0;

// One line, appended with one write (also from a signal handler).
void logLine(const char* text)
{
    const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char line[8192];
    const size_t n = std::strlen(text);
    const size_t k = n < sizeof line - 1 ? n : sizeof line - 1;
    std::memcpy(line, text, k);
    line[k] = '\n';
    const ssize_t w = write(fd, line, k + 1);
    (void)w;
    close(fd);
}

void logLine(const std::string& text) { logLine(text.c_str()); }

std::string hex(const char* p, int n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        s += d[c >> 4];
        s += d[c & 0xf];
    }
    return s;
}

std::string unescape(const std::string& t)
{
    std::string s;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == 'n') {
            s += '\n';
            ++i;
        } else {
            s += t[i];
        }
    }
    return s;
}

void runScript(const std::string& script)
{
    size_t start = 0;
    while (start <= script.size()) {
        size_t bar = script.find('|', start);
        if (bar == std::string::npos)
            bar = script.size();
        const std::string action = script.substr(start, bar - start);
        start = bar + 1;
        if (action.empty())
            continue;
        const size_t eq = action.find('=');
        const std::string verb = action.substr(0, eq);
        const std::string arg = eq == std::string::npos ? "" : unescape(action.substr(eq + 1));
        int rc = 0;
        std::string extra;
        if (verb == "status")
            rc = dae_status_puts(arg.c_str());
        else if (verb == "inform")
            rc = dae_inform_puts(arg.c_str());
        else if (verb == "error")
            rc = dae_error_puts(arg.c_str());
        else if (verb == "margin") {
            const size_t colon = arg.find(':');
            rc = dae_margin_puts(std::atoi(arg.substr(0, colon).c_str()),
                                 colon == std::string::npos ? "" : arg.c_str() + colon + 1);
        } else if (verb == "lines") {
            const int n = std::atoi(arg.c_str());
            for (int i = 1; i <= n; ++i)
                if (dae_status_printf("line %d\n", i) < 0)
                    rc = -1;
        } else if (verb == "short") {
            rc = dae_status_short();
        } else if (verb == "name") {
            char* name = dae_subsysname();
            rc = name != nullptr ? 0 : -1;
            extra = std::string("\tname=") + (name != nullptr ? name : "(null)");
            std::free(name);
        } else if (verb == "rc") {
            other_rc = std::atoi(arg.c_str());
            continue;
        } else {
            rc = -2;
        }
        logLine("out=" + verb + "\trc=" + std::to_string(rc) + extra);
    }
}

void runFor(const char* name)
{
    auto it = scripts.find(name);
    if (it != scripts.end())
        runScript(it->second);
}

void stopNormal()
{
    logLine("call=stop_normal");
    _exit(3);
}

void stopForced()
{
    logLine("call=stop_forced");
    _exit(4);
}

void stopCancel(int signo)
{
    // Signal context: a fixed text, one write.
    char line[] = "call=stop_cancel\tsigno=00";
    line[sizeof line - 3] = static_cast<char>('0' + signo / 10 % 10);
    line[sizeof line - 2] = static_cast<char>('0' + signo % 10);
    logLine(line);
    _exit(5);
}

void traceBegin(int longTrace)
{
    logLine("call=trace_begin\targ=" + std::to_string(longTrace));
    runFor("trace_begin");
}

void traceEnd()
{
    logLine("call=trace_end");
    runFor("trace_end");
}

void refresh()
{
    logLine("call=refresh");
    runFor("refresh");
}

void longStatus()
{
    logLine("call=long_status");
    runFor("long_status");
}

int other(short action, short p1, short p2, char* data, int length)
{
    other_rc = 0;
    std::string line = "call=other\taction=" + std::to_string(action) + "\tp1=" +
                       std::to_string(p1) + "\tp2=" + std::to_string(p2) + "\tlen=" +
                       std::to_string(length);
    if (data != nullptr)
        line += "\tdata=" + hex(data, length) + "\tterm=" + (data[length] == '\0' ? "1" : "0");
    else
        line += "\tdata=(null)";
    logLine(line);
    runFor("other");
    if (data != nullptr && std::strncmp(data, "run:", 4) == 0)
        runScript(data + 4);
    return other_rc;
}

// The signal method's handlers: a line each (signal context, fixed text).
void sigHandlerA(int signo)
{
    char line[] = "call=sig_a\tsigno=00";
    line[sizeof line - 3] = static_cast<char>('0' + signo / 10 % 10);
    line[sizeof line - 2] = static_cast<char>('0' + signo % 10);
    logLine(line);
}

void sigHandlerB(int signo)
{
    char line[] = "call=sig_b\tsigno=00";
    line[sizeof line - 3] = static_cast<char>('0' + signo / 10 % 10);
    line[sizeof line - 2] = static_cast<char>('0' + signo % 10);
    logLine(line);
}

void (*sigHandler(char c))(int)
{
    return c == 'a' ? sigHandlerA : c == 'b' ? sigHandlerB : nullptr;
}

std::string fdTarget(int fd)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "closed" : std::string(buf, static_cast<size_t>(n));
}

int usage()
{
    std::fprintf(stderr, "karsh_daemon: bad command line (see the source for its options)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    enum { NONE, MSQ, SOCK, SIG } method = NONE;
    int key = 0, type = 1, want = -1, mask = DAE_P_KARSH, hold_fd = -1;
    int normal_sig = 0, forced_sig = 0;
    std::string handlers = "---";
    bool block = false, no_callbacks = false, keep_open = false;
    std::set<std::string> without;
    std::string log = ufraPath("/var/ufra/log/karsh.calls");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool v1 = i + 1 < argc, v2 = i + 2 < argc, v3 = i + 3 < argc;
        if (a == "--log" && v1)
            log = argv[++i];
        else if (a == "--mask" && v1)
            mask = std::atoi(argv[++i]);
        else if (a == "--msq" && v2) {
            method = MSQ;
            key = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
            type = std::atoi(argv[++i]);
        } else if (a == "--sock")
            method = SOCK;
        else if (a == "--want" && v1)
            want = std::atoi(argv[++i]);
        else if (a == "--block")
            block = true;
        else if (a == "--sig" && v3) {
            method = SIG;
            normal_sig = std::atoi(argv[++i]);
            forced_sig = std::atoi(argv[++i]);
            handlers = argv[++i];
            if (handlers.size() != 3)
                return usage();
        } else if (a == "--without" && v1)
            without.insert(argv[++i]);
        else if (a == "--no-callbacks")
            no_callbacks = true;
        else if (a == "--on" && v2) {
            const std::string name = argv[++i];
            scripts[name] = argv[++i];
        } else if (a == "--keep-files-open")
            keep_open = true;
        else if (a == "--hold-fd" && v1)
            hold_fd = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (method == NONE || log.empty() || log[0] != '/' || log.size() >= sizeof log_path)
        return usage();
    std::strcpy(log_path, log.c_str());

    if (hold_fd >= 3) {
        const int fd = open("/dev/zero", O_RDONLY);
        if (fd < 0 || (fd != hold_fd && dup2(fd, hold_fd) < 0))
            return 2;
        if (fd != hold_fd)
            close(fd);
    }
    if (keep_open)
        dae_init_keep_files_open(DAE_P_KARSH | DAE_P_INETD | DAE_P_OTHER);

    auto set = [&](const char* name) { return without.count(name) == 0; };
    dae_req_msq_t cb{};
    cb.dae_stop_normal = set("stop_normal") ? stopNormal : nullptr;
    cb.dae_stop_forced = set("stop_forced") ? stopForced : nullptr;
    cb.dae_stop_cancel = set("stop_cancel") ? stopCancel : nullptr;
    cb.dae_trace_begin = set("trace_begin") ? traceBegin : nullptr;
    cb.dae_trace_end = set("trace_end") ? traceEnd : nullptr;
    cb.dae_refresh = set("refresh") ? refresh : nullptr;
    cb.dae_long_status = set("long_status") ? longStatus : nullptr;
    cb.dae_other_req = set("other") ? other : nullptr;

    int fd = want;
    if (method == MSQ) {
        dae_init_KARSH_msq(&fd, key, type, no_callbacks ? nullptr : &cb, 0);
    } else if (method == SOCK) {
        dae_req_sock_t scb{};
        scb.dae_stop_normal = cb.dae_stop_normal;
        scb.dae_stop_forced = cb.dae_stop_forced;
        scb.dae_stop_cancel = cb.dae_stop_cancel;
        scb.dae_trace_begin = cb.dae_trace_begin;
        scb.dae_trace_end = cb.dae_trace_end;
        scb.dae_refresh = cb.dae_refresh;
        scb.dae_long_status = cb.dae_long_status;
        scb.dae_other_req = cb.dae_other_req;
        dae_init_KARSH_sock(&fd, no_callbacks ? nullptr : &scb, 0);
        if (block)
            dae_init_KARSH_sock_block();
    } else {
        dae_req_sig_t h{};
        h.dae_stop_normal = sigHandler(handlers[0]);
        h.dae_stop_forced = sigHandler(handlers[1]);
        h.dae_stop_cancel = sigHandler(handlers[2]);
        dae_init_KARSH_sig(normal_sig, forced_sig, &h, 0);
    }

    dae_parent_t parents = mask;
    dae_error_detail_t detail{};
    const int rc = dae_init(&parents, &detail);
    std::string line = "init\trc=" + std::to_string(rc) + "\ttext=" + detail.dae_error_string +
                       "\tmask=" + std::to_string(parents) + "\tfd=" + std::to_string(fd) +
                       "\tfd0=" + fdTarget(0);
    if (rc == 0 && method == SOCK && fd >= 0) {
        const int fl = fcntl(fd, F_GETFL);
        const int fdf = fcntl(fd, F_GETFD);
        line += "\tnonblock=" + std::to_string((fl & O_NONBLOCK) != 0 ? 1 : 0);
        line += "\tcloexec=" + std::to_string((fdf & FD_CLOEXEC) != 0 ? 1 : 0);
        line += "\tsock=" + fdTarget(fd);
    }
    logLine(line);
    if (rc != 0)
        return 1;

    alarm(120); // a daemon a test forgot ends on its own
    for (;;) {
        if (method == SOCK) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) > 0)
                dae_KARSH_req();
        } else if (method == MSQ) {
            // A queue cannot be polled: look for a waiting message now and then.
            msqid_ds ds{};
            if (msgctl(fd, IPC_STAT, &ds) == 0 && ds.msg_qnum > 0)
                dae_KARSH_req();
            else
                usleep(2000);
        } else {
            pause();
        }
    }
}
