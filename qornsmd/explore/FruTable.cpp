// The FRU translation table: how switch FRU numbers and serial numbers are
// reported (kept, cut or padded to a length, or looked up in exact pairs).

#include "Qornsmd.h"

#include "UfraPath.h"

#include <cctype>
#include <sstream>
#include <string>

#define SMD_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,   \
                   __VA_ARGS__)

namespace {

// The action word, and for Left and Right one blank and the length word.
std::string actionOf(const std::string& word, const std::string& length)
{
    return word == "Left" || word == "Right" ? word + " " + length : word;
}

// The length after an action's word: an unsigned decimal at from, 0 for
// none, at most 10.
size_t lengthOf(const std::string& action, size_t from)
{
    size_t n = 0;
    for (size_t i = from; i < action.size() && std::isdigit(static_cast<unsigned char>(action[i])); ++i) {
        n = n * 10 + static_cast<size_t>(action[i] - '0');
        if (n > 10)
            n = 10;
    }
    return n;
}

std::string translate(const std::string& action, const std::map<std::string, std::string>& table,
                      const std::string& value)
{
    if (action.find("Exact") != std::string::npos) {
        auto it = table.find(value);
        return it == table.end() ? value : it->second;
    }
    if (action.find("PassThrough") != std::string::npos)
        return value;
    if (action.find("Left") != std::string::npos) {
        const size_t n = lengthOf(action, 5);
        return value.size() > n ? value.substr(0, n) : value + std::string(n - value.size(), '0');
    }
    if (action.find("Right") != std::string::npos) {
        const size_t n = lengthOf(action, 6);
        return value.size() > n ? value.substr(value.size() - n) : std::string(n - value.size(), '0') + value;
    }
    return value;
}

} // namespace

int Qornsmd::readFrusTransConfig()
{
    const std::string path = ufraPath(NM_SM_ELA_FRU_TRANS_FILE);
    std::ifstream in(path);
    if (!in.is_open()) {
        SMD_TRACE("can not open config file: %s", path.c_str());
        return -1;
    }
    fru_num_trans.clear();
    fru_serial_trans.clear();
    fru_num_trans_action.clear();
    fru_serial_trans_action.clear();
    std::string line;
    // Lines of any length are taken whole.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ' ')
            continue;
        std::istringstream words(line);
        std::string key, first, second;
        words >> key >> first >> second;
        if (key == "FruNumAction:")
            fru_num_trans_action = actionOf(first, second);
        else if (key == "FruSerialAction:")
            fru_serial_trans_action = actionOf(first, second);
        else if (key == "FruNum:")
            fru_num_trans.emplace(first, second); // the first pair for a value stays
        else if (key == "FruSerial:")
            fru_serial_trans.emplace(first, second);
    }
    SMD_TRACE("read config file: %s: FruNumAction=%s FruSerialAction=%s", path.c_str(),
              fru_num_trans_action.c_str(), fru_serial_trans_action.c_str());
    return 0;
}

std::string Qornsmd::getNorvFruNum(std::string value)
{
    return translate(fru_num_trans_action, fru_num_trans, value);
}

std::string Qornsmd::getNorvFruSerial(std::string value)
{
    return translate(fru_serial_trans_action, fru_serial_trans, value);
}
