#include "records/tsPowerSupply.h"

tsPowerSupply::tsPowerSupply() { clean(); }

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

int tsPowerSupply::parseExploreReply(const variable_list&, bool) { return 0; }
