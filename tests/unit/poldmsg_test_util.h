#ifndef POLDMSG_TEST_UTIL_H
#define POLDMSG_TEST_UTIL_H

// Helpers of the pass-through tests: fixtures, frames from hex text, and a
// trace file whose lines a test can look at.

#include "poldmsg_fixture.h"

#include "NmTrace.h"
#include "PoldMsg.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace poldtest {

inline std::string unhex(const std::string& text)
{
    std::string out, err;
    if (!poldfixture::parseAnnotatedHex(text, out, err))
        ADD_FAILURE() << err;
    return out;
}

inline std::string fixture(const std::string& name)
{
    std::string text;
    const std::string path = std::string(QORN_FIXTURE_DIR) + "/pold/" + name;
    if (!poldfixture::readText(path, text)) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    const std::string frame = unhex(text);
    EXPECT_GE(frame.size(), VOSK_HEADER_SIZE) << name;
    return frame;
}

inline std::string fixturePayload(const std::string& name)
{
    const std::string frame = fixture(name);
    return frame.size() < VOSK_HEADER_SIZE ? std::string() : frame.substr(VOSK_HEADER_SIZE);
}

// A received message: a header written here byte by byte (vport 0x101,
// correlator 7 / 10001) and the given payload.
inline PoldMsg received(const std::string& payload, unsigned char major = 0x50,
                        unsigned char minor = 0x61)
{
    std::string h = unhex("AB AB AB AB");
    h.push_back(static_cast<char>(major));
    h.push_back(static_cast<char>(minor));
    h.push_back(static_cast<char>(payload.size() & 0xFF));
    h.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    h += unhex("01 01 00 00  2C 01  07 00 00 00  11 27 00 00  00 00 00 00 00 00 00 00");
    return PoldMsg(h, payload);
}

// A payload of n bytes: the inner header of a response with this opcode as
// far as n reaches, zero bytes after it.
inline std::string innerPayload(size_t n, uint16_t opcode)
{
    std::string p(n < 24 ? 24 : n, '\0');
    const std::string head = unhex("DE CA FF 00 00 00 00 00 00 00 00 00 00 05 08 00 00 00 00 00");
    p.replace(0, head.size(), head);
    p[20] = static_cast<char>(opcode >> 8);
    p[21] = static_cast<char>(opcode & 0xFF);
    p.resize(n);
    return p;
}

// A trace file in a scratch tree.
class TraceCapture {
public:
    TraceCapture() : file(root.at("/var/ufra/qorn/NmTrace.poldtest")), tr(file) {}

    NmTrace& trace() { return tr; }
    std::string text() const
    {
        return qorntest::fileExists(file) ? qorntest::readFile(file) : std::string();
    }
    // Lines that hold s.
    int count(const std::string& s) const
    {
        const std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + s.size()))
            ++n;
        return n;
    }
    // Everything written since the last call.
    std::string fresh()
    {
        std::string part;
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr)
            return part;
        if (std::fseek(f, static_cast<long>(seen), SEEK_SET) == 0) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                part.append(buf, n);
        }
        std::fclose(f);
        seen += part.size();
        return part;
    }

private:
    qorntest::ScratchRoot root;
    std::string file;
    NmTrace tr;
    size_t seen = 0;
};

} // namespace poldtest

#endif
