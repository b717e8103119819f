// The topology database file: the lines of every record and the writer that
// replaces the whole file.
//
// The graphical clients parse the file line by line and find each value
// between its label and the next one. Names, versions and codes come from
// switches, operators and reverse look-ups, so every text value goes out
// through topoDbText(): a line feed in a switch name must not start a forged
// record. The model keeps the raw text.
//
// The text is built in memory in one pass and written to TopoDB.tmp, which
// is renamed over the database only once every byte of it is on disk: a
// full disk or a size limit leaves the previous database in place.
#include "TopoModel.h"

#include "Clock.h"
#include "TopoDebug.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace {

const char* const TIME_LABEL = "KELM Time: ";
const mode_t DB_MODE = 0644;
const int RENAME_TRIES = 3;

// Empty texts where the format names a placeholder.
std::string dash(const std::string& s) { return s.empty() ? "-" : topoDbText(s); }

std::string num(long long v) { return std::to_string(v); }

// hh:mm:ss:MM/DD/YYYY of the local time of secs.
std::string timeText(time_t secs)
{
    struct tm lt {};
    if (localtime_r(&secs, &lt) == nullptr)
        return "00:00:00:01/01/1970";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d/%02d/%04d", lt.tm_hour, lt.tm_min,
                  lt.tm_sec, lt.tm_mon + 1, lt.tm_mday, lt.tm_year + 1900);
    return buf;
}

// The four bytes, most significant first; "-" for none.
std::string ipText(uint32_t a)
{
    if (a == 0)
        return "-";
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu,
                  (a >> 8) & 0xFFu, a & 0xFFu);
    return buf;
}

std::string kelmLine(const KelmInfo& k)
{
    return "Name: " + dash(k.getName()) + " IpAddressA: " + ipText(k.getIpAddr()) +
           " IpAddressB: " + ipText(k.getIpAddrReserved()) +
           " Uptime: " + timeText(k.getUpTime().tv_sec) +
           " QornVersion: " + dash(k.getQornVersion()) +
           " ElaVersion: " + dash(k.getElaVersion()) +
           " Master: " + (k.isMaster() ? "Yes" : "No") + "\n";
}

// A server's adapters: its nodes by distinct location code, the first node
// (GUID order) standing for each.
template <typename F>
void forEachAdapter(const TopoDevice& box, F f)
{
    std::set<std::string> seen;
    for (const auto& n : box.box_nodes)
        if (seen.insert(n.second.location_code).second)
            f(n.second);
}

bool isCec(const TopoDevice& box) { return box.box_type == "CEC"; }

// Appends the lines of the file to the end of a string. The string is
// grown a stretch at a time and cut to what was written by finish(), so a
// field is a plain copy into room already there: no call and no check of
// the string's size per piece.
class TextOut {
public:
    explicit TextOut(std::string& s) : out(s), len(s.size()) { base = &out[0]; cap = out.size(); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // The string holds exactly what was written; further writes go on.
    void finish()
    {
        out.resize(len);
        base = &out[0];
        cap = len;
    }
    size_t size() const { return len; }
    // Valid until the next write.
    const char* at(size_t pos) const { return base + pos; }

    void put(const char* s, size_t n)
    {
        room(n);
        std::memcpy(base + len, s, n);
        len += n;
    }
    template <size_t N>
    void lit(const char (&s)[N])
    {
        put(s, N - 1);
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void put(char c)
    {
        room(1);
        base[len++] = c;
    }
    // The text with control bytes as blanks (as topoDbText), or empty
    // when there is none.
    template <size_t N>
    void text(const std::string& s, const char (&empty)[N])
    {
        if (s.empty()) {
            lit(empty);
            return;
        }
        const size_t n = s.size();
        room(n);
        char* const d = base + len;
        std::memcpy(d, s.data(), n);
        // Eight bytes at a time: a word with no control byte in it (the
        // usual case) is left as copied.
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, d + i, 8);
            if (mayHoldControl(w))
                blankControls(d + i, 8);
        }
        blankControls(d + i, n - i);
        len += n;
    }
    void num(long long v)
    {
        char d[24];
        char* p = d + sizeof d;
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                     : static_cast<unsigned long long>(v);
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0)
            *--p = '-';
        put(p, static_cast<size_t>(d + sizeof d - p));
    }

