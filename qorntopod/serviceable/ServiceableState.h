#ifndef SERVICEABLE_STATE_H
#define SERVICEABLE_STATE_H

// The serviceable-event recording of the model (TopoModel::logAsyncEvent,
// AsyncEventLog.cpp): its ids and time limit, the seam its callers' tests
// set, and its own state (the log set in place of the event log, the
// snapshot time limit tests shorten, the worker that finishes entries whose
// snapshot runs), which only the recording touches. A base of TopoModel, so
// these stay its members.

#include "EntryWorker.h"
#include "ServiceableLog.h"

#include <cstdint>
#include <memory>

struct ServiceableState {
    // The id an event of a switch of unrecognised model is recorded under.
    static constexpr uint32_t UNRECOGNIZED_MODEL_EVENT_ID = 0xCBFF00FFu;
    // The switch log snapshot script's time limit (run_vorpex).
    static constexpr int SNAPSHOT_TIME_LIMIT_S = 300;

    // Where logAsyncEvent's calls go instead (not owned; null: the event
    // log itself).
    void setServiceableLog(ServiceableLog* log) { serviceable_log = log; }

protected:
    ServiceableLog* serviceable_log = nullptr;
    // The snapshot script's time limit; only the tests change it.
    int snapshot_time_limit_s = SNAPSHOT_TIME_LIMIT_S;
    std::unique_ptr<serviceable::EntryWorker> entry_worker;
};

#endif
