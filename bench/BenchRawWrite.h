#ifndef QORN_BENCH_RAW_WRITE_H
#define QORN_BENCH_RAW_WRITE_H

// The baseline of the database rewrite's cost: the same bytes written with
// the writer's steps and nothing else.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qornbench {

// Opens dir/Raw.tmp, writes text, fsyncs, closes, renames it over dir/Raw
// and fsyncs the directory.
inline bool rawWrite(const std::string& dir, const std::string& text)
{
    const std::string tmp = dir + "/Raw.tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), (dir + "/Raw").c_str()) == 0;
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && fsync(dfd) == 0;
    if (dfd >= 0)
        close(dfd);
    return ok;
}

} // namespace qornbench

#endif
