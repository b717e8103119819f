#ifndef REWRITE_BATCH_H
#define REWRITE_BATCH_H

// The write-and-refresh step's batching (events/WriteAndRefresh.cpp): the
// switch callers and benchmarks set, and the owed rewrite and notice, which
// only the step and the in worker touch. A base of Qorntopod, so these stay
// its members.

#include <chrono>
#include <string>

struct RewriteBatch {
    // Whether the in worker lets a run of queued device events share one
    // rewrite and one notice (the default), or rewrites after each event as
    // it comes. Both leave the same database; the switch is for their
    // comparison.
    bool batch_queued_events = true;
    // Whether explore replies that come while others are awaited owe their
    // rewrite and notice (the default) for at most explore_rewrite_bound_ms,
    // or each rewrites at once. Both leave the same database.
    bool batch_explore_replies = true;
    int explore_rewrite_bound_ms = 250;

protected:
    bool rewrite_deferred = false;
    bool rewrite_owed = false;
    std::string owed_table;
    std::string owed_rc_text;
    std::string owed_done_text;
    bool explore_rewrite_owed = false;
    std::chrono::steady_clock::time_point explore_owed_since;
};

#endif
