// The switch event worker, which makes each queued trap of a known switch a
// device event for the topology daemon, and the switch event table that
// gives the event its id.

#include "Qornsmd.h"

#include "Clock.h"
#include "UfraPath.h"
#include "WireCodec.h"
#include "trace_rec.h"
#include "traps/SwQueue.h"

#include <pthread.h>

#include <cctype>
#include <climits>
#include <string>

// Both macros expand in the calling method, so the trace shows that method's name and line. They
// differ in the application name: this one is for the event table, SW_TRACE for the worker.
#define SMD_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,   \
                   __VA_ARGS__)
#define SW_TRACE(...)                                                                              \
    nm_trace.trace(in_sw_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,               \
                   QORNSMD_REVISION, __VA_ARGS__)

// ---- Worker ------------------------------------------------------------------------------

void* Qornsmd::process_in_sw_queue_thr(void* obj)
{
    (void)obj;
    WorkerLife life(*this);
    // A detached thread cannot be joined; its resources are freed when it ends.
    pthread_detach(pthread_self());
    for (;;) {
        // A negative count means the mutex could not be released and ends the worker. A positive
        // one is the number of entries to handle in one pass.
        const int n = in_sw_queue.waitQueue(nm_trace, in_sw_appl_name);
        if (n < 0) {
            SW_TRACE("waitQueue fatal error. exit.");
            return nullptr;
        }
        // waitQueue can return 0 without having blocked, so the loop needs a cancellation point of
        // its own here.
        if (n == 0)
            pthread_testcancel(); // no wait before signalling is on
        else if (!inSwPass(n))
            return nullptr;
    }
}

// Handles up to n entries, oldest first: each is copied, turned into a device event and only then
// removed. Traps that arrive meanwhile go to the back and are met by the next waitQueue, which
// does not block while entries remain. False ends the worker, true sends it back to waiting.
bool Qornsmd::inSwPass(int n)
{
    for (; n > 0; --n) {
        SwMsg msg;
        const int got = in_sw_queue.getQueue(msg, 0, nm_trace, in_sw_appl_name);
        if (got < 0) {
            SW_TRACE("imsg=%d. Fatal error getQueue rc=%d", 0, got);
            return false;
        }
        // The queue has run empty or its lock was not taken; neither is fatal, so only this pass
        // ends.
        if (got > 0)
            return true;

        int dev_id = -1;
        {
            // The block keeps the map locked for the address look-up alone; the event table search
            // and the hand-over to out_nm_queue run with it free.
            SwMapLock g(sw_ip_map_mutex);
            if (g.result() != 0) {
                SW_TRACE("Qornsmd::process_in_sw_queue_thr: Failed to lock sw_ip_map.");
                return false;
            }
            SW_TRACE("lock of sw_ip_map OK");
            for (const auto& e : sw_ip_map) {
                SW_TRACE("dev_id=%d, addr=%s.", e.first, e.second.getIpAddress().c_str());
                if (e.second.getIpAddress() == msg.getSourceIp()) {
                    dev_id = e.first;
                    break;
                }
            }
            if (g.release() != 0) {
                SW_TRACE("Qornsmd::process_in_sw_queue_thr: failed to unlock sw_ip_map.");
                return false;
            }
        }
        SW_TRACE("got request destination device-ip=%s, dev_id=%d", msg.getSourceIp().c_str(), dev_id);

        if (dev_id == -1) {
            // The map may have changed since the listener let the trap in.
            SW_TRACE("dev_id not found, continue.");
        } else if (msg.getMsgType() == SwMsg::TRAP) {
            SW_TRACE("TRAP.");
            // The id is 0 when no table row fits, and the event is still sent with it.
            const uint32_t event_id =
                getEventId(msg.getTrapOid(), msg.getEventType(), msg.getEventSubType(), msg.getDevSensorTemp());
            // Works on a copy, to which the marker and the id are added. The payload may hold zero
            // bytes, so the log call below passes its size along with the data.
            std::string payload = msg.getPayload();
            payload += " EVENTID ";
            wire::append32le(payload, event_id);
            NmMsg nm_msg(appl_name, &nm_trace);
            nm_msg.msgDevAsync(dev_id, payload);
            const timeval now = ufra::timeOfDay();
            event_log.Trace(SOFTWARE_ERR, 1, "", loc_id_t(), 0, in_sw_appl_name.c_str(), __FILE__,
                            QORNSMD_REVISION, __LINE__, hostname.c_str(), 0ULL, now, 0ULL,
                            static_cast<unsigned int>(payload.size()), payload.data(),
                            "Qornsmd::process_in_sw_queue_thr: Async received.");
            const int rc = out_nm_queue.addQueue(nm_msg, nm_trace, in_sw_appl_name);
            if (rc < 0) {
                SW_TRACE("Failed to unlock out_nm_queue.addQueue rc=%d. Device event of dev_id=%d not "
                         "handed to the hub queue. exit.",
                         rc, dev_id);
                return false;
            }
        } else {
            SW_TRACE("got unsupported msg type=%x.", static_cast<unsigned>(msg.getMsgType()));
        }
        // Reached for unknown switches and unsupported types too: without the removal, index 0
        // would give the same message again in the next round. The match is by type and source
        // address, and as the copy came from the front, its own entry is the first to fit.
        const int rm = in_sw_queue.rmQueue(msg, nm_trace, in_sw_appl_name);
        if (rm < 0) {
            SW_TRACE("Qornsmd::process_in_sw_queue_thr: failed unlock in_sw_queue. rc=%d. exit.", rm);
            return false;
        }
    }
    return true;
}

