/*
 * Maps a registration word to the client kind kept in the record.
 */
#include "IoClient.h"

#include "IoCmd.h"

void IoClient::setType(const std::string& word)
{
    // Exact match: even an accepted word such as POWER gives TYPE_NONE, replacing any earlier
    // kind.
    if (word == IoCmd::CMD_REGISTER_TOPOLOGY)
        type = TYPE_TOPOLOGY;
    else if (word == IoCmd::CMD_REGISTER_MANAGEMENT)
        type = TYPE_MANAGEMENT;
    else if (word == IoCmd::CMD_REGISTER_EVENT_LOG)
        type = TYPE_EVENT_LOG;
    else if (word == IoCmd::CMD_REGISTER_STATISTICS)
        type = TYPE_STATISTICS;
    else
        type = TYPE_NONE;
}
