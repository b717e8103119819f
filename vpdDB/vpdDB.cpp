// The read side of the VPD database: opening, the queries and the file time.

#include "vpdDB.h"

#include "VpdScan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unordered_set>

namespace {

// A 64 KiB read buffer per file: a full scan costs one system call per
// 64 KiB, not one per record.
constexpr std::size_t STREAM_BUFFER = 64 * 1024;

// These sizes are the stride of each file: records lie back to back with no header, so a changed
// struct layout would misread existing files. None may exceed MAX_RECORD, the length of the scan
// buffer.
constexpr std::size_t SMA_SIZE = sizeof(smaVPD);
constexpr std::size_t CHASSIS_SIZE = sizeof(chassisVPD);
constexpr std::size_t BPA_SIZE = sizeof(bpaVPD);

// Offsets of the fields the queries compare, straight in the record bytes.
constexpr std::size_t SMA_MTMS_AT = offsetof(smaVPD, cec_mtms);
constexpr std::size_t CHASSIS_MTMS_AT = offsetof(chassisVPD, sw_mtms);
constexpr std::size_t BPA_MTMS_AT = offsetof(bpaVPD, frame_mtms);

loc_id_t idOf(const unsigned char* rec) { return storedLocId(rec); }

// The name exists (through links) and holds no regular file. Checked before
// the open, since opening a FIFO would wait for a writer, and again after.
bool holdsOtherThanRegular(const std::string& path)
{
    struct stat st {};
    // A failed stat, as for a missing name, gives false, so the open that follows decides: create
    // mode makes the file, read mode fails.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool atFrameCage(const unsigned char* rec, unsigned frame, unsigned cage)
{
    loc_id_t id = idOf(rec);
    return id.getFrame() == frame && id.getCage() == cage;
}

// Copies the bytes out instead of casting the pointer, since a place in a char buffer need not be
// aligned for an mtms. p is the record start plus the offset of the field.
mtms mtmsAt(const unsigned char* p)
{
    mtms m;
    std::memcpy(static_cast<void*>(&m), p, sizeof m);
    return m;
}

// Bit 1 of the chip number picks the adapter: chip 5 (binary 101) belongs to adapter 1, chip 6
// (binary 110) to adapter 2. Chips above 7 and other adapter numbers match nothing.
bool inAdapter(unsigned chip, unsigned adapter)
{
    switch (adapter) {
    case 1:
        return chip == 0 || chip == 1 || chip == 4 || chip == 5;
    case 2:
        return chip == 2 || chip == 3 || chip == 6 || chip == 7;
    default:
        return false;
    }
}

// EMPTY means the table held no whole record, NONE that records were there but none matched. Both
// end as return code 4; they are kept apart for the message.
enum class Found { EMPTY, NONE, SOME };

// Hands every record of `size` bytes that matches to take, in file order.
template <class Match, class Take>
Found scanMatches(std::fstream& f, std::size_t size, Match match, Take take)
{
    bool some = false;
    long n = vpd::scanRecords(f, size, [&](const unsigned char* rec) {
        if (match(rec)) {
            take(rec);
            some = true;
        }
        // False keeps the scan going after a match, so take sees all the matches and not just the
        // first.
        return false;
    });
    return n == 0 ? Found::EMPTY : some ? Found::SOME : Found::NONE;
}

// Appends every record that matches to list, each a whole-image copy.
template <class T, class Match>
Found collect(std::fstream& f, Match match, std::list<T>& list)
{
    // sizeof(T) sets the stride of the scan, so T must be the record type of the table behind f;
    // another type would cut the file at wrong places.
    return scanMatches(f, sizeof(T), match, [&](const unsigned char* rec) {
        T v;
        v.loadImage(rec);
        list.push_back(v);
    });
}

// The first record that matches, assigned to dest only when there is one.
template <class T, class Match>
Found findFirst(std::fstream& f, Match match, T& dest)
{
    T hit;
    bool some = false;
    long n = vpd::scanRecords(f, sizeof(T), [&](const unsigned char* rec) {
        if (!match(rec))
            return false;
        hit.loadImage(rec);
        // The assignment also yields true, which stops the scan: with several matching records the
        // first in the file wins. The count then covers only the records up to the match, but it
        // is at least 1, so it cannot be mistaken for EMPTY.
        return some = true;
    });
    if (some)
        dest = hit;
    return n == 0 ? Found::EMPTY : some ? Found::SOME : Found::NONE;
}

// 0 when something was found; else the table's empty message or the
// query's own (none()), and 4.
template <class None>
int answer(Found found, const char* empty_msg, None none)
{
    // The message goes into trace_msg even while tracing is off, so a caller can read it after a
    // 4. Success composes nothing and leaves an older message standing.
    switch (found) {
    case Found::EMPTY:
        vpd::trace("%s", empty_msg);
        return 4;
    case Found::NONE:
        none();
        return 4;
    default:
        return 0;
    }
}

// This and the next three functions build the match tests. They capture by value because the
// returned lambda outlives the parameters.
auto atPosition(unsigned frame, unsigned cage)
{
    return [=](const unsigned char* rec) { return atFrameCage(rec, frame, cage); };
}

auto inFrame(unsigned frame)
{
    return [=](const unsigned char* rec) { return idOf(rec).getFrame() == frame; };
}

auto inNetwork(unsigned network)
{
    return [=](const unsigned char* rec) { return idOf(rec).getNetwork() == network; };
}

auto withMtms(const mtms& key, std::size_t at)
{
    // The offset must belong to the record type being scanned: BPA_MTMS_AT with bpaVPD,
    // CHASSIS_MTMS_AT with chassisVPD.
    return [key, at](const unsigned char* rec) { return sameMtms(rec + at, key); };
}

const char* const SMA_EMPTY = "The sma table is empty";
const char* const BPA_EMPTY = "The bpa table is empty";
const char* const SWITCH_EMPTY = "The switch chassis table is empty";

} // namespace

// The stream uses this memory until it is destroyed. The buffer is declared before the stream in
// Table, so it is destroyed after it.
vpdDB::Table::Table() : buffer(new char[STREAM_BUFFER])
{
    // Set before any open, because the standard library may ignore a buffer given to a file that
    // is already in use.
    stream.rdbuf()->pubsetbuf(buffer.get(), STREAM_BUFFER);
}

void vpdDB::Table::reopen()
{
    stream.close();
    stream.clear();
    stream.rdbuf()->pubsetbuf(buffer.get(), STREAM_BUFFER);
    // The create constructor stored a mode with trunc; without the mask this open would erase the
    // records written so far. A failure here throws nothing: the stream stays closed, and the next
    // putVPD fails its write and tries to reopen again.
    stream.open(path, (mode & ~std::ios::trunc) | std::ios::binary);
}

void vpdDB::openTable(Table& t, const std::string& path, std::ios::openmode mode, const char* name)
{
    // Path and mode are kept for reopen, which has no other source for them.
    t.path = path;
    t.mode = mode;
    if (!holdsOtherThanRegular(path))
        t.stream.open(path, mode | std::ios::binary);
    // The name may have come to stand for something else between the check and the open. Closing
    // the stream makes the test below report it like a failed open.
    if (t.stream.is_open() && holdsOtherThanRegular(path))
        t.stream.close();
    if (!t.stream.is_open()) {
        vpd::trace("Failed to open the %s", name);
        throw 1;
    }
}

std::string vpdDB::notRegularFile()
{
    for (const std::string& path : {vpd::chassisPath(), vpd::bpaPath(), vpd::smaPath()}) {
        if (holdsOtherThanRegular(path))
            return path;
    }
    return std::string();
}

vpdDB::vpdDB(int)
{
    // A throw closes what was opened before: the members are complete.
    openTable(chassisTbl, vpd::chassisPath(), std::ios::in, "chassisTbl");
    openTable(bpaTbl, vpd::bpaPath(), std::ios::in, "bpaTbl");
    openTable(smaTbl, vpd::smaPath(), std::ios::in, "smaTbl");
}

std::unique_ptr<vpdDB> vpdDB::openForReading()
{
    try {
        // The value 1 is not used; an int argument merely selects the read-only constructor.
        return std::make_unique<vpdDB>(1);
    } catch (int) {
        // Only the int thrown by openTable becomes null. Other exceptions, such as std::bad_alloc,
        // still reach the caller.
        return nullptr;
    }
}

vpdDB::~vpdDB()
{
    chassisTbl.stream.close();
    bpaTbl.stream.close();
    smaTbl.stream.close();
    if (vpd_trace_on) {
        // Standard output is the trace file the create constructor opened.
        std::cout.flush();
        // Both output layers are flushed first, since closing the bare descriptor would lose what
        // they still buffer.
        std::fflush(stdout);
        ::close(STDOUT_FILENO);
    }
}

int vpdDB::getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list)
{
    // The positions already listed, the caller's entries included.
    auto position = [](const loc_id_t& id) { return (id.getFrame() << 8) | id.getCage(); };
    // The key packs frame and cage into one number, so frame 2, cage 5 gives 517. It tells
    // positions apart as long as the cage is below 256.
    std::unordered_set<unsigned> seen;
    for (const loc_id_t& id : id_list)
        seen.insert(position(id));
    long n = vpd::scanRecords(smaTbl.stream, SMA_SIZE, [&](const unsigned char* rec) {
        loc_id_t id = idOf(rec);
        // insert reports true only for a new position, so further chips of the same frame and cage
        // are skipped and the first record supplies the MTMS. Both lists grow by one entry
        // together, which keeps the new entries paired.
        if (seen.insert(position(id)).second) {
            id_list.push_back(id);
            mtms_list.push_back(mtmsAt(rec + SMA_MTMS_AT));
        }
        return false;
    });
    // NONE cannot occur: any record makes this a success, even when its position was already in
    // the caller's list and nothing was added.
    return answer(n == 0 ? Found::EMPTY : Found::SOME, SMA_EMPTY, [] {});
}

