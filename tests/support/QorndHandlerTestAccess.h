#ifndef QORN_TEST_QORND_HANDLER_TEST_ACCESS_H
#define QORN_TEST_QORND_HANDLER_TEST_ACCESS_H

// A hub object in the test's process whose tables a test fills by hand
// (clients, devices, peer consoles, the link state), so that the message
// handlers can be driven one message at a time and what they queued read
// back per client and for the hardware server. No poll loop runs: nothing is
// written anywhere. Header-only, for the hub's tests.

#include "HubRig.h"
#include "QorndTestAccess.h"

#include "NmTrace.h"
#include "WireCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

struct QorndHandlerTestAccess {
    static std::map<int, KelmInfo>& consoles(Qornd& q) { return q.kelms_info; }
    static int& arrivalFd(Qornd& q) { return q.nm_arrival_fd; }
};

namespace qorntest {

// A message as a peer would send it.
inline NmMsg makeNmMsg(int cmd, int scmd, int seq, int src, int dest, int state,
                       const std::string& payload = std::string())
{
    unsigned char image[NmMsg::HEADER_BYTES] = {};
    wire::putI32le(image + 0, cmd);
    wire::putI32le(image + 4, scmd);
    wire::putI32le(image + 8, seq);
    wire::putI32le(image + 12, src);
    wire::putI32le(image + 16, dest);
    wire::putI32le(image + 20, state);
    wire::putI32le(image + 24, static_cast<int32_t>(payload.size()));
    NmMsg m;
    m.decodeHeader(image);
    m.addPayload(payload);
    return m;
}

inline std::string le32Bytes(int32_t v)
{
    std::string s;
    wire::appendI32le(s, v);
    return s;
}

class HandlerRig {
public:
    HandlerRig() = default;
    ~HandlerRig()
    {
        // The descriptors are the rig's: the hub must not close them too.
        QorndTestAccess::clients(q()).clear();
        for (int fd : fds)
            close(fd);
    }
    HandlerRig(const HandlerRig&) = delete;
    HandlerRig& operator=(const HandlerRig&) = delete;

    Qornd& q() { return h.q(); }
    HubHarness& harness() { return h; }

    // A registered client: a record of that type on a descriptor of its own,
    // in the poll array, with an out queue unless with_queue is false.
    // Returns the descriptor.
    int addClient(int id, eNmMsgPlugInType type, bool with_queue = true)
    {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        fds.push_back(fd);
        QorndTestAccess::clients(q()).emplace(id, NmClient(fd, id, type));
        if (with_queue)
            QorndTestAccess::outQueues(q())[fd].nameQueue("nm_out client-id=" +
                                                          std::to_string(id));
        q().addPollFdToList(fd);
        client_fd[id] = fd;
        return fd;
    }

    NmDevice& addDevice(int id, eDeviceType type, int owner, bool up, int vport = 0)
    {
        NmDevice d("", &q().nm_trace, id, owner, type, vport);
        if (!up)
            d.deviceDown();
        auto& devs = QorndTestAccess::devices(q());
        devs.erase(id);
        return devs.emplace(id, d).first->second;
    }

    void addConsole(int key, const KelmInfo& k)
    {
        QorndHandlerTestAccess::consoles(q()).emplace(key, k);
    }

    void steady() { QorndTestAccess::state(q()) = Qornd::QORND_STATE_POLD_STEADY; }

    // Hands msg to the dispatcher as if read from the socket of arrival_id's
    // client (no arrival socket when that client is unknown): like the hub's
    // input buffers, the message traces through the hub's trace writer.
    void dispatch(const NmMsg& msg, int arrival_id = -1)
    {
        NmMsg in("", &q().nm_trace);
        unsigned char image[NmMsg::HEADER_BYTES];
        msg.encodeHeader(image);
        in.decodeHeader(image);
        in.addPayload(msg.getPayload());
        auto it = client_fd.find(arrival_id);
        QorndHandlerTestAccess::arrivalFd(q()) = it == client_fd.end() ? -1 : it->second;
        q().processNmMessage(in);
        QorndHandlerTestAccess::arrivalFd(q()) = -1;
    }

    int fdOf(int id) const
    {
        auto it = client_fd.find(id);
        return it == client_fd.end() ? -1 : it->second;
    }

    // What is queued for client id's descriptor.
    std::vector<NmMsg> out(int id) { return QorndTestAccess::outQueue(q(), fdOf(id)); }
    // Messages queued for every client together.
    size_t queuedForClients()
    {
        size_t n = 0;
        for (const auto& c : client_fd)
            n += QorndTestAccess::outQueue(q(), c.second).size();
        return n;
    }
    std::vector<PoldMsg> poldOut()
    {
        return QorndTestAccess::poldQueue(q(), QorndTestAccess::poldOut(q()));
    }
    std::vector<NmMsg> sent()
    {
        std::vector<NmMsg> msgs;
        NmQueue& sq = QorndTestAccess::sentQueue(q());
        for (int i = 0;; ++i) {
            NmMsg m;
            if (sq.getQueue(m, i, q().nm_trace, "") != 0)
                break;
            msgs.push_back(m);
        }
        return msgs;
    }

    size_t traceMark() { return h.traceMark(); }
    std::string traceSince(size_t mark) { return h.traceSince(mark); }

private:
    HubHarness h;
    std::vector<int> fds;
    std::map<int, int> client_fd;
};

} // namespace qorntest

#endif
