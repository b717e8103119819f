// pold_decode [-v] FILE
//
// Reads one hardware-server frame (30-byte header and payload) written as
// annotated hex, from FILE or from standard input ("-"): a test fixture, or
// a frame copied from the simulator's log. Prints the frame's header, the
// reply or notice test that matched, and one line per record that the
// readers and the bounded walks find; a walk that stops early prints its
// "ERROR: " line. With -v the readers' own standard-output lines and trace
// lines are shown as well. Exit code 0, or 1 when the input cannot be read.

#include "../qorncommon/poldmsg_fixture.h"

#include "NmTrace.h"
#include "PoldMsg.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Sorts one frame by its header codes and payload size, then prints what the PoldMsg readers make
// of it. main turns the hex text into bytes, sets up the trace file and the output stream, and
// hands a PoldMsg and an NmTrace to decode. decode either ends early, for replies it can tell
// without the inner operation code, or tries the tests of one table and passes the matching name
// to records, which picks the readers or the walk. The functions share the stream out, which main
// must set before decode runs.
const char* const APPL = "pold_decode";

// Without -v main points this at a copy of the original standard output and sends descriptor 1 to
// /dev/null, so a decoder line written with plain printf would vanish.
FILE* out = stdout;

// Keeps bytes 0x20 to 0x7E and turns each other byte into four characters, so a newline becomes
// \x0a and a name from the payload cannot split an output line.
std::string printable(const std::string& s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            r.push_back(static_cast<char>(c));
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        }
    }
    return r;
}

// Two digits per byte without separators: the bytes 00 and a5 give 00a5. The buffer holds the two
// digits and the closing null.
std::string hex(const std::string& s)
{
    std::string r;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        r += b;
    }
    return r;
}

// The name is printed on the TEST line and is also the key that records compares. It must be
// spelled the same in both places; a mismatch still compiles but prints no records.
struct Test {
    const char* name;
    bool (PoldMsg::*fn)(NmTrace&, const std::string&) const;
};

// Tried for frames whose major code is not VOSK_ASYNC. Four entries have no branch in records and
// end with their TEST line: isCecRegisterAsyncOperation, isAckAsyncOperation,
// isResetStatisticsOperation and isSetDiagnosticsModeOperation.
const Test OPERATION_TESTS[] = {
    {"isCecEventMaskOperation", &PoldMsg::isCecEventMaskOperation},
    {"isCecRegisterAsyncOperation", &PoldMsg::isCecRegisterAsyncOperation},
    {"isCecNameOperation", &PoldMsg::isCecNameOperation},
    {"isCecFrameCageOperation", &PoldMsg::isCecFrameCageOperation},
    {"isCecStateOperation", &PoldMsg::isCecStateOperation},
    {"isCecHcaInfoOperation", &PoldMsg::isCecHcaInfoOperation},
    {"isCecVpdOperation", &PoldMsg::isCecVpdOperation},
    {"isZaltHcaInfoOperation", &PoldMsg::isZaltHcaInfoOperation},
    {"isZaltHcaTopologyOperation", &PoldMsg::isZaltHcaTopologyOperation},
    {"isZaltLparNameOperation", &PoldMsg::isZaltLparNameOperation},
    {"isAckAsyncOperation", &PoldMsg::isAckAsyncOperation},
    {"isResetStatisticsOperation", &PoldMsg::isResetStatisticsOperation},
    {"isReadStatisticsOperation", &PoldMsg::isReadStatisticsOperation},
    {"isSetDiagnosticsModeOperation", &PoldMsg::isSetDiagnosticsModeOperation},
    {"isGetDiagnosticsModeOperation", &PoldMsg::isGetDiagnosticsModeOperation},
};

const Test NOTICE_TESTS[] = {
    {"isCecChangeAsync", &PoldMsg::isCecChangeAsync},
    {"isZaltLparChangeAsync", &PoldMsg::isZaltLparChangeAsync},
    {"isZaltHcaChangeAsync", &PoldMsg::isZaltHcaChangeAsync},
};

// Called after the records are printed, so what was found before a walk stopped stays in the
// output, with the error below it.
void walkEnd(bool complete, const std::string& error)
{
    if (!complete)
        std::fprintf(out, "%s\n", error.c_str());
}

