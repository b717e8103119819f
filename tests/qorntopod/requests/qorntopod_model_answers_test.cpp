// The operator requests the topology daemon answers from its model: which
// device serves a port, diagnose mode on a port and its neighbour, the
// adapter check and operator-reported faults. Requests go through the in
// worker's walk; replies are compared byte for byte.

#include "qorntopod_answers_rig.h"

#include "Netns.h"
#include "QorndRc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace answers;

namespace {

// Builds the expected reply in wire order: result and device id as little-endian 32-bit integers,
// then location, index, GUID and subnet prefix, each closed by a zero byte. An empty text still
// takes its zero byte, so a failed reply has the same six fields as a good one.
std::string deviceIdReply(int32_t rc, int32_t dev_id, const std::string& loc,
                          const std::string& index, const std::string& guid,
                          const std::string& prefix)
{
    return le32(rc) + le32(dev_id) + z(loc) + z(index) + z(guid) + z(prefix);
}

// The ports of the model in diagnose mode.
std::vector<std::string> diagPorts(Qorntopod& m)
{
    std::vector<std::string> out;
    // Walks the whole model instead of asking findPortDiagMode about one location, so a flag set
    // on an unexpected port shows up too.
    for (const auto& box : m.topo_devices)
        for (const auto& n : box.second.box_nodes)
            for (const auto& p : n.second.ports)
                if (p.second.diag_mode)
                    out.push_back(p.second.port_location_code);
    return out;
}

// The request payload: one flag byte, then the location with no terminator. Building the flag with
// a count of 1 keeps it even when it is 0, where a C string would end.
std::string loopback(char flag, const std::string& loc) { return std::string(1, flag) + loc; }

} // namespace

TEST(QorntopodModelAnswers, GetDeviceIdNamesTheServingDeviceOrWhatWasMissing)
{
    qorntest::runInNetns([] {
        Rig r;
        // The location of a request runs to the end of its payload, so a trailing zero byte
        // belongs to it. The text then matches no port, though sw1(1, 1) does, and the reply
        // echoes it with that byte followed by the field's own terminator.
        const std::string with_zero = z(sw1(1, 1));
        // The failing rows fix how far the lookup got. A location in no model comes back as its
        // own index; a switch port on an unknown subnet has its index and GUID but no prefix; with
        // the master missing, the prefix is filled too. The device id is -1 in each of them.
        // Server ports that are found get neither GUID nor prefix.
        struct Row {
            const char* what;
            std::string loc;
            std::string reply;
        } rows[] = {
            {"switch port of subnet 2, master known", sw2(1, 4),
             deviceIdReply(0, SW2, sw2(1, 4), "4", SW2_C1_GUID, PREFIX_2)},
            {"switch port of subnet 1", sw1(1, 1),
             deviceIdReply(0, SW1, sw1(1, 1), "1", SW1_C1_GUID, PREFIX_1)},
            {"server port at -C10-T2", LSW_C10_LOC,
             deviceIdReply(0, CEC, LSW_C10_LOC, "2", "", "")},
            {"server port under the planar", CEC_LOC + "-P1-C1-T1",
             deviceIdReply(0, CEC, CEC_LOC + "-P1-C1-T1", "1", "", "")},
            {"location in no model", "U0-P1-T1",
             deviceIdReply(NO_SUCH_DEVICE_IN_TOPODB, -1, "U0-P1-T1", "U0-P1-T1", "", "")},
            {"subnet not known", sw1(1, 6),
             deviceIdReply(PORT_SUBNET_NOT_FOUND, -1, sw1(1, 6), "6", SW1_C1_GUID, "")},
            {"master location empty", sw1(1, 5),
             deviceIdReply(MASTER_SM_NOT_FOUND, -1, sw1(1, 5), "5", SW1_C1_GUID, PREFIX_3)},
            {"master is no box", sw1(1, 7),
             deviceIdReply(MASTER_SM_NOT_FOUND, -1, sw1(1, 7), "7", SW1_C1_GUID, PREFIX_5)},
            {"server port without -C", LSW_NO_C_LOC,
             deviceIdReply(NO_SUCH_DEVICE_IN_TOPODB, -1, LSW_NO_C_LOC, "1", "", "")},
            {"server port of an unknown box", LSW_NO_BOX_LOC,
             deviceIdReply(NO_SUCH_DEVICE_IN_TOPODB, -1, LSW_NO_BOX_LOC, "1", "", "")},
            {"location with a trailing zero byte", with_zero,
             deviceIdReply(NO_SUCH_DEVICE_IN_TOPODB, -1, with_zero, with_zero, "", "")},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(hexbytes::toHex(r.answer(GET_DEVICE_ID, row.loc)), hexbytes::toHex(row.reply));
        }
        EXPECT_EQ(r.t.count("GET_DEVICE_ID: done."), sizeof rows / sizeof rows[0]);
        EXPECT_EQ(r.t.count("GET_DEVICE_ID: port subnet not found rc=-18."), 1u);
        // Two rows end here: the empty master location and the master that is no box.
        EXPECT_EQ(r.t.count("GET_DEVICE_ID: port subnet master not found rc=-15"), 2u);
        EXPECT_EQ(r.t.count("GET_DEVICE_ID: device not found Location-Code=U0-P1-T1 rc=-14."), 1u);

        // The reply reads back as the I/O daemon reads it.
        NmMsg reply = r.request(GET_DEVICE_ID, "");
        reply.msgNmReply(rows[0].reply);
        std::string loc, index, guid, prefix;
        EXPECT_EQ(reply.getDeviceId(loc, index, guid, prefix), SW2);
        EXPECT_EQ(loc + "|" + index + "|" + guid + "|" + prefix,
                  sw2(1, 4) + "|4|" + SW2_C1_GUID + "|" + PREFIX_2);
        EXPECT_FALSE(r.dbWritten());
    });
}

