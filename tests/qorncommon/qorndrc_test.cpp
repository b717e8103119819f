/*
 * Pins the numeric values of the return codes. A table pairs each listed name with a literal
 * number, and one loop checks both the match and that no two names share a number. A second test
 * copies one code out to four raw bytes and another back in.
 */
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(QorndRc, EveryNameHasItsValue)
{
    struct Row { const char* name; int got; int want; };
// #n keeps the name's spelling for failure messages, while the plain n yields its value.
#define RC(n, v) {#n, n, v}
    const std::vector<Row> rows = {
        RC(NM_SUCCESS, 0), RC(NM_FAIL_THREAD_CREATE, 10), RC(NM_FAIL_LISTEN_SOC_BIND, 11),
        RC(NM_FAIL_OPEN_LISTEN_SOC, 12), RC(NM_FAIL_GET_HOST_NAME, 13), RC(NM_FAIL_OPEN_CLIENT_SOC, 14),
        RC(NM_FAIL_MEM_COPY, 15), RC(NM_FAIL_CONNECT_CLIENT, 16), RC(NM_FAIL_FCNTL_CLIENT, 17),
        RC(NM_FAIL_WRITE_CLIENT, 18), RC(NM_FAIL_READ_CLIENT, 19), RC(NM_FAIL_NOT_SAME_KELM, 20),
        RC(NM_FAIL_READN, 21), RC(NM_FAIL_SOCKET_CLOSED, 22), RC(NM_FAIL_BAD_DEVICE_TYPE, 23),
        RC(NM_FAIL_DEVICE_NOT_FOUND, 24), RC(NM_FAIL_IO_REQ_DENIED, 25), RC(NM_FAIL_POLD_SEND, 26),
        RC(NM_FAIL_POLD_RECEIVE, 27), RC(NM_FAIL_POLD_CLOSED, 28),
        RC(QUERY_FAILED_AFTER_CMD, -11), RC(CMD_RESULT_NOT_EXPECTED, -12), RC(CMD_FAILED, -13),
        RC(NO_SUCH_DEVICE_IN_TOPODB, -14), RC(MASTER_SM_NOT_FOUND, -15), RC(CMD_NOT_SUPPORTED, -16),
        RC(PORT_INDEX_NOT_FOUND, -17), RC(PORT_SUBNET_NOT_FOUND, -18), RC(NODE_NOT_FOUND, -19),
        RC(IO_USAGE_ERROR, -20), RC(IO_CONNECTION_FAILED, -21), RC(IO_SEND_FAILED, -22),
        RC(IO_RECEIVE_FAILED, -23), RC(SNMP_SYNC_RESP_ERR_1, -24), RC(SNMP_SYNC_RESP_ERR_2, -25),
        RC(SNMP_SYNC_RESP_ERR_TO, -26), RC(ADD_QUEUE_ERROR, -27), RC(MODIFIY_QUEUE_ERROR, -28),
        RC(UNEXPECTED_COMMAND, -29), RC(BAD_RESP_OR_TIMEOUT, -30), RC(UNEXPECTED_MSG_PACKET, -31),
        RC(SLOT_ID_NOT_FOUND, -32), RC(INTERFACE_NUM_NOT_FOUND, -33), RC(SESSION_NOT_OPENNED, -34),
        RC(ERR_SNMP_PKT_UNKNOWN_REASON, -35), RC(SNMP_STAT_TIMEOUT, -36), RC(SNMP_STAT_ERROR, -37),
        RC(ERR_SNMP_ADD_VAR, -38),
    };
#undef RC
    std::set<int> seen;
    for (const Row& r : rows) {
        EXPECT_EQ(r.got, r.want) << r.name;
        // insert().second is false if the value is already in the set, so a clash is reported at
        // the later row.
        EXPECT_TRUE(seen.insert(r.got).second) << r.name << " duplicates a value";
    }
    // One zero, 19 codes from 10 to 28 and 28 from -11 down to -38 make 48, so a dropped row fails
    // here.
    EXPECT_EQ(rows.size(), 48u);
}

// A code travels as 4 raw bytes in the console's byte order (little-endian).
TEST(QorndRc, PayloadForm)
{
    int32_t rc = NM_FAIL_DEVICE_NOT_FOUND;
    unsigned char b[4];
    std::memcpy(b, &rc, 4);
    // 24 is 0x18, and the low byte comes first.
    EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{0x18, 0, 0, 0}));

    // Read low byte first this is 0xFFFFFFF3, which is -13 in two's complement.
    const unsigned char wire[4] = {0xF3, 0xFF, 0xFF, 0xFF};
    int32_t read;
    std::memcpy(&read, wire, 4);
    EXPECT_EQ(read, CMD_FAILED);
}

} // namespace
