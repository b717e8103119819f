// gorr_test: the interactive test tool of the hardware server's protocol.
// The frame runs the command line, the connections and the wait loop; the
// command language reads each command.

#include "GorrCommands.h"
#include "GorrFrame.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    GorrCommandHooks hooks;
    return gorrRun(args, hooks);
}
