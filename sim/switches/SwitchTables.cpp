/*
 * Builds two views of one switch box from the fabric: the MIB objects to serve for it, and the
 * fact lines that say what should be found there. A Builder first gathers the box's chips, then
 * runs one section after another; most sections write objects and matching facts from the same
 * fields, so the two views agree. Objects go into a map keyed by OID, and facts into a list that
 * keeps the order of the calls. The text helpers at the end give GUIDs, OIDs, locations and quoted
 * strings one common form.
 */
#include "SwitchTables.h"

#include "Frame.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace simswitches {

using namespace poldsim;

namespace {

// ifEntry of the standard interfaces table. A column number and then the interface index are
// appended to it.
const Oid IF_ENTRY = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const Oid IB = {1, 3, 6, 1, 3, 117, 1};
const Oid VENDOR = {1, 3, 6, 1, 4, 1, 6203, 1};
// The subnet-manager configuration row: always the one of the default
// prefix, where the priority SET goes whatever prefix the switch serves.
const uint64_t SM_ROW_PREFIX = DEFAULT_SUBNET_PREFIX;
const int IF_TYPE_INFINIBAND = 199;
const int IF_TYPE_ETHERNET = 6;
// 8 GUID bytes, 1 port byte and 1 type byte. It must match the way subnet() packs each partition
// member.
const uint32_t PARTITION_ELEMENT_SIZE = 10;  // GUID, port, member type

// eSmMode, eNodeType and port states as the MIBs carry them.
const int SM_STANDBY = 2;
const int SM_MASTER = 3;
const int SENSOR_ALARM_TEMP = 60;    // sensor thresholds, in degrees
const int SENSOR_SHUTDOWN_TEMP = 75;
const int NODE_HCA = 1;
const int NODE_SWITCH = 2;
const int PORT_DOWN = 1;
const int PORT_ACTIVE = 4;
const int PHYS_POLLING = 2;
const int PHYS_LINKUP = 5;
const int WIDTH_1X = 1;
const int WIDTH_4X = 2;
const int WIDTH_1X_4X = 3;

// Joins two OIDs end to end, which is how a table entry, a column and a row index become one
// object's name.
Oid operator+(const Oid& a, const Oid& b)
{
    Oid r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// The row-index form of a 64-bit value: eight sub-identifiers, highest byte first.
// 0xFE80000000000000 becomes 254.128.0.0.0.0.0.0.
Oid octetsOf(uint64_t v)
{
    Oid r;
    for (int shift = 56; shift >= 0; shift -= 8)
        r.push_back(static_cast<uint32_t>((v >> shift) & 0xFF));
    return r;
}

// The same eight bytes in the same order as octetsOf(), but as a raw string for use as an octet
// value.
std::string bytes64(uint64_t v)
{
    std::string r;
    for (int shift = 56; shift >= 0; shift -= 8)
        r.push_back(static_cast<char>((v >> shift) & 0xFF));
    return r;
}

// The bytes 0xFE 0x80 become "fe 80". The loop variable is unsigned, as a negative char would be
// widened and print as ffffff80. The buffer just holds a space, two digits and the terminator.
std::string hexPairs(const std::string& bytes)
{
    std::string r;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, r.empty() ? "%02x" : " %02x", c);
        r += buf;
    }
    return r;
}

// Upper case with a separator of the caller's choice, the form used in facts; hexPairs() makes the
// lower-case form for octet values.
std::string pairs(const std::string& bytes, char sep)
{
    std::string r;
    char buf[4];
    for (unsigned char c : bytes) {
        if (!r.empty())
            r += sep;
        std::snprintf(buf, sizeof buf, "%02X", c);
        r += buf;
    }
    return r;
}

// 6193-270 gives 270, the text after the fifth character. Other products give up to three
// characters after the first "TS", so XTS120 gives 120, and "###" if there is no "TS".
std::string boxModel(const std::string& product)
{
    if (product.compare(0, 4, "6193") == 0)
        return product.size() > 5 ? product.substr(5) : std::string();
    const size_t ts = product.find("TS");
    return ts == std::string::npos ? "###" : product.substr(ts + 2, 3);
}


// A node of the servers' side that a link names.
struct ServerNode {
    // When nothing matches, found stays false, type stays 0 and the port list is empty. The caller
    // uses such a result as it is.
    bool found = false;
    int type = 0;
    std::vector<std::pair<uint16_t, int>> ports;  // number, state
};

