// The write-and-refresh step shared by the device-event handlers.
#include "WriteAndRefresh.h"

#include "Qorntopod.h"

namespace {
// Writes the topology database from the model and then queues one REFRESH_TOPO notice, or only
// notes that this is owed while rewrites are deferred. During deferral writeAndRefresh keeps the
// table and texts in the owed fields, and writeOwedRewrite later replays them through the same
// path. The rewrite_owed and rewrite_deferred flags carry the state between the two.
const char* const REFRESH_REVISION = "1.0";
}

namespace events {

std::string withNumber(const char* text, int n)
{
    // A null text counts as empty, so the result is then an empty string.
    std::string s = text != nullptr ? text : "";
    const size_t at = s.find("%d");
    if (at != std::string::npos)
        s.replace(at, 2, std::to_string(n));
    return s;
}

} // namespace events

int Qorntopod::writeAndRefresh(const events::RefreshTexts& texts)
{
    // Each deferred call overwrites the owed fields, so three calls in a row end as one rewrite
    // with the third call's texts.
    if (rewrite_deferred) {
        rewrite_owed = true;
        owed_table = texts.table;
        owed_rc_text = texts.rc_text != nullptr ? texts.rc_text : "";
        owed_done_text = texts.done_text != nullptr ? texts.done_text : "";
        return 0;
    }
    // This rewrite holds what the owed one would have.
    rewrite_owed = false;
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

void Qorntopod::writeOwedRewrite()
{
    if (!rewrite_owed)
        return;
    rewrite_owed = false;
    // The flag is lowered for this one call, or writeAndRefresh would only record the rewrite as
    // owed again.
    const bool deferred = rewrite_deferred;
    rewrite_deferred = false;
    // The texts are copied: writeAndRefresh reads them after the rewrite.
    const std::string table = owed_table;
    const std::string rc_text = owed_rc_text;
    const std::string done_text = owed_done_text;
    writeAndRefresh({table, rc_text.c_str(), done_text.c_str()});
    rewrite_deferred = deferred;
}
