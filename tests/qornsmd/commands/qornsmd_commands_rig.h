#ifndef QORNSMD_COMMANDS_RIG_H
#define QORNSMD_COMMANDS_RIG_H

// The operator-command tests' rig, inside runInNetns: the daemon object in
// the test's process, the one simulated switch of commands.fabric
// (127.0.0.11, device 10005), and one request at a time through processCmd,
// removed afterwards as the in-queue worker would.

#include "qornsmd_test_util.h"

#include "WireCodec.h"

#include <fstream>
#include <sstream>

namespace cmdtest {

const int DEV = 10005;
const int SRC = 3;
const std::string LOC = "U6193.120.SN1-P1-C3-T7";

inline std::string fabric() { return std::string(QORN_SOURCE_DIR) + "/tests/fixtures/qornsmd/commands.fabric"; }

inline std::string i32(int32_t v)
{
    std::string s;
    wire::appendI32le(s, v);
    return s;
}

inline std::string z(const std::string& s) { return s + std::string(1, '\0'); }

// The slot-3 chip's node GUID and the default subnet prefix, as the
// statistics requests write them.
const std::string GUID = "00:05:AD:00:00:01:02:03";
const std::string PFX = "fe:80:00:00:00:00:00:00";

// A statistics request's payload: location, port, node GUID, prefix.
inline std::string stats(const std::string& port, const std::string& guid = GUID, const std::string& pfx = PFX)
{
    return z("loc") + z(port) + z(guid) + z(pfx);
}

// An NM_REPLY's code and text.
inline std::pair<int32_t, std::string> nmReply(const NmMsg& m)
{
    const std::string p = m.getPayload();
    if (m.getCommand() != NM_REPLY || p.size() < 4)
        return {1, "not an NM_REPLY"};
    return {wire::getI32le(p.data()), p.substr(4)};
}

inline std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

struct Done {
    bool removed_by_cmd = false;
    std::vector<NmMsg> replies;   // what was queued for the hub
    std::vector<std::string> sets; // new sets.log lines, "OID TYPE VALUE"
    size_t gets = 0;              // new gets.log lines
    int in_left = 0;              // requests still queued after the worker's removal
};

struct Rig {
    smdtest::Daemon d;
    qorntest::SwitchRig sw;
    explicit Rig(const std::string& settings = "read_community=public\nwrite_community=private\n"
                                               "timeout_ms=300\nretries=0\n")
        : d(settings), sw(QORN_SOURCE_DIR, QORN_BINARY_DIR, d.root.path(), fabric())
    {
        // The rig wrote its own settings file: ours again, then loaded.
        qorntest::writeSnmpSettings(d.root.path(), settings);
        loadProcessSnmpSettings();
        smdtest::A::setRecord(*d, DevMap(DEV, "127.0.0.11", DevMap::SEQ_EMPTY));
    }
    std::vector<std::string> sets() const { return fileLines(sw.switchDir("sw1") + "/sets.log"); }
    std::vector<std::string> gets() const { return fileLines(sw.switchDir("sw1") + "/gets.log"); }

    // One request through processCmd; the in-queue worker's removal after.
    Done run(int sub, const std::string& payload, int seq = 501, int dev = DEV)
    {
        const size_t sets0 = sets().size(), gets0 = gets().size();
        NmMsg req = smdtest::message(APPL_QUERY, sub, seq, SRC, dev, SEND, payload);
        smdtest::A::add(*d, d->in_nm_queue, req);
        Done r;
        d->processCmd(req, r.removed_by_cmd);
        if (!r.removed_by_cmd)
            smdtest::A::remove(*d, d->in_nm_queue, req);
        r.in_left = smdtest::A::size(*d, d->in_nm_queue);
        for (NmMsg& m : d.out()) {
            r.replies.push_back(m);
            smdtest::A::remove(*d, d->out_nm_queue, m);
        }
        const std::vector<std::string> s = sets(), g = gets();
        for (size_t i = sets0; i < s.size(); ++i)
            r.sets.push_back(s[i].rfind("SET ", 0) == 0 ? s[i].substr(4) : s[i]);
        r.gets = g.size() - gets0;
        return r;
    }
};

} // namespace cmdtest

#endif
