/*
 * Builds one fan record from the bindings of its table row. Each call of parseExploreReply takes
 * one binding, looks its column up in COLUMNS and offers the value to the field listed there. The
 * unset markers that clean writes are what the answer codes and getExploreState go by, and the
 * status getters translate the raw numbers only when asked.
 */
#include "records/TsFan.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid fanTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2};
const oid fanEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1};
const columns::Layout LAYOUT = columns::layout(fanTable_oid, fanEntry_oid);
// The entry has 12 sub-identifiers and the column adds one, giving 13; changing one without the
// other stops the build.
static_assert(sizeof fanEntry_oid / sizeof(oid) + 1 == TsFan::COLUMN_OID_LEN, "index position");

} // namespace

using C = columns::Of<TsFan>;

// Printed into the same 256 bytes as every other record: a serial or FRU
// number of twenty-odd characters would not fit a smaller buffer.
const columns::Column<TsFan> TsFan::COLUMNS[] = {
    C::integer(1, &TsFan::fanId),
    C::integer(2, &TsFan::operStatus),
    C::text(4, &TsFan::productSerialNum),
    C::text(7, &TsFan::fruNum),
    C::integer(9, &TsFan::fanSpeed),
    C::integer(10, &TsFan::postStatus),
    C::text(12, &TsFan::postErrorCodes),
    C::text(13, &TsFan::fruError),
};

TsFan::TsFan() { clean(); }

// Apart from moduleId the integers have no initialiser, so the constructor relies on this for
// their first values.
void TsFan::clean()
{
    fanId = -1;
    operStatus = -1;
    fruNum.clear();
    productSerialNum.clear();
    fanSpeed = -1;
    postStatus = -1;
    postErrorCodes.clear();
    fruError.clear();
    first_found = false;
}

int TsFan::parseExploreReply(const variable_list& v, bool doit) { return readColumns(*this, LAYOUT, COLUMNS, v, doit); }

eExploreState TsFan::getExploreState()
{
    // An empty text cannot be told from one not yet read, so texts are not asked for here: a fan
    // with no error text can still be COMPLETE.
    return fanId != -1 && operStatus != -1 && fanSpeed != -1 ? COMPLETE : PARTIAL;
}

eEnvStatus TsFan::getOperStatus() const { return valuetext::envStatusOf(operStatus); }

eEnvPostStatus TsFan::getPostStatus() const { return valuetext::postStatusOf(postStatus); }

std::string TsFan::dumpInfo() const
{
    return "fan ID=" + std::to_string(fanId) + ", fanOperStatus=" + std::to_string(operStatus) +
           ", fanSpeed=" + std::to_string(fanSpeed) + ", postStatus=" + std::to_string(postStatus) +
           ", postErrorCodes=" + postErrorCodes + ", fruError=" + fruError;
}

void TsFan::dumpValues() { std::cout << dumpInfo() << '\n'; }
