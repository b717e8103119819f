#include "QornStub.h"

#include "QornStubCommands.h"
#include "QornStubExchange.h"
#include "QornStubOptions.h"
#include "QornStubUsage.h"

#include "NmTrace.h"
#include "QorndRc.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace {

const char* const TRACE_FILE = "/var/ufra/qorn/NmTrace.QornStub";

#define QORNSTUB_TRACE(tr, ...) \
    (tr).trace(qornstub::APPL, __PRETTY_FUNCTION__, __FILE__, __LINE__, qornstub::REVISION, \
               __VA_ARGS__)

// Every user of the console may run the client, and each run appends to the
// same trace file. The file is opened without following a link and without
// blocking on a special file, and changed only when it is a regular file, so
// a link planted in its place cannot lend its target the mode. Nothing is
// created here.
void openTraceToAll()
{
    const std::string path = ufraPath(TRACE_FILE);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        (void)fchmod(fd, 0777);
    close(fd);
}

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