private:
    static constexpr size_t STRETCH = 64 * 1024;

    // True when a byte of w is below 0x20 or is 0x7F; at times also for a
    // word without one, which the byte-wise pass then leaves as it is.
    static bool mayHoldControl(uint64_t w)
    {
        const uint64_t ones = 0x0101010101010101ULL;
        const uint64_t high = 0x8080808080808080ULL;
        const uint64_t del = w ^ (0x7F * ones);
        return (((w - 0x20 * ones) & ~w) | ((del - ones) & ~del)) & high;
    }
    static void blankControls(char* d, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char u = static_cast<unsigned char>(d[i]);
            if (u < 0x20 || u == 0x7F)
                d[i] = ' ';
        }
    }

    void room(size_t n)
    {
        if (n > cap - len)
            grow(n);
    }
    void grow(size_t n)
    {
        out.resize(std::max(len + n, cap + STRETCH));
        base = &out[0];
        cap = out.size();
    }

    std::string& out;
    char* base;
    size_t len;
    size_t cap;
};

// The record lines, each appended whole (show() gives the same text).
void putFru(TextOut& t, const FruInfo& f)
{
    t.lit("FruLocationCode: ");
    t.text(f.loc_code, "-");
    t.lit(" FruNumber: ");
    t.text(f.fru_num, "-");
    t.lit(" FruCCIN: ");
    t.num(f.ccin);
    t.lit(" FruSerialNum: ");
    t.text(f.fru_sn, "-");
    t.put('\n');
}

void putNode(TextOut& t, const NodeTopo& n)
{
    const bool lhca = n.node_type == LHCA;
    t.lit("NodeGuid: ");
    t.text(n.node_guid, "-");
    t.lit(" Type: ");
    const char* type = nodeTypeName(n.node_type);
    t.put(type, std::strlen(type));
    t.lit(" LocationCode: ");
    t.text(n.location_code, "-");
    t.lit(" State: ");
    t.num(n.node_state);
    t.lit(" Port1ReplaceByNodeGuid: ");
    t.text(n.p1_replacedby_nodeguid, "NA");
    t.lit(" Port2ReplaceByNodeGuid: ");
    t.text(n.p2_replacedby_nodeguid, "NA");
    t.lit(" LparName: ");
    if (lhca)
        t.text(n.lpar_name, "-");
    else
        t.lit("NA");
    t.lit(" LparID: ");
    if (lhca)
        t.num(n.lpar_id);
    else
        t.lit("NA");
    t.put('\n');
}

void putPhca(TextOut& t, const NodeTopo& n)
{
    t.lit("NodeGuid: NA Type: PHCA LocationCode: ");
    t.text(n.location_code, "-");
    t.lit(" State: ");
    t.num(n.node_state);
    t.lit(" InterfaceType: ");
    t.num(n.interface_type);
    t.lit(" Port1ConnectionState: ");
    t.num(n.p1_connection_state);
    t.lit(" Port2ConnectionState: ");
    t.num(n.p2_connection_state);
    t.lit(" Port1ReplaceByNodeGuid: ");
    t.text(n.p1_replacedby_nodeguid, "-");
    t.lit(" Port2ReplaceByNodeGuid: ");
    t.text(n.p2_replacedby_nodeguid, "-");
    t.lit(" LparName: NA LparID: NA\n");
}

void putPort(TextOut& t, const PortTopo& p)
{
    t.lit("NodeGuid: ");
    t.text(p.node_guid, "-");
    t.lit(" LocationCode: ");
    t.text(p.port_location_code, "-");
    t.lit(" Port: ");
    if (p.index == 0)
        t.put('-');
    else
        t.num(p.index);
    t.lit(" PortGuid: ");
    t.text(p.port_guid, "-");
    t.lit(" Partitions: ");
    t.text(p.partitions, "-");
    t.lit(" PortState: ");
    t.num(p.port_state);
    t.lit(" PortPhysState: ");
    t.num(p.port_physical_state);
    t.lit(" PortAdmin: ");
    t.num(p.port_admin_status);
    t.lit(" Subnet: ");
    if (p.subnet_index <= 0)
        t.lit("NA");
    else
        t.num(p.subnet_index);
    t.lit(" NbrLocationCode: ");
    t.text(p.nbr_location_code, "-");
    t.lit(" NbrNodeGuid: ");
    t.text(p.nbr_node_guid, "-");
    t.lit(" NbrPortIndex: ");
    if (p.nbr_port_index == 0)
        t.put('-');
    else
        t.num(p.nbr_port_index);
    t.put('\n');
}

