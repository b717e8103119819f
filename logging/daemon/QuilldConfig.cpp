/*
 * Turns "key=value" lines into filter and size settings and decides which trace records pass.
 * Reading a file feeds each piece to the line parser, which overwrites only the field its key
 * names, so later lines win and unmentioned fields keep their earlier values.
 */
#include "QuilldConfig.h"

#include <climits>
#include <cstring>

namespace {

// A positive decimal number that fits the limit, digits only.
bool positiveDecimal(const std::string& text, int& value)
{
    // INT_MAX has ten digits, so this bound loses no plain value and keeps the sum below from
    // overflowing; leading zeros count towards the ten.
    if (text.empty() || text.size() > 10)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

QuilldConfig QuilldConfig::missing()
{
    // The level and byte limit come from the member initialisers.
    QuilldConfig c;
    c.appl_name = MISSING_APPL;
    return c;
}

int detailLevelOfWord(const std::string& word)
{
    static const struct {
        const char* word;
        int level;
    } words[] = {{"TRACE_NOTIFY", 1}, {"STATUS_REPORT", 2}, {"COMMENTS", 4},
                 {"WARNING", 8},      {"USER_ERR", 16},     {"CONFIG_ERR", 32},
                 {"SOFTWARE_ERR", 64}, {"HARDWARE_ERR", 128}};
    for (const auto& w : words)
        if (word == w.word)
            return w.level;
    return -1;
}

void QuilldConfig::applyLine(const std::string& line, std::vector<std::string>& errors)
{
    // Only the first '=' splits, so "appl_name=a=b" gives "a=b"; blanks are not trimmed.
    const std::string::size_type eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    const std::string::size_type nl = value.find('\n');
    if (nl != std::string::npos)
        value.erase(nl);
    if (value.empty())
        return;

    if (key == "detail_level") {
        const int level = detailLevelOfWord(value);
        if (level > 0)
            detail_level = level;
    } else if (key == "appl_name") {
        appl_name = value;
    } else if (key == "byte_limit") {
        int limit = 0;
        // A limit of 0 or one that is no number would rotate the trace file
        // at every pass: keep the one in force.
        if (positiveDecimal(value, limit))
            byte_limit = limit;
        else
            errors.push_back("ERROR. byte_limit \"" + value +
                             "\" is not a positive decimal number; the limit stays " +
                             std::to_string(byte_limit));
    }
}

void QuilldConfig::applyFile(std::FILE* f, std::vector<std::string>& errors)
{
    // The extra byte holds the terminating null that fgets adds.
    char buf[LINE_CHUNK + 1];
    while (std::fgets(buf, sizeof buf, f) != nullptr)
        applyLine(std::string(buf, std::strlen(buf)), errors);
}

bool passesTraceFilter(const trace_record& t, const std::string& appl_name, int level)
{
    // Either test suffices: with level 16, another application's record passes at 32 but not at 8,
    // while the named application's passes at both.
    return traceText(t.appl_name) == appl_name ||
           t.detail_level >= static_cast<uint32_t>(level);
}
