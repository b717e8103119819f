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

// What one operation traces around the exchange; a null text is not traced.
// Every format is handed the same argument as its step gives (the status
// 0, the error status text, the error index, the peer name), so a text
// without a conversion just ignores it.
struct Session::SetTexts {
    const char* op = "";
    bool trace_sending = true;
    bool trace_response = true;
    const char* response = nullptr;     // %d: the status; null: "response back, status=%d"
    const char* accepted = nullptr;     // %d: the status (0)
    const char* error_status = nullptr; // %s: the library's text
    bool error_with_status = false;     // the text takes the status first
    const char* failed_object = nullptr; // %d: the error index
    bool failed_to_stdout = false;
    const char* timeout = nullptr;       // %s: the peer name
    // When set: "OP: Error in packet. Reason: ..." and "OP: Failed object: "
    // before the object go to standard error too.
    const char* stderr_op = nullptr;
    // %d: the library status of a failure that is neither an answer nor a
    // time-out, traced and written "status = N" to standard error.
    const char* other_status = nullptr;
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
