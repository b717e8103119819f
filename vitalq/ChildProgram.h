#ifndef VITALQ_CHILD_PROGRAM_H
#define VITALQ_CHILD_PROGRAM_H

// The programs the VPD tool runs (itself, the XML converter) are started
// with fork and execv, never through a shell: no text of the command line,
// the environment or the database can change what runs or with which
// arguments.

#include <sys/types.h>

#include <string>
#include <vector>

// Starts program (argv[0] is program itself, then args) with its standard
// output on out_fd; the child keeps the parent's standard input and error.
// The pid, or -1 when the fork failed or the program could not be executed
// (the child reports a failed exec through a close-on-exec pipe, so the
// caller never waits for a program that did not start).
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, int out_fd);

// Waits for the child: its waitpid status, or -1 when it cannot be waited
// for (which no WIFEXITED test takes for an exit).
int waitProgram(pid_t pid);

#endif
