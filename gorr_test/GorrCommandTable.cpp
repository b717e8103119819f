// Every command of the test tool, in the order the interpreter tries them:
// help pages, settings, queries, registrations, BPA and connection
// commands, CEC commands, registers and virtual serial connections, the rest.
// A command reads its values, makes its check (a refusal is one printed
// line), prints its line and calls its GorrTest operation; values are cut to
// the operation's width, and ranges named only in prompts are not enforced.

#include "GorrCommandTable.h"

#include "GorrHelp.h"
#include "GorrOutput.h"
#include "VoskConstants.h"

namespace {

using O = GorrOutcome;
using Run = GorrCommandRun;

// These fill an entry's second member, so the table shows no bare true or false. Help pages,
// settings, auto ack dca, socket attack and quit are NOT_COUNTED; the other commands are COUNTED.
const bool COUNTED = true;
const bool NOT_COUNTED = false;

void say(const std::string& line)
{
    gorrPrint(line);
}

// The three cuts keep the low bits and drop the rest without a message: u8 of 257 is 1, u16 of
// 65536 is 0. A range check must therefore come before the cut.
uint8_t u8(uint64_t v)
{
    return static_cast<uint8_t>(v);
}
uint16_t u16(uint64_t v)
{
    return static_cast<uint16_t>(v);
}
uint32_t u32(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// ---- Shared prompts

const char* const FRAME_PROMPT = "Frame number to set? (decimal number 0 - 4095)";
const char* const REMOTE_IP_PROMPT = "Remote IP address value?";
const char* const IP_PROMPT = "IP address value?";
const char* const PASSWORD_PROMPT = "Password for this connection? (enter \"blank\" for empty string";
// Hex 780 is 1920, bits 7 to 10. The CEC and the BPA event-mask commands both show this prompt and
// read hex, whereas the answer to MASK_PROMPT is read in decimal.
const char* const EVENT_MASK_PROMPT = "New Mask? (hex 780 is all SORNMGR events.)";
const char* const FILE_ID_PROMPT = "File id?";
const char* const SUB_ID_PROMPT = "File Sub-Id?";
const char* const BYTE_OFFSET_PROMPT = "Byte offset?";
const char* const TABLE_BYTES_PROMPT = "Enter hex string: (example: 00 01 02 03)";
const char* const COMMIT_PROMPT = "Commit changes?";
const char* const PARTITION_PROMPT = "Partition Id?";
const char* const SESSION_PROMPT = "Session Id?";
// Both ranges stand in the prompt, but smaNumber tests only the wider one, 0 to 15, without
// looking at the vport.
const char* const SMA_PROMPT = "SMA Number? Fennow:(0-7)/Prasks:(0-15)";
const char* const SCOM_ADDRESS_PROMPT = "SCOM Address?";
const char* const DATA_PROMPT = "Data to write?";
// Each mask is one bit, so several are chosen by typing their sum: 1 + 4 = 5 stands for
// VOSK_SWITCH and VOSK_BPA, and 511 for all nine.
const char* const MASK_PROMPT =
    "Masks:\n"
    "  1 = VOSK_SWITCH\n"
    "  2 = VOSK_ADAPTER\n"
    "  4 = VOSK_BPA\n"
    "  8 = VOSK_CSP\n"
    " 16 = VOSK_SERVER\n"
    " 32 = VOSK_GORR_MASTER\n"
    " 64 = VOSK_GORR_LISTEN\n"
    "128 = VOSK_EL_MASTER\n"
    "256 = VOSK_EL_LISTEN\n"
    "New Mask value?";

// ---- The connection flows

// Only the word "blank" itself stands for an empty password.
std::string password(Run& c, const std::string& prompt)
{
    // The comparison below is exact, so "Blank" is kept as typed, and the word blank itself cannot
    // be used as a password.
    const std::string w = c.word(prompt);
    return w == "blank" ? std::string() : w;
}

// Changes one of a service processor's passwords.
O changePassword(Run& c, uint32_t connection_type, const char* line)
{
    const uint64_t selection = c.decFromStream("Password to change? 1=KELM, 2=general, 3=admin");
    // Tested at 64 bits, before u32 cuts it: 4294967297 is refused here but would pass as 1 after
    // the cut. A refusal at this point has asked for no password yet.
    if (selection < 1 || selection > 3) {
        say("Invalid password selection.");
        return O::Refused;
    }
    const std::string current = password(c, "Current Password? (enter \"blank\" for empty string");
    const std::string fresh = password(c, "New Password? (enter \"blank\" for empty string");
    const std::string confirm = password(c, "New Password (confirm)? (enter \"blank\" for empty string");
    // Both words have been through password by now, so blank typed twice counts as a match and an
    // empty new password is sent.
    if (fresh != confirm) {
        say("New passwords do not match.");
        return O::Refused;
    }
    say(line);
    // One operation serves both kinds of service processor; connection_type, which the table entry
    // gives as PRK_CEC_TESK or PRK_BPA_TESK, tells them apart.
    c.test.sendChangeTeskPassword(c.set.vport, u32(selection), current, fresh, connection_type);
    return O::Ran;
}

// Changes the password the hardware server uses for a connection.
O changePoldPassword(Run& c, uint32_t connection_type, const char* line)
{
    // Asked for once, with neither the current password nor a confirmation, so a typing error goes
    // out as it is.
    const std::string pw = password(c, PASSWORD_PROMPT);
    say(line);
    c.test.sendChangePoldTeskPassword(c.set.vport, pw, connection_type);
    return O::Ran;
}

// Resets or removes a connection.
O resetConnection(Run& c, void (GorrTest::*op)(uint32_t, uint8_t), const char* line)
{
    const uint64_t type =
        c.decFromStream("Type of remove? 1=Reset Connection, 2=Permanently Disconnect, 3=Force Perm Disconnect");
    // The test has to precede u8: 257 would be cut to 1 and turn into a connection reset.
    if (type < 1 || type > 3) {
        say("Invalid type selection.");
        return O::Refused;
    }
    // The operation called next comes in as a pointer to a GorrTest member, which lets the CEC and
    // BPA entries share these steps. It must take the vport and one type byte.
    say(line);
    (c.test.*op)(c.set.vport, u8(type));
    return O::Ran;
}

// Adds a connection; the address is taken as typed.
O addConnection(Run& c, uint32_t manager, uint32_t connection_type, const char* line)
{
    // The address stays text, as a hostname is allowed too. It is not stored in the settings, so
    // the current address is left alone.
    const std::string address = c.word("IP address or hostname of the TESK?");
    const std::string pw = password(c, PASSWORD_PROMPT);
    say(line);
    // manager is LPAR_MANAGEMENT or NETWORK_MANAGEMENT and connection_type PRK_CEC_TESK or
    // PRK_BPA_TESK; the table's four add entries are the four combinations.
    c.test.sendAddTesk(address, pw, manager, connection_type);
    return O::Ran;
}

// ---- SCOM

// Asked until it is 0 to 15.
uint32_t smaNumber(Run& c)
{
    for (;;) {
        const uint64_t n = c.dec(SMA_PROMPT);
        // Tested before the cut, so a large number cannot become a small valid one: 4294967296
        // would be cut to 0. A bad number leads to another question and not to a refusal, so scom
        // needs no check of its own.
        if (n <= 15)
            return u32(n);
        say("Invalid SCOM chip number! Chip number must be between 0 and 15.");
    }
}

// The table passes operation 0 for a read, 1 for a write and 2 for a write under a mask. A read
// asks for neither data nor mask, a write for data, a masked write for both; a value not asked for
// is passed as 0.
O scom(Run& c, uint8_t operation, const char* line)
{
    const uint32_t sma = smaNumber(c);
    // The chip number is read in decimal, but address, data and mask in hex. Only the address is
    // cut to 32 bits; data and mask keep all 64.
    const uint32_t address = u32(c.hex(SCOM_ADDRESS_PROMPT));
    const uint64_t data = operation >= 1 ? c.hex(DATA_PROMPT) : 0;
    const uint64_t mask = operation == 2 ? c.hex("Mask to use?") : 0;
    say(line);
    c.test.sendScomCommand(c.set.vport, operation, sma, address, data, mask);
    return O::Ran;
}

// ---- JTAG

O jtag(Run& c, bool write_request, const char* line)
{
    // The cage is read in decimal and the chip mask in hex, so typing 10 gives 10 for the one and
    // 16 for the other. Both are cut to 8 bits: cage 300 becomes 44.
    const uint8_t cage = u8(c.dec("Cage Number? (1-16)"));
    const uint8_t chip_mask = u8(c.hex("Chip Mask? (0-FF)"));
    const uint16_t address = u16(c.hex("jtag Address?"));
    // A read asks for no data and passes 0 as a filler: jtagCommand builds 17 bytes for a read and
    // leaves data out, against 21 for a write, whose last four are the data.
    const uint32_t data = write_request ? u32(c.hex(DATA_PROMPT)) : 0;
    say(line);
    c.test.sendJtagCommand(c.set.vport, write_request, cage, chip_mask, address, data);
    return O::Ran;
}

// ---- The table

O help(void (*page)())
{
    // A page takes no value and returns nothing, so a help command has no way to be refused.
    page();
    return O::Ran;
}

// The table is a function-local static, built on the first call and kept until the program ends,
// so the returned reference stays valid. No name or abbreviation occurs twice in it; keep it so
// when adding an entry, since entries are tried in order.
const std::vector<GorrCommand>& buildTable()
{
    // The lambdas capture nothing: settings, values, payload and the GorrTest object all arrive
    // through c. Where a command needs several values, it reads them into locals before calling
    // the operation, because C++ does not fix the order in which call arguments are evaluated, and
    // prompts inside the call could appear in another order.
    static const std::vector<GorrCommand> table = {
        // Help pages.
        {{"help", "HELP"}, NOT_COUNTED, [](Run&) { return help(displayHelp); }},
        {{"help query"}, NOT_COUNTED, [](Run&) { return help(displayQueryHelp); }},
        {{"help bpa"}, NOT_COUNTED, [](Run&) { return help(displayBpaHelp); }},
        {{"help cec"}, NOT_COUNTED, [](Run&) { return help(displayCecHelp); }},
        {{"help tesk commands"}, NOT_COUNTED, [](Run&) { return help(displayTeskCommandHelp); }},
        {{"help tesk connections"}, NOT_COUNTED, [](Run&) { return help(displayTeskConnectionHelp); }},
        {{"help registers"}, NOT_COUNTED, [](Run&) { return help(displayRegistersHelp); }},
        {{"help vserial connections"}, NOT_COUNTED, [](Run&) { return help(displayVSerialConnectionsHelp); }},
        {{"help misc"}, NOT_COUNTED, [](Run&) { return help(displayMiscHelp); }},
        {{"help all"}, NOT_COUNTED, [](Run&) { return help(displayAllHelp); }},

        // Settings.
        {{"set vport", "sv"}, NOT_COUNTED,
         [](Run& c) {
             // The vport decides more than the target: sendBpaNop and the other dispatching
             // operations ask isFennowVport and choose the older or newer command form by it.
             c.set.vport = u32(c.hex("New vport value?"));
             return O::Ran;
         }},
        {{"set ip", "si"}, NOT_COUNTED,
         [](Run& c) {
             // Read in decimal, whereas the remote queries and the IB switch commands read this
             // same setting in hex: typing 10 gives 10 here and 16 there.
             c.set.ip_address = u32(c.dec("New IP address value?"));
             return O::Ran;
         }},
        {{"set mask", "sm"}, NOT_COUNTED,
         [](Run& c) {
             // The new mask replaces the old one as a whole; bits are not added to it. Of the
             // commands below, only reg mask sends it.
             c.set.reg_mask = u32(c.dec(MASK_PROMPT));
             return O::Ran;
         }},
        {{"set time", "st"}, NOT_COUNTED,
         [](Run& c) {
             // Assigned without a cut, while the other three settings go through u32.
             c.set.start_time = c.dec("New start time value?");
             return O::Ran;
         }},

        // Queries and switch requests; an address read becomes the current one.
        {{"query local bpas", "qlb"}, COUNTED,
         [](Run& c) {
             // The line is printed before the operation runs, here and in the other entries that
             // announce themselves, so it appears even when the operation then declines to send.
             say("Sending local BPA query request");
             c.test.sendLocalBpaQuery();
             return O::Ran;
         }},
        {{"query local csps", "qlc"}, COUNTED,
         [](Run& c) {
             say("Sending local CSP query request");
             c.test.sendLocalCspQuery();
             return O::Ran;
         }},
        {{"query global bpas", "qgb"}, COUNTED,
         [](Run& c) {
             say("Sending global BPA query request");
             c.test.sendGlobalBpaQuery();
             return O::Ran;
         }},
        {{"query global csps", "qgc"}, COUNTED,
         [](Run& c) {
             say("Sending global CSP query request");
             c.test.sendGlobalCspQuery();
             return O::Ran;
         }},
        {{"query remote csps", "qrc"}, COUNTED,
         [](Run& c) {
             // The address overwrites the setting before the query goes out, so a later reg gorr,
             // reg el or reg mask sends this one until set ip or another address-reading command
             // changes it.
             c.set.ip_address = u32(c.hex(REMOTE_IP_PROMPT));
             c.test.sendRemoteCspQuery(c.set.ip_address);
             return O::Ran;
         }},
        {{"query remote bpas", "qrb"}, COUNTED,
         [](Run& c) {
             c.set.ip_address = u32(c.hex(REMOTE_IP_PROMPT));
             say("Sending remote BPA query request");
             c.test.sendRemoteBpaQuery(c.set.ip_address);
             return O::Ran;
         }},
        {{"query global ips", "qgi"}, COUNTED,
         [](Run& c) {
             say("Sending global IP query request");
             c.test.sendGlobalIPQuery();
             return O::Ran;
         }},
        {{"query kelm mtms", "qkm"}, COUNTED,
         [](Run& c) {
             c.set.ip_address = u32(c.hex(REMOTE_IP_PROMPT));
             say("Sending Kelm MTMS query request");
             c.test.sendKelmMtmsQuery(c.set.ip_address);
             return O::Ran;
         }},
        {{"query local lpar bpas", "qllb"}, COUNTED,
         [](Run& c) {
             // This query and the next three split by kind, BPA or CEC, and by use, lpar or
             // network management, just as the four add commands further down do.
             say("Sending local Prasks BPA for lpar management query request");
             c.test.sendLocalLparBpaQuery();
             return O::Ran;
         }},
        {{"query local net bpas", "qlnb"}, COUNTED,
         [](Run& c) {
             say("Sending local Prasks BPA for network management query request");
             c.test.sendLocalNetBpaQuery();
             return O::Ran;
         }},
        {{"query local lpar cecs", "qllc"}, COUNTED,
         [](Run& c) {
             say("Sending local Prasks CEC TESK for lpar management query request");
             c.test.sendLocalLparCecQuery();
             return O::Ran;
         }},
        {{"query local net cecs", "qlnc"}, COUNTED,
         [](Run& c) {
             say("Sending local Prasks CEC TESK for network management query request");
             c.test.sendLocalNetCecQuery();
             return O::Ran;
         }},
        {{"query prk cec data", "qpcd"}, COUNTED,
         [](Run& c) {
             // Aimed by the current vport, as is the BPA data query after it; the queries above
             // take either nothing or an address.
             say("Sending  Prasks CEC TESK data query request");
             c.test.sendPrkCecDataQuery(c.set.vport);
             return O::Ran;
         }},
        {{"query prk bpa data", "qpbd"}, COUNTED,
         [](Run& c) {
             say("Sending  Prasks BPA TESK data query request");
             c.test.sendPrkBpaDataQuery(c.set.vport);
             return O::Ran;
         }},
        {{"query IB Switch List", "qibl"}, COUNTED,
         [](Run& c) {
             say("Sending IB Switch List query request");
             c.test.sendIBswitchQuery();
             return O::Ran;
         }},
        {{"add IB Switch", "aibs"}, COUNTED,
         [](Run& c) {
             // Stored in the same setting as the query addresses, so adding a switch also changes
             // what the registrations send. Removing one does the same.
             c.set.ip_address = u32(c.hex(IP_PROMPT));
             say("Sending add IB Switch request");
             c.test.addIBswitch(c.set.ip_address);
             return O::Ran;
         }},
        {{"rm IB Switch", "ribs"}, COUNTED,
         [](Run& c) {
             c.set.ip_address = u32(c.hex(IP_PROMPT));
             say("Sending remove IB Switch request");
             c.test.rmIBswitch(c.set.ip_address);
             return O::Ran;
         }},

        // Registrations: they send the current settings.
        {{"reg gorr", "rq"}, COUNTED,
         [](Run& c) {
             // Nothing is asked here: the start time must have been set before with set time, and
             // the address with set ip or by a command that reads one.
             say("Sending GORR registration request");
             c.test.sendGorrRegistrationRequest(c.set.ip_address, c.set.start_time);
             return O::Ran;
         }},
        {{"reg el", "re"}, COUNTED,
         [](Run& c) {
             say("Sending EL registration request");
             c.test.sendElRegistrationRequest(c.set.ip_address, c.set.start_time);
             return O::Ran;
         }},
        {{"reg mask", "rm"}, COUNTED,
         [](Run& c) {
             // Of the registrations only this one carries the mask, next to the address and start
             // time that reg gorr and reg el send too.
             say("Sending register MASK request");
             c.test.sendRegistrationMaskRequest(c.set.ip_address, c.set.start_time, c.set.reg_mask);
             return O::Ran;
         }},
        {{"reg prasks cec async", "rpca"}, COUNTED,
         [](Run& c) {
             // This registration and the next two go by the vport alone; address, start time and
             // mask play no part.
             say("Sending register Prasks CEC Async request");
             c.test.sendPrkCecAsyncRegistration(c.set.vport);
             return O::Ran;
         }},
        {{"reg prasks bpa async", "rpba"}, COUNTED,
         [](Run& c) {
             say("Sending register Prasks BPA Async request");
             c.test.sendPrkBpaAsyncRegistration(c.set.vport);
             return O::Ran;
         }},
        {{"reg brontel rpc", "rbr"}, COUNTED,
         [](Run& c) {
             say("Sending register Prasks Brontel RPC Handler request");
             c.test.sendBrontelRpcRegistration(c.set.vport);
             return O::Ran;
         }},
        {{"reg voskcim clientd", "rvc"}, COUNTED,
         [](Run& c) {
             // Takes none of the settings, unlike the other registrations.
             say("Sending register Prasks VOSK CIM Client Daemon request");
             c.test.sendVoskCimClientDaemonRegistration();
             return O::Ran;
         }},
        {{"auto ack dca", "aad"}, NOT_COUNTED,
         [](Run& c) {
             // The operation only raises the auto_ack_dca flag and sends nothing itself. No
             // command in this table lowers the flag again.
             say("Starting Auto DCA Async Acking");
             c.test.autoAckDcaAsyncs();
             return O::Ran;
         }},

        // BPA and service-processor connection commands.
        {{"bpa nop", "bn"}, COUNTED,
         [](Run& c) {
             // The command is 0A 00 for a Fennow vport and 0A 00 00 00 for any other, as newerForm
             // puts two zero bytes after the second.
             say("Sending BPA NOP command");
             c.test.sendBpaNop(c.set.vport);
             return O::Ran;
         }},
        {{"bpa set frame", "bsf"}, COUNTED,
         [](Run& c) {
             // The cut is to 16 bits and not to the prompt's 4095: 4095 goes out as 63 00 0F FF,
             // 4096 as 63 00 10 00, and 70000 as frame 4464.
             const uint16_t frame = u16(c.dec(FRAME_PROMPT));
             say("Sending Fennow BPA SET FRAME command");
             // Calls the older form directly instead of choosing by vport. If the vport is not a
             // Fennow one, the operation prints its own line and sends nothing, and the command
             // still ends as Ran.
             c.test.sendDavBpaSetFrame(c.set.vport, frame);
             return O::Ran;
         }},
        {{"prasks bpa set frame", "pbsf"}, COUNTED,
         [](Run& c) {
             const uint16_t frame = u16(c.dec(FRAME_PROMPT));
             const uint64_t type = c.decFromStream("System type? 0=Two BPA system, 1=One BPA system");
             // Tested before u8, which would turn 256 into 0, a valid type.
             if (type > 1) {
                 say("Invalid type selection.");
                 return O::Refused;
             }
             say("Sending Prasks BPA SET FRAME command");
             // The type becomes the fourth byte: frame 5 with type 1 goes out as 63 00 00 01 00
             // 05. For a Fennow vport the operation prints a line instead and sends nothing.
             c.test.sendPrkBpaSetFrame(c.set.vport, frame, u8(type));
             return O::Ran;
         }},
        {{"bpa get frame", "bgf"}, COUNTED,
         [](Run& c) {
             say("Sending BPA GET FRAME command");
             c.test.sendBpaGetFrame(c.set.vport);
             return O::Ran;
         }},
        {{"bpa set mtms", "bsm"}, COUNTED,
         [](Run& c) {
             // The length is not checked here: mtms15 fills a shorter text with "0" characters on
             // the right and cuts a longer one, so 15 characters go out. The example in the prompt
             // is exactly 15 long.
             const std::string mtms = c.mtms("MTMS to set? (15 byte ASCII, no spaces) Ex: 0000-KLM5087194");
             say("Sending BPA SET MTMS command");
             c.test.sendBpaSetMtms(c.set.vport, mtms);
             return O::Ran;
         }},
        {{"change prk cec password", "cpcp"}, COUNTED,
         [](Run& c) { return changePassword(c, PRK_CEC_TESK, "Sending Change CEC TESK Password command"); }},
        {{"change prk bpa password", "cpbp"}, COUNTED,
         [](Run& c) { return changePassword(c, PRK_BPA_TESK, "Sending Change BPA TESK Password command"); }},
        {{"change prk cec pold password", "cpcpp"}, COUNTED,
         [](Run& c) {
             return changePoldPassword(c, PRK_CEC_TESK, "Sending Change POLD CEC TESK Password command");
         }},
        {{"change prk bpa pold password", "cpbpp"}, COUNTED,
         [](Run& c) {
             return changePoldPassword(c, PRK_BPA_TESK, "Sending Change POLD BPA TESK Password command");
         }},
        {{"reset/remove prk cec connection", "rpcc"}, COUNTED,
         [](Run& c) {
             // The member pointer is what sets this entry apart from the BPA one; question, check
             // and outcome are shared in resetConnection.
             return resetConnection(c, &GorrTest::resetPrkCecTeskConnection,
                                    "Sending Reset/Remove Prasks CEC TESK Connection");
         }},
        {{"reset/remove prk bpa connection", "rpbc"}, COUNTED,
         [](Run& c) {
             return resetConnection(c, &GorrTest::resetPrkBpaTeskConnection,
                                    "Sending Reset/Remove Prasks BPA TESK Connection");
         }},
        {{"add prk lpar cec", "aplc"}, COUNTED,
         [](Run& c) {
             return addConnection(c, LPAR_MANAGEMENT, PRK_CEC_TESK, "Sending Add CEC TESK for Lpar Management command");
         }},
        {{"add prk net cec", "apnc"}, COUNTED,
         [](Run& c) {
             return addConnection(c, NETWORK_MANAGEMENT, PRK_CEC_TESK,
                                  "Sending Add CEC TESK for Network Management command");
         }},
        {{"add prk lpar bpa", "aplb"}, COUNTED,
         [](Run& c) {
             return addConnection(c, LPAR_MANAGEMENT, PRK_BPA_TESK, "Sending Add BPA TESK for Lpar Management command");
         }},
        {{"add prk net bpa", "apnb"}, COUNTED,
         [](Run& c) {
             return addConnection(c, NETWORK_MANAGEMENT, PRK_BPA_TESK,
                                  "Sending Add BPA TESK for Network Management command");
         }},
        {{"bpa get mtms", "bgm"}, COUNTED,
         [](Run& c) {
             say("Sending BPA GET MTMS command");
             c.test.sendBpaGetMtms(c.set.vport);
             return O::Ran;
         }},
        {{"bpa debug", "bd"}, COUNTED,
         [](Run& c) {
             // The bytes go on as typed: sendBpaDebug only picks the transport and does not call
             // newerForm. The prompt's 0a 00 is the older form of a nop; for a vport that is not
             // Fennow the form to type is 0a 00 00 00.
             const int n = c.bytes("Enter hex string: (example: 0a 00 - bpa nop)");
             c.test.sendBpaDebug(c.set.vport, c.payload, n);
             return O::Ran;
         }},

        // CEC service-processor commands.
        {{"cec debug", "cd"}, COUNTED,
         [](Run& c) {
             // n and c.payload belong together, as the buffer does not tell where the typed bytes
             // end. Like bpa debug, this command prints no line of its own.
             const int n = c.bytes("Enter hex string: (example: 80 00 00 00 00 01 01 02 - GET CEC NAME)");
             c.test.sendCecDebug(c.set.vport, c.payload, n);
             return O::Ran;
         }},
        {{"cec get name", "cn"}, COUNTED,
         [](Run& c) {
             say("Sending CEC NAME command");
             c.test.sendGetCecName(c.set.vport);
             return O::Ran;
         }},
        {{"get prk cec mask", "gpcm"}, COUNTED,
         [](Run& c) {
             say("Sending Prasks GET CEC EVENT MASK command");
             c.test.sendPrkGetRegMask(c.set.vport);
             return O::Ran;
         }},
        {{"set prk cec mask", "spcm"}, COUNTED,
         [](Run& c) {
             const uint32_t mask = u32(c.hexFromStream(EVENT_MASK_PROMPT));
             say("Sending Prasks SET CEC EVENT MASK command");
             c.test.sendPrkSetRegMask(c.set.vport, mask);
             return O::Ran;
         }},
        {{"get prk bpa mask", "gpbm"}, COUNTED,
         [](Run& c) {
             // Sent with no data bytes, and straight in the newer form: there is no choice by
             // vport as in bpa get frame.
             say("Sending Prasks GET BPA EVENT MASK command");
             c.test.sendPrkGetBpaRegMask(c.set.vport);
             return O::Ran;
         }},
        {{"set prk bpa mask", "spbm"}, COUNTED,
         [](Run& c) {
             // Typing 780 makes the eight data bytes 00 00 00 04 00 00 07 80: the mask's length,
             // then the mask, both big-endian.
             const uint32_t mask = u32(c.hexFromStream(EVENT_MASK_PROMPT));
             say("Sending Prasks SET BPA EVENT MASK command");
             c.test.sendPrkSetBpaRegMask(c.set.vport, mask);
             return O::Ran;
         }},
        {{"cec get mtms", "cm"}, COUNTED,
         [](Run& c) {
             say("Sending CEC MTMS command");
             c.test.sendGetCecMtms(c.set.vport);
             return O::Ran;
         }},
        {{"cec set frame", "csf"}, COUNTED,
         [](Run& c) {
             // One entry sets the CEC's frame for whatever vport is current, and no system type is
             // asked, whereas the BPA has one command for each family.
             const uint16_t frame = u16(c.dec(FRAME_PROMPT));
             say("Sending CEC SET FRAME command");
             c.test.sendCecSetFrame(c.set.vport, frame);
             return O::Ran;
         }},
        {{"cec get frame", "cgf"}, COUNTED,
         [](Run& c) {
             say("Sending CEC GET FRAME command");
             c.test.sendCecGetFrame(c.set.vport);
             return O::Ran;
         }},
        {{"cec get cage", "cgc"}, COUNTED,
         [](Run& c) {
             say("Sending CEC GET UID command");
             c.test.sendCecGetCage(c.set.vport);
             return O::Ran;
         }},
        {{"csp dump trace", "cdt"}, COUNTED,
         [](Run& c) {
             say("Sending CSP DUMP TRACE command");
             c.test.sendCspDumpTrace(c.set.vport);
             return O::Ran;
         }},
        {{"prk cec dump trace", "pcdt"}, COUNTED,
         [](Run& c) {
             const std::string component = c.word("Component Abbreviation? (4 Characters)");
             // Checked before the size is asked for, so a wrong abbreviation costs only one
             // question. Three characters are refused just like five.
             if (component.size() != 4) {
                 say("It must be 4 characters");
                 return O::Refused;
             }
             const uint32_t size = u32(c.decFromStream("Trace size?"));
             say("Sending Prasks CEC DUMP TRACE command");
             c.test.sendPrkCecDumpTrace(c.set.vport, component, size);
             return O::Ran;
         }},
        {{"csp open update window", "couw"}, COUNTED,
         [](Run& c) {
             // 16 bits hold at most 65535 seconds, a little over 18 hours; 65536 would be cut to
             // 0.
             const uint16_t seconds = u16(c.dec("Window Length in Seconds?"));
             say("Sending CSP OPEN UPDATE WINDOW command");
             c.test.sendCspOpenUpdateWindow(c.set.vport, seconds);
             return O::Ran;
         }},
        {{"csp close update window", "ccuw"}, COUNTED,
         [](Run& c) {
             // Takes no length and does not check that a window was opened, since the open command
             // stores nothing in the settings.
             say("Sending CSP CLOSE UPDATE WINDOW command");
             c.test.sendCspCloseUpdateWindow(c.set.vport);
             return O::Ran;
         }},
        {{"csp open read table", "cort"}, COUNTED,
         [](Run& c) {
             // Reading a table takes separate commands: open, read, close. These entries store no
             // file id between them, so each asks for it again, and nothing here enforces the
             // order.
             const uint32_t file_id = u32(c.dec("File Id?"));
             const uint32_t file_size = u32(c.dec("File Size?"));
             say("Sending CSP OPEN READ TABLE command");
             c.test.sendCspOpenReadTable(c.set.vport, file_id, file_size);
             return O::Ran;
         }},
        {{"csp open write table", "cowt"}, COUNTED,
         [](Run& c) {
             const uint32_t file_id = u32(c.dec(FILE_ID_PROMPT));
             const uint32_t offset = u32(c.dec("File offset?"));
             const uint32_t size = u32(c.dec("Data size?"));
             // Four answers of the same type follow each other, so the compiler cannot notice two
             // that are swapped. They must reach the call in the order storage, hardware, zeros,
             // force.
             const bool storage = c.flag("Write to storage?");
             const bool hardware = c.flag("Write to hardware?");
             const bool zeros = c.flag("Initialize with zeros?");
             const bool force = c.flag("Force open?");
             say("Sending CSP OPEN WRITE TABLE command");
             c.test.sendCspOpenWriteTable(c.set.vport, file_id, offset, size, storage, hardware, zeros, force);
             return O::Ran;
         }},
        {{"csp read table", "crt"}, COUNTED,
         [](Run& c) {
             const uint32_t file_id = u32(c.dec(FILE_ID_PROMPT));
             const uint32_t offset = u32(c.dec(BYTE_OFFSET_PROMPT));
             const uint32_t size = u32(c.dec("Read size?"));
             say("Sending CSP READ TABLE command");
             c.test.sendCspReadTable(c.set.vport, file_id, offset, size);
             return O::Ran;
         }},
        {{"csp write table", "cwt"}, COUNTED,
         [](Run& c) {
             const uint32_t file_id = u32(c.dec(FILE_ID_PROMPT));
             const uint32_t offset = u32(c.dec(BYTE_OFFSET_PROMPT));
             // The size is not asked for but taken from what was typed: the prompt's example, 00
             // 01 02 03, makes n 4.
             const int n = c.bytes(TABLE_BYTES_PROMPT);
             say("Sending CSP WRITE TABLE command");
             c.test.sendCspWriteTable(c.set.vport, file_id, offset, u32(n), c.payload);
             return O::Ran;
         }},
        {{"csp close write table", "ccwt"}, COUNTED,
         [](Run& c) {
             const uint32_t file_id = u32(c.dec(FILE_ID_PROMPT));
             // Only closing a write table asks this; closing a CSP read table needs nothing but
             // the file id.
             const bool commit = c.flag(COMMIT_PROMPT);
             say("Sending CSP CLOSE WRITE TABLE command");
             c.test.sendCspCloseWriteTable(c.set.vport, file_id, commit);
             return O::Ran;
         }},
        {{"csp close read table", "ccrt"}, COUNTED,
         [](Run& c) {
             const uint32_t file_id = u32(c.dec(FILE_ID_PROMPT));
             say("Sending CSP CLOSE READ TABLE command");
             c.test.sendCspCloseReadTable(c.set.vport, file_id);
             return O::Ran;
         }},
        {{"prasks cec open read table", "pcort"}, COUNTED,
         [](Run& c) {
             // Prasks CEC tables are named by a 16-bit file id together with a 32-bit sub id,
             // where the CSP commands use a single 32-bit file id. A file id of 65537 would be cut
             // to 1 here.
             const uint16_t file_id = u16(c.dec("File Id?"));
             const uint32_t sub_id = u32(c.dec(SUB_ID_PROMPT));
             say("Sending Prasks CEC OPEN READ TABLE command");
             c.test.sendPrkCecOpenReadTable(c.set.vport, file_id, sub_id);
             return O::Ran;
         }},
        {{"prasks cec open write table", "pcowt"}, COUNTED,
         [](Run& c) {
             const uint16_t file_id = u16(c.dec(FILE_ID_PROMPT));
             const uint32_t sub_id = u32(c.dec(SUB_ID_PROMPT));
             const uint32_t offset = u32(c.dec("File offset?"));
             const uint32_t size = u32(c.dec("Data size?"));
             // Of the four flags that csp open write table asks for, only force has a counterpart
             // here.
             const bool force = c.flag("Force open?");
             say("Sending Prasks CEC OPEN WRITE TABLE command");
             c.test.sendPrkCecOpenWriteTable(c.set.vport, file_id, sub_id, offset, size, force);
             return O::Ran;
         }},
        {{"prasks cec read table", "pcrt"}, COUNTED,
         [](Run& c) {
             const uint16_t file_id = u16(c.dec(FILE_ID_PROMPT));
             const uint32_t sub_id = u32(c.dec(SUB_ID_PROMPT));
             const uint32_t offset = u32(c.dec(BYTE_OFFSET_PROMPT));
             const uint32_t size = u32(c.dec("Read size?"));
             say("Sending Prasks CEC READ TABLE command");
             c.test.sendPrkCecReadTable(c.set.vport, file_id, sub_id, offset, size);
             return O::Ran;
         }},
        {{"prasks cec write table", "pcwt"}, COUNTED,
         [](Run& c) {
             const uint16_t file_id = u16(c.dec(FILE_ID_PROMPT));
             const uint32_t sub_id = u32(c.dec(SUB_ID_PROMPT));
             const uint32_t offset = u32(c.dec(BYTE_OFFSET_PROMPT));
             // Read last, so c.payload is filled just before it is sent along with its count.
             const int n = c.bytes(TABLE_BYTES_PROMPT);
             say("Sending Prasks CEC WRITE TABLE command");
             c.test.sendPrkCecWriteTable(c.set.vport, file_id, sub_id, offset, u32(n), c.payload);
             return O::Ran;
         }},
        {{"prasks cec close read table", "pccrt"}, COUNTED,
         [](Run& c) {
             // Both ids are asked for again, because the command that opened the table stored
             // neither.
             const uint16_t file_id = u16(c.dec(FILE_ID_PROMPT));
             const uint32_t sub_id = u32(c.dec(SUB_ID_PROMPT));
             say("Sending Prasks CEC CLOSE READ TABLE command");
             c.test.sendPrkCecCloseReadTable(c.set.vport, file_id, sub_id);
             return O::Ran;
         }},
        {{"prasks cec close write table", "pccwt"}, COUNTED,
         [](Run& c) {
             const uint16_t file_id = u16(c.dec(FILE_ID_PROMPT));
             const uint32_t sub_id = u32(c.dec(SUB_ID_PROMPT));
             const bool commit = c.flag(COMMIT_PROMPT);
             say("Sending Prasks CEC CLOSE WRITE TABLE command");
             c.test.sendPrkCecCloseWriteTable(c.set.vport, file_id, sub_id, commit);
             return O::Ran;
         }},
        {{"cec clear scratchpad", "ccs"}, COUNTED,
         [](Run& c) {
             say("Sending CEC CLEAR SCRATCHPAD command");
             c.test.sendCecClearScratchPad(c.set.vport);
             return O::Ran;
         }},
        {{"cec read scratchpad", "crs"}, COUNTED,
         [](Run& c) {
             say("Sending CEC READ SCRATCHPAD command");
             c.test.sendCecReadScratchPad(c.set.vport);
             return O::Ran;
         }},

        // Registers and virtual serial connections.
        {{"sma topology state", "smat"}, COUNTED,
         [](Run& c) {
             // Goes by the vport alone and asks for no SMA number, unlike the SCOM commands that
             // follow.
             say("Sending Get SMA Topology/State Information command");
             c.test.sendPrkGetAdapterTopologyStateInfo(c.set.vport);
             return O::Ran;
         }},
        {{"scom read", "sr"}, COUNTED, [](Run& c) { return scom(c, 0, "Sending CSP SCOM READ command"); }},
        {{"scom write", "sw"}, COUNTED, [](Run& c) { return scom(c, 1, "Sending CSP SCOM WRITE command"); }},
        {{"scom mask", "swm"}, COUNTED, [](Run& c) { return scom(c, 2, "Sending CSP SCOM MASK command"); }},
        {{"jtag read", "jr"}, COUNTED, [](Run& c) { return jtag(c, false, "Sending SWITCH JTAG READ command"); }},
        {{"jtag write", "jw"}, COUNTED, [](Run& c) { return jtag(c, true, "Sending SWITCH JTAG WRITE command"); }},
        {{"list virtual serial connections", "lvsc"}, COUNTED,
         [](Run& c) {
             // Needs neither partition nor session; the open, close and write commands ask for
             // both.
             say("Sending LIST VIRTUAL SERIAL CONNECTIONS command");
             c.test.sendListVirtualSerialConnections(c.set.vport);
             return O::Ran;
         }},
        {{"open virtual serial connection", "ovsc"}, COUNTED,
         [](Run& c) {
             const uint16_t partition = u16(c.dec(PARTITION_PROMPT));
             const uint16_t session = u16(c.dec(SESSION_PROMPT));
             const uint64_t protocol = c.decFromStream("Protocol? 1=raw, 2=SLIP");
             // Tested on the full value, before u16: 65537 would otherwise become 1 and count as
             // raw. Partition and session have been read by now, and a refusal drops them.
             if (protocol != 1 && protocol != 2) {
                 say("Invalid protocol.");
                 return O::Refused;
             }
             say("Sending OPEN VIRTUAL SERIAL CONNECTION command");
             c.test.sendOpenVirtualSerialConnection(c.set.vport, partition, session, u16(protocol));
             return O::Ran;
         }},
        {{"close virtual serial connection", "cvsc"}, COUNTED,
         [](Run& c) {
             const uint16_t partition = u16(c.dec(PARTITION_PROMPT));
             const uint16_t session = u16(c.dec(SESSION_PROMPT));
             const bool force = c.flag("Force close?");
             say("Sending CLOSE VIRTUAL SERIAL CONNECTION command");
             c.test.sendCloseVirtualSerialConnection(c.set.vport, partition, session, force);
             return O::Ran;
         }},
        {{"write virtual serial connection", "wvsc"}, COUNTED,
         [](Run& c) {
             const uint16_t partition = u16(c.dec(PARTITION_PROMPT));
             const uint16_t session = u16(c.dec(SESSION_PROMPT));
             const int n = c.bytes(TABLE_BYTES_PROMPT);
             say("Sending WRITE VIRTUAL SERIAL CONNECTION command");
             // The byte count is cut to 16 bits here, where the table writes pass 32.
             c.test.sendWriteVirtualSerialConnection(c.set.vport, partition, session, u16(n), c.payload);
             return O::Ran;
         }},

        // The rest.
        {{"bad bop", "bb"}, COUNTED,
         [](Run& c) {
             // Uses no setting: the operation sends four fixed bytes and nothing after them, so
             // the current vport plays no part.
             say("Sending Bad BOP");
             c.test.sendBadBop();
             return O::Ran;
         }},
        {{"socket attack", "sa"}, NOT_COUNTED,
         [](Run& c) {
             c.test.socketAttack();
             return O::Ran;
         }},
        {{"quit", "exit"}, NOT_COUNTED, [](Run&) { return O::Quit; }},
    };
    return table;
}

} // namespace

// ---- Values -----------------------------------------------------------------------------

uint64_t GorrCommandRun::hex(const std::string& prompt)
{
    // Text typed after the command is taken first, and the prompt is then not used. firstSection
    // has to run before the parsing, since getHexInput2 is given temp_extra_string and not
    // extra_command_string itself.
    if (isValid(extra_command_string[0])) {
        firstSection(extra_command_string);
        return getHexInput2(temp_extra_string);
    }
    // Reached when the first character left over is not a valid one; the value then comes from in,
    // after the prompt.
    return getHexInput(in, prompt);
}

uint64_t GorrCommandRun::dec(const std::string& prompt)
{
    // The same steps as in hex, but with the decimal parsers. The result keeps 64 bits, which lets
    // a caller test its range before cutting it to the operation's width.
    if (isValid(extra_command_string[0])) {
        firstSection(extra_command_string);
        return getDecInput2(temp_extra_string);
    }
    return getDecInput(in, prompt);
}

bool GorrCommandRun::flag(const std::string& prompt)
{
    // A yes-or-no answer has its own test for the first character, isBoolValid; text that fails it
    // is not parsed, and the operator is asked instead.
    if (isBoolValid(extra_command_string[0])) {
        firstSection(extra_command_string);
        return getBoolInput2(temp_extra_string);
    }
    return getBoolInput(in, prompt);
}

int GorrCommandRun::bytes(const std::string& prompt)
{
    // Both ways write into payload, the run's one byte buffer, and return the count that callers
    // pass on with it. A command must send its bytes before it calls this again.
    if (isValid(extra_command_string[0]))
        return getHexByteArrayInput2(temp_extra_string, payload);
    return getHexByteArrayInput(in, prompt, payload);
}

std::string GorrCommandRun::mtms(const std::string& prompt)
{
    // Either way the text comes back without a check of its length; for bpa set mtms, mtms15 later
    // brings it to 15 characters.
    if (isValid(extra_command_string[0]))
        return getMtmsInput2();
    return getStringInput(in, prompt);
}

// buildTable is local to this source, so other sources reach the table through here. Each call
// returns the same vector, which stays owned by the static in buildTable.
const std::vector<GorrCommand>& gorrCommandTable()
{
    return buildTable();
}
