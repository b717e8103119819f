#ifndef VITALQ_OPTIONS_H
#define VITALQ_OPTIONS_H

// The VPD tool's command line, read into the process-wide settings
// (VitalqSettings.h).

// The usage routine: writes nothing and returns 0. Its result is what the
// tool prints for an unknown option, a missing value and -k.
int usage();

// Reads the options (getopt, "y:f:c:r:t:h:p:a:m:n:d:i:x:vk") into the
// settings. Keyword values (-y, -r, -x) select the first keyword of their
// table that the value begins with, else leave the setting as it was;
// numbers are decimal, text that is not a number gives 0; a later option
// overrides an earlier one. An unknown option, a missing value and -k each
// print usage()'s result on a line and parsing goes on.
void parseOptions(int argc, char** argv);

#endif
