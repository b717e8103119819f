// Prints a tagged payload, read from a file as raw bytes, one item per line:
// a tag as it stands; a key and its text (bytes outside printable ASCII as
// \xNN); a key and its number in decimal, then its bytes in hex as they
// stand in the payload; "FAULT offset=N kind=K" at a payload fault.
// Usage: payload_dump [--explore | --nodes] FILE
//   --explore  skip [NODE] and [PORT] groups, as the explore and event readers do
//   --nodes    read only [NODE] and [PORT] groups, as the node reader does
// Exit status: 0 when the whole payload was read, 1 at a fault, 2 on a usage
// or file error.

#include "TaggedPayloadReader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string printable(const std::string& s)
{
    std::string out;
    char buf[8];
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(ch);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: payload_dump [--explore | --nodes] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    payload::PayloadReader::Mode mode = payload::PayloadReader::Mode::ALL;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--explore") == 0)
            mode = payload::PayloadReader::Mode::SKIP_NODE_GROUPS;
        else if (std::strcmp(argv[i], "--nodes") == 0)
            mode = payload::PayloadReader::Mode::NODE_GROUPS_ONLY;
        else if (argv[i][0] == '-' || path != nullptr)
            return usage();
        else
            path = argv[i];
    }
    if (path == nullptr)
        return usage();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "payload_dump: cannot open %s\n", path);
        return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();

    payload::PayloadReader reader(ss.str(), mode);
    payload::Item item;
    while (reader.next(item)) {
        switch (item.kind) {
        case payload::Item::Kind::OPEN:
            std::printf("%s\n", payload::openTag(item.group));
            break;
        case payload::Item::Kind::CLOSE:
            std::printf("%s\n", payload::closeTag(item.group));
            break;
        case payload::Item::Kind::TEXT:
            std::printf("%s %s\n", payload::keyName(item.key), printable(item.text).c_str());
            break;
        case payload::Item::Kind::NUMBER: {
            std::string hex;
            char b[4];
            for (unsigned i = 0; i < item.width; ++i) {
                std::snprintf(b, sizeof b, "%s%02X", i == 0 ? "" : " ",
                              static_cast<unsigned>((item.number >> (8 * i)) & 0xFF));
                hex += b;
            }
            std::printf("%s %llu (%s)\n", payload::keyName(item.key),
                        static_cast<unsigned long long>(item.number), hex.c_str());
            break;
        }
        default:
            break;
        }
    }
    if (item.kind == payload::Item::Kind::FAULT) {
        std::printf("FAULT offset=%zu kind=%s\n", item.offset, payload::faultName(item.fault));
        return 1;
    }
    return 0;
}
