// Cost of the switch daemon's operator commands against one simulated switch
// (commands.fabric, a real snmpd agent), each beside a raw net-snmp baseline
// in the same run:
//   - IO_ADMIN through processCmd (request queued, processed, DEV_REPLY
//     taken from out_nm_queue): p50, p99 and commands/s, against one raw
//     snmp_sess_synch_response SET of the same binding;
//   - READ_STATISTICS the same way, against 16 raw GETs of the same OIDs;
//   - READ_STATISTICS against a silent endpoint with time-out T, as a
//     multiple of T.
// Ratios are printed, never checked.
//   smd_cmd_bench [--runs K]   (root: its own network namespace; --help)

#include "BenchNetns.h"
#include "BenchProgram.h"
#include "BenchSnmp.h"
#include "NmMsg.h"
#include "Qornsmd.h"
#include "QornsmdTestAccess.h"
#include "UdpListener.h"
#include "WireCodec.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using qornbench::median;
using qornbench::now;
using qornbench::run;

const std::string LAUNCHER = std::string(QORN_SOURCE_DIR) + "/sim/switches/switches.py";
const std::string FABRIC_GEN = std::string(QORN_BINARY_DIR) + "/sim/fabric_gen";
const std::string FABRIC = std::string(QORN_SOURCE_DIR) + "/tests/fixtures/qornsmd/commands.fabric";
const int DEV = 10005;

double pct(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * p))];
}

NmMsg readStatistics()
{
    NmMsg m;
    m.msgReadStatistics(3, "loc", DEV, "3", "00:05:AD:00:00:01:02:03", "fe:80:00:00:00:00:00:00");
    return m;
}

NmMsg admin()
{
    NmMsg m;
    m.msgAdministrate(3, "U6193.120.SN1-P1-C3-T7", true);
    m.setDestination(DEV);
    return m;
}

// One command through processCmd, its reply taken: seconds.
double command(Qornsmd& d, NmMsg req)
{
    const double t0 = now();
    QornsmdTestAccess::add(d, d.in_nm_queue, req);
    bool removed = false;
    d.processCmd(req, removed);
    if (!removed)
        QornsmdTestAccess::remove(d, d.in_nm_queue, req);
    for (NmMsg& m : QornsmdTestAccess::entries(d, d.out_nm_queue))
        QornsmdTestAccess::remove(d, d.out_nm_queue, m);
    return now() - t0;
}

// One raw exchange of pdu on an open net-snmp session: seconds.
double raw(void* sess, netsnmp_pdu* pdu)
{
    const double t0 = now();
    netsnmp_pdu* response = nullptr;
    snmp_sess_synch_response(sess, pdu, &response);
    if (response != nullptr)
        snmp_free_pdu(response);
    return now() - t0;
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& base)
{
    const double m = median(ours), b = std::max(median(base), 1e-9);
    std::printf("%-34s p50 %8.3f ms  p99 %8.3f ms  %8.1f /s   raw p50 %8.3f ms   ratio %5.2f x\n", what, m * 1e3,
                pct(ours, 0.99) * 1e3, m > 0 ? 1.0 / m : 0.0, b * 1e3, m / b);
}

} // namespace

int main(int argc, char** argv)
{
    if (qornbench::wantsHelp(argc, argv)) {
        std::printf("usage: smd_cmd_bench [--runs K]\n\n"
                    "In a private network namespace (root), starts one simulated switch and times K IO_ADMIN and\n"
                    "READ_STATISTICS requests through the switch daemon's processCmd (default 200, at most 10000)\n"
                    "beside raw net-snmp exchanges of the same bindings, then one READ_STATISTICS to a silent\n"
                    "endpoint as a multiple of the session time-out.\n");
        return 0;
    }
    int runs = 200;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0 && std::atoi(argv[2]) <= 10000)
        runs = std::atoi(argv[2]);
    else if (argc != 1) {
        std::fprintf(stderr, "smd_cmd_bench: usage: smd_cmd_bench [--runs K]\n");
        return 2;
    }
    if (!qornbench::enterNetns()) {
        std::perror("smd_cmd_bench: private network namespace (needs root)");
        return 1;
    }
    qornbench::ScratchDir scratch("/tmp/smd-cmd-bench-XXXXXX");
    if (!scratch.ok()) {
        std::perror("smd_cmd_bench: scratch directory");
        return 1;
    }
    const std::string root = scratch.path();
    qornbench::setUpSnmpBench(root);
    const std::string dir = root + "/switches";
    if (run({"/usr/bin/python3", LAUNCHER, "up", FABRIC, "--dir", dir, "--fabric-gen", FABRIC_GEN}) != 0) {
        std::fprintf(stderr, "smd_cmd_bench: the simulated switch did not come up\n");
        run({"/usr/bin/python3", LAUNCHER, "down", dir});
        return 1;
    }

    auto daemon = std::make_unique<Qornsmd>();
    QornsmdTestAccess::nameQueues(*daemon);
    QornsmdTestAccess::setRecord(*daemon, DevMap(DEV, "127.0.0.11", DevMap::SEQ_EMPTY));

    // The raw baseline's session, as the Session opens its own.
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_2c;
    std::string peer = "127.0.0.11", community = "private";
    s.peername = &peer[0];
    s.community = reinterpret_cast<u_char*>(&community[0]);
    s.community_len = community.size();
    s.timeout = 2000000;
    s.retries = 1;
    void* sess = snmp_sess_open(&s);
    if (sess == nullptr) {
        std::fprintf(stderr, "smd_cmd_bench: raw session refused\n");
        run({"/usr/bin/python3", LAUNCHER, "down", dir});
        return 1;
    }

    const oid admin_oid[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 199};
    std::vector<double> ours, base;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(command(*daemon, admin()));
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
        snmp_add_var(pdu, admin_oid, 11, 'i', "1");
        base.push_back(raw(sess, pdu));
    }
    report("IO_ADMIN", ours, base);

    ours.clear();
    base.clear();
    const oid index[] = {254, 128, 0, 0, 0, 0, 0, 0, 0, 5, 173, 0, 0, 1, 2, 3, 3};
    for (int i = 0; i < runs; ++i) {
        ours.push_back(command(*daemon, readStatistics()));
        double t = 0;
        for (oid column = 5; column <= 20; ++column) {
            std::vector<oid> name = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 2, 1, column};
            name.insert(name.end(), index, index + 17);
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
            snmp_add_null_var(pdu, name.data(), name.size());
            t += raw(sess, pdu);
        }
        base.push_back(t);
    }
    report("READ_STATISTICS (16 GETs)", ours, base);
    snmp_sess_close(sess);

    // A silent endpoint: one time-out T, then the read answers.
    qorntest::UdpListener silent("127.0.0.9", 161);
    SnmpSettings settings = processSnmpSettings();
    settings.timeout_us = 200000;
    settings.retries = 0;
    setProcessSnmpSettings(settings);
    QornsmdTestAccess::setRecord(*daemon, DevMap(DEV, "127.0.0.9", DevMap::SEQ_EMPTY));
    const double t = command(*daemon, readStatistics());
    std::printf("READ_STATISTICS, silent endpoint:  %.2f x the time-out (T = %.0f ms)\n", t / 0.2, 200.0);

    daemon.reset();
    run({"/usr/bin/python3", LAUNCHER, "down", dir});
    return 0;
}
