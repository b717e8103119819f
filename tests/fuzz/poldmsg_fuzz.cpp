// Replies and notices of the hardware server come from a peer: every test,
// reader, record accessor and walk of PoldMsg must stay inside the payload
// whatever the frame holds, and never hang. Beyond the sanitizers, this
// checks what the walks promise: each record they yield lies wholly inside
// the payload, in order, no more than announced, and an early stop comes with
// an "ERROR: " line.
//
// Input: a whole frame (30-byte header and payload); shorter input is taken
// as the payload of a pass-through response. The seeds are the bytes of the
// fixtures in tests/fixtures/pold, one file each.

#include "NmTrace.h"
#include "PoldMsg.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string APPL = "FUZZ";
// Set once in LLVMFuzzerInitialize and shared by all inputs. accessors, walks and readers
// dereference it without a null test, so it has to exist before the first input runs.
NmTrace* trace = nullptr;
std::string trace_dir;

// Exit handler. The trace object goes first so that it no longer has the files in use, then the
// files, then the directory, because rmdir removes only an empty one. A rotated file that was
// never written just makes std::remove fail, and that result is ignored.
void removeTrace()
{
    delete trace;
    trace = nullptr;
    const std::string file = trace_dir + "/trace";
    for (const char* suffix : {"", ".1", ".2"})
        std::remove((file + suffix).c_str());
    rmdir(trace_dir.c_str());
}

// Aborting is what turns a broken promise into a crash that the fuzzer reports together with its
// input. Unlike assert, this still works in a build with NDEBUG.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "poldmsg_fuzz: %s\n", what);
        std::abort();
    }
}

// Reads a length field straight from the payload, apart from PoldMsg, so that the walks can be
// compared with a second reading. A field that does not fit gives 0.
uint64_t be16At(const std::string& p, uint64_t off)
{
    if (off + 2 > p.size())
        return 0;
    // The casts through unsigned char prevent sign extension where char is signed. Bytes 0x01 0x2C
    // give 0x012C, which is 300.
    return static_cast<uint64_t>(static_cast<unsigned char>(p[off])) << 8 |
           static_cast<unsigned char>(p[off + 1]);
}

// A record of len bytes at data offset o lies wholly inside the payload.
bool inside(const std::string& p, uint64_t o, uint64_t len)
{
    // The 64-bit sum cannot wrap for a 32-bit offset. With a 24-byte header and a payload of 40
    // bytes, offset 10 with length 6 ends exactly at 40 and passes; length 7 fails.
    return MARV_HEADER_LEN + o + len <= p.size();
}

void endOfWalk(bool complete, const std::string& error)
{
    // Completion and an empty error must go together: a finished walk with an error text fails
    // here, and so does a stopped walk without one.
    check(complete == error.empty(), "a walk's error line and its completion disagree");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    check(complete || error.rfind("ERROR: ", 0) == 0, "an early stop without an ERROR: line");
}

// Offsets in order, each record past the one before.
void ordered(const std::vector<uint32_t>& offsets, uint64_t min_len)
{
    // Starting at 1 lets empty and single-entry lists pass. With min_len 2, offsets 10 and 12 are
    // accepted, while 10 and 11, a repeated offset or a step backwards abort.
    for (size_t i = 1; i < offsets.size(); ++i)
        check(uint64_t(offsets[i - 1]) + min_len <= offsets[i], "walk records overlap");
}

