// The reply step of the requests the daemon answers itself (from the
// model, or at once when it cannot be carried): the NM_REPLY to the out
// queue, the request out of the in queue, each failure traced with the
// caller's texts.

#include "Qorntopod.h"

#include "InNmCommon.h"

#include <string>

int Qorntopod::answerRequest(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                             const char* out_fail, const char* in_fail, const char* fail_end)
{
    NmMsg reply(nm_req);
    reply.msgNmReply(payload);
    int rc = addOut(reply);
    if (rc < 0)
        IN_TRACE("%s%d%s", out_fail, rc, fail_end);
    rc = removeIn(nm_req, is_removed);
    if (rc < 0)
        IN_TRACE("%s%d%s", in_fail, rc, fail_end);
    return rc;
}
