#include "Server.h"

#include "Clock.h"
#include "Words.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

namespace poldsim {

namespace {

int g_signal_fd = -1;

void onSignal(int)
{
    if (g_signal_fd >= 0) {
        char c = 1;
        ssize_t r = write(g_signal_fd, &c, 1);
        (void)r;
    }
}

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::string timeText()
{
    timeval tv = ufra::timeOfDay();
    time_t secs = tv.tv_sec;
    struct tm tm_buf;
    localtime_r(&secs, &tm_buf);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld", tm_buf.tm_hour, tm_buf.tm_min, tm_buf.tm_sec,
                  static_cast<long>(tv.tv_usec));
    return buf;
}

bool splitList(const std::string& text, std::vector<std::string>& out)
{
    out.clear();
    if (text.empty())
        return true;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty())
            return false;
        out.push_back(item);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool numberList(const std::string& text, uint64_t max, std::vector<uint64_t>& out)
{
    std::vector<std::string> items;
    if (!splitList(text, items))
        return false;
    out.clear();
    for (const std::string& i : items) {
        uint64_t v = 0;
        if (!parseNumber(i, max, v))
            return false;
        out.push_back(v);
    }
    return true;
}

bool pairList(const std::string& text, uint64_t max_first, uint64_t max_second,
              std::vector<std::pair<uint64_t, uint64_t>>& out)
{
    std::vector<std::string> items;
    if (!splitList(text, items))
        return false;
    out.clear();
    for (const std::string& i : items) {
        size_t colon = i.find(':');
        uint64_t a = 0, b = 0;
        if (colon == std::string::npos || !parseNumber(i.substr(0, colon), max_first, a) ||
            !parseNumber(i.substr(colon + 1), max_second, b))
            return false;
        out.emplace_back(a, b);
    }
    return true;
}

const char* yesNo(bool b)
{
    return b ? "yes" : "no";
}

} // namespace

Sim::Sim(const Fabric& fabric, const Options& options) : fab(fabric), opt(options)
{
    handlers[{MJR_REGISTER, MNR_REG_MASK}] = &Sim::onRegister;
    handlers[{MJR_REGISTER, MNR_REG_MASK_DEL}] = &Sim::onRegister;
    for (uint8_t m : {MNR_QUERY_SPS, MNR_QUERY_SP_DATA, MNR_QUERY_PEERS, MNR_QUERY_BPCS, MNR_QUERY_BPC_DATA,
                      MNR_QUERY_SWITCHES})
        handlers[{MJR_QUERY, m}] = &Sim::onQuery;
    handlers[{MJR_IB, MNR_REMOVE_SWITCH}] = &Sim::onRemoveSwitch;
    handlers[{MJR_TESK, MNR_PASS_THROUGH}] = &Sim::onPassThrough;
    handlers[{MJR_REGISTER, 0x4C}] = &Sim::onSendToClient;
    addToolHandlers();
    addToolPassThroughHandlers();
}

Sim::~Sim()
{
    for (auto& c : conns)
        if (c->fd >= 0)
            close(c->fd);
    for (auto& k : ctls)
        if (k->fd >= 0)
            close(k->fd);
    closeListener();
    if (control_fd >= 0) {
        close(control_fd);
        unlink(opt.control_path.c_str());
    }
    if (sig_pipe[0] >= 0)
        close(sig_pipe[0]);
    if (sig_pipe[1] >= 0)
        close(sig_pipe[1]);
    g_signal_fd = -1;
    if (log != nullptr)
        std::fclose(log);
}

void Sim::logLine(const char* fmt, ...)
{
    if (log == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, ap2);
        text.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    std::fprintf(log, "%s at=%s\n", text.c_str(), timeText().c_str());
    std::fflush(log);
}

void Sim::logFrame(const char* what, const Conn& c, const Bytes& frame)
{
    Header h;
    if (!decodeHeader(frame, h))
        return;
    Bytes p = frame.substr(HEADER_SIZE);
    std::string extra;
    char buf[160];
    bool recv = std::strcmp(what, "RECV") == 0;
    if (recv && h.major == MJR_REGISTER && (h.minor == MNR_REG_MASK || h.minor == MNR_REG_MASK_DEL)) {
        uint32_t sec = 0, usec = 0, mask = 0;
        uint8_t a[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 4; ++i)
            getU8(p, i, a[i]);
        getLe32(p, 4, sec);
        getLe32(p, 8, usec);
        getLe32(p, 12, mask);
        std::snprintf(buf, sizeof buf, " addr=%u.%u.%u.%u time=%d.%06d mask=0x%08x", a[0], a[1], a[2], a[3],
                      static_cast<int32_t>(sec), static_cast<int32_t>(usec), mask);
        extra = buf;
    }
    TeskHeader t;
    if ((h.major == MJR_TESK || h.major == MJR_ASYNC) && decodeTeskHeader(p, t)) {
        std::snprintf(buf, sizeof buf, " op=0x%04x target=0x%04x flags=0x%02x status=%d token=0x%08x", t.opcode,
                      t.target, t.flags, t.status, t.token);
        extra += buf;
    } else if (p.size() == 4 && (h.major == MJR_ERROR || h.major == MJR_TESK)) {
        uint16_t rc = 0;
        getLe16(p, 0, rc);
        std::snprintf(buf, sizeof buf, " rc=%u", rc);
        extra += buf;
    }
    logLine("%s conn=%d mjr=0x%02x mnr=0x%02x len=%u vport=0x%08x tmo=%u seq=%d dev=%d corr=%s%s payload=%s", what,
            c.id, h.major, h.minor, h.length, h.vport, h.u, h.corrSeq(), h.corrDevId(),
            toHex(h.corr.data(), h.corr.size()).c_str(), extra.c_str(), toHex(p).c_str());
}

