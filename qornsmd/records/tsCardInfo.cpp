/*
 * Gathers the columns of one card slot from SNMP replies and prints them as one line.
 * parseExploreReply files each binding through COLUMNS, and getExploreState reports whether the
 * identifying fields have arrived. The constructor and the readers share one convention: -1 or an
 * empty string means not yet read.
 */
#include "records/tsCardInfo.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid cardInfo_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5};
const oid cardInfoEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1};
const columns::Layout LAYOUT = columns::layout(cardInfo_oid, cardInfoEntry_oid);
static_assert(sizeof cardInfoEntry_oid / sizeof(oid) + 1 == tsCardInfo::COLUMN_OID_LEN, "index position");

} // namespace

using columns::Source;
using C = columns::Of<tsCardInfo>;

const columns::Column<tsCardInfo> tsCardInfo::COLUMNS[] = {
    C::integer(1, &tsCardInfo::slotId),
    C::integer(2, &tsCardInfo::adminType),
    C::integer(3, &tsCardInfo::operType),
    C::text(9, &tsCardInfo::guid, Source::OCTETS_HEX),
    C::text(10, &tsCardInfo::productName),
    C::text(11, &tsCardInfo::productSerialNum),
    C::text(14, &tsCardInfo::fruNum),
    C::integer(16, &tsCardInfo::bootStatus),
    C::integer(17, &tsCardInfo::postStatus),
    C::text(19, &tsCardInfo::postErrorCodes),
    C::text(20, &tsCardInfo::fruError),
};

// A virtual call in a constructor reaches this class's own clean, which gives the integer fields
// their first values.
tsCardInfo::tsCardInfo() { clean(); }

void tsCardInfo::clean()
{
    slotId = -1;
    adminType = -1;
    operType = -1;
    guid.clear();
    bootStatus = -1;
    productName.clear();
    productSerialNum.clear();
    fruNum.clear();
    postStatus = -1;
    postErrorCodes.clear();
    fruError.clear();
    first_found = false;
}

int tsCardInfo::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState tsCardInfo::getExploreState()
{
    // Boot status, self-test results, product name and serial number are not required, so a
    // COMPLETE card can still hold -1 or empty text in them. A column whose real value is -1
    // counts as unread.
    const bool complete = slotId != -1 && adminType != -1 && operType != -1 && !guid.empty() && !fruNum.empty();
    return complete ? COMPLETE : PARTIAL;
}

// Translates on demand and leaves the raw number in place, which dumpInfo prints: a value of 2
// reads as FAILED here and as 2 in the dump.
eEnvPostStatus tsCardInfo::getPostStatus() const { return valuetext::postStatusOf(postStatus); }

std::string tsCardInfo::dumpInfo() const
{
    return "slot id =" + std::to_string(slotId) + ", adminType=" + std::to_string(adminType) +
           ", open_type=" + std::to_string(operType) + ", guid=" + guid + ", boot_status=" +
           std::to_string(bootStatus) + ", product name=" + productName + ", product serial=" + productSerialNum +
           ", fru num=" + fruNum + ", postStatus=" + std::to_string(postStatus) +
           ", postErrorCodes=" + postErrorCodes + ", fruError=" + fruError;
}

void tsCardInfo::dumpValues() { std::cout << dumpInfo() << '\n'; }
