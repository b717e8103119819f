/*
 * Runs one command word against the hub. A table picks the handler, the handler checks the options
 * it needs, and each request goes out through runCommand in an NmMsg of its own. The steps share
 * outcome.result: it starts as the -fail value, failed checks and exchanges overwrite it, and send
 * and chainStep do nothing unless it is 0. A handler can therefore list its steps in order without
 * testing between them. In a DIAGNOSE chain, local variables carry what the lookup found to the
 * later requests.
 */
#include "QornStubCommands.h"

#include "QornStubExchange.h"

#include "NmMsg.h"
#include "NmTrace.h"
#include "QorndRc.h"

#include <functional>
#include <memory>
#include <ostream>

namespace qornstub {

namespace {

// Each command: its check, then its one request while the result is 0.
class Commands {
public:
    // Only references are kept, so the options, the trace and the stream must outlive this object.
    Commands(const StubOptions& o, NmTrace& t, std::ostream& s) : opt(o), trace(t), out(s)
    {
        // With "-fail 7" and valid options the result is 7 from the start, so no request is sent
        // and the result line ends in "-return 7". A failed check still replaces the 7.
        outcome.result = opt.fail;
    }

    CommandOutcome run(const std::string& word);

private:
    // Records a failed check but does not end the handler. Callers that must stop there write
    // "return usageError(...)", which is allowed because both return void.
    void usageError(const char* line)
    {
        if (opt.verbose)
            out << line << "\n";
        outcome.result = IO_USAGE_ERROR;
    }

    // Builds a fresh request with build and exchanges it, when the result is
    // still 0; then, on success, the verbose success line (if any).
    void send(const std::function<void(NmMsg&)>& build, const char* success_line)
    {
        // Also covers checks that do not return, as in switchPartition: their error code keeps the
        // request from being built.
        if (outcome.result != 0)
            return;
        NmMsg nm_cmd(APPL, &trace);
        build(nm_cmd);
        // The result is passed by reference. Afterwards it holds the code read from the reply, or
        // the IO_ code of the step that failed.
        runCommand(nm_cmd, opt.verbose, opt.fail, outcome.result, APPL, trace, out);
        if (outcome.result == 0 && opt.verbose && success_line != nullptr)
            out << success_line << "\n";
    }

    // One exchange of a DIAGNOSE chain, made only while the result is 0:
    // the request object, holding the reply when one came.
    std::unique_ptr<NmMsg> chainStep(const std::function<void(NmMsg&)>& build)
    {
        // Null means that no exchange was tried. A non-null return does not mean success, so
        // callers that read the reply test outcome.result as well.
        if (outcome.result != 0)
            return nullptr;
        // Allocated on the heap so that the caller can own the message and read the reply from it
        // after this function returns.
        auto nm_cmd = std::make_unique<NmMsg>(APPL, &trace);
        build(*nm_cmd);
        runCommand(*nm_cmd, opt.verbose, opt.fail, outcome.result, APPL, trace, out);
        return nm_cmd;
    }

    void stateCommand(void (NmMsg::*build)(int, const std::string&, bool), const char* check_line,
                      const char* success_line);
    void identify();
    void administrate();
    void power();
    void switchPartition();
    void assignMaster();
    void changeSmPriority();
    void nameSwitch();
    void syncTime();
    void setPortWidth();
    void getProductNameSerial();
    void installSw();
    void nm();
    void diagnose();

