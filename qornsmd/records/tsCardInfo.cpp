#include "records/tsCardInfo.h"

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

int tsCardInfo::parseExploreReply(const variable_list&, bool) { return 0; }
