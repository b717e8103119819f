// The switch map: its rebuild from the hub's device lists, the trap
// registration of every switch that enters it or moves, and the console's
// own address on a switch's network.

#include "Qornsmd.h"

#include "snmp/Session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#define SMD_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,   \
                   __VA_ARGS__)

int Qornsmd::buildSwIpMap(std::map<int, NmDevice> id_ip)
{
    std::vector<std::string> to_register;
    int unlock_rc = 0;
    {
        SwMapLock g(sw_ip_map_mutex);
        if (g.result() != 0) {
            SMD_TRACE("Failed to lock sw_ip_map rc=%d.", g.result());
            return -1;
        }
        // Gone from the list: gone from the map, also a switch a request holds.
        for (auto it = sw_ip_map.begin(); it != sw_ip_map.end();) {
            if (id_ip.count(it->first) == 0)
                it = sw_ip_map.erase(it);
            else
                ++it;
        }
        for (const auto& entry : id_ip) {
            const NmDevice& dev = entry.second;
            // A switch that is down keeps what it has.
            if (!dev.isUp())
                continue;
            const std::string ip = dev.getIpAddr();
            SMD_TRACE("vport_addr=0x%x ip_addr=%s.", static_cast<unsigned>(dev.getVportIpAddr()),
                      ip.c_str());
            auto found = sw_ip_map.find(entry.first);
            if (found == sw_ip_map.end()) {
                SMD_TRACE("new device ip_addr=%s. register for traps.", ip.c_str());
                sw_ip_map.emplace(entry.first, DevMap(entry.first, ip, DevMap::SEQ_EMPTY));
                to_register.push_back(ip);
            } else if (found->second.getIpAddress() != ip) {
                SMD_TRACE("modify device old ip_addr=%s new ip=%s. register for traps.",
                          found->second.getIpAddress().c_str(), ip.c_str());
                // A fresh record: free, and no statistics reset recorded.
                found->second = DevMap(entry.first, ip, DevMap::SEQ_EMPTY);
                to_register.push_back(ip);
            }
        }
        SMD_TRACE("device ip_list size=%d.", static_cast<int>(sw_ip_map.size()));
        for (const auto& e : sw_ip_map)
            SMD_TRACE("dev=%d, ip-addr=%s.", e.first, e.second.getIpAddress().c_str());
        unlock_rc = g.release();
        if (unlock_rc != 0)
            SMD_TRACE("Failed to unlock sw_ip_map rc=%d.", unlock_rc);
    }
    // The SNMP exchanges run with the map free: a silent switch must not
    // stop every other user of the map.
    const auto& seam = qornsmdSeams().register_for_traps;
    for (const std::string& ip : to_register) {
        if (seam)
            seam(ip);
        else
            registerForTraps(ip);
    }
    return unlock_rc != 0 ? -1 : 0;
}

int Qornsmd::registerForTraps(std::string sw_ip_addr)
{
    std::string console;
    if (fillMyHostAddrBySw(sw_ip_addr, console) != 0) {
        // A trap-receiver row for an empty address is never right.
        SMD_TRACE("ERROR: ip_addr=%s no console address on the switch network, not registered "
                  "for traps.",
                  sw_ip_addr.c_str());
        return 0;
    }
    SMD_TRACE("sw_ip_addr=%s.", sw_ip_addr.c_str());
    Session session(nm_trace, appl_name);
    session.setDevIp(sw_ip_addr);
    int rc = session.openSession(session.SNMP_PRIVATE_COMMUNITY);
    if (rc != 0) {
        SMD_TRACE("ip_addr=%s Error openSession. rc=%d.", sw_ip_addr.c_str(), rc);
    } else {
        rc = session.registerAsTrapReceiver(console);
        if (rc != 0)
            SMD_TRACE("ip_addr=%s Error registerAsTrapReceiver. rc=%d.", sw_ip_addr.c_str(), rc);
        else
            SMD_TRACE("ip_addr=%s registered as trap receiver.", sw_ip_addr.c_str());
    }
    session.closeSession();
    return 0;
}

namespace {

// The text before the first '.', or the whole text.
std::string firstNumber(const std::string& ip)
{
    const size_t dot = ip.find('.');
    return dot == std::string::npos ? ip : ip.substr(0, dot);
}

} // namespace

int Qornsmd::fillMyHostAddrBySw(std::string any_sw_ip_adr, std::string& my_sw_kelm_addr)
{
    const std::string network = firstNumber(any_sw_ip_adr);
    SMD_TRACE("switch ethernet: ip=%s, network=%s.", any_sw_ip_adr.c_str(), network.c_str());

    int result = 2;
    // The interface list needs no socket: the hub's may be closed or
    // replaced at any moment, and every interface counts.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        SMD_TRACE("getifaddrs to get KELM ip-addr list failed with errno=%d", errno);
    } else {
        int i = 0;
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
                continue;
            ++i;
            char text[INET_ADDRSTRLEN] = "";
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
                continue;
            const std::string own_network = firstNumber(text);
            SMD_TRACE("current ethernet: i=%d, ip=%s, network=%s.", i, text, own_network.c_str());
            if (own_network == network) {
                my_sw_kelm_addr = text;
                result = 0;
                break;
            }
        }
        freeifaddrs(list);
    }
    SMD_TRACE("Using KELM ethernet ip-addr=%s.", my_sw_kelm_addr.c_str());
    return result;
}
