#ifndef SERVICEABLE_LOG_H
#define SERVICEABLE_LOG_H

// A seam of the serviceable-event logging: a log set on the model
// (setServiceableLog, ServiceableState.h) receives every logAsyncEvent call in place
// of the event log, so the callers' tests can see exactly which payloads
// they hand over.

#include <cstddef>
#include <string>
#include <vector>

class NmTrace;
class TopoModel;

class ServiceableLog {
public:
    virtual ~ServiceableLog() = default;

    // Records the serviceable event that a device-event payload (EVENTID,
    // EVENTTYPE, LOCCODE and the other keys of device events) names, for the
    // device dev_id. Callers do not act on the result.
    virtual int logAsyncEvent(TopoModel& model, int dev_id, const std::string& payload) = 0;
};

// A recorder for those tests: each call is kept, with one trace line per
// call (AsyncEventRecorder.cpp). Nothing reaches the event log.
class ServiceableStandIn : public ServiceableLog {
public:
    struct Recorded {
        int dev_id;
        std::string payload;
    };

    // Traces go to trace (not owned, may be null) under appl_name.
    ServiceableStandIn(NmTrace* trace, const std::string& appl_name)
        : trace(trace), appl_name(appl_name)
    {
    }

    int logAsyncEvent(TopoModel& model, int dev_id, const std::string& payload) override;

    // Every call of logAsyncEvent, oldest first.
    const std::vector<Recorded>& recorded() const { return calls; }
    void clearRecorded() { calls.clear(); }

private:
    NmTrace* trace;
    std::string appl_name;
    std::vector<Recorded> calls;
};

#endif