// ---- Switch event table ------------------------------------------------------------------

namespace {

// The decimal number at the start: an optional sign, then digits; 0 for
// none; saturates at the 32-bit range.
int32_t leadingDecimal(const std::string& text)
{
    // Reading stops at the first character that is no digit: "+12abc" gives 12, and a lone "-"
    // gives 0.
    size_t i = 0;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        minus = text[i++] == '-';
    int64_t v = 0;
    // The cap is one above INT32_MAX, so that "-2147483648" keeps its exact value while a positive
    // number is cut to 2147483647 at the end. Capping at each digit also keeps v from overflowing,
    // however long the text is.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if ((v = v * 10 + (text[i] - '0')) > static_cast<int64_t>(INT32_MAX) + 1)
            v = static_cast<int64_t>(INT32_MAX) + 1;
    if (minus)
        return static_cast<int32_t>(-v);
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

// The hexadecimal number at the start, with or without 0x; 0 for none;
// saturates at 0xFFFFFFFF.
uint32_t leadingHex(const std::string& text)
{
    size_t i = 0;
    // The prefix is skipped only when a hexadecimal digit follows. "0x1F" gives 1 * 16 + 15 = 31,
    // while for a bare "0x" the loop reads the 0 and stops at the x.
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[2])))
        i = 2;
    uint64_t v = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
        // Held just above the 32-bit range, v stays above it with every further digit and cannot
        // wrap, so "123456789" ends as 0xFFFFFFFF.
        if (v > 0xFFFFFFFFull)
            v = 0x100000000ull;
    }
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// 0 makes getEventId accept any number for this field. A field without a leading number gives 0 as
// well.
int eventNumber(const std::string& field) { return field == "NA_ET" ? 0 : leadingDecimal(field); }

} // namespace

// Appends one row per usable line to ela_sw_events, in file order, which getEventId relies on.
// Returns -1 only when the file cannot be opened; skipped lines do not change the 0.
int Qornsmd::getElaSwEventData()
{
    const std::string path = ufraPath(SWEVENTS_CONFIG);
    swevents_config.open(path);
    if (!swevents_config.is_open()) {
        SMD_TRACE("can not open config file=%s", path.c_str());
        return -1;
    }
    std::string line;
    int line_no = 0;
    // Lines of any length are taken whole: a long field never ends the reading.
    while (std::getline(swevents_config, line)) {
        ++line_no;
        // The empty test must come before line[0] is looked at. Skipping lines that start with a
        // blank also means the first field is never empty; an empty one would be found in every
        // trap's text.
        if (line.empty() || line[0] == '#' || line[0] == ' ')
            continue;
        std::string fields[5];
        size_t from = 0;
        int f = 0;
        // Cuts at the first four blanks, and the rest of the line is the fifth field. From "A 5 0
        // NA_DST 0x10 note" that is "0x10 note", of which leadingHex takes 0x10. Two blanks in a
        // row make an empty field.
        for (; f < 4; ++f) {
            const size_t blank = line.find(' ', from);
            if (blank == std::string::npos)
                break;
            fields[f] = line.substr(from, blank - from);
            from = blank + 1;
        }
        if (f < 4) {
            SMD_TRACE("config file=%s line=%d: fewer than five fields, skipped.", path.c_str(), line_no);
            continue;
        }
        fields[4] = line.substr(from);
        SwEvent e;
        // Drops what stands before the first "6203", so "x.6203.7" is stored as "6203.7" and fits
        // a trap whatever comes before that part. A field without it is kept whole.
        const size_t vendor = fields[0].find("6203");
        e.trap_oid = vendor == std::string::npos ? fields[0] : fields[0].substr(vendor);
        e.event_type = eventNumber(fields[1]);
        e.event_subtype = eventNumber(fields[2]);
        e.dev_sensor_temp = fields[3];
        e.event_id = leadingHex(fields[4]);
        ela_sw_events.push_back(e);
    }
    swevents_config.close();
    return 0;
}

// The first row that passes all four tests wins, so a narrow row has to stand before a general one
// in the file. The row "6203.7 5 0 NA_DST 0x10" gives 0x10 for a trap "x.6203.7" of type 5 with
// any subtype.
uint32_t Qornsmd::getEventId(std::string trap_oid, int event_type, int event_subtype, std::string dev_sensor_temp)
{
    SMD_TRACE("look in config-file for: trap_oid=%s, event_type=%d, event_subtype=%d, dev_sensor_temp=%s",
              trap_oid.c_str(), event_type, event_subtype, dev_sensor_temp.c_str());
    for (const SwEvent& e : ela_sw_events) {
        if (trap_oid.find(e.trap_oid) == std::string::npos)
            continue;
        // Only the row's 0 means any: a trap of type 0 fits just the rows that hold 0 themselves.
        // The subtype works the same way.
        if (e.event_type != 0 && e.event_type != event_type)
            continue;
        if (e.event_subtype != 0 && e.event_subtype != event_subtype)
            continue;
        // NA_DST is also what a default SwMsg holds; such a message fits only rows with NA_DST.
        if (e.dev_sensor_temp != "NA_DST" && e.dev_sensor_temp != dev_sensor_temp)
            continue;
        SMD_TRACE("found event-id=%#x.", e.event_id);
        return e.event_id;
    }
    SMD_TRACE("did not find event_id in cfg file. event_id=%#x", 0u);
    return 0;
}
