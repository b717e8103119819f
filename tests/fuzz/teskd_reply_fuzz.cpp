// Whatever the hardware server sends, folding it into a pending hub message
// must end without reading past the message, and leave a message the
// requester can read: a statistics or diagnostics request gets a result code
// first (0 or one of the error codes) and never an exploration state; an
// explore reply or a device event is a tagged payload the topology daemon's
// reader takes whole, with at most one exploration state and one event type
// (counted as tokens: a server name may hold the words), no key without its
// text, and follow-up requests (which the payload writers send) only for
// this message and, in an event, only those of the device-event path.
//
// Input: byte 0 picks the pending message's kind, byte 1 its count of
// expected answers (low bits) and how often the answer comes (bits 6-7: one
// to four times, as answers of a kind do within one explore); the rest is the
// hardware-server message (a packet of 30 bytes or more is split into header
// and payload).

#include "Qornteskd.h"

#include "NmMsg.h"
#include "PoldMsg.h"
#include "QorndRc.h"
#include "TaggedPayloadReader.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Qornteskd* daemon_under_test = nullptr;
std::string scratch;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The daemon's trace files go with the scratch tree.
void removeScratch()
{
    if (!scratch.empty())
        nftw(scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const eNmMsgSubCommand KINDS[] = {EXPLORE,          GET_VPD,         REGISTER_FOR_EVENTS,
                                  IO_DIAGNOSE,      RESET_STATISTICS, READ_STATISTICS,
                                  SET_DIAGNOSTICS_MODE, GET_DIAGNOSTICS_MODE, ASYNC};

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/teskd-reply-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        std::abort();
    const std::string root = dir;
    scratch = root;
    std::atexit(removeScratch);
    for (const char* sub : {"/var", "/var/ufra", "/var/ufra/qorn", "/var/ufra/log"})
        mkdir((root + sub).c_str(), 0755);
    setenv("UFRA_ROOT", dir, 1);
    daemon_under_test = new Qornteskd();
    daemon_under_test->pold_devs.withMap([](std::map<int, PoldDevice>& devs) {
        PoldDevice d(10000);
        d.setVport(0x101);
        devs.emplace(10000, d);
    });
    return 0;
}

namespace {

// The tagged payload of an explore or an event, as the topology side reads it.
void checkTagged(const std::string& p)
{
    payload::PayloadReader rd(p);
    payload::Item it;
    int states = 0, event_types = 0;
    while (rd.next(it)) {
        if (it.kind == payload::Item::Kind::NUMBER && it.key == payload::Key::EXPSTATE)
            ++states;
        if (it.kind == payload::Item::Kind::NUMBER && it.key == payload::Key::EVENTTYPE)
            ++event_types;
        if (it.kind == payload::Item::Kind::TEXT && it.text.empty())
            std::abort();
    }
    if (it.kind != payload::Item::Kind::END || states > 1 || event_types > 1)
        std::abort();
}

// What was queued for the message: its own sequence and destination, and in
// a device event only the requests of the device-event path (the notices'
// follow-ups and acknowledgements, the writers' hypervisor and partition
// requests), no more of them than the answers' payloads could list.
void checkFollowUps(Qornteskd& q, const NmMsg& pending, bool event, size_t payload_bytes)
{
    static const unsigned EVENT_OPS[] = {0x1104, 0x8F0F, 0x110C, 0x0107, 0x0203,
                                         0x0003, 0x0C03, 0x0C04};
    const int n = q.pold_out_queue.sizeQueue(q.nm_trace, q.pold_appl_name);
    if (event && static_cast<size_t>(n) > 8 + payload_bytes)
        std::abort();
    for (int i = 0; i < n; ++i) {
        PoldMsg m;
        if (q.pold_out_queue.getQueue(m, i, q.nm_trace, q.pold_appl_name) != 0)
            continue;
        if (m.getCorrelatorSeq() != pending.getSequence() ||
            m.getCorrelatorDevId() != pending.getDestination())
            std::abort();
        const unsigned op = m.getTeskOperation(q.nm_trace, q.pold_appl_name);
        bool known = !event;
        for (unsigned e : EVENT_OPS)
            known = known || op == e;
        if (!known)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Qornteskd& q = *daemon_under_test;
    const eNmMsgSubCommand kind = KINDS[data[0] % (sizeof KINDS / sizeof KINDS[0])];
    const int answers = 1 + (data[1] >> 6);
    const std::string packet(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool tagged = kind == EXPLORE || kind == ASYNC;

    NmMsg pending;
    if (kind == ASYNC)
        pending.msgDevAsync(10000, std::string());
    else if (kind == EXPLORE)
        pending.msgExplore(7, 10000);
    else
        pending.msgReadStatistics(7, "U1234.AB1.0000001-P1-C8-T1", 10000, "1", "", "");
    pending.expectSubReply(1 + (data[1] & 0x3F) % 6);
    pending.msgSent(60);
    // The kind itself, set as a received message gets it: from its header.
    unsigned char image[28];
    pending.encodeHeader(image);
    const int32_t sc = static_cast<int32_t>(kind);
    std::memcpy(image + 4, &sc, 4);
    pending.decodeHeader(image);
    // Queued as the hub-request thread leaves it, so the writers' follow-up
    // requests go out.
    q.nm_in_queue.addQueue(pending, q.nm_trace, q.nm_appl_name);

    bool use_saved = false;
    for (int i = 0; i < answers; ++i) {
        PoldMsg answer = packet.size() >= 30 ? PoldMsg(packet) : PoldMsg(packet, std::string());
        int rc = 0;
        use_saved = false;
        (void)q.updateCommandWithResponse(answer, pending, rc, use_saved);
        if (tagged)
            checkTagged(pending.getPayload());
    }
    if (tagged)
        checkFollowUps(q, pending, kind == ASYNC, answers * packet.size());

    const std::string p = pending.getPayload();
    const bool stats = kind == RESET_STATISTICS || kind == READ_STATISTICS ||
                       kind == SET_DIAGNOSTICS_MODE || kind == GET_DIAGNOSTICS_MODE;
    if (stats) {
        // Every answer to these four makes the request its reply.
        if (pending.getCommand() == APPL_QUERY)
            std::abort();
        if (p.size() < 4 || count(p, "EXPSTATE") != 0)
            std::abort();
        int32_t code = 0;
        std::memcpy(&code, p.data(), 4);
        if (code != 0 && code != UNEXPECTED_COMMAND && code != BAD_RESP_OR_TIMEOUT &&
            code != UNEXPECTED_MSG_PACKET)
            std::abort();
        if (!use_saved)
            std::abort();
    } else if (count(p, "EXPSTATE") > 1 && !tagged) {
        std::abort();
    }

    // Nothing carries over to the next input: the message's exchange record
    // (its written-state flags and power state) and the queues.
    q.exchanges.close(pending.getSequence(), pending.getDestination());
    q.nm_in_queue.clearQueue(q.nm_trace, q.nm_appl_name);
    q.pold_out_queue.clearQueue(q.nm_trace, q.pold_appl_name);
    return 0;
}
