// snmp_script_agent: an SNMP v2c agent for tests that does what snmpd will
// not (snmpd mends an agent's faults): it answers GET, GETNEXT and GETBULK
// from a data file and follows a script of faults.
//
//   snmp_script_agent --mib FILE --addr IP[:PORT] --log FILE [DIRECTIVE...]
//
// FILE holds "OID TYPE VALUE" lines (tests/support/snmp/BindingFixture.h;
// a simulated switch's mib.txt reads as one). Directives, as separate
// arguments or one argument with blanks:
//   drop-after N                   answer N requests, then none
//   stuck                          every later GETNEXT/GETBULK gets the first one's answer again
//   backwards                      ... the first one's answer without its last binding (a lower OID)
//   error STATUS INDEX [after=N]   after N normal answers, answer with that error status and index
//   exception OID KIND             OID reads as noSuchObject, noSuchInstance or endOfMibView
//   cap N                          at most N bindings in an answer
//   empty                          answers hold no binding
//   endless OID                    a table under OID that never ends: every walk
//                                  into it gets ever larger OIDs (INTEGER 1)
// Each request is logged as one line, flushed:
//   REQUEST TYPE community=C non-repeaters=N max-repetitions=M oids=OID,OID...
// (TYPE GET, GETNEXT, GETBULK or SET, as 0xA0 ...), then "ANSWER bindings=N
// errstat=S errindex=I" or "DROPPED". "ready" on standard output once it
// listens. Runs until SIGTERM or SIGINT; exit 2 on a bad command line.

#include "BindingFixture.h"
#include "SnmpLibraryForTests.h"
#include "records/Bindings.h"
#include "snmp/NetSnmp.h"

#include <sys/select.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Set from a signal handler, hence volatile sig_atomic_t. The main loop tests it on each pass, and
// a pass waits 200 ms at most, so a signal ends the loop soon after it comes.
volatile std::sig_atomic_t stopping = 0;

void onSignal(int)
{
    stopping = 1;
}

// For drop_after and cap a negative number means no limit, because zero is a real setting:
// drop-after 0 answers nothing and cap 0 strips every binding. error_status 0 and an empty endless
// switch those faults off.
struct Script {
    long drop_after = -1;
    bool stuck = false;
    bool backwards = false;
    long error_status = 0, error_index = 0, error_after = 0;
    long cap = -1;
    bool empty = false;
    std::vector<oid> endless;
};

// The name is the object's own copy but the value is borrowed, so what it points to must outlive
// every Object, including those kept in first_answer.
struct Object {
    std::vector<oid> name;
    u_char type;
    const variable_list* value; // null for an exception
};

// Pointers run from objects into values, and from there into data's PDU. Neither may be changed
// once load() is done, and a copied Agent would still point into the one it was copied from.
class Agent {
public:
    Agent(const Script& s, FILE* log_file) : script(s), log(log_file) {}

    bool load(const std::string& path, const std::vector<std::pair<std::vector<oid>, u_char>>& exceptions,
              std::string& err);
    void onRequest(void* sessp, netsnmp_pdu* pdu);

private:
    // Index of the first object after name; objects.size() when none.
    size_t after(const oid* name, size_t len) const;
    const Object* exact(const oid* name, size_t len) const;
    void answer(const netsnmp_pdu* request, std::vector<Object>& out, long nonrep, long maxrep) const;

    Script script;
    FILE* log;
    qorntest::ScratchBindings data;
    std::vector<variable_list> values; // shallow copies into data's PDU
    std::vector<Object> objects;       // sorted by name
    // Counts answers, with error answers and SET among them, but not dropped requests. Both
    // drop_after and error_after are measured against it.
    long answered = 0;
    // Kept apart from first_answer because a first answer may rightly hold no bindings.
    bool have_first = false;
    std::vector<Object> first_answer;
};

