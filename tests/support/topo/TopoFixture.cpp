/*
 * Fills a TopoModel by writing its records directly, without payloads or an explore run. build
 * makes one of four small hand-written models by name, and generate makes a network of switches
 * and servers from size parameters and a seed. Each starts by clearing the model, since what
 * follows only adds to the maps. Records are built inside out and copied at each step: ports into
 * a node, the node into a box, the box into the model. A record must therefore be complete before
 * it is handed on, and the subnet tables are copied from finished nodes.
 */
#include "TopoFixture.h"

#include "WireCodec.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qorntest {

namespace {

const char* const APPL = "QORNTOPOD";

// Declared apart from its body to carry the format attribute, which lets the compiler check the
// arguments against the format string.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

std::string fmt(const char* f, ...)
{
    // Text beyond 95 characters is cut. The strings made here are far shorter; a GUID takes 23.
    char buf[96];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The length goes first, in four little-endian bytes: "abc" becomes 03 00 00 00 and then the three
// letters. An empty text is four zero bytes.
void appendCounted(std::string& out, const std::string& text)
{
    wire::append32le(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// emplace leaves an existing entry alone, so a second device with the same id would be dropped
// without a sign. Callers must use distinct ids.
void addDevice(TopoModel& m, const NmDevice& d) { m.dev_list.emplace(d.getDeviceId(), d); }

void addKelm(TopoModel& m, const KelmInfo& k) { m.sibling_kelms.emplace(k.getId(), k); }

PortTopo port(const std::string& node_guid, const std::string& loc, uint16_t index,
              const std::string& port_guid, const std::string& partitions, ePortState state,
              ePortPhysicalState phys, int32_t subnet, const std::string& nbr_loc,
              const std::string& nbr_guid, uint16_t nbr_index, eNodeType nbr_type)
{
    // The constructor takes the physical state before the logical one, the reverse of this
    // function's own parameters.
    PortTopo p(node_guid, loc, index, port_guid, partitions, phys, state, nbr_index, nbr_loc,
               nbr_guid, nbr_type);
    p.subnet_index = subnet;
    // Derived from the logical state: ACTIVE is administratively up, and DOWN or any other state
    // is administratively down.
    p.port_admin_status = state == ACTIVE ? ADMIN_UP : ADMIN_DOWN;
    return p;
}

NodeTopo node(const std::string& guid, eNodeType type, eNodeState state, const std::string& loc)
{
    NodeTopo n;
    n.node_guid = guid;
    n.node_type = type;
    n.node_state = state;
    n.location_code = loc;
    // Each node is its own system image, so nodes of one box do not share a system image GUID.
    n.system_image_guid = guid;
    return n;
}

// The count is taken from the map after the insert, so storing a port under an index already in
// use replaces the old one and does not count twice. p.index must be set before the call, as it is
// the key.
void addPort(NodeTopo& n, const PortTopo& p)
{
    n.ports[p.index] = p;
    n.node_num_ports = static_cast<int32_t>(n.ports.size());
}

EnvInfo env(eEnvType type, uint32_t id, eEnvStatus status)
{
    EnvInfo e;
    e.env_type = type;
    e.env_id = id;
    e.env_status = status;
    return e;
}

// A copy of the node as it stands now. Ports added to the node later do not reach it, so call this
// after the last addPort.
SmDevice smDevice(const NodeTopo& n)
{
    SmDevice d;
    d.node_guid = n.node_guid;
    d.system_image_guid = n.system_image_guid;
    d.type = n.node_type;
    d.num_ports = static_cast<int32_t>(n.ports.size());
    d.ports = n.ports;
    return d;
}

// The name is stored as given, so callers include the double quotes that are part of a box name.
TopoDevice box(const std::string& loc, int dev_id, const std::string& type,
               const std::string& name)
{
    TopoDevice b;
    b.box_loc_code = loc;
    b.dev_id = dev_id;
    b.box_type = type;
    b.box_name = name;
    b.exp_state = COMPLETE;
    return b;
}

// Stores a copy under the node's GUID and replaces a node that has the same one. box_num_nodes is
// not updated.
void addNode(TopoDevice& b, const NodeTopo& n) { b.box_nodes[n.node_guid] = n; }

// The PSW node of one slot of generated switch sw.
std::string pswGuid(unsigned seed_byte, unsigned sw, unsigned slot)
{
    // Each switch number takes two bytes: seed byte 5, switch 300 (0x012C) and slot 2 give
    // "02:00:1A:05:01:2C:02:00".
    return fmt("02:00:1A:%02X:%02X:%02X:%02X:00", seed_byte, (sw >> 8) & 0xFFu, sw & 0xFFu, slot);
}

// Deterministic and the same on every host.
class Lcg {
public:
    // Unsigned arithmetic wraps by definition, which keeps the sequence equal everywhere with a
    // 32-bit unsigned int. Seed 0 starts from state 1, and its first value is 16838.
    explicit Lcg(unsigned int seed) : s(seed * 2654435761u + 1u) {}
    unsigned int next()
    {
        s = s * 1103515245u + 12345u;
        // Takes bits 16 to 30, giving 0 to 32767. The low bits of such a generator repeat after
        // short periods, which would show in callers that take a small modulus.
        return (s >> 16) & 0x7FFFu;
    }

private:
    unsigned int s;
};

} // namespace

const char* const TopoFixture::SW_A = "U6193.120.AB12C1";
const char* const TopoFixture::SW_B = "U6193.120.AB12C2";
const char* const TopoFixture::CEC_1 = "U1234.AB1.0000001";
const char* const TopoFixture::GUID_A = "02:00:1A:00:00:A0:00:00";
const char* const TopoFixture::GUID_B = "02:00:1A:00:00:B0:00:00";
const char* const TopoFixture::GUID_LSW = "02:00:1A:00:00:01:00:80";
// Sorts before GUID_LSW, as "01" comes before "80" in the last byte. The lookups model depends on
// this order within the server's box_nodes map.
const char* const TopoFixture::GUID_LHCA = "02:00:1A:00:00:01:00:01";
// Must stay equal to SW_A followed by "-P1-C3-T1": lookups uses it as the location of port 1 in
// both switch boxes.
const char* const TopoFixture::SHARED_PORT_LOC = "U6193.120.AB12C1-P1-C3-T1";
// Carried by two different ports in lookups: port 2 of switch A and port 5 of switch B.
const char* const TopoFixture::SHARED_PORT_GUID = "02:00:1A:00:00:FF:00:01";

// The CO_ codes belong to the callouts model. CO_X and CO_CEC have the same text as SW_A and
// CEC_1, so models built by different functions can share location codes.
const char* const TopoFixture::CO_X = "U6193.120.AB12C1";
const char* const TopoFixture::CO_SW270 = "U6193.270.AB12C2";
const char* const TopoFixture::CO_OTHER_MT = "U5183.QT2.AB12C3";
const char* const TopoFixture::CO_CEC = "U1234.AB1.0000001";

FruInfo TopoFixture::fru(const std::string& loc, const std::string& num, const std::string& sn,
                         uint16_t ccin)
{
    FruInfo f;
    f.loc_code = loc;
    f.fru_num = num;
    f.fru_sn = sn;
    f.ccin = ccin;
    f.fru_type = OTHER_CARD;
    f.post_status = ENV_POST_STATUS_PASSED;
    f.last_post_status = ENV_POST_STATUS_PASSED;
    return f;
}

// The names build accepts. A new model needs an entry here and a branch there, or loops over
// names() will miss it.
std::vector<std::string> TopoFixture::names() { return {"empty", "full", "lookups", "callouts"}; }

// An unknown name returns false and leaves the model as it was, because clearing happens inside
// the chosen builder.
bool TopoFixture::build(TopoModel& m, const std::string& name)
{
    if (name == "empty")
        clear(m);
    else if (name == "full")
        full(m);
    else if (name == "lookups")
        lookups(m);
    else if (name == "callouts")
        callouts(m);
    else
        return false;
    return true;
}

// Four boxes that differ in how much part data they hold. The device list stays empty, so the
// dev_id values of the boxes lead to no device entry.
void TopoFixture::callouts(TopoModel& m)
{
    clear(m);
    const std::string x = CO_X;
    TopoDevice b = box(x, 10005, "SW", "\"sw-x\"");
    b.box_model = "120";
    b.ela_frame = 1;
    b.box_cage = 2;
    b.backplane_fru_num = "12R3456";
    b.backplane_sn = "-";
    // C5 has a serial number and a nonzero ccin, while C3 has "-" and 0, so one box shows both
    // forms. The map puts C3 first whatever the order of insertion.
    b.box_frus[x + "-P1-C5"] = fru(x + "-P1-C5", "45Q2105", "LC0000005", 0x28E1);
    b.box_frus[x + "-P1-C3"] = fru(x + "-P1-C3", "45Q2103", "-", 0);
    m.topo_devices[x] = b;

    // box() returns a fresh record, so nothing set for the previous box carries over. This switch
    // gets no FRUs and no backplane fields.
    b = box(CO_SW270, 10006, "SW", "\"sw-270\"");
    b.box_model = "270";
    b.box_frame = 2;
    b.ela_frame = 2;
    b.box_cage = 1;
    m.topo_devices[CO_SW270] = b;

    const std::string other = CO_OTHER_MT;
    b = box(other, 10007, "SW", "\"sw-other\"");
    // The model is "120" as for CO_X, but the location code starts with another machine type. Code
    // that goes by box_model and code that goes by the location code will therefore treat this box
    // differently.
    b.box_model = "120";
    b.ela_frame = 3;
    b.backplane_fru_num = "45Q3000";
    b.backplane_sn = "BP0000007";
    b.box_frus[other + "-P1-C5"] = fru(other + "-P1-C5", "45Q3105", "LC0000705", 0x28E1);
    m.topo_devices[other] = b;

    const std::string cec = CO_CEC;
    b = box(cec, 10001, "CEC", "\"cec-one\"");
    b.ela_frame = 4;
    b.box_frus[cec + "-P1-C3"] = fru(cec + "-P1-C3", "12R3458", "YL10AB000301", 0x2B5A);
    m.topo_devices[cec] = b;
}

// Empties the six maps the builders write. A builder that starts to fill another part of the model
// needs that part cleared here, or a reused model keeps old entries.
void TopoFixture::clear(TopoModel& m)
{
    m.dev_list.clear();
    m.sibling_kelms.clear();
    m.topo_devices.clear();
    m.sm_subnets.clear();
    m.subnet_sm_nodes.clear();
    m.node_location.clear();
}

NmDevice TopoFixture::device(int id, eDeviceType type, const std::string& loc_code,
                             const std::string& ip, const std::string& mtms)
{
    NmDevice d(APPL, nullptr, id, 0, type, 0);
    d.setLocationCode(loc_code);
    d.setIpAddr(ip);
    d.setMtms(mtms);
    return d;
}

KelmInfo TopoFixture::kelm(int id, const std::string& name, uint32_t ip, uint32_t ip_reserved,
                           time_t up_time, bool master, const std::string& qorn_version,
                           const std::string& ela_version, const std::string& mtms)
{
    // Built from the peer-console record, so the name is the test's and no
    // reverse look-up runs.
    std::string rec;
    // The record carries no field names, so the order and width of these appends must match what
    // setPeerKelm reads. Fixed-width fields come first, then the length-prefixed texts. The up
    // time is narrowed to 32 bits.
    wire::append32le(rec, static_cast<uint32_t>(up_time));
    wire::append32le(rec, 0);
    rec.push_back(master ? 1 : 0);
    wire::appendI32le(rec, id);
    wire::append32le(rec, ip);
    wire::append32le(rec, ip_reserved);
    rec.push_back(1);
    appendCounted(rec, mtms);
    appendCounted(rec, name);
    appendCounted(rec, "");
    // ela_version goes before qorn_version here, the reverse of the parameter order.
    appendCounted(rec, ela_version);
    appendCounted(rec, qorn_version);
    KelmInfo k(APPL, nullptr);
    k.setPeerKelm(rec);
    return k;
}

void TopoFixture::full(TopoModel& m)
{
    clear(m);
    addKelm(m, kelm(1, "qcon-a.lab.example", 0xC000020Au, 0xC633640Au, 1151971200, true,
                    "2.3.0-4", "1.7.2", "5183-QT2*0000101"));
    // The sparse console: zero addresses and up time, not master, and empty version texts, which
    // are written as zero lengths.
    addKelm(m, kelm(2, "qcon-b.lab.example", 0, 0, 0, false, "", "", "5183-QT2*0000102"));

    // Devices and boxes deliberately do not match one to one: 10002 has no box, 10003 has no IP
    // address, and the box AB12C9 further down has no device.
    addDevice(m, device(10000, DEV_IB_SW, "U6193.120.AB12C1", "192.0.2.21", "6193-120*AB12C1"));
    addDevice(m, device(10001, DEV_CEC_TESK, "U1234.AB1.0000001", "192.0.2.31",
                        "1234-AB1*0000001"));
    addDevice(m, device(10002, DEV_IP_KELM, "", "192.0.2.11", "5183-QT2*0000102"));
    addDevice(m, device(10003, DEV_IB_SW, "U6193.120.AB12C2", "", "6193-120*AB12C2"));

    const std::string cec = "U1234.AB1.0000001";
    const std::string sw = "U6193.120.AB12C1";
    const std::string phca3 = "02:00:1A:00:00:01:00:00";
    const std::string psw = "02:00:1A:00:00:10:00:00";

    // A server: four nodes at two adapter locations, two logical HCAs of one
    // partition, a port of index 0 without subnet or neighbour.
    TopoDevice c = box(cec, 10001, "CEC", "\"cec-one\"");
    c.box_state = BOX_POWER_FUNCTIONAL;
    // Set by hand; it is not the size of box_nodes, which addNode fills without touching this
    // field.
    c.box_num_nodes = 2;
    c.box_frus[cec + "-P1-C3"] = fru(cec + "-P1-C3", "12R3456", "YL10AB000301", 11131);
    c.box_frus[cec + "-P1-C4"] = fru(cec + "-P1-C4", "12R3456", "", 11131);
    NodeTopo n = node(phca3, PHCA, FUNCTIONAL, cec + "-P1-C3");
    n.p1_replacedby_nodeguid = "02:00:1A:00:00:01:00:80";
    n.p1_connection_state = CONNECTED_TO_IB_SWITCH;
    n.p2_connection_state = NOT_CONNECTED;
    // This port and port 1 of the switch below name each other by location, GUID and index.
    // Changing one end means changing the other.
    addPort(n, port(phca3, cec + "-P1-C3-T1", 1, "02:00:1A:00:00:01:00:10", "0x7fff", ACTIVE,
                    LINKUP, 1, sw + "-P1-C3-T1", psw, 1, PSW));
    addNode(c, n);
    for (unsigned i = 1; i <= 2; ++i) {
        // The last byte tells nodes from ports: for i = 1 the node ends in 01 and its port in 11,
        // for i = 2 in 02 and 12. The adapter's own port ends in 10.
        const std::string g = fmt("02:00:1A:00:00:01:00:%02X", i);
        n = node(g, LHCA, FUNCTIONAL, cec + "-P1-C3");
        n.lpar_name = "lpar-alpha";
        n.lpar_id = 1;
        addPort(n, port(g, cec + "-P1-C3-T1", 1, fmt("02:00:1A:00:00:01:00:%02X", 0x10 + i),
                        "0x7fff,0x8001", ACTIVE, LINKUP, 1, "", phca3, 1, PHCA));
        addNode(c, n);
    }
    // Assigning a whole new node drops the lpar name and id left by the loop.
    n = node("02:00:1A:00:00:02:00:00", PHCA, GUARDED, cec + "-P1-C4");
    // Made without port(), so all but the two fields set here keep the record's defaults,
    // including the index that addPort uses as key.
    PortTopo bare;
    bare.node_guid = n.node_guid;
    bare.port_location_code = cec + "-P1-C4-T1";
    addPort(n, bare);
    addNode(c, n);
    m.topo_devices[cec] = c;

    // A switch with every box field, readings of each kind (and one of a
    // kind the file has no group for), chassis id 255.
    TopoDevice s = box(sw, 10000, "SW", "\"sw-alpha\"");
    s.box_state = BOX_POWER_FUNCTIONAL;
    s.box_sm_mode = MASTER;
    s.box_sm_admin = SM_ADMIN_ENABLE;
    s.box_sm_priority = 10;
    s.box_model = "120";
    s.box_local_time = "07/04/2006:13:00:00";
    s.box_sw_cur_version = "4.1.0-17";
    s.box_sw_pre_version = "4.0.2-9";
    s.box_identify_led = LED_NON_FLASHING;
    s.box_frame = 3;
    s.ela_frame = 3;
    s.box_cage = 1;
    s.box_num_nodes = 1;
    s.box_num_frus = 2;
    s.backplane_sn = "AB12C1";
    s.backplane_pca_sn = "PC0000001";
    s.backplane_pca_asm_num = "45Q1234";
    s.backplane_fru_num = "45Q1235";
    s.backplane_mac_adr = "02:1A:2B:3C:4D:01";
    s.backplane_chassis_id = 255;
    EnvInfo e = env(ENV_TYPE_POWER, 1, ENV_STATUS_NORMAL);
    e.pwr_type = "AC";
    e.pwr_voltage = 12;
    s.box_environment.push_back(e);
    e = env(ENV_TYPE_FAN, 2, ENV_STATUS_UP);
    e.fan_speed = 9000;
    s.box_environment.push_back(e);
    e = env(ENV_TYPE_SENSOR, 3, ENV_STATUS_NORMAL);
    e.sensor_slot_id = 4;
    e.sensor_temperature = 38;
    s.box_environment.push_back(e);
    s.box_environment.push_back(env(static_cast<eEnvType>(9), 9, ENV_STATUS_UNKNOWN));
    // A second power reading, apart from the first and without type or voltage. Code that groups
    // readings by kind must look through the whole vector and not just at neighbours.
    s.box_environment.push_back(env(ENV_TYPE_POWER, 4, ENV_STATUS_DOWN));
    s.box_frus[sw + "-E1"] = fru(sw + "-E1", "45Q2001", "PS0000011", 0);
    s.box_frus[sw + "-P1-C3"] = fru(sw + "-P1-C3", "45Q2100", "LC0000013", 0);
    n = node(psw, PSW, FUNCTIONAL, sw + "-P1-C3");
    PortTopo p = port(psw, sw + "-P1-C3-T1", 1, psw, "0x7fff", ACTIVE, LINKUP, 1,
                      cec + "-P1-C3-T1", phca3, 1, PHCA);
    p.slotid = 3;
    p.portnum = 1;
    addPort(n, p);
    // An unconnected port: it has no partitions and no neighbour but still belongs to subnet 1.
    p = port(psw, sw + "-P1-C3-T2", 2, psw, "", DOWN, POLLING, 1, "", "", 0, UNKNOWN);
    p.slotid = 3;
    p.portnum = 2;
    addPort(n, p);
    addNode(s, n);
    m.topo_devices[sw] = s;

    // A switch known by little more than its location.
    TopoDevice s2 = box("U6193.120.AB12C2", 10003, "SW", "");
    n = node("02:00:1A:00:00:20:00:00", PSW, FUNCTIONAL, "U6193.120.AB12C2-P1-C1");
    addPort(n, port(n.node_guid, "U6193.120.AB12C2-P1-C1-T1", 1, n.node_guid, "", DOWN, DISABLED,
                    0, "", "", 0, UNKNOWN));
    addNode(s2, n);
    m.topo_devices[s2.box_loc_code] = s2;

    // A box that no device-list entry names, with nodes of types the file
    // prints as UNKNOWN.
    TopoDevice o = box("U6193.120.AB12C9", 0, "SW", "\"sw-orphan\"");
    o.box_frus["U6193.120.AB12C9-P1-C1"] =
        fru("U6193.120.AB12C9-P1-C1", "45Q2100", "LC0000091", 0);
    n = node("02:00:1A:00:00:90:00:00", UNKNOWN, NOT_PRESENT, "U6193.120.AB12C9-P1-C1");
    addPort(n, port(n.node_guid, "U6193.120.AB12C9-P1-C1-T1", 1, n.node_guid, "", DOWN, SLEEP, 0,
                    "", "", 0, UNKNOWN));
    addNode(o, n);
    addNode(o, node("02:00:1A:00:00:90:00:01", static_cast<eNodeType>(9), NOT_PRESENT, ""));
    m.topo_devices[o.box_loc_code] = o;

    SmSubnet sn;
    sn.subnet_index = 1;
    sn.master_loc_code = sw;
    sn.master_node_guid = psw;
    sn.subnet_prefix = "fe80:0000:0000:0000";
    sn.partitions = "0x7fff,0x8001";
    m.sm_subnets[1] = sn;
    // A subnet with nothing but its index: no master, no prefix, no partitions, and no entry in
    // subnet_sm_nodes.
    SmSubnet empty;
    empty.subnet_index = 2;
    m.sm_subnets[2] = empty;
    // Reads the nodes back from the model, so both boxes must be stored by now. With a wrong key,
    // operator[] would quietly insert an empty box or node.
    m.subnet_sm_nodes[1][psw] = smDevice(m.topo_devices[sw].box_nodes[psw]);
    m.subnet_sm_nodes[1][phca3] = smDevice(m.topo_devices[cec].box_nodes[phca3]);
    // Derived from the boxes, so each node has an entry that agrees with its record. A node
    // without a location gets an empty string, not a missing key.
    for (const auto& b : m.topo_devices)
        for (const auto& nd : b.second.box_nodes)
            m.node_location[nd.first] = nd.second.location_code;
}

// A small model full of near-duplicates, where the answer of a look-up depends on which match is
// taken first. node_location stays empty, so locations have to be found through the boxes.
void TopoFixture::lookups(TopoModel& m)
{
    clear(m);
    // 10000 and 10002 share location code and MTMS and differ only in IP address. The map is
    // ordered by id, so a forward search meets 10000 first.
    addDevice(m, device(10000, DEV_IB_SW, SW_A, "192.0.2.21", "6193-120*AB12C1"));
    addDevice(m, device(10001, DEV_CEC_TESK, CEC_1, "192.0.2.31", "1234-AB1*0000001"));
    addDevice(m, device(10002, DEV_IB_SW, SW_A, "192.0.2.22", "6193-120*AB12C1"));
    addDevice(m, device(10003, DEV_IB_SW, SW_B, "192.0.2.23", "6193-120*AB12C2"));

    const std::string a = SW_A;
    const std::string b = SW_B;
    const std::string cec = CEC_1;

    TopoDevice sa = box(a, 10000, "SW", "\"sw-a\"");
    NodeTopo n = node(GUID_A, PSW, FUNCTIONAL, a + "-P1-C3");
    // Port 1 links to the server's logical switch, port 2 to switch B,
    // port 3 to a node no box knows.
    addPort(n, port(GUID_A, SHARED_PORT_LOC, 1, "02:00:1A:00:00:A0:00:01", "0x7fff", ACTIVE,
                    LINKUP, 1, cec + "-P1-C3-T1", GUID_LSW, 1, LSW));
    addPort(n, port(GUID_A, a + "-P1-C3-T2", 2, SHARED_PORT_GUID, "0x7fff", ACTIVE, LINKUP, 1,
                    b + "-P1-C3-T2", GUID_B, 2, PSW));
    addPort(n, port(GUID_A, a + "-P1-C3-T3", 3, "02:00:1A:00:00:A0:00:03", "", ACTIVE, LINKUP, 1,
                    "", "02:00:1A:00:00:EE:EE:EE", 4, HCA));
    addNode(sa, n);
    m.topo_devices[a] = sa;

    // Box B holds a stale copy of box A's port 1 (same node GUID, index and
    // location code) and a port with box A's port 2 GUID.
    TopoDevice sb = box(b, 10003, "SW", "\"sw-b\"");
    n = node(GUID_B, PSW, FUNCTIONAL, b + "-P1-C3");
    // The port's node_guid is GUID_A although it sits in node GUID_B, so the owner found by
    // walking the maps and the owner named in the port disagree.
    addPort(n, port(GUID_A, SHARED_PORT_LOC, 1, "02:00:1A:00:00:A0:00:01", "0x7fff", ACTIVE,
                    LINKUP, 1, cec + "-P1-C3-T1", GUID_LSW, 1, LSW));
    // The other end of switch A's port 2; the two name each other.
    addPort(n, port(GUID_B, b + "-P1-C3-T2", 2, "02:00:1A:00:00:B0:00:02", "0x7fff", ACTIVE,
                    LINKUP, 1, a + "-P1-C3-T2", GUID_A, 2, PSW));
    addPort(n, port(GUID_B, b + "-P1-C3-T5", 5, SHARED_PORT_GUID, "", DOWN, POLLING, 2, "", "", 0,
                    UNKNOWN));
    addNode(sb, n);
    m.topo_devices[b] = sb;

    // The server's logical switch answers for T1 with its port 1 and for T2
    // with a port other than 1; its port 2 sits at T1 but is not port 1.
    TopoDevice c = box(cec, 10001, "CEC", "\"cec-one\"");
    n = node(GUID_LSW, LSW, FUNCTIONAL, cec + "-P1-C3");
    // The node names itself as the replacement for both of its ports, so following these GUIDs
    // leads back to the same node.
    n.p1_replacedby_nodeguid = GUID_LSW;
    n.p2_replacedby_nodeguid = GUID_LSW;
    addPort(n, port(GUID_LSW, cec + "-P1-C3-T1", 1, "02:00:1A:00:00:01:00:81", "0x7fff", ACTIVE,
                    LINKUP, 1, SHARED_PORT_LOC, GUID_A, 1, PSW));
    // The link is one-sided: this port names the logical HCA, but the HCA's own port names a GUID
    // that is not in the model.
    addPort(n, port(GUID_LSW, cec + "-P1-C3-T1", 2, "02:00:1A:00:00:01:00:82", "0x7fff", ACTIVE,
                    LINKUP, 1, "", GUID_LHCA, 1, LHCA));
    addPort(n, port(GUID_LSW, cec + "-P1-C3-T2", 3, "02:00:1A:00:00:01:00:83", "", DOWN, POLLING,
                    0, "", "", 0, UNKNOWN));
    addNode(c, n);
    // The logical HCA sorts before the switch at the same location; its
    // neighbour is a GUID no box holds.
    n = node(GUID_LHCA, LHCA, FUNCTIONAL, cec + "-P1-C3");
    n.lpar_name = "lpar-alpha";
    n.lpar_id = 1;
    addPort(n, port(GUID_LHCA, cec + "-P1-C3-T1", 1, "02:00:1A:00:00:01:00:11", "0x7fff", ACTIVE,
                    LINKUP, 1, "", "02:00:1A:00:00:EE:EE:EF", 2, LSW));
    addNode(c, n);
    m.topo_devices[cec] = c;

    for (int i : {1, 2}) {
        SmSubnet sn;
        sn.subnet_index = i;
        // The index becomes the last group of the prefix, so subnet 1 has "fe80:0000:0000:0001"
        // and the two prefixes differ.
        sn.subnet_prefix = fmt("fe80:0000:0000:%04u", static_cast<unsigned>(i));
        m.sm_subnets[i] = sn;
    }
    // Only subnet 1 gets a master; subnet 2 keeps the default master fields although it has nodes.
    m.sm_subnets[1].master_loc_code = a;
    m.sm_subnets[1].master_node_guid = GUID_A;
    // GUID_A is entered in both subnets, so a node GUID alone does not settle the subnet. GUID_LSW
    // is only in subnet 1 and GUID_B only in subnet 2.
    m.subnet_sm_nodes[1][GUID_A] = smDevice(m.topo_devices[a].box_nodes[GUID_A]);
    m.subnet_sm_nodes[1][GUID_LSW] = smDevice(m.topo_devices[cec].box_nodes[GUID_LSW]);
    m.subnet_sm_nodes[2][GUID_A] = smDevice(m.topo_devices[a].box_nodes[GUID_A]);
    m.subnet_sm_nodes[2][GUID_B] = smDevice(m.topo_devices[b].box_nodes[GUID_B]);
}

// The same parameters always give the same model. Random values are drawn in a fixed order (a
// priority and four fan speeds for each switch, then one draw for each port), so an added or
// removed draw changes everything drawn after it.
void TopoFixture::generate(TopoModel& m, const TopoGenParams& p)
{
    clear(m);
    Lcg rnd(p.seed);
    // Only the low eight bits count, so seeds 1 and 257 give the same GUIDs. Location codes,
    // serial numbers and names do not depend on the seed.
    const unsigned g = p.seed & 0xFFu; // GUID byte that tells seeds apart
    int next_id = 10000;
    addKelm(m, kelm(1, "qcon-a.lab.example", 0xC000020Au, 0, 1151971200, true, "2.3.0-4",
                    "1.7.2", "5183-QT2*0000101"));
    addKelm(m, kelm(2, "qcon-b.lab.example", 0xC000020Bu, 0, 1151971300, false, "2.3.0-4",
                    "1.7.2", "5183-QT2*0000102"));

    const int per_slot = 12;
    // Switch node GUIDs in the order they are made. The server loop below hands out switch ports
    // from this list, so the switches have to be built first.
    std::vector<std::string> sw_nodes;
    SmSubnet master;
    master.subnet_index = 1;
    master.subnet_prefix = "fe80:0000:0000:0000";
    master.partitions = "0x7fff";
    for (int s = 0; s < p.switches; ++s) {
        const unsigned sn = static_cast<unsigned>(s + 1);
        const std::string loc = fmt("U6193.120.AB%04u", sn);
        // The last octet runs from 1 to 254 and repeats after 254 switches: switch 1 gets .2,
        // switch 254 gets .1. The id is advanced only when the box is made below, so device and
        // box share it.
        addDevice(m, device(next_id, DEV_IB_SW, loc, fmt("192.0.2.%u", sn % 254 + 1),
                            fmt("6193-120*AB%04u", sn)));
        TopoDevice b = box(loc, next_id++, "SW", fmt("\"sw-%04u\"", sn));
        b.box_state = BOX_POWER_FUNCTIONAL;
        b.box_sm_mode = s == 0 ? MASTER : STANDBY;
        b.box_sm_priority = static_cast<uint16_t>(rnd.next() % 16);
        b.box_model = "120";
        b.box_local_time = "07/04/2006:13:00:00";
        b.box_sw_cur_version = "4.1.0-17";
        b.box_sw_pre_version = "4.0.2-9";
        b.backplane_sn = fmt("AB%04u", sn);
        b.backplane_mac_adr = fmt("02:1A:2B:%02X:%02X:01", (sn >> 8) & 0xFFu, sn & 0xFFu);
        b.backplane_chassis_id = 0x1000u + sn;
        for (uint32_t i = 1; i <= 2; ++i) {
            EnvInfo e = env(ENV_TYPE_POWER, i, ENV_STATUS_NORMAL);
            e.pwr_type = "AC";
            e.pwr_voltage = 12;
            b.box_environment.push_back(e);
        }
        for (uint32_t i = 1; i <= 4; ++i) {
            EnvInfo e = env(ENV_TYPE_FAN, i, ENV_STATUS_UP);
            // A value from 8000 to 9999.
            e.fan_speed = 8000 + rnd.next() % 2000;
            b.box_environment.push_back(e);
        }
        // Rounds up: 30 ports need (30 + 11) / 12 = 3 slots, the last with ports 24 to 29 only.
        // Zero ports give no slots, so the switch has no nodes.
        const int slots = (p.ports_per_switch + per_slot - 1) / per_slot;
        for (int sl = 0; sl < slots; ++sl) {
            const unsigned slot = static_cast<unsigned>(sl + 1);
            const std::string node_guid = pswGuid(g, sn, slot);
            const std::string nloc = loc + fmt("-P1-C%u", slot);
            b.box_frus[nloc] = fru(nloc, "45Q2100", fmt("LC%04u%02u", sn, slot), 0);
            NodeTopo n = node(node_guid, PSW, FUNCTIONAL, nloc);
            const int first = sl * per_slot;
            for (int i = first; i < p.ports_per_switch && i < first + per_slot; ++i) {
                // Port numbers start again at 1 in each slot.
                const uint16_t idx = static_cast<uint16_t>(i - first + 1);
                // About one port in eight is down. Cabling below does not look at this, so a down
                // port can still name a neighbour.
                const bool up = rnd.next() % 8 != 0;
                PortTopo pt = port(node_guid, nloc + fmt("-T%u", idx), idx, node_guid, "0x7fff",
                                   up ? ACTIVE : DOWN, up ? LINKUP : POLLING, 1, "", "", 0,
                                   UNKNOWN);
                pt.slotid = static_cast<uint16_t>(slot);
                pt.portnum = idx;
                // The last slot links the ring of switches (or the last two,
                // each cable named on both ends).
                unsigned nb = 0, nslot = 0;
                // The second-last slot goes to the last slot of the next switch, and the last slot
                // goes back to the second-last of the previous one. With 3 switches of 3 slots,
                // switch 1 slot 2 names switch 2 slot 3, and that slot names switch 1 slot 2.
                // Switches with a single slot stay uncabled in this mode.
                if (p.switches > 1 && p.cabled_slots == 2 && slots >= 2 && sl >= slots - 2) {
                    const bool first = sl == slots - 2;
                    nb = static_cast<unsigned>(
                        (s + (first ? 1 : p.switches - 1)) % p.switches + 1);
                    nslot = static_cast<unsigned>(first ? slots : slots - 1);
                } else if (p.switches > 1 && p.cabled_slots != 2 && sl == slots - 1) {
                    // Each switch names the same slot of the next one, and the last switch wraps
                    // to the first. With three or more switches the far end names its own
                    // successor, so a link is not confirmed from the other side.
                    nb = static_cast<unsigned>((s + 1) % p.switches + 1);
                    nslot = slot;
                }
                // Switch numbers start at 1, so 0 means that no cable was chosen.
                if (nb != 0) {
                    const std::string nguid = pswGuid(g, nb, nslot);
                    pt.nbr_node_guid = nguid;
                    pt.nbr_port_guid = nguid;
                    pt.nbr_port_index = idx;
                    pt.nbr_node_type = PSW;
                    pt.nbr_location_code =
                        fmt("U6193.120.AB%04u-P1-C%u-T%u", nb, nslot, idx);
                }
                addPort(n, pt);
            }
            sw_nodes.push_back(node_guid);
            // The first slot of the first switch is the subnet's master node.
            if (s == 0 && sl == 0) {
                master.master_loc_code = loc;
                master.master_node_guid = node_guid;
            }
            // Taken after the port loop, so the subnet's copy has all the ports with their
            // neighbours.
            m.subnet_sm_nodes[1][node_guid] = smDevice(n);
            m.node_location[node_guid] = nloc;
            addNode(b, n);
        }
        m.topo_devices[loc] = b;
    }

    for (int c = 0; c < p.servers; ++c) {
        const unsigned cn = static_cast<unsigned>(c + 1);
        const std::string loc = fmt("U1234.AB1.%07u", cn);
        addDevice(m, device(next_id, DEV_CEC_TESK, loc, fmt("198.51.100.%u", cn % 254 + 1),
                            fmt("1234-AB1*%07u", cn)));
        TopoDevice b = box(loc, next_id++, "CEC", fmt("\"cec-%04u\"", cn));
        b.box_state = BOX_POWER_FUNCTIONAL;
        b.box_num_nodes = static_cast<uint16_t>(p.hcas_per_server);
        for (int h = 0; h < p.hcas_per_server; ++h) {
            const unsigned hn = static_cast<unsigned>(h + 1);
            const std::string hloc = loc + fmt("-P1-C%u", hn);
            b.box_frus[hloc] = fru(hloc, "12R3456", fmt("YL10%05u%02u", cn, hn), 11131);
            const std::string head =
                fmt("02:00:2B:%02X:%02X:%02X:", g, (cn >> 8) & 0xFFu, cn & 0xFFu);
            // Under one adapter the last GUID byte tells the parts apart: 80 is the logical
            // switch, 81 its outer port, 01 upward the logical HCAs, 21 upward their ports and 41
            // upward the switch ports facing them. The ranges stay distinct up to 32 partitions;
            // number 33 would give an HCA the byte 21, already used by the first HCA's port.
            const std::string lsw = head + fmt("%02X:80", hn);
            NodeTopo sw = node(lsw, LSW, FUNCTIONAL, hloc);
            sw.p1_replacedby_nodeguid = lsw;
            PortTopo ext = port(lsw, hloc + "-T1", 1, head + fmt("%02X:81", hn), "0x7fff", ACTIVE,
                                LINKUP, 1, "", "", 0, UNKNOWN);
            // Adapters take switch ports in turn.
            if (!sw_nodes.empty()) {
                // k numbers the adapters across all servers and takes each switch node once before
                // moving to the next port. With 6 switch nodes, k = 2 gets node 2 port 1, k = 7
                // gets node 1 port 2, and k = 72 starts over at node 0 port 1. The switch port's
                // own record is not changed.
                const size_t k = static_cast<size_t>(c * p.hcas_per_server + h);
                const std::string& psw = sw_nodes[k % sw_nodes.size()];
                ext.nbr_node_guid = psw;
                ext.nbr_port_guid = psw;
                ext.nbr_port_index = static_cast<uint16_t>(k / sw_nodes.size() % per_slot + 1);
                ext.nbr_node_type = PSW;
                ext.nbr_location_code = m.node_location[psw] + fmt("-T%u", ext.nbr_port_index);
            }
            addPort(sw, ext);
            for (int l = 0; l < p.lpars_per_hca; ++l) {
                const unsigned ln = static_cast<unsigned>(l + 1);
                const std::string lhca = head + fmt("%02X:%02X", hn, ln);
                // Index 1 is the outer port, so partition ln uses index ln + 1. The HCA's port
                // below names the same index, which makes this link agree from both ends.
                addPort(sw, port(lsw, hloc + "-T1", static_cast<uint16_t>(ln + 1),
                                 head + fmt("%02X:%02X", hn, 0x40 + ln), "0x7fff", ACTIVE, LINKUP,
                                 1, "", lhca, 1, LHCA));
                NodeTopo lh = node(lhca, LHCA, FUNCTIONAL, hloc);
                lh.lpar_name = fmt("lpar-%02u", ln);
                lh.lpar_id = static_cast<uint16_t>(ln);
                addPort(lh, port(lhca, hloc + "-T1", 1, head + fmt("%02X:%02X", hn, 0x20 + ln),
                                 "0x7fff", ACTIVE, LINKUP, 1, "", lsw,
                                 static_cast<uint16_t>(ln + 1), LSW));
                m.subnet_sm_nodes[1][lhca] = smDevice(lh);
                m.node_location[lhca] = hloc;
                addNode(b, lh);
            }
            // Waits until the loop has added the inner ports, as the copies made here do not
            // follow later changes.
            m.subnet_sm_nodes[1][lsw] = smDevice(sw);
            m.node_location[lsw] = hloc;
            addNode(b, sw);
        }
        m.topo_devices[loc] = b;
    }
    // Without switches there is no master and so no subnet record, although the servers' nodes are
    // still listed under index 1 in subnet_sm_nodes.
    if (p.switches > 0)
        m.sm_subnets[1] = master;
}

// Counts the ports held by the boxes; the copies in subnet_sm_nodes are left out. The lookups
// model gives 3 + 3 + 4 = 10, with switch B's stale copy counted as a port of its own.
size_t TopoFixture::portCount(const TopoModel& m)
{
    size_t n = 0;
    for (const auto& b : m.topo_devices)
        for (const auto& nd : b.second.box_nodes)
            n += nd.second.ports.size();
    return n;
}

// Counts box nodes only, 8 for the full model. A generated model has one per switch slot plus, for
// each adapter, its logical switch and its logical HCAs.
size_t TopoFixture::nodeCount(const TopoModel& m)
{
    size_t n = 0;
    for (const auto& b : m.topo_devices)
        n += b.second.box_nodes.size();
    return n;
}

} // namespace qorntest