// COUNT comes from its own reader and the HCA lines from the walk, so the output shows when the
// two disagree.
void cecHcaInfo(const PoldMsg& m, NmTrace& tr)
{
    std::fprintf(out, "COUNT %d\n", m.getNumCecHCAs(tr, APPL));
    const PoldRecordWalk w = m.walkCecHcaInfo(tr, APPL);
    // Fields lie at fixed distances from the record's start: for o = 16 the handle is read at 20,
    // the status at 24, the CCIN at 28 and the location code at 30.
    for (uint32_t o : w.records)
        std::fprintf(out, "HCA offset=%u size=%u handle=0x%08x status=0x%08x ccin=0x%04x loc=%s\n",
                     o, m.getHcaRecordSize(o), m.getHcaHandle(o + 4), m.getHcaStatus(o + 8),
                     m.getHcaCCIN(o + 12), printable(m.getHcaLocCode(o + 14, tr, APPL)).c_str());
    walkEnd(w.complete, w.error);
}

void zaltHcaInfo(const PoldMsg& m, NmTrace& tr)
{
    std::fprintf(out, "TOTAL %d RECORDS %u NEXT %u\n", m.getNumZaltHCAs(tr, APPL),
                 m.getNumZaltHCAsInPacket(), m.getZaltNextOffsetToken());
    const PoldRecordWalk w = m.walkZaltHcaInfo(tr, APPL);
    // For a record at 20, the DRC index is read at 28, the location code's size at 32 and its text
    // at 36.
    for (uint32_t o : w.records)
        std::fprintf(out,
                     "ZHCA offset=%u iface=%u p1=%u p2=%u alloc=%u state=%u drc=0x%08x lc=%u "
                     "loc=%s\n",
                     o, m.getZaltHcaInterface(o), m.getZaltHcaConnState(o + 1),
                     m.getZaltHcaConnState(o + 2), m.getZaltHcaKelmAllocation(o + 3),
                     m.getZaltHcaState(o + 4), m.getZaltHcaDrcIndex(o + 8),
                     m.getZaltHcaLocCodeSize(o + 12),
                     printable(m.getZaltHcaLocCode(o + 16, tr, APPL)).c_str());
    walkEnd(w.complete, w.error);
}

// The walk returns one list of records, and a record's kind tells which layout applies at its
// offset. The ports= number is read from the record, while the PORT lines follow the offsets the
// walk gathered, so the two can differ.
void topology(const PoldMsg& m, NmTrace& tr)
{
    std::fprintf(out, "LHCAS %u LSWS %u NEXT %u\n", m.getNumLHCAsInPacket(),
                 m.getNumLSWsInPacket(), m.getZaltNextOffsetToken());
    const PoldTopologyWalk w = m.walkHcaTopology(tr, APPL);
    for (const PoldTopoRecord& r : w.records) {
        const uint32_t o = r.offset;
        switch (r.kind) {
        case PoldTopoRecord::SKIPPED:
            std::fprintf(out, "SKIP lpar=0x%04x offset=%u\n", m.getLparID(o), o);
            break;
        case PoldTopoRecord::LHCA:
            std::fprintf(out, "LHCA lpar=0x%04x drc=0x%08x guid=0x%016llx ports=%u offset=%u\n",
                         m.getLparID(o), m.getZaltHcaDrcIndex(o + 4), m.getGUID(o + 8),
                         m.getNumPorts(o + 2), o);
            // An LHCA port begins with its own GUID. For p = 40 its number is read at 64, the
            // neighbor's at 66 and the two states at 68 and 69.
            for (uint32_t p : r.ports)
                std::fprintf(out,
                             "PORT num=%u guid=0x%016llx prefix=0x%016llx nbr=0x%016llx "
                             "nbrnum=%u phys=%u state=%u offset=%u\n",
                             m.getPortNumber(p + 24), m.getGUID(p), m.getSubnetPrefix(p + 8),
                             m.getGUID(p + 16), m.getPortNumber(p + 26), m.getPortState(p + 28),
                             m.getPortState(p + 29), p);
            break;
        case PoldTopoRecord::LSW:
            std::fprintf(out, "LSW prefix=0x%016llx guid=0x%016llx ports=%u offset=%u\n",
                         m.getSubnetPrefix(o), m.getGUID(o + 8), m.getNumPorts(o + 16), o);
            // An LSW port begins with the neighbor's GUID instead, and has the two states at p +
            // 10 and p + 11, before the neighbor's number at p + 12.
            for (uint32_t p : r.ports)
                std::fprintf(out,
                             "PORT num=%u nbr=0x%016llx nbrnum=%u phys=%u state=%u offset=%u\n",
                             m.getPortNumber(p + 8), m.getGUID(p), m.getPortNumber(p + 12),
                             m.getPortState(p + 10), m.getPortState(p + 11), p);
            break;
        }
    }
    walkEnd(w.complete, w.error);
}

