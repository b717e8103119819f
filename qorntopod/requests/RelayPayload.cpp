// The payload relayed to the requester of a forwarded operator request,
// whether the device replied (DevReply.cpp), failed, or was out of reach
// (QorntopodInNm.cpp): by sub-command, the device's payload or the
// request's own, with the reply's state or the device's result after it.

#include "Qorntopod.h"

#include "QorndRc.h"
#include "WireCodec.h"

#include <cstdint>
#include <string>

std::string Qorntopod::relayPayload(eNmMsgSubCommand scmd, const std::string& device_payload,
                                    const std::string& request_payload,
                                    eNmMsgDestinationState state, int32_t device_rc)
{
    auto word = [](int32_t v) {
        unsigned char b[4];
        wire::putI32le(b, v);
        return std::string(reinterpret_cast<const char*>(b), 4);
    };
    const bool replied = state == REPLIED;
    switch (scmd) {
    case IO_ADMIN:
    case IO_CHANGE_SM_PRIORTY:
        return device_payload;
    case IO_IDENTIFY:
    case IO_SYNC_TIME:
    case IO_NAME_SW:
    case IO_SET_PORT_WIDTH:
    case IO_GET_PRODUCTNAME_SERIAL:
        return replied ? device_payload : device_payload + word(static_cast<int32_t>(state));
    case IO_SW_PARTITION:
        return request_payload + word(replied ? device_rc : static_cast<int32_t>(state));
    default:
        return request_payload + word(CMD_NOT_SUPPORTED);
    }
}
