/*
 * Splits the database text into named sections once, then answers questions about single lines by
 * label. The constructor fills sections in file order, and section, boxLine and linesOfBox search
 * them. Value lookups all go through fields, which uses isLabel to find where labels start and
 * cuts the text between them. A label that isLabel does not know thus becomes part of the value
 * before it. The line functions are static and keep no parse result, so repeated lookups parse the
 * line again.
 */
#include "TopoDbReader.h"

#include <set>
#include <sstream>

namespace qorntest {

namespace {

bool isSectionHead(const std::string& line)
{
    // "Nodes:" is a heading; a lone ":" is too short, and a line with a blank in it is a record
    // even if it ends in a colon.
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
            // push_back may move the vector's elements, so the pointer is taken again after each
            // one and is not used across it.
            current = &sections.back();
        } else if (current != nullptr && !line.empty()) {
            // Lines before the first heading have no section to go to and are dropped, as are
            // empty lines.
            current->lines.push_back(line);
        }
    }
}

std::vector<std::string> TopoDbReader::section(const std::string& name) const
{
    // A heading that occurs twice makes two entries, and the search stops at the first, so the
    // lines of the second are not returned.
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

std::vector<TopoDbReader::Field> TopoDbReader::fields(const std::string& line)
{
    // Where each label starts, and where its value starts.
    struct Mark {
        size_t at;
        size_t value_at;
        std::string label;
    };
    std::vector<Mark> marks;
    size_t pos = 0;
    while ((pos = line.find(':', pos)) != std::string::npos) {
        // pos moves past this colon at once; otherwise the continue below would find the same
        // colon forever.
        const size_t colon = pos++;
        // A label's colon is followed by a blank or ends the line, so the colons inside "00:00:00"
        // are passed over.
        if (colon + 1 < line.size() && line[colon + 1] != ' ')
            continue;
        const size_t b = line.rfind(' ', colon);
        const size_t start = b == std::string::npos ? 0 : b + 1;
        const std::string name = line.substr(start, colon - start);
        if (isLabel(name))
            marks.push_back(Mark{start, colon + 1, name});
    }
    std::vector<Field> found;
    for (size_t i = 0; i < marks.size(); ++i) {
        // In "Name: sw 1 Type: SW" the marks start at 0 and 11; the first value is cut from 5 to
        // 11 and trimmed to "sw 1", the second runs to the end of the line.
        const size_t end = i + 1 < marks.size() ? marks[i + 1].at : line.size();
        std::string v = line.substr(marks[i].value_at, end - marks[i].value_at);
        const size_t b = v.find_first_not_of(' ');
        const size_t e = v.find_last_not_of(' ');
        // A label followed by nothing but blanks still yields a Field, with an empty value.
        v = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
        found.push_back(Field{marks[i].label, v});
    }
    return found;
}

bool TopoDbReader::isLabel(const std::string& name)
{
    // Every label of the subnet, peer-console, box, FRU, LPAR, node and port
    // lines and of the ServiceNetwork block.
    static const std::set<std::string> LABELS = {
        "Index", "SubnetPrefix", "SmNodeGuid", "SmLocationCode", "Pkeys",
        "Name", "IpAddressA", "IpAddressB", "Uptime", "QornVersion", "ElaVersion", "Master",
        "Type", "LocationCode", "Ip", "NumNodes", "Frame", "ElaFrame", "Cage", "State", "Model",
        "IdentifyLed", "LocalTime", "SwCurVersion", "SwPrevVersion", "SwNewVersion", "SwSmMode",
        "SwSmPriority", "Backplane", "SerialNum", "PcaSerialNum", "PcaAssemblyNum", "FruNum",
        "MacAddress", "ChassisId", "EnvironmentalsPower", "EnvironmentalsFans", "EnvironmentalsSensors",
        "Id", "Status", "Voltage", "Speed", "SlotId", "Temperature",
        "FruLocationCode", "FruNumber", "FruCCIN", "FruSerialNum",
        "LparID", "LparName", "NodeGuid", "InterfaceType", "Port1ConnectionState", "Port2ConnectionState",
        "Port1ReplaceByNodeGuid", "Port2ReplaceByNodeGuid",
        "Port", "PortGuid", "Partitions", "PortState", "PortPhysState", "PortAdmin", "Subnet",
        "NbrLocationCode", "NbrNodeGuid", "NbrPortIndex", "Suffix"};
    // The match is exact and respects case. A new label in the file format has to be added to the
    // set, or its text is read as part of the preceding value.
    return LABELS.count(name) != 0;
}

std::vector<std::string> TopoDbReader::values(const std::string& line, const std::string& label)
{
    std::vector<std::string> found;
    for (const Field& f : fields(line))
        if (f.label == label)
            found.push_back(f.value);
    return found;
}

std::string TopoDbReader::value(const std::string& line, const std::string& label)
{
    const std::vector<std::string> all = values(line, label);
    // An empty result can mean an absent label or a label with an empty value; values() tells the
    // two apart.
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
        // The dash keeps other boxes out: for box "U1" both "U1" and "U1-P1" match, while "U11-P1"
        // does not.
        if (v == box_loc || v.compare(0, box_loc.size() + 1, box_loc + "-") == 0)
            found.push_back(l);
    }
    return found;
}

} // namespace qorntest
