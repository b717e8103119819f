// The serviceable events of the topology daemon: one event payload becomes
// at most two entries in the console's event log (the payload's own event
// id or its first port's, and its second port's). Each entry gets its
// physical location code, the FRU and end-point call-out lists, the machine
// type-model-serial values, an optional switch log snapshot and its data
// blocks, and is recorded by constructing one Torvel.
#include "EntryWorker.h"
#include "EventBlocks.h"
#include "EventTokens.h"
#include "SwitchSnapshot.h"
#include "TopoModel.h"
#include "Torvel.h"

#include "NmTrace.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const ASYNC_LOG_REVISION = "1.47";

using events::KeyRule;
using events::ValueForm;

// Each EVENT_KEYS rule carries one of these ids, and EventSink switches on it. The link is by
// value, so the order here is free of the order in the table. The [NODE] and [PORT] rules share
// K_GROUP, for which the sink has no case of its own.
enum KeyId {
    K_EVENTTYPE, K_EVENTID, K_TRAPNAME, K_LOCCODE, K_BOXLOCCODE, K_IP, K_CARDNUM, K_INDEX,
    K_NODEGUID, K_PARTITIONS, K_PARTITIONTYPE, K_PORTGID, K_PORTNUM, K_MULTICASTGID,
    K_DESCRIPTION, K_CAUSE, K_SWITCHID, K_SENSORID, K_FRUTYPE, K_CHASSISGUID, K_BOXNAME,
    K_BOXSTATE, K_TRAPPREFIX, K_LHCALPAR, K_LPARID, K_GROUP
};

// The keys the serviceable event reads, in the order they are compared.
const KeyRule EVENT_KEYS[] = {
    {"EVENTTYPE", ValueForm::NUM4, K_EVENTTYPE},
    {"EVENTID", ValueForm::NUM4, K_EVENTID},
    {"TRAPNAME", ValueForm::NUM4, K_TRAPNAME},
    {"LOCCODE", ValueForm::WORD, K_LOCCODE},
    {"BOXLOCCODE", ValueForm::WORD, K_BOXLOCCODE},
    {"IP", ValueForm::WORD, K_IP},
    {"CARDNUM", ValueForm::NUM4, K_CARDNUM},
    {"INDEX", ValueForm::NUM2, K_INDEX},
    {"NODEGUID", ValueForm::WORD, K_NODEGUID},
    {"PARTITIONS", ValueForm::WORD, K_PARTITIONS},
    {"PARTITIONTYPE", ValueForm::WORD, K_PARTITIONTYPE},
    {"PORTGID", ValueForm::WORD, K_PORTGID},
    {"PORTNUM", ValueForm::NUM4, K_PORTNUM},
    {"MULTICASTGID", ValueForm::WORD, K_MULTICASTGID},
    {"DESCRIPTION", ValueForm::QUOTED, K_DESCRIPTION},
    {"CAUSE", ValueForm::QUOTED, K_CAUSE},
    {"SWITCHID", ValueForm::NUM4, K_SWITCHID},
    {"SENSORID", ValueForm::NUM4, K_SENSORID},
    {"FRUTYPE", ValueForm::WORD, K_FRUTYPE},
    {"CHASSISGUID", ValueForm::WORD, K_CHASSISGUID},
    {"BOXNAME", ValueForm::QUOTED, K_BOXNAME},
    {"BOXSTATE", ValueForm::NUM4, K_BOXSTATE},
    {"TRAPPREFIX", ValueForm::WORD, K_TRAPPREFIX},
    {"LHCALPAR", ValueForm::QUOTED, K_LHCALPAR},
    {"LPARID", ValueForm::NUM2, K_LPARID},
    {"[NODE]", ValueForm::GROUP, K_GROUP, "[/NODE]"},
    {"[PORT]", ValueForm::GROUP, K_GROUP, "[/PORT]"},
};

// The serviceable event's top-level values.
struct EventValues {
    // Zero means the payload gave no id of its own; logAsyncEvent then falls back to the port
    // event ids.
    uint32_t event_id = 0;
    // Set by both LOCCODE and BOXLOCCODE, so the one handed over last wins.
    std::string loc_code;
    // Left empty, it rules out a switch snapshot even where the event table asks for one.
    std::string ip;
    int32_t card = -1;
    // Comes from INDEX, not from PORTNUM, which is only traced. Like card, it stays at -1 when the
    // payload has no such key, and buildLocCode is given that -1.
    int32_t port = -1;
    std::string node_guid;
};