void lparChange(const PoldMsg& m, NmTrace& tr)
{
    std::fprintf(out, "TOKEN 0x%08x\n", static_cast<unsigned int>(m.getTeskCorrelator(tr, APPL)));
    const PoldRecordWalk w = m.walkLparChange(tr, APPL);
    // This is the announced number, not the size of the list: a walk that stops after two of three
    // records prints LPARS 3, two LPAR lines and the error.
    std::fprintf(out, "LPARS %u\n", w.announced);
    for (uint32_t o : w.records)
        std::fprintf(out, "LPAR id=0x%04x offset=%u\n", m.getLparID(o), o);
    walkEnd(w.complete, w.error);
}

void hcaChange(const PoldMsg& m, NmTrace& tr)
{
    std::fprintf(out, "TOKEN 0x%08x\n", static_cast<unsigned int>(m.getTeskCorrelator(tr, APPL)));
    const PoldHcaChangeWalk w = m.walkHcaChange(tr, APPL);
    std::fprintf(out, "SMA bytes=%u records=%zu\n", w.sma_bytes, w.sma.size());
    for (uint32_t o : w.sma)
        std::fprintf(out, "SMA drc=0x%08x flags=0x%04x offset=%u\n", m.getZaltHcaDrcIndex(o),
                     m.getLparChangeFlags(o + 4), o);
    // Left out when the walk found no SMA record, no announced assignment and no adapter part,
    // even if the walk is complete.
    if (!w.sma.empty() || w.assignments_announced != 0 || w.has_adapter)
        std::fprintf(out, "ASSIGNMENTS %u\n", w.assignments_announced);
    for (uint32_t o : w.assignments)
        std::fprintf(out, "ASSIGN drc=0x%08x lpar=0x%04x offset=%u\n", m.getZaltHcaDrcIndex(o),
                     m.getZaltAsyncLparID(o + 4), o);
    if (w.has_adapter)
        std::fprintf(out, "ADAPTER changed=%u offset=%u\n", m.getHcaChange(w.adapter), w.adapter);
    // A complete walk prints this line even for 0 entries. After an early stop it appears only if
    // topology entries were announced or found, so a stop further up does not look like an empty
    // section.
    if (w.complete || !w.topology.empty() || w.topology_announced != 0)
        std::fprintf(out, "TOPOLOGY %u\n", w.topology_announced);
    for (uint32_t o : w.topology)
        std::fprintf(out, "TOPO drc=0x%08x offset=%u\n", m.getZaltHcaDrcIndex(o), o);
    walkEnd(w.complete, w.error);
}

