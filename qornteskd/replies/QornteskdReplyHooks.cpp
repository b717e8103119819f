// Entry points of the reply handling that the exploration and device-event
// code fill: until then a status-0 EXPLORE answer and every answer to a
// device event are only counted, and an HCA VPD answer adds no text.

#include "Qornteskd.h"

#include "NmTrace.h"

void Qornteskd::updateExploreReply(PoldMsg& pold_response, NmMsg& nm_command, bool& done)
{
    (void)pold_response;
    (void)nm_command;
    (void)done;
}

bool Qornteskd::updateDeviceEvent(PoldMsg& pold_response, NmMsg& nm_command)
{
    (void)pold_response;
    return nm_command.gotSubReply();
}

std::string Qornteskd::getVPDstring(PoldMsg pold_response)
{
    (void)pold_response;
    return std::string();
}
