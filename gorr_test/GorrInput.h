#ifndef GORR_INPUT_H
#define GORR_INPUT_H

// The command interpreter's input: standard input, a script file or the text
// of -s, read through a buffer that can take back any number of characters.
// The interpreter gives back the rest of a command line this way, ahead of
// everything still unread, in the order the characters stood.

#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

class GorrInputBuf : public std::streambuf {
public:
    // source is not owned and must outlive this buffer.
    explicit GorrInputBuf(std::streambuf* source) : src(source) {}

    // chars are read next, before anything still unread.
    void giveBack(const std::string& chars);
    // Whether what this buffer and its source already hold is a command to
    // read without waiting: anything but the single line end that the
    // previous command left and the next one skips. The wait loop asks it
    // before it waits on the descriptor, which does not see held input.
    bool holdsCommand();

protected:
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize showmanyc() override;

private:
    std::streambuf* src;
    std::string held;  // the get area always lies within it
};

// A stream over a text with its own give-back buffer (the text of -s, and
// what tests feed the interpreter).
class GorrTextInput : public std::istream {
public:
    explicit GorrTextInput(const std::string& text);

private:
    std::stringbuf text_buf;
    GorrInputBuf give_back;
};

#endif
