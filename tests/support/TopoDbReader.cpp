#include "TopoDbReader.h"

#include <sstream>

namespace qorntest {

namespace {

bool isSectionHead(const std::string& line)
{
    return line.size() > 1 && line.back() == ':' && line.find(' ') == std::string::npos;
}

} // namespace

TopoDbReader::TopoDbReader(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        if (isSectionHead(line)) {
            sections.push_back(Section{line.substr(0, line.size() - 1), {}});
            current = &sections.back();
        } else if (current != nullptr && !line.empty()) {
            current->lines.push_back(line);
        }
    }
}

std::vector<std::string> TopoDbReader::section(const std::string& name) const
{
    for (const Section& s : sections)
        if (s.name == name)
            return s.lines;
    return {};
}

bool TopoDbReader::hasSection(const std::string& name) const
{
    for (const Section& s : sections)
        if (s.name == name)
            return true;
    return false;
}

std::vector<std::string> TopoDbReader::values(const std::string& line, const std::string& label)
{
    std::vector<std::string> found;
    const std::string key = label + ":";
    size_t pos = 0;
    while ((pos = line.find(key, pos)) != std::string::npos) {
        // A label starts the line or follows a blank ("Id:" is not "PortId:").
        const bool starts = pos == 0 || line[pos - 1] == ' ';
        pos += key.size();
        if (!starts)
            continue;
        size_t b = line.find_first_not_of(' ', pos);
        if (b == std::string::npos) {
            found.emplace_back();
            break;
        }
        size_t e = line.find(' ', b);
        // A value that is itself the next label means an empty one.
        std::string v = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (v.back() == ':')
            v.clear();
        found.push_back(v);
    }
    return found;
}

std::string TopoDbReader::value(const std::string& line, const std::string& label)
{
    const std::vector<std::string> all = values(line, label);
    return all.empty() ? std::string() : all.front();
}

std::string TopoDbReader::boxLine(const std::string& box_loc) const
{
    for (const std::string& l : section("Chassis"))
        if (value(l, "LocationCode") == box_loc)
            return l;
    return std::string();
}

std::vector<std::string> TopoDbReader::linesOfBox(const std::string& section_name,
                                                  const std::string& label,
                                                  const std::string& box_loc) const
{
    std::vector<std::string> found;
    for (const std::string& l : section(section_name)) {
        const std::string v = value(l, label);
        if (v == box_loc || v.compare(0, box_loc.size() + 1, box_loc + "-") == 0)
            found.push_back(l);
    }
    return found;
}

} // namespace qorntest