namespace {

unsigned long long positionKey(unsigned frame, unsigned cage)
{
    // The frame is widened before the shift, as shifting a 32-bit value by 32 is undefined. Frame
    // 2, cage 5 gives 8589934597, and keys sort by frame, then cage.
    return (static_cast<unsigned long long>(frame) << 32) | cage;
}

// What the scan of a held table would find: the records at the position
// that match, in file order, handed to take.
template <class Held, class Match, class Take>
Found heldMatches(const Held& h, unsigned frame, unsigned cage, Match match, Take take, bool first)
{
    // Tests the whole table, not the position, so the result and message agree with those of a
    // file scan.
    if (h.count == 0)
        return Found::EMPTY;
    const auto at = h.atPosition(frame, cage);
    bool some = false;
    for (auto e = at.first; e != at.second; ++e) {
        const unsigned char* rec = h.record(e->second);
        // The index knows only frame and cage; a further condition, such as the chip's adapter, is
        // still tested on the record.
        if (!match(rec))
            continue;
        take(rec);
        some = true;
        if (first)
            break;
    }
    return some ? Found::SOME : Found::NONE;
}

} // namespace

std::pair<const std::pair<unsigned long long, std::size_t>*, const std::pair<unsigned long long, std::size_t>*>
vpdDB::Held::atPosition(unsigned frame, unsigned cage) const
{
    const unsigned long long key = positionKey(frame, cage);
    // The comparison looks at the key alone, so the 0 in the probe has no effect and all entries
    // of the position fall in the range. With keys 5, 5, 9, a search for 5 yields entries 0 and 1,
    // and one for 7 an empty range.
    const auto range = std::equal_range(at.begin(), at.end(), std::make_pair(key, std::size_t(0)),
                                        [](const std::pair<unsigned long long, std::size_t>& a,
                                           const std::pair<unsigned long long, std::size_t>& b) {
                                            return a.first < b.first;
                                        });
    const std::pair<unsigned long long, std::size_t>* base = at.data();
    return {base + (range.first - at.begin()), base + (range.second - at.begin())};
}

