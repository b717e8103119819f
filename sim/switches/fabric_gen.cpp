// fabric_gen: the files of the simulated switches, from a fabric file.
//
//   fabric_gen tables FABRIC OUT [--communities R,W] [--script PATH] [--python PATH]
//       For each switch SW of FABRIC: OUT/SW/mib.txt (the objects its data
//       script serves), OUT/SW/snmpd.conf (its agent, mode 0600: it holds
//       the communities) and OUT/SW/facts.txt (what a test may expect);
//       OUT/switches.json, the list the launcher starts; and OUT/servers.txt,
//       what the fabric's servers must become in the topology database.
//   fabric_gen servers FABRIC [--generate-sps N [--generate-hcas H [--generate-lpars L]]]
//       The lines of servers.txt on standard output, with the servers the
//       hardware server generates for the same options.
//   fabric_gen synth --switches N --chips C --ports P --servers M [--seed S]
//       A synthetic fabric on standard output.
//
// Exit 0; 2 on a bad command line or fabric file ("fabric_gen: FILE:LINE:
// reason" on standard error, nothing written); 1 when a file cannot be
// written. README.md describes the files.

#include "Fabric.h"
#include "Frame.h"
#include "ServerFacts.h"
#include "SwitchTables.h"
#include "Synth.h"
#include "Words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace simswitches;

// Turns a fabric file into the files of the simulated switches, or prints server facts or a
// synthetic fabric. main picks one of three commands, and each checks its options before it loads
// or builds anything and returns the process's exit status. The tables command loads the fabric
// once, fills one directory per switch box, and gathers the launcher's list in memory as it goes,
// to write it after the last directory. The helpers either format text or write it and return
// false on failure, so tables stops with 1 at the first write that fails.
const char USAGE[] =
    "usage: fabric_gen tables FABRIC OUT [--communities R,W] [--script PATH] [--python PATH]\n"
    "       fabric_gen servers FABRIC [--generate-sps N [--generate-hcas H [--generate-lpars L]]]\n"
    "       fabric_gen synth --switches N --chips C --ports P --servers M [--seed S]\n";

// The roots of the data scripts, one process each.
const char* const ROOTS[] = {".1.3.6.1.2.1.2.2", ".1.3.6.1.3.117", ".1.3.6.1.4.1.6203"};

// Returns 2 so that a caller can report and leave in one statement. An empty reason prints the
// usage text alone, as when no command is given.
int usage(const std::string& why)
{
    if (!why.empty())
        std::fprintf(stderr, "fabric_gen: %s\n", why.c_str());
    std::fputs(USAGE, stderr);
    return 2;
}