void putEnv(TextOut& t, const EnvInfo& e)
{
    switch (e.env_type) {
    case ENV_TYPE_POWER:
        t.lit(" EnvironmentalsPower:");
        break;
    case ENV_TYPE_FAN:
        t.lit(" EnvironmentalsFans:");
        break;
    case ENV_TYPE_SENSOR:
        t.lit(" EnvironmentalsSensors:");
        break;
    default:
        return;
    }
    t.lit(" Id: ");
    t.num(e.env_id);
    t.lit(" Status: ");
    t.num(e.env_status);
    switch (e.env_type) {
    case ENV_TYPE_POWER:
        t.lit(" Type: ");
        t.text(e.pwr_type, "");
        t.lit(" Voltage: ");
        t.num(e.pwr_voltage);
        break;
    case ENV_TYPE_FAN:
        t.lit(" Speed: ");
        t.num(e.fan_speed);
        break;
    case ENV_TYPE_SENSOR:
        t.lit(" SlotId: ");
        t.num(e.sensor_slot_id);
        t.lit(" Temperature: ");
        t.num(e.sensor_temperature);
        break;
    default:
        break;
    }
}

// A box's line of the Chassis section; ip is its address in the device list.
void putBox(TextOut& t, const TopoDevice& box, const std::string& ip)
{
    int nodes = static_cast<int>(box.box_nodes.size());
    if (isCec(box)) {
        nodes = 0;
        forEachAdapter(box, [&](const NodeTopo&) { ++nodes; });
    }
    t.lit("Type: ");
    t.text(box.box_type, "-");
    t.lit(" Name: ");
    t.text(box.box_name, "-");
    t.lit(" LocationCode: ");
    t.text(box.box_loc_code, "-");
    t.lit(" Ip: ");
    t.text(ip, "-");
    t.lit(" NumNodes: ");
    t.num(nodes);
    t.lit(" Frame: ");
    if (box.box_frame == 0)
        t.lit("NA");
    else
        t.num(box.box_frame);
    t.lit(" ElaFrame: ");
    t.num(box.ela_frame);
    t.lit(" Cage: ");
    t.num(box.box_cage);
    t.lit(" State:  ");
    t.num(box.box_state);
    if (box.box_type == "SW") {
        char chassis[20];
        const int n = std::snprintf(chassis, sizeof chassis, "%" PRIx64, box.backplane_chassis_id);
        t.lit(" Model: ");
        t.text(box.box_model, "-");
        t.lit(" IdentifyLed: ");
        t.num(box.box_identify_led);
        t.lit(" LocalTime: ");
        t.text(box.box_local_time, "-");
        t.lit(" SwCurVersion: ");
        t.text(box.box_sw_cur_version, "-");
        t.lit(" SwPrevVersion: ");
        t.text(box.box_sw_pre_version, "-");
        t.lit(" SwNewVersion: ");
        t.text(box.box_sw_new_version, "-");
        t.lit(" SwSmMode: ");
        t.num(box.box_sm_mode);
        t.lit(" SwSmPriority: ");
        t.num(box.box_sm_priority);
        t.lit(" Backplane: SerialNum: ");
        t.text(box.backplane_sn, "-");
        t.lit(" PcaSerialNum: ");
        t.text(box.backplane_pca_sn, "-");
        t.lit(" PcaAssemblyNum: ");
        t.text(box.backplane_pca_asm_num, "-");
        t.lit(" FruNum: ");
        t.text(box.backplane_fru_num, "-");
        t.lit(" MacAddress: ");
        t.text(box.backplane_mac_adr, "-");
        t.lit(" ChassisId: ");
        t.put(chassis, n > 0 ? std::min(static_cast<size_t>(n), sizeof chassis - 1) : 0);
        for (const EnvInfo& e : box.box_environment)
            putEnv(t, e);
    }
    t.put('\n');
}

