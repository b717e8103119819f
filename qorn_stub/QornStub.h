#ifndef QORN_STUB_H
#define QORN_STUB_H

// qorn_stub: the operators' and testers' command-line client of the hub. One
// run takes a command word and its options, sends one operator request (for
// DIAGNOSE, a short chain of requests) through the hub, each over a new
// connection registered as a command-line client, and prints one result line:
// the command word, the options it understood with their values, then
// "-return" and the result code.
//
// Returns the exit status: 0 after every command word, valid or not (the
// result is only on the result line), and -20 after the usage text. Standard
// output lines go to out; the two request builders that write a line of their
// own write it to stdout (the program passes std::cout, so the order holds).

#include <iosfwd>

int runQornStub(int argc, char** argv, std::ostream& out);

#endif
