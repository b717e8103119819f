#ifndef QORN_TEST_QORND_LINK_RIG_H
#define QORN_TEST_QORND_LINK_RIG_H

// An in-process hub for the tables of the hardware-server link: its link
// socket is one end of a socket pair (the test holds the other end and plays
// the server when it wants to), and its clients are registered records whose
// connections are socket pairs too, so whatever the hub queues for them can
// be read back from their out queues. Replies and notices are built with the
// simulated hardware server's own encoder, never with PoldMsg's builders.
// Use inside runInNetnsResolving, after a ScratchRoot.

#include "QorndTestAccess.h"

#include "Frame.h"

#include "NmTrace.h"

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct QorndLinkTestAccess {
    static std::map<int, KelmInfo>& kelms(Qornd& q) { return q.kelms_info; }
    static int& nextDeviceId(Qornd& q) { return q.next_device_id; }
    static NmTrace& trace(Qornd& q) { return q.nm_trace; }
    static const std::string& applName(Qornd& q) { return q.appl_name; }
};

namespace linktest {

using poldsim::Bytes;

inline Bytes le32(uint32_t v)
{
    Bytes b;
    poldsim::putLe32(b, v);
    return b;
}

// A frame from the server: header fields as given, correlator (seq, dev).
inline PoldMsg frame(uint8_t major, uint8_t minor, uint32_t vport, int32_t seq, int32_t dev,
                     const Bytes& payload)
{
    poldsim::Header h;
    h.major = major;
    h.minor = minor;
    h.vport = vport;
    h.corr = poldsim::makeCorr(seq, dev, 0, 4);
    PoldMsg m(poldsim::makeFrame(h, payload));
    m.msgReceived();
    return m;
}

// The server's answer to a request: its header with another minor (and
// major, for an error reply), and the payload.
inline PoldMsg answer(const PoldMsg& request, uint8_t minor, const Bytes& payload,
                      int major = -1)
{
    poldsim::Header h;
    poldsim::decodeHeader(request.getHeader(), h);
    h.minor = minor;
    if (major >= 0)
        h.major = static_cast<uint8_t>(major);
    PoldMsg m(poldsim::makeFrame(h, payload));
    m.msgReceived();
    return m;
}

// A notice (major 0xA0, correlator zero).
inline PoldMsg notice(uint8_t minor, uint32_t vport, const Bytes& payload = Bytes())
{
    return frame(0xA0, minor, vport, 0, 0, payload);
}

class LinkRig {
public:
    LinkRig() : hub(new Qornd())
    {
        QorndTestAccess::nameQueues(*hub);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            // The hub closes its end when it goes.
            QorndTestAccess::poldFd(*hub) = sv[0];
            server_end = sv[1];
        }
    }
    ~LinkRig()
    {
        hub.reset();
        for (int fd : peer_ends)
            close(fd);
        if (server_end >= 0)
            close(server_end);
    }

    Qornd& q() { return *hub; }