// The fixed width and upper case matter: the result is the key for getElaEvent and is compared
// with a literal such as "0xCB10F001". Two characters of prefix, eight digits and the terminator
// take 11 of the 16 bytes.
std::string idText(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, id);
    return text;
}

// Characters from..to of the table's id text, empty where it is shorter.
std::string idPart(const std::string& id, size_t from, size_t len)
{
    // The size test comes first because substr throws when the start lies past the end. With
    // "0xCB10F001", from 4 and len 2 give "10", and from 6 and len 4 give "F001".
    return id.size() > from ? id.substr(from, len) : std::string();
}

// The low 16 bits of an id as the signed value the event log takes.
int16_t shortErrorId(uint32_t id)
{
    const uint32_t low = id & 0xFFFFu;
    // Subtracting before the cast keeps the value within the range of int16_t, so the cast never
    // has to wrap. 0xF001 is 61441, less 65536 gives -4095; 0x7FFF stays 32767.
    return static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000
                                               : static_cast<int32_t>(low));
}

// An empty template counts the same as the table's marker for no list, so callers skip
// buildFruList for both.
bool isNone(const std::string& tmpl, const char* none) { return tmpl.empty() || tmpl == none; }

} // namespace

// Takes topo_trace and topo_appl_name from wherever it is used, which is why EventSink names its
// members like those of TopoModel and why the jobs below capture this. With no trace set, the
// arguments are not evaluated, so they must not have side effects the code relies on.
#define ALOG_TRACE(...)                                                                            \
    do {                                                                                           \
        if (topo_trace != nullptr)                                                                 \
            topo_trace->trace(topo_appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,     \
                              ASYNC_LOG_REVISION, __VA_ARGS__);                                    \
    } while (0)

namespace {

// Receives the tokens of the first pass from events::readTokens, keeps the six values an entry
// needs in EventValues and only traces the others. It holds references to the application name and
// the values, so both must outlive it.
class EventSink : public events::TokenSink {
public:
    EventSink(NmTrace* trace, const std::string& appl_name, EventValues& v)
        : topo_trace(trace), topo_appl_name(appl_name), v(v)
    {
    }

    void number(const KeyRule& rule, uint32_t raw) override
    {
        const int32_t n = events::asSigned32(raw);
        switch (rule.id) {
        case K_EVENTTYPE: ALOG_TRACE("EVENTTYPE=%d", n); break;
        case K_EVENTID:
            // Kept unsigned, unlike the signed n used for most traces: ids such as 0xCB10F001 have
            // the top bit set and are later shifted and masked.
            v.event_id = raw;
            ALOG_TRACE("EVENTID=%s", idText(raw).c_str());
            break;
        case K_CARDNUM:
            v.card = n;
            ALOG_TRACE("CARDNUM=%d", n);
            break;
        case K_INDEX:
            v.port = static_cast<int32_t>(raw);
            ALOG_TRACE("INDEX=%d", v.port);
            break;
        case K_PORTNUM: ALOG_TRACE("PORTNUM=%d", n); break;
        case K_SWITCHID: ALOG_TRACE("SWITCHID=%d", n); break;
        case K_SENSORID: ALOG_TRACE("SENSORID=%d", n); break;
        case K_LPARID: ALOG_TRACE("LPAR_ID=%#x", static_cast<unsigned>(raw)); break;
        default: break; // TRAPNAME, BOXSTATE: not used
        }
    }

    void text(const KeyRule& rule, const std::string& s) override
    {
        switch (rule.id) {
        case K_LOCCODE:
            v.loc_code = s;
            ALOG_TRACE("LOCCODE=%s", s.c_str());
            break;
        case K_BOXLOCCODE:
            v.loc_code = s;
            ALOG_TRACE("BOXLOCCODE=%s", s.c_str());
            break;
        case K_IP:
            v.ip = s;
            ALOG_TRACE("IP=%s", s.c_str());
            break;
        case K_NODEGUID:
            v.node_guid = s;
            ALOG_TRACE("NODEGUID=%s", s.c_str());
            break;
        case K_PARTITIONS: ALOG_TRACE("port PARTITIONS=%s", s.c_str()); break;
        case K_PARTITIONTYPE: ALOG_TRACE("port PARTITIONTYPE=%s", s.c_str()); break;
        case K_PORTGID: ALOG_TRACE("PORTGID=%s", s.c_str()); break;
        case K_MULTICASTGID: ALOG_TRACE("MULTICASTGID=%s", s.c_str()); break;
        case K_DESCRIPTION: ALOG_TRACE("DESCRIPTION=%s", s.c_str()); break;
        case K_CAUSE: ALOG_TRACE("CAUSE=%s", s.c_str()); break;
        case K_FRUTYPE: ALOG_TRACE("FRUTYPE=%s", s.c_str()); break;
        case K_CHASSISGUID: ALOG_TRACE("CHASSISGUID=%s", s.c_str()); break;
        case K_TRAPPREFIX: ALOG_TRACE("TRAPPREFIX=%s", s.c_str()); break;
        case K_LHCALPAR: ALOG_TRACE("LHCA_LPAR=%s", s.c_str()); break;
        default: break; // BOXNAME: skipped
        }
    }