bool Sim::openListener(std::string& err)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errnoText("socket");
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(opt.port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
        err = "cannot listen on port " + std::to_string(opt.port) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (opt.port == 0) {
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            opt.port = ntohs(a.sin_port);
    }
    listen_fd = fd;
    return true;
}

void Sim::closeListener()
{
    if (listen_fd >= 0) {
        close(listen_fd);
        listen_fd = -1;
    }
}

bool Sim::openControl(std::string& err)
{
    if (opt.control_path.empty())
        return true;
    sockaddr_un a{};
    if (opt.control_path.size() >= sizeof a.sun_path) {
        err = "control path too long: " + opt.control_path;
        return false;
    }
    struct stat st;
    if (lstat(opt.control_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            err = "control path exists and is not a socket: " + opt.control_path;
            return false;
        }
        unlink(opt.control_path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errnoText("socket");
        return false;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, opt.control_path.c_str(), opt.control_path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        err = "cannot listen on control socket " + opt.control_path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    control_fd = fd;
    return true;
}

bool Sim::start(std::string& err)
{
    if (pipe2(sig_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        err = errnoText("pipe");
        return false;
    }
    g_signal_fd = sig_pipe[1];
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!openListener(err))
        return false;
    if (!openControl(err))
        return false;
    // The log is opened last, so that a second simulator that finds the
    // port taken leaves the first one's log alone.
    if (!opt.log_path.empty()) {
        log = std::fopen(opt.log_path.c_str(), "w");
        if (log == nullptr) {
            err = "cannot open log " + opt.log_path + ": " + std::strerror(errno);
            return false;
        }
    }
    logLine("START port=%d fabric=%s servers=%zu sps=%zu bpcs=%zu switches=%zu peers=%zu", opt.port,
            opt.fabric_path.c_str(), fab.servers.size(), fab.sps.size(), fab.bpcs.size(), fab.switches.size(),
            fab.peers.size());
    for (const FaultLine& fl : fab.faults) {
        std::vector<Token> toks;
        std::string why;
        Fault f;
        if (tokenize(fl.text, toks, why) && parseFault(toks, 1, f, why))
            logLine("CONTROL line=%d %s -> %s", fl.line, f.describe().c_str(), applyFault(f).c_str());
    }
    std::printf("pold_sim: listening port=%d\n", opt.port);
    std::fflush(stdout);
    return true;
}

void Sim::acceptClients()
{
    for (;;) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                logLine("WARN accept: %s", std::strerror(errno));
                accept_after = Clock::now() + std::chrono::milliseconds(100);
            }
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->id = next_conn_id++;
        c->fd = fd;
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        c->peer = std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
        logLine("CONNECT conn=%d peer=%s", c->id, c->peer.c_str());
        conns.push_back(std::move(c));
    }
}

void Sim::closeConn(Conn& c, const std::string& reason)
{
    if (c.dead)
        return;
    size_t unsent = c.out.size() + c.delayed.size();
    if (unsent > 0)
        logLine("CLOSE conn=%d reason=%s unsent=%zu", c.id, reason.c_str(), unsent);
    else
        logLine("CLOSE conn=%d reason=%s", c.id, reason.c_str());
    shutdown(c.fd, SHUT_RDWR);
    close(c.fd);
    c.fd = -1;
    c.dead = true;
    c.out.clear();
    c.delayed.clear();
    c.out_bytes = 0;
}

void Sim::closeAfterOutput(Conn& c, const std::string& reason)
{
    if (c.closing || c.dead)
        return;
    c.closing = true;
    c.close_reason = reason;
    if (c.out.empty() && c.delayed.empty())
        closeConn(c, reason);
}

bool Sim::outputStuck(const Conn& c) const
{
    return stall_forever || (!c.out.empty() && c.out.front().held);
}

void Sim::readClient(Conn& c)
{
    char buf[65536];
    size_t want = sizeof buf;
    if (slow_read_on && slow_read_bytes < want)
        want = slow_read_bytes;
    ssize_t r = recv(c.fd, buf, want, 0);
    if (r == 0) {
        size_t have = c.in.size() - c.in_off;
        if (have == 0) {
            closeAfterOutput(c, "peer-closed");
        } else if (have < HEADER_SIZE) {
            closeAfterOutput(c, "short-header bytes=" + std::to_string(have));
        } else {
            uint16_t len = 0;
            getLe16(c.in, c.in_off + 6, len);
            closeAfterOutput(c, "short-payload have=" + std::to_string(have - HEADER_SIZE) +
                                    " want=" + std::to_string(len));
        }
        return;
    }
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        closeConn(c, std::string("error read: ") + std::strerror(errno));
        return;
    }
    c.in.append(buf, static_cast<size_t>(r));
    if (slow_read_on)
        c.read_after = Clock::now() + std::chrono::milliseconds(slow_read_gap_ms);
    while (!c.dead && !c.closing && takeMessage(c)) {
    }
    if (c.in_off > 0 && (c.in_off == c.in.size() || c.in_off > 65536)) {
        c.in.erase(0, c.in_off);
        c.in_off = 0;
    }
}

