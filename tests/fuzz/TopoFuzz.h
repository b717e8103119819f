#ifndef QORN_TOPO_FUZZ_H
#define QORN_TOPO_FUZZ_H

// What the fuzz targets over the topology daemon's explore readers share.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace topofuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The model's debug lines go to standard output, as the daemon's go to
// /dev/null.
inline void quietStdout()
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

} // namespace topofuzz

#endif
