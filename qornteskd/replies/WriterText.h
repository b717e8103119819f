#ifndef QORNTESKD_WRITER_TEXT_H
#define QORNTESKD_WRITER_TEXT_H

// The text of a payload writer that also takes bytes of its own between the
// items: one writer keeps the groups right; the text takes the writer's bytes
// as they come, with the blank that follows a tag in these replies (" [NODE] ",
// " [/NODE] ", " [/FRU] ").

#include "TaggedPayloadWriter.h"

#include <string>

struct WriterText {
    payload::PayloadWriter w{payload::PayloadWriter::Style::BLANK_BEFORE};
    std::string text;
    size_t taken = 0;
    void take(bool blank_after)
    {
        text += w.bytes().substr(taken);
        taken = w.bytes().size();
        if (blank_after)
            text.push_back(' ');
    }
};

#endif