    const StubOptions& opt;
    NmTrace& trace;
    std::ostream& out;
    CommandOutcome outcome;
};

CommandOutcome Commands::run(const std::string& word)
{
    // The match is exact and case-sensitive: "diagnose" is an unknown word. A new command needs a
    // row here and a handler without parameters, which finds its input in opt and leaves its
    // result in outcome.
    static const struct {
        const char* word;
        void (Commands::*handler)();
    } TABLE[] = {
        {"DIAGNOSE", &Commands::diagnose},
        {"IDENTIFY", &Commands::identify},
        {"ADMINISTRATE", &Commands::administrate},
        {"POWER", &Commands::power},
        {"SW_PARTITION", &Commands::switchPartition},
        {"ASSIGN_MASTER", &Commands::assignMaster},
        {"CHANGE_SM_PRIORITY", &Commands::changeSmPriority},
        {"NAME_SW", &Commands::nameSwitch},
        {"SYNC_TIME", &Commands::syncTime},
        {"SET_PORT_WIDTH", &Commands::setPortWidth},
        {"GET_PRODUCTNAME_SERIAL", &Commands::getProductNameSerial},
        {"INSTALL_SW", &Commands::installSw},
        {"NM", &Commands::nm},
    };
    for (const auto& c : TABLE) {
        if (word == c.word) {
            (this->*c.handler)();
            return outcome;
        }
    }
    if (opt.verbose)
        out << "QornStub::main - Invalid command=" << word << "\n";
    // Replaces a -fail value too, so an unknown word gives the usage error whatever was asked for.
    outcome.result = IO_USAGE_ERROR;
    return outcome;
}

// IDENTIFY, ADMINISTRATE and POWER: a location and a state, one builder each.
void Commands::stateCommand(void (NmMsg::*build)(int, const std::string&, bool),
                            const char* check_line, const char* success_line)
{
    // The test is on state_set, not on state: "-s off" stores false, which could not be told from
    // a missing -s otherwise.
    if (opt.value_missing || opt.location.empty() || !opt.state_set)
        return usageError(check_line);
    // The lambda captures by reference, which holds because send calls it before returning.
    send([&](NmMsg& m) { (m.*build)(-1, opt.location, opt.state); }, success_line);
}

void Commands::identify()
{
    stateCommand(&NmMsg::msgIdentify,
                 "QornStub::CMD_IDENTIFY: Either location_code or state are missing.",
                 "QornStub::CMD_IDENTIFY: received ack. Parse response.");
}

void Commands::administrate()
{
    stateCommand(&NmMsg::msgAdministrate,
                 "QornStub::CMD_ADMINISTRATE: Either location_code or state are missing.",
                 "QornStub::CMD_ADMINISTRATE: received ack. Parse response.");
}

void Commands::power()
{
    stateCommand(&NmMsg::msgPower, "QornStub::CMD_POWER: Either location_code or state are missing.",
                 "QornStub::CMD_POWER: received ack. Parse response.");
}

// A p-key of 0 stands for a missing or unreadable one, since readHex leaves the initial 0 in
// place. The upper limit keeps it to 16 bits: "-p 8001" is read as 0x8001 and passes, while "-p
// 10000" is 0x10000 and is refused.
void Commands::switchPartition()
{
    // Both checks are made, each writing its own line.
    if (opt.value_missing || opt.request.empty() || opt.subnet == -1 || opt.pkey == 0 ||
        opt.pkey > 0xFFFF)
        usageError("QornStub::CMD_SW_PARTITION: Either request, subnet or p-key are missing.");
    // An empty request fails the check above and also ends in the last branch here, as it is none
    // of the four words, so verbose mode shows two lines for it.
    if ((opt.request == "assign" || opt.request == "drop") && opt.guid.empty())
        usageError("QornStub::CMD_SW_PARTITION: request assign or drop, port-guid is missing.");
    else if (opt.request != "create" && opt.request != "remove" && opt.request != "assign" &&
             opt.request != "drop")
        usageError("QornStub::CMD_SW_PARTITION: unrecognized request.");
    send(
        [&](NmMsg& m) {
            // Subnet and p-key go out as typed. The numbers parsed from them serve the checks
            // above.
            m.msgSwitchPartition(-1, opt.request, opt.subnet_text, opt.pkey_text, opt.guid);
        },
        "QornStub::CMD_SW_PARTITION: command success.");
}

void Commands::assignMaster()
{
    if (opt.value_missing || opt.master_of.empty() || opt.kelm_name.empty())
        return usageError(
            "QornStub::CMD_ASSIGN_MASTER: Either master_of or kelm_name are missing.");
    send([&](NmMsg& m) { m.msgAssignMaster(-1, opt.master_of, opt.kelm_name); },
         "QornStub::CMD_ASSIGN_MASTER: received ack. Parse response.");
}

void Commands::changeSmPriority()
{
    // A priority of -1 cannot mark a missing option, because "-c -" stores -1 as a valid request.
    // The text and the readable flag decide instead: "-c abc" leaves a text but no readable
    // number, and is refused.
    if (opt.value_missing || opt.location.empty() || opt.priority_text.empty() ||
        !opt.priority_readable)
        return usageError("QornStub::CMD_CHANGE_SM_PRIORITY: Either location_code or "
                          "control_priority are missing.");
    send([&](NmMsg& m) { m.msgChangeSmPriority(-1, opt.location, opt.priority); },
         "QornStub::CMD_CHANGE_SM_PRIORITY: received ack. Parse response.");
}

void Commands::nameSwitch()
{
    if (opt.value_missing || opt.location.empty() || opt.user_name.empty())
        return usageError("QornStub::CMD_NAME_SW: Either location_code or user_name are missing.");
    send([&](NmMsg& m) { m.msgNameSwitch(-1, opt.location, opt.user_name); },
         "QornStub::CMD_NAME_SW: received ack. Parse response.");
}

void Commands::syncTime()
{
    if (opt.value_missing || opt.location.empty())
        return usageError("QornStub::CMD_SYNC_TIME: location_code is missing.");
    send([&](NmMsg& m) { m.msgSynchronizeTime(-1, opt.location); },
         "QornStub::CMD_SYNC_TIME: command success.");
}

void Commands::setPortWidth()
{
    // A width of -1 is the starting value, so both a missing -w and one without a number, such as
    // "-w x", are refused here.
    if (opt.value_missing || opt.location.empty() || opt.guid.empty() || opt.width == -1)
        return usageError(
            "QornStub::CMD_SET_PORT_WIDTH: location_code or port_guid or port_width is missing.");
    send([&](NmMsg& m) { m.msgSetPortWidth(-1, opt.location, opt.guid, opt.width); },
         "QornStub::CMD_SET_PORT_WIDTH: received ack. Parse response.");
}

void Commands::getProductNameSerial()
{
    if (opt.value_missing || opt.ip_addr.empty())
        return usageError("QornStub::CMD_GET_PRODUCTNAME_SERIAL: ip_addr is missing.");
    // The null success line means that verbose mode adds no line of its own after a good reply.
    send([&](NmMsg& m) { m.msgGetProductNameSerial(-1, opt.ip_addr); }, nullptr);
}

void Commands::installSw()
{
    // Nothing is sent: the result stays what it is.
    if (opt.value_missing || opt.location.empty() || opt.version.empty())
        usageError("QornStub::CMD_INSTALL_SW: Either location_code or version are missing.");
}

void Commands::nm()
{
    // Nothing is sent: the result stays what it is.
    if (opt.value_missing || opt.selector.empty()) {
        // An empty selector matches none of the known names either, so both lines are written
        // before the early return.
        usageError("QornStub::CMD_NM: nm option is missing.");
        usageError("QornStub::CMD_NM: unrecognized nm option.");
        return;
    }
    const std::string& k = opt.selector;
    if (k != "all" && k != "qornd" && k != "qorniod" && k != "qornsmd" && k != "qorntopod")
        usageError("QornStub::CMD_NM: unrecognized nm option.");
}

void Commands::diagnose()
{
    // The Fru type is required by test 5 alone. A test type of -1 counts as missing and stops
    // here, so the range check below reports other values, such as 9 or -2.
    if (opt.value_missing || opt.location.empty() || opt.test_type == -1 ||
        (opt.test_type == 5 && opt.fru_type == -1)) {
        if (opt.verbose)
            out << "QornStub::CMD_DIAGNOSE: Either location_code, test_type, or fru_type is "
                   "missing.\n"
                << "    test_type=" << opt.test_type << " loc=" << opt.location
                << " fru_type=" << opt.fru_type << "\n";
        // Set directly, not through usageError, because this message contains option values and
        // usageError takes one fixed text.
        outcome.result = IO_USAGE_ERROR;
        return;
    }
    if (opt.test_type < 0 || opt.test_type > 8) {
        // Written in every mode: the operator asked for a test that is not there.
        out << "Invalid test type specified on DIAGNOSE command - " << opt.test_type << ".\n";
        outcome.result = IO_USAGE_ERROR;
        return;
    }

    // The lookup: the device behind the port, and the texts that name the
    // port to that device.
    int device_id = -1;
    // Filled by lookup and read by the builders of later steps, which capture them by reference. A
    // test that uses them must call lookup first.
    std::string loc, port_index, node_guid, subnet_prefix;
    auto lookup = [&] {
        auto reply = chainStep([&](NmMsg& m) { m.msgGetDeviceId(-1, opt.location); });
        // The texts are taken only from a reply with result 0. After a failed lookup they stay
        // empty, but the result is then not 0 and chainStep skips the requests that would use
        // them.
        if (reply && outcome.result == 0)
            device_id = reply->getDeviceId(loc, port_index, node_guid, subnet_prefix);
    };
    auto setDiagnosticsMode = [&](unsigned char mode) {
        chainStep([&](NmMsg& m) {
            m.msgSetDiagnosticsMode(-1, loc, device_id, port_index, node_guid, subnet_prefix,
                                    mode);
        });
    };
    // Addresses the port by the location the operator typed, so it needs no lookup before it.
    auto setLoopbackMode = [&](bool mode) {
        chainStep([&](NmMsg& m) { m.msgSetLoopbackMode(-1, mode, opt.location); });
    };

    // The range check above leaves only 0 to 8, each with its own case. A new test type must be
    // added in both places.
    switch (opt.test_type) {
    case 0:
        lookup();
        chainStep([&](NmMsg& m) {
            m.msgResetStatistics(-1, loc, device_id, port_index, node_guid, subnet_prefix);
        });
        break;
    case 1: {
        lookup();
        auto reply = chainStep([&](NmMsg& m) {
            m.msgReadStatistics(-1, loc, device_id, port_index, node_guid, subnet_prefix);
        });
        if (reply && outcome.result == 0) {
            if (opt.verbose)
                out << "Read results: " << reply->getPayload() << "\n";
            int stats_device = 0;
            // The counter text goes straight into the outcome, and has_counters makes runQornStub
            // print it below the result line.
            reply->getStats(stats_device, outcome.counters);
            outcome.has_counters = true;
        }
        break;
    }
    case 2:
        setLoopbackMode(true);
        break;
    case 3:
        // The order matters when a step fails: the loopback request is sent only after the lookup
        // and the mode change both gave 0.
        lookup();
        setDiagnosticsMode(2);
        setLoopbackMode(false);
        break;
    case 4:
        // The adapter check comes first, so any result from it other than 0 ends the chain before
        // the port's diagnostics mode is touched.
        chainStep([&](NmMsg& m) { m.msgCheckLoopbackAdapter(-1, opt.location); });
        lookup();
        setDiagnosticsMode(1);
        break;
    case 5:
        chainStep([&](NmMsg& m) { m.msgReportDeviceError(-1, opt.fru_type, opt.location); });
        break;
    case 6:
        lookup();
        setDiagnosticsMode(1);
        break;
    case 7:
        lookup();
        setDiagnosticsMode(2);
        break;
    case 8: {
        lookup();
        auto reply = chainStep([&](NmMsg& m) {
            m.msgGetDiagnosticsMode(-1, loc, device_id, port_index, node_guid, subnet_prefix);
        });
        if (reply && outcome.result == 0) {
            // The mode is byte 4; a reply too short to hold it is no valid reply.
            const std::string p = reply->getPayload();
            // Four bytes can be enough for replyResult to read a result of 0, yet hold no mode.
            // Such a reply turns the result into a receive failure here.
            if (p.size() < 5)
                outcome.result = IO_RECEIVE_FAILED;
            else
                out << "Read results: " << static_cast<unsigned>(static_cast<unsigned char>(p[4]))
                    << "\n";
        }
        break;
    }
    }
}

} // namespace

CommandOutcome runCommandWord(const std::string& word, const StubOptions& opt, NmTrace& trace,
                              std::ostream& out)
{
    // The temporary lives until the end of this statement, and run returns the outcome by value,
    // so nothing refers to it afterwards.
    return Commands(opt, trace, out).run(word);
}

} // namespace qornstub