TEST(QorntopodModelAnswers, LoopbackModeFlagsThePortAndItsNeighbourInTheModelOnly)
{
    qorntest::runInNetns([] {
        Rig r;
        const std::string a = sw1(2, 3);
        const std::string b = sw2(2, 3);
        // A precondition on the fixture: port a must name b as its neighbour, or the checks on the
        // far end below would prove nothing.
        ASSERT_EQ(r.port(SW1_LOC, "02:00:1A:01:00:01:02:00", 3).nbr_location_code, b);

        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(1, a)), le32(0));
        EXPECT_TRUE(r.t->findPortDiagMode(a));
        EXPECT_TRUE(r.t->findPortDiagMode(b));
        EXPECT_EQ(diagPorts(*r.t).size(), 2u);
        // From the far end, off: both cleared.
        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(0, b)), le32(0));
        EXPECT_TRUE(diagPorts(*r.t).empty());

        // The neighbour named is in no model: -14, the port is set anyway.
        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(1, sw1(1, 8))), le32(NO_SUCH_DEVICE_IN_TOPODB));
        EXPECT_EQ(diagPorts(*r.t), std::vector<std::string>{sw1(1, 8)});
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: device not found Location-Code=U6193.120.AB0009-P1-C1-T1 "
                            "rc=-14."),
                  1u);
        // Switching off behaves the same way: the port is cleared although the answer is -14, so
        // this result does not mean that nothing changed.
        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(0, sw1(1, 8))), le32(NO_SUCH_DEVICE_IN_TOPODB));
        EXPECT_TRUE(diagPorts(*r.t).empty());

        // No neighbour: 0, the port alone.
        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(1, sw1(1, 1))), le32(0));
        EXPECT_EQ(diagPorts(*r.t), std::vector<std::string>{sw1(1, 1)});
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: no neighbor device."), 1u);
        // Cleared on the model itself: one more request would make eight closing trace lines where
        // seven are expected below, and a flag left on would break the check for an empty list.
        r.port(SW1_LOC, SW1_C1_GUID, 1).clearDiagnoseMode();

        // Unknown port, or the flag byte alone: nothing changes.
        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(1, "U0-P1-T1")), le32(NO_SUCH_DEVICE_IN_TOPODB));
        // A flag with no location after it is a usage error, -20, and not a lookup of an empty
        // location.
        EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, std::string(1, '\x01')), le32(IO_USAGE_ERROR));
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: no device requested rc=-20."), 1u);
        EXPECT_TRUE(diagPorts(*r.t).empty());

        // Every answer was the reply alone: no notice, no database rewrite.
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: done."), 7u);
        EXPECT_FALSE(r.dbWritten());
    });
}


