// Every command of the test tool run through the interpreter in process,
// against a socket pair: the values typed, the lines printed, the count of
// outstanding messages, and the request that reaches the peer. The request
// is compared with what the operation itself sends when called with the
// arguments the command must pass (the operations' bytes have goldens of
// their own); the cases the command table names are also checked byte for
// byte here.

#include "gorr_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gorrtest::hex;
using gorrtest::InterpreterRig;
using gorrtest::splitMessages;
using gorrtest::ToolRig;

using Op = std::function<void(GorrTest&)>;

// One row of the table: EveryCommandReadsChecksPrintsSendsAndCounts types it into a new
// interpreter, runs the same operation on a separate tool through reference(), and compares the
// two.
struct CommandCase {
    std::string typed;    // the input of one command
    // Leaves out whatever the operation itself writes, because reference() captures that. For "csf
    // 70000" this holds only the "Sending CEC SET FRAME command" line; the refusal after it comes
    // from the operation.
    std::string printed;  // prompts, refusals and the command's line, before what the operation prints
    // Must be given the values as they are after the interpreter has cut them, not as typed. When
    // it is empty, the row expects no bytes at the peer, which is how refused input is described.
    Op op;                // the operation as the command calls it; empty: nothing is called
    // Counts commands, not messages: "crs" sends three requests and counts 1, "csf" is refused by
    // its operation and still counts 1, while "aad" counts 0.
    int counted;          // what the command adds to messages_outstanding
};

// Prompts are compared character for character, so a change of wording in the tool has to be made
// here too. The word "blank" stands for an empty password only in lower case: the row "cpcp 1
// Blank BLANK BLANK" expects both words to be passed on unchanged.
const std::string PW_PROMPT = "Password for this connection? (enter \"blank\" for empty string (string)\n";
const std::string MASK_PROMPT = "Masks:\n"
                                "  1 = VOSK_SWITCH\n"
                                "  2 = VOSK_ADAPTER\n"
                                "  4 = VOSK_BPA\n"
                                "  8 = VOSK_CSP\n"
                                " 16 = VOSK_SERVER\n"
                                " 32 = VOSK_GORR_MASTER\n"
                                " 64 = VOSK_GORR_LISTEN\n"
                                "128 = VOSK_EL_MASTER\n"
                                "256 = VOSK_EL_LISTEN\n"
                                "New Mask value? (decimal)\n";
// Shown only when the value has to be read from a new line. "sr" with 16 and 15 on lines of their
// own prints it twice, once before each attempt, with BAD_SMA between them.
const std::string SMA = "SMA Number? Fennow:(0-7)/Prasks:(0-15) (decimal)\n";
// A refused number does not end the command; the next value is tried in its place. In "sr 16 15
// 12345" the 16 is refused, 15 becomes the chip and 12345 the address, with no prompt because the
// values were already on the line.
const std::string BAD_SMA = "Invalid SCOM chip number! Chip number must be between 0 and 15.\n";
// What "61 62 63" must become in the cwt and pcwt rows. The rows also pass the length 3, which the
// interpreter has to work out from the number of bytes typed.
const unsigned char ABC[] = {'a', 'b', 'c'};
const unsigned char HI[] = {'h', 'i'};
const unsigned char NOP[] = {0x0A, 0x00};
// Typed once as "80 00 00 00 00 01 01 02" and once as "80 0 0 0 0 1 1 2"; both must give these
// eight bytes, so a single hex digit counts as a whole byte.
const unsigned char CEC_NAME[] = {0x80, 0, 0, 0, 0, 0x01, 0x01, 0x02};