bool Sim::takeMessage(Conn& c)
{
    size_t have = c.in.size() - c.in_off;
    if (have >= 4) {
        uint32_t bop = 0;
        getLe32(c.in, c.in_off, bop);
        if (bop != BOP) {
            logLine("BADBOP conn=%d bytes=%s", c.id, toHex(c.in.substr(c.in_off, 4)).c_str());
            closeAfterOutput(c, "bad-bop");
            return false;
        }
    }
    if (have < HEADER_SIZE)
        return false;
    Header h;
    decodeHeader(c.in.substr(c.in_off, HEADER_SIZE), h);
    if (h.length > MAX_REQUEST) {
        logLine("WARN conn=%d mjr=0x%02x mnr=0x%02x: length %u over the limit of %zu bytes", c.id, h.major, h.minor,
                h.length, MAX_REQUEST);
        closeAfterOutput(c, "bad-length len=" + std::to_string(h.length));
        return false;
    }
    if (have < HEADER_SIZE + h.length)
        return false;
    Bytes frame = c.in.substr(c.in_off, HEADER_SIZE + h.length);
    c.in_off += frame.size();
    logFrame("RECV", c, frame);
    handleRequest(c, h, frame.substr(HEADER_SIZE));
    return !c.dead && !c.closing;
}

bool Sim::headWritable(const Conn& c, Clock::time_point now) const
{
    if (c.dead || c.out.empty() || stall_forever || now < stall_until)
        return false;
    const Out& o = c.out.front();
    return !o.held && now >= o.not_before;
}

void Sim::writeClient(Conn& c)
{
    for (;;) {
        Clock::time_point now = Clock::now();
        if (!headWritable(c, now))
            return;
        Out& o = c.out.front();
        size_t n = o.bytes.size() - o.off;
        if (o.chunk > 0 && o.chunk < n)
            n = o.chunk;
        if (o.close_after >= 0) {
            size_t limit = static_cast<size_t>(o.close_after);
            if (o.off >= limit) {
                logLine("FAULT conn=%d close-mid after=%ld: connection closed", c.id, o.close_after);
                closeConn(c, "close-mid");
                return;
            }
            n = std::min(n, limit - o.off);
        }
        ssize_t w = send(c.fd, o.bytes.data() + o.off, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            closeConn(c, std::string("error write: ") + std::strerror(errno));
            return;
        }
        o.off += static_cast<size_t>(w);
        c.out_bytes -= static_cast<size_t>(w);
        if (o.close_after >= 0 && (o.off >= static_cast<size_t>(o.close_after) || o.off >= o.bytes.size())) {
            logLine("FAULT conn=%d close-mid after=%ld: connection closed", c.id, o.close_after);
            closeConn(c, "close-mid");
            return;
        }
        if (o.off >= o.bytes.size()) {
            c.out.pop_front();
            if (c.out.empty() && c.delayed.empty() && c.closing) {
                closeConn(c, c.close_reason);
                return;
            }
            continue;
        }
        if (static_cast<size_t>(w) < n)
            return;  // the socket is full; poll says when to go on
        if (o.chunk > 0)
            o.not_before = now + std::chrono::milliseconds(o.gap_ms);
    }
}

int Sim::sendNotice(uint32_t mask_bits, const Bytes& frame)
{
    int sent = 0;
    for (auto& c : conns) {
        if (c->dead || c->closing || (c->mask & mask_bits) == 0)
            continue;
        logFrame("SEND", *c, frame);
        queueFrame(*c, frame, nullptr, nullptr);
        ++sent;
    }
    return sent;
}

void Sim::queueFrame(Conn& c, const Bytes& frame, const Fault* stall, const Fault* close_mid, const Fault* delay)
{
    Out o;
    o.bytes = frame;
    if (split_on) {
        o.chunk = split_bytes;
        o.gap_ms = split_gap_ms;
    }
    if (stall != nullptr) {
        if (stall->forever)
            o.held = true;
        else
            o.not_before = Clock::now() + std::chrono::milliseconds(stall->ms);
    }
    if (close_mid != nullptr)
        o.close_after = static_cast<long>(close_mid->after);
    c.out_bytes += o.bytes.size();
    if (delay != nullptr) {
        c.delayed.push_back(Delayed{Clock::now() + std::chrono::milliseconds(delay->ms), o});
        return;
    }
    c.out.push_back(o);
}

Sim::Clock::time_point Sim::releaseDelayed(Conn& c, Clock::time_point now, bool all)
{
    Clock::time_point next = Clock::time_point::max();
    for (auto it = c.delayed.begin(); it != c.delayed.end();) {
        if (all || it->due <= now) {
            c.out.push_back(it->out);
            it = c.delayed.erase(it);
        } else {
            next = std::min(next, it->due);
            ++it;
        }
    }
    return next;
}

Server& Sim::answerView(Server& s)
{
    if (s.expanded)
        return s;
    const size_t index = static_cast<size_t>(&s - fab.servers.data());
    if (view_index != index) {
        view = s;
        fab.expand(view);
        view_index = index;
    }
    view.event_mask = s.event_mask;
    return view;
}

Fault* Sim::takeFault(std::initializer_list<FaultKind> kinds, const Header& h, int op)
{
    for (Fault& f : faults) {
        bool kind_ok = false;
        for (FaultKind k : kinds)
            if (f.kind == k)
                kind_ok = true;
        if (kind_ok && f.count > 0 && f.match.matches(h, op))
            return &f;
    }
    return nullptr;
}

