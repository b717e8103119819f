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

#include <cerrno>
#include <cinttypes>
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
std::string na(const std::string& s) { return s.empty() ? "NA" : topoDbText(s); }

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

std::string envGroup(const EnvInfo& e)
{
    const std::string head = " Id: " + num(e.env_id) + " Status: " + num(e.env_status);
    switch (e.env_type) {
    case ENV_TYPE_POWER:
        return " EnvironmentalsPower:" + head + " Type: " + topoDbText(e.pwr_type) +
               " Voltage: " + num(e.pwr_voltage);
    case ENV_TYPE_FAN:
        return " EnvironmentalsFans:" + head + " Speed: " + num(e.fan_speed);
    case ENV_TYPE_SENSOR:
        return " EnvironmentalsSensors:" + head + " SlotId: " + num(e.sensor_slot_id) +
               " Temperature: " + num(e.sensor_temperature);
    }
    return std::string();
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

// The node lines of one box; lines counts the PHCA lines written.
std::string nodeLines(const TopoDevice& box, int& phca_lines)
{
    std::string out;
    if (isCec(box)) {
        forEachAdapter(box, [&](const NodeTopo& n) {
            out += n.showPHCA();
            ++phca_lines;
        });
        return out;
    }
    for (const auto& n : box.box_nodes)
        out += n.second.show();
    return out;
}

std::string errText(int e) { return std::strerror(e); }

// The raw fields of a node line, for standard output.
void nodeDebug(const char* who, const NodeTopo& n)
{
    topoDebug(std::string(who) + ": loccode=" + n.location_code + " guid=" + n.node_guid +
              " type=" + num(n.node_type) + " state=" + num(n.node_state) +
              " interface_type=" + num(n.interface_type) +
              " p1_connection_state=" + num(n.p1_connection_state) +
              " p2_connection_state=" + num(n.p2_connection_state) +
              " p1_replacedby_nodeguid=" + n.p1_replacedby_nodeguid +
              " p2_replacedby_nodeguid=" + n.p2_replacedby_nodeguid);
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

std::string FruInfo::show() const
{
    return "FruLocationCode: " + dash(loc_code) + " FruNumber: " + dash(fru_num) +
           " FruCCIN: " + num(ccin) + " FruSerialNum: " + dash(fru_sn) + "\n";
}

namespace {

// Appenders of the port line: the same text as dash(), num() and the
// concatenation make, without a temporary per field.
void putText(std::string& out, const std::string& s, const char* empty)
{
    if (s.empty()) {
        out += empty;
        return;
    }
    const size_t at = out.size();
    out += s;
    for (size_t i = at; i < out.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(out[i]);
        if (u < 0x20 || u == 0x7F)
            out[i] = ' ';
    }
}

void putNum(std::string& out, long long v)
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
    out.append(p, static_cast<size_t>(d + sizeof d - p));
}

} // namespace

void PortTopo::appendTo(std::string& out) const
{
    const size_t at = out.size();
    out += "NodeGuid: ";
    putText(out, node_guid, "-");
    out += " LocationCode: ";
    putText(out, port_location_code, "-");
    out += " Port: ";
    if (index == 0)
        out += '-';
    else
        putNum(out, index);
    out += " PortGuid: ";
    putText(out, port_guid, "-");
    out += " Partitions: ";
    putText(out, partitions, "-");
    out += " PortState: ";
    putNum(out, port_state);
    out += " PortPhysState: ";
    putNum(out, port_physical_state);
    out += " PortAdmin: ";
    putNum(out, port_admin_status);
    out += " Subnet: ";
    if (subnet_index <= 0)
        out += "NA";
    else
        putNum(out, subnet_index);
    out += " NbrLocationCode: ";
    putText(out, nbr_location_code, "-");
    out += " NbrNodeGuid: ";
    putText(out, nbr_node_guid, "-");
    out += " NbrPortIndex: ";
    if (nbr_port_index == 0)
        out += '-';
    else
        putNum(out, nbr_port_index);
    out += '\n';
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
    const bool lhca = node_type == LHCA;
    const std::string line =
        "NodeGuid: " + dash(node_guid) + " Type: " + nodeTypeName(node_type) +
        " LocationCode: " + dash(location_code) + " State: " + num(node_state) +
        " Port1ReplaceByNodeGuid: " + na(p1_replacedby_nodeguid) +
        " Port2ReplaceByNodeGuid: " + na(p2_replacedby_nodeguid) +
        " LparName: " + (lhca ? dash(lpar_name) : std::string("NA")) +
        " LparID: " + (lhca ? num(lpar_id) : std::string("NA")) + "\n";
    topoDebug(line);
    return line;
}

std::string NodeTopo::showPHCA() const
{
    nodeDebug("NodeTopo::showPHCA", *this);
    return "NodeGuid: NA Type: PHCA LocationCode: " + dash(location_code) +
           " State: " + num(node_state) + " InterfaceType: " + num(interface_type) +
           " Port1ConnectionState: " + num(p1_connection_state) +
           " Port2ConnectionState: " + num(p2_connection_state) +
           " Port1ReplaceByNodeGuid: " + dash(p1_replacedby_nodeguid) +
           " Port2ReplaceByNodeGuid: " + dash(p2_replacedby_nodeguid) +
           " LparName: NA LparID: NA\n";
}

std::string TopoDevice::show(const std::string& ip) const
{
    int nodes = static_cast<int>(box_nodes.size());
    if (isCec(*this)) {
        nodes = 0;
        forEachAdapter(*this, [&](const NodeTopo&) { ++nodes; });
    }
    std::string line = "Type: " + dash(box_type) + " Name: " + dash(box_name) +
                       " LocationCode: " + dash(box_loc_code) + " Ip: " + dash(ip) +
                       " NumNodes: " + num(nodes) +
                       " Frame: " + (box_frame == 0 ? std::string("NA") : num(box_frame)) +
                       " ElaFrame: " + num(ela_frame) + " Cage: " + num(box_cage) +
                       " State:  " + num(box_state);
    if (box_type == "SW") {
        char chassis[20];
        std::snprintf(chassis, sizeof chassis, "%" PRIx64, backplane_chassis_id);
        line += " Model: " + dash(box_model) + " IdentifyLed: " + num(box_identify_led) +
                " LocalTime: " + dash(box_local_time) +
                " SwCurVersion: " + dash(box_sw_cur_version) +
                " SwPrevVersion: " + dash(box_sw_pre_version) +
                " SwNewVersion: " + dash(box_sw_new_version) + " SwSmMode: " + num(box_sm_mode) +
                " SwSmPriority: " + num(box_sm_priority) +
                " Backplane: SerialNum: " + dash(backplane_sn) +
                " PcaSerialNum: " + dash(backplane_pca_sn) +
                " PcaAssemblyNum: " + dash(backplane_pca_asm_num) +
                " FruNum: " + dash(backplane_fru_num) + " MacAddress: " + dash(backplane_mac_adr) +
                " ChassisId: " + chassis;
        for (const EnvInfo& e : box_environment)
            line += envGroup(e);
    }
    return line + "\n";
}

std::string TopoDevice::showFrus() const
{
    std::string out;
    for (const auto& f : box_frus)
        out += f.second.show();
    return out;
}

std::string TopoDevice::showLpars(const std::string& loc) const
{
    std::string out;
    if (!isCec(*this))
        return out;
    // Every logical HCA of a partition carries its name: the first in GUID
    // order speaks for the partition. Names compare as exact bytes.
    std::set<std::string> seen;
    for (const auto& n : box_nodes) {
        const NodeTopo& node = n.second;
        if (node.node_type != LHCA || !seen.insert(node.lpar_name).second)
            continue;
        out += "Name: " + dash(node.lpar_name) + " LocationCode: " + topoDbText(loc) +
               " LparID: " + num(node.lpar_id) + "\n";
    }
    return out;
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
    // takes the section's bytes from there as they are.
    out += "ClusterNetwork:\n";
    size_t at = out.size();
    for (const auto& s : sm_subnets)
        out += s.second.show();
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "ClusterNetwork: lines=%d  ",
                    static_cast<int>(sm_subnets.size()));
    out += "\n";

    int kelm_lines = 0;
    out += "KELMs:\n";
    at = out.size();
    out += kelmsSection(kelm_lines);
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "KELMs: lines=%d  ", kelm_lines);
    out += "\n";

    topoDebug(" ************************************* Chassis");
    out += "Chassis:\n";
    at = out.size();
    for (const auto& d : dev_list) {
        auto box = topo_devices.find(d.second.getLocationCode());
        if (box != topo_devices.end())
            out += box->second.show(d.second.getIpAddr());
    }
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "Chassis: lines=%d  ",
                    static_cast<int>(dev_list.size()));
    out += "\n";

    out += "Frus:\n";
    at = out.size();
    for (const auto& b : topo_devices)
        out += b.second.showFrus();
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "Frus: dev-lines=%d  ",
                    static_cast<int>(topo_devices.size()));
    out += "\n";

    out += "LPAR:\n";
    at = out.size();
    for (const auto& b : topo_devices)
        out += b.second.showLpars(b.second.box_loc_code);
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "LPAR: dev-lines=%d  ",
                    static_cast<int>(topo_devices.size()));
    out += "\n";

    out += "Nodes:\n";
    at = out.size();
    int node_lines = 0;
    for (const auto& b : topo_devices) {
        out += nodeLines(b.second, node_lines);
        node_lines += static_cast<int>(b.second.box_nodes.size());
    }
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "Nodes: lines=%d  ", node_lines);
    out += "\n";

    out += "Ports:\n";
    at = out.size();
    int port_lines = 0;
    for (const auto& b : topo_devices)
        for (const auto& n : b.second.box_nodes)
            for (const auto& p : n.second.ports) {
                p.second.appendTo(out);
                ++port_lines;
            }
    TOPO_TRACE_TAIL(out.data() + at, out.size() - at, "Ports: lines=%d  ", port_lines);
    out += "\n";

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