// Looks for a logical switch or an owned logical HCA with this GUID. The first match wins: once
// found is set, later nodes with the same GUID add no ports.
ServerNode serverNode(const Fabric& fab, uint64_t guid)
{
    ServerNode n;
    for (const Server& s : fab.servers)
        for (const Hca& h : s.hcas) {
            for (const Lsw& l : h.lsws)
                if (l.guid == guid && !n.found) {
                    n.found = true;
                    n.type = NODE_SWITCH;
                    for (const LswPort& p : l.ports)
                        n.ports.emplace_back(p.num, p.state);
                }
            // Logical HCAs without a partition (0xFFFF) are passed over, as they are in the server
            // facts.
            for (const Lhca& l : h.lhcas)
                if (l.lpar != 0xFFFF && l.guid == guid && !n.found) {
                    n.found = true;
                    n.type = NODE_HCA;
                    for (const LhcaPort& p : l.ports)
                        n.ports.emplace_back(p.num, p.state);
                }
        }
    return n;
}

class Builder {
public:
    // Keeps references, so the fabric must outlive the Builder. The index b is not checked and
    // must name an existing box. side is declared before box, and must stay so, because box is
    // initialised through it.
    Builder(const Fabric& f, size_t b) : fab(f), side(f.switch_side), box_index(b), box(side.boxes[b]) {}

    // Meant for one call per Builder: a second call would append the same chips and facts again.
    SwitchFiles build();

private:
    void integer(const Oid& o, long long v) { add(o, "integer", std::to_string(v)); }
    void gauge(const Oid& o, unsigned long long v) { add(o, "gauge", std::to_string(v)); }
    void counter(const Oid& o, unsigned long long v) { add(o, "counter", std::to_string(v)); }
    void counter64(const Oid& o, unsigned long long v) { add(o, "counter64", std::to_string(v)); }
    void string(const Oid& o, const std::string& v) { add(o, "string", quoted(v)); }
    // Takes raw bytes, not text: the value is written as quoted hex pairs.
    void octet(const Oid& o, const std::string& bytes) { add(o, "octet", quoted(hexPairs(bytes))); }
    void add(const Oid& o, const std::string& type, const std::string& value)
    {
        // Assignment rather than insert: a later write to the same OID replaces type and value.
        objects[o] = MibObject{o, type, value};
    }
    void fact(const std::string& line) { files.facts.push_back(line); }
    // The FRU groups an explore reports, listed after the environment facts.
    std::vector<std::string> fru_facts;

    bool linked(uint64_t guid, uint16_t port) const;
    void interfaces();
    void chassis();
    void environment();
    void counters();
    void subnetManager();
    void subnet();
    void mibLines();

    const Fabric& fab;
    const SwitchSide& side;
    size_t box_index;
    const SwitchBox& box;
    std::vector<const SwChip*> chips;  // this switch's, in file order
    // Sorted by the numbers of the OID, so sub-identifier 9 comes before 10, which sorting the
    // text form would reverse.
    std::map<Oid, MibObject> objects;
    SwitchFiles files;
};

// A port may be either end of a link, so both ends are compared. This is the one test behind the
// up and down states of chip ports.
bool Builder::linked(uint64_t guid, uint16_t port) const
{
    for (const SwLink& l : side.links)
        if ((l.a.guid == guid && l.a.port == port) || (l.b.guid == guid && l.b.port == port))
            return true;
    return false;
}

