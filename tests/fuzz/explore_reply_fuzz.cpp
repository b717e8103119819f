// Explore replies come from peers: the reader and the rebuild must stay
// inside the payload whatever it holds, and leave a model whose maps agree
// with their keys. Each input is read as a reply of a known switch, of a
// device the list does not hold, and again of the first switch (a
// re-explore over its own earlier result), on the generator's small model.

#include "TopoFixture.h"
#include "TopoFuzz.h"
#include "TopoModel.h"

#include <cstdint>
#include <string>

using topofuzz::check;

namespace {

void checkModel(TopoModel& m)
{
    for (const auto& b : m.topo_devices) {
        check(b.first == b.second.box_loc_code);
        // A physical HCA lives only while its payload is read.
        for (const auto& n : b.second.box_nodes)
            check(n.second.node_type != PHCA);
    }
    for (const auto& s : m.sm_subnets)
        check(s.first >= 1);
    // No node is ever noted without its box.
    for (const auto& nl : m.node_location)
        check(!nl.first.empty() && !nl.second.empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    topofuzz::quietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string p(reinterpret_cast<const char*>(data), size);
    TopoModel m(nullptr);
    qorntest::TopoGenParams params;
    params.switches = 2;
    params.ports_per_switch = 4;
    params.servers = 1;
    params.hcas_per_server = 1;
    params.lpars_per_hca = 1;
    qorntest::TopoFixture::generate(m, params);
    const int known = m.dev_list.begin()->first;
    check(m.updateDbWithExplore(known, p) == 0);
    checkModel(m);
    check(m.updateDbWithExplore(1, p) == 0);
    checkModel(m);
    check(m.updateDbWithExplore(known, p) == 0);
    checkModel(m);
    return 0;
}