// Every record accessor at data offset o; past the payload end each reads 0.
void accessors(const PoldMsg& m, unsigned int o)
{
    // The first term is widened so that the additions are done in 64 bits. Short of the payload
    // end the values are not judged; the calls are made there to let the sanitizers see any stray
    // read.
    const uint64_t sum = uint64_t(m.getHcaRecordSize(o)) + m.getHcaHandle(o) + m.getHcaStatus(o) +
                         m.getHcaCCIN(o) + m.getZaltHcaInterface(o) + m.getZaltHcaConnState(o) +
                         m.getZaltHcaKelmAllocation(o) + m.getZaltHcaState(o) +
                         m.getZaltHcaDrcIndex(o) + m.getZaltHcaLocCodeSize(o) + m.getLparID(o) +
                         m.getNumPorts(o) + m.getGUID(o) + m.getSubnetPrefix(o) +
                         m.getPortNumber(o) + m.getPortState(o) + m.getZaltAsyncDrcIndex(o) +
                         m.getLparChangeFlags(o) + m.getNumHcaChanges(o) +
                         m.getZaltAsyncLparID(o) + m.getHcaChange(o) +
                         m.getNumTopologyChanges(o);
    const std::string loc = m.getHcaLocCode(o, *trace, APPL);
    const std::string zloc = m.getZaltHcaLocCode(o, *trace, APPL);
    // Compared in 64 bits, so a huge offset counts as past the end instead of wrapping. With a
    // 24-byte header and a 26-byte payload, offset 2 must give zeros, while offset 1 still has one
    // byte left and is only exercised.
    if (uint64_t(MARV_HEADER_LEN) + o >= m.getPayload().size())
        check(sum == 0 && zloc.empty(), "an accessor read past the payload end");
    // This location code has its own base, MARV_NAME_OFFSET, so its limit is tested separately
    // from the others.
    if (uint64_t(MARV_NAME_OFFSET) + o >= m.getPayload().size())
        check(loc.empty(), "a location code read past the payload end");
}

