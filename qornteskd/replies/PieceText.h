#ifndef QORNTESKD_PIECE_TEXT_H
#define QORNTESKD_PIECE_TEXT_H

// One writer keeps the groups right; the text takes its bytes as they come,
// with the blank that follows a tag in these replies' pieces (" [NODE] ",
// " [/NODE] ", " [/FRU] ").

#include "TaggedPayloadWriter.h"

#include <string>

struct PieceText {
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
