#include "QornStubOptions.h"

#include <cstring>
#include <ios>
#include <sstream>

namespace qornstub {

bool readDecimal(const std::string& text, int& value)
{
    std::istringstream in(text);
    int v = 0;
    if (!(in >> v)) // overflow fails too: a clipped number would be a wrong one
        return false;
    value = v;
    return true;
}

bool readHex(const std::string& text, unsigned& value)
{
    std::istringstream in(text);
    unsigned v = 0;
    if (!(in >> std::hex >> v))
        return false;
    value = v;
    return true;
}

namespace {

bool isHelp(const char* w) { return std::strcmp(w, "-h") == 0 || std::strcmp(w, "-help") == 0; }

const char* const VALUE_OPTIONS[] = {"-i", "-l", "-fail", "-s", "-n", "-p", "-g", "-r",
                                     "-m", "-c", "-u",    "-w", "-a", "-v", "-k", "-t"};

bool isValueOption(const std::string& w)
{
    for (const char* o : VALUE_OPTIONS)
        if (w == o)
            return true;
    return false;
}

// The options whose value is kept and echoed as the text it is.
std::string* textOption(const std::string& name, StubOptions& o)
{
    static const struct {
        const char* name;
        std::string StubOptions::*field;
    } TEXTS[] = {
        {"-l", &StubOptions::location}, {"-r", &StubOptions::request},
        {"-g", &StubOptions::guid},     {"-m", &StubOptions::master_of},
        {"-u", &StubOptions::user_name}, {"-a", &StubOptions::ip_addr},
        {"-v", &StubOptions::version},  {"-k", &StubOptions::selector},
    };
    for (const auto& t : TEXTS)
        if (name == t.name)
            return &(o.*t.field);
    return nullptr;
}

// Stores the value of option name and appends its echo.
void takeValue(const std::string& name, const std::string& value, ScanResult& r)
{
    StubOptions& o = r.opt;
    std::string& echo = r.echo;
    auto echoText = [&](const std::string& text) { echo += " " + name + " " + text; };
    // A decimal option: the number read (or the one before), echoed in decimal.
    auto number = [&](int& field) {
        readDecimal(value, field);
        echoText(std::to_string(field));
    };
    if (std::string* text = textOption(name, o)) {
        *text = value;
        echoText(value);
    } else if (name == "-i") {
        number(o.test_type);
    } else if (name == "-t") {
        number(o.fru_type);
    } else if (name == "-w") {
        number(o.width);
    } else if (name == "-n") {
        o.subnet_text = value;
        number(o.subnet);
    } else if (name == "-s") {
        // Any other word leaves the state as it was, and is not echoed.
        if (value == "on" || value == "enable" || value == "off" || value == "disable") {
            o.state = value == "on" || value == "enable";
            o.state_set = true;
            echoText(value);
        }
    } else if (name == "-p") {
        o.pkey_text = value;
        readHex(value, o.pkey);
        std::ostringstream hex;
        hex << std::hex << o.pkey;
        echoText(hex.str());
    } else if (name == "-c") {
        o.priority_text = value;
        if (value == "-") {
            o.priority = -1;
            o.priority_readable = true;
            echoText("-");
        } else {
            // A text with no number in it is refused by the check rather
            // than sent as -1, which would disable the subnet manager.
            o.priority_readable = readDecimal(value, o.priority);
            if (o.priority_readable)
                echoText(std::to_string(o.priority));
        }
    } else if (name == "-fail") {
        readDecimal(value, o.fail);
    }
}

} // namespace

ScanResult scanOptions(int argc, char** argv)
{
    ScanResult r;
    r.echo = argv[1];
    const bool assign_master = std::strcmp(argv[1], "ASSIGN_MASTER") == 0;
    for (int i = 2; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "-verbose") {
            r.opt.verbose = true;
        } else if (assign_master && w == "-h" && i + 1 < argc && argv[i + 1][0] != '-') {
            // The console name, as the usage text gives it; -h anywhere else
            // asks for the usage text.
            r.opt.kelm_name = argv[++i];
            r.echo += " -h " + r.opt.kelm_name;
        } else if (isHelp(argv[i])) {
            r.help = true;
            return r;
        } else if (isValueOption(w)) {
            if (i + 1 >= argc) {
                // Nothing after it: not echoed, and the command is not run.
                r.opt.value_missing = true;
                break;
            }
            takeValue(w, argv[++i], r);
        }
        // Any other word is passed over; the word after it is examined in
        // its own turn.
    }
    return r;
}

} // namespace qornstub