void vpdDB::Table::hold(std::size_t record_size)
{
    // Built aside and moved into held at the end, so an exception on the way leaves the table as
    // it was.
    std::unique_ptr<Held> h(new Held);
    h->size = record_size;
    // The same whole records a scan reads: from the start, up to the last
    // whole one. Read straight into place, in one piece when the size is
    // known; a file that grows meanwhile is read on to its end.
    if (!stream.good())
        stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.clear();
    stream.seekg(0);
    // The spare byte makes the first read ask for more than the file has, so it meets the end at
    // once: 1716 bytes get a capacity of 1717 and need no second read or larger buffer. An empty
    // file or a failed tellg starts with 64 KiB.
    std::size_t cap = size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024;
    std::unique_ptr<char[]> buf(new char[cap]);
    std::size_t have = 0;
    for (;;) {
        if (have == cap) {
            std::unique_ptr<char[]> bigger(new char[cap * 2]);
            std::memcpy(bigger.get(), buf.get(), have);
            buf = std::move(bigger);
            cap *= 2;
        }
        stream.read(buf.get() + have, static_cast<std::streamsize>(cap - have));
        const std::size_t got = static_cast<std::size_t>(stream.gcount());
        have += got;
        // A short read sets the fail state and ends the loop. A read that fills the buffer leaves
        // the stream good, and the next round doubles the capacity.
        if (got == 0 || !stream)
            break;
    }
    stream.clear();
    h->records = std::move(buf);
    // Integer division drops a trailing partial record: 4000 bytes at 1716 per record give 2
    // records and 568 ignored bytes.
    h->count = have / record_size;
    h->at.reserve(h->count);
    for (std::size_t i = 0; i < h->count; ++i) {
        const loc_id_t id = idOf(h->record(i));
        h->at.emplace_back(positionKey(id.getFrame(), id.getCage()), i);
    }
    // By position, file order kept within one.
    std::sort(h->at.begin(), h->at.end());
    // From here on the position queries use this snapshot. putVPD changes only the file, so later
    // writes show up there only after another hold.
    held = std::move(h);
}

