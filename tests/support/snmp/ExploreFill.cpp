/*
 * Replays a switch walk from memory: a table pairs each subtree root with the SessionResult member
 * that parses it, and the fill loop filters the bindings by root and calls that member. The port
 * table follows separately, because its parser takes seven columns at once.
 */
#include "ExploreFill.h"

#include "records/Bindings.h"

namespace qorntest {

namespace {

using Roots = std::vector<oid>;

struct Step {
    Roots root;
    int (SessionResult::*parse)(const std::vector<variable_list>&);
};

const Roots V6203 = {1, 3, 6, 1, 4, 1, 6203};
const Roots IB = {1, 3, 6, 1, 3, 117};

// Works on a copy, so the shared base stays unchanged: under(IB, {1, 2}) gives 1.3.6.1.3.117.1.2.
Roots under(const Roots& base, std::initializer_list<oid> more)
{
    Roots r = base;
    r.insert(r.end(), more.begin(), more.end());
    return r;
}

} // namespace

// The copies are shallow: their pointers still lead to the storage behind all, which must outlive
// them. No match gives an empty list.
std::vector<variable_list> bindingsUnder(const std::vector<variable_list>& all, const std::vector<oid>& root)
{
    std::vector<variable_list> out;
    for (const variable_list& v : all)
        if (bindings::hasPrefix(v, root.data(), root.size()))
            out.push_back(v);
    return out;
}

int fillSessionResult(SessionResult& r, const std::vector<variable_list>& all)
{
    // The walk's table steps, in its order.
    const Step steps[] = {
        {under(IB, {1, 1, 1}), &SessionResult::parseSmConfigInfo},
        {{1, 3, 6, 1, 2, 1, 2, 2}, &SessionResult::parseInterfaceInfo},
        {under(V6203, {1, 4, 6}), &SessionResult::parseIfIndexToDevMapInfo},
        {under(V6203, {1, 4, 4}), &SessionResult::parseNodeGuidToSlotMap},
        {under(V6203, {1, 2, 5}), &SessionResult::parseCardInfo},
        {under(V6203, {1, 2, 13}), &SessionResult::parseBackPlaneInfo},
        {under(V6203, {1, 1, 4}), &SessionResult::parseTimeInfo},
        {{1, 3, 6, 1, 2, 1, 1}, &SessionResult::parseSysInfo},
        {under(V6203, {1, 3}), &SessionResult::parseBootConfigInfo},
        {under(V6203, {1, 2, 3}), &SessionResult::parsePowerSupplyInfo},
        {under(V6203, {1, 2, 2}), &SessionResult::parseFanInfo},
        {under(V6203, {1, 2, 4}), &SessionResult::parseSensorInfo},
        {under(V6203, {1, 4, 7}), &SessionResult::parseLinkInfo},
        {under(IB, {1, 2}), &SessionResult::parseNodeInfo},
        {under(IB, {1, 15}), &SessionResult::parsePartitionInfo},
    };
    // Overwritten by each step, so an earlier step's failure neither stops the run nor shows in
    // the result.
    int rc = 0;
    for (const Step& s : steps)
        rc = (r.*s.parse)(bindingsUnder(all, s.root));

    // The port columns, in the walk's order: GUID, index, enabled, active,
    // supported widths, state, physical state.
    const Roots port_entry = under(IB, {1, 4, 1, 1});
    // Position matters, not numeric order: each entry feeds the parsePortInfo argument at the same
    // place, so 13 has to stay before 12. A column without rows is passed as an empty list.
    const oid columns[] = {2, 3, 11, 13, 12, 15, 16};
    std::vector<variable_list> port[7];
    for (size_t i = 0; i < 7; ++i)
        port[i] = bindingsUnder(all, under(port_entry, {columns[i]}));
    rc = r.parsePortInfo(port[0], port[1], port[2], port[3], port[4], port[5], port[6]);
    return rc;
}

} // namespace qorntest
