#include "QornStub.h"

#include "QornStubCommands.h"
#include "QornStubExchange.h"
#include "QornStubOptions.h"
#include "QornStubUsage.h"

#include "FileMode.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "QorndRc.h"
#include "UfraPath.h"

#include <ostream>
#include <string>

namespace {

const char* const TRACE_FILE = "/var/ufra/qorn/NmTrace.QornStub";

#define QORNSTUB_TRACE(tr, ...) \
    (tr).trace(qornstub::APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, qornstub::REVISION, \
               __VA_ARGS__)

// Every user of the console may run the client, and each run appends to the
// same trace file: it is opened to all after each run (a regular file only,
// never through a link).
void openTraceToAll() { (void)setModeIfRegularFile(ufraPath(TRACE_FILE), 0777); }

int usageExit(std::ostream& out)
{
    const int rc = qornstub::printUsage(out);
    out << rc << "\n";
    out.flush();
    openTraceToAll();
    return IO_USAGE_ERROR;
}

} // namespace

int runQornStub(int argc, char** argv, std::ostream& out)
{
    NmTrace trace(ufraPath(TRACE_FILE));
    // The main request object: each command fills a fresh one, but this one
    // takes its number from the message counter too, and the sequences on
    // the wire count it.
    const NmMsg request(qornstub::APPL, &trace);
    (void)request;

    if (argc < 2)
        return usageExit(out);

    const qornstub::ScanResult scan = qornstub::scanOptions(argc, argv);
    if (scan.help)
        return usageExit(out);
    const std::string command = argv[1];
    std::string respond = scan.echo;

    if (scan.opt.verbose)
        out << "QornStub::main: command=" << command << " respond=" << respond << "\n";
    QORNSTUB_TRACE(trace, "QornStub::main: command=%s respond=%s", command.c_str(),
                   respond.c_str());

    const qornstub::CommandOutcome done =
        qornstub::runCommandWord(command, scan.opt, trace, out);

    respond += " -return " + std::to_string(done.result);
    if (done.has_counters)
        respond += "\n" + done.counters;
    openTraceToAll();
    out << respond << "\n";
    out.flush();
    QORNSTUB_TRACE(trace, "QornStub::main: done: respond=%s", respond.c_str());
    return 0;
}
