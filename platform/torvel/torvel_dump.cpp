// torvel_dump [FILE]: the stand-in event log (by default the one under
// UFRA_ROOT), one record after the other, the two data blocks unescaped and
// indented. Exit status 0, 1 when the file cannot be read or holds a broken
// line, 2 after a command-line error.

#include "TorvelLog.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void printBlock(const char* name, const std::string& text)
{
    std::printf("  %s:\n", name);
    if (text.empty())
        return;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::printf("    %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: torvel_dump [FILE]\n");
        return argc > 2 ? 2 : 0;
    }
    const std::string path = argc == 2 ? argv[1] : TorvelLog::defaultPath();
    bool readable = false;
    const auto records = TorvelLog::read(path, &readable);
    if (!readable) {
        std::fprintf(stderr, "torvel_dump: cannot read %s\n", path.c_str());
        return 1;
    }
    int rc = 0;
    int n = 0;
    for (const auto& rec : records) {
        std::printf("record %d\n", ++n);
        if (!rec.whole) {
            std::printf("  broken line: %s\n", rec.line.c_str());
            rc = 1;
            continue;
        }
        for (const auto& f : rec.fields) {
            if (f.first == "primary" || f.first == "secondary")
                printBlock(f.first.c_str(), f.second);
            else
                std::printf("  %s=%s\n", f.first.c_str(), f.second.c_str());
        }
    }
    return rc;
}
