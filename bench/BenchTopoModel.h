#ifndef QORN_BENCH_TOPO_MODEL_H
#define QORN_BENCH_TOPO_MODEL_H

// The generated topology models the benchmarks rewrite: about 1,000 ports
// (4 switches of 192 ports, 16 servers) or, from 10,000 on, about 10,000
// (36 switches of 240 ports, 100 servers), each server with 2 HCAs of 3
// LPARs, the same model for the same size on every run.

#include "TopoFixture.h"

namespace qornbench {

inline qorntest::TopoGenParams topoModelParams(int ports)
{
    qorntest::TopoGenParams p;
    p.seed = 7;
    if (ports >= 10000) {
        p.switches = 36;
        p.ports_per_switch = 240;
        p.servers = 100;
    } else {
        p.switches = 4;
        p.ports_per_switch = 192;
        p.servers = 16;
    }
    p.hcas_per_server = 2;
    p.lpars_per_hca = 3;
    return p;
}

} // namespace qornbench

#endif
