/*
 * Prints the tool's fixed help text. The text sits in constant tables of lines, and a file-local
 * function joins one table into a single string and hands it to gorrWrite. The public functions
 * differ in which table they pass on, and one of them walks the topic pages in turn. The tables
 * are built by dynamic initialization, so a static initializer in another source file must not ask
 * for a page, as the table may not be built yet.
 */
#include "GorrHelp.h"

#include "GorrOutput.h"

#include <string>
#include <vector>

namespace {

// Each page line by line as printed; "" is an empty line.
using Page = std::vector<const char*>;

// Written by hand, apart from the pages themselves, so a new topic needs a line here as well as
// its own table and function.
const Page GENERAL = {
    "For help, please choose a topic below:",
    "help query - commands for querying information from pold_svr",
    "help bpa - commands for communicating with BPAs",
    "help cec - commands for communicating with CECs",
    "help tesk commands - commands for communicating with Prasks CECs and BPAs",
    "help tesk connections - commands for configuring POLD connections to Prasks CECs and BPAs",
    "help registers - commands for accessing registers",
    "help misc - misc command help",
    "help all - display all topics",
    "",
};

// The short form in parentheses comes first, then the long command, then what it does. These are
// plain strings with no link to the code that runs the commands, so a command that is renamed must
// be renamed here too. Empty strings inside the page part its groups.
const Page QUERY = {
    "(qlb) query local bpas - sends a BPA_QUERY request to the Hardware Server.",
    "(qlc) query local csps - sends a CSP_QUERY request to the Hardware Server.",
    "(qgb) query global bpas - sends a GLOBAL_BPA_QUERY request to the Hardware Server.",
    "(qgc) query global csps - sends a GLOBAL_CSP_QUERY request to the Hardware Server.",
    "(qrb) query remote bpas - sends a REMOTE_BPA_QUERY request to the Hardware Server.",
    "(qrc) query remote csps - sends a REMOTE_CSP_QUERY request to the Hardware Server.",
    "(qgi) query global ips - sends a GLOBAL_IP_QUERY request to the Hardware Server.",
    "(qkm) query kelm mtms - sends a KELM_MTMS_QUERY request to the Hardware Server.",
    "",
    "(qllb) query local lpar bpas - returns a list of Prasks BPA TESK vports for lpar management.",
    "(qlnb) query local net bpas - returns a list of Prasks BPA TESK vports for network management.",
    "(qllc) query local lpar cecs - returns a list of Prasks CEC TESK vports for lpar management.",
    "(qlnc) query local net cecs - returns a list of Prasks CEC TESK vports for network management.",
    "",
    "(qpcd) query prk cec data - returns a Prasks CEC TESK data.",
    "(qpbd) query prk bpa data - returns a Prasks BPA TESK data.",
    "(qibl) query IB Switch List - send a QUERY_IB_REQUEST to the Hardware Server.",
    "",
};

// Short forms are padded to six characters so that the command names line up: (bn) takes two
// blanks and (bsf) one.
const Page BPA = {
    "(bn)  bpa nop - sends a nop to the specfied BPA vport.",
    "(bsf) bpa set frame - sends a SET FRAME command to the specified Fennow BPA vport.",
    "(bgf) bpa get frame - sends a GET FRAME command to the specified BPA vport.",
    "(bgm) bpa get mtms - sends a command to get the BPA MTMS.",
    "(bsm) bpa set mtms - sends a command to set the BPA MTMS.",
    "(bd)  bpa debug - sends a hex string to the specified BPA vport.",
    "",
};

// Four groups: general commands, csp tables, prasks tables and the scratchpad. (pcdt) fills the
// six-character column of the first group by itself, so its name follows with no blank. decodeCsp
// in GorrParse.cpp prints results under the same csp table names, such as CSP OPEN READ TABLE, so
// keep the wording alike.
const Page CEC = {
    "(cn)  cec get name - sends a GET CEC NAME command to the specified CEC vport.",
    "(cm)  cec get mtms - sends a GET CEC MTMS command to the specified CEC vport.",
    "(csf) cec set frame - sends a SET FRAME command to the specified CEC vport.",
    "(cgf) cec get frame - sends a GET FRAME command to the specified CEC vport.",
    "(cgc) cec get cage - sends a GET UID command to the specified CEC vport.",
    "(cdt) csp dump trace - sends a command to get the CSP Trace data.",
    "(pcdt)prk cec dump trace - sends a command to get the Prasks CEC Trace data.",
    "(cd)  cec debug - sends a hex string to the specified CEC vport.",
    "",
    "(couw) csp open update window - sends an open update window command.",
    "(ccuw) csp close update window - sends an close update window command.",
    "(cort) csp open read table - sends an open read table command.",
    "(cowt) csp open write table - sends an open write table command.",
    "(crt) csp read table - sends a read table command.",
    "(cwt) csp write table - sends a write table command.",
    "(ccrt) csp close read table - sends a close read table command.",
    "(ccwt) csp close write table - sends a close write table command.",
    "",
    "(pcort) prasks cec open read table - sends a prasks open read table command.",
    "(pcowt) prasks cec open write table - sends a prasks open write table command.",
    "(pcrt) prasks cec read table - sends a prasks read table command.",
    "(pcwt) prasks cec write table - sends a prasks write table command.",
    "(pccrt) prasks cec close read table - sends a prasks close read table command.",
    "(pccwt) prasks cec close write table - sends a prasks close write table command.",
    "",
    "(ccs) cec clear scratchpad - clears the GORR scratchpad area.",
    "(crs) cec read scratchpad - reads the GORR scratchpad area.",
    "",
};

// cpbp and cpcp change a password on the TESK, while cpbpp and cpcpp on the connections page
// change the one POLD connects with. One letter parts them, so take care when editing either page.
const Page TESK_COMMANDS = {
    "(spbm) set prk bpa mask - sends a command to set the event mask to the specified BPA TESK vport.",
    "(gpbm) get prk bpa mask - sends a command to get the event mask to the specified BPA TESK vport.",
    "(spcm) set prk cec mask - sends a command to set the event mask to the specified CEC TESK vport.",
    "(gpcm) get prk cec mask - sends a command to get the event mask to the specified CEC TESK vport.",
    "",
    "(cpbp) change prk bpa password - sends a command to the specified BPA TESK to change one of the passwords.",
    "(cpcp) change prk cec password - sends a command to the specified CEC TESK to change one of the passwords.",
    "",
};

// The last entry is a command, so in the full listing the registers page starts on the very next
// line.
const Page TESK_CONNECTIONS = {
    "(aplb)  add prk lpar bpa - sends a command to POLD to add a BPA TESK connection for LPAR management.",
    "(apnb)  add prk net bpa - sends a command to POLD to add a BPA TESK connection for Network management.",
    "(aplc)  add prk lpar cec - sends a command to POLD to add a A TESK connection for LPAR management.",
    "",
    "(cpbpp) change prk bpa pold password - changes the password POLD uses to connect to the specified BPA TESK vport.",
    "(cpcpp) change prk cec pold password - changes the password POLD uses to connect to the specified CEC TESK vport.",
    "",
    "(rpcc) reset/remove prk cec connection - sends a command to POLD to reset/remove CEC TESK connection.",
    "(rpbc) reset/remove prk bpa connection - sends a command to POLD to reset/remove BPA TESK connection.",
};

// The kind of vport differs within the page: topology state goes to a CEC, scom to a CSP and jtag
// to a BPA.
const Page REGISTERS = {
    "(smat)sma topology state - sends a Get SMA Topology/State Information request to the Prasks CEC vport.",
    "(sr)  scom read - sends a SCOM READ request to the CSP vport.",
    "(sw)  scom write - sends a SCOM WRITE request to the CSP vport.",
    "(swm) scom mask - sends a SCOM WRITE MASK request to the CSP vport.",
    "",
    "(jr)  jtag read - sends a jtag READ request to the BPA vport.",
    "(jw)  jtag write - sends a jtag WRITE request to the BPA vport.",
    "",
};

const Page VSERIAL = {
    "(lvsc) list virtual serial connections - sends a List Virtual Serial Connections request to the specified TESK vport.",
    "(ovsc) open virtual serial connection - sends a Open Virtual Serial Connection request to the specified TESK vport.",
    "(cvsc) close virtual serial connection - sends a Close Virtual Serial Connection request to the specified TESK vport.",
    "(wvsc) write virtual serial connection - sends a Write Virtual Serial Connection request to the specified TESK vport.",
    "",
};

// By their wording, the first group sets values that the registration requests of the second group
// use. help and exit stand without a short form in parentheses.
const Page MISC = {
    "(sv)  set vport - sets the vport to communicate with.",
    "(si)  set ip - sets the ip address to use for registration.",
    "(st)  set time - sets the start time to use for registration.",
    "(sm)  set mask - sets the mask to use for registration.",
    "",
    "(rq)  reg gorr - sends a gorr registration request.",
    "(re)  reg el - sends an el registration request.",
    "(rm)  reg mask - sends a register mask request.",
    "(rpca)reg prasks cec async - sends a Prasks CEC Async Handler registration request.",
    "(rpba)reg prasks bpa async - sends a Prasks BPA Async Handler registration request.",
    "(rbr) reg brontel rpc - sends a Prasks Brontel RPC Handler registration request.",
    "(rvc) reg voskcim clientd - sends a Prasks VOSK CIM Client Daemon registration request.",
    "",
    "(aad) auto ack dca - automatically acknowledge DCA asyncs.",
    "(bb)  bad bop - sends a packet with a invalid BOP.",
    "(sa)  socket attack - opens and closes many sockets to try to break poll() logic.",
    "(aibs) add IB Switch - send add IB Switch request.",
    "(ribs) rm IB Switch - send remove IB Switch request.",
    "help - displays this message",
    "exit - exits the program",
    "",
};

// The bytes must be kept exact: power down and power up differ only in the ninth, ff against 06,
// and the five queries share their first seven bytes and differ only in the eighth.
const Page TIPS = {
    "Power down a CEC:",
    "cd 80 00 00 00 00 02 01 10 ff ff",
    "",
    "Power up a CEC:",
    "cd 80 00 00 00 00 02 01 10 06 ff",
    "",
    "Get state of CEC:",
    "cd 80 00 00 00 00 01 01 05",
    "if 3rd word of payload is 03, then it's off.",
    "",
    "Get op panel state:",
    "cd 80 00 00 00 00 01 01 0c",
    "",
    "Get KELM async registration:",
    "cd 80 00 00 00 00 01 01 16",
    "3rd word in payload should be 3eff",
    "",
    "Get GORR async registration:",
    "cd 80 00 00 00 00 01 01 46",
    "3rd word in payload should be 0000100",
    "",
    "Get surveillance time out:",
    "cd 80 00 00 00 00 01 01 23",
    "2nd word in payload should be 00001",
    "",
};

// Joins the lines before writing, so that gorrWrite flushes once per page and not once per line.
// An entry must not be null, because std::string cannot be built from a null pointer. An empty
// string still gets its line end, which is what makes the blank lines.
void print(const Page& page)
{
    std::string text;
    for (const char* line : page)
        text += std::string(line) + "\n";
    gorrWrite(text);
}

} // namespace

void displayHelp()
{
    print(GENERAL);
}

void displayQueryHelp()
{
    print(QUERY);
}

void displayBpaHelp()
{
    print(BPA);
}

void displayCecHelp()
{
    print(CEC);
}

void displayTeskCommandHelp()
{
    print(TESK_COMMANDS);
}

void displayTeskConnectionHelp()
{
    print(TESK_CONNECTIONS);
}

void displayRegistersHelp()
{
    print(REGISTERS);
}

void displayVSerialConnectionsHelp()
{
    print(VSERIAL);
}

void displayMiscHelp()
{
    print(MISC);
}

void displayAllHelp()
{
    // The list holds pointers, so the vectors are not copied into it. The order follows the topic
    // list, with the virtual serial page put in before the last. A new page must be added here to
    // appear in the full listing.
    for (const Page* page : {&QUERY, &BPA, &CEC, &TESK_COMMANDS, &TESK_CONNECTIONS, &REGISTERS, &VSERIAL, &MISC})
        print(*page);
}

void displayTips()
{
    print(TIPS);
}
