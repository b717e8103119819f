// The switch daemon's SNMP settings file: what a file gives, what each bad
// line reports, and that no report names a community.

#include "ScratchRoot.h"
#include "snmp/SnmpSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Ends each line with a newline, so that two reports are equal only if their lines are split
// alike, and an empty report becomes an empty string. A failed comparison then shows the whole
// report at once.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// A bad line is reported with its number, counted from 1 with blanks and comments included, and
// leaves the setting at its earlier value: "retries=99" keeps 3. Spaces around key and value are
// dropped but inner ones stay, as in "wr two". An empty community is reported like a missing one.
TEST(SnmpSettings, FileContentsAndReports)
{
    qorntest::ScratchRoot root;
    const std::string path = root.at(SNMP_SETTINGS_FILE);
    const std::string head = "ERROR: SNMP settings file=" + path;
    struct Case {
        const char* name;
        const char* text; // null: no file
        std::string read, write;
        // The file gives milliseconds, the settings hold microseconds: timeout_ms=200 becomes
        // 200000. Without a valid line the default of 60000000, one minute, stays.
        long timeout_us;
        int retries;
        std::vector<std::string> report;
    } cases[] = {
        {"no file", nullptr, "", "", 60000000, 3, {head + ": no read community.", head + ": no write community."}},
        {"both communities, comments and blanks",
         "# switches\n\nread_community=rd-one\n  write_community = wr two  \n",
         "rd-one", "wr two", 60000000, 3, {}},
        {"a key missing", "write_community=wr\n", "", "wr", 60000000, 3, {head + ": no read community."}},
        {"a key empty", "read_community=\nwrite_community=wr\n", "", "wr", 60000000, 3,
         {head + ": no read community."}},
        {"time-out and retries", "read_community=r\nwrite_community=w\ntimeout_ms=200\nretries=0\n", "r", "w", 200000,
         0, {}},
        {"bad lines count alone",
         "read_community=r\nsecret-without-equals\nwrite_community=w\ncolour=blue\ntimeout_ms=soon\nretries=99\n"
         "timeout_ms=0\n=x\n",
         "r", "w", 60000000, 3,
         {head + " line=2: not key=value.", head + " line=4: unknown key colour.",
          head + " line=5: bad number for timeout_ms (1 to 86400000).",
          head + " line=6: bad number for retries (0 to 20).",
          head + " line=7: bad number for timeout_ms (1 to 86400000).", head + " line=8: unknown key (empty)."}},
        {"the last of a key wins", "read_community=a\nread_community=b\nwrite_community=w\n", "b", "w", 60000000, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, so that each case starts without one.
        unlink(path.c_str());
        if (c.text != nullptr) {
            ASSERT_TRUE(qorntest::writeFile(path, c.text));
            // A file that group or others can read adds a warning to the report, which these cases
            // do not expect.
            ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        }
        // Fresh for each case, so a value from an earlier file cannot pass for a default.
        SnmpSettings s;
        const std::vector<std::string> report = readSnmpSettings(path, s);
        EXPECT_EQ(joined(report), joined(c.report));
        EXPECT_EQ(s.read_community, c.read);
        EXPECT_EQ(s.write_community, c.write);
        EXPECT_EQ(s.timeout_us, c.timeout_us);
        EXPECT_EQ(s.retries, c.retries);
        if (c.text != nullptr) {
            // The line without an equals sign might be a mistyped community, so the report gives
            // its number and not its text.
            EXPECT_EQ(joined(report).find("secret"), std::string::npos);
        }
    }
}

TEST(SnmpSettings, ModeAndUnreadableFile)
{
    qorntest::ScratchRoot root;
    const std::string path = root.at(SNMP_SETTINGS_FILE);
    ASSERT_TRUE(qorntest::writeFile(path, "read_community=r\nwrite_community=w\n"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    SnmpSettings s;
    EXPECT_EQ(joined(readSnmpSettings(path, s)),
              "WARNING: SNMP settings file=" + path + " mode=0644: readable by group or others.\n");
    EXPECT_EQ(s.read_community, "r");

    // A directory where the file should be: reported, and no community.
    const std::string dir = root.path() + "/SmdSnmp.d";
    // Mode 0700 keeps the mode warning out of the expected report.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    SnmpSettings d;
    EXPECT_EQ(joined(readSnmpSettings(dir, d)), "ERROR: SNMP settings file=" + dir +
                                                    " line=0: cannot read: Is a directory.\n"
                                                    "ERROR: SNMP settings file=" + dir + ": no read community.\n"
                                                    "ERROR: SNMP settings file=" + dir + ": no write community.\n");
}

// The load takes no path and finds the file under the scratch root. retries=1 differs from the
// default of 3, so it can only come from the file, while the time-out, which the file leaves out,
// keeps its default.
TEST(SnmpSettings, ProcessSettingsComeFromTheInstallationRoot)
{
    qorntest::ScratchRoot root;
    ASSERT_TRUE(qorntest::writeFile(root.at(SNMP_SETTINGS_FILE), "read_community=r1\nwrite_community=w1\nretries=1\n"));
    ASSERT_EQ(chmod(root.at(SNMP_SETTINGS_FILE).c_str(), 0600), 0);
    EXPECT_TRUE(loadProcessSnmpSettings().empty());
    EXPECT_EQ(processSnmpSettings().read_community, "r1");
    EXPECT_EQ(processSnmpSettings().write_community, "w1");
    EXPECT_EQ(processSnmpSettings().retries, 1);
    EXPECT_EQ(processSnmpSettings().timeout_us, SnmpSettings::DEFAULT_TIMEOUT_US);
}

} // namespace
