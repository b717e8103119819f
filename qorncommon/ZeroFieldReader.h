#ifndef ZERO_FIELD_READER_H
#define ZERO_FIELD_READER_H

// Reads the fields of a request payload one after the other without ever
// looking past its end: a text up to its zero byte (blanks and all, as it
// stands), or the next n raw bytes. Each read says whether its field was
// whole; a field cut off by the end of the payload reads as incomplete and
// takes what was there.

#include <cstddef>
#include <cstdint>
#include <string>

class ZeroFieldReader {
public:
    explicit ZeroFieldReader(const std::string& payload) : data(payload) {}

    // The text up to the next zero byte, which is consumed. False when the
    // payload ends first (text then holds the rest).
    bool text(std::string& text);
    // The next n bytes. False when fewer remain (bytes then holds them).
    bool bytes(size_t n, std::string& bytes);
    // A raw 32-bit integer in host byte order (little-endian on the console).
    // False when fewer than 4 bytes remain (value then 0).
    bool int32(int32_t& value);
    // One byte; false at the end of the payload (value then 0).
    bool byte(unsigned char& value);

    // Bytes not read yet, and the number of them.
    std::string rest() const { return data.substr(pos); }
    size_t remaining() const { return data.size() - pos; }
    bool atEnd() const { return pos >= data.size(); }

private:
    const std::string& data;
    size_t pos = 0;
};

#endif
