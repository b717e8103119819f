/*
 * Starts the simulated hardware server, the daemons and scripted plug-ins as processes, then
 * watches them through the files they write and their answer lines. Waits on logs and traces go
 * through waitUntil, which reads the whole file again on each try, so text written before the call
 * counts too. The two stack starters bring programs up one after another, wait for a sign of
 * readiness before going on, and stop at the first failure with its reason in why.
 */
#include "HubRig.h"

#include "SwitchRig.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace qorntest {

namespace {

// Two hex digits make one byte: "0a41" gives 0x0a and 0x41. An odd length leaves out empty, while
// a bad pair leaves the bytes decoded before it.
bool hexToBytes(const std::string& hex, std::string& out)
{
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (end == nullptr || *end != '\0')
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

} // namespace

bool waitUntil(const std::function<bool()>& pred, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested ahead of the deadline, so the condition is checked at least once even with a
        // timeout of 0, and once more after the last sleep.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<RecordedFrame> readRecordedFrames(const std::string& path)
{
    std::vector<RecordedFrame> frames;
    for (const auto& line : fileLines(path)) {
        if (line.compare(0, 6, "FRAME ") != 0)
            continue;
        RecordedFrame f;
        std::istringstream in(line.substr(6));
        std::string word;
        while (in >> word) {
            // Fields are found by name, so their order does not matter. Words without "=" and
            // unknown names are skipped, and a missing field keeps its default.
            auto eq = word.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string k = word.substr(0, eq);
            const std::string v = word.substr(eq + 1);
            if (k == "cmd")
                f.cmd = std::atoi(v.c_str());
            else if (k == "scmd")
                f.scmd = std::atoi(v.c_str());
            else if (k == "seq")
                f.seq = std::atoi(v.c_str());
            else if (k == "src")
                f.src = std::atoi(v.c_str());
            else if (k == "dest")
                f.dest = std::atoi(v.c_str());
            else if (k == "state")
                f.state = std::atoi(v.c_str());
            else if (k == "len")
                f.len = static_cast<size_t>(std::atoll(v.c_str()));
            else if (k == "fnv")
                f.fnv = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 16));
            else if (k == "payload")
                hexToBytes(v, f.payload);
        }
        frames.push_back(f);
    }
    return frames;
}

bool parseTraceLine(const std::string& line, TraceLine& out)
{
    // The time stamp: fixed width, digits and separators.
    const char* shape = "dd:dd:dd.dddddd ";
    if (line.size() < 16)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        const char c = line[i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i])
            return false;
    }
    // Cleared only once the time stamp fits; a line that fails further on leaves out partly
    // filled.
    out = TraceLine();
    out.time = line.substr(0, 15);
    size_t p = 16;
    // Takes the text up to the next single blank and steps over just that one. Runs of blanks are
    // not merged, so an empty APPL, seen as two blanks after the time, comes out as an empty word
    // and the later fields stay in place.
    auto word = [&](std::string& w) {
        size_t blank = line.find(' ', p);
        if (blank == std::string::npos)
            return false;
        w = line.substr(p, blank - p);
        p = blank + 1;
        return true;
    };
    std::string file_line;
    if (!word(out.appl) || !word(out.method) || !word(file_line))
        return false;
    // The last colon is the one before the line number, so a file name may hold colons itself.
    const size_t colon = file_line.rfind(':');
    if (colon == std::string::npos)
        return false;
    out.file = file_line.substr(0, colon);
    out.line = std::atoi(file_line.c_str() + colon + 1);
    // The first colon with two blanks ends the revision; the message after it may contain the same
    // sequence.
    const size_t rev_end = line.find(":  ", p);
    if (rev_end == std::string::npos)
        return false;
    out.rev = line.substr(p, rev_end - p);
    out.text = line.substr(rev_end + 3);
    return true;
}

std::vector<TraceLine> traceLines(const std::string& trace_text)
{
    std::vector<TraceLine> lines;
    std::istringstream in(trace_text);
    std::string line;
    while (std::getline(in, line)) {
        TraceLine t;
        // Rows without the prefix are dropped, so a message that spans several rows keeps only its
        // first.
        if (parseTraceLine(line, t))
            lines.push_back(t);
    }
    return lines;
}

std::vector<std::string> traceTexts(const std::string& trace_text)
{
    std::vector<std::string> out;
    for (const auto& l : traceLines(trace_text))
        out.push_back(l.text);
    return out;
}

bool hasTraceText(const std::string& trace_text, const std::string& text)
{
    for (const auto& l : traceLines(trace_text)) {
        // The whole message must be equal, unlike waitTrace, which accepts the text anywhere in
        // the file.
        if (l.text == text)
            return true;
    }
    return false;
}

