// The vendor event trap: its category, type, subtype and information
// bindings, and the keys of the information items.

#include "traps/decoder/TsTrapText.h"

#include <climits>
#include <cstring>
#include <vector>

using namespace tstrap;
using payload::Key;

namespace {

// The information text split at ",", empty items dropped.
std::vector<std::string> splitItems(const std::string& info)
{
    // "a=1,,b=2," gives "a=1" and "b=2": the doubled comma and the trailing one yield empty items,
    // which are dropped. An empty text gives an empty vector.
    std::vector<std::string> items;
    size_t from = 0;
    for (;;) {
        const size_t comma = info.find(',', from);
        // After a trailing comma, from equals the text's size. substr accepts that position and
        // returns an empty string, so the last pass needs no test of its own.
        const std::string item = info.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string::npos)
            return items;
        from = comma + 1;
    }
}

// What the items give; -1 and empty mean not given.
struct EventItems {
    std::string subnet_prefix, node_guid, mgid, port_gid, pkey, ptype, fru_type, description, cause,
        chassis_guid, threshold_state, threshold_type, threshold_value, current_value;
    // An item that itself carries -1 can't be told from a missing one and writes no key.
    int port_num = -1, slot_id = -1, switch_id = -1, slot_num = -1, ext_port_num = -1;
};

// One kind of item: exactly one of text and number is set in a row. The reader tests text and
// otherwise writes through number unchecked, so a row with both null would break it.
struct ItemRow {
    const char* name;
    std::string EventItems::*text;
    int EventItems::*number;
    const char* found; // traced "tsEventTrap: found FOUND=value"
};

// rowOf takes the first row whose name is contained in the item's name, so order matters as soon
// as one name is part of another.
const ItemRow ITEM_ROWS[] = {
    {"subnet-prefix", &EventItems::subnet_prefix, nullptr, "subnet_prefix"},
    {"node-guid", &EventItems::node_guid, nullptr, "node_guid"},
    {"port-num", nullptr, &EventItems::port_num, "port_num"},
    {"mgid", &EventItems::mgid, nullptr, "mgid"},
    {"port-gid", &EventItems::port_gid, nullptr, "port_gid"},
    {"pkey", &EventItems::pkey, nullptr, "pkey"},
    {"ptype", &EventItems::ptype, nullptr, "ptype"},
    {"slot-id", nullptr, &EventItems::slot_id, "slot-id"},
    {"switch-id", nullptr, &EventItems::switch_id, "switch-id"},
    {"fru-type", &EventItems::fru_type, nullptr, "fru_type"},
    {"descr", &EventItems::description, nullptr, "description"},
    {"cause", &EventItems::cause, nullptr, "cause"},
    {"chassis-guid", &EventItems::chassis_guid, nullptr, "chassis_guid"},
    {"slot-num", nullptr, &EventItems::slot_num, "slot_num"},
    {"ext-port-num", nullptr, &EventItems::ext_port_num, "ext_port_num"},
    {"threshold-state", &EventItems::threshold_state, nullptr, "threshold_state"},
    {"threshold-type", &EventItems::threshold_type, nullptr, "threshold_type"},
    {"threshold-value", &EventItems::threshold_value, nullptr, "threshold_value"},
    {"current-value", &EventItems::current_value, nullptr, "current_value"},
};
// Counted from 0. A row inserted or removed above "ext-port-num" must change this index too.
const size_t EXT_PORT_ROW = 14;

// Any number: the sum saturates like the numbers read.
int32_t trapNameOf(int event_type)
{
    // Added in 64 bits because event_type may already be saturated at the 32-bit limit, where an
    // int addition could overflow.
    const int64_t sum = static_cast<int64_t>(event_type) + TRAP_TS_EVENTS;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Matches by containment, so a name with a blank before it still finds its row. "ext-port-num"
// contains "port-num", whose row stands earlier, so it is tested first; otherwise its value would
// land in port_num. Null means an unknown name, which the caller passes over.
const ItemRow* rowOf(const std::string& name)
{
    if (contains(name, "ext-port-num"))
        return &ITEM_ROWS[EXT_PORT_ROW];
    for (const ItemRow& r : ITEM_ROWS)
        if (contains(name, r.name))
            return &r;
    return nullptr;
}

} // namespace