void Builder::interfaces()
{
    // The management port: an interface without an entry in the port map.
    integer(IF_ENTRY + Oid{1, 1}, 1);
    string(IF_ENTRY + Oid{2, 1}, "eth0");
    integer(IF_ENTRY + Oid{3, 1}, IF_TYPE_ETHERNET);
    gauge(IF_ENTRY + Oid{5, 1}, 100000000);
    integer(IF_ENTRY + Oid{7, 1}, 1);
    integer(IF_ENTRY + Oid{8, 1}, 1);
    for (const SwChip* c : chips) {
        char descr[32];
        for (uint16_t p = 1; p <= c->ports; ++p) {
            // Slot and port packed into one number: slot 2, port 5 gives 2 * 64 + 5 = 133. Indexes
            // stay distinct while a chip has at most 63 ports and slots start at 1; slot 0, port 1
            // would give 1, the index of the management port.
            const uint32_t x = c->slot * 64u + p;
            const bool up = linked(c->guid, p);
            std::snprintf(descr, sizeof descr, "ib %u/%u", c->slot, p);
            integer(IF_ENTRY + Oid{1, x}, x);
            string(IF_ENTRY + Oid{2, x}, descr);
            integer(IF_ENTRY + Oid{3, x}, IF_TYPE_INFINIBAND);
            // More than a signed 32-bit number holds, but below the gauge limit of 4294967295.
            gauge(IF_ENTRY + Oid{5, x}, 2500000000u);
            integer(IF_ENTRY + Oid{7, x}, 1);
            // The operational status follows the cabling (1 up, 2 down), while the administrative
            // status in column 7 is 1 for every port.
            integer(IF_ENTRY + Oid{8, x}, up ? 1 : 2);
            // The port map leads from the interface index back to the chip GUID, the chip's port
            // number and the slot.
            const Oid map = VENDOR + Oid{4, 6, 1};
            integer(map + Oid{1, x}, x);
            octet(map + Oid{2, x}, bytes64(c->guid));
            integer(map + Oid{3, x}, p);
            integer(map + Oid{4, x}, c->slot);
            // The states the master of its subnet reports, and the admin status above.
            fact("port guid=" + guidText(c->guid) + " port=" + std::to_string(p) + " ifindex=" + std::to_string(x) +
                 " linked=" + (up ? "yes" : "no") + " state=" + std::to_string(up ? PORT_ACTIVE : PORT_DOWN) +
                 " phys=" + std::to_string(up ? PHYS_LINKUP : PHYS_POLLING) + " admin=1");
        }
        // One row per chip, indexed by slot, hence outside the port loop.
        const Oid slots = VENDOR + Oid{4, 4, 1};
        octet(slots + Oid{1, c->slot}, bytes64(c->guid));
        integer(slots + Oid{2, c->slot}, c->slot);
        integer(slots + Oid{3, c->slot}, NODE_SWITCH);
        integer(slots + Oid{4, c->slot}, c->ports);
    }
}

void Builder::chassis()
{
    // The first chip in file order lends its GUID to the whole box; a box without chips gets zero.
    const uint64_t first_guid = chips.empty() ? 0 : chips.front()->guid;
    const Oid bp = VENDOR + Oid{2, 13};
    string(bp + Oid{1, 0}, box.product);
    string(bp + Oid{2, 0}, box.serial);
    string(bp + Oid{3, 0}, "PC" + box.serial);
    string(bp + Oid{4, 0}, "AS" + box.serial);
    string(bp + Oid{5, 0}, "FR" + box.serial);
    counter64(bp + Oid{6, 0}, box.chassis_id);
    octet(bp + Oid{7, 0}, box.mac);
    octet(bp + Oid{8, 0}, bytes64(first_guid));
    string(bp + Oid{9, 0}, "backplane");

    const Oid ntp = VENDOR + Oid{1, 4};
    string(ntp + Oid{1, 0}, "01/01/26");
    string(ntp + Oid{2, 0}, "00:00:00");
    integer(ntp + Oid{3, 0}, 0);

    const Oid boot = VENDOR + Oid{3, 1, 1};
    integer(boot + Oid{1, 1}, 1);
    string(boot + Oid{2, 1}, box.version);
    string(boot + Oid{3, 1}, "image1");
    integer(boot + Oid{4, 1}, 1);

    // The chassis identify test: module type, number, test, iterations,
    // action, result, (unread), result text, option; and the percentage.
    const Oid diag = VENDOR + Oid{9, 3};
    // Values for sub-identifiers 1 to 7 in the order listed above, so i = 3 writes object 4 with
    // one iteration and i = 5 writes object 6 with result 1.
    const long long values[] = {0, 0, 0, 1, 2, 1, 0};
    for (uint32_t i = 0; i < 7; ++i)
        integer(diag + Oid{i + 1, 0}, values[i]);
    string(diag + Oid{8, 0}, "none");
    integer(diag + Oid{9, 0}, 0);
    integer(VENDOR + Oid{1, 7, 3, 4, 0}, 0);

    // One line with the box's identity. The model and location are derived by the same helpers
    // that environment() uses, so a change to them shows in both places.
    fact("box name=" + box.name + " ip=" + dotted(box.addr) + " product=" + quoted(box.product) +
         " serial=" + quoted(box.serial) + " sysname=" + quoted(box.sysname) + " objid=" + box.objid +
         " sm=" + (box.sm == SmRole::MASTER ? "master" : box.sm == SmRole::STANDBY ? "standby" : "none") +
         " sm-priority=" + std::to_string(box.sm_priority) + " subnet=" + pairs(bytes64(box.subnet), ':') +
         " version=" + quoted(box.version) + " mac=" + pairs(box.mac, ':') +
         " chassis-id=" + std::to_string(box.chassis_id) + " loccode=" + quoted(boxLocation(box)) +
         " model=" + quoted(boxModel(box.product)));
    for (const SwChip* c : chips)
        fact("chip guid=" + guidText(c->guid) + " slot=" + std::to_string(c->slot) +
             " ports=" + std::to_string(c->ports));
}