// With key "size=", the text "size=2." gives 2, as parsing stops at the dot. Only the first match
// of the key is tried. strtoll also accepts leading blanks and a sign, and value becomes 0 when
// the key is there without a number.
bool intAfter(const std::string& text, const std::string& key, long long& value, size_t from)
{
    const size_t p = text.find(key, from);
    if (p == std::string::npos)
        return false;
    const char* start = text.c_str() + p + key.size();
    char* end = nullptr;
    value = std::strtoll(start, &end, 10);
    return end != start;
}

// 32-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^32. The unsigned
// char keeps bytes above 0x7f from being sign-extended into the upper bits.
uint32_t fnv1a(const std::string& bytes)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Consecutive byte values from seed * 31, modulo 256: seed 3 starts at 93, reaches 255 at index
// 162 and goes on with 0. The unsigned cast gives a negative seed a defined wrap as well.
std::string patternPayload(long long seed, size_t size)
{
    std::string p(size, '\0');
    for (size_t j = 0; j < size; ++j)
        p[j] = static_cast<char>((static_cast<unsigned long long>(seed) * 31u + j) & 0xFFu);
    return p;
}

// A file that cannot be opened reads as an empty string, so a wait on a log or trace may begin
// before the program has created it.
std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(path));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The searched text must not be empty, since
// the search moves on by its length.
size_t countOccurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// ---- SimProcess --------------------------------------------------------------------

bool SimProcess::start(const std::string& binary_dir, const std::string& work_dir,
                       const std::string& fabric_path, const std::vector<std::string>& extra)
{
    log_path = work_dir + "/pold_sim.log";
    control_path = work_dir + "/pold_sim.ctl";
    std::vector<std::string> argv{binary_dir + "/sim/pold_sim", "--fabric", fabric_path,
                                  "--log", log_path, "--control", control_path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!p.start(argv, {}, true, work_dir + "/pold_sim.err"))
        return false;
    std::string line;
    // The 5000 is given to each line afresh, so a server that keeps printing other lines can make
    // the start take longer.
    while (p.readLine(line, 5000)) {
        if (line.find("pold_sim: listening") != std::string::npos)
            return true;
    }
    return false;
}

// Each command uses a connection of its own, so no answer can be mixed up with that of an earlier
// command.
std::string SimProcess::control(const std::string& command)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final zero from the initialisation
    // above.
    std::strncpy(addr.sun_path, control_path.c_str(), sizeof addr.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string text = command + "\n";
        if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            char c;
            pollfd pf{fd, POLLIN, 0};
            // Read one byte at a time up to the newline, which is left out. The 5 seconds apply to
            // each byte; on a time-out or end of stream the bytes read so far are returned.
            while (poll(&pf, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
                answer += c;
        }
    }
    close(fd);
    return answer;
}

std::vector<std::string> SimProcess::logLines(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& l : fileLines(log_path)) {
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    }
    return out;
}

bool SimProcess::waitLog(const std::string& prefix, size_t n, int timeout_ms) const
{
    // Counts from the start of the log, so to wait for a new line a caller must ask for one more
    // than are already there.
    return waitUntil([&] { return logLines(prefix).size() >= n; }, timeout_ms);
}

// ---- DaemonProcess -----------------------------------------------------------------

bool DaemonProcess::start(const std::string& binary_dir, const std::string& root,
                          const std::vector<std::string>& wrapper,
                          const std::vector<std::string>& env)
{
    // Set before the start, so trace() can be called for a failure message even when the program
    // does not come up.
    trace_path = root + trace_rel;
    // The wrapper's words come first, which makes the daemon's path an argument of the wrapper.
    std::vector<std::string> argv = wrapper;
    argv.push_back(binary_dir + program_rel);
    std::vector<std::string> all_env = env;
    all_env.push_back("UFRA_ROOT=" + root);
    return p.start(argv, all_env);
}

bool DaemonProcess::waitTrace(const std::string& text, int timeout_ms, size_t count) const
{
    // The count covers the whole file: a second registration in the same trace is awaited with
    // count 2, not by a second call with 1.
    return waitUntil([&] { return countOccurrences(trace(), text) >= count; }, timeout_ms);
}