// Works in two passes, because the bindings may come in any order: the first stores the type,
// subtype and information items, the second writes the keys that depend on them. event_type and
// event_subtype keep the caller's values when their binding is absent. Keys are appended to out,
// after whatever it already holds.
void TsTrap::vendorKind(const variable_list* vars, int& event_type, int& event_subtype, std::string& out)
{
    TS_TRACE("************ tsEventTrap *************");
    std::vector<std::string> items;
    for (const variable_list* v = vars; v != nullptr; v = v->next_variable) {
        // A value printed as "INTEGER: 17" becomes "17", which readDecimal can then read from its
        // first character.
        const std::string value = afterColon(printValue(v));
        TS_TRACE("tsEventTrap: value=%s", value.c_str());
        const std::string name = printName(v);
        TS_TRACE("tsEventTrap: name=%s", name.c_str());
        // The first OID text contained in the name claims the binding, so the order of these tests
        // counts if one OID text is part of another.
        if (contains(name, TS_EVENTS_CATEGORY_OID_STR)) {
            const int category = readDecimal(value);
            // A category outside this range leaves the member as it was.
            if (category >= NONE && category <= IBPM)
                event_category = category;
        } else if (contains(name, TS_EVENTS_TYPE_OID_STR)) {
            event_type = readDecimal(value);
            const int32_t trap_name = trapNameOf(event_type);
            TS_TRACE("tsEventTrap: event_type=%d trap_name=%d", event_type, trap_name);
            putNumber(out, Key::TRAPNAME, trap_name);
        } else if (contains(name, TS_EVENTS_SUB_TYPE_OID_STR)) {
            event_subtype = readDecimal(value);
            TS_TRACE("tsEventTrap: event_subtype=%d", event_subtype);
        } else if (contains(name, TS_EVENTS_INFO_OID_STR)) {
            // The printed string's quotes go; one character leaves nothing.
            event_info = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
            TS_TRACE("tsEventTrap: event_info=%s", event_info.c_str());
            // Items add up over several information bindings, while event_info keeps just the last
            // one.
            for (const std::string& item : splitItems(event_info)) {
                TS_TRACE("tsEventTrap: event_info tokens=%s", item.c_str());
                items.push_back(item);
            }
        }
    }

    // This event type is read from the whole information text, not from the name=value items. The
    // -1 set beforehand shows whether a number was found, so card 0 is still written.
    if (event_type == 17) {
        TS_TRACE("tsEventTrap: cardAdminDown trap");
        int card_number = -1;
        parseCardAdminDown(event_info, card_number);
        if (card_number != -1) {
            putNumber(out, Key::CARDNUM, card_number);
            TS_TRACE("tsEventTrap: cardAdminDown - card_number=%d", card_number);
        }
    }
    if (event_type == 18) {
        TS_TRACE("tsEventTrap: portAdminDown trap");
        int card_number = -1, port_number = -1;
        parsePortAdminDown(event_info, card_number, port_number);
        // Both numbers are needed: a card without its port writes neither key. Port 5 gives the
        // location "-T5".
        if (card_number != -1 && port_number != -1) {
            TS_TRACE("tsEventTrap: portAdminDown - card_number=%d, port_number=%d", card_number, port_number);
            putNumber(out, Key::CARDNUM, card_number);
            putText(out, Key::LOCCODE, "-T" + std::to_string(port_number));
        }
    }

    EventItems e;
    for (size_t j = 0; j < items.size(); ++j) {
        // Split at the first "=", so "descr=a=b" keeps "a=b" as its value. When a name comes
        // twice, the later item overwrites the earlier.
        const size_t eq = items[j].find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = items[j].substr(0, eq);
        const std::string value = items[j].substr(eq + 1);
        TS_TRACE("tsEventTrap: names[j=%d]=%s, len=%d -> values[j=%d]=%s, len=%d", static_cast<int>(j),
                 name.c_str(), static_cast<int>(name.size()), static_cast<int>(j), value.c_str(),
                 static_cast<int>(value.size()));
        const ItemRow* row = rowOf(name);
        if (row == nullptr)
            continue;
        if (row->text != nullptr) {
            e.*(row->text) = value;
            TS_TRACE("tsEventTrap: found %s=%s", row->found, (e.*(row->text)).c_str());
        } else {
            // A value without digits reads as 0 and so counts as given: "slot-id=x" leads to slot
            // 0, not to a missing slot.
            e.*(row->number) = readDecimal(value);
            TS_TRACE("tsEventTrap: found %s=%d", row->found, e.*(row->number));
        }
    }

    // The text keys, in their order: upper-cased GUIDs, free texts quoted
    // when they need it; each only when given.
    struct TextKey {
        Key key;
        std::string EventItems::*value;
        // Has no effect where free_text is set, since that branch is taken first; no row sets
        // both.
        bool upper;
        bool free_text;
        const char* line; // traced " add LINE=value"
    };
    static const TextKey TEXT_KEYS[] = {
        {Key::TRAPPREFIX, &EventItems::subnet_prefix, true, false, "TRAPPREFIX subnet_prefix"},
        {Key::NODEGUID, &EventItems::node_guid, true, false, "NODEGUID node_guid"},
        {Key::MULTICASTGID, &EventItems::mgid, true, false, "MULTICASTGID (multicast gid) mgid"},
        {Key::PORTGID, &EventItems::port_gid, true, false, "PORTGID port_gid"},
        {Key::PARTITIONS, &EventItems::pkey, false, false, "PARTITIONS pkey"},
        {Key::PARTITIONTYPE, &EventItems::ptype, false, false,
         "PARTITIONTYPE (partition membership type) ptype"},
        {Key::FRUTYPE, &EventItems::fru_type, false, false, "FRUTYPE fru_type"},
        {Key::DESCRIPTION, &EventItems::description, false, true, "DESCRIPTION description"},
        {Key::CAUSE, &EventItems::cause, false, true, "CAUSE cause"},
        {Key::CHASSISGUID, &EventItems::chassis_guid, true, false, "CHASSISGUID chassis_guid"},
    };
    for (const TextKey& k : TEXT_KEYS) {
        const std::string& value = e.*(k.value);
        if (value.empty())
            continue;
        // Remembers where this item starts, so that its written form can be cut out of out below.
        const size_t item_at = out.size();
        bool mended = false;
        if (k.free_text)
            putFreeText(out, k.key, value, &mended);
        else
            putText(out, k.key, k.upper ? toUppercase(value) : value, &mended);
        TS_TRACE(" add %s=%s", k.line, value.c_str());
        if (mended) {
            // The item as written: the key, a blank, the value, a blank.
            const size_t from = item_at + std::strlen(payload::keyName(k.key)) + 1;
            // With the item starting at 20 and a five-letter key name, the value starts at 26; if
            // out is then 28 long, one character is taken and the closing blank left off. The size
            // test keeps the subtraction from wrapping when nothing was written.
            const std::string written =
                out.size() > from ? out.substr(from, out.size() - from - 1) : std::string();
            TS_TRACE(" %s value changed to keep one item: %s", payload::keyName(k.key),
                     written.c_str());
        }
    }
    // The threshold items and the current value go to the trace alone; no key carries them.
    if (!e.threshold_state.empty())
        TS_TRACE(" threshold_state=%s", e.threshold_state.c_str());
    if (!e.threshold_type.empty())
        TS_TRACE(" threshold_type=%s", e.threshold_type.c_str());
    if (!e.threshold_value.empty())
        TS_TRACE(" threshold_value=%s", e.threshold_value.c_str());
    if (!e.current_value.empty())
        TS_TRACE(" current_value=%s", e.current_value.c_str());

    if (e.port_num != -1) {
        putNumber(out, Key::PORTNUM, e.port_num);
        TS_TRACE(" add PORTNUM port_num=%d", e.port_num);
    }
    if (e.slot_id != -1) {
        const std::string slot = std::to_string(e.slot_id);
        std::string suffix = "-C" + slot;
        // For this type and subtype the FRU type picks the letter: slot 3 gives "-E3" for a power
        // supply, "-A3" for a fan and "-C3" for a card. A missing FRU type is empty and so counts
        // as another FRU. Other events keep "-C3".
        if (event_type == 25 && event_subtype == 16) {
            if (e.fru_type == "power-supply")
                suffix = "-E" + slot;
            else if (e.fru_type == "fan")
                suffix = "-A" + slot;
            else if (e.fru_type != "card")
                suffix.clear(); // another FRU: no location, so no key
        }
        // An empty suffix makes putText leave the key out, though the trace line below still
        // appears.
        putText(out, Key::LOCCODE, suffix);
        TS_TRACE(" add LOCCODE slot_id=%d loc-code=%s", e.slot_id, suffix.c_str());
    }
    if (e.switch_id != -1) {
        putNumber(out, Key::SWITCHID, e.switch_id);
        TS_TRACE(" add SWITCHID switch_id=%d", e.switch_id);
    }
    if (e.slot_num != -1)
        TS_TRACE(" slot_num=%d", e.slot_num);
    if (e.ext_port_num != -1)
        TS_TRACE(" ext_port_num=%d", e.ext_port_num);

    // The pointer is loaded once, so the test and the call use the same writer. The dump covers
    // all of out, including what the caller had put there.
    if (NmTrace* t = qornsmd_nm_tr_ptr.load())
        t->dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, TSTRAP_REVISION, "TS_EVENTS",
                     out.data(), static_cast<int>(out.size()),
                     "tsEventTrap: event_type=%d trap_name=%d event_subtype=%d event_info=%s", event_type,
                     trapNameOf(event_type), event_subtype, event_info.c_str());
}
