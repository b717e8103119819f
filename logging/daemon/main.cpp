// The trace-logging daemon's program: no arguments, never returns.

#include "QuilldMain.h"

int main() { quilldMain(); }