// Orders by sub-identifier as a number, with a prefix before its extensions: .1.2, then .1.2.0,
// then .1.10.
bool compareNames(const std::vector<oid>& a, const oid* b, size_t blen)
{
    return snmp_oid_compare(a.data(), a.size(), b, blen) < 0;
}

// Meant to be called once, before the first request: a second call would replace values while the
// old objects still point into it.
bool Agent::load(const std::string& path, const std::vector<std::pair<std::vector<oid>, u_char>>& exceptions,
                 std::string& err)
{
    if (!qorntest::readBindingFile(path, data, err))
        return false;
    // The vector is filled completely before any element's address is taken. The loop below must
    // go by reference, or the stored pointers would refer to the loop's own copy.
    values = data.vars();
    for (const variable_list& v : values)
        objects.push_back(Object{std::vector<oid>(v.name, v.name + v.name_length), v.type,
                                 bindings::isException(v) ? nullptr : &v});
    // An exception replaces the object of that name or adds a new one, so walks meet it as well as
    // GETs. When an OID is named twice, the later directive wins.
    for (const auto& e : exceptions) {
        auto it = std::find_if(objects.begin(), objects.end(), [&](const Object& o) { return o.name == e.first; });
        if (it == objects.end())
            objects.push_back(Object{e.first, e.second, nullptr});
        else
            *it = Object{e.first, e.second, nullptr};
    }
    // Must follow the exceptions, which were appended at the end. after() does a binary search and
    // answer() steps to the next index, and both rely on this order.
    std::sort(objects.begin(), objects.end(),
              [](const Object& a, const Object& b) { return compareNames(a.name, b.name.data(), b.name.size()); });
    return true;
}

// Strictly after: with .1.1, .1.2 and .1.3 loaded, .1.2 gives index 2 and .1.3 gives 3, which is
// objects.size(). The name asked for need not exist.
size_t Agent::after(const oid* name, size_t len) const
{
    auto it = std::upper_bound(objects.begin(), objects.end(), std::vector<oid>(name, name + len),
                               [](const std::vector<oid>& n, const Object& o) {
                                   return snmp_oid_compare(n.data(), n.size(), o.name.data(), o.name.size()) < 0;
                               });
    return static_cast<size_t>(it - objects.begin());
}

const Object* Agent::exact(const oid* name, size_t len) const
{
    for (const Object& o : objects)
        if (snmp_oid_compare(o.name.data(), o.name.size(), name, len) == 0)
            return &o;
    return nullptr;
}

// Appends to out for each requested name in turn: one binding for GET, successors for GETNEXT and
// GETBULK. Script faults other than endless are left to onRequest().
void Agent::answer(const netsnmp_pdu* request, std::vector<Object>& out, long nonrep,
                   long maxrep) const
{
    long index = 0;
    for (const variable_list* v = request->variables; v != nullptr; v = v->next_variable, ++index) {
        if (request->command == SNMP_MSG_GET) {
            const Object* o = exact(v->name, v->name_length);
            out.push_back(o != nullptr ? *o
                                       : Object{std::vector<oid>(v->name, v->name + v->name_length),
                                                SNMP_NOSUCHOBJECT, nullptr});
            continue;
        }
        // GETNEXT comes with maxrep 0 and still needs one step. For GETBULK with nonrep 1, maxrep
        // 10 and three names, the steps are 1, 10 and 10, so at most 21 bindings.
        const long reps = request->command == SNMP_MSG_GETBULK && index >= nonrep ? maxrep : 1;
        // Tested before the data file, so the endless table hides objects loaded under the same
        // root. Only a name at or below the root enters it; the length test also keeps std::equal
        // inside the requested name.
        const std::vector<oid>& root = script.endless;
        if (!root.empty() && v->name_length >= root.size() &&
            std::equal(root.begin(), root.end(), v->name)) {
            // Static because the Objects pointing here are used after this method returns, and
            // first_answer may keep them for later requests.
            static long one = 1;
            static variable_list endless_value = [] {
                variable_list e{};
                e.type = ASN_INTEGER;
                e.val.integer = &one;
                e.val_len = sizeof one;
                return e;
            }();
            std::vector<oid> next(v->name, v->name + v->name_length);
            for (long r = 0; r < reps; ++r) {
                // With root .1.3.9, a request for the root itself and three steps gives .1.3.9.1
                // to .1.3.9.3; asking after .1.3.9.3 then gives .1.3.9.4. A longer name only has
                // its last number raised.
                if (next.size() == root.size())
                    next.push_back(1);
                else
                    ++next.back();
                out.push_back(Object{next, ASN_INTEGER, &endless_value});
            }
            continue;
        }
        size_t at = after(v->name, v->name_length);
        // endOfMibView carries the last name reached, or the requested name if nothing follows it.
        // If only .1.9 comes after .1.8, five steps from .1.8 give .1.9 with its value, then .1.9
        // as endOfMibView, and stop.
        std::vector<oid> last(v->name, v->name + v->name_length);
        for (long r = 0; r < reps; ++r) {
            if (at >= objects.size()) {
                out.push_back(Object{last, SNMP_ENDOFMIBVIEW, nullptr});
                break;
            }
            out.push_back(objects[at]);
            last = objects[at].name;
            // A scripted endOfMibView ends the steps for this name even when larger OIDs are
            // loaded. The other two exception kinds do not stop a walk.
            if (objects[at].type == SNMP_ENDOFMIBVIEW)
                break;
            ++at;
        }
    }
}

