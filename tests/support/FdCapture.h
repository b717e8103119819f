#ifndef QORN_TEST_FD_CAPTURE_H
#define QORN_TEST_FD_CAPTURE_H

// What a descriptor (standard error, say) receives while this object
// lives: the descriptor points at a scratch file, and is restored after.

#include <string>

namespace qorntest {

class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    bool ok() const { return file >= 0; }
    // Everything written so far (stdio buffers flushed first).
    std::string text() const;

private:
    int target;
    int saved = -1;
    int file = -1;
};

} // namespace qorntest

#endif