// Runs the five walks on one message. The offsets they yield count from the end of the
// MARV_HEADER_LEN bytes, so the header length is added before the payload is indexed directly.
void walks(const PoldMsg& m)
{
    const std::string& p = m.getPayload();
    NmTrace& tr = *trace;

    const PoldRecordWalk hca = m.walkCecHcaInfo(tr, APPL);
    endOfWalk(hca.complete, hca.error);
    check(hca.records.size() <= hca.announced, "more server HCA records than announced");
    // An implication: a walk that stopped early may hold fewer records than announced, but a
    // complete one must hold exactly that number.
    check(!hca.complete || hca.records.size() == hca.announced, "a short walk called complete");
    for (uint32_t o : hca.records) {
        // The record starts with its own two-byte length. If even that lies past the payload,
        // be16At returns 0 and the minimum length test below fails.
        const uint64_t size = be16At(p, MARV_HEADER_LEN + uint64_t(o));
        check(size >= MARV_HCA_RECORD_FIXED_LEN && inside(p, o, size), "server HCA record outside");
        accessors(m, o);
        accessors(m, o + 14);
    }
    ordered(hca.records, MARV_HCA_RECORD_FIXED_LEN);

    const PoldRecordWalk zhca = m.walkZaltHcaInfo(tr, APPL);
    endOfWalk(zhca.complete, zhca.error);
    check(zhca.records.size() <= zhca.announced, "more hypervisor HCA records than announced");
    check(!zhca.complete || zhca.records.size() == zhca.announced, "a short walk called complete");
    for (uint32_t o : zhca.records) {
        // The two bytes at 12 give the length of the variable part, which comes on top of the
        // fixed length. If they read as 0, the fixed part must still fit.
        const uint64_t lc = be16At(p, MARV_HEADER_LEN + uint64_t(o) + 12);
        check(inside(p, o, ZALT_HCA_RECORD_FIXED_LEN + lc), "hypervisor HCA record outside");
        accessors(m, o + 8);
        accessors(m, o + 16);
    }
    ordered(zhca.records, ZALT_HCA_RECORD_FIXED_LEN);

    const PoldTopologyWalk topo = m.walkHcaTopology(tr, APPL);
    endOfWalk(topo.complete, topo.error);
    // One list holds both kinds, so its limit is the sum of the two counts, widened to avoid
    // wrapping. Skipped records count towards it as well.
    check(topo.records.size() <= uint64_t(topo.lhcas_announced) + topo.lsws_announced,
          "more topology records than announced");
    check(!topo.complete ||
              topo.records.size() == uint64_t(topo.lhcas_announced) + topo.lsws_announced,
          "a short topology walk called complete");
    // Latches at the first switch record. From then on any other kind aborts, a skipped record
    // included.
    bool seen_lsw = false;
    for (const PoldTopoRecord& r : topo.records) {
        uint64_t len = 0;
        switch (r.kind) {
        case PoldTopoRecord::SKIPPED:
            len = ZALT_LHCA_SKIP_LEN;
            check(r.ports.empty(), "ports of a skipped record");
            break;
        case PoldTopoRecord::LHCA:
            // The length follows from the number of ports the walk listed: three ports make the
            // fixed part plus three port blocks.
            len = ZALT_LHCA_FIXED_LEN + uint64_t(ZALT_LHCA_PORT_LEN) * r.ports.size();
            break;
        case PoldTopoRecord::LSW:
            len = ZALT_LSW_FIXED_LEN + uint64_t(ZALT_LSW_PORT_LEN) * r.ports.size();
            break;
        }
        check(!seen_lsw || r.kind == PoldTopoRecord::LSW, "a logical HCA after the switches");
        seen_lsw = seen_lsw || r.kind == PoldTopoRecord::LSW;
        check(inside(p, r.offset, len), "topology record outside");
        accessors(m, r.offset);
        // Port offsets are data offsets of their own, not relative to the record, so each block is
        // tested against the payload separately.
        for (uint32_t port : r.ports) {
            check(inside(p, port, r.kind == PoldTopoRecord::LSW ? ZALT_LSW_PORT_LEN
                                                                : ZALT_LHCA_PORT_LEN),
                  "topology port block outside");
            accessors(m, port);
        }
    }

    const PoldRecordWalk lpars = m.walkLparChange(tr, APPL);
    endOfWalk(lpars.complete, lpars.error);
    check(lpars.records.size() <= lpars.announced, "more partition ids than announced");
    for (uint32_t o : lpars.records) {
        check(inside(p, o, 2), "partition id outside");
        accessors(m, o);
    }
    ordered(lpars.records, 2);

    const PoldHcaChangeWalk hc = m.walkHcaChange(tr, APPL);
    endOfWalk(hc.complete, hc.error);
    // The division rounds down, so a trailing part of a record does not allow one more entry.
    check(hc.sma.size() <= hc.sma_bytes / ZALT_SMA_RECORD_LEN, "more SMA records than bytes");
    check(hc.assignments.size() <= hc.assignments_announced, "more assignments than announced");
    check(hc.topology.size() <= hc.topology_announced, "more topology changes than announced");
    for (uint32_t o : hc.sma)
        check(inside(p, o, ZALT_SMA_RECORD_LEN), "SMA record outside");
    for (uint32_t o : hc.assignments)
        check(inside(p, o, ZALT_ASSIGN_RECORD_LEN), "assignment outside");
    for (uint32_t o : hc.topology)
        check(inside(p, o, ZALT_TOPO_CHANGE_RECORD_LEN), "topology change outside");
    // The adapter offset is used only when has_adapter is set, here and in the list below.
    check(!hc.has_adapter || inside(p, hc.adapter, 2), "adapter field outside");
    // Joined in the order the sections must have in the payload: SMA records, assignments,
    // adapter, topology changes. One call to ordered then also covers the borders between
    // sections. The minimum of 2 is the adapter field's length, the one spacing applied to the
    // whole mixed list.
    std::vector<uint32_t> all = hc.sma;
    all.insert(all.end(), hc.assignments.begin(), hc.assignments.end());
    if (hc.has_adapter)
        all.push_back(hc.adapter);
    all.insert(all.end(), hc.topology.begin(), hc.topology.end());
    ordered(all, 2);
    for (uint32_t o : all) {
        accessors(m, o);
        accessors(m, o + 4);
    }
}

using Test = bool (PoldMsg::*)(NmTrace&, const std::string&) const;
using PlainTest = bool (PoldMsg::*)() const;

