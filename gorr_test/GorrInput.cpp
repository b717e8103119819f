/*
 * Buffers a source stream so that characters can be put back in front of the unread ones without
 * limit. Reading drains the held string first and refills it from the source only when it is used
 * up, while giving back rebuilds it and leaves the source alone.
 */
#include "GorrInput.h"

#include <algorithm>

namespace {

// What one underflow takes from a source that holds more.
const std::streamsize CHUNK = 4096;

} // namespace

void GorrInputBuf::giveBack(const std::string& chars)
{
    // The unread part is copied out first, because the get area points into the string replaced
    // below. With "cd" unread, giving back "ab" leaves "abcd".
    std::string rest;
    if (gptr() != nullptr)
        rest.assign(gptr(), egptr());
    held = chars + rest;
    char* b = &held[0];
    setg(b, b, b + held.size());
}

bool GorrInputBuf::holdsCommand()
{
    const std::streamsize here = gptr() != nullptr ? egptr() - gptr() : 0;
    const std::streamsize there = std::max<std::streamsize>(src->in_avail(), 0);
    if (here + there == 0)
        return false;
    if (here + there > 1)
        return true;
    // One held character: sgetc cannot wait, the source holds it.
    const int_type c = here > 0 ? traits_type::to_int_type(*gptr()) : src->sgetc();
    return !traits_type::eq_int_type(c, traits_type::to_int_type('\n'));
}

GorrInputBuf::int_type GorrInputBuf::underflow()
{
    if (gptr() != nullptr && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Take what the source holds already; when it holds nothing, wait for one
    // character and then take what came with it.
    held.clear();
    std::streamsize avail = src->in_avail();
    if (avail <= 0) {
        const int_type c = src->sbumpc();
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
        held.push_back(traits_type::to_char_type(c));
        avail = src->in_avail();
    }
    if (avail > 0) {
        const size_t at = held.size();
        // With 10000 characters waiting, 4096 are taken now and the rest stay in the source for
        // later calls.
        held.resize(at + static_cast<size_t>(std::min(avail, CHUNK)));
        const std::streamsize got = src->sgetn(&held[at], static_cast<std::streamsize>(held.size() - at));
        held.resize(at + static_cast<size_t>(std::max<std::streamsize>(got, 0)));
    }
    if (held.empty()) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    char* b = &held[0];
    setg(b, b, b + held.size());
    return traits_type::to_int_type(*gptr());
}

GorrInputBuf::int_type GorrInputBuf::pbackfail(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        if (gptr() == nullptr || gptr() == eback())
            return traits_type::eof();
        gbump(-1);
        return traits_type::not_eof(c);
    }
    // Inserts the character and overwrites nothing, so it works at the start of the buffer too.
    giveBack(std::string(1, traits_type::to_char_type(c)));
    return c;
}

std::streamsize GorrInputBuf::showmanyc()
{
    return std::max<std::streamsize>(src->in_avail(), 0);
}

GorrTextInput::GorrTextInput(const std::string& text)
    : std::istream(nullptr), text_buf(text, std::ios::in), give_back(&text_buf)
{
    // The istream base is built before the members, so it starts with a null buffer and badbit
    // set; rdbuf attaches the finished buffer and clears that state.
    rdbuf(&give_back);
}
