#ifndef GORR_OUTPUT_H
#define GORR_OUTPUT_H

// The test tool writes everything to standard output, one flushed line per
// message, so that its lines interleave correctly with what the operator
// types and with what a script reads from it. The stream is a seam: tests
// that run the tool in process point it at a string stream.

#include <iostream>
#include <string>

// Where everything the tool prints goes (standard output unless replaced).
inline std::ostream*& gorrOutSlot()
{
    static std::ostream* out = &std::cout;
    return out;
}
inline std::ostream& gorrOut()
{
    return *gorrOutSlot();
}

// Text as it stands, flushed.
inline void gorrWrite(const std::string& text)
{
    gorrOut() << text << std::flush;
}

inline void gorrPrint(const std::string& line)
{
    gorrOut() << line << '\n' << std::flush;
}

// Points the tool's output at another stream while it lives.
class GorrOutputTo {
public:
    explicit GorrOutputTo(std::ostream& to) : before(gorrOutSlot()) { gorrOutSlot() = &to; }
    ~GorrOutputTo() { gorrOutSlot() = before; }
    GorrOutputTo(const GorrOutputTo&) = delete;
    GorrOutputTo& operator=(const GorrOutputTo&) = delete;

private:
    std::ostream* before;
};

#endif
