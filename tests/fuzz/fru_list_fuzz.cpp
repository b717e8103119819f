// FRU call-out lists over hostile location codes and templates, on the
// "callout" model explored from the fixture payloads. The input is the
// location code, a line end, then the template. Whatever it holds, the list
// must come back as entries of five fields each, "),(" between them, and
// one entry per keyword at most, but for the two-entry and neighbour ones.

#include "ExploredFixture.h"
#include "TopoFuzz.h"
#include "TopoModel.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

TopoModel& model()
{
    static std::unique_ptr<TopoModel> m;
    if (!m) {
        m.reset(new TopoModel(nullptr));
        std::string error;
        topofuzz::check(qorntest::exploreFixture(
            *m, std::string(QORN_FIXTURE_DIR) + "/frulist/callout.explore", error));
        topofuzz::check(m->topo_devices.size() == 3);
    }
    return *m;
}

// The number of entries, or -1 when the list is not of the entry form. VPD
// texts hold no parentheses, and neither do the model's codes; a code from
// the input may, so only counts of a list without them are checked.
long entryCount(const std::string& list, const std::string& code)
{
    if (list.empty())
        return 0;
    if (list.front() != '(' || list.back() != ')')
        return -1;
    if (code.find_first_of("(),") != std::string::npos)
        return 1;
    long n = 1;
    for (size_t at = list.find("),("); at != std::string::npos; at = list.find("),(", at + 3))
        ++n;
    long commas = 0;
    for (char c : list)
        commas += c == ',' ? 1 : 0;
    // Four commas in each entry, one between two.
    return commas == 4 * n + (n - 1) ? n : -1;
}

size_t words(const std::string& t)
{
    size_t n = 0;
    bool in = false;
    for (char c : t) {
        const bool blank =
            c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!blank && !in)
            ++n;
        in = !blank;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    topofuzz::quietStdout();
    model();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t nl = in.find('\n');
    const std::string code = in.substr(0, nl);
    const std::string tmpl = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    TopoModel& m = model();
    const std::string list = m.buildFruList(code, tmpl);
    const long n = entryCount(list, code);
    topofuzz::check(n >= 0);
    // Two entries a keyword at most, but for the neighbour keywords, which
    // add one per link of the box (the model's boxes have three at most).
    topofuzz::check(static_cast<size_t>(n) <= 3 * words(tmpl));
    topofuzz::check(m.topo_devices.size() == 3);
    return 0;
}
