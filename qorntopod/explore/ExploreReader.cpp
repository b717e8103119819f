// The explore reply reader: one device's tagged explore payload read into a
// fresh box record, its exploration state applied to the device's entry, the
// node and port groups handed to the local topology reader, and the box
// location code chosen. The box rebuild that follows is in BoxRebuild.cpp.
//
// The reply comes from a peer: every read stays inside the payload, and a
// payload cut anywhere (inside a number, a quoted name or a group) ends the
// reading with what was read so far.
#include "ExploreWork.h"
#include "PayloadTokens.h"
#include "TaggedPayloadReader.h"
#include "TopoDebug.h"

#include <cinttypes>
#include <string>

using explore::joinQuoted;
using explore::readNumber;
using payload::Group;
using payload::Key;

namespace {

// Reads an explore reply in two passes over the same payload. The first walks the top-level keys,
// applies the exploration state to the device's entry as soon as it is met, and hands most groups
// to one shared group reader; the second gives the whole payload to the local topology reader.
// Both fill a single ExploreWork, which then goes to the box rebuild. A busy device, a failed
// second pass or a box without any usable location code ends the work before the rebuild, but
// changes already made to the device's entry stay.
struct GroupInfo {
    const char* name; // in the traces
    Group group;
};

// The index is the numeric value of an ExploreGroup, so the rows must stand in the order of that
// enum and each of its values needs a row. There is no range check: a value without a row would
// read past the table.
GroupInfo info(int g)
{
    static const GroupInfo table[] = {
        {"BOXSM", Group::BOXSM},   {"BACKPLANE", Group::BACKPLANE}, {"SWVERSION", Group::SWVERSION},
        {"ENVIRON", Group::ENVIRON}, {"FRU", Group::FRU},             {"SMNODE", Group::SMNODE},
    };
    return table[g];
}

// Fits a number to the %d of the traces by keeping its low 32 bits, so 4294967297 is shown as 1.
// It serves the traces; the stored fields are converted on their own.
int asInt(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

} // namespace

// Returns 1 for a busy device or when no location code can be found, the local topology reader's
// code when that is not 0, and otherwise the result of rebuildExploredBox. The model's box record
// is added or replaced only in that last case.
int TopoModel::parseExplorePayload(int dev_id, std::string dev_explore_payload)
{
    TOPO_TRACE("*******************EXPLORE**********************");
    TOPO_TRACE("EXPLORE dev-id=%d.", dev_id);
    ExploreWork w;
    w.dev_id = dev_id;
    auto found = dev_list.find(dev_id);
    // Null when the device id is not in dev_list. Reading goes on without an entry, but no state
    // is applied, and only a BOXLOCCODE in the payload can then name the box. The pointer leads
    // into dev_list, so the entry must stay in place until this method is done with it.
    w.entry = found == dev_list.end() ? nullptr : &found->second;
    w.topo_dev.dev_id = dev_id;
    TopoDevice& dev = w.topo_dev;

    StringTokenizer tok(dev_explore_payload, ' ');
    for (;;) {
        const std::string key = tok.getToken();
        if (key.empty())
            break;
        // Starting values only: k is used when the word is a KEY and g when it is an OPEN, as
        // classifyWord reports.
        Key k = Key::EXPSTATE;
        Group g = Group::TOP;
        const payload::WordKind kind = payload::classifyWord(key, k, g);
        bool known = true;
        bool cut = false;
        if (kind == payload::WordKind::KEY) {
            switch (k) {
            case Key::EXPSTATE:
                // The state takes effect here, before the rest of the payload is read, so it holds
                // even when the payload turns out to be cut later. For a partial state
                // applyExpState finds the box by the entry's location code, so a BOXLOCCODE read
                // before this key decides which box is cleared, and one read after it does not.
                dev.exp_state = static_cast<eExploreState>(readNumber(tok, k, Group::TOP));
                // A busy reply ends everything at once: neither the local topology pass nor the
                // rebuild runs, and the box record in the model stays as it was.
                if (!applyExpState(w))
                    return 1;
                break;
            case Key::BOXNAME:
                // The tokenizer splits at blanks, so a quoted name that holds one arrives in
                // several tokens. The first token is passed together with the tokenizer so that
                // the others can be taken from it.
                dev.box_name = joinQuoted(tok, tok.getToken(), '"');
                break;
            case Key::BOXLOCCODE:
                dev.box_loc_code = tok.getToken();
                // A cut payload brings no code: the entry keeps the one it has.
                if (w.entry != nullptr && !dev.box_loc_code.empty())
                    w.entry->setLocationCode(dev.box_loc_code);
                break;
            case Key::BOXTYPE:
                dev.box_type = tok.getToken();
                break;
            case Key::BOXSTATE:
                dev.box_state = static_cast<eBoxPower>(readNumber(tok, k, Group::TOP));
                break;
            case Key::IDENTIFY:
                dev.box_identify_led = static_cast<eChassisLedState>(readNumber(tok, k, Group::TOP));
                break;
            case Key::FRAME:
                dev.box_frame = static_cast<uint16_t>(readNumber(tok, k, Group::TOP));
                break;
            case Key::CAGE:
                dev.box_cage = static_cast<uint16_t>(readNumber(tok, k, Group::TOP));
                break;
            case Key::BOXMODEL:
                dev.box_model = tok.getToken();
                break;
            case Key::LOCALTIME:
                dev.box_local_time = tok.getToken();
                break;
            case Key::NUMNODES:
                dev.box_num_nodes = static_cast<uint16_t>(readNumber(tok, k, Group::TOP));
                break;
            case Key::NUMFRUS:
                dev.box_num_frus = static_cast<uint16_t>(readNumber(tok, k, Group::TOP));
                break;
            // A key that has its place only inside a group is treated like an unknown one here and
            // ends the top-level reading.
            default:
                known = false;
                break;
            }
        } else if (kind == payload::WordKind::OPEN) {
            switch (g) {
            case Group::BOXSM:
                cut = !readExploreGroup(tok, ExploreGroup::BOXSM, w);
                break;
            case Group::BACKPLANE:
                cut = !readExploreGroup(tok, ExploreGroup::BACKPLANE, w);
                break;
            case Group::SWVERSION:
                cut = !readExploreGroup(tok, ExploreGroup::SWVERSION, w);
                break;
            case Group::ENVIRON:
                cut = !readExploreGroup(tok, ExploreGroup::ENVIRON, w);
                break;
            case Group::FRU:
                cut = !readExploreGroup(tok, ExploreGroup::FRU, w);
                break;
            case Group::SMNODE:
                cut = !readExploreGroup(tok, ExploreGroup::SMNODE, w);
                break;
            case Group::NODE:
            case Group::PORT:
                // The local topology reader takes these; the skip ends only
                // at the closing tag itself, never inside a value.
                cut = !payload::skipGroup(tok, g);
                break;
            default:
                known = false;
                break;
            }
        } else {
            known = false;
        }
        if (!known) {
            // A number cannot be skipped without its key: nothing after an
            // unknown key can be read safely.
            TOPO_TRACE("EXPLORE: unrecognized tag len=%d, val=%s", static_cast<int>(key.size()),
                       key.c_str());
            break;
        }
        // A cut group stops this loop but is not an error in itself: what was read still goes
        // through the local topology pass and, if that returns 0 and a location code is found,
        // into the rebuild.
        if (cut)
            break;
    }

    // This pass gets the payload text itself, not the tokenizer, so it does not depend on where
    // the loop above stopped. Its result is tested only after the location code has been chosen,
    // so the entry can be given a code even when this pass fails.
    int ret_val = parseLocalTopologyPayload(dev_explore_payload, w.phys_hcas, w.logical_hcas,
                                            w.logical_sws, dev, w.node_ports, w.p1_event_id,
                                            w.p2_event_id);
    assignElaFrame();
    TOPO_TRACE("EXPLORE: dev-id=%d BOXNAME=%s, BOXLOCCODE=%s, BOXTYPE=%s, BOXSTATE=%d, IDENTIFY=%d, "
               "FRAME=%d, CAGE=%d, BOXMODEL=%s, LOCALTIME=%s, NUMNODES=%d NUMFRUS=%d",
               dev_id, dev.box_name.c_str(), dev.box_loc_code.c_str(), dev.box_type.c_str(),
               static_cast<int>(dev.box_state), static_cast<int>(dev.box_identify_led),
               dev.box_frame, dev.box_cage, dev.box_model.c_str(), dev.box_local_time.c_str(),
               dev.box_num_nodes, dev.box_num_frus);

    // The code is chosen in a fixed order: BOXLOCCODE, then the code the entry already has, then
    // the box name. The rebuild files the box in topo_devices under this code, so it must not be
    // empty there.
    if (!dev.box_loc_code.empty()) {
        // BOXLOCCODE names the box.
    } else if (w.entry != nullptr) {
        dev.box_loc_code = w.entry->getLocationCode();
        if (dev.box_loc_code.empty()) {
            if (!dev.box_name.empty()) {
                // The name stands in as key until a real code arrives. A box named sw1 without a
                // code is filed under sw1; when a later reply brings BOXLOCCODE L1 with the same
                // name, and L1 is not yet in the model, storeExploredBox erases the record sw1 and
                // inserts L1.
                dev.box_loc_code = dev.box_name;
                // Kept in the entry too, so that the next reply without a code, and the lookup in
                // applyExpState, find the same box.
                w.entry->setLocationCode(dev.box_name);
                TOPO_TRACE("dev-id=%d don't have location-code. Use device name as "
                           "location-code=%s",
                           dev_id, dev.box_loc_code.c_str());
            } else {
                ret_val = 1;
                TOPO_TRACE("explore don't have location-code or name. quit rc=%d.", ret_val);
            }
        }
    } else {
        ret_val = 1;
        TOPO_TRACE("explore don't have location-code, dev-id not found. quit rc=%d.", ret_val);
    }
    if (ret_val != 0)
        return ret_val;

    TOPO_TRACE("parsing explore done for: location-code=%s name=%s. Found ports for %d nodes.",
               dev.box_loc_code.c_str(), dev.box_name.c_str(),
               static_cast<int>(w.node_ports.size()));
    return rebuildExploredBox(w);
}

// Turns the reported state into calls on the device's entry. False is returned for BUSY alone and
// makes the caller drop the reply; any other value, even an unknown one, lets the reading go on.
// Without an entry the state is only traced.
bool TopoModel::applyExpState(ExploreWork& w)
{
    const int v = static_cast<int>(w.topo_dev.exp_state);
    const int id = w.dev_id;
    const char* meaning = "not found";
    // Compared unsigned: a negative value is no known state.
    switch (static_cast<uint32_t>(v)) {
    case NO_EXP:
    case PARTIAL:
        meaning = "PARTIAL or NO_EXP";
        if (w.entry != nullptr) {
            TOPO_TRACE("EXPLORE: EXPSTATE=%d PARTIAL or NO_EXP. Reexplore device id=%d in 3 min.",
                       v, id);
            // The device is both marked for another exploration and taken down. True is still
            // returned, so the nodes this reply does carry can be stored by the rebuild.
            w.entry->needsReExplore();
            w.entry->deviceDown();
            const std::string loc = w.entry->getLocationCode();
            // An entry may not have a location code yet; an empty one counts as not found and is
            // not looked up.
            auto box = loc.empty() ? topo_devices.end() : topo_devices.find(loc);
            if (box != topo_devices.end()) {
                // Only the nodes go; the box record stays under its key with its other fields.
                // linksChanged must follow, because the links of the cleared nodes went with them.
                box->second.box_nodes.clear();
                linksChanged(box->first);
                TOPO_TRACE("EXPLORE: device id=%d clean device loc-code=%s database for this "
                           "device.",
                           id, loc.c_str());
            }
        }
        break;
    case IGNORE:
        meaning = "IGNORE";
        if (w.entry != nullptr) {
            w.entry->exploredIgnore();
            TOPO_TRACE("EXPLORE: EXPSTATE=%d IGNORE. Ignore device id=%d", v, id);
        }
        break;
    case COMPLETE:
        meaning = "COMPLETE";
        if (w.entry != nullptr) {
            w.entry->explored();
            // The entry's own client id is handed back to it, since the reply brings none.
            w.entry->deviceUp(w.entry->getClientId());
            TOPO_TRACE("EXPLORE: EXPSTATE=%d COMPLETE. Done device id=%d", v, id);
        }
        break;
    // This returns before the entry is touched, so a busy device is neither marked explored nor
    // taken down.
    case BUSY:
        TOPO_TRACE("EXPLORE: EXPSTATE=%d BUSY to device id=%d. Drop this reply.", v, id);
        return false;
    default:
        // An unknown state leaves the entry as it is and is traced as "not found".
        break;
    }
    TOPO_TRACE("EXPLORE: EXPSTATE=%d meaning=%s", v, meaning);
    return true;
}

// Reads one group up to its closing tag, with the opening tag already taken by the caller. BOXSM,
// BACKPLANE and SWVERSION keys go straight into the box or subnet record, while ENVIRON, FRU and
// SMNODE keys are gathered in a local record that is stored after the loop. False means the
// payload ended before the closing tag.
bool TopoModel::readExploreGroup(StringTokenizer& tok, ExploreGroup which, ExploreWork& w)
{
    const GroupInfo gi = info(static_cast<int>(which));
    const Group group = gi.group;
    const std::string close = payload::closeTag(group);
    TopoDevice& dev = w.topo_dev;
    EnvInfo env;
    FruInfo fru;
    SmDevice smn;
    // The FRU keys this group carried: a second group of one location code
    // changes only those.
    bool fru_type = false, fru_num = false, fru_sn = false, fru_ccin = false, fru_post = false;
    bool cut = false;

    // Each known key takes its own value inside the switch, so the closing tag is compared with
    // tokens in key position only. A value that happens to look like the tag does not end the
    // group, as long as every case consumes exactly the value of its key.
    for (std::string t = tok.getToken(); t != close; t = tok.getToken()) {
        Key k = Key::EXPSTATE;
        // A key must exist and also be allowed in this group. One that belongs to another group is
        // handled as unknown, so it cannot write to a field this group does not own.
        bool known = payload::findKey(t, k) && payload::keyForm(k, group) != payload::Form::NONE;
        if (known) {
            switch (k) {
            case Key::MODE:
                dev.box_sm_mode = static_cast<eSmMode>(readNumber(tok, k, group));
                break;
            case Key::ADMIN:
                dev.box_sm_admin = static_cast<eSmAdmin>(readNumber(tok, k, group));
                break;
            case Key::PRIORITY:
                dev.box_sm_priority = static_cast<uint16_t>(readNumber(tok, k, group));
                break;
            case Key::SMGUID:
                // The dev_subnet fields filled by this group can enter sm_subnets only if
                // w.sm_nodes is not empty when the rebuild starts; otherwise rebuildExploredBox
                // leaves them unused.
                w.dev_subnet.master_node_guid = tok.getToken();
                break;
            case Key::SMLOCCODE:
                w.dev_subnet.master_loc_code = tok.getToken();
                break;
            case Key::PREFIX:
                w.dev_subnet.subnet_prefix = tok.getToken();
                break;
            case Key::PARTITIONS:
                w.dev_subnet.partitions = tok.getToken();
                break;
            case Key::SN:
                dev.backplane_sn = tok.getToken();
                break;
            case Key::PCASN:
                dev.backplane_pca_sn = tok.getToken();
                break;
            case Key::PCAASMNUM:
                dev.backplane_pca_asm_num = tok.getToken();
                break;
            case Key::MACADR:
                dev.backplane_mac_adr = tok.getToken();
                break;
            case Key::CHASSISID:
                dev.backplane_chassis_id = readNumber(tok, k, group);
                break;
            case Key::FRUNUM:
                // FRUNUM occurs in two groups. Within a FRU group it describes that FRU, otherwise
                // the backplane.
                if (group == Group::FRU) {
                    fru.fru_num = tok.getToken();
                    fru_num = true;
                } else {
                    dev.backplane_fru_num = tok.getToken();
                }
                break;
            case Key::CURVER:
                dev.box_sw_cur_version = tok.getToken();
                break;
            case Key::PREVVER:
                dev.box_sw_pre_version = tok.getToken();
                break;
            case Key::NEWVER:
                dev.box_sw_new_version = tok.getToken();
                break;
            case Key::ENVTYPE:
                env.env_type = static_cast<eEnvType>(readNumber(tok, k, group));
                break;
            case Key::ENVID:
                env.env_id = static_cast<uint32_t>(readNumber(tok, k, group));
                break;
            case Key::ENVSTATUS:
                env.env_status = static_cast<eEnvStatus>(readNumber(tok, k, group));
                break;
            case Key::PWRTYPE:
                env.pwr_type = tok.getToken();
                break;
            case Key::PWRVOLTAGE:
                env.pwr_voltage = static_cast<uint32_t>(readNumber(tok, k, group));
                break;
            case Key::FANSPEED:
                env.fan_speed = static_cast<uint32_t>(readNumber(tok, k, group));
                break;
            case Key::SENSORSLOTID:
                env.sensor_slot_id = static_cast<uint32_t>(readNumber(tok, k, group));
                break;
            case Key::SENSORTEMPERATURE:
                env.sensor_temperature = static_cast<uint32_t>(readNumber(tok, k, group));
                break;
            case Key::FRULOCCODE:
                fru.loc_code = tok.getToken();
                break;
            case Key::FRUTYPE:
                fru.fru_type = static_cast<eFruType>(readNumber(tok, k, group));
                fru_type = true;
                break;
            case Key::FRUSN:
                fru.fru_sn = tok.getToken();
                fru_sn = true;
                break;
            case Key::FRUPN:
                // Read so that the next key is found; not kept.
                tok.getToken();
                break;
            case Key::FRUCCIN:
                fru.ccin = static_cast<uint16_t>(readNumber(tok, k, group));
                fru_ccin = true;
                break;
            case Key::POSTSTATUS:
                fru.post_status = static_cast<eEnvPostStatus>(readNumber(tok, k, group));
                // The reply tells only the current status. When the box is already in the model,
                // storeExploredBox fills in the previous one from the old FRU with the same number
                // and type; without such a match it stays unknown.
                fru.last_post_status = ENV_POST_STATUS_UNKNOWN;
                fru_post = true;
                break;
            case Key::NODEGUID:
                smn.node_guid = tok.getToken();
                break;
            case Key::SYSIMAGEGUID:
                smn.system_image_guid = tok.getToken();
                break;
            case Key::TYPE:
                smn.type = static_cast<eNodeType>(readNumber(tok, k, group));
                break;
            case Key::NUMPORTS:
                smn.num_ports = static_cast<int32_t>(readNumber(tok, k, group));
                break;
            default:
                known = false;
                break;
            }
        }
        if (!known) {
            // Only this token is skipped: a number after it is read as the
            // next token.
            TOPO_TRACE("%s: unrecognized tag len=%d, val=%s", gi.name, static_cast<int>(t.size()),
                       t.c_str());
            // The end of the payload is tested only for a token that was not recognized. A closing
            // tag that is the very last token therefore ends the loop normally, while a key whose
            // value is missing is still read, and the empty token after it marks the group as cut.
            if (tok.isEof() || t.empty()) {
                TOPO_TRACE("End Of Packets -> break.");
                cut = true;
                break;
            }
        }
    }

    // This runs for a cut group as well, so a record is stored with the keys that arrived and
    // defaults for the others.
    switch (which) {
    case ExploreGroup::BOXSM:
        TOPO_TRACE("BOXSM: MODE=%d ADMIN=%d PRIORITY=%d SMGUID=%s SMLOCCODE=%s PREFIX=%s "
                   "PARTITIONS=%s",
                   static_cast<int>(dev.box_sm_mode), static_cast<int>(dev.box_sm_admin),
                   dev.box_sm_priority, w.dev_subnet.master_node_guid.c_str(),
                   w.dev_subnet.master_loc_code.c_str(), w.dev_subnet.subnet_prefix.c_str(),
                   w.dev_subnet.partitions.c_str());
        break;
    case ExploreGroup::BACKPLANE:
        TOPO_TRACE("BACKPLANE: SN=%s PCASN=%s PCAASMNUM=%s FRUNUM=%s MACADR=%s CHASSISID=%" PRIu64,
                   dev.backplane_sn.c_str(), dev.backplane_pca_sn.c_str(),
                   dev.backplane_pca_asm_num.c_str(), dev.backplane_fru_num.c_str(),
                   dev.backplane_mac_adr.c_str(), dev.backplane_chassis_id);
        break;
    case ExploreGroup::SWVERSION:
        TOPO_TRACE("SWVERSION: CURVER=%s PREVVER=%s NEWVER=%s", dev.box_sw_cur_version.c_str(),
                   dev.box_sw_pre_version.c_str(), dev.box_sw_new_version.c_str());
        break;
    case ExploreGroup::ENVIRON:
        TOPO_TRACE("ENVIRON: ENVTYPE=%d ENVID=%d ENVSTATUS=%d PWRTYPE=%s PWRVOLTAGE=%d FANSPEED=%d "
                   "SENSORSLOTID=%d SENSORTEMPERATURE=%d",
                   static_cast<int>(env.env_type), asInt(env.env_id),
                   static_cast<int>(env.env_status), env.pwr_type.c_str(), asInt(env.pwr_voltage),
                   asInt(env.fan_speed), asInt(env.sensor_slot_id), asInt(env.sensor_temperature));
        // Environment records have no key here: each group adds one, and two groups with the same
        // ENVID give two records.
        dev.box_environment.push_back(env);
        break;
    case ExploreGroup::FRU: {
        TOPO_TRACE("FRU: FRULOCCODE=%s FRUTYPE=%d FRUNUM=%s FRUSN=%s FRUCCIN=%d POSTSTATUS=%d",
                   fru.loc_code.c_str(), static_cast<int>(fru.fru_type), fru.fru_num.c_str(),
                   fru.fru_sn.c_str(), fru.ccin, static_cast<int>(fru.post_status));
        // The location code is the key of box_frus, so a FRU without one is traced and dropped.
        if (fru.loc_code.empty())
            break;
        auto it = dev.box_frus.find(fru.loc_code);
        if (it == dev.box_frus.end()) {
            dev.box_frus.emplace(fru.loc_code, fru);
            break;
        }
        FruInfo& old = it->second;
        // Suppose a first group for a location code brings FRUTYPE and FRUSN and a second one only
        // POSTSTATUS. Then just fru_post is true, post_status is replaced, and the type and serial
        // number from the first group remain instead of being overwritten by defaults.
        if (fru_type)
            old.fru_type = fru.fru_type;
        if (fru_num)
            old.fru_num = fru.fru_num;
        if (fru_ccin)
            old.ccin = fru.ccin;
        if (fru_sn)
            old.fru_sn = fru.fru_sn;
        if (fru_post)
            old.post_status = fru.post_status;
        break;
    }
    case ExploreGroup::SMNODE:
        TOPO_TRACE("SMNODE: NODEGUID=%s SYSIMAGEGUID=%s TYPE=%d NUMPORTS=%d", smn.node_guid.c_str(),
                   smn.system_image_guid.c_str(), static_cast<int>(smn.type), smn.num_ports);
        // For a repeated node GUID the first group wins, since emplace does not replace. One
        // stored node is enough to make w.sm_nodes non-empty, which rebuildExploredBox takes to
        // mean that this box runs the subnet manager.
        w.sm_nodes.emplace(smn.node_guid, smn);
        break;
    }
    return !cut;
}
