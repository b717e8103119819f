#ifndef VITALQ_SWITCH_LIST_H
#define VITALQ_SWITCH_LIST_H

// The frames and cages of one network's switch chassis, read from the
// table listing of a second run of the tool ("vitalq -y all"). A (0, 0)
// entry is no entry: a repeated pair leaves one at its own index.

#include <string>
#include <unordered_set>

constexpr int SWITCH_LIST_SIZE = 2048;

// Fills frames and cages (SWITCH_LIST_SIZE each, caller-owned) and returns
// 0. The listing program is ufraPath("/opt/ufra/bin/vitalq"), started with
// the arguments "-y all" and no shell; when it cannot be started the
// process exits with status 4 and no message. Past SWITCH_LIST_SIZE
// matching lines the rest are read and ignored, with one line to standard
// error.
int getSwitchList(int network, int* frames, int* cages);

// The pairs of a switch list at successive indexes: a pair seen before is
// stored as a (0, 0) hole, so the first occurrence keeps its place and no
// index is reused.
class SwitchListBuilder {
public:
    // Clears both arrays.
    SwitchListBuilder(int* frames, int* cages);

    // False, storing nothing, when all SWITCH_LIST_SIZE entries are taken.
    bool add(int frame, int cage);
    int size() const { return next; }

private:
    int* frames;
    int* cages;
    int next = 0;
    std::unordered_set<unsigned long long> seen;
};

// A location line of the listing ("location id:  nwk N type T frame F
// cage C ...", from the line's start, blanks between words, runs of them
// counting as one) that names a chassis (type beginning with 5) of the
// network: true with its frame and cage. No other line is a location line.
bool chassisOfNetwork(const std::string& line, int network, int& frame, int& cage);

#endif
