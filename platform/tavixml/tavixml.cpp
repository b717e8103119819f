// Our stand-in for the console's VPD XML converter: turns the stanza text
// of the VPD tool's network export into one XML document on standard output.
//
//   tavixml.pl -i FILE -g c          the cluster
//   tavixml.pl -i FILE -g n -n N     one network
//
// The document is a <vpd> root (scope "cluster", or "network" with the
// network's number) holding one <stanza> per block of the text that begins
// with a "*FC" line, and in it one <kw name="XX">value</kw> per keyword line
// "*XX value". Lines before the first block and lines without a keyword are
// left out; text is escaped, and bytes that are not printable ASCII become
// "?", so the document is well-formed whatever the input holds. A line ends
// at a line feed, a carriage return before it going with it.
//
// Status 0 with the document written; 1 when the input cannot be opened or
// holds no stanza (nothing written), or when the document cannot be written
// whole; 2 for another command line (nothing written).
//
// For tests: TAVIXML_LOG names a file that each run appends its arguments
// to (one line, one blank between them); TAVIXML_EXIT makes the run exit
// with that status at once, writing nothing.
//
// It is installed under the converter's fixed name, tavixml.pl, and makes
// the document in one pass over the text: a cluster's text runs to many
// megabytes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const NAME = "tavixml.pl";

// Digits, then at most a line feed: a number word as the converter's
// callers have always been allowed to give it.
bool isNumberWord(const std::string& s)
{
    std::size_t n = s.size();
    if (n > 0 && s[n - 1] == '\n')
        --n;
    if (n == 0)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "-i", "-g" or "-n" (a line feed may follow): the letter, else 0.
char optionLetter(const std::string& s)
{
    if (s.size() < 2 || s.size() > 3 || s[0] != '-')
        return 0;
    if (s.size() == 3 && s[2] != '\n')
        return 0;
    return s[1] == 'i' || s[1] == 'g' || s[1] == 'n' ? s[1] : 0;
}

[[noreturn]] void refuse()
{
    std::fputs("usage: tavixml.pl -i FILE -g c | tavixml.pl -i FILE -g n -n NETWORK\n", stderr);
    std::exit(2);
}

bool writeAll(int fd, const char* p, std::size_t n)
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

void logArguments(int argc, char** argv)
{
    const char* log = std::getenv("TAVIXML_LOG");
    if (log == nullptr || *log == '\0')
        return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        std::fprintf(stderr, "%s: %s: %s\n", NAME, log, std::strerror(e));
        std::exit(e != 0 ? e & 0xff : 255);
    }
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    line += '\n';
    (void)writeAll(fd, line.data(), line.size());
    ::close(fd);
}

void forcedExit()
{
    const char* v = std::getenv("TAVIXML_EXIT");
    if (v == nullptr || !isNumberWord(v))
        return;
    unsigned long long code = 0;
    for (const char* p = v; *p >= '0' && *p <= '9'; ++p)
        code = code * 10 + static_cast<unsigned>(*p - '0');
    std::exit(static_cast<int>(code & 0xff));
}

// The escaped form of each byte: printable ASCII as it is (markup
// characters as entities), anything else as "?".
struct Escapes {
    const char* text[256];
    unsigned char len[256];
    bool plain[256]; // stands as it is
    Escapes()
    {
        static const char question = '?';
        for (int c = 0; c < 256; ++c) {
            plain[c] = c >= 0x20 && c <= 0x7e;
            text[c] = &question;
            len[c] = 1;
        }
        set('&', "&amp;");
        set('<', "&lt;");
        set('>', "&gt;");
        set('"', "&quot;");
    }
    void set(unsigned char c, const char* t)
    {
        plain[c] = false;
        text[c] = t;
        len[c] = static_cast<unsigned char>(std::strlen(t));
    }
};

const Escapes ESCAPES;
// The longest escaped form of one byte.
constexpr std::size_t MAX_ESCAPE = 6;

// The document as it grows: written out in large pieces once a stanza has
// been found, so that an input without one writes nothing.
class Output {
public:
    bool failed = false;
    int error = 0; // of the failed write

    Output() : buf(new char[CHUNK * 2]), cap(CHUNK * 2) {}
    void allowWriting() { may_write = true; }

