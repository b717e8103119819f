// The trap-receiver registration of a switch, until the trap receiver is
// built: it names the console address and sends nothing.

#include "snmp/Session.h"

int Session::registerAsTrapReceiver(const std::string& my_sw_kelm_addr)
{
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0",
                   "my host address=%s", my_sw_kelm_addr.c_str());
    return 0;
}
