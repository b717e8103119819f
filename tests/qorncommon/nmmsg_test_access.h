#ifndef NMMSG_TEST_ACCESS_H
#define NMMSG_TEST_ACCESS_H

// Test seam of NmMsg: sets the process's sequence counter and reads the
// transfer bookkeeping that has no accessor of its own.

#include "NmMsg.h"

#include <cstdint>
#include <string>

struct NmMsgTestAccess {
    static void setCounter(int32_t v) { NmMsg::my_sequence.store(v); }
    static int32_t counter() { return NmMsg::my_sequence.load(); }

    static bool readFirstTime(const NmMsg& m) { return m.read_first_time; }
    static int32_t alreadyRead(const NmMsg& m) { return m.already_len_read; }
    static int32_t alreadyWritten(const NmMsg& m) { return m.already_len_write; }
    static int32_t msgState(const NmMsg& m) { return m.msg_state; }
    static int32_t expectedSubCmds(const NmMsg& m) { return m.num_expected_sub_cmds; }
    static long sendTimeout(const NmMsg& m) { return static_cast<long>(m.send_timeout); }
    static int32_t payloadBytesMember(const NmMsg& m) { return m.payload_bytes; }
    static const std::string& applName(const NmMsg& m) { return m.appl_name; }
    static const NmTrace* traceWriter(const NmMsg& m) { return m.pnm_trace; }

    // Puts a message into the middle of a transfer, as a reader or writer
    // would leave it, so that a reset can be seen to undo every part.
    static void midTransfer(NmMsg& m)
    {
        m.read_first_time = false;
        m.already_len_read = 17;
        m.already_len_write = 33;
        m.msg_state = 2;
        m.send_timeout = 20;
        m.send_start = 1000;
        m.hdr_buf[0] = 0x5A;
    }
    static void setPayloadBytesMember(NmMsg& m, int32_t n) { m.payload_bytes = n; }
    static void setSubCommand(NmMsg& m, eNmMsgSubCommand s) { m.sub_command = s; }
    // The payload itself, for tests that plant bytes behind its end.
    static std::string& payloadRef(NmMsg& m) { return m.payload; }
    static void setPayload(NmMsg& m, const std::string& p, bool with_count)
    {
        m.payload = p;
        if (with_count)
            m.payload_bytes = static_cast<int32_t>(p.size());
    }
};

#endif
