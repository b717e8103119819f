/*
 * Redirects a descriptor to an unlinked temporary file and puts the original back on destruction.
 * Flushing stdio at each switch keeps buffered output on the proper side.
 */
#include "FdCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qorntest {

FdCapture::FdCapture(int fd) : target(fd)
{
    char path[] = "/tmp/qorn-capture-XXXXXX";
    file = mkstemp(path);
    if (file < 0)
        return;
    unlink(path);
    std::fflush(nullptr);
    saved = dup(fd);
    if (saved < 0 || dup2(file, fd) < 0) {
        close(file);
        file = -1;
    }
}

FdCapture::~FdCapture()
{
    if (file < 0)
        return;
    std::fflush(nullptr);
    dup2(saved, target);
    close(saved);
    close(file);
}

std::string FdCapture::text() const
{
    if (file < 0)
        return std::string();
    std::fflush(nullptr);
    std::string all;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    // pread leaves alone the file offset that target shares, so later captured writes still go to
    // the end.
    while ((n = pread(file, buf, sizeof buf, at)) > 0) {
        all.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return all;
}

} // namespace qorntest