void vpdDB::holdTables()
{
    chassisTbl.hold(CHASSIS_SIZE);
    bpaTbl.hold(BPA_SIZE);
    smaTbl.hold(SMA_SIZE);
}

int vpdDB::getSMAvpd(unsigned frame, unsigned cage, unsigned adapter, std::list<smaVPD>& vpd_list)
{
    // Serves both paths: the file scan needs the position test, while for held records it merely
    // repeats what the index has selected.
    auto match = [=](const unsigned char* rec) {
        return atFrameCage(rec, frame, cage) && inAdapter(idOf(rec).getChip(), adapter);
    };
    Found found;
    if (smaTbl.held) {
        found = heldMatches(*smaTbl.held, frame, cage, match, [&](const unsigned char* rec) {
            smaVPD v;
            v.loadImage(rec);
            vpd_list.push_back(v);
        }, false);
    } else {
        found = collect(smaTbl.stream, match, vpd_list);
    }
    // An adapter other than 1 or 2 also ends here, although the message names just frame and cage.
    return answer(found, SMA_EMPTY, [=] {
        vpd::trace("The specified frame %d, cage %d is not in the smaTbl", static_cast<int>(frame),
                   static_cast<int>(cage));
    });
}

int vpdDB::getBPAvpdNW(unsigned network, std::list<bpaVPD>& bpa_list)
{
    // Network queries scan the file even after holdTables, because the index is keyed by position.
    // The empty message ends in a blank, unlike BPA_EMPTY, so the constant would change the text.
    return answer(collect(bpaTbl.stream, inNetwork(network), bpa_list), "The bpa table is empty ", [=] {
        vpd::trace("The specified network %d is not find in the bpaTbl", static_cast<int>(network));
    });
}

