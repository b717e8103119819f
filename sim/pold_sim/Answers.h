#ifndef POLDSIM_ANSWERS_H
#define POLDSIM_ANSWERS_H

// The answers of the simulated hardware server, built from the fabric: the
// payloads of query, registration and switch-removal replies, of the
// pass-through answers of service processors and hypervisors, and of the
// notices. Layouts are listed in README.md.

#include "Fabric.h"
#include "Faults.h"
#include "Frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace poldsim {

enum class AnswerKind {
    Reply,  // minor = request minor + 1 (0x61 for a pass-through)
    Fail,   // minor = request minor + 2
    Error,  // major 0xB0, the request's minor, payload [rc][00 00]
    None,   // no answer at all; the note is logged
};

struct Answer {
    AnswerKind kind = AnswerKind::Reply;
    Bytes payload;        // Reply and Fail; Error builds its own
    uint16_t rc = 1000;   // Error, and Fail of a non-pass-through request
    std::string note;     // why it failed, for the log
};

// An answer of the given kind with only a note for the log (a failure, an
// error reply, no answer).
Answer noteAnswer(AnswerKind kind, const std::string& note);

// Default return code of error and failure replies.
const uint16_t DEFAULT_RC = 1000;

// [rc u16 LE][00 00]
Bytes rcPayload(uint16_t rc);
// [rc 0][00 00][20 40][00 00][mask u32 LE][00 x4]
Bytes registerReplyPayload(uint32_t mask);

// The list answers, in file order.
Bytes spVportList(const Fabric& f);
Bytes bpcVportList(const Fabric& f);
Bytes switchList(const Fabric& f);
Bytes peerList(const Fabric& f);
// A data answer: 60 + L1 + L2 bytes.
Bytes dataReply(uint16_t version, const std::string& ip, const std::string& mtms, uint16_t role);

// The opcode of a pass-through request, or -1 when the payload has no
// inner header.
int passThroughOp(const Header& h, const Bytes& payload);

// A pass-through request's expected shape, for the WARN lines: each
// deviation from what this system's builders send is one text.
std::vector<std::string> checkPassThrough(const Header& h, const Bytes& payload);

// Answers a pass-through request for the server behind its vport (server
// must not be null); changes the server's kept state (event mask, counters,
// diagnostics modes).
Answer answerPassThrough(Fabric& f, Server& server, const Header& h, const Bytes& payload);

// The data of the test tool's own pass-through opcodes (ToolPassThrough.cpp):
// false when the opcode is none of them.
bool toolPassThroughData(const Server& server, uint16_t opcode, const Bytes& payload, Bytes& data);

// The answer of a pass-through request that fails with minor 0x62: the
// request's inner header with the total length set, and no data.
Bytes passThroughFailPayload(const Bytes& request_payload);

// Corrupts an answer payload for the "malformed" fault: the request's major
// and minor and its pass-through opcode (-1 for none) say which answer it
// is. Returns a text of what was changed ("" when the kind does not apply).
std::string malform(Bytes& payload, uint8_t major, uint8_t minor, int opcode, MalformedKind kind, uint32_t cut);

// Notice payloads.
Bytes cecChangeNotice(uint32_t mask);
Bytes lparChangeNotice(uint32_t token, const std::vector<uint16_t>& ids);
struct SmaChange {
    uint32_t drc;
    uint16_t flags;
};
struct AssignChange {
    uint32_t drc;
    uint16_t lpar;
};
// sma_bytes: the byte count written for the SMA section; -1 for 6 per record.
Bytes hcaChangeNotice(uint32_t token, const std::vector<SmaChange>& sma, int sma_bytes,
                      const std::vector<AssignChange>& assign, bool adapter, const std::vector<uint32_t>& topo);

} // namespace poldsim

#endif
