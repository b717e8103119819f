#include "FileMode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool setModeIfRegularFile(const std::string& path, mode_t mode)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    // One link only: through a second name the mode would reach a file
    // that is not the one meant.
    const bool done = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      fchmod(fd, mode) == 0;
    close(fd);
    return done;
}
