/*
 * Reads the event log back into records. read takes the file line by line and parseLine cuts each
 * line at its tabs, then each field at its first '='. Cutting before unescaping is what keeps a
 * tab inside a value from splitting it.
 */
#include "TorvelLog.h"

#include "UfraPath.h"

#include <fstream>
#include <sstream>

// The first match wins. A missing key and an empty value both give "", so use has to tell them
// apart.
std::string TorvelRecord::get(const std::string& key) const
{
    for (const auto& f : fields)
        if (f.first == key)
            return f.second;
    return std::string();
}

bool TorvelRecord::has(const std::string& key) const
{
    for (const auto& f : fields)
        if (f.first == key)
            return true;
    return false;
}

TorvelRecord TorvelLog::parseLine(const std::string& line)
{
    TorvelRecord rec;
    rec.line = line;
    size_t start = 0;
    // With <=, an empty line or a trailing tab yields an empty field, which clears whole.
    while (start <= line.size()) {
        size_t end = line.find('\t', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string field = line.substr(start, end - start);
        const size_t eq = field.find('=');
        if (eq == std::string::npos || eq == 0) {
            rec.whole = false;
        } else {
            std::string value;
            // A bad escape keeps the part decoded before it, and parsing goes on with the next
            // field.
            if (!torvel::unescapeValue(field.substr(eq + 1), value))
                rec.whole = false;
            rec.fields.emplace_back(field.substr(0, eq), value);
        }
        start = end + 1;
    }
    return rec;
}

std::vector<TorvelRecord> TorvelLog::read(const std::string& path, bool* readable)
{
    std::vector<TorvelRecord> records;
    std::ifstream in(path, std::ios::binary);
    // Tells an unopenable file from an empty one, as both return no records.
    if (readable != nullptr)
        *readable = static_cast<bool>(in);
    if (!in)
        return records;
    std::string line;
    while (std::getline(in, line))
        records.push_back(parseLine(line));
    return records;
}

std::string TorvelLog::defaultPath() { return ufraPath(torvel::LOG_FILE); }
