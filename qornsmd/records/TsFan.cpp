#include "records/TsFan.h"

TsFan::TsFan() { clean(); }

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

int TsFan::parseExploreReply(const variable_list&, bool) { return 0; }