// The element type selects the overload that takes a trace and a name. Entries are paired by index
// with PLAIN_TESTS, so a new test goes into both tables at the same position; the loop in readers
// takes its bound from this table.
const Test TESTS[] = {
    &PoldMsg::isPoldRegisterMaskOperation, &PoldMsg::isCecEventMaskOperation,
    &PoldMsg::isCecRegisterAsyncOperation, &PoldMsg::isCecNameOperation,
    &PoldMsg::isCecFrameCageOperation,     &PoldMsg::isCecStateOperation,
    &PoldMsg::isCecHcaInfoOperation,       &PoldMsg::isCecVpdOperation,
    &PoldMsg::isCecChangeAsync,            &PoldMsg::isZaltLparChangeAsync,
    &PoldMsg::isZaltHcaChangeAsync,        &PoldMsg::isZaltHcaInfoOperation,
    &PoldMsg::isZaltHcaTopologyOperation,  &PoldMsg::isZaltLparNameOperation,
    &PoldMsg::isAckAsyncOperation,         &PoldMsg::isResetStatisticsOperation,
    &PoldMsg::isReadStatisticsOperation,   &PoldMsg::isSetDiagnosticsModeOperation,
    &PoldMsg::isGetDiagnosticsModeOperation,
};

const PlainTest PLAIN_TESTS[] = {
    &PoldMsg::isPoldRegisterMaskOperation, &PoldMsg::isCecEventMaskOperation,
    &PoldMsg::isCecRegisterAsyncOperation, &PoldMsg::isCecNameOperation,
    &PoldMsg::isCecFrameCageOperation,     &PoldMsg::isCecStateOperation,
    &PoldMsg::isCecHcaInfoOperation,       &PoldMsg::isCecVpdOperation,
    &PoldMsg::isCecChangeAsync,            &PoldMsg::isZaltLparChangeAsync,
    &PoldMsg::isZaltHcaChangeAsync,        &PoldMsg::isZaltHcaInfoOperation,
    &PoldMsg::isZaltHcaTopologyOperation,  &PoldMsg::isZaltLparNameOperation,
    &PoldMsg::isAckAsyncOperation,         &PoldMsg::isResetStatisticsOperation,
    &PoldMsg::isReadStatisticsOperation,   &PoldMsg::isSetDiagnosticsModeOperation,
    &PoldMsg::isGetDiagnosticsModeOperation,
};

