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
// Status 0 with the document written; 1 when the input cannot be read or
// holds no stanza, or the document cannot be written whole; 2 for another
// command line (nothing written in either).
//
// For tests: TAVIXML_LOG names a file that each run appends its arguments
// to (one line, one blank between them); TAVIXML_EXIT makes the run exit
// with that status at once, writing nothing.
//
// It is installed under the converter's fixed name, tavixml.pl, and reads
// the whole text in one pass: a cluster's text runs to many megabytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// Whole file, or false with errno set when it cannot be opened. A read
// error ends the text where it happened.
bool readWhole(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A regular file is read straight into place; a pipe grows as it comes.
    struct stat st;
    std::size_t want = 1 << 16;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        want = static_cast<std::size_t>(st.st_size) + 1;
    std::size_t have = 0;
    for (;;) {
        if (text.size() - have < want)
            text.resize(have + want);
        const ssize_t n = ::read(fd, &text[have], text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    text.resize(have);
    ::close(fd);
    return true;
}

// The escaped form of each byte: printable ASCII as it is (markup
// characters as entities), anything else as "?".
struct Escapes {
    const char* text[256];
    unsigned char len[256];
    char plain[256];
    Escapes()
    {
        for (int c = 0; c < 256; ++c) {
            plain[c] = c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '?';
            text[c] = &plain[c];
            len[c] = 1;
        }
        set('&', "&amp;");
        set('<', "&lt;");
        set('>', "&gt;");
        set('"', "&quot;");
    }
    void set(unsigned char c, const char* t)
    {
        text[c] = t;
        len[c] = static_cast<unsigned char>(std::strlen(t));
    }
};

const Escapes ESCAPES;

void appendEscaped(std::string& out, const char* p, std::size_t n)
{
    const char* const end = p + n;
    while (p < end) {
        // Runs of bytes that stand as they are go in one piece.
        const char* run = p;
        while (p < end && ESCAPES.len[static_cast<unsigned char>(*p)] == 1 &&
               ESCAPES.text[static_cast<unsigned char>(*p)][0] == *p)
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        out.append(ESCAPES.text[c], ESCAPES.len[c]);
    }
}

// The document as it grows: written out in large pieces once a stanza has
// been found, so that an input without one writes nothing.
class Output {
public:
    std::string text;
    bool failed = false;
    explicit Output(bool may_write) : may_write(may_write) { text.reserve(CHUNK + 4096); }
    void allowWriting() { may_write = true; }
    void spill(bool all)
    {
        if (!may_write || failed || (!all && text.size() < CHUNK))
            return;
        failed = !writeAll(STDOUT_FILENO, text.data(), text.size());
        text.clear();
    }

private:
    static constexpr std::size_t CHUNK = 1 << 18;
    bool may_write;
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
    std::string text;
    if (!readWhole(input, text)) {
        std::fprintf(stderr, "%s: %s: %s\n", NAME, input.c_str(), std::strerror(errno));
        return 1;
    }

    Output doc(false);
    std::string& out = doc.text;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += root;
    out += '\n';
    long stanzas = 0;
    bool open = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl != nullptr ? nl : end;
        const char* next = nl != nullptr ? nl + 1 : end;
        if (nl != nullptr && line_end > p && line_end[-1] == '\r')
            --line_end;
        const char* q = p;
        p = next;
        if (q == line_end || *q != '*')
            continue;
        ++q;
        const char* blank = static_cast<const char*>(std::memchr(q, ' ', static_cast<std::size_t>(line_end - q)));
        const char* kw_end = blank != nullptr ? blank : line_end;
        const char* value = blank != nullptr ? blank + 1 : line_end;
        if (kw_end - q == 2 && q[0] == 'F' && q[1] == 'C') {
            if (open)
                out += "  </stanza>\n";
            out += "  <stanza>\n";
            open = true;
            ++stanzas;
            doc.allowWriting();
        }
        if (!open)
            continue;
        out += "    <kw name=\"";
        appendEscaped(out, q, static_cast<std::size_t>(kw_end - q));
        out += "\">";
        appendEscaped(out, value, static_cast<std::size_t>(line_end - value));
        out += "</kw>\n";
        doc.spill(false);
    }
    if (stanzas == 0) {
        std::fprintf(stderr, "%s: no stanzas in %s\n", NAME, input.c_str());
        return 1;
    }
    out += "  </stanza>\n</vpd>\n";
    doc.spill(true);
    if (doc.failed) {
        std::fprintf(stderr, "%s: standard output: %s\n", NAME, std::strerror(errno));
        return 1;
    }
    return 0;
}
