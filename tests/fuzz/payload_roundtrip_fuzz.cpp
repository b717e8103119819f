// Outside texts reach the tagged payload from switches, traps, the hardware
// server and operators. Whatever bytes they hold, what the one writer makes
// of them must read back as exactly the items written, in every reader the
// topology daemon uses: the shared reader in its three modes, the explore
// reply reader, the node reader and the device-event reader. The input is
// cut into the texts of every outside-text key of an explore reply and of a
// device event; the writer's separator style comes from the first byte.

#include "TopoFuzz.h"

#include "EventTokens.h"
#include "Qorntopod.h"
#include "TaggedPayloadReader.h"
#include "TaggedPayloadWriter.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using payload::Group;
using payload::Item;
using payload::Key;
using payload::PayloadReader;
using payload::PayloadWriter;

// A failed check names its line before the abort.
#define check(ok) checkAt((ok), __LINE__)
// Aborting rather than using assert keeps the checks alive in builds with NDEBUG, and libFuzzer
// reports the abort as a crash together with the input that caused it.
static void checkAt(bool ok, int line)
{
    if (!ok) {
        std::fprintf(stderr, "round trip failed at line %d\n", line);
        std::abort();
    }
}

// The device-event reader, as the daemon runs it.
struct QorntopodEventsTestAccess {
    // The struct stands outside the unnamed namespace on purpose: inside it, the name would denote
    // a different type from a global QorntopodEventsTestAccess named elsewhere.
    static void read(Qorntopod& d, const std::string& p, DevAsyncValues& v)
    {
        d.readAsyncValues(p, v);
    }
};

namespace {

const int SWITCH = 10005;
const std::string BOX = "U6193.120.AB12C1";
// The node, port and subnet-manager groups built below share this GUID, which is what lets a
// reader join them into one node; a GUID cut from the input could be empty or mended and the join
// would be lost.
const std::string G1 = "02:00:1A:00:00:0A:00:01";

std::string scratch_dir;
Qorntopod* topod = nullptr;

// Runs from atexit. The handler is registered after scratch_dir was constructed, so it runs before
// that string is destroyed. The daemon object goes first, while its directory still exists, and
// the error_code form of remove_all reports a failed removal without throwing during exit.
void removeScratch()
{
    delete topod;
    topod = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir, ec);
}

