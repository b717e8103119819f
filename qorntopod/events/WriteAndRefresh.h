#ifndef WRITE_AND_REFRESH_H
#define WRITE_AND_REFRESH_H

// The last step of every event handler that changed the model: the
// topology database rewritten from it, then one REFRESH_TOPO notice queued
// for the graphical clients. Neither failure undoes the change, and a
// notice that cannot be queued is not queued again.

#include <string>

namespace events {

// What one handler's step writes and traces. In each text the first "%d"
// stands for a result: the database write's in rc_text, the out queue's
// append in done_text (a done_text without "%d" shows none).
struct RefreshTexts {
    std::string table;     // handed to writeTopoDB, which only traces it
    const char* rc_text;
    const char* done_text;
};

// text with its first "%d" replaced by n in decimal; any other byte stays
// as it is, so a text is never read as a printf form.
std::string withNumber(const char* text, int n);

} // namespace events

#endif
