// Stand-in for the graphical clients' registration and closing: every
// connection on the listening socket is accepted and closed at once, so no
// client ever enters the poll array. The client protocol replaces this file.

#include "Qorniod.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

void Qorniod::acceptClient()
{
    QORNIOD_TRACE("Qorniod::main: New client on listen_socket %u.", static_cast<unsigned>(listen_fd));
    const int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
        QORNIOD_TRACE("Qorniod::main: accept() failed, errno=%d", errno);
        return;
    }
    close(fd);
}

int Qorniod::client_close(pollfd*& poll_fds, unsigned int& n_fds, unsigned int& icon)
{
    const int fd = poll_fds[icon].fd;
    QORNIOD_TRACE("Qorniod::main: lost client socket=%u", static_cast<unsigned>(fd));
    QORNIOD_TRACE("Qorniod::main: close client socket=%u, and remove it from poll",
                  static_cast<unsigned>(fd));
    close(fd);
    rmPollFdFromList(fd, poll_fds, n_fds);
    return 0;
}
