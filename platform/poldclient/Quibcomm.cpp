/*
 * Parses the script into request and reply bytes when the object is made, then answers a query by
 * comparing its bytes with the stored requests in script order. The reply handed out lives in a
 * member that the next call overwrites.
 */
#include "Quibcomm.h"

#include "HexDigit.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Hex pairs with optional blanks; false on anything else.
bool parseHex(const std::string& text, std::vector<unsigned char>& out)
{
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        int v = hexDigit(c);
        if (v < 0)
            return false;
        // hi holds the first digit of a pair, or -1 between pairs: for 1A it becomes 1, then 1 *
        // 16 + 10 gives 26.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    // A digit left without its partner makes the text invalid; empty text passes with no bytes.
    return hi < 0;
}

std::string trimmed(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

} // namespace

Quibcomm::Quibcomm()
{
    const char* path = std::getenv("QUIBCOMM_SCRIPT");
    if (path == nullptr || *path == '\0')
        return;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("Quibcomm: cannot read the script");
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line == "fail")
            throw std::runtime_error("Quibcomm: construction refused by the script");
        std::size_t eq = line.find('=');
        Answer a;
        // A request needs at least its three codes, while the reply may be empty.
        if (eq == std::string::npos || !parseHex(line.substr(0, eq), a.request) ||
            a.request.size() < 3 || !parseHex(line.substr(eq + 1), a.reply))
            throw std::runtime_error("Quibcomm: bad script line: " + line);
        answers.push_back(a);
    }
}

Quibcomm::~Quibcomm() = default;

unsigned char* Quibcomm::retriveVOSKQuery(int* rc, unsigned char major, unsigned char minor,
                                          unsigned char third, unsigned char* payload,
                                          unsigned short length)
{
    std::vector<unsigned char> request{major, minor, third};
    if (payload != nullptr)
        request.insert(request.end(), payload, payload + length);
    for (const Answer& a : answers) {
        // The whole request must match, length included, and the first matching line wins.
        if (a.request != request)
            continue;
        reply = a.reply;
        payload_length = static_cast<unsigned short>(reply.size());
        if (rc != nullptr)
            *rc = 0;
        // For an empty reply this pointer may be null too, so *rc is what tells it from an
        // unanswered request.
        return reply.data();
    }
    reply.clear();
    payload_length = 0;
    if (rc != nullptr)
        *rc = 1;
    return nullptr;
}
