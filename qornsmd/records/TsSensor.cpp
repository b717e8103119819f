/*
 * Builds one temperature sensor record from the bindings of its table row. COLUMNS ties column
 * numbers to fields, parseExploreReply offers one binding at a time through it, and
 * getExploreState compares the fields with the -1 that clean gave them.
 */
#include "records/TsSensor.h"

#include "records/ValueText.h"

#include <iostream>

namespace {

const oid sensorTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4};
const oid sensorEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1};
const columns::Layout LAYOUT = columns::layout(sensorTable_oid, sensorEntry_oid);
static_assert(sizeof sensorEntry_oid / sizeof(oid) + 1 == TsSensor::COLUMN_OID_LEN, "index position");

} // namespace

using C = columns::Of<TsSensor>;

// A column takes part only if it is listed here; a new one also needs its unset value in clean
// and, if required, a test in getExploreState.
const columns::Column<TsSensor> TsSensor::COLUMNS[] = {
    C::integer(1, &TsSensor::slotId),
    C::integer(2, &TsSensor::sensorId),
    C::integer(3, &TsSensor::operStatus),
    C::integer(4, &TsSensor::temperature),
};

TsSensor::TsSensor() { clean(); }

void TsSensor::clean()
{
    slotId = -1;
    sensorId = -1;
    operStatus = -1;
    temperature = -1;
    first_found = false;
}

int TsSensor::parseExploreReply(const variable_list& v, bool doit)
{
    return readColumns(*this, LAYOUT, COLUMNS, v, doit);
}

eExploreState TsSensor::getExploreState()
{
    // Only -1 means unset, so a temperature of 0 counts as read.
    return slotId != -1 && sensorId != -1 && operStatus != -1 && temperature != -1 ? COMPLETE : PARTIAL;
}

// A status not read yet is -1 and comes out as UNKNOWN.
eEnvStatus TsSensor::getOperStatus() const { return valuetext::envStatusOf(operStatus); }

std::string TsSensor::dumpInfo() const
{
    return "slot id=" + std::to_string(slotId) + ", sensorId=" + std::to_string(sensorId) +
           ", oper status=" + std::to_string(operStatus) + ", temperature=" + std::to_string(temperature);
}

void TsSensor::dumpValues() { std::cout << dumpInfo() << '\n'; }
