/*
 * Carries out the two kinds of work a received record can ask for. recordErrorLog keeps nothing
 * between calls: it checks the lengths, builds the block list and makes one event log call.
 * FileChunkWriter keeps the open descriptor, its name and the name of a file given up from one
 * write to the next, so one writer must get the chunks in their order of arrival. Neither entry
 * point returns a status; errors are reported in the debug log.
 */
#include "ErrlogReceiver.h"

#include "DebugLog.h"
#include "Quilld.h"
#include "SafePath.h"
#include "SecondaryBlocks.h"
#include "TorvelHw.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quilld {

namespace {

void putLe32(std::vector<char>& out, uint32_t v)
{
    // Shifting gives the same order on any host: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// The block list handed to the event log: per block its size, ",", its id,
// ",", its data, ",". False (with an "ERROR" line) when it does not fit.
bool blockList(const errlog_record& e, std::vector<char>& list, int32_t& count)
{
    std::vector<SecondaryBlock> blocks;
    std::string error;
    const uint32_t declared = static_cast<uint32_t>(e.errorlog_payload[0]) |
                              static_cast<uint32_t>(e.errorlog_payload[1]) << 8 |
                              static_cast<uint32_t>(e.errorlog_payload[2]) << 16 |
                              static_cast<uint32_t>(e.errorlog_payload[3]) << 24;
    // The count is the payload's first four bytes, lowest first: 0A 00 00 00 is 10 and passes, 0B
    // 00 00 00 is refused before any block is read.
    if (declared > static_cast<uint32_t>(MAX_SECONDARY_BLOCKS)) {
        DebugLine() << "ERROR. remote_receiver_thr - " << declared << " secondary blocks, more than "
                    << MAX_SECONDARY_BLOCKS << ": the entry is recorded without them";
        return false;
    }
    if (!readSecondaryBlocks(e, blocks, error)) {
        debugLine("ERROR. remote_receiver_thr - " + error + ": the entry is recorded without blocks");
        return false;
    }
    for (const SecondaryBlock& b : blocks) {
        putLe32(list, static_cast<uint32_t>(b.data.size()));
        list.push_back(',');
        putLe32(list, b.id);
        list.push_back(',');
        list.insert(list.end(), b.data.begin(), b.data.end());
        list.push_back(',');
    }
    // Each block costs 11 bytes besides its data (two 4-byte numbers and three commas), so ten
    // blocks leave 2000 - 110 = 1890 bytes for data.
    if (list.size() > MAX_BLOCK_LIST) {
        DebugLine() << "ERROR. remote_receiver_thr - a block list of " << list.size()
                    << " bytes, more than " << MAX_BLOCK_LIST
                    << ": the entry is recorded without blocks";
        list.clear();
        return false;
    }
    count = static_cast<int32_t>(blocks.size());
    return true;
}

} // namespace

void recordErrorLog(const errlog_record& e)
{
    const bool debug = srvTraceDebug >= 2;
    std::vector<char> list;
    int32_t count = 0;
    bool blocks = false;
    if (e.hasSecondaryDataBlk == 1) {
        if (debug)
            debugLine("Quilld::remote_receiver_thr - job has secondary data block ");
        blocks = blockList(e, list, count);
    }
    uint32_t primary_len = e.primaryDataLen;
    // The length goes to the event log together with the pointer to primaryData, so it must not
    // exceed that field: 300 is cut to 256.
    if (primary_len > PRIMARY_DATA_SIZE) {
        DebugLine() << "ERROR. remote_receiver_thr - primaryDataLen " << primary_len << " over "
                    << PRIMARY_DATA_SIZE << ": taken as " << PRIMARY_DATA_SIZE;
        primary_len = PRIMARY_DATA_SIZE;
    }
    // Terminated copies: the location may fill its field.
    char location[LOCATION_CODE_SIZE + 1] = {};
    std::memcpy(location, e.location_code, LOCATION_CODE_SIZE);
    // A blank first character means the record names no location, which selects the forms without
    // one.
    const bool has_location = location[0] != ' ';
    const char* event = e.eventName; // 12 characters; the event log reads exactly 12
    const uint8_t* primary = reinterpret_cast<const uint8_t*>(e.primaryData);
    // Keeps the low 32 bits and passes them as a signed number, so 0xFFFFFFFF arrives as -1.
    const int32_t src = static_cast<int32_t>(static_cast<uint32_t>(e.SRC & 0xFFFFFFFFu));
    const char* lp = list.data();

    // Only whichLog 2 takes the TorvelHw forms, which also get src; every other value takes
    // TorvelSwHw. count and lp are passed only when blockList succeeded, so they describe a
    // complete list.
    if (e.whichLog == 2) {
        if (has_location && blocks)
            TorvelHw(location, e.logType, e.errorId, e.logOption, src, e.refcodeExt, event, primary,
                     primary_len, count, lp);
        else if (has_location)
            TorvelHw(location, e.logType, e.errorId, e.logOption, src, e.refcodeExt, event, primary,
                     primary_len);
        else if (blocks)
            TorvelHw(e.logType, e.errorId, e.logOption, src, e.refcodeExt, event, primary,
                     primary_len, count, lp);
        else
            TorvelHw(e.logType, e.errorId, e.logOption, src, e.refcodeExt, event, primary,
                     primary_len);
    } else {
        if (has_location && blocks)
            TorvelSwHw(location, e.logType, e.errorId, e.logOption, e.refcodeExt, event, primary,
                       primary_len, count, lp);
        else if (has_location)
            TorvelSwHw(location, e.logType, e.errorId, e.logOption, e.refcodeExt, event, primary,
                       primary_len);
        else if (blocks)
            TorvelSwHw(e.logType, e.errorId, e.logOption, e.refcodeExt, event, primary, primary_len,
                       count, lp);
        else
            TorvelSwHw(e.logType, e.errorId, e.logOption, e.refcodeExt, event, primary, primary_len);
    }
}

// Resets fd and name together and does nothing harmful when no file is open, so the destructor and
// write can call it in either state.
void FileChunkWriter::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    name.clear();
}