void Sim::useFault(Fault* f)
{
    if (f != nullptr && f->count > 0)
        --f->count;
}

void Sim::handleRequest(Conn& c, const Header& h, const Bytes& payload)
{
    const int op = passThroughOp(h, payload);
    Header rh = h;
    Bytes rp;
    std::string note;
    char seqbuf[48];
    std::snprintf(seqbuf, sizeof seqbuf, "mjr=0x%02x mnr=0x%02x seq=%d", h.major, h.minor, h.corrSeq());

    Fault* rep = takeFault({FaultKind::Drop, FaultKind::Error, FaultKind::Fail, FaultKind::ShortRc}, h, op);
    if (rep != nullptr) {
        logLine("FAULT conn=%d %s: %s", c.id, rep->describe().c_str(), seqbuf);
        FaultKind k = rep->kind;
        uint16_t rc = rep->rc;
        useFault(rep);
        switch (k) {
        case FaultKind::Drop:
            faults.erase(std::remove_if(faults.begin(), faults.end(), [](const Fault& f) { return f.count <= 0; }),
                         faults.end());
            return;
        case FaultKind::Error:
            rh.major = MJR_ERROR;
            rp = rcPayload(rc);
            break;
        case FaultKind::Fail:
            rh.minor = static_cast<uint8_t>(h.minor + 2);
            rp = h.major == MJR_TESK ? passThroughFailPayload(payload) : rcPayload(rc);
            break;
        default:  // ShortRc
            rh.minor = static_cast<uint8_t>(h.minor + 1);
            rp = rcPayload(rc);
            break;
        }
    } else {
        auto it = handlers.find({h.major, h.minor});
        Answer a;
        std::vector<std::string> warns;
        if (it == handlers.end()) {
            a.kind = AnswerKind::Error;
            a.note = "no handler";
            logLine("WARN conn=%d mjr=0x%02x mnr=0x%02x: no handler for this request; error reply", c.id, h.major,
                    h.minor);
        } else {
            a = (this->*(it->second))(c, h, payload, warns);
        }
        for (const std::string& w : warns)
            logLine("WARN conn=%d mjr=0x%02x mnr=0x%02x: %s", c.id, h.major, h.minor, w.c_str());
        if (a.kind == AnswerKind::None) {
            logLine("NOTE conn=%d %s: %s", c.id, seqbuf, a.note.c_str());
            return;
        }
        note = a.note;
        switch (a.kind) {
        case AnswerKind::Reply:
            rh.minor = static_cast<uint8_t>(h.minor + 1);
            rp = a.payload;
            break;
        case AnswerKind::Fail:
            rh.minor = static_cast<uint8_t>(h.minor + 2);
            rp = h.major == MJR_TESK ? passThroughFailPayload(payload) : rcPayload(a.rc);
            break;
        case AnswerKind::Error:
        case AnswerKind::None:  // returned above
            rh.major = MJR_ERROR;
            rp = rcPayload(a.rc);
            break;
        }
        if (a.kind == AnswerKind::Reply) {
            Fault* st = takeFault({FaultKind::Status}, h, op);
            TeskHeader t;
            if (st != nullptr && decodeTeskHeader(rp, t)) {
                setBe16(rp, 22, static_cast<uint16_t>(st->value));
                logLine("FAULT conn=%d %s: %s", c.id, st->describe().c_str(), seqbuf);
                useFault(st);
            }
            Fault* mf = takeFault({FaultKind::Malformed}, h, op);
            if (mf != nullptr) {
                std::string what = malform(rp, h.major, h.minor, op, mf->mkind, mf->cut);
                if (!what.empty()) {
                    logLine("FAULT conn=%d %s: %s: %s", c.id, mf->describe().c_str(), seqbuf, what.c_str());
                    useFault(mf);
                }
            }
        }
    }

    Fault* stall = nullptr;
    for (Fault& f : faults)
        if (f.kind == FaultKind::Stall && f.match.present && f.count > 0 && f.match.matches(h, op)) {
            stall = &f;
            break;
        }
    Fault* cm = takeFault({FaultKind::CloseMid}, h, op);
    Fault* delay = takeFault({FaultKind::Delay}, h, op);
    Fault stall_copy, cm_copy, delay_copy;
    if (stall != nullptr) {
        logLine("FAULT conn=%d %s: %s", c.id, stall->describe().c_str(), seqbuf);
        stall_copy = *stall;
        useFault(stall);
    }
    if (cm != nullptr) {
        logLine("FAULT conn=%d %s: %s", c.id, cm->describe().c_str(), seqbuf);
        cm_copy = *cm;
        useFault(cm);
    }
    if (delay != nullptr) {
        logLine("FAULT conn=%d %s: %s", c.id, delay->describe().c_str(), seqbuf);
        delay_copy = *delay;
        useFault(delay);
    }
    faults.erase(std::remove_if(faults.begin(), faults.end(), [](const Fault& f) { return f.count <= 0; }),
                 faults.end());

    Bytes frame = makeFrame(rh, rp);
    logFrame("SEND", c, frame);
    if (!note.empty())
        logLine("NOTE conn=%d %s: %s", c.id, seqbuf, note.c_str());
    queueFrame(c, frame, stall != nullptr ? &stall_copy : nullptr, cm != nullptr ? &cm_copy : nullptr,
               delay != nullptr ? &delay_copy : nullptr);
}