    // A registered client of the plug-in type; its id.
    int addClient(eNmMsgPlugInType type)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        peer_ends.push_back(sv[1]);
        int& next = QorndTestAccess::nextClientId(*hub);
        const int id = next++;
        QorndTestAccess::clients(*hub).emplace(id, NmClient(sv[0], id, type));
        QorndTestAccess::outQueues(*hub)[sv[0]].nameQueue("nm_out client-id=" + std::to_string(id));
        client_fd[id] = sv[0];
        return id;
    }

    // Everything queued for a client (oldest first).
    std::vector<NmMsg> queued(int client_id)
    {
        auto it = client_fd.find(client_id);
        if (it == client_fd.end())
            return {};
        return QorndTestAccess::outQueue(*hub, it->second);
    }
    void clearQueued()
    {
        for (auto& c : client_fd)
            QorndTestAccess::outQueues(*hub)[c.second].clearQueue(
                QorndLinkTestAccess::trace(*hub), QorndLinkTestAccess::applName(*hub));
    }

    std::map<int, NmDevice>& devs() { return QorndTestAccess::devices(*hub); }
    std::map<int, KelmInfo>& kelms() { return QorndLinkTestAccess::kelms(*hub); }
    Qornd::eQorndStateMachine_t& state() { return QorndTestAccess::state(*hub); }

    std::vector<PoldMsg> poldOut()
    {
        return QorndTestAccess::poldQueue(*hub, QorndTestAccess::poldOut(*hub));
    }
    std::vector<PoldMsg> poldSent()
    {
        return QorndTestAccess::poldQueue(*hub, QorndTestAccess::poldSent(*hub));
    }
    // Writes every queued request (to the socket pair), which moves each
    // into the sent queue as the poll loop would.
    void sendAll()
    {
        while (QorndTestAccess::poldOut(*hub).sizeQueue(QorndLinkTestAccess::trace(*hub),
                                                         QorndLinkTestAccess::applName(*hub)) > 0) {
            if (hub->sendPold() != 0)
                break;
        }
        drainServerEnd();
    }
    // A request put straight into the sent queue, as if written.
    void addSent(const PoldMsg& request)
    {
        PoldMsg m(request);
        m.msgSent();
        QorndTestAccess::poldSent(*hub).addQueue(m, QorndLinkTestAccess::trace(*hub),
                                                 QorndLinkTestAccess::applName(*hub));
    }
    void clearPold()
    {
        QorndTestAccess::poldOut(*hub).clearQueue(QorndLinkTestAccess::trace(*hub),
                                                  QorndLinkTestAccess::applName(*hub));
        QorndTestAccess::poldSent(*hub).clearQueue(QorndLinkTestAccess::trace(*hub),
                                                   QorndLinkTestAccess::applName(*hub));
    }

    // Through the dispatcher, as a message read from the link.
    void feed(PoldMsg m) { hub->processPoldMessage(m); }

    // A service-processor or switch record, as the map would hold it.
    int addDevice(eDeviceType type, uint32_t vport, bool up, const std::string& mtms = "",
                  int owner = -1)
    {
        int& next = QorndLinkTestAccess::nextDeviceId(*hub);
        const int id = next++;
        NmDevice d(QorndLinkTestAccess::applName(*hub), &QorndLinkTestAccess::trace(*hub), id,
                   owner, type, static_cast<int>(vport));
        if (!up)
            d.deviceDown();
        d.setMtms(mtms);
        devs().emplace(id, d);
        return id;
    }

    size_t traceMark() { return qorntest::readFile(tracePath()).size(); }
    std::string traceSince(size_t mark)
    {
        std::string t = qorntest::readFile(tracePath());
        return mark < t.size() ? t.substr(mark) : std::string();
    }
    std::string tracePath() { return QorndLinkTestAccess::trace(*hub).getTraceFileName(); }

private:
    void drainServerEnd()
    {
        char buf[65536];
        while (recv(server_end, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

    std::unique_ptr<Qornd> hub;
    int server_end = -1;
    std::vector<int> peer_ends;
    std::map<int, int> client_fd;
};

// The decoded list of a pushed or acknowledged message.
struct ListView {
    int32_t kind = 0;
    int32_t n_devices = 0;
    int32_t n_consoles = 0;
    std::map<int, NmDevice> devices;
    std::map<int, KelmInfo> consoles;
};

inline ListView view(const NmMsg& m)
{
    ListView v;
    const std::string p = m.getPayload();
    if (p.size() >= 16) {
        uint32_t w = 0;
        poldsim::getLe32(p, 0, w);
        v.kind = static_cast<int32_t>(w);
        poldsim::getLe32(p, 4, w);
        v.n_devices = static_cast<int32_t>(w);
        poldsim::getLe32(p, 8, w);
        v.n_consoles = static_cast<int32_t>(w);
    }
    v.devices = m.getDeviceList();
    v.consoles = m.getPeerKelmList();
    return v;
}

inline size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

} // namespace linktest

#endif
