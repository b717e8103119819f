#ifndef SERVICEABLE_LOG_H
#define SERVICEABLE_LOG_H

// What the exploration and the event handling ask of the serviceable-event
// logging: the recording of one device-event payload as a serviceable
// event. The topology model reaches it through this interface, so the event
// log itself can take the stand-in's place without the callers changing.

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

// The stand-in until the event log exists: each event is kept in a recorder
// that tests read, with one trace line per call (AsyncEventRecorder.cpp).
// Nothing reaches an event log.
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
