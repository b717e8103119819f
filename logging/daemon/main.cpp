// The trace-logging daemon's program: no arguments, never returns.

#include "Quilld.h"

int main() { quilldMain(); }
