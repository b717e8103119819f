// The resource controller's client library, standing in: reply packets are
// appended to a log, the short status is read from a script.

#include "karsh.h"

#include "UfraPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char REPLY_LOG[] = "/var/ufra/log/karsh.replies";
const char STATUS_SCRIPT[] = "/opt/ufra/data/karsh.status";

// Where the controller's header keeps the request's number (its own layout).
const std::size_t HDR_SEQ_OFF = 4;

// Reply layout (the daemon-support library's).
const std::size_t RPY_RC_OFF = 118;
const std::size_t RPY_OBJ_OFF = 120;
const std::size_t RPY_NAME_OFF = 187;
const std::size_t RPY_NAME_SIZE = 30;
// Follows the name directly (187 + 30 = 217) and runs to the end of the packet.
const std::size_t RPY_MSG_OFF = 217;

// Status entry layout.
const std::size_t ENTRY_SIZE = 100;
const std::size_t ENTRY_TEXT_OFF = 4;
const std::size_t ENTRY_TEXT_SIZE = 65;
const std::size_t ENTRY_MARGIN_OFF = 69;
// The fields fill the entry: 4 + 65 = 69 and 69 + 31 = 100.
const std::size_t ENTRY_MARGIN_SIZE = 31;

// The one header kept between calls: each karshrrqs overwrites it, and karshsrpy recognises it by
// address.
char header_copy[KARSH_HDR_SIZE];