// The partitions of a server box: every logical HCA of a partition carries
// its name, the first in GUID order speaks for the partition. Names compare
// as exact bytes.
void putLpars(TextOut& t, const TopoDevice& box, const std::string& loc)
{
    if (!isCec(box))
        return;
    std::set<std::string> seen;
    for (const auto& n : box.box_nodes) {
        const NodeTopo& node = n.second;
        if (node.node_type != LHCA || !seen.insert(node.lpar_name).second)
            continue;
        t.lit("Name: ");
        t.text(node.lpar_name, "-");
        t.lit(" LocationCode: ");
        t.text(loc, "");
        t.lit(" LparID: ");
        t.num(node.lpar_id);
        t.put('\n');
    }
}

// The raw fields of a node as its debug line for standard output, with the
// line end topoDebug() would add.
void putNodeDebug(TextOut& t, const char* who, const NodeTopo& n)
{
    const size_t at = t.size();
    t.put(who, std::strlen(who));
    t.lit(": loccode=");
    t.put(n.location_code);
    t.lit(" guid=");
    t.put(n.node_guid);
    t.lit(" type=");
    t.num(n.node_type);
    t.lit(" state=");
    t.num(n.node_state);
    t.lit(" interface_type=");
    t.num(n.interface_type);
    t.lit(" p1_connection_state=");
    t.num(n.p1_connection_state);
    t.lit(" p2_connection_state=");
    t.num(n.p2_connection_state);
    t.lit(" p1_replacedby_nodeguid=");
    t.put(n.p1_replacedby_nodeguid);
    t.lit(" p2_replacedby_nodeguid=");
    t.put(n.p2_replacedby_nodeguid);
    if (t.size() == at || *t.at(t.size() - 1) != '\n')
        t.put('\n');
}

template <typename Put, typename... Args>
std::string lineOf(Put put, const Args&... args)
{
    std::string s;
    TextOut t(s);
    put(t, args...);
    t.finish();
    return s;
}

// The node lines of one box into t and their debug lines, in the order
// show() and showPHCA() print them, into dbg; lines counts the PHCA lines
// written.
void putNodeLines(TextOut& t, TextOut& dbg, const TopoDevice& box, int& phca_lines)
{
    if (isCec(box)) {
        forEachAdapter(box, [&](const NodeTopo& n) {
            putNodeDebug(dbg, "NodeTopo::showPHCA", n);
            putPhca(t, n);
            ++phca_lines;
        });
        return;
    }
    for (const auto& n : box.box_nodes) {
        putNodeDebug(dbg, "NodeTopo::show", n.second);
        const size_t at = t.size();
        putNode(t, n.second);
        dbg.put(t.at(at), t.size() - at);
    }
}

std::string errText(int e) { return std::strerror(e); }

