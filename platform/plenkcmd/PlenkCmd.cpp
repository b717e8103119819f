/*
 * Loads the script into a map from port to text when the object is made, so getBpaMtms is a plain
 * lookup that never touches the file again.
 */
#include "PlenkCmd.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

PlenkCmd::PlenkCmd()
{
    const char* path = std::getenv("PLENKCMD_SCRIPT");
    if (path == nullptr || *path == '\0')
        return;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("PlenkCmd: cannot read the script");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "fail")
            throw std::runtime_error("PlenkCmd: construction refused by the script");
        const char* start = line.c_str();
        char* end = nullptr;
        errno = 0;
        // Base 0 takes a 0x prefix as hex and a leading 0 as octal, so 010 names port 8.
        unsigned long port = std::strtoul(start, &end, 0);
        if (end == start || errno != 0 || (*end != ' ' && *end != '\0'))
            throw std::runtime_error("PlenkCmd: bad script line: " + line);
        // A port listed twice keeps its last text; a bare port is known, with empty text.
        known[port] = *end == ' ' ? std::string(end + 1) : std::string();
    }
}

PlenkCmd::~PlenkCmd() = default;

int PlenkCmd::getBpaMtms(unsigned long vport, std::string& mtms, bool)
{
    auto it = known.find(vport);
    if (it == known.end()) {
        mtms.clear();
        return 1;
    }
    mtms = it->second;
    return 0;
}