Answer Sim::onRegister(Conn& c, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    uint32_t mask = 0;
    if (p.size() != 16)
        warns.push_back("payload is " + std::to_string(p.size()) + " bytes, expected 16");
    getLe32(p, 12, mask);
    if (h.vport != 0)
        warns.push_back("vport is not 0");
    if (h.u != 0)
        warns.push_back("header bytes 12-13 are not 0");
    bool zero_corr = true;
    for (uint8_t b : h.corr)
        if (b != 0)
            zero_corr = false;
    std::array<uint8_t, CORR_SIZE> fixed = makeCorr(FIXED_SEQ, 0, 0, 0);
    if (!zero_corr && h.corr != fixed)
        warns.push_back("correlator is neither the fixed sequence 111111 nor zero");
    if (mask != (MASK_LISTEN | MASK_VPORTS) && mask != MASK_IB_ADAPTER && mask != MASK_ERRLOG) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "mask 0x%08x is none of 0x000c0000, 0x00100000, 0x00020000", mask);
        warns.push_back(buf);
    }
    uint32_t usec = 0;
    if (getLe32(p, 8, usec) && static_cast<int32_t>(usec) > 999999)
        warns.push_back("microseconds above 999999");
    if (h.minor == MNR_REG_MASK)
        c.mask |= mask;
    else
        c.mask &= ~mask;
    Answer a;
    a.payload = registerReplyPayload(mask);
    return a;
}

Answer Sim::onQuery(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    Bytes parm;
    putLe32(parm, QUERY_PARM);
    if (p != parm)
        warns.push_back("payload is " + toHex(p) + ", expected 01000000");
    if (h.u != 0)
        warns.push_back("header bytes 12-13 are not 0");
    for (size_t i = 8; i < CORR_SIZE; ++i) {
        if (h.corr[i] != 0) {
            warns.push_back("correlator bytes 8-15 are not zero");
            break;
        }
    }
    bool data_query = h.minor == MNR_QUERY_SP_DATA || h.minor == MNR_QUERY_BPC_DATA;
    if (!data_query && (h.vport != 0 || h.corrDevId() != 0))
        warns.push_back("a list query carries a vport or device id");
    Answer a;
    char buf[64];
    switch (h.minor) {
    case MNR_QUERY_SPS:
        a.payload = spVportList(fab);
        break;
    case MNR_QUERY_BPCS:
        a.payload = bpcVportList(fab);
        break;
    case MNR_QUERY_SWITCHES:
        a.payload = switchList(fab);
        break;
    case MNR_QUERY_PEERS:
        a.payload = peerList(fab);
        break;
    case MNR_QUERY_SP_DATA: {
        const Sp* sp = fab.spByVport(h.vport);
        if (sp == nullptr) {
            std::snprintf(buf, sizeof buf, "no service processor with vport 0x%08x", h.vport);
            a.kind = AnswerKind::Fail;
            a.note = buf;
            break;
        }
        a.payload = dataReply(sp->version, sp->ip, fab.servers[sp->server].mtms, sp->role);
        break;
    }
    default: {  // MNR_QUERY_BPC_DATA
        const Bpc* b = fab.bpcByVport(h.vport);
        if (b == nullptr) {
            std::snprintf(buf, sizeof buf, "no bulk-power controller with vport 0x%08x", h.vport);
            a.kind = AnswerKind::Fail;
            a.note = buf;
            break;
        }
        a.payload = dataReply(b->version, b->ip, b->mtms, 1);
        break;
    }
    }
    return a;
}

Answer Sim::onRemoveSwitch(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    if (p.size() != 4)
        warns.push_back("payload is " + std::to_string(p.size()) + " bytes, expected 4");
    if (h.vport != 0 || h.u != 0)
        warns.push_back("vport or header bytes 12-13 are not 0");
    if (h.corr != makeCorr(FIXED_SEQ, 0, 0, 0))
        warns.push_back("correlator is not the fixed sequence 111111");
    uint32_t addr = 0;
    getLe32(p, 0, addr);
    Answer a;
    for (size_t i = 0; i < fab.switches.size(); ++i) {
        if (fab.switches[i].addr == addr) {
            fab.switches.erase(fab.switches.begin() + static_cast<long>(i));
            a.payload = rcPayload(0);
            a.note = "switch " + dotted(addr) + " removed";
            return a;
        }
    }
    a.kind = AnswerKind::Fail;
    a.note = "no switch " + dotted(addr);
    return a;
}

Answer Sim::onPassThrough(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    warns = checkPassThrough(h, p);
    Server* s = fab.serverByVport(h.vport);
    Answer a;
    if (s == nullptr) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "no server behind vport 0x%08x", h.vport);
        a.kind = AnswerKind::Error;
        a.note = buf;
        return a;
    }
    if (!s->expanded) {
        const int op = passThroughOp(h, p);
        if (op == OP_RESET_STATS || op == OP_SET_DIAG) {
            fab.expand(*s);  // they change what later answers say
        } else {
            Server& v = answerView(*s);
            a = answerPassThrough(fab, v, h, p);
            s->event_mask = v.event_mask;
            return a;
        }
    }
    return answerPassThrough(fab, *s, h, p);
}