// A link down leaves "-" where the neighbour was: the port has no
// neighbour, as an uncabled one, not one that cannot be found.
TEST(QorntopodModelAnswers, LoopbackModeOnAPortWhoseLinkWentDown)
{
    qorntest::runInNetns([] {
        Rig r;
        const std::string a = sw1(2, 3);
        // Written over the fixture's neighbour sw2(2, 3), so the far end still exists in the model
        // but is no longer named by this port.
        r.port(SW1_LOC, "02:00:1A:01:00:01:02:00", 3).nbr_location_code = "-";
        for (char flag : {'\x01', '\x00'}) {
            SCOPED_TRACE(static_cast<int>(flag));
            EXPECT_EQ(r.answer(SET_LOOPBACK_MODE, loopback(flag, a)), le32(0));
            EXPECT_EQ(diagPorts(*r.t), flag ? std::vector<std::string>{a} : std::vector<std::string>{});
        }
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: no neighbor device."), 2u);
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: device not found Location-Code=- rc=-14."), 0u);
    });
}
TEST(QorntopodModelAnswers, AdapterCheckAndReportedFaultsAreAnsweredZero)
{
    qorntest::runInNetns([] {
        Rig r;
        for (const std::string& loc : {std::string(), std::string("U0-P1-T1"), sw1(1, 1)})
            EXPECT_EQ(r.answer(CHECK_LOOPBACK_ADAPTER, loc), le32(0)) << loc;
        EXPECT_TRUE(r.events().empty());

        const std::string loc = sw1(1, 2);
        // For types 0, 1 and 2 the first byte of the event id is the type and the rest is the
        // same; type 7 gets four FF bytes. The explicit length of 4 is needed because a plain
        // literal would end at its first zero byte, which for type 0 leaves an empty string.
        struct Row {
            int32_t type;
            std::string event_id;
        } rows[] = {
            {0, std::string("\x00\x00\xFF\xCB", 4)},
            {1, std::string("\x01\x00\xFF\xCB", 4)},
            {2, std::string("\x02\x00\xFF\xCB", 4)},
            {7, std::string("\xFF\xFF\xFF\xFF", 4)},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.type);
            r.log.clearRecorded();
            EXPECT_EQ(r.answer(REPORT_DEVICE_ERROR, le32(row.type) + loc), le32(0));
            ASSERT_EQ(r.events().size(), 1u);
            EXPECT_EQ(r.events()[0].dev_id, -1);
            EXPECT_EQ(hexbytes::toHex(r.events()[0].payload),
                      hexbytes::toHex("EVENTID " + row.event_id + " LOCCODE " + loc +
                                      " EVENTTYPE " + std::string("\x0D\x00\x00\x00", 4)));
        }
        // The type alone: recorded with an empty location, answered 0; the
        // empty code is left out rather than taking EVENTTYPE as its value.
        r.log.clearRecorded();
        // Four bytes are the shortest payload accepted; the lengths 0 to 3 are refused in the next
        // test.
        EXPECT_EQ(r.answer(REPORT_DEVICE_ERROR, le32(1)), le32(0));
        ASSERT_EQ(r.events().size(), 1u);
        EXPECT_EQ(hexbytes::toHex(r.events()[0].payload),
                  hexbytes::toHex("EVENTID " + std::string("\x01\x00\xFF\xCB", 4) + " EVENTTYPE " +
                                  std::string("\x0D\x00\x00\x00", 4)));
        EXPECT_FALSE(r.dbWritten());
    });
}

