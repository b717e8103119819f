/*
 * Hands the command line to runSetQorn and returns its result.
 */
#include "SetQorn.h"

int main(int argc, char** argv) { return runSetQorn(argc, argv); }