void Sim::acceptControl()
{
    for (;;) {
        int fd = accept4(control_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto k = std::make_unique<Ctl>();
        k->fd = fd;
        ctls.push_back(std::move(k));
    }
}

void Sim::readControl(Ctl& k)
{
    char buf[4096];
    ssize_t r = recv(k.fd, buf, sizeof buf, 0);
    if (r == 0) {
        k.close_after_write = true;
    } else if (r < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            k.dead = true;
        return;
    } else {
        k.in.append(buf, static_cast<size_t>(r));
    }
    size_t nl;
    while (!quit && (nl = k.in.find('\n')) != std::string::npos) {
        std::string line = k.in.substr(0, nl);
        k.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string reply = control(line);
        logLine("CONTROL %s -> %s", line.c_str(), reply.c_str());
        k.out += reply + "\n";
    }
    if (k.in.size() > (1u << 20)) {
        k.out += "error: line too long\n";
        k.in.clear();
        k.close_after_write = true;
    }
}

std::string Sim::statusText() const
{
    std::string masks;
    size_t live = 0;
    for (const auto& c : conns) {
        if (c->dead)
            continue;
        ++live;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%d:0x%08x", masks.empty() ? "" : ",", c->id, c->mask);
        masks += buf;
    }
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "ok port=%d listening=%s conns=%zu faults=%zu switches=%zu split=%s slow-read=%s stall=%s "
                  "generated-sps=%zu generated-hcas=%zu generated-lpars=%zu",
                  opt.port, yesNo(listen_fd >= 0), live, faults.size(), fab.switches.size(), yesNo(split_on),
                  yesNo(slow_read_on), yesNo(stall_forever || Clock::now() < stall_until), fab.generated_sps,
                  fab.generated_hcas, fab.generated_lpars);
    std::string s = buf;
    if (!masks.empty())
        s += " masks=" + masks;
    return s;
}

std::string Sim::applyFault(const Fault& f)
{
    switch (f.kind) {
    case FaultKind::Split:
        split_on = true;
        split_bytes = f.bytes;
        split_gap_ms = f.gap_ms;
        return "ok";
    case FaultKind::SlowRead:
        slow_read_on = true;
        slow_read_bytes = f.bytes;
        slow_read_gap_ms = f.gap_ms;
        return "ok";
    case FaultKind::Refuse:
        refusing = f.on;
        if (f.on) {
            closeListener();
        } else if (listen_fd < 0) {
            std::string err;
            if (!openListener(err))
                return "error: " + err;
        }
        return "ok";
    case FaultKind::Stall:
        if (!f.match.present) {
            if (f.forever)
                stall_forever = true;
            else
                stall_until = Clock::now() + std::chrono::milliseconds(f.ms);
            return "ok";
        }
        faults.push_back(f);
        return "ok";
    case FaultKind::Resume:
        stall_forever = false;
        stall_until = Clock::time_point{};
        for (auto& c : conns) {
            releaseDelayed(*c, Clock::now(), true);
            for (Out& o : c->out) {
                o.held = false;
                o.not_before = Clock::time_point{};
            }
        }
        return "ok";
    case FaultKind::Clear: {
        Fault r;
        r.kind = FaultKind::Resume;
        applyFault(r);
        faults.clear();
        split_on = false;
        slow_read_on = false;
        if (refusing) {
            Fault on;
            on.kind = FaultKind::Refuse;
            on.on = false;
            return applyFault(on);
        }
        return "ok";
    }
    default:
        faults.push_back(f);
        return "ok";
    }
}

