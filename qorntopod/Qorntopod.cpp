// The topology daemon object: construction and teardown, start-up, the
// registration with the hub, the main poll loop and the exploration passes.
// The queue workers are in QorntopodWorkers.cpp, the in worker and its
// handlers in requests/.

#include "Qorntopod.h"

#include "Clock.h"
#include "QorndRc.h"
#include "UfraPath.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#define TOPOD_TRACE(...)                                                                           \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNTOPOD_REVISION,  \
                   __VA_ARGS__)

// The write end of the SIGTERM pipe, for the handler (QorntopodMain.cpp).
extern std::atomic<int> qorntopod_term_fd;

namespace {

thread_local const std::string* acting_name = nullptr;

} // namespace

QorntopodSeams& qorntopodSeams()
{
    static QorntopodSeams seams;
    return seams;
}

Qorntopod::ActingAs::ActingAs(const std::string& name) : previous(acting_name)
{
    acting_name = &name;
}

Qorntopod::ActingAs::~ActingAs() { acting_name = previous; }

const std::string* Qorntopod::actingName() { return acting_name; }

extern "C" {
void* c_process_in_nm_queue_thr(void* daemon)
{
    return static_cast<Qorntopod*>(daemon)->processInNmThr(nullptr);
}
void* c_process_out_nm_queue_thr(void* daemon)
{
    return static_cast<Qorntopod*>(daemon)->processOutNmThr(nullptr);
}
void* c_process_sent_nm_queue_thr(void* daemon)
{
    return static_cast<Qorntopod*>(daemon)->processSentNmThr(nullptr);
}
void* c_process_pending_nm_queue_thr(void* daemon)
{
    return static_cast<Qorntopod*>(daemon)->processPendingNmThr(nullptr);
}
}

// ---- Construction and teardown ---------------------------------------------------------

Qorntopod::Qorntopod()
    : NmDaemon(APPL_NAME, ufraPath(NM_TOPO_TRACE_FILE)), TopoModel(&nm_trace, APPL_NAME),
      QorntopodHubLink(APPL_NAME, &nm_trace)
{
    qornd_fd = -1;
    dev_list.clear();
    in_nm_queue.clearQueue(trace, appl_name);
    out_nm_queue.clearQueue(trace, appl_name);
    sent_nm_queue.clearQueue(trace, appl_name);
    pending_nm_queue.clearQueue(trace, appl_name);
    // The model lock is a member made above: its constructor throws -1.
    if (pipe2(term_pipe, O_CLOEXEC) != 0)
        throw -1;
    // The handler must never block on a full pipe.
    fcntl(term_pipe[1], F_SETFL, fcntl(term_pipe[1], F_GETFL) | O_NONBLOCK);
}

Qorntopod::~Qorntopod()
{
    // The entry worker traces to this daemon's file and reads its model: it
    // ends before the teardown.
    stopEntries();
    TOPOD_TRACE("end.");
    const int fd = qornd_fd;
    if (fd != -1) {
        TOPOD_TRACE("closed socket %d to qornd.", fd);
        dropHubSocket();
    }
    const int rc = NmDaemon::end(0, 0);
    TOPOD_TRACE("all threads closed rc=%d.", rc);
    waitWorkersUnwound();

    int expected = term_pipe[1];
    qorntopod_term_fd.compare_exchange_strong(expected, -1);
    if (term_thread_started) {
        pthread_cancel(term_thread);
        pthread_join(term_thread, nullptr);
    }
    delete term_trace;

    {
        ModelGuard g(devs_map_mutex);
        dev_list.clear();
    }
    in_nm_queue.clearQueue(trace, appl_name);
    out_nm_queue.clearQueue(trace, appl_name);
    sent_nm_queue.clearQueue(trace, appl_name);
    pending_nm_queue.clearQueue(trace, appl_name);
    std::fflush(stdout);
    std::fflush(stderr);
    close(term_pipe[0]);
    close(term_pipe[1]);
}

void Qorntopod::workerStarted(Worker w)
{
    std::lock_guard<std::mutex> g(life_m);
    worker_running[w] = true;
}

void Qorntopod::workerUnwound(Worker w)
{
    std::lock_guard<std::mutex> g(life_m);
    worker_running[w] = false;
    life_cv.notify_all();
}

void Qorntopod::waitWorkersUnwound()
{
    std::unique_lock<std::mutex> g(life_m);
    for (int w = 0; w < W_COUNT; ++w)
        life_cv.wait_for(g, std::chrono::milliseconds(TEARDOWN_WAIT_MS),
                         [&] { return !worker_running[w]; });
}

// ---- SIGTERM -----------------------------------------------------------------------------

