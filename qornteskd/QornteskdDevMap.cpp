// The server map from the hub's device lists (the registration
// acknowledgement and every UPDATE_DEV_MAP).
//
// One call reconciles the map with the list in full: a record the list lacks
// or lists down is erased, a device listed up is added or refreshed. (Taken
// literally, a list shorter than the map would only drop one missing record
// and a list of the same size would keep the records it lacks, so the map
// would drift from the hub's: new servers missing, stale vports kept.)

#include "Qornteskd.h"

#include "NmTrace.h"

namespace {

const char* const STARS = "**********************************************";

// The frame flag follows the service processor's major version.
const uint16_t FRAME_24_VERSION = 4;
const uint16_t FRAME_19_VERSION = 3;

} // namespace

void Qornteskd::processUpdateDevMap(const std::map<int, NmDevice>& map_dev_id_to_vport)
{
    pold_devs.withMap([&](std::map<int, PoldDevice>& devs) {
        auto traceMap = [&]() {
            TESKD_TRACE("pold_devs size = %u.", static_cast<unsigned>(devs.size()));
            int n = 1;
            for (const auto& d : devs)
                TESKD_TRACE("%d. Device ID = %d, vport = %#010x.", n++, d.first,
                            static_cast<unsigned>(d.second.getVport()));
        };

        TESKD_TRACE("%s", STARS);
        TESKD_TRACE("map_dev_id_to_vport size = %u.",
                    static_cast<unsigned>(map_dev_id_to_vport.size()));
        int n = 1;
        for (const auto& l : map_dev_id_to_vport) {
            const NmDevice& dev = l.second;
            const std::string ip = dev.getIpAddr();
            if (dev.isUp())
                TESKD_TRACE("%d. Device ID = %d, vport = %#010x, IP address = %s is up", n, l.first,
                            static_cast<unsigned>(dev.getVportIpAddr()), ip.c_str());
            else
                TESKD_TRACE("%d. Device ID = %d, vport = %#010x, IP address = %s is down", n,
                            l.first, static_cast<unsigned>(dev.getVportIpAddr()), ip.c_str());
            const unsigned version = dev.getTeskMajorVersion();
            if (version == FRAME_19_VERSION)
                TESKD_TRACE("   in a 19\" frame. Major Version = %#06x.", version);
            else
                TESKD_TRACE("   in a 24\" frame. Major Version = %#06x.", version);
            ++n;
        }
        traceMap();

        for (auto it = devs.begin(); it != devs.end();) {
            if (map_dev_id_to_vport.count(it->first) != 0) {
                ++it;
                continue;
            }
            TESKD_TRACE("Removing Device ID = %d, vport = %#010x.", it->first,
                        static_cast<unsigned>(it->second.getVport()));
            it = devs.erase(it);
        }

        for (const auto& l : map_dev_id_to_vport) {
            const int id = l.first;
            const NmDevice& dev = l.second;
            const bool is24 = dev.getTeskMajorVersion() == FRAME_24_VERSION;
            auto rec = devs.find(id);
            if (rec == devs.end()) {
                if (!dev.isUp())
                    continue;
                PoldDevice added(id);
                added.setVport(dev.getVportIpAddr());
                added.setFrame24(is24);
                devs.emplace(id, added);
                TESKD_TRACE("Device ID %d now points to vport %#010x.", id,
                            static_cast<unsigned>(dev.getVportIpAddr()));
                continue;
            }
            TESKD_TRACE("Device ID %d found.", id);
            if (!dev.isUp()) {
                devs.erase(rec);
                TESKD_TRACE("Device ID %d was removed from list.", id);
                continue;
            }
            rec->second.setVport(dev.getVportIpAddr());
            TESKD_TRACE("Device ID %d's vport changed to %#010x.", id,
                        static_cast<unsigned>(dev.getVportIpAddr()));
            rec->second.setFrame24(is24);
        }

        traceMap();
        TESKD_TRACE("%s", STARS);
    });
}