// Copied bytewise because p need not be aligned for a 16-bit read; the value is taken in the
// machine's byte order.
int16_t readI16(const char* p)
{
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A zero-terminated text of at most width bytes at p.
std::string fieldText(const char* p, std::size_t width)
{
    std::size_t n = 0;
    while (n < width && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

// Tabs separate the log's fields and line feeds its records, so neither may appear raw in a text.
// The backslash is doubled to keep the escapes unambiguous; byte 0x07 becomes "\x07".
std::string escaped(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string hex(const char* p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Plain char may be signed; without the cast a byte such as 0xF0 could give a negative
        // index.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

struct StatusEntry {
    std::string margin;
    std::string text;
};

// The conversation under way: the scripted parts and where it stands.
std::vector<std::vector<StatusEntry>> stat_parts;
// Position of the next entry to hand out, kept from one karshstat call to the next and reset by
// loadStatusScript.
std::size_t stat_part = 0;
std::size_t stat_entry = 0;

// Each line holds a margin, a tab and a text; empty lines separate the parts, and several in a row
// count as one. The lines "A\tx", "", "", "B\ty" give two parts of one entry each.
bool loadStatusScript()
{
    std::ifstream in(ufraPath(STATUS_SCRIPT));
    if (!in)
        return false;
    // Starts with one empty part, so back() is valid below and an empty script still yields one
    // answer without entries.
    stat_parts.assign(1, {});
    stat_part = 0;
    stat_entry = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!stat_parts.back().empty())
                stat_parts.emplace_back();
            continue;
        }
        const std::size_t tab = line.find('\t');
        StatusEntry e;
        // Without a tab the whole line becomes the margin and the text stays empty.
        e.margin = line.substr(0, tab);
        if (tab != std::string::npos)
            e.text = line.substr(tab + 1);
        stat_parts.back().push_back(e);
    }
    // An empty line at the end of the script opens a part that gets no entries; dropping it avoids
    // an empty last answer.
    if (stat_parts.size() > 1 && stat_parts.back().empty())
        stat_parts.pop_back();
    return true;
}

void putEntry(char* p, const StatusEntry& e)
{
    std::memset(p, 0, ENTRY_SIZE);
    // At most 64 text bytes and 30 margin bytes are copied, so the zero from memset still ends
    // each field.
    std::memcpy(p + ENTRY_TEXT_OFF, e.text.data(), std::min(e.text.size(), ENTRY_TEXT_SIZE - 1));
    std::memcpy(p + ENTRY_MARGIN_OFF, e.margin.data(),
                std::min(e.margin.size(), ENTRY_MARGIN_SIZE - 1));
}

} // namespace

// The copy lasts until the next call. req must have KARSH_HDR_SIZE readable bytes.
extern "C" char* karshrrqs(const char* req)
{
    std::memcpy(header_copy, req, KARSH_HDR_SIZE);
    return header_copy;
}

extern "C" int karshsrpy(const char* hdr, const char* reply, int length, int cont)
{
    if (hdr == nullptr || reply == nullptr || length < 0)
        return -1;
    const std::size_t len = static_cast<std::size_t>(length);
    uint32_t seq = 0;
    std::memcpy(&seq, hdr + HDR_SEQ_OFF, sizeof seq);
    std::string line = "seq=" + std::to_string(seq);
    // Tells whether the caller passed the pointer from karshrrqs; an equal header stored elsewhere
    // gives 0.
    line += "\thdr=" + std::string(hdr == header_copy ? "1" : "0");
    line += "\tcont=" + std::to_string(cont);
    line += "\tlen=" + std::to_string(length);
    if (cont == KARSH_CONT_STATUS) {
        // The length test keeps the unsigned subtraction from wrapping; a header plus 300 bytes
        // counts as 3 entries.
        line += "\tentries=" + std::to_string(len >= KARSH_HDR_SIZE ? (len - KARSH_HDR_SIZE) / ENTRY_SIZE : 0);
    } else if (len >= RPY_MSG_OFF) {
        line += "\trc=" + std::to_string(readI16(reply + RPY_RC_OFF));
        line += "\tobj=" + std::to_string(readI16(reply + RPY_OBJ_OFF));
        line += "\tname=" + escaped(fieldText(reply + RPY_NAME_OFF, RPY_NAME_SIZE));
        line += "\tmsg=" + escaped(fieldText(reply + RPY_MSG_OFF, len - RPY_MSG_OFF));
    }
    line += "\thex=" + hex(reply, len);
    line += '\n';

    // One write per packet: a reader never sees half a line.
    const int fd = open(ufraPath(REPLY_LOG).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const ssize_t w = write(fd, line.data(), line.size());
    close(fd);
    // A partial write counts as a failure, though its bytes stay in the log.
    return w == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

extern "C" int karshstat(const char* host, const char* subsys, pid_t pid, short* len, char* buf,
                         int* cont)
{
    (void)host;
    (void)subsys;
    (void)pid;
    if (len == nullptr || buf == nullptr || cont == nullptr)
        return -1;
    // The first call of a conversation reloads the script and starts from its beginning; later
    // calls go on from the saved position.
    if (*cont == KARSH_STAT_FIRST && !loadStatusScript())
        return -1;
    if (*cont == 0 || *len < static_cast<short>(KARSH_HDR_SIZE))
        return -1;
    // Whole entries only: 250 bytes after the header leave room for 2.
    const std::size_t room = (static_cast<std::size_t>(*len) - KARSH_HDR_SIZE) / ENTRY_SIZE;
    std::memset(buf, 0, KARSH_HDR_SIZE);
    if (stat_part >= stat_parts.size())
        return -1;
    // One call stays inside one part.
    const std::vector<StatusEntry>& part = stat_parts[stat_part];
    std::size_t n = 0;
    // A part larger than the room is spread over several calls: 5 entries with room for 2 go out
    // as 2, 2 and 1.
    while (n < room && stat_entry < part.size())
        putEntry(buf + KARSH_HDR_SIZE + ENTRY_SIZE * n++, part[stat_entry++]);
    // Moving on at once lets the call that delivers the last entries set cont to 0, with no extra
    // empty call.
    if (stat_entry >= part.size()) {
        ++stat_part;
        stat_entry = 0;
    }
    *len = static_cast<short>(KARSH_HDR_SIZE + ENTRY_SIZE * n);
    *cont = stat_part < stat_parts.size() ? 1 : 0;
    return 0;
}