TEST(QorntopodModelAnswers, PayloadsTooShortForTheirFixedFieldsAreUsageErrors)
{
    qorntest::runInNetns([] {
        Rig r;
        // ECFFFFFF is -20 as a little-endian 32-bit integer (0xFFFFFFEC), so the answer is the
        // result and nothing more.
        EXPECT_EQ(hexbytes::toHex(r.answer(SET_LOOPBACK_MODE, "")), "ECFFFFFF");
        EXPECT_EQ(r.t.count("SET_LOOPBACK_MODE: no device requested rc=-20."), 1u);
        EXPECT_TRUE(diagPorts(*r.t).empty());
        for (size_t n = 0; n < 4; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(hexbytes::toHex(r.answer(REPORT_DEVICE_ERROR, std::string(n, '\x02'))),
                      "ECFFFFFF");
            EXPECT_EQ(r.t.count("REPORT_DEVICE_ERROR: payload size=" + std::to_string(n) +
                                " too short rc=-20."),
                      1u);
        }
        EXPECT_TRUE(r.events().empty());
    });
}

// An operator's location code that is no single word (a blank, a control
// byte, a zero byte before its end) is refused with -20: nothing is
// recorded, and the answer carries no text of it.
TEST(QorntopodModelAnswers, LocationCodesThatAreNoWordAreUsageErrors)
{
    qorntest::runInNetns([] {
        Rig r;
        const std::string port = sw1(1, 1);
        // The first two rows carry further words after a blank, which in the event payload of keys
        // and values would read as more pairs. Those with a zero byte give their length, or the
        // literal would end there. The last row ends in 7F, a control byte that lies above the
        // printable characters.
        const std::vector<std::string> hostile = {
            port + " EVENTID " + std::string("\x01\xF0\x10\xCB", 4),
            port + " IP 127.0.0.99",
            std::string("A\0B", 3),
            std::string("\0", 1) + port,
            port + "\t",
            port + "\n",
            " " + port,
            port + "\x7F",
        };
        for (const std::string& loc : hostile) {
            SCOPED_TRACE(hexbytes::toHex(loc));
            r.log.clearRecorded();
            for (int32_t type : {0, 1, 2}) {
                EXPECT_EQ(hexbytes::toHex(r.answer(REPORT_DEVICE_ERROR, le32(type) + loc)),
                          "ECFFFFFF");
            }
            EXPECT_TRUE(r.events().empty());
            // Here the location is not echoed, unlike a well-formed one that is not found: after
            // -20 and the device id -1 come four empty texts.
            const std::string answer = r.answer(GET_DEVICE_ID, loc);
            EXPECT_EQ(hexbytes::toHex(answer), hexbytes::toHex(deviceIdReply(IO_USAGE_ERROR, -1, "", "", "", "")));
            NmMsg reply = r.request(GET_DEVICE_ID, "");
            reply.msgNmReply(answer);
            std::string l, index, guid, prefix;
            EXPECT_EQ(reply.getDeviceId(l, index, guid, prefix), -1);
            EXPECT_EQ(l + index + guid + prefix, "");
        }
        // The trace shows the zero byte as the four characters \x00, so the code is written in
        // full instead of ending at A.
        EXPECT_EQ(r.t.count("GET_DEVICE_ID: invalid Location-Code=A\\x00B rc=-20."), 1u);
        // A well-formed code is still recorded and looked up.
        r.log.clearRecorded();
        EXPECT_EQ(r.answer(REPORT_DEVICE_ERROR, le32(0) + port), le32(0));
        EXPECT_EQ(r.events().size(), 1u);
        EXPECT_EQ(hexbytes::toHex(r.answer(GET_DEVICE_ID, port)),
                  hexbytes::toHex(deviceIdReply(0, SW1, port, "1", SW1_C1_GUID, PREFIX_1)));
        EXPECT_FALSE(r.dbWritten());
    });
}
