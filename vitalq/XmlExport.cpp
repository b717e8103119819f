#include "XmlExport.h"

#include "ChildProgram.h"
#include "UfraPath.h"
#include "VitalqSettings.h"

#include <fcntl.h>
#include <stdlib.h>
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

// The converter writes to a temporary name beside the result, which takes
// the result's name only once the converter has succeeded: a failed run
// leaves an earlier result as it was. A link at the result's name is refused
// as before, and never followed.
bool convert(const std::vector<std::string>& args, const std::string& result)
{
    struct stat st;
    if (::lstat(result.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return false;
    std::string temp = result + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // The mode a redirection would give: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    if (ok) {
        const pid_t pid = startProgram(ufraPath(CONVERTER), args, fd);
        ok = pid >= 0;
        if (ok) {
            const int status = waitProgram(pid);
            ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::fstat(fd, &st) == 0 &&
                 st.st_size > 0;
        }
    }
    ::close(fd);
    if (ok)
        ok = ::rename(temp.c_str(), result.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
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