const char* typeName(int command)
{
    switch (command) {
    case SNMP_MSG_GET: return "GET";
    case SNMP_MSG_GETNEXT: return "GETNEXT";
    case SNMP_MSG_GETBULK: return "GETBULK";
    case SNMP_MSG_SET: return "SET";
    default: return "OTHER";
    }
}

std::string oidText(const oid* name, size_t len)
{
    std::string t;
    for (size_t i = 0; i < len; ++i)
        t += "." + std::to_string(name[i]);
    return t;
}

// Runs inside snmp_sess_read() on the main thread, one request at a time, so the counters and the
// saved answer need no lock.
void Agent::onRequest(void* sessp, netsnmp_pdu* pdu)
{
    // Net-SNMP keeps non_repeaters and max_repetitions in the errstat and errindex fields, so they
    // are read only for GETBULK and logged as 0 otherwise.
    const bool bulk = pdu->command == SNMP_MSG_GETBULK;
    const long nonrep = bulk ? pdu->non_repeaters : 0;
    const long maxrep = bulk ? pdu->max_repetitions : 0;
    std::string oids;
    for (const variable_list* v = pdu->variables; v != nullptr; v = v->next_variable)
        oids += (oids.empty() ? "" : ",") + oidText(v->name, v->name_length);
    std::fprintf(log, "REQUEST %s community=%.*s non-repeaters=%ld max-repetitions=%ld oids=%s\n",
                 typeName(pdu->command), static_cast<int>(pdu->community_len),
                 reinterpret_cast<const char*>(pdu->community), nonrep, maxrep, oids.c_str());
    // With drop-after 2, requests one and two see 0 and 1 here and are answered; the third sees 2.
    // A drop does not raise the count, so all later requests are dropped too.
    if (script.drop_after >= 0 && answered >= script.drop_after) {
        std::fprintf(log, "DROPPED\n");
        std::fflush(log);
        return;
    }

    std::vector<Object> out;
    long status = 0, eindex = 0;
    const bool walking = pdu->command == SNMP_MSG_GETNEXT || bulk;
    // A due error goes before every other fault. With after=1 the first request is answered
    // normally and each later one gets the error; without after= it starts at the first request.
    if (script.error_status != 0 && answered >= script.error_after) {
        status = script.error_status;
        eindex = script.error_index;
    } else if (pdu->command == SNMP_MSG_SET) {
        // Accepted and forgotten: the bindings come back as sent.
    } else if (walking && have_first && (script.stuck || script.backwards)) {
        // Works on a copy, so backwards drops one binding from the saved answer each time rather
        // than shrinking it further with every request.
        out = first_answer;
        if (script.backwards && !out.empty())
            out.pop_back();
    } else if (!script.empty) {
        answer(pdu, out, nonrep, maxrep);
    }
    // Saved before the cap is applied. If the first answer has three bindings, backwards with cap
    // 2 sends the first two both times, so the OIDs repeat instead of going lower.
    if (walking && !have_first && status == 0) {
        have_first = true;
        first_answer = out;
    }
    if (script.cap >= 0 && static_cast<long>(out.size()) > script.cap)
        out.resize(static_cast<size_t>(script.cap));

    // The clone brings the request's id, community and version, by which the sender matches the
    // answer.
    netsnmp_pdu* reply = snmp_clone_pdu(pdu);
    reply->command = SNMP_MSG_RESPONSE;
    // Both must be written even when zero: in a cloned GETBULK these fields still hold
    // non-repeaters and max-repetitions, which would be read as an error.
    reply->errstat = status;
    reply->errindex = eindex;
    // Errors and SET keep the cloned bindings and so echo the request. For the rest the list is
    // freed and reset to null, since snmp_pdu_add_variable() appends to what it finds.
    if (status == 0 && pdu->command != SNMP_MSG_SET) {
        snmp_free_varbind(reply->variables);
        reply->variables = nullptr;
        for (const Object& o : out) {
            const variable_list* v = o.value;
            snmp_pdu_add_variable(reply, o.name.data(), o.name.size(), o.type,
                                  v != nullptr ? static_cast<const void*>(v->val.string) : nullptr,
                                  v != nullptr ? v->val_len : 0);
        }
    }
    // Counted from the reply, not from out, which is empty for errors and SET though their answers
    // echo bindings.
    size_t count = 0;
    for (const variable_list* v = reply->variables; v != nullptr; v = v->next_variable)
        ++count;
    // Logged before it goes: a test that has the answer finds it in the log.
    std::fprintf(log, "ANSWER bindings=%zu errstat=%ld errindex=%ld\n", count, status, eindex);
    std::fflush(log);
    // On success the library takes over the reply and frees it; a return of 0 leaves it with the
    // caller.
    if (snmp_sess_send(sessp, reply) == 0)
        snmp_free_pdu(reply);
    ++answered;
}