bool TopodProcess::waitExploresWritten(size_t replies, int timeout_ms) const
{
    // One of these lines is expected for each explore reply. The loop steps past as many as
    // replies asks for, and only a rewrite after the last of them counts. With replies 2, the
    // order reply, rewrite, reply still waits, until another rewrite follows.
    const std::string read = "EXPLORE: updateDbWithExplore rc=";
    return waitUntil(
        [&] {
            const std::string t = trace();
            size_t at = 0;
            size_t nth = 0;
            for (size_t n = 0; n < replies; ++n) {
                nth = t.find(read, at);
                if (nth == std::string::npos)
                    return false;
                at = nth + read.size();
            }
            return t.find("EXPLORE: writeTopoDB rc=0.", at) != std::string::npos;
        },
        timeout_ms);
}

// ---- FakePlugin --------------------------------------------------------------------

bool FakePlugin::start(const std::string& binary_dir, const std::vector<std::string>& args,
                       const std::string& record_path)
{
    record = record_path;
    std::vector<std::string> argv{binary_dir + "/sim/fake_plugin", "--record", record_path};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!p.start(argv, {}, true, record_path + ".err"))
        return false;
    if (!p.readLine(first, 20000))
        return false;
    // "ok id=7" sets the id to 7. "ok connected" is also a success but leaves the id as it was, -1
    // on a fresh object. An error answer returns false and stays readable through firstAnswer().
    if (first.compare(0, 6, "ok id=") == 0)
        client_id = std::atoi(first.c_str() + 6);
    return first.compare(0, 2, "ok") == 0;
}

std::string FakePlugin::cmd(const std::string& line, int timeout_ms)
{
    std::string answer;
    if (!p.writeLine(line) || !p.readLine(answer, timeout_ms))
        return std::string();
    // A later command can bring a new id, so id() follows the latest answer that carries one.
    if (answer.compare(0, 6, "ok id=") == 0)
        client_id = std::atoi(answer.c_str() + 6);
    return answer;
}

bool FakePlugin::waitFrames(size_t n, int timeout_ms)
{
    // The plug-in does the waiting and answers when its ms are over. Reading for 5 seconds longer
    // lets its late answer still be taken here, where it would otherwise be read as the answer to
    // the next command.
    const std::string answer =
        cmd("wait n=" + std::to_string(n) + " ms=" + std::to_string(timeout_ms), timeout_ms + 5000);
    return answer.compare(0, 2, "ok") == 0;
}

bool startSwitchDaemonStack(const std::string& binary_dir, const std::string& root, const std::string& fabric,
                            const std::string& settings, const std::string& map_line, SimProcess& sim,
                            HubProcess& hub, SmdProcess& smd, std::string& why,
                            const std::vector<std::string>& sim_extra)
{
    // Each condition starts one program and is false when that worked, so control falls to the
    // next step; only the last else means that everything is up. The hub starts after the hardware
    // server because its steady state is awaited here, and the switch daemon after the hub.
    if (!writeSnmpSettings(root, settings))
        why = "the SNMP settings could not be written";
    else if (!sim.start(binary_dir, root, fabric, sim_extra))
        why = "the hardware server did not start";
    else if (!hub.start(binary_dir, root) || !hub.waitTrace("QORND_STATE_POLD_STEADY", 20000))
        why = "the hub did not come to its steady state:\n" + hub.trace();
    else if (!smd.start(binary_dir, root) || !smd.waitTrace(map_line, 20000))
        why = "the switch daemon's map has no \"" + map_line + "\":\n" + smd.trace();
    else
        return true;
    // Programs already started are not stopped here; they stay with the caller's objects.
    return false;
}

bool ServerRoad::start(const std::string& binary_dir, const std::string& root, const std::string& fabric,
                       const std::string& settings, std::string& why, const Options& options)
{
    // The map line asks for a list of two devices, so the road does not go on until the switch
    // daemon knows both switches.
    if (!startSwitchDaemonStack(binary_dir, root, fabric, settings, "device ip_list size=2.", sim, hub, smd, why,
                                options.sim_extra))
        return false;
    // The same chain as in startSwitchDaemonStack. Without io_plugin the && skips the plug-in's
    // start, and the chain goes straight on to the topology daemon, which must come last to find
    // the others registered.
    if (!teskd.start(binary_dir, root) || !teskd.waitTrace("Successfully registered with Hardware Server.", 20000))
        why = "the service-processor daemon did not register with the hardware server:\n" + teskd.trace();
    else if (options.io_plugin && !eiod.start(binary_dir, {"--type", "5"}, root + "/eiod.rec"))
        why = "the I/O plug-in did not register with the hub: " + eiod.firstAnswer();
    else if (!topod.start(binary_dir, root) || !topod.waitRegistered(20000))
        why = "the topology daemon did not register with the hub:\n" + topod.trace();
    else
        return true;
    return false;
}

} // namespace qorntest
