#ifndef QORN_TEST_QORNTOPOD_EVENTS_TEST_ACCESS_H
#define QORN_TEST_QORNTOPOD_EVENTS_TEST_ACCESS_H

// Test access to the topology daemon's device-event members, in the test's
// own process: the reader alone, a whole event under the model lock as the
// in worker runs it, and what the handlers queued for the hub, in order.
// Header-only; only the topology daemon's tests include it.

#include "Qorntopod.h"

#include "DevAsyncEvent.h"
#include "HubRig.h"
#include "NmMsg.h"
#include "NmQueue.h"

#include <map>
#include <string>
#include <vector>

struct QorntopodEventsTestAccess {
    // The event values the reader makes of payload.
    static DevAsyncValues read(Qorntopod& d, const std::string& payload)
    {
        DevAsyncValues v;
        ModelGuard g(d.devs_map_mutex);
        d.readAsyncValues(payload, v);
        return v;
    }
    static int update(Qorntopod& d, int dev_id, const std::string& payload)
    {
        ModelGuard g(d.devs_map_mutex);
        return d.updateDbWithAsync(dev_id, payload);
    }

    // The texts of a trace file's lines after the event's all-values line,
    // up to the common ending: what the event type's branch traced.
    static std::vector<std::string> branchTraces(const std::string& trace_file_text)
    {
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& s : qorntest::traceTexts(trace_file_text)) {
            if (s.compare(0, 11, "event-type=") == 0) {
                in = true;
                continue;
            }
            if (s == "************************* ASYNC DONE")
                break;
            if (in)
                out.push_back(s);
        }
        return out;
    }

    // What the out queue holds, as the event handlers may leave it: EXPLORE
    // requests by destination and REFRESH_TOPO notices, in queue order.
    struct Queued {
        enum Kind { EXPLORE_REQUEST, REFRESH_NOTICE, OTHER } kind;
        int destination;
    };
    struct OutRecord {
        std::vector<Queued> order;
        std::map<int, int> explores; // destination -> count
        int refreshes = 0;
        bool empty() const { return order.empty(); }
    };
    static OutRecord out(Qorntopod& d)
    {
        OutRecord r;
        NmMsg m;
        for (int i = 0; d.out_nm_queue.getQueue(m, i, d.nm_trace, "TEST") == 0; ++i) {
            Queued q{Queued::OTHER, m.getDestination()};
            if (m.getCommand() == APPL_QUERY && m.getSubCommand() == EXPLORE) {
                q.kind = Queued::EXPLORE_REQUEST;
                ++r.explores[q.destination];
            } else if (m.getCommand() == NM_ASYNC && m.getSubCommand() == REFRESH_TOPO) {
                q.kind = Queued::REFRESH_NOTICE;
                ++r.refreshes;
            }
            r.order.push_back(q);
        }
        return r;
    }
};

#endif
