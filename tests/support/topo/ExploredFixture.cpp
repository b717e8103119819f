/*
 * Fills a model in two phases: the whole manifest is read and its payloads decoded first, then
 * each payload is explored in manifest order. A bad line, an unreadable file or bad hex therefore
 * returns false before the model is touched. The box letters of test codes are expanded here too.
 */
#include "ExploredFixture.h"

#include "TopoTestUtil.h"
#include "hexbytes.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace qorntest {

const char* const CalloutBoxes::S = "U6193.120.AB12C1";
const char* const CalloutBoxes::M = "U6193.270.AB12C2";
const char* const CalloutBoxes::C = "U1234.AB1.0000001";

bool exploreFixture(TopoModel& m, const std::string& manifest, std::string& error)
{
    std::ifstream in(manifest);
    if (!in) {
        error = "cannot read " + manifest;
        return false;
    }
    const size_t slash = manifest.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : manifest.substr(0, slash);
    std::vector<std::pair<int, std::string>> payloads;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        int id = 0;
        std::string file;
        if (!(words >> id >> file)) {
            error = manifest + ": not DEVID FILE: " + line;
            return false;
        }
        std::ifstream f(dir + "/" + file, std::ios::binary);
        // A failed open leaves f in its failed state, so the one check after the copy catches it.
        // An empty file fails only the write into text and goes on as an empty payload.
        std::stringstream text;
        text << f.rdbuf();
        if (!f) {
            error = "cannot read " + dir + "/" + file;
            return false;
        }
        try {
            payloads.emplace_back(id, hexbytes::fromHex(text.str()));
        } catch (const std::exception& e) {
            error = dir + "/" + file + ": " + e.what();
            return false;
        }
    }
    // A DEVID listed twice, or already in the model, keeps its first entry.
    for (const auto& p : payloads)
        if (m.dev_list.count(p.first) == 0)
            m.dev_list.emplace(p.first, NmDevice("FIXTURE", nullptr, p.first, 1, DEV_UNDEFINED, 0));
    QuietStdout quiet;
    for (const auto& p : payloads)
        m.updateDbWithExplore(p.first, p.second);
    return true;
}

std::string calloutCode(const std::string& code)
{
    const size_t dash = code.find('-');
    // Without a dash the whole code is the head. "S-P1" becomes "U6193.120.AB12C1-P1", while
    // "SW-1" has the head "SW" and stays as it is.
    const std::string head = code.substr(0, dash);
    const std::string rest = dash == std::string::npos ? std::string() : code.substr(dash);
    if (head == "S")
        return CalloutBoxes::S + rest;
    if (head == "M")
        return CalloutBoxes::M + rest;
    if (head == "C")
        return CalloutBoxes::C + rest;
    return code;
}

} // namespace qorntest
