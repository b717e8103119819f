#include "records/TsSensor.h"

TsSensor::TsSensor() { clean(); }

void TsSensor::clean()
{
    slotId = -1;
    sensorId = -1;
    operStatus = -1;
    temperature = -1;
    first_found = false;
}

int TsSensor::parseExploreReply(const variable_list&, bool) { return 0; }
