#ifndef IO_CLIENT_H
#define IO_CLIENT_H

// The I/O daemon's record of one graphical client (its kind and connection)
// and of one statistics location (the device the topology daemon named for
// it). A plain value, copied into the client tables.

#include <string>

class IoClient {
public:
    enum e_client_type {
        TYPE_NONE = -1,
        TYPE_TOPOLOGY = 1,
        TYPE_MANAGEMENT = 2,
        TYPE_EVENT_LOG = 3,
        TYPE_STATISTICS = 4
    };

    IoClient() = default;
    explicit IoClient(int sock) : socket(sock) {}

    e_client_type getType() const { return type; }
    int getSocket() const { return socket; }
    const std::string& getLocation() const { return location; }
    const std::string& getPortIndex() const { return port_index; }
    const std::string& getNodeGuid() const { return node_guid; }
    const std::string& getSubnetPrefix() const { return subnet_prefix; }
    int getDeviceId() const { return device_id; }

    // The kind a registration word names; TYPE_NONE for any other word.
    void setType(const std::string& word);
    void setSocket(int s) { socket = s; }
    void setLocation(const std::string& s) { location = s; }
    void setPortIndex(const std::string& s) { port_index = s; }
    void setNodeGuid(const std::string& s) { node_guid = s; }
    void setSubnetPrefix(const std::string& s) { subnet_prefix = s; }
    void setDeviceId(int id) { device_id = id; }

private:
    e_client_type type = TYPE_NONE;
    int socket = -1;
    std::string location;
    std::string port_index;
    std::string node_guid;
    std::string subnet_prefix;
    int device_id = -1;
};

#endif
