// An explore reply into the model: the box rebuild, then the POST check,
// each with its own copy of the payload; the check runs whatever the rebuild
// returned, since a BUSY reply still leaves the box of an earlier explore
// to check.
#include "TopoDebug.h"
#include "TopoModel.h"

int TopoModel::updateDbWithExplore(int dev_id, std::string dev_explore_payload)
{
    const int rc = parseExplorePayload(dev_id, dev_explore_payload);
    TOPO_TRACE("parseExplorePayload dev-id=%d rc=%d.", dev_id, rc);
    return checkDbForPostErrors(dev_id, dev_explore_payload);
}
