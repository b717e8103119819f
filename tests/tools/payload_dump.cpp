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
    while (reader.next(item))
        std::printf("%s\n", payload::describeItem(item).c_str());
    if (item.kind == payload::Item::Kind::FAULT) {
        std::printf("%s\n", payload::describeItem(item).c_str());
        return 1;
    }
    return 0;
}
