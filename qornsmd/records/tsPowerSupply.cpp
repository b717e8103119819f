/*
 * Gathers the columns of one power supply from SNMP replies and offers them raw or translated.
 * parseExploreReply stores bindings through COLUMNS, and getExploreState checks the fields against
 * the unset values that clean gives them. The getters for type, status and self-test translate the
 * stored numbers at each call, while dumpInfo prints those numbers unchanged.
 */
#include "records/tsPowerSupply.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid powerSupply_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3};
const oid powerSupplyEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1};
const columns::Layout LAYOUT = columns::layout(powerSupply_oid, powerSupplyEntry_oid);
// The entry identifier has 12 sub-identifiers and the column adds one, so the row index starts at
// position 13. Changing the identifier's length without the constant stops the build.
static_assert(sizeof powerSupplyEntry_oid / sizeof(oid) + 1 == tsPowerSupply::COLUMN_OID_LEN, "index position");

} // namespace

using C = columns::Of<tsPowerSupply>;

const columns::Column<tsPowerSupply> tsPowerSupply::COLUMNS[] = {
    C::integer(1, &tsPowerSupply::powerSupplyId),
    C::integer(2, &tsPowerSupply::powerSupplyType),
    C::integer(3, &tsPowerSupply::powerSupplyOperStatus),
    C::integer(5, &tsPowerSupply::powerSupplyVoltage),
    C::text(6, &tsPowerSupply::powerSupplyProductName),
    C::text(7, &tsPowerSupply::powerSupplyProductSerialNum),
    C::text(10, &tsPowerSupply::powerSupplyFruNum),
    C::integer(12, &tsPowerSupply::postStatus),
    C::text(14, &tsPowerSupply::postErrorCodes),
    C::text(15, &tsPowerSupply::fruError),
};

tsPowerSupply::tsPowerSupply() { clean(); }

// The values set here are the ones getExploreState tests for, so the two must change together.
void tsPowerSupply::clean()
{
    powerSupplyId = -1;
    powerSupplyType = -1;
    powerSupplyOperStatus = -1;
    powerSupplyProductName.clear();
    powerSupplyProductSerialNum.clear();
    powerSupplyFruNum.clear();
    powerSupplyVoltage = -1;
    postStatus = -1;
    postErrorCodes.clear();
    fruError.clear();
    first_found = false;
}

int tsPowerSupply::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState tsPowerSupply::getExploreState()
{
    // The self-test result, its error codes and the FRU error are left out, so a supply can be
    // COMPLETE while postStatus is still -1.
    const bool complete = powerSupplyId != -1 && powerSupplyType != -1 && powerSupplyVoltage != -1 &&
                          powerSupplyOperStatus != -1 && !powerSupplyProductName.empty() &&
                          !powerSupplyProductSerialNum.empty() && !powerSupplyFruNum.empty();
    return complete ? COMPLETE : PARTIAL;
}

std::string tsPowerSupply::getPowerSupplyType() const
{
    // "unknown" is a value the switch itself reported as 1, while "error" covers numbers outside 1
    // to 3, including the -1 of a column not yet read.
    switch (powerSupplyType) {
    case 1:
        return "unknown";
    case 2:
        return "ac";
    case 3:
        return "dc";
    default:
        return "error";
    }
}

eEnvStatus tsPowerSupply::getPowerSupplyOperStatus() const { return valuetext::envStatusOf(powerSupplyOperStatus); }

eEnvPostStatus tsPowerSupply::getPostStatus() const { return valuetext::postStatusOf(postStatus); }

std::string tsPowerSupply::dumpInfo() const
{
    return "power supply type=" + std::to_string(powerSupplyType) +
           ", powerSupplyOperStatus=" + std::to_string(powerSupplyOperStatus) +
           ", powerSupplyProductName=" + powerSupplyProductName +
           ", powerSupplyProductSerialNum=" + powerSupplyProductSerialNum +
           ", powerSupplyFruNum=" + powerSupplyFruNum + ", powerSupplyVoltage=" + std::to_string(powerSupplyVoltage) +
           ", postStatus=" + std::to_string(postStatus) + ", postErrorCodes=" + postErrorCodes +
           ", fruError=" + fruError;
}

void tsPowerSupply::dumpValues() { std::cout << dumpInfo() << '\n'; }