    // An unrecognized token leaves the collected values untouched.
    void unknown(const std::string& token) override
    {
        ALOG_TRACE("unrecognized tag ! =%s len=%d", token.c_str(), static_cast<int>(token.size()));
    }

    // The value keeps its default and the reading ends there.
    void shortNumber(const KeyRule& rule, unsigned got, unsigned want) override
    {
        ALOG_TRACE("short value for key=%s: %u of %u bytes", rule.key, got, want);
    }

private:
    NmTrace* topo_trace;
    const std::string& topo_appl_name;
    EventValues& v;
};

} // namespace

// Runs the snapshot within the model's time limit and returns the text that becomes eed_location
// of the primary block. It is called from the jobs given to finishEntry, so it may run on the
// worker's thread.
std::string TopoModel::run_vorpex(std::string switch_ip)
{
    const EventTrace t{topo_trace, topo_appl_name.c_str()};
    return serviceable::runSwitchSnapshot(switch_ip, snapshot_time_limit_s, t);
}

// Reads the payload twice, once for top-level values and once for port event ids, then builds one
// entry per id and hands its last step to finishEntry. The returns inside the loop leave the whole
// call, so an entry that is dropped or not logged also ends the work on a second id.
void TopoModel::logAsyncEvent(int source_id, std::string async_payload)
{
    // A log installed here takes over the event completely; neither pass nor the entry worker
    // below is used.
    if (serviceable_log != nullptr) {
        serviceable_log->logAsyncEvent(*this, source_id, async_payload);
        return;
    }
    const EventTrace t{topo_trace, topo_appl_name.c_str()};

    // First pass: the top-level keys.
    ALOG_TRACE("************ asyn id: %d", source_id);
    EventValues v;
    EventSink sink(topo_trace, topo_appl_name, v);
    events::readTokens(async_payload, EVENT_KEYS, sizeof EVENT_KEYS / sizeof EVENT_KEYS[0], sink);

    // Second pass: only the port event ids of the [NODE] groups are kept.
    uint32_t p1_event_id = 0;
    uint32_t p2_event_id = 0;
    {
        // The parser fills whole topology maps, but only the two ids are wanted. Giving it locals
        // keeps its results out of the model's own maps, and the inner block frees them before the
        // entries are built.
        std::map<std::string, NodeTopo> phys_hcas, logical_hcas, logical_sws;
        TopoDevice scratch_dev;
        NodePortsMap node_ports;
        parseLocalTopologyPayload(async_payload, phys_hcas, logical_hcas, logical_sws, scratch_dev,
                                  node_ports, p1_event_id, p2_event_id);
    }

    std::vector<uint32_t> ids;
    // The first entry takes the first nonzero of own id, first port's and second port's. With own
    // id E and ports A and B the list is E, B and A gets no entry; with E and only B it is just E;
    // with only B it is B. With none it is a single 0, which ends the loop at once.
    ids.push_back(v.event_id != 0 ? v.event_id : p1_event_id != 0 ? p1_event_id : p2_event_id);
    if (p1_event_id != 0 && p2_event_id != 0)
        ids.push_back(p2_event_id);

    // Only the location code carries over from one entry to the next: the
    // other values belong to the entry that set them.
    std::string phys_loc_code = v.loc_code;
    // The id is a copy, so replacing it for an unrecognized model leaves the list as it was.
    for (uint32_t event_id : ids) {
        if (event_id == 0) {
            ALOG_TRACE("success. no event-id, no log.");
            return;
        }
        std::string id_text = idText(event_id);
        std::string orig_event_id, orig_ref_code_ext, orig_ref_code_ext_ep;

        // This one id keeps the location code as it stands. For others the code is rebuilt from
        // the current one, so a second entry starts from the first entry's result.
        if (id_text != "0xCB10F001")
            phys_loc_code = buildLocCode(phys_loc_code, source_id, v.card, v.port, v.node_guid);
        ALOG_TRACE("physLocCode=%s.", phys_loc_code.c_str());

        const std::string box_model = getBoxModel(phys_loc_code);
        const std::string box_type = getBoxType(phys_loc_code);

        // Only switches with this location prefix have their model checked. A code shorter than
        // five characters compares unequal and does not throw.
        if (box_type == "SW" && phys_loc_code.compare(0, 5, "U6193") == 0) {
            if (box_model == "120" || box_model == "270") {
                ALOG_TRACE("found physLocCode=%s with valid box_model=%s in topo_devices",
                           phys_loc_code.c_str(), box_model.c_str());
            } else {
                ALOG_TRACE("found physLocCode=%s with INVALID box_model=%s in topo_devices",
                           phys_loc_code.c_str(), box_model.c_str());
                // The original id and its two call-out fields must be saved before id_text is
                // replaced, since they later go into the secondary block. If the table has fewer
                // than 18 fields for that id, the two codes stay empty.
                orig_event_id = id_text;
                const std::vector<std::string> orig = getElaEvent(id_text);
                if (orig.size() >= 18) {
                    orig_ref_code_ext = orig[13];
                    orig_ref_code_ext_ep = orig[14];
                }
                // From here on the replacement id drives the table lookup, the log type and the
                // short error id, and it is what the secondary block is tested on.
                event_id = UNRECOGNIZED_MODEL_EVENT_ID;
                id_text = idText(event_id);
                ALOG_TRACE("converting original eventID=%s to the 'unrecognized model' eventID=%s",
                           orig_event_id.c_str(), id_text.c_str());
            }
        }

        if (phys_loc_code.empty()) {
            ALOG_TRACE("no location-code found for devid=%d. skip logging into Kelm System "
                       "Errorlog.",
                       source_id);
            return;
        }
        // Checked after the location code is final, because the port is looked up by that code.
        if (findPortDiagMode(phys_loc_code)) {
            ALOG_TRACE("physLocCode=%s - port currently going under diagnose - drop report.",
                       phys_loc_code.c_str());
            return;
        }

        ALOG_TRACE("event-id=%s", id_text.c_str());
        const std::vector<std::string> f = getElaEvent(id_text);
        // Eighteen fields cover indexes 0 to 17. The snapshot flag at index 18 may be absent:
        // field() then gives an empty string, which means no snapshot.
        if (f.size() < 18) {
            ALOG_TRACE("event-id=%s not found or missing data in ElaTopoEvents. skip logging",
                       id_text.c_str());
            return;
        }
        auto field = [&f](size_t i) { return i < f.size() ? f[i] : std::string(); };
        const std::string event_name = field(4), event_name_shortname = field(5);
        const std::string call_home = field(11), customer_notify = field(12);
        const std::string ref_code_ext_str = field(13), ref_code_ext_ep_str = field(14);
        const std::string trace_str = field(15), log_it_str = field(16);
        const std::string update_dev_db_str = field(17), snapshot_str = field(18);

        // Bits 16 to 23 are the log type and the low 16 bits the error id; the top byte goes into
        // neither. 0xCB10F001 gives log type 0x10 and error id -4095.
        const uint8_t log_type = static_cast<uint8_t>((event_id >> 16) & 0xFFu);
        const int16_t error_id_short = shortErrorId(event_id);
        ALOG_TRACE("found eventID=%08" PRIX32 " in ElaTopoEvents: eventID=%s logTypeStr=%s "
                   "logType=%d errorIDStr=%s errorID_short=%d refCodeExt_str=%s "
                   "refCodeExtEP_str=%s eventName=%s eventName_shortname=%s callHome=%s "
                   "customerNotify=%s trace=%s LogIt_str=%s UpdateDevDB_str=%s snapshot=%s",
                   event_id, id_text.c_str(), idPart(field(0), 4, 2).c_str(),
                   static_cast<int>(log_type), idPart(field(0), 6, 4).c_str(),
                   static_cast<int>(error_id_short), ref_code_ext_str.c_str(),
                   ref_code_ext_ep_str.c_str(), event_name.c_str(), event_name_shortname.c_str(),
                   call_home.c_str(), customer_notify.c_str(), trace_str.c_str(),
                   log_it_str.c_str(), update_dev_db_str.c_str(), snapshot_str.c_str());

        // The snapshot runs off this thread (EntryWorker.h): what the entry
        // reads of the model is worked out here, before it is handed over.
        const bool snapshot = snapshot_str == "TRUE" && !v.ip.empty();
        // Copied because v is local to this call, which may have returned before the job runs.
        const std::string switch_ip = v.ip;
        if (snapshot) {
            ALOG_TRACE("run vorpex.snap for switch ip=%s", v.ip.c_str());
        } else {
            ALOG_TRACE("no vorpex.snap: snapshot flag=%s ip=%s", snapshot_str.c_str(),
                       v.ip.c_str());
        }

        // Only the exact text "FALSE" suppresses the entry; any other value, an empty one
        // included, is logged.
        if (log_it_str == "FALSE") {
            // The snapshot is still taken.
            finishEntry(snapshot, [this, snapshot, switch_ip] {
                if (snapshot)
                    run_vorpex(switch_ip);
                ALOG_TRACE("LogIt_str for this event is FALSE.  No log");
            });
            return;
        }

        std::string ref_code_ext;
        // Without a template the list stays empty, and the entry is still recorded.
        if (!isNone(ref_code_ext_str, "NA_RE"))
            ref_code_ext = buildFruList(phys_loc_code, ref_code_ext_str);
        ALOG_TRACE("refCodeExt=%s", ref_code_ext.c_str());
        std::string endpoints;
        if (!isNone(ref_code_ext_ep_str, "NA_EP"))
            endpoints = buildFruList(phys_loc_code, ref_code_ext_ep_str);

        const serviceable::MtmsValues mtms =
            serviceable::machineTypeModelSerial(box_type, phys_loc_code, {}, t);

        // The eed_location member is not set here; the job fills it once the snapshot has run.
        serviceable::PrimaryBlockInputs in;
        in.endpoints = endpoints;
        in.power_controlling_mtms = mtms.power_controlling;
        in.enclosure_mtms = mtms.enclosure;
        in.call_home = call_home;
        in.customer_notify = customer_notify;

        // Stays empty except for the unrecognized-model event, where it preserves what the
        // replaced event was.
        std::string secondary;
        if (event_id == UNRECOGNIZED_MODEL_EVENT_ID)
            secondary = serviceable::buildSecondaryBlock(event_id, orig_event_id, orig_ref_code_ext,
                                                         orig_ref_code_ext_ep, t);

        // All values are captured by copy, as the job can outlive this loop and this call. It is
        // mutable because it writes eed_location into its own copy of in.
        finishEntry(snapshot, [this, snapshot, switch_ip, in, secondary, log_type, error_id_short,
                               ref_code_ext, event_name_shortname, event_id]() mutable {
            // Built anew from the model, since t belongs to the calling frame.
            const EventTrace et{topo_trace, topo_appl_name.c_str()};
            if (snapshot)
                in.eed_location = run_vorpex(switch_ip);
            // Must follow the snapshot, whose result is part of the block being built.
            const serviceable::PrimaryBlock primary = serviceable::buildPrimaryBlock(in, et);
            // Constructing the temporary is what records the entry; the object itself is not
            // needed afterwards.
            Torvel(log_type, error_id_short, 256, ref_code_ext, event_name_shortname, primary.block,
                   secondary);
            ALOG_TRACE("complete calling Torvel for event-id=%#x.", event_id);
        });
    }
    // While entries are pending, the closing trace is queued behind them so that it does not
    // appear before their own traces.
    if (entry_worker != nullptr && entry_worker->busy())
        finishEntry(false, [this] { ALOG_TRACE(" done."); });
    else
        ALOG_TRACE(" done.");
}