    // Room for n more bytes at end().
    void room(std::size_t n)
    {
        if (cap - len >= n)
            return;
        const std::size_t c = std::max(cap * 2, len + n);
        std::unique_ptr<char[]> bigger(new char[c]);
        std::memcpy(bigger.get(), buf.get(), len);
        buf = std::move(bigger);
        cap = c;
    }
    template <std::size_t N>
    void lit(const char (&s)[N])
    {
        room(N - 1);
        std::memcpy(buf.get() + len, s, N - 1);
        len += N - 1;
    }
    void put(const std::string& s)
    {
        room(s.size());
        std::memcpy(buf.get() + len, s.data(), s.size());
        len += s.size();
    }
    void escaped(const char* p, std::size_t n)
    {
        room(n * MAX_ESCAPE);
        char* o = buf.get() + len;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (ESCAPES.plain[c]) {
                *o++ = static_cast<char>(c);
            } else {
                std::memcpy(o, ESCAPES.text[c], ESCAPES.len[c]);
                o += ESCAPES.len[c];
            }
        }
        len = static_cast<std::size_t>(o - buf.get());
    }
    void spill(bool all)
    {
        if (!may_write || failed || (!all && len < CHUNK))
            return;
        failed = !writeAll(STDOUT_FILENO, buf.get(), len);
        if (failed)
            error = errno;
        len = 0;
    }

private:
    static constexpr std::size_t CHUNK = 1 << 18;
    std::unique_ptr<char[]> buf;
    std::size_t cap;
    std::size_t len = 0;
    bool may_write = false;
};

} // namespace

int main(int argc, char** argv)
{
    logArguments(argc, argv);
    forcedExit();

    std::map<char, std::string> opt;
    for (int i = 1; i < argc; i += 2) {
        const char letter = optionLetter(argv[i]);
        if (letter == 0 || opt.count(letter) != 0 || i + 1 >= argc)
            refuse();
        opt[letter] = argv[i + 1];
    }
    if (opt.count('i') == 0 || opt.count('g') == 0)
        refuse();
    std::string root;
    if (opt['g'] == "c" && opt.count('n') == 0)
        root = "<vpd scope=\"cluster\">";
    else if (opt['g'] == "n" && opt.count('n') != 0 && isNumberWord(opt['n']))
        root = "<vpd scope=\"network\" network=\"" + opt['n'] + "\">";
    else
        refuse();

    const std::string& input = opt['i'];
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", NAME, input.c_str(), std::strerror(errno));
        return 1;
    }

    Output out;
    out.lit("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.put(root);
    out.lit("\n");
    long stanzas = 0;
    bool open = false;
    // One line, its line end (and a carriage return before it) cut off.
    auto line = [&](const char* q, const char* line_end) {
        if (q == line_end || *q != '*')
            return;
        ++q;
        const char* blank = static_cast<const char*>(std::memchr(q, ' ', static_cast<std::size_t>(line_end - q)));
        const char* kw_end = blank != nullptr ? blank : line_end;
        const char* value = blank != nullptr ? blank + 1 : line_end;
        if (kw_end - q == 2 && q[0] == 'F' && q[1] == 'C') {
            if (open)
                out.lit("  </stanza>\n");
            out.lit("  <stanza>\n");
            open = true;
            ++stanzas;
            out.allowWriting();
        }
        if (!open)
            return;
        out.lit("    <kw name=\"");
        out.escaped(q, static_cast<std::size_t>(kw_end - q));
        out.lit("\">");
        out.escaped(value, static_cast<std::size_t>(line_end - value));
        out.lit("</kw>\n");
        out.spill(false);
    };
    // The text in pieces: each whole line of a piece at once, the part of a
    // line that runs on carried to the front (the buffer grows for a line
    // longer than itself). A read error ends the text where it happened.
    std::size_t cap = 1 << 20, have = 0;
    std::unique_ptr<char[]> buf(new char[cap]);
    for (;;) {
        if (have == cap) {
            std::unique_ptr<char[]> bigger(new char[cap * 2]);
            std::memcpy(bigger.get(), buf.get(), have);
            buf = std::move(bigger);
            cap *= 2;
        }
        const ssize_t n = ::read(fd, buf.get() + have, cap - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const char* p = buf.get();
        const char* const end = p + have + static_cast<std::size_t>(n);
        const char* nl;
        while ((nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
            line(p, nl > p && nl[-1] == '\r' ? nl - 1 : nl);
            p = nl + 1;
        }
        have = static_cast<std::size_t>(end - p);
        std::memmove(buf.get(), p, have);
    }
    ::close(fd);
    // A last line without its line end keeps any carriage return.
    if (have > 0)
        line(buf.get(), buf.get() + have);
    if (stanzas == 0) {
        std::fprintf(stderr, "%s: no stanzas in %s\n", NAME, input.c_str());
        return 1;
    }
    out.lit("  </stanza>\n</vpd>\n");
    out.spill(true);
    if (out.failed) {
        std::fprintf(stderr, "%s: standard output: %s\n", NAME, std::strerror(out.error));
        return 1;
    }
    return 0;
}
