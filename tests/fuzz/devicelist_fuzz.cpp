// Hub list payloads come from a peer: both readers must stay inside the
// payload whatever it holds, and what they accept must survive being written
// out again unchanged.

#include "NmMsg.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The record readers print a line per record; keep the run quiet.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::perror("freopen");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NmMsg in("FUZZ", nullptr);
    in.addPayload(std::string(reinterpret_cast<const char*>(data), size));
    std::map<int, NmDevice> devs = in.getDeviceList();
    std::map<int, KelmInfo> kelms = in.getPeerKelmList();

    // Written back as a kind 3 list, the records read back byte for byte.
    NmMsg out("FUZZ", nullptr);
    out.setDeviceList(devs, kelms);
    std::map<int, NmDevice> devs2 = out.getDeviceList();
    std::map<int, KelmInfo> kelms2 = out.getPeerKelmList();
    if (devs2.size() != devs.size() || kelms2.size() != kelms.size())
        std::abort();
    for (const auto& d : devs) {
        auto it = devs2.find(d.first);
        if (it == devs2.end() || it->second.getDevice() != d.second.getDevice())
            std::abort();
    }
    for (const auto& k : kelms) {
        auto it = kelms2.find(k.first);
        if (it == kelms2.end() || it->second.getPeerKelm() != k.second.getPeerKelm())
            std::abort();
    }
    return 0;
}
