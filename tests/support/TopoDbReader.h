#ifndef QORN_TEST_TOPO_DB_READER_H
#define QORN_TEST_TOPO_DB_READER_H

// Reads the topology database file by its labels: the sections ("Chassis:",
// "Nodes:", ...), their lines, and the value after a label. Tests compare
// what the file says of one box without depending on the rest of it.
//
// A value is the text between its label and the next label of the file's
// line formats, so a value holding blanks ("01/01/26 00:00:00", a switch's
// system name) reads whole. A label is one of those names followed by a
// colon, at the start of the line or after a blank.

#include <string>
#include <vector>

namespace qorntest {

class TopoDbReader {
public:
    explicit TopoDbReader(const std::string& text);

    // The lines of a section, named without its colon; empty when absent.
    std::vector<std::string> section(const std::string& name) const;
    bool hasSection(const std::string& name) const;

    struct Field {
        std::string label; // without its colon
        std::string value; // blanks around it dropped
    };
    // The label-value pairs of one record line, in order.
    static std::vector<Field> fields(const std::string& line);
    // Whether name (without colon) is a label of the file's line formats.
    static bool isLabel(const std::string& name);

    // The first value after "label:" in line ("" when the label is absent).
    static std::string value(const std::string& line, const std::string& label);
    // Every value after "label:" in line, in order.
    static std::vector<std::string> values(const std::string& line, const std::string& label);

    // The "Chassis" line of the box with that location code, or "".
    std::string boxLine(const std::string& box_loc) const;
    // The lines of a section whose value of label is the box's location code
    // or begins with it and a dash.
    std::vector<std::string> linesOfBox(const std::string& section_name, const std::string& label,
                                        const std::string& box_loc) const;
    std::vector<std::string> nodesOf(const std::string& box_loc) const
    {
        return linesOfBox("Nodes", "LocationCode", box_loc);
    }
    std::vector<std::string> portsOf(const std::string& box_loc) const
    {
        return linesOfBox("Ports", "LocationCode", box_loc);
    }
    std::vector<std::string> frusOf(const std::string& box_loc) const
    {
        return linesOfBox("Frus", "FruLocationCode", box_loc);
    }

private:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
    };
    std::vector<Section> sections;
};

} // namespace qorntest

#endif