void Builder::environment()
{
    const Oid card_entry = VENDOR + Oid{2, 5, 1, 1};
    for (const SwCard& c : side.cards) {
        if (c.box != box_index)
            continue;
        // A card without a GUID of its own takes that of the chip in the same slot. With no such
        // chip it stays zero and is written as zero.
        uint64_t guid = c.guid;
        for (const SwChip* chip : chips)
            if (guid == 0 && chip->slot == c.slot)
                guid = chip->guid;
        const uint32_t s = c.slot;
        integer(card_entry + Oid{1, s}, s);
        integer(card_entry + Oid{2, s}, c.type);
        integer(card_entry + Oid{3, s}, c.type);
        integer(card_entry + Oid{4, s}, 1);
        octet(card_entry + Oid{9, s}, bytes64(guid));
        string(card_entry + Oid{10, s}, c.product);
        string(card_entry + Oid{11, s}, c.serial);
        string(card_entry + Oid{14, s}, c.fru);
        integer(card_entry + Oid{16, s}, c.boot);
        integer(card_entry + Oid{17, s}, c.post);
        string(card_entry + Oid{19, s}, c.errors);
        string(card_entry + Oid{20, s}, c.fru_error);
        fact("card slot=" + std::to_string(s) + " guid=" + guidText(guid) + " fru=" + quoted(c.fru) +
             " serial=" + quoted(c.serial) + " post=" + std::to_string(c.post));
        // The location is the box's plus the card's place: slot 3 ends in -P1-C3. Power supplies
        // use E and fan modules A in the same way.
        fru_facts.push_back("fru loccode=" + quoted(boxLocation(box) + "-P1-C" + std::to_string(s)) +
                            " fru=" + quoted(c.fru) + " serial=" + quoted(c.serial));
    }
    const Oid psu_entry = VENDOR + Oid{2, 3, 1, 1};
    for (const SwPsu& p : side.psus) {
        if (p.box != box_index)
            continue;
        // Rows are indexed by the supply's own id, so ids must differ within a box or the later
        // supply replaces the earlier one's objects.
        const uint32_t i = p.id;
        integer(psu_entry + Oid{1, i}, i);
        integer(psu_entry + Oid{2, i}, p.type);
        integer(psu_entry + Oid{3, i}, p.status);
        integer(psu_entry + Oid{4, i}, 1);
        integer(psu_entry + Oid{5, i}, p.voltage);
        string(psu_entry + Oid{6, i}, p.product);
        string(psu_entry + Oid{7, i}, p.serial);
        string(psu_entry + Oid{10, i}, p.fru);
        integer(psu_entry + Oid{12, i}, p.post);
        string(psu_entry + Oid{14, i}, p.errors);
        string(psu_entry + Oid{15, i}, p.fru_error);
        fact("psu id=" + std::to_string(i) + " status=" + std::to_string(p.status) + " fru=" + quoted(p.fru) +
             " serial=" + quoted(p.serial));
        fru_facts.push_back("fru loccode=" + quoted(boxLocation(box) + "-P1-E" + std::to_string(i)) +
                            " fru=" + quoted(p.fru) + " serial=" + quoted(p.serial));
    }
    // The fan modules of the boxes that report them (model 270): fans 1 and 2
    // make module 1, fans 3 and 4 module 2, each named by its first fan in
    // table (id) order.
    if (boxModel(box.product) == "270") {
        // Sorts this box's fans by id whatever their order in the file. The count() test keeps the
        // first entry when an id appears twice.
        std::map<uint32_t, const SwFan*> by_id;
        for (const SwFan& f : side.fans)
            if (f.box == box_index && by_id.count(f.id) == 0)
                by_id[f.id] = &f;
        // Indexed by module number 1 or 2; element 0 is unused.
        bool module_done[3] = {false, false, false};
        for (const auto& e : by_id) {
            // This bound also protects module_done: fan 5 would give module 3, one past its end.
            if (e.first < 1 || e.first > 4)
                continue;
            // Fans 1 and 2 give (1 + 1) / 2 = 1 and (2 + 1) / 2 = 1; fans 3 and 4 give 2.
            const uint32_t m = (e.first + 1) / 2;
            // The lowest fan present names the module, so fan 2 does it when fan 1 is not listed.
            if (module_done[m])
                continue;
            module_done[m] = true;
            fru_facts.push_back("fru loccode=" + quoted(boxLocation(box) + "-P1-A" + std::to_string(m)) +
                                " fru=" + quoted(e.second->fru) + " serial=" + quoted(e.second->serial));
        }
    }
    const Oid fan_entry = VENDOR + Oid{2, 2, 1, 1};
    // Unlike the module facts above, the fan table is filled for boxes of every model, with one
    // row per fan.
    for (const SwFan& f : side.fans) {
        if (f.box != box_index)
            continue;
        const uint32_t i = f.id;
        integer(fan_entry + Oid{1, i}, i);
        integer(fan_entry + Oid{2, i}, f.status);
        integer(fan_entry + Oid{3, i}, 1);
        string(fan_entry + Oid{4, i}, f.serial);
        string(fan_entry + Oid{7, i}, f.fru);
        integer(fan_entry + Oid{9, i}, f.speed);
        integer(fan_entry + Oid{10, i}, f.post);
        string(fan_entry + Oid{12, i}, f.errors);
        string(fan_entry + Oid{13, i}, f.fru_error);
        fact("fan id=" + std::to_string(i) + " status=" + std::to_string(f.status) +
             " speed=" + std::to_string(f.speed));
    }
    const Oid sensor_entry = VENDOR + Oid{2, 4, 1, 1};
    for (const SwSensor& s : side.sensors) {
        if (s.box != box_index)
            continue;
        // Two-part index, slot and then sensor id, so the same id may occur on several slots.
        // Sensor 2 on slot 1 ends in .1.2.
        const Oid index = {s.slot, s.id};
        integer(sensor_entry + Oid{1} + index, s.slot);
        integer(sensor_entry + Oid{2} + index, s.id);
        integer(sensor_entry + Oid{3} + index, s.status);
        integer(sensor_entry + Oid{4} + index, s.temp);
        integer(sensor_entry + Oid{5} + index, 70);
        // The alarm and shutdown thresholds that a sensor trap is judged by.
        integer(sensor_entry + Oid{6} + index, SENSOR_ALARM_TEMP);
        integer(sensor_entry + Oid{7} + index, SENSOR_SHUTDOWN_TEMP);
        fact("sensor slot=" + std::to_string(s.slot) + " id=" + std::to_string(s.id) +
             " temp=" + std::to_string(s.temp) + " alarm=" + std::to_string(SENSOR_ALARM_TEMP) +
             " shutdown=" + std::to_string(SENSOR_SHUTDOWN_TEMP));
    }
}