void* Qorntopod::termWatcher(void* daemon)
{
    Qorntopod* self = static_cast<Qorntopod*>(daemon);
    char byte = 0;
    for (;;) {
        const ssize_t r = read(self->term_pipe[0], &byte, 1);
        if (r == 1)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        return nullptr;
    }
    // Its own writer: the daemon's may be held by a thread that never lets go.
    self->term_trace->trace(APPL_NAME, __PRETTY_FUNCTION__, __FILE__, __LINE__,
                            QORNTOPOD_REVISION, "got SIGTERM. exit(0).");
    _exit(0);
}

int Qorntopod::startTermWatcher()
{
    if (term_thread_started)
        return 0;
    if (term_trace == nullptr)
        term_trace = new NmTrace(ufraPath(NM_TOPO_TRACE_FILE));
    const int rc = qorntopodSeams().thread_create(&term_thread, nullptr, termWatcher, this);
    if (rc != 0) {
        TOPOD_TRACE("Could not create thread handling SIGTERM. rc=%d.", rc);
        return NM_FAIL_THREAD_CREATE;
    }
    term_thread_started = true;
    qorntopod_term_fd = term_pipe[1];
    return 0;
}

// ---- Start-up and end --------------------------------------------------------------------

int Qorntopod::init()
{
    int rc = startTermWatcher();
    if (rc != 0)
        return rc;
    rc = NmDaemon::init();
    if (rc != 0)
        return rc;

    NmDaemon::ignoreChildAndPipe();
    TOPOD_TRACE("after NmDaemon::init().");

    // Named before the workers exist: every queue operation reads the name.
    in_nm_queue.nameQueue("in_nm_queue");
    out_nm_queue.nameQueue("out_nm_queue");
    sent_nm_queue.nameQueue("sent_nm_queue");
    pending_nm_queue.nameQueue("pending_nm_queue");

    struct Start {
        Worker w;
        void* (*entry)(void*);
    } const starts[] = {
        {W_IN, c_process_in_nm_queue_thr},
        {W_OUT, c_process_out_nm_queue_thr},
        {W_SENT, c_process_sent_nm_queue_thr},
        {W_PENDING, c_process_pending_nm_queue_thr},
    };
    for (const Start& s : starts) {
        pthread_t thr{};
        workerStarted(s.w);
        rc = qorntopodSeams().thread_create(&thr, nullptr, s.entry, this);
        if (rc != 0) {
            workerUnwound(s.w);
            switch (s.w) {
            case W_IN:
                TOPOD_TRACE("Could not create thread handling incoming nm requests. rc=%d.", rc);
                break;
            case W_OUT:
                TOPOD_TRACE("Could not create thread handling outgoing messages for NM. rc=%d.",
                            rc);
                break;
            case W_SENT:
                TOPOD_TRACE("Could not create thread handling sent messages to NM. rc=%d.", rc);
                break;
            default:
                TOPOD_TRACE("Could not create thread handling incoming pending messages from "
                            "NM. rc=%d.",
                            rc);
                break;
            }
            return NM_FAIL_THREAD_CREATE;
        }
        addThread(static_cast<unsigned long>(thr));
        if (s.w == W_OUT)
            TOPOD_TRACE("out_nm_queue_thr created.");
        else if (s.w == W_SENT)
            TOPOD_TRACE("sent_nm_queue_thr created.");
        else if (s.w == W_PENDING)
            TOPOD_TRACE("pending_nm_queue_thr created.");
    }
    TOPOD_TRACE("All threads created.");

    in_nm_queue.signalQueue();
    out_nm_queue.signalQueue();
    pending_nm_queue.signalQueue();
    sent_nm_queue.signalQueue();
    return 0;
}

int Qorntopod::end(int signal, int ret)
{
    const int rc = NmDaemon::end(signal, ret);
    TOPOD_TRACE("threads closed rc=%d.", rc);
    return ret;
}

// ---- Registration ------------------------------------------------------------------------

