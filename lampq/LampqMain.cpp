// lampq: lists, reads and sets the system-attention and identify LEDs of a
// frame's cages through the LED command library. One run makes at most one
// library call, whose result is the exit status; 2 means too few arguments,
// 255 a usage error (or the library's -1).

#include "LampqCommands.h"
#include "LampqOptions.h"
#include "LampqSettings.h"
#include "LampqUsage.h"

#include "TolvCmd.h"

#include <iostream>

namespace {

int usageError()
{
    writeUsage(std::cout);
    std::cout.flush();
    return LAMPQ_USAGE_STATUS;
}

} // namespace

int main(int argc, char** argv)
{
    LampqSettings s;
    TolvCmd tolv;
    if (argc < 3) {
        s.prc = 2;
        return s.prc;
    }
    if (!parseOptions(argc, argv, s, std::cout))
        return usageError();
    // Without a command nothing is done, which must not look like success.
    if (s.command < 0) {
        std::cout.flush();
        return LAMPQ_USAGE_STATUS;
    }
    if (!optionsFitCommand(s, std::cout))
        return usageError();
    s.prc = callCommand(tolv, s);
    std::cout.flush();
    return s.prc;
}
