#ifndef NM_CLIENT_H
#define NM_CLIENT_H

#include "NmDevice.h"
#include "NmMsgEnums.h"

#include <string>

// One program connected to the hub (a plug-in daemon or a hub client), held by
// value in the hub's client table under its client id. It knows which kinds
// of device its plug-in type serves.
class NmClient {
public:
    NmClient() { clean(); }
    // A record of socket and id alone; the type follows with the REGISTER.
    NmClient(int socket_fd, int client_id) : NmClient()
    {
        socket = socket_fd;
        nm_client_id = client_id;
    }
    NmClient(int socket_fd, int client_id, eNmMsgPlugInType client_type)
        : socket(socket_fd), nm_client_id(client_id), type(client_type)
    {
    }

    void clean()
    {
        socket = -1;
        nm_client_id = -1;
        type = QORN_UNDEFINED;
    }

    // True when this client's plug-in type serves devices of device_type:
    // peer consoles by the console daemon, both kinds of service processor by
    // the service-processor daemon, switches by the switch daemon. The
    // application name takes no part in the answer.
    bool isOwnedDevice(eDeviceType device_type, const std::string& application_name) const
    {
        (void)application_name;
        switch (device_type) {
        case DEV_IP_KELM:
            return type == QORN_IP_KELMD;
        case DEV_CEC_TESK:
        case DEV_BPC_TESK:
            return type == QORN_TESKD;
        case DEV_IB_SW:
            return type == QORN_SMD;
        default:
            return false;
        }
    }

    void setType(eNmMsgPlugInType client_type) { type = client_type; }
    int getSocket() const { return socket; }
    eNmMsgPlugInType getClientType() const { return type; }
    int getClientId() const { return nm_client_id; }
    bool matchBySocket(int socket_fd) const { return socket == socket_fd; }
    bool matchByType(eNmMsgPlugInType client_type) const { return type == client_type; }
    // The client came back on another connection.
    void reconnectClient(int socket_fd) { socket = socket_fd; }

private:
    int socket;
    int nm_client_id;
    eNmMsgPlugInType type;
};

#endif
