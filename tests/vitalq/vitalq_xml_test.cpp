// The VPD tool running itself and the XML export, as installed programs:
// the arguments each child gets (through a recording wrapper and strace),
// the files the export leaves in its working directory and their XML, and
// every way the export fails, each reported with status 4 and no text file
// left behind.

#include "vitalq_rig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace vitalqrig;

namespace {

const std::string TEXT_FILE = "5183-QT2.txt";
const std::string CLUSTER_XML = "5183-QT2-bycluster.xml";
const std::string CLUSTER_DONE = "XML file generated successfully as 5183-QT2-bycluster.xml\n";
const std::string NETWORK_DONE = "XML file generated successfully as 5183-QT2-bynetwork(#).xml\n";
const std::string FAILED = "XML generation failed\n";

std::string net1Text()
{
    return golden("netvpd_sw_3_2.golden") + golden("netvpd_sw_7_2.golden") + golden("netvpd_bpa_3.golden") +
           golden("netvpd_bpa_7.golden");
}

std::string net2Text() { return golden("netvpd_sw_3_6.golden") + golden("netvpd_bpa_3.golden"); }

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the converter stand-in makes of text with these arguments.
std::string converted(const ToolRoot& t, const std::string& text, const std::vector<std::string>& args)
{
    const std::string input = t.root.at("/converter-input.txt");
    EXPECT_TRUE(qorntest::writeFile(input, text));
    std::vector<std::string> argv{CONVERTER, "-i", input};
    argv.insert(argv.end(), args.begin(), args.end());
    qorntest::ProgramRun p = qorntest::runProgram(argv);
    EXPECT_EQ(p.exitCode(), 0) << p.err;
    return p.out;
}

void expectWellFormed(const std::string& path)
{
    qorntest::ProgramRun p = qorntest::runProgram({"/usr/bin/xmllint", "--noout", path});
    EXPECT_EQ(p.exitCode(), 0) << path << ": " << p.err;
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Replaces the installed tool by a script that appends its arguments to
// LOG (one line per run, each argument in brackets) and runs the real tool,
// now at REAL. Runs started by the test itself go to REAL directly, so the
// log holds the children only.
struct RecordingTool {
    const ToolRoot& t;
    std::string real, log;
    explicit RecordingTool(const ToolRoot& t, const std::string& env_line = std::string())
        : t(t), real(t.bin + "/vitalq.real"), log(t.root.at("/tool.log"))
    {
        EXPECT_EQ(rename(t.tool.c_str(), real.c_str()), 0);
        EXPECT_TRUE(qorntest::writeFile(t.tool, "#!/bin/sh\n"
                                                "{ printf run; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" +
                                                    log + "'\n" + env_line + "exec '" + real + "' \"$@\"\n"));
        EXPECT_EQ(chmod(t.tool.c_str(), 0755), 0);
    }
    ToolRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const
    {
        return t.runAs(real, args, env);
    }
    std::string runs() const { return qorntest::readFile(log); }
};

TEST(VitalqSelfRun, NetworkRulesStartTheInstalledToolWithYAllOnly)
{
    ToolRoot t;
    RecordingTool rec(t);
    for (const char* kind : {"switch", "bpa", "netvpd"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(qorntest::writeFile(rec.log, ""));
        ToolRun r = rec.run({"-y", kind, "-n", "1"});
        EXPECT_EQ(r.rc, 0);
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(rec.runs(), "run [-y] [all]\n");
    }
}

TEST(VitalqSelfRun, ToolMissingFromTheBinDirectoryIsStatus4)
{
    ToolRoot t;
    ASSERT_EQ(unlink(t.tool.c_str()), 0);
    for (const char* kind : {"switch", "bpa", "netvpd"}) {
        SCOPED_TRACE(kind);
        qorntest::ProgramRun p = qorntest::runProgram({VITALQ, "-y", kind, "-n", "1"}, {}, t.work);
        EXPECT_EQ(p.exitCode(), 4);
        EXPECT_EQ(p.out, "");
    }
    // A program there that cannot be executed is no better.
    ASSERT_TRUE(qorntest::writeFile(t.tool, "#!/bin/sh\necho location id:  nwk 1 type 5 frame 3 cage 2\n"));
    qorntest::ProgramRun p = qorntest::runProgram({VITALQ, "-y", "switch", "-n", "1"}, {}, t.work);
    EXPECT_EQ(p.exitCode(), 4);
    EXPECT_EQ(p.out, "");
}

TEST(VitalqSelfRun, ExportAndPhysicalQueryTakePrecedence)
{
    ToolRoot t;
    // -y all and -n would be the dump and a network query: -x goes first.
    ToolRun r = t.run({"-y", "all", "-x", "network", "-n", "1"});
    EXPECT_EQ(r.out, NETWORK_DONE);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(entries(t.work), std::vector<std::string>{"5183-QT2-bynetwork1.xml"});

    ToolRoot t2;
    r = t2.run({"-y", "switch", "-f", "3", "-x", "cluster"});
    EXPECT_EQ(r.out, CLUSTER_DONE);
    EXPECT_EQ(r.rc, 0);

    // The physical query goes before the export.
    ToolRoot t3;
    r = t3.run({"-x", "cluster", "-y", "physical", "-f", "3", "-c", "2"});
    EXPECT_EQ(r.out, "U3.5\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(std::filesystem::is_empty(t3.work));
}

TEST(VitalqXmlExport, ClusterRunsBothNetworksThenTheConverter)
{
    ToolRoot t;
    RecordingTool rec(t);
    const std::string conv_log = t.root.at("/converter.log");
    ToolRun r = rec.run({"-x", "cluster"}, {"TAVIXML_LOG=" + conv_log});
    EXPECT_EQ(r.out, CLUSTER_DONE);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(t.work), std::vector<std::string>{CLUSTER_XML});
    // Each text export runs its own listing; network 0 takes no part.
    EXPECT_EQ(rec.runs(), "run [-y] [netvpd] [-n] [1]\nrun [-y] [all]\n"
                          "run [-y] [netvpd] [-n] [2]\nrun [-y] [all]\n");
    EXPECT_EQ(qorntest::readFile(conv_log), "-i 5183-QT2.txt -g c\n");

    const std::string xml = qorntest::readFile(t.inWork(CLUSTER_XML));
    EXPECT_EQ(xml, converted(t, net1Text() + net2Text(), {"-g", "c"}));
    EXPECT_EQ(count(xml, "<stanza>"), count(net1Text() + net2Text(), "*FC "));
    EXPECT_EQ(count(xml, "AB12CD"), 0);
    expectWellFormed(t.inWork(CLUSTER_XML));
}

TEST(VitalqXmlExport, NetworkExportsAndOverwritesTheResult)
{
    ToolRoot t;
    const std::string conv_log = t.root.at("/converter.log");
    const std::string result = t.inWork("5183-QT2-bynetwork1.xml");
    ASSERT_TRUE(qorntest::writeFile(result, std::string(200000, 'x')));
    ToolRun r = t.run({"-x", "network", "-n", "1"}, {"TAVIXML_LOG=" + conv_log});
    EXPECT_EQ(r.out, NETWORK_DONE);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(entries(t.work), std::vector<std::string>{"5183-QT2-bynetwork1.xml"});
    EXPECT_EQ(qorntest::readFile(result), converted(t, net1Text(), {"-g", "n", "-n", "1"}));
    expectWellFormed(result);

    r = t.run({"-x", "network", "-n", "2"}, {"TAVIXML_LOG=" + conv_log});
    EXPECT_EQ(r.out, NETWORK_DONE);
    EXPECT_EQ(r.rc, 0);
    const std::string xml2 = qorntest::readFile(t.inWork("5183-QT2-bynetwork2.xml"));
    EXPECT_EQ(count(xml2, "<stanza>"), count(net2Text(), "*FC "));
    expectWellFormed(t.inWork("5183-QT2-bynetwork2.xml"));
    EXPECT_EQ(qorntest::readFile(conv_log), "-i 5183-QT2.txt -g n -n 1\n-i 5183-QT2.txt -g n -n 2\n");
}

// strace sees the exact programs and arguments, and no pause: the run ends
// once its steps have.
TEST(VitalqXmlExport, StepsAreTheseProgramsWithTheseArgumentsAndNoSleep)
{
    ToolRoot t;
    const std::string trace = t.root.at("/strace.log");
    qorntest::ProgramRun p = qorntest::runProgram({"/usr/bin/strace", "-f", "-qq", "-s", "4096", "-e",
                                                   "trace=execve,nanosleep,clock_nanosleep", "-e", "signal=none",
                                                   "-o", trace, t.tool, "-x", "network", "-n", "2"},
                                                  // The leak checker of the sanitized build cannot run traced.
                                                  {"ASAN_OPTIONS=detect_leaks=0"}, t.work);
    ASSERT_EQ(p.exitCode(), 0) << p.err;
    EXPECT_EQ(p.out, NETWORK_DONE);
    const std::string log = qorntest::readFile(trace);
    // The successful execve lines: the path, then the argument list as
    // strace writes it.
    std::vector<std::string> execs;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find("execve(\""), open = line.find("\", [");
        const std::size_t close = line.find("], ", open == std::string::npos ? 0 : open);
        if (call == std::string::npos || open == std::string::npos || close == std::string::npos ||
            line.compare(line.size() - 4, 4, " = 0") != 0)
            continue;
        execs.push_back(line.substr(call + 8, open - call - 8) + " " + line.substr(open + 4, close - open - 4));
    }
    const std::string q = "\"" + t.tool + "\", ";
    EXPECT_EQ(execs, (std::vector<std::string>{
                         t.tool + " \"" + t.tool + "\", \"-x\", \"network\", \"-n\", \"2\"",
                         t.tool + " " + q + "\"-y\", \"netvpd\", \"-n\", \"2\"",
                         t.tool + " " + q + "\"-y\", \"all\"",
                         t.converter + " \"" + t.converter + "\", \"-i\", \"5183-QT2.txt\", \"-g\", \"n\", \"-n\", \"2\"",
                     }))
        << log;
    EXPECT_EQ(log.find("nanosleep"), std::string::npos) << log;
}

TEST(VitalqXmlExport, FailuresAreReportedAndTheTextFileGoes)
{
    struct Failure {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool remove_converter;
        bool converter_runs;
    };
    const Failure failures[] = {
        {"converter fails", {"-x", "cluster"}, {"TAVIXML_EXIT=3"}, false, true},
        {"converter fails for a network", {"-x", "network", "-n", "2"}, {"TAVIXML_EXIT=3"}, false, true},
        {"converter writes nothing", {"-x", "network", "-n", "1"}, {"TAVIXML_EXIT=0"}, false, true},
        {"converter missing", {"-x", "cluster"}, {}, true, false},
        // An empty network is the converter's to judge; the stand-in
        // refuses text without stanzas.
        {"empty network", {"-x", "network", "-n", "0"}, {}, false, true},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        ToolRoot t;
        if (f.remove_converter) {
            ASSERT_EQ(unlink(t.converter.c_str()), 0);
        }
        std::vector<std::string> env = f.env;
        const std::string conv_log = t.root.at("/converter.log");
        env.push_back("TAVIXML_LOG=" + conv_log);
        // The good result of an earlier run.
        const std::string result =
            f.args[1] == "cluster" ? CLUSTER_XML : "5183-QT2-bynetwork" + f.args[3] + ".xml";
        ASSERT_TRUE(qorntest::writeFile(t.inWork(result), "<old/>\n"));
        ToolRun r = t.run(f.args, env);
        EXPECT_EQ(r.out, FAILED);
        EXPECT_EQ(r.rc, 4);
        EXPECT_FALSE(qorntest::fileExists(t.inWork(TEXT_FILE)));
        EXPECT_EQ(qorntest::fileExists(conv_log), f.converter_runs);
        // The failed run leaves it as it was, and nothing of its own.
        EXPECT_EQ(qorntest::readFile(t.inWork(result)), "<old/>\n");
        EXPECT_EQ(entries(t.work), std::vector<std::string>{result});
    }
}

// The database goes missing under the text exports (the parent opened it):
// they end with status 3, and the converter is not run.
TEST(VitalqXmlExport, TextExportWithoutDatabaseFails)
{
    ToolRoot t;
    RecordingTool rec(t, "UFRA_ROOT=/nonexistent-vitalq-root; export UFRA_ROOT\n");
    const std::string conv_log = t.root.at("/converter.log");
    const std::string stale = t.inWork(CLUSTER_XML);
    ASSERT_TRUE(qorntest::writeFile(stale, "<old/>\n"));
    ToolRun r = rec.run({"-x", "cluster"}, {"TAVIXML_LOG=" + conv_log});
    EXPECT_EQ(r.out, FAILED);
    EXPECT_EQ(r.rc, 4);
    EXPECT_FALSE(qorntest::fileExists(t.inWork(TEXT_FILE)));
    EXPECT_FALSE(qorntest::fileExists(conv_log));
    EXPECT_EQ(rec.runs(), "run [-y] [netvpd] [-n] [1]\n");
    // The earlier result is not touched by the failed run.
    EXPECT_EQ(qorntest::readFile(stale), "<old/>\n");
}

// Symbolic links planted at the export's file names are not followed: the
// export fails and the files they point to keep their contents.
TEST(VitalqXmlExport, LinksAtTheFileNamesAreNotFollowed)
{
    for (const std::string& name : {TEXT_FILE, CLUSTER_XML}) {
        SCOPED_TRACE(name);
        ToolRoot t;
        const std::string victim = t.root.at("/victim");
        ASSERT_TRUE(qorntest::writeFile(victim, "keep\n"));
        ASSERT_EQ(symlink(victim.c_str(), t.inWork(name).c_str()), 0);
        ToolRun r = t.run({"-x", "cluster"});
        EXPECT_EQ(r.out, FAILED);
        EXPECT_EQ(r.rc, 4);
        EXPECT_EQ(qorntest::readFile(victim), "keep\n");
        EXPECT_FALSE(qorntest::fileExists(t.inWork(TEXT_FILE)));
    }
}

} // namespace
