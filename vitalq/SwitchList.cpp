#include "SwitchList.h"

#include "UfraPath.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <vector>

namespace {

const char* const LISTING_PROGRAM = "/opt/ufra/bin/vitalq";

// Reads a descriptor for std::getline, so a line of any length is one line.
class FdReadBuf : public std::streambuf {
public:
    explicit FdReadBuf(int fd) : fd(fd) {}

protected:
    int_type underflow() override
    {
        ssize_t n;
        do
            n = ::read(fd, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return traits_type::eof();
        setg(buf, buf, buf + n);
        return traits_type::to_int_type(buf[0]);
    }

private:
    int fd;
    char buf[4096];
};

// A decimal word as atoi reads it, clamped to int.
int decimal(const std::string& word)
{
    long v = std::strtol(word.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the listing with its standard output on a pipe: the read end, or
// -1 when the pipe, the fork or the exec failed (the child reports a failed
// exec through a close-on-exec pipe).
int startListing(pid_t& pid)
{
    const std::string path = ufraPath(LISTING_PROGRAM);
    std::vector<char> prog(path.begin(), path.end());
    prog.push_back('\0');
    char y[] = "-y", all[] = "all";
    char* const argv[] = {prog.data(), y, all, nullptr};

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return -1;
    }
    std::cout.flush();
    std::fflush(stdout);
    pid = ::fork();
    if (pid == 0) {
        if (out[1] == STDOUT_FILENO)
            ::fcntl(out[1], F_SETFD, 0);
        else if (::dup2(out[1], STDOUT_FILENO) < 0)
            ::_exit(127);
        ::execv(argv[0], argv);
        int e = errno;
        ssize_t w = ::write(err[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return -1;
    }
    int e = 0;
    ssize_t n;
    do
        n = ::read(err[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    ::close(err[0]);
    if (n != 0) {
        ::close(out[0]);
        reap(pid);
        return -1;
    }
    return out[0];
}

} // namespace

SwitchListBuilder::SwitchListBuilder(int* frames, int* cages) : frames(frames), cages(cages)
{
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i)
        frames[i] = cages[i] = 0;
}

bool SwitchListBuilder::add(int frame, int cage)
{
    if (next >= SWITCH_LIST_SIZE)
        return false;
    unsigned long long key = (static_cast<unsigned long long>(static_cast<unsigned>(frame)) << 32) |
                             static_cast<unsigned>(cage);
    if (seen.insert(key).second) {
        frames[next] = frame;
        cages[next] = cage;
    }
    ++next;
    return true;
}

bool chassisOfNetwork(const std::string& line, int network, int& frame, int& cage)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (words.size() < 10) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        std::size_t end = line.find(' ', at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    if (words.size() < 10 || words[0].compare(0, 8, "location") != 0)
        return false;
    if (decimal(words[3]) != network || words[5][0] != '5')
        return false;
    frame = decimal(words[7]);
    cage = decimal(words[9]);
    return true;
}

int getSwitchList(int network, int* frames, int* cages)
{
    SwitchListBuilder list(frames, cages);
    pid_t pid = -1;
    int fd = startListing(pid);
    if (fd < 0)
        std::exit(4);
    FdReadBuf buf(fd);
    std::istream in(&buf);
    std::string line;
    bool warned = false;
    while (std::getline(in, line)) {
        int frame = 0, cage = 0;
        if (!chassisOfNetwork(line, network, frame, cage))
            continue;
        if (!list.add(frame, cage) && !warned) {
            std::cerr << "getSwitchList: more than " << SWITCH_LIST_SIZE
                      << " chassis, the rest are ignored" << std::endl;
            warned = true;
        }
    }
    closeFd(fd);
    reap(pid);
    return 0;
}
