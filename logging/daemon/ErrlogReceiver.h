#ifndef QUILLD_ERRLOG_RECEIVER_H
#define QUILLD_ERRLOG_RECEIVER_H

// What the receiver thread does with a record from the hardware server: an
// error log becomes one entry of the console's event log (one of the eight
// TorvelHw/TorvelSwHw forms), every other command is a chunk of a file.

#include "SafePath.h"
#include "trace_rec.h"

#include <string>

namespace quilld {

// The most secondary blocks, and the largest block list, an entry takes.
constexpr int MAX_SECONDARY_BLOCKS = 10;
constexpr std::size_t MAX_BLOCK_LIST = 2000;

// Records one error log. A block list that does not fit (more than 10
// blocks, over 2000 bytes, a block past the payload) records the entry
// without blocks; a primaryDataLen over 256 is taken as 256. Each with an
// "ERROR" line.
void recordErrorLog(const errlog_record& e);

// The state of the file being received: the chunks of one file come one
// after the other, each up to 2048 bytes; a chunk shorter than 2048 bytes
// (0 too) ends the file.
//
// A file whose chunk cannot be written (the file cannot be made, a write
// fails, a chunk of it is refused) is given up: the part written is
// removed, one "ERROR" line names the file, and its later chunks are
// dropped up to its last one, so no file is left holding part of what was
// sent as if it were whole.
class FileChunkWriter {
public:
    // dirs: the allowed target directories, resolved before the threads start.
    explicit FileChunkWriter(const ResolvedDirs& dirs) : dirs(dirs) {}
    ~FileChunkWriter() { closeFile(); }
    FileChunkWriter(const FileChunkWriter&) = delete;
    FileChunkWriter& operator=(const FileChunkWriter&) = delete;

    void write(const errlog_record& e);
    // The file being received, "" when none is open.
    const std::string& current() const { return name; }

private:
    void closeFile();
    // Gives target up (see above); last_chunk: the failing chunk was its
    // last. What was done, for the end of the caller's error line.
    std::string abandon(std::string target, bool last_chunk);

    const ResolvedDirs& dirs;
    int fd = -1;
    std::string name;
    // The file given up whose later chunks are dropped, "" when none.
    std::string failed;
};

} // namespace quilld

#endif
