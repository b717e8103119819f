// The option letter: the last of o, c, q, a and d wins; h stops the scan;
// every wrong command line falls back to the -h line after its message.

#include "Chswqorn.h"

#include <unistd.h>

#include <cstdio>

namespace {

ChswChoice helpAfter(const char* message)
{
    std::fputs(message, stderr);
    ChswChoice c;
    c.letter = 'h';
    c.error = true;
    return c;
}

} // namespace

ChswChoice chooseOption(int argc, char** argv)
{
    if (argc < 2)
        return helpAfter("Invalid Command Line Option\n");

    ChswChoice choice;
    bool read_any = false;
    int c;
    while ((c = getopt(argc, argv, "ocqadh")) != -1) {
        read_any = true;
        switch (c) {
        case 'o':
        case 'c':
        case 'q':
        case 'a':
        case 'd':
            choice.letter = static_cast<char>(c);
            break;
        case 'h':
            choice.letter = 'h';
            return choice;
        case '?': // the parser has written its own message
            return helpAfter("Invalid Option\n");
        default:
            return helpAfter("Invalid Command Line Option\n");
        }
    }
    if (!read_any)
        return helpAfter("Invalid Command Format\n");
    return choice;
}
