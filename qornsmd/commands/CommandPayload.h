#ifndef QORNSMD_COMMAND_PAYLOAD_H
#define QORNSMD_COMMAND_PAYLOAD_H

// The arguments of one operator request, read from its payload before
// anything else happens: a request whose payload is cut short is denied
// (CMD_FAILED) without a session, and IO_ADMIN's location code must name
// one interface.

#include "NmMsgEnums.h"

#include <cstdint>
#include <string>

struct CommandArgs {
    std::string location;
    unsigned char state = 0;    // IO_ADMIN port state, IO_IDENTIFY LED state
    int32_t number = 0;         // priority, port-width port number, partition port
    int32_t width = 0;          // IO_SET_PORT_WIDTH
    std::string name;           // IO_NAME_SW
    std::string guid;           // port-width port GUID, partition node GUID
    std::string port_guid;      // partition port GUID (traced only)
    std::string word;           // partition request word
    int subnet_index = 0;
    std::string pkey;
    int config_action = 0;      // 2 create, 3 remove, 4 assign, 5 drop
    int target_interface = 0;   // IO_ADMIN: slot * 64 + port
    // Statistics: the texts after the location code.
    std::string port_index, node_guid, subnet_prefix;
};

// What parseCommand found wrong, if anything.
struct CommandDeny {
    int code = 0;      // 0: none; else the reply's result
    std::string trace; // the trace line of the denial
};

// Reads the payload of a request of sub-command sub into args. Returns false
// with deny filled when the request must be denied: -13 for a payload cut
// short (or an unknown partition word), -32, -17 or -33 for an IO_ADMIN
// location code that names no interface.
bool parseCommand(eNmMsgSubCommand sub, const std::string& payload, CommandArgs& args, CommandDeny& deny);

// IO_ADMIN's interface from a location code: 0 and *ifindex, or the deny
// code (-32 no "-C", -17 no "-T", -33 no number, a negative one, a port of
// 64 or more, or an interface beyond 32 bits).
int interfaceOf(const std::string& location, int* ifindex);

#endif
