/*
 * Exits with the status of running the chosen option's line, even after a bad command line.
 */
#include "Chswqorn.h"

int main(int argc, char** argv) { return runChoice(chooseOption(argc, argv)); }