int Qorntopod::registerToQornd()
{
    TOPOD_TRACE("connecting to qornd.");
    NmMsg ack(appl_name, &nm_trace);
    int fd = -1;
    const int rc = ack.clientConnect(fd, QORN_TOPO, true, REGISTER_ATTEMPTS);
    if (rc != 0) {
        TOPOD_TRACE("Failed clientConnect. rc=%d.", rc);
        return rc;
    }
    // Built outside the model lock: the console records look their names up.
    std::map<int, NmDevice> devices = ack.getDeviceList();
    std::map<int, KelmInfo> consoles = ack.getPeerKelmList();

    std::ostringstream dev_text;
    std::ostringstream kelm_text;
    int ndev = 0;
    int nkelm = 0;
    int old_id = 0;
    uint64_t first_entry = 0;
    {
        ModelGuard g(devs_map_mutex);
        old_id = my_source_id;
        first_entry = NmQueue::nextEntryNumber();
        my_source_id = ack.getSourceId();
        dev_list = std::move(devices);
        sibling_kelms = std::move(consoles);
        ndev = static_cast<int>(dev_list.size());
        nkelm = static_cast<int>(sibling_kelms.size());
        dev_text << "device_list:";
        for (const auto& d : dev_list)
            dev_text << "\t id=" << d.first << ", mtms=" << d.second.getMtms()
                     << ", ip=" << d.second.getIpAddr();
        kelm_text << "sibling_kelms:";
        for (const auto& k : sibling_kelms)
            kelm_text << "\t id=" << k.first << ", mtms=" << k.second.getMtms()
                      << ", ip=" << k.second.getIpAddr();
    }
    {
        // Published only now that the hub has acknowledged it; the out
        // worker writes on nothing older from here on.
        std::lock_guard<std::mutex> g(hub_fd_mutex);
        qornd_fd = fd;
        ++connection_generation;
        if (old_id != 0)
            connection_first_entry = first_entry;
    }
    poll_rec.fd = fd;
    // Everything is explored afresh under the new id.
    if (old_id != 0)
        dropOldConnectionEntries(first_entry, old_id);

    TOPOD_TRACE("qornd connection done. socket=%d my_source_id=%d device_list size=%d "
                "sibling_kelms size=%d.",
                fd, my_source_id.load(), ndev, nkelm);
    // Texts from the hub are arguments, never formats.
    TOPOD_TRACE("%s", dev_text.str().c_str());
    TOPOD_TRACE("%s", kelm_text.str().c_str());
    nm_trace.dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                       QORNTOPOD_REVISION, "", ack.getPayloadPtr(), ack.getPayloadBytes(),
                       "register to qornd acknowledged. my-src-id=0x%x, device_list size=%d, "
                       "kelm_list size=%d",
                       static_cast<unsigned>(my_source_id.load()), ndev, nkelm);
    return 0;
}

void Qorntopod::dropOldConnectionEntries(uint64_t first_entry, int old_id)
{
    int dropped = 0;
    // The in queue too: what the old connection brought is superseded by the
    // registration (its device list) or answers clients of the old hub.
    for (NmQueue* q : {&in_nm_queue, &out_nm_queue, &sent_nm_queue, &pending_nm_queue}) {
        int i = 0;
        NmMsg m(appl_name, &nm_trace);
        while (q->getQueue(m, i, nm_trace, appl_name) == 0) {
            if (m.getQueueEntry() < first_entry && q->rmQueue(m, nm_trace, appl_name) == 0)
                ++dropped;
            else
                ++i;
        }
    }
    TOPOD_TRACE("registered again as client %d (was %d): %d messages queued for the old "
                "connection dropped.",
                my_source_id.load(), old_id, dropped);
}

void Qorntopod::dropHubSocket()
{
    std::lock_guard<std::mutex> g(hub_fd_mutex);
    const int fd = qornd_fd;
    qornd_fd = -1;
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

void Qorntopod::reconnect()
{
    dropHubSocket();
    poll_rec.fd = -1;
    // A message part-read from the old connection has no rest on the new one.
    in_msg = NmMsg(appl_name, &nm_trace);
    do {
        ufra::sleepSeconds(RECONNECT_SLEEP_SEC);
    } while (registerToQornd() != 0);
}

// ---- Main loop ---------------------------------------------------------------------------

int Qorntopod::main()
{
    int ret = registerToQornd();
    if (ret != 0)
        return ret;
    poll_rec.fd = qornd_fd;
    poll_rec.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
    poll_rec.revents = 0;
    while (mainPass(ret, POLL_TIMEOUT_MS)) {
    }
    poll_rec.fd = -1;
    return ret;
}

bool Qorntopod::mainPass(int& ret, int poll_timeout_ms)
{
    // The in worker holds the model for each message it handles, a device
    // event's database rewrite included. A pass that waited for it while
    // the hub has more to deliver would leave those messages unread, and a
    // storm's events would reach the in queue one at a time, each paying a
    // rewrite of its own. So while a worker holds the model and a message
    // waits, the pass is left to the passes after the waiting messages are
    // read; with nothing to read it waits for the model as before.
    int explored = exploreDevices(false);
    if (explored == 1 && !hubSentMore())
        explored = exploreDevices(true);
    if (explored == -1) {
        TOPOD_TRACE("exploreDevices fatal err -> exit.");
        ret = -1;
        return false;
    }

    poll_rec.revents = 0;
    const int n = qorntopodSeams().poll_call(&poll_rec, 1, poll_timeout_ms);
    if (n == 0)
        return true;
    if (n < 0) {
        const int e = errno;
        TOPOD_TRACE("poll error. errno=%d.", e);
        switch (e) {
        case EBADF: {
            TOPOD_TRACE("poll error EBADF. close qornd socket=%d and reopen.", qornd_fd.load());
            reconnect();
            TOPOD_TRACE("connection reopen fd=%d", qornd_fd.load());
            return true;
        }
        case EINTR:
            TOPOD_TRACE("poll error EINTR. continue.");
            return true;
        case ENOMEM:
        case EFAULT:
            if (e == ENOMEM)
                TOPOD_TRACE("poll fatal error ENOMEM -> exit.");
            else
                TOPOD_TRACE("poll fatal error EFAULT -> exit.");
            TOPOD_TRACE("poll fatal error exit.");
            // A failure, not a clean stop: whoever supervises must see it.
            ret = -1;
            return false;
        default:
            return true;
        }
    }

    const short rev = poll_rec.revents;
    if ((rev & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        TOPOD_TRACE("socket %d closed -> reopen.", poll_rec.fd);
        reconnect();
        TOPOD_TRACE("socket %d reopened.", qornd_fd.load());
        return true;
    }
    if ((rev & POLLPRI) != 0)
        drainUrgent(poll_rec.fd);
    if ((rev & POLLIN) != 0)
        return readOneMessage(ret);
    return true;
}

bool Qorntopod::hubSentMore() const
{
    pollfd p{poll_rec.fd, POLLIN | POLLPRI, 0};
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLIN | POLLPRI)) != 0;
}

