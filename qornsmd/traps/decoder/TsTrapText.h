#ifndef QORNSMD_TS_TRAP_TEXT_H
#define QORNSMD_TS_TRAP_TEXT_H

// What the decoder's files share: its trace lines, the payload items it
// writes, and decimal reading of trap texts.

#include "TaggedPayload.h"
#include "TaggedPayloadWriter.h"
#include "NmTrace.h"
#include "traps/decoder/TsTrap.h"

#include <cstdint>
#include <string>

#define TSTRAP_REVISION "1.4"

// Only while the daemon's trace is set; the decoder works the same without.
#define TS_TRACE(...)                                                                              \
    do {                                                                                           \
        if (NmTrace* ts_tr_ = qornsmd_nm_tr_ptr.load())                                            \
            ts_tr_->trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,             \
                          TSTRAP_REVISION, __VA_ARGS__);                                           \
    } while (0)

namespace tstrap {

// The decimal number at the start of text: leading white space and a sign
// accepted, reading stops at the first other character, no digit gives 0;
// saturates at the 32-bit range.
int32_t readDecimal(const std::string& text, size_t from = 0);

// The text after the first ": ", or the whole text.
std::string afterColon(const std::string& text);

bool contains(const std::string& text, const char* what);

// One key with its value, as the payload writer forms it (a blank after).
// An empty text leaves the key out; a text that would not stay one item is
// written mended, and mended says so.
void putNumber(std::string& out, payload::Key key, int64_t value);
bool putText(std::string& out, payload::Key key, const std::string& value, bool* mended = nullptr);

// DESCRIPTION and CAUSE: one word not beginning with a quote goes as it
// stands; anything else in double quotes, after one pair of enclosing
// quotes is dropped.
bool putFreeText(std::string& out, payload::Key key, const std::string& value, bool* mended = nullptr);

} // namespace tstrap

// The trace of the decoder's own sessions: the daemon's, or one that writes
// nothing while it is not set.
NmTrace& tsTrapSessionTrace();

#endif
