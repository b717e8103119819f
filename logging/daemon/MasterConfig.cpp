/*
 * Reads the master and backup addresses and the verify setting from a small line-based text file,
 * and can exchange its first two lines on disk. Reading goes line by line: the position of a line
 * decides which address it fills, except that a VerifyMode line is taken as a setting wherever it
 * stands. While reading, the first line is also copied as a fixed-size field to a second file. The
 * exchange works on the raw lines and does not touch addresses already read, so a caller has to
 * read the file again to see its effect.
 */
#include "MasterConfig.h"

#include "DebugLog.h"
#include "Quilld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace quilld {

namespace {

// A longer line is cut to this length and its tail dropped; the tail does not become a line of its
// own, so the line count stays true.
const std::size_t LINE_MAX_READ = 127;
const std::size_t SNAP_SIZE = 15;

// compare() limits the range to the length of s, so a string shorter than the prefix is simply
// unequal and nothing is read past its end.
bool startsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Goes on after partial writes and signals until all n bytes are out. A write of 0 bytes counts as
// failure, which keeps the loop from running forever. On a failed write errno is left for the
// caller to log.
bool writeAllFd(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

bool writeSnapMaster(const std::string& path, const std::string& text)
{
    // The zeroed array supplies the padding. An address of 15 characters, the longest dotted form,
    // fills the field with no zero byte after it, so a reader must go by the size and not look for
    // a terminator.
    char field[SNAP_SIZE] = {};
    std::memcpy(field, text.data(), std::min(text.size(), SNAP_SIZE));
    // With O_NOFOLLOW the open fails when the last part of path is a symbolic link, so the file it
    // points to is not emptied.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAllFd(fd, field, sizeof field)) {
        DebugLine() << "ERROR. setSnapMasterKELM - cannot write " << path << ", errno "
                    << errnoText(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
}

int readMasterConfig(const std::string& path, const std::string& snap_path, MasterAddresses& out)
{
    const bool debug = srvTraceDebug >= 2;
    out = MasterAddresses();
    std::ifstream in(path);
    if (!in) {
        DebugLine() << "ERROR. open failure on elaMasterConfig. errno: " << errno << " "
                    << std::strerror(errno);
        return 0;
    }
    int verify = 0;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (line.size() > LINE_MAX_READ)
            line.resize(LINE_MAX_READ);
        // Files with CRLF line ends are accepted: with the carriage return left on, "none" would
        // not match below.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (debug)
            debugLine("KELM IP addrs from file: " + line);
        // The first line is copied as it stands, before it is checked to be an address. A failure
        // is logged in writeSnapMaster() and does not stop the reading; an empty file leaves the
        // snapshot untouched.
        if (n == 0)
            writeSnapMaster(snap_path, line);
        if (startsWith(line, "VerifyMode")) {
            const std::size_t eq = line.find('=');
            // For "VerifyMode=Yes" the sign is at index 10 and v is "Yes". Without a sign v is
            // empty, and with a space after it v is " Yes"; neither matches, and verify keeps its
            // value. Of several valid lines the last one wins.
            const std::string v = eq == std::string::npos ? "" : line.substr(eq + 1);
            if (startsWith(v, "Yes")) {
                verify = 1;
                if (debug)
                    debugLine(" VerifyMode = Yes ");
            } else if (startsWith(v, "No")) {
                verify = 0;
                if (debug)
                    debugLine(" VerifyMode = No ");
            } else if (debug) {
                debugLine("did not compare to Yes or No ");
                debugLine("tmp = " + v);
            }
            continue;
        }
        if (n > 1)
            continue;
        // Text that is no address ends as 0, just like "none"; only the log line tells them apart.
        // inet_aton() gives network byte order, and the value is kept that way.
        uint32_t& slot = n == 0 ? out.master : out.backup;
        in_addr a{};
        if (line == "none") {
            slot = 0;
        } else if (inet_aton(line.c_str(), &a) != 0) {
            slot = a.s_addr;
        } else {
            slot = 0;
            debugLine("ERROR. readMasterConfigFile - not an address: \"" + line + "\"");
        }
    }
    if (debug)
        debugLine("readMasterConfigFile - fclose() successful ");
    debugLine("SETTING MASTER AND BACKUP ");
    DebugLine() << "master_kelm: " << out.master;
    DebugLine() << "backup_kelm: " << out.backup;
    return verify;
}

int switchMasterBackup(const std::string& path)
{
    const bool debug = srvTraceDebug >= 2;
    debugLine("inside switch_master_backup ");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        debugLine("switch_master_backup() could not open file: " + path);
        return -1;
    }
    std::vector<std::string> lines;
    std::string line;
    // getline() reaches the end of the file on a last line without a newline: "a\nb" leaves this
    // false, "a\nb\n" leaves it true. The rewritten file then ends the way the old one did.
    bool last_newline = true;
    while (std::getline(in, line)) {
        lines.push_back(line);
        last_newline = !in.eof();
    }
    in.close();
    DebugLine() << "masterKELM " << (lines.size() > 0 ? lines[0] : "");
    DebugLine() << "backupKELM " << (lines.size() > 1 ? lines[1] : "");
    if (debug)
        for (std::size_t i = 2; i < 5 && i < lines.size(); ++i)
            DebugLine() << "extraline" << i - 1 << " " << lines[i];
    // With no usable backup the order stays, but the file is still rewritten below and the result
    // is 0, so success does not prove that an exchange took place.
    if (lines.size() < 2 || startsWith(lines[1], "none")) {
        debugLine("backupKELM is set to NONE in ela master config file");
    } else {
        debugLine("backupKELM is NOT set to NONE in ela master config file ");
        std::swap(lines[0], lines[1]);
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || last_newline)
            text += '\n';
    }

    // Written whole beside it, then renamed over it: a reader sees the old
    // file or the new one, never a mixture.
    struct stat st {};
    // mkstemp() creates its file with mode 0600; the old permission bits are kept here and put
    // back with fchmod(). The mask removes the file type bits of st_mode.
    const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string tmp = path + ".XXXXXX";
    // mkstemp() writes the chosen name over the six X characters, so it needs a writable,
    // zero-terminated buffer.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        DebugLine() << "ERROR. switch_master_backup - cannot write beside " << path << ", errno "
                    << errnoText(errno);
        return -1;
    }
    // fsync() comes before the rename, so that after a crash the final name does not stand for
    // data that never reached the disk.
    const bool ok = writeAllFd(fd, text.data(), text.size()) && fchmod(fd, mode) == 0 &&
                    fsync(fd) == 0;
    // close() may change errno, so the cause of a failed write, fchmod or fsync is kept here; a
    // failed rename sets errno afresh and is reported from there.
    const int err = errno;
    close(fd);
    if (!ok || rename(name.data(), path.c_str()) != 0) {
        DebugLine() << "ERROR. switch_master_backup - cannot replace " << path << ", errno "
                    << errnoText(ok ? errno : err);
        unlink(name.data());
        return -1;
    }
    return 0;
}

} // namespace quilld
