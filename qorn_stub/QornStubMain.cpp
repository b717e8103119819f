/*
 * Runs the client on standard output and returns its exit status.
 */
#include "QornStub.h"

#include <iostream>

int main(int argc, char** argv) { return runQornStub(argc, argv, std::cout); }
