/*
 * Reads the SNMP settings file into a settings object, collecting report lines instead of stopping
 * at the first error, and holds the one copy the process uses. Lines are trimmed, split at "=" and
 * matched by key; a bad line is reported and the rest still count. The check for missing
 * communities comes last, so it also covers a file that is absent or unreadable. Loading stores
 * its result through the setter, which takes no lock, so it has to be done before other threads
 * read the settings.
 */
#include "snmp/SnmpSettings.h"

#include "UfraPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const long MAX_TIMEOUT_MS = 86400000L;
const int MAX_RETRIES = 20;

// Carriage return is among the stripped characters because the file is opened in binary mode: a
// line ending in CR LF still carries its CR after getline. Text of blanks alone gives an empty
// string.
std::string trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Accepts plain digits only, so a sign, a blank inside or a unit is refused. The limit of nine
// digits keeps stol from overflowing, since 999999999 fits even a 32-bit long; it also refuses a
// small value padded with zeros to ten digits. On failure out is left untouched, which is how a
// key keeps its earlier value.
bool number(const std::string& text, long min, long max, long& out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long v = std::stol(text);
    if (v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

std::vector<std::string> readSnmpSettings(const std::string& path, SnmpSettings& out)
{
    std::vector<std::string> report;
    auto lineError = [&](int line, const std::string& reason) {
        report.push_back("ERROR: SNMP settings file=" + path + " line=" + std::to_string(line) + ": " + reason + ".");
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            lineError(0, std::string("cannot read: ") + std::strerror(errno));
    } else {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        if (S_ISDIR(st.st_mode) || !in || !(text << in.rdbuf())) {
            const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
            lineError(0, std::string("cannot read: ") + std::strerror(e != 0 ? e : EIO));
        } else {
            // Mask 044 picks the read bits of group and others: mode 0640 leaves 040 and warns,
            // mode 0600 leaves 0 and does not. The settings are read either way.
            if ((st.st_mode & 044) != 0) {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
                report.push_back("WARNING: SNMP settings file=" + path + " mode=" + mode +
                                 ": readable by group or others.");
            }
            std::string line;
            for (int number_of_line = 1; std::getline(text, line); ++number_of_line) {
                const std::string t = trimmed(line);
                if (t.empty() || t[0] == '#')
                    continue;
                // Only the first "=" splits the line, so a community may contain one:
                // "read_community = a=b" gives the value "a=b".
                const size_t eq = t.find('=');
                if (eq == std::string::npos) {
                    // The line itself is not shown: it may hold a community.
                    lineError(number_of_line, "not key=value");
                    continue;
                }
                const std::string key = trimmed(t.substr(0, eq));
                const std::string value = trimmed(t.substr(eq + 1));
                long n = 0;
                // A repeated key overwrites the earlier value. An empty community is stored as it
                // is and then reported as missing below.
                if (key == "read_community") {
                    out.read_community = value;
                } else if (key == "write_community") {
                    out.write_community = value;
                } else if (key == "timeout_ms") {
                    // The file gives milliseconds and the setting holds microseconds: 60000
                    // becomes 60000000.
                    if (number(value, 1, MAX_TIMEOUT_MS, n))
                        out.timeout_us = n * 1000;
                    else
                        lineError(number_of_line, "bad number for timeout_ms (1 to 86400000)");
                } else if (key == "retries") {
                    if (number(value, 0, MAX_RETRIES, n))
                        out.retries = static_cast<int>(n);
                    else
                        lineError(number_of_line, "bad number for retries (0 to 20)");
                } else {
                    lineError(number_of_line, "unknown key " + (key.empty() ? std::string("(empty)") : key));
                }
            }
        }
    }
    if (out.read_community.empty())
        report.push_back("ERROR: SNMP settings file=" + path + ": no read community.");
    if (out.write_community.empty())
        report.push_back("ERROR: SNMP settings file=" + path + ": no write community.");
    return report;
}

namespace {

// A static inside the function is made on first use, so it exists even when a caller runs during
// static initialisation.
SnmpSettings& settingsOfProcess()
{
    static SnmpSettings settings;
    return settings;
}

} // namespace

const SnmpSettings& processSnmpSettings()
{
    return settingsOfProcess();
}

void setProcessSnmpSettings(const SnmpSettings& settings)
{
    settingsOfProcess() = settings;
}

std::vector<std::string> loadProcessSnmpSettings()
{
    SnmpSettings settings;
    std::vector<std::string> report = readSnmpSettings(ufraPath(SNMP_SETTINGS_FILE), settings);
    // Stored even when the report holds errors, so the valid lines take effect and the others
    // leave their defaults.
    setProcessSnmpSettings(settings);
    return report;
}