// The raw fields of a node line, for standard output.
void nodeDebug(const char* who, const NodeTopo& n)
{
    const std::string line = lineOf(putNodeDebug, who, n);
    std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace

const char* nodeTypeName(eNodeType t)
{
    switch (t) {
    case HCA: return "HCA";
    case SW: return "SW";
    case ROUTER: return "ROUTER";
    case ERR: return "ERR";
    case PHCA: return "PHCA";
    case PSW: return "PSW";
    case LSW: return "LSW";
    case LHCA: return "LHCA";
    case UNKNOWN: break;
    }
    return "UNKNOWN";
}

std::string topoDbText(const std::string& s)
{
    std::string out = s;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return out;
}

// ---- Record lines -----------------------------------------------------------------------

std::string SmSubnet::show() const
{
    return "Index: " + num(subnet_index) + " SubnetPrefix: " + dash(subnet_prefix) +
           " SmNodeGuid: " + dash(master_node_guid) + " SmLocationCode: " +
           dash(master_loc_code) + " Pkeys: " + dash(partitions) + "\n";
}

std::string SmDevice::show() const
{
    const char* name = "-";
    switch (type) {
    case HCA:
    case SW:
    case PHCA:
    case PSW:
    case LSW:
    case LHCA:
        name = nodeTypeName(type);
        break;
    default:
        break;
    }
    return "NodeGuid: " + topoDbText(node_guid) + " Type: " + name +
           " LocationCode: - State: Running Port1ReplaceByNodeGuid: -"
           " Port2ReplaceByNodeGuid: -\n";
}

std::string FruInfo::show() const { return lineOf(putFru, *this); }

void PortTopo::appendTo(std::string& out) const
{
    const size_t at = out.size();
    {
        TextOut t(out);
        putPort(t, *this);
        t.finish();
    }
    std::fwrite(out.data() + at, 1, out.size() - at, stdout);
}

std::string PortTopo::show() const
{
    std::string line;
    appendTo(line);
    return line;
}

std::string NodeTopo::show() const
{
    nodeDebug("NodeTopo::show", *this);
    const std::string line = lineOf(putNode, *this);
    topoDebug(line);
    return line;
}

std::string NodeTopo::showPHCA() const
{
    nodeDebug("NodeTopo::showPHCA", *this);
    return lineOf(putPhca, *this);
}

std::string TopoDevice::show(const std::string& ip) const { return lineOf(putBox, *this, ip); }

std::string TopoDevice::showFrus() const
{
    std::string out;
    TextOut t(out);
    for (const auto& f : box_frus)
        putFru(t, f.second);
    t.finish();
    return out;
}

std::string TopoDevice::showLpars(const std::string& loc) const
{
    return lineOf(putLpars, *this, loc);
}

// ---- The file ---------------------------------------------------------------------------

std::string TopoModel::kelmsSection(int& lines) const
{
    std::string out;
    lines = 0;
    for (const auto& k : sibling_kelms) {
        out += kelmLine(k.second);
        ++lines;
    }
    return out;
}

std::string TopoModel::dbText()
{
    std::string out;
    dbText(out);
    return out;
}

void TopoModel::dbText(std::string& out)
{
    out.assign(TIME_LINE_LENGTH, ' ');
    out += "\n\n";

    char host[257];
    std::memset(host, 0, sizeof host);
    const int hrc = gethostname_call(host, sizeof host - 1);
    if (hrc == 0) {
        const std::string name(host);
        const size_t dot = name.find('.');
        const std::string suffix = topoDbText(dot == std::string::npos ? name : name.substr(dot + 1));
        out += "ServiceNetwork:\nSuffix: " + suffix + "\n\n";
        TOPO_TRACE("ServiceNetwork: Suffix=%s", suffix.c_str());
    } else {
        TOPO_TRACE("Failed gethostname. rc=%d", hrc);
    }

    // Each section is built in place in the file's text; its trace line
    // takes the section's bytes from there as they are. The debug lines of
    // a section go to standard output in one piece once it is done.
    TextOut t(out);
    t.lit("ClusterNetwork:\n");
    size_t at = t.size();
    for (const auto& s : sm_subnets)
        t.put(s.second.show());
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "ClusterNetwork: lines=%d  ",
                    static_cast<int>(sm_subnets.size()));
    t.put('\n');

    int kelm_lines = 0;
    t.lit("KELMs:\n");
    at = t.size();
    t.put(kelmsSection(kelm_lines));
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "KELMs: lines=%d  ", kelm_lines);
    t.put('\n');

    topoDebug(" ************************************* Chassis");
    t.lit("Chassis:\n");
    at = t.size();
    for (const auto& d : dev_list) {
        auto box = topo_devices.find(d.second.getLocationCode());
        if (box != topo_devices.end())
            putBox(t, box->second, d.second.getIpAddr());
    }
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "Chassis: lines=%d  ",
                    static_cast<int>(dev_list.size()));
    t.put('\n');

    t.lit("Frus:\n");
    at = t.size();
    for (const auto& b : topo_devices)
        for (const auto& f : b.second.box_frus)
            putFru(t, f.second);
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "Frus: dev-lines=%d  ",
                    static_cast<int>(topo_devices.size()));
    t.put('\n');

    t.lit("LPAR:\n");
    at = t.size();
    for (const auto& b : topo_devices)
        putLpars(t, b.second, b.second.box_loc_code);
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "LPAR: dev-lines=%d  ",
                    static_cast<int>(topo_devices.size()));
    t.put('\n');

    t.lit("Nodes:\n");
    at = t.size();
    int node_lines = 0;
    {
        std::string debug;
        TextOut dbg(debug);
        for (const auto& b : topo_devices) {
            putNodeLines(t, dbg, b.second, node_lines);
            node_lines += static_cast<int>(b.second.box_nodes.size());
        }
        std::fwrite(dbg.at(0), 1, dbg.size(), stdout);
    }
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "Nodes: lines=%d  ", node_lines);
    t.put('\n');

    t.lit("Ports:\n");
    at = t.size();
    int port_lines = 0;
    for (const auto& b : topo_devices)
        for (const auto& n : b.second.box_nodes)
            for (const auto& p : n.second.ports) {
                putPort(t, p.second);
                ++port_lines;
            }
    std::fwrite(t.at(at), 1, t.size() - at, stdout);
    TOPO_TRACE_TAIL(t.at(at), t.size() - at, "Ports: lines=%d  ", port_lines);
    t.put('\n');
    t.finish();

    // The time of the rewrite, read once the sections are done.
    const std::string when = timeText(ufra::timeOfDay().tv_sec);
    TOPO_TRACE("KELM Time: %s ", when.c_str());
    const std::string stamp = TIME_LABEL + when;
    out.replace(0, stamp.size(), stamp);
}

