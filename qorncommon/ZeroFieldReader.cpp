/*
 * Walks one payload with a shared cursor: text, bytes and byte move pos past what they took, and
 * int32 builds on bytes, so fields must be read in payload order.
 */
#include "ZeroFieldReader.h"

#include "WireCodec.h"

bool ZeroFieldReader::text(std::string& text)
{
    const size_t end = data.find('\0', pos);
    if (end == std::string::npos) {
        text = data.substr(pos);
        pos = data.size();
        return false;
    }
    text = data.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

bool ZeroFieldReader::bytes(size_t n, std::string& bytes)
{
    const bool whole = remaining() >= n;
    bytes = data.substr(pos, whole ? n : remaining());
    pos += bytes.size();
    return whole;
}

bool ZeroFieldReader::int32(int32_t& value)
{
    value = 0;
    std::string raw;
    // With three bytes left the read fails but still consumes them.
    if (!bytes(4, raw))
        return false;
    value = wire::getI32le(raw.data());
    return true;
}

bool ZeroFieldReader::byte(unsigned char& value)
{
    value = 0;
    if (atEnd())
        return false;
    value = static_cast<unsigned char>(data[pos++]);
    return true;
}