void Builder::counters()
{
    // The port counters (Counter64 data counters past 2^32) and the
    // configuration row whose action clears a port's counters.
    const Oid counter_entry = VENDOR + Oid{17, 1, 2, 1};
    const Oid prefix = octetsOf(box.subnet);
    for (const SwChip* c : chips)
        for (uint16_t p = 1; p <= c->ports; ++p) {
            // Seventeen sub-identifiers: eight for the subnet prefix, eight for the chip GUID and
            // one for the port.
            const Oid index = prefix + octetsOf(c->guid) + Oid{p};
            // Gives each counter a recognisable value: slot 2, port 5 has base (128 + 5) * 100 =
            // 13300, so column 7 reads 13307. Columns end at 20, so they never reach the next
            // port's base.
            const unsigned long long base = (c->slot * 64ull + p) * 100;
            integer(counter_entry + Oid{4} + index, p);
            for (uint32_t col = 5; col <= 20; ++col) {
                // For slot 2, port 5, column 17 reads 4294967296 + 13317 = 4294980613. A reader
                // that kept just 32 bits would see 13317.
                if (col == 17 || col == 18)
                    counter64(counter_entry + Oid{col} + index, (1ull << 32) + base + col);
                else
                    counter(counter_entry + Oid{col} + index, base + col);
            }
        }
    // Indexed by the subnet prefix alone, so the box has one such row and not one per port.
    const Oid config_entry = VENDOR + Oid{17, 1, 1, 1};
    octet(config_entry + Oid{3} + prefix, std::string(8, '\0'));
    integer(config_entry + Oid{4} + prefix, 0);
    integer(config_entry + Oid{5} + prefix, 1);
    integer(config_entry + Oid{6} + prefix, 0);
}