// The input cut into texts, each a length byte and that many bytes, from
// the front; the numbers from the back, each one byte repeated over the
// number's width (blanks, zero bytes and brackets included).
class Texts {
public:
    Texts(const uint8_t* d, size_t n) : data(d), size(n), back(n) {}
    // The length is the byte modulo 128, so a text has at most 127 bytes. With 83 41 42 43 (hex)
    // the length is 0x83 % 128 = 3, the text is "ABC" and the cursor moves by 4. Once the input is
    // used up, each further call gives an empty text, so a short input still builds a whole
    // payload.
    std::string next()
    {
        if (at >= back)
            return std::string();
        size_t n = data[at++] % 128;
        // The cursor has just passed the length byte and is at most equal to back, so the
        // subtraction cannot wrap; a length beyond what is left is cut to what is left.
        if (n > back - at)
            n = back - at;
        std::string t(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        return t;
    }
    // Takes one byte from the end, so texts and numbers eat towards each other and stop where they
    // meet. Byte 0x5D gives 0x5D5D5D5D5D5D5D5D: cut to 1, 2, 4 or 8 bytes it is still all
    // brackets, in either byte order. An exhausted input gives blanks, the byte most easily taken
    // for a separator.
    uint64_t number()
    {
        if (back <= at)
            return 0x2020202020202020u;
        return data[--back] * 0x0101010101010101u;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    size_t back;
};

// One item a reader must return. For OPEN and CLOSE the group is the one opened or closed, while
// key, text and number are fillers that checkReader leaves out of its comparison.
struct Want {
    Item::Kind kind;
    Group group;
    Key key;
    std::string text;
    uint64_t number;
};

// An SMNODE group does not count as a node group here, so its items are expected from the reader
// that skips node groups.
bool inNodeGroups(const Want& w) { return w.group == Group::NODE || w.group == Group::PORT; }

// A text as a reader takes it back from the bytes written: one word, its
// trailing separator blanks aside; a quoted text's words joined by one
// blank.
std::string asRead(const std::string& written, bool quoted)
{
    // A blank inside the text is kept, so if the writer ever left one in an unquoted value, this
    // expectation would differ from the single word a reader returns and the check would fail.
    if (!quoted) {
        size_t end = written.size();
        while (end > 0 && written[end - 1] == ' ')
            --end;
        return written.substr(0, end);
    }
    // Quote marks are ordinary characters of their words: "a   b  " with its quotes has the words
    // "a, b and ", and becomes "a b ". Tabs and other white space do not split words.
    std::string out;
    size_t i = 0;
    while (i < written.size()) {
        while (i < written.size() && written[i] == ' ')
            ++i;
        const size_t from = i;
        while (i < written.size() && written[i] != ' ')
            ++i;
        // Nothing is left when the loop ends on trailing blanks; without this test a stray blank
        // would be added to the result.
        if (i > from) {
            if (!out.empty())
                out.push_back(' ');
            out.append(written, from, i - from);
        }
    }
    return out;
}

// The writer with the items a reader must find.
class Build {
public:
    // Each method writes one item and then records in want what must be read back, so the bytes
    // and the expectation stay in the same order.
    explicit Build(PayloadWriter::Style s) : w(s), style(s) {}

    void open(Group g)
    {
        check(w.openGroup(g) == PayloadWriter::Result::WRITTEN);
        want.push_back({Item::Kind::OPEN, g, Key::EXPSTATE, "", 0});
    }
    void close()
    {
        // The group must be asked for before closing, since afterwards the writer is in another
        // group and the CLOSE item would carry the wrong one.
        const Group g = w.group();
        check(w.closeGroup() == PayloadWriter::Result::WRITTEN);
        want.push_back({Item::Kind::CLOSE, g, Key::EXPSTATE, "", 0});
    }
    void number(Key k, uint64_t v)
    {
        // The width depends on the key and on the group that is open, so it has to be looked up in
        // the place where the number is written.
        const unsigned width = payload::numberWidth(payload::keyForm(k, w.group()));
        check(w.putNumber(k, v) == PayloadWriter::Result::WRITTEN);
        // The writer gets the full value but the reader can return just the bytes stored: at width
        // 2, 0x5D5D5D5D5D5D5D5D is expected back as 0x5D5D. Width 8 is left alone because shifting
        // a 64-bit value by 64 is undefined.
        if (width < 8)
            v &= (uint64_t{1} << (8 * width)) - 1;
        want.push_back({Item::Kind::NUMBER, w.group(), k, "", v});
    }
    // The value a reader must give for the key: empty when it is left out.
    std::string text(Key k, const std::string& v)
    {
        // The size before the write marks where the new item starts, which lets the value be cut
        // out of the bytes themselves instead of trusting the writer's account of it.
        const size_t before = w.bytes().size();
        const PayloadWriter::Result r = w.putText(k, v);
        // Leaving a text out is accepted just for an empty one, and then not a byte may have been
        // added. No item is recorded, so a reader that returns one for this key fails.
        if (r == PayloadWriter::Result::OMITTED) {
            check(v.empty() && w.bytes().size() == before);
            return std::string();
        }
        check(r == PayloadWriter::Result::WRITTEN || r == PayloadWriter::Result::MENDED);
        const std::string& b = w.bytes();
        const size_t name = std::strlen(payload::keyName(k));
        // With a 4-byte name and a 3-byte value an item takes 9 bytes in both styles. BLANK_AFTER
        // is name, separator, value, blank: the value starts at offset 5 and is 9 - 4 - 2 = 3
        // long. BLANK_BEFORE is blank, name, separator, value: it starts at offset 6 and runs to
        // the end.
        std::string written = style == PayloadWriter::Style::BLANK_AFTER
                                  ? b.substr(before + name + 1, b.size() - before - name - 2)
                                  : b.substr(before + 1 + name + 1);
        if (r == PayloadWriter::Result::MENDED)
            check(w.mends().back().written == written);
        // No bracket survives in a value.
        check(written.find('[') == std::string::npos && written.find(']') == std::string::npos);
        // Quoting is judged on the bytes written, not on the text given, because mending may have
        // changed the first character.
        const bool quoted = !written.empty() && (written[0] == '"' || written[0] == '\'');
        const std::string read = asRead(written, quoted);
        want.push_back({Item::Kind::TEXT, w.group(), k, read, 0});
        return read;
    }

    PayloadWriter w;
    PayloadWriter::Style style;
    std::vector<Want> want;
};

void checkReader(const std::string& p, PayloadReader::Mode mode, const std::vector<Want>& all)
{
    // The modes split the items in two: what one of SKIP_NODE_GROUPS and NODE_GROUPS_ONLY leaves
    // out the other must return, in the order written, and ALL returns both parts.
    std::vector<Want> want;
    for (const Want& w : all) {
        const bool node = inNodeGroups(w);
        if (mode == PayloadReader::Mode::ALL ||
            (mode == PayloadReader::Mode::SKIP_NODE_GROUPS && !node) ||
            (mode == PayloadReader::Mode::NODE_GROUPS_ONLY && node))
            want.push_back(w);
    }
    PayloadReader r(p, mode);
    Item it;
    for (const Want& w : want) {
        check(r.next(it));
        check(it.kind == w.kind && it.group == w.group);
        if (w.kind == Item::Kind::TEXT)
            check(it.key == w.key && it.text == w.text);
        if (w.kind == Item::Kind::NUMBER)
            check(it.key == w.key && it.number == w.number);
    }
    // This catches a surplus item, such as a value torn in two, and also a reader that stops with
    // FAULT instead of END.
    check(!r.next(it) && it.kind == Item::Kind::END);
}

// What the explore reply says, as the explore reader must file it.
struct ExploreWant {
    // These hold what Build::text returned, the value after mending and blank joining, not the raw
    // input; an empty string also stands for a text that was left out.
    std::string name, loc, model, time, sn, pca_sn, pca_asm, bp_fru, mac;
    std::string prefix, sm_guid, sm_parts, sm_loc, pwr, cur, prev;
    std::string fru_num, fru_loc, fru_sn, sysimage, node_loc;
    std::string port_loc, port_parts, nbr_guid;
};

std::string switchReply(Texts& in, PayloadWriter::Style style, ExploreWant& e, std::vector<Want>& items)
{
    // The order of the next() and number() calls decides which input bytes reach which key. Adding
    // or moving one shifts all the later ones, so saved inputs then exercise other values.
    Build b(style);
    b.number(Key::EXPSTATE, COMPLETE);
    e.name = b.text(Key::BOXNAME, in.next());
    e.loc = b.text(Key::BOXLOCCODE, in.next());
    b.text(Key::BOXTYPE, "SW");
    b.number(Key::BOXSTATE, BOX_POWER_FUNCTIONAL);
    e.model = b.text(Key::BOXMODEL, in.next());
    // Numbers cut from the input are compared by checkReader alone; checkExplore looks at the
    // texts and at how the groups are joined.
    b.number(Key::IDENTIFY, in.number());
    e.time = b.text(Key::LOCALTIME, in.next());
    b.number(Key::NUMNODES, 1);
    b.number(Key::NUMFRUS, 2);
    b.open(Group::BACKPLANE);
    e.sn = b.text(Key::SN, in.next());
    e.pca_sn = b.text(Key::PCASN, in.next());
    e.pca_asm = b.text(Key::PCAASMNUM, in.next());
    e.bp_fru = b.text(Key::FRUNUM, in.next());
    e.mac = b.text(Key::MACADR, in.next());
    b.number(Key::CHASSISID, in.number());
    b.close();
    b.open(Group::BOXSM);
    b.number(Key::MODE, MASTER);
    b.number(Key::ADMIN, SM_ADMIN_ENABLE);
    b.number(Key::PRIORITY, in.number());
    e.prefix = b.text(Key::PREFIX, in.next());
    e.sm_guid = b.text(Key::SMGUID, in.next());
    e.sm_parts = b.text(Key::PARTITIONS, in.next());
    e.sm_loc = b.text(Key::SMLOCCODE, in.next());
    b.close();
    b.open(Group::ENVIRON);
    b.number(Key::ENVTYPE, ENV_TYPE_POWER);
    b.number(Key::ENVID, 1);
    b.number(Key::ENVSTATUS, in.number());
    e.pwr = b.text(Key::PWRTYPE, in.next());
    b.number(Key::PWRVOLTAGE, in.number());
    b.close();
    b.open(Group::SWVERSION);
    e.cur = b.text(Key::CURVER, in.next());
    e.prev = b.text(Key::PREVVER, in.next());
    b.close();
    b.open(Group::FRU);
    e.fru_num = b.text(Key::FRUNUM, in.next());
    e.fru_loc = b.text(Key::FRULOCCODE, in.next());
    e.fru_sn = b.text(Key::FRUSN, in.next());
    // The result is dropped because the explore reader has nowhere to show it, but the item is
    // still in want, so the three shared-reader passes cover it.
    b.text(Key::FRUPN, in.next());
    b.number(Key::POSTSTATUS, in.number());
    b.close();
    b.open(Group::SMNODE);
    // The system image GUID is given here and not in the NODE group, yet must end up in that
    // node's sm_found_info, which the common GUID makes possible.
    b.text(Key::NODEGUID, G1);
    e.sysimage = b.text(Key::SYSIMAGEGUID, in.next());
    b.number(Key::TYPE, SW);
    b.number(Key::NUMPORTS, 1);
    b.close();
    b.open(Group::NODE);
    b.text(Key::NODEGUID, G1);
    e.node_loc = b.text(Key::LOCCODE, in.next());
    b.number(Key::TYPE, SW);
    b.close();
    b.open(Group::PORT);
    b.text(Key::NODEGUID, G1);
    e.port_loc = b.text(Key::LOCCODE, in.next());
    // Index 1 is fixed because checkExplore looks the port up under that key in the node's port
    // map.
    b.number(Key::INDEX, 1);
    b.number(Key::SLOTID, in.number());
    b.number(Key::PORTNUM, in.number());
    b.number(Key::PORTSTATE, in.number());
    e.port_parts = b.text(Key::PARTITIONS, in.next());
    b.number(Key::NBRTYPE, SW);
    e.nbr_guid = b.text(Key::NBRPORTGUID, in.next());
    b.number(Key::NBRINDEX, in.number());
    b.close();
    items = b.want;
    return b.w.bytes();
}

void checkExplore(const std::string& p, const ExploreWant& e)
{
    TopoModel m(nullptr);
    NmDevice sw("FUZZ", nullptr, SWITCH, 3, DEV_IB_SW, 0);
    sw.setLocationCode(BOX);
    m.dev_list.emplace(SWITCH, sw);
    m.parseExplorePayload(SWITCH, p);
    check(m.topo_devices.size() == 1);
    // A reply without a location code must be filed under the one the device list holds for this
    // switch.
    const std::string loc = e.loc.empty() ? BOX : e.loc;
    auto it = m.topo_devices.find(loc);
    check(it != m.topo_devices.end());
    const TopoDevice& d = it->second;
    check(d.box_name == e.name && d.box_model == e.model && d.box_local_time == e.time);
    check(d.backplane_sn == e.sn && d.backplane_pca_sn == e.pca_sn &&
          d.backplane_pca_asm_num == e.pca_asm && d.backplane_fru_num == e.bp_fru &&
          d.backplane_mac_adr == e.mac);
    check(d.box_sw_cur_version == e.cur && d.box_sw_pre_version == e.prev);
    check(d.box_environment.size() == 1 && d.box_environment[0].pwr_type == e.pwr);
    // A FRU is filed by its location code; the reader keeps no part number.
    check(d.box_frus.size() == (e.fru_loc.empty() ? 0u : 1u));
    if (!e.fru_loc.empty()) {
        const FruInfo& f = d.box_frus.at(e.fru_loc);
        check(f.fru_num == e.fru_num && f.fru_sn == e.fru_sn);
    }
    // The switch keeps its one node and its subnet.
    check(d.box_nodes.size() == 1 && d.box_nodes.count(G1) == 1);
    const NodeTopo& n = d.box_nodes.at(G1);
    check(n.location_code == e.node_loc && n.sm_found_info.system_image_guid == e.sysimage);
    check(n.ports.size() == 1 && n.ports.count(1) == 1);
    const PortTopo& port = n.ports.at(1);
    // A port without a location code gets one made from its node's.
    check((e.port_loc.empty() || port.port_location_code == e.port_loc) &&
          port.partitions == e.port_parts && port.nbr_port_guid == e.nbr_guid);
    // The texts of the BOXSM group belong to the subnet, not the box. The switch must yield
    // exactly one, and its port must point to it through the map key.
    check(m.sm_subnets.size() == 1);
    const SmSubnet& s = m.sm_subnets.begin()->second;
    check(s.subnet_prefix == e.prefix && s.master_node_guid == e.sm_guid &&
          s.master_loc_code == e.sm_loc && s.partitions == e.sm_parts);
    check(port.subnet_index == m.sm_subnets.begin()->first);
    // Nodes are noted under the box location code the reply names.
    if (e.loc.empty())
        check(m.node_location.empty());
    else
        check(m.node_location.size() == 1 && m.node_location.at(G1) == loc);
}

// What the device event says.
struct EventWant {
    // Fields that deviceEvent does not set keep their defaults.
    DevAsyncValues v;
    NodeTopo phca, lhca;
    uint32_t p1 = 0, p2 = 0;
    PortTopo port;
};

std::string deviceEvent(Texts& in, PayloadWriter::Style style, EventWant& e, std::vector<Want>& items)
{
    Build b(style);
    DevAsyncValues& v = e.v;
    v.box_ip_addr = b.text(Key::IP, in.next());
    v.event_type = PORT_STATE_CHANGE;
    b.number(Key::EVENTTYPE, PORT_STATE_CHANGE);
    const uint64_t trap = in.number();
    b.number(Key::TRAPNAME, trap);
    // The low 32 bits are read as signed: a repeated 0xFF byte becomes 0xFFFFFFFF and so -1.
    v.trap_name = events::asSigned32(static_cast<uint32_t>(trap));
    v.cec_name = b.text(Key::BOXNAME, in.next());
    v.name_new_val = !v.cec_name.empty();
    v.box_loccode = b.text(Key::LOCCODE, in.next());
    const uint64_t card = in.number();
    b.number(Key::CARDNUM, card);
    v.box_slot = events::asSigned32(static_cast<uint32_t>(card));
    const uint64_t index = in.number();
    b.number(Key::INDEX, index);
    // Unlike the card number, the index keeps its low 16 bits without a sign, so a repeated 0xFF
    // byte is expected as 65535 and not -1.
    v.box_port = static_cast<int32_t>(index & 0xFFFF);
    v.subnet_prefix = b.text(Key::TRAPPREFIX, in.next());
    v.port_pkeys = b.text(Key::PARTITIONS, in.next());
    v.partition_type = b.text(Key::PARTITIONTYPE, in.next());
    v.port_gid = b.text(Key::PORTGID, in.next());
    const uint64_t portnum = in.number();
    b.number(Key::PORTNUM, portnum);
    v.port_num = events::asSigned32(static_cast<uint32_t>(portnum));
    v.multicast_gid = b.text(Key::MULTICASTGID, in.next());
    v.description = b.text(Key::DESCRIPTION, in.next());
    v.cause = b.text(Key::CAUSE, in.next());
    v.fru_type = b.text(Key::FRUTYPE, in.next());
    v.chassis_guid = b.text(Key::CHASSISGUID, in.next());
    v.node_guid = b.text(Key::NODEGUID, in.next());
    v.lpar_name = b.text(Key::LHCALPAR, in.next());

    b.open(Group::NODE);
    // A physical HCA is filed by location code, so its GUID may come from the input, even as an
    // empty text.
    e.phca.node_guid = b.text(Key::NODEGUID, in.next());
    e.phca.location_code = b.text(Key::LOCCODE, in.next());
    b.number(Key::TYPE, PHCA);
    b.number(Key::STATE, FUNCTIONAL);
    e.phca.p1_replacedby_nodeguid = b.text(Key::P1NODEGUID, in.next());
    e.phca.p2_replacedby_nodeguid = b.text(Key::P2NODEGUID, in.next());
    e.phca.lsw_subnet_prefix = b.text(Key::NODEPREFIX, in.next());
    const uint64_t lparid = in.number();
    b.number(Key::LPARID, lparid);
    e.phca.lpar_id = static_cast<uint16_t>(lparid);
    e.p1 = static_cast<uint32_t>(in.number());
    b.number(Key::P1EVENTID, e.p1);
    e.p2 = static_cast<uint32_t>(in.number());
    b.number(Key::P2EVENTID, e.p2);
    b.close();

    b.open(Group::NODE);
    // A logical HCA is filed by GUID, so this one is fixed. Its type comes before its location
    // code, the reverse of the node above, which tries both orders on the node reader.
    b.text(Key::NODEGUID, G1);
    b.number(Key::TYPE, LHCA);
    e.lhca.location_code = b.text(Key::LOCCODE, in.next());
    e.lhca.lpar_name = b.text(Key::LHCALPAR, in.next());
    b.close();

    b.open(Group::PORT);
    b.text(Key::NODEGUID, G1);
    e.port.port_location_code = b.text(Key::LOCCODE, in.next());
    b.number(Key::INDEX, 2);
    e.port.port_guid = b.text(Key::PORTGUID, in.next());
    e.port.partitions = b.text(Key::PARTITIONS, in.next());
    b.number(Key::NBRTYPE, SW);
    e.port.nbr_port_guid = b.text(Key::NBRPORTGUID, in.next());
    e.port.subnet_prefix = b.text(Key::PORTPREFIX, in.next());
    b.close();

    // The event id is written after the node and port groups, so a reader that does not come back
    // to the top level after them misses it.
    const uint64_t id = in.number();
    b.number(Key::EVENTID, id);
    v.event_id = events::asSigned32(static_cast<uint32_t>(id));
    items = b.want;
    return b.w.bytes();
}

void checkEvent(const std::string& p, const EventWant& e)
{
    DevAsyncValues v;
    QorntopodEventsTestAccess::read(*topod, p, v);
    const DevAsyncValues& w = e.v;
    check(v.event_type == w.event_type && v.event_id == w.event_id && v.trap_name == w.trap_name);
    check(v.box_loccode == w.box_loccode && v.box_ip_addr == w.box_ip_addr);
    check(v.box_slot == w.box_slot && v.box_port == w.box_port && v.port_num == w.port_num);
    // NODEGUID, LOCCODE, LHCALPAR and PARTITIONS also occur inside the groups. When the top-level
    // text is left out, the field must stay empty and not pick up a group's value such as G1.
    check(v.node_guid == w.node_guid && v.subnet_prefix == w.subnet_prefix &&
          v.port_pkeys == w.port_pkeys && v.partition_type == w.partition_type &&
          v.port_gid == w.port_gid && v.multicast_gid == w.multicast_gid);
    check(v.description == w.description && v.cause == w.cause && v.fru_type == w.fru_type &&
          v.chassis_guid == w.chassis_guid && v.cec_name == w.cec_name &&
          v.name_new_val == w.name_new_val && v.lpar_name == w.lpar_name);

    // The node reader on a scratch box, as the event handlers run it.
    TopoModel m(nullptr);
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    NodePortsMap ports;
    TopoDevice scratch;
    uint32_t p1 = 0, p2 = 0;
    check(m.parseLocalTopologyPayload(p, phys, lhcas, lsws, scratch, ports, p1, p2) == 0);
    check(p1 == e.p1 && p2 == e.p2);
    // With the location code left out, the HCA must still be there, under the empty key.
    check(phys.size() == 1 && phys.count(e.phca.location_code) == 1);
    const NodeTopo& h = phys.at(e.phca.location_code);
    check(h.node_guid == e.phca.node_guid && h.node_type == PHCA && h.node_state == FUNCTIONAL &&
          h.p1_replacedby_nodeguid == e.phca.p1_replacedby_nodeguid &&
          h.p2_replacedby_nodeguid == e.phca.p2_replacedby_nodeguid &&
          h.lsw_subnet_prefix == e.phca.lsw_subnet_prefix && h.lpar_id == e.phca.lpar_id);
    check(lhcas.size() == 1 && lhcas.count(G1) == 1);
    const NodeTopo& l = lhcas.at(G1);
    check(l.location_code == e.lhca.location_code && l.lpar_name == e.lhca.lpar_name);
    // Both HCAs belong in the maps handed in; the scratch box itself must gain no node.
    check(lsws.empty() && scratch.box_nodes.empty());
    check(ports.size() == 1 && ports.count(G1) == 1 && ports.at(G1).size() == 1);
    const PortTopo& pt = ports.at(G1).at(2);
    check(pt.port_location_code == e.port.port_location_code && pt.port_guid == e.port.port_guid &&
          pt.partitions == e.port.partitions && pt.nbr_port_guid == e.port.nbr_port_guid &&
          pt.subnet_prefix == e.port.subnet_prefix);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    topofuzz::quietStdout();
    // A writable array is needed, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qorn-roundtrip-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    scratch_dir = tmpl;
    std::filesystem::create_directories(scratch_dir + "/var/ufra/qorn");
    // Set before the daemon object is made, so that whatever its constructor looks up under
    // UFRA_ROOT lies in the scratch directory. That one object then serves all inputs of the run.
    setenv("UFRA_ROOT", scratch_dir.c_str(), 1);
    topod = new Qorntopod();
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The style is read from the first byte, so there must be one. An input of a single byte goes
    // on: its texts are all empty and its numbers all blanks.
    if (size == 0)
        return 0;
    const PayloadWriter::Style style =
        (data[0] & 1) != 0 ? PayloadWriter::Style::BLANK_BEFORE : PayloadWriter::Style::BLANK_AFTER;

    Texts reply_in(data + 1, size - 1);
    ExploreWant ew;
    std::vector<Want> items;
    const std::string reply = switchReply(reply_in, style, ew, items);
    checkReader(reply, PayloadReader::Mode::ALL, items);
    checkReader(reply, PayloadReader::Mode::SKIP_NODE_GROUPS, items);
    checkReader(reply, PayloadReader::Mode::NODE_GROUPS_ONLY, items);
    checkExplore(reply, ew);

    // Starts again on the same bytes, so what the event holds does not depend on how many of them
    // the reply used.
    Texts event_in(data + 1, size - 1);
    EventWant evw;
    // The expected items of the reply are replaced here, so its reader checks have to come before
    // this call.
    const std::string event = deviceEvent(event_in, style, evw, items);
    checkReader(event, PayloadReader::Mode::ALL, items);
    checkReader(event, PayloadReader::Mode::SKIP_NODE_GROUPS, items);
    checkReader(event, PayloadReader::Mode::NODE_GROUPS_ONLY, items);
    checkEvent(event, evw);
    return 0;
}