void Qorntopod::drainUrgent(int fd)
{
    // Urgent data means nothing on the hub link; left unread it would
    // report the socket ready for ever.
    char byte = 0;
    ssize_t r;
    do {
        r = recv(fd, &byte, 1, MSG_OOB | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    TOPOD_TRACE("socket=%d: urgent data dropped. rc=%d.", fd, static_cast<int>(r));
}

bool Qorntopod::readOneMessage(int& ret)
{
    const int fd = poll_rec.fd;
    try {
        if (!in_msg.readMsg(fd))
            return true;
    } catch (int e) {
        TOPOD_TRACE("socket %d: caught read exception er_no=%d", fd, e);
        reconnect();
        TOPOD_TRACE("connection reopen fd=%d", qornd_fd.load());
        return true;
    }
    TOPOD_TRACE("socket=%d: got command=%d sub-command=%d source=%d destination=%d state=%d.",
                fd, static_cast<int>(in_msg.getCommand()), static_cast<int>(in_msg.getSubCommand()),
                in_msg.getSourceId(), in_msg.getDestination(),
                static_cast<int>(in_msg.getDestinationState()));
    const int rc = in_nm_queue.addQueue(in_msg, trace, appl_name);
    if (rc < 0) {
        nm_trace.dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           QORNTOPOD_REVISION, "", in_msg.getPayloadPtr(),
                           in_msg.getPayloadBytes(), "Failed to unlock in_nm_queue. exit.");
        ret = -1;
        return false;
    }
    return true;
}

// ---- Explorations ------------------------------------------------------------------------

int Qorntopod::addOut(NmMsg& msg)
{
    const std::string* name = actingName();
    if (name != nullptr)
        return out_nm_queue.addQueue(msg, nm_trace, *name);
    return out_nm_queue.addQueue(msg, trace, appl_name);
}

int Qorntopod::queueExplore(NmDevice& dev)
{
    const std::string* name = actingName();
    NmMsg req(name != nullptr ? *name : appl_name, &nm_trace);
    req.msgExplore(my_source_id, dev.getDeviceId());
    dev.exploring();
    const int rc = addOut(req);
    if (rc < 0) {
        nm_trace.dumpBytes(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           QORNTOPOD_REVISION, "", req.getPayloadPtr(), req.getPayloadBytes(),
                           "Failed to unlock out_nm_queue. return %d.", -1);
        return -1;
    }
    TOPOD_TRACE("start explore on dev-id=%d. rc=%d", dev.getDeviceId(), rc);
    return rc;
}

int Qorntopod::exploreDevices(bool wait_for_model)
{
    std::unique_lock<ModelLock> g(devs_map_mutex, std::defer_lock);
    if (wait_for_model)
        g.lock();
    else if (!g.try_lock())
        return 1;
    for (auto& entry : dev_list) {
        NmDevice& dev = entry.second;
        if (!dev.matchByType(DEV_IB_SW) && !dev.matchByType(DEV_CEC_TESK))
            continue;
        if (!dev.isNeedExplore())
            continue;
        if (queueExplore(dev) < 0)
            return -1;
    }
    return 0;
}

void Qorntopod::ReExploreNow(std::map<int, NmDevice>::iterator entry)
{
    NmDevice& dev = entry->second;
    if (dev.matchByType(DEV_IB_SW) || dev.matchByType(DEV_CEC_TESK))
        queueExplore(dev);
}
