// The usage text of the command-line client, line for line as operators and
// scripts know it (blanks at line ends included). POWER has no line: it is
// not offered to operators.

#include "QornStubUsage.h"

#include <ostream>

namespace qornstub {

namespace {

// The pieces join into one string, so each line needs its own "\n". The text must be kept in step
// with the code by hand: test types 0 to 8 are the cases diagnose accepts, and the option letters
// are those scanOptions reads. For <state>, the scan takes on or enable, and off or disable, with
// either command. "-fail 5" on a valid command gives "-return 5" without sending a request. The -h
// of ASSIGN_MASTER takes a name only when the next word does not begin with "-"; otherwise it asks
// for this text.
const char USAGE_TEXT[] =
    "\n"
    "Usage options: \n"
    "\n"
    "    1) qorn_stub DIAGNOSE -i <test type> -l <location-code> [-t <Fru type>]: run a diagnostic test on requested location.\n"
    "  \t          <test type>    0 - Reset Counters \n"
    "                                1 - Read Statistical Counters \n"
    "                                2 - Enter QORN-loopback-test mode on port (report port state changes to io instead of ELA)\n"
    "                                3 - Exit QORN-loopback-test mode on port, leave CEC-diagnostics mode (report port state changes to io instead of ELA)\n"
    "                                4 - Check if loopback device is connected (connection-state)to port, enter to CEC-diagnostics mode (always return yes if port connected for switch port, for CEC, check connection-state i.e. if neighbor is loopback device)\n"
    "                                5 - report device to KELM System Error Log\n"
    "\n"
    "                               For debug:\n"
    "                                6 - Enter CEC-diagnostics mode \n"
    "                                7 - Leave CEC-diagnostics mode \n"
    "                                8 - Read CEC-diagnostics mode (returns value and return-code)\n"
    "  \t          <Fru type>     0 - port,  1 - attached-port,  2 - cable\n"
    "\n"
    "    2) qorn_stub IDENTIFY -l <location-code> -s <state>: turn on/off switch LED \n"
    "\n"
    "    3) qorn_stub ADMINISTRATE -l <location-code> -s <state>: enable/disable node/port \n"
    "\n"
    "    4) qorn_stub SW_PARTITION -r <request> -n <subnet index> -p <P-key[hex]> [-g <logical HCA port GUID>]: create/remove/assign/drop switch partition \n"
    "\n"
    "    5) qorn_stub ASSIGN_MASTER -m <master of> -h <kelm-name>: assign KELM as QORN or YELK masters \n"
    "    6) qorn_stub CHANGE_SM_PRIORITY -l <location-code> -c <control priority>: Change priority ( NO MORE LIST: to all the switches in the list). Can be integer or '-' to disable the SM.\n"
    "\n"
    "    7) qorn_stub NAME_SW -l <location-code> -u <user name>: assign user name to requested switch \n"
    "    8) qorn_stub SYNC_TIME -l <location-code>: synchronize host time with requested switch  \n"
    "    9) qorn_stub SET_PORT_WIDTH -l <location-code> -g <port guid> -w <port width>: set the port width of the switch  \n"
    "    10) qorn_stub GET_PRODUCTNAME_SERIAL -a <ip-addr>: get the location code of the switch  \n"
    "   11) qorn_stub INSTALL_SW -l <location-code> -v <new version>: install switch with requested version \n"
    "   12) qorn_stub NM -k [all|qornd|qornniod|qornsmd|qorntopod]:  exit the requested deamon(s) \n"
    "\n"
    "*****************************************************************************\n"
    "\n"
    " * all numbers are in decimal format (except p-key). return is decimal (except p-key).\n"
    "\n"
    " * -verbose: turn on verbose prints to screen.\n"
    "\n"
    " * -help or -h: prints usage to screen.\n"
    "\n"
    " * -fail <rc>: will return requested rc.\n"
    "\n"
    "*****************************************************************************\n";

} // namespace

// Writes the text to the given stream and returns 0. usageExit prints that 0 on a line of its own
// below the text, so it is part of what scripts see. It is not the exit status, which usageExit
// sets to IO_USAGE_ERROR.
int printUsage(std::ostream& out)
{
    out << USAGE_TEXT;
    // Pushes the text out before the caller adds its line. usageExit flushes again after that
    // line.
    out.flush();
    // Constant: a failed write to the stream is not reflected in it.
    return 0;
}

} // namespace qornstub
