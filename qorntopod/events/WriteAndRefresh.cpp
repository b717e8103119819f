// The write-and-refresh step shared by the device-event handlers.
#include "WriteAndRefresh.h"

#include "Qorntopod.h"

namespace {
const char* const REFRESH_REVISION = "1.0";
}

namespace events {

std::string withNumber(const char* text, int n)
{
    std::string s = text != nullptr ? text : "";
    const size_t at = s.find("%d");
    if (at != std::string::npos)
        s.replace(at, 2, std::to_string(n));
    return s;
}

} // namespace events

int Qorntopod::writeAndRefresh(const events::RefreshTexts& texts)
{
    const int written = writeTopoDB(texts.table);
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, REFRESH_REVISION,
                   "%s", events::withNumber(texts.rc_text, written).c_str());

    NmMsg refresh(appl_name, &nm_trace);
    refresh.msgRefreshGui(0, REFRESH_TOPO);
    const int queued = out_nm_queue.addQueue(refresh, nm_trace, in_nm_appl_name);
    if (queued != 0)
        nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                       REFRESH_REVISION, "REFRESH_TOPO not queued. rc=%d", queued);
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, REFRESH_REVISION,
                   "%s", events::withNumber(texts.done_text, queued).c_str());
    return queued;
}
