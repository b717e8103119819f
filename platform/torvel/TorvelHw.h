#ifndef TORVEL_HW_H
#define TORVEL_HW_H

// The hardware error log (TorvelHw) and the switch hardware error log
// (TorvelSwHw) of the event-log stand-in: constructing one records one
// entry at once in the same log as Torvel (class "TorvelHw" or
// "TorvelSwHw"); nothing of the object is used afterwards.
//
// Fields of an entry: location (only for the forms that take one), logType
// ("0x5A"), errorId and logOption (decimal), src (TorvelHw only, signed
// decimal), refcodeExt (decimal), eventName (its 12 bytes, escaped),
// primaryData (hex of primaryDataLen bytes, at most 256), primaryDataLen,
// and for the forms with secondary blocks: blocks (the count), block1 ...
// ("ID:HEX", id and data in hex) and blockList (hex of every byte of the
// list walked). The list holds per block its size (4 bytes, little-endian),
// ",", its id (4 bytes, little-endian), ",", the data and ","; the count
// says how many blocks to walk. A list that does not hold that shape ends
// the walk with a blockError field.

#include <cstdint>

class TorvelHw {
public:
    TorvelHw(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
             int32_t src, uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen);
    // Followed by the block list (const char*) as the first variadic argument.
    TorvelHw(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
             int32_t src, uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen, int32_t blockCount, ...);
    TorvelHw(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
             uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen);
    TorvelHw(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
             uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen, int32_t blockCount, ...);
};

class TorvelSwHw {
public:
    TorvelSwHw(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
               uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
               uint32_t primaryDataLen);
    TorvelSwHw(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
               uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
               uint32_t primaryDataLen, int32_t blockCount, ...);
    TorvelSwHw(uint8_t logType, uint16_t errorId, uint32_t logOption, uint64_t refcodeExt,
               const char* eventName, const uint8_t* primaryData, uint32_t primaryDataLen);
    TorvelSwHw(uint8_t logType, uint16_t errorId, uint32_t logOption, uint64_t refcodeExt,
               const char* eventName, const uint8_t* primaryData, uint32_t primaryDataLen,
               int32_t blockCount, ...);
};

#endif