// Compares the matched name with each branch in turn; a name without a branch prints nothing.
void records(const PoldMsg& m, const std::string& test, NmTrace& tr)
{
    if (test == "isCecNameOperation") {
        std::fprintf(out, "NAME \"%s\"\n", printable(m.getCecName(tr, APPL)).c_str());
    } else if (test == "isCecFrameCageOperation") {
        std::fprintf(out, "FRAME %d CAGE %d\n", m.getCecFrame(tr, APPL), m.getCecCage(tr, APPL));
    } else if (test == "isCecStateOperation") {
        std::fprintf(out, "STATE power=%d run=%d\n", m.getCecPowerState(tr, APPL),
                     m.getCecRunState(tr, APPL));
    } else if (test == "isCecHcaInfoOperation") {
        cecHcaInfo(m, tr);
    } else if (test == "isCecVpdOperation") {
        const std::string vpd = m.getCecVPD(tr, APPL);
        std::fprintf(out, "VPD length=%zu data=%s\n", vpd.size(), hex(vpd).c_str());
    } else if (test == "isZaltHcaInfoOperation") {
        zaltHcaInfo(m, tr);
    } else if (test == "isZaltHcaTopologyOperation") {
        topology(m, tr);
    } else if (test == "isZaltLparNameOperation") {
        std::fprintf(out, "LPAR_NAME \"%s\"\n", printable(m.getLparName(tr, APPL)).c_str());
    } else if (test == "isReadStatisticsOperation") {
        const read_statistics_results r = m.getReadStatistics();
        std::fprintf(out,
                     "STATS SEC=%u LERC=%u LDC=%u PRE=%u PRPE=%u PRSRE=%u PTD=%u PTCE=%u "
                     "PRCE=%u LLIE=%u EBOE=%u VL15D=%u PTDA=%" PRIu64 " PRDA=%" PRIu64
                     " PTP=%u PRP=%u\n",
                     r.SEC, r.LERC, r.LDC, r.PRE, r.PRPE, r.PRSRE, r.PTD, r.PTCE, r.PRCE, r.LLIE,
                     r.EBOE, r.VL15D, r.PTDA, r.PRDA, r.PTP, r.PRP);
    } else if (test == "isGetDiagnosticsModeOperation") {
        std::fprintf(out, "MODE %u\n", m.getDiagnosticsMode());
    } else if (test == "isCecEventMaskOperation") {
        std::fprintf(out, "EVENT_MASK 0x%08x\n", m.getCecEventMask(tr, APPL));
    } else if (test == "isCecChangeAsync") {
        std::fprintf(out, "EVENT_MASK 0x%08x\n", m.getCecEventMask(tr, APPL));
    } else if (test == "isZaltLparChangeAsync") {
        lparChange(m, tr);
    } else if (test == "isZaltHcaChangeAsync") {
        hcaChange(m, tr);
    }
}

void dataReply(const PoldMsg& m, NmTrace& tr)
{
    std::fprintf(out, "TEST none (server data reply)\n");
    std::fprintf(out, "DATA ip=\"%s\" mtms=\"%s\" version=%u role=0x%04x\n",
                 printable(m.getTeskDataIpAddr(tr)).c_str(),
                 printable(m.getTeskDataMtms(tr)).c_str(), m.getTeskDataTeskMajorVersion(tr),
                 m.getTeskDataTeskRole(tr));
}

// The order of the cases matters: each early one returns before the inner operation, status and
// token are read. A new kind of reply without those fields belongs above the INNER line.
void decode(const PoldMsg& m, NmTrace& tr)
{
    const std::string& p = m.getPayload();
    std::fprintf(out, "FRAME major=0x%02x minor=0x%02x length=%u vport=0x%08x seq=%d devid=%d "
                      "payload=%zu\n",
                 m.getMajor(), m.getMinor(), m.getPayloadBytes(), m.getVport(),
                 m.getCorrelatorSeq(), m.getCorrelatorDevId(), p.size());
    // The mismatch is only reported: with 64 bytes announced and 60 present, decoding goes on with
    // the 60.
    if (m.getPayloadBytes() != p.size())
        std::fprintf(out, "WARNING: the header announces %u payload bytes, %zu are present\n",
                     m.getPayloadBytes(), p.size());

    if (m.isPoldFailed()) {
        std::fprintf(out, "TEST isPoldFailed\nRC %u\n", m.getPoldReturnCode());
        return;
    }
    if (m.getMajor() == VOSK_QUERY &&
        (m.getMinor() == QUERY_TESK_DATA_RESPONSE || m.getMinor() == QUERY_PRK_BPA_DATA_RESPONSE)) {
        dataReply(m, tr);
        return;
    }
    if (m.getMajor() == VOSK_REGISTER) {
        if (m.isPoldRegisterMaskOperation(tr, APPL))
            std::fprintf(out, "TEST isPoldRegisterMaskOperation\n");
        else
            std::fprintf(out, "TEST none\n");
        std::fprintf(out, "RC %u MASK_OP 0x%04x\n", m.getPoldReturnCode(),
                     m.getRegisterMask(tr, APPL));
        return;
    }
    // Stands after the register case, so a four-byte register reply still gets its MASK_OP line.
    if (p.size() == 4) {
        // A pass-through reply that carries only the server's return code.
        std::fprintf(out, "TEST none (return code only)\nRC %u\n", m.getPoldReturnCode());
        return;
    }
    std::fprintf(out, "INNER op=0x%04x status=%d token=0x%08x\n", m.getTeskOperation(tr, APPL),
                 m.getTeskStatus(tr, APPL),
                 static_cast<unsigned int>(m.getTeskCorrelator(tr, APPL)));

    std::string matched;
    if (m.getMajor() == VOSK_ASYNC) {
        // There is no break at a match: each matching test prints a TEST line, and the last one in
        // table order decides which records are read.
        for (const Test& t : NOTICE_TESTS)
            if ((m.*t.fn)(tr, APPL)) {
                std::fprintf(out, "TEST %s\n", t.name);
                matched = t.name;
            }
    } else {
        for (const Test& t : OPERATION_TESTS)
            if ((m.*t.fn)(tr, APPL)) {
                std::fprintf(out, "TEST %s\n", t.name);
                matched = t.name;
            }
    }
    if (matched.empty()) {
        std::fprintf(out, "TEST none\n");
        return;
    }
    // A failure reply has no data to read.
    if (m.getMinor() == TESK_PASSTHROUGH_FAILURE)
        return;
    records(m, matched, tr);
}

