/*
 * Starts SNMP peers as child programs and turns the text they print or write into values a test
 * can check. The SwitchRig constructor writes the settings file, runs the launcher's up command
 * and takes the process ids from its output; fault, trap and down are further launcher runs on the
 * same directory, so they depend on that first run. ScriptAgent instead holds one child process
 * for its lifetime and learns what it did from its log file. factWords splits one fact line into a
 * map, and switchFacts applies it to the matching lines of a switch's facts.txt.
 */
#include "SwitchRig.h"

#include "ScratchRoot.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <sstream>
#include <thread>

namespace qorntest {

namespace {

const char PYTHON[] = "/usr/bin/python3";
const char SETTINGS_FILE[] = "/opt/ufra/data/qorn/SmdSnmp.conf";

} // namespace

bool writeSnmpSettings(const std::string& root, const std::string& text, int mode)
{
    // SETTINGS_FILE begins with a slash, so root is joined without a separator and should not end
    // in one.
    const std::string path = root + SETTINGS_FILE;
    // chmod runs after the write because the file must exist by then; it sets the exact mode,
    // whatever the umask left. A failure of either step gives false.
    return writeFile(path, text) && chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

SwitchRig::SwitchRig(const std::string& source_dir, const std::string& binary_dir, const std::string& root,
                     const std::string& fabric, const std::string& communities)
    : launcher_path(source_dir + "/sim/switches/switches.py"),
      fabric_gen(binary_dir + "/sim/fabric_gen"),
      switches_dir(root + "/switches")
{
    // "public,private" has its comma at 6, giving read community "public" and write community
    // "private". Without a comma substr takes the whole text for reading and the write community
    // is left empty.
    const size_t comma = communities.find(',');
    if (!writeSnmpSettings(root, "read_community=" + communities.substr(0, comma) + "\nwrite_community=" +
                                     (comma == std::string::npos ? "" : communities.substr(comma + 1)) + "\n")) {
        up_error = "cannot write " + root + SETTINGS_FILE;
        // up_ok is still false here and the launcher has not run, so upRun() is a default
        // ProgramRun. The object counts as constructed, so the destructor still calls down().
        return;
    }
    up_run = launcher({"up", fabric, "--dir", switches_dir, "--communities", communities, "--fabric-gen", fabric_gen});
    std::istringstream out(up_run.out);
    std::string line, last;
    // last is set in the loop's step, after the body, so when getline fails at the end it holds
    // the final line read.
    for (; std::getline(out, line); last = line) {
        std::istringstream words(line);
        std::string word, name, ip, pid;
        if (words >> word >> name >> ip >> pid && word == "switch" && pid.compare(0, 4, "pid=") == 0)
            switch_pids[name] = static_cast<pid_t>(std::stol(pid.substr(4)));
    }
    // The final line must agree with the number of distinct names parsed: two switch lines need
    // "ready 2". A lost or misread switch line therefore fails the start even when the exit code
    // is 0.
    up_ok = up_run.exitCode() == 0 && last == "ready " + std::to_string(switch_pids.size());
    if (!up_ok)
        up_error = "switches.py up: " + describeStatus(up_run.status) + "\n" + up_run.out + up_run.err;
}

SwitchRig::~SwitchRig()
{
    down();
}

ProgramRun SwitchRig::launcher(const std::vector<std::string>& args, int timeout_ms)
{
    std::vector<std::string> argv = {PYTHON, launcher_path};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {}, std::string(), timeout_ms);
}

ProgramRun SwitchRig::down()
{
    if (is_down)
        return ProgramRun();
    // Set before the run, so a stop that fails is not tried again by the destructor; later calls
    // return a default ProgramRun.
    is_down = true;
    return launcher({"down", switches_dir});
}

bool SwitchRig::fault(const std::string& sw, const std::string& what)
{
    return launcher({"fault", switches_dir, sw, what}).exitCode() == 0;
}

ProgramRun SwitchRig::trap(const std::string& sw, const std::vector<std::string>& args, bool inform)
{
    std::vector<std::string> a = {inform ? "inform" : "trap", switches_dir, sw};
    a.insert(a.end(), args.begin(), args.end());
    return launcher(a);
}

std::vector<std::string> SwitchRig::toolEnv() const
{
    return {"MIBS=", "SNMPCONFPATH=" + switches_dir, "SNMP_PERSISTENT_DIR=" + switches_dir + "/persist"};
}

ScriptAgent::ScriptAgent(const std::string& binary_dir, const std::string& mib, const std::string& addr,
                         const std::string& log_path, const std::vector<std::string>& directives)
    : log_file(log_path)
{
    std::vector<std::string> argv = {binary_dir + "/tests/tools/snmp_script_agent", "--mib", mib, "--addr", addr,
                                     "--log", log_path};
    argv.insert(argv.end(), directives.begin(), directives.end());
    std::string line;
    // The chain stops at the first failure: no line is awaited from a program that did not start,
    // and a first line other than "ready" leaves ready false.
    ready = proc.start(argv, {}, true, log_path + ".err") && proc.readLine(line, 10000) && line == "ready";
}

ScriptAgent::~ScriptAgent()
{
    // The signal goes out before the wait, as the agent would otherwise have no reason to end; the
    // wait is bounded and its status is dropped.
    proc.signal(SIGTERM);
    int status = 0;
    proc.wait(status, 5000);
}

std::vector<std::string> ScriptAgent::logLines() const
{
    std::vector<std::string> lines;
    // The file is read afresh on each call, so a later call sees requests logged since the last
    // one.
    std::istringstream in(readFile(log_file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int ScriptAgent::requests() const
{
    int n = 0;
    for (const std::string& l : logLines())
        if (l.compare(0, 8, "REQUEST ") == 0)
            ++n;
    return n;
}

std::map<std::string, std::string> factWords(const std::string& line)
{
    // KIND key=value ...; a value in double quotes may hold blanks, with \"
    // and \\ inside standing for the characters.
    std::map<std::string, std::string> w;
    size_t i = 0;
    const size_t n = line.size();
    auto skipBlanks = [&] {
        while (i < n && line[i] == ' ')
            ++i;
    };
    skipBlanks();
    // find gives npos when the keyword is the last word; min turns that into n so the cursor stays
    // within the line. An empty line yields an empty "kind".
    const size_t kind_end = std::min(line.find(' ', i), n);
    w["kind"] = line.substr(i, kind_end - i);
    i = kind_end;
    for (;;) {
        skipBlanks();
        if (i >= n)
            break;
        const size_t eq = line.find('=', i);
        const size_t blank = std::min(line.find(' ', i), n);
        // An '=' beyond the next blank belongs to a later word: in "port up guid=1" the word "up"
        // is skipped and guid is still read.
        if (eq == std::string::npos || eq > blank) {
            i = blank; // a word without '=' carries nothing
            continue;
        }
        const std::string key = line.substr(i, eq - i);
        i = eq + 1;
        std::string v;
        if (i < n && line[i] == '"') {
            // The text "a \"b\" c" in quotes yields a "b" c. Without a closing quote the value
            // runs to the end of the line, and the step past the quote then leaves i above n,
            // which the i >= n test ends.
            for (++i; i < n && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < n)
                    ++i;
                v += line[i];
            }
            ++i;
        } else {
            const size_t end = std::min(line.find(' ', i), n);
            v = line.substr(i, end - i);
            i = end;
        }
        // A repeated key keeps its last value, and a key named "kind" would replace the keyword.
        w[key] = v;
    }
    return w;
}

std::vector<std::map<std::string, std::string>> switchFacts(const SwitchRig& rig, const std::string& sw,
                                                            const std::string& kind)
{
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(readFile(rig.switchDir(sw) + "/facts.txt"));
    // The blank is part of the comparison, so kind "port" does not pick up a line starting with
    // "port-x".
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, kind.size() + 1, kind + " ") == 0)
            out.push_back(factWords(line));
    return out;
}

} // namespace qorntest
