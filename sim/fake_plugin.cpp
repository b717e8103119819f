// fake_plugin: a scripted hub client for tests, built on the hub message
// library. It connects to the hub, registers as any plug-in type (or not at
// all), sends the messages it is told to, can stop reading, and records every
// frame it receives.
//
// Usage:
//   fake_plugin [--addr A.B.C.D] [--port N] [--bind A.B.C.D] [--type T]
//               [--claim-id N] [--record FILE] [--library]
//
//   --addr, --port   the hub (default 127.0.0.1:9294)
//   --bind           local address to connect from
//   --type T         register at start as plug-in type T (number or name such
//                    as QORN_TOPO); without it the client only connects
//   --claim-id N     source id of that REGISTER (a reconnect claims its id)
//   --record FILE    one line per received frame (below), flushed
//   --library        register through NmMsg::clientConnect (the local host
//                    name, one attempt) instead of a connection of its own
//
// When registered it prints "ok id=N"; on failure "error: REASON" and exits 1.
// Then it reads commands from standard input, one per line, and answers each
// with one line, "ok ..." or "error: ...":
//
//   send cmd=C scmd=S [seq=N] [src=N] [dest=N] [state=N] [hex=HEX] [text=T]
//        [size=N seed=K] [count=N] [via=write|send]
//        C and S are numbers or enumerator names. src defaults to the
//        client's id, seq to a fresh sequence, state to SEND. size/seed make
//        a payload of N pattern bytes (byte j is (seed*31 + j) & 0xFF), the
//        seed growing by one per message of count. via=write (default) uses
//        the resumable writer as the daemons do (the written state goes on
//        the wire), via=send the blocking sender (state unchanged) as the
//        command-line client does. Answer: "ok sent=N seq=LAST".
//   raw HEX            writes the bytes as they are
//   register type=T [src=N] [cmd=C]   sends a REGISTER and waits 10 s for its
//                      acknowledgement: "ok id=N"
//   answer scmd=S [dest=ID] [cmd=C] with=hex:HEX|empty|not-replied|com-timed-out|silent
//                      from now on answers every request (APPL_QUERY) of
//                      sub-command S (to device ID only, when given) itself,
//                      with the request's sequence, source and destination:
//                      hex:HEX a DEV_REPLY in state REPLIED carrying the bytes
//                      (cmd=C: a reply of command C instead, such as NM_REPLY),
//                      empty the same without payload, not-replied a DEV_REPLY
//                      in state DEV_TIMED_REPLIED, com-timed-out a COM_REPLY in
//                      state DEV_TIMED_OUT (a device out of reach), silent no
//                      answer. The newest rule that matches decides; a rule
//                      naming the device goes before one that does not.
//                      Answers are sent as they stand (blocking sender).
//                      Answer: "ok rules=N"
//                      Two more forms of with=, each taking rc=N (default 0):
//                      dev-echo a DEV_REPLY in state REPLIED carrying the
//                      request's payload followed by the 4 bytes of N, as a
//                      device answers an operator request; nm an NM_REPLY in
//                      state REPLIED carrying the 4 bytes of N.
//                      state:N a DEV_REPLY in destination state N (not a
//                      REPLIED one) carrying the request's payload; cut:N the
//                      dev-echo answer (rc=N as there) cut to its first N
//                      payload bytes.
//   wait n=N [ms=T]    waits (default 10 s) until N frames have been received
//   frames             "ok frames=N"
//   stop-reading       stops reading the socket (the hub's writes back up)
//   resume-reading     reads again
//   sleep ms=N
//   close              closes the connection
//   quit               exits 0
//
// Record lines:
//   FRAME n=K cmd=C scmd=S seq=N src=N dest=N state=N len=N fnv=XXXXXXXX header=HEX [payload=HEX]
//   CLOSED reason=TEXT
// header= is the frame's 28 header bytes as received; payload= is written for
// payloads up to 4096 bytes; fnv is the 32-bit FNV-1a of the payload.