std::string Sim::controlNotify(const std::vector<Token>& toks)
{
    Args a(toks, 1);
    std::string err;
    if (a.bare().size() != 1)
        return "error: notify takes one event: cec-change, lpar-change, hca-change, sp-up, sp-down, bpc-up, "
               "bpc-down, switch-added, switch-removed, async";
    const std::string ev = a.bare()[0];
    uint64_t v = 0;
    Header h;
    h.major = MJR_ASYNC;
    Bytes payload;
    uint32_t recipients = MASK_IB_ADAPTER;
    if (ev == "async") {
        // Any notice minor of the hub's range, with a payload as given: for
        // notices the hub does not expect and for cut or odd payloads.
        uint64_t minor = 0;
        std::string hex;
        if (!a.allow({"minor", "vport", "payload"}, true, err) || !a.number("minor", 0xFF, minor, true, 0, err) ||
            !a.number("vport", 0xFFFFFFFFu, v, false, 0, err) || !a.text("payload", hex, false, 2 * MAX_PAYLOAD, err))
            return "error: " + err;
        if (minor < 0x7A || minor > 0x91)
            return "error: minor must be 0x7a..0x91";
        if (!fromHex(hex, payload))
            return "error: bad payload=\"" + hex + "\"";
        h.minor = static_cast<uint8_t>(minor);
        h.vport = static_cast<uint32_t>(v);
        recipients = MASK_LISTEN | MASK_VPORTS;
    } else if (ev == "switch-added" || ev == "switch-removed") {
        uint32_t addr = 0;
        if (!a.allow({"ip"}, true, err) || !a.addr("ip", addr, true, 0, err))
            return "error: " + err;
        h.minor = ev == "switch-added" ? MNR_SWITCH_ADDED : MNR_SWITCH_REMOVED;
        putLe32(payload, addr);
        recipients = MASK_LISTEN | MASK_VPORTS;
        auto it = std::find_if(fab.switches.begin(), fab.switches.end(),
                               [addr](const Switch& s) { return s.addr == addr; });
        if (ev == "switch-added" && it == fab.switches.end()) {
            if ((fab.switches.size() + 1) * 4 > MAX_PAYLOAD)
                return "error: switch list full";
            fab.switches.push_back(Switch{"", addr});
        } else if (ev == "switch-removed" && it != fab.switches.end()) {
            fab.switches.erase(it);
        }
    } else {
        if (!a.number("vport", 0xFFFFFFFFu, v, true, 0, err))
            return "error: " + err;
        h.vport = static_cast<uint32_t>(v);
        if (ev == "sp-up" || ev == "sp-down" || ev == "bpc-up" || ev == "bpc-down") {
            if (!a.allow({"vport"}, true, err))
                return "error: " + err;
            h.minor = ev == "sp-up" ? MNR_SP_UP : ev == "sp-down" ? MNR_SP_DOWN : ev == "bpc-up" ? MNR_BPC_UP : MNR_BPC_DOWN;
            recipients = MASK_LISTEN | MASK_VPORTS;
        } else if (ev == "cec-change") {
            if (!a.allow({"vport", "mask"}, true, err) || !a.number("mask", 0xFFFFFFFFu, v, true, 0, err))
                return "error: " + err;
            h.minor = MNR_TESK_NOTICE;
            payload = cecChangeNotice(static_cast<uint32_t>(v));
        } else if (ev == "lpar-change") {
            std::string ids_text;
            std::vector<uint64_t> ids;
            if (!a.allow({"vport", "token", "ids"}, true, err) || !a.number("token", 0xFFFFFFFFu, v, false, 0, err) ||
                !a.text("ids", ids_text, true, 1u << 16, err))
                return "error: " + err;
            if (!numberList(ids_text, 0xFFFF, ids))
                return "error: bad ids=\"" + ids_text + "\"";
            std::vector<uint16_t> ids16;
            for (uint64_t i : ids)
                ids16.push_back(static_cast<uint16_t>(i));
            h.minor = MNR_TESK_NOTICE;
            payload = lparChangeNotice(static_cast<uint32_t>(v), ids16);
        } else if (ev == "hca-change") {
            std::string sma_t, assign_t, topo_t;
            uint64_t adapter = 0, sma_bytes = 0;
            if (!a.allow({"vport", "token", "sma", "sma-bytes", "assign", "adapter", "topo"}, true, err) ||
                !a.number("token", 0xFFFFFFFFu, v, false, 0, err) || !a.text("sma", sma_t, false, 1u << 16, err) ||
                !a.text("assign", assign_t, false, 1u << 16, err) || !a.text("topo", topo_t, false, 1u << 16, err) ||
                !a.number("adapter", 1, adapter, false, 0, err) ||
                !a.number("sma-bytes", 0xFFFF, sma_bytes, false, 0, err))
                return "error: " + err;
            std::vector<std::pair<uint64_t, uint64_t>> sma_p, assign_p;
            std::vector<uint64_t> topo;
            if (!pairList(sma_t, 0xFFFFFFFFu, 0xFFFF, sma_p))
                return "error: bad sma=\"" + sma_t + "\" (DRC:FLAGS,...)";
            if (!pairList(assign_t, 0xFFFFFFFFu, 0xFFFF, assign_p))
                return "error: bad assign=\"" + assign_t + "\" (DRC:LPAR,...)";
            if (!numberList(topo_t, 0xFFFFFFFFu, topo))
                return "error: bad topo=\"" + topo_t + "\"";
            std::vector<SmaChange> sma;
            for (auto& x : sma_p)
                sma.push_back(SmaChange{static_cast<uint32_t>(x.first), static_cast<uint16_t>(x.second)});
            std::vector<AssignChange> assign;
            for (auto& x : assign_p)
                assign.push_back(AssignChange{static_cast<uint32_t>(x.first), static_cast<uint16_t>(x.second)});
            std::vector<uint32_t> topo32;
            for (uint64_t d : topo)
                topo32.push_back(static_cast<uint32_t>(d));
            h.minor = MNR_TESK_NOTICE;
            payload = hcaChangeNotice(static_cast<uint32_t>(v), sma, a.has("sma-bytes") ? static_cast<int>(sma_bytes) : -1,
                                      assign, adapter != 0, topo32);
        } else {
            return "error: unknown notice \"" + ev + "\"";
        }
    }
    if (payload.size() > MAX_PAYLOAD)
        return "error: notice over 65535 bytes";
    int sent = sendNotice(recipients, makeFrame(h, payload));
    return "ok sent=" + std::to_string(sent);
}

std::string Sim::controlRaw(const std::vector<Token>& toks)
{
    Args a(toks, 1);
    std::string err;
    uint64_t id = 0;
    if (!a.allow({"conn"}, true, err) || !a.number("conn", 0x7FFFFFFF, id, false, 0, err))
        return "error: " + err;
    std::string hex;
    for (const std::string& w : a.bare())
        hex += w;
    Bytes bytes;
    if (hex.empty() || !fromHex(hex, bytes))
        return "error: raw takes hex bytes";
    int sent = 0;
    for (auto& c : conns) {
        if (c->dead || c->closing || (a.has("conn") && c->id != static_cast<int>(id)))
            continue;
        logLine("SEND conn=%d raw=%s", c->id, toHex(bytes).c_str());
        queueFrame(*c, bytes, nullptr, nullptr);
        ++sent;
    }
    if (a.has("conn") && sent == 0)
        return "error: no connection " + std::to_string(id);
    return "ok sent=" + std::to_string(sent);
}