// Builds the rows in groups by kind of command. Numbers wider than their field lose the high bits:
// 70000 is 0x11170 and reaches a 16-bit field as 0x1170, "qkm 10a000007" queries 0x0A000007, and
// "jr 300" asks for cage 300 - 256 = 44. A new command needs a row for values typed on the command
// line and, if it asks for values, one with them on lines of their own.
std::vector<CommandCase> everyCommand()
{
    // The lambdas take it by value, since they are called after this function has returned. It has
    // to equal the vport a new InterpreterRig starts with, or the bytes of each row that passes V
    // would differ from the reference.
    const uint32_t V = 8;  // the vport at start
    // Where the values stand decides what is printed: "qrc c0a80001" finds its address on the line
    // and prints no prompt, while "qrc", a newline and the address prints the prompt first. Some
    // commands have a long name as well, such as "query local bpas" for "qlb", and it must behave
    // the same.
    return {
        // Queries and switch requests.
        {"qlb", "Sending local BPA query request\n", [](GorrTest& t) { t.sendLocalBpaQuery(); }, 1},
        {"query local bpas", "Sending local BPA query request\n", [](GorrTest& t) { t.sendLocalBpaQuery(); }, 1},
        {"qlc", "Sending local CSP query request\n", [](GorrTest& t) { t.sendLocalCspQuery(); }, 1},
        {"qgb", "Sending global BPA query request\n", [](GorrTest& t) { t.sendGlobalBpaQuery(); }, 1},
        {"qgc", "Sending global CSP query request\n", [](GorrTest& t) { t.sendGlobalCspQuery(); }, 1},
        {"qrc c0a80001", "", [](GorrTest& t) { t.sendRemoteCspQuery(0xC0A80001); }, 1},
        {"qrc\nc0a80001\n", "Remote IP address value? (hex)\n", [](GorrTest& t) { t.sendRemoteCspQuery(0xC0A80001); },
         1},
        {"qrb c0a80001", "Sending remote BPA query request\n", [](GorrTest& t) { t.sendRemoteBpaQuery(0xC0A80001); },
         1},
        {"qgi", "Sending global IP query request\n", [](GorrTest& t) { t.sendGlobalIPQuery(); }, 1},
        {"qkm a000007", "Sending Kelm MTMS query request\n", [](GorrTest& t) { t.sendKelmMtmsQuery(0x0A000007); }, 1},
        {"qkm 10a000007", "Sending Kelm MTMS query request\n", [](GorrTest& t) { t.sendKelmMtmsQuery(0x0A000007); },
         1},
        {"qllb", "Sending local Prasks BPA for lpar management query request\n",
         [](GorrTest& t) { t.sendLocalLparBpaQuery(); }, 1},
        {"qlnb", "Sending local Prasks BPA for network management query request\n",
         [](GorrTest& t) { t.sendLocalNetBpaQuery(); }, 1},
        {"qllc", "Sending local Prasks CEC TESK for lpar management query request\n",
         [](GorrTest& t) { t.sendLocalLparCecQuery(); }, 1},
        {"qlnc", "Sending local Prasks CEC TESK for network management query request\n",
         [](GorrTest& t) { t.sendLocalNetCecQuery(); }, 1},
        {"qpcd", "Sending  Prasks CEC TESK data query request\n", [=](GorrTest& t) { t.sendPrkCecDataQuery(V); }, 1},
        {"qpbd", "Sending  Prasks BPA TESK data query request\n", [=](GorrTest& t) { t.sendPrkBpaDataQuery(V); }, 1},
        {"qibl", "Sending IB Switch List query request\n", [](GorrTest& t) { t.sendIBswitchQuery(); }, 1},
        {"aibs 7f00000d", "Sending add IB Switch request\n", [](GorrTest& t) { t.addIBswitch(0x7F00000D); }, 1},
        {"ribs\n7f00000d\n", "IP address value? (hex)\nSending remove IB Switch request\n",
         [](GorrTest& t) { t.rmIBswitch(0x7F00000D); }, 1},

        // Registrations send the settings.
        {"rq", "Sending GORR registration request\n",
         [](GorrTest& t) { t.sendGorrRegistrationRequest(0x01010101, 0x100000001ULL); }, 1},
        {"re", "Sending EL registration request\n",
         [](GorrTest& t) { t.sendElRegistrationRequest(0x01010101, 0x100000001ULL); }, 1},
        {"rm", "Sending register MASK request\n",
         [](GorrTest& t) { t.sendRegistrationMaskRequest(0x01010101, 0x100000001ULL, 0x1F); }, 1},
        {"rpca", "Sending register Prasks CEC Async request\n",
         [=](GorrTest& t) { t.sendPrkCecAsyncRegistration(V); }, 1},
        {"rpba", "Sending register Prasks BPA Async request\n",
         [=](GorrTest& t) { t.sendPrkBpaAsyncRegistration(V); }, 1},
        {"rbr", "Sending register Prasks Brontel RPC Handler request\n",
         [=](GorrTest& t) { t.sendBrontelRpcRegistration(V); }, 1},
        {"rvc", "Sending register Prasks VOSK CIM Client Daemon request\n",
         [](GorrTest& t) { t.sendVoskCimClientDaemonRegistration(); }, 1},
        {"aad", "Starting Auto DCA Async Acking\n", [](GorrTest& t) { t.autoAckDcaAsyncs(); }, 0},

        // BPA and connection commands.
        {"bn", "Sending BPA NOP command\n", [=](GorrTest& t) { t.sendBpaNop(V); }, 1},
        // The older form refuses on a newer-server vport; counted all the same.
        {"bsf 5", "Sending Fennow BPA SET FRAME command\n", [=](GorrTest& t) { t.sendDavBpaSetFrame(V, 5); }, 1},
        {"pbsf 70000 1", "Sending Prasks BPA SET FRAME command\n",
         [=](GorrTest& t) { t.sendPrkBpaSetFrame(V, 0x1170, 1); }, 1},
        {"pbsf\n5\n0\n",
         "Frame number to set? (decimal number 0 - 4095) (decimal)\n"
         "System type? 0=Two BPA system, 1=One BPA system (decimal)\n"
         "Sending Prasks BPA SET FRAME command\n",
         [=](GorrTest& t) { t.sendPrkBpaSetFrame(V, 5, 0); }, 1},
        {"pbsf 5 2", "Invalid type selection.\n", nullptr, 0},
        {"bgf", "Sending BPA GET FRAME command\n", [=](GorrTest& t) { t.sendBpaGetFrame(V); }, 1},
        {"bsm 1234-AB1*0000001", "Sending BPA SET MTMS command\n",
         [=](GorrTest& t) { t.sendBpaSetMtms(V, "1234-AB1*0000001"); }, 1},
        {"bsm\nAB12 more\n",
         "MTMS to set? (15 byte ASCII, no spaces) Ex: 0000-KLM5087194 (string)\nSending BPA SET MTMS command\n",
         [=](GorrTest& t) { t.sendBpaSetMtms(V, "AB12"); }, 1},
        {"cpcp 0", "Invalid password selection.\n", nullptr, 0},
        {"cpcp 4", "Invalid password selection.\n", nullptr, 0},
        {"cpcp 2 blank new1 new1", "Sending Change CEC TESK Password command\n",
         [=](GorrTest& t) { t.sendChangeTeskPassword(V, 2, "", "new1", PRK_CEC_TESK); }, 1},
        {"cpcp\n2\nblank\nnew1\nnew1\n",
         "Password to change? 1=KELM, 2=general, 3=admin (decimal)\n"
         "Current Password? (enter \"blank\" for empty string (string)\n"
         "New Password? (enter \"blank\" for empty string (string)\n"
         "New Password (confirm)? (enter \"blank\" for empty string (string)\n"
         "Sending Change CEC TESK Password command\n",
         [=](GorrTest& t) { t.sendChangeTeskPassword(V, 2, "", "new1", PRK_CEC_TESK); }, 1},
        {"cpcp 2 old new1 new2", "New passwords do not match.\n", nullptr, 0},
        {"cpcp 1 Blank BLANK BLANK", "Sending Change CEC TESK Password command\n",
         [=](GorrTest& t) { t.sendChangeTeskPassword(V, 1, "Blank", "BLANK", PRK_CEC_TESK); }, 1},
        {"cpbp 3 a blank blank", "Sending Change BPA TESK Password command\n",
         [=](GorrTest& t) { t.sendChangeTeskPassword(V, 3, "a", "", PRK_BPA_TESK); }, 1},
        {"cpcpp blank", "Sending Change POLD CEC TESK Password command\n",
         [=](GorrTest& t) { t.sendChangePoldTeskPassword(V, "", PRK_CEC_TESK); }, 1},
        {"cpbpp\npw\n", PW_PROMPT + "Sending Change POLD BPA TESK Password command\n",
         [=](GorrTest& t) { t.sendChangePoldTeskPassword(V, "pw", PRK_BPA_TESK); }, 1},
        {"rpcc 0", "Invalid type selection.\n", nullptr, 0},
        {"rpcc 4", "Invalid type selection.\n", nullptr, 0},
        {"rpcc 2", "Sending Reset/Remove Prasks CEC TESK Connection\n",
         [=](GorrTest& t) { t.resetPrkCecTeskConnection(V, 2); }, 1},
        {"rpbc\n3\n",
         "Type of remove? 1=Reset Connection, 2=Permanently Disconnect, 3=Force Perm Disconnect (decimal)\n"
         "Sending Reset/Remove Prasks BPA TESK Connection\n",
         [=](GorrTest& t) { t.resetPrkBpaTeskConnection(V, 3); }, 1},
        {"aplc 10.0.0.7 blank", "Sending Add CEC TESK for Lpar Management command\n",
         [](GorrTest& t) { t.sendAddTesk("10.0.0.7", "", LPAR_MANAGEMENT, PRK_CEC_TESK); }, 1},
        {"apnc\nhost1\nsecret\n",
         "IP address or hostname of the TESK? (string)\n" + PW_PROMPT +
             "Sending Add CEC TESK for Network Management command\n",
         [](GorrTest& t) { t.sendAddTesk("host1", "secret", NETWORK_MANAGEMENT, PRK_CEC_TESK); }, 1},
        // The connection address is never replaced.
        {"aplb blank pw", "Sending Add BPA TESK for Lpar Management command\n",
         [](GorrTest& t) { t.sendAddTesk("blank", "pw", LPAR_MANAGEMENT, PRK_BPA_TESK); }, 1},
        {"apnb h p", "Sending Add BPA TESK for Network Management command\n",
         [](GorrTest& t) { t.sendAddTesk("h", "p", NETWORK_MANAGEMENT, PRK_BPA_TESK); }, 1},
        {"bgm", "Sending BPA GET MTMS command\n", [=](GorrTest& t) { t.sendBpaGetMtms(V); }, 1},
        {"bd 0a 00", "", [=](GorrTest& t) { t.sendBpaDebug(V, NOP, 2); }, 1},
        {"bd\n0a 00\n", "Enter hex string: (example: 0a 00 - bpa nop) (hex)\n",
         [=](GorrTest& t) { t.sendBpaDebug(V, NOP, 2); }, 1},

        // CEC commands.
        {"cd 80 00 00 00 00 01 01 02", "", [=](GorrTest& t) { t.sendCecDebug(V, CEC_NAME, 8); }, 1},
        {"cd\n80 0 0 0 0 1 1 2\n", "Enter hex string: (example: 80 00 00 00 00 01 01 02 - GET CEC NAME) (hex)\n",
         [=](GorrTest& t) { t.sendCecDebug(V, CEC_NAME, 8); }, 1},
        {"cn", "Sending CEC NAME command\n", [=](GorrTest& t) { t.sendGetCecName(V); }, 1},
        {"cec get name", "Sending CEC NAME command\n", [=](GorrTest& t) { t.sendGetCecName(V); }, 1},
        {"gpcm", "Sending Prasks GET CEC EVENT MASK command\n", [=](GorrTest& t) { t.sendPrkGetRegMask(V); }, 1},
        {"spcm\n780\n", "New Mask? (hex 780 is all SORNMGR events.) (hex)\nSending Prasks SET CEC EVENT MASK command\n",
         [=](GorrTest& t) { t.sendPrkSetRegMask(V, 0x780); }, 1},
        {"gpbm", "Sending Prasks GET BPA EVENT MASK command\n", [=](GorrTest& t) { t.sendPrkGetBpaRegMask(V); }, 1},
        {"spbm 1780", "Sending Prasks SET BPA EVENT MASK command\n",
         [=](GorrTest& t) { t.sendPrkSetBpaRegMask(V, 0x1780); }, 1},
        {"cm", "Sending CEC MTMS command\n", [=](GorrTest& t) { t.sendGetCecMtms(V); }, 1},
        {"csf 70000", "Sending CEC SET FRAME command\n", [=](GorrTest& t) { t.sendCecSetFrame(V, 0x1170); }, 1},
        {"cgf", "Sending CEC GET FRAME command\n", [=](GorrTest& t) { t.sendCecGetFrame(V); }, 1},
        {"cgc", "Sending CEC GET UID command\n", [=](GorrTest& t) { t.sendCecGetCage(V); }, 1},
        {"cdt", "Sending CSP DUMP TRACE command\n", [=](GorrTest& t) { t.sendCspDumpTrace(V); }, 1},
        {"pcdt abc", "It must be 4 characters\n", nullptr, 0},
        {"pcdt\nabcde\n", "Component Abbreviation? (4 Characters) (string)\nIt must be 4 characters\n", nullptr, 0},
        {"pcdt\nphyp\n16\n",
         "Component Abbreviation? (4 Characters) (string)\nTrace size? (decimal)\n"
         "Sending Prasks CEC DUMP TRACE command\n",
         [=](GorrTest& t) { t.sendPrkCecDumpTrace(V, "phyp", 16); }, 1},
        {"couw 70000", "Sending CSP OPEN UPDATE WINDOW command\n",
         [=](GorrTest& t) { t.sendCspOpenUpdateWindow(V, 0x1170); }, 1},
        {"ccuw", "Sending CSP CLOSE UPDATE WINDOW command\n", [=](GorrTest& t) { t.sendCspCloseUpdateWindow(V); }, 1},
        {"cort 7 64", "Sending CSP OPEN READ TABLE command\n", [=](GorrTest& t) { t.sendCspOpenReadTable(V, 7, 64); },
         1},
        {"cowt 1 2 3 yes no yes no", "Sending CSP OPEN WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendCspOpenWriteTable(V, 1, 2, 3, true, false, true, false); }, 1},
        // Values typed ahead are taken in order; once they run out, the prompts come.
        {"cowt 1 2 3 yes\nno\nyes\nno\n",
         "Write to hardware? (bool)\nInitialize with zeros? (bool)\nForce open? (bool)\n"
         "Sending CSP OPEN WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendCspOpenWriteTable(V, 1, 2, 3, true, false, true, false); }, 1},
        {"crt 7 8 9", "Sending CSP READ TABLE command\n", [=](GorrTest& t) { t.sendCspReadTable(V, 7, 8, 9); }, 1},
        {"cwt 7 8 61 62 63", "Sending CSP WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendCspWriteTable(V, 7, 8, 3, ABC); }, 1},
        {"ccwt 7 yes", "Sending CSP CLOSE WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendCspCloseWriteTable(V, 7, true); }, 1},
        {"ccrt 7", "Sending CSP CLOSE READ TABLE command\n", [=](GorrTest& t) { t.sendCspCloseReadTable(V, 7); }, 1},
        {"pcort 70000 2", "Sending Prasks CEC OPEN READ TABLE command\n",
         [=](GorrTest& t) { t.sendPrkCecOpenReadTable(V, 0x1170, 2); }, 1},
        {"pcowt 1 2 3 4 yes", "Sending Prasks CEC OPEN WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendPrkCecOpenWriteTable(V, 1, 2, 3, 4, true); }, 1},
        {"pcrt 1 2 3 4", "Sending Prasks CEC READ TABLE command\n",
         [=](GorrTest& t) { t.sendPrkCecReadTable(V, 1, 2, 3, 4); }, 1},
        {"pcwt 1 2 3 61 62 63", "Sending Prasks CEC WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendPrkCecWriteTable(V, 1, 2, 3, 3, ABC); }, 1},
        {"pccrt 1 2", "Sending Prasks CEC CLOSE READ TABLE command\n",
         [=](GorrTest& t) { t.sendPrkCecCloseReadTable(V, 1, 2); }, 1},
        {"pccwt 1 2 no", "Sending Prasks CEC CLOSE WRITE TABLE command\n",
         [=](GorrTest& t) { t.sendPrkCecCloseWriteTable(V, 1, 2, false); }, 1},
        {"ccs", "Sending CEC CLEAR SCRATCHPAD command\n", [=](GorrTest& t) { t.sendCecClearScratchPad(V); }, 1},
        // Three requests, counted once.
        {"crs", "Sending CEC READ SCRATCHPAD command\n", [=](GorrTest& t) { t.sendCecReadScratchPad(V); }, 1},

        // Registers and virtual serial connections.
        {"smat", "Sending Get SMA Topology/State Information command\n",
         [=](GorrTest& t) { t.sendPrkGetAdapterTopologyStateInfo(V); }, 1},
        {"sr 15 12345", "Sending CSP SCOM READ command\n",
         [=](GorrTest& t) { t.sendScomCommand(V, 0, 15, 0x12345, 0, 0); }, 1},
        {"sr 16 15 12345", BAD_SMA + "Sending CSP SCOM READ command\n",
         [=](GorrTest& t) { t.sendScomCommand(V, 0, 15, 0x12345, 0, 0); }, 1},
        {"sr\n16\n15\n12345\n", SMA + BAD_SMA + SMA + "SCOM Address? (hex)\nSending CSP SCOM READ command\n",
         [=](GorrTest& t) { t.sendScomCommand(V, 0, 15, 0x12345, 0, 0); }, 1},
        {"sw 3 12345 1122334455667788", "Sending CSP SCOM WRITE command\n",
         [=](GorrTest& t) { t.sendScomCommand(V, 1, 3, 0x12345, 0x1122334455667788ULL, 0); }, 1},
        {"swm 3 12345 1122334455667788 ffff0000ffff0000", "Sending CSP SCOM MASK command\n",
         [=](GorrTest& t) { t.sendScomCommand(V, 2, 3, 0x12345, 0x1122334455667788ULL, 0xFFFF0000FFFF0000ULL); }, 1},
        {"jr 3 5 1234", "Sending SWITCH JTAG READ command\n",
         [=](GorrTest& t) { t.sendJtagCommand(V, false, 3, 5, 0x1234, 0); }, 1},
        // Cage and chip mask cut to 8 bits, the address to 16, the data to 32.
        {"jr 300 1ff 12345", "Sending SWITCH JTAG READ command\n",
         [=](GorrTest& t) { t.sendJtagCommand(V, false, 44, 0xFF, 0x2345, 0); }, 1},
        {"jw 3 5 1234 1a1b2c3d4", "Sending SWITCH JTAG WRITE command\n",
         [=](GorrTest& t) { t.sendJtagCommand(V, true, 3, 5, 0x1234, 0xA1B2C3D4); }, 1},
        {"jw\n3\n5\n1234\na1b2c3d4\n",
         "Cage Number? (1-16) (decimal)\nChip Mask? (0-FF) (hex)\njtag Address? (hex)\nData to write? (hex)\n"
         "Sending SWITCH JTAG WRITE command\n",
         [=](GorrTest& t) { t.sendJtagCommand(V, true, 3, 5, 0x1234, 0xA1B2C3D4); }, 1},
        {"lvsc", "Sending LIST VIRTUAL SERIAL CONNECTIONS command\n",
         [=](GorrTest& t) { t.sendListVirtualSerialConnections(V); }, 1},
        {"ovsc 1 2 2", "Sending OPEN VIRTUAL SERIAL CONNECTION command\n",
         [=](GorrTest& t) { t.sendOpenVirtualSerialConnection(V, 1, 2, 2); }, 1},
        {"ovsc 1 2 3", "Invalid protocol.\n", nullptr, 0},
        {"ovsc\n1\n2\n1\n",
         "Partition Id? (decimal)\nSession Id? (decimal)\nProtocol? 1=raw, 2=SLIP (decimal)\n"
         "Sending OPEN VIRTUAL SERIAL CONNECTION command\n",
         [=](GorrTest& t) { t.sendOpenVirtualSerialConnection(V, 1, 2, 1); }, 1},
        {"cvsc 1 2 yes", "Sending CLOSE VIRTUAL SERIAL CONNECTION command\n",
         [=](GorrTest& t) { t.sendCloseVirtualSerialConnection(V, 1, 2, true); }, 1},
        {"wvsc 1 2 68 69", "Sending WRITE VIRTUAL SERIAL CONNECTION command\n",
         [=](GorrTest& t) { t.sendWriteVirtualSerialConnection(V, 1, 2, 2, HI); }, 1},

        {"bb", "Sending Bad BOP\n", [](GorrTest& t) { t.sendBadBop(); }, 1},
    };
}

// What an operation prints and sends on a tool of its own.
struct Reference {
    // Text the operation writes itself, which the interpreter's output must show between the
    // command's own line and the closing prompt.
    std::string printed;
    // Raw bytes read at the peer's end of the command connection, headers included. Empty when the
    // operation refuses or when there is none.
    std::string sent;
};

// Calls the operation directly, without the interpreter, so a difference from the interpreter's
// run points to how the command read or passed its values and not to how the request is encoded.
Reference reference(const Op& op)
{
    Reference r;
    // Calling an empty std::function throws, so a row without an operation returns here with both
    // strings empty, and the caller then expects no extra text and no bytes.
    if (!op)
        return r;
    // A new tool for each call, so nothing an earlier row did to a tool can show up in the
    // reference bytes.
    ToolRig ref;
    std::ostringstream out;
    {
        // The inner block ends the life of this object before the captured text is read below.
        GorrOutputTo to(out);
        op(ref.t);
    }
    r.printed = out.str();
    r.sent = ref.cmd.drain();
    return r;
}

TEST(GorrCommands, EveryCommandReadsChecksPrintsSendsAndCounts)
{
    // Each row needs a rig of its own because commands leave settings behind: "qrb c0a80001" makes
    // that address the current one, yet the later "rq" row expects the starting address
    // 0x01010101.
    for (const CommandCase& c : everyCommand()) {
        // The rows share the same assertions, so a failure can be told apart only by the typed
        // text this adds to its message.
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        const Reference ref = reference(c.op);
        InterpreterRig rig;
        // Many rows have no newline at the end, so the last word, and even the command name
        // itself, must be accepted when it is ended by the end of the input.
        GorrTextInput in(c.typed);
        const std::string printed = rig.command(in);
        // Fixes the order as well as the text: prompts and refusals, the command's line, the
        // operation's own output, then the interpreter's prompt. An extra or missing prompt fails
        // here.
        EXPECT_EQ(printed, c.printed + ref.printed + ">\n");
        // Compared as hex so that a mismatch can be read in the failure message. For a refused
        // command both sides are empty, which proves that nothing was sent.
        EXPECT_EQ(hex(rig.cmd.drain()), hex(ref.sent));
        EXPECT_EQ(hex(rig.vp.drain()), "") << "nothing goes to the vport-list connection";
        EXPECT_EQ(rig.outstanding, c.counted);
        // None of the commands in the table may end the interpreter, and that includes the ones
        // that refuse their input.
        EXPECT_EQ(rig.status, GorrHooks::KEEP_RUNNING);
        EXPECT_EQ(printed.find("Power down a CEC:"), std::string::npos) << "no command shows the tips";
    }
}

// Covers the commands that only change state on the tool's side. Their effect is read back from
// gorrSettings() or from the tool, since no request shows it.
TEST(GorrCommands, AutoAckAndTheSettingsSendNothingAndCountNothing)
{
    struct Case {
        std::string typed;
        std::string printed;
        // Asked after the command has run. It looks at the one setting the command should change
        // and says nothing about the others.
        std::function<bool(const GorrSettings&)> holds;
    };
    // The base differs by setting: sv reads hex, while si, sm and st read decimal, so "si" refuses
    // c0a80001, asks again and takes 10. Values are cut to the setting's width: hex 100000101
    // leaves vport 0x101, and 4294967297, which is 2^32 + 1, leaves mask 1. The start time keeps
    // all 64 bits, so 18446744073709551615 is stored whole.
    const std::vector<Case> cases = {
        {"sv 1f", "", [](const GorrSettings& s) { return s.vport == 0x1F; }},
        {"sv\n1f\n", "New vport value? (hex)\n", [](const GorrSettings& s) { return s.vport == 0x1F; }},
        {"set vport 100000101", "", [](const GorrSettings& s) { return s.vport == 0x101; }},
        {"si 16843009", "", [](const GorrSettings& s) { return s.ip_address == 0x01010101; }},
        {"si\nc0a80001\n10\n", "New IP address value? (decimal)\nNew IP address value? (decimal)\n",
         [](const GorrSettings& s) { return s.ip_address == 10; }},
        {"sm\n7\n", MASK_PROMPT, [](const GorrSettings& s) { return s.reg_mask == 7; }},
        {"set mask 4294967297", "", [](const GorrSettings& s) { return s.reg_mask == 1; }},
        {"st 18446744073709551615", "", [](const GorrSettings& s) { return s.start_time == ~0ULL; }},
        {"st\n5\n", "New start time value? (decimal)\n", [](const GorrSettings& s) { return s.start_time == 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        InterpreterRig rig;
        GorrTextInput in(c.typed);
        EXPECT_EQ(rig.command(in), c.printed + ">\n");
        EXPECT_TRUE(c.holds(gorrSettings()));
        EXPECT_EQ(rig.cmd.drain(), "");
        EXPECT_EQ(rig.outstanding, 0);
    }
    // One rig takes both "aad" commands, so the second finds automatic acknowledgement already
    // switched on.
    InterpreterRig rig;
    // The second "aad" prints the same line again. The newline at the end of the text leaves one
    // more, empty command to be read, which is answered as unknown; texts without that newline,
    // such as "csf 5" further down, do not show this line.
    EXPECT_EQ(rig.commands("aad\naad\n"), "Starting Auto DCA Async Acking\n>\nStarting Auto DCA Async Acking\n>\n"
                                          "Unknown command - use help\n>\n");
    // Still set after two commands: "aad" switches it on and does not toggle it.
    EXPECT_TRUE(rig.t.auto_ack_dca);
    EXPECT_EQ(rig.outstanding, 0);
}

// The payload of the n-th request the peer received.
std::string payloadOf(const std::vector<std::string>& messages, size_t n)
{
    // The payload starts after a header of 30 bytes, and n counts from 0. For a missing or shorter
    // message the text "(none)" is returned, so the comparison fails readably where substr or the
    // index would go out of range.
    return n < messages.size() && messages[n].size() >= 30 ? messages[n].substr(30) : std::string("(none)");
}

// Spells out the expected bytes instead of asking reference(), so a mistake shared by the
// interpreter's run and the direct call would still be seen. Each block has its own rig and starts
// from the starting settings.
TEST(GorrCommands, SettingsAndAddressesReachTheRequestsByteForByte)
{
    {
        SCOPED_TRACE("right after start");
        InterpreterRig rig;
        rig.commands("rq\nrm\nbn\n");
        const auto m = splitMessages(rig.cmd.drain());
        // An ASSERT, because the checks below index the messages directly and must not run when
        // fewer have arrived.
        ASSERT_EQ(m.size(), 3u);
        // Four bytes of address, then eight of start time, low byte first: 0x100000001 becomes 01
        // 00 00 00 01 00 00 00.
        EXPECT_EQ(hex(payloadOf(m, 0)), "01 01 01 01 01 00 00 00 01 00 00 00");
        // The same twelve bytes as for "rq", followed by the mask 0x1F in four bytes, low byte
        // first.
        EXPECT_EQ(hex(payloadOf(m, 1)), "01 01 01 01 01 00 00 00 01 00 00 00 1f 00 00 00");
        EXPECT_EQ(hex(m[2].substr(8, 4)), "08 00 00 00") << "the header's vport";
    }
    {
        SCOPED_TRACE("an address read by a query stays the current one");
        InterpreterRig rig;
        // "rq" takes no address of its own, so it shows which one is current after "qrb". Then
        // "si" replaces it with 167772170, which is 0x0A00000A, and "re" shows the new one.
        rig.commands("qrb c0a80001\nrq\nsi 167772170\nre\n");
        const auto m = splitMessages(rig.cmd.drain());
        // Four commands but three messages, because "si" only changes a setting.
        ASSERT_EQ(m.size(), 3u);
        EXPECT_EQ(hex(payloadOf(m, 0)), "01 00 a8 c0");
        EXPECT_EQ(hex(payloadOf(m, 1).substr(0, 4)), "01 00 a8 c0");
        EXPECT_EQ(hex(payloadOf(m, 2).substr(0, 4)), "0a 00 00 0a") << "set ip reads decimal";
        EXPECT_EQ(gorrSettings().ip_address, 0x0A00000Au);
    }
    {
        SCOPED_TRACE("the vport set goes with every later command");
        InterpreterRig rig;
        // The vport is read as hex, the other two settings as decimal. Of the five commands only
        // "cn" and "rm" send, so they are messages 0 and 1.
        rig.commands("sv 101\ncn\nst 4294967298\nsm 3\nrm\n");
        const auto m = splitMessages(rig.cmd.drain());
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(hex(m[0].substr(8, 4)), "01 01 00 00");
        // The start time 4294967298 is 2^32 + 2, giving 02 00 00 00 01 00 00 00; the address
        // before it is still the starting one, and the mask 3 comes last.
        EXPECT_EQ(hex(payloadOf(m, 1)), "01 01 01 01 02 00 00 00 01 00 00 00 03 00 00 00");
    }
    {
        SCOPED_TRACE("couw keeps the seconds' low 16 bits");
        InterpreterRig rig;
        rig.commands("couw 70000\n");
        const auto m = splitMessages(rig.cmd.drain());
        ASSERT_EQ(m.size(), 1u);
        // 70000 is 0x11170 and only 0x1170 is kept. Unlike the settings in the registrations it
        // goes out high byte first, so the payload ends in 11 70.
        EXPECT_EQ(hex(payloadOf(m, 0)), "80 00 00 00 00 01 07 51 00 00 11 70");
    }
    {
        SCOPED_TRACE("bd sends the bytes typed after it");
        InterpreterRig rig;
        const Reference ref = reference([](GorrTest& t) { t.sendBpaDebug(8, NOP, 2); });
        EXPECT_EQ(rig.commands("bd 0a 00"), ref.printed + ">\n") << "no prompt";
        const auto m = splitMessages(rig.cmd.drain());
        ASSERT_EQ(m.size(), 1u);
        const std::string p = payloadOf(m, 0);
        // Looks only at the end of the payload, where the typed bytes must stand unchanged;
        // whatever the operation puts before them is left open here.
        EXPECT_EQ(hex(p.substr(p.size() - 2)), "0a 00");
    }
    {
        SCOPED_TRACE("csf is refused by its operation and counted");
        InterpreterRig rig;
        EXPECT_EQ(rig.commands("csf 5"), "Sending CEC SET FRAME command\nNot supported for Prasks.\n>\n");
        EXPECT_EQ(rig.cmd.drain(), "");
        // The interpreter counts the command once it has called the operation, whether or not a
        // request went out. Code that waits for the count to fall has to allow for this.
        EXPECT_EQ(rig.outstanding, 1);
    }
}

// Running out of input while values are still missing must leave the command without calling its
// operation, so no half-read request is sent and nothing is counted.
TEST(GorrCommands, InputEndingInsideACommandEndsItAsARefusal)
{
    struct Case {
        std::string typed;
        std::string printed;
    };
    // A prompt appears only once the command's line has been ended by a newline: "sv" alone prints
    // nothing, "sv" with a newline prints the prompt and then meets the end. "sr 16" still prints
    // its refusal, as that comes from a value that was read. "cpcp 2 a b" lacks only the
    // confirmation and is dropped all the same.
    const std::vector<Case> cases = {
        {"sv", ""},
        {"sv\n", "New vport value? (hex)\n"},
        {"sv zz\n", "New vport value? (hex)\n"},
        {"qrb", ""},
        {"cpcp", ""},
        {"cpcp 2 a b", ""},
        {"pcdt phyp", ""},
        {"bd", ""},
        {"bd 0a zz", ""},
        {"sr 16", BAD_SMA},
        {"cowt 1 2 3 yes\n", "Write to hardware? (bool)\n"},
        {"wvsc 1 2\n", "Enter hex string: (example: 00 01 02 03) (hex)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        InterpreterRig rig;
        GorrTextInput in(c.typed);
        // The interpreter's own prompt is printed even though the command was abandoned.
        EXPECT_EQ(rig.command(in), c.printed + ">\n");
        EXPECT_EQ(rig.cmd.drain(), "");
        EXPECT_EQ(rig.outstanding, 0);
        // The input must be left at its end, so that whoever runs the commands can see there is
        // nothing more to read.
        EXPECT_TRUE(in.eof());
    }
}

// Checks the limit of 4000 bytes from just above it, and that a refused string leaves nothing
// behind in the command that follows from the second try.
TEST(GorrCommands, ByteStringOfMoreThanTheBufferIsAskedAgain)
{
    std::string typed = "cd";
    // 4001 bytes, one more than is allowed, all typed on the command's own line.
    for (int i = 0; i < 4001; ++i)
        typed += " ff";
    // The second line answers the prompt that follows the refusal. It holds a valid string of
    // eight bytes, so the same command goes on and completes.
    typed += "\n80 00 00 00 00 01 01 02\n";
    InterpreterRig rig;
    GorrTextInput in(typed);
    const Reference ref = reference([](GorrTest& t) { t.sendCecDebug(8, CEC_NAME, 8); });
    // The refusal comes before the prompt, and the prompt appears once, because the first string
    // was on the command's line and needed none.
    EXPECT_EQ(rig.command(in),
              "Too many bytes: at most 4000.\nEnter hex string: (example: 80 00 00 00 00 01 01 02 - GET CEC NAME) (hex)\n" +
                  ref.printed + ">\n");
    // Equal to a request made with the eight bytes alone, so none of the 4001 refused bytes may
    // reach the peer.
    EXPECT_EQ(hex(rig.cmd.drain()), hex(ref.sent));
    // Two attempts at the value are still one command, so the count goes up by one.
    EXPECT_EQ(rig.outstanding, 1);
}

} // namespace
