#include "XmlExport.h"

#include "ChildProgram.h"
#include "UfraPath.h"
#include "VitalqSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const TOOL = "/opt/ufra/bin/vitalq";
const char* const CONVERTER = "/opt/ufra/bin/tavixml.pl";
const char* const TEXT_FILE = "5183-QT2.txt";
const char* const CLUSTER_FILE = "5183-QT2-bycluster.xml";
const char* const CLUSTER_DONE = "XML file generated successfully as 5183-QT2-bycluster.xml";
// Callers match this text: "(#)" stands as it is.
const char* const NETWORK_DONE = "XML file generated successfully as 5183-QT2-bynetwork(#).xml";
const char* const FAILED = "XML generation failed";

// The tool's own statuses for a missing database and a child it could not
// start; 1 and 2 (nothing found) are left to the converter to judge.
bool textExportWorked(int status)
{
    if (!WIFEXITED(status))
        return false;
    const int code = WEXITSTATUS(status);
    return code == 0 || code == 1 || code == 2;
}

// Runs program with its standard output on the file name of the working
// directory, opened as the shell opens a redirection (mode 0666 less the
// umask), appended to or truncated, but never through a symbolic link.
// False when the file or the program could not be opened or started.
bool runInto(const char* program, const std::vector<std::string>& args, const char* name, bool append,
             int& status)
{
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(name, flags, 0666);
    if (fd < 0)
        return false;
    const pid_t pid = startProgram(ufraPath(program), args, fd);
    ::close(fd);
    if (pid < 0)
        return false;
    status = waitProgram(pid);
    return true;
}

bool textExport(int network, bool append)
{
    int status = 0;
    return runInto(TOOL, {"-y", "netvpd", "-n", std::to_string(network)}, TEXT_FILE, append, status) &&
           textExportWorked(status);
}

bool convert(const std::vector<std::string>& args, const std::string& result)
{
    int status = 0;
    if (!runInto(CONVERTER, args, result.c_str(), false, status))
        return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    struct stat st;
    return ::stat(result.c_str(), &st) == 0 && st.st_size > 0;
}

// The steps of one export; a failed step ends it. The text file goes in
// every case.
bool exportCluster()
{
    const bool ok = textExport(1, false) && textExport(2, true) &&
                    convert({"-i", TEXT_FILE, "-g", "c"}, CLUSTER_FILE);
    ::unlink(TEXT_FILE);
    return ok;
}

bool exportNetwork(int network)
{
    const std::string n = std::to_string(network);
    const bool ok = textExport(network, false) &&
                    convert({"-i", TEXT_FILE, "-g", "n", "-n", n}, "5183-QT2-bynetwork" + n + ".xml");
    ::unlink(TEXT_FILE);
    return ok;
}

} // namespace

int generateXml(int xml, int network)
{
    bool ok = false;
    if (xml == XML_CLUSTER)
        ok = exportCluster();
    else if (xml == XML_NETWORK && network >= 0 && network <= 2)
        ok = exportNetwork(network);
    std::cout << (!ok ? FAILED : xml == XML_CLUSTER ? CLUSTER_DONE : NETWORK_DONE) << '\n';
    std::cout.flush();
    return ok ? 0 : 4;
}
