// Answer forms (statistics, diagnostics mode, device id) and the readers that
// take apart the registration, statistics and diagnostics messages. Readers
// look only at the payload's real bytes: a peer's payload can be short, and a
// locally built one can disagree with the payload_bytes member.

#include "NmMsg.h"

#include "WireCodec.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

// Cuts zero-terminated texts off a payload in turn. A text ends at its zero
// byte or at the end of the payload; once the payload is used up, every
// further text is empty.
class TextCursor {
public:
    TextCursor(const std::string& payload, size_t start) : p(payload), pos(start) {}

    std::string next()
    {
        if (pos >= p.size())
            return std::string();
        size_t z = p.find('\0', pos);
        std::string text;
        if (z == std::string::npos) {
            text = p.substr(pos);
            pos = p.size();
        } else {
            text = p.substr(pos, z - pos);
            pos = z + 1;
        }
        return text;
    }

private:
    const std::string& p;
    size_t pos;
};

void readPortTexts(const std::string& payload, size_t start, std::string& location,
                   std::string& port_index, std::string& node_guid, std::string& subnet_prefix)
{
    location.clear();
    port_index.clear();
    node_guid.clear();
    subnet_prefix.clear();
    TextCursor c(payload, start);
    location = c.next();
    port_index = c.next();
    node_guid = c.next();
    subnet_prefix = c.next();
}

} // namespace

// --- answer forms -----------------------------------------------------------

void NmMsg::setResetStats()
{
    payload.clear();
    command = DEV_REPLY;
    destination_state = REPLY;
    wire::appendI32le(payload, 0);
    payload_bytes = static_cast<int32_t>(payload.size());
}

void NmMsg::setStats(int device_id, const read_statistics_results& stats, time_t reset_time)
{
    payload.clear();
    command = DEV_REPLY;
    destination_state = REPLY;

    std::string reset_text = "No Reset Done";
    if (reset_time != 0) {
        char tbuf[64];
        if (ctime_r(&reset_time, tbuf) != nullptr) {
            reset_text = tbuf;
            if (!reset_text.empty() && reset_text.back() == '\n')
                reset_text.pop_back();
        } else {
            // A time the C library cannot render: say nothing rather than
            // claim no reset was done.
            reset_text.clear();
        }
    }

    char text[512];
    int n = std::snprintf(
        text, sizeof text,
        "SEC 0x%.8x LERC 0x%.8x LDC 0x%.8x PRE 0x%.8x PRPE 0x%.8x PRSRE 0x%.8x PTD 0x%.8x "
        "PTCE 0x%.8x PRCE 0x%.8x LLIE 0x%.8x EBOE 0x%.8x VL15D 0x%.8x PTDA 0x%.16" PRIx64
        " PRDA 0x%.16" PRIx64 " PTP 0x%.8x PRP 0x%.8x \"%s\"",
        stats.SEC, stats.LERC, stats.LDC, stats.PRE, stats.PRPE, stats.PRSRE, stats.PTD,
        stats.PTCE, stats.PRCE, stats.LLIE, stats.EBOE, stats.VL15D, stats.PTDA, stats.PRDA,
        stats.PTP, stats.PRP, reset_text.c_str());

    wire::appendI32le(payload, 0);
    wire::appendI32le(payload, device_id);
    // The text carries no zero byte: the reader takes the payload to its end.
    if (n > 0)
        payload.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                                  : sizeof text - 1);
    payload_bytes = static_cast<int32_t>(payload.size());
}

void NmMsg::setDiagMode(unsigned char mode)
{
    payload.clear();
    command = DEV_REPLY;
    destination_state = REPLY;
    wire::appendI32le(payload, 0);
    payload.push_back(static_cast<char>(mode));
    payload_bytes = static_cast<int32_t>(payload.size());
}

void NmMsg::setDeviceId(int device_id, const std::string& location)
{
    payload.clear();
    command = APPL_REPLY;
    destination_state = REPLY;
    wire::appendI32le(payload, device_id == -1 ? -1 : 0);
    wire::appendI32le(payload, device_id);
    payload.append(location);
    payload_bytes = static_cast<int32_t>(payload.size());
}

// --- readers ----------------------------------------------------------------

eNmMsgPlugInType NmMsg::getClientType() const
{
    // Both the announced count and the bytes present must be exactly 4.
    if (payload_bytes != 4 || payload.size() != 4)
        return QORN_UNDEFINED;
    return static_cast<eNmMsgPlugInType>(wire::getI32le(payload.data()));
}

int NmMsg::getStatsInfo(std::string& location, std::string& port_index, std::string& node_guid,
                        std::string& subnet_prefix) const
{
    readPortTexts(payload, 0, location, port_index, node_guid, subnet_prefix);
    std::printf("NmMsg::getStatsInfo: loc=%s port=%s guid=%s subnet=%s\n", location.c_str(),
                port_index.c_str(), node_guid.c_str(), subnet_prefix.c_str());
    return 0;
}

int NmMsg::getSetDiagInfo(unsigned char& mode, std::string& location, std::string& port_index,
                          std::string& node_guid, std::string& subnet_prefix) const
{
    mode = payload.empty() ? 0 : static_cast<unsigned char>(payload[0]);
    readPortTexts(payload, 1, location, port_index, node_guid, subnet_prefix);
    std::printf("NmMsg::getSetDiagInfo: mode=%u loc=%s port=%s guid=%s subnet=%s\n",
                static_cast<unsigned>(mode), location.c_str(), port_index.c_str(),
                node_guid.c_str(), subnet_prefix.c_str());
    return 0;
}

int NmMsg::getDeviceId(std::string& location, std::string& port_index, std::string& node_guid,
                       std::string& subnet_prefix) const
{
    readPortTexts(payload, 8, location, port_index, node_guid, subnet_prefix);
    return wire::getI32leAt(payload, 4);
}

void NmMsg::getStats(int& device_id, std::string& stats) const
{
    device_id = wire::getI32leAt(payload, 4);
    stats = payload.size() > 8 ? payload.substr(8) : std::string();
}

bool NmMsg::isZero(int& rc) const
{
    rc = wire::getI32leAt(payload, 0);
    std::printf("NmMsg::isZero: rc= %d\n", rc);
    return rc == 0;
}