void Builder::subnetManager()
{
    // Without a subnet manager the row is left out altogether, rather than written with an
    // inactive state.
    if (box.sm == SmRole::NONE)
        return;
    const Oid entry = IB + Oid{1, 1, 1};
    // The index is the fixed prefix, while column 1 carries the prefix the box serves. The two
    // differ on a box with another subnet.
    const Oid row = octetsOf(SM_ROW_PREFIX);
    const uint64_t guid = chips.empty() ? 0 : chips.front()->guid;
    octet(entry + Oid{1} + row, bytes64(box.subnet));
    octet(entry + Oid{2} + row, bytes64(guid));
    integer(entry + Oid{3} + row, box.sm_priority);
    octet(entry + Oid{4} + row, std::string(8, '\0'));
    integer(entry + Oid{5} + row, 1);
    integer(entry + Oid{6} + row, box.sm == SmRole::MASTER ? SM_MASTER : SM_STANDBY);
    integer(entry + Oid{7} + row, 1);
    integer(entry + Oid{8} + row, 0);
    integer(entry + Oid{9} + row, 10);
    integer(entry + Oid{10} + row, 100);
}

// The master's view of its subnet: nodes, ports, links and partitions.
void Builder::subnet()
{
    // A standby stops here too, so node, link and partition facts come from masters only.
    if (box.sm != SmRole::MASTER)
        return;
    const Oid prefix = octetsOf(box.subnet);
    const std::string prefix_bytes = bytes64(box.subnet);

    struct Node {
        uint64_t guid;
        int type;
        std::string description;
        uint64_t image;
        std::vector<std::pair<uint16_t, int>> ports;  // number, state
    };
    std::vector<Node> nodes;
    std::vector<const SwLink*> links;
    // Guards against a second node for the same GUID, as several links can lead to one server
    // node.
    auto known = [&](uint64_t guid) {
        return std::any_of(nodes.begin(), nodes.end(), [guid](const Node& n) { return n.guid == guid; });
    };
    // Takes the chips of every box in this subnet, not just this box's, since a master reports
    // them all.
    for (const SwChip& c : side.chips) {
        const SwitchBox& owner = side.boxes[c.box];
        if (owner.subnet != box.subnet)
            continue;
        Node n{c.guid, NODE_SWITCH, owner.name + " slot " + std::to_string(c.slot), 0, {}};
        // The chips of one box share an image GUID, that of the box's first chip in file order.
        // The search ends at c itself at the latest.
        for (const SwChip& o : side.chips)
            if (o.box == c.box) {
                n.image = o.guid;
                break;
            }
        for (uint16_t p = 1; p <= c.ports; ++p)
            n.ports.emplace_back(p, linked(c.guid, p) ? PORT_ACTIVE : PORT_DOWN);
        nodes.push_back(n);
    }
    for (const SwLink& l : side.links) {
        // The a end decides which subnet a link belongs to. The b end may be on a server, which
        // has no box to ask.
        if (side.boxes[side.chips[l.a.chip].box].subnet != box.subnet)
            continue;
        links.push_back(&l);
        if (!l.b.on_chip && !known(l.b.guid)) {
            // A GUID that matches no server node is still added, with type 0, the "logical HCA"
            // description and no ports.
            const ServerNode s = serverNode(fab, l.b.guid);
            nodes.push_back(Node{l.b.guid, s.type, s.type == NODE_SWITCH ? "logical switch" : "logical HCA",
                                 l.b.guid, s.ports});
        }
    }

    const Oid node_entry = IB + Oid{2, 1, 1};
    const Oid port_entry = IB + Oid{4, 1, 1};
    for (const Node& n : nodes) {
        const Oid index = prefix + octetsOf(n.guid);
        octet(node_entry + Oid{1} + index, prefix_bytes);
        octet(node_entry + Oid{2} + index, bytes64(n.guid));
        integer(node_entry + Oid{3} + index, 1);
        integer(node_entry + Oid{5} + index, n.type);
        integer(node_entry + Oid{6} + index, static_cast<long long>(n.ports.size()));
        octet(node_entry + Oid{9} + index, std::string("\x5a\x44", 2));
        string(node_entry + Oid{13} + index, n.description);
        octet(node_entry + Oid{14} + index, bytes64(n.image));
        fact("node guid=" + guidText(n.guid) + " type=" + std::to_string(n.type) +
             " ports=" + std::to_string(n.ports.size()));
        for (const auto& port : n.ports) {
            // The port row extends the node's index by the port number, so a node's ports follow
            // one another within a column.
            const Oid pindex = index + Oid{port.first};
            // Server ports bring their state from the fabric. Column 15 shows it unchanged, but
            // any state other than active gives polling and 1X width.
            const bool up = port.second == PORT_ACTIVE;
            octet(port_entry + Oid{1} + pindex, prefix_bytes);
            octet(port_entry + Oid{2} + pindex, bytes64(n.guid));
            integer(port_entry + Oid{3} + pindex, port.first);
            integer(port_entry + Oid{4} + pindex, 0);
            integer(port_entry + Oid{11} + pindex, WIDTH_1X_4X);
            integer(port_entry + Oid{12} + pindex, WIDTH_1X_4X);
            integer(port_entry + Oid{13} + pindex, up ? WIDTH_4X : WIDTH_1X);
            integer(port_entry + Oid{15} + pindex, port.second);
            integer(port_entry + Oid{16} + pindex, up ? PHYS_LINKUP : PHYS_POLLING);
        }
    }

    // Each link once from either end, so that both ends find their neighbour.
    const Oid link_entry = VENDOR + Oid{4, 7, 1};
    // Raised before use, so rows start at 1. The first link fills rows 1 and 2, the second rows 3
    // and 4.
    uint32_t row = 0;
    auto typeOf = [&](uint64_t guid) {
        for (const Node& n : nodes)
            if (n.guid == guid)
                return n.type;
        // Reached when a link leads to a chip whose box is in another subnet, as that chip is not
        // among the nodes.
        return 0;
    };
    for (const SwLink* l : links) {
        // The two orders of the same link: e[0] is the near end and e[1] its neighbour.
        const LinkEnd* ends[2][2] = {{&l->a, &l->b}, {&l->b, &l->a}};
        for (const auto& e : ends) {
            ++row;
            octet(link_entry + Oid{1, row}, prefix_bytes);
            octet(link_entry + Oid{2, row}, bytes64(e[0]->guid));
            integer(link_entry + Oid{3, row}, e[0]->port);
            integer(link_entry + Oid{4, row}, typeOf(e[0]->guid));
            octet(link_entry + Oid{5, row}, bytes64(e[1]->guid));
            integer(link_entry + Oid{6, row}, e[1]->port);
            integer(link_entry + Oid{7, row}, typeOf(e[1]->guid));
            integer(link_entry + Oid{8, row}, PORT_ACTIVE);
            integer(link_entry + Oid{9, row}, WIDTH_4X);
            integer(link_entry + Oid{10, row}, 0);
        }
        // The fact names a link once, from its a end, although the table has two rows for it.
        std::string line = "link a=" + guidText(l->a.guid) + "/" + std::to_string(l->a.port) +
                           " b=" + guidText(l->b.guid) + "/" + std::to_string(l->b.port);
        // For a cable to a server, adds the GUID derived for the switch port. It comes from the
        // same call that the server facts use when no master reports that port.
        if (!l->b.on_chip)
            line += " hw-nbr=" + guidText(side.chips[l->a.chip].nbrGuid(l->a.port)) + "/" + std::to_string(l->a.port);
        fact(line);
    }

    const Oid part_entry = IB + Oid{15, 1, 1};
    uint32_t part_index = 0;
    for (const SwPartition& p : side.partitions) {
        if (p.subnet != box.subnet)
            continue;
        // The key is split into two sub-identifiers: 0x8001 gives 128 and 1, followed by a
        // constant 1.
        const Oid index = prefix + Oid{static_cast<uint32_t>(p.key >> 8), static_cast<uint32_t>(p.key & 0xFF), 1};
        std::string vec;
        std::string listed;
        for (const PartitionMember& m : p.members) {
            // Each member adds exactly ten bytes, so three members make a vector of 30 with
            // element size 10. The casts keep only the low byte of port and type.
            vec += bytes64(m.guid);
            vec.push_back(static_cast<char>(m.port));
            vec.push_back(static_cast<char>(m.type));
            listed += (listed.empty() ? "" : ",") + guidText(m.guid) + "/" + std::to_string(m.port) + "/" +
                      std::to_string(m.type);
        }
        octet(part_entry + Oid{1} + index, prefix_bytes);
        integer(part_entry + Oid{2} + index, p.key);
        // Counts from 1 over the partitions of this subnet, in file order; those skipped above use
        // no number.
        integer(part_entry + Oid{3} + index, ++part_index);
        octet(part_entry + Oid{4} + index, vec);
        integer(part_entry + Oid{5} + index, static_cast<long long>(vec.size()));
        integer(part_entry + Oid{6} + index, PARTITION_ELEMENT_SIZE);
        // Two hex digits per byte with zeros kept, so 0x8001 prints as 80:01; with the terminator
        // that takes six of the eight bytes.
        char key[8];
        std::snprintf(key, sizeof key, "%02x:%02x", p.key >> 8, p.key & 0xFF);
        fact(std::string("partition key=") + key + " members=" + listed);
    }
    // The subnet as its master reports it: the walk meets the partition rows
    // by key, and the list names each key once.
    std::set<uint16_t> keys;
    for (const SwPartition& p : side.partitions)
        if (p.subnet == box.subnet)
            keys.insert(p.key);
    std::string pkeys;
    for (uint16_t k : keys) {
        char key[8];
        std::snprintf(key, sizeof key, "%02x:%02x", k >> 8, k & 0xFF);
        pkeys += (pkeys.empty() ? "" : ",") + std::string(key);
    }
    fact("subnet prefix=" + pairs(prefix_bytes, ':') + " master-guid=" +
         guidText(chips.empty() ? 0 : chips.front()->guid) + " master-loccode=" + quoted(boxLocation(box)) +
         " pkeys=" + (pkeys.empty() ? "-" : pkeys));
    // The partition configuration group the partition SETs write.
    const Oid config = IB + Oid{15, 2};
    octet(config + Oid{1, 0}, prefix_bytes);
    octet(config + Oid{2, 0}, std::string(2, '\0'));
    integer(config + Oid{3, 0}, 1);
    octet(config + Oid{5, 0}, std::string(8, '\0'));
    integer(config + Oid{6, 0}, 0);
    integer(config + Oid{7, 0}, 2);
}