int usage()
{
    std::fprintf(stderr, "usage: pold_decode [-v] FILE   (FILE \"-\": standard input)\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    const char* path = nullptr;
    // -v may stand before or after the file. Other options are not recognized: the first argument
    // that is not -v is the path, and a second one leads to the usage line.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
        else if (path == nullptr)
            path = argv[i];
        else
            return usage();
    }
    if (path == nullptr)
        return usage();

    std::string text;
    if (std::strcmp(path, "-") == 0) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
            text.append(buf, n);
    } else if (!poldfixture::readText(path, text)) {
        std::fprintf(stderr, "pold_decode: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::string frame, err;
    if (!poldfixture::parseAnnotatedHex(text, frame, err)) {
        std::fprintf(stderr, "pold_decode: %s: %s\n", path, err.c_str());
        return 1;
    }
    // Has to come before the PoldMsg is built: a 29-byte frame ends here, while one of 30 bytes
    // goes on with an empty payload.
    if (frame.size() < VOSK_HEADER_SIZE) {
        std::fprintf(stderr, "pold_decode: %s: %zu bytes, less than a 30-byte header\n", path,
                     frame.size());
        return 1;
    }

    // The readers' trace lines go to a private scratch file, shown with -v.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                      "/pold_decode.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and the trace path can be built only after this call.
    if (mkdtemp(&dir[0]) == nullptr) {
        std::fprintf(stderr, "pold_decode: cannot make a scratch directory: %s\n",
                     std::strerror(errno));
        return 1;
    }
    const std::string trace_file = dir + "/trace";

    // The readers write their own lines to standard output; without -v they
    // are dropped and only the decoder's lines remain.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved >= 0 && !verbose) {
        out = fdopen(saved, "w");
        const int devnull = open("/dev/null", O_WRONLY);
        if (out == nullptr || devnull < 0) {
            std::fprintf(stderr, "pold_decode: cannot set up the output\n");
            return 1;
        }
        // From here on descriptor 1 leads to /dev/null, while out still writes to the saved copy.
        // Once duplicated, devnull itself is no longer needed.
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    } else if (saved >= 0) {
        close(saved);
    }

    {
        // The inner block ends the life of tr before the trace file is read back and removed.
        NmTrace tr(trace_file);
        const PoldMsg m(frame);
        decode(m, tr);
    }
    std::fflush(stdout);
    std::fflush(out);

    if (verbose) {
        std::string lines;
        if (poldfixture::readText(trace_file, lines))
            std::fprintf(out, "---- trace\n%s", lines.c_str());
    }
    // rmdir removes only an empty directory, so the trace file has to go first.
    unlink(trace_file.c_str());
    rmdir(dir.c_str());
    // An unmatched frame or a walk that stopped early also ends with 0, so a script has to look at
    // the printed lines to notice either.
    return 0;
}
