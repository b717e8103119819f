#ifndef CHSWQORN_H
#define CHSWQORN_H

// chswqorn: lets an ordinary user run the console's change-switch script
// "/opt/ufra/bin/chswqorn.bash" as the superuser with one option letter of
// "ocqadh". Installed set-user-id root. Only six fixed lines ever reach the
// shell; nothing of the caller's arguments or environment enters them.
//
// Sources: ChswqornOptions.cpp (the option letter), ChswqornRun.cpp (the
// script's path, the child, user ids, signals, the exit status).

// The option letter whose line runs, and whether the command line was wrong
// (the -h line then runs, and the wrapper exits 2).
struct ChswChoice {
    char letter = 'h';
    bool error = false;
};

// Reads the options with the standard option parser; the wrapper's messages
// about a wrong command line go to standard error.
ChswChoice chooseOption(int argc, char** argv);

// Runs "/bin/sh -c '<script> -<letter>'" in a child that alone becomes the
// superuser, and returns the wrapper's exit status: the script's status
// (128 + N when it died of signal N), 2 after a command-line error, 1 when
// the script could not be run or waited for, or the UFRA_ROOT is refused.
// A handled signal (SIGINT, SIGHUP, SIGQUIT, SIGTERM) ends the script's
// whole process group and the wrapper with 128 + the signal. On a terminal
// the wrapper follows the script's group as a job-control shell would: when
// it stops, the wrapper takes the terminal back and stops too; continued,
// it gives the terminal back (when it is in the foreground) and continues
// the script.
int runChoice(const ChswChoice& choice);

#endif
