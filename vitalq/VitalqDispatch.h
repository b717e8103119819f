#ifndef VITALQ_DISPATCH_H
#define VITALQ_DISPATCH_H

// The VPD tool's dispatcher: picks the one query the settings name and runs
// it over a read-only database. The first rule that applies is the only one
// run:
//   0  -v: the existence check ("Database files exist", else as rule 1)
//   1  the database cannot be opened: "Database files do not exist", 3
//   2  -y physical: a location code
//   3  frame, cage, FRU kind and index: one FRU's part-number line
//   4  frame, cage and FRU kind: one FRU's part-number line
//   5  frame and cage: the MTMS line of the unit there
//   6  -t: the change check of the server list
//   7  frame: the MTMS lines of the frame's switch chassis
//   8  -m: the MTMS line of the unit with that MTMS
//   9  -n: the network's MTMS lines or VPD stanzas
//   10 -y all: the three table dumps
//   11 -x: the XML export
// Rules 3 to 10 step aside when -x is given. A rule that made no call
// leaves the status 2.

// Always 0: the exit status is left in the settings' prc.
int processFlags();

#endif
