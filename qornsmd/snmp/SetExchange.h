#ifndef QORNSMD_SET_EXCHANGE_H
#define QORNSMD_SET_EXCHANGE_H

// The pieces of Session's one SET exchange (SessionSet.cpp) that the
// operations fill in: the bindings and the trace texts of the operation.

#include "snmp/Session.h"

#include <functional>
#include <string>
#include <vector>

struct Session::SetBinding {
    std::vector<oid> name;
    char type;
    std::string value;
};

// What one operation traces around the exchange. The exchange traces its
// own steps ("sending set request.", the library's error text); each step
// whose text differs per operation is a call of the operation's, which
// traces it with a literal format of its own, so the build checks every
// conversion against its argument. An unset step is not traced.
struct Session::SetTexts {
    const char* op = "";
    bool trace_sending = true;
    bool trace_response = true;
    // The exchange's status; unset: "response back, status=%d".
    std::function<void(int status)> response;
    // The switch took the request; status is the exchange's (0).
    std::function<void(int status)> accepted;
    // The switch answered an error status: the exchange's status (0) and
    // the library's text of the error status.
    std::function<void(int status, const char* reason)> error_status;
    // The answer names the failing binding (index from 1).
    std::function<void(int errindex)> failed_object;
    bool failed_to_stdout = false;
    // No answer came from peer.
    std::function<void(const char* peer)> timeout;
    // When set: "OP: Error in packet. Reason: ..." and "OP: Failed object: "
    // before the object go to standard error too.
    const char* stderr_op = nullptr;
    // A failure that is neither an answer nor a time-out, with the library
    // status; when set, "status = N" goes to standard error too.
    std::function<void(int status)> other_status;
    // Called with every add result when one of them failed.
    std::function<void(const std::vector<int>&)> add_failed;
};

// A GUID or key text with every ':' removed, nothing else changed.
inline std::string withoutColons(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ':')
            out.push_back(c);
    return out;
}

#endif
