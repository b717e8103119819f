// The XML converter stand-in on its own: the document it makes of the
// tool's stanza text (well-formed, one stanza per "*FC" block, one keyword
// element per keyword line, text escaped), the command lines it refuses,
// and the test hooks that log its arguments and make it fail.

#include "vitalq_rig.h"

#include <string>
#include <vector>

using namespace vitalqrig;

namespace {

// Runs the converter as a child process and judges it by exit status and its two output streams. A
// test makes a Converter, writes stanza text to its input path, then calls run, so the file has to
// be in place first. The statuses keep the causes apart: 2 for a refused command line, 1 for input
// it cannot use or output it cannot write, 0 for a finished document.
struct Converter {
    qorntest::ScratchRoot root;
    // Members initialise in declaration order, so root has to stay above input, whose initialiser
    // calls it.
    std::string input = root.at("/in.txt");

    qorntest::ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        // The program path goes in front as argv[0]; callers pass just the arguments after it, and
        // env entries have the form NAME=value.
        std::vector<std::string> argv{CONVERTER};
        argv.insert(argv.end(), args.begin(), args.end());
        return qorntest::runProgram(argv, env, root.path());
    }
    // Well-formed by xmllint, read from standard input.
    bool wellFormed(const std::string& xml)
    {
        const std::string path = root.at("/out.xml");
        qorntest::writeFile(path, xml);
        return qorntest::runProgram({"/usr/bin/xmllint", "--noout", path}).exitCode() == 0;
    }
};

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after the last match's start, so overlapping matches count
    // too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(VitalqConverter, StanzaTextBecomesOneElementPerStanzaAndKeyword)
{
    Converter c;
    const std::string text = golden("netvpd_sw_3_2.golden") + golden("netvpd_bpa_7.golden");
    ASSERT_TRUE(qorntest::writeFile(c.input, text));
    qorntest::ProgramRun cluster = c.run({"-i", c.input, "-g", "c"});
    EXPECT_EQ(cluster.exitCode(), 0) << cluster.err;
    EXPECT_TRUE(c.wellFormed(cluster.out));
    EXPECT_EQ(cluster.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vpd scope=\"cluster\">\n", 0), 0u);
    EXPECT_EQ(count(cluster.out, "<stanza>"), count(text, "*FC "));
    // The newline put in front lets the first line match "\n*" as well. Without it the opening
    // "*FC" line would be missed and the expected count would be one short.
    EXPECT_EQ(count(cluster.out, "<kw name="), count("\n" + text, "\n*"));
    // Quotes of the cable lines are escaped.
    EXPECT_NE(cluster.out.find("<kw name=\"CB\">&quot;U5183.QT2.0000001-P1-C1-T1&quot; "), std::string::npos);

    qorntest::ProgramRun network = c.run({"-i", c.input, "-g", "n", "-n", "2"});
    EXPECT_EQ(network.exitCode(), 0);
    EXPECT_NE(network.out.find("<vpd scope=\"network\" network=\"2\">\n"), std::string::npos);
    EXPECT_TRUE(c.wellFormed(network.out));
}

