// Operator commands: until the command path is built, a request is only
// traced and left in place (the in-queue worker removes it, unanswered).

#include "Qornsmd.h"

int Qornsmd::processCmd(NmMsg& nm_req, bool& is_removed)
{
    is_removed = false;
    nm_trace.trace(in_nm_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                   QORNSMD_REVISION, "sub-cmd=%d to device=%d: no command processing yet.",
                   static_cast<int>(nm_req.getSubCommand()), nm_req.getDestination());
    return 0;
}