namespace {

// The first held record at the position, assigned to dest only when there
// is one.
template <class Held, class T>
Found heldFirst(const Held& h, unsigned frame, unsigned cage, T& dest)
{
    // The index has already chosen the position, so each entry matches; the final true stops after
    // the first, as findFirst does. take runs only on a match, so dest can be loaded directly.
    return heldMatches(
        h, frame, cage, [](const unsigned char*) { return true; },
        [&](const unsigned char* rec) { dest.loadImage(rec); }, true);
}

} // namespace

int vpdDB::getBPAvpd(unsigned frame, unsigned cage, bpaVPD& bpa_vpd)
{
    const Found found = bpaTbl.held ? heldFirst(*bpaTbl.held, frame, cage, bpa_vpd)
                                    : findFirst(bpaTbl.stream, atPosition(frame, cage), bpa_vpd);
    return answer(found, BPA_EMPTY, [=] {
        vpd::trace("The specified frame %d, cage %d is not find in the bpaTbl", static_cast<int>(frame),
                   static_cast<int>(cage));
    });
}

int vpdDB::getBPAvpd(mtms frame_mtms, bpaVPD& bpa_vpd)
{
    return answer(findFirst(bpaTbl.stream, withMtms(frame_mtms, BPA_MTMS_AT), bpa_vpd), BPA_EMPTY,
                  [] { vpd::trace("The specified mtms is not find in the bpaTbl"); });
}

int vpdDB::getSwitchvpd(unsigned frame, unsigned cage, chassisVPD& switch_vpd)
{
    const Found found = chassisTbl.held ? heldFirst(*chassisTbl.held, frame, cage, switch_vpd)
                                        : findFirst(chassisTbl.stream, atPosition(frame, cage), switch_vpd);
    return answer(found, SWITCH_EMPTY, [=] {
        vpd::trace("The specified frame %d, cage %d is not find in the chassisTable",
                   static_cast<int>(frame), static_cast<int>(cage));
    });
}

int vpdDB::getSwitchvpd(unsigned frame, std::list<chassisVPD>& vpd_list)
{
    // Reads the file whether or not the table is held, so the list comes in file order, not sorted
    // by cage.
    return answer(collect(chassisTbl.stream, inFrame(frame), vpd_list), SWITCH_EMPTY, [=] {
        vpd::trace("The specified frame %d is not find in the chassisTable", static_cast<int>(frame));
    });
}

int vpdDB::getSwitchvpdNW(unsigned network, std::list<chassisVPD>& vpd_list)
{
    return answer(collect(chassisTbl.stream, inNetwork(network), vpd_list), SWITCH_EMPTY, [=] {
        vpd::trace("The specified network %d is not find in the chassisTable",
                   static_cast<int>(network));
    });
}

int vpdDB::getSwitchvpd(mtms sw_mtms, chassisVPD& switch_vpd)
{
    return answer(findFirst(chassisTbl.stream, withMtms(sw_mtms, CHASSIS_MTMS_AT), switch_vpd),
                  "The switch chassis table is empty ",
                  [] { vpd::trace("The specified switch mtms not find in the chassisTable"); });
}

int vpdDB::getSwitchmtms(unsigned frame, std::list<mtms>& switch_mtms)
{
    // Copies just the MTMS out of each record instead of collecting whole chassis images. Nothing
    // is merged: two records in the frame give two entries, even if they are equal.
    Found found = scanMatches(chassisTbl.stream, CHASSIS_SIZE, inFrame(frame), [&](const unsigned char* rec) {
        switch_mtms.push_back(mtmsAt(rec + CHASSIS_MTMS_AT));
    });
    return answer(found, SWITCH_EMPTY, [=] {
        vpd::trace("The specified frame %d is not in the chassis table", static_cast<int>(frame));
    });
}

int vpdDB::getCECtimestamp(long& cec_time)
{
    struct stat st {};
    // Asks by path, not through the open stream, so the answer is for the file that bears the name
    // now. On failure cec_time keeps its value, and the code is -1, not the 4 of the queries.
    if (::stat(vpd::smaPath().c_str(), &st) != 0) {
        vpd::trace("the file status is not available");
        return -1;
    }
    cec_time = static_cast<long>(st.st_mtime);
    return 0;
}
