#ifndef POLDSIM_FABRIC_H
#define POLDSIM_FABRIC_H

// The simulated fabric: what the hardware server knows about the servers,
// their service processors and HCAs, the bulk-power controllers, the
// InfiniBand switches and the peer consoles, read from a fabric file, and
// what the simulated switches serve (SwitchSide.h). The file format is
// described in README.md and in the header of sim/fabrics/sample.fabric.

#include "SwitchSide.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace poldsim {

struct SpHca {  // an HCA as the service processor lists it
    uint32_t handle = 0;
    uint32_t status = 0;
    uint16_t ccin = 0;
    std::string loc;
    std::string vpd;  // raw bytes, zero bytes allowed
};

struct LhcaPort {
    uint64_t guid = 0;
    uint64_t prefix = 0;
    uint64_t nbr = 0;
    uint16_t num = 0;
    uint16_t nbrnum = 0;
    uint8_t phys = 0;
    uint8_t state = 0;
};

struct Lhca {
    uint16_t lpar = 0;  // 0xFFFF: a record that belongs to no partition
    uint64_t guid = 0;
    std::vector<LhcaPort> ports;
};

struct LswPort {
    uint64_t nbr = 0;
    uint16_t num = 0;
    uint16_t nbrnum = 0;
    uint8_t phys = 0;
    uint8_t state = 0;
};

struct Lsw {
    uint64_t prefix = 0;
    uint64_t guid = 0;
    std::vector<LswPort> ports;
};

struct PortCounters {
    uint16_t sec = 0;
    uint8_t lerc = 0;
    uint8_t ldc = 0;
    uint32_t pre = 0;
    uint32_t prpe = 0;
    uint32_t prsre = 0;
    uint32_t ptd = 0;
    uint8_t llie = 0;
    uint8_t eboe = 0;
    uint16_t vl15d = 0;
    uint64_t ptda = 0;
    uint64_t prda = 0;
};

struct Hca {  // an HCA as the hypervisor lists it
    uint32_t drc = 0;
    uint8_t iface = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    uint8_t alloc = 0;
    uint8_t state = 0;
    std::string loc;
    std::vector<Lhca> lhcas;
    std::vector<Lsw> lsws;
    std::map<uint16_t, PortCounters> counters;  // by port number (1, 2)
    std::map<uint16_t, uint8_t> diag;           // diagnostics mode by port, set by requests
};

struct Server {
    std::string name;
    std::string mtms;
    uint16_t frame = 0;
    uint8_t cage = 0;
    uint8_t power = 0;
    uint8_t run = 0;
    std::vector<SpHca> sphcas;
    std::vector<Hca> hcas;
    std::vector<std::pair<uint16_t, std::string>> lpars;  // in file order
    uint32_t event_mask = 0;  // set by the set-event-subscription request
    uint32_t notice_token = 0;  // token of its last hypervisor notice sent by "set ... notify"
    size_t generated = 0;       // its number (from 1) when --generate-sps made it; 0 for the file's own
    // false while a generated server's HCAs and partitions are not stored:
    // they are built for each answer (Fabric::expand stores them), so that
    // thousands of servers with thousands of logical HCAs take no memory.
    bool expanded = true;
};

struct Sp {
    size_t server = 0;  // index into Fabric::servers
    uint32_t vport = 0;
    std::string ip;
    uint16_t version = 0;
    uint16_t role = 1;
};

struct Bpc {
    std::string name;
    uint32_t vport = 0;
    std::string ip;
    std::string mtms;
    uint16_t version = 0;
};

struct Switch {
    std::string name;
    uint32_t addr = 0;  // first octet most significant
};

struct Peer {
    uint8_t status = 0;
    uint32_t ip = 0;
    uint32_t reserved = 0;
    std::string mtms;
    std::string version;
    std::string ela;
    std::string qorn;
};

// Field widths of a peer-console record.
const size_t PEER_RECORD_SIZE = 100;
const size_t PEER_MTMS_MAX = 20;
const size_t PEER_VERSION_MAX = 30;
const size_t PEER_ELA_MAX = 12;
const size_t PEER_QORN_MAX = 12;
// Longest free text (names, location codes, IP texts) the simulator takes.
const size_t TEXT_MAX = 1024;

struct FaultLine {
    int line = 0;
    std::string text;
};

struct Fabric {
    std::vector<Server> servers;
    std::vector<Sp> sps;
    std::vector<Bpc> bpcs;
    std::vector<Switch> switches;
    std::vector<Peer> peers;
    size_t page_hca_info = 0;  // records per hypervisor HCA-information answer; 0: no limit
    size_t page_topology = 0;  // records per topology answer; 0: no limit
    std::vector<FaultLine> faults;
    // Checked and kept; the hardware server answers nothing from it.
    SwitchSide switch_side;
    // What --generate-sps, --generate-hcas and --generate-lpars added.
    size_t generated_sps = 0;
    size_t generated_hcas = 0;
    size_t generated_lpars = 0;

    // Lookups; nullptr when absent.
    const Sp* spByVport(uint32_t vport) const;
    const Bpc* bpcByVport(uint32_t vport) const;
    Server* serverByVport(uint32_t vport);
    // The index of the server of that name; false when none has it.
    bool serverNamed(const std::string& name, size_t& index) const;
    // The first service processor of a server (its primary when it has one).
    const Sp* primarySp(size_t server) const;
    // Stores a generated server's HCAs and partitions (see Server::expanded).
    void expand(Server& s) const;
};

// Reads a fabric file. On failure, err is "FILE:LINE: reason" (LINE 0 when
// the file cannot be read).
bool loadFabric(const std::string& path, Fabric& fabric, std::string& err);
// The same from text already in memory; name stands for FILE in err.
bool parseFabric(const std::string& name, const std::string& text, Fabric& fabric, std::string& err);

// Appends n generated servers, each with one primary service processor, for
// load tests. Server i (from 1) is named "gen-i", has the MTMS
// "9999-GEN*" and i in seven digits, and its service processor the vport
// GENERATED_VPORT_BASE + i and the address 10.x.y.z with x.y.z the three low
// bytes of i. false with a reason (nothing added) when a vport is taken or
// the service-processor list would not fit one answer.
const uint32_t GENERATED_VPORT_BASE = 0x00100000u;
bool generateServiceProcessors(Fabric& fabric, size_t n, std::string& err);

// Gives every generated server hcas HCAs (1..32) in both views and lpars
// named partitions (0..254), with per HCA lpars two-port logical HCAs and
// two logical switches of lpars + 1 ports (README.md: the scheme). The
// servers stay unexpanded. false with a reason (nothing changed) when a
// count is out of range or an answer would pass 65535 bytes.
const size_t GENERATED_HCAS_MAX = 32;
const size_t GENERATED_LPARS_MAX = 254;
bool generateServerHcas(Fabric& fabric, size_t hcas, size_t lpars, std::string& err);
// Builds generated server s's HCAs and partitions into it.
void expandGenerated(Server& s, size_t hcas, size_t lpars);

} // namespace poldsim

#endif