// True only when all of text was written and close succeeded too, since some file systems report a
// write error no earlier than close.
bool writeWhole(const std::string& path, const std::string& text, mode_t mode)
{
    // open applies the umask to the mode and ignores it for a file that already exists, so fchmod
    // sets it exactly. It runs before the first byte is written: the communities never land in a
    // file with a wider mode left by an earlier run.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || fchmod(fd, mode) != 0) {
        std::fprintf(stderr, "fabric_gen: %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so done marks where the next round starts: of 10000
    // bytes with 4096 taken, the second call asks for 5904. A call that a signal interrupts before
    // it wrote anything is repeated.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "fabric_gen: %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// Makes one level only, so tables has to make OUT before the switch directories. A path that
// already exists counts as success and keeps its mode, which lets the tool run again on the same
// OUT.
bool makeDir(const std::string& path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "fabric_gen: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Communities, paths: words the agent's configuration keeps whole.
bool plainWord(const std::string& s)
{
    if (s.empty())
        return false;
    // As unsigned char, bytes from 0x80 up meet the upper bound instead of turning negative. A
    // blank would split the word in the agent's configuration, and '#' would start a comment
    // there.
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7F || c == '#' || c == '"' || c == '\\')
            return false;
    return true;
}

std::string jsonText(const std::string& s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

std::string hexOf(const std::string& bytes)
{
    std::string r;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        r += buf;
    }
    return r;
}

// The communities and paths go in without quotes, which relies on tables having passed them
// through plainWord first.
std::string snmpdConf(const poldsim::SwitchBox& b, const std::string& dir, const std::string& ro,
                      const std::string& rw, const std::string& python, const std::string& script)
{
    std::string t = "# Agent of the simulated switch " + b.name + ", written by fabric_gen.\n";
    t += "agentAddress udp:" + poldsim::dotted(b.addr) + ":161\n";
    t += "rocommunity " + ro + " 127.0.0.0/8\n";
    t += "rwcommunity " + rw + " 127.0.0.0/8\n";
    t += "sysObjectID " + b.objid + "\n";
    // No sysName line: the name stays writable; the launcher sets it.
    t += "maxGetbulkResponses -1\n";
    // One line per root gives each its own script process. The root stands first as the subtree
    // the agent hands over and again as the script's last argument. A lower -p number wins, so the
    // script goes before the agent's own handlers for the same subtree.
    for (const char* root : ROOTS)
        t += std::string("pass_persist -p 1 ") + root + " " + python + " " + script + " " + dir + " " + root + "\n";
    return t;
}

// Both tables and servers use this, so servers.txt and the printed form match, heading included.
// It describes fab as it stands: anything generated must be added before the call.
std::string serverFacts(const poldsim::Fabric& fab)
{
    std::string t = "# What the servers must become in the topology database, written by fabric_gen.\n";
    for (const std::string& f : buildServerFacts(fab))
        t += f + "\n";
    return t;
}

int tables(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return usage("tables needs FABRIC and OUT");
    std::string communities = "public,private";
    std::string script = PASS_PERSIST_SCRIPT;
    std::string python = "/usr/bin/python3";
    // Options come in pairs, so i always stands on a name. A name in last place is refused for
    // want of a value, and of a repeated option the last one counts.
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage(args[i] + " needs a value");
        if (args[i] == "--communities")
            communities = args[i + 1];
        else if (args[i] == "--script")
            script = args[i + 1];
        else if (args[i] == "--python")
            python = args[i + 1];
        else
            return usage("unknown option " + args[i]);
    }
    // Splits at the first comma: "a,b,c" gives ro "a" and rw "b,c". Without a comma rw must be set
    // empty by hand, since npos + 1 wraps to 0 and would copy the whole text; plainWord then
    // refuses the empty word.
    const size_t comma = communities.find(',');
    const std::string ro = communities.substr(0, comma);
    const std::string rw = comma == std::string::npos ? std::string() : communities.substr(comma + 1);
    if (!plainWord(ro) || !plainWord(rw))
        return usage("--communities R,W: two words of printable characters, no blank, '#', '\"' or '\\'");
    std::string out = args[1];
    // Joined paths then hold a single slash: "/tmp/x//" becomes "/tmp/x". The size test keeps a
    // lone "/" from becoming empty.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out.empty() || out[0] != '/' || !plainWord(out) || !plainWord(script) || !plainWord(python))
        return usage("OUT, --script and --python must be absolute paths without blanks");

    poldsim::Fabric fab;
    std::string err;
    if (!poldsim::loadFabric(args[0], fab, err)) {
        std::fprintf(stderr, "fabric_gen: %s\n", err.c_str());
        return 2;
    }
    // Nothing is created before this point, so every exit with 2 leaves OUT as it was.
    if (!makeDir(out, 0755))
        return 1;
    std::string list = "[\n";
    const std::vector<poldsim::SwitchBox>& boxes = fab.switch_side.boxes;
    for (size_t b = 0; b < boxes.size(); ++b) {
        const std::string dir = out + "/" + boxes[b].name;
        const SwitchFiles files = buildSwitchFiles(fab, b);
        std::string mib = "# Objects of the simulated switch " + boxes[b].name + ", written by fabric_gen.\n";
        for (const MibObject& o : files.objects)
            mib += mibLine(o) + "\n";
        std::string facts = "# What the simulated switch " + boxes[b].name + " serves, written by fabric_gen.\n";
        for (const std::string& f : files.facts)
            facts += f + "\n";
        if (!makeDir(dir, 0755) || !writeWhole(dir + "/mib.txt", mib, 0644) ||
            !writeWhole(dir + "/facts.txt", facts, 0644) ||
            !writeWhole(dir + "/snmpd.conf", snmpdConf(boxes[b], dir, ro, rw, python, script), 0600))
            return 1;
        // JSON allows no comma after the last element, so the last box ends with a bare newline.
        list += "  {\"name\": " + jsonText(boxes[b].name) + ", \"ip\": " + jsonText(poldsim::dotted(boxes[b].addr)) +
                ", \"sysname_hex\": " + jsonText(hexOf(boxes[b].sysname)) + ", \"dir\": " + jsonText(dir) + "}" +
                (b + 1 < boxes.size() ? ",\n" : "\n");
    }
    list += "]\n";
    // switches.json comes after all switch directories, so a run that fails among them writes no
    // new list naming unfinished ones.
    return writeWhole(out + "/switches.json", list, 0644) && writeWhole(out + "/servers.txt", serverFacts(fab), 0644)
               ? 0
               : 1;
}

int servers(const std::vector<std::string>& args)
{
    if (args.empty())
        return usage("servers needs FABRIC");
    uint64_t sps = 0, hcas = 0, lpars = 0;
    // These record that an option was given. For --generate-lpars the number cannot tell, because
    // 0 is accepted there.
    bool has_hcas = false, has_lpars = false;
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage(args[i] + " needs a value");
        const std::string& v = args[i + 1];
        bool ok;
        if (args[i] == "--generate-sps") {
            ok = poldsim::parseNumber(v, 16383, sps);
        } else if (args[i] == "--generate-hcas") {
            ok = poldsim::parseNumber(v, poldsim::GENERATED_HCAS_MAX, hcas) && hcas > 0;
            has_hcas = true;
        } else if (args[i] == "--generate-lpars") {
            ok = poldsim::parseNumber(v, poldsim::GENERATED_LPARS_MAX, lpars);
            has_lpars = true;
        } else {
            return usage("unknown option " + args[i]);
        }
        if (!ok)
            return usage("bad value " + args[i] + " " + v);
    }
    // Checked after the loop so that the order of the options does not matter. --generate-sps 0
    // counts as absent: alone it generates nothing, and with --generate-hcas it is refused.
    if ((has_hcas && sps == 0) || (has_lpars && !has_hcas))
        return usage("--generate-hcas needs --generate-sps, --generate-lpars needs --generate-hcas");
    poldsim::Fabric fab;
    std::string err;
    // The order is fixed: the service processors are added to the loaded fabric, then the HCAs.
    // The first failure skips the rest and leaves its reason in err.
    if (!poldsim::loadFabric(args[0], fab, err) ||
        (sps > 0 && !poldsim::generateServiceProcessors(fab, sps, err)) ||
        (has_hcas && !poldsim::generateServerHcas(fab, hcas, lpars, err))) {
        std::fprintf(stderr, "fabric_gen: %s\n", err.c_str());
        return 2;
    }
    const std::string text = serverFacts(fab);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The cast relies on parseNumber holding v to max, which is itself an unsigned. On failure out
// keeps its value.
bool count(const std::string& text, unsigned max, unsigned& out)
{
    uint64_t v = 0;
    if (!poldsim::parseNumber(text, max, v))
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

int synth(const std::vector<std::string>& args)
{
    SynthOptions o;
    // One flag per required option. SynthOptions has defaults, so without the flags a forgotten
    // option would go unnoticed; --seed has no flag and may stay at its default.
    bool have[4] = {false, false, false, false};
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage(args[i] + " needs a value");
        const std::string& v = args[i + 1];
        bool ok;
        if (args[i] == "--switches")
            ok = have[0] = count(v, 254, o.switches);
        else if (args[i] == "--chips")
            ok = have[1] = count(v, 31, o.chips);
        else if (args[i] == "--ports")
            ok = have[2] = count(v, 63, o.ports);
        else if (args[i] == "--servers")
            ok = have[3] = count(v, 60000, o.servers);
        else if (args[i] == "--seed")
            ok = poldsim::parseNumber(v, UINT64_MAX, o.seed);
        else
            return usage("unknown option " + args[i]);
        if (!ok)
            return usage("bad value " + args[i] + " " + v);
    }
    if (!have[0] || !have[1] || !have[2] || !have[3])
        return usage("synth needs --switches, --chips, --ports and --servers");
    std::string text, err;
    // The limits above bound each number alone. Whether the numbers fit together is for
    // synthFabric to decide, and its reason is shown as a command-line error.
    if (!synthFabric(o, text, err))
        return usage(err);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage("");
    const std::string command = args[0];
    // With the command name removed, args[0] is the first argument of the command itself.
    args.erase(args.begin());
    if (command == "tables")
        return tables(args);
    if (command == "synth")
        return synth(args);
    if (command == "servers")
        return servers(args);
    return usage("unknown command " + command);
}