#include "HexText.h"
#include "NmMsg.h"
#include "NmMsgEnums.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string addr = "127.0.0.1";
    int port = NmMsg::NEW_PLUGIN_PORT;
    std::string bind_addr;
    int type = 0; // 0: do not register at start
    int claim_id = 0;
    std::string record_path;
    bool library = false;
};

uint32_t fnv1a(const std::string& s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

using simtext::fromHex;
using simtext::toHex;

bool parseInt(const std::string& text, long long& v)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

// A number, or the name of an enumerator of the given name table.
bool parseEnum(const std::string& text, const char* const* names, int count, long long& v)
{
    if (parseInt(text, v))
        return true;
    for (int i = 0; i < count; ++i) {
        if (names[i] != nullptr && text == names[i]) {
            v = i;
            return true;
        }
    }
    return false;
}

const char* const PLUGIN_NAMES[] = {nullptr,       "QORN_UNDEFINED", "QORN_SMD", "QORN_TESKD",
                                    "QORN_IP_KELMD", "QORN_EIOD",    "QORN_EIO", "QORN_TOPO",
                                    "QORN_CTL",    "QORN_DIAG",      "QORN_VPD", "QORN_IOD",
                                    "QORN_BPCD"};

std::string pattern(long long seed, size_t size)
{
    std::string p(size, '\0');
    for (size_t j = 0; j < size; ++j)
        p[j] = static_cast<char>((static_cast<unsigned long long>(seed) * 31u + j) & 0xFFu);
    return p;
}

// key=value words of a command line; the first word is the command.
struct Command {
    std::string name;
    std::map<std::string, std::string> args;
    std::vector<std::string> plain;
};

Command parseCommand(const std::string& line)
{
    Command c;
    std::istringstream in(line);
    std::string word;
    in >> c.name;
    while (in >> word) {
        auto eq = word.find('=');
        if (eq == std::string::npos)
            c.plain.push_back(word);
        else
            c.args[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return c;
}

class Plugin {
public:
    explicit Plugin(const Options& o) : opt(o) {}

    ~Plugin()
    {
        stopping = true;
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
        if (record != nullptr)
            std::fclose(record);
    }

    // Connects (and registers); err then holds the answer line, or why not.
    bool start(std::string& err)
    {
        if (!opt.record_path.empty()) {
            record = std::fopen(opt.record_path.c_str(), "w");
            if (record == nullptr) {
                err = "cannot open record file " + opt.record_path;
                return false;
            }
        }
        if (opt.library) {
            NmMsg ack;
            int rc = ack.clientConnect(fd, static_cast<eNmMsgPlugInType>(opt.type), true, 1);
            if (rc != 0) {
                err = "clientConnect rc=" + std::to_string(rc);
                return false;
            }
            my_id = ack.getSourceId();
            recordFrame(ack);
            reader = std::thread([this] { readLoop(); });
            err = "ok id=" + std::to_string(my_id);
            return true;
        }
        if (!connectHub(err))
            return false;
        reader = std::thread([this] { readLoop(); });
        if (opt.type != 0) {
            std::string answer;
            if (!doRegister(opt.type, opt.claim_id, NEW_PLUGIN, answer)) {
                err = answer;
                return false;
            }
            err = "ok id=" + std::to_string(my_id);
        } else {
            err = "ok connected";
        }
        return true;
    }

    std::string run(const Command& c)
    {
        if (c.name == "send")
            return doSend(c);
        if (c.name == "raw") {
            std::string bytes;
            std::string text;
            for (const auto& w : c.plain)
                text += w;
            if (!fromHex(text, bytes))
                return "error: bad hex";
            std::lock_guard<std::mutex> w(write_m);
            if (!writeAll(bytes))
                return "error: write failed";
            return "ok bytes=" + std::to_string(bytes.size());
        }
        if (c.name == "register") {
            long long type = 0;
            long long src = 0;
            long long cmd = NEW_PLUGIN;
            if (!arg(c, "type", type, PLUGIN_NAMES, 13))
                return "error: type= needed";
            optArg(c, "src", src);
            if (c.args.count("cmd") != 0 &&
                !parseEnum(c.args.at("cmd"), NM_MSG_COMMAND_STRINGS, 12, cmd))
                return "error: bad cmd";
            std::string answer;
            doRegister(static_cast<int>(type), static_cast<int>(src),
                       static_cast<eNmMsgCommand>(cmd), answer);
            return answer;
        }
        if (c.name == "answer")
            return addRule(c);
        if (c.name == "wait") {
            long long n = 0;
            long long ms = 10000;
            if (!optArg(c, "n", n))
                return "error: n= needed";
            optArg(c, "ms", ms);
            std::unique_lock<std::mutex> lock(m);
            bool ok = arrived.wait_for(lock, std::chrono::milliseconds(ms),
                                       [&] { return frames >= n; });
            return std::string(ok ? "ok" : "error: timeout") + " frames=" + std::to_string(frames);
        }
        if (c.name == "frames") {
            std::lock_guard<std::mutex> lock(m);
            return "ok frames=" + std::to_string(frames);
        }
        if (c.name == "stop-reading") {
            reading = false;
            return "ok";
        }
        if (c.name == "resume-reading") {
            reading = true;
            return "ok";
        }
        if (c.name == "sleep") {
            long long ms = 0;
            optArg(c, "ms", ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return "ok";
        }
        if (c.name == "close") {
            stopping = true;
            if (reader.joinable())
                reader.join();
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
            return "ok";
        }
        return "error: unknown command " + c.name;
    }

private:
    // One "answer" rule.
    struct Rule {
        enum Kind { PAYLOAD, ECHO, NOT_REPLIED, COM_TIMED_OUT, SILENT };
        int scmd = 0;
        int dest = -1; // any
        int cmd = DEV_REPLY; // of the hex: and empty answers
        Kind kind = SILENT;
        std::string payload;
        int state = REPLIED; // of the PAYLOAD and ECHO answers
        long long cut = -1;  // ECHO: payload bytes kept, -1 all
    };

    std::string addRule(const Command& c)
    {
        Rule r;
        long long v = 0;
        if (!arg(c, "scmd", v, NM_MSG_SUB_COMMAND_STRINGS, 39))
            return "error: scmd= needed";
        r.scmd = static_cast<int>(v);
        if (c.args.count("dest") != 0) {
            if (!optArg(c, "dest", v))
                return "error: bad dest";
            r.dest = static_cast<int>(v);
        }
        if (c.args.count("cmd") != 0) {
            if (!parseEnum(c.args.at("cmd"), NM_MSG_COMMAND_STRINGS, 12, v))
                return "error: bad cmd";
            r.cmd = static_cast<int>(v);
        }
        auto w = c.args.find("with");
        if (w == c.args.end())
            return "error: with= needed";
        const std::string& how = w->second;
        if (how.compare(0, 4, "hex:") == 0) {
            r.kind = Rule::PAYLOAD;
            if (!fromHex(how.substr(4), r.payload))
                return "error: bad hex";
        } else if (how == "empty") {
            r.kind = Rule::PAYLOAD;
        } else if (how == "dev-echo" || how == "nm") {
            long long rc = 0;
            if (c.args.count("rc") != 0 && !optArg(c, "rc", rc))
                return "error: bad rc";
            wire::appendI32le(r.payload, static_cast<int32_t>(rc));
            r.kind = how == "nm" ? Rule::PAYLOAD : Rule::ECHO;
            r.cmd = how == "nm" ? NM_REPLY : DEV_REPLY;
        } else if (how.compare(0, 6, "state:") == 0) {
            long long st = 0;
            if (!parseInt(how.substr(6), st) || st == REPLIED)
                return "error: bad state";
            r.kind = Rule::ECHO;
            r.state = static_cast<int>(st);
        } else if (how.compare(0, 4, "cut:") == 0) {
            long long rc = 0;
            if (!parseInt(how.substr(4), r.cut) || r.cut < 0)
                return "error: bad cut";
            if (c.args.count("rc") != 0 && !optArg(c, "rc", rc))
                return "error: bad rc";
            wire::appendI32le(r.payload, static_cast<int32_t>(rc));
            r.kind = Rule::ECHO;
        } else if (how == "not-replied") {
            r.kind = Rule::NOT_REPLIED;
        } else if (how == "com-timed-out") {
            r.kind = Rule::COM_TIMED_OUT;
        } else if (how == "silent") {
            r.kind = Rule::SILENT;
        } else {
            return "error: bad with=" + how;
        }
        std::lock_guard<std::mutex> lock(m);
        rules.push_back(r);
        return "ok rules=" + std::to_string(rules.size());
    }

    // The rule that decides about a received frame, if any: the newest of
    // those naming its device, else the newest of the others.
    bool ruleFor(const NmMsg& req, Rule& out)
    {
        if (req.getCommand() != APPL_QUERY)
            return false;
        std::lock_guard<std::mutex> lock(m);
        const Rule* any = nullptr;
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
            if (it->scmd != static_cast<int>(req.getSubCommand()))
                continue;
            if (it->dest == req.getDestination()) {
                out = *it;
                return true;
            }
            if (it->dest == -1 && any == nullptr)
                any = &*it;
        }
        if (any == nullptr)
            return false;
        out = *any;
        return true;
    }

    void answer(const NmMsg& req)
    {
        Rule r;
        if (!ruleFor(req, r) || r.kind == Rule::SILENT)
            return;
        int32_t cmd = r.cmd;
        int32_t state = r.state;
        if (r.kind == Rule::NOT_REPLIED) {
            cmd = DEV_REPLY;
            state = DEV_TIMED_REPLIED;
        } else if (r.kind == Rule::COM_TIMED_OUT) {
            cmd = COM_REPLY;
            state = DEV_TIMED_OUT;
        }
        unsigned char image[NmMsg::HEADER_BYTES] = {};
        wire::putI32le(image + 0, cmd);
        wire::putI32le(image + 4, static_cast<int32_t>(req.getSubCommand()));
        wire::putI32le(image + 8, req.getSequence());
        wire::putI32le(image + 12, req.getSourceId());
        wire::putI32le(image + 16, req.getDestination());
        wire::putI32le(image + 20, state);
        NmMsg reply;
        reply.decodeHeader(image);
        std::string payload = r.payload;
        if (r.kind == Rule::ECHO)
            payload = req.getPayload() + payload;
        if (r.cut >= 0 && static_cast<size_t>(r.cut) < payload.size())
            payload.resize(static_cast<size_t>(r.cut));
        reply.addPayload(payload);
        std::lock_guard<std::mutex> lock(write_m);
        reply.sendMsg(fd);
    }

    bool connectHub(std::string& err)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (!opt.bind_addr.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (inet_pton(AF_INET, opt.bind_addr.c_str(), &local.sin_addr) != 1 ||
                bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                err = "bind " + opt.bind_addr + ": " + std::strerror(errno);
                return false;
            }
        }
        sockaddr_in hub{};
        hub.sin_family = AF_INET;
        hub.sin_port = htons(static_cast<uint16_t>(opt.port));
        if (inet_pton(AF_INET, opt.addr.c_str(), &hub.sin_addr) != 1) {
            err = "bad address " + opt.addr;
            return false;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0) {
            err = std::string("connect: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool doRegister(int type, int src, eNmMsgCommand cmd, std::string& answer)
    {
        NmMsg reg;
        reg.msgRegister(static_cast<eNmMsgPlugInType>(type));
        reg.setSourceId(src);
        reg.setCommand(cmd);
        long long before;
        {
            std::lock_guard<std::mutex> lock(m);
            before = acks;
        }
        int sent_rc;
        {
            std::lock_guard<std::mutex> w(write_m);
            sent_rc = reg.sendMsg(fd);
        }
        if (sent_rc != 0) {
            answer = "error: send failed";
            return false;
        }
        std::unique_lock<std::mutex> lock(m);
        if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return acks > before; })) {
            answer = "error: no acknowledgement";
            return false;
        }
        my_id = last_ack_id;
        answer = "ok id=" + std::to_string(my_id);
        return true;
    }

    std::string doSend(const Command& c)
    {
        long long cmd = 0;
        long long scmd = 0;
        if (c.args.count("cmd") == 0 ||
            !parseEnum(c.args.at("cmd"), NM_MSG_COMMAND_STRINGS, 12, cmd))
            return "error: cmd= needed";
        if (c.args.count("scmd") == 0 ||
            !parseEnum(c.args.at("scmd"), NM_MSG_SUB_COMMAND_STRINGS, 39, scmd))
            return "error: scmd= needed";
        long long src = my_id;
        long long dest = 0;
        long long state = SEND;
        long long count = 1;
        long long size = -1;
        long long seed = 0;
        long long seq = 0;
        bool fixed_seq = optArg(c, "seq", seq);
        optArg(c, "src", src);
        optArg(c, "dest", dest);
        optArg(c, "state", state);
        optArg(c, "count", count);
        optArg(c, "size", size);
        optArg(c, "seed", seed);
        std::string payload;
        if (c.args.count("hex") != 0 && !fromHex(c.args.at("hex"), payload))
            return "error: bad hex";
        if (c.args.count("text") != 0)
            payload += c.args.at("text");
        const bool blocking = c.args.count("via") != 0 && c.args.at("via") == "send";

        long long last_seq = 0;
        for (long long i = 0; i < count; ++i) {
            unsigned char image[NmMsg::HEADER_BYTES] = {};
            const long long this_seq =
                fixed_seq ? seq : NmMsg::sourceSequence(static_cast<int>(src < 0 ? 0 : src));
            wire::putI32le(image + 0, static_cast<int32_t>(cmd));
            wire::putI32le(image + 4, static_cast<int32_t>(scmd));
            wire::putI32le(image + 8, static_cast<int32_t>(this_seq));
            wire::putI32le(image + 12, static_cast<int32_t>(src));
            wire::putI32le(image + 16, static_cast<int32_t>(dest));
            wire::putI32le(image + 20, static_cast<int32_t>(state));
            NmMsg msg;
            msg.decodeHeader(image);
            msg.addPayload(size >= 0 ? pattern(seed + i, static_cast<size_t>(size)) : payload);
            bool ok;
            {
                std::lock_guard<std::mutex> w(write_m);
                ok = blocking ? msg.sendMsg(fd) == 0 : writeWhole(msg);
            }
            if (!ok)
                return "error: send failed after " + std::to_string(i);
            last_seq = this_seq;
        }
        return "ok sent=" + std::to_string(count) + " seq=" + std::to_string(last_seq);
    }

    bool writeWhole(NmMsg& msg)
    {
        try {
            while (!msg.writeMsg(fd)) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 30000) <= 0)
                    return false;
            }
        } catch (int) {
            return false;
        }
        return true;
    }

    bool writeAll(const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    static bool optArg(const Command& c, const char* key, long long& v)
    {
        auto it = c.args.find(key);
        return it != c.args.end() && parseInt(it->second, v);
    }

    static bool arg(const Command& c, const char* key, long long& v, const char* const* names,
                    int count)
    {
        auto it = c.args.find(key);
        return it != c.args.end() && parseEnum(it->second, names, count, v);
    }

    void readLoop()
    {
        NmMsg in;
        while (!stopping) {
            if (!reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, 50);
            if (r <= 0)
                continue;
            try {
                // Whole frames only; a frame in progress resumes next time.
                while (reading && !stopping && in.readMsg(fd)) {
                    recordFrame(in);
                    answer(in);
                }
            } catch (int e) {
                std::lock_guard<std::mutex> lock(m);
                if (record != nullptr) {
                    std::fprintf(record, "CLOSED reason=%s\n",
                                 e == -1 ? "peer-closed" : std::strerror(e));
                    std::fflush(record);
                }
                arrived.notify_all();
                return;
            }
        }
    }

    void recordFrame(const NmMsg& msg)
    {
        std::lock_guard<std::mutex> lock(m);
        ++frames;
        const std::string payload = msg.getPayload();
        if (record != nullptr) {
            std::fprintf(record,
                         "FRAME n=%lld cmd=%d scmd=%d seq=%d src=%d dest=%d state=%d len=%zu "
                         "fnv=%08x",
                         frames, static_cast<int>(msg.getCommand()),
                         static_cast<int>(msg.getSubCommand()), msg.getSequence(),
                         msg.getSourceId(), msg.getDestination(),
                         static_cast<int>(msg.getDestinationState()), payload.size(),
                         fnv1a(payload));
            unsigned char header[NmMsg::HEADER_BYTES];
            msg.encodeHeader(header);
            std::fprintf(record, " header=%s",
                         toHex(std::string(reinterpret_cast<const char*>(header), sizeof header))
                             .c_str());
            if (payload.size() <= 4096)
                std::fprintf(record, " payload=%s", toHex(payload).c_str());
            std::fputc('\n', record);
            std::fflush(record);
        }
        if (msg.getCommand() == NM_REPLY && msg.getSubCommand() == REGISTER) {
            ++acks;
            last_ack_id = msg.getSourceId();
        }
        arrived.notify_all();
    }

    Options opt;
    int fd = -1;
    int my_id = 0;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::atomic<bool> reading{true};
    std::mutex m;
    std::condition_variable arrived;
    long long frames = 0;
    long long acks = 0;
    int last_ack_id = 0;
    FILE* record = nullptr;
    std::vector<Rule> rules;
    std::mutex write_m; // one frame at a time on the socket
};

