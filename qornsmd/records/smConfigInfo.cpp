/*
 * Builds one subnet-manager configuration record from the bindings of its table row.
 * parseExploreReply takes one binding per call and finds the target field through COLUMNS; the
 * base's unset markers, written by clean, decide whether a field may still be filled and whether
 * the row is COMPLETE. Texts are stored in the form they were read, and the prefix is joined with
 * ':' only when getSubnetPrefix is called.
 */
#include "records/smConfigInfo.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid SM_CONFIG_TABLE[] = {1, 3, 6, 1, 3, 117, 1, 1, 1};
const oid SM_CONFIG_ENTRY[] = {1, 3, 6, 1, 3, 117, 1, 1, 1, 1};
const columns::Layout LAYOUT = columns::layout(SM_CONFIG_TABLE, SM_CONFIG_ENTRY);
// The entry has 10 sub-identifiers here, one past the table, so with the column the index starts
// after 11.
static_assert(sizeof SM_CONFIG_ENTRY / sizeof(oid) + 1 == smConfigInfo::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Source;
using C = columns::Of<smConfigInfo>;

// The prefix and GUID are taken as hexadecimal pairs whatever their bytes are, since
// getSubnetPrefix joins pairs at the blanks between them. Column 8 is not listed, so a binding of
// it is answered with 0 and changes nothing.
const columns::Column<smConfigInfo> smConfigInfo::COLUMNS[] = {
    C::text(1, &smConfigInfo::smConfigSubnetPrefix, Source::OCTETS_HEX),
    C::text(2, &smConfigInfo::guid, Source::OCTETS_HEX),
    C::integer(3, &smConfigInfo::smConfigPriority),
    C::text(4, &smConfigInfo::smConfigSMKey),
    C::integer(5, &smConfigInfo::smConfigAdminStatus),
    C::integer(6, &smConfigInfo::smConfigOperStatus),
    C::integer(7, &smConfigInfo::smConfigActCount),
    C::integer(9, &smConfigInfo::smConfigSweepInterval),
    C::integer(10, &smConfigInfo::smConfigResponseTimeout),
};

smConfigInfo::smConfigInfo() { clean(); }

// The integers and the flag have no initialiser, so the constructor needs this call before
// anything tests them against -1.
void smConfigInfo::clean()
{
    smConfigSubnetPrefix.clear();
    smConfigGUID.clear();
    smConfigPriority = -1;
    smConfigSMKey.clear();
    smConfigAdminStatus = -1;
    smConfigOperStatus = -1;
    smConfigActCount = -1;
    smConfigStatus = false;
    smConfigSweepInterval = -1;
    smConfigResponseTimeout = -1;
    first_found = false;
}

int smConfigInfo::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState smConfigInfo::getExploreState()
{
    // A row whose SM key stays empty can still be COMPLETE; any other listed column left unset
    // keeps it PARTIAL.
    const bool complete = !smConfigSubnetPrefix.empty() && !guid.empty() && smConfigPriority != -1 &&
                          smConfigAdminStatus != -1 && smConfigOperStatus != -1 && smConfigActCount != -1 &&
                          smConfigSweepInterval != -1 && smConfigResponseTimeout != -1;
    return complete ? COMPLETE : PARTIAL;
}

// A stored "FE 80 " is returned as "FE:80 "; the field itself is not changed.
std::string smConfigInfo::getSubnetPrefix() const { return valuetext::prefixText(smConfigSubnetPrefix); }

// Shared by the trace and the console dump, which differ only in the label; the label must bring
// its own closing blank. The prefix and GUID appear as stored, not joined with ':', and unset
// integers show as -1.
std::string smConfigInfo::dumpLine(const char* prefix_label) const
{
    return prefix_label + smConfigSubnetPrefix + " GUID " + guid + " Priority " + std::to_string(smConfigPriority) +
           " SMKey " + smConfigSMKey + " AdminStatus " + std::to_string(smConfigAdminStatus) + " OperStatus " +
           std::to_string(smConfigOperStatus) + " ActCount " + std::to_string(smConfigActCount) +
           " ConfigStatus " + (smConfigStatus ? "1" : "0") + " SweepInterval " +
           std::to_string(smConfigSweepInterval) + " ResponseTimeout " + std::to_string(smConfigResponseTimeout);
}

// The trace's label is misspelt, as the walk has always traced it.
std::string smConfigInfo::dumpInfo() const { return dumpLine("subnet previx "); }

void smConfigInfo::dumpValues() { std::cout << dumpLine("subnet prefix ") << '\n'; }