// target is a copy because closeFile clears name, which may be the very string the caller means.
std::string FileChunkWriter::abandon(std::string target, bool last_chunk)
{
    // Must be worked out before closeFile resets fd and name. It is false when the open itself
    // failed, and then nothing is removed.
    const bool had = fd >= 0 && name == target;
    closeFile();
    std::string said;
    if (had) {
        std::string why;
        said = removeTarget(target, dirs, why) ? ": the partial file is removed"
                                               : ": the partial file could not be removed (" + why + ")";
    }
    // The rest of this file is dropped up to its last chunk: a later chunk
    // must not start the file again with only the end of what was sent.
    failed = last_chunk ? std::string() : target;
    // The result continues the caller's error line, for example ": the partial file is removed,
    // its later chunks are dropped". It is empty when no file was open and this was the last
    // chunk.
    if (!last_chunk)
        said += (had ? ", its later chunks are dropped" : ": its later chunks are dropped");
    return said;
}

void FileChunkWriter::write(const errlog_record& e)
{
    const bool debug = srvTraceDebug >= 2;
    const uint32_t len = chunkLength(e);
    // A full chunk never ends a file: 5000 bytes come as 2048, 2048 and 904, but 4096 bytes need a
    // third chunk of length 0.
    const bool last = len < ERRORLOG_PAYLOAD_SIZE;
    if (len > ERRORLOG_PAYLOAD_SIZE) {
        // Copied for the message, since abandon clears name. The open file is given up with
        // last_chunk false, because a refused length cannot tell whether the file ends here.
        const std::string open_name = name;
        DebugLine() << "ERROR. remote_receiver_thr - chunk length " << len << " over "
                    << ERRORLOG_PAYLOAD_SIZE << " bytes: refused"
                    << (fd >= 0 ? ", " + open_name + " closed" + abandon(open_name, false) : std::string());
        return;
    }
    // The name must end before the length bytes.
    if (std::memchr(e.primaryData, '\0', CHUNK_LENGTH_OFFSET) == nullptr) {
        const std::string open_name = name;
        DebugLine() << "ERROR. remote_receiver_thr - the target name has no end within "
                    << CHUNK_LENGTH_OFFSET << " bytes: chunk refused"
                    << (fd >= 0 ? ", " + open_name + " closed" + abandon(open_name, false) : std::string());
        return;
    }
    const std::string target = chunkTargetPath(e);
    // Chunks of the file given up are dropped without a line. Its last chunk clears failed, so the
    // same name can be sent again from the start; a chunk for another name clears it too and is
    // handled normally.
    if (!failed.empty()) {
        if (target == failed) {
            if (last)
                failed.clear();
            return;
        }
        failed.clear();
    }
    // Further chunks with the same name skip this block and continue on the open descriptor, right
    // after the bytes already written.
    if (fd < 0 || target != name) {
        closeFile();
        DebugLine() << "remote_receiver_thr = filename " << target << "  Size: " << len;
        std::string why;
        const int f = openTargetForWrite(target, dirs, why);
        if (f < 0) {
            const std::string said = abandon(target, last);
            debugLine("ERROR. remote_receiver_thr - cannot write " + target + ": " + why + said);
            return;
        }
        // Set only after a successful open, so a failed one leaves no name behind for current() to
        // return.
        fd = f;
        name = target;
    }
    if (debug)
        DebugLine() << "writing to file now - fileSize = " << len;
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from done. A chunk of length 0
    // skips it and goes straight to the close below.
    while (done < len) {
        const ssize_t w = ::write(fd, e.errorlog_payload + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // Saved before abandon, whose close and removal can change errno. A write that returns
            // 0 sets no errno and is reported as EIO, which also keeps the loop from spinning.
            const int err = w < 0 ? errno : EIO;
            const std::string failed_name = name;
            const std::string said = abandon(failed_name, last);
            debugLine("ERROR. remote_receiver_thr - writing " + failed_name + " failed, errno " +
                      errnoText(err) + said);
            return;
        }
        done += static_cast<std::size_t>(w);
    }
    if (debug)
        debugLine("Quilld::remote_receive_thr - inside SEND_FILE ");
    // After this, another chunk with the same name opens the target anew.
    if (last)
        closeFile();
}

} // namespace quilld
