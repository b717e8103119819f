// Feeds tagged explore payloads through the topology model's explore path
// (updateDbWithExplore), in the order given, as the topology daemon does with
// the explore replies of those devices, then prints what came of the last
// one and of all of them:
//   the local maps of the last payload (physical HCAs, logical HCAs, logical
//   switches, other nodes, ports by node), as the local topology reader
//   sorts them before the fill;
//   node_location; the subnets and their subnet-manager node sets;
//   the box of the last payload's device as the model keeps it (type, name,
//   power and exploration state, box location code, frame and cage, its
//   nodes and FRU records), with the count of [FRU] groups the payload
//   carried (FRUs of one location code are one record);
//   the topology database text.
// Usage: payload2model [--trace FILE] DEVID FILE [DEVID FILE ...]
//   FILE    raw payload bytes, or hex text when the name ends in ".hex"
//           (pairs of hex digits, "#" comments, as in tests/fixtures)
//   --trace the model's trace file (default: none)
// Each DEVID gets a device-list entry of its own before the first payload.
// The database is written into a scratch installation root that is removed
// at the end. Exit status: 0, or 2 on a usage, file or write error.

#include "NmTrace.h"
#include "TaggedPayloadReader.h"
#include "TopoModel.h"
#include "UfraPath.h"
#include "hexbytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: payload2model [--trace FILE] DEVID FILE [DEVID FILE ...]\n");
    return 2;
}

bool readInput(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    const std::string hex = ".hex";
    if (path.size() > hex.size() && path.compare(path.size() - hex.size(), hex.size(), hex) == 0) {
        try {
            out = hexbytes::fromHex(out);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "payload2model: %s: %s\n", path.c_str(), e.what());
            return false;
        }
    }
    return true;
}

// The model's debug lines go to standard output, as the daemon's go to
// /dev/null: the report keeps a stream of its own.
FILE* reportStream()
{
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || null_fd < 0)
        return nullptr;
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    return fdopen(fd, "w");
}

void section(FILE* out, const char* name, size_t n)
{
    std::fprintf(out, "== %s (%zu)\n", name, n);
}

void printNodes(FILE* out, const char* name, const std::map<std::string, NodeTopo>& nodes)
{
    section(out, name, nodes.size());
    for (const auto& n : nodes)
        std::fprintf(out, "[%s] %s", n.first.c_str(), n.second.show().c_str());
}

// A scratch installation root for the database, removed at the end.
struct ScratchInstall {
    std::string root;
    bool make()
    {
        char tmpl[] = "/tmp/payload2model-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        root = tmpl;
        for (const char* d : {"/opt", "/opt/ufra", "/opt/ufra/data", "/opt/ufra/data/qorn"})
            if (mkdir((root + d).c_str(), 0755) != 0)
                return false;
        return setenv("UFRA_ROOT", root.c_str(), 1) == 0;
    }
    ~ScratchInstall()
    {
        if (root.empty())
            return;
        unlink(ufraPath(TopoModel::TOPO_DB_FILE).c_str());
        unlink(ufraPath(TopoModel::TOPO_DB_TMP_FILE).c_str());
        for (const char* d : {"/opt/ufra/data/qorn", "/opt/ufra/data", "/opt/ufra", "/opt", ""})
            rmdir((root + d).c_str());
    }
};

// The [FRU] groups of a payload, counted as the shared reader takes it apart.
size_t fruGroups(const std::string& payload)
{
    payload::PayloadReader rd(payload);
    payload::Item it;
    size_t n = 0;
    while (rd.next(it))
        if (it.kind == payload::Item::Kind::OPEN && it.group == payload::Group::FRU)
            ++n;
    return n;
}

void printBox(FILE* out, const TopoModel& m, int dev_id, const std::string& payload)
{
    const TopoDevice* box = nullptr;
    for (const auto& d : m.topo_devices)
        if (d.second.dev_id == dev_id)
            box = &d.second;
    if (box == nullptr) {
        section(out, "box", 0);
        return;
    }
    section(out, "box", 1);
    std::fprintf(out,
                 "dev-id=%d type=%s name=%s state=%d exp_state=%d loccode=%s frame=%u "
                 "cage=%u numnodes=%u\n",
                 box->dev_id, box->box_type.c_str(), box->box_name.c_str(),
                 static_cast<int>(box->box_state), static_cast<int>(box->exp_state),
                 box->box_loc_code.c_str(), box->box_frame, box->box_cage, box->box_num_nodes);
    std::fprintf(out, "fru groups=%zu\n", fruGroups(payload));
    section(out, "box frus", box->box_frus.size());
    for (const auto& f : box->box_frus)
        std::fprintf(out, "%s ccin=0x%04X fru_num=%s fru_pn=%s fru_sn=%s\n", f.first.c_str(),
                     f.second.ccin, f.second.fru_num.c_str(), f.second.fru_pn.c_str(),
                     f.second.fru_sn.c_str());
    printNodes(out, "box nodes", box->box_nodes);
}

} // namespace

