#ifndef POLDSIM_FAULTS_H
#define POLDSIM_FAULTS_H

// Faults the simulator injects on purpose, from "fault" lines of the fabric
// file or from the control socket. The grammar is in README.md.

#include "Frame.h"
#include "Words.h"

#include <cstdint>
#include <string>
#include <vector>

namespace poldsim {

// "mjr= mnr= [vport=] [dev=] [op=]": which requests a fault applies to.
struct Match {
    bool present = false;  // false: applies to every request
    uint8_t mjr = 0;
    uint8_t mnr = 0;
    bool has_vport = false;
    uint32_t vport = 0;
    bool has_dev = false;
    int32_t dev = 0;
    bool has_op = false;
    uint16_t op = 0;

    // op is the request's pass-through opcode, or -1 when it has none.
    bool matches(const Header& h, int op_code) const;
    std::string describe() const;
};

enum class FaultKind {
    Split,      // write every frame in pieces
    SlowRead,   // read from clients in small pieces
    Refuse,     // close or reopen the listening socket
    Stall,      // hold replies back
    Delay,      // hold one reply back; the replies behind it go out
    Resume,     // release held replies
    CloseMid,   // cut a reply and close the connection
    Drop,       // no reply
    Error,      // error reply (major 0xB0)
    Fail,       // failure minor
    ShortRc,    // pass-through answer of a bare return code
    Status,     // pass-through answer with a non-zero status
    Malformed,  // pass-through answer with a broken field
    Clear,      // remove every fault
};

enum class MalformedKind { Count, Size0, PastEnd, Cut };

struct Fault {
    FaultKind kind = FaultKind::Clear;
    Match match;
    int count = 1;          // requests it still applies to (matched faults)
    uint32_t bytes = 0;     // split, slow-read
    uint32_t gap_ms = 0;    // split, slow-read
    bool on = false;        // refuse
    bool forever = false;   // stall
    uint32_t ms = 0;        // stall, delay
    uint32_t after = 0;     // close-mid
    uint16_t rc = 1000;     // error, fail, short-rc
    int16_t value = 0;      // status
    MalformedKind mkind = MalformedKind::Count;
    uint32_t cut = 0;       // malformed cut=N

    std::string describe() const;
};

// Parses the fault command whose word is tokens[first]; false with a reason.
// Also accepts "resume" and "clear".
bool parseFault(const std::vector<Token>& tokens, size_t first, Fault& f, std::string& err);

// True when word names a fault command.
bool isFaultWord(const std::string& word);

} // namespace poldsim

#endif