// Calls the operation tests and the getters outside the walks on any message, whatever its opcode,
// so each must cope with a payload meant for another operation.
void readers(const PoldMsg& m)
{
    const std::string& p = m.getPayload();
    NmTrace& tr = *trace;

    // Being volatile, it makes the results count as used, so the compiler cannot drop the reads
    // whose values nothing checks.
    volatile uint64_t sink = 0;
    sink = sink + m.getMajor() + m.getMinor() + m.getVport() + m.getPayloadBytes() +
           static_cast<uint32_t>(m.getCorrelatorSeq()) +
           static_cast<uint32_t>(m.getCorrelatorDevId()) +
           static_cast<uint32_t>(m.getCorrelatorDRCindex()) +
           static_cast<uint64_t>(m.getCorrelatorNodeGuid()) +
           static_cast<uint16_t>(m.getCorrelatorLparId()) + m.isMatch(m) + m.isPoldFailed();

    check(p.size() >= 2 || m.getPoldReturnCode() == 0, "a return code from nothing");
    sink = sink + m.getTeskOperation(tr, APPL) + static_cast<uint16_t>(m.getTeskStatus(tr, APPL)) +
           static_cast<uint32_t>(m.getTeskCorrelator(tr, APPL)) + m.getRegisterMask(tr, APPL) +
           m.getCecEventMask(tr, APPL);

    // Whatever the opcode, every test gives the same answer in both forms.
    for (size_t i = 0; i < sizeof TESTS / sizeof TESTS[0]; ++i)
        check((m.*TESTS[i])(tr, APPL) == (m.*PLAIN_TESTS[i])(), "the two forms of a test differ");

    // The data reply; the plain forms differ only in where the dump goes.
    const std::string ip = m.getTeskDataIpAddr(tr);
    const std::string mtms = m.getTeskDataMtms(tr);
    // Strictly less: at least one payload byte must remain after the text. An empty result passes
    // separately, since the payload may be shorter than the offset itself.
    check(ip.size() + TESK_DATA_IPADDR_OFFSET < p.size() || ip.empty(), "address past the end");
    check(mtms.size() + TESK_DATA_IPADDR_OFFSET < p.size() || mtms.empty(), "MTMS past the end");
    sink = sink + m.getTeskDataTeskMajorVersion(tr) + m.getTeskDataTeskRole(tr);

    const std::string name = m.getCecName(tr, APPL);
    // Here the text may run up to the last payload byte, hence the <=.
    check(name.size() + MARV_NAME_OFFSET <= p.size() || name.empty(), "a name past the end");
    const std::string vpd = m.getCecVPD(tr, APPL);
    check(vpd.size() + MARV_HCA_VPD_DATA_OFFSET <= p.size() || vpd.empty(), "VPD past the end");
    const std::string lpar = m.getLparName(tr, APPL);
    check(lpar.size() + MARV_LPAR_NAME_OFFSET <= p.size() || lpar.empty(),
          "a partition name past the end");
    sink = sink + static_cast<uint16_t>(m.getCecFrame(tr, APPL)) +
           static_cast<uint8_t>(m.getCecCage(tr, APPL)) +
           static_cast<uint8_t>(m.getCecPowerState(tr, APPL)) +
           static_cast<uint8_t>(m.getCecRunState(tr, APPL)) +
           static_cast<uint16_t>(m.getNumCecHCAs(tr, APPL)) +
           static_cast<uint16_t>(m.getNumZaltHCAs(tr, APPL)) + m.getNumZaltHCAsInPacket() +
           m.getZaltNextOffsetToken() + m.getNumLHCAsInPacket() + m.getNumLSWsInPacket() +
           m.getNumLPARs() + m.getLparIdFromAsync() + m.getNumBytesOfSmaChanges();

    const read_statistics_results s = m.getReadStatistics();
    // All or nothing: a reply that ends before the last counter must give zeros, not the counters
    // that happened to fit.
    if (p.size() < MARV_HCA_READ_STATISTICS_END)
        check(s.SEC == 0 && s.LERC == 0 && s.LDC == 0 && s.PRE == 0 && s.PTDA == 0 && s.PRDA == 0,
              "counters from a short reply");
    const unsigned char mode = m.getDiagnosticsMode();
    // The mode is one byte, present only if the payload is longer than its offset.
    check(p.size() > MARV_HCA_GET_DIAGNOSTICS_OFFSET || mode == 0, "a mode from a short reply");
    sink = sink + mode + s.SEC;
    (void)sink;

    // Accessors at the edges of the payload, and where 24 + offset would
    // wrap round in 32 bits.
    const unsigned int size = static_cast<unsigned int>(p.size());
    // With a 24-byte header, size - 24 is the first offset at the payload end; a payload of 100
    // bytes gives 74 to 77 around it. For payloads under 26 bytes some subtractions wrap, which is
    // defined for unsigned values and just yields more huge offsets.
    for (unsigned int o : {0u, 1u, size - 26u, size - 25u, size - 24u, size - 23u, size, 0x7FFFFFFFu,
                           0xFFFFFFE8u, 0xFFFFFFF0u, 0xFFFFFFFFu})
        accessors(m, o);
}

} // namespace

// libFuzzer calls this once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers print a line or more per call; keep the run quiet.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::perror("freopen");
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp needs the six X characters at the very
    // end and overwrites them in place, so dir holds the real name only after the call.
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                      "/poldmsg_fuzz.XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    trace_dir = dir;
    // Small rotating files: the trace lines are written but not kept.
    trace = new NmTrace(trace_dir + "/trace", 20000, 1);
    // Registered once the directory and the trace exist. std::abort does not run exit handlers, so
    // a failed check leaves the directory behind.
    std::atexit(removeTrace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    PoldMsg m;
    // A frame is split by PoldMsg itself; anything shorter gets a made-up header, so that even
    // tiny inputs reach the payload code.
    if (size >= VOSK_HEADER_SIZE) {
        m = PoldMsg(in);
    } else {
        std::string h("\xAB\xAB\xAB\xAB\x50\x61", 6);
        // The size is below VOSK_HEADER_SIZE in this branch, so it fits in one byte: an input of
        // 12 bytes stores 12. Six bytes, this one and 23 zeros make up the 30-byte header.
        h.push_back(static_cast<char>(size));
        h.append(23, '\0');
        m = PoldMsg(h, in);
    }
    readers(m);
    walks(m);
    return 0;
}
