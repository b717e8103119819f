#ifndef NEIGHBOUR_PASS_STATE_H
#define NEIGHBOUR_PASS_STATE_H

// The neighbour pass of the exploration (explore/SubnetNeighbour.cpp): the
// switches its callers and benchmarks set, and the state it keeps from pass
// to pass (the link index, the boxes named changed since the last pass, the
// boxes whose links wait for a far end's location code), which only the
// pass touches. A base of TopoModel, so these stay its members.

#include <memory>
#include <set>
#include <string>

struct NeighbourLinkIndex;

struct NeighbourPassState {
    // Whether the rebuild after a reply without subnet-manager nodes runs
    // the pass over the explored box only (the default) or over the whole
    // model; both give the same model, the switch is for their comparison.
    bool scoped_neighbour_pass = true;
    // How updateSubnetAndNeighbor finds a neighbour port: through an index
    // (the default), or with the plain walks of the lookups. Both give the
    // same model; the switch is for their comparison.
    bool use_link_index = true;
    // Whether the index lives from pass to pass (the default: a pass over
    // one box refiles only the boxes named changed since the last pass) or
    // is built anew over the whole model for every pass. Both give the same
    // model; the switch is for their comparison.
    bool keep_link_index = true;

protected:
    // Boxes with a port whose neighbour was found before it had a location
    // code: the one-box pass visits them again, as the whole pass does.
    std::set<std::string> links_waiting;
    // The link index of the neighbour pass (explore/LinkIndex.h), the boxes
    // named changed since the last pass, and whether all are.
    std::shared_ptr<NeighbourLinkIndex> link_index;
    std::set<std::string> links_changed;
    bool all_links_changed = true;
};

#endif
