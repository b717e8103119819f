#ifndef EXCHANGE_BOOK_H
#define EXCHANGE_BOOK_H

// The daemon's notes on each pending hub message, beside its entry in
// nm_in_queue: what the queued NmMsg cannot carry (when the request arrived,
// whether its hold was already traced) and what the payload writers need to
// remember between the answers of one message. Keyed by the message's
// sequence and destination device id (0 for a device event), the pair the
// reply thread matches answers on. Both worker threads use it; one mutex
// guards it, and no queue lock is ever taken while it is held.

#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <utility>

struct ExchangeRecord {
    time_t arrival = 0;
    // Held for a vport or a handle (tried again on later passes); traced
    // once, not every pass.
    bool held = false;
    bool hold_traced = false;
    // The payload writers' memory of one message.
    bool state_written = false;
    bool event_type_written = false;
    unsigned char power_state = 0;
    // A device event's own DRC index: the last topology change of its HCA
    // notice (0 for any other event), read by the HCA writers.
    unsigned int event_drc_index = 0;
    // A device event's requests: the data requests (the notice's follow-ups
    // and the writers' further requests) whose answers have not come yet, and
    // the acknowledgement. The event is complete once every data request is
    // answered, or, when it sent none, once its acknowledgement is.
    int data_pending = 0;
    bool data_sent = false;
    bool ack_sent = false;
    bool ack_answered = false;
    bool lpar_names_by_guid = false;
    // LPAR ids of the LPAR-name requests sent by id, one entry per request:
    // their replies take the LPAR-id form.
    std::multiset<unsigned short> lpar_id_requests;
};

class ExchangeBook {
public:
    using Key = std::pair<int, int>; // sequence, destination device id

    // The record of key, created with arrival time now when there is none.
    ExchangeRecord open(int seq, int dest, time_t now)
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = book.find(Key(seq, dest));
        if (it == book.end()) {
            ExchangeRecord r;
            r.arrival = now;
            it = book.emplace(Key(seq, dest), r).first;
        }
        return it->second;
    }
    // A new record of key, with arrival time now; false (and nothing
    // changed) when key already has one.
    bool openFresh(int seq, int dest, time_t now)
    {
        std::lock_guard<std::mutex> g(mu);
        ExchangeRecord r;
        r.arrival = now;
        return book.emplace(Key(seq, dest), r).second;
    }
    // A copy of the record; false when there is none.
    bool find(int seq, int dest, ExchangeRecord& out) const
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = book.find(Key(seq, dest));
        if (it == book.end())
            return false;
        out = it->second;
        return true;
    }
    // Runs fn on the record under the lock; false when there is none.
    template <typename Fn>
    bool change(int seq, int dest, Fn&& fn)
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = book.find(Key(seq, dest));
        if (it == book.end())
            return false;
        fn(it->second);
        return true;
    }
    void close(int seq, int dest)
    {
        std::lock_guard<std::mutex> g(mu);
        book.erase(Key(seq, dest));
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> g(mu);
        return book.size();
    }

private:
    mutable std::mutex mu;
    std::map<Key, ExchangeRecord> book;
};

#endif
