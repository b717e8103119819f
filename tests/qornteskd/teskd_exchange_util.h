#ifndef TESKD_EXCHANGE_UTIL_H
#define TESKD_EXCHANGE_UTIL_H

// A service-processor daemon in the test's process, without sockets, under a
// fake clock: hub requests go into nm_in_queue, one pass of the hub-request
// thread or one reply of the reply thread is run, and the queues are looked
// at. Servers of the map: 10000 (vport 0x101, 24-inch frame, one HCA known to
// both tables), 10001 (vport 0x102, 19-inch), 10002 (no vport yet).

#include "QornteskdTestAccess.h"
#include "nmmsg_test_access.h"

#include "FakeClock.h"
#include "PoldMsg.h"
#include "ScratchRoot.h"
#include "hexbytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace teskdtest {

const char* const HCA_LOC = "U1234.AB1.0212345-P1-C8";
const char* const PORT1 = "U1234.AB1.0212345-P1-C8-T1";
const int HCA_DRC = 0x21010001;
const int HCA_HANDLE = 7;

inline std::string hex(const std::string& s) { return hexbytes::toSpacedHex(s); }

inline std::string le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A hardware-server message as the poll loop would queue it: header bytes
// written here field by field (magic, major, minor, length, vport, a 2-byte
// field, correlator sequence, device id, 8 zero bytes).
inline PoldMsg answer(unsigned char major, unsigned char minor, uint32_t vport, int seq,
                      int devid, const std::string& payload)
{
    std::string h = "\xAB\xAB\xAB\xAB";
    h.push_back(static_cast<char>(major));
    h.push_back(static_cast<char>(minor));
    h += le16(static_cast<unsigned>(payload.size()));
    h += le32(vport);
    h += "\x2C\x01";
    h += le32(static_cast<uint32_t>(seq));
    h += le32(static_cast<uint32_t>(devid));
    h += std::string(8, '\0');
    PoldMsg m(h, payload);
    m.msgReceived();
    return m;
}

// A pass-through answer body of n bytes: operation (big-endian at 20) and
// service-processor status (big-endian at 22).
inline std::string passThru(size_t n, uint16_t op, uint16_t status = 0)
{
    std::string p(n, '\0');
    if (n >= 22) {
        p[20] = static_cast<char>(op >> 8);
        p[21] = static_cast<char>(op & 0xFF);
    }
    if (n >= 24) {
        p[22] = static_cast<char>(status >> 8);
        p[23] = static_cast<char>(status & 0xFF);
    }
    return p;
}

inline uint16_t opOf(const PoldMsg& m)
{
    const std::string& p = m.getPayload();
    return p.size() < 22 ? 0
                         : static_cast<uint16_t>((static_cast<unsigned char>(p[20]) << 8) |
                                                 static_cast<unsigned char>(p[21]));
}

class TeskdExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.reset(new qorntest::TeskdHarness());
        q().pold_devs.withMap([](std::map<int, PoldDevice>& devs) {
            PoldDevice a(10000);
            a.setVport(0x101);
            a.setFrame24(true);
            a.addZaltHca(HCA_LOC, HCA_DRC);
            a.addTeskHca(HCA_LOC, HCA_HANDLE);
            PoldDevice b(10001);
            b.setVport(0x102);
            PoldDevice c(10002);
            devs.emplace(10000, a);
            devs.emplace(10001, b);
            devs.emplace(10002, c);
        });
    }
    void TearDown() override { h.reset(); }

    Qornteskd& q() { return h->q(); }
    void add(NmMsg m)
    {
        // As the poll loop queues what it read.
        m.msgReSend();
        ASSERT_EQ(q().nm_in_queue.addQueue(m, q().nm_trace, "TEST"), 0);
    }
    int pass() { return QornteskdTestAccess::nmPass(q()); }
    int reply(PoldMsg m) { return QornteskdTestAccess::handlePold(q(), m); }
    std::vector<NmMsg> in() { return h->nmIn(); }
    std::vector<NmMsg> out() { return h->nmOut(); }
    std::deque<PoldMsg> sent() { return h->poldOut(); }
    void clearSent() { q().pold_out_queue.clearQueue(q().nm_trace, "TEST"); }
    void clearOut() { q().nm_out_queue.clearQueue(q().nm_trace, "TEST"); }
    size_t traced(const std::string& s) { return qorntest::countOccurrences(h->trace(), s); }
    void advance(int seconds) { clock.advance(std::chrono::seconds(seconds)); }

    static NmMsg stats(eNmMsgSubCommand scmd, int dest, const std::string& loc,
                       const std::string& port, unsigned char mode = 3, int src = 7)
    {
        NmMsg m;
        if (scmd == RESET_STATISTICS)
            m.msgResetStatistics(src, loc, dest, port, "", "");
        else if (scmd == READ_STATISTICS)
            m.msgReadStatistics(src, loc, dest, port, "", "");
        else if (scmd == SET_DIAGNOSTICS_MODE)
            m.msgSetDiagnosticsMode(src, loc, dest, port, "", "", mode);
        else
            m.msgGetDiagnosticsMode(src, loc, dest, port, "", "");
        return m;
    }
    static NmMsg explore(int dest, int src = 7)
    {
        NmMsg m;
        m.msgExplore(src, dest);
        return m;
    }

    qorntest::ScratchRoot root;
    qorntest::ScopedFakeClock clock;
    std::unique_ptr<qorntest::TeskdHarness> h;
};

} // namespace teskdtest

#endif
