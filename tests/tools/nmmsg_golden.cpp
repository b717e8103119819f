// Builds every hub request with fixed arguments and prints, one line per
// case, the 28-byte header image and the payload in upper-case hexadecimal:
//   LABEL: W0 W1 W2 W3 W4 W5 W6 | PAYLOAD
// each header word as its four bytes in wire order. Builders that write their
// own standard-output line print it just before their case's line.
//
// The sequence counter is set to 5 before every case, and the one message
// object is reused from case to case and made a stale reply in between, so
// each line also shows that a builder overwrites what a previous use left.

#include "../qorncommon/nmmsg_test_access.h"

#include "NmMsg.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char* p, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out;
}

void print(const char* label, const NmMsg& m)
{
    unsigned char image[NmMsg::HEADER_BYTES];
    m.encodeHeader(image);
    std::string line = label;
    line += ":";
    for (int w = 0; w < 7; ++w)
        line += " " + hex(image + 4 * w, 4);
    line += " |";
    if (m.getPayloadBytes() > 0) {
        line += " ";
        line += hex(reinterpret_cast<const unsigned char*>(m.getPayloadPtr()),
                    static_cast<size_t>(m.getPayloadBytes()));
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A reply left over from earlier traffic: other command, ids, state, payload.
void stale(NmMsg& m)
{
    m.msgNmReplyRc(-13, "stale");
    m.setSourceId(77);
    m.setDestination(88);
    NmMsgTestAccess::setCounter(5);
}

} // namespace

int main()
{
    NmMsg m("GOLDEN", nullptr);
    const int S = 3;
    const std::string loc = "U1";
    const std::string guid = "0x1a2b";
    const std::string prefix = "0xfe80";

#define CASE(label, call) \
    do {                  \
        stale(m);         \
        call;             \
        print(label, m);  \
    } while (0)

    CASE("msgRegister(QORN_TOPO)", m.msgRegister(QORN_TOPO));
    CASE("msgQueryRpm(9)", m.msgQueryRpm(9));
    CASE("msgExplore(3,10001)", m.msgExplore(S, 10001));
    CASE("msgQueryKelms(3,10002)", m.msgQueryKelms(S, 10002));
    CASE("msgDiagnose(3,U1,2)", m.msgDiagnose(S, loc, 2));
    CASE("msgChangeSmPriority(3,,5)", m.msgChangeSmPriority(S, "", 5));
    CASE("msgChangeSmPriority(3,U1,5)", m.msgChangeSmPriority(S, loc, 5));
    CASE("msgIdentify(3,U1,true)", m.msgIdentify(S, loc, true));
    CASE("msgIdentify(3,U1,false)", m.msgIdentify(S, loc, false));
    CASE("msgAdministrate(3,U1,true)", m.msgAdministrate(S, loc, true));
    CASE("msgPower(3,U1,false)", m.msgPower(S, loc, false));
    CASE("msgSwitchPartition(3,create,1,0x8001,)",
         m.msgSwitchPartition(S, "create", "1", "0x8001", ""));
    CASE("msgSwitchPartition(3,add,1,0x8001,0x1a2b)",
         m.msgSwitchPartition(S, "add", "1", "0x8001", guid));
    CASE("msgAssignMaster(3,sub0,kelm1)", m.msgAssignMaster(S, "sub0", "kelm1"));
    CASE("msgNameSwitch(3,U1,sw1)", m.msgNameSwitch(S, loc, "sw1"));
    CASE("msgSynchronizeTime(3,U1)", m.msgSynchronizeTime(S, loc));
    CASE("msgSetPortWidth(3,U1,0x1a2b,4)", m.msgSetPortWidth(S, loc, guid, 4));
    CASE("msgGetProductNameSerial(3,10.0.0.1)", m.msgGetProductNameSerial(S, "10.0.0.1"));
    CASE("msgGetProductNameSerial(3,)", m.msgGetProductNameSerial(S, ""));
    CASE("msgGetDeviceId(3,U1-T1)", m.msgGetDeviceId(S, "U1-T1"));
    CASE("msgGetDeviceId(3,)", m.msgGetDeviceId(S, ""));
    CASE("msgSetLoopbackMode(3,true,U1)", m.msgSetLoopbackMode(S, true, loc));
    CASE("msgSetLoopbackMode(3,false,)", m.msgSetLoopbackMode(S, false, ""));
    CASE("msgCheckLoopbackAdapter(3,U1)", m.msgCheckLoopbackAdapter(S, loc));
    CASE("msgCheckLoopbackAdapter(3,)", m.msgCheckLoopbackAdapter(S, ""));
    CASE("msgReportDeviceError(3,2,U1)", m.msgReportDeviceError(S, 2, loc));
    CASE("msgReportDeviceError(3,2,)", m.msgReportDeviceError(S, 2, ""));
    CASE("msgResetStatistics(3,U1,10001,1,0x1a2b,0xfe80)",
         m.msgResetStatistics(S, loc, 10001, "1", guid, prefix));
    CASE("msgReadStatistics(3,U1,10001,1,0x1a2b,0xfe80)",
         m.msgReadStatistics(S, loc, 10001, "1", guid, prefix));
    CASE("msgSetDiagnosticsMode(3,U1,10001,1,0x1a2b,0xfe80,1)",
         m.msgSetDiagnosticsMode(S, loc, 10001, "1", guid, prefix, 1));
    CASE("msgGetDiagnosticsMode(3,U1,10001,1,0x1a2b,0xfe80)",
         m.msgGetDiagnosticsMode(S, loc, 10001, "1", guid, prefix));
    CASE("msgRefreshGui(3,REFRESH_TOPO)", m.msgRefreshGui(S, REFRESH_TOPO));
    CASE("msgRefreshGui(3,REFRESH_EVENT)", m.msgRefreshGui(S, REFRESH_EVENT));
    CASE("msgAsync(3,10001)", m.msgAsync(S, 10001));
    CASE("msgUpdateDeviceMap(3)", m.msgUpdateDeviceMap(S));
    CASE("msgSwitchDown(3,10.0.0.1 10.0.0.2)", m.msgSwitchDown(S, "10.0.0.1 10.0.0.2"));
    CASE("msgReexploreDevices(3,7,{})", m.msgReexploreDevices(S, 7, {}));
    CASE("msgReexploreDevices(3,7,{10001,10002})", m.msgReexploreDevices(S, 7, {10001, 10002}));
    // A large client id: the sequence is 9998 * 1000 + 5 = 9998005.
    CASE("msgExplore(9998,10001)", m.msgExplore(9998, 10001));
#undef CASE
    return 0;
}
