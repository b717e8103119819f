#include "SwitchList.h"

#include "ChildProgram.h"
#include "UfraPath.h"
#include "VpdFields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace {

const char* const LISTING_PROGRAM = "/opt/ufra/bin/vitalq";
// What every location line of the listing begins with.
const char* const LOCATION_HEAD = "location id:";

// Hands each line the descriptor delivers, without its line end, to
// take(const char*, size_t), however long it is; a last line without a line
// end too.
template <class Take>
void eachLine(int fd, Take take)
{
    std::string carry;
    const std::size_t size = 1 << 20;
    std::unique_ptr<char[]> buf(new char[size]);
    for (;;) {
        ssize_t n;
        do
            n = ::read(fd, buf.get(), size);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            break;
        const char* p = buf.get();
        const char* const end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (nl == nullptr) {
                carry.append(p, static_cast<std::size_t>(end - p));
                break;
            }
            if (carry.empty()) {
                take(p, static_cast<std::size_t>(nl - p));
            } else {
                carry.append(p, static_cast<std::size_t>(nl - p));
                take(carry.data(), carry.size());
                carry.clear();
            }
            p = nl + 1;
        }
    }
    if (!carry.empty())
        take(carry.data(), carry.size());
}

// Starts the listing with its standard output on a pipe: the read end, or
// -1 when the pipe, the fork or the exec failed.
int startListing(pid_t& pid)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // The listing runs to megabytes: a larger pipe lets it write on while
    // this side reads, with fewer turns between the two (best effort).
    (void)::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    pid = startProgram(ufraPath(LISTING_PROGRAM), {"-y", "all"}, out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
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
    // The listing's own location lines begin at the line's start with
    // "location id:" and name their fields; a timestamp or field text that
    // begins with the word is no chassis.
    if (line.compare(0, std::strlen(LOCATION_HEAD), LOCATION_HEAD) != 0)
        return false;
    std::vector<std::string> words;
    words.reserve(10);
    std::size_t at = 0;
    while (words.size() < 10) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        std::size_t end = line.find(' ', at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    if (words.size() < 10 || words[1] != "id:" || words[2] != "nwk" || words[4] != "type" ||
        words[6] != "frame" || words[8] != "cage")
        return false;
    if (decimalText(words[3]) != network || words[5][0] != '5')
        return false;
    frame = decimalText(words[7]);
    cage = decimalText(words[9]);
    return true;
}

int getSwitchList(int network, int* frames, int* cages)
{
    SwitchListBuilder list(frames, cages);
    pid_t pid = -1;
    int fd = startListing(pid);
    if (fd < 0)
        std::exit(4);
    bool warned = false;
    // Most lines of the listing are no location lines: only those become texts.
    const std::size_t head = std::strlen(LOCATION_HEAD);
    eachLine(fd, [&](const char* text, std::size_t n) {
        if (n < head || std::memcmp(text, LOCATION_HEAD, head) != 0)
            return;
        int frame = 0, cage = 0;
        if (!chassisOfNetwork(std::string(text, n), network, frame, cage))
            return;
        if (!list.add(frame, cage) && !warned) {
            std::cerr << "getSwitchList: more than " << SWITCH_LIST_SIZE
                      << " chassis, the rest are ignored" << std::endl;
            warned = true;
        }
    });
    ::close(fd);
    waitProgram(pid);
    return 0;
}
