/*
 * Collects the columns of one partition row as SNMP replies arrive, then cuts the member vector
 * into separate members. Each binding goes through parseExploreReply and the COLUMNS map into the
 * fields, and getExploreState tells when the row is whole. buildMembers, also reached through
 * dumpValues, gives useful results only after the vector and both sizes have arrived.
 */
#include "records/smNetPartition.h"

namespace {

const oid PARTITION_TABLE[] = {1, 3, 6, 1, 3, 117, 1, 15};
const oid PARTITION_ENTRY[] = {1, 3, 6, 1, 3, 117, 1, 15, 1, 1};
const columns::Layout LAYOUT = columns::layout(PARTITION_TABLE, PARTITION_ENTRY);
static_assert(sizeof PARTITION_ENTRY / sizeof(oid) + 1 == smNetPartition::COLUMN_OID_LEN, "index position");

const size_t ENTRY_BYTES = 10; // GUID, port, membership type

} // namespace

using columns::Source;
using C = columns::Of<smNetPartition>;

// The map is a class member because it takes the address of the private partitionOctets.
const columns::Column<smNetPartition> smNetPartition::COLUMNS[] = {
    C::text(1, &smNetPartition::subnetPrefix, Source::OCTETS_HEX),
    C::text(2, &smNetPartition::pKey, Source::PARTITION_KEY),
    C::vector(4, &smNetPartition::partitionVec, &smNetPartition::partitionOctets),
    C::integer(5, &smNetPartition::partitionVecSize),
    C::integer(6, &smNetPartition::partitionVecElementSize),
};

smNetPartition::smNetPartition() { clean(); }

void smNetPartition::clean()
{
    subnetPrefix.clear();
    pKey.clear();
    partitionVec.clear();
    partitionOctets.clear();
    partitionVecSize = -1;
    partitionVecElementSize = -1;
    members.clear();
    first_found = false;
}

int smNetPartition::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState smNetPartition::getExploreState()
{
    const bool complete = !subnetPrefix.empty() && !pKey.empty() && !partitionVec.empty() &&
                          partitionVecSize != -1 && partitionVecElementSize != -1;
    return complete ? COMPLETE : PARTIAL;
}

void smNetPartition::buildMembers()
{
    static const char DIGITS[] = "0123456789ABCDEF";
    // The element size is tested first, so the division never sees zero. A size still at -1 with
    // an element size of 10 gives 0 and returns here.
    if (partitionVecElementSize <= 0 || partitionVecSize / partitionVecElementSize <= 0)
        return;
    const size_t count = static_cast<size_t>(partitionVecSize / partitionVecElementSize);
    const size_t step = static_cast<size_t>(partitionVecElementSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(partitionOctets.data());
    for (size_t i = 0; i < count; ++i) {
        const size_t start = step * i;
        // The sizes and the octets come from different columns and may disagree: size 30 and
        // element size 10 announce three entries, but 25 octets yield only two.
        if (start + ENTRY_BYTES > partitionOctets.size())
            break;
        const unsigned char* e = bytes + start;
        partitionMember m;
        // Eight bytes need 16 digits and 7 colons.
        m.guid.reserve(23);
        for (size_t b = 0; b < 8; ++b) {
            if (b > 0)
                m.guid += ':';
            m.guid += DIGITS[e[b] >> 4];
            m.guid += DIGITS[e[b] & 0x0F];
        }
        m.port_num = e[8];
        m.memberType = e[9];
        members.push_back(m);
    }
}

std::string smNetPartition::dumpInfo() const
{
    return " PartitionVec = " + partitionVec + " partitionVecSize = " + std::to_string(partitionVecSize) +
           " partitionVecElementSize = " + std::to_string(partitionVecElementSize);
}

void smNetPartition::dumpValues() { buildMembers(); }
