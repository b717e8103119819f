/*
 * Turns the controller's reply log into packets and drives the fake controller that the requests
 * go through. Log lines become KarshPackets with their hex decoded, and the functions built on
 * that pick packets by sequence number or poll until the final one is there, asking for the whole
 * log again each time. KarshController sends its process's standard error to the reports file,
 * writes requests to its standard input and learns what happened by searching that file.
 */
#include "KarshRig.h"

#include "HubRig.h"
#include "ScratchRoot.h"
#include "UfraPath.h"

#include <cstdlib>
#include <cstring>

namespace qorntest {

std::string karshRepliesPath() { return ufraPath("/var/ufra/log/karsh.replies"); }

std::string KarshPacket::msg() const
{
    const std::string e = line.str("msg");
    std::string out;
    for (size_t i = 0; i < e.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (e[i] != '\\' || i + 1 >= e.size()) {
            out += e[i];
            continue;
        }
        const char c = e[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < e.size()) {
            // Here e[i] is the 'x', so \x41 has its digits at i + 1 and i + 2 and gives 'A'. With
            // fewer than two characters left, the last branch yields a plain 'x'.
            out += static_cast<char>(std::strtol(e.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::vector<KarshEntry> statusEntries(const KarshPacket& p)
{
    // An entry is 2 + 2 + 65 + 31 = 100 bytes. A tail shorter than that is dropped: 318 bytes give
    // two entries, 317 give one.
    const size_t hdr = 118, size = 100;
    std::vector<KarshEntry> entries;
    for (size_t off = hdr; off + size <= p.bytes.size(); off += size) {
        const uint8_t* e = p.bytes.data() + off;
        KarshEntry k;
        // Copied because e need not be aligned for an int16_t; the bytes are taken in the host's
        // order.
        std::memcpy(&k.first, e, 2);
        std::memcpy(&k.second, e + 2, 2);
        // The length is bounded since a text may fill its field with no null after it.
        k.text.assign(reinterpret_cast<const char*>(e + 4), strnlen(reinterpret_cast<const char*>(e + 4), 65));
        k.margin.assign(reinterpret_cast<const char*>(e + 69), strnlen(reinterpret_cast<const char*>(e + 69), 31));
        entries.push_back(k);
    }
    return entries;
}

std::vector<KarshPacket> readKarshReplies(const std::string& path)
{
    std::vector<KarshPacket> out;
    for (const ProbeLine& l : readProbeLines(path)) {
        KarshPacket p;
        p.line = l;
        const std::string h = l.str("hex");
        // A last digit without a partner is ignored.
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            p.bytes.push_back(static_cast<uint8_t>(std::strtol(h.substr(i, 2).c_str(), nullptr, 16)));
        out.push_back(p);
    }
    return out;
}

std::vector<KarshPacket> repliesOf(long seq, const std::string& path)
{
    std::vector<KarshPacket> out;
    for (const KarshPacket& p : readKarshReplies(path))
        if (p.seq() == seq)
            out.push_back(p);
    return out;
}

bool waitFinalReply(long seq, std::vector<KarshPacket>& out, int timeout_ms, const std::string& path)
{
    return waitUntil(
        [&] {
            // Replaced at each poll, so after a time-out out holds the packets that had come by
            // then.
            out = repliesOf(seq, path);
            return !out.empty() && out.back().cont() == 0;
        },
        timeout_ms);
}

KarshController::KarshController(const std::string& karshmstr, const std::string& reports_path,
                                 const std::vector<std::string>& method,
                                 const std::vector<std::string>& command,
                                 const std::vector<std::string>& env)
    : reports_(reports_path)
{
    std::vector<std::string> argv = {karshmstr};
    argv.insert(argv.end(), method.begin(), method.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    started_ = proc_.start(argv, env, true, reports_path);
}

long KarshController::request(const std::string& fields)
{
    // The number moves on only after a successful write, so the first request sent is 1 and a
    // failed one uses up none.
    if (!proc_.writeLine("req " + fields))
        return -1;
    return ++next_seq_;
}

bool KarshController::signal(int signo) { return proc_.writeLine("sig " + std::to_string(signo)); }

std::string KarshController::reports() const { return readFile(reports_); }

bool KarshController::waitSent(long seq, int timeout_ms)
{
    // The blank at the end keeps seq=1 from matching seq=12.
    const std::string mark = "karshmstr: sent seq=" + std::to_string(seq) + " ";
    return waitUntil([&] { return reports().find(mark) != std::string::npos; }, timeout_ms);
}

pid_t KarshController::childPid(int timeout_ms)
{
    pid_t pid = -1;
    waitUntil(
        [&] {
            const std::string r = reports();
            const size_t at = r.find("karshmstr: child ");
            if (at == std::string::npos)
                return false;
            // 17 is the length of "karshmstr: child ", so the number starts there.
            pid = static_cast<pid_t>(std::atol(r.c_str() + at + 17));
            return true;
        },
        timeout_ms);
    return pid;
}

} // namespace qorntest