// The documents, byte for byte, of the tool's whole network text (both
// scopes) and of a text holding every byte value, carriage returns, lines
// outside stanzas and a last line without its line end.
TEST(VitalqConverter, DocumentsEqualTheirGoldenFiles)
{
    Converter c;
    const std::string net1 = golden("netvpd_sw_3_2.golden") + golden("netvpd_sw_7_2.golden") +
                             golden("netvpd_bpa_3.golden") + golden("netvpd_bpa_7.golden");
    const std::string bytes = std::string(QORN_FIXTURE_DIR) + "/vpd/converter_bytes.txt";
    ASSERT_TRUE(qorntest::writeFile(c.input, net1));
    const struct {
        std::vector<std::string> args;
        const char* golden;
    } cases[] = {
        {{"-i", c.input, "-g", "c"}, "converter_net1_cluster.xml.golden"},
        {{"-i", c.input, "-g", "n", "-n", "1"}, "converter_net1_network1.xml.golden"},
        {{"-i", bytes, "-g", "n", "-n", "2"}, "converter_bytes_network2.xml.golden"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.golden);
        qorntest::ProgramRun r = c.run(t.args);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(r.out, golden(t.golden));
        EXPECT_EQ(r.err, "");
    }
    // A document that cannot be written whole is no success.
    int status = 0;
    // Writes to /dev/full fail with no space left. The redirection needs a shell, hence
    // runCommand, which hands back a wait status to be unpacked with the W macros.
    qorntest::runCommand(CONVERTER + " -i " + c.input + " -g c >/dev/full 2>/dev/null", &status);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(VitalqConverter, AnyBytesGiveAWellFormedDocument)
{
    Converter c;
    // The two lines before the first "*FC" belong to no stanza and vanish, as does "no keyword
    // here". The carriage return goes, the bytes 01, ff and c3 become one question mark apiece,
    // the lone "*" yields an empty name, and the final "*SN" counts without a line end.
    ASSERT_TRUE(qorntest::writeFile(c.input, "junk before\n*DS not in a stanza\n"
                                             "*FC N/A\r\n*DS a&b <c> \"d\" 'e'\n"
                                             "*Y\"L \x01\xff\xc3 end\nno keyword here\n*\n*FC N/A\n*SN"));
    qorntest::ProgramRun r = c.run({"-g", "c", "-i", c.input});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_TRUE(c.wellFormed(r.out)) << r.out;
    EXPECT_EQ(r.out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<vpd scope=\"cluster\">\n"
                     "  <stanza>\n"
                     "    <kw name=\"FC\">N/A</kw>\n"
                     "    <kw name=\"DS\">a&amp;b &lt;c&gt; &quot;d&quot; 'e'</kw>\n"
                     "    <kw name=\"Y&quot;L\">??? end</kw>\n"
                     "    <kw name=\"\"></kw>\n"
                     "  </stanza>\n"
                     "  <stanza>\n"
                     "    <kw name=\"FC\">N/A</kw>\n"
                     "    <kw name=\"SN\"></kw>\n"
                     "  </stanza>\n"
                     "</vpd>\n");
}

TEST(VitalqConverter, RefusesOtherCommandLinesAndInputsWithoutStanzas)
{
    Converter c;
    ASSERT_TRUE(qorntest::writeFile(c.input, golden("netvpd_bpa_3.golden")));
    // The input file holds real stanzas, so a refusal can come from the arguments alone: missing
    // or repeated options, a scope other than c or n, or a network number that is absent with n,
    // not numeric, or given with c.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"-i", c.input},
        {"-i", c.input, "-g"},
        {"-i", c.input, "-g", "x"},
        {"-i", c.input, "-g", "n"},
        {"-i", c.input, "-g", "n", "-n", "x"},
        {"-i", c.input, "-g", "c", "-n", "1"},
        {"-i", c.input, "-i", c.input, "-g", "c"},
        {"-i", c.input, "-g", "c", "extra"},
        {"-q", "-i", c.input, "-g", "c"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(joined(args));
        qorntest::ProgramRun r = c.run(args);
        EXPECT_EQ(r.exitCode(), 2);
        EXPECT_EQ(r.out, "");
    }

    // Well-formed arguments with useless input give 1 rather than 2. The explicit std::string()
    // keeps both list elements of one type, which the braced range needs.
    for (const std::string& text : {std::string(), std::string("*DS no stanza\nplain line\n")}) {
        ASSERT_TRUE(qorntest::writeFile(c.input, text));
        qorntest::ProgramRun r = c.run({"-i", c.input, "-g", "c"});
        EXPECT_EQ(r.exitCode(), 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("no stanzas"), std::string::npos);
    }
    qorntest::ProgramRun missing = c.run({"-i", c.root.at("/nothing.txt"), "-g", "c"});
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_EQ(missing.out, "");
}

TEST(VitalqConverter, TestHooksLogArgumentsAndForceTheStatus)
{
    Converter c;
    ASSERT_TRUE(qorntest::writeFile(c.input, golden("netvpd_bpa_3.golden")));
    const std::string log = c.root.at("/args.log");
    EXPECT_EQ(c.run({"-i", c.input, "-g", "c"}, {"TAVIXML_LOG=" + log}).exitCode(), 0);
    // TAVIXML_EXIT overrides a run that would otherwise succeed, and the forced run writes no
    // document.
    qorntest::ProgramRun forced = c.run({"-i", c.input, "-g", "n", "-n", "1"}, {"TAVIXML_LOG=" + log, "TAVIXML_EXIT=5"});
    EXPECT_EQ(forced.exitCode(), 5);
    EXPECT_EQ(forced.out, "");
    // Logged before any check of the arguments.
    EXPECT_EQ(c.run({"bad"}, {"TAVIXML_LOG=" + log}).exitCode(), 2);
    // Three runs leave three lines: the log is appended to, holds the arguments joined by single
    // blanks without the program name, and includes the forced failure.
    EXPECT_EQ(qorntest::readFile(log), "-i " + c.input + " -g c\n-i " + c.input + " -g n -n 1\nbad\n");
}

} // namespace