std::string Sim::control(const std::string& line)
{
    std::vector<Token> toks;
    std::string err;
    if (!tokenize(line, toks, err))
        return "error: " + err;
    if (toks.empty())
        return "error: empty command";
    if (toks[0].has_value)
        return "error: a command begins with a word";
    const std::string& w = toks[0].key;
    if (w == "status" && toks.size() == 1)
        return statusText();
    if (w == "quit" && toks.size() == 1) {
        quit = true;
        return "ok";
    }
    if (w == "notify")
        return controlNotify(toks);
    if (w == "raw")
        return controlRaw(toks);
    if (w == "push")
        return controlPush(toks);
    if (w == "set")
        return controlSet(toks);
    if (isFaultWord(w)) {
        Fault f;
        if (!parseFault(toks, 0, f, err))
            return "error: " + err;
        return applyFault(f);
    }
    return "error: unknown command \"" + w + "\"";
}

int Sim::run()
{
    std::vector<pollfd> pfds;
    while (!quit) {
        Clock::time_point now = Clock::now();
        pfds.clear();
        pfds.push_back(pollfd{sig_pipe[0], POLLIN, 0});
        size_t listen_at = SIZE_MAX, control_at = SIZE_MAX;
        if (listen_fd >= 0 && now >= accept_after) {
            listen_at = pfds.size();
            pfds.push_back(pollfd{listen_fd, POLLIN, 0});
        }
        if (control_fd >= 0) {
            control_at = pfds.size();
            pfds.push_back(pollfd{control_fd, POLLIN, 0});
        }
        size_t ctl_first = pfds.size();
        for (auto& k : ctls)
            pfds.push_back(pollfd{k->fd, static_cast<short>((k->close_after_write ? 0 : POLLIN) |
                                                            (k->out.empty() ? 0 : POLLOUT)),
                                  0});
        size_t conn_first = pfds.size();
        Clock::time_point wake = Clock::time_point::max();
        if (accept_after > now)
            wake = std::min(wake, accept_after);
        for (auto& c : conns) {
            if (!c->delayed.empty()) {
                Clock::time_point due = releaseDelayed(*c, now, false);
                wake = std::min(wake, due);
            }
            if (c->closing && !c->dead && outputStuck(*c))
                closeConn(*c, c->close_reason);  // held output would keep it open for ever
            short ev = 0;
            bool read_ok = !c->closing && c->out_bytes < MAX_PENDING_OUTPUT && (!slow_read_on || now >= c->read_after);
            if (read_ok)
                ev |= POLLIN;
            else if (slow_read_on && c->read_after > now)
                wake = std::min(wake, c->read_after);
            if (headWritable(*c, now)) {
                ev |= POLLOUT;
            } else if (!c->out.empty() && !stall_forever) {
                Clock::time_point t = std::max(stall_until, c->out.front().held ? Clock::time_point::max()
                                                                                : c->out.front().not_before);
                if (t != Clock::time_point::max())
                    wake = std::min(wake, t);
            }
            pfds.push_back(pollfd{c->fd, ev, 0});
        }
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(ms, 60000)));
        }
        int r = poll(pfds.data(), pfds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            logLine("STOP poll failed: %s", std::strerror(errno));
            return 1;
        }
        if (pfds[0].revents & POLLIN) {
            logLine("STOP signal");
            return 0;
        }
        if (listen_at != SIZE_MAX && (pfds[listen_at].revents & POLLIN))
            acceptClients();
        if (control_at != SIZE_MAX && (pfds[control_at].revents & POLLIN))
            acceptControl();
        for (size_t i = 0; i < ctls.size() && ctl_first + i < conn_first; ++i) {
            Ctl& k = *ctls[i];
            short re = pfds[ctl_first + i].revents;
            if (re & (POLLIN | POLLHUP | POLLERR))
                readControl(k);
        }
        size_t n_conns = conn_first < pfds.size() ? pfds.size() - conn_first : 0;
        for (size_t i = 0; i < n_conns && i < conns.size(); ++i) {
            Conn& c = *conns[i];
            short re = pfds[conn_first + i].revents;
            if (!c.dead && c.closing && (re & (POLLHUP | POLLERR)))
                closeConn(c, c.close_reason);  // the peer is gone: nothing more can reach it
            if (!c.dead && !c.closing && (re & (POLLIN | POLLHUP | POLLERR)))
                readClient(c);
            if (!c.dead && (re & POLLOUT))
                writeClient(c);
        }
        // Replies and notices queued in this pass go out at once where they can.
        Clock::time_point after = Clock::now();
        for (auto& c : conns)
            if (headWritable(*c, after))
                writeClient(*c);
        for (auto& k : ctls) {
            while (!k->dead && !k->out.empty()) {
                ssize_t w = send(k->fd, k->out.data(), k->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        k->dead = true;
                    break;
                }
                k->out.erase(0, static_cast<size_t>(w));
            }
            if (k->close_after_write && k->out.empty())
                k->dead = true;
        }
        for (auto& k : ctls)
            if (k->dead && k->fd >= 0) {
                close(k->fd);
                k->fd = -1;
            }
        ctls.erase(std::remove_if(ctls.begin(), ctls.end(), [](const std::unique_ptr<Ctl>& k) { return k->dead; }),
                   ctls.end());
        conns.erase(std::remove_if(conns.begin(), conns.end(), [](const std::unique_ptr<Conn>& c) { return c->dead; }),
                    conns.end());
    }
    logLine("STOP quit");
    return 0;
}

} // namespace poldsim