void Builder::mibLines()
{
    for (const MibLine& m : side.mibs) {
        if (m.box != box_index)
            continue;
        Oid o;
        // Starts at 1 to skip the leading dot, so .1.3.6 is read as 1, 3 and 6. The text must have
        // that dot and a number in each part, since stoul throws on a part that does not start as
        // one.
        size_t from = 1;
        for (;;) {
            const size_t dot = m.oid.find('.', from);
            // For the last part dot is npos, which makes the length huge, and substr then takes
            // the rest of the text.
            o.push_back(static_cast<uint32_t>(std::stoul(m.oid.substr(from, dot - from))));
            if (dot == std::string::npos)
                break;
            from = dot + 1;
        }
        std::string value = m.value;
        // The octet text is only quoted, not passed through octet(), which would encode its
        // characters as hex once more. Other types are written as they stand.
        if (m.type == "string")
            value = quoted(m.value);
        else if (m.type == "octet")
            value = quoted(m.value);
        add(o, m.type, value);
    }
}

SwitchFiles Builder::build()
{
    // Must come first, because the sections read chips. The pointers go into the fabric's own
    // list, which is const here and does not move.
    for (const SwChip& c : side.chips)
        if (c.box == box_index)
            chips.push_back(&c);
    chassis();
    interfaces();
    environment();
    // Emptied right after environment() has filled it, which puts these lines before the node and
    // link facts.
    for (const std::string& f : fru_facts)
        fact(f);
    counters();
    subnetManager();
    subnet();
    // Last of the sections, so a MIB line given for the box replaces a built value with the same
    // OID. The facts are not adjusted to it.
    mibLines();
    for (auto& kv : objects)
        files.objects.push_back(kv.second);
    return files;
}

} // namespace