// Decides where the last step of an entry runs. A snapshot goes to the worker; an entry without
// one runs on the caller's thread, unless the worker is busy, in which case it queues too.
void TopoModel::finishEntry(bool snapshot, std::function<void()> job)
{
    // Behind an unfinished entry every entry waits its turn, so the log
    // keeps the order of the events.
    if (snapshot || (entry_worker != nullptr && entry_worker->busy())) {
        // The worker is created at the first snapshot, so a model that takes none never has one.
        if (entry_worker == nullptr)
            entry_worker.reset(new serviceable::EntryWorker());
        // A false return means the job was not queued. It then runs below on the caller's thread,
        // snapshot included, so the entry is not lost; this counts on a refused push leaving the
        // job callable.
        if (entry_worker->push(std::move(job)))
            return;
        ALOG_TRACE("ERROR: entry worker stopped. finish the entry here.");
    }
    job();
}

// Without a worker there is nothing to settle, as each entry was finished inside logAsyncEvent.
void TopoModel::settleEntries()
{
    if (entry_worker != nullptr)
        entry_worker->settle();
}

// The worker object is kept after stopping, so a later snapshot entry still goes through push and,
// if refused, is finished by the caller.
void TopoModel::stopEntries()
{
    if (entry_worker != nullptr)
        entry_worker->stop();
}

// Queued jobs hold a pointer to this model and read its trace, name and time limit, so the worker
// has to be stopped before the members are destroyed.
TopoModel::~TopoModel() { stopEntries(); }
