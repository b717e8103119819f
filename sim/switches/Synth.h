#ifndef SIMSWITCHES_SYNTH_H
#define SIMSWITCHES_SYNTH_H

// A synthetic fabric file for scale tests and benchmarks.

#include <cstdint>
#include <string>

namespace simswitches {

struct SynthOptions {
    unsigned switches = 1;  // 1..254: sw1 (master) .. swN at 127.0.1.1 ..
    unsigned chips = 1;     // per switch, slots 1..C (at most 31)
    unsigned ports = 24;    // per chip (1..63)
    unsigned servers = 0;   // each with one HCA cabled to a switch port
    uint64_t seed = 1;      // which ports the servers are cabled to
};

// The fabric text, or false with a reason when the options do not fit.
bool synthFabric(const SynthOptions& o, std::string& text, std::string& err);

} // namespace simswitches

#endif