// Product 6193-270 with serial X1 gives U6193.270.X1. Only a dash right after 6193 is replaced;
// any other product is kept as written.
std::string boxLocation(const SwitchBox& b)
{
    std::string p = b.product;
    if (p.compare(0, 4, "6193") == 0 && p.size() > 4 && p[4] == '-')
        p[4] = '.';
    return "U" + p + "." + b.serial;
}

// Every number gets a dot in front, the first one too, which is the form mibLines() reads.
std::string oidText(const Oid& oid)
{
    std::string r;
    for (uint32_t s : oid)
        r += "." + std::to_string(s);
    return r;
}

// Always eight pairs, also for zero, so callers that want "-" for no GUID must test for zero
// themselves.
std::string guidText(uint64_t guid)
{
    return pairs(bytes64(guid), ':');
}

// Puts a backslash before quotes and backslashes, so the closing quote stays unambiguous. Other
// characters, line breaks among them, pass unchanged.
std::string quoted(const std::string& text)
{
    std::string r = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            r += '\\';
        r += c;
    }
    return r + "\"";
}

// The value already has its quotes from the Builder, so quoting it here would double them.
std::string mibLine(const MibObject& o)
{
    return oidText(o.oid) + " " + o.type + " " + o.value;
}

// Uses a new Builder for each box, so nothing carries over between boxes. The index b must be
// below the number of boxes.
SwitchFiles buildSwitchFiles(const Fabric& fab, size_t b)
{
    return Builder(fab, b).build();
}

} // namespace simswitches