void usage()
{
    std::fprintf(stderr, "usage: fake_plugin [--addr A] [--port N] [--bind A] [--type T] "
                         "[--claim-id N] [--record FILE] [--library]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--library") {
            opt.library = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "fake_plugin: %s needs a value\n", a.c_str());
            return 2;
        }
        std::string v = argv[++i];
        long long n = 0;
        if (a == "--addr") {
            opt.addr = v;
        } else if (a == "--bind") {
            opt.bind_addr = v;
        } else if (a == "--record") {
            opt.record_path = v;
        } else if (a == "--port" && parseInt(v, n) && n > 0 && n < 65536) {
            opt.port = static_cast<int>(n);
        } else if (a == "--type" && parseEnum(v, PLUGIN_NAMES, 13, n)) {
            opt.type = static_cast<int>(n);
        } else if (a == "--claim-id" && parseInt(v, n)) {
            opt.claim_id = static_cast<int>(n);
        } else {
            std::fprintf(stderr, "fake_plugin: bad option %s %s\n", a.c_str(), v.c_str());
            usage();
            return 2;
        }
    }
    if (opt.library && opt.type == 0) {
        std::fprintf(stderr, "fake_plugin: --library needs --type\n");
        return 2;
    }

    // The library prints diagnostic lines on standard output; the answers to
    // the commands must stand alone there.
    std::fflush(stdout);
    int answers = dup(STDOUT_FILENO);
    if (answers < 0 || freopen("/dev/null", "w", stdout) == nullptr) {
        std::fprintf(stderr, "fake_plugin: cannot redirect standard output\n");
        return 2;
    }
    FILE* out = fdopen(answers, "w");
    if (out == nullptr)
        return 2;

    Plugin plugin(opt);
    {
        std::string answer;
        if (!plugin.start(answer)) {
            std::fprintf(out, "error: %s\n", answer.c_str());
            std::fflush(out);
            return 1;
        }
        std::fprintf(out, "%s\n", answer.c_str());
        std::fflush(out);
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        Command c = parseCommand(line);
        if (c.name.empty())
            continue;
        if (c.name == "quit") {
            std::fprintf(out, "ok\n");
            std::fflush(out);
            break;
        }
        std::string answer = plugin.run(c);
        std::fprintf(out, "%s\n", answer.c_str());
        std::fflush(out);
    }
    return 0;
}