struct Listener {
    Agent* agent;
    void* sessp;
};

// Zero-initialised, so sessp stays null until main() has opened the session, and onMessage()
// ignores anything delivered before then.
Listener listener;

int onMessage(int op, netsnmp_session*, int, netsnmp_pdu* pdu, void*)
{
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && listener.sessp != nullptr)
        listener.agent->onRequest(listener.sessp, pdu);
    return 1;
}

int usage(const std::string& why)
{
    std::fprintf(stderr, "snmp_script_agent: %s\nusage: snmp_script_agent --mib FILE --addr IP[:PORT] --log FILE "
                         "[DIRECTIVE...]\n",
                 why.c_str());
    return 2;
}

// The whole word must be a decimal number: "3x" and "" fail. A sign is accepted, and out is
// written even on failure.
bool number(const std::string& text, long& out)
{
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

bool exceptionType(const std::string& word, u_char& type)
{
    if (word == "noSuchObject")
        type = SNMP_NOSUCHOBJECT;
    else if (word == "noSuchInstance")
        type = SNMP_NOSUCHINSTANCE;
    else if (word == "endOfMibView")
        type = SNMP_ENDOFMIBVIEW;
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mib, addr, log_path;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--mib" || a == "--addr" || a == "--log") && i + 1 < argc) {
            (a == "--mib" ? mib : a == "--addr" ? addr : log_path) = argv[++i];
            continue;
        }
        // Splitting at blanks makes "cap 3" as one argument the same as two. An option given last
        // without its value also lands here and is later refused as a directive.
        std::istringstream in(a);
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    if (mib.empty() || addr.empty() || log_path.empty())
        return usage("--mib, --addr and --log are needed");

    Script script;
    std::vector<std::pair<std::vector<oid>, u_char>> exceptions;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Moves i onto the number it reads, so two calls in a row take two words, as error STATUS
        // INDEX does.
        auto next = [&](long& out) { return i + 1 < words.size() && number(words[++i], out); };
        if (w == "drop-after") {
            if (!next(script.drop_after))
                return usage("drop-after N");
        } else if (w == "stuck") {
            script.stuck = true;
        } else if (w == "backwards") {
            script.backwards = true;
        } else if (w == "error") {
            if (!next(script.error_status) || !next(script.error_index))
                return usage("error STATUS INDEX [after=N]");
            // Optional: the word is consumed only if it starts with after=, otherwise it is left
            // as the next directive. A bad number after the prefix is a usage error.
            if (i + 1 < words.size() && words[i + 1].compare(0, 6, "after=") == 0 &&
                !number(words[++i].substr(6), script.error_after))
                return usage("error STATUS INDEX [after=N]");
        } else if (w == "exception") {
            std::vector<oid> name;
            u_char type = 0;
            if (i + 2 >= words.size() || !qorntest::parseOid(words[i + 1], name) || !exceptionType(words[i + 2], type))
                return usage("exception OID noSuchObject|noSuchInstance|endOfMibView");
            exceptions.emplace_back(name, type);
            i += 2;
        } else if (w == "endless") {
            if (i + 1 >= words.size() || !qorntest::parseOid(words[++i], script.endless) || script.endless.empty())
                return usage("endless OID");
        } else if (w == "cap") {
            if (!next(script.cap))
                return usage("cap N");
        } else if (w == "empty") {
            script.empty = true;
        } else {
            return usage("unknown directive " + w);
        }
    }

    qorntest::setUpSnmpLibraryOnce();
    // Append mode keeps what earlier runs logged to the same path.
    FILE* log = std::fopen(log_path.c_str(), "a");
    if (log == nullptr)
        return usage("cannot open " + log_path);
    Agent agent(script, log);
    std::string err;
    if (!agent.load(mib, exceptions, err))
        return usage(err);

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::string peer = "udp:" + addr + (addr.find(':') == std::string::npos ? ":161" : "");
    netsnmp_session session;
    snmp_sess_init(&session);
    session.peername = &peer[0];
    session.version = SNMP_VERSION_2c;
    session.local_port = 1; // listen on the peer address
    session.callback = onMessage;
    session.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    listener.agent = &agent;
    listener.sessp = snmp_sess_open(&session);
    if (listener.sessp == nullptr) {
        int liberr = 0, syserr = 0;
        char* text = nullptr;
        snmp_error(&session, &liberr, &syserr, &text);
        std::fprintf(stderr, "snmp_script_agent: cannot listen on %s: %s\n", peer.c_str(), text ? text : "");
        std::free(text);
        return 1;
    }
    // Printed only once the socket is open, and flushed because standard output is buffered when
    // it is a pipe and a waiting test would not see it.
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stopping) {
        int maxfd = 0, block = 0;
        fd_set fds;
        FD_ZERO(&fds);
        timeval tv{0, 200000};
        snmp_sess_select_info(listener.sessp, &maxfd, &fds, &tv, &block);
        // A separate time-out, since snmp_sess_select_info() may change tv. The descriptor set is
        // rebuilt on each pass because select() overwrites it; an interrupted select() returns -1,
        // skips the read and goes back to the stopping test.
        timeval wait{0, 200000};
        const int n = select(maxfd, &fds, nullptr, nullptr, &wait);
        if (n > 0)
            snmp_sess_read(listener.sessp, &fds);
    }
    snmp_sess_close(listener.sessp);
    std::fclose(log);
    return 0;
}
