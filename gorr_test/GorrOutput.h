#ifndef GORR_OUTPUT_H
#define GORR_OUTPUT_H

// The test tool writes everything to standard output, one flushed line per
// message, so that its lines interleave correctly with what the operator
// types and with what a script reads from it.

#include <iostream>
#include <string>

inline void gorrPrint(const std::string& line)
{
    std::cout << line << '\n' << std::flush;
}

#endif
