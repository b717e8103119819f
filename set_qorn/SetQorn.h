#ifndef SET_QORN_H
#define SET_QORN_H

// set_qorn: registers the console with the hardware server as a listener of
// adapter notices (register-mask request, mask 0x00100000) over a connection
// of its own and, with -d, withdraws that registration again on the same
// connection. Failures are traced to "/var/ufra/qorn/NmTrace.SetQorn"; a run
// that succeeds writes nothing there.
//
// Returns 0 when every request was answered by its success reply; otherwise
// the failing step's code: 13 or 16 from the connection, 2 (no reply in
// time) or -1 (socket failed or closed) from a send or receive, 1 when the
// server refused a request. An option other than -d (-h and --help too)
// prints the usage on standard error and returns 2 before anything is
// connected or sent. main returns it as the exit status.
int runSetQorn(int argc, char** argv);

#endif