int TopoModel::writeTmpFile(int fd, const std::string& tmp, const std::string& text)
{
    const char* step = nullptr;
    int err = 0;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            step = "write";
            err = w < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(w);
    }
    struct stat st {};
    if (step == nullptr && fstat(fd, &st) != 0) {
        step = "fstat";
        err = errno;
    }
    if (step == nullptr && st.st_size != static_cast<off_t>(text.size())) {
        TOPO_TRACE("ERROR: size of file=%s is %lld bytes, %zu written.", tmp.c_str(),
                   static_cast<long long>(st.st_size), text.size());
        step = "size check";
        err = EIO;
    }
    if (step == nullptr && fsync(fd) != 0) {
        step = "fsync";
        err = errno;
    }
    if (close(fd) != 0 && step == nullptr) {
        step = "close";
        err = errno;
    }
    if (step == nullptr)
        return 0;
    TOPO_TRACE("ERROR: %s of file=%s failed after %zu of %zu bytes. errno=%d errstr=%s", step,
               tmp.c_str(), done, text.size(), err, errText(err).c_str());
    dropTmpFile(tmp);
    return -1;
}

void TopoModel::dropTmpFile(const std::string& tmp)
{
    // A cut file must never be renamed over the database, not even by hand.
    if (unlink(tmp.c_str()) != 0) {
        const int e = errno;
        TOPO_TRACE("ERROR: unlink of file=%s failed. errno=%d errstr=%s", tmp.c_str(), e,
                   errText(e).c_str());
    }
}

int TopoModel::renameTmpFile(const std::string& tmp, const std::string& db)
{
    int rc = -1;
    for (int t = 0; t < RENAME_TRIES; ++t) {
        rc = rename_call(tmp.c_str(), db.c_str());
        const int e = rc == 0 ? 0 : errno;
        TOPO_TRACE("move file=%s to=%s (try=%d). rc=%d errno=%d errstr=%s", tmp.c_str(), db.c_str(),
                   t, rc, e, e == 0 ? "-" : errText(e).c_str());
        if (rc == 0 || e != EBUSY)
            break;
        ufra::sleepSeconds(1);
    }
    return rc == 0 ? 0 : -1;
}

int TopoModel::writeTopoDB(const std::string& table)
{
    TOPO_TRACE("target table=%s.", table.c_str());
    TOPO_TRACE("%s", std::string(76, '*').c_str());

    const std::string db = ufraPath(TOPO_DB_FILE);
    const std::string tmp = ufraPath(TOPO_DB_TMP_FILE);
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, DB_MODE);
    if (fd < 0) {
        TOPO_TRACE("Failed opening output topo file=%s.", tmp.c_str());
        return -1;
    }
    // A file left by an older writer may carry another mode; the clients
    // trust this file, so nobody else may write it.
    if (fchmod(fd, DB_MODE) != 0) {
        const int e = errno;
        TOPO_TRACE("ERROR: fchmod of file=%s failed. errno=%d errstr=%s", tmp.c_str(), e,
                   errText(e).c_str());
        close(fd);
        dropTmpFile(tmp);
        return -1;
    }
    // The text's buffer is kept from one rewrite to the next: a fresh one
    // of megabytes would be faulted in page by page every time.
    db_text.clear();
    dbText(db_text);
    if (writeTmpFile(fd, tmp, db_text) != 0)
        return -1;
    if (renameTmpFile(tmp, db) != 0)
        return -1;

    // The rename itself must reach the disk before the clients are told.
    const std::string dir = db.substr(0, db.rfind('/') + 1);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0) {
        const int e = errno;
        TOPO_TRACE("ERROR: fsync of directory=%s failed. errno=%d errstr=%s", dir.c_str(), e,
                   errText(e).c_str());
    }
    if (dfd >= 0)
        close(dfd);
    return 0;
}