int main(int argc, char** argv)
{
    std::string trace_path;
    std::vector<std::pair<int, std::string>> inputs;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--trace") == 0) {
        trace_path = argv[i + 1];
        i += 2;
    }
    if (argc - i < 2 || (argc - i) % 2 != 0)
        return usage();
    for (; i < argc; i += 2) {
        char* end = nullptr;
        errno = 0;
        const long id = std::strtol(argv[i], &end, 10);
        if (errno != 0 || end == argv[i] || *end != '\0' || id < 0 || id > 0x7FFFFFFF)
            return usage();
        std::string bytes;
        if (!readInput(argv[i + 1], bytes)) {
            std::fprintf(stderr, "payload2model: cannot read %s\n", argv[i + 1]);
            return 2;
        }
        inputs.emplace_back(static_cast<int>(id), bytes);
    }

    ScratchInstall install;
    if (!install.make()) {
        std::fprintf(stderr, "payload2model: cannot make a scratch root: %s\n", std::strerror(errno));
        return 2;
    }
    FILE* out = reportStream();
    if (out == nullptr) {
        std::fprintf(stderr, "payload2model: cannot redirect standard output\n");
        return 2;
    }

    std::unique_ptr<NmTrace> trace;
    if (!trace_path.empty())
        trace.reset(new NmTrace(trace_path));
    TopoModel m(trace.get());
    for (const auto& in : inputs)
        if (m.dev_list.count(in.first) == 0)
            m.dev_list.emplace(in.first,
                               NmDevice("PAYLOAD2MODEL", nullptr, in.first, 1, DEV_UNDEFINED, 0));
    for (const auto& in : inputs) {
        const int rc = m.updateDbWithExplore(in.first, in.second);
        std::fprintf(out, "updateDbWithExplore dev-id=%d bytes=%zu rc=%d\n", in.first,
                     in.second.size(), rc);
    }

    // The last payload once more into fresh maps, against a copy of the
    // model, so the notes it makes in node_location stay out of the report.
    TopoModel scratch(nullptr);
    scratch.node_location = m.node_location;
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    TopoDevice box;
    NodePortsMap ports;
    uint32_t p1 = 0, p2 = 0;
    scratch.parseLocalTopologyPayload(inputs.back().second, phys, lhcas, lsws, box, ports, p1, p2);
    printNodes(out, "phys_hcas", phys);
    printNodes(out, "logical_hcas", lhcas);
    printNodes(out, "logical_sws", lsws);
    printNodes(out, "other nodes", box.box_nodes);
    size_t n_ports = 0;
    for (const auto& np : ports)
        n_ports += np.second.size();
    section(out, "node_ports", n_ports);
    for (const auto& np : ports)
        for (const auto& p : np.second)
            std::fprintf(out, "[%s %d] %s", np.first.c_str(), p.first, p.second.show().c_str());
    std::fprintf(out, "p1_event_id=0x%08X p2_event_id=0x%08X\n", p1, p2);

    section(out, "node_location", m.node_location.size());
    for (const auto& nl : m.node_location)
        std::fprintf(out, "%s %s\n", nl.first.c_str(), nl.second.c_str());
    section(out, "sm_subnets", m.sm_subnets.size());
    for (const auto& s : m.sm_subnets)
        std::fprintf(out, "%s", s.second.show().c_str());
    section(out, "subnet_sm_nodes", m.subnet_sm_nodes.size());
    for (const auto& s : m.subnet_sm_nodes) {
        std::fprintf(out, "subnet %d:", s.first);
        for (const auto& n : s.second)
            std::fprintf(out, " %s(%zu ports)", n.first.c_str(), n.second.ports.size());
        std::fprintf(out, "\n");
    }

    printBox(out, m, inputs.back().first, inputs.back().second);

    if (m.writeTopoDB("") != 0) {
        std::fprintf(stderr, "payload2model: the database could not be written\n");
        std::fclose(out);
        return 2;
    }
    std::ifstream db(ufraPath(TopoModel::TOPO_DB_FILE), std::ios::binary);
    std::stringstream ss;
    ss << db.rdbuf();
    std::fprintf(out, "== TopoDB\n%s", ss.str().c_str());
    std::fclose(out);
    return 0;
}
